/*
 * Holds the two fixed column sets and turns a record into cell texts, sort keys and row widths.
 * The time flag picks the set; the column value found at a position then selects how the record is
 * read, once for sorting and once for display. Both forms share the same switches, so only a
 * column's position differs between them.
 */
#include "ui/lists/results_columns.h"

#include "core/cache.h"
#include "core/item_view.h"
#include "core/records.h"

namespace kirondo::ui {

namespace {
constexpr ResultColumn kNormal[] = {
    {ResultCol::title, "Titel", 5}, {ResultCol::channel, "Sender", 2}, {ResultCol::series, "Serie", 3},
    {ResultCol::date, "Datum", 2},  {ResultCol::duration, "Dauer", 2},
};
constexpr ResultColumn kProgramme[] = {
    {ResultCol::time, "Zeit", 2},
    {ResultCol::title, "Titel", 5},
    {ResultCol::series, "Serie", 3},
    {ResultCol::duration, "Dauer", 2},
};
const QString kDash = QStringLiteral("—");
} // namespace

std::span<const ResultColumn> resultColumns(bool timeMode) {
    if (timeMode) return kProgramme;
    return kNormal;
}

QString resultSortKey(const Json &item, ResultCol col) {
    switch (col) {
    case ResultCol::title:
        return sortKeyTitle(item);
    case ResultCol::channel:
        return sortKeyChannel(item);
    case ResultCol::series:
        return sortKeySeries(item);
    case ResultCol::date:
    // Time and date use the same key, so the programme form orders by the full date and not by the
    // text its cells show.
    case ResultCol::time:
        return sortKeyDate(item);
    case ResultCol::duration:
        return sortKeyDuration(item);
    }
    return {};
}

QString dateHalf(const QString &formatted) {
    const auto blank = formatted.indexOf(QLatin1Char(' '));
    return blank < 0 ? formatted : formatted.left(blank);
}

QString timeHalf(const QString &formatted) {
    // Without a blank lastIndexOf() gives -1, so mid(0) returns the whole text, just as dateHalf()
    // does.
    return formatted.mid(formatted.lastIndexOf(QLatin1Char(' ')) + 1);
}

QString resultCellText(const Json &item, ResultCol col) {
    switch (col) {
    case ResultCol::title:
        return ItemView(item).title();
    case ResultCol::channel: {
        const Json *ch = ItemView(item).channel();
        return ch ? Cache::chName(*ch) : kDash;
    }
    case ResultCol::series:
        return ItemView(item).hasSeries() ? ItemView(item).seriesTitle() : kDash;
    case ResultCol::date: {
        const Json *d = ItemView(item).date();
        return d ? dateHalf(fmtDate(*d)) : kDash;
    }
    case ResultCol::time: {
        const Json *d = ItemView(item).date();
        return d ? timeHalf(fmtDate(*d)) : kDash;
    }
    case ResultCol::duration: {
        const Json *d = ItemView(item).duration();
        return d ? fmtDur(*d) : kDash;
    }
    }
    return {};
}

QString posterMetaLine(const Json &item) {
    QStringList parts;
    // A missing part is left out, so the separator stands only between two present parts.
    if (const Json *ch = ItemView(item).channel()) parts << Cache::chName(*ch);
    if (const Json *d = ItemView(item).date()) parts << dateHalf(fmtDate(*d));
    return parts.join(QStringLiteral("  ·  "));
}

QList<qreal> resultColumnWidths(qreal innerWidth, bool timeMode) {
    const auto cols = resultColumns(timeMode);
    int shares = 0;
    for (const auto &c : cols)
        shares += c.share;
    // Normal form at 748: four gaps take 48, leaving 700 for 14 shares, so the widths are 250,
    // 100, 150, 100 and 100. Below the width of the gaps the cells get 0, never a negative width.
    const qreal free = std::max<qreal>(0, innerWidth - 12.0 * (qsizetype(cols.size()) - 1));
    QList<qreal> widths;
    widths.reserve(qsizetype(cols.size()));
    for (const auto &c : cols)
        widths << free * c.share / shares;
    return widths;
}

} // namespace kirondo::ui
