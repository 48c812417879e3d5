/*
 * Places items left to right and starts a new row when the next one no longer fits. The layout
 * owns its items: addItem() appends to m_items, takeAt() hands one out, and the destructor deletes
 * what is left. setGeometry() passes its rectangle to doLayout(), which returns the height used
 * and moves nothing when testOnly is set.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

namespace kirondo::ui::detail {

FlowLayout::FlowLayout(int hSpacing, int vSpacing, QWidget *parent)
    : QLayout(parent)
    , m_hSpace(hSpacing)
    , m_vSpace(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (auto *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
    // Wide items are cut by their own widgets; the row itself may shrink to any width.
    QSize size;
    for (const auto *item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(QSize(0, item->minimumSize().height()));
    return size;
}

QSize FlowLayout::sizeHint() const {
    int w = 0, h = 0, n = 0;
    for (const auto *item : m_items) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        // n is 0 at the first visible item, so three items get two gaps.
        w += s.width() + (n++ ? m_hSpace : 0);
        h = std::max(h, s.height());
    }
    return {w, h};
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int FlowLayout::doLayout(const QRect &rect, bool testOnly) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    bool lineEmpty = true;
    for (auto *item : m_items) {
        if (item->isEmpty()) continue;
        QSize s = item->sizeHint();
        s.setWidth(std::min(s.width(), std::max(1, rect.width())));
        // QRect::right() is x + width - 1, hence the + 1: in a row of 100 from x 0, an item ending
        // at 100 still fits.
        if (!lineEmpty && x + s.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_vSpace;
            lineHeight = 0;
        }
        if (!testOnly) item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + m_hSpace;
        lineHeight = std::max(lineHeight, s.height());
        lineEmpty = false;
    }
    return y + lineHeight - rect.y();
}

} // namespace kirondo::ui::detail
