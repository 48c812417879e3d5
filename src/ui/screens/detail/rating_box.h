#pragma once
// The rating box of the detail screen: the item's current rating, five stars
// to pick half a star to five stars, and the web site's answer after sending.
#include "ui/controls/accessible.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace kirondo::ui {
class IconLabel;
}

namespace kirondo::ui::detail {

class WrapText;

// One star: a 26 glyph plus 4 of space on its right form the click area. A
// press in the left 16 picks the half star. No hover preview.
class StarControl : public QWidget {
    Q_OBJECT
public:
    StarControl(int index, std::function<void(double)> onPick, QWidget *parent = nullptr);
    void setChosen(double chosen);
    QString ligature() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(class QMouseEvent *e) override;

private:
    int m_index;
    double m_chosen = 0;
    std::function<void(double)> m_onPick;
};

// The five stars as one control: a Tab stop, Left/Right (and Down/Up) in half
// stars, Home and End to half a star and five; read as "3,5 von 5 Sternen".
class StarRating : public QWidget, public Accessible {
    Q_OBJECT
public:
    StarRating(std::function<void(double)> onPick, QWidget *parent = nullptr);
    QList<StarControl *> stars() const { return m_stars; }
    void setChosen(double chosen);
    double chosen() const { return m_chosen; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleText(QAccessible::Text t) const override;
    bool hasAccessibleValue() const override { return true; }
    double accessibleValue() const override { return m_chosen; }
    double accessibleMinimum() const override { return 0.5; }
    double accessibleMaximum() const override { return 5; }
    double accessibleStep() const override { return 0.5; }
    void setAccessibleValue(double v) override;
    bool accessibleLeaf() const override { return true; }

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    QList<StarControl *> m_stars;
    double m_chosen = 0;
    std::function<void(double)> m_onPick;
};

class RatingBox : public QFrame {
    Q_OBJECT
public:
    // currentRating: the text form of the item's "rating", nullopt without one.
    RatingBox(qint64 itemId, std::optional<QString> currentRating, QWidget *parent = nullptr);

    double chosen() const { return m_chosen; }
    bool sent() const { return m_sent; }
    std::optional<QString> message() const { return m_message; }
    // The text shown after sending.
    QString shownMessage() const;
    QList<StarControl *> stars() const;
    StarRating *starRating() const { return m_starRating; }
    QPushButton *submitButton() const { return m_submit; }

    // Sends the chosen rating; the answer (or "Fehler beim Senden.") replaces the stars.
    QCoro::Task<> _submit();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void pick(double value);
    void rebuild();
    void restyle();

    const qint64 m_itemId;
    const std::optional<QString> m_current;
    double m_chosen = 0;
    bool m_sent = false;
    std::optional<QString> m_message;

    QLabel *m_heading = nullptr;
    IconLabel *m_currentStar = nullptr;
    QLabel *m_currentText = nullptr;
    QWidget *m_pickRow = nullptr;
    StarRating *m_starRating = nullptr;
    QLabel *m_chosenText = nullptr;
    QPushButton *m_submit = nullptr;
    QWidget *m_sentRow = nullptr;
    IconLabel *m_check = nullptr;
    WrapText *m_messageText = nullptr;
};

} // namespace kirondo::ui::detail
