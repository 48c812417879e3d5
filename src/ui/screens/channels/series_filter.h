#pragma once
// The series list's filter: names lower-cased once, a query trimmed and
// lower-cased, matched as a contiguous substring of the name only.
#include "wire/json.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kirondo::ui {

// The text a series is filtered by: its "name" in text form, lower-cased.
QString seriesFilterName(const Json &series);
// The query of a field text: trimmed, lower-cased (Unicode, no locale).
QString seriesFilterQuery(const QString &text);
// Indices into names that match the query, in order (all for an empty query).
std::vector<int> filterSeries(const QStringList &names, const QString &text);

} // namespace kirondo::ui
