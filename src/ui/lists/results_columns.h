#pragma once
// The table's column sets (normal and programme form), the texts of a cell and
// the sort keys, shared by the table painter, the header and the sort order.
#include "wire/json.h"

#include <QString>
#include <QStringView>
#include <span>

namespace kirondo::ui {

enum class ResultCol { title, channel, series, date, duration, time };

struct ResultColumn {
    ResultCol col;
    const char *label;
    int share;
};

// Normal form: Titel 5, Sender 2, Serie 3, Datum 2, Dauer 2.
// Programme form: Zeit 2, Titel 5, Serie 3, Dauer 2.
std::span<const ResultColumn> resultColumns(bool timeMode);

// Keys compare code unit by code unit in UTF-16 order, no locale rules.
// (A case-sensitive QStringView comparison is exactly that.)
inline bool keyLess(QStringView a, QStringView b) { return a.compare(b, Qt::CaseSensitive) < 0; }

// The sort key of one column for an item; a missing key gives "" (duration:
// "00000000").
QString resultSortKey(const Json &item, ResultCol col);

// What a table cell shows; "—" for a missing value (title: "").
QString resultCellText(const Json &item, ResultCol col);

// Halves of fmtDate: before the first blank (date), after the last blank (time).
QString dateHalf(const QString &formatted);
QString timeHalf(const QString &formatted);

// The poster card's meta line: channel name and date half, joined by "  ·  ".
QString posterMetaLine(const Json &item);

// Widths of the cells of a row whose inner width (without the 20 + 20 of
// padding) is innerWidth: gaps of 12, the rest divided by the shares.
QList<qreal> resultColumnWidths(qreal innerWidth, bool timeMode);

} // namespace kirondo::ui
