#include "ui/lists/results_order.h"

#include <algorithm>
#include <numeric>

namespace kirondo::ui {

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
    m_prefix.clear();
    m_order.clear();
}

namespace {

// The first four UTF-16 code units, most significant first: prefixes that
// differ order their keys as a comparison of the whole keys would.
quint64 prefixOf(const QString &key) {
    quint64 p = 0;
    for (qsizetype i = 0; i < 4; ++i)
        p = (p << 16) | (i < key.size() ? key[i].unicode() : 0u);
    return p;
}

} // namespace

bool ResultsOrder::less(int a, int b) const {
    if (!m_asc) std::swap(a, b);
    const quint64 pa = m_prefix[std::size_t(a)], pb = m_prefix[std::size_t(b)];
    if (pa != pb) return pa < pb;
    return keyLess(m_keys[std::size_t(a)], m_keys[std::size_t(b)]);
}

void ResultsOrder::sync(const std::vector<Json> &items) {
    const auto n = qsizetype(items.size());
    if (n < m_synced) reset();
    if (n == m_synced) return;
    const auto from = m_synced;
    m_synced = n;
    if (m_sortCol < 0) return;

    const auto cols = resultColumns(m_timeMode);
    const ResultCol col = cols[std::size_t(std::clamp<int>(m_sortCol, 0, int(cols.size()) - 1))].col;
    // Exact reserves only for the first fill: a page appended later grows the
    // vectors geometrically instead of moving every key at every page.
    if (m_keys.empty()) {
        m_keys.reserve(std::size_t(n));
        m_prefix.reserve(std::size_t(n));
    }
    for (auto i = from; i < n; ++i) {
        m_keys.push_back(resultSortKey(items[std::size_t(i)], col));
        m_prefix.push_back(prefixOf(m_keys.back()));
    }

    std::vector<int> added(std::size_t(n - from));
    std::iota(added.begin(), added.end(), int(from));
    auto cmp = [this](int a, int b) { return less(a, b); };
    std::stable_sort(added.begin(), added.end(), cmp);
    if (m_order.empty()) {
        m_order = std::move(added);
        return;
    }
    // Each added row goes after the rows with an equal key (they came
    // earlier): the order a sort from scratch gives. Finding the places costs
    // log n compares per added row; moving the rows between them is a copy.
    std::vector<std::size_t> at(added.size());
    auto lo = m_order.begin();
    for (std::size_t k = 0; k < added.size(); ++k) {
        lo = std::upper_bound(lo, m_order.end(), added[k], cmp);
        at[k] = std::size_t(lo - m_order.begin());
    }
    const std::size_t old = m_order.size();
    m_order.resize(old + added.size());
    // From the back, so nothing is overwritten before it moved.
    std::size_t end = old;
    for (std::size_t k = added.size(); k-- > 0;) {
        std::copy_backward(m_order.begin() + std::ptrdiff_t(at[k]), m_order.begin() + std::ptrdiff_t(end),
                           m_order.begin() + std::ptrdiff_t(end + k + 1));
        m_order[at[k] + k] = added[k];
        end = at[k];
    }
}

std::vector<int> ResultsOrder::order() const {
    if (m_sortCol >= 0) return m_order;
    std::vector<int> rows(static_cast<std::size_t>(m_synced));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

} // namespace kirondo::ui
