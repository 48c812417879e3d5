/*
 * A scroll area that paints its items instead of holding widgets, so keyboard, mouse, hover and
 * screen reader focus all work on item indexes. Positions come from itemRect(), in viewport
 * coordinates. m_current is the keyboard item, m_hover the one under the pointer and m_pressed the
 * one a click began on; -1 stands for none. When the number of items shrinks, itemsReset() has to
 * run to bring m_current back into range.
 */
#include "ui/lists/painted_list.h"

#include "ui/controls/focus_ring.h"
#include "ui/theme/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

namespace kirondo::ui {

PaintedList::PaintedList(QWidget *parent)
    : QAbstractScrollArea(parent) {
    installAccessibleFactory();
    trackFocusRing();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
}

const QWidget *PaintedList::itemSurface() const { return viewport(); }

bool PaintedList::focusRingShown() const { return showsFocusRing(this); }

void PaintedList::focusItem(int i) {
    // Focus comes first: focusInEvent() may pick the first item in view, which setCurrentItem()
    // then replaces.
    setFocus(Qt::OtherFocusReason);
    setCurrentItem(i);
}

void PaintedList::setCurrentItem(int i, bool scroll) {
    const int n = itemCount();
    // The lower bound of -1 lets callers clear the current item.
    i = n == 0 ? -1 : std::clamp(i, -1, n - 1);
    const int old = std::exchange(m_current, i);
    // Done before the equality check, so an unchanged item is still brought into view, and before
    // the updates below, since scrolling moves the item rectangles.
    if (i >= 0 && scroll) scrollToItem(i);
    if (old == i) return;
    if (old >= 0) viewport()->update(itemRect(old).adjusted(-6, -6, 6, 6));
    if (i >= 0) viewport()->update(itemRect(i).adjusted(-6, -6, 6, 6));
    announceItemFocus(this, i);
}

void PaintedList::itemsReset() {
    const int n = itemCount();
    // For an empty list this gives -1, no current item.
    if (m_current >= n) m_current = n - 1;
    viewport()->update();
}

// Binary search that relies on item bottoms not decreasing with the index. Gives itemCount() when
// all items end above y.
int PaintedList::firstEndingAtOrBelow(int y) const {
    int lo = 0, hi = itemCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (itemRect(mid).bottom() >= y)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int PaintedList::itemAt(const QPoint &pos) const {
    for (int i = firstEndingAtOrBelow(pos.y()), n = itemCount(); i < n; ++i) {
        const QRect r = itemRect(i);
        // Items further on start no higher, so none of them can hold the point. A point in a gap
        // gives -1.
        if (r.top() > pos.y()) break;
        if (r.contains(pos)) return i;
    }
    return -1;
}

int PaintedList::firstVisibleItem() const {
    const QRect view = viewport()->rect();
    for (int i = firstEndingAtOrBelow(view.top()), n = itemCount(); i < n; ++i) {
        const QRect r = itemRect(i);
        if (r.bottom() >= view.top() && r.intersects(view)) return i;
        if (r.top() > view.bottom()) break;
    }
    // With nothing in view item 0 stands in, so -1 comes back only for an empty list.
    return itemCount() > 0 ? 0 : -1;
}

void PaintedList::scrollToItem(int i) {
    // The smaller of the two downward steps wins, so an item taller than the view shows its top.
    // In a view 300 high, an item from 100 to 500 would need 208 for its bottom but 92 for its
    // top; the bar moves by 92.
    const QRect r = itemRect(i);
    const int vh = viewport()->height();
    auto *bar = verticalScrollBar();
    // Room for the ring and, at the ends, the list's own padding.
    constexpr int kRoom = 8;
    if (r.top() < kRoom)
        bar->setValue(bar->value() + r.top() - kRoom);
    else if (r.bottom() > vh - kRoom)
        bar->setValue(bar->value() + std::min(r.bottom() - vh + kRoom, r.top() - kRoom));
}

void PaintedList::paintFocusRing(QPainter &p, const QRectF &r, qreal radius, qreal outset) {
    // The radius grows with the outset, which keeps the ring's corners parallel to the item's.
    kirondo::ui::paintFocusRing(p, r.adjusted(-outset, -outset, outset, outset), radius + outset);
}

void PaintedList::keyPressEvent(QKeyEvent *e) {
    const int n = itemCount();
    if (n == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    const int cols = std::max(1, columnCount());
    const int cur = m_current < 0 ? firstVisibleItem() : m_current;
    // Items per page: as many rows as fit into the view.
    int perPage = cols;
    if (n > cols) {
        // Item number cols is the first of the second row, so this is the row height including the
        // gap. With 3 columns, a pitch of 100 and a view 350 high, a page is 9 items.
        const int pitch = itemRect(cols).top() - itemRect(0).top();
        if (pitch > 0) perPage = std::max(1, viewport()->height() / pitch) * cols;
    } else if (const int h = itemRect(0).height(); h > 0) {
        perPage = std::max(1, viewport()->height() / h) * cols;
    }
    int to = cur;
    switch (e->key()) {
    case Qt::Key_Left:
        // A single column has no sideways step, so the base class gets the key.
        if (cols == 1) return QAbstractScrollArea::keyPressEvent(e);
        to = std::max(0, cur - 1);
        break;
    case Qt::Key_Right:
        if (cols == 1) return QAbstractScrollArea::keyPressEvent(e);
        to = std::min(n - 1, cur + 1);
        break;
    case Qt::Key_Up:
        // In the top row Up stays on the item instead of jumping to the first.
        to = cur - cols >= 0 ? cur - cols : cur;
        break;
    // With 10 items in 4 columns, Down goes from 7 to 9 and stays put on 8.
    case Qt::Key_Down:
        // From the row above a shorter last row, down goes to its last item.
        if (cur + cols < n)
            to = cur + cols;
        else if (cur / cols < (n - 1) / cols)
            to = n - 1;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = n - 1;
        break;
    case Qt::Key_PageUp:
        // Stops in the first row of the same column: from item 7 in 4 columns, with 8 per page, to
        // item 3.
        to = std::max(cur % cols, cur - perPage);
        break;
    case Qt::Key_PageDown:
        to = std::min(n - 1, cur + perPage);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Without a current item the key only makes one current; it takes a second press to
        // activate it.
        if (m_current < 0) {
            setCurrentItem(cur);
        } else {
            e->accept();
            activateItem(m_current);
        }
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
    // A key that can't move, such as Up in the top row, still makes the starting item current.
    if (m_current < 0 && to == cur) {
        setCurrentItem(cur);
        return;
    }
    setCurrentItem(to);
}

void PaintedList::focusInEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusInEvent(e);
    // Focus lands on the item last current, else on the first in view.
    if (m_current < 0 || m_current >= itemCount()) m_current = -1;
    // Focus by mouse picks nothing here, as mousePressEvent() sets the item that was hit.
    if (m_current < 0 && itemCount() > 0 && e->reason() != Qt::MouseFocusReason)
        m_current = firstVisibleItem();
    // Qt reports the list itself as focused after this handler returns; the item
    // must come after that report, or a screen reader stops at the list.
    QTimer::singleShot(0, this, [this] { announceItemFocus(this, m_current); });
    viewport()->update();
}

void PaintedList::focusOutEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

int PaintedList::itemUnderPointer(const QPoint &pos) const {
    return viewport()->rect().contains(pos) ? itemAt(pos) : -1;
}

void PaintedList::hoverChanged(int old, int now) {
    if (old >= 0) viewport()->update(itemRect(old));
    if (now >= 0) viewport()->update(itemRect(now));
}

void PaintedList::updateHover() {
    // A negative x marks a pointer that has left the viewport.
    const int now = m_pointer.x() < 0 ? -1 : itemUnderPointer(m_pointer);
    viewport()->setCursor(now >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (now == m_hover) return;
    const int old = std::exchange(m_hover, now);
    hoverChanged(old, now);
}

void PaintedList::mouseMoveEvent(QMouseEvent *e) {
    m_pointer = e->position().toPoint();
    updateHover();
}

void PaintedList::mousePressEvent(QMouseEvent *e) {
    m_pressed = e->button() == Qt::LeftButton ? itemUnderPointer(e->position().toPoint()) : -1;
    // No scrolling here: the item would slide from under the pointer and the release would miss
    // it.
    if (m_pressed >= 0) setCurrentItem(m_pressed, false);
}

void PaintedList::mouseReleaseEvent(QMouseEvent *e) {
    const int i = itemUnderPointer(e->position().toPoint());
    // A click counts only when press and release hit the same item. The mark is cleared before
    // activateItem() runs.
    const int pressed = std::exchange(m_pressed, -1);
    if (e->button() == Qt::LeftButton && i >= 0 && i == pressed) activateItem(i);
}

bool PaintedList::viewportEvent(QEvent *e) {
    if (e->type() == QEvent::Leave) {
        m_pointer = QPoint(-1, -1);
        updateHover();
    } else if (e->type() == QEvent::Enter) {
        // Also sent when this list is revealed under a resting pointer.
        m_pointer = static_cast<QEnterEvent *>(e)->position().toPoint();
        updateHover();
    }
    return QAbstractScrollArea::viewportEvent(e);
}

} // namespace kirondo::ui
