#pragma once
// The day selector of the programme guide: 21 days going back from now in
// whole 24-hour steps, each with its request key and its label.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace kirondo::ui {

struct DayOption {
    QDateTime moment; // now minus i * 24 h
    QString key;      // "05.03.2025"
    QString label;    // "Heute", "Gestern", "Mo 03.03."
};

// "dd.MM.yyyy" with the year unpadded.
QString dayKey(const QDate &day);
// "Heute", "Gestern" (the date of now - 86400 s) or weekday abbreviation and date.
QString dayLabel(const QDateTime &day, const QDateTime &now);
// 21 options, today first.
QList<DayOption> dayOptions(const QDateTime &now);

} // namespace kirondo::ui
