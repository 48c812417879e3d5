/*
 * Paints a scrolling list of equally high rows and reports activated ones through a callback. Row
 * positions follow from the index, the fixed pitch and the scroll bar value, so rowRect(), rowAt()
 * and painting need no stored layout. New rows and resizing go through relayout(), which resets
 * the scroll range to the content height less the view.
 */
#include "ui/screens/channels/row_list.h"

#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QPainter>
#include <QScrollBar>

namespace kirondo::ui {

namespace {
constexpr int kPitch = RowList::kRowHeight + 1; // a row and the divider below it
}

RowList::RowList(const QString &icon, std::function<void(int)> onTap, QWidget *parent)
    : PaintedList(parent)
    , m_icon(icon)
    , m_onTap(std::move(onTap)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kPitch);
    listen(this, brightnessChanged(), [this] { viewport()->update(); });
}

void RowList::setRows(const QStringList &names) {
    m_names = names;
    relayout();
}

void RowList::relayout() {
    // The last row has no divider below it, hence the - 1: three rows take 20 + 3 * 43 - 1 = 148.
    const int content = m_names.isEmpty() ? 0 : 2 * kPad + int(m_names.size()) * kPitch - 1;
    const int vh = viewport()->height();
    verticalScrollBar()->setPageStep(std::max(1, vh));
    verticalScrollBar()->setRange(0, std::max(0, content - vh));
    itemsReset();
    updateHover();
    viewport()->update();
}

QRect RowList::rowRect(int i) const {
    return QRect(0, kPad + i * kPitch - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

int RowList::rowAt(const QPoint &pos) const {
    if (!viewport()->rect().contains(pos)) return -1;
    const int y = pos.y() + verticalScrollBar()->value() - kPad;
    // Must precede the division, which truncates toward zero and would count the top padding as
    // row 0.
    if (y < 0) return -1;
    const int i = y / kPitch;
    // The divider pixel belongs to no row: y = 42 gives row 0 with an offset of 42, which is
    // outside its height.
    if (i >= m_names.size() || y - i * kPitch >= kRowHeight) return -1;
    return i;
}

void RowList::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    const bool dk = dark();
    p.fillRect(viewport()->rect(), backgroundColor(dk));
    // Reset before the early return, so an empty list reports 0 painted rows.
    m_painted = 0;
    if (m_names.isEmpty()) return;
    const int scroll = verticalScrollBar()->value();
    // Limits the loop to rows that can touch the view. Scrolled to 100 in a view 200 high, first
    // is 90 / 43 = 2 and last is 290 / 43 = 6; the bounds keep both within the list.
    const int first = std::max(0, (scroll - kPad) / kPitch);
    const int last = std::min<int>(int(m_names.size()) - 1, (scroll + viewport()->height() - kPad) / kPitch);
    const TextStyle name = bodyBold(dk);
    const QFontMetricsF fm(name.font);
    const QColor chevron = dk ? QColor(0x9A, 0x9A, 0x9A) : QColor(0x8E, 0x8E, 0x93);
    const QColor divider = dk ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xD4, 0xD4, 0xD8);
    const int ring = focusRingShown() ? currentItem() : -1;
    for (int i = first; i <= last; ++i) {
        const QRect r = rowRect(i);
        if (i == hovered()) p.fillRect(r, accent(0.07));
        const qreal cy = r.top() + r.height() / 2.0;
        paintIcon(p, QRectF(20, cy - 8, 16, 16), m_icon, 16, accent());
        const qreal textLeft = 20 + 16 + 12;
        // Leaves room for the right margin of 20, the chevron of 13 and a gap of 8. In a very
        // narrow view this can fall left of textLeft, so the width is held at 0 below.
        const qreal textRight = r.width() - 20 - 13 - 8;
        QString shown = m_names[i];
        for (auto &c : shown)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
                c = QLatin1Char(' ');
        p.setFont(name.font);
        p.setPen(name.color);
        p.drawText(QRectF(textLeft, r.top(), std::max<qreal>(0, textRight - textLeft), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(shown, Qt::ElideRight, std::max<qreal>(0, textRight - textLeft)));
        paintIcon(p, QRectF(r.width() - 20 - 13, cy - 6.5, 13, 13), QStringLiteral("chevron_right"), 13,
                  chevron);
        // bottom() is the row's last pixel, so the divider fills the single pixel between this row
        // and the next.
        if (i + 1 < m_names.size()) p.fillRect(QRect(20, r.bottom() + 1, r.width() - 40, 1), divider);
        if (i == ring) paintFocusRing(p, QRectF(r).adjusted(8, 2, -8, -2), 6, 0);
        ++m_painted;
    }
}

void RowList::activateItem(int i) {
    if (i >= 0 && i < m_names.size() && m_onTap) m_onTap(i);
}

void RowList::resizeEvent(QResizeEvent *e) {
    PaintedList::resizeEvent(e);
    relayout();
}

void RowList::scrollContentsBy(int, int) {
    // Scrolling can put another row under a resting pointer. The full repaint then takes the new
    // positions from the scroll value.
    updateHover();
    viewport()->update();
}

} // namespace kirondo::ui
