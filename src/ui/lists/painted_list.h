#pragma once
// The base of the lists that paint their items (result cards and rows, the
// programme table, channel and series rows, category tiles): one Tab stop with
// a current item that the arrow keys (in a grid by column and row), Home, End,
// Page Up and Page Down move and scroll into view; Return or Space opens it.
// Each item is an accessible child; the current one is reported as focused.
// The pointer is handled here too: the item under it is hovered (pointing
// hand), and a left press and release on the same item opens it.
#include "ui/controls/accessible.h"

#include <QAbstractScrollArea>

class QPainter;

namespace kirondo::ui {

class PaintedList : public QAbstractScrollArea, public AccessibleItems {
    Q_OBJECT
public:
    explicit PaintedList(QWidget *parent = nullptr);

    int currentItem() const override { return m_current; }
    // Makes i current (clamped; -1 for none) and, when asked, scrolls it into view.
    void setCurrentItem(int i, bool scroll = true);
    // Items per row: 1 for a list, the column count for a grid.
    virtual int columnCount() const { return 1; }

    const QWidget *itemSurface() const override;
    // Items lie in visual order (top to bottom, rows left to right): found by
    // binary search, so the cost does not grow with the number of items.
    int itemAt(const QPoint &pos) const override;
    void focusItem(int i) override;

    // The ring shows on the current item while focus came by keyboard.
    bool focusRingShown() const;
    // The item under the pointer, or -1.
    int hovered() const { return m_hover; }

protected:
    // Subclasses call this when the items were replaced or reordered; the
    // current item stays in range.
    void itemsReset();
    // The first item at least partly in view, or -1.
    int firstVisibleItem() const;
    // A 2-wide accent ring around r (offset outwards by `outset`).
    static void paintFocusRing(QPainter &p, const QRectF &r, qreal radius, qreal outset = 2);

    // The item a pointer at pos (viewport coordinates) hovers and presses, or
    // -1: by default the one itemAt finds inside the view.
    virtual int itemUnderPointer(const QPoint &pos) const;
    // The hovered item went from old to now (either may be -1); repaints both.
    virtual void hoverChanged(int old, int now);
    // Finds the hovered item again; subclasses call this after the items, the
    // layout or the scroll position changed under a resting pointer.
    void updateHover();

    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    bool viewportEvent(QEvent *e) override;

private:
    void scrollToItem(int i);
    // The first item whose rectangle ends at y or below (itemCount() if none).
    int firstEndingAtOrBelow(int y) const;
    int m_current = -1;
    QPoint m_pointer{-1, -1}; // viewport coordinates; x < 0 while outside
    int m_hover = -1;
    int m_pressed = -1;
};

} // namespace kirondo::ui
