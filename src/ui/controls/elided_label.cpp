/*
 * Draws one line of text that is shortened at paint time to the current width, while the full
 * string stays in m_text for the size hint and the accessible name.
 */
#include "ui/controls/elided_label.h"

#include <QPainter>

namespace kirondo::ui {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text) {
    installAccessibleFactory();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &c) {
    m_color = c;
    update();
}

void ElidedLabel::setTextFont(const QFont &f) {
    setFont(f);
    updateGeometry();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment a) {
    m_align = a;
    update();
}

QString ElidedLabel::shownText() const {
    QString t = m_text;
    // A line break would not fit on the single line, so it becomes a space before measuring.
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(t, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

// Width 0 lets a layout squeeze the label below its text; shownText() then cuts it.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Until setColor() gets a valid colour, the palette's text colour applies.
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    p.drawText(rect(), int(m_align) | Qt::TextSingleLine, shownText());
}

} // namespace kirondo::ui
