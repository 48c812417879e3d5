#include "ui/widgets/wrap_text.h"

#include <QFontInfo>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace kirondo::ui::detail {

WrapText::WrapText(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font()) {
    installAccessibleFactory();
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WrapText::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
    announceName(this);
}

void WrapText::setTextFont(const QFont &f) {
    m_font = f;
    updateGeometry();
    update();
}

void WrapText::setTextColor(const QColor &c) {
    m_color = c;
    update();
}

void WrapText::setLineHeight(qreal factor) {
    m_lineHeight = factor;
    updateGeometry();
    update();
}

int WrapText::layout(int w, QPainter *p) const {
    if (m_text.isEmpty()) return 0;
    const QFontMetricsF fm(m_font);
    // Font sizes are logical pixels kept as points at 96 dpi.
    const qreal px = m_font.pointSizeF() > 0 ? m_font.pointSizeF() / 0.75 : QFontInfo(m_font).pixelSize();
    const qreal step = m_lineHeight > 0 ? m_lineHeight * px : fm.lineSpacing();
    qreal y = 0;
    // Paragraphs keep their own lines; QTextLayout treats "\n" as a plain character.
    const auto paragraphs = m_text.split(QLatin1Char('\n'));
    for (const auto &para : paragraphs) {
        QTextLayout tl(para, m_font);
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        tl.setTextOption(opt);
        tl.beginLayout();
        bool any = false;
        for (;;) {
            QTextLine line = tl.createLine();
            if (!line.isValid()) break;
            any = true;
            line.setLineWidth(std::max(1, w));
            // Centre the glyphs in the taller (or shorter) line box.
            line.setPosition(QPointF(0, y + (step - line.height()) / 2));
            y += step;
        }
        tl.endLayout();
        if (!any) y += step; // empty paragraph
        if (p) tl.draw(p, QPointF(0, 0));
    }
    return int(std::ceil(y));
}

int WrapText::heightForWidth(int w) const { return layout(w, nullptr); }

QSize WrapText::sizeHint() const {
    // Prefer one line as wide as the text, up to a sensible paragraph width.
    const int w = std::min(600, int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(m_text))) + 1);
    return {w, heightForWidth(w)};
}

QSize WrapText::minimumSizeHint() const { return {0, m_text.isEmpty() ? 0 : QFontMetrics(m_font).height()}; }

void WrapText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(m_font);
    layout(width(), &p);
}

} // namespace kirondo::ui::detail
