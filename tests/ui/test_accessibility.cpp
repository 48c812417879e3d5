// Keyboard use and what assistive technology reads: the painted lists (current
// item, keys, opening, accessible items and focus events), the custom controls'
// roles, states and actions, and journeys by keys alone through the screens.
#include "core/ads.h"
#include "core/api.h"
#include "core/cache.h"
#include "core/download_manager.h"
#include "core/records.h"
#include "core/settings.h"
#include "support/demo_service.h"
#include "support/fakes.h"
#include "ui/controls/chip.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/focus_ring.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/lists/painted_list.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/about/about_view.h"
#include "ui/screens/categories/category_grid.h"
#include "ui/screens/channels/channels_view.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_items_view.h"
#include "ui/screens/channels/series_list_view.h"
#include "ui/screens/detail/detail_view.h"
#include "ui/screens/detail/download_menu_button.h"
#include "ui/screens/detail/rating_box.h"
#include "ui/screens/program/program_view.h"
#include "ui/screens/search/search_view.h"
#include "ui/shell/shell.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

// Every accessibility event the controls send, kept as (type, object, child, name).
struct Seen {
    QAccessible::Event type;
    // Compared as an address and not followed, since the widget may be gone when a test looks.
    QObject *object;
    // Index of the item within the object, or -1 when the event is about the object itself.
    int child;
    // Filled for Alert events; empty for the others.
    QString name;
};
std::vector<Seen> g_seen;

// Reads the name while the event is being delivered, when its interface can still be asked. An
// alert from something without the Notification role is stored under a marker text, so a test
// looking for the notice's words fails on it.
void onEvent(QAccessibleEvent *e) {
    QString name;
    if (e->type() == QAccessible::Alert)
        if (auto *i = e->accessibleInterface())
            name = i->role() == QAccessible::Notification ? i->text(QAccessible::Name)
                                                          : QStringLiteral("<not a notification>");
    g_seen.push_back({e->type(), e->object(), e->child(), name});
}

// The last focus event on o, or nullptr.
const Seen *lastFocus(QObject *o) {
    // Searches from the newest event back. The result points into g_seen, so use it before another
    // event is recorded or the log is cleared.
    for (auto it = g_seen.crbegin(); it != g_seen.crend(); ++it)
        if (it->type == QAccessible::Focus && it->object == o) return &*it;
    return nullptr;
}

// Item 3 has id 103 and the title "Folge 03". The other fields are the same throughout, so the
// expected accessible names can be written out: channel 1 is "Das Erste" in the seeded cache and
// 5400 seconds read as "1h 30min".
Json item(int i) {
    Json j = Json::object();
    j["id"] = 100 + i;
    j["title"] = QStringLiteral("Folge %1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
    j["series_title"] = "Tatort";
    j["channel"] = 1;
    j["date"] = "2025-03-05T20:15:00";
    j["duration"] = 5400;
    return j;
}

// One list of 40 items of a kind in a shown window; `opened` logs what opens.
struct ListHost {
    QWidget window;
    std::vector<Json> items;
    QList<int> opened;
    PaintedList *list = nullptr;
    ResultsArea *area = nullptr;

    // "rows" builds a RowList, "tiles" a CategoryGrid; the other kinds build a ResultsArea, as a
    // grid, a table or a programme. All get the same 40 names, so one test body can serve every
    // kind.
    explicit ListHost(const QString &kind) {
        window.resize(1000, 700);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            items.push_back(item(i));
            // Same format as the titles from item(), so rows and tiles carry the names the other
            // kinds show.
            names << QStringLiteral("Folge %1").arg(i, 2, 10, QLatin1Char('0'));
        }
        if (kind == QLatin1String("rows")) {
            auto *rows = new RowList(QStringLiteral("tv"), [this](int i) { opened << i; });
            rows->setRows(names);
            list = rows;
            l->addWidget(rows);
        } else if (kind == QLatin1String("tiles")) {
            auto *tiles = new CategoryGrid([this](int i) { opened << i; });
            tiles->setNames(names);
            list = tiles;
            l->addWidget(tiles);
        } else {
            // The grid switch is program-wide, so it is set before the area is built; cleanup()
            // turns it off again after the test.
            kGridMode().set(kind == QLatin1String("grid"));
            // The callback receives an item, not an index. Ids start at 100, so id minus 100 gives
            // the index that the other two lists report directly.
            area = new ResultsArea(
                &items, [this](const Json &it) { opened << int(readInt(*member(it, "id"))) - 100; }, false,
                kind == QLatin1String("programme"));
            list = area->list();
            l->addWidget(area);
        }
        window.show();
    }
};

// The interface belongs to Qt's cache; tests must not delete it.
QAccessibleInterface *iface(QObject *o) { return QAccessible::queryAccessibleInterface(o); }

QWidget *focused() { return QApplication::focusWidget(); }

// Presses Tab (at most 30 times) until pred holds for the focused widget.
template <class Pred> bool tabUntil(Pred pred) {
    // The predicate is asked before the first Tab, so a widget that already has focus is accepted
    // without a key press. The check after the loop covers the thirtieth Tab.
    for (int i = 0; i < 30; ++i) {
        if (focused() && pred(focused())) return true;
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    return focused() && pred(focused());
}

// Runs the event loop once after the key, so that work the key queued is done before the caller
// checks. Tests that look at what happens before that turn use QTest::keyClick directly.
void press(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(w, key, mods);
    QTest::qWait(0);
}

// Every Tab stop from the focused widget on, once round the window (at most 60).
QList<QWidget *> tabRound() {
    QList<QWidget *> stops;
    QWidget *start = focused();
    for (int i = 0; i < 60 && focused(); ++i) {
        stops << focused();
        press(focused(), Qt::Key_Tab);
        // Coming back to the first widget ends the round, so it is listed once and holds the focus
        // again afterwards. The limit of 60 stops a Tab order that never returns to it.
        if (focused() == start) break;
    }
    return stops;
}

} // namespace

// Qt Test runs these slots in the order they are declared, with init() and cleanup() around each
// data row. The tests share program-wide state: grid mode, theme, search query, ad configuration,
// settings and cache. A test that changes one of these for itself has to put it back, or later
// tests start from different ground.
class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        test::installFakes();
        // One channel with id 1, the one item() refers to, so accessible names can contain "Das
        // Erste" without a service.
        Cache::setForTesting(Json::parse(R"([{"id":1,"name":"Das Erste"}])"), Json::array());
        // Without animation a page change is finished when the key press returns, so depth and
        // focus can be checked right away.
        SectionNav::setAnimationMs(0);
        // Sends the controls' accessibility events to onEvent(), whether or not a screen reader is
        // running.
        setAnnounceObserver(&onEvent);
    }
    // Each data row starts with an empty log, so an event found there belongs to that row.
    void init() { g_seen.clear(); }
    void cleanup() { kGridMode().set(false); }

    // ---- painted lists ------------------------------------------------------

    void listKeys_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("keys");
        // Expected current item: base + rows * (items per row).
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("rows");
        const QStringList kinds{"grid", "table", "programme", "rows", "tiles"};
        for (const auto &k : kinds) {
            // These two kinds have several items per row. Left and Right move in them and are
            // expected to do nothing in the others.
            const bool grid = k == QLatin1String("grid") || k == QLatin1String("tiles");
            // Puts the kind before each row's name, so a failure tells which list it was.
            auto row = [&](const char *what) -> QTestData & {
                return QTest::newRow(qPrintable(k + QLatin1Char(' ') + what));
            };
            row("focus only") << k << QList<int>{} << 0 << 0;
            // One row down is one whole row of items: in a grid of 4 columns it is item 4, in a
            // table item 1.
            row("down") << k << QList<int>{Qt::Key_Down} << 0 << 1;
            row("down down up") << k << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 0 << 1;
            row("up at the top stays") << k << QList<int>{Qt::Key_Up} << 0 << 0;
            row("right") << k << QList<int>{Qt::Key_Right} << (grid ? 1 : 0) << 0;
            // Two steps right and one left end on item 1 in a grid. In a single column the item
            // stays 0.
            row("right left") << k << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Left} << (grid ? 1 : 0)
                              << 0;
            // The last of 40 items, whatever the number of columns, so the row part of the formula
            // is 0.
            row("end") << k << QList<int>{Qt::Key_End} << 39 << 0;
            row("end home") << k << QList<int>{Qt::Key_End, Qt::Key_Home} << 0 << 0;
            row("end down stays") << k << QList<int>{Qt::Key_End, Qt::Key_Down} << 39 << 0;
        }
    }
    void listKeys() {
        QFETCH(QString, kind);
        QFETCH(QList<int>, keys);
        QFETCH(int, base);
        QFETCH(int, rows);
        ListHost h(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        // The reason matters: focus by Tab counts as keyboard use and brings the ring, which is
        // checked below.
        h.list->setFocus(Qt::TabFocusReason);
        QVERIFY(h.list->hasFocus());
        for (int k : keys)
            QTest::keyClick(h.list, Qt::Key(k));
        // Asked from the laid-out list, as the number of columns depends on the width. The checks
        // after it make sure that a grid has more than one; with a single column, moving down
        // would look the same as moving right.
        const int cols = h.list->columnCount();
        if (kind == QLatin1String("grid") || kind == QLatin1String("tiles"))
            QVERIFY(cols > 1);
        else
            QCOMPARE(cols, 1);
        // For "down" in a grid of 4 columns this is 0 + 1 * 4 = 4; for "end" it is 39 + 0 * 4 =
        // 39.
        const int expected = base + rows * cols;
        QCOMPARE(h.list->currentItem(), expected);
        // In view, shown with the ring, reported focused to assistive technology.
        const QRect r = h.list->itemRect(expected);
        // Item rectangles are in viewport coordinates, so containment means the item is wholly
        // scrolled into view.
        QVERIFY(h.list->viewport()->rect().contains(r));
        QVERIFY(h.list->focusRingShown());
        // The item reported on entry follows Qt's own report of the list (next event-loop turn).
        QTRY_VERIFY(lastFocus(h.list));
        QCOMPARE(lastFocus(h.list)->child, expected);
        auto *list = iface(h.list);
        // Compares interface pointers, so child() has to return the same object for the same index
        // each time.
        QCOMPARE(list->focusChild(), list->child(expected));
        QVERIFY(list->child(expected)->state().focused);
        // Some other item must not claim the focus as well; item 1 stands in when the expected one
        // is item 0.
        QVERIFY(!list->child(expected == 0 ? 1 : 0)->state().focused);
        // Return opens the current item.
        QTest::keyClick(h.list, Qt::Key_Return);
        // The list must hold exactly this one entry, which also proves that none of the movement
        // keys opened anything.
        QCOMPARE(h.opened, QList<int>{expected});
    }

    // Qt reports a widget as focused when its focus-in handler has returned, still
    // inside setFocus. An item reported before that is overridden: a screen reader
    // stops at the list or header and never hears the current item.
    void entryReportsTheItemAfterTheWidget_data() {
        QTest::addColumn<QString>("kind");
        for (const char *k : {"grid", "table", "programme", "rows", "tiles", "header"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void entryReportsTheItemAfterTheWidget() {
        QFETCH(QString, kind);
        // The list kinds use a ListHost; the header needs a window of its own. Both paths end with
        // a target widget that does not have the focus yet.
        std::unique_ptr<ListHost> h;
        std::vector<Json> items{item(0), item(1)};
        std::unique_ptr<QWidget> window;
        QWidget *target = nullptr;
        int expected = 0;
        if (kind == QLatin1String("header")) {
            // The header is tested in table mode, so grid mode must be off before the area is
            // built.
            kGridMode().set(false);
            window = std::make_unique<QWidget>();
            auto *l = new QVBoxLayout(window.get());
            auto *area = new ResultsArea(
                &items, [](const Json &) {}, false, false);
            l->addWidget(area);
            window->resize(900, 500);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            target = area->header();
            // -1 leaves out the exact comparison at the end; the header's item must still be a
            // valid one and agree with the interface.
            expected = -1; // the sorted column, whichever that is
        } else {
            h = std::make_unique<ListHost>(kind);
            QVERIFY(QTest::qWaitForWindowExposed(&h->window));
            target = h->list;
            // Last current item is the one reported on coming back.
            h->list->setFocus(Qt::TabFocusReason);
            // Moves off item 0, so coming back to the remembered item can be told from starting
            // again at the first.
            QTest::keyClick(h->list, Qt::Key_Down);
            expected = h->list->currentItem();
            QVERIFY(expected > 0);
            // Takes the focus away from the list, so that the setFocus below is a real entry.
            h->window.setFocus(Qt::OtherFocusReason);
            QVERIFY(!h->list->hasFocus());
            // The first visit's own report comes a turn of the event loop later. It must arrive
            // before the log is cleared, or it would be taken for the report of the second entry.
            QCoreApplication::processEvents();
            g_seen.clear();
        }
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        // Nothing between setFocus and this check may run the event loop. An entry already in the
        // log here would have been sent during setFocus, too early to be heard.
        QVERIFY2(!lastFocus(target), "item reported before Qt's report of the widget itself");
        QTRY_VERIFY(lastFocus(target));
        const int reported = lastFocus(target)->child;
        // An index of 0 or more shows that the event names an item and not the widget itself.
        QVERIFY(reported >= 0);
        QVERIFY(iface(target)->focusChild());
        // A screen reader can learn the focused item from the event or by asking the interface;
        // both must give the same index.
        QCOMPARE(iface(target)->indexOfChild(iface(target)->focusChild()), reported);
        if (expected >= 0) QCOMPARE(reported, expected);
    }

    void pageKeysMoveByAViewAndScroll_data() {
        QTest::addColumn<QString>("kind");
        for (const char *k : {"grid", "table", "rows", "tiles"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void pageKeysMoveByAViewAndScroll() {
        QFETCH(QString, kind);
        ListHost h(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        h.list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(h.list, Qt::Key_PageDown);
        const int down = h.list->currentItem();
        // The step must be longer than one row, otherwise Page Down would be no more than the Down
        // key.
        QVERIFY2(down > h.list->columnCount(), qPrintable(QString::number(down)));
        QVERIFY(h.list->verticalScrollBar()->value() > 0);
        QVERIFY(h.list->viewport()->rect().contains(h.list->itemRect(down)));
        QTest::keyClick(h.list, Qt::Key_PageDown);
        QVERIFY(h.list->currentItem() > down);
        // Two pages up undo the two pages down. The column reached is left open, so the check
        // below accepts any item of the first row.
        QTest::keyClick(h.list, Qt::Key_PageUp);
        QTest::keyClick(h.list, Qt::Key_PageUp);
        // Back in the first row.
        QVERIFY(h.list->currentItem() < h.list->columnCount());
        QVERIFY(h.list->viewport()->rect().contains(h.list->itemRect(h.list->currentItem())));
    }

    void itemsReadLikeTheItem_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("listRole");
        QTest::addColumn<int>("itemRole");
        QTest::addColumn<QString>("name");
        // Built from the fields of item(3): title, series, channel name, date in German form and
        // length.
        const QString full = QStringLiteral("Folge 03, Tatort, Das Erste, 05.03.2025, 1h 30min");
        QTest::newRow("grid") << "grid" << int(QAccessible::List) << int(QAccessible::ListItem) << full;
        QTest::newRow("table") << "table" << int(QAccessible::Table) << int(QAccessible::Row) << full;
        // The programme puts the time first and leaves out channel and date.
        QTest::newRow("programme") << "programme" << int(QAccessible::Table) << int(QAccessible::Row)
                                   << QStringLiteral("20:15, Folge 03, Tatort, 1h 30min");
        QTest::newRow("rows") << "rows" << int(QAccessible::List) << int(QAccessible::ListItem)
                              << QStringLiteral("Folge 03");
        // Tiles present themselves as buttons inside a list, unlike the items of the other kinds.
        QTest::newRow("tiles") << "tiles" << int(QAccessible::List) << int(QAccessible::Button)
                               << QStringLiteral("Folge 03");
    }
    void itemsReadLikeTheItem() {
        QFETCH(QString, kind);
        QFETCH(int, listRole);
        QFETCH(int, itemRole);
        QFETCH(QString, name);
        ListHost h(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        auto *list = iface(h.list);
        QVERIFY(list);
        QCOMPARE(int(list->role()), listRole);
        // Counts all items, including those scrolled out of view.
        QCOMPARE(list->childCount(), 40);
        // Index 3 is the fourth item, "Folge 03". Parent, index and position are then checked in
        // both directions.
        auto *third = list->child(3);
        QCOMPARE(int(third->role()), itemRole);
        QCOMPARE(third->text(QAccessible::Name), name);
        QCOMPARE(list->indexOfChild(third), 3);
        QCOMPARE(third->parent(), list);
        // Accessible rectangles are in screen coordinates, while itemRect() is relative to the
        // viewport, hence the mapping.
        QCOMPARE(third->rect(), QRect(h.list->viewport()->mapToGlobal(h.list->itemRect(3).topLeft()),
                                      h.list->itemRect(3).size()));
        // The way back: the screen point in the middle of the item must lead to the same
        // interface.
        QCOMPARE(list->childAt(third->rect().center().x(), third->rect().center().y()), third);
        QVERIFY(!third->state().offscreen);
        // 40 items do not fit the 700 pixel high window, so the last one has to report itself as
        // out of view while item 3 does not.
        QVERIFY(list->child(39)->state().offscreen);
        // The press action opens the item, as a click would.
        auto *actions = third->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        // One entry shows that the action opened the item once, through the same callback a click
        // uses.
        QCOMPARE(h.opened, QList<int>{3});
        // SetFocus makes it the focused item.
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        // The action has to do three things together: focus the list, move the current item and
        // mark that item as focused and selected.
        QVERIFY(h.list->hasFocus());
        QCOMPARE(h.list->currentItem(), 3);
        QVERIFY(third->state().focused && third->state().selected);
    }

    void ringOnlyAfterKeyboardFocus() {
        ListHost h(QStringLiteral("rows"));
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        // A click focuses the list and makes the row current, without a ring.
        const QPoint at = h.list->itemRect(2).center();
        // Mouse events go to the viewport, which is the widget under the pointer in a scroll area;
        // the point is in its coordinates.
        QTest::mousePress(h.list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(h.list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(h.opened, QList<int>{2});
        QVERIFY(h.list->hasFocus());
        QCOMPARE(h.list->currentItem(), 2);
        // The list has the focus and a current row but shows no ring, because the focus came from
        // the mouse.
        QVERIFY(!h.list->focusRingShown());
        // The next key brings the ring back, on the row below.
        QTest::keyClick(h.list, Qt::Key_Down);
        QVERIFY(h.list->focusRingShown());
        // The key moves on from the clicked row, 2, to 3: mouse and keyboard share one current
        // item.
        QCOMPARE(h.list->currentItem(), 3);
    }

    void tableHeaderSortsByKeyboard() {
        ListHost h(QStringLiteral("table"));
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QWidget *header = h.area->header();
        // The header has to be a Tab stop of its own, or sorting could not be reached without a
        // mouse.
        QVERIFY(header->focusPolicy() & Qt::TabFocus);
        header->setFocus(Qt::TabFocusReason);
        auto *hdr = iface(header);
        QCOMPARE(hdr->childCount(), 5);
        QCOMPARE(int(hdr->child(0)->role()), int(QAccessible::ColumnHeader));
        QCOMPARE(hdr->child(3)->text(QAccessible::Name), QStringLiteral("Datum"));
        // Focus starts on the sorted column (the first while none is).
        QCOMPARE(hdr->focusChild(), hdr->child(std::max(0, h.area->sortCol())));
        // Right to the next column, Return sorts by it, Return again turns the order.
        QTest::keyClick(header, Qt::Key_Home);
        // Home before this makes the starting column known, so one step right is column 1 wherever
        // the focus began.
        QTest::keyClick(header, Qt::Key_Right);
        QTest::keyClick(header, Qt::Key_Return);
        QCOMPARE(h.area->sortCol(), 1);
        // The first direction is taken as it comes; the test requires that the description names
        // it and that the next key reverses it.
        const bool asc = h.area->ascending();
        QVERIFY(hdr->child(1)->state().selected);
        QCOMPARE(hdr->child(1)->text(QAccessible::Description),
                 asc ? QStringLiteral("aufsteigend sortiert") : QStringLiteral("absteigend sortiert"));
        // Space works like Return on the column that is already sorted and turns the order round.
        QTest::keyClick(header, Qt::Key_Space);
        QCOMPARE(h.area->ascending(), !asc);
        // A column that is not sorted has no description, so the direction is read out for one
        // column only.
        QVERIFY(hdr->child(0)->text(QAccessible::Description).isEmpty());
    }

    // Tab reaches the header, then the rows, and leaves; Shift+Tab the other way.
    void tableTabsHeaderThenRows_data() {
        QTest::addColumn<bool>("programme");
        QTest::newRow("results table") << false;
        QTest::newRow("programme") << true;
    }
    void tableTabsHeaderThenRows() {
        QFETCH(bool, programme);
        kGridMode().set(false);
        std::vector<Json> items{item(0), item(1)};
        QWidget window;
        auto *l = new QVBoxLayout(&window);
        // Fields before and after give Tab somewhere to come from and somewhere to go when it
        // leaves the table.
        auto *before = new QLineEdit;
        l->addWidget(before);
        auto *area = new ResultsArea(
            &items, [](const Json &) {}, false, programme);
        l->addWidget(area);
        auto *after = new QLineEdit;
        l->addWidget(after);
        window.resize(900, 500);
        window.show();
        // The window must be active, not just exposed: QApplication::focusWidget() gives nothing
        // useful while another window has the focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QWidget *> forward{area->header(), area->list(), after};
        before->setFocus(Qt::TabFocusReason);
        // Starts at the field before the table; each Tab must reach the next widget in the list,
        // with no stop in between.
        for (QWidget *w : forward) {
            press(focused(), Qt::Key_Tab);
            QCOMPARE(focused(), w);
        }
        // The first loop ended on the field after the table, so going back starts with the list.
        for (QWidget *w : QList<QWidget *>{area->list(), area->header(), before}) {
            press(focused(), Qt::Key_Backtab);
            QCOMPARE(focused(), w);
        }
    }

    // ---- controls ------------------------------------------------------------

    void sidebarIsOneGroupWithArrowKeys() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // The group widget carries the list role, and the section rows are its items.
        auto *group = iface(shell.sidebar()->group());
        QCOMPARE(int(group->role()), int(QAccessible::List));
        const auto rows = shell.sidebar()->items();
        auto *first = iface(rows[0]);
        QCOMPARE(int(first->role()), int(QAccessible::ListItem));
        QVERIFY(first->state().selected);
        QVERIFY(!iface(rows[1])->state().selected);
        QVERIFY(first->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // One Tab stop: the selected row; arrows move, Return selects.
        QVERIFY(rows[0]->focusPolicy() & Qt::TabFocus);
        // A single row takes part in the Tab order. The others are reached by arrow keys, so Tab
        // crosses the sidebar in one step.
        QVERIFY(!(rows[1]->focusPolicy() & Qt::TabFocus));
        rows[0]->setFocus(Qt::TabFocusReason);
        QVERIFY(rows[0]->focusRingShown());
        // Two steps down from row 0 reach row 2. The second key goes to whatever has the focus by
        // then, as the focus itself moves from row to row.
        press(rows[0], Qt::Key_Down);
        press(focused(), Qt::Key_Down);
        QCOMPARE(focused(), rows[2]);
        // Arrow keys move the focus without changing the section; Return is what selects.
        QCOMPARE(shell.selectedSection(), 0);
        press(focused(), Qt::Key_Return);
        QCOMPARE(shell.selectedSection(), 2);
        QVERIFY(iface(rows[2])->state().selected);
        // The Tab stop moves to the newly selected row, and the old one gives it up.
        QVERIFY(rows[2]->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(rows[0]->focusPolicy() & Qt::TabFocus));
        press(focused(), Qt::Key_End);
        // Checked on this line's widget, the last row: End moves the focus there while section 2
        // stays selected.
        QCOMPARE(focused(), rows[5]);
        // The press action selects like a click.
        iface(rows[3])->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Selected through the accessible action although the focus is on another row.
        QCOMPARE(shell.selectedSection(), 3);
    }

    void shellRolesAndNames() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // Theme buttons: checkable, the chosen one checked.
        kAppTheme().set(AppTheme::dark);
        const auto buttons = shell.sidebar()->bottom()->buttons();
        // With the theme set to dark, the dark button must be checked and the others not, so each
        // button's state is compared with its own value.
        for (auto *b : buttons) {
            auto *i = iface(b);
            QCOMPARE(int(i->role()), int(QAccessible::Button));
            QVERIFY(i->state().checkable);
            QCOMPARE(bool(i->state().checked), b->value() == AppTheme::dark);
        }
        // The first button stands for the light theme. The action must change the setting, and the
        // button's state must follow it.
        iface(buttons[0])->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(kAppTheme().value(), AppTheme::light);
        QVERIFY(iface(buttons[0])->state().checked);
        // The theme is program-wide, so it is put back for the tests that follow.
        kAppTheme().set(AppTheme::system);
        // The search field's clear button has a name.
        shell.searchField()->setText(QStringLiteral("x"));
        bool named = false;
        auto *field = iface(shell.searchField());
        // Looks through all accessible children for the name, as the clear button's place among
        // them is not fixed.
        for (int i = 0; i < field->childCount(); ++i)
            named |= field->child(i)->text(QAccessible::Name) == QStringLiteral("Suche leeren");
        QVERIFY(named);
        // Page titles are headings.
        auto *mac = qobject_cast<Mac *>(shell.nav(5)->first());
        // The first page may itself be a Mac or have one inside; both are accepted.
        if (!mac) mac = shell.nav(5)->first()->findChild<Mac *>();
        QVERIFY(mac);
        auto *title = iface(mac->titleLabel());
        QCOMPARE(int(title->role()), int(QAccessible::Heading));
        // The heading's name is the same text the page reports as its title.
        QCOMPARE(title->text(QAccessible::Name), mac->title());
    }

    void f6SwitchesBetweenSidebarAndPage() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        shell.searchField()->setFocus(Qt::TabFocusReason);
        press(shell.searchField(), Qt::Key_F6);
        QVERIFY(focused());
        // Any widget inside the first section's pages will do; a failure names the class that got
        // the focus instead.
        QVERIFY2(shell.nav(0)->isAncestorOf(focused()), focused()->metaObject()->className());
        // Remembered so that the last step can show F6 returns to this widget and not just to the
        // start of the page.
        QWidget *inPage = focused();
        press(focused(), Qt::Key_F6);
        // From the page, F6 goes to the selected section's row, here the first.
        QCOMPARE(focused(), shell.sidebar()->items()[0]);
        // Back into the page: where focus was.
        press(focused(), Qt::Key_F6);
        QCOMPARE(focused(), inPage);
    }

    // F6 into a page that offers nothing to Tab to lands on its title, with the ring.
    void f6OnAPageWithoutControlsFocusesItsTitle() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // Section 5 is the about page, which has no controls while no about text is set.
        shell.selectSection(5);
        auto *about = qobject_cast<AboutView *>(shell.nav(5)->first());
        QVERIFY(about);
        // The test rests on this: with a text there would be a scroll view to take the focus
        // instead of the title.
        QVERIFY(!about->scroll()); // no about text configured: logo and name only
        shell.sidebar()->items()[5]->setFocus(Qt::TabFocusReason);
        press(focused(), Qt::Key_F6);
        QCOMPARE(focused(), about->titleLabel());
        QCOMPARE(int(iface(focused())->role()), int(QAccessible::Heading));
        // The title was reached by a key, so it must show the ring; the picture taken next is the
        // one that includes it.
        QVERIFY(showsFocusRing(focused()));
        // The frame draws the ring around the title; a click elsewhere takes it away.
        const QImage ringed = about->grab().toImage();
        // The middle of the page, 10 pixels above its lower edge, translated into window
        // coordinates.
        const QPoint empty = about->mapTo(&shell, QPoint(about->width() / 2, about->height() - 10));
        // Sent to the window and not to a widget, so Qt finds the widget under the point as it
        // does for a real mouse.
        QTest::mousePress(shell.windowHandle(), Qt::LeftButton, {}, empty);
        QTest::qWait(0);
        QTest::mouseRelease(shell.windowHandle(), Qt::LeftButton, {}, empty);
        // The click leaves the focus on the title and takes away just the ring.
        QCOMPARE(focused(), about->titleLabel());
        QVERIFY(!showsFocusRing(focused()));
        // The flag alone would not show that the frame was repainted; the picture must have
        // changed too.
        QVERIFY(about->grab().toImage() != ringed);
        // F6 again: back to the sidebar.
        press(focused(), Qt::Key_F6);
        QCOMPARE(focused(), shell.sidebar()->items()[5]);
    }

    // The about text is read by keys: its scroll view is a Tab stop that
    // scrolls with Page Down and shows the ring while it has keyboard focus.
    void aboutTextScrollsByKeysWithItsRing() {
        AdConfig cfg;
        // 80 paragraphs make the text far longer than the page, so Page Down has something to
        // scroll.
        cfg.about_html = QStringLiteral("<p>Ein langer Absatz über Kirondo.</p>").repeated(80);
        // Set before the shell is built, so that the page finds the text when it is made.
        Ads::setCfgForTesting(cfg);
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        shell.selectSection(5);
        auto *about = qobject_cast<AboutView *>(shell.nav(5)->first());
        QVERIFY(about && about->scroll());
        // Taken while the sidebar has yet to hand over the focus; it is the picture without a ring
        // that later ones are compared with.
        const QImage plain = about->grab().toImage();
        shell.sidebar()->items()[5]->setFocus(Qt::TabFocusReason);
        press(focused(), Qt::Key_F6);
        QCOMPARE(focused(), about->scroll());
        QVERIFY(showsFocusRing(focused()));
        QVERIFY(about->grab().toImage() != plain);
        press(focused(), Qt::Key_PageDown);
        // Scrolling by key proves that the text can be read without a mouse.
        QVERIFY(about->scroll()->verticalScrollBar()->value() > 0);
        // Back to the sidebar: the ring goes with the focus.
        about->scroll()->verticalScrollBar()->setValue(0);
        press(focused(), Qt::Key_F6);
        QCOMPARE(focused(), shell.sidebar()->items()[5]);
        // An exact match with the first picture needs the text back at the top, which is why the
        // scroll bar was set to 0 above.
        QCOMPARE(about->grab().toImage(), plain);
        // Clears the program-wide configuration, so pages made later have no about text again.
        Ads::setCfgForTesting(AdConfig());
    }

    // Tab goes through the title bar from left to right, whatever order its
    // controls were made in (the search mode adds "Zurück zu Beliebt" later).
    void titleBarTabsLeftToRight() {
        QWidget window;
        auto *l = new QVBoxLayout(&window);
        auto *search = new SearchView;
        // Fields before and after, as the sidebar and others are in the window.
        l->addWidget(new QLineEdit);
        l->addWidget(new SectionNav(search));
        l->addWidget(new QLineEdit);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // A non-empty query puts the view into search mode, which is when the button back to the
        // popular titles joins the title bar.
        kSearchQuery().set(QStringLiteral("krimi"));
        auto *back = search->backToPopularButton();
        QVERIFY(back);
        const auto actions = search->frame()->actions();
        // The button was created last but has to come first in the bar, so creation order and
        // visible order differ here.
        QCOMPARE(actions.first(), back);
        QTRY_VERIFY(back->isVisible());
        back->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), back);
        press(back, Qt::Key_Tab);
        // Tab must follow the visible order. By creation order, the next stop after this button
        // would lie elsewhere.
        QCOMPARE(focused(), actions.last());
        // The query is shared by the whole program and would put later search views into search
        // mode.
        kSearchQuery().set(QString());
    }

    // The screens' selectors say what they select; their value is the choice.
    void screenSelectorsAreNamed() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        // Opens the programme section; the search view checked alongside it is the first page of
        // section 0.
        shell.selectSection(2);
        auto *search = qobject_cast<SearchView *>(shell.nav(0)->first());
        auto *program = qobject_cast<ProgramView *>(shell.nav(2)->first());
        QVERIFY(search && program);
        // The selectors may not exist as soon as the page does, so the test waits for them.
        QTRY_VERIFY(search->channelSelect() && program->channelSelect() && program->daySelect());
        // Two of the selectors share the name "Sender". The name says what is chosen and the value
        // says which one.
        const QList<QPair<Select *, QString>> selectors{
            {search->channelSelect(), QStringLiteral("Sender")},
            {program->channelSelect(), QStringLiteral("Sender")},
            {program->daySelect(), QStringLiteral("Tag")},
        };
        for (const auto &[select, name] : selectors) {
            auto *i = iface(select);
            QCOMPARE(int(i->role()), int(QAccessible::ComboBox));
            QCOMPARE(i->text(QAccessible::Name), name);
            QCOMPARE(i->text(QAccessible::Value), select->currentLabel());
            // An empty label would satisfy the comparison above while reading out nothing.
            QVERIFY(!select->currentLabel().isEmpty());
            // Closed, a combo box shows its value only through its text (AT-SPI has no value text).
            auto *t = i->textInterface();
            QVERIFY(t);
            // The text interface must return the same label as the value, over its full length.
            QCOMPARE(t->text(0, t->characterCount()), select->currentLabel());
        }
    }

    void seriesFilterIsNamed() {
        // The view is neither shown nor loaded: role and name must be there from the moment it is
        // built.
        SeriesListView view(1, QStringLiteral("Das Erste"));
        auto *i = iface(view.filterField());
        QCOMPARE(int(i->role()), int(QAccessible::EditableText));
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("Serien filtern"));
    }

    void selectorIsAComboBox() {
        QWidget window;
        auto *l = new QVBoxLayout(&window);
        auto *nav = new SectionNav(new QWidget);
        l->addWidget(nav);
        window.resize(400, 400);
        window.show();
        // Stays an invalid QVariant until the callback runs, so the comparisons below prove that a
        // choice was reported.
        QVariant chosen;
        auto *sel = new Select(
            QVariant(1), {{QVariant(1), QStringLiteral("Eins")}, {QVariant(2), QStringLiteral("Zwei")}},
            [&](QVariant v) { chosen = v; }, 150, nav->first());
        sel->setAccessibleName(QStringLiteral("Sender"));
        sel->show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *i = iface(sel);
        QCOMPARE(int(i->role()), int(QAccessible::ComboBox));
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("Sender"));
        QCOMPARE(i->text(QAccessible::Value), QStringLiteral("Eins"));
        QVERIFY(i->state().expandable && !i->state().expanded);
        sel->setFocus(Qt::TabFocusReason);
        // Down on the closed box opens the list and puts the focus on the row of the current
        // value.
        press(sel, Qt::Key_Down);
        QVERIFY(sel->isOpen());
        QVERIFY(i->state().expanded);
        // Focus on the selected row; Down, Return chooses the next.
        QCOMPARE(focused(), sel->rows().at(0));
        QVERIFY(iface(sel->rows().at(0))->state().selected);
        QCOMPARE(int(iface(sel->rows().at(1))->role()), int(QAccessible::ListItem));
        // The focus starts on "Eins", so one step down and Return choose "Zwei", whose value is 2.
        press(focused(), Qt::Key_Down);
        press(focused(), Qt::Key_Return);
        QCOMPARE(chosen, QVariant(2));
        QVERIFY(!sel->isOpen());
        // The focus comes back to the box and is not lost with the closed list.
        QCOMPARE(focused(), sel);
        // After a click the box shows no ring; after a key it does.
        QVERIFY(sel->property("focusRing").toBool());
        // The same round by mouse: open, then click the first row, which sets the value back to 1.
        QTest::mouseClick(sel, Qt::LeftButton);
        QVERIFY(sel->isOpen());
        QTest::mouseClick(sel->rows().at(0), Qt::LeftButton);
        // Closing after a click may take another turn of the event loop, so the test waits for it.
        QTRY_VERIFY(!sel->isOpen());
        QCOMPARE(chosen, QVariant(1));
        QCOMPARE(focused(), sel);
        // The box has the focus, but it was last used with the mouse, so the ring stays away.
        QVERIFY(!sel->property("focusRing").toBool());
    }

    void chipsAndFacts() {
        int taps = 0;
        // A chip with a callback is a button. The one below has none and must read as plain text.
        Chip series(QStringLiteral("Tatort"), QStringLiteral("movie"), [&] { ++taps; });
        Chip channel(QStringLiteral("Das Erste"), QStringLiteral("tv"));
        QCOMPARE(int(iface(&series)->role()), int(QAccessible::Button));
        QCOMPARE(iface(&series)->text(QAccessible::Name), QStringLiteral("Tatort"));
        iface(&series)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(taps, 1);
        QTest::keyClick(&series, Qt::Key_Return);
        QTest::keyClick(&series, Qt::Key_Space);
        // One press action, one Return and one Space make three calls, so each way triggers the
        // callback exactly once.
        QCOMPARE(taps, 3);
        QCOMPARE(int(iface(&channel)->role()), int(QAccessible::StaticText));
        // A chip that does nothing must not offer a press action and takes no focus, so Tab passes
        // it by.
        QVERIFY(!iface(&channel)->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        QCOMPARE(channel.focusPolicy(), Qt::NoFocus);
    }

    // ---- journeys by keys alone against the demo service ---------------------

    void searchOpenDownloadRateAndBack() {
        // A real service process, stopped by its destructor when the test function returns, also
        // after a failed check.
        test::DemoServiceProcess svc;
        QVERIFY2(svc.start(), qPrintable(svc.errorString()));
        // The settings must point at the started service before anything is requested. Clearing
        // the Api cache then keeps answers from an earlier service out.
        Settings::setCurrent(svc.settings());
        Api::clearCacheForTesting();
        // Blocks until the download manager is ready, since its count is read next.
        QCoro::waitFor(DownloadManager::instance().init());
        // The manager lives as long as the program and may already hold downloads, so the test
        // later checks for one more and not for a fixed number.
        const auto downloadsBefore = DownloadManager::instance().downloads().size();

        Shell shell;
        shell.resize(1100, 760);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        shell.searchField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(shell.searchField(), QStringLiteral("Folge"));
        press(shell.searchField(), Qt::Key_Return);
        auto *search = qobject_cast<SearchView *>(shell.nav(0)->first());
        QVERIFY(search);
        // The results come over HTTP from another process, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(search->resultsArea() && !search->items().empty(), 20000);
        PaintedList *list = search->resultsArea()->list();

        // Into the page, Tab to the list, one down, Return opens the detail.
        press(focused(), Qt::Key_F6);
        QVERIFY(tabUntil([&](QWidget *w) { return w == list; }));
        // Moves off the first result, so the test can tell whether the chosen item is opened or
        // just the first.
        press(list, Qt::Key_Down);
        const int opened = list->currentItem();
        QVERIFY(opened > 0);
        // Read before the detail opens, to compare what was announced with what is shown.
        const QString name = iface(list)->child(opened)->text(QAccessible::Name);
        press(list, Qt::Key_Return);
        QCOMPARE(shell.nav(0)->depth(), 2);
        auto *detail = qobject_cast<DetailView *>(shell.nav(0)->top());
        QVERIFY(detail);
        // The screen of the item that was current, whose name began with its title.
        const auto &area = *search->resultsArea();
        // In a grid, position and item index are the same. In a table the position goes through
        // the sort order first: if sorted() begins 4, 0, 2, row 1 is item 0.
        const Json &want = search->items()[std::size_t(area.gridShown() ? opened : area.sorted()[opened])];
        QCOMPARE(detail->itemId(), readInt(*member(want, "id")));
        QVERIFY(name.startsWith(textOf(want, "title")));
        QVERIFY(detail->isAncestorOf(focused())); // focus followed into the new screen
        // The button appears once the item's details have arrived from the service.
        QTRY_VERIFY_WITH_TIMEOUT(detail->downloadButton(), 20000);
        // Every Tab stop once round shows a ring of its own: none is a bare scroll area.
        for (QWidget *stop : tabRound()) {
            // Painted lists draw their own ring. Any other scroll area in the Tab order would be a
            // stop where nothing shows the focus.
            const bool bare = qobject_cast<QAbstractScrollArea *>(stop) && !qobject_cast<PaintedList *>(stop);
            QVERIFY2(!bare, qPrintable(stop->objectName()));
        }

        // Title and description read as text.
        auto *title = iface(detail->findChild<QWidget *>(QStringLiteral("detailTitle")));
        QCOMPARE(int(title->role()), int(QAccessible::StaticText));
        QCOMPARE(title->text(QAccessible::Name), textOf(*detail->item(), "title"));
        QVERIFY(title->textInterface());
        // Assistive technology can read the title as a name or as text; both ways must give the
        // full title.
        QCOMPARE(title->textInterface()->text(0, title->textInterface()->characterCount()),
                 textOf(*detail->item(), "title"));

        // Open the menu with Return, Down to the second quality, Return downloads.
        auto *menu = detail->downloadButton();
        // The menu's button is looked for by Tab, so the test also proves that it can be reached
        // that way.
        QVERIFY(tabUntil([&](QWidget *w) { return w == menu->button(); }));
        auto *button = iface(menu->button());
        QVERIFY(button->state().expandable && !button->state().expanded);
        press(menu->button(), Qt::Key_Return);
        QVERIFY(menu->isOpen());
        QVERIFY(button->state().expanded);
        QCOMPARE(focused(), menu->rows().at(0));
        QCOMPARE(int(iface(menu->rows().at(0))->role()), int(QAccessible::MenuItem));
        QCOMPARE(int(iface(menu->menuPanel())->role()), int(QAccessible::PopupMenu));
        // Takes the second quality if there is one, to prove that Down works, and otherwise the
        // first.
        const int pick = menu->rows().size() > 1 ? 1 : 0;
        if (pick == 1) press(focused(), Qt::Key_Down);
        QCOMPARE(focused(), menu->rows().at(pick));
        // Noted before Return closes the menu, because the announcement is compared with it.
        const QString quality = menu->rows().at(pick)->label();
        press(focused(), Qt::Key_Return);
        QVERIFY(!menu->isOpen());
        // The download is registered at once; the test does not wait for the file itself.
        QCOMPARE(DownloadManager::instance().downloads().size(), downloadsBefore + 1);
        // Focus stays on the button, the notice is announced without taking it.
        QCOMPARE(focused(), menu->button());
        bool alerted = false;
        // Focus events lie in the same log, so all entries are searched. Type and text must both
        // match, including the name of the chosen quality.
        for (const auto &e : g_seen)
            alerted |=
                e.type == QAccessible::Alert && e.name == QStringLiteral("Download gestartet: ") + quality;
        QVERIFY(alerted);
        // Escape closes a menu opened by keys and hands focus back as well.
        press(menu->button(), Qt::Key_Space);
        QVERIFY(menu->isOpen());
        // The key goes to the open menu's focused row, not to the button, and must still close the
        // menu.
        press(focused(), Qt::Key_Escape);
        QVERIFY(!menu->isOpen());
        QCOMPARE(focused(), menu->button());

        // Rate with keys: the stars are one control, then "Bewerten".
        auto *box = detail->ratingBox();
        auto *stars = box->starRating();
        QVERIFY(tabUntil([&](QWidget *w) { return w == stars; }));
        auto *slider = iface(stars);
        QCOMPARE(int(slider->role()), int(QAccessible::Slider));
        // The stars have no accessible children: they are one slider with one value, not five
        // separate controls.
        QCOMPARE(slider->childCount(), 0);
        press(stars, Qt::Key_End);
        press(stars, Qt::Key_Left);
        press(stars, Qt::Key_Left);
        // One step is half a star: End gives 5, two steps left give 4.
        QCOMPARE(box->chosen(), 4.0);
        press(stars, Qt::Key_Right);
        QCOMPARE(box->chosen(), 4.5);
        // The spoken value uses the German decimal comma, while the value interface gives the
        // plain number 4.5.
        QCOMPARE(slider->text(QAccessible::Value), QStringLiteral("4,5 von 5 Sternen"));
        QCOMPARE(slider->valueInterface()->currentValue().toDouble(), 4.5);
        press(stars, Qt::Key_Tab);
        QCOMPARE(focused(), box->submitButton());
        press(focused(), Qt::Key_Return);
        // Sending the rating is a request to the service, so the answer takes a while to appear.
        QTRY_VERIFY_WITH_TIMEOUT(box->sent(), 20000);
        // Focus stays in the box, on the answer, never in the search field.
        QVERIFY(focused() != shell.searchField());
        // The control that had the focus gives way to the answer. The focus has to move on to it
        // inside the box.
        QVERIFY(box->isAncestorOf(focused()));
        // It shows the keyboard ring, drawn by the box around it, gone when focus leaves.
        QVERIFY(showsFocusRing(focused()));
        // The box's new layout (the answer in place of the stars) is a posted
        // event: the picture is taken of what the person sees once it is done.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The picture with the ring, compared twice below: it must differ once the focus has left
        // and match again when it returns.
        const QImage ringed = box->grab().toImage();
        press(focused(), Qt::Key_Backtab);
        QVERIFY(!box->isAncestorOf(focused()));
        QVERIFY(box->grab().toImage() != ringed);
        press(focused(), Qt::Key_Tab);
        QVERIFY(box->isAncestorOf(focused()));
        // The same picture again shows that the ring is fully redrawn and nothing else in the box
        // has changed.
        QCOMPARE(box->grab().toImage(), ringed);

        // Back: focus returns to the result that opened the screen.
        press(focused(), Qt::Key_Left, Qt::AltModifier);
        // Alt+Left closes the detail, leaving the search page as the only one in the section.
        QCOMPARE(shell.nav(0)->depth(), 1);
        QCOMPARE(focused(), list);
        // The list kept its place while the detail covered it, so the user goes on from the same
        // result.
        QCOMPARE(list->currentItem(), opened);
        QVERIFY(list->focusRingShown());
    }

    void channelsSeriesAndBackByKeys() {
        // Like the journey above, this one needs content from a running service, here for
        // channels, series and episodes.
        test::DemoServiceProcess svc;
        QVERIFY2(svc.start(), qPrintable(svc.errorString()));
        Settings::setCurrent(svc.settings());
        Api::clearCacheForTesting();
        // Replaces the single channel seeded in initTestCase() for the rest of the run, after the
        // settings point at the service.
        QCoro::waitFor(Cache::init());

        Shell shell;
        shell.resize(1100, 760);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // Sidebar: from the search field Tab to the section rows, Down, Return.
        shell.searchField()->setFocus(Qt::TabFocusReason);
        // The selected row is the sidebar's one Tab stop, so Tab from the search field must come
        // to row 0.
        QVERIFY(tabUntil([&](QWidget *w) { return w == shell.sidebar()->items()[0]; }));
        press(focused(), Qt::Key_Down);
        press(focused(), Qt::Key_Return);
        QCOMPARE(shell.selectedSection(), 1);
        auto *channels = qobject_cast<ChannelsView *>(shell.nav(1)->first());
        QVERIFY(channels);
        // The list is created when the channels have loaded, so both its existence and its rows
        // are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(channels->list() && !channels->list()->rows().isEmpty(), 20000);
        press(focused(), Qt::Key_F6);
        QVERIFY(tabUntil([&](QWidget *w) { return w == channels->list(); }));
        auto *rows = iface(channels->list());
        // The accessible list must agree with the visible rows in number and in text.
        QCOMPARE(rows->childCount(), int(channels->list()->rows().size()));
        QCOMPARE(rows->child(1)->text(QAccessible::Name), channels->list()->rows().at(1));
        // Down goes from row 0 to row 1, the channel that is opened and that the way back must
        // return to.
        press(focused(), Qt::Key_Down);
        press(focused(), Qt::Key_Return);
        QCOMPARE(shell.nav(1)->depth(), 2);
        auto *series = qobject_cast<SeriesListView *>(shell.nav(1)->top());
        QVERIFY(series);
        QTRY_VERIFY_WITH_TIMEOUT(series->list() && !series->list()->rows().isEmpty(), 20000);
        QVERIFY(tabUntil([&](QWidget *w) { return w == series->list(); }));
        // Uses the last series, which may lie below the visible part, so the key also has to
        // scroll.
        press(focused(), Qt::Key_End);
        const int last = series->list()->currentItem();
        QCOMPARE(last, int(series->list()->rows().size()) - 1);
        // The whole row must be visible, not just chosen.
        QVERIFY(series->list()->viewport()->rect().contains(series->list()->itemRect(last)));
        press(focused(), Qt::Key_Return);
        QCOMPARE(shell.nav(1)->depth(), 3);
        QVERIFY(qobject_cast<SeriesItemsView *>(shell.nav(1)->top()));
        // The new page takes the focus into itself, so the next key acts there and not on the
        // covered list.
        QVERIFY(shell.nav(1)->top()->isAncestorOf(focused()));
        // Back three ways, each time onto the row that opened the screen:
        // Backspace outside a text field, the mouse's back button, Alt+Left.
        press(focused(), Qt::Key_Backspace);
        QCOMPARE(shell.nav(1)->depth(), 2);
        QCOMPARE(focused(), series->list());
        // Going back restores the row as well as the list, here the last one.
        QCOMPARE(series->list()->currentItem(), last);
        press(focused(), Qt::Key_Return);
        QCOMPARE(shell.nav(1)->depth(), 3);
        // The middle of the page in window coordinates, because the event is sent to the window.
        const QPoint inside = shell.nav(1)->top()->mapTo(&shell, shell.nav(1)->top()->rect().center());
        QTest::mousePress(shell.windowHandle(), Qt::BackButton, {}, inside);
        // Lets the press be handled fully, including any page change, before the release follows.
        QTest::qWait(0);
        QTest::mouseRelease(shell.windowHandle(), Qt::BackButton, {}, inside);
        QCOMPARE(shell.nav(1)->depth(), 2);
        QCOMPARE(focused(), series->list());
        // The third way back, from the series list to the channels, where row 1 must still be
        // current.
        press(focused(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(focused(), channels->list());
        QCOMPARE(channels->list()->currentItem(), 1);
        // In the search field Backspace deletes, and nothing goes back.
        press(focused(), Qt::Key_Return);
        // A page to go back from is open again; without it the last check could not fail.
        QCOMPARE(shell.nav(1)->depth(), 2);
        shell.searchField()->setFocus(Qt::ShortcutFocusReason);
        shell.searchField()->setText(QStringLiteral("krimi"));
        // Puts the cursor behind the last letter with nothing selected, so Backspace removes just
        // that letter.
        shell.searchField()->end(false);
        press(shell.searchField(), Qt::Key_Backspace);
        QCOMPARE(shell.searchField()->text(), QStringLiteral("krim"));
        // Still two pages deep: the search field used the key itself and the page stack did not
        // react to it.
        QCOMPARE(shell.nav(1)->depth(), 2);
    }
};

// The class is defined in this source file, so the code moc makes for it has to be included after
// the definition.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
