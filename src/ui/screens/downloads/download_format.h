#pragma once
// Texts and figures of the downloads screen, kept apart from the widgets so
// they can be checked without building any.
#include <QString>
#include <QtGlobal>

namespace kirondo::ui::detail {

// Byte count as short text with units of 1024: "512 B", "1.5 KB", "1.0 MB", "1.50 GB".
QString fmtBytes(qint64 n);

// Share of the body received so far; 0 when the server announced no length.
// Not clamped: a body longer than announced gives more than 1.
double progressFraction(qint64 received, qint64 total);

// The status line of a running download: "1.5 KB / 1.0 MB · 0%", or
// "512.0 KB geladen…" without an announced length.
QString statusLine(qint64 received, qint64 total);

// The status line of a running stream: "12.0 MB geladen · 40%" (the share of
// its length, rounded).
QString streamStatusLine(qint64 received, double fraction);

// What was chosen, for a card: "HD · 700.0 MB", "HD" or "700.0 MB"; empty
// when neither is known (size below 1).
QString choiceLine(const QString &quality, qint64 size);

} // namespace kirondo::ui::detail
