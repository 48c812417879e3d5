#pragma once
// "Herunterladen" with its quality menu. The menu lies in the overlay layer
// of the section's page stack: a tap catcher over the whole section and,
// 4 below the button, a panel with one row per quality.
#include "ui/controls/pressable.h"
#include "ui/screens/detail/detail_format.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QScrollArea;

namespace kirondo::ui::detail {

// One row of the menu: download glyph and label; filled with the accent while
// the pointer is over it or keyboard focus is on it. A click anywhere on it,
// Return or Space runs onTap.
class MenuRow : public Pressable {
    Q_OBJECT
public:
    MenuRow(const QString &label, bool dark, std::function<void()> onTap, QWidget *parent = nullptr);
    QString label() const { return m_label; }
    // The label as drawn at the current width (cut with an ellipsis when too long).
    QString shownLabel() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_label;
    bool m_dark;
};

class DownloadMenuButton : public QWidget {
    Q_OBJECT
public:
    DownloadMenuButton(QList<Quality> choices, std::function<void(const Quality &)> onSelect,
                       QWidget *parent = nullptr);
    ~DownloadMenuButton() override;

    QPushButton *button() const { return m_button; }
    bool isOpen() const { return bool(m_menu); }
    // What the menu says about a choice after its name ("3,5 GB"), by address.
    void setNotes(QHash<QString, QString> notesByAddress) { m_notes = std::move(notesByAddress); }
    // The open menu's layer (tap catcher), its panel and rows; null/empty when closed.
    QWidget *menuLayer() const;
    QWidget *menuPanel() const;
    QScrollArea *menuList() const;
    QList<MenuRow *> rows() const;

    void _toggle();
    // Opens the menu with keyboard focus on its first row.
    void _open();
    // Closes the menu; focus inside it goes back to the button.
    void _close();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void place();
    void watchAnchor(bool on);

    QList<Quality> m_choices;
    QHash<QString, QString> m_notes;
    std::function<void(const Quality &)> m_onSelect;
    QPushButton *m_button;
    QPointer<QWidget> m_menu; // the layer of the open menu
    class DownloadMenuPanel *panel() const;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace kirondo::ui::detail
