// The browsing screens against a loopback content service: search and popular
// modes, paging, stale answers, the series filter, the programme guide and the
// category screens.
#include "core/api.h"
#include "core/cache.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/settings.h"
#include "section_window.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "support/scripted_service.h"
#include "ui/controls/app_error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/empty.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/controls/service_wait.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/categories/categories_view.h"
#include "ui/screens/categories/category_grid.h"
#include "ui/screens/categories/category_results_view.h"
#include "ui/screens/channels/channels_view.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_items_view.h"
#include "ui/screens/channels/series_list_view.h"
#include "ui/screens/detail/detail_view.h"
#include "ui/screens/program/day_options.h"
#include "ui/screens/program/program_view.h"
#include "ui/screens/search/search_view.h"
#include "ui/theme/theme.h"

#include "ui/lists/grid_geometry.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>

using namespace kirondo;
using namespace kirondo::ui;
using test::Response;

namespace {

using Host = test::SectionWindow;
using Service = test::ScriptedService;
using test::Form;
using test::json;

// Builds one answer body the way the scripted service sends lists. Ids start at 1 and titles at 0,
// so page("Pop", 5, {}) gives ids 1 to 5 and "Pop 000" to "Pop 004". Ids start again at 1 on every
// call, so two pages share ids and tests must tell items apart by title or count.
Json page(const QString &prefix, int count, std::optional<int> pages) {
    Json j = Json::object();
    Json results = Json::array();
    for (int i = 0; i < count; ++i) {
        Json it = Json::object();
        it["id"] = i + 1;
        // Width 3, base 10, filled with '0': index 0 of prefix "Ch2" becomes "Ch2 000", the text
        // later checks compare with.
        it["title"] = QStringLiteral("%1 %2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')).toStdString();
        it["duration"] = 600;
        results.push_back(it);
    }
    j["results"] = results;
    // Without a value the key is left out altogether, not set to null; the popular answers rely on
    // this form.
    if (pages) j["pages"] = *pages;
    return j;
}

// Yields null when the frame currently shows another kind of body, so it serves as a type check as
// well as access. Ask for it again after each change of state, since the body may have been
// replaced in between.
template <typename T> T *bodyAs(Mac *mac) { return qobject_cast<T *>(mac->body()); }

// Makes the area see a scroll to its end even if it is there already. A slider signals only real
// changes of value, so setting the maximum while standing on it would do nothing; the step to one
// below it guarantees a change. The maximum is read again for the second step, in case the first
// one starts loading and the range grows.
void scrollToEnd(ResultsArea *area) {
    auto *bar = area->scrollBar();
    bar->setValue(bar->maximum() - 1); // within 500 of the end, and a change
    bar->setValue(bar->maximum());
}

// Ids and order matter: tests click selector or list row 1 and expect ZDF with id 2, or row 2 and
// expect arte with id 3.
const char *kChannels = R"([{"id":1,"name":"Das Erste"},{"id":2,"name":"ZDF"},{"id":3,"name":"arte"}])";

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. The tests share process-wide state: the cache, the search query, the grid
// mode, the clock and the retry interval. init() resets these except the interval, which each test
// that changes it must put back itself.
class TestBrowseScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests. An animation time of 0 keeps pushing and popping screens from
    // adding waits.
    void initTestCase() {
        test::installFakes();
        SectionNav::setAnimationMs(0);
    }
    // Runs before every test and again before every data row, so no row sees the query, mode or
    // lists left by the one before.
    void init() {
        kGridMode().set(false);
        kSearchQuery().set(QString());
        // The third category has no name on purpose: categoryTiles expects it as a tile with an
        // empty label.
        Cache::setForTesting(Json::parse(kChannels), Json::parse(R"([{"name":"Krimi"},{"name":"Doku"},{}])"));
        // An empty function drops the source set by an earlier test.
        // programmeAtStartAndAcrossMidnight installs one that refers to a local variable, which
        // must not be called once that test has returned.
        clock::setSourceForTesting({});
    }

    // ---- search and popular ----

    void startsWithPopularOfChannelOne() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 5, {})); };
        auto *view = new SearchView;
        Host host(view);
        QCOMPARE(view->frame()->title(), QStringLiteral("Beliebte Suchergebnisse"));
        // Checked without waiting: the spinner must be up before the answer has been handled.
        QVERIFY(bodyAs<Loading>(view->frame()));
        QTRY_VERIFY(view->resultsArea());
        QCOMPARE(svc.forms("/v2/popular").size(), 1);
        QCOMPARE(svc.forms("/v2/popular")[0].value("channel"), QStringLiteral("1"));
        // All five items arrive although the answer has no "pages"; its absence is not an error.
        QCOMPARE(view->items().size(), std::size_t(5));
        QVERIFY(view->channelSelect());
        QCOMPARE(view->channelSelect()->currentLabel(), QStringLiteral("Das Erste"));
        QCOMPARE(view->channelSelect()->width(), 190);
        // Popular is the starting mode, so there is nothing to go back to, and as the root screen
        // it has no leading control either.
        QVERIFY(!view->backToPopularButton());
        QVERIFY(!view->frame()->leading());
    }

    // The view starts on channel 1 even when the list does not contain it. The selector then has
    // no name to show and falls back to the number, and the request is still sent.
    void missingChannelOneShowsItsNumber() {
        Cache::setForTesting(Json::parse(R"([{"id":7,"name":"Sieben"}])"), Json::array());
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        auto *view = new SearchView;
        Host host(view);
        QVERIFY(view->channelSelect());
        QCOMPARE(view->channelSelect()->currentLabel(), QStringLiteral("1"));
        QTRY_COMPARE(svc.forms("/v2/popular").size(), 1);
    }

    // With no channels there is nothing to select, yet the popular list is still asked for. The
    // answer {} has no "results" at all, which counts as an empty list; a "results" of the wrong
    // type is an error, as pagesMissingOrOddMeansNoMore checks.
    void emptyChannelListHidesSelector() {
        Cache::setForTesting(Json::array(), Json::array());
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(Json::object()); };
        auto *view = new SearchView;
        Host host(view);
        QVERIFY(!view->channelSelect());
        QTRY_VERIFY(bodyAs<Empty>(view->frame()));
        QCOMPARE(bodyAs<Empty>(view->frame())->text(), QStringLiteral("Keine Ergebnisse"));
    }

    void searchTitleAndModes() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 3, {})); };
        // The titles repeat the query that was asked, and 4 items against 3 popular ones show
        // which of the two lists is on screen.
        svc.paths["/v2/list"] = [](const Form &f) { return json(page(f.value("query"), 4, 1)); };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        // The blanks at both ends must be gone both from the title and from the query sent to the
        // service, as the next checks show.
        kSearchQuery().set(QStringLiteral("  krimi  "));
        // The opening quote is the low German one but the closing one is a plain ASCII quote; the
        // text has to match exactly.
        QCOMPARE(view->frame()->title(), QString::fromUtf8("Ergebnisse für „krimi\""));
        QVERIFY(!view->channelSelect());
        QVERIFY(view->backToPopularButton());
        // The title changes at once, but the request goes out later, so the count needs waiting
        // for.
        QTRY_COMPARE(svc.forms("/v2/list").size(), 1);
        const Form f = svc.forms("/v2/list")[0];
        QCOMPARE(f.value("operation"), QStringLiteral("search"));
        QCOMPARE(f.value("query"), QStringLiteral("krimi"));
        QCOMPARE(f.value("page"), QStringLiteral("1"));
        QTRY_COMPARE(view->items().size(), std::size_t(4));
        // The grid/table switch shows in both modes.
        QCOMPARE(view->frame()->actions().size(), 2);

        // "Zurück zu Beliebt": loading panel, then the popular list (asked anew:
        // a cached answer would show at once).
        Api::clearCacheForTesting();
        QTest::mouseClick(view->backToPopularButton(), Qt::LeftButton);
        // The button works by clearing the shared query; title, selector and list follow from that
        // value.
        QCOMPARE(kSearchQuery().value(), QString());
        QCOMPARE(view->frame()->title(), QStringLiteral("Beliebte Suchergebnisse"));
        QVERIFY(bodyAs<Loading>(view->frame()));
        QVERIFY(view->channelSelect());
        QTRY_VERIFY(view->resultsArea());
        // Three items, not four: the popular answer has replaced the search results.
        QCOMPARE(view->items().size(), std::size_t(3));
    }

    void choosingChannelReloads() {
        Service svc;
        // The channel goes into the titles, so the first item proves which channel the shown list
        // was asked for.
        svc.paths["/v2/popular"] = [](const Form &f) {
            return json(page(QStringLiteral("Ch") + f.value("channel"), 2, {}));
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        view->channelSelect()->open();
        QTRY_VERIFY(view->channelSelect()->isOpen());
        auto rows = view->channelSelect()->rows();
        QCOMPARE(rows.size(), 3);
        // Row 1 is the second entry of kChannels, ZDF with id 2.
        QTest::mouseClick(reinterpret_cast<QWidget *>(rows[1]), Qt::LeftButton);
        QCOMPARE(view->channel(), 2);
        QVERIFY(bodyAs<Loading>(view->frame()));
        // The old channel's items go as soon as another is chosen, not when the new answer
        // arrives, so they cannot show under the wrong channel name.
        QVERIFY(view->items().empty());
        QTRY_VERIFY(view->resultsArea());
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("Ch2 000"));
        QCOMPARE(view->channelSelect()->currentLabel(), QStringLiteral("ZDF"));
        QCOMPARE(svc.forms("/v2/popular").last().value("channel"), QStringLiteral("2"));
    }

    // The three screens share PagedItemsView, so one test body runs against each of them.
    void pagingThreePages_data() {
        QTest::addColumn<int>("screen"); // 0 search, 1 episodes, 2 category
        QTest::newRow("search") << 0;
        QTest::newRow("episodes") << 1;
        QTest::newRow("category") << 2;
    }
    // Walks through three pages of 30 items: 30, 60, then 90, with one request per page. It checks
    // that the loading cell appears while a page is on its way, that scrolling meanwhile sends no
    // second request, and that nothing is asked after the last page.
    void pagingThreePages() {
        QFETCH(int, screen);
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [](const Form &f) {
            // The page number is read from the request, so titles, delay and order all follow from
            // what the view asked for.
            const int p = f.value("page").toInt();
            // Further pages take a moment so the loading cell can be seen.
            return json(page(QStringLiteral("P%1").arg(p), 30, 3), p > 1 ? 150 : 0);
        };
        // Held through the base class because the checks below use only the shared paging members;
        // the screens differ just in how they are built and what they ask for.
        PagedItemsView *view = nullptr;
        if (screen == 0)
            view = new SearchView;
        else if (screen == 1)
            view = new SeriesItemsView(QStringLiteral("s42"), QStringLiteral("Serie"));
        else
            view = new CategoryResultsView(QStringLiteral("Krimi"));
        Host host(view);
        // The search screen starts in popular mode, whose answer here has a single item. Without a
        // query it would stay there and the check for 30 items would fail.
        if (screen == 0) kSearchQuery().set(QStringLiteral("krimi"));
        QTRY_VERIFY(view->resultsArea());
        QCOMPARE(view->items().size(), std::size_t(30));
        const Form first = svc.forms("/v2/list")[0];
        // A series is asked for with its own operation and its id as the query; a category is an
        // ordinary search for the category's name.
        QCOMPARE(first.value("operation"), screen == 1 ? QStringLiteral("series") : QStringLiteral("search"));
        QCOMPARE(first.value("query"), screen == 0   ? QStringLiteral("krimi")
                                       : screen == 1 ? QStringLiteral("s42")
                                                     : QStringLiteral("Krimi"));

        auto *area = view->resultsArea();
        scrollToEnd(area);
        // Checked straight after scrolling, with no wait: the flag is set while the scroll is
        // handled, before page 2 can answer.
        QVERIFY(view->loadingMore());
        QVERIFY(area->loadingMore());
        // 30 items plus one loading cell; counted from 0, that cell has index 30, which is the one
        // looked up below.
        QCOMPARE(area->cellCount(), 31);
        // At the very end the loading cell comes into view.
        QCOMPARE(area->scrollBar()->value(), area->scrollBar()->maximum());
        QVERIFY(area->viewport()->rect().intersects(area->cellRect(30)));
        // While page 2 loads, scrolling asks for nothing else.
        area->scrollBar()->setValue(area->scrollBar()->maximum() - 10);
        // A second trigger while page 2 is still on its way, thanks to its 150 ms delay. If it
        // were not ignored, page 2 would be asked for twice and the count of 2 requests below
        // would fail.
        scrollToEnd(area);
        QTRY_COMPARE(view->items().size(), std::size_t(60));
        // The same pointer as before shows that the list was extended in place; a rebuilt one
        // could lose the scroll position.
        QCOMPARE(view->resultsArea(), area); // appended, not rebuilt
        QVERIFY(!area->loadingMore());
        QCOMPARE(svc.forms("/v2/list").size(), 2);
        QCOMPARE(svc.forms("/v2/list")[1].value("page"), QStringLiteral("2"));
        scrollToEnd(area);
        QTRY_COMPARE(view->items().size(), std::size_t(90));
        QCOMPARE(svc.forms("/v2/list")[2].value("page"), QStringLiteral("3"));
        // Page 3 of 3: nothing more.
        area->scrollBar()->setValue(0);
        // The bar was moved to 0 first, so this is a long, real scroll to the end and not a repeat
        // of the last position.
        scrollToEnd(area);
        // Gives a wrongly started request the chance to show before the count is checked.
        QCoreApplication::processEvents();
        QVERIFY(!view->loadingMore());
        QCOMPARE(svc.forms("/v2/list").size(), 3);
        // page() has reached pages(), the condition under which no further page is asked for.
        QCOMPARE(view->page(), 3);
        QCOMPARE(view->pages(), 3);
    }

    // Each row gives "pages" as raw JSON text. Missing, zero and negative values are accepted and
    // mean there is no further page; a value of the wrong type makes the whole answer an error.
    void pagesMissingOrOddMeansNoMore_data() {
        QTest::addColumn<QString>("pages"); // JSON of "pages", empty: missing
        QTest::addColumn<bool>("error");
        QTest::newRow("missing") << "" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-4" << false;
        QTest::newRow("text") << "\"3\"" << true;
        // 3.0 is parsed as a floating-point number, and that is rejected even though its value is
        // whole.
        QTest::newRow("real") << "3.0" << true;
        // An object in this column replaces the entire answer instead of being put under "pages".
        QTest::newRow("results no list") << "{\"results\":\"x\"}" << true;
    }
    void pagesMissingOrOddMeansNoMore() {
        QFETCH(QString, pages);
        QFETCH(bool, error);
        Service svc;
        svc.paths["/v2/list"] = [pages](const Form &) {
            // Starts from a valid answer with 40 items, so in the error rows that keep it nothing
            // but the odd "pages" can be the cause.
            Json j = page(QStringLiteral("X"), 40, {});
            // Null stands for "leave the key out"; an empty text cannot be parsed as JSON.
            const Json given = pages.isEmpty() ? Json() : Json::parse(pages.toStdString());
            if (given.is_object())
                j = given; // a whole answer
            else if (!given.is_null())
                j["pages"] = given;
            return json(j);
        };
        auto *view = new CategoryResultsView(QStringLiteral("Doku"));
        Host host(view);
        if (error) {
            QTRY_VERIFY(bodyAs<AppError>(view->frame()));
            QCOMPARE(bodyAs<AppError>(view->frame())->message(), QStringLiteral("Keine Verbindung"));
            // The 40 items themselves were well formed, but none of them is kept when "pages" has
            // the wrong type.
            QVERIFY(view->items().empty());
            return;
        }
        QTRY_VERIFY(view->resultsArea());
        scrollToEnd(view->resultsArea());
        QCoreApplication::processEvents();
        QVERIFY(!view->loadingMore());
        // Still one request after scrolling to the end: the first page was taken as the last.
        QCOMPARE(svc.forms("/v2/list").size(), 1);
    }

    // A first page that fails replaces the body with an error panel; a further page that fails
    // must leave the list as it is and be asked for again at the next scroll to the end. Page 2
    // fails once with a status of 500 and page 3 comes back malformed, to cover both kinds of
    // failure.
    void failedFurtherPageIsSilentAndAskedAgain() {
        Service svc;
        int page2Calls = 0;
        svc.paths["/v2/list"] = [&](const Form &f) {
            const int p = f.value("page").toInt();
            // The counter goes up only for page 2, because the right side of && is not evaluated
            // otherwise. The first request for page 2 gives 1 and fails; the second gives 2 and
            // falls through to the normal answer.
            if (p == 2 && ++page2Calls == 1) return test::jsonResponse("{}", 500);
            // Valid JSON with status 200, but "results" is an object, so this fails on its content
            // and not on its status.
            if (p == 3) return json(Json::parse(R"({"results":{"not":"a list"},"pages":3})"));
            return json(page(QStringLiteral("P%1").arg(p), 30, 3));
        };
        auto *view = new SeriesItemsView(QStringLiteral("s"), QStringLiteral("Serie"));
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        auto *area = view->resultsArea();
        scrollToEnd(area);
        // Not met too early: scrolling sets the flag at once, so its being clear again means the
        // failed answer was handled.
        QTRY_VERIFY(!view->loadingMore());
        QCOMPARE(page2Calls, 1);
        QCOMPARE(view->items().size(), std::size_t(30));
        QVERIFY(!view->error());
        QCOMPARE(view->resultsArea(), area); // no error panel
        // The page number moves on only with success. It stays at 1, so the next trigger asks for
        // page 2 once more instead of skipping to 3.
        QCOMPARE(view->page(), 1);
        // The next trigger asks for page 2 again.
        area->scrollBar()->setValue(0);
        scrollToEnd(area);
        QTRY_COMPARE(view->items().size(), std::size_t(60));
        QCOMPARE(page2Calls, 2);
        // A malformed further page is just as silent.
        scrollToEnd(area);
        // Four requests by now: page 1, page 2 failing, page 2 succeeding, and page 3.
        QTRY_COMPARE(svc.forms("/v2/list").size(), 4);
        QTRY_VERIFY(!view->loadingMore());
        QCOMPARE(view->items().size(), std::size_t(60));
        QCOMPARE(view->resultsArea(), area);
    }

    void firstPageFailureAndRetry() {
        Service svc;
        int calls = 0;
        // The popular answer is empty on purpose, so a results area that appears later can only
        // come from the search.
        svc.paths["/v2/popular"] = [](const Form &) { return json(Json::object()); };
        svc.paths["/v2/list"] = [&](const Form &) {
            // The first call gives 1 and fails with 502; the retry gives 2 and succeeds.
            return ++calls == 1 ? test::jsonResponse("nope", 502) : json(page(QStringLiteral("R"), 2, 1));
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(bodyAs<Empty>(view->frame()));
        kSearchQuery().set(QStringLiteral("x"));
        QTRY_VERIFY(bodyAs<AppError>(view->frame()));
        // Fetched once the panel is known to be there; the pointer is used just up to the click,
        // since the retry then replaces the panel.
        auto *err = bodyAs<AppError>(view->frame());
        QCOMPARE(err->message(), QStringLiteral("Keine Verbindung"));
        QTest::mouseClick(reinterpret_cast<QWidget *>(err->retryButton()), Qt::LeftButton);
        QTRY_VERIFY(view->resultsArea());
        QCOMPARE(calls, 2);
        // The retry repeats the failed search with its query and does not fall back to the popular
        // list.
        QCOMPARE(svc.forms("/v2/list").last().value("query"), QStringLiteral("x"));
    }

    // A new query is a new first page. When it fails the list on screen belongs to something else
    // and has to go, unlike in failedFurtherPageIsSilentAndAskedAgain, where the old items stay
    // valid.
    void failedSearchDropsPreviousList() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 3, {})); };
        svc.paths["/v2/list"] = [](const Form &) { return test::jsonResponse("{}", 500); };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        kSearchQuery().set(QStringLiteral("weg"));
        // Waits for the end of the load and not for a certain body, so that the checks below
        // decide what is shown.
        QTRY_VERIFY(!view->loading());
        QVERIFY(view->error());
        // Not the old items under the new title: the error panel.
        QVERIFY(!view->resultsArea());
        QVERIFY(view->items().empty());
        QVERIFY(bodyAs<AppError>(view->frame()));
        QCOMPARE(view->frame()->title(), QString::fromUtf8("Ergebnisse für „weg\""));
    }

    void emptySearchShowsNoResults() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [](const Form &) { return json(Json::parse(R"({"results":[],"pages":1})")); };
        auto *view = new SearchView;
        Host host(view);
        // Set without waiting for the popular answer, so its one item may still arrive afterwards
        // and must not take the place of the empty search.
        kSearchQuery().set(QStringLiteral("nichts"));
        QTRY_VERIFY(bodyAs<Empty>(view->frame()));
        // A search without hits names the query and adds the syntax help, while an empty popular
        // list shows just "Keine Ergebnisse".
        QCOMPARE(bodyAs<Empty>(view->frame())->text(),
                 QString::fromUtf8("Keine Treffer für „nichts\".\n\n") + SearchView::syntaxHelp());
    }

    // Answers can arrive in another order than their requests. The first query is answered after
    // 300 ms, the second at once; the late one must not replace the newer list.
    void staleSearchAnswerDropped() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [](const Form &f) {
            const QString q = f.value("query");
            // 7 items late for "alt", 2 items at once for "neu", so both the count and the titles
            // show whose answer is on screen.
            return json(page(q, q == QStringLiteral("alt") ? 7 : 2, 1), q == QStringLiteral("alt") ? 300 : 0);
        };
        auto *view = new SearchView;
        Host host(view);
        kSearchQuery().set(QStringLiteral("alt"));
        // The first request must really be out before the query changes, otherwise no stale answer
        // would exist to be dropped.
        QTRY_COMPARE(svc.forms("/v2/list").size(), 1);
        kSearchQuery().set(QStringLiteral("neu"));
        QTRY_VERIFY(view->resultsArea());
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("neu 000"));
        // Wait until the older answer has arrived (the client caches it), then check it changed nothing.
        QTRY_VERIFY(
            Api::cacheKeysForTesting().contains(QStringLiteral("P:/list:operation=search&query=alt&page=1")));
        // The answer is cached by now, but the view's own handling may still be queued; let it run
        // before checking that it changed nothing.
        QCoreApplication::processEvents();
        QCOMPARE(view->items().size(), std::size_t(2));
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("neu 000"));
        // The late answer must not disturb the loading state of the newer search either.
        QVERIFY(!view->loading());
    }

    // The same race between two channels in popular mode: channel 1 takes 300 ms, and the one
    // chosen meanwhile answers at once.
    void stalePopularAnswerDropped() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &f) {
            const bool slow = f.value("channel") == QStringLiteral("1");
            return json(page(QStringLiteral("Ch") + f.value("channel"), 2, {}), slow ? 300 : 0);
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_COMPARE(svc.forms("/v2/popular").size(), 1);
        view->channelSelect()->open();
        QTRY_VERIFY(view->channelSelect()->isOpen());
        // Row 2 is arte with id 3, hence the expected title "Ch3 000".
        QTest::mouseClick(reinterpret_cast<QWidget *>(view->channelSelect()->rows()[2]), Qt::LeftButton);
        QTRY_VERIFY(view->resultsArea());
        // The cache entry for channel 1 proves that its slow answer has come in; checking earlier
        // would pass without testing anything.
        QTRY_VERIFY(Api::cacheKeysForTesting().contains(QStringLiteral("P:/popular:channel=1")));
        QCoreApplication::processEvents();
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("Ch3 000"));
    }

    // Opening an item has to cope with the ids the service may send: a missing one becomes 0 and
    // one given as text, "123", becomes the number 123.
    void openingPushesDetail() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) {
            return json(Json::parse(R"({"results":[{"title":"ohne id"},{"id":"123","title":"text id"}]})"));
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        auto *area = view->resultsArea();
        // cellRect() is in viewport coordinates, so the click goes to the viewport and not to the
        // area around it.
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, area->cellRect(0).center());
        QCOMPARE(host.nav->depth(), 2);
        auto *detail = qobject_cast<DetailView *>(host.nav->top());
        QVERIFY(detail);
        QCOMPARE(detail->itemId(), 0); // no "id": item 0
        host.nav->pop();
        // The second click needs the search screen on top again, so wait until the pop has
        // finished.
        QTRY_COMPARE(host.nav->depth(), 1);
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, area->cellRect(1).center());
        detail = qobject_cast<DetailView *>(host.nav->top());
        QVERIFY(detail);
        QCOMPARE(detail->itemId(), 123); // "id" as text
        host.nav->pop();
        QTRY_COMPARE(host.nav->depth(), 1);
        // Same area and still one request: coming back shows the list that was there, without a
        // new load.
        QCOMPARE(view->resultsArea(), area); // nothing reloaded
        QCOMPARE(svc.forms("/v2/popular").size(), 1);
    }

    // ---- channels and series ----

    void channelsList() {
        // The channel list comes from the cache, so the view is built before any service exists.
        // The service is needed only from the click that opens a channel's series.
        auto *view = new ChannelsView;
        Host host(view);
        QCOMPARE(view->frame()->title(), QStringLiteral("Sender"));
        QVERIFY(view->list());
        QCOMPARE(view->list()->rows(), (QStringList{"Das Erste", "ZDF", "arte"}));
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) { return json(Json::parse(R"({"series":[]})")); };
        // Row 1 is ZDF. Its id 2 and its name are both handed on: the id for the request, the name
        // for the title.
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->list()->rowRect(1).center());
        QCOMPARE(host.nav->depth(), 2);
        auto *series = qobject_cast<SeriesListView *>(host.nav->top());
        QVERIFY(series);
        QCOMPARE(series->channelId(), 2);
        QCOMPARE(series->frame()->title(), QStringLiteral("ZDF"));
        // Unlike the root screen, a pushed one has a leading control.
        QVERIFY(series->frame()->leading());
        QTRY_VERIFY(bodyAs<Empty>(series->frame()));
        QCOMPARE(bodyAs<Empty>(series->frame())->text(), QStringLiteral("Keine Serien"));
        QCOMPARE(svc.forms("/v2/series")[0].value("channel"), QStringLiteral("2"));
    }

    // Without channels there is no list at all, but a message that differs from the one for an
    // empty answer.
    void emptyChannelCache() {
        Cache::setForTesting(Json::array(), Json::array());
        auto *view = new ChannelsView;
        Host host(view);
        QVERIFY(!view->list());
        QVERIFY(bodyAs<Empty>(view->frame()));
        QCOMPARE(bodyAs<Empty>(view->frame())->text(), QStringLiteral("Keine Sender geladen"));
    }

    void seriesFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // What the unfiltered list shows for the five series below. The empty entry is the series
        // with a "title" but no "name": it keeps its row, with an empty label.
        const QStringList all{"Tatort", "Der Alte", "TATORT Classics", "", "Öl und Ärger"};
        // Blanks at the ends are cut and case is ignored. The fourth series has "tatort" as its
        // "title" alone and so does not match.
        QTest::newRow("capitals and blanks") << "  TaTorT  " << QStringList{"Tatort", "TATORT Classics"};
        // "dokus" is the genre of Tatort; nothing is found because the filter looks at names and
        // no other field.
        QTest::newRow("only the name") << "dokus" << QStringList{};
        // Folding case has to cover letters outside ASCII: "ÖL" must match "Öl".
        QTest::newRow("umlaut lower-cased") << "ÖL" << QStringList{"Öl und Ärger"};
        // Matches anywhere in the name, across the blank: "der alte" contains "r al".
        QTest::newRow("middle of a name") << "r al" << QStringList{"Der Alte"};
        // Cut down to nothing, the filter counts as no filter, so all five rows stay, the nameless
        // one included.
        QTest::newRow("only blanks shows all") << "   " << all;
    }
    void seriesFilter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) {
            return json(Json::parse(
                R"({"series":[{"id":"1","name":"Tatort","genre":"dokus"},{"id":"2","name":"Der Alte"},
                {"id":"3","name":"TATORT Classics"},{"id":"4","title":"tatort"},{"id":"5","name":"Öl und Ärger"}]})"));
        };
        auto *view = new SeriesListView(1, QStringLiteral("Das Erste"));
        // 5 ms in place of the default 220 keeps the rows quick.
        view->setFilterDelay(5);
        Host host(view);
        // The list must be there before typing: text entered during loading is not applied, see
        // filterTypedWhileLoadingNotApplied.
        QTRY_VERIFY(view->list());
        QCOMPARE(view->filterField()->placeholderText(), QString::fromUtf8("Serien filtern…"));
        QCOMPARE(view->filterField()->width(), 200);
        QVERIFY(view->filterField()->isClearButtonEnabled());
        view->filterField()->setText(typed);
        // An empty result replaces the list with a message, so a missing list is accepted here;
        // the branch below checks that message for the row that expects it.
        QTRY_VERIFY(!view->list() || view->list()->rows() == shown);
        if (shown.isEmpty()) {
            QVERIFY(bodyAs<Empty>(view->frame()));
            QCOMPARE(bodyAs<Empty>(view->frame())->text(), QStringLiteral("Keine Serien"));
        }
        // Clearing shows all again.
        view->filterField()->clear();
        QTRY_VERIFY(view->list() && view->list()->rows().size() == 5);
    }

    // The filter runs once typing has paused, not on every key. The three names are chosen so that
    // each prefix gives another result: "a" and "ab" match two rows, "abc" matches one.
    void filterWaitsForLastKeystroke() {
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) {
            return json(Json::parse(
                R"({"series":[{"id":"1","name":"abc"},{"id":"2","name":"abd"},{"id":"3","name":"x"}]})"));
        };
        auto *view = new SeriesListView(1, QStringLiteral("Das Erste"));
        QCOMPARE(view->filterDelay(), 220);
        // Long enough for the three keys to arrive within one delay, short enough for a quick
        // test. It is changed after the default has been checked.
        view->setFilterDelay(40);
        Host host(view);
        QTRY_VERIFY(view->list());
        view->filterField()->setFocus();
        QTest::keyClicks(view->filterField(), QStringLiteral("abc"));
        // Typed faster than the delay: nothing filtered yet.
        QCOMPARE(view->list()->rows().size(), 3);
        // One row is left because the whole text was used; a filter stuck at "ab" would keep "abd"
        // as well.
        QTRY_COMPARE(view->list()->rows(), QStringList{"abc"});
        QCOMPARE(view->filtered().size(), std::size_t(1));
    }

    void filterTypedWhileLoadingNotApplied() {
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) {
            // The answer takes 200 ms, so the filter's delay of 1 ms runs out long before there is
            // a list to filter.
            return json(Json::parse(R"({"series":[{"id":"1","name":"abc"},{"id":"2","name":"x"}]})"), 200);
        };
        auto *view = new SeriesListView(1, QStringLiteral("Das Erste"));
        view->setFilterDelay(1);
        Host host(view);
        view->filterField()->setText(QStringLiteral("abc"));
        QTRY_VERIFY(view->list());
        // Both rows show although the field still holds "abc": loading shows the full list, and
        // the text takes effect with the next change to it.
        QCOMPARE(view->list()->rows(), (QStringList{"abc", "x"}));
    }

    void seriesWithoutIdAsksWithEmptyId() {
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) {
            // This series has a name but no "id", so the view has to do without one for the
            // request.
            return json(Json::parse(R"({"series":[{"name":"Ohne Id"}]})"));
        };
        svc.paths["/v2/list"] = [](const Form &) { return json(Json::parse(R"({"results":[]})")); };
        auto *view = new SeriesListView(1, QStringLiteral("Das Erste"));
        Host host(view);
        QTRY_VERIFY(view->list());
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->list()->rowRect(0).center());
        auto *items = qobject_cast<SeriesItemsView *>(host.nav->top());
        QVERIFY(items);
        QCOMPARE(items->frame()->title(), QStringLiteral("Ohne Id"));
        QTRY_VERIFY(bodyAs<Empty>(items->frame()));
        // The empty text depends on the screen: episodes have their own, unlike search or
        // categories.
        QCOMPARE(bodyAs<Empty>(items->frame())->text(), QStringLiteral("Keine Folgen"));
        const Form f = svc.forms("/v2/list")[0];
        QCOMPARE(f.value("operation"), QStringLiteral("series"));
        // Checked separately because value() returns an empty string for a missing field too. The
        // field has to be sent even when it is empty.
        QVERIFY(f.contains("query"));
        QCOMPARE(f.value("query"), QString());
    }

    void seriesLoadFailureAndRetry() {
        Service svc;
        int calls = 0;
        svc.paths["/v2/series"] = [&](const Form &) {
            // The first answer has status 200 but "series" is a text, which must lead to the error
            // panel just like a failed request; the second one is usable.
            return ++calls == 1 ? json(Json::parse(R"({"series":"kaputt"})"))
                                : json(Json::parse(R"({"series":[{"name":"a"}]})"));
        };
        auto *view = new SeriesListView(1, QStringLiteral("Das Erste"));
        Host host(view);
        QTRY_VERIFY(bodyAs<AppError>(view->frame()));
        QTest::mouseClick(reinterpret_cast<QWidget *>(bodyAs<AppError>(view->frame())->retryButton()),
                          Qt::LeftButton);
        QTRY_VERIFY(view->list());
        QCOMPARE(calls, 2);
    }

    // ---- programme guide ----

    void dayKeysAndLabels_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        // A Wednesday, so index 2 is Monday and index 3 Sunday.
        const QDateTime wed(QDate(2025, 3, 5), QTime(10, 0));
        QTest::newRow("today") << wed << 0 << "05.03.2025"
                               << "Heute";
        QTest::newRow("yesterday") << wed << 1 << "04.03.2025"
                                   << "Gestern";
        QTest::newRow("monday") << wed << 2 << "03.03.2025"
                                << "Mo 03.03.";
        QTest::newRow("sunday") << wed << 3 << "02.03.2025"
                                << "So 02.03.";
        // Index 20 is the last of the 21 entries: from 5 March, 5 days reach 28 February and 15
        // more reach the 13th.
        QTest::newRow("three weeks back") << wed << 20 << "13.02.2025"
                                          << "Do 13.02.";
        // Crosses a year's end shortly after midnight: the key carries the old year, while the
        // label shows none.
        QTest::newRow("over new year") << QDateTime(QDate(2025, 1, 2), QTime(0, 30)) << 2 << "31.12.2024"
                                       << "Di 31.12.";
        // One day before 1 March 2024 is 29 February, and late in the evening it must still be the
        // day before.
        QTest::newRow("leap day") << QDateTime(QDate(2024, 3, 1), QTime(23, 59)) << 1 << "29.02.2024"
                                  << "Gestern";
    }
    void dayKeysAndLabels() {
        QFETCH(QDateTime, now);
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(QString, label);
        const auto options = dayOptions(now);
        QCOMPARE(options.size(), 21);
        QCOMPARE(options[index].key, key);
        QCOMPARE(options[index].label, label);
        // Each moment is a fixed step of 86400 seconds back with the time of day kept: index 2
        // from Wednesday 10:00 is 172800 seconds earlier, Monday 10:00.
        QCOMPARE(options[index].moment, now.addSecs(-86400LL * index));
    }

    void programmeAtStartAndAcrossMidnight() {
        // Thirty seconds before midnight, so adding one minute later on gives 00:00:30 on 6 March.
        const QDateTime start(QDate(2025, 3, 5), QTime(23, 59, 30));
        qint64 nowMs = start.toMSecsSinceEpoch();
        // The source returns microseconds, hence the factor 1000. It refers to nowMs itself, so
        // raising that variable moves the clock for the view.
        clock::setSourceForTesting([&nowMs] { return nowMs * 1000; });
        Service svc;
        svc.paths["/v2/program"] = [](const Form &f) {
            // The later programme comes first in the answer, so the order checked below must come
            // from sorting.
            if (f.value("date") == QStringLiteral("05.03.2025"))
                return json(Json::parse(R"({"results":[{"id":1,"title":"Spät","date":"2025-03-05 23:00:00"},
                                                       {"id":2,"title":"Früh","date":"2025-03-05 06:00:00"}]})"));
            return json(Json::parse(R"({"results":[]})"));
        };
        auto *view = new ProgramView;
        Host host(view);
        QCOMPARE(view->frame()->title(), QStringLiteral("Programm"));
        QTRY_VERIFY(view->resultsArea());
        const Form f = svc.forms("/v2/program")[0];
        QCOMPARE(f.value("channel"), QStringLiteral("1"));
        QCOMPARE(f.value("date"), QStringLiteral("05.03.2025"));
        QCOMPARE(view->channelSelect()->width(), 200);
        QCOMPARE(view->daySelect()->width(), 160);
        QCOMPARE(view->daySelect()->currentLabel(), QStringLiteral("Heute"));
        QCOMPARE(view->daySelect()->entries().size(), 21);
        // The programme table, sorted by time.
        auto *area = view->resultsArea();
        QVERIFY(area->timeMode());
        QCOMPARE(area->sortCol(), 0);
        // sorted() holds indexes into items(), so its first entry has to be looked up there to get
        // the first row shown.
        QCOMPARE(textOf(view->items()[std::size_t(area->sorted()[0])], "title"), QStringLiteral("Früh"));

        // A minute later it is the next day: the chosen day keeps its key, now "Gestern".
        nowMs += 60 * 1000;
        // The day entries are worked out anew from the clock on a rebuild. The choice is stored as
        // a date key and not as a position; otherwise it would slip to the new "Heute".
        view->rebuild();
        QCOMPARE(view->daySelect()->value().toString(), QStringLiteral("05.03.2025"));
        QCOMPARE(view->daySelect()->currentLabel(), QStringLiteral("Gestern"));
        QCOMPARE(view->daySelect()->entries()[0].first.toString(), QStringLiteral("06.03.2025"));
        QCOMPARE(view->daySelect()->entries()[0].second, QStringLiteral("Heute"));

        // The oldest day, then one more day passes: requested with its key, shown as the key.
        view->pickDay(QStringLiteral("14.02.2025"));
        // On 6 March, 20 days back is 14 February, the last of the 21 entries.
        QTRY_COMPARE(svc.forms("/v2/program").last().value("date"), QStringLiteral("14.02.2025"));
        // The answer for the picked day has to be handled before the clock moves on.
        QTRY_VERIFY(bodyAs<Empty>(view->frame()) || !view->loading());
        nowMs += 86400LL * 1000;
        // It is now 7 March and the list ends at 15 February. The chosen day is no longer an entry
        // and has no label, so the selector shows its key.
        view->rebuild();
        QCOMPARE(view->daySelect()->currentLabel(), QStringLiteral("14.02.2025"));
        view->_load();
        // Three requests in all: the first day, 14 February, and 14 February again through
        // _load(). The two rebuilds sent none.
        QTRY_COMPARE(svc.forms("/v2/program").size(), 3);
        QCOMPARE(svc.forms("/v2/program").last().value("date"), QStringLiteral("14.02.2025"));
    }

    void programmeEmptyMalformedAndStale() {
        // Without channels the guide still asks for channel 1, as checked below, but has no
        // channel selector.
        Cache::setForTesting(Json::array(), Json::array());
        const QDateTime now(QDate(2025, 3, 5), QTime(12, 0));
        clock::setSourceForTesting([now] { return now.toMSecsSinceEpoch() * 1000; });
        Service svc;
        svc.paths["/v2/program"] = [](const Form &f) {
            const QString d = f.value("date");
            if (d == QStringLiteral("04.03.2025")) // slow, and older than the next pick
                return json(Json::parse(R"({"results":[{"id":9,"title":"Alt"}]})"), 300);
            if (d == QStringLiteral("03.03.2025"))
                return json(Json::parse(R"({"results":[{"id":3,"title":"Neu"}]})"));
            if (d == QStringLiteral("02.03.2025")) return json(Json::parse(R"({"results":"kaputt"})"));
            // Every other day, today included, has an empty programme; that gives the first empty
            // screen.
            return json(Json::parse(R"({"results":[]})"));
        };
        auto *view = new ProgramView;
        Host host(view);
        QVERIFY(!view->channelSelect()); // no channels: only the day selector
        // Looks through the whole view, because the message may sit below the bar with the
        // selectors and not be the frame's body itself.
        QTRY_VERIFY(bodyAs<Empty>(view->findChild<Mac *>()) || view->findChild<Empty *>());
        auto *empty = view->findChild<Empty *>();
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("Kein Programm für diesen Tag"));
        QCOMPARE(svc.forms("/v2/program")[0].value("channel"), QStringLiteral("1"));

        view->pickDay(QStringLiteral("04.03.2025"));
        // Picked straight after 4 March, whose answer takes 300 ms. The one for 3 March is there
        // first and must stay.
        view->pickDay(QStringLiteral("03.03.2025"));
        QTRY_VERIFY(view->resultsArea());
        QTRY_VERIFY(
            Api::cacheKeysForTesting().contains(QStringLiteral("P:/program:channel=1&date=04.03.2025")));
        // Let the view's handling of the late answer run, so that the check of the title covers
        // it.
        QCoreApplication::processEvents();
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("Neu"));

        view->pickDay(QStringLiteral("02.03.2025"));
        // A "results" of the wrong type: the error takes the place of the list and the items of 3
        // March are dropped.
        QTRY_VERIFY(view->findChild<AppError *>());
        QVERIFY(view->items().empty());
        // The day selector has to survive an error, or the user could not change to another day.
        QVERIFY(view->daySelect()); // the bar stays
    }

    // ---- categories ----

    void categoryTiles() {
        auto *view = new CategoriesView;
        Host host(view, {1060, 700});
        QCOMPARE(view->frame()->title(), QStringLiteral("Kategorien"));
        QVERIFY(view->grid());
        // Names come from the cache; the category without a name is kept, as an empty tile.
        QCOMPARE(view->grid()->names(), (QStringList{"Krimi", "Doku", ""}));
        Service svc;
        svc.paths["/v2/list"] = [](const Form &) { return json(Json::parse(R"({"results":[]})")); };
        // Tile 2 is the nameless one: opening it must still work and searches with an empty query.
        QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, view->grid()->tileRect(2).center());
        auto *results = qobject_cast<CategoryResultsView *>(host.nav->top());
        QVERIFY(results);
        QCOMPARE(results->name(), QString());
        QTRY_VERIFY(bodyAs<Empty>(results->frame()));
        QCOMPARE(bodyAs<Empty>(results->frame())->text(), QStringLiteral("Keine Ergebnisse"));
        QCOMPARE(svc.forms("/v2/list")[0].value("query"), QString());
        QCOMPARE(svc.forms("/v2/list")[0].value("operation"), QStringLiteral("search"));
    }

    // Neighbouring tiles are 14 apart. Width 1000 with 4 columns leaves 1000 - 3 * 14 = 958, or
    // 239.5 each. At 254 one tile still takes the full width; at 255 there are two, (255 - 14) / 2
    // = 120.5. Width 0 must still give one column, of width 0.
    void categoryGeometry_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("tile");
        QTest::newRow("1000") << 1000.0 << 4 << 239.5;
        QTest::newRow("254") << 254.0 << 1 << 254.0;
        QTest::newRow("255") << 255.0 << 2 << 120.5;
        QTest::newRow("none") << 0.0 << 1 << 0.0;
    }
    void categoryGeometry() {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QFETCH(qreal, tile);
        const GridGeometry g = categoryGrid(width);
        QCOMPARE(g.columns, columns);
        QVERIFY(qAbs(g.tileWidth - tile) < 1e-9);
        // The height follows from the width: 239.5 / 2.6 is about 92.1. Both are compared with a
        // small tolerance because they are floating-point results.
        QVERIFY(qAbs(g.tileHeight - tile / 2.6) < 1e-9);
    }

    void categoryGridLayoutAndHover() {
        auto *grid = new CategoryGrid([](int) {});
        QStringList names;
        // Nine tiles are more than one row at this width, which tileRect(g.columns) below needs.
        // The long names give the painting code text that may not fit.
        for (int i = 0; i < 9; ++i)
            names << QStringLiteral("Kategorie mit einem sehr langen Namen %1").arg(i);
        grid->setNames(names);
        // The fade takes 1 ms, so the waits for the levels 1.0 and 0.0 end quickly.
        grid->setHoverMs(1);
        QWidget window;
        window.resize(1040 + 0, 600);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(grid);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 20 pixels of margin on either side; a viewport of 1040 would leave 1000, the first row
        // of categoryGeometry.
        const int inner = grid->viewport()->width() - 40;
        const GridGeometry g = categoryGrid(inner);
        // The tile with index g.columns is the first one of the second row, directly below tile 0.
        const QRect t0 = grid->tileRect(0), t1 = grid->tileRect(1), down = grid->tileRect(g.columns);
        QCOMPARE(t0.topLeft(), QPoint(20, 20));
        // Tile rectangles have whole pixels while the geometry has fractions, so a difference of
        // one pixel is allowed.
        QVERIFY(qAbs(t1.left() - t0.left() - (g.tileWidth + 14)) <= 1);
        QVERIFY(qAbs(down.top() - t0.top() - (g.tileHeight + 14)) <= 1);
        QTest::mouseMove(grid->viewport(), t1.center());
        QCOMPARE(grid->hovered(), 1);
        QCOMPARE(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTRY_COMPARE(grid->hoverLevel(1), 1.0);
        // This point lies in the 20-pixel margin, outside all tiles, so the hover ends and its
        // level fades back to 0.
        QTest::mouseMove(grid->viewport(), QPoint(5, 5));
        QCOMPARE(grid->hovered(), -1);
        QTRY_COMPARE(grid->hoverLevel(1), 0.0);
        // Grabbing runs the painting code with the long names once.
        QVERIFY(!grid->grab().isNull());
    }

    // ---- the service reading its film list, channel names arriving late ----

    // While the service answers 503 "importing", each screen says so with the
    // progress, keeps its retry button and asks again by itself without
    // flashing the spinner; once the service answers, the list shows.
    void importingServiceThenList_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("popular") << "popular";
        QTest::newRow("category results") << "category";
        QTest::newRow("programme") << "programme";
        QTest::newRow("series of a channel") << "series";
    }
    // The service is busy, then further along, then ready, and nobody touches the screen. The
    // checks follow one panel through these stages: it must be updated and not replaced, and
    // asking must stop once a list has arrived.
    void importingServiceThenList() {
        QFETCH(QString, screen);
        ServiceWait::setRetryMs(40);
        // A failing check returns from the test at once. Resetting the interval in a destructor
        // makes sure that later tests get 3000 ms back even then.
        struct Restore {
            ~Restore() { ServiceWait::setRetryMs(3000); }
        } restore;
        bool ready = false;
        double progress = 0.42;
        const QByteArray path = screen == u"popular"    ? "/v2/popular"
                                : screen == u"category" ? "/v2/list"
                                : screen == u"series"   ? "/v2/series"
                                                        : "/v2/program";
        Service svc;
        // Captures by reference, so each request sees the current values of ready and progress;
        // the test changes these to move the service on.
        svc.paths[path] = [&](const Form &) {
            if (!ready) {
                Json busy = {
                    {"error", "Filmliste wird eingelesen"}, {"importing", true}, {"progress", progress}};
                return test::jsonResponse(QByteArray::fromStdString(busy.dump()), 503);
            }
            // Series answers have a shape of their own; the three other paths all take a list
            // under "results".
            if (path == "/v2/series") return json(Json::parse(R"({"series":[{"id":"a","name":"Alpha"}]})"));
            return json(page(QStringLiteral("Item"), 3, 1));
        };
        QWidget *view = nullptr;
        // The screens name their lists differently, list() or resultsArea(), so each branch
        // supplies its own way to ask whether one is shown.
        std::function<bool()> listShown;
        if (screen == u"popular") {
            auto *v = new SearchView;
            listShown = [v] { return v->resultsArea() != nullptr; };
            view = v;
        } else if (screen == u"category") {
            auto *v = new CategoryResultsView(QStringLiteral("Krimi"));
            listShown = [v] { return v->resultsArea() != nullptr; };
            view = v;
        } else if (screen == u"series") {
            auto *v = new SeriesListView(1, QStringLiteral("Das Erste"));
            listShown = [v] { return v->list() != nullptr; };
            view = v;
        } else {
            auto *v = new ProgramView;
            listShown = [v] { return v->resultsArea() != nullptr; };
            view = v;
        }
        Host host(view);
        // Considers visible panels alone and returns null if there is none, which callers must
        // expect while the body changes.
        const auto panel = [view]() -> AppError * {
            for (auto *e : view->findChildren<AppError *>())
                if (e->isVisible()) return e;
            return nullptr;
        };
        QTRY_VERIFY(panel());
        QCOMPARE(panel()->message(), QStringLiteral("Filmliste wird eingelesen (42 %)"));
        QVERIFY(panel()->waiting());
        QVERIFY(panel()->retryButton()->isVisible());
        // A QPointer turns null when its panel is deleted, so the comparison further down notices
        // a replaced panel and never touches a dead one.
        QPointer<AppError> first = panel();

        // Asks again by itself; the panel stays and follows the progress.
        progress = 0.575;
        // 0.575 has to read as 57 and not 58. No click happens in between, so the new text proves
        // that the screen asked again by itself.
        QTRY_COMPARE(panel() ? panel()->message() : QString(),
                     QStringLiteral("Filmliste wird eingelesen (57 %)"));
        QVERIFY(svc.forms(path).size() >= 2);
        QCOMPARE(panel(), first.data());
        // Retries must not bring the spinner back, or the screen would flicker between it and the
        // panel at every attempt.
        QVERIFY(!view->findChild<Loading *>());

        ready = true;
        QTRY_VERIFY(listShown());
        QVERIFY(!panel());
        // Counted after the list is up; further requests would mean that the retry timer is still
        // running.
        const auto asked = svc.forms(path).size();
        QTest::qWait(200); // five retry intervals: nothing more is asked
        QCOMPARE(svc.forms(path).size(), asked);
    }

    // Any other failure while waiting shows the usual panel again; a progress
    // the service does not give shows no figure.
    void importingTextWithoutProgressAndOtherFailure() {
        ServiceWait::setRetryMs(40);
        struct Restore {
            ~Restore() { ServiceWait::setRetryMs(3000); }
        } restore;
        int status = 503;
        Service svc;
        svc.paths["/v2/popular"] = [&](const Form &) {
            // The flag without "progress" gives the text with no percentage. After the switch to
            // 500 the body carries no flag, so the failure is an ordinary one.
            return test::jsonResponse(status == 503 ? R"({"importing":true})" : "{}", status);
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(bodyAs<AppError>(view->frame()));
        QCOMPARE(bodyAs<AppError>(view->frame())->message(), QStringLiteral("Filmliste wird eingelesen"));
        status = 500;
        // The change of status is noticed by the automatic retry. The body may be something else
        // for a moment, so a missing panel compares as an empty text instead of being
        // dereferenced.
        QTRY_COMPARE(bodyAs<AppError>(view->frame()) ? bodyAs<AppError>(view->frame())->message() : QString(),
                     QStringLiteral("Keine Verbindung"));
        // waiting() separates the two uses of the same panel: being clear, it means no further
        // attempt is planned.
        QVERIFY(!bodyAs<AppError>(view->frame())->waiting());
        QCOMPARE(bodyAs<AppError>(view->frame())->hint(),
                 QStringLiteral("Bitte überprüfe deine Internetverbindung."));
        // A plain failure is not retried by itself.
        const auto asked = svc.forms("/v2/popular").size();
        QTest::qWait(200);
        QCOMPARE(svc.forms("/v2/popular").size(), asked);
    }

    // The screen goes while the service is still busy: no more attempts.
    void retriesEndWithTheScreen() {
        ServiceWait::setRetryMs(40);
        struct Restore {
            ~Restore() { ServiceWait::setRetryMs(3000); }
        } restore;
        Service svc;
        svc.paths["/v2/list"] = [](const Form &) {
            return test::jsonResponse(R"({"importing":true,"progress":0.1})", 503);
        };
        // Created on the heap so that the test can destroy it at a chosen moment. The root is a
        // plain widget and the view is pushed on top.
        auto *host = new Host(new QWidget);
        auto *view = new CategoryResultsView(QStringLiteral("Doku"));
        host->nav->push(view);
        QTRY_VERIFY(bodyAs<AppError>(view->frame()));
        // A second request shows that retrying is under way; deleting the host before that would
        // prove nothing.
        QTRY_VERIFY(svc.forms("/v2/list").size() >= 2);
        delete host;
        // Counted after the deletion, then compared after five intervals of 40 ms. A timer still
        // running would go well past the one extra request allowed.
        const auto asked = svc.forms("/v2/list").size();
        QTest::qWait(200);
        QVERIFY(svc.forms("/v2/list").size() <= asked + 1); // one may have been under way
    }

    // The start-up fetch of the lists got 503: once the service answers, the
    // lists are fetched again, the channel selector appears and the names
    // are right, without a restart.
    void listsArriveOnceTheServiceAnswers() {
        ServiceWait::setRetryMs(40);
        struct Restore {
            ~Restore() { ServiceWait::setRetryMs(3000); }
        } restore;
        bool ready = false;
        const QByteArray busy = R"({"importing":true,"progress":0.3})";
        Service svc;
        // Both start-up lists and the popular list depend on the same flag, so the whole service
        // becomes ready at one moment.
        svc.paths["/v2/channels"] = [&](const Form &) {
            return ready ? json(Json{{"channels", Json::parse(kChannels)}}) : test::jsonResponse(busy, 503);
        };
        svc.paths["/v2/categories"] = [&](const Form &) {
            return ready ? json(Json::parse(R"({"categories":[{"name":"Krimi"}]})"))
                         : test::jsonResponse(busy, 503);
        };
        svc.paths["/v2/popular"] = [&](const Form &) {
            if (!ready) return test::jsonResponse(busy, 503);
            // The item gives its channel as the number 2, so its shown name depends on the channel
            // list having arrived.
            Json item = {{"id", 5}, {"title", "Heute"}, {"channel", 2}};
            return json(Json{{"results", Json::array({item})}});
        };
        // Fresh fakes, with their preferences kept at hand: the end of the test looks at what the
        // cache stored there.
        auto prefs = test::installFakes().prefs;
        Cache::setForTesting(Json::array(), Json::array());
        // Runs the start-up fetch to its end. Both requests get 503, the lists stay empty, and
        // this is the first of the two channel requests counted below.
        QCoro::waitFor(Cache::init());
        QCOMPARE(Cache::ch(), Json::array());

        // Three screens in separate windows are open at once, because all of them have to pick up
        // the lists when these arrive.
        auto *search = new SearchView;
        auto *channels = new ChannelsView;
        auto *categories = new CategoriesView;
        Host host(search);
        Host channelsHost(channels);
        Host categoriesHost(categories);
        QTRY_VERIFY(bodyAs<AppError>(search->frame()));
        QCOMPARE(bodyAs<AppError>(search->frame())->message(),
                 QStringLiteral("Filmliste wird eingelesen (30 %)"));
        QVERIFY(!search->channelSelect());
        QVERIFY(!channels->list());
        QVERIFY(!categories->grid());

        // Nothing is called on the views from here on; the retry of the search screen has to find
        // the service ready, and the lists must follow from that.
        ready = true;
        QTRY_VERIFY(search->resultsArea());
        QTRY_VERIFY(search->channelSelect());
        // Channel 1 was selected all along; its name can be shown now that the list is known.
        QCOMPARE(search->channelSelect()->currentLabel(), QStringLiteral("Das Erste"));
        // The rows must be redrawn with the real name. "Sender" is the placeholder for an unknown
        // channel, as unknownChannelFetchedOnce shows with "Sender 7".
        QTRY_VERIFY(search->resultsArea()->list()->itemName(0).contains(QStringLiteral("ZDF")));
        QVERIFY(!search->resultsArea()->list()->itemName(0).contains(QStringLiteral("Sender")));
        QTRY_VERIFY(channels->list());
        QCOMPARE(channels->list()->rows(), (QStringList{"Das Erste", "ZDF", "arte"}));
        QTRY_VERIFY(categories->grid());
        QCOMPARE(categories->grid()->names(), QStringList{"Krimi"});
        // One failed start-up fetch, one after the service answered.
        QTest::qWait(100);
        // Two, although three screens were waiting: they share one new fetch.
        QCOMPARE(svc.forms("/v2/channels").size(), 2);
        // After the successful fetch the entry "src" holds the service address that was in use.
        QCOMPARE(std::get<QString>(prefs->values.value(QStringLiteral("src"))), Settings::current().apiBase);
        // Replaces the fakes again, so that later tests do not see the preferences written here.
        test::installFakes();
    }

    // Items name a channel the list does not know: they show "Sender 7",
    // the channel list is fetched once, then the real name shows in the
    // list and the selector; another unknown id asks nothing more.
    void unknownChannelFetchedOnce() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) {
            Json a = {{"id", 1}, {"title", "Eins"}, {"channel", 7}};
            // Channel 9 is in neither list, so it stays unknown even after the fetch. This is the
            // case that could lead to fetching over and over.
            Json b = {{"id", 2}, {"title", "Zwei"}, {"channel", 9}};
            return json(Json{{"results", Json::array({a, b})}});
        };
        Json withSeven = Json::parse(kChannels);
        withSeven.push_back({{"id", 7}, {"name", "Sieben"}});
        svc.paths["/v2/channels"] = [withSeven](const Form &) {
            // The delay of 150 ms leaves time to see "Sender 7" before the real name takes its
            // place.
            return json(Json{{"channels", withSeven}}, 150);
        };
        auto *view = new SearchView;
        Host host(view);
        QTRY_VERIFY(view->resultsArea());
        auto *list = view->resultsArea()->list();
        QVERIFY(list->itemName(0).contains(QStringLiteral("Sender 7")));
        // The list pointer from before is still used: the names change in place, without a new
        // results area.
        QTRY_VERIFY(list->itemName(0).contains(QStringLiteral("Sieben")));
        QVERIFY(!list->itemName(0).contains(QStringLiteral("Sender 7")));
        QVERIFY(list->itemName(1).contains(QStringLiteral("Sender 9")));
        // The three channels of kChannels plus the new one, which comes last.
        QCOMPARE(view->channelSelect()->entries().size(), 4);
        QCOMPARE(view->channelSelect()->entries().last().second, QStringLiteral("Sieben"));
        QTest::qWait(100);
        // One request for two unknown ids: 9 is still missing from the fresh list, yet it does not
        // start another fetch.
        QCOMPARE(svc.forms("/v2/channels").size(), 1);
        QVERIFY(list->itemName(1).contains(QStringLiteral("Sender 9")));
    }

    void emptyCategoryCache() {
        // Channels are present and categories are not, so the message can only be due to the empty
        // category list.
        Cache::setForTesting(Json::parse(kChannels), Json::array());
        auto *view = new CategoriesView;
        Host host(view);
        QVERIFY(!view->grid());
        QCOMPARE(bodyAs<Empty>(view->frame())->text(), QStringLiteral("Keine Kategorien"));
    }
};

// Supplies main() with the application object and runs the slots of the class. The moc output is
// included below because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestBrowseScreens)
#include "test_browse_screens.moc"
