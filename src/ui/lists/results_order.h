#pragma once
// The table order of a results list: the sort column and direction chosen by
// the user, and the rows in that order. Keys are computed once per item, and
// appended pages are put in place by binary search, so a further page costs
// the same at a hundred thousand items as at a hundred.
#include "ui/lists/results_columns.h"
#include "wire/json.h"

#include <QString>
#include <vector>

namespace kirondo::ui {

class ResultsOrder {
public:
    explicit ResultsOrder(bool timeMode);

    bool timeMode() const { return m_timeMode; }
    int sortCol() const { return m_sortCol; } // -1: the service's order
    bool ascending() const { return m_asc; }

    // The header's action: the current column flips the direction, another
    // column becomes the sort column, ascending. Call sync() afterwards.
    void toggleSort(int col);

    // Brings the order up to date with items. Items that were added at the end
    // since the last call are merged in; a shorter list is ordered anew.
    void sync(const std::vector<Json> &items);
    // Forget everything computed; the next sync orders all items anew.
    void reset();

    qsizetype rows() const { return m_synced; }
    // Index into items of the row at position row.
    int itemAt(int row) const { return m_sortCol < 0 ? row : m_order[std::size_t(row)]; }
    // All rows in table order (item indices).
    std::vector<int> order() const;

private:
    bool less(int a, int b) const;

    bool m_timeMode;
    int m_sortCol;
    bool m_asc = true;
    qsizetype m_synced = 0;
    std::vector<QString> m_keys;   // per item, for m_sortCol
    std::vector<quint64> m_prefix; // per item: its key's first four code units, for quick compares
    std::vector<int> m_order;
};

} // namespace kirondo::ui
