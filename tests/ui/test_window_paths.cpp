// Paths a person takes through the real window: presses and releases go to the
// window and find their widget the way a real pointer's do, with turns of the
// event loop between them; keys go to the focused widget. Each case here once
// went wrong only when driven this way.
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
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/categories/categories_view.h"
#include "ui/screens/categories/category_grid.h"
#include "ui/screens/categories/category_results_view.h"
#include "ui/screens/channels/channels_view.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_list_view.h"
#include "ui/screens/program/program_view.h"
#include "ui/screens/search/search_view.h"
#include "ui/shell/shell.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/theme.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>
#include <functional>

using namespace kirondo;
using namespace kirondo::ui;
using test::Response;

namespace {

using Service = test::ScriptedService;
using test::Form;
using test::json;

// Builds one server answer. Ids count up from firstId and titles end in a three-digit index:
// page("P1", 3, 3, 100) gives ids 100 to 102 and titles "P1 000" to "P1 002". Without a value for
// pages the field is left out altogether, as in the answers for the popular list, which has no
// further pages.
Json page(const QString &prefix, int count, std::optional<int> pages, int firstId = 1) {
    Json j = Json::object();
    Json results = Json::array();
    for (int i = 0; i < count; ++i) {
        Json it = Json::object();
        it["id"] = firstId + i;
        it["title"] = QStringLiteral("%1 %2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')).toStdString();
        results.push_back(it);
    }
    j["results"] = results;
    if (pages) j["pages"] = *pages;
    return j;
}

// A section page stack holding one screen, in a window that is on screen.
struct Host : test::SectionWindow {
    // Returns only when the window is on screen, because Pointer sends its events through the
    // native window.
    explicit Host(QWidget *screen, QSize size = {1000, 700})
        : SectionWindow(screen, size) {
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// The pointer: moves, presses and releases through the window, and lets the
// event loop run between them as a person's hand does (deferred deletions too).
struct Pointer {
    // Not owned. It must be a top-level window that has been shown, since windowHandle() is null
    // before that.
    QWidget *window;
    QPoint at(QWidget *w, QPoint local) const { return w->mapTo(window, local); }
    // Moves the actual cursor too, so that code which asks for the pointer's position, and not
    // only code which waits for mouse events, finds it there. The short wait lets the move be
    // delivered.
    void moveTo(QWidget *w, QPoint local) const {
        QCursor::setPos(window->mapToGlobal(at(w, local)));
        QTest::qWait(10);
    }
    // The window position is worked out once, before anything happens, and the release uses it
    // again. The widget is not touched after the press, since a press may move it or cause it to
    // be deleted.
    void click(QWidget *w, QPoint local) const {
        const QPoint p = at(w, local);
        moveTo(w, local);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, p);
        QTest::qWait(30);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, p);
        QTest::qWait(10);
    }
    void click(QWidget *w) const { click(w, w->rect().center()); }
    // Asks the native window, and so gets the shape that is really shown and not one that a single
    // widget has set for itself.
    Qt::CursorShape cursor() const { return window->windowHandle()->cursor().shape(); }
};

// The ids start at 1 while list rows start at 0, so row 1 of the selector is "ZDF" with id 2.
const char *kChannels = R"([{"id":1,"name":"Das Erste"},{"id":2,"name":"ZDF"},{"id":3,"name":"arte"}])";

} // namespace

class TestWindowPaths : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
    QTemporaryDir m_downloads;

private Q_SLOTS:
    void initTestCase() { m_fakes = test::installScreenFakes(m_downloads); }
    void init() {
        kGridMode().set(false);
        kSearchQuery().set(QString());
        // Channels and categories are put into the cache by hand, so the services in these cases
        // need no answers for them.
        Cache::setForTesting(Json::parse(kChannels), Json::parse(R"([{"name":"Krimi"},{"name":"Doku"}])"));
        clock::setSourceForTesting({});
        // Pages change without a slide by default; a case that wants one sets its own duration,
        // and this line takes it back before the next case.
        SectionNav::setAnimationMs(0);
    }
    // Qt Test runs this after a failed case as well, so a clock source that refers to a local
    // variable of the case does not stay installed once that variable is gone.
    void cleanup() { clock::setSourceForTesting({}); }

    // ---- the drop-down selector ----

    void selectRowTakesAClick() {
        Service svc;
        // The title carries the channel that was asked for, so answers for different channels can
        // be told apart.
        svc.paths["/v2/popular"] = [](const Form &f) {
            return json(page(QStringLiteral("Ch") + f.value("channel"), 2, {}));
        };
        auto *view = new SearchView;
        Host host(view);
        Pointer hand{&host.window};
        // There is no results area until the first answer has arrived.
        QTRY_VERIFY(view->resultsArea());
        Select *select = view->channelSelect();
        QVERIFY(select);

        hand.click(select);
        QVERIFY(select->isOpen());
        QWidget *panel = select->panel();
        QVERIFY(panel);
        // The border, the padding above the first row and the one at the side
        // belong to the list: it stays open.
        const QList<QPoint> edges{{0, 0}, {panel->width() / 2, 3}, {2, panel->height() / 2}};
        for (const QPoint &p : edges) {
            hand.click(panel, p);
            QVERIFY2(select->isOpen(),
                     qPrintable(QStringLiteral("closed by a press at %1,%2").arg(p.x()).arg(p.y())));
        }
        // None of the three presses on the edges picked a row, so the channel is still the first
        // one.
        QCOMPARE(view->channel(), 1);

        // A real click on "ZDF" chooses it.
        QCOMPARE(select->rows().size(), 3);
        hand.click(reinterpret_cast<QWidget *>(select->rows()[1]));
        QVERIFY(!select->isOpen());
        QCOMPARE(view->channel(), 2);
        QTRY_VERIFY(view->resultsArea());
        // The last request is the one to look at, because the list also holds the one made when
        // the view opened.
        QCOMPARE(svc.forms("/v2/popular").last().value("channel"), QStringLiteral("2"));
        // The selector is asked for again and the earlier pointer is not used, as the view may
        // have built a new one since the choice.
        QCOMPARE(view->channelSelect()->currentLabel(), QStringLiteral("ZDF"));

        // A press outside the panel still closes the list without a choice.
        hand.click(view->channelSelect());
        QVERIFY(view->channelSelect()->isOpen());
        hand.click(view->resultsArea()->viewport(),
                   QPoint(view->resultsArea()->viewport()->width() - 20, 300));
        QVERIFY(!view->channelSelect()->isOpen());
        QCOMPARE(view->channel(), 2);
        // The press that closed the list landed on the results area, yet it must not open an item
        // there, so no page was pushed.
        QCOMPARE(host.nav->depth(), 1);
    }

    // ---- programme day just after midnight ----

    void programmeDayPickedAfterMidnight_data() {
        QTest::addColumn<bool>("rebuiltWhileOpen");
        QTest::newRow("list opened before midnight") << false;
        QTest::newRow("options made again while the list is open") << true;
    }
    // A row must stand for the day it was labelled with, even when the date changes while the list
    // is open. The last row was made on 5 March as "Do 13.02.", twenty days back. Counting twenty
    // days back from 6 March at the time of the click would ask for 14.02.2025 instead.
    void programmeDayPickedAfterMidnight() {
        QFETCH(bool, rebuiltWhileOpen);
        qint64 nowMs = QDateTime(QDate(2025, 3, 5), QTime(23, 59, 40)).toMSecsSinceEpoch();
        // The variable holds milliseconds while the clock source returns microseconds, hence the
        // factor of 1000. It is captured by reference, so adding to it later moves the clock.
        clock::setSourceForTesting([&nowMs] { return nowMs * 1000; });
        Service svc;
        svc.paths["/v2/program"] = [](const Form &) { return json(Json::parse(R"({"results":[]})")); };
        auto *view = new ProgramView;
        Host host(view);
        Pointer hand{&host.window};
        QTRY_COMPARE(svc.forms("/v2/program").size(), 1);
        QTRY_VERIFY(!view->loading());

        Select *days = view->daySelect();
        hand.click(days);
        QVERIFY(days->isOpen());
        const auto rows = days->rows();
        // Today and the twenty days before it: 05.03. back to 13.02. makes 21 rows.
        QCOMPARE(rows.size(), 21);
        QCOMPARE(rows.last()->label(), QStringLiteral("Do 13.02."));

        nowMs += 60 * 1000; // 00:00:40 on the 6th
        // The rows were fetched before this and are used after it, so an open list has to keep its
        // rows when the options are made again.
        if (rebuiltWhileOpen) view->rebuild();
        // The person scrolls the list down to the oldest day and clicks it.
        auto *scroll = days->panel()->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // A click can only hit what the scroll area shows, so the last row has to be brought into
        // view before the pointer goes there.
        scroll->ensureWidgetVisible(rows.last(), 0, 0);
        QTest::qWait(10);
        hand.click(reinterpret_cast<QWidget *>(rows.last()));
        QTRY_COMPARE(svc.forms("/v2/program").size(), 2);
        QCOMPARE(svc.forms("/v2/program").last().value("date"), QStringLiteral("13.02.2025"));
        QCOMPARE(view->_ds(), QStringLiteral("13.02.2025"));
        // The answer lands in the client's cache; the next case must not find it there.
        QTRY_VERIFY(!view->loading());
    }

    // ---- paging ----

    void shortPagesLoadUntilTheViewIsFull() {
        Service svc;
        // The request handler below reads the view, so it is held by a QPointer, which turns null
        // if the widget is deleted first.
        QPointer<SearchView> view = new SearchView;
        QList<std::size_t> itemsAtRequest;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [&](const Form &f) {
            // Notes how many items the view held when each request came in. Requests sent side by
            // side would show 0 more than once.
            itemsAtRequest << (view ? view->items().size() : 0);
            // The page number also sets the ids, p * 100 onwards, so no two pages share one: 100
            // to 102, 200 to 202, 300 to 302.
            const int p = f.value("page").toInt();
            return json(page(QStringLiteral("P%1").arg(p), 3, 3, p * 100), 40);
        };
        Host host(view);
        kSearchQuery().set(QStringLiteral("kurz"));
        // Three rows do not fill the view, nor do nine: page after page follows,
        // one at a time, until the pages run out.
        QTRY_COMPARE(view->items().size(), std::size_t(9));
        // Nothing is expected here; the wait gives an unwanted fourth request time to show up
        // before they are counted.
        QTest::qWait(100);
        const auto asked = svc.forms("/v2/list");
        QCOMPARE(asked.size(), 3);
        for (int i = 0; i < asked.size(); ++i)
            QCOMPARE(asked[i].value("page"), QString::number(i + 1));
        // Each page was asked for only once the one before had arrived.
        QCOMPARE(itemsAtRequest, (QList<std::size_t>{0, 3, 6}));
        // A maximum of 0 means that there is nothing to scroll. Nine rows still leave room, so the
        // loading ended because the pages ran out.
        QCOMPARE(view->resultsArea()->scrollBar()->maximum(), 0);
    }

    void pagesStopOnceTheViewIsFull() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [](const Form &f) {
            const int p = f.value("page").toInt();
            // Nine pages are on offer, far more than are needed, so the loading can only stop here
            // because the view is full.
            return json(page(QStringLiteral("P%1").arg(p), 7, 9, p * 100));
        };
        auto *view = new SearchView;
        Host host(view, {1000, 700});
        kSearchQuery().set(QStringLiteral("mehr"));
        // 7 rows of 56 do not fill the list; 14 do.
        QTRY_COMPARE(view->items().size(), std::size_t(14));
        QTest::qWait(100);
        QCOMPARE(svc.forms("/v2/list").size(), 2);
        // 14 rows of 56 are 784 pixels, more than the window's whole height of 700, so part of the
        // list lies out of view.
        QVERIFY(view->resultsArea()->scrollBar()->maximum() > 0);

        // A taller window leaves room again: the next page follows.
        host.window.resize(1000, 1100);
        QTRY_COMPARE(view->items().size(), std::size_t(21));
        QTest::qWait(100);
        QCOMPARE(svc.forms("/v2/list").size(), 3);
    }

    void failedShortPageIsNotAskedAgainAndAgain() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 1, {})); };
        svc.paths["/v2/list"] = [](const Form &f) {
            const int p = f.value("page").toInt();
            // The first page brings two items and promises three pages, so the view asks for the
            // second at once, and that request fails.
            return p == 1 ? json(page(QStringLiteral("P"), 2, 3)) : test::jsonResponse("{}", 500);
        };
        auto *view = new SearchView;
        Host host(view);
        kSearchQuery().set(QStringLiteral("kaputt"));
        QTRY_COMPARE(svc.forms("/v2/list").size(), 2);
        QTRY_VERIFY(!view->loadingMore());
        // The view still has room after the failure. If that alone started a new load, the
        // repeated requests would show up during this wait.
        QTest::qWait(200);
        QCOMPARE(svc.forms("/v2/list").size(), 2);
        QCOMPARE(view->items().size(), std::size_t(2));
        // A failure on a later page keeps the items already loaded and the area that shows them.
        QVERIFY(view->resultsArea());
    }

    // ---- a failed search ----

    void failedSearchShowsErrorForTheNewQuery() {
        Service svc;
        int calls = 0;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 3, {})); };
        svc.paths["/v2/list"] = [&](const Form &f) {
            // Only the first search fails. Later answers build their titles from the query, so
            // they cannot be mistaken for the popular items.
            return ++calls == 1 ? test::jsonResponse("{}", 500) : json(page(f.value("query"), 4, 1));
        };
        auto *view = new SearchView;
        Host host(view);
        Pointer hand{&host.window};
        QTRY_VERIFY(view->resultsArea());
        kSearchQuery().set(QStringLiteral("weg"));
        QTRY_VERIFY(!view->loading());
        QCOMPARE(view->frame()->title(), QString::fromUtf8("Ergebnisse für „weg\""));
        // Not the popular items under the new title: the error panel.
        QVERIFY(!view->resultsArea());
        QVERIFY(view->items().empty());
        auto *err = qobject_cast<AppError *>(view->frame()->body());
        QVERIFY(err);
        QCOMPARE(err->message(), QStringLiteral("Keine Verbindung"));

        hand.click(reinterpret_cast<QWidget *>(err->retryButton()));
        QTRY_VERIFY(view->resultsArea());
        // One failed request and one from the retry button: the error panel does not ask again by
        // itself.
        QCOMPARE(calls, 2);
        QCOMPARE(svc.forms("/v2/list").last().value("query"), QStringLiteral("weg"));
        QCOMPARE(textOf(view->items()[0], "title"), QStringLiteral("weg 000"));
    }

    // ---- hover after going back ----

    void hoverShowsOnARowRevealedUnderTheResting_data() {
        // Section 1 lists the channels and section 3 shows the category tiles. Each is tried
        // without a slide and with one of 60 ms, because during a slide both pages are on screen
        // for a while.
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("animationMs");
        QTest::newRow("channel row") << 1 << 0;
        QTest::newRow("channel row, sliding") << 1 << 60;
        QTest::newRow("category tile") << 3 << 0;
        QTest::newRow("category tile, sliding") << 3 << 60;
    }
    // When a page is closed by keyboard, no mouse move arrives for the row that appears under the
    // resting pointer. It has to show its hover and the hand cursor all the same.
    void hoverShowsOnARowRevealedUnderTheResting() {
        QFETCH(int, section);
        QFETCH(int, animationMs);
        Service svc;
        svc.paths["/v2/series"] = [](const Form &) {
            return json(Json::parse(R"({"series":[{"id":"1","name":"Eins"}]})"));
        };
        svc.paths["/v2/list"] = [](const Form &) { return json(page(QStringLiteral("K"), 2, 1)); };
        Shell shell;
        shell.resize(1100, 760);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // Replaces the 0 set by init(), and has to come before the click that opens the second
        // page.
        SectionNav::setAnimationMs(animationMs);
        Pointer hand{&shell};
        hand.click(shell.sidebar()->items()[section]);
        QCOMPARE(shell.selectedSection(), section);
        SectionNav *nav = shell.currentNav();

        // The row (or tile) the person clicks, and where the pointer then rests.
        QAbstractScrollArea *list = nullptr;
        // Held in viewport coordinates and used for both the move and the click, so the pointer
        // rests on the same spot throughout.
        QRect target;
        // The two lists are of different types, so a function hides which one is asked. It gives
        // the index under the pointer, or -1 for none.
        std::function<int()> hovered;
        if (section == 1) {
            auto *channels = qobject_cast<ChannelsView *>(nav->first());
            QVERIFY(channels && channels->list());
            list = channels->list();
            target = channels->list()->rowRect(1);
            hovered = [channels] { return channels->list()->hovered(); };
        } else {
            auto *categories = qobject_cast<CategoriesView *>(nav->first());
            QVERIFY(categories && categories->grid());
            list = categories->grid();
            target = categories->grid()->tileRect(1);
            hovered = [categories] { return categories->grid()->hovered(); };
        }
        hand.moveTo(list->viewport(), target.center());
        QTRY_COMPARE(hovered(), 1);
        QTRY_COMPARE(hand.cursor(), Qt::PointingHandCursor);

        hand.click(list->viewport(), target.center());
        QCOMPARE(nav->depth(), 2);
        QTRY_VERIFY(!nav->first()->isVisible()); // covered once the slide is done
        // The covered list has to drop its hover. Only then does the 1 checked at the end prove a
        // new hover and not the old one left over.
        QTRY_COMPARE(hovered(), -1);

        // Back by keyboard; the pointer has not moved.
        QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : &shell;
        QTest::keyClick(focused, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(nav->depth(), 1);
        // Waits until the closed page has been deleted and not merely hidden, since until then it
        // could still lie between the pointer and the list.
        QTRY_VERIFY(!nav->findChild<SeriesListView *>() && !nav->findChild<CategoryResultsView *>());
        QTRY_COMPARE(hovered(), 1);
        QTRY_COMPARE(hand.cursor(), Qt::PointingHandCursor);
    }

    // ---- grid and table ----

    void gridTableSwitchKeepsTheFirstItemInView() {
        Service svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(page(QStringLiteral("Pop"), 120, {})); };
        auto *view = new SearchView;
        Host host(view, {1000, 700});
        Pointer hand{&host.window};
        QTRY_VERIFY(view->resultsArea());
        ResultsArea *area = view->resultsArea();
        // The switch between grid and table is the last of the frame's actions.
        QWidget *toggle = view->frame()->actions().last();
        QVERIFY(!area->gridShown());

        // Cell positions are relative to the viewport, so a cell that has scrolled off the top has
        // a negative bottom edge. The first one with a bottom of 0 or more leads the view, even if
        // only its lower part shows; -1 means there is none.
        auto firstVisible = [area] {
            for (int i = 0; i < area->cellCount(); ++i)
                if (area->cellRect(i).bottom() >= 0) return i;
            return -1;
        };
        // Stricter than firstVisible(): the cell has to lie inside the viewport from top to
        // bottom.
        auto inView = [area](int cell) {
            const QRect r = area->cellRect(cell);
            return r.top() >= 0 && r.bottom() < area->viewport()->height();
        };

        // Table: scroll so that item 90 leads.
        area->scrollBar()->setValue(area->cellRect(90).top() + area->scrollBar()->value());
        // Confirms the setup. With 120 items enough rows follow number 90 for the bar to go that
        // far; with too few it would stop earlier and another item would lead.
        QCOMPARE(firstVisible(), 90);

        hand.click(toggle);
        QVERIFY(area->gridShown());
        // Gives the area a turn of the event loop to finish the switch before positions are read.
        QCoreApplication::processEvents();
        // Tiles share a row in the grid, so item 90 need not come first there; being wholly in
        // view is all that can be asked.
        QVERIFY2(inView(90), qPrintable(QStringLiteral("grid leads with %1").arg(firstVisible())));

        // Grid: let a later row lead, then back to the table.
        area->scrollBar()->setValue(area->scrollBar()->value() + area->cellRect(0).height() / 2);
        // Read from the area and not assumed, because it depends on how many tiles fit in a row.
        const int lead = firstVisible();
        QVERIFY(lead > 0);
        hand.click(toggle);
        QVERIFY(!area->gridShown());
        QCoreApplication::processEvents();
        QVERIFY2(inView(lead),
                 qPrintable(QStringLiteral("table leads with %1, not %2").arg(firstVisible()).arg(lead)));
        // In the table each item has a row of its own, so here the remembered item has to be
        // exactly the first one and not merely in view.
        QCOMPARE(firstVisible(), lead);
    }
};

// Supplies main() with a QApplication, which the widgets, the focus and the cursor in these cases
// need.
QTEST_MAIN(TestWindowPaths)
#include "test_window_paths.moc"
