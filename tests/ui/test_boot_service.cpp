// The boot screen in front of the program's own content service: the real
// kirondo-service over generated film lists, files and loopback servers.
#include "../core/task_outcome.h"
#include "core/api.h"
#include "core/local_service.h"
#include "core/settings.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "ui/app/boot.h"
#include "ui/app/list_problem.h"
#include "ui/controls/buttons.h"
#include "ui/navigation/section_nav.h"
#include "ui/theme/theme.h"
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <csignal>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

QString generatorPath() { return QStringLiteral(KIRONDO_FILMLIST_GEN); }

// A generated film list of n entries, xz-compressed, in dir.
QString generatedList(const QTemporaryDir &dir, int entries,
                      const QString &name = QStringLiteral("list.xz")) {
    const QString path = dir.filePath(name);
    QProcess gen;
    gen.start(generatorPath(),
              {QStringLiteral("--entries"), QString::number(entries), QStringLiteral("--xz"), path});
    // An empty path reports that the generator did not finish within 60 seconds or ended with an
    // error code; initTestCase checks for it.
    if (!gen.waitForFinished(60000) || gen.exitCode() != 0) return {};
    return path;
}

// Loads that finish without waiting, so any delay seen in these tests comes from the service. The
// fourth and fifth count their calls through the pointers, which must stay valid for as long as
// Boot may run its loads; Harness passes its own members.
Boot::Loads instantLoads(int *reviews, int *prefs) {
    auto none = []() -> QCoro::Task<> { co_return; };
    return {none, none, none,
            [prefs]() -> QCoro::Task<> {
                ++*prefs;
                co_return;
            },
            [reviews]() -> QCoro::Task<> {
                ++*reviews;
                co_return;
            }};
}

// A port on loopback that nothing listens on.
quint16 deadPort() {
    // Without a port argument the system picks a free one. The probe closes on return and leaves a
    // number that refuses connections.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Signal 0 delivers nothing and just tests whether the process can be signalled. The guard keeps
// out 0 and negative numbers, which kill() takes as process groups. A child that has ended but has
// not been waited for still counts as present, so callers poll this.
bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0; }

// The boot screen in a shown window, in front of a service.
struct Harness {
    // First member and therefore destroyed last, after the service that keeps its index in this
    // folder.
    QTemporaryDir dir;
    std::unique_ptr<LocalService> service;
    QWidget window;
    // Owned by the window: adding it to the layout makes it a child widget.
    Boot *boot = nullptr;
    int reviews = 0;
    int prefs = 0;
    // Taken before the constructor changes the settings, so the destructor can put them back for
    // the next test.
    Settings before = Settings::current();

    explicit Harness(QStringList sources, QString program = QStringLiteral(KIRONDO_SERVICE)) {
        LocalService::Options o;
        o.program = std::move(program);
        o.sources = std::move(sources);
        // Nothing in the harness creates the index subfolder; it does not exist yet when the
        // service is given this path.
        o.dbPath = dir.filePath(QStringLiteral("index/filmlist.sqlite"));
        // A short interval, so that changes in the service's state reach the waiting tests soon.
        o.pollMs = 50;
        service = std::make_unique<LocalService>(o);
        Settings configured;
        // Connected before start(), so that the settings follow the service from its first change
        // of state.
        followLocalService(*service, configured);
        service->start();
        window.resize(1000, 700);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        // Boot gets a plain pointer; ownership of the service stays with the harness.
        boot = new Boot(nullptr, instantLoads(&reviews, &prefs), service.get());
        l->addWidget(boot);
        window.show();
    }
    ~Harness() {
        // The service goes first, so it cannot write its address into the settings after the old
        // ones are back.
        service.reset();
        Settings::setCurrent(before);
    }
    // Press and release where the widget is, through the window, as a person does.
    void press(QWidget *target) {
        // A failing QVERIFY leaves just this helper. The calling test continues with the failure
        // recorded, so its later checks may fail as well.
        QVERIFY(target && target->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at = target->mapTo(&window, target->rect().center());
        // The events go to the window with window coordinates, so Qt itself finds the widget under
        // the point. A layer covering the button would swallow the click here, whereas an event
        // sent straight to the button would hide that.
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        // One turn of the event loop between press and release lets whatever the press has posted
        // run first.
        QTest::qWait(0);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
    }
};

} // namespace

class TestBootService : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
    // Holds the list that is generated once and shared by the tests, and is deleted with the test
    // object.
    QTemporaryDir m_lists;
    QString m_goodList;

private Q_SLOTS:
    void initTestCase() {
        m_fakes = test::installFakes();
        SectionNav::setAnimationMs(0);
        kAppTheme().set(AppTheme::light);
        // laterStartServesTheIndexAtOnce expects at least these 400 entries in the index, so the
        // two numbers belong together.
        m_goodList = generatedList(m_lists, 400);
        // A failure in initTestCase keeps Qt Test from running the test functions, so they can
        // rely on the list being there.
        QVERIFY(!m_goodList.isEmpty());
    }

    // Each row pairs a status answer of the service with the two lines made from it. An empty
    // expected text means that the line is not shown.
    void progressLines_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("reading");
        // A megabyte counts as 1000000 bytes: 34400000 becomes 34 and 80000000 becomes 80. Entry
        // counts get German thousands points.
        QTest::newRow("download and reading")
            << R"({"state":"importing","serving":false,"download":{"done":34400000,"total":80000000},
                   "reading":{"entries":412000,"estimated_total":720000}})"
            << QString::fromUtf8("Filmliste wird geladen … 34 von 80 MB")
            << QString::fromUtf8("Filmliste wird eingelesen … 412.000 von 720.000 Einträgen");
        // 76799240 bytes must read 77, so the value is rounded and not cut off; units of 1048576
        // bytes would have given 73. Once finished, the line names a single size.
        QTest::newRow("download done, reading goes on")
            << R"({"state":"importing","download":{"done":76799240,"total":76799240,"finished":true},
                   "reading":{"entries":262144,"estimated_total":723000}})"
            << QString::fromUtf8("Filmliste geladen (77 MB)")
            << QString::fromUtf8("Filmliste wird eingelesen … 262.144 von 723.000 Einträgen");
        // A total of -1 stands for unknown and drops the "von" part. 2600000 rounds up to 3, and
        // 950 is too small for a thousands point.
        QTest::newRow("sizes unknown") << R"({"state":"importing","download":{"done":2600000,"total":-1},
                   "reading":{"entries":950,"estimated_total":-1}})"
                                       << QString::fromUtf8("Filmliste wird geladen … 3 MB")
                                       << QString::fromUtf8("Filmliste wird eingelesen … 950 Einträge");
        // With 721500 read against an estimate of 720000, the count takes the place of the total,
        // so the line does not claim more entries than there are. Without a download object the
        // first line stays empty.
        QTest::newRow("estimate behind what is read")
            << R"({"state":"importing","reading":{"entries":721500,"estimated_total":720000}})" << QString()
            << QString::fromUtf8("Filmliste wird eingelesen … 721.500 von 721.500 Einträgen");
        // The serving flag outweighs the importing state: both lines stay empty although download
        // numbers are present.
        QTest::newRow("a later import behind a served index shows nothing")
            << R"({"state":"importing","serving":true,"download":{"done":1,"total":2}})" << QString()
            << QString();
        QTest::newRow("ready") << R"({"state":"ready","serving":true})" << QString() << QString();
        // A JSON null has to turn into a status without throwing.
        QTest::newRow("no answer yet") << R"(null)" << QString() << QString();
    }
    void progressLines() {
        QFETCH(QString, json);
        const QByteArray utf8 = json.toUtf8();
        // The ui:: prefix is needed because this slot has the same name and would hide the free
        // function.
        const auto lines = ui::progressLines(LocalServiceStatus::fromJson(Json::parse(utf8.toStdString())));
        QTEST(lines.download, "download");
        QTEST(lines.reading, "reading");
    }

    void problemMessages_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<QString>("expected");
        QTest::newRow("offline") << "network" << 0 << QString()
                                 << QString::fromUtf8(
                                        "Die Filmliste konnte nicht geladen werden: keine Verbindung zu "
                                        "ihrem Server. Bitte überprüfe deine Internetverbindung.");
        // The code from httpStatus goes into the text, so the 503 given here has to reappear in
        // it.
        QTest::newRow("server error") << "http" << 503 << QString()
                                      << QString::fromUtf8("Der Server der Filmliste hat mit einem Fehler "
                                                           "geantwortet (HTTP 503).");
        QTest::newRow("broken file") << "format" << 0 << QString()
                                     << QString::fromUtf8(
                                            "Die Filmliste ist beschädigt oder keine Filmliste.");
        QTest::newRow("full disk") << "disk" << 0 << QString()
                                   << QString::fromUtf8("Die Filmliste konnte nicht gespeichert werden: Der "
                                                        "Datenträger ist voll oder nicht beschreibbar.");
        // An empty kind matches none of the named causes and gets the general message.
        QTest::newRow("anything else")
            << "" << 0 << QString() << QString::fromUtf8("Die Filmliste konnte nicht eingelesen werden.");
        // A non-empty ended text wins over the error kind: network is set as well, yet the result
        // is just X.
        QTest::newRow("the service itself ended")
            << "network" << 0 << QStringLiteral("X") << QStringLiteral("X");
    }
    void problemMessages() {
        QFETCH(QString, kind);
        QFETCH(int, httpStatus);
        QFETCH(QString, ended);
        // Filled in by hand; the message is made from these fields alone, with no service running.
        LocalServiceStatus s;
        s.known = true;
        s.state = QStringLiteral("failed");
        s.errorKind = kind;
        s.httpStatus = httpStatus;
        QTEST(listProblemMessage(s, ended), "expected");
    }

    void firstStartWaitsForTheListThenOpensTheShell() {
        Harness h({m_goodList});
        // Nothing is served before the service has read the list.
        QCOMPARE(h.boot->shownView(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(h.boot->ready(), 30000);
        QCOMPARE(h.boot->shownView(), 2);
        QCOMPARE(h.reviews, 1);
        // The program now talks to its own service, with the key of this run.
        const Settings &s = Settings::current();
        // The port differs from run to run, so the start and the end of the address are checked
        // separately.
        QVERIFY(s.apiBase.startsWith(QLatin1String("http://127.0.0.1:")));
        QVERIFY(s.apiBase.endsWith(QLatin1String("/v2")));
        QCOMPARE(s.siteBase + QStringLiteral("/v2"), s.apiBase);
        QCOMPARE(s.apiKey, h.service->apiKey());
        QCOMPARE(s.apiKey.size(), 70);
        // The key has to differ from the one in place before the harness was built, which shows
        // that the settings were really replaced.
        QVERIFY(!s.apiKey.isEmpty() && s.apiKey != h.before.apiKey);
        // The identity holds the database path and ends with the list's id, so another index file
        // or another list gives another identity.
        QVERIFY(s.serviceIdentity.contains(h.service->options().dbPath));
        QVERIFY(s.serviceIdentity.endsWith(h.service->status().listId));
        // Gives the line above its meaning, since every string ends with an empty one.
        QVERIFY(!h.service->status().listId.isEmpty());
        // Items name their pictures at the address the program reaches its service by.
        const auto page = test::runTask(Api::search(QStringLiteral("Tatort"), 1));
        QVERIFY(page.ok());
        int pictures = 0;
        for (const auto &r : (*page.value)["results"]) {
            // Entries without a picture are passed over; the counter makes sure that at least one
            // address was compared.
            if (!r.contains("thumbnail")) continue;
            ++pictures;
            QCOMPARE(QString::fromStdString(r["thumbnail"].get<std::string>()),
                     s.siteBase + QStringLiteral("/picture/%1").arg(r["id"].get<qint64>()));
        }
        QVERIFY(pictures > 0);
        // Stopping ends the child.
        const qint64 pid = h.service->processId();
        // Read before stop(), while the number still names the running child. The guard also keeps
        // processGone() from being asked about pid 0, for which it answers false.
        QVERIFY(pid > 0);
        h.service->stop();
        QTRY_VERIFY(processGone(pid));
    }

    void laterStartServesTheIndexAtOnce() {
        // Outlives both services, so the second one finds the index that the first one wrote.
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("filmlist.sqlite"));
        qint64 entries = 0;
        {
            // This inner scope ends the first service before the second one opens the same
            // database.
            LocalService::Options o;
            o.program = QStringLiteral(KIRONDO_SERVICE);
            o.sources = {m_goodList};
            o.dbPath = db;
            o.pollMs = 50;
            LocalService first(o);
            first.start();
            QTRY_VERIFY_WITH_TIMEOUT(first.status().serving, 30000);
            // Copied out while the first service is alive, for comparison with what the second one
            // reports.
            entries = first.status().entries;
            QVERIFY(entries >= 400);
        }
        // The second run's list cannot even be fetched: the earlier index serves.
        LocalService::Options o;
        o.program = QStringLiteral(KIRONDO_SERVICE);
        o.sources = {QStringLiteral("http://127.0.0.1:%1/Filmliste-akt.xz").arg(deadPort())};
        o.dbPath = db;
        o.pollMs = 50;
        LocalService second(o);
        second.start();
        // Ten seconds instead of thirty, because no list has to be read before serving starts. The
        // equal entry count then shows that the earlier index is in use.
        QTRY_VERIFY_WITH_TIMEOUT(second.status().serving, 10000);
        QCOMPARE(second.status().entries, entries);
    }

    void brokenListNamesTheCauseAndAFileHelps() {
        QTemporaryDir dir;
        const QString broken = dir.filePath(QStringLiteral("Filmliste-akt.xz"));
        // The file exists and has the usual suffix, so the failure has to come from its contents
        // and not from opening it.
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a film list");
        f.close();
        Harness h({broken});
        // View 3 is the panel that explains why the list could not be had.
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 20000);
        ListProblem *problem = h.boot->listProblem();
        QCOMPARE(problem->message(), QString::fromUtf8("Die Filmliste ist beschädigt oder keine Filmliste."));
        QVERIFY(problem->retryButton()->isVisible());
        QCOMPARE(problem->fileButton()->text(), QString::fromUtf8("Filmliste aus Datei …"));
        // Nothing half-written stays behind.
        const QStringList left = QDir(QFileInfo(h.service->options().dbPath).absolutePath())
                                     .entryList({QStringLiteral("*.tmp*"), QStringLiteral("*.download")});
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));

        // The fake chooser answers with this path instead of opening a dialog. Its recorded
        // filters are emptied so that the count below covers just this press.
        m_fakes.folderChooser->fileAnswer = m_goodList;
        m_fakes.folderChooser->fileFilters.clear();
        h.press(problem->fileButton());
        QCOMPARE(m_fakes.folderChooser->fileFilters.size(), 1);
        QVERIFY(m_fakes.folderChooser->fileFilters.first().contains(QLatin1String("*.xz")));
        // The picked file replaces the broken source instead of being added to it.
        QCOMPARE(h.service->options().sources, QStringList{m_goodList});
        QTRY_VERIFY_WITH_TIMEOUT(h.boot->ready(), 30000);
        QCOMPARE(h.boot->shownView(), 2);
    }

    void cancelledFilePickKeepsThePanel() {
        QTemporaryDir dir;
        const QString missingServer = QStringLiteral("http://127.0.0.1:%1/Filmliste-akt.xz").arg(deadPort());
        Harness h({missingServer});
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 20000);
        QVERIFY(h.boot->listProblem()->message().contains(QLatin1String("keine Verbindung")));
        const qint64 pid = h.service->processId();
        // An empty answer is how the fake stands for a cancelled dialog.
        m_fakes.folderChooser->fileAnswer.reset();
        h.press(h.boot->listProblem()->fileButton());
        QCoreApplication::processEvents();
        QCOMPARE(h.boot->shownView(), 3);
        // The same pid shows that the service was left alone and not started again with its old
        // source.
        QCOMPARE(h.service->processId(), pid);
    }

    void offlineRetryStartsTheServiceAgain() {
        const QString missingServer = QStringLiteral("http://127.0.0.1:%1/Filmliste-akt.xz").arg(deadPort());
        Harness h({missingServer});
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 20000);
        const qint64 firstPid = h.service->processId();
        h.press(h.boot->listProblem()->retryButton());
        // The loading view shows while the service starts again.
        QCOMPARE(h.boot->shownView(), 0);
        // The retry puts a new process in place during the click itself, so this needs no polling;
        // the end of the old one does.
        QVERIFY(h.service->processId() != firstPid);
        QTRY_VERIFY(processGone(firstPid));
        // The address is as dead as before, so the second attempt has to end on the same panel.
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 20000);
        QVERIFY(!h.boot->ready());
    }

    void crashedServiceServesAgain() {
        QTemporaryDir dir;
        LocalService::Options o;
        o.program = QStringLiteral(KIRONDO_SERVICE);
        o.sources = {m_goodList};
        o.dbPath = dir.filePath(QStringLiteral("filmlist.sqlite"));
        o.pollMs = 50;
        // A single restart is allowed: the first kill below is made good, the second is reported.
        // Without a delay the restart follows directly.
        o.restartLimit = 1;
        o.restartDelayMs = 0;
        LocalService service(o);
        const Settings before = Settings::current();
        followLocalService(service, Settings());
        // Attached before start(), so no early end can escape the count.
        QSignalSpy ended(&service, &LocalService::ended);
        service.start();
        QTRY_VERIFY_WITH_TIMEOUT(service.status().serving, 30000);
        const qint64 first = service.processId();

        // Killed while serving: started again, and the settings follow it.
        ::kill(pid_t(first), SIGKILL);
        // The pid is checked too, since serving alone could still be the last answer of the killed
        // process.
        QTRY_VERIFY_WITH_TIMEOUT(service.processId() != first && service.status().serving, 30000);
        // A restart within the limit stays silent; ended is kept for giving up.
        QCOMPARE(ended.count(), 0);
        QVERIFY(!service.baseUrl().isEmpty());
        // The new process may have another address and key, so the settings are compared with what
        // the service reports now.
        QCOMPARE(Settings::current().apiBase, service.baseUrl() + QStringLiteral("/v2"));
        QCOMPARE(Settings::current().apiKey, service.apiKey());

        // One that keeps ending is given up on, with the message.
        ::kill(pid_t(service.processId()), SIGKILL);
        // The one restart is used up, so this end is final and the signal carries the text to
        // show.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QCOMPARE(ended.first().first().toString(),
                 QStringLiteral("Kirondos Inhaltsdienst wurde unerwartet beendet."));
        // No Harness is used in this test, so the settings are put back by hand.
        Settings::setCurrent(before);
    }

    void serverErrorNamesItsStatus() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response failing;
        failing.status = 500;
        failing.body = "kaputt";
        // The route has to exist before the Harness, whose constructor already starts the service.
        // The fixture is declared first and so outlives it.
        server.route("GET", "/Filmliste-akt.xz", failing);
        Harness h({server.baseUrl() + QStringLiteral("/Filmliste-akt.xz")});
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 20000);
        QCOMPARE(h.boot->listProblem()->message(),
                 QString::fromUtf8("Der Server der Filmliste hat mit einem Fehler geantwortet (HTTP 500)."));
    }

    void missingServiceProgramSaysSo() {
        // The list itself is good, so the message can come just from the program that fails to
        // start.
        Harness h({m_goodList}, QStringLiteral("/nonexistent/kirondo-service"));
        QTRY_COMPARE_WITH_TIMEOUT(h.boot->shownView(), 3, 10000);
        QCOMPARE(
            h.boot->listProblem()->message(),
            QString::fromUtf8("Kirondos Inhaltsdienst (kirondo-service) konnte nicht gestartet werden."));
    }

    void progressShowsWhileAListArrivesSlowly() {
        // The list comes in pieces with pauses: the download line shows
        // with the announced size before the shell opens.
        QFile f(m_goodList);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response slow;
        slow.headers = {{"Content-Type", "application/x-xz"}};
        // The first half is the plain body and the second a delayed chunk, which leaves time to
        // see the download line before the list is complete.
        const qsizetype half = bytes.size() / 2;
        slow.body = bytes.left(half);
        slow.chunks = {{bytes.mid(half), 1500}};
        server.route("GET", "/Filmliste-akt.xz", slow);
        Harness h({server.baseUrl() + QStringLiteral("/Filmliste-akt.xz")});
        QTRY_VERIFY_WITH_TIMEOUT(!h.boot->downloadLine().isEmpty(), 10000);
        QVERIFY2(h.boot->downloadLine().startsWith(QString::fromUtf8("Filmliste wird geladen … ")),
                 qPrintable(h.boot->downloadLine()));
        // Checked right after the line appeared, which proves that it showed before the shell
        // opened.
        QVERIFY(!h.boot->ready());
        // The person's appearance is read while the list still arrives, once.
        QCOMPARE(h.prefs, 1);
        QTRY_VERIFY_WITH_TIMEOUT(h.boot->ready(), 30000);
        // Still one: the arrival of the list does not run the preferences load a second time.
        QCOMPARE(h.prefs, 1);
    }
};

QTEST_MAIN(TestBootService)
#include "test_boot_service.moc"
