/*
 * Matches series names by substring, ignoring case. filterSeries() lower-cases only the query, so
 * the names must already come from seriesFilterName(). It returns indices, which lets the caller
 * reach the records kept in the same order.
 */
#include "ui/screens/channels/series_filter.h"

#include "core/records.h"

namespace kirondo::ui {

QString seriesFilterName(const Json &series) { return textOf(series, "name").toLower(); }

QString seriesFilterQuery(const QString &text) { return text.trimmed().toLower(); }

std::vector<int> filterSeries(const QStringList &names, const QString &text) {
    const QString query = seriesFilterQuery(text);
    std::vector<int> out;
    out.reserve(std::size_t(names.size()));
    for (int i = 0; i < names.size(); ++i)
        if (query.isEmpty() || names[i].contains(query)) out.push_back(i);
    return out;
}

} // namespace kirondo::ui
