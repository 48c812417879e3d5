#pragma once
// Reading the content service's records: they stay decoded JSON objects and are
// read key by key with two conversions, the text form and the integer reading.
#include "wire/json.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kirondo {

// Text unchanged; an integer in plain decimal; a real as the shortest decimal
// that reads back to the same value, always with a point ("4.0", "3.75");
// true/false for booleans, "" for null, JSON text for arrays and objects.
QString textForm(const Json &v);

// The shortest decimal text of x that reads back to x, with at least one digit
// after the point (4 → "4.0", 3.5 → "3.5"). Very large or small magnitudes use
// an exponent ("1.0e+21", "1.5e-7").
QString realText(double x);

// An integer is taken unchanged; anything else goes through its text form and
// is parsed as optional sign plus decimal digits; failing that, 0.
// 5400.0 therefore reads as 0, and so does a missing value.
qint64 readInt(const Json &v);

// The member key of obj, or nullptr when obj is no object or the member is
// missing or null (null counts as missing everywhere).
const Json *member(const Json &obj, const char *key);

// Text form of a present member, "" when missing.
QString textOf(const Json &obj, const char *key);

// Display form of an ISO 8601 date or date-time: "dd.MM.yyyy HH:mm" (year not
// padded). A zone designator converts the instant to UTC. Missing or "" gives
// ""; text that does not parse comes back unchanged.
QString fmtDate(const QString &text);
QString fmtDate(const Json &v);

// Duration in seconds (read as integer) as "m min" or "hh mmin".
QString fmtDur(const Json &v);

// Sort keys of an item record for the results table.
QString sortKeyTitle(const Json &item);    // lower-cased "title"
QString sortKeySeries(const Json &item);   // lower-cased "series_title"
QString sortKeyChannel(const Json &item);  // lower-cased channel name, "" without "channel"
QString sortKeyDate(const Json &item);     // raw "date" text
QString sortKeyDuration(const Json &item); // duration in decimal, left-padded with "0" to 8

// "links_media" taken in pairs (label, address); a last element without a
// partner is ignored, anything but an array gives no pairs.
QList<QPair<QString, QString>> mediaPairs(const Json &item);

} // namespace kirondo
