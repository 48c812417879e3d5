/*
 * Turns byte counts and progress into the short texts and shares shown on download cards. The line
 * builders put their parts together from fmtBytes(), so sizes look alike throughout, and
 * percentages are rounded to whole numbers with halves going up.
 */
#include "ui/screens/downloads/download_format.h"

#include <QStringList>

#include <cmath>

namespace kirondo::ui::detail {

namespace {

// Rounds halves upward at the given number of decimals and writes the result
// with exactly that many; printf alone would round exact halves to even.
QString fixed(double value, int decimals) {
    // 1280 bytes are 1.25 KB: 1.25 * 10 + 0.5 is 13, which gives "1.3".
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::floor(value * scale + 0.5) / scale;
    return QString::number(rounded, 'f', decimals);
}

} // namespace

QString fmtBytes(qint64 n) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    // The unit is picked from the raw count, before rounding: 1048575 is still below one MB and
    // reads "1024.0 KB".
    if (n < kib) return QString::number(n) + QStringLiteral(" B");
    if (n < mib) return fixed(double(n) / double(kib), 1) + QStringLiteral(" KB");
    if (n < gib) return fixed(double(n) / double(mib), 1) + QStringLiteral(" MB");
    return fixed(double(n) / double(gib), 2) + QStringLiteral(" GB");
}

double progressFraction(qint64 received, qint64 total) {
    // Also keeps the division below away from zero.
    if (total < 1) return 0.0;
    return double(received) / double(total);
}

QString statusLine(qint64 received, qint64 total) {
    if (total < 1) return fmtBytes(received) + QStringLiteral(" geladen\u2026");
    const double percent = double(received) * 100.0 / double(total);
    // Rounded, not cut: 995 of 1000 bytes is 99.5 and already reads "100%".
    const auto whole = qint64(std::floor(percent + 0.5));
    return fmtBytes(received) + QStringLiteral(" / ") + fmtBytes(total) + QStringLiteral(" \u00B7 ") +
           QString::number(whole) + QStringLiteral("%");
}

QString streamStatusLine(qint64 received, double fraction) {
    // The clamp keeps the text between 0% and 100%, even for a position past the end.
    const auto whole = qint64(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5));
    return fmtBytes(received) + QStringLiteral(" geladen \u00B7 ") + QString::number(whole) +
           QStringLiteral("%");
}

QString choiceLine(const QString &quality, qint64 size) {
    QStringList parts;
    // A quality of nothing but spaces counts as unknown, so no stray separator appears.
    if (!quality.trimmed().isEmpty()) parts << quality.trimmed();
    if (size > 0) parts << fmtBytes(size);
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace kirondo::ui::detail
