/*
 * Drives the application shell through mouse and key events and direct calls, and checks section
 * switching, search, shortcuts, Tab order, and the download badge and notice. Each case builds its
 * own Shell, but the search query, the settings and the download manager are shared by the whole
 * process, so what one case leaves there is seen by the next. The fakes and an unreachable server
 * address are installed once, before the first Shell exists, and the query is emptied before each
 * case. Cases that add a listener to the query or start downloads undo that before they return.
 */
#include "core/download_manager.h"
#include "core/settings.h"
#include "section_window.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "ui/controls/select.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/shell/shell.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <algorithm>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;

namespace {
// The label is made without a parent; the tests hand it to a section's nav with push() and later
// recognise it by its pointer.
QWidget *screen(const QString &name) {
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}
} // namespace

class TestShell : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
    // A member rather than a local, because the directory is deleted with this object and has to
    // be there until the last case has run.
    QTemporaryDir m_downloads;
private Q_SLOTS:
    void initTestCase() {
        // The fakes have to be in place before any Shell is built, since its constructor already
        // creates the first section's screen.
        m_fakes = test::installScreenFakes(m_downloads);
        // The section screens load at once; they reach only a dead loopback port.
        Settings s = Settings::current();
        s.apiBase = QStringLiteral("http://127.0.0.1:9/v2");
        s.siteBase = QStringLiteral("http://127.0.0.1:9");
        // The two addresses are changed on a copy of the current settings, so the other fields
        // keep their values; nothing takes effect until this call.
        Settings::setCurrent(s);
    }
    // The query outlives every Shell. A leftover "krimi" would make the next submit of "krimi" no
    // change at all, and its listeners would stay silent.
    void init() { kSearchQuery().set(QString()); }

    // A fresh shell selects section 0 and already has a nav of depth 1 for each section. The depth
    // counts the first page whether or not its screen has been built yet.
    void sixSectionsCreatedAtOnce() {
        Shell shell;
        QCOMPARE(shell.selectedSection(), 0);
        QStringList labels;
        for (auto *item : shell.sidebar()->items())
            labels << item->label();
        // The order matters as much as the words, because other cases address the rows by index,
        // for example 4 for Downloads and 5 for the last row.
        QCOMPARE(labels, (QStringList{QStringLiteral("Beliebt"), QStringLiteral("Sender"),
                                      QStringLiteral("Programm"), QStringLiteral("Kategorien"),
                                      QStringLiteral("Downloads"), QString::fromUtf8("Über")}));
        for (int i = 0; i < Shell::kSections; ++i) {
            QVERIFY(shell.nav(i));
            QCOMPARE(shell.nav(i)->depth(), 1);
        }
        // The shell has been neither shown nor resized here, so the width must hold from
        // construction on.
        QCOMPARE(shell.sidebar()->width(), 232);
        QCOMPARE(shell.searchField()->placeholderText(), QStringLiteral("Suchen"));
        QVERIFY(shell.searchField()->isClearButtonEnabled());
    }

    void hiddenSectionsFollowTheFirstFrame() {
        Shell shell;
        // Only the shown section's screen is built with the shell.
        QVERIFY(shell.nav(0)->firstScreenCreated());
        // This has to be checked before show(): the first frame starts the background building,
        // and afterwards the answer would depend on timing.
        for (int i = 1; i < Shell::kSections; ++i)
            QVERIFY(!shell.nav(i)->firstScreenCreated());
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // Once the shell is on screen, the others are built in the background.
        QTRY_VERIFY(std::all_of(shell.navs().begin(), shell.navs().end(),
                                [](SectionNav *n) { return n->firstScreenCreated(); }));
        // Building a screen late must not count as a push, so the depth is still 1 and there is
        // nothing to go back to.
        for (int i = 0; i < Shell::kSections; ++i)
            QCOMPARE(shell.nav(i)->depth(), 1);
    }

    // Covers a click that arrives while the background building may still be under way. There is
    // no wait for exposure after show(), so the press comes as early as it can.
    void sectionChosenEarlyIsBuiltAtOnce() {
        QWidget window;
        // The shell is a child of a plain window, which also deletes it. Events sent to that
        // window have to find the sidebar row by position.
        auto *shell = new Shell(&window);
        shell->resize(1000, 700);
        window.resize(1000, 700);
        QVERIFY(!shell->nav(5)->firstScreenCreated());
        window.show();
        // Clicked before its turn (it is built last): the section shows its
        // screen, not an empty page.
        QWidget *row = shell->sidebar()->items()[5];
        // The press goes to the native window, so the centre of the row is translated into window
        // coordinates first.
        const QPoint at = row->mapTo(&window, row->rect().center());
        // windowHandle() is null until the native window exists, so this cannot come before
        // show().
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        // A turn of the event loop between press and release lets queued work run in the middle of
        // the click, as it would with a real hand.
        QCoreApplication::processEvents();
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(shell->selectedSection(), 5);
        QVERIFY(shell->nav(5)->firstScreenCreated());
        QVERIFY(shell->nav(5)->first() && shell->nav(5)->first()->isVisible());
    }

    // The column is the section the user is in when submitting. The three extra pages lie in
    // section 0 in both rows.
    void submitFromDeepInAnotherSection_data() {
        QTest::addColumn<int>("section");
        QTest::newRow("three deep in section 0") << 0;
        QTest::newRow("in another section") << 2;
    }
    // A submit from any place selects section 0, takes its stack back to the first page and stores
    // the trimmed text as the query.
    void submitFromDeepInAnotherSection() {
        QFETCH(int, section);
        Shell shell;
        shell.show();
        QStringList seen;
        // Records the value at each notification, so the list shows how often the listeners ran as
        // well as what they saw.
        const auto h = kSearchQuery().addListener([&] { seen << kSearchQuery().value(); });
        shell.nav(0)->push(screen(QStringLiteral("a")));
        shell.nav(0)->push(screen(QStringLiteral("b")));
        shell.nav(0)->push(screen(QStringLiteral("c")));
        // The first page and three pushed ones: 1 + 3 = 4.
        QCOMPARE(shell.nav(0)->depth(), 4);
        shell.selectSection(section);
        shell.searchField()->setFocus();
        QTest::keyClicks(shell.searchField(), QStringLiteral("  krimi  "));
        QTest::keyClick(shell.searchField(), Qt::Key_Return);
        QCOMPARE(shell.selectedSection(), 0);
        QCOMPARE(shell.nav(0)->depth(), 1);
        // "  krimi  " was trimmed to "krimi" before it was stored. A single entry also proves that
        // the nine keystrokes notified nobody; only Return did.
        QCOMPARE(seen, QStringList{QStringLiteral("krimi")});
        QCOMPARE(kSearchQuery().value(), QStringLiteral("krimi"));
        // The same query again (after trimming) notifies nobody.
        shell.searchField()->setText(QStringLiteral("krimi "));
        QTest::keyClick(shell.searchField(), Qt::Key_Return);
        QCOMPARE(seen.size(), 1);
        // Trimming applies to the stored query and not to the field, which keeps the trailing
        // blank as typed.
        QCOMPARE(shell.searchField()->text(), QStringLiteral("krimi "));
        // The listener refers to the local list, while the query lives on after this function, so
        // it must be removed before the list is gone.
        kSearchQuery().removeListener(h);
    }

    void blankSubmitEmptiesTheField() {
        Shell shell;
        // Gives the query a value first, so that the blank submit below is a real change from
        // "tatort" to empty.
        shell.submitSearch(QStringLiteral("tatort"));
        shell.searchField()->setText(QStringLiteral("   "));
        // Three blanks trim to nothing, and an empty query makes the shell empty the field too, so
        // the blanks do not stay behind.
        shell.submitSearch(shell.searchField()->text());
        QCOMPARE(kSearchQuery().value(), QString());
        QCOMPARE(shell.searchField()->text(), QString());
    }

    // The field follows the query in one direction only: when the query becomes empty, the field
    // is emptied. Other values set from outside are not copied into it.
    void queryClearedElsewhereEmptiesTheField() {
        Shell shell;
        // submitSearch() takes its text as an argument, so the field is filled by hand to match.
        shell.searchField()->setText(QStringLiteral("tatort"));
        shell.submitSearch(QStringLiteral("tatort"));
        QCOMPARE(shell.searchField()->text(), QStringLiteral("tatort"));
        kSearchQuery().set(QString()); // "Zurück zu Beliebt"
        QCOMPARE(shell.searchField()->text(), QString());
        // Another value leaves the field alone.
        shell.searchField()->setText(QStringLiteral("x"));
        kSearchQuery().set(QStringLiteral("y"));
        QCOMPARE(shell.searchField()->text(), QStringLiteral("x"));
    }

    // Each section keeps its own stack. Leaving section 1 only hides it, so the pushed page is
    // still on top, and is the same object, when the user returns.
    void switchingKeepsStacksAndReclickDoesNotPop() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QTest::mouseClick(shell.sidebar()->items()[1], Qt::LeftButton);
        QCOMPARE(shell.selectedSection(), 1);
        QVERIFY(shell.sidebar()->items()[1]->selected());
        QVERIFY(!shell.sidebar()->items()[0]->selected());
        auto *series = screen(QStringLiteral("series"));
        shell.nav(1)->push(series);
        QTest::mouseClick(shell.sidebar()->items()[2], Qt::LeftButton);
        QVERIFY(!shell.nav(1)->isVisible());
        QVERIFY(shell.nav(2)->isVisible());
        QTest::mouseClick(shell.sidebar()->items()[1], Qt::LeftButton);
        QCOMPARE(shell.nav(1)->top(), series);
        QVERIFY(series->isVisible());
        // Clicking the selected row again changes nothing.
        QTest::mouseClick(shell.sidebar()->items()[1], Qt::LeftButton);
        // The first page plus the pushed one. A reselect that went back to the start would give 1.
        QCOMPARE(shell.nav(1)->depth(), 2);
        QCOMPARE(shell.nav(1)->top(), series);
        // Keyboard: Space on a row selects it.
        QTest::keyClick(shell.sidebar()->items()[3], Qt::Key_Space);
        QCOMPARE(shell.selectedSection(), 3);
    }

    void keyboardShortcuts() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        // Keyboard focus and shortcuts depend on the window being active, so no key is sent before
        // that.
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        shell.nav(0)->push(screen(QStringLiteral("detail")));
        QCOMPARE(shell.nav(0)->depth(), 2);
        // With the focus on a sidebar row, Alt+Left is shown to go back one page even from outside
        // the page itself.
        shell.sidebar()->items()[0]->setFocus();
        QTest::keyClick(&shell, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(shell.nav(0)->depth(), 1);
        QTest::keyClick(&shell, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), shell.searchField());
        // Escape closes a list open in the visible section.
        auto *sel = new Select(
            QVariant(1), {{QVariant(1), QStringLiteral("Eins")}}, [](QVariant) {}, 150);
        auto *page = new QWidget;
        auto *l = new QVBoxLayout(page);
        l->addWidget(sel);
        shell.nav(0)->push(page);
        sel->open();
        QVERIFY(sel->isOpen());
        shell.searchField()->setFocus(); // the sidebar does not close the list
        QVERIFY(sel->isOpen());
        // The key goes to the search field, yet it has to close a list that lives in a page of the
        // visible section, so the shell must pass Escape on to that section.
        QTest::keyClick(shell.searchField(), Qt::Key_Escape);
        QVERIFY(!sel->isOpen());
    }

    void tabReachesTheSidebarControls() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        shell.searchField()->setFocus();
        QList<QWidget *> reached;
        // The loop does not look for the end of the Tab chain. Going round more than once does no
        // harm, as the checks below only ask whether a widget was reached.
        for (int i = 0; i < 40; ++i) {
            // Each key is sent to the widget that has the focus at that moment, so the walk
            // follows the chain step by step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget();
        }
        // The section rows are one Tab stop (the selected row); arrows reach the rest.
        const auto items = shell.sidebar()->items();
        QVERIFY(reached.contains(items[0]));
        for (int i = 1; i < items.size(); ++i)
            QVERIFY(!reached.contains(items[i]));
        for (auto *b : shell.sidebar()->bottom()->buttons())
            QVERIFY(reached.contains(b));
        items[0]->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // Five steps down from row 0 end on row 5, the last of the six.
        QCOMPARE(QApplication::focusWidget(), items[5]);
        // Return on a focused row selects it.
        QTest::keyClick(items[5], Qt::Key_Return);
        QCOMPARE(shell.selectedSection(), 5);
    }

    // A click in the sidebar is not a click outside that closes the list. While another section is
    // shown, the list stays open but its panel is hidden; coming back shows the panel again.
    void sidebarClickKeepsTheListOpenAcrossSections() {
        Shell shell;
        shell.resize(1000, 700);
        shell.show();
        auto *sel = new Select(
            QVariant(1), {{QVariant(1), QStringLiteral("Eins")}}, [](QVariant) {}, 150);
        auto *page = new QWidget;
        (new QVBoxLayout(page))->addWidget(sel);
        // The page is pushed while section 0 is still selected, so a nav must accept pages when it
        // is not visible.
        shell.nav(2)->push(page);
        shell.selectSection(2);
        sel->open();
        QTest::mouseClick(shell.sidebar()->items()[3], Qt::LeftButton);
        QVERIFY(sel->isOpen());
        QVERIFY(!sel->panel()->isVisible());
        QTest::mouseClick(shell.sidebar()->items()[2], Qt::LeftButton);
        QVERIFY(sel->isOpen());
        QVERIFY(sel->panel()->isVisible());
    }

    void downloadsBadgeCounts() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response silent;
        // The server never replies, so both downloads stay active until they are cancelled and the
        // count cannot drop by itself between two checks.
        silent.neverAnswer = true;
        server.route("GET", "/v1.mp4", silent);
        server.route("GET", "/v2.mp4", silent);
        auto &dm = DownloadManager::instance();
        Shell shell;
        auto *badgeRow = shell.sidebar()->items()[4];
        // No active download gives an empty badge and not "0".
        QCOMPARE(badgeRow->badge(), QString());
        dm.startDownload(std::nullopt, QStringLiteral("Eins"), server.baseUrl() + QStringLiteral("/v1.mp4"));
        QTRY_COMPARE(badgeRow->badge(), QStringLiteral("1"));
        dm.startDownload(std::nullopt, QStringLiteral("Zwei"), server.baseUrl() + QStringLiteral("/v2.mp4"));
        QTRY_COMPARE(badgeRow->badge(), QStringLiteral("2"));
        // Taken before the first cancel, so that both ids come from the same state of the list.
        const auto list = dm.downloads();
        dm.cancelDownload(list.at(0)->id);
        QTRY_COMPARE(badgeRow->badge(), QStringLiteral("1"));
        dm.cancelDownload(list.at(1)->id);
        QTRY_COMPARE(badgeRow->badge(), QString());
        // The manager is shared between cases, so nothing may still be running when the next one
        // starts.
        QCOMPARE(dm.activeCount(), 0);
    }

    // A failed download says why in a notice, in whichever section is shown.
    void failedDownloadNotice() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response gone;
        gone.status = 404;
        server.route("GET", "/gone.mp4", gone);
        auto &dm = DownloadManager::instance();
        Shell shell;
        shell.resize(900, 600);
        shell.show();
        shell.selectSection(2);
        // Searches again on every call, which QTRY_COMPARE needs while it polls, and looks only in
        // the overlay of section 2, the one on show.
        const auto notices = [&] {
            return shell.nav(2)->overlay()->findChildren<QWidget *>("downloadNotice");
        };
        QCOMPARE(notices().size(), 0);
        dm.startDownload(QStringLiteral("S"), QStringLiteral("Weg"),
                         server.baseUrl() + QStringLiteral("/gone.mp4"));
        QTRY_COMPARE(notices().size(), 1);
        // The name joins the download's title and the reason; status 404 is worded as no longer
        // available, with the code in brackets.
        QCOMPARE(notices().first()->accessibleName(),
                 QString::fromUtf8("Download fehlgeschlagen: „Weg\" – Nicht mehr verfügbar (HTTP 404)"));
        // Section 0 was selected when the shell was built but is not shown now, so it must not
        // have received the notice.
        QCOMPARE(shell.nav(0)->overlay()->findChildren<QWidget *>("downloadNotice").size(), 0);
        dm.removeDownload(dm.downloads().front()->id);
    }
};

// The macro supplies main() with a QApplication. The .moc file is included below because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
