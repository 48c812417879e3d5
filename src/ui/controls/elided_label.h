#pragma once
// One line of plain text cut with an ellipsis to the width it gets.
#include "ui/controls/accessible.h"

#include <QColor>
#include <QFont>
#include <QWidget>

namespace kirondo::ui {

// Assistive technology reads the whole text (or, for a page title, a heading).
class ElidedLabel : public QWidget, public Accessible {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &c);
    QColor color() const { return m_color; }
    void setTextFont(const QFont &f);
    void setAlignment(Qt::Alignment a);
    // The text as drawn at the current width.
    QString shownText() const;
    void setHeading(bool heading) { m_heading = heading; }
    QAccessible::Role accessibleRole() const override {
        return m_heading ? QAccessible::Heading : QAccessible::StaticText;
    }
    QString accessibleText(QAccessible::Text t) const override {
        return t == QAccessible::Name ? m_text : QString();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_heading = false;
};

} // namespace kirondo::ui
