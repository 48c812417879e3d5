/*
 * Keeps a sorted list of row indexes for a result list that grows at its end, without moving the
 * items themselves. sync makes keys for the new rows only and merges them into the order so far,
 * and order hands out the result. Changing the sort empties all of this, so sync has to run again
 * before order is used.
 */
#include "ui/screens/results/results_order.h"

#include <algorithm>
#include <numeric>

namespace kirondo::ui {

// Column -1 means unsorted, the items' own order; time mode starts out sorted by its first column.
ResultsOrder::ResultsOrder(bool timeMode)
    : m_timeMode(timeMode)
    , m_sortCol(timeMode ? 0 : -1) {}

void ResultsOrder::toggleSort(int col) {
    if (col == m_sortCol) {
        m_asc = !m_asc;
    } else {
        m_sortCol = col;
        m_asc = true;
    }
    reset(); // the caller syncs again with its items
}

void ResultsOrder::reset() {
    m_synced = 0;
    m_keys.clear();
    m_order.clear();
}

// Descending swaps the arguments instead of negating the result, so equal keys are still not less
// either way, as stable_sort and merge require.
bool ResultsOrder::less(int a, int b) const {
    const auto &ka = m_keys[std::size_t(a)];
    const auto &kb = m_keys[std::size_t(b)];
    return m_asc ? keyLess(ka, kb) : keyLess(kb, ka);
}

void ResultsOrder::sync(const std::vector<Json> &items) {
    const auto n = qsizetype(items.size());
    if (n < m_synced) reset();
    // An equal count is taken as nothing new, so a list replaced by one of the same length needs
    // reset first.
    if (n == m_synced) return;
    const auto from = m_synced;
    m_synced = n;
    if (m_sortCol < 0) return;

    const auto cols = resultColumns(m_timeMode);
    const ResultCol col = cols[std::size_t(std::clamp<int>(m_sortCol, 0, int(cols.size()) - 1))].col;
    m_keys.reserve(std::size_t(n));
    for (auto i = from; i < n; ++i)
        m_keys.push_back(resultSortKey(items[std::size_t(i)], col));

    std::vector<int> added(std::size_t(n - from));
    std::iota(added.begin(), added.end(), int(from));
    auto cmp = [this](int a, int b) { return less(a, b); };
    std::stable_sort(added.begin(), added.end(), cmp);
    if (m_order.empty()) {
        m_order = std::move(added);
        return;
    }
    std::vector<int> merged;
    merged.reserve(std::size_t(n));
    // With 50 rows synced and 80 now present, rows 50 to 79 are sorted alone and merged here; on
    // equal keys merge takes the older row first.
    std::merge(m_order.begin(), m_order.end(), added.begin(), added.end(), std::back_inserter(merged), cmp);
    m_order = std::move(merged);
}

std::vector<int> ResultsOrder::order() const {
    if (m_sortCol >= 0) return m_order;
    std::vector<int> rows(static_cast<std::size_t>(m_synced));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

} // namespace kirondo::ui
