/*
 * Builds the day list by stepping back from one given now, forming the request key and the label
 * from each step's date; today and yesterday get words instead of a date.
 */
#include "ui/screens/program/day_options.h"

namespace kirondo::ui {

namespace {
// Fixed German abbreviations, Monday first: independent of the system locale.
const char *const kWeekdays[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
} // namespace

QString dayKey(const QDate &day) {
    return two(day.day()) + QLatin1Char('.') + two(day.month()) + QLatin1Char('.') +
           QString::number(day.year());
}

QString dayLabel(const QDateTime &day, const QDateTime &now) {
    const QDate d = day.date();
    if (d == now.date()) return QStringLiteral("Heute");
    if (d == now.addSecs(-86400).date()) return QStringLiteral("Gestern");
    const int wd = d.dayOfWeek(); // 1 = Monday
    // An invalid date has weekday 0 and gets an empty abbreviation instead of reading before the
    // array. Wednesday 05.03.2025 gives wd 3, so kWeekdays[2], and the label "Mi 05.03.".
    const QString abbr = wd >= 1 && wd <= 7 ? QString::fromLatin1(kWeekdays[wd - 1]) : QString();
    return abbr + QLatin1Char(' ') + two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.');
}

QList<DayOption> dayOptions(const QDateTime &now) {
    QList<DayOption> out;
    out.reserve(21);
    for (int i = 0; i <= 20; ++i) {
        const QDateTime m = now.addSecs(-qint64(i) * 86400);
        out.append({m, dayKey(m.date()), dayLabel(m, now)});
    }
    return out;
}

} // namespace kirondo::ui
