/*
 * Tests the boot screen by replacing its start-up loads with gates the test opens by hand, so each
 * stage can be held and inspected. A Script supplies the five callables that Boot takes: four wait
 * on gates, and the fifth records how often it ran and which view was showing. Shown views are
 * numbered: 0 is the loading view, 1 the error, 2 the shell. Outcomes that arrive through the
 * event loop are polled with the QTRY macros. The last test drops the gates and runs the real
 * start-up through runApp against an address that refuses connections.
 */
#include "core/ads.h"
#include "core/cache.h"
#include "core/error.h"
#include "core/settings.h"
#include "support/fakes.h"
#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/app/warm_up.h"
#include "ui/controls/app_error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/controls/loading.h"
#include "ui/navigation/section_nav.h"
#include "ui/theme/theme.h"
#include <QFontDatabase>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <qcoro/qcorosignal.h>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

// A load that finishes when its gate opens (or fails, when told so).
class Gate : public QObject {
    Q_OBJECT
public:
    int started = 0;
    bool fail = false;
    void open() { Q_EMIT opened(); }
    // The counter rises before the wait, so a test sees that a load began while it is still held.
    // Opening releases just the runs already waiting, because a signal is not remembered; a later
    // run needs another open(). The fail flag is read after the wait, so it may change until the
    // gate opens.
    QCoro::Task<> run() {
        ++started;
        co_await qCoro(this, &Gate::opened);
        if (fail) throw Error(QStringLiteral("start-up failed"));
    }
Q_SIGNALS:
    void opened();
};

// The load callables capture this and run on the gates inside, so a Script has to be declared
// before its Boot and outlive it.
struct Script {
    Gate cache, ads, downloads, prefs;
    int reviews = 0;
    bool shellShownAtReview = false;
    // Set by the test once Boot exists. It turns null when the Boot is deleted, so the review step
    // can check it without touching a dead widget.
    QPointer<Boot> boot;
    Boot::Loads loads() {
        // Boot takes the loads by position, with the review step last. That step has no gate and
        // finishes as soon as it is called.
        return {[this] { return cache.run(); }, [this] { return ads.run(); },
                [this] { return downloads.run(); }, [this] { return prefs.run(); },
                [this]() -> QCoro::Task<> {
                    ++reviews;
                    // Notes the view at the moment of the call, which proves the order of switch
                    // and review and not merely that both happened.
                    shellShownAtReview = boot && boot->shownView() == 2;
                    co_return;
                }};
    }
    void openAll() {
        for (Gate *g : {&cache, &ads, &downloads, &prefs})
            g->open();
    }
};

} // namespace

class TestBoot : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
    QTemporaryDir m_home;
private Q_SLOTS:
    void initTestCase() {
        m_fakes = test::installFakes();
        m_fakes.standardFolders->folder = m_home.path();
        SectionNav::setAnimationMs(0);
    }
    // Runs before each test and each data row, so the dark row of loadingViewLooks does not colour
    // what follows.
    void init() { kAppTheme().set(AppTheme::light); }

    // First in this file: no boot screen has been painted before it.
    void preparationWaitsForTheFirstFrameNotForTheLoads() {
        // Static, so the captureless step can reach it, and it still exists if the step runs after
        // this function has returned.
        static int lateRuns = 0;
        WarmUp::addLateStep([] { ++lateRuns; });
        Script s;
        Boot boot(nullptr, s.loads());
        // One turn of the event loop lets the loads begin although the window has not been shown.
        QCoreApplication::processEvents();
        QCOMPARE(s.cache.started, 1);
        // Not on screen yet: nothing is prepared ahead of the first frame.
        QVERIFY(!WarmUp::started());
        // Id 0 belongs to the first font the application registers, so an empty list means none
        // has been added.
        QVERIFY(QFontDatabase::applicationFontFamilies(0).isEmpty());
        boot.resize(900, 650);
        boot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&boot));
        QTRY_VERIFY(WarmUp::started());
        // The icon font is registered while all four loads still wait.
        QTRY_VERIFY(!QFontDatabase::applicationFontFamilies(0).isEmpty());
        QCOMPARE(QFontDatabase::applicationFontFamilies(0).value(0), QStringLiteral("Material Icons"));
        QCOMPARE(boot.shownView(), 0);
        // Looking things up in the icon theme waits for what follows the boot screen.
        QVERIFY(!WarmUp::lateStarted());
        QCOMPARE(lateRuns, 0);
        s.openAll();
        QTRY_COMPARE(boot.shownView(), 2);
        QTRY_COMPARE(lateRuns, 1);
    }

    void waitsForAllFourThenShowsShellThenAsksReview() {
        Script s;
        Boot boot(nullptr, s.loads());
        s.boot = &boot;
        QCOMPARE(boot.shownView(), 0);
        // All four start side by side, before any finishes.
        QTRY_COMPARE(s.prefs.started, 1);
        // Waiting for the last of the four was enough; the other counts are compared without
        // polling.
        QCOMPARE(s.cache.started, 1);
        QCOMPARE(s.ads.started, 1);
        QCOMPARE(s.downloads.started, 1);
        // Opened in a different order from the list, with ads held back: three finished loads must
        // not be taken for the full set.
        s.prefs.open();
        s.cache.open();
        s.downloads.open();
        QCoreApplication::processEvents();
        QVERIFY(!boot.ready());
        QCOMPARE(boot.shownView(), 0);
        QCOMPARE(s.reviews, 0);
        s.ads.open();
        QTRY_VERIFY(boot.ready());
        QCOMPARE(boot.shownView(), 2);
        QVERIFY(boot.shell());
        QCOMPARE(s.reviews, 1);
        QVERIFY(s.shellShownAtReview);
    }

    void failureShowsErrorAndRetryRunsAllAgain() {
        Script s;
        s.ads.fail = true;
        Boot boot(nullptr, s.loads());
        s.boot = &boot;
        QTRY_COMPARE(s.ads.started, 1);
        // The other three succeed here, so a single failing load is enough to bring up the error
        // view.
        s.openAll();
        QTRY_VERIFY(boot.failed());
        QCOMPARE(boot.shownView(), 1);
        auto *err = boot.findChild<AppError *>();
        // The window is not shown in this test, so isVisible() would be false; isVisibleTo() asks
        // whether the panel would show along with boot.
        QVERIFY(err && err->isVisibleTo(&boot));
        // The panel has its own wording; the text thrown by the gate does not appear.
        QCOMPARE(err->message(), QStringLiteral("Keine Verbindung zum Server"));
        QCOMPARE(s.reviews, 0);
        // Cleared before the click, or the second run would throw again.
        s.ads.fail = false;
        QTest::mouseClick(err->retryButton(), Qt::LeftButton);
        // The loading view shows again at once while the four run anew.
        QCOMPARE(boot.shownView(), 0);
        QVERIFY(!boot.failed());
        // Two each: the first run and the retry. Loads that had succeeded are repeated too.
        QCOMPARE(s.cache.started, 2);
        QCOMPARE(s.ads.started, 2);
        QCOMPARE(s.downloads.started, 2);
        QCOMPARE(s.prefs.started, 2);
        s.openAll();
        QTRY_VERIFY(boot.ready());
        QCOMPARE(s.reviews, 1);
    }

    void goneBeforeTheLoadsEndDoesNothing() {
        Script s;
        auto *boot = new Boot(nullptr, s.loads());
        s.boot = boot;
        QTRY_COMPARE(s.cache.started, 1);
        // The four loads are still suspended in the gates, so opening them afterwards must neither
        // reach the deleted screen nor ask for a review.
        delete boot;
        s.openAll();
        QCoreApplication::processEvents();
        QCOMPARE(s.reviews, 0);
    }

    void loadingViewLooks_data() {
        QTest::addColumn<bool>("darkMode");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void loadingViewLooks() {
        QFETCH(bool, darkMode);
        kAppTheme().set(darkMode ? AppTheme::dark : AppTheme::light);
        Script s;
        Boot boot(nullptr, s.loads());
        boot.resize(900, 650);
        auto *logo = boot.logo();
        QCOMPARE(logo->size(), QSize(84, 84));
        QCOMPARE(logo->color(), darkMode ? QColor(Qt::white) : QColor(0x1A, 0x1A, 0x1A));
        QStringList texts;
        for (auto *l : boot.findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Kirondo")));
        QVERIFY(texts.contains(QString::fromUtf8("Suchmaschine für Mediatheken")));
        auto *spinner = boot.findChild<Spinner *>();
        QVERIFY(spinner);
        QCOMPARE(spinner->radius(), 10);
        // grab() renders without showing the window. The pixel near the corner lies away from the
        // logo and texts, so it gives the background colour.
        const QImage shot = boot.grab().toImage();
        QCOMPARE(QColor(shot.pixel(5, 5)), darkMode ? QColor(0x1C, 0x1C, 0x1E) : QColor(Qt::white));
        // Top to bottom: logo, title, subtitle, spinner with the listed gaps.
        boot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&boot));
        QLabel *title = nullptr, *subtitle = nullptr;
        for (auto *l : boot.findChildren<QLabel *>()) {
            if (l->text() == QStringLiteral("Kirondo"))
                title = l;
            else if (l->text().startsWith(QStringLiteral("Suchmaschine")))
                subtitle = l;
        }
        QVERIFY(title && subtitle);
        // QRect::bottom() is y + height - 1, hence the added 1. A logo at y 200 with height 84 has
        // bottom 283, so the title would start at 283 + 1 + 20 = 304.
        QCOMPARE(title->y(), logo->geometry().bottom() + 1 + 20);
        QCOMPARE(subtitle->y(), title->geometry().bottom() + 1 + 6);
        QCOMPARE(spinner->y(), subtitle->geometry().bottom() + 1 + 28);
        s.openAll();
        QTRY_VERIFY(boot.ready());
    }

    void realLoadsWithoutNetworkReachTheShell() {
        // A port that refuses connections: nothing listens there any more.
        quint16 deadPort;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            deadPort = probe.serverPort();
        }
        Settings dead = Settings::current();
        dead.apiBase = QStringLiteral("http://127.0.0.1:%1/v2").arg(deadPort);
        dead.siteBase = QStringLiteral("http://127.0.0.1:%1").arg(deadPort);
        Settings::setCurrent(dead);
        // Emptied so that the launch counter starts from nothing and must end at exactly 1.
        m_fakes.prefs->values.clear();
        QWidget window;
        window.resize(1000, 700);
        window.show();
        App *app = nullptr;
        auto entry = [&]() -> QCoro::Task<> { app = co_await runApp(&window); }();
        QTRY_VERIFY(app);
        Boot *boot = app->frame()->boot();
        // The real loads get 20 seconds instead of the usual five of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(boot->ready(), 20000);
        QCOMPARE(boot->shownView(), 2);
        QVERIFY(Cache::ch().empty() || Cache::ch().is_array());
        QCOMPARE(Ads::cfg(), AdConfig());
        // The review helper ran once after the switch: it counted this start.
        QTRY_VERIFY(m_fakes.prefs->contains(QStringLiteral("launch_count")));
        // std::get throws when the variant holds another type, so this checks the stored type as
        // well as the number.
        QCOMPARE(std::get<qint64>(m_fakes.prefs->values.value(QStringLiteral("launch_count"))), qint64(1));
    }
};

QTEST_MAIN(TestBoot)
#include "test_boot.moc"
