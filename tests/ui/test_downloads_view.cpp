// The downloads screen over a real download manager and loopback transfers:
// empty state, groups and headings, cards, status lines, the title bar
// actions, live updates in place and clicks that land while progress arrives.
#include "core/download_manager.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/downloads/download_format.h"
#include "ui/screens/downloads/downloads_view.h"
#include "ui/theme/icons.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;
using namespace std::chrono_literals;
using test::Response;

// Puts a DownloadsView into a real window, lets a DownloadManager fetch from a local HTTP server,
// and reads the outcome back from the widgets. A test sets up the server's answers, calls show()
// and start(), waits with the QTRY macros for the manager's entries or for headings() and
// statusLines(), then clicks and waits again. Widgets are found by object name and buttons by
// their accessible name or text, so those names are part of what is tested. The manager lists the
// newest download first, which is why downloads().front() stands for the one just started. Folder
// chooser, URL opener, preferences and standard folders are fakes that record calls or hand out
// prepared answers.
Q_DECLARE_METATYPE(kirondo::DownloadStatus)

namespace {

using Statuses = QList<DownloadStatus>;

// Makes a bare entry for group(), with the id doubling as the title. No manager knows it and
// nothing is transferred.
std::shared_ptr<DownloadEntry> entry(const QString &id, DownloadStatus status) {
    auto e = std::make_shared<DownloadEntry>();
    e->id = id;
    e->videoTitle = id;
    e->status = status;
    return e;
}

// Reduces a group to its ids in list order, so that a comparison checks membership and order
// together.
QStringList ids(const DownloadsView::Entries &entries) {
    QStringList out;
    for (const auto &e : entries)
        out << e->id;
    return out;
}

// A running download that stays open: `received` bytes of an announced
// `total` (no announcement when total is 0), then silence.
Response stalled(qint64 received, qint64 total) {
    Response r;
    r.body = QByteArray(received, 'v');
    // An announced length above the body size keeps the client waiting for the rest: with 1536 of
    // 1048576 bytes the card shows 0%. Without a Content-Length the client cannot tell a size, so
    // the card has no total to show.
    if (total > 0)
        r.announcedLength = total;
    else
        r.sendContentLength = false;
    // Twenty seconds of open connection outlast the checks, so the entry stays in the downloading
    // state until the test cancels it or cleanup() tears it down.
    r.stallAfterBodyMs = 20000;
    return r;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so rows
// share no server, manager, folder or list.
class TestDownloadsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // The fakes and the temporary folder come before the manager, so that the base folder it
        // starts with is the temporary one and downloads never land in the user's own folder.
        m_fakes = test::installFakes();
        m_base = std::make_unique<QTemporaryDir>();
        QVERIFY(m_base->isValid());
        m_fakes.standardFolders->folder = m_base->path();
        m_server = std::make_unique<test::HttpFixture>();
        QVERIFY(m_server->listen());
        Response small;
        // Five bytes that arrive in one go: a download of /done.mp4 finishes right away, and one
        // of /missing.mp4 fails with 404. Many tests below rely on these two routes.
        small.body = "video";
        m_server->route("GET", "/done.mp4", small);
        m_server->route("GET", "/missing.mp4", test::jsonResponse("{}", 404));
        // Every progress step passes the throttle: the clock jumps a second per reading.
        m_manager = std::make_unique<DownloadManager>(5s, 20s, [this] { return m_now += 1000000; });
        // waitFor() spins an event loop until the task has ended, so the manager is initialised
        // before a view is built on it.
        QCoro::waitFor(m_manager->init());
    }
    // The order matters. The view holds a reference to the manager and takes its listener off it
    // when destroyed, so the window goes first. The manager follows while its server still exists,
    // then the folder it wrote to, and the fakes come off last, when nothing is left to call them.
    void cleanup() {
        m_window.reset();
        m_manager.reset();
        m_server.reset();
        m_base.reset();
        test::uninstallFakes();
    }

    void groupsKeepListOrder_data() {
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("finished");
        QTest::addColumn<QStringList>("failed");
        using S = DownloadStatus;
        QTest::newRow("empty") << Statuses{} << QStringList{} << QStringList{} << QStringList{};
        // Positions 0 and 3 are downloading, 1 and 5 done, 2 cancelled and 4 failed. Cancelled and
        // failed entries share one group and keep their list order there, rather than being sorted
        // by status.
        QTest::newRow("mixed") << Statuses{S::downloading, S::done,   S::cancelled,
                                           S::downloading, S::failed, S::done}
                               << QStringList{"0", "3"} << QStringList{"1", "5"} << QStringList{"2", "4"};
        QTest::newRow("only unsuccessful")
            << Statuses{S::failed, S::cancelled} << QStringList{} << QStringList{} << QStringList{"0", "1"};
    }
    void groupsKeepListOrder() {
        QFETCH(Statuses, statuses);
        QFETCH(QStringList, active);
        QFETCH(QStringList, finished);
        QFETCH(QStringList, failed);
        DownloadsView::Entries list;
        // The id of an entry is its position in the row's status list, so the expected columns can
        // be read as indexes into it.
        for (int i = 0; i < statuses.size(); ++i)
            list.push_back(entry(QString::number(i), statuses[i]));
        const auto g = DownloadsView::group(list);
        QCOMPARE(ids(g.active), active);
        QCOMPARE(ids(g.finished), finished);
        QCOMPARE(ids(g.failed), failed);
    }

    void folderButtonTexts_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("text");
        // The button names the last folder of the path, followed by the subfolder the manager adds
        // to it, so "/Users/nutzer/Downloads" gives "Downloads/Kirondo".
        QTest::newRow("mac") << "/Users/nutzer/Downloads"
                             << "Zielordner: Downloads/Kirondo";
        QTest::newRow("trailing slash") << "/home/x/"
                                        << "Zielordner: /Kirondo";
        QTest::newRow("root folder") << "/tmp"
                                     << "Zielordner: tmp/Kirondo";
    }
    void folderButtonTexts() {
        QFETCH(QString, base);
        QFETCH(QString, text);
        QCOMPARE(DownloadsView::folderButtonText(base), text);
    }

    void emptyState() {
        // A fixed folder replaces the random temporary one so that the button text can be
        // compared. Nothing is downloaded in this test, so nothing has to be written there.
        QCoro::waitFor(m_manager->setBaseDir(QStringLiteral("/Users/nutzer/Downloads")));
        auto *view = show();
        QCOMPARE(view->frame()->title(), QStringLiteral("Downloads"));
        // With an empty list the clear action is hidden; tooltips() leaves out hidden buttons, so
        // one name remains.
        QCOMPARE(tooltips(view), QStringList{"Zielordner ändern"});
        auto *empty = view->findChild<QWidget *>(QStringLiteral("downloadsEmpty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(labelTexts(empty).contains(QStringLiteral("Noch keine Downloads")));
        QCOMPARE(empty->findChild<QLabel *>(QStringLiteral("emptyHint"))->text(),
                 QString::fromUtf8("Öffne ein Video und wähle \u201EHerunterladen\"."));
        auto *folder = empty->findChild<QPushButton *>(QStringLiteral("emptyFolderButton"));
        QCOMPARE(folder->text(), QStringLiteral("Zielordner: Downloads/Kirondo"));
        // The button and the title bar action both ask for a folder, starting at the current one.
        m_fakes.folderChooser->answer = QStringLiteral("/srv/filme");
        QTest::mouseClick(folder, Qt::LeftButton);
        // Comparing the whole list checks two things at once: the chooser opened exactly once, and
        // it started at the folder in use before the answer was applied.
        QTRY_COMPARE(m_fakes.folderChooser->initialFolders, QStringList{"/Users/nutzer/Downloads"});
        // The new folder shows at once.
        QTRY_COMPARE(view->findChild<QPushButton *>(QStringLiteral("emptyFolderButton"))->text(),
                     QStringLiteral("Zielordner: filme/Kirondo"));
        QTest::mouseClick(actionButtons(view).first(), Qt::LeftButton);
        // The starting folder was compared for the first click; here the count is enough to show
        // that the title bar action reaches the chooser too.
        QTRY_COMPARE(m_fakes.folderChooser->initialFolders.size(), 2);
    }

    void runningDownload() {
        m_server->route("GET", "/run.mp4", stalled(1536, 1048576));
        auto *view = show();
        start(QStringLiteral("Serie A"), QStringLiteral("Folge 1"), QStringLiteral("/run.mp4"));
        auto &e = *m_manager->downloads().front();
        // The bytes reach the entry before the view has to have shown them. Waiting for the entry
        // first and then calling rebuildNow() keeps the checks below from reading a card drawn at
        // 0 bytes.
        QTRY_COMPARE(e.receivedBytes, qint64(1536));
        view->rebuildNow();
        QTRY_COMPARE(statusLines(view), QStringList{QString::fromUtf8("1.5 KB / 1.0 MB · 0%")});
        QCOMPARE(headings(view), QStringList{"AKTIV (1)"});
        QCOMPARE(view->findChildren<QWidget *>(QStringLiteral("activeCard")).size(), 1);
        QCOMPARE(tooltips(view), QStringList{"Zielordner ändern"}); // nothing to clear yet
        auto *banner = view->findChild<QWidget *>(QStringLiteral("folderBanner"));
        QCOMPARE(banner->findChild<ElidedLabel *>(QStringLiteral("folderPath"))->text(),
                 m_base->path() + QStringLiteral("/Kirondo"));
        QVERIFY(buttonTexts(banner).contains(QString::fromUtf8("Ändern…")));
        auto *card = view->findChild<QWidget *>(QStringLiteral("activeCard"));
        QCOMPARE(card->findChild<ElidedLabel *>(QStringLiteral("cardTitle"))->text(),
                 QStringLiteral("Folge 1"));
        QCOMPARE(card->findChild<ElidedLabel *>(QStringLiteral("cardSeries"))->text(),
                 QStringLiteral("Serie A"));
        // The bar gets the exact fraction, about 0.0015, although the status line rounds the same
        // value to 0%.
        QCOMPARE(card->findChild<QWidget *>(QStringLiteral("progressBar"))->property("fraction").toDouble(),
                 1536.0 / 1048576.0);
    }

    void runningWithoutLength() {
        m_server->route("GET", "/open.mp4", stalled(524288, 0));
        auto *view = show();
        start(std::nullopt, QStringLiteral("Ohne Länge"), QStringLiteral("/open.mp4"));
        auto &e = *m_manager->downloads().front();
        QTRY_COMPARE(e.receivedBytes, qint64(524288));
        QTRY_COMPARE(statusLines(view), QStringList{QString::fromUtf8("512.0 KB geladen…")});
        auto *card = view->findChild<QWidget *>(QStringLiteral("activeCard"));
        // Without a series the card has no series label at all, not an empty one.
        QVERIFY(!card->findChild<ElidedLabel *>(QStringLiteral("cardSeries")));
        // An unknown total leaves the bar at 0.0, the value progressFraction() returns when there
        // is nothing to divide by.
        QCOMPARE(card->findChild<QWidget *>(QStringLiteral("progressBar"))->property("fraction").toDouble(),
                 0.0);
    }

    void cancelMovesCardToUnsuccessful() {
        m_server->route("GET", "/run.mp4", stalled(1000, 100000));
        auto *view = show();
        start(std::nullopt, QStringLiteral("Läuft"), QStringLiteral("/run.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"AKTIV (1)"});
        auto *cancel = buttonNamed(view->findChild<QWidget *>(QStringLiteral("activeCard")), "Abbrechen");
        QVERIFY(cancel);
        // mouseClick() on a widget delivers the event straight to it. Tests that care about what
        // lies under the pointer go through the window instead, with pressInWindow() or
        // centreInWindow().
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (1)"});
        auto *card = view->findChild<QWidget *>(QStringLiteral("failCard"));
        // Cancelled and failed downloads share a heading, so the reason text and the glyph are
        // what tell them apart: "remove_circle" here, "error" for a failure.
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("failReason"))->text(),
                 QStringLiteral("Abgebrochen"));
        QCOMPARE(card->findChild<IconLabel *>(QStringLiteral("failGlyph"))->ligature(),
                 QStringLiteral("remove_circle"));
        QVERIFY(view->findChildren<QWidget *>(QStringLiteral("activeCard")).isEmpty());
    }

    void finishedAndCancelledThenClear() {
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        auto *view = show();
        start(QStringLiteral("S"), QStringLiteral("Fertig"), QStringLiteral("/done.mp4"));
        // The first download has to be done before the second starts, because from then on front()
        // is the newer entry, which the cancel below is meant for.
        QTRY_COMPARE(m_manager->downloads().front()->status, DownloadStatus::done);
        start(std::nullopt, QStringLiteral("Weg"), QStringLiteral("/run.mp4"));
        m_manager->cancelDownload(m_manager->downloads().front()->id);
        // The headings follow a fixed group order, finished before unsuccessful, although the
        // cancelled download is the newer one.
        QTRY_COMPARE(headings(view), (QStringList{"ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (1)"}));
        auto *done = view->findChild<QWidget *>(QStringLiteral("doneCard"));
        QCOMPARE(done->findChild<ElidedLabel *>(QStringLiteral("cardSeries"))->text(), QStringLiteral("S"));
        QVERIFY(buttonNamed(done, "Öffnen") && buttonNamed(done, "Ordner öffnen") &&
                buttonNamed(done, "Entfernen"));
        QCOMPARE(tooltips(view), (QStringList{"Zielordner ändern", "Liste leeren"}));
        // Index 1 is the clear action: actionButtons() keeps the title bar's order, and the
        // tooltips just compared show the folder action first. Clearing takes the finished and the
        // cancelled entry in one step.
        QTest::mouseClick(actionButtons(view).at(1), Qt::LeftButton);
        QTRY_VERIFY(view->findChild<QWidget *>(QStringLiteral("downloadsEmpty"))->isVisible());
        QCOMPARE(tooltips(view), QStringList{"Zielordner ändern"});
        // Back in the empty state the view has no scroll area, so scrollArea() returns null; code
        // that uses it must expect that.
        QVERIFY(!view->scrollArea());
    }

    void doneCardOpensFileAndFolder() {
        auto *view = show();
        start(std::nullopt, QStringLiteral("Fertig"), QStringLiteral("/done.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"ABGESCHLOSSEN (1)"});
        // The path comes from the entry rather than being put together here, so the test does not
        // depend on how the manager names files.
        const QString path = m_manager->downloads().front()->filePath;
        auto *done = view->findChild<QWidget *>(QStringLiteral("doneCard"));
        QTest::mouseClick(buttonNamed(done, "Öffnen"), Qt::LeftButton);
        QTRY_COMPARE(m_fakes.urlOpener->opened.size(), 1);
        QCOMPARE(m_fakes.urlOpener->opened.first(), QUrl::fromLocalFile(path));
        QTest::mouseClick(buttonNamed(done, "Ordner öffnen"), Qt::LeftButton);
        QTRY_COMPARE(m_fakes.urlOpener->opened.size(), 2);
        // The folder button opens the directory that holds the file, not the base folder, so a
        // download filed under a series leads to that series' folder.
        QCOMPARE(m_fakes.urlOpener->opened.last(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::exists(path)); // opening never touches the file
    }

    void failedDownloadAndRemoveLastOfGroup() {
        auto *view = show();
        start(std::nullopt, QStringLiteral("Kaputt"), QStringLiteral("/missing.mp4"));
        start(std::nullopt, QStringLiteral("Gut"), QStringLiteral("/done.mp4"));
        // Both downloads may end in either order; the headings come out the same because the
        // groups have fixed places.
        QTRY_COMPARE(headings(view), (QStringList{"ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (1)"}));
        auto *fail = view->findChild<QWidget *>(QStringLiteral("failCard"));
        QCOMPARE(fail->findChild<QLabel *>(QStringLiteral("failReason"))->text(),
                 QStringLiteral("Nicht mehr verfügbar (HTTP 404)"));
        QCOMPARE(fail->findChild<IconLabel *>(QStringLiteral("failGlyph"))->ligature(),
                 QStringLiteral("error"));
        // Removing the last card of a group takes its heading along, while the finished entry
        // stays in the manager's list.
        QTest::mouseClick(buttonNamed(fail, "Entfernen"), Qt::LeftButton);
        QTRY_COMPARE(headings(view), QStringList{"ABGESCHLOSSEN (1)"});
        QCOMPARE(m_manager->downloads().size(), std::size_t(1));
    }

    void failedCardSaysWhyAndKeepsTheChoice_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("choice");
        // The download starts with the quality "HD" and a size of 0. A 403 brings no file length,
        // so the choice line stays "HD". In the second row the announced 5000 bytes become known
        // before the break, and 5000 / 1024 = 4.88 adds "4.9 KB".
        QTest::newRow("403, Germany only")
            << "403"
            << "Zugriff verweigert (HTTP 403) – evtl. nur in Deutschland verfügbar"
            << "HD";
        QTest::newRow("broke off") << "drop"
                                   << "Verbindung abgebrochen"
                                   << "HD · 4.9 KB";
    }
    void failedCardSaysWhyAndKeepsTheChoice() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(QString, choice);
        Response r;
        if (kind == "403") {
            r.status = 403;
        } else {
            // The server announces 5000 bytes, sends 1000 and closes the connection, which the
            // client can tell from a finished file by the missing 4000.
            r.body = QByteArray(1000, 'x');
            r.announcedLength = 5000;
            r.dropAfterBody = true;
        }
        m_server->route("GET", "/v.mp4", r);
        auto *view = show();
        QCoro::waitFor(m_manager->startDownload(QStringLiteral("S"), QStringLiteral("Titel"),
                                                m_server->baseUrl() + "/v.mp4", {"HD", 0, true}));
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (1)"});
        auto *card = view->findChild<QWidget *>(QStringLiteral("failCard"));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("failReason"))->text(), reason);
        QCOMPARE(card->findChild<ElidedLabel *>(QStringLiteral("cardChoice"))->text(), choice);
        auto *retry = card->findChild<QPushButton *>(QStringLiteral("retryButton"));
        QVERIFY(retry);
        // A retry shows where the download stands at once, before the server says anything.
        Response silent;
        // A server that accepts the request and stays silent freezes the retry at its first
        // moment, so what the card shows can come only from what the entry already knew.
        silent.neverAnswer = true;
        m_server->route("GET", "/v.mp4", silent);
        pressInWindow(retry);
        // The view is rebuilt by hand and compared without waiting, because the card must be right
        // at once and not after some later progress.
        view->rebuildNow();
        QCOMPARE(headings(view), QStringList{"AKTIV (1)"});
        // After the 403 nothing had arrived, so the line starts at 0 B without a total. After the
        // break the 1000 bytes on disk still count, and 1000 of 5000 gives 20%.
        QCOMPARE(statusLines(view), QStringList{kind == "403" ? QString::fromUtf8("0 B geladen…")
                                                              : QString::fromUtf8("1000 B / 4.9 KB · 20%")});
        m_manager->cancelDownload(m_manager->downloads().front()->id);
    }

    void resumingCardSaysSo() {
        int asked = 0;
        m_server->setHandler([&](const test::RecordedRequest &req) {
            Response r = test::servedFile(req, QByteArray(5000, 'v'), {{"ETag", "\"e\""}}, true);
            if (++asked == 1) {
                // The length is taken before the body is cut. The other way round the server would
                // announce 1000 bytes, and the short body would pass for a complete download.
                r.announcedLength = r.body.size();
                r.body.truncate(1000);
                r.dropAfterBody = true;
            } else {
                r.neverAnswer = true; // the second try hangs, so the card can be seen
            }
            return r;
        });
        // One automatic attempt is allowed, so the second request comes without a click on the
        // card.
        m_manager->setAutoResumeAttempts(1);
        auto *view = show();
        QCoro::waitFor(m_manager->startDownload(QStringLiteral("S"), QStringLiteral("Titel"),
                                                m_server->baseUrl() + "/v.mp4", {"SD", 0, false}));
        // The counter reaches 2 when the second request arrives at the server. Since that one gets
        // no answer, the card stays in its resuming state for the checks below.
        QTRY_COMPARE(asked, 2);
        QCOMPARE(headings(view), QStringList{"AKTIV (1)"});
        // While the manager is reconnecting, this sentence takes the place of the byte counts and
        // the percentage.
        QTRY_COMPARE(statusLines(view),
                     QStringList{QStringLiteral("Verbindung abgebrochen – wird fortgesetzt")});
        QCOMPARE(view->findChild<ElidedLabel *>(QStringLiteral("cardChoice"))->text(),
                 QStringLiteral("SD · 4.9 KB"));
        m_manager->cancelDownload(m_manager->downloads().front()->id);
    }

    // A download left unfinished by an earlier run: listed as paused with its
    // progress, and "Fortsetzen" goes on from the partial file.
    void pausedCardResumes() {
        const QByteArray file(4000, 'p');
        m_server->setHandler([&](const test::RecordedRequest &req) {
            return test::servedFile(req, file, {{"ETag", "\"p\""}}, true);
        });
        const QString path = m_base->path() + "/Kirondo/S/Halb.mp4";
        QVERIFY(QDir().mkpath(m_base->path() + "/Kirondo/S"));
        // The partial file lies next to the final path under the manager's own suffix. It holds
        // the first 1000 of 4000 bytes, matching what an interrupted run leaves behind.
        QFile part(path + DownloadManager::partSuffix());
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(file.left(1000));
        part.close();
        QJsonObject entry;
        // The stored record has to fit the rest of the setup: the path leads to the partial file,
        // the total is the size of the served file, and the validator equals the ETag the handler
        // sends, so both sides speak of the same file.
        const QList<QPair<QString, QJsonValue>> fields = {
            {"id", "7"},           {"title", "Halb"},
            {"series", "S"},       {"url", QString(m_server->baseUrl() + "/v.mp4")},
            {"path", path},        {"quality", "HD"},
            {"total", 4000},       {"ranges", true},
            {"validator", "\"p\""}};
        for (const auto &[key, value] : fields)
            entry.insert(key, value);
        const QString saved = QString::fromUtf8(QJsonDocument(QJsonArray{entry}).toJson());
        // The record must be in the preferences before the new manager's init(), which turns it
        // into a paused entry. The manager made by the test's init() started without it and is
        // replaced; no view refers to it yet.
        m_fakes.prefs->put(QString::fromLatin1(DownloadManager::kUnfinishedKey), saved);
        m_manager = std::make_unique<DownloadManager>(5s, 20s);
        QCoro::waitFor(m_manager->init());
        auto *view = show();
        QTRY_COMPARE(headings(view), QStringList{"AKTIV (1)"});
        auto *card = view->findChild<QWidget *>(QStringLiteral("pausedCard"));
        QVERIFY(card);
        // 1000 of 4000 bytes is 25%, and 4000 / 1024 = 3.91 reads as 3.9 KB. A paused download
        // counts under the active heading although no transfer is running.
        QCOMPARE(statusLines(view), QStringList{QString::fromUtf8("Pausiert · 1000 B / 3.9 KB · 25%")});
        QCOMPARE(card->findChild<ElidedLabel *>(QStringLiteral("cardChoice"))->text(),
                 QString::fromUtf8("HD · 3.9 KB"));
        QVERIFY(!card->findChild<QPushButton *>(QStringLiteral("cancelButton")));
        auto *resume = card->findChild<QPushButton *>(QStringLiteral("resumeButton"));
        QVERIFY(resume);
        QCOMPARE(resume->text(), QStringLiteral("Fortsetzen"));
        pressInWindow(resume);
        QTRY_COMPARE(headings(view), QStringList{"ABGESCHLOSSEN (1)"});
        QFile done(path);
        QVERIFY(done.open(QIODevice::ReadOnly));
        // Comparing the whole content shows that the 3000 new bytes were appended to the old 1000,
        // neither written over them nor fetched twice.
        QVERIFY(done.readAll() == file);
        // A single request means that listing the paused download did not contact the server, and
        // the range shows that the click asked for the missing part alone.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].headers.value("range"), QByteArray("bytes=1000-"));
    }

    void retryMovesTheCardBackAndFinishes() {
        int asked = 0;
        // The handler answers paths that have no route. /missing.mp4 keeps the 404 route from
        // init() and does not raise the counter, which is why the count below is exactly 2.
        m_server->setHandler([&](const test::RecordedRequest &) {
            Response r;
            if (++asked == 1)
                r.status = 503;
            else
                r.body = "video";
            return r;
        });
        auto *view = show();
        start(QStringLiteral("S"), QStringLiteral("Wackelig"), QStringLiteral("/flaky.mp4"));
        start(std::nullopt, QStringLiteral("Weg"), QStringLiteral("/missing.mp4"));
        // Both downloads must have failed before a retry button is picked, or the card searched
        // for might not exist yet.
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (2)"});
        m_manager->cancelDownload(m_manager->downloads().front()->id); // finished already: stays failed
        QCOMPARE(view->findChildren<QPushButton *>(QStringLiteral("retryButton")).size(), 2);

        QPushButton *retry = nullptr;
        // Two failed cards carry a button with the same object name, so the right one is found
        // through the title on its card.
        for (auto *card : view->findChildren<QWidget *>(QStringLiteral("failCard")))
            if (card->findChild<ElidedLabel *>(QStringLiteral("cardTitle"))->text() ==
                QStringLiteral("Wackelig"))
                retry = card->findChild<QPushButton *>(QStringLiteral("retryButton"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Erneut versuchen"));
        pressInWindow(retry);
        QTRY_COMPARE(headings(view), (QStringList{"ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (1)"}));
        QCOMPARE(asked, 2);
        // "Wackelig" was started first and is therefore last in a list that runs from newest to
        // oldest. A retry that made a new entry would put it at the front.
        const auto &e = m_manager->downloads().back(); // the same entry, in its place
        QCOMPARE(e->videoTitle, QStringLiteral("Wackelig"));
        QCOMPARE(e->status, DownloadStatus::done);
    }

    void retryShowsRunningCard() {
        int asked = 0;
        m_server->setHandler([&](const test::RecordedRequest &) {
            // The first request fails and later ones stall after 10 of 1000 bytes, so the retried
            // download can be seen running at 1%.
            if (++asked == 1) return test::jsonResponse("{}", 500);
            return stalled(10, 1000);
        });
        auto *view = show();
        start(std::nullopt, QStringLiteral("Nochmal"), QStringLiteral("/x.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (1)"});
        pressInWindow(view->findChild<QPushButton *>(QStringLiteral("retryButton")));
        QTRY_COMPARE(headings(view), QStringList{"AKTIV (1)"});
        QTRY_COMPARE(statusLines(view), QStringList{QString::fromUtf8("10 B / 1000 B · 1%")});
    }

    void cancelledCardHasNoRetry() {
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        auto *view = show();
        start(std::nullopt, QStringLiteral("Weg"), QStringLiteral("/run.mp4"));
        // The cancel comes right after the start, whether or not bytes have arrived yet. The card
        // must end up without a retry button in both cases.
        m_manager->cancelDownload(m_manager->downloads().front()->id);
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (1)"});
        QVERIFY(!view->findChild<QPushButton *>(QStringLiteral("retryButton")));
    }

    void unwritableFolderFailsQuietly() {
        // On Linux no folder can be created under /proc, not even by root, so the target folder
        // cannot be made although the server would deliver the file.
        QCoro::waitFor(m_manager->setBaseDir(QStringLiteral("/proc/kirondo-no-such-folder")));
        auto *view = show();
        start(std::nullopt, QStringLiteral("Nirgends"), QStringLiteral("/done.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"FEHLGESCHLAGEN (1)"});
        // No HTTP status explains this failure, so the card falls back to the plain word without a
        // reason.
        QCOMPARE(view->findChild<QWidget *>(QStringLiteral("failCard"))
                     ->findChild<QLabel *>(QStringLiteral("failReason"))
                     ->text(),
                 QStringLiteral("Fehlgeschlagen"));
    }

    void twoRunningHeading() {
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        auto *view = show();
        start(std::nullopt, QStringLiteral("Eins"), QStringLiteral("/run.mp4"));
        start(std::nullopt, QStringLiteral("Zwei"), QStringLiteral("/run.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"AKTIV (2)"});
        // Newest first.
        const auto cards = view->findChildren<QWidget *>(QStringLiteral("activeCard"));
        QStringList titles;
        for (auto *c : cards)
            titles << c->findChild<ElidedLabel *>(QStringLiteral("cardTitle"))->text();
        QCOMPARE(titles, (QStringList{"Zwei", "Eins"}));
    }

    // A person's click on any control lands although progress arrives between
    // its press and its release.
    void clicksLandWhileProgressArrives_data() {
        // "where" is the object name of the widget to search in, or "title" for the title bar.
        // "control" is passed to findButton(), which also knows the names of card buttons that end
        // in the card's title.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("control");
        QTest::newRow("cancel") << "activeCard"
                                << "Abbrechen";
        QTest::newRow("open") << "doneCard"
                              << "Öffnen";
        QTest::newRow("open folder") << "doneCard"
                                     << "Ordner öffnen";
        QTest::newRow("remove finished") << "doneCard"
                                         << "Entfernen";
        QTest::newRow("remove failed") << "failCard"
                                       << "Entfernen";
        QTest::newRow("banner folder") << "folderBanner"
                                       << "Ändern…";
        QTest::newRow("title bar folder") << "title"
                                          << "Zielordner ändern";
        QTest::newRow("clear list") << "title"
                                    << "Liste leeren";
    }
    void clicksLandWhileProgressArrives() {
        QFETCH(QString, where);
        QFETCH(QString, control);
        auto *view = showThreeGroups();
        QPushButton *target = where == QLatin1String("title")
                                  ? findButton(view->frame(), control)
                                  : findButton(view->findChild<QWidget *>(where), control);
        QVERIFY(target);
        const QPoint at = centreInWindow(target);
        // One download is running, so index 0 is its line; value() gives an empty string instead
        // of asserting if there is none.
        const QString before = statusLines(view).value(0);
        // Press and release go to the window at a fixed point, so Qt decides which widget gets
        // them. Had progress replaced the pressed button in between, the release would reach
        // another widget and no click would follow.
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, at);
        // Progress shows on the screen, twice, while the button is held down.
        QTRY_VERIFY(statusLines(view).value(0) != before);
        const QString later = statusLines(view).value(0);
        QTRY_VERIFY(statusLines(view).value(0) != later);
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, at);

        // A reference to the manager's own list, so the retried checks below see entries disappear
        // and change their status.
        const auto &all = m_manager->downloads();
        auto count = [&all](DownloadStatus s) {
            return int(std::count_if(all.begin(), all.end(), [s](const auto &e) { return e->status == s; }));
        };
        if (control == QLatin1String("Abbrechen")) {
            QTRY_COMPARE(count(DownloadStatus::cancelled), 1);
            // The failed download from the setup and the newly cancelled one now share the
            // heading, hence the 2.
            QTRY_COMPARE(headings(view), (QStringList{"ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (2)"}));
        } else if (control == QStringLiteral("Öffnen") || control == QStringLiteral("Ordner öffnen")) {
            QTRY_COMPARE(m_fakes.urlOpener->opened.size(), 1);
        } else if (control == QLatin1String("Entfernen")) {
            // Three entries become two, and the status of the one removed must no longer occur,
            // which rules out that a neighbouring card took the click.
            QTRY_COMPARE(all.size(), std::size_t(2));
            QCOMPARE(
                count(where == QLatin1String("doneCard") ? DownloadStatus::done : DownloadStatus::failed), 0);
        } else if (control == QLatin1String("Liste leeren")) {
            // Clearing removes the finished and the failed entry but leaves the running download
            // alone.
            QTRY_COMPARE(all.size(), std::size_t(1));
            QTRY_COMPARE(headings(view), QStringList{"AKTIV (1)"});
        } else {
            QTRY_COMPARE(m_fakes.folderChooser->initialFolders.size(), 1);
        }
    }

    // Progress updates the cards in place: the control under the pointer and
    // the one with keyboard focus stay the same widgets, hovered and focused.
    void hoverAndFocusSurviveProgress() {
        auto *view = showThreeGroups();
        // Qt reports a focus widget just for the active window, so the focus checks need the
        // window activated first.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // A QPointer turns null when its widget is destroyed. A card rebuilt with an identical
        // button would therefore fail the check after the progress steps, where a plain pointer
        // would dangle.
        QPointer<QPushButton> folder =
            findButton(view->findChild<QWidget *>(QStringLiteral("doneCard")), "Ordner öffnen");
        QVERIFY(folder);
        const QPoint at = centreInWindow(folder);
        // The move sets the hover state that underMouse() reports; a press alone says nothing
        // about where the pointer rests.
        QTest::mouseMove(m_window->windowHandle(), at);
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(m_fakes.urlOpener->opened.size(), 1);
        QCOMPARE(QApplication::focusWidget(), folder.data());
        QVERIFY(folder->underMouse());
        QPointer<QWidget> card = view->findChild<QWidget *>(QStringLiteral("activeCard"));
        QPointer<QWidget> banner = view->findChild<QWidget *>(QStringLiteral("folderBanner"));
        // Three changes of the status line prove that the view was updated three times, so the
        // widgets had several chances to be replaced.
        for (int i = 0; i < 3; ++i) {
            const QString before = statusLines(view).value(0);
            QTRY_VERIFY(statusLines(view).value(0) != before);
        }
        QVERIFY(folder && card && banner);
        QCOMPARE(QApplication::focusWidget(), folder.data());
        QVERIFY(folder->underMouse());
        // A key press goes to the same button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(m_fakes.urlOpener->opened.size(), 2);
    }

    // A card whose download ends while the person holds its button down stays
    // until the release, then moves to its new group.
    void pressedCardStaysUntilRelease() {
        // Half of the 200 announced bytes come at once and the other half 300 ms later. The test
        // has to find and press the button within that gap, and the download then finishes while
        // the button is held.
        Response slow;
        slow.body = QByteArray(100, 'v');
        slow.announcedLength = 200;
        slow.chunks = {{QByteArray(100, 'w'), 300}};
        m_server->route("GET", "/slow.mp4", slow);
        auto *view = show();
        start(std::nullopt, QStringLiteral("Gleich fertig"), QStringLiteral("/slow.mp4"));
        QTRY_COMPARE(headings(view), QStringList{"AKTIV (1)"});
        // Held in a QPointer because both outcomes are checked: alive during the press, gone after
        // the release.
        QPointer<QPushButton> cancel =
            findButton(view->findChild<QWidget *>(QStringLiteral("activeCard")), "Abbrechen");
        QVERIFY(cancel);
        const QPoint at = centreInWindow(cancel);
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QVERIFY(cancel->isDown());
        QTRY_COMPARE(m_manager->downloads().front()->status, DownloadStatus::done);
        // The manager reports done before the view has to react. The pause gives the view time to
        // regroup the cards, so that the checks below would notice if it did so too early.
        QTest::qWait(120);
        QVERIFY(cancel);
        QVERIFY(cancel->isVisible());
        QVERIFY(cancel->isDown());
        QCOMPARE(headings(view), QStringList{"AKTIV (1)"});
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(headings(view), QStringList{"ABGESCHLOSSEN (1)"});
        QCOMPARE(m_manager->downloads().front()->status, DownloadStatus::done); // too late to cancel
        // Once the card has moved, the old one is deleted, possibly a little later, hence the wait
        // for the pointer to turn null.
        QTRY_VERIFY(!cancel);
    }

    // The folder chooser is modal: its own event loop runs while the button
    // that opened it is still inside its click. That button stays.
    void folderButtonSurvivesTheChooser_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("control");
        QTest::newRow("banner") << "folderBanner"
                                << "Ändern…";
        QTest::newRow("title bar") << "title"
                                   << "Zielordner ändern";
    }
    void folderButtonSurvivesTheChooser() {
        QFETCH(QString, where);
        QFETCH(QString, control);
        auto *view = showThreeGroups();
        QPointer<QPushButton> target = where == QLatin1String("title")
                                           ? findButton(view->frame(), control)
                                           : findButton(view->findChild<QWidget *>(where), control);
        QVERIFY(target);
        // The results are carried out in flags, because a failing QVERIFY inside the callback
        // would return from the callback and not from the test.
        bool progressed = false;
        bool alive = false;
        m_fakes.folderChooser->answer = m_base->path() + QStringLiteral("/Anderswo");
        // The fake chooser calls this while it counts as open, that is, from inside the button's
        // click.
        m_fakes.folderChooser->whileOpen = [&] {
            const QString before = statusLines(view).value(0);
            // qWaitFor() processes events as a modal dialog's loop would, so progress reaches the
            // view during the click. An empty line does not count as progress, since it would mean
            // that no status line was found.
            progressed = QTest::qWaitFor([&] {
                const QString now = statusLines(view).value(0);
                return !now.isEmpty() && now != before;
            });
            alive = !target.isNull();
        };
        const QPoint at = centreInWindow(target);
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, at);
        // Compared without waiting: the chooser has opened and closed by the time the release has
        // been handled.
        QCOMPARE(m_fakes.folderChooser->initialFolders.size(), 1);
        QVERIFY(progressed);
        QVERIFY(alive);
        QVERIFY(target && target->isVisible());
        QTRY_COMPARE(view->findChild<ElidedLabel *>(QStringLiteral("folderPath"))->text(),
                     m_base->path() + QStringLiteral("/Anderswo/Kirondo"));
    }

    // Long names from the service are cut inside the cards; every button stays
    // within the visible width of the list and takes a click.
    void longTextsKeepButtonsInView() {
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        // Eight repeats make 312 characters for the series and 288 for the title, far more than a
        // 900 pixel wide window can show on one line.
        const QString series = QStringLiteral("Eine Reihe mit einem sehr langen Namen ").repeated(8);
        const QString title = QStringLiteral("Folge mit einem ebenso langen Titel ").repeated(8);
        auto *view = show();
        start(series, title, QStringLiteral("/done.mp4"));
        QTRY_COMPARE(m_manager->downloads().front()->status, DownloadStatus::done);
        start(series, title, QStringLiteral("/missing.mp4"));
        start(series, title, QStringLiteral("/run.mp4"));
        QTRY_COMPARE(headings(view), (QStringList{"AKTIV (1)", "ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (1)"}));
        QTest::qWait(20); // one layout pass
        auto *viewport = view->scrollArea()->viewport();
        const QRect visible = viewport->rect();
        // The list is exactly as wide as the viewport. A long name that pushed it wider would move
        // buttons out of sight to the right.
        QCOMPARE(view->scrollArea()->widget()->width(), visible.width());
        QStringList seen;
        for (auto *b : view->scrollArea()->widget()->findChildren<QPushButton *>()) {
            if (!b->isVisible()) continue;
            // The button's position is translated into viewport coordinates, since its own
            // geometry is relative to its parent and says nothing about what is scrolled into
            // view.
            const QRect r(b->mapTo(viewport, QPoint(0, 0)), b->size());
            QVERIFY2(visible.contains(r), qPrintable(b->accessibleName() + b->text()));
            // Card buttons read with the title; the banner's as their text.
            QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
            seen << name.remove(QStringLiteral(": ") + title);
        }
        // Sorting makes the comparison independent of child order. QString compares by code unit,
        // so the names that begin with an umlaut come after those with plain letters.
        seen.sort();
        QCOMPARE(seen, (QStringList{"Abbrechen", "Entfernen", "Entfernen", "Erneut versuchen",
                                    "Ordner öffnen", QString::fromUtf8("Ändern…"), "Öffnen"}));
        int cut = 0;
        for (auto *l : view->scrollArea()->widget()->findChildren<ElidedLabel *>()) {
            // The folder path does not depend on the long names and may fit without being cut.
            if (l->objectName() == QLatin1String("folderPath")) continue;
            // The shown text must end in the ellipsis character, and the label must end inside its
            // parent, so the text was shortened rather than clipped at the edge.
            QVERIFY(l->shownText().endsWith(QChar(0x2026)));
            QVERIFY(l->geometry().right() < l->parentWidget()->width());
            ++cut;
        }
        // The running and the finished card show the series; the failed card was given one too but
        // has no label for it.
        QCOMPARE(cut, 5); // three titles, two series names
        // A real click on the finished card's remove button reaches it.
        auto *remove = findButton(view->findChild<QWidget *>(QStringLiteral("doneCard")), "Entfernen");
        const QPoint at = centreInWindow(remove);
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(headings(view), (QStringList{"AKTIV (1)", "FEHLGESCHLAGEN (1)"}));
    }

    // Assistive technology reads each card's buttons with the download's title
    // and its status glyph by its meaning; a card updated in place keeps them current.
    void cardsReadWithTheirTitle() {
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        auto *view = showThreeGroups();
        start(std::nullopt, QStringLiteral("Weg"), QStringLiteral("/run.mp4"));
        m_manager->cancelDownload(m_manager->downloads().front()->id);
        QTRY_COMPARE(headings(view), (QStringList{"AKTIV (1)", "ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (2)"}));
        // Keyed by title, so the order of the cards does not matter, while the order inside a card
        // does. The running card has no graphic, and the cancelled one has no retry button.
        const QHash<QString, QStringList> want{
            {"Läuft", {"Button Abbrechen: Läuft"}},
            {"Fertig",
             {"Graphic Abgeschlossen", "Button Öffnen: Fertig", "Button Ordner öffnen: Fertig",
              "Button Entfernen: Fertig"}},
            {"Kaputt",
             {"Graphic Fehlgeschlagen", "Button Erneut versuchen: Kaputt", "Button Entfernen: Kaputt"}},
            {"Weg", {"Graphic Abgebrochen", "Button Entfernen: Weg"}},
        };
        QHash<QString, QStringList> seen;
        for (auto *card : cards(view))
            seen.insert(card->findChild<ElidedLabel *>(QStringLiteral("cardTitle"))->text(), readOut(card));
        QCOMPARE(seen, want);

        // The running card is refreshed in place at the next progress step.
        auto *active = view->findChild<QWidget *>(QStringLiteral("activeCard"));
        QPointer<QPushButton> cancel = buttonNamed(active, "Abbrechen");
        QVERIFY(cancel);
        // The title is changed directly in the shared entry without telling the view. The next
        // progress step must therefore bring the new name to the button.
        for (const auto &e : m_manager->downloads())
            if (e->videoTitle == QStringLiteral("Läuft")) e->videoTitle = QStringLiteral("Läuft weiter");
        QTRY_COMPARE(readOut(active), QStringList{"Button Abbrechen: Läuft weiter"});
        // The pointer is still set, so the card was updated and not replaced by a new one with the
        // new title.
        QVERIFY(cancel);
    }

    // When the control with focus goes with its card, focus moves to the same
    // control on the next card, else the one before, else "Zielordner ändern";
    // a download that changed its status keeps it on its new card.
    void focusAfterACardGoes_data() {
        QTest::addColumn<QStringList>("downloads"); // kind:title, started in this order (shown newest first)
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("focus");
        const QStringList twoDone{"done:Eins", "done:Zwei"};
        const QStringList doneAndFailed{"failed:Kaputt", "done:Gut"};
        const QStringList runningAndDone{"running:Läuft", "done:Fertig"};
        // The newest comes first, so "Zwei" stands above "Eins" and its neighbour below takes the
        // focus.
        QTest::newRow("remove: next card") << twoDone << "Entfernen: Zwei" << true << "Entfernen: Eins";
        // The finished group is shown above the unsuccessful one, so after "Gut" the next card is
        // "Kaputt", and the focus crosses into the other group.
        QTest::newRow("remove by click: next card, next group")
            << doneAndFailed << "Entfernen: Gut" << false << "Entfernen: Kaputt";
        QTest::newRow("remove the last card: the one before")
            << doneAndFailed << "Entfernen: Kaputt" << true << "Entfernen: Gut";
        QTest::newRow("remove the only card")
            << QStringList{"done:Allein"} << "Entfernen: Allein" << true << "Zielordner ändern";
        // The running card is still there but offers just "Abbrechen". Focus does not settle for a
        // different control on it and goes to the title bar.
        QTest::newRow("remove by click, no other card to remove")
            << runningAndDone << "Entfernen: Fertig" << false << "Zielordner ändern";
        // The clear action is hidden once nothing is left to clear, so the pressed button cannot
        // keep the focus itself.
        QTest::newRow("clear the list") << runningAndDone << "Liste leeren" << true << "Zielordner ändern";
        // The cancelled card has neither the old button nor a retry, so the focus follows the
        // download to "Entfernen" on its new card.
        QTest::newRow("cancel: the download's new card")
            << QStringList{"running:Läuft"} << "Abbrechen: Läuft" << true << "Entfernen: Läuft";
    }
    void focusAfterACardGoes() {
        QFETCH(QStringList, downloads);
        QFETCH(QString, press);
        QFETCH(bool, byKey);
        QFETCH(QString, focus);
        m_server->route("GET", "/run.mp4", stalled(10, 1000));
        auto *view = show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        for (const auto &d : std::as_const(downloads)) {
            // Splits at the first colon: "done:Zwei" gives the kind "done", which selects the path
            // and the expected status, and the title "Zwei".
            const QString kind = d.section(QLatin1Char(':'), 0, 0);
            const QString title = d.section(QLatin1Char(':'), 1);
            const QString path = kind == QLatin1String("done")     ? QStringLiteral("/done.mp4")
                                 : kind == QLatin1String("failed") ? QStringLiteral("/missing.mp4")
                                                                   : QStringLiteral("/run.mp4");
            start(std::nullopt, title, path);
            const auto want = kind == QLatin1String("done")     ? DownloadStatus::done
                              : kind == QLatin1String("failed") ? DownloadStatus::failed
                                                                : DownloadStatus::downloading;
            // Waiting after each start keeps front() tied to the download just started and makes
            // sure the groups are settled before a button is pressed.
            QTRY_COMPARE(m_manager->downloads().front()->status, want);
        }
        view->rebuildNow();
        QTRY_COMPARE(cards(view).size(), downloads.size());
        QPushButton *target = nullptr;
        // The full accessible name is compared, title included, because several cards have a
        // button with the same text.
        for (auto *b : view->findChildren<QPushButton *>())
            if (b->isVisible() && b->accessibleName() == press) target = b;
        QVERIFY(target);
        if (byKey) {
            // The focus is given with the reason a Tab key would give, so the button is in the
            // same state as for a person using the keyboard.
            target->setFocus(Qt::TabFocusReason);
            QTest::keyClick(target, Qt::Key_Space);
        } else {
            pressInWindow(target);
        }
        // Returns a readable word when nothing has focus, so a failure names the problem instead
        // of dereferencing null.
        auto focusName = [] {
            auto *w = QApplication::focusWidget();
            return w ? w->accessibleName() : QStringLiteral("(nowhere)");
        };
        QTRY_COMPARE(focusName(), focus);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now->isVisible());
        // A control elsewhere with the same name would not do: the focus must have stayed within
        // this screen.
        QVERIFY(view->isAncestorOf(now));
        // The ring shows after a key, not after a click.
        QCOMPARE(now->property("focusRing").toBool(), byKey);
    }

    // Tab walks the screen from the top: title bar, banner, then the controls
    // of the cards in the order they are shown (not the order they were made in).
    void tabFollowsTheScreen() {
        auto *view = showThreeGroups();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QWidget *first = findButton(view->frame(), QStringLiteral("Zielordner ändern"));
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        QStringList stops;
        // The loop ends when the focus is back at the first button. The bound of 15, above the
        // nine stops expected, ends it as well if the focus gets caught in a smaller circle.
        for (int i = 0; i < 15; ++i) {
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w);
            auto *b = qobject_cast<QPushButton *>(w);
            // The banner's button has no accessible name and is listed by its text. Anything that
            // is not a button appears with its class name, so an unexpected stop can be recognised
            // in the failure output.
            stops << (!w->accessibleName().isEmpty() ? w->accessibleName()
                      : b                            ? b->text()
                                                     : QString::fromLatin1(w->metaObject()->className()));
            QTest::keyClick(w, Qt::Key_Tab);
            if (QApplication::focusWidget() == first) break;
        }
        QCOMPARE(stops, (QStringList{"Zielordner ändern", "Liste leeren", "Ändern…", "Abbrechen: Läuft",
                                     "Öffnen: Fertig", "Ordner öffnen: Fertig", "Entfernen: Fertig",
                                     "Erneut versuchen: Kaputt", "Entfernen: Kaputt"}));
    }

    void listensOnlyWhileShown() {
        const auto before = m_manager->listenerCount();
        {
            // The view is neither shown nor put in a window: constructing it adds the listener,
            // and the end of the block destroys it and must take the listener off again.
            DownloadsView view(*m_manager);
            QCOMPARE(m_manager->listenerCount(), before + 1);
        }
        QCOMPARE(m_manager->listenerCount(), before);
    }

private:
    // Press and release where the button is, through the window, as a person does.
    void pressInWindow(QWidget *target) {
        QVERIFY(target);
        // These checks leave just this helper when they fail; Qt Test records the failure, but the
        // calling test goes on. The window has to be on the screen before events are sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QWindow *window = m_window->windowHandle();
        const QPoint at = target->mapTo(m_window.get(), target->rect().center());
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        // Runs pending events between press and release, so that a rebuild waiting in the queue
        // happens while the button is down.
        QTest::qWait(0);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    }
    // Builds the screen as the application nests it, inside a SectionNav. The widgets belong to
    // the window, so the returned pointer is valid until cleanup() or another show() replaces it.
    // The manager has to outlive the view.
    DownloadsView *show() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        auto *l = new QVBoxLayout(m_window.get());
        l->setContentsMargins(0, 0, 0, 0);
        auto *view = new DownloadsView(*m_manager);
        l->addWidget(new SectionNav(view));
        m_window->show();
        return view;
    }
    // A finished, a failed and a running download whose progress keeps arriving
    // in small steps for a few seconds.
    DownloadsView *showThreeGroups() {
        Response trickle;
        trickle.body = QByteArray(100, 'v');
        trickle.announcedLength = 1000000;
        // 150 pieces of 100 bytes, 40 ms apart, last about six seconds and end at 15100 of 1000000
        // bytes, so the download never completes. A piece adds about 0.1 KB, enough to change the
        // status line nearly each time, while the percentage hardly moves.
        for (int i = 0; i < 150; ++i)
            trickle.chunks.append({QByteArray(100, 'v'), 40});
        trickle.stallAfterBodyMs = 20000;
        m_server->route("GET", "/trickle.mp4", trickle);
        auto *view = show();
        // The checks return from the lambda, not from here.
        [&] {
            start(QStringLiteral("S"), QStringLiteral("Fertig"), QStringLiteral("/done.mp4"));
            // Each download reaches its state before the next one starts, because front() refers
            // to the newest entry.
            QTRY_COMPARE(m_manager->downloads().front()->status, DownloadStatus::done);
            start(std::nullopt, QStringLiteral("Kaputt"), QStringLiteral("/missing.mp4"));
            QTRY_COMPARE(m_manager->downloads().front()->status, DownloadStatus::failed);
            start(std::nullopt, QStringLiteral("Läuft"), QStringLiteral("/trickle.mp4"));
            QTRY_COMPARE(headings(view),
                         (QStringList{"AKTIV (1)", "ABGESCHLOSSEN (1)", "FEHLGESCHLAGEN (1)"}));
        }();
        return view;
    }
    // Where a person sees w, once the window has laid out what just appeared.
    QPoint centreInWindow(QWidget *w) const {
        // New cards get their final geometry when the pending layout events run; a position taken
        // earlier could point beside the button.
        QCoreApplication::processEvents();
        return w->mapTo(m_window.get(), w->rect().center());
    }
    // The visible button inside w called name, by its accessible name or its
    // text; a card's buttons are named name + ": " + the card's title.
    static QPushButton *findButton(QWidget *w, const QString &name) {
        // Accepts a null widget, so a search in a card that does not exist gives null, which the
        // callers check with QVERIFY.
        if (!w) return nullptr;
        for (auto *b : w->findChildren<QPushButton *>())
            if (b->isVisible() &&
                (b->accessibleName() == name || b->text() == name || b->accessibleName() == titled(w, name)))
                return b;
        return nullptr;
    }
    // The form card buttons are named in for assistive technology, such as "Abbrechen: Läuft". The
    // title is read from the card at the moment of the call, so a changed title changes the name
    // looked for.
    static QString titled(QWidget *card, const QString &name) {
        auto *title = card->findChild<ElidedLabel *>(QStringLiteral("cardTitle"));
        return title ? name + QStringLiteral(": ") + title->text() : QString();
    }
    // Returns once the manager has taken the download on, not when the transfer ends; otherwise
    // the stalled responses would hold the tests up. No quality is passed, so these cards have no
    // choice to show.
    void start(std::optional<QString> series, const QString &title, const QString &path) {
        QCoro::waitFor(m_manager->startDownload(std::move(series), title, m_server->baseUrl() + path));
    }
    // Contains hidden buttons as well, so the position of an action does not depend on which are
    // visible; tooltips() does that filtering.
    static QList<QPushButton *> actionButtons(DownloadsView *view) {
        QList<QPushButton *> out;
        for (auto *w : view->frame()->actions())
            if (auto *b = qobject_cast<QPushButton *>(w)) out << b;
        return out;
    }
    static QStringList tooltips(DownloadsView *view) {
        QStringList out;
        for (auto *b : actionButtons(view))
            if (b->isVisible()) out << b->toolTip();
        return out;
    }
    // Cards of the different kinds have different object names; the "entryId" property is what
    // they share. Hidden cards are left out.
    static QList<QWidget *> cards(DownloadsView *view) {
        QList<QWidget *> out;
        for (auto *w : view->findChildren<QWidget *>())
            if (w->isVisible() && w->property("entryId").isValid()) out << w;
        return out;
    }
    // What assistive technology finds inside w: "<role> <name>" of every
    // button and graphic, in the tree's order.
    static QStringList readOut(QWidget *w) {
        QStringList out;
        // A std::function, because the lambda calls itself for the children. An invisible node is
        // skipped with everything below it, as a screen reader would do; other nodes are searched
        // even if they are neither button nor graphic.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *i) {
            for (int c = 0; c < i->childCount(); ++c) {
                auto *child = i->child(c);
                if (!child || child->state().invisible) continue;
                if (child->role() == QAccessible::Button)
                    out << QStringLiteral("Button ") + child->text(QAccessible::Name);
                else if (child->role() == QAccessible::Graphic)
                    out << QStringLiteral("Graphic ") + child->text(QAccessible::Name);
                walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(w));
        return out;
    }
    // Gives an empty list when there is no "downloadsList", as in the empty state. isVisibleTo()
    // asks whether a heading would show together with the view, so headings hidden for empty
    // groups drop out.
    static QStringList headings(DownloadsView *view) {
        QStringList out;
        if (auto *list = view->findChild<QWidget *>(QStringLiteral("downloadsList")))
            for (auto *l : list->findChildren<QLabel *>(QStringLiteral("sectionHeading")))
                if (l->isVisibleTo(view)) out << l->text();
        return out;
    }
    // Reads the lines of running and paused cards without checking visibility, and gives an empty
    // list when the list widget does not exist.
    static QStringList statusLines(DownloadsView *view) {
        QStringList out;
        if (auto *list = view->findChild<QWidget *>(QStringLiteral("downloadsList")))
            for (auto *l : list->findChildren<QLabel *>(QStringLiteral("statusLine")))
                out << l->text();
        return out;
    }
    static QStringList labelTexts(QWidget *w) {
        QStringList out;
        for (auto *l : w->findChildren<QLabel *>())
            out << l->text();
        return out;
    }
    static QStringList buttonTexts(QWidget *w) {
        QStringList out;
        for (auto *b : w->findChildren<QPushButton *>())
            out << b->text();
        return out;
    }
    // Matches just the full accessible name, title included, and does not look at visibility,
    // unlike findButton(). The card must not be null. The name is decoded as UTF-8 because of
    // names such as "Öffnen".
    static QPushButton *buttonNamed(QWidget *card, const char *name) {
        for (auto *b : card->findChildren<QPushButton *>())
            if (b->accessibleName() == titled(card, QString::fromUtf8(name))) return b;
        return nullptr;
    }

    // Members are destroyed in reverse order, so even without cleanup() the window would go before
    // the manager, and the manager before the server and the folder.
    test::Fakes m_fakes;
    std::unique_ptr<QTemporaryDir> m_base;
    std::unique_ptr<test::HttpFixture> m_server;
    std::unique_ptr<DownloadManager> m_manager;
    std::unique_ptr<QWidget> m_window;
    // The manager's clock reads and advances this value, so the first reading is
    // 1'700'000'001'000'000. It is not reset between tests, so the time keeps moving forward.
    qint64 m_now = 1'700'000'000'000'000;
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestDownloadsView)
#include "test_downloads_view.moc"
