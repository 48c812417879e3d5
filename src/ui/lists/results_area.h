#pragma once
// The one list view of item records: a poster grid or a sortable table (and the
// programme table, which always shows and starts sorted by time). Only the
// cells in view are painted; nothing is created per item, so lists of many
// pages stay cheap. Service text is painted as plain text.
#include "ui/lists/results_order.h"
#include "wire/json.h"

#include <QWidget>
#include <functional>
#include <vector>

class QScrollBar;

namespace kirondo::ui {

class PaintedList;

namespace detail {
class ResultsCanvas;
class ResultsHeader;
} // namespace detail

class ResultsArea : public QWidget {
    Q_OBJECT
public:
    using OpenFn = std::function<void(const Json &item)>;

    // items: the screen's list, read only here; it must outlive the area.
    ResultsArea(const std::vector<Json> *items, OpenFn onOpen, bool loadingMore, bool timeMode,
                QWidget *parent = nullptr);
    ~ResultsArea() override;

    // The screen appended items at the end (or replaced the list).
    void itemsChanged();
    void setLoadingMore(bool on);
    bool loadingMore() const { return m_loadingMore; }
    bool timeMode() const { return m_order.timeMode(); }
    // True while the poster grid shows (never in the programme form).
    bool gridShown() const { return m_grid; }

    int sortCol() const { return m_order.sortCol(); }
    bool ascending() const { return m_order.ascending(); }
    // The header's action (column index of the form).
    void toggleSort(int col);
    // Item indices in table order.
    std::vector<int> sorted() const;

    // The painted list (keyboard focus, current item, accessible items).
    PaintedList *list() const;
    QScrollBar *scrollBar() const;
    QWidget *viewport() const;
    QWidget *header() const;

    // Geometry of the visual cell at position i (grid cell or table row),
    // in viewport coordinates at the current scroll position.
    QRect cellRect(int i) const;
    // Header cell of column col, in header coordinates.
    QRect headerCellRect(int col) const;
    // Cells (cards, rows, the spinner cell) painted by the last paint.
    int paintedCells() const;
    // Number of visual cells: items, plus one while loadingMore.
    int cellCount() const;
    // The cell under the pointer (-1: none) and a card's hover look, from 0
    // (at rest) to 1 (raised); the look changes over 120 ms unless set.
    int hoveredCell() const;
    qreal hoverLevel(int cell) const;
    void setHoverMs(int ms);

Q_SIGNALS:
    // Every change of the scroll position.
    void scrolled(int value, int maximum);
    // The cells were laid out anew (size, items or form changed).
    void laidOut();

private:
    friend class detail::ResultsCanvas;
    friend class detail::ResultsHeader;
    void applyMode();
    void open(int cell);

    const std::vector<Json> *m_items;
    OpenFn m_onOpen;
    bool m_loadingMore;
    bool m_grid = false;
    ResultsOrder m_order;
    detail::ResultsHeader *m_header = nullptr;
    detail::ResultsCanvas *m_canvas = nullptr;
};

} // namespace kirondo::ui
