#pragma once
// The three kinds of button and the grid/table switch.
#include <QPushButton>
#include <QString>
#include <functional>

namespace kirondo::ui {

// A push button that also activates on Return/Enter while focused and shows
// the pointing hand.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// Borderless toolbar button around an icon (17, in the text colour), at least
// 28 square; the tooltip is also its accessible name.
PushButton *tBtn(const QString &icon, const QString &tooltip, std::function<void()> onPressed,
                 QWidget *parent = nullptr);
// Filled button in the platform tint with white text, at least 32 high;
// disabled without an action. icon: optional glyph before the text.
PushButton *primaryBtn(const QString &text, std::function<void()> onPressed, const QString &icon = {},
                       QWidget *parent = nullptr);
// Gives b the look and action of primaryBtn (for subclasses of PushButton).
PushButton *makePrimary(PushButton *b, const QString &text, std::function<void()> onPressed,
                        const QString &icon = {});
// Borderless text button in the platform tint, at least 32 high.
PushButton *secondaryBtn(const QString &text, std::function<void()> onPressed, QWidget *parent = nullptr);

// Offers the other result-list mode: grid icon "Als Raster" while the table is
// showing, list icon "Als Tabelle" while the grid is. A press flips kGridMode
// and stores the new value.
PushButton *viewToggle(QWidget *parent = nullptr);

} // namespace kirondo::ui
