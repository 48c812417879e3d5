// The results list: sort orders and keys, the two column sets, grid geometry,
// painting only what is in view, the loading cell, switching forms, clicks.
#include "core/cache.h"
#include "core/records.h"
#include "support/fakes.h"
#include "ui/lists/grid_geometry.h"
#include "ui/lists/painted_list.h"
#include "ui/lists/results_area.h"
#include "ui/lists/results_columns.h"
#include "ui/lists/results_order.h"
#include "ui/theme/theme.h"

#include <QAccessible>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>
#include <optional>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

// Builds one record holding just the fields that were passed, so a left-out argument gives a
// record without that key at all, not one with null or an empty value. The sorting and dash cases
// depend on this difference.
Json item(std::optional<QString> title, std::optional<int> duration = {}, std::optional<QString> series = {},
          std::optional<int> channel = {}, std::optional<QString> date = {}) {
    Json j = Json::object();
    // The counter is shared by the whole run, so ids depend on which cases ran before. That is why
    // the cases identify records by title or by position.
    static int next = 1;
    j["id"] = next++;
    if (title) j["title"] = title->toStdString();
    if (duration) j["duration"] = *duration;
    if (series) j["series_title"] = series->toStdString();
    if (channel) j["channel"] = *channel;
    if (date) j["date"] = date->toStdString();
    return j;
}

// Turns an order, a list of positions in items, into the titles in that order, so a failed
// comparison prints readable names. Every position must lie within items, as the index is not
// checked.
QStringList titles(const std::vector<Json> &items, const std::vector<int> &order) {
    QStringList out;
    for (int i : order)
        out << textOf(items[std::size_t(i)], "title");
    return out;
}

// Makes n records whose titles arrive shuffled but repeatably. 7919 is prime, so for an n it does
// not divide, (i * 7919) % n hits each number once: n = 3 gives 0, 2, 1. Titles are therefore
// distinct and a sort has work to do. The largest product here, for n = 10000, still fits an int.
std::vector<Json> many(int n) {
    std::vector<Json> v;
    v.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        v.push_back(item(QStringLiteral("Titel %1").arg((i * 7919) % n), 60 * (i % 90),
                         QStringLiteral("Serie"), 1, QStringLiteral("2025-03-05T20:15:00")));
    return v;
}

} // namespace

// Qt Test runs each private slot as a case, once per row when a slot of the same name ending in
// _data exists. Cases share the process-wide grid mode, theme and channel cache, so one that
// changes the theme puts it back at its end.
class TestResultsArea : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all cases. The two channels are what turns the ids 1 and 2 into names; the
    // channel cells, the poster line and the sort by channel all rely on them.
    void initTestCase() {
        test::installFakes();
        Cache::setForTesting(Json::parse(R"([{"id":1,"name":"Das Erste"},{"id":2,"name":"ZDF"}])"),
                             Json::array());
    }
    // Runs before every case and every data row. The grid mode is global and some cases leave it
    // on, so without this reset a table case would start in the grid.
    void init() { kGridMode().set(false); }

    void keyOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("prefix first") << "abc"
                                      << "abcd" << true;
        QTest::newRow("a before z") << "a"
                                    << "z" << true;
        // Keys compare by code unit and not by German dictionary rules: z is 0x7A and ä is 0xE4,
        // so words with a leading umlaut come after z.
        QTest::newRow("z before ä") << "z"
                                    << "ä" << true;
        // The comparison itself does not fold case (Z is 0x5A, a is 0x61). Folding has to happen
        // when a key is built, which is why sortByColumn can still expect apfel before Zebra.
        QTest::newRow("upper before lower") << "Z"
                                            << "a" << true;
        // Equal keys must not be less than each other. A sort needs a strict order, and ties are
        // then settled by position.
        QTest::newRow("equal") << "x"
                               << "x" << false;
        // An empty key comes before everything else, even the digit 0.
        QTest::newRow("empty first") << ""
                                     << "0" << true;
        // Code units, not code points: U+FF5E sorts after a surrogate pair.
        QTest::newRow("utf16 units") << QString::fromUtf8("😀") << QString(QChar(0xFF5E)) << true;
    }
    void keyOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(keyLess(a, b), less);
    }

    void sortByColumn_data() {
        // The number is a position in the table's column set: 0 title, 1 channel, 2 series, 3
        // date, 4 duration. An odd number of clicks on the same header ends ascending, an even one
        // descending.
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("expected");
        // Items: Zebra (600 s, series "b"), apfel (95 s, no series), Äpfel (no duration, series "a").
        QTest::newRow("title ascending") << 0 << 1 << QStringList{"apfel", "Zebra", "Äpfel"};
        QTest::newRow("title descending") << 0 << 2 << QStringList{"Äpfel", "Zebra", "apfel"};
        QTest::newRow("title twice flips back") << 0 << 3 << QStringList{"apfel", "Zebra", "Äpfel"};
        // A record without a duration counts as lower than any number: Äpfel has none, then come
        // 95 and 600 seconds.
        QTest::newRow("duration ascending, missing first")
            << 4 << 1 << QStringList{"Äpfel", "apfel", "Zebra"};
        // Missing values are not pinned to the top. Descending turns the whole order round, so
        // Äpfel, without a duration, moves to the end.
        QTest::newRow("duration descending") << 4 << 2 << QStringList{"Zebra", "apfel", "Äpfel"};
        // The titles would give another order here: apfel has no series, Äpfel has "a" and Zebra
        // has "b".
        QTest::newRow("series ascending, missing first") << 2 << 1 << QStringList{"apfel", "Äpfel", "Zebra"};
        QTest::newRow("channel ascending, missing first")
            << 1 << 1 << QStringList{"Äpfel", "apfel", "Zebra"}; // "das erste" < "zdf"
    }
    // Starts from an unsorted table, clicks one header cell the given number of times, then checks
    // column, direction and resulting order.
    void sortByColumn() {
        QFETCH(int, col);
        QFETCH(int, clicks);
        QFETCH(QStringList, expected);
        std::vector<Json> items{item(QStringLiteral("Zebra"), 600, QStringLiteral("b"), 2),
                                item(QStringLiteral("apfel"), 95, {}, 1),
                                item(QStringLiteral("Äpfel"), {}, QStringLiteral("a"))};
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 500);
        area.show();
        // The clicks below aim at real header rectangles, so the window has to be on screen and
        // laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // -1 stands for no chosen column. The list then keeps the order in which the records were
        // given, as the next check shows.
        QCOMPARE(area.sortCol(), -1);
        QCOMPARE(titles(items, area.sorted()), (QStringList{"Zebra", "apfel", "Äpfel"}));
        // Clicks on the header cell, as the user does.
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(area.header(), Qt::LeftButton, {}, area.headerCellRect(col).center());
        QCOMPARE(area.sortCol(), col);
        QCOMPARE(area.ascending(), clicks % 2 == 1);
        QCOMPARE(titles(items, area.sorted()), expected);
    }

    // The direction belongs to the column and is not carried over. Two toggles leave the title
    // descending; the first toggle of duration must start ascending again, giving b (1 s) before a
    // (2 s). A direction carried over would give a before b.
    void switchingColumnStartsAscending() {
        std::vector<Json> items{item(QStringLiteral("b"), 1), item(QStringLiteral("a"), 2)};
        ResultsArea area(&items, {}, false, false);
        area.toggleSort(0);
        area.toggleSort(0);
        QVERIFY(!area.ascending());
        area.toggleSort(4);
        QCOMPARE(area.sortCol(), 4);
        QVERIFY(area.ascending());
        QCOMPARE(titles(items, area.sorted()), (QStringList{"b", "a"}));
    }

    // The last constructor argument selects the programme form, which is sorted by its first
    // column from the start, without a click. The records are given out of order so that this sort
    // shows.
    void programmeStartsOnTime() {
        std::vector<Json> items{
            item(QStringLiteral("Spät"), 60, {}, 1, QStringLiteral("2025-03-05 22:00:00")),
            item(QStringLiteral("Früh"), 60, {}, 1, QStringLiteral("2025-03-05 06:00:00")),
            item(QStringLiteral("Mittag"), 60, {}, 1, QStringLiteral("2025-03-05 12:00:00"))};
        kGridMode().set(true); // the programme form ignores the grid choice
        ResultsArea area(&items, {}, false, true);
        QVERIFY(!area.gridShown());
        QVERIFY(area.header()->isVisibleTo(&area));
        // Column 0 means the time here, not the title, because the programme form has its own
        // column set. A column number makes sense only together with the form.
        QCOMPARE(area.sortCol(), 0);
        QVERIFY(area.ascending());
        QCOMPARE(titles(items, area.sorted()), (QStringList{"Früh", "Mittag", "Spät"}));
        const auto cols = resultColumns(true);
        QCOMPARE(QString::fromUtf8(cols[0].label), QStringLiteral("Zeit"));
        // A date with a space before the time is split just like one with a T: the cell shows
        // 06:00 without the seconds.
        QCOMPARE(resultCellText(items[1], ResultCol::time), QStringLiteral("06:00"));
    }

    // Pins labels, their order and the width shares of both forms. The column numbers used by the
    // sort cases are positions in these lists, so a moved column changes what those numbers mean.
    void columnSets() {
        QStringList normal, programme;
        QList<int> normalShares, programmeShares;
        for (const auto &c : resultColumns(false)) {
            normal << QString::fromUtf8(c.label);
            normalShares << c.share;
        }
        for (const auto &c : resultColumns(true)) {
            programme << QString::fromUtf8(c.label);
            programmeShares << c.share;
        }
        QCOMPARE(normal, (QStringList{"Titel", "Sender", "Serie", "Datum", "Dauer"}));
        QCOMPARE(normalShares, (QList<int>{5, 2, 3, 2, 2}));
        QCOMPARE(programme, (QStringList{"Zeit", "Titel", "Serie", "Dauer"}));
        QCOMPARE(programmeShares, (QList<int>{2, 5, 3, 2}));
        // 14 shares over 1000 - 4 gaps of 12.
        const auto w = resultColumnWidths(1000, false);
        // Five columns leave 1000 - 48 = 952 for the shares, which makes 340 for the title and 136
        // for the channel. The gaps are taken off before sharing, so widths and gaps together fill
        // the row exactly.
        QCOMPARE(w.size(), 5);
        QVERIFY(qFuzzyCompare(w[0], 952.0 * 5 / 14));
        QVERIFY(qFuzzyCompare(w[1], 952.0 * 2 / 14));
    }

    // Each row gives a record as JSON text, so it can hold what item() cannot build: null values,
    // a channel as text, or something that is no object.
    void cellTexts_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("text");
        QTest::newRow("channel name") << R"({"channel":2})" << int(ResultCol::channel) << "ZDF";
        // The channel id may come as a number or as text; both must find the same name in the
        // cache.
        QTest::newRow("channel as text") << R"({"channel":"1"})" << int(ResultCol::channel) << "Das Erste";
        QTest::newRow("no channel") << R"({})" << int(ResultCol::channel) << "—";
        QTest::newRow("no series") << R"({})" << int(ResultCol::series) << "—";
        // An explicit null reads like a missing field and gives the dash, not the word null.
        QTest::newRow("null series") << R"({"series_title":null})" << int(ResultCol::series) << "—";
        QTest::newRow("no date") << R"({})" << int(ResultCol::date) << "—";
        QTest::newRow("no time") << R"({})" << int(ResultCol::time) << "—";
        QTest::newRow("no duration") << R"({})" << int(ResultCol::duration) << "—";
        QTest::newRow("date half") << R"({"date":"2024-03-07T20:15:00"})" << int(ResultCol::date)
                                   << "07.03.2024";
        QTest::newRow("time half") << R"({"date":"2024-03-07T20:15:00"})" << int(ResultCol::time) << "20:15";
        // A date that cannot be parsed is still cut in two at the space: the date cell shows the
        // part before it and the time cell the part after it.
        QTest::newRow("unparsable date") << R"({"date":"next friday"})" << int(ResultCol::date) << "next";
        QTest::newRow("unparsable time") << R"({"date":"next friday"})" << int(ResultCol::time) << "friday";
        // With nothing to cut at, the time cell falls back to the whole text instead of staying
        // empty.
        QTest::newRow("one word") << R"({"date":"morgen"})" << int(ResultCol::time) << "morgen";
        // 5430 seconds are 90 minutes and 30 seconds. The spare seconds are dropped, not rounded
        // up.
        QTest::newRow("duration") << R"({"duration":5430})" << int(ResultCol::duration) << "1h 30min";
        // The cell text keeps the markup as plain characters. It is neither stripped nor escaped
        // at this stage, so whoever draws it has to treat it as plain text.
        QTest::newRow("html title stays text")
            << R"({"title":"<b>x</b>"})" << int(ResultCol::title) << "<b>x</b>";
        // The title is the exception to the dash: a missing title gives an empty text.
        QTest::newRow("no title") << R"({})" << int(ResultCol::title) << "";
        // A record that is not even an object must be read like one with no fields.
        QTest::newRow("not an object") << R"(42)" << int(ResultCol::series) << "—";
    }
    void cellTexts() {
        QFETCH(QString, json);
        QFETCH(int, col);
        QFETCH(QString, text);
        QCOMPARE(resultCellText(Json::parse(json.toStdString()), ResultCol(col)), text);
    }

    // The dot belongs between two known parts. With one part missing the line is just the other
    // part, and with both missing it is empty, without the dashes the table cells use.
    void posterMeta_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << R"({"channel":1,"date":"2024-03-07 20:15:00"})"
                              << "Das Erste  ·  07.03.2024";
        QTest::newRow("no channel") << R"({"date":"2024-03-07"})"
                                    << "07.03.2024";
        QTest::newRow("no date") << R"({"channel":2})"
                                 << "ZDF";
        QTest::newRow("neither") << R"({"title":"x"})"
                                 << "";
    }
    void posterMeta() {
        QFETCH(QString, json);
        QFETCH(QString, line);
        QCOMPARE(posterMetaLine(Json::parse(json.toStdString())), line);
    }

    // The column count is the width divided by a pitch of 246, rounded up, and at least one. The
    // tiles then share what the gaps of 16 leave: 1000 / 246 is just over 4, so 5 columns, and
    // (1000 - 4 * 16) / 5 = 187.2.
    void gridGeometry_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("tile");
        QTest::newRow("zero") << 0.0 << 1 << 0.0;
        QTest::newRow("narrow") << 200.0 << 1 << 200.0;
        QTest::newRow("one pitch") << 246.0 << 1 << 246.0;
        // One pixel past a full pitch adds a column and makes the tiles shrink at once: (247 - 16)
        // / 2 = 115.5. The rows around 492 and 1230 check the same edge from the other side.
        QTest::newRow("just over") << 247.0 << 2 << 115.5;
        QTest::newRow("two pitches") << 492.0 << 2 << 238.0;
        QTest::newRow("1000") << 1000.0 << 5 << 187.2;
        QTest::newRow("1200") << 1200.0 << 5 << 227.2;
        QTest::newRow("1230") << 1230.0 << 5 << 233.2;
        QTest::newRow("1231") << 1231.0 << 6 << (1231.0 - 80) / 6;
    }
    void gridGeometry() {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QFETCH(qreal, tile);
        const GridGeometry g = posterGrid(width);
        QCOMPARE(g.columns, columns);
        // An absolute tolerance, because one row expects a width of 0 and a relative comparison
        // such as qFuzzyCompare does not work against zero.
        QVERIFY2(qAbs(g.tileWidth - tile) < 1e-9, qPrintable(QString::number(g.tileWidth)));
        // The height follows from the width at a fixed ratio of 0.92, so a tile 187.2 wide is
        // about 203.5 high and a zero width gives a zero height.
        QVERIFY(qAbs(g.tileHeight - tile / 0.92) < 1e-9);
    }

    // Ties the pure calculation in posterGrid to the rectangles the widget really uses, including
    // the margins around the cards.
    void gridCellsFollowGeometry() {
        kGridMode().set(true);
        auto items = many(40);
        ResultsArea area(&items, {}, false, false);
        area.resize(1040, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QVERIFY(area.gridShown());
        QVERIFY(!area.header()->isVisible());
        // The 40 are the margins of 20 on the left and right, so the cards share the viewport's
        // width less that. The column count from here also tells which cell starts the second row.
        const GridGeometry g = posterGrid(area.viewport()->width() - 40);
        const QRect c0 = area.cellRect(0), c1 = area.cellRect(1), below = area.cellRect(g.columns);
        QCOMPARE(c0.left(), 20);
        QCOMPARE(c0.top(), 16);
        // Tiles have fractional widths while a QRect holds whole pixels, so neighbouring cells may
        // be off by one from the exact pitch.
        QVERIFY(qAbs(c1.left() - c0.left() - (g.tileWidth + 16)) <= 1);
        QVERIFY(qAbs(below.top() - c0.top() - (g.tileHeight + 16)) <= 1);
        QVERIFY(qAbs(c0.height() - g.tileHeight) <= 1);
    }

    void paintsOnlyWhatIsInView_data() {
        QTest::addColumn<bool>("grid");
        QTest::newRow("table") << false;
        QTest::newRow("grid") << true;
    }
    // Guards the cost of painting: with 10000 records the number of cells drawn must depend on the
    // viewport's height, at the top and in the middle of the list alike.
    void paintsOnlyWhatIsInView() {
        QFETCH(bool, grid);
        kGridMode().set(grid);
        auto items = many(10000);
        ResultsArea area(&items, {}, false, false);
        area.resize(1000, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // grab() forces a full paint right away, so the counter read next belongs to a paint of
        // the whole view and not to a partial update.
        area.grab();
        const int first = area.paintedCells();
        QVERIFY(first > 0);
        // A screenful, never the list: at most the rows (or card rows) in view plus one.
        const int vh = area.viewport()->height();
        const GridGeometry g = posterGrid(area.viewport()->width() - 40);
        // The two extra rows cover the one cut off at the top and the one at the bottom. A table
        // viewport 700 high allows 700 / 56 + 2 = 14 rows. In a grid viewport 1000 wide and 700
        // high, 4 columns with a pitch of about 264 allow (2 + 2) * 4 = 16 cards.
        const int bound = grid ? (int(vh / (g.tileHeight + 16)) + 2) * g.columns : vh / 56 + 2;
        QVERIFY2(first <= bound, qPrintable(QStringLiteral("%1 > %2").arg(first).arg(bound)));
        // Halfway down is where painting everything above the view would show, as thousands of
        // cells lie before it.
        area.scrollBar()->setValue(area.scrollBar()->maximum() / 2);
        area.grab();
        QVERIFY(area.paintedCells() <= bound);
        QVERIFY(area.paintedCells() > 0);
    }

    void loadingCellEndsBothForms_data() {
        QTest::addColumn<bool>("grid");
        QTest::newRow("table") << false;
        QTest::newRow("grid") << true;
    }
    // While more is being loaded, one extra cell stands after the records, so cellCount() is one
    // more than the number of items. Code that turns a cell into a record has to allow for that
    // last cell.
    void loadingCellEndsBothForms() {
        QFETCH(bool, grid);
        kGridMode().set(grid);
        auto items = many(3);
        ResultsArea area(&items, {}, true, false);
        area.resize(900, 600);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCOMPARE(area.cellCount(), 4);
        area.grab();
        QCOMPARE(area.paintedCells(), 4);
        // Cell 3 is the loading cell, as the three records take 0 to 2. The height is checked for
        // the table alone because grid cells get theirs from the width.
        if (!grid) QCOMPARE(area.cellRect(3).height(), 48);
        area.setLoadingMore(false);
        QCOMPARE(area.cellCount(), 3);
        area.grab();
        // Three after four also shows that the counter starts again with each paint instead of
        // adding up.
        QCOMPARE(area.paintedCells(), 3);
    }

    // The chosen column and direction must outlive a trip through the grid, which does not use
    // them, and must then apply to records that arrive later.
    void sortSurvivesSwitchAndAppend() {
        auto items = many(30);
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 600);
        area.toggleSort(0);
        area.toggleSort(0); // descending by title
        // Setting the global mode is enough: the area follows it by itself and changes form at
        // once, without a call on the area.
        kGridMode().set(true);
        QVERIFY(area.gridShown());
        QCOMPARE(area.sortCol(), 0);
        kGridMode().set(false);
        QVERIFY(!area.gridShown());
        QCOMPARE(area.sortCol(), 0);
        QVERIFY(!area.ascending());
        // A further page is merged into the chosen order.
        for (int i = 0; i < 50; ++i)
            items.push_back(item(QStringLiteral("Neu %1").arg(i, 2, 10, QLatin1Char('0'))));
        // The area was given the address of this vector and does not notice a push_back. It has to
        // be told after the records change, or its order would still cover the first 30.
        area.itemsChanged();
        const auto order = area.sorted();
        QCOMPARE(order.size(), items.size());
        // For a descending order no key may be less than the one after it. Written this way, equal
        // neighbours pass too.
        for (std::size_t i = 1; i < order.size(); ++i)
            QVERIFY(!keyLess(sortKeyTitle(items[std::size_t(order[i - 1])]),
                             sortKeyTitle(items[std::size_t(order[i])])));
        // The same order an order made from scratch gives.
        ResultsOrder fresh(false);
        fresh.toggleSort(0);
        fresh.toggleSort(0);
        fresh.sync(items);
        // Titles are compared here, so this check would not notice two records with the same title
        // swapping places. appendedPagesMatchAFreshSort compares positions and covers that.
        QCOMPARE(titles(items, fresh.order()), titles(items, order));
    }

    // Pages appended to a sorted table land where a sort of the whole list
    // puts them, ties included (earlier items first), in both directions.
    void appendedPagesMatchAFreshSort_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QList<QStringList>>("pages");
        QTest::addColumn<int>("col");
        QTest::addColumn<bool>("descending");
        // The start already holds a repeated title (abcd) and an empty one. The pages add more of
        // both, and ABCD, which gives the same key as abcd once case is folded, so ties arise
        // within a page and across pages.
        const QStringList first{"mitte", "b", "ab", "abcd", "abcde", "zz", "", "abcd"};
        const QList<QStringList> pages{{"abcd", "a", "abcdf", "zzz", "", "b"},
                                       {"abc", "ABCD", QString::fromUtf8("äb"), "abcde", "0"},
                                       {"mitte", QString::fromUtf8("😀"), QString(QChar(0xFF5E)), "z"}};
        QTest::newRow("title ascending") << first << pages << 0 << false;
        QTest::newRow("title descending") << first << pages << 0 << true;
        // With nothing to merge into, the first page has to be sorted by itself.
        QTest::newRow("into an empty list") << QStringList{} << pages << 0 << false;
        QTest::newRow("series descending") << first << pages << 2 << true;
        // Keys that share their first four code units differ only further on.
        QTest::newRow("shared prefixes")
            << QStringList{"tatort 10", "tatort 2", "tatort", "tato"}
            << QList<QStringList>{{"tatort 1", "tatort 10", "tatort"}, {"tato", "tatort 3", "tat"}} << 0
            << false;
    }
    // Keeps one order alive across all pages and, after each page, compares it with a new order
    // that sees the whole list at once. Checking after every page shows which merge went wrong.
    void appendedPagesMatchAFreshSort() {
        QFETCH(QStringList, first);
        QFETCH(QList<QStringList>, pages);
        QFETCH(int, col);
        QFETCH(bool, descending);
        std::vector<Json> items;
        // The same text goes in as title and as series. The expected order is therefore the same
        // for both columns, and the final loop can read title keys even in the series row.
        auto add = [&](const QString &t) { items.push_back(item(t, {}, t)); };
        for (const QString &t : first)
            add(t);
        ResultsOrder order(false);
        order.toggleSort(col);
        if (descending) order.toggleSort(col);
        order.sync(items);
        for (const QStringList &page : pages) {
            for (const QString &t : page)
                add(t);
            // Called again on the longer list, sync() has to place the new records without being
            // told which ones they are. Records are only appended here; the earlier ones keep
            // their positions.
            order.sync(items);
            ResultsOrder fresh(false);
            fresh.toggleSort(col);
            if (descending) fresh.toggleSort(col);
            fresh.sync(items);
            // Compares positions, not titles, so two equal titles in the wrong sequence fail as
            // well.
            QCOMPARE(order.order(), fresh.order());
            QCOMPARE(qsizetype(order.order().size()), qsizetype(items.size()));
        }
        // Ties keep the earlier item first.
        const auto rows = order.order();
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const QString a = sortKeyTitle(items[std::size_t(rows[i - 1])]);
            const QString b = sortKeyTitle(items[std::size_t(rows[i])]);
            QVERIFY(descending ? !keyLess(a, b) : !keyLess(b, a));
            // This holds in both directions, so descending is not simply the ascending list
            // reversed. In the first data row items 3, 7 and 8 are all titled abcd and stay in the
            // sequence 3, 7, 8 either way.
            if (a == b) QVERIFY(rows[i - 1] < rows[i]);
        }
    }

    // Hit testing for assistive technology and the first item in view come
    // from a search over the ordered cells; they must agree with asking every
    // cell, also in the gaps of the grid and past the last cell.
    void itemUnderPointAndFirstInView_data() {
        QTest::addColumn<bool>("grid");
        QTest::addColumn<int>("count");
        QTest::newRow("table") << false << 3000;
        QTest::newRow("grid") << true << 3000;
        QTest::newRow("short table") << false << 3;
        QTest::newRow("short grid") << true << 5;
    }
    void itemUnderPointAndFirstInView() {
        QFETCH(bool, grid);
        QFETCH(int, count);
        kGridMode().set(grid);
        auto items = many(count);
        ResultsArea area(&items, {}, false, false);
        area.resize(1000, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The extra 7 pixels make it likely that the view starts in the middle of a row, which is
        // the harder case for the search. In a short list the scroll bar limits the value to its
        // maximum.
        area.scrollBar()->setValue(area.scrollBar()->maximum() / 2 + 7);
        auto *list = area.list();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
        QVERIFY(iface);
        // The slow but obvious answer: ask each cell in turn. It gives -1 in a gap, and the faster
        // search has to agree with it at every sampled point.
        auto scan = [&](const QPoint &p) {
            for (int i = 0; i < count; ++i)
                if (area.cellRect(i).contains(p)) return i;
            return -1;
        };
        int hits = 0;
        // Starts above the viewport and ends below it. Cells scrolled out of view have rectangles
        // out there too, but a point outside the viewport must find nothing, hence the test
        // against its rectangle below.
        for (int y = -3; y < area.viewport()->height() + 3; y += 5) {
            for (int x : {1, 25, 140, 260, 262, 500, 990}) {
                const QPoint local(x, y);
                const int expected = area.viewport()->rect().contains(local) ? scan(local) : -1;
                // The accessibility interface works in screen coordinates, while cellRect() is
                // relative to the viewport.
                const QPoint global = area.viewport()->mapToGlobal(local);
                QAccessibleInterface *child = iface->childAt(global.x(), global.y());
                const int got = child ? iface->indexOfChild(child) : -1;
                QCOMPARE(got, expected);
                hits += got >= 0;
            }
        }
        // Without this, a search that found nothing anywhere could agree with a scan that found
        // nothing either.
        QVERIFY(hits > 0);
        // Tab into the list: the first item at least partly in view is current.
        int first = -1;
        for (int i = 0; i < count && first < 0; ++i)
            if (area.cellRect(i).intersects(area.viewport()->rect())) first = i;
        QVERIFY(first >= 0);
        // (The grid, without a header, took focus when shown: no item is current now.)
        list->setCurrentItem(-1, false);
        // The event is sent straight to the list with Tab as its reason, so the case does not
        // depend on the window system handing over the keyboard focus.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(list, &in);
        QCOMPARE(list->currentItem(), first);
        kGridMode().set(false);
    }

    // A click must open the record shown in that place, not the one at the same position in the
    // vector. Sorted by title, cell 0 is a (item 2) and cell 2 is c (item 1).
    void clickOpensRowOfTableOrder() {
        std::vector<Json> items{item(QStringLiteral("b")), item(QStringLiteral("c")),
                                item(QStringLiteral("a"))};
        QList<QString> opened;
        ResultsArea area(
            &items, [&](const Json &j) { opened << textOf(j, "title"); }, false, false);
        area.resize(900, 500);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        area.toggleSort(0);
        QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, area.cellRect(0).center());
        // The row's margins take clicks too.
        QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, QPoint(5, area.cellRect(2).top() + 3));
        QCOMPARE(opened, (QList<QString>{"a", "c"}));
        QCOMPARE(area.viewport()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(area.viewport(), area.cellRect(1).center());
        QCOMPARE(area.viewport()->cursor().shape(), Qt::PointingHandCursor);
        // The grid shows the service's order.
        kGridMode().set(true);
        // The sort by title is still set, yet cell 0 is now b, the first record as given. The way
        // from cell to record therefore depends on the form.
        QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, area.cellRect(0).center());
        QCOMPARE(opened.last(), QStringLiteral("b"));
    }

    void cardHoverRaisesAndSettles() {
        kGridMode().set(true);
        auto items = many(8);
        ResultsArea area(&items, {}, false, false);
        // Shortens the hover animation to a millisecond so that the waits below end quickly.
        area.setHoverMs(1);
        area.resize(1000, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTest::mouseMove(area.viewport(), area.cellRect(1).center());
        QCOMPARE(area.hoveredCell(), 1);
        QCOMPARE(area.viewport()->cursor().shape(), Qt::PointingHandCursor);
        // The hovered cell changes at once, but its level moves there over time. The levels are
        // therefore waited for, while hoveredCell() is compared directly.
        QTRY_COMPARE(area.hoverLevel(1), 1.0);
        QCOMPARE(area.hoverLevel(0), 0.0);
        // Between the cards: nothing hovered, the card settles back.
        const QRect c0 = area.cellRect(0), c1 = area.cellRect(1);
        // The middle of the gap of 16 between the first two cards, at a height where both are
        // present.
        QTest::mouseMove(area.viewport(), QPoint((c0.right() + c1.left()) / 2, c0.center().y()));
        QCOMPARE(area.hoveredCell(), -1);
        QCOMPARE(area.viewport()->cursor().shape(), Qt::ArrowCursor);
        QTRY_COMPARE(area.hoverLevel(1), 0.0);
    }

    // Checks the row backgrounds by reading pixels: neighbours differ, every second row matches
    // again, and the row under the pointer differs from both.
    void rowHoverAndStripes() {
        auto items = many(6);
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 500);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Colours are compared, so the theme is fixed rather than left to the desktop's setting.
        kAppTheme().set(AppTheme::light);
        // The pointer below the last row: nothing hovered.
        QTest::mouseMove(area.viewport(), QPoint(10, area.viewport()->height() - 5));
        QCOMPARE(area.hoveredCell(), -1);
        // Takes a new picture on every call, so it sees the current hover state. The pixel at x =
        // 5 lies in the row's left margin, where no text can get in the way.
        auto shade = [&](int row) {
            return area.viewport()->grab().toImage().pixelColor(5, area.cellRect(row).center().y());
        };
        const QColor even = shade(0), odd = shade(1);
        QVERIFY(even != odd); // striped
        QCOMPARE(shade(2), even);
        QTest::mouseMove(area.viewport(), area.cellRect(2).center());
        QCOMPARE(area.hoveredCell(), 2);
        // Row 2 had the even shade a moment ago, so a change here comes from hovering alone.
        const QColor hovered = shade(2);
        QVERIFY2(hovered != even && hovered != odd, qPrintable(hovered.name() + even.name() + odd.name()));
        QVERIFY(hovered.blue() > hovered.red()); // the accent tint
        kAppTheme().set(AppTheme::system);
    }

    void cutTitlesShowWholeAsTooltip_data() {
        QTest::addColumn<bool>("grid");
        QTest::newRow("table") << false;
        QTest::newRow("grid") << true;
    }
    void cutTitlesShowWholeAsTooltip() {
        QFETCH(bool, grid);
        kGridMode().set(grid);
        const QString longTitle =
            QStringLiteral("Das Gipfeltreffen - Best of 2023, mit allen Gästen des Jahres, "
                           "den schönsten Momenten und dem, was nie gesendet wurde (2/2)");
        std::vector<Json> items{item(longTitle, 3600, QStringLiteral("Das Gipfeltreffen")),
                                item(QStringLiteral("Kurz"), 60, QStringLiteral("Serie"))};
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 600);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        area.viewport()->grab(); // painted as the person sees it
        // Asks for the tooltip over the middle of a cell by sending the help event directly,
        // without waiting for the pointer to rest. Returns the text, or an empty string when no
        // tooltip appears.
        const auto tipAt = [&](int cell) {
            QToolTip::hideText();
            // Hiding may take a moment. If the old tooltip were still up, cell 1 would report the
            // text of cell 0. The word returned on a timeout matches neither expected text, so the
            // case fails visibly.
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) return QStringLiteral("stuck");
            const QPoint at = area.cellRect(cell).center();
            QHelpEvent help(QEvent::ToolTip, at, area.viewport()->mapToGlobal(at));
            QApplication::sendEvent(area.viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // The tooltip carries the full title and, on a second line, the series.
        QCOMPARE(tipAt(0), longTitle + QStringLiteral("\nDas Gipfeltreffen"));
        QCOMPARE(tipAt(1), QString()); // nothing cut, no tooltip
        QToolTip::hideText();
    }

    void badgesShowOnCardsAndRows_data() {
        QTest::addColumn<bool>("grid");
        QTest::newRow("table") << false;
        QTest::newRow("grid") << true;
    }
    void badgesShowOnCardsAndRows() {
        QFETCH(bool, grid);
        kGridMode().set(grid);
        kAppTheme().set(AppTheme::light);
        Json marked = item(QStringLiteral("Tatort"), 5400, QStringLiteral("Tatort"));
        // Two known badges, one unknown word and a number, so both an unknown value and a wrong
        // type are covered.
        marked["badges"] = Json::parse(R"(["AD","UT","unknown",5])");
        // A copy keeps id, title and all else the same, so a difference between the pictures can
        // come only from the badges.
        Json plain = marked;
        plain.erase("badges");
        // Paints one record in a window of its own and returns the picture of its cell. QVERIFY
        // cannot be used in a lambda that returns a value, so a window that does not appear gives
        // a null image, which is checked afterwards.
        const auto shot = [&](const Json &j) {
            std::vector<Json> items{j};
            ResultsArea area(&items, {}, false, false);
            area.resize(900, 600);
            area.show();
            if (!QTest::qWaitForWindowExposed(&area)) return QImage();
            return area.viewport()->grab(area.cellRect(0)).toImage();
        };
        const QImage with = shot(marked), without = shot(plain);
        QVERIFY(!with.isNull() && !without.isNull());
        QVERIFY(with != without);
        // Two known badges, the others left out: the same picture as with just those two.
        Json two = plain;
        two["badges"] = Json::parse(R"(["AD","UT"])");
        // Identical pictures mean the skipped entries leave no trace, not even an empty space.
        QCOMPARE(shot(two), with);
        kAppTheme().set(AppTheme::system);
    }

    void badInputPaintsInBothForms_data() {
        QTest::addColumn<bool>("grid");
        QTest::addColumn<bool>("dark");
        QTest::newRow("table light") << false << false;
        QTest::newRow("grid light") << true << false;
        QTest::newRow("grid dark") << true << true;
    }
    void badInputPaintsInBothForms() {
        QFETCH(bool, grid);
        QFETCH(bool, dark);
        kGridMode().set(grid);
        kAppTheme().set(dark ? AppTheme::dark : AppTheme::light);
        // Markup, a word far too wide, leading blanks with line breaks, values that are no
        // objects, fields of the wrong type, and numbers and dates out of range. The channel
        // 999999999999 does not fit a 32-bit int, and 2024-13-45 is no date.
        std::vector<Json> items{
            Json::parse(
                "{\"title\":\"<img src=x><b>fett</b>\",\"series_title\":\"<a href=\\\"x\\\">s</a>\"}"),
            item(QString(500, QLatin1Char('W'))),
            item(QString(120, QLatin1Char(' ')) + QStringLiteral("Zeile\nzwei\nund drei")),
            Json(42),
            Json("text"),
            Json::array(),
            Json::parse(R"({"title":5,"duration":"abc","channel":"x","date":"","thumbnail":"ftp:nope"})"),
            Json::parse(R"({"duration":-5,"channel":999999999999,"date":"2024-13-45T99:99"})"),
        };
        ResultsArea area(&items, {}, true, false);
        area.resize(700, 500);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QImage shot = area.grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(area.paintedCells() > 0);
        // Sorting builds a key from each of these records, first from the title and then from the
        // date, and the next grab paints them in the new order.
        area.toggleSort(0);
        area.toggleSort(3);
        area.grab();
        // A record that cannot be read properly is still listed: all eight remain in the order.
        QCOMPARE(area.sorted().size(), items.size());
        kAppTheme().set(AppTheme::system);
    }
};

// Supplies main() with an application object. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestResultsArea)
#include "test_results_area.moc"
