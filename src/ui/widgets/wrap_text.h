#pragma once
// A read-only block of plain text that wraps at word boundaries and, inside a
// word too long for the line, anywhere; its height follows its width. Texts
// from the network (titles, descriptions, rating answers) may hold long runs
// without blanks that would otherwise widen the whole page.
#include "ui/controls/accessible.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kirondo::ui::detail {

// Assistive technology reads it as text.
class WrapText : public QWidget, public Accessible {
    Q_OBJECT
public:
    // lineHeight: multiple of the font's pixel size from one line to the next;
    // 0 keeps the font's own line spacing.
    explicit WrapText(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setTextFont(const QFont &f);
    void setTextColor(const QColor &c);
    QColor textColor() const { return m_color; }
    void setLineHeight(qreal factor);

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleText(QAccessible::Text t) const override {
        return t == QAccessible::Name ? m_text : QString();
    }
    bool exposesText() const override { return true; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // Lays the text out for width w; gives the total height. With a painter, draws too.
    int layout(int w, class QPainter *p) const;

    QString m_text;
    QFont m_font;
    QColor m_color;
    qreal m_lineHeight = 0;
};

} // namespace kirondo::ui::detail
