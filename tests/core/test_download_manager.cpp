// The download manager against real HTTP over loopback and the real file
// system: streamed bodies, failures, cancels, the list, the base folder.
#include "core/download_manager.h"
#include "core/platform/json_preference_store.h"
#include "support/fakes.h"
#include "support/http_fixture.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace kirondo;
using namespace kirondo::test;
using namespace std::chrono_literals;

namespace {

// Counts the notifications of a manager while it lives.
class Counter {
public:
    // The listener captures this, so a Counter has to stay where it was made. It counts from its
    // construction on, which lets a test leave out earlier notifications by creating it late.
    explicit Counter(Notifier &n)
        : m_n(n) {
        m_h = n.addListener([this] { ++count; });
    }
    ~Counter() { m_n.removeListener(m_h); }
    int count = 0;

private:
    // Held by reference: the notifier has to outlive the Counter, since the destructor calls
    // removeListener on it. The tests declare the Counter after the manager, so scope exit
    // destroys it first.
    Notifier &m_n;
    Notifier::Handle m_h;
};

// A file that cannot be opened reads as "<missing>" and not as empty bytes, so a comparison tells
// an absent file from one of length zero.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A short write counts as failure too. The file is closed, and with that flushed, when f leaves
// the scope, before the caller looks at the path.
bool writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Every file or folder below root, relative to it.
QStringList tree(const QString &root) {
    QStringList out;
    // Hidden and system entries count as well, so a stray dot file shows up in a comparison. Links
    // to folders are listed but not entered, because FollowSymlinks is not given. A root that does
    // not exist gives an empty list, the same as an empty folder.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting lets callers compare with a fixed list, in which a
    // folder stands before what it holds: "Kirondo", "Kirondo/S", "Kirondo/S/T.mp4".
    out.sort();
    return out;
}

// Builds an answer with its other fields at their defaults; tests then change single fields.
// body("abc", {{"def", 5000}}) sends "abc" first and "def" five seconds later.
Response body(const QByteArray &data, QList<Chunk> chunks = {}) {
    Response r;
    r.body = data;
    r.chunks = std::move(chunks);
    return r;
}

// True for each status but downloading, so paused counts as finished here too. A test that resumes
// a paused entry has to see it downloading again before it waits on this.
bool finished(const DownloadEntry &e) { return e.status != DownloadStatus::downloading; }

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Derived from the entry's present filePath. Where that path changes at the end, as with subtitles
// kept as they came, a later call gives another name.
QString part(const DownloadEntry &e) { return e.filePath + DownloadManager::partSuffix(); }

// A forwarding HTTP proxy on loopback that notes every request it carried.
class LoopbackProxy : public QObject {
public:
    // No port is given, so the system picks a free one; address() is meaningful only after this
    // has succeeded.
    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, hence the loop until
            // nextPendingConnection() gives null.
            while (QTcpSocket *client = m_server.nextPendingConnection())
                serve(client);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString address() const { return "http://127.0.0.1:" + QString::number(m_server.serverPort()); }
    QList<QByteArray> carried; // request lines as the client sent them

private:
    void serve(QTcpSocket *client) {
        // The upstream socket is a child of the client socket, so deleting the client takes both
        // away together with the connections between them.
        auto *upstream = new QTcpSocket(client);
        // The request head can arrive over several readyRead signals. The buffer is shared with
        // the lambda because serve() has returned by the time they come.
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            // The upstream socket leaves UnconnectedState with connectToHost below. From then on
            // bytes are passed on unchanged, so the head parsed and noted is the first one on the
            // connection.
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                upstream->write(client->readAll());
                return;
            }
            *head += client->readAll();
            // The blank line ends the head. Until it is there the bytes are only collected, and
            // the next readyRead looks again.
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            // "GET http://host:port/path HTTP/1.1": to the host, with the path only.
            const qsizetype eol = head->indexOf("\r\n");
            const QList<QByteArray> words = head->left(eol).split(' ');
            carried << head->left(eol);
            const QUrl target = QUrl::fromEncoded(words.value(1));
            QByteArray forwarded = words.value(0) + ' ' +
                                   target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + ' ' +
                                   words.value(2) + head->mid(eol);
            // The handlers are connected before connectToHost is called, so none of the signals
            // can be missed. The forwarded head is captured by value since it is sent after this
            // lambda has ended.
            connect(upstream, &QTcpSocket::connected, upstream,
                    [upstream, forwarded] { upstream->write(forwarded); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            // A closed upstream is handed on as a close to the client, which a body without a
            // length needs to find its end. disconnectFromHost first sends what is still waiting
            // to be written.
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            // Port 80 stands in when the address names none, as is usual for http.
            upstream->connectToHost(target.host(), quint16(target.port(80)));
        });
        // The client socket owns upstream and is the context of these lambdas, so this one
        // deletion ends the whole connection.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer m_server;
};

// Sets an environment variable for one scope.
class EnvVar {
public:
    // The old state is read in the initialiser list, before the body changes the variable; the
    // other way round the destructor would restore the new value.
    EnvVar(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name)) {
        // Null and empty differ: QByteArray() removes the variable for the scope, while
        // QByteArray("") sets it to an empty text. The proxy test uses both.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // A variable that was not set before is removed again and not left behind as an empty one;
    // m_had keeps the two cases apart.
    ~EnvVar() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the characters, so the name has to live as long as the object. The
    // callers pass string literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Lets test tables carry these types in addColumn and QFETCH. The macro has to stand outside any
// namespace, hence here between the helpers and the test class.
Q_DECLARE_METATYPE(DownloadStatus)
Q_DECLARE_METATYPE(kirondo::test::Response)

class TestDownloadManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each row of its table, so no
    // row sees files, requests or stored settings of the one before.
    void init() {
        m_fakes = installFakes();
        m_base = std::make_unique<QTemporaryDir>();
        QVERIFY(m_base->isValid());
        // The temporary folder plays the user's Downloads folder. Managers made without a stored
        // choice therefore write below m_base->path() + "/Kirondo".
        m_fakes.standardFolders->folder = m_base->path();
        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen());
        // Remembered because the tests of the base folder change HOME for the whole process.
        m_home = qgetenv("HOME");
    }
    // Runs after each row, also after one whose check failed and returned early. That is why HOME
    // is put back here and not at the end of the tests that change it.
    void cleanup() {
        m_server.reset();
        m_base.reset();
        uninstallFakes();
        qputenv("HOME", m_home);
    }

    // ---- transfers ------------------------------------------------------

    void downloadsWholeBody_data() {
        // Three ways a body can show its end: by an announced length, by the closing of the
        // connection, and by chunked transfer. The last two tell the client no size beforehand.
        QTest::addColumn<bool>("announce");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("with length") << true << false;
        QTest::newRow("without length") << false << false;
        QTest::newRow("chunked") << false << true;
    }
    void downloadsWholeBody() {
        QFETCH(bool, announce);
        QFETCH(bool, chunked);
        // 3145745 bytes: large enough to arrive in many pieces, and the odd 17 keeps it from
        // ending on a round block size.
        const qint64 size = 3 * 1024 * 1024 + 17;
        Response r;
        r.generatedBytes = size;
        r.sendContentLength = announce;
        r.chunkedTransfer = chunked;
        m_server->route("GET", "/video.MP4", r);

        auto m = manager();
        QList<qint64> totalsSeen;
        QList<DownloadStatus> statusesSeen;
        // Added before the download starts, since the first notification comes while start() is
        // still running. For the same reason it reads the entry from the list: e has no value yet
        // at that time.
        const auto h = m->addListener([&] {
            if (m->downloads().empty()) return;
            totalsSeen << m->downloads().front()->totalBytes;
            statusesSeen << m->downloads().front()->status;
        });
        auto e = start(*m, "Krimiserie", "Der Fall: Teil 1/2", url("/video.MP4?x=1"));
        QCOMPARE(e->status, DownloadStatus::downloading);
        QCOMPARE(m->activeCount(), 1);
        // The name shows three rules at once: ":" and "/" in the title become "_", the ending
        // comes from the address without its query, and ".MP4" is written in lower case.
        QCOMPARE(e->filePath, m_base->path() + "/Kirondo/Krimiserie/Der Fall_ Teil 1_2.mp4");
        QCOMPARE(statusesSeen, QList<DownloadStatus>{DownloadStatus::downloading}); // notified on insert

        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 20000);
        m->removeListener(h);
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(statusesSeen.last(), DownloadStatus::done);
        QCOMPARE(e->receivedBytes, size);
        // A total of 0 means the size is not known. It stays 0 after the end too, although
        // receivedBytes then tells the size.
        QCOMPARE(e->totalBytes, announce ? size : 0);
        // Looks at the total as it was at each notification, so a size guessed on the way and
        // taken back later would be noticed as well.
        if (!announce)
            QVERIFY(std::all_of(totalsSeen.begin(), totalsSeen.end(), [](qint64 t) { return t == 0; }));
        QCOMPARE(QFileInfo(e->filePath).size(), size);
        QVERIFY(readAll(e->filePath) == HttpFixture::generatedData(0, size));
        QCOMPARE(m->activeCount(), 0);

        const auto reqs = m_server->requests();
        // One request in all, with the query kept in the target although it plays no part in the
        // file name.
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].method, QByteArray("GET"));
        QCOMPARE(reqs[0].target, QByteArray("/video.MP4?x=1"));
        QCOMPARE(reqs[0].body, QByteArray());
    }

    // 204 and 206 are success codes in HTTP, yet neither brings the whole file to a request that
    // asked for no range, so they count as failures like 404 and 500.
    void failsOnStatus_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("206") << 206;
        QTest::newRow("204") << 204;
    }
    void failsOnStatus() {
        QFETCH(int, status);
        Response r = body("not a video");
        r.status = status;
        m_server->route("GET", "/v.mp4", r);
        auto m = manager();
        Counter notes(*m);
        auto e = start(*m, "Serie", "Titel", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        // The body of the error answer causes no progress notification: it is not saved and, as
        // checked below, not counted in receivedBytes.
        QCOMPARE(notes.count, 2); // added, failed
        // No file, no partial file, and no folder made for them.
        QCOMPARE(tree(m_base->path()), QStringList());
        QCOMPARE(e->receivedBytes, 0);
    }

    void headTimeLimit_data() {
        QTest::addColumn<bool>("never");
        QTest::newRow("never answers") << true;
        QTest::newRow("answers too late") << false;
    }
    // Covers the time until the answer's head. A server that stays silent and one that answers
    // after 5000 ms must look the same to a manager with a limit of 200 ms.
    void headTimeLimit() {
        QFETCH(bool, never);
        Response r = body("late");
        r.neverAnswer = never;
        r.delayBeforeHeadMs = never ? 0 : 5000;
        m_server->route("GET", "/v.mp4", r);
        // The idle limit is set far above the test's own waiting time of 4 s, so an end within
        // that time can come from the head limit alone.
        auto m = manager(200ms, 10s);
        QElapsedTimer clock;
        clock.start();
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 4000);
        // A lower bound, so that an immediate failure does not pass for a timeout. It is 10 ms
        // under the limit because Qt's coarse timers may fire up to 5 percent early: 200 ms less
        // 10 ms is 190 ms.
        QVERIFY(clock.elapsed() >= 190);
        QCOMPARE(e->status, DownloadStatus::failed);
        QCOMPARE(e->problem, QString("Server nicht erreichbar"));
        QCOMPARE(tree(m_base->path()), QStringList());
    }

    // Three bodies that fall silent after "abc": without a length and with more to follow, three
    // bytes short of an announced 6, and in chunked transfer.
    void idleTimeLimit_data() {
        QTest::addColumn<Response>("response");
        Response pause = body("abc", {{"def", 5000}});
        QTest::newRow("pause between chunks") << pause;
        Response stall = body("abc");
        stall.announcedLength = 6;
        stall.stallAfterBodyMs = 5000;
        QTest::newRow("stall before the end") << stall;
        Response chunkedPause = body("abc", {{"def", 5000}});
        chunkedPause.chunkedTransfer = true;
        QTest::newRow("chunked pause") << chunkedPause;
    }
    void idleTimeLimit() {
        QFETCH(Response, response);
        m_server->route("GET", "/v.mp4", response);
        // The reverse of headTimeLimit: the head may take 10 s, so the 200 ms between two pieces
        // of the body is what ends the transfer.
        auto m = manager(10s, 200ms);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 4000);
        QCOMPARE(e->status, DownloadStatus::failed);
        // The three bytes that did arrive stay counted and on disk, which is what a later retry
        // goes on from.
        QCOMPARE(e->receivedBytes, 3);
        QCOMPARE(readAll(part(*e)), QByteArray("abc")); // the partial file stays, under its own name
        QVERIFY(!QFile::exists(e->filePath));
    }

    void slowButSteadyBodyIsFine() {
        // Total time well beyond the idle limit, but never idle that long.
        QList<Chunk> chunks;
        // Twelve pieces of 10 bytes, each 100 ms after the one before: 120 bytes in about 1.2 s,
        // twice the idle limit of 600 ms, with no gap near that limit.
        for (int i = 0; i < 12; ++i)
            chunks << Chunk{QByteArray(10, char('a' + i)), 100};
        m_server->route("GET", "/v.mp4", body("", chunks));
        auto m = manager(10s, 600ms);
        QElapsedTimer clock;
        clock.start();
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 8000);
        // Shows that the transfer really outlasted the idle limit; without this a faster server
        // would make the test pass and prove nothing.
        QVERIFY(clock.elapsed() > 600);
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(QFileInfo(e->filePath).size(), 120);
    }

    // The file column holds the bytes expected on disk: under the final name for a row that ends
    // as done, under the partial name for one that fails.
    void brokenBodies_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<QByteArray>("file");
        Response dropped = body(QByteArray(1000, 'x'));
        dropped.announcedLength = 5000;
        dropped.dropAfterBody = true;
        QTest::newRow("connection dropped") << dropped << DownloadStatus::failed << QByteArray(1000, 'x');
        Response shortClose = body(QByteArray(800, 'w'));
        shortClose.announcedLength = 3000; // closed politely, but short of the announced length
        QTest::newRow("closed before the announced length")
            << shortClose << DownloadStatus::failed << QByteArray(800, 'w');
        // Chunked transfer marks its end with a closing chunk, so a dropped connection is
        // recognised as a break even though no length was announced.
        Response chunkedDrop = body(QByteArray(700, 'y'));
        chunkedDrop.chunkedTransfer = true;
        chunkedDrop.dropAfterBody = true;
        QTest::newRow("chunked, dropped") << chunkedDrop << DownloadStatus::failed << QByteArray(700, 'y');
        // 1000 bytes are sent but 600 announced. The announced length rules: the file holds the
        // 600 "a" and none of the "b".
        Response more = body(QByteArray(600, 'a') + QByteArray(400, 'b'));
        more.announcedLength = 600;
        QTest::newRow("more than announced") << more << DownloadStatus::done << QByteArray(600, 'a');
        // Neither a length nor chunks: here the close itself is the end of the body, so the
        // download counts as done. This is the one row in which a plain close is a success.
        Response closeDelimited = body(QByteArray(900, 'z'));
        closeDelimited.sendContentLength = false;
        QTest::newRow("ends by closing") << closeDelimited << DownloadStatus::done << QByteArray(900, 'z');
    }
    void brokenBodies() {
        QFETCH(Response, response);
        QFETCH(DownloadStatus, status);
        QFETCH(QByteArray, file);
        m_server->route("GET", "/v.mp4", response);
        auto m = manager(2s, 2s);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        QCOMPARE(e->status, status);
        // Picks which of the two names must hold the bytes; the line after the comparison then
        // requires that the other name does not exist. The two are never both there at the end.
        const bool done = status == DownloadStatus::done;
        QCOMPARE(readAll(done ? e->filePath : part(*e)), file);
        QCOMPARE(QFile::exists(done ? part(*e) : e->filePath), false);
        QCOMPARE(e->receivedBytes, file.size());
    }

    void cancelDuringBody_data() {
        QTest::addColumn<bool>("fromListener");
        QTest::newRow("by the user") << false;
        QTest::newRow("from a progress listener") << true;
    }
    // Cancels in the middle of the body, once from outside and once from inside a notification,
    // where the manager is still busy handing out the progress that triggered it.
    void cancelDuringBody() {
        QFETCH(bool, fromListener);
        // The later chunks come long after the test is over, unless the transfer keeps reading.
        m_server->route("GET", "/v.mp4", body("abc", {{"def", 3000}, {"ghi", 100}}));
        auto m = manager(2s, 2s);
        QSignalSpy closed(m_server.get(), &HttpFixture::connectionClosed);
        std::shared_ptr<DownloadEntry> e;
        int notesAfterCancel = -1;
        // Counts the notifications of the whole run. notesAfterCancel takes its value right after
        // the cancel, and the last check requires that it has not grown since.
        Counter notes(*m);
        const auto h = m->addListener([&] {
            // e is still null during the notifications sent from within start(). The status is
            // tested because cancelDownload notifies again: the nested call then finds cancelled
            // and does not cancel a second time.
            if (fromListener && e && e->status == DownloadStatus::downloading && e->receivedBytes > 0) {
                m->cancelDownload(e->id);
                // cancelDownload has notified by the time it returns, so the count is read after
                // the call and includes the cancel's own notification.
                notesAfterCancel = notes.count;
            }
        });
        e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(e->receivedBytes > 0);
        // The first piece alone has arrived; the next one is due three seconds later.
        QCOMPARE(e->receivedBytes, 3);
        if (!fromListener) {
            QVERIFY(QFile::exists(part(*e)));
            QVERIFY(!QFile::exists(e->filePath));
            const int before = notes.count;
            m->cancelDownload(e->id);
            QCOMPARE(notes.count, before + 1); // notified at once
            notesAfterCancel = notes.count;
        }
        QCOMPARE(e->status, DownloadStatus::cancelled);
        QVERIFY(e->cancelRequested);
        QCOMPARE(m->activeCount(), 0);
        // The status changes at once, but the partial file may go a little later, hence the wait
        // here and the plain comparison above.
        QTRY_VERIFY(!QFile::exists(part(*e)));
        // The transfer let go of the connection; nothing more arrives or is written.
        QTRY_VERIFY(!closed.isEmpty());
        QCOMPARE(e->receivedBytes, 3);
        QCOMPARE(e->status, DownloadStatus::cancelled);
        // An empty list holds for an empty folder and for one that was removed; what matters is
        // that neither name is left in it.
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList());
        QCOMPARE(notes.count, notesAfterCancel); // no further notification
        m->removeListener(h);
    }

    // A download that was cancelled must keep that status when the server, a moment later, would
    // have answered with an error.
    void cancelThenServerError() {
        Response r = body("oops");
        r.status = 500;
        r.delayBeforeHeadMs = 150;
        m_server->route("GET", "/v.mp4", r);
        auto m = manager(2s, 2s);
        // The spies are made before the download starts so that they see its signals from the
        // beginning.
        QSignalSpy received(m_server.get(), &HttpFixture::requestReceived);
        QSignalSpy closed(m_server.get(), &HttpFixture::connectionClosed);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QVERIFY(received.wait(2000));
        m->cancelDownload(e->id);
        QCOMPARE(e->status, DownloadStatus::cancelled);
        // Created after the cancel, so the expected count is 0: neither the closing of the
        // connection nor the passing of the answer time may notify again.
        Counter notes(*m);
        QTRY_VERIFY(!closed.isEmpty());
        QTest::qWait(200); // past the moment the server would have answered
        QCOMPARE(e->status, DownloadStatus::cancelled);
        QCOMPARE(notes.count, 0);
        QVERIFY(!QFile::exists(e->filePath));
    }

    // Cancels between request and answer, when there is no file yet, and then checks that the
    // manager gives the path free.
    void cancelBeforeHeadWritesNothing() {
        Response r = body("video");
        r.delayBeforeHeadMs = 100;
        m_server->route("GET", "/v.mp4", r);
        auto m = manager(2s, 2s);
        QSignalSpy received(m_server.get(), &HttpFixture::requestReceived);
        QSignalSpy closed(m_server.get(), &HttpFixture::connectionClosed);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QVERIFY(received.wait(2000));
        m->cancelDownload(e->id);
        // The transfer must have ended before the second start. While another download holds the
        // path, a new one would be named "T (2).mp4", as sameTargetTwiceAtOnce shows.
        QTRY_VERIFY(!closed.isEmpty());
        QCOMPARE(e->status, DownloadStatus::cancelled);
        QVERIFY(!QFile::exists(e->filePath));
        // The path is free again: the same download starts under its own name.
        auto again = start(*m, "S", "T", url("/v.mp4"));
        QCOMPARE(again->filePath, e->filePath);
        QTRY_VERIFY(finished(*again));
        QCOMPARE(readAll(again->filePath), QByteArray("video"));
    }

    void throttledProgress_data() {
        QTest::addColumn<qint64>("step"); // clock advance per reading, microseconds
        QTest::newRow("clock stands still") << qint64(0);
        QTest::newRow("clock moves 100 ms per reading") << qint64(100000);
    }
    // Two downloads of 15 pieces each run side by side under a clock the test controls. The number
    // of progress notifications then depends on the readings of that clock and not on real time.
    void throttledProgress() {
        QFETCH(qint64, step);
        QList<Chunk> chunks;
        for (int i = 0; i < 15; ++i)
            chunks << Chunk{QByteArray(1000, 'p'), 10};
        m_server->route("GET", "/a.mp4", body("", chunks));
        m_server->route("GET", "/b.mp4", body("", chunks));

        qint64 now = 1'700'000'000'000'000;
        int readings = 0;
        // Each reading moves the time on by step and returns the new value. With step 0 no time
        // passes for the manager, however long the transfers take.
        auto m = manager(2s, 2s, [&] {
            ++readings;
            return now += step;
        });
        // A notification that changed no status and no list entry is a progress one.
        QList<qint64> progressTimes;
        QList<QPair<QString, int>> last;
        const auto h = m->addListener([&] {
            QList<QPair<QString, int>> snap;
            for (const auto &e : m->downloads())
                snap << qMakePair(e->id, int(e->status));
            // The snapshot pairs each id with its status. A new entry or a change to done makes it
            // differ from the last one; if it is equal, only byte counts can have moved, and the
            // time is noted.
            if (snap == last) progressTimes << now;
            last = snap;
        });
        auto a = start(*m, "S", "A", url("/a.mp4"));
        auto b = start(*m, "S", "B", url("/b.mp4"));
        // Readings made while the two entries were being added are taken off below, so that what
        // remains belongs to the running transfers.
        const int readingsAtStart = readings;
        QTRY_VERIFY_WITH_TIMEOUT(finished(*a) && finished(*b), 10000);
        m->removeListener(h);
        QCOMPARE(a->status, DownloadStatus::done);
        QCOMPARE(b->status, DownloadStatus::done);
        QCOMPARE(a->receivedBytes, 15000);
        QCOMPARE(b->receivedBytes, 15000);
        const int chunkReadings = readings - readingsAtStart;
        // Pieces may arrive joined, so 30 sent pieces need not give 30 readings. At least four are
        // required so that the comparisons below have something to work on.
        QVERIFY2(chunkReadings >= 4, qPrintable(QString::number(chunkReadings)));
        if (step == 0) {
            // The limit is shared by the whole manager: with the clock standing still the second
            // download gets no progress notification of its own, and neither do later pieces of
            // the first.
            QCOMPARE(progressTimes.size(), 1); // only the very first chunk of both
        } else {
            QVERIFY(progressTimes.size() >= 2);
            // Fewer notifications than clock readings means that some pieces passed without one;
            // the loop then checks that two neighbours are never closer than the interval.
            QVERIFY(progressTimes.size() < chunkReadings); // some were held back
            for (int i = 1; i < progressTimes.size(); ++i)
                QVERIFY(progressTimes[i] - progressTimes[i - 1] >= DownloadManager::kProgressIntervalMicros);
        }
    }

    // A redirect may lead to another path over HTTP. One that leads to a file address or to ftp
    // ends the download as failed.
    void redirects_data() {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<DownloadStatus>("status");
        QTest::newRow("same server") << QByteArray("/real.mp4") << DownloadStatus::done;
        QTest::newRow("to a local file") << QByteArray("file:///etc/hostname") << DownloadStatus::failed;
        QTest::newRow("to ftp") << QByteArray("ftp://127.0.0.1/x.mp4") << DownloadStatus::failed;
    }
    void redirects() {
        QFETCH(QByteArray, location);
        QFETCH(DownloadStatus, status);
        Response moved;
        moved.status = 302;
        moved.headers = {{"Location", location}};
        m_server->route("GET", "/v.mp4", moved);
        m_server->route("GET", "/real.mp4", body("the video"));
        auto m = manager(2s, 2s);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, status);
        if (status == DownloadStatus::done)
            QCOMPARE(readAll(e->filePath), QByteArray("the video"));
        else
            QVERIFY(!QFile::exists(e->filePath));
        // The filter matches "T.mp4" and "T.mp4.part" alike. So a success leaves one file with the
        // partial one gone, and a refused redirect leaves neither.
        QCOMPARE(tree(m_base->path()).filter("T.mp4").size(), status == DownloadStatus::done ? 1 : 0);
    }

    void httpsWithTrustedAuthority_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << true;
        QTest::newRow("unknown authority") << false;
    }
    // Uses a second server for TLS, because m_server speaks plain HTTP. The same certificate is
    // accepted or refused depending on whether its authority is known to the process.
    void httpsWithTrustedAuthority() {
        QFETCH(bool, trusted);
        HttpFixture tls;
        QVERIFY(tls.listenTls());
        tls.route("GET", "/v.webm", body("secure video"));
        // The default configuration belongs to the whole process, so later tests would inherit the
        // added authority. It is put back before the comparisons, since a failing one leaves the
        // function at once.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        if (trusted) {
            QSslConfiguration conf = saved;
            conf.addCaCertificates(HttpFixture::testAuthority());
            QSslConfiguration::setDefaultConfiguration(conf);
        }
        auto m = manager(3s, 3s);
        auto e = start(*m, "S", "T", tls.baseUrl() + "/v.webm");
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        QSslConfiguration::setDefaultConfiguration(saved);
        QCOMPARE(e->status, trusted ? DownloadStatus::done : DownloadStatus::failed);
        QCOMPARE(QFile::exists(e->filePath), trusted);
        if (trusted) QCOMPARE(readAll(e->filePath), QByteArray("secure video"));
    }

    void throughProxyFromEnvironment_data() {
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("proxy") << QByteArray("") << true;
        QTest::newRow("host in no_proxy") << QByteArray("example.org,127.0.0.1") << false;
    }
    // The address on the wire shows which way was taken: a client that talks to a proxy names the
    // whole address in the request line, one that talks to the server itself names the path.
    void throughProxyFromEnvironment() {
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, viaProxy);
        LoopbackProxy proxy;
        QVERIFY(proxy.listen());
        EnvVar http("http_proxy", proxy.address().toUtf8());
        EnvVar exempt("no_proxy", noProxy);
        // A null value removes the upper-case variable for the test. Otherwise a setting on the
        // developer's machine could exempt the loopback address and turn the first row around.
        EnvVar exemptUpper("NO_PROXY", QByteArray());
        m_server->route("GET", "/v.mp4", body("via proxy"));
        auto m = manager(3s, 3s);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(readAll(e->filePath), QByteArray("via proxy"));
        // Holds for both rows: the server gets a single request with the bare path, as the proxy
        // takes scheme and host out before it passes the head on.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].target, QByteArray("/v.mp4"));
        if (viaProxy)
            QCOMPARE(proxy.carried, QList<QByteArray>{"GET " + url("/v.mp4").toUtf8() + " HTTP/1.1"});
        else
            QCOMPARE(proxy.carried, QList<QByteArray>());
    }

    // ---- why a download failed ---------------------------------------------

    void failureReasons_data() {
        // The kind column selects what is set up below: a word for a special case, otherwise the
        // HTTP status itself as a number.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("geo");
        QTest::addColumn<QString>("problem");
        QTest::newRow("nobody listens") << "closed port" << false << "Server nicht erreichbar";
        QTest::newRow("404") << "404" << false << "Nicht mehr verfügbar (HTTP 404)";
        QTest::newRow("403, only in Germany")
            << "403" << true << "Zugriff verweigert (HTTP 403) – evtl. nur in Deutschland verfügbar";
        QTest::newRow("403") << "403" << false << "Zugriff verweigert (HTTP 403)";
        QTest::newRow("500") << "500" << false << "Serverfehler (HTTP 500)";
        QTest::newRow("body broke off") << "drop" << false << "Verbindung abgebrochen";
        QTest::newRow("folder in the way") << "blocked" << false << "Fehlgeschlagen";
    }
    void failureReasons() {
        QFETCH(QString, kind);
        QFETCH(bool, geo);
        QFETCH(QString, problem);
        QString address = url("/v.mp4");
        if (kind == "closed port") {
            // The server exists just to be given a free port. It is closed at the end of this
            // block, so by the time of the download nobody listens on that port.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            address = "http://127.0.0.1:" + QString::number(gone.serverPort()) + "/v.mp4";
        } else if (kind == "drop") {
            Response r = body(QByteArray(1000, 'x'));
            r.announcedLength = 5000;
            r.dropAfterBody = true;
            m_server->route("GET", "/v.mp4", r);
        } else if (kind == "blocked") {
            // A folder under the exact final name "T (HD).mp4" cannot be replaced by a file. The
            // reason shown is then the general one, as neither server nor connection is to blame.
            QVERIFY(QDir().mkpath(m_base->path() + "/Kirondo/S/T (HD).mp4"));
            m_server->route("GET", "/v.mp4", body("video"));
        } else {
            Response r = body("no");
            r.status = kind.toInt();
            m_server->route("GET", "/v.mp4", r);
        }
        auto m = manager(2s, 2s);
        // The spy proves that a failure is announced by a signal of its own, exactly once, with
        // the title first and the reason second, the same text the entry keeps in problem.
        QSignalSpy notices(m.get(), &DownloadManager::downloadFailed);
        QCoro::waitFor(m->startDownload(QString("S"), "T (HD)", address, {"HD", 734003200, geo}));
        auto e = m->downloads().front();
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        QCOMPARE(e->status, DownloadStatus::failed);
        QCOMPARE(e->problem, problem);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QString("T (HD)"));
        QCOMPARE(notices[0][1].toString(), problem);
        // What was chosen stays with the entry.
        QCOMPARE(e->quality, QString("HD"));
        QCOMPARE(e->expectedBytes, 734003200);
        // In these two cases something is left in the series folder: the blocking folder or the
        // partial file. In the others the folders made for the download must be gone again.
        if (kind == "blocked" || kind == "drop")
            QVERIFY(QFileInfo(m_base->path() + "/Kirondo/S").isDir());
        else
            QCOMPARE(tree(m_base->path()), QStringList()); // a first download leaves no empty folder
    }

    void failureKeepsFoldersInUse() {
        // An earlier file and a running download keep their folders.
        QVERIFY(QDir().mkpath(m_base->path() + "/Kirondo/Old"));
        QVERIFY(writeFile(m_base->path() + "/Kirondo/Old/A.mp4", "old"));
        Response missing;
        missing.status = 404;
        m_server->route("GET", "/missing.mp4", missing);
        Response slow = body("abc", {{"def", 3000}});
        m_server->route("GET", "/slow.mp4", slow);
        auto m = manager(5s, 5s);
        auto running = start(*m, "S", "Running", url("/slow.mp4"));
        // Waits until the first bytes are there, so that the partial file is in the folder before
        // the failures next to it.
        QTRY_COMPARE(running->receivedBytes, 3);
        auto a = start(*m, "S", "Missing", url("/missing.mp4"));
        auto b = start(*m, "New", "Missing", url("/missing.mp4"));
        QTRY_VERIFY(finished(*a) && finished(*b));
        QCOMPARE(a->status, DownloadStatus::failed);
        QCOMPARE(b->status, DownloadStatus::failed);
        // "New" is gone because nothing but the failed download used it. "S" stays for the partial
        // file of the running one, although another download in it has failed.
        QCOMPARE(tree(m_base->path()), (QStringList{"Kirondo", "Kirondo/Old", "Kirondo/Old/A.mp4",
                                                    "Kirondo/S", "Kirondo/S/Running.mp4.part"}));
        m->cancelDownload(running->id);
        // With the cancel the last use of "S" ends and the folder goes too. "Old" holds a file
        // that no download here made, and so it stays, as does "Kirondo" above it.
        QTRY_COMPARE(tree(m_base->path()), (QStringList{"Kirondo", "Kirondo/Old", "Kirondo/Old/A.mp4"}));
    }

    void resumesByItselfAfterABreak_data() {
        QTest::addColumn<int>("breaks");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<DownloadStatus>("status");
        QTest::newRow("one break, ranges") << 1 << true << DownloadStatus::done;
        QTest::newRow("one break, no ranges: from the start") << 1 << false << DownloadStatus::done;
        QTest::newRow("more breaks than attempts") << 3 << true << DownloadStatus::failed;
    }
    // Breaks are answered by the manager itself here, without retryDownload. With two attempts
    // allowed, one break is overcome and three end in failure.
    void resumesByItselfAfterABreak() {
        QFETCH(int, breaks);
        QFETCH(bool, ranges);
        QFETCH(DownloadStatus, status);
        // 204800 bytes, so the tenth sent before each break is 20480 bytes.
        const QByteArray file = HttpFixture::generatedData(0, 200 * 1024);
        int served = 0;
        m_server->setHandler([&](const RecordedRequest &req) {
            Response r = servedFile(req, file, {{"ETag", "\"e\""}}, ranges);
            if (++served <= breaks) { // each answer breaks off after a tenth of the file
                // Taken before the body is cut, so the head announces more than is sent and the
                // client can tell the answer is short. With the two lines swapped it would look
                // complete.
                r.announcedLength = r.body.size();
                r.body.truncate(file.size() / 10);
                r.dropAfterBody = true;
            }
            return r;
        });
        auto m = manager(2s, 2s);
        // Two attempts on top of the first try, which makes three requests at most.
        m->setAutoResumeAttempts(2);
        QSignalSpy notices(m.get(), &DownloadManager::downloadFailed);
        QStringList problemsWhileRunning;
        std::shared_ptr<DownloadEntry> e;
        // Collects the reasons shown while the status is still downloading, each text once. The
        // row with two resumes therefore gives the same one-element list as the rows with one.
        const auto h = m->addListener([&] {
            if (e && e->status == DownloadStatus::downloading && !e->problem.isEmpty() &&
                !problemsWhileRunning.contains(e->problem))
                problemsWhileRunning << e->problem;
        });
        e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        m->removeListener(h);
        QCOMPARE(e->status, status);
        QCOMPARE(problemsWhileRunning, QStringList{"Verbindung abgebrochen – wird fortgesetzt"});
        const auto reqs = m_server->requests();
        if (status == DownloadStatus::done) {
            QVERIFY(readAll(e->filePath) == file);
            QCOMPARE(e->problem, QString());
            QCOMPARE(notices.size(), 0);
            QCOMPARE(reqs.size(), 2);
            // After a break at 20480 bytes the second request asks for "bytes=20480-". Where the
            // server offers no ranges no such header is sent and the file begins anew.
            if (ranges)
                QCOMPARE(reqs[1].headers.value("range"),
                         "bytes=" + QByteArray::number(file.size() / 10) + "-");
            else
                QVERIFY(!reqs[1].headers.contains("range"));
        } else {
            QCOMPARE(e->problem, QString("Verbindung abgebrochen"));
            QCOMPARE(notices.size(), 1);
            QCOMPARE(reqs.size(), 3); // the first try and two more, each from where the last broke off
            // Three answers of 20480 bytes each, appended one after the other: the partial file
            // holds the first 61440 bytes and stays after the failure.
            QCOMPARE(readAll(part(*e)), file.left(3 * file.size() / 10));
        }
    }

    // The file size limit of a child process stands in for a full disk.
    void fullDisk() {
        // 65536 bytes are offered while the child may write files of 4096 bytes at most, so the
        // limit is hit in the middle of the body.
        m_server->route("GET", "/v.mp4", body(QByteArray(64 * 1024, 'f')));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables make main() run limitedChild in the new process in place of the tests.
        // The limit is set there because it holds for a whole process and would hit this one as
        // well.
        env.insert("KIRONDO_TEST_DOWNLOAD_CHILD", url("/v.mp4"));
        env.insert("KIRONDO_TEST_DOWNLOAD_BASE", m_base->path());
        env.insert("KIRONDO_TEST_DOWNLOAD_FILE_LIMIT", "4096");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // QTRY keeps the event loop of this process turning while it waits; waitForFinished would
        // block it for as long as the child runs.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 10000);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QString("failed: Speicher voll"));
        // What fitted is kept under the partial name, filled exactly up to the limit.
        QCOMPARE(QFileInfo(m_base->path() + "/Kirondo/S/T.mp4.part").size(), 4096);
    }

    // A server that offers HTTP/2 over TLS (nginx, started here) is spoken to in it.
    void http2WhereOffered() {
        // Given a list of folders, findExecutable looks in those alone and not in PATH; ordinary
        // users often have no sbin folder in theirs.
        const QString nginx =
            QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
        QVERIFY2(!nginx.isEmpty(), "nginx (scripts/setup installs nginx-light) is missing");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // nginx's worker may run as another user: it must read what it serves.
        QFile::setPermissions(root.path(),
                              QFile::permissions(root.path()) | QFile::ReadOther | QFile::ExeOther);
        const QString www = root.path() + "/www", logs = root.path() + "/logs";
        QVERIFY(QDir().mkpath(www) && QDir().mkpath(logs));
        const QByteArray video = HttpFixture::generatedData(0, 256 * 1024);
        QVERIFY(writeFile(www + "/v.mp4", video));
        QFile::setPermissions(www, QFile::permissions(www) | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(www + "/v.mp4", QFile::permissions(www + "/v.mp4") | QFile::ReadOther);
        // Asks the system for a free port and lets it go again, so that nginx can be told a fixed
        // number in its configuration.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString tls = QStringLiteral(KIRONDO_TEST_DATA_DIR) + "/tls";
        // %1 is the temporary root, %2 the port, %3 the served folder and %4 the folder of the
        // certificates. "daemon off" keeps nginx the direct child of this process, so that ending
        // that child ends the server. The log format notes the protocol that was really spoken,
        // which the last check reads.
        const QString conf =
            QStringLiteral(
                "daemon off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/logs/error.log;\n"
                "events { worker_connections 16; }\nhttp {\n"
                " log_format p '$request $server_protocol';\n access_log %1/logs/access.log p;\n"
                " client_body_temp_path %1; proxy_temp_path %1; fastcgi_temp_path %1;\n"
                " uwsgi_temp_path %1; scgi_temp_path %1;\n"
                " server { listen 127.0.0.1:%2 ssl http2; root %3;\n"
                "  ssl_certificate %4/server.pem; ssl_certificate_key %4/server-key.pem; }\n}\n")
                .arg(root.path())
                .arg(port)
                .arg(www, tls);
        QVERIFY(writeFile(root.path() + "/nginx.conf", conf.toUtf8()));
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(nginx, {"-p", root.path(), "-c", root.path() + "/nginx.conf"});
        QVERIFY(server.waitForStarted());
        // Stops the server on each way out of the function, also when a check returns early; kill
        // follows if it has not ended after five seconds.
        const auto stop = qScopeGuard([&] {
            server.terminate();
            if (!server.waitForFinished(5000)) server.kill();
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // A new socket for each try: the port accepting a connection is the sign that
                // nginx is up. Without this wait the download could come too early and fail.
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                return s.waitForConnected(100);
            }(),
            5000);

        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        trusting.addCaCertificates(HttpFixture::testAuthority());
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto m = manager(3s, 3s);
        auto e = start(*m, "S", "T", "https://localhost:" + QString::number(port) + "/v.mp4");
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 5000);
        QSslConfiguration::setDefaultConfiguration(saved);
        QCOMPARE(e->status, DownloadStatus::done);
        QVERIFY(readAll(e->filePath) == video);
        QCOMPARE(e->totalBytes, video.size());
        // "HTTP/2.0" appears twice because the format writes the request line, which ends in the
        // protocol, and then the protocol once more. The wait is there because the log may be
        // written after the client has its last byte.
        QTRY_COMPARE(readAll(logs + "/access.log").trimmed(), QByteArray("GET /v.mp4 HTTP/2.0 HTTP/2.0"));
    }

    // ---- partial files and resuming ---------------------------------------

    void partialFileUntilComplete() {
        // 6000 bytes in six pieces, 40 ms apart, which leaves time to look at the folder while the
        // download runs.
        QList<Chunk> chunks;
        for (int i = 0; i < 6; ++i)
            chunks << Chunk{QByteArray(1000, char('a' + i)), 40};
        m_server->route("GET", "/v.mp4", body("", chunks));
        auto m = manager(2s, 2s);
        std::shared_ptr<DownloadEntry> e;
        // Whenever a file is under the final name, it is the whole file.
        QList<qint64> finalSizes;
        int partSeen = 0;
        // Called from the listener and also every few milliseconds from the loop below, so states
        // between two notifications are seen too.
        const auto look = [&] {
            if (!e) return;
            if (QFile::exists(e->filePath)) finalSizes << QFileInfo(e->filePath).size();
            if (QFile::exists(part(*e))) ++partSeen;
        };
        const auto h = m->addListener(look);
        e = start(*m, "S", "T", url("/v.mp4"));
        while (!finished(*e)) {
            look();
            QTest::qWait(5);
        }
        m->removeListener(h);
        QCOMPARE(e->status, DownloadStatus::done);
        QVERIFY(partSeen >= 2);
        // A size seen under the final name while the file was still growing would be one below
        // 6000.
        for (const qint64 size : finalSizes)
            QCOMPARE(size, 6000);
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList{"T.mp4"});
        QCOMPARE(QFileInfo(e->filePath).size(), 6000);
    }

    // Subtitles are saved beside the video under its name, as SRT; what cannot
    // be converted is kept as it came, under an ending of its own.
    void subtitlesSavedAsSrt_data() {
        // served is what the server sends; name, saved and quality are what the entry and the disk
        // must show afterwards.
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QString>("quality");
        // The form all convertible inputs end up in: numbered cues, a comma before the
        // milliseconds, a blank line after each cue. The WebVTT and TTML rows carry the same cue
        // with a full stop in the times.
        const QByteArray srt = "1\n00:00:01,000 --> 00:00:02,500\nGuten Abend\n\n";
        QTest::newRow("webvtt") << QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nGuten Abend\n")
                                << "Der Fall.srt" << srt << "Untertitel (SRT)";
        QTest::newRow("ttml")
            << QByteArray("<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div>"
                          "<p begin=\"00:00:01.000\" end=\"00:00:02.500\">Guten Abend</p></div></body></tt>")
            << "Der Fall.srt" << srt << "Untertitel (SRT)";
        QTest::newRow("srt stays") << srt << "Der Fall.srt" << srt << "Untertitel (SRT)";
        // Valid WebVTT, but with nothing to convert. An SRT file made from it would be empty, so
        // the original is kept with the ending that fits it.
        const QByteArray emptyVtt = "WEBVTT\n\nNOTE nothing timed here\n";
        QTest::newRow("webvtt without cues is kept") << emptyVtt << "Der Fall.vtt" << emptyVtt
                                                     << "Untertitel (Original)";
        // An error page delivered with a good status: of no known subtitle format, hence kept as
        // ".txt".
        QTest::newRow("not subtitles at all is kept")
            << QByteArray("<html>Nicht gefunden</html>") << "Der Fall.txt"
            << QByteArray("<html>Nicht gefunden</html>") << "Untertitel (Original)";
    }
    void subtitlesSavedAsSrt() {
        QFETCH(QByteArray, served);
        QFETCH(QString, name);
        QFETCH(QByteArray, saved);
        QFETCH(QString, quality);
        m_server->route("GET", "/sub.xml", body(served));
        auto m = manager();
        DownloadDetails details;
        details.quality = "Untertitel (SRT)";
        details.subtitles = true;
        auto e = start(*m, "Krimi", "Der Fall", url("/sub.xml"), details);
        // At the start the entry is named ".srt", as a conversion is expected. The final name is
        // settled when the content is known, so filePath may change on the way to done.
        QCOMPARE(e->filePath, m_base->path() + "/Kirondo/Krimi/Der Fall.srt");
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(e->filePath, m_base->path() + "/Kirondo/Krimi/" + name);
        // The label follows the outcome as well: it is set to "Untertitel (SRT)" at the start and
        // reads "Untertitel (Original)" when nothing was converted.
        QCOMPARE(e->quality, quality);
        QCOMPARE(readAll(e->filePath), saved);
        // The whole folder is compared, so neither a partial file nor an abandoned ".srt" next to
        // the kept original would go unnoticed.
        QCOMPARE(tree(m_base->path()), (QStringList{"Kirondo", "Kirondo/Krimi", "Kirondo/Krimi/" + name}));
    }

    // A kept original never takes the name of a file already there.
    void keptSubtitlesLeaveOtherFilesAlone() {
        // The user's file has exactly the name the kept original would take, "Der Fall.txt", and
        // so the new one becomes "Der Fall (2).txt".
        QDir().mkpath(m_base->path() + "/Kirondo/Krimi");
        QFile other(m_base->path() + "/Kirondo/Krimi/Der Fall.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("mine");
        other.close();
        // "kaputt" is none of the known subtitle formats, which forces the path where the original
        // is kept.
        m_server->route("GET", "/sub.xml", body("kaputt"));
        auto m = manager();
        DownloadDetails details;
        details.subtitles = true;
        auto e = start(*m, "Krimi", "Der Fall", url("/sub.xml"), details);
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->filePath, m_base->path() + "/Kirondo/Krimi/Der Fall (2).txt");
        QCOMPARE(readAll(e->filePath), QByteArray("kaputt"));
        QCOMPARE(readAll(other.fileName()), QByteArray("mine"));
    }

    // Each row is one kind of server for a retry after a break. The validator is what lets the
    // client ask for the rest of the same file only.
    void resume_data() {
        QTest::addColumn<Headers>("validators");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<QByteArray>("ifRange"); // expected on the retry; empty: no range asked
        QTest::addColumn<QString>("second");     // how the server treats the retry
        QTest::addColumn<int>("requests");
        using H = Headers;
        const QByteArray date = "Wed, 21 Oct 2026 07:28:00 GMT";
        QTest::newRow("etag") << H{{"ETag", "\"v1\""}} << true << QByteArray("\"v1\"") << "same" << 2;
        QTest::newRow("last-modified") << H{{"Last-Modified", date}} << true << date << "same" << 2;
        // A weak ETag does not promise equal bytes, so HTTP does not allow it in If-Range; the
        // date is used in its place.
        QTest::newRow("weak etag, date")
            << H{{"ETag", "W/\"w\""}, {"Last-Modified", date}} << true << date << "same" << 2;
        QTest::newRow("no ranges") << H{{"ETag", "\"v1\""}} << false << QByteArray() << "same" << 2;
        // With nothing to recognise the file by, a range could belong to a changed one. The retry
        // therefore asks for the whole file, as it also does with a weak ETag alone.
        QTest::newRow("no validator") << H{} << true << QByteArray() << "same" << 2;
        QTest::newRow("weak etag only") << H{{"ETag", "W/\"w\""}} << true << QByteArray() << "same" << 2;
        QTest::newRow("changed etag")
            << H{{"ETag", "\"v1\""}} << true << QByteArray("\"v1\"") << "changed" << 2;
        // The server sends a range although the file has changed. The client sees the other ETag,
        // drops that answer and asks once more without a range, which makes three requests.
        QTest::newRow("changed etag, If-Range ignored")
            << H{{"ETag", "\"v1\""}} << true << QByteArray("\"v1\"") << "changed, ranged" << 3;
        QTest::newRow("range ignored")
            << H{{"ETag", "\"v1\""}} << true << QByteArray("\"v1\"") << "whole" << 2;
        // The server refuses the range itself with status 416; here too a third, plain request
        // fetches the whole file.
        QTest::newRow("416") << H{{"ETag", "\"v1\""}} << true << QByteArray("\"v1\"") << "416" << 3;
    }
    void resume() {
        QFETCH(Headers, validators);
        QFETCH(bool, ranges);
        QFETCH(QByteArray, ifRange);
        QFETCH(QString, second);
        QFETCH(int, requests);
        const QByteArray v1 = HttpFixture::generatedData(0, 300 * 1024 + 7);
        // Same length as v1 and different in its first bytes. A file joined from the start of v1
        // and the rest of v2 would have the right size, so the comparison of the bytes is what
        // reveals it.
        QByteArray v2 = v1;
        v2.replace(0, 5, "XXXXX");
        // A random break, from 1 to two bytes before the end, so the partial file is neither empty
        // nor complete. The place is put into the failure message to make a bad run repeatable.
        const qint64 cut = QRandomGenerator::global()->bounded(1, int(v1.size()) - 1);
        const QByteArray where = "cut at " + QByteArray::number(cut);

        int served = 0;
        m_server->setHandler([&](const RecordedRequest &req) {
            ++served;
            if (served == 1) { // the first answer breaks off
                Response r = servedFile(req, v1, validators, ranges);
                // The full size is announced before the cut, which turns the answer into a broken
                // one.
                r.announcedLength = r.body.size();
                r.body.truncate(cut);
                r.dropAfterBody = true;
                return r;
            }
            if (second == "same") return servedFile(req, v1, validators, ranges);
            if (second == "whole") return servedFile(req, v1, validators, false);
            if (second == "changed") return servedFile(req, v2, {{"ETag", "\"v2\""}}, ranges);
            if (second == "changed, ranged") { // answers the range with bytes of another file
                // Without If-Range in the copied request, servedFile has no reason to refuse the
                // range and answers with a part of v2.
                RecordedRequest plain = req;
                plain.headers.remove("if-range");
                return servedFile(plain, v2, {{"ETag", "\"v2\""}}, ranges);
            }
            // Just the request with a range is refused. The one that follows without it falls
            // through to the normal answer below.
            if (req.headers.contains("range")) { // "416"
                Response r;
                r.status = 416;
                return r;
            }
            return servedFile(req, v1, validators, ranges);
        });
        auto m = manager(2s, 2s);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        // The partial file must match the beginning of v1 up to the cut exactly, since the rest
        // will be appended to it.
        QVERIFY2(readAll(part(*e)) == v1.left(cut), where.constData());

        Counter notes(*m);
        const QString id = e->id;
        m->retryDownload(id);
        // The status is back to downloading as soon as retryDownload returns, with one
        // notification and without a second entry in the list.
        QCOMPARE(e->status, DownloadStatus::downloading); // the same entry runs again
        QCOMPARE(m->downloads().size(), size_t(1));
        QCOMPARE(m->activeCount(), 1);
        QCOMPARE(notes.count, 1);
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::done);
        const QByteArray expected = second.startsWith("changed") ? v2 : v1;
        QVERIFY2(readAll(e->filePath) == expected, where.constData());
        QCOMPARE(e->receivedBytes, expected.size());
        QCOMPARE(e->totalBytes, expected.size());
        QVERIFY(!QFile::exists(part(*e)));

        const auto reqs = m_server->requests();
        // Two requests when the retry's first answer could be used, three when it had to be thrown
        // away.
        QCOMPARE(reqs.size(), requests);
        QVERIFY(!reqs[0].headers.contains("range"));
        if (ifRange.isEmpty()) {
            QVERIFY(!reqs[1].headers.contains("range"));
        } else {
            QCOMPARE(reqs[1].headers.value("range"), "bytes=" + QByteArray::number(cut) + "-");
            QCOMPARE(reqs[1].headers.value("if-range"), ifRange);
        }
        // Once a range has been refused or found not to fit, the request after it must not ask for
        // one again.
        for (int i = 2; i < reqs.size(); ++i)
            QVERIFY(!reqs[i].headers.contains("range"));
    }

    // A retry acts on failed entries. For one that is done, cancelled or running, and for an
    // unknown id, it does nothing and does not notify.
    void retryOnlyFailed() {
        Response never;
        never.neverAnswer = true;
        m_server->route("GET", "/never.mp4", never);
        m_server->route("GET", "/ok.mp4", body("ok"));
        auto m = manager(5s, 5s);
        auto done = start(*m, "S", "Done", url("/ok.mp4"));
        QTRY_VERIFY(finished(*done));
        auto cancelled = start(*m, "S", "Cancelled", url("/never.mp4"));
        // Waits until the request has arrived, so the totals compared below are not disturbed by
        // one that was still on its way.
        QTRY_COMPARE(m_server->requests().size(), 2);
        m->cancelDownload(cancelled->id);
        auto running = start(*m, "S", "Running", url("/never.mp4"));
        QTRY_COMPARE(m_server->requests().size(), 3);
        Counter notes(*m);
        for (const auto &e : {done, cancelled, running})
            m->retryDownload(e->id);
        m->retryDownload("no such id");
        QCOMPARE(notes.count, 0);
        QCOMPARE(done->status, DownloadStatus::done);
        QCOMPARE(cancelled->status, DownloadStatus::cancelled);
        // Leaves time for a request that should not have been sent to show up at the server.
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 3);
        m->cancelDownload(running->id);
    }

    // The cancel hits a retry that waits for its answer while the partial file of the first try is
    // on disk. That file has to go, although the second try has written nothing.
    void retryThenCancelRemovesPart() {
        int served = 0;
        m_server->setHandler([&](const RecordedRequest &req) {
            Response r = servedFile(req, QByteArray(4000, 'r'), {{"ETag", "\"e\""}}, true);
            // The first answer stops after 1000 of 4000 bytes, the second never comes.
            if (++served == 1) {
                r.announcedLength = r.body.size();
                r.body.truncate(1000);
                r.dropAfterBody = true;
            } else {
                r.neverAnswer = true;
            }
            return r;
        });
        auto m = manager(5s, 5s);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        QVERIFY(QFile::exists(part(*e)));
        m->retryDownload(e->id);
        QTRY_COMPARE(served, 2);
        m->cancelDownload(e->id);
        QTRY_VERIFY(!QFile::exists(part(*e)));
        QCOMPARE(e->status, DownloadStatus::cancelled);
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList());
    }

    // A process killed in the middle of a download leaves a partial file, never
    // a file under the final name.
    void killedProcessLeavesOnlyPart() {
        // The second half is due after 20 s, longer than the test runs, so the child is certain to
        // hang in mid-download with 5000 bytes received.
        m_server->route("GET", "/v.mp4", body(QByteArray(5000, 'k'), {{QByteArray(5000, 'l'), 20000}}));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KIRONDO_TEST_DOWNLOAD_CHILD", url("/v.mp4"));
        env.insert("KIRONDO_TEST_DOWNLOAD_BASE", m_base->path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        // The output comes in pieces, so it is gathered over the tries. The line breaks on both
        // sides make sure the whole number is matched and not the end of a longer one such as
        // 15000.
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("\n5000\n"), 10000);
        // On Unix this sends SIGKILL: the child gets no chance to tidy up, as in a crash.
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList{"T.mp4.part"});
        QCOMPARE(readAll(m_base->path() + "/Kirondo/S/T.mp4.part"), QByteArray(5000, 'k'));
    }

    // ---- unfinished downloads of an earlier run ------------------------------

    void unfinishedListedAfterRestart_data() {
        QTest::addColumn<bool>("ranges");        // the server answers ranges
        QTest::addColumn<bool>("resumeAtStart"); // the setting
        QTest::newRow("from the partial file") << true << false;
        QTest::newRow("server ignores ranges: from the start") << false << false;
        QTest::newRow("goes on at start by itself") << true << true;
    }
    // The first manager is destroyed in mid-download and a second one takes its place. What the
    // second knows comes from the preference store, which lives on in m_fakes, and from the
    // partial file.
    void unfinishedListedAfterRestart() {
        QFETCH(bool, ranges);
        QFETCH(bool, resumeAtStart);
        const QByteArray file = HttpFixture::generatedData(0, 100 * 1024);
        // 30720 of 102400 bytes arrive before the first run ends.
        const qint64 cut = 30 * 1024;
        int served = 0;
        m_server->setHandler([&](const RecordedRequest &req) {
            // Always says it takes ranges; whether it does is up to the row.
            Response r =
                servedFile(req, file, {{"ETag", "\"v\""}, {"Accept-Ranges", "bytes"}}, ranges || served == 0);
            if (++served == 1) { // the first run ends while this answer hangs
                r.announcedLength = r.body.size();
                r.body.truncate(cut);
                r.stallAfterBodyMs = 5000;
            }
            return r;
        });
        auto first = manager(2s, 10s);
        auto e = start(*first, "S", "T", url("/v.mp4"), {"HD", 0, true});
        // Waits until all bytes of the cut answer are counted, as the partial file is compared
        // with exactly that length below.
        QTRY_COMPARE(e->receivedBytes, cut);
        const QString id = e->id, path = e->filePath;
        first.reset(); // the program ends (or is ended) mid-download
        QCOMPARE(readAll(path + DownloadManager::partSuffix()), file.left(cut));

        // Has to be stored before the next manager is made, because whether to go on by itself is
        // settled while that one starts up.
        if (resumeAtStart) m_fakes.prefs->put(DownloadManager::kResumeAtStartKey, true);
        auto next = manager(2s, 2s);
        QCOMPARE(next->downloads().size(), size_t(1));
        const auto again = next->downloads().front();
        QCOMPARE(again->id, id);
        QCOMPARE(again->filePath, path);
        QCOMPARE(again->videoTitle, QString("T"));
        QCOMPARE(again->seriesName, std::optional<QString>("S"));
        QCOMPARE(again->quality, QString("HD"));
        QVERIFY(again->geoRestricted);
        // The full size is known at once, before any new request; it was learned from the first
        // answer and stored with the entry.
        QCOMPARE(again->totalBytes, file.size());
        if (resumeAtStart) {
            QCOMPARE(again->status, DownloadStatus::downloading);
        } else {
            QCOMPARE(again->status, DownloadStatus::paused);
            QCOMPARE(again->receivedBytes, cut);
            QCOMPARE(next->activeCount(), 0);
            QCOMPARE(served, 1); // nothing goes on before "Fortsetzen"
            // A paused download does not count as finished for clearFinished, otherwise the way to
            // resume it would be lost.
            next->clearFinished();
            QCOMPARE(next->downloads().size(), size_t(1)); // not finished: stays
            // A new download of the same item does not take its file.
            QCOMPARE(start(*next, "S", "T", url("/other.mp4"))->filePath,
                     m_base->path() + "/Kirondo/S/T (2).mp4");
            // The newest entry stands first, so this is the other download just added and not the
            // paused one.
            next->cancelDownload(next->downloads().front()->id);
            next->retryDownload(id);
            QCOMPARE(again->status, DownloadStatus::downloading);
        }
        QTRY_VERIFY(finished(*again));
        QCOMPARE(again->status, DownloadStatus::done);
        QVERIFY(readAll(path) == file);
        QVERIFY(!QFile::exists(path + DownloadManager::partSuffix()));
        QCOMPARE(again->receivedBytes, file.size());
        const auto reqs = m_server->requests();
        const auto &last = reqs.last();
        // Holds also for the row whose server ignores ranges: the first answer promised them, so
        // the client asks for "bytes=30720-", gets the whole file and begins from the start.
        QCOMPARE(last.headers.value("range"), "bytes=" + QByteArray::number(cut) + "-");
        QCOMPARE(last.headers.value("if-range"), QByteArray("\"v\""));

        // Nothing is left over for the run after.
        auto third = manager(2s, 2s);
        // A finished download is no longer kept in the store, so a later start does not offer it
        // again.
        QCOMPARE(third->downloads().size(), size_t(0));
    }

    void pausedRemovedTakesItsPartialFile() {
        Response hang = body(QByteArray(2000, 'h'));
        hang.announcedLength = 9000;
        hang.stallAfterBodyMs = 5000;
        // The validator and the promise of ranges are what makes the rest of the file worth asking
        // for after a restart.
        hang.headers = {{"ETag", "\"h\""}, {"Accept-Ranges", "bytes"}};
        m_server->route("GET", "/v.mp4", hang);
        auto first = manager(2s, 10s);
        auto e = start(*first, "S", "T", url("/v.mp4"));
        QTRY_COMPARE(e->receivedBytes, 2000);
        first.reset();
        auto next = manager(2s, 2s);
        QCOMPARE(next->downloads().size(), size_t(1));
        QCOMPARE(next->downloads().front()->status, DownloadStatus::paused);
        // Removing a paused entry deletes its partial file, which no entry would refer to any
        // more. For a finished one the file stays, as listOperations checks.
        next->removeDownload(e->id);
        QCOMPARE(next->downloads().size(), size_t(0));
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList());
        // One more start shows that the entry is gone from the store too, not just from the list
        // in memory.
        auto third = manager(2s, 2s);
        QCOMPARE(third->downloads().size(), size_t(0));
    }

    // A killed process lists its download on the next start, from the same store.
    void killedProcessResumesNextRun() {
        // Unlike unfinishedListedAfterRestart this goes through a real process and the real store
        // on disk, so nothing can be carried over in memory.
        const QByteArray file = HttpFixture::generatedData(0, 40000);
        int served = 0;
        m_server->setHandler([&](const RecordedRequest &req) {
            Response r = servedFile(req, file, {{"ETag", "\"k\""}}, true);
            if (++served == 1) {
                r.announcedLength = r.body.size();
                r.body.truncate(5000);
                r.stallAfterBodyMs = 20000;
            }
            return r;
        });
        // A folder apart from the downloads, so that the settings file does not appear among them.
        QTemporaryDir state;
        QVERIFY(state.isValid());
        const QString prefs = state.path() + "/prefs.json";
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KIRONDO_TEST_DOWNLOAD_CHILD", url("/v.mp4"));
        env.insert("KIRONDO_TEST_DOWNLOAD_BASE", m_base->path());
        env.insert("KIRONDO_TEST_DOWNLOAD_PREFS", prefs);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("\n5000\n"), 10000);
        // The store writes on a thread of its own: killed once the answer's head is on disk.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(prefs).contains("validator"), 10000);
        child.kill();
        QVERIFY(child.waitForFinished());

        // Replaces the fake store by one that reads the child's file. It is created after the
        // child has ended, so it sees the final content.
        platform::setPreferenceStore(std::make_shared<platform::JsonPreferenceStore>(prefs));
        auto next = manager(2s, 2s);
        QCOMPARE(next->downloads().size(), size_t(1));
        const auto e = next->downloads().front();
        QCOMPARE(e->status, DownloadStatus::paused);
        QCOMPARE(e->receivedBytes, 5000);
        QCOMPARE(e->totalBytes, file.size());
        next->retryDownload(e->id);
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::done);
        QVERIFY(readAll(e->filePath) == file);
        // The request made by this process continues where the killed one had stopped.
        QCOMPARE(m_server->requests().last().headers.value("range"), QByteArray("bytes=5000-"));
    }

    // ---- streams (HLS), saved with ffmpeg --------------------------------------

    void streamSavedAsMp4() {
        serveStream();
        auto m = manager(3s, 5s);
        QList<double> fractions;
        std::shared_ptr<DownloadEntry> e;
        // Notes the progress while the stream is being saved; the check further down demands that
        // it never goes backwards.
        const auto h = m->addListener([&] {
            if (e && e->status == DownloadStatus::downloading) fractions << e->streamFraction;
        });
        e = start(*m, "S", "T", url("/hls/index.m3u8"), {"Beste Qualität (Stream)", 0, false, 3});
        QCOMPARE(e->filePath, m_base->path() + "/Kirondo/S/T.mp4");
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 10000);
        m->removeListener(h);
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(tree(m_base->path() + "/Kirondo/S"), QStringList{"T.mp4"});
        const QByteArray saved = readAll(e->filePath);
        QCOMPARE(saved.mid(4, 4), QByteArray("ftyp")); // an MP4 file, not the transport stream
        // For a stream the size counted at the end is that of the saved MP4 file, not the sum of
        // the fetched segments.
        QCOMPARE(e->receivedBytes, saved.size());
        QCOMPARE(e->streamFraction, 1.0);
        QVERIFY(!fractions.isEmpty());
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        // Every segment was fetched, and the streams were copied, not encoded anew.
        QStringList targets;
        for (const auto &r : m_server->requests())
            targets << QString::fromUtf8(r.target);
        // An exact list: the playlist is read once and each segment once, in order, with no
        // further request by the manager itself.
        QCOMPARE(targets, (QStringList{"/hls/index.m3u8", "/hls/seg0.ts", "/hls/seg1.ts", "/hls/seg2.ts"}));
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=codec_name", "-of",
                                "default=noprint_wrappers=1", e->filePath});
        QVERIFY(probe.waitForFinished(10000));
        const QString info = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(info.contains("codec_name=mpeg2video"), qPrintable(info));
        const double seconds = info.section("duration=", 1).section('\n', 0, 0).toDouble();
        // Half a second either way around the three seconds of the stream, as a container need not
        // give the length to the exact frame.
        QVERIFY2(seconds > 2.5 && seconds < 3.5, qPrintable(info));
    }

    void streamCancelKillsFfmpeg() {
        serveStream(true);
        auto m = manager(3s, 10s);
        auto e = start(*m, "S", "T", url("/hls/index.m3u8"), {"HD (Stream)", 0, false, 3});
        // Three requests are the playlist, seg0.ts and seg1.ts; the last is the one that is never
        // answered. So ffmpeg is known to be running and waiting when the cancel comes.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == 3, 10000); // hangs on the second segment
        QVERIFY(QFile::exists(part(*e)));
        QCOMPARE(m_server->openConnections(), 1);
        m->cancelDownload(e->id);
        QCOMPARE(e->status, DownloadStatus::cancelled);
        QTRY_COMPARE(m_server->openConnections(), 0); // ffmpeg is gone, and its connection with it
        QTRY_VERIFY(!QFile::exists(part(*e)));
        QTRY_COMPARE(tree(m_base->path()), QStringList()); // once the manager has heard of the end
    }

    void streamFailures_data() {
        QTest::addColumn<QString>("program"); // "" ffmpeg from PATH
        QTest::addColumn<bool>("emptyPath");
        QTest::addColumn<int>("status"); // of the playlist
        QTest::addColumn<QString>("problem");
        const QString missing = "ffmpeg fehlt – Streams lassen sich nicht speichern";
        QTest::newRow("not on PATH") << "" << true << 200 << missing;
        QTest::newRow("program not there") << "/nonexistent/ffmpeg" << false << 200 << missing;
        QTest::newRow("playlist gone") << "" << false << 404 << "Nicht mehr verfügbar (HTTP 404)";
        QTest::newRow("playlist refused") << "" << false << 403 << "Zugriff verweigert (HTTP 403)";
    }
    // Covers a program that cannot be found and a playlist the server refuses. In all rows the
    // reason is shown in words and no file or folder remains.
    void streamFailures() {
        QFETCH(QString, program);
        QFETCH(bool, emptyPath);
        QFETCH(int, status);
        QFETCH(QString, problem);
        serveStream();
        if (status != 200) {
            Response r = body("gone");
            r.status = status;
            m_server->route("GET", "/hls/index.m3u8", r);
        }
        QTemporaryDir nothing;
        // An empty folder as PATH hides an installed ffmpeg. The other rows set the variable to
        // the value it already has.
        EnvVar path("PATH", emptyPath ? nothing.path().toUtf8() : qgetenv("PATH"));
        auto m = manager(3s, 5s);
        m->setStreamProgram(program);
        // streamProgram() gives the program found, or nothing. It must be empty in exactly the
        // rows whose reason is the absent ffmpeg.
        QCOMPARE(m->streamProgram().isEmpty(),
                 problem == QStringLiteral("ffmpeg fehlt – Streams lassen sich nicht speichern"));
        auto e = start(*m, "S", "T", url("/hls/index.m3u8"), {"Beste Qualität (Stream)", 0, false, 3});
        QTRY_VERIFY_WITH_TIMEOUT(finished(*e), 10000);
        QCOMPARE(e->status, DownloadStatus::failed);
        QCOMPARE(e->problem, problem);
        QCOMPARE(tree(m_base->path()), QStringList()); // nothing left behind
        // When the program is absent the manager gives up before it talks to the server. Otherwise
        // there is the one request for the playlist that was refused.
        QCOMPARE(m_server->requests().size(), status == 200 ? 0 : 1);
    }

    // ---- links below the base folder ---------------------------------------

    void linksInTheWay_data() {
        QTest::addColumn<QString>("link"); // below the base folder
        QTest::newRow("final name") << "Kirondo/S/T.mp4";
        QTest::newRow("partial file") << "Kirondo/S/T.mp4.part";
        QTest::newRow("series folder") << "Kirondo/S";
        QTest::newRow("Kirondo folder") << "Kirondo";
    }
    // Puts a link at one of the places the manager writes to or passes through below the base
    // folder. The download must fail, and nothing may change where the link leads.
    void linksInTheWay() {
        QFETCH(QString, link);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        // The link points at a folder or at a file, whichever it stands for.
        const bool folder = !link.endsWith(".mp4") && !link.endsWith(".part");
        const QString target = elsewhere.path() + (folder ? "/dir" : "/file");
        if (folder) {
            // The file lies where a followed "Kirondo" link would lead the download. With a link
            // in place of "Kirondo/S" the new file would be "dir/T.mp4" instead, which the
            // comparison of the folder finds.
            QVERIFY(QDir().mkpath(target + "/S"));
            QVERIFY(writeFile(target + "/S/T.mp4", "precious"));
        } else {
            QVERIFY(writeFile(target, "precious"));
        }
        const QString at = m_base->path() + "/" + link;
        // The folders above the link are real ones, so the link under test is the one thing out of
        // the ordinary on the path.
        QVERIFY(QDir().mkpath(QFileInfo(at).path()));
        QVERIFY(QFile::link(target, at));
        m_server->route("GET", "/v.mp4", body("attack"));
        auto m = manager(2s, 2s);
        const QStringList before = tree(elsewhere.path());
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        QCOMPARE(tree(elsewhere.path()), before);
        QCOMPARE(readAll(folder ? target + "/S/T.mp4" : target), QByteArray("precious"));
        // The link itself is left as it was, neither followed nor replaced by a real file or
        // folder.
        QVERIFY(QFileInfo(at).isSymLink());
    }

    void linkedBaseFolderIsFollowed() {
        // The base folder is the user's own choice; a link there is meant.
        QTemporaryDir real;
        QVERIFY(real.isValid());
        const QString linked = m_base->path() + "/linked";
        QVERIFY(QFile::link(real.path(), linked));
        m_server->route("GET", "/v.mp4", body("video"));
        auto m = manager(2s, 2s);
        // The link is chosen as base folder here. In linksInTheWay it stands at "Kirondo" or
        // below, which is where links are refused.
        QCoro::waitFor(m->setBaseDir(linked));
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(readAll(real.path() + "/Kirondo/S/T.mp4"), QByteArray("video"));
    }

    // ---- bad input --------------------------------------------------------

    void badAddresses_data() {
        // Addresses that are not HTTP, cannot be parsed, or lack a host.
        QTest::addColumn<QString>("address");
        QTest::newRow("ftp") << "ftp://127.0.0.1/x.mp4";
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("data") << "data:video/mp4;base64,AAAA";
        QTest::newRow("empty") << "";
        QTest::newRow("does not parse") << "http://[::1";
        QTest::newRow("no host") << "http:///x.mp4";
        QTest::newRow("words") << "not an address";
    }
    void badAddresses() {
        QFETCH(QString, address);
        auto m = manager();
        Counter notes(*m);
        auto e = start(*m, "S", "T", address);
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        // Even a hopeless address gets an entry: one notification for adding it and one for the
        // failure, so the user sees what became of the click.
        QCOMPARE(notes.count, 2);
        QCOMPARE(tree(m_base->path()), QStringList()); // nothing touched at all
        QVERIFY(m_server->requests().isEmpty());
    }

    void badNamesStayInside_data() {
        QTest::addColumn<std::optional<QString>>("series");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target"); // path and query after the server address
        QTest::addColumn<QString>("fileName");
        // The slashes become "_" while the dots stay: "../../../etc/passwd" turns into
        // ".._.._.._etc_passwd", a plain name that no longer climbs out of the folder.
        QTest::newRow("slashes") << std::optional<QString>("a/b") << "../../../etc/passwd"
                                 << "/v.mp4"
                                 << ".._.._.._etc_passwd.mp4";
        // A title that is nothing but dots would name a folder, so "Video" takes its place.
        QTest::newRow("dot dot") << std::optional<QString>("..") << ".."
                                 << "/v.mp4"
                                 << "Video.mp4";
        QTest::newRow("absolute series") << std::optional<QString>("/etc") << "/"
                                         << "/v.mp4"
                                         << "_.mp4";
        QTest::newRow("control characters") << std::optional<QString>("S\n\x01") << "a\tb\rc"
                                            << "/v.mp4"
                                            << "a_b_c.mp4";
        // The name is cut to 200 characters before the ending is added, which stays under the 255
        // bytes that common file systems allow.
        QTest::newRow("250 characters") << std::optional<QString>(QString(250, u's')) << QString(250, u't')
                                        << "/v.mp4" << QString(200, u't') + ".mp4";
        // A row of underscores shrinks to a single one, and unlike blanks it still counts as a
        // name.
        QTest::newRow("only underscores") << std::optional<QString>("___") << "____"
                                          << "/v.mp4"
                                          << "_.mp4";
        QTest::newRow("only blanks") << std::optional<QString>("   ") << "   "
                                     << "/v.mp4"
                                     << "Video.mp4";
        // The ending is taken from the path alone: ".webm", although the whole address ends in
        // ".ts". With no series given the file still gets a folder, as the count of three entries
        // below requires.
        QTest::newRow("query and fragment") << std::optional<QString>() << "T"
                                            << "/dir/clip.webm?a=1&b=../x#f.ts"
                                            << "T.webm";
        QTest::newRow("no path") << std::optional<QString>() << "T"
                                 << ""
                                 << "T.mp4";
        QTest::newRow("encoded slashes in path") << std::optional<QString>() << "T"
                                                 << "/..%2F..%2Fx.mkv"
                                                 << "T.mkv";
    }
    void badNamesStayInside() {
        QFETCH(std::optional<QString>, series);
        QFETCH(QString, title);
        QFETCH(QString, target);
        QFETCH(QString, fileName);
        // One handler for all targets, as each row asks for another path.
        m_server->setHandler([](const RecordedRequest &) { return body("data"); });
        auto m = manager(2s, 2s);
        auto e = start(*m, series, title, m_server->baseUrl() + target);
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::done);
        QCOMPARE(QFileInfo(e->filePath).fileName(), fileName);
        const QString kirondo = QDir(m_base->path() + "/Kirondo").canonicalPath();
        QFileInfo info(e->filePath);
        // Two steps up from the file must be the Kirondo folder. canonicalPath resolves ".." and
        // links first, so a path that merely looks right does not pass.
        QCOMPARE(QFileInfo(info.canonicalPath()).dir().canonicalPath(), kirondo);
        QCOMPARE(readAll(e->filePath), QByteArray("data"));
        const QStringList all = tree(m_base->path());
        QCOMPARE(all.size(), 3); // Kirondo, its one series folder, the file
        for (const QString &p : all)
            QVERIFY2(p == "Kirondo" || p.startsWith("Kirondo/"), qPrintable(p));
    }

    // Four ways for the file system to refuse the target: a file where a folder is needed, in
    // three places, and a folder where the file should go.
    void unwritableTarget_data() {
        QTest::addColumn<QString>("blocker"); // a file or folder placed in the way
        QTest::addColumn<bool>("blockerIsFile");
        QTest::addColumn<QString>("base"); // relative to the temporary folder
        QTest::newRow("base is a file") << "notadir" << true << "notadir";
        QTest::newRow("base below a file") << "notadir" << true << "notadir/deeper";
        QTest::newRow("series folder is a file") << "Kirondo/S" << true << "";
        QTest::newRow("target is a folder") << "Kirondo/S/T.mp4" << false << "";
    }
    void unwritableTarget() {
        QFETCH(QString, blocker);
        QFETCH(bool, blockerIsFile);
        QFETCH(QString, base);
        const QString root = m_base->path();
        const QString blockerPath = root + "/" + blocker;
        QVERIFY(QDir().mkpath(QFileInfo(blockerPath).path()));
        if (blockerIsFile)
            QVERIFY(writeFile(blockerPath, "keep me"));
        else
            QVERIFY(QDir().mkpath(blockerPath));
        m_server->route("GET", "/v.mp4", body("video"));
        auto m = manager(2s, 2s);
        // An empty base leaves the manager on the temporary folder it found by itself.
        if (!base.isEmpty()) QCoro::waitFor(m->setBaseDir(root + "/" + base));
        const QStringList before = tree(root);
        auto e = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(finished(*e));
        QCOMPARE(e->status, DownloadStatus::failed);
        // The list was taken after the blocker was placed, so it must be equal: no new folder, no
        // partial file, and the blocker still there.
        QCOMPARE(tree(root), before);
        if (blockerIsFile) QCOMPARE(readAll(blockerPath), QByteArray("keep me"));
    }

    void sameTargetTwiceAtOnce() {
        // The pause of 200 ms in the body keeps all three downloads running together, so the name
        // is really taken when the next one asks for it.
        m_server->route("GET", "/v.mp4", body("first-", {{"second", 200}}));
        auto m = manager(2s, 2s);
        auto a = start(*m, "S", "T", url("/v.mp4"));
        auto b = start(*m, "S", "T", url("/v.mp4"));
        auto c = start(*m, "S", "T", url("/v.mp4"));
        const QString folder = m_base->path() + "/Kirondo/S/";
        QCOMPARE(a->filePath, folder + "T.mp4");
        // The number goes before the ending and starts at 2: "T.mp4", "T (2).mp4", "T (3).mp4".
        // Each transfer has a file of its own and none writes into another's.
        QCOMPARE(b->filePath, folder + "T (2).mp4");
        QCOMPARE(c->filePath, folder + "T (3).mp4");
        QTRY_VERIFY(finished(*a) && finished(*b) && finished(*c));
        for (const auto &e : {a, b, c}) {
            QCOMPARE(e->status, DownloadStatus::done);
            QCOMPARE(readAll(e->filePath), QByteArray("first-second"));
        }
        // Once nothing writes there, a finished file is replaced as usual.
        m_server->route("GET", "/v.mp4", body("new"));
        auto d = start(*m, "S", "T", url("/v.mp4"));
        // The plain name is used again here, in contrast to b and c above: a name is avoided while
        // a download is writing there, not because a finished file exists.
        QCOMPARE(d->filePath, folder + "T.mp4");
        QTRY_VERIFY(finished(*d));
        QCOMPARE(readAll(d->filePath), QByteArray("new"));
    }

    // Starts the same download again from within the notification of its failure. The name must
    // already be free at that moment, or the new one would become "T (2).mp4".
    void restartFromListenerKeepsName() {
        Response missing;
        missing.status = 404;
        m_server->route("GET", "/v.mp4", missing);
        auto m = manager(2s, 2s);
        std::shared_ptr<DownloadEntry> first, second;
        bool restarted = false;
        const auto h = m->addListener([&] {
            if (first && !restarted && first->status == DownloadStatus::failed) {
                restarted = true; // starting notifies again, right here
                m_server->route("GET", "/v.mp4", body("ok"));
                // The task is not awaited, because this runs inside a notification. The entry is
                // in the list as soon as the call returns, so the next line can fetch it from the
                // front.
                auto task = m->startDownload(QString("S"), "T", url("/v.mp4"));
                second = m->downloads().front();
            }
        });
        first = start(*m, "S", "T", url("/v.mp4"));
        QTRY_VERIFY(second && finished(*second));
        m->removeListener(h);
        QCOMPARE(first->status, DownloadStatus::failed);
        QCOMPARE(second->status, DownloadStatus::done);
        QCOMPARE(second->filePath, first->filePath);
        QCOMPARE(readAll(second->filePath), QByteArray("ok"));
    }

    // One download waits for its head and the other is in its body when the manager is destroyed;
    // both must let go of their connections.
    void managerGoneWhileRunning() {
        Response never;
        never.neverAnswer = true;
        m_server->route("GET", "/never.mp4", never);
        m_server->route("GET", "/slow.mp4", body("abc", {{"def", 5000}}));
        auto m = manager(5s, 5s);
        auto a = start(*m, "S", "A", url("/never.mp4"));
        auto b = start(*m, "S", "B", url("/slow.mp4"));
        QTRY_COMPARE(b->receivedBytes, 3);
        QTRY_COMPARE(m_server->requests().size(), 2);
        m.reset();
        QTRY_COMPARE(m_server->openConnections(), 0);
        // The bytes received so far stay on disk under the partial name, as after a break.
        QCOMPARE(readAll(part(*b)), QByteArray("abc"));
        QVERIFY(!QFile::exists(b->filePath));
        QCOMPARE(a->status, DownloadStatus::downloading); // nobody left to tell
    }

    // ---- the list ---------------------------------------------------------

    void listOperations() {
        Response never;
        never.neverAnswer = true;
        m_server->route("GET", "/never.mp4", never);
        m_server->route("GET", "/ok.mp4", body("ok"));
        Response missing;
        missing.status = 404;
        m_server->route("GET", "/missing.mp4", missing);
        auto m = manager(10s, 10s);
        QCOMPARE(m->activeCount(), 0);

        {
            // In a block of its own, so this count has ended before the second Counter of the same
            // name is made.
            Counter notes(*m);
            m->clearFinished(); // empty list still notifies
            QCOMPARE(notes.count, 1);
        }
        auto running = start(*m, "S", "Running", url("/never.mp4"));
        auto done = start(*m, "S", "Done", url("/ok.mp4"));
        auto failed = start(*m, "S", "Failed", url("/missing.mp4"));
        auto cancelled = start(*m, "S", "Cancelled", url("/never.mp4"));
        // All four count as active right after the start; how they end is decided later by the
        // server or the cancel.
        QCOMPARE(m->activeCount(), 4);
        m->cancelDownload(cancelled->id);
        QTRY_VERIFY(finished(*done) && finished(*failed));
        QCOMPARE(done->status, DownloadStatus::done);
        QCOMPARE(failed->status, DownloadStatus::failed);
        QCOMPARE(m->activeCount(), 1);
        // Newest first.
        QCOMPARE(m->downloads().size(), size_t(4));
        QCOMPARE(m->downloads()[0], cancelled);
        QCOMPARE(m->downloads()[3], running);

        Counter notes(*m);
        m->cancelDownload("no-such-id");
        m->cancelDownload(done->id);
        m->cancelDownload(failed->id);
        // Cancelling an unknown id or an entry that has ended is silent. removeDownload just below
        // notifies even for an id that does not exist.
        QCOMPARE(notes.count, 0);
        QCOMPARE(done->status, DownloadStatus::done);
        QVERIFY(!done->cancelRequested);

        m->removeDownload("no-such-id");
        QCOMPARE(notes.count, 1);
        QCOMPARE(m->downloads().size(), size_t(4));

        m->removeDownload(done->id);
        QCOMPARE(notes.count, 2);
        QCOMPARE(m->downloads().size(), size_t(3));
        QVERIFY(QFile::exists(done->filePath)); // no file is touched

        m->clearFinished();
        QCOMPARE(notes.count, 3);
        // Of the three entries left, the failed and the cancelled one go and the running one
        // stays.
        QCOMPARE(m->downloads().size(), size_t(1));
        QCOMPARE(m->downloads()[0], running);
        QCOMPARE(m->activeCount(), 1);

        m->removeDownload(running->id); // whatever its status
        QCOMPARE(m->downloads().size(), size_t(0));
        QCOMPARE(m->activeCount(), 0);
    }

    // The id is the clock's time in microseconds. When the clock gives a value already used, the
    // next free number is taken, so three starts in one instant end in 456, 457 and 458.
    void idsUniqueInOneMicrosecond() {
        Response never;
        never.neverAnswer = true;
        m_server->route("GET", "/v.mp4", never);
        const qint64 instant = 1'700'000'000'123'456;
        auto m = manager(10s, 10s, [&] { return instant; });
        auto a = start(*m, "S", "A", url("/v.mp4"));
        auto b = start(*m, "S", "B", url("/v.mp4"));
        auto c = start(*m, "S", "C", url("/v.mp4"));
        QCOMPARE(a->id, QString("1700000000123456"));
        QCOMPARE(b->id, QString("1700000000123457"));
        QCOMPARE(c->id, QString("1700000000123458"));
        // Ids that differ by one must still mean one entry each: the cancel of the middle one
        // leaves its neighbours running.
        m->cancelDownload(b->id);
        QCOMPARE(a->status, DownloadStatus::downloading);
        QCOMPARE(b->status, DownloadStatus::cancelled);
        QCOMPARE(c->status, DownloadStatus::downloading);
    }

    // ---- base folder and desktop services -------------------------------------

    void baseFolderChain_data() {
        QTest::addColumn<QString>("stored");    // "" none, "#int" another type, "#fail" store broken
        QTest::addColumn<QString>("downloads"); // "" none, "#fail" lookup broken
        QTest::addColumn<QString>("home");      // "#unset" no HOME
        QTest::addColumn<QString>("expected");
        // The rows follow an order of preference: the stored choice, the system's Downloads
        // folder, "Downloads" below HOME, and at last "/tmp". A stored value that is blank, of
        // another type or unreadable counts as none.
        QTest::newRow("chosen folder") << "/chosen"
                                       << "/std"
                                       << "/h"
                                       << "/chosen";
        QTest::newRow("Downloads folder") << ""
                                          << "/std"
                                          << "/h"
                                          << "/std";
        QTest::newRow("store broken") << "#fail"
                                      << "/std"
                                      << "/h"
                                      << "/std";
        QTest::newRow("stored as number") << "#int"
                                          << "/std"
                                          << "/h"
                                          << "/std";
        QTest::newRow("blank stored") << "   "
                                      << "/std"
                                      << "/h"
                                      << "/std";
        QTest::newRow("HOME") << ""
                              << ""
                              << "/h"
                              << "/h/Downloads";
        QTest::newRow("lookup broken") << ""
                                       << "#fail"
                                       << "/h"
                                       << "/h/Downloads";
        QTest::newRow("both broken") << "#fail"
                                     << "#fail"
                                     << "/h"
                                     << "/h/Downloads";
        QTest::newRow("no HOME") << ""
                                 << ""
                                 << "#unset"
                                 << "/tmp";
        QTest::newRow("empty HOME") << ""
                                    << ""
                                    << ""
                                    << "/tmp";
    }
    void baseFolderChain() {
        QFETCH(QString, stored);
        QFETCH(QString, downloads);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        if (stored == "#fail")
            m_fakes.prefs->failAll = true;
        else if (stored == "#int")
            m_fakes.prefs->put("download_base_dir", qint64(7));
        else if (!stored.isEmpty())
            m_fakes.prefs->put("download_base_dir", stored);
        // init() of the test class has set a folder for all tests; it is taken away so that the
        // row alone decides.
        m_fakes.standardFolders->folder.reset();
        if (downloads == "#fail")
            m_fakes.standardFolders->fail = true;
        else if (!downloads.isEmpty())
            m_fakes.standardFolders->folder = downloads;
        if (home == "#unset")
            qunsetenv("HOME");
        else
            qputenv("HOME", home.toUtf8());

        // Made directly and not through manager(), because the effect of init() is what is
        // examined.
        DownloadManager m;
        Counter notes(m);
        QCoro::waitFor(m.init());
        QCOMPARE(m._resolvedBaseDir(), expected);
        QCoro::waitFor(m.init()); // again: harmless
        QCOMPARE(m._resolvedBaseDir(), expected);
        // Finding the folder is not a change made by the user, so nobody is notified.
        QCOMPARE(notes.count, 0);
    }

    // Without any platform service the manager must still work: the folder comes from HOME, a
    // chosen one holds for the run, and choosing or opening simply returns.
    void noServicesAtAll() {
        // cleanup() calls this a second time after the test, so it has to bear being called with
        // nothing installed.
        uninstallFakes();
        qputenv("HOME", "/h");
        DownloadManager m;
        QCoro::waitFor(m.init());
        QCOMPARE(m._resolvedBaseDir(), QString("/h/Downloads"));
        QCoro::waitFor(m.setBaseDir("/x"));
        QCOMPARE(m._resolvedBaseDir(), QString("/x"));
        QCoro::waitFor(m.pickBaseDir());
        DownloadEntry e;
        e.filePath = "/x/Kirondo/S/T.mp4";
        QCoro::waitFor(m.openFile(e));
        QCoro::waitFor(m.openDirectory(e));
    }

    // A folder once found is kept when a later lookup throws, and also when it succeeds but has no
    // folder to offer; downloads must not move to another place in mid-run.
    void laterLookupFailureKeepsFolder() {
        DownloadManager m;
        QCoro::waitFor(m.init());
        QCOMPARE(m._resolvedBaseDir(), m_base->path());
        m_fakes.standardFolders->fail = true;
        QCoro::waitFor(m.init());
        QCOMPARE(m._resolvedBaseDir(), m_base->path());
        m_fakes.standardFolders->fail = false;
        m_fakes.standardFolders->folder.reset();
        QCoro::waitFor(m.init());
        QCOMPARE(m._resolvedBaseDir(), m_base->path());
    }

    void setBaseDir_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QString>("expected"); // "" no change
        QTest::newRow("trimmed") << "  /Volumes/Ext  " << false << "/Volumes/Ext";
        QTest::newRow("blank") << "   " << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("store refuses") << "/Volumes/Ext" << true << "/Volumes/Ext";
    }
    // Blanks around the path are removed, and a path of nothing but blanks changes nothing at all.
    // When the store refuses to write, the choice still holds for this run.
    void setBaseDir() {
        QFETCH(QString, input);
        QFETCH(bool, storeFails);
        QFETCH(QString, expected);
        m_fakes.prefs->failWrites = storeFails;
        DownloadManager m;
        QCoro::waitFor(m.init());
        Counter notes(m);
        QCoro::waitFor(m.setBaseDir(input));
        if (expected.isEmpty()) {
            // An ignored input neither notifies nor reaches the store.
            QCOMPARE(notes.count, 0);
            QCOMPARE(m._resolvedBaseDir(), m_base->path());
            QVERIFY(m_fakes.prefs->writes().isEmpty());
            return;
        }
        QCOMPARE(notes.count, 1);
        QCOMPARE(m._resolvedBaseDir(), expected);
        if (storeFails) {
            QVERIFY(m_fakes.prefs->writes().isEmpty());
        } else {
            QCOMPARE(m_fakes.prefs->writes().size(), 1);
            QCOMPARE(m_fakes.prefs->writes()[0].key, QString("download_base_dir"));
            QCOMPARE(std::get<QString>(m_fakes.prefs->writes()[0].value), expected);
            // A later start reads it back.
            DownloadManager next;
            QCoro::waitFor(next.init());
            QCOMPARE(next._resolvedBaseDir(), expected);
        }
    }

    void pickBaseDir_data() {
        QTest::addColumn<QString>("answer"); // "#cancel", "#fail"
        QTest::addColumn<QString>("expected");
        QTest::newRow("chosen") << "/picked"
                                << "/picked";
        QTest::newRow("cancelled") << "#cancel"
                                   << "";
        QTest::newRow("chooser broken") << "#fail"
                                        << "";
    }
    void pickBaseDir() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        // For "#cancel" the chooser's answer is left unset, which is how the fake says that the
        // user chose nothing.
        if (answer == "#fail")
            m_fakes.folderChooser->fail = true;
        else if (answer != "#cancel")
            m_fakes.folderChooser->answer = answer;
        DownloadManager m;
        QCoro::waitFor(m.init());
        Counter notes(m);
        QCoro::waitFor(m.pickBaseDir());
        // The chooser is opened at the folder now in use, so the user starts from there.
        if (answer != "#fail") QCOMPARE(m_fakes.folderChooser->initialFolders, QStringList{m_base->path()});
        QCOMPARE(m._resolvedBaseDir(), expected.isEmpty() ? m_base->path() : expected);
        // Just a folder that was really chosen notifies and is stored. A cancelled and a broken
        // chooser look alike from outside: nothing changes.
        QCOMPARE(notes.count, expected.isEmpty() ? 0 : 1);
        QCOMPARE(m_fakes.prefs->writes().size(), expected.isEmpty() ? 0 : 1);
    }

    void openFileAndFolder_data() {
        QTest::addColumn<int>("mode"); // 0 opens, 1 refuses, 2 throws
        QTest::newRow("opens") << 0;
        QTest::newRow("refuses") << 1;
        QTest::newRow("broken") << 2;
    }
    // The opener may work, refuse or throw; in none of these cases does an exception reach the
    // caller or a notification go out.
    void openFileAndFolder() {
        QFETCH(int, mode);
        m_fakes.urlOpener->result = mode != 1;
        m_fakes.urlOpener->fail = mode == 2;
        DownloadManager m;
        DownloadEntry e;
        // The entry is made by hand and the file does not exist. Blanks in the path show that it
        // is handed over as a proper file address.
        e.filePath = "/b/Kirondo/Serie mit Leer/Der Fall_ Teil 1_2.mp4";
        Counter notes(m);
        QCoro::waitFor(m.openFile(e));
        QCoro::waitFor(m.openDirectory(e));
        QCOMPARE(notes.count, 0);
        if (mode == 2) return; // the fake records nothing when it throws
        QCOMPARE(m_fakes.urlOpener->opened.size(), 2);
        QCOMPARE(m_fakes.urlOpener->opened[0], QUrl::fromLocalFile(e.filePath));
        QVERIFY(m_fakes.urlOpener->opened[0].isLocalFile());
        QCOMPARE(m_fakes.urlOpener->opened[0].toLocalFile(), e.filePath);
        // For the folder the parent of the file is opened, which is the series folder and not the
        // base folder.
        QCOMPARE(m_fakes.urlOpener->opened[1].toLocalFile(), QString("/b/Kirondo/Serie mit Leer"));
    }

    void instanceIsShared() {
        // Two calls give the same object, and it starts out with an empty list.
        QCOMPARE(&DownloadManager::instance(), &DownloadManager::instance());
        QCOMPARE(DownloadManager::instance().activeCount(), 0);
        QVERIFY(DownloadManager::instance().downloads().empty());
    }

private:
    // Short limits of 200 ms by default; a test passes longer ones where its server needs the
    // time. An empty clock leaves the time to the manager.
    std::unique_ptr<DownloadManager> manager(std::chrono::milliseconds head = 200ms,
                                             std::chrono::milliseconds idle = 200ms,
                                             DownloadManager::Clock clock = {}) {
        auto m = std::make_unique<DownloadManager>(head, idle, std::move(clock));
        // The base folder is looked up in init(), so it is awaited before a test can start a
        // download.
        QCoro::waitFor(m->init());
        return m;
    }
    // Adds a download and returns its entry, while the transfer itself usually goes on. Callers
    // hold the shared pointer, so the entry remains readable after it has been removed from the
    // list or the manager is gone.
    std::shared_ptr<DownloadEntry> start(DownloadManager &m, std::optional<QString> series,
                                         const QString &title, const QString &address,
                                         DownloadDetails details = {}) {
        const auto before = m.downloads().size();
        QCoro::waitFor(m.startDownload(std::move(series), title, address, details));
        // QVERIFY cannot be used here, since on failure it returns without a value. Without the
        // check front() might be an older entry, or the list might be empty.
        if (m.downloads().size() != before + 1) qFatal("startDownload did not add an entry");
        return m.downloads().front();
    }
    QString url(const QString &path) const { return m_server->baseUrl() + path; }

    // A 3-second HLS stream made by ffmpeg, served below /hls/ (the second of its
    // three segments never answered with hang).
    void serveStream(bool hang = false) {
        // Static, like ok below: the stream is made once per run of the program, on first use, and
        // the folder lives until the program ends.
        static QTemporaryDir made;
        static bool ok = [] {
            QProcess ff;
            // Three seconds at 10 pictures a second, with a key picture every 10. As segments are
            // cut at key pictures, a length of one second gives exactly three: seg0.ts to seg2.ts.
            // A list size of 0 keeps all of them in the playlist.
            ff.start("ffmpeg", {"-hide_banner",
                                "-loglevel",
                                "error",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc=duration=3:size=128x96:rate=10",
                                "-c:v",
                                "mpeg2video",
                                "-g",
                                "10",
                                "-f",
                                "hls",
                                "-hls_time",
                                "1",
                                "-hls_list_size",
                                "0",
                                "-hls_segment_filename",
                                made.path() + "/seg%d.ts",
                                made.path() + "/index.m3u8"});
            return ff.waitForFinished(20000) && ff.exitCode() == 0;
        }();
        QVERIFY2(ok, "ffmpeg (scripts/setup installs it) could not make the test stream");
        // Serves whatever ffmpeg has written, the playlist as well as the segments. The names
        // inside the playlist then resolve below /hls/ too.
        for (const QString &name : QDir(made.path()).entryList(QDir::Files)) {
            Response r = body(readAll(made.path() + "/" + name));
            r.neverAnswer = hang && name == "seg1.ts";
            m_server->route("GET", "/hls/" + name.toUtf8(), r);
        }
    }

    Fakes m_fakes;
    std::unique_ptr<QTemporaryDir> m_base;
    std::unique_ptr<HttpFixture> m_server;
    // HOME as it was before the test, put back by cleanup().
    QByteArray m_home;
};

// As a child process (killedProcessLeavesOnlyPart): downloads one address and
// prints the byte count as it grows, until it is killed.
static int downloadChild(const QString &address, const QString &base) {
    // Set by killedProcessResumesNextRun alone. The store has to be in place before the manager is
    // made, so that the manager uses it from the start.
    const QString prefs = qEnvironmentVariable("KIRONDO_TEST_DOWNLOAD_PREFS");
    if (!prefs.isEmpty())
        platform::setPreferenceStore(std::make_shared<platform::JsonPreferenceStore>(prefs));
    DownloadManager m(5s, 30s);
    QCoro::waitFor(m.setBaseDir(base));
    QCoro::waitFor(m.startDownload(QString("S"), "T", address));
    // A reference into the manager's list. It stays good because this process adds a single
    // download and removes none.
    const auto &e = m.downloads().front();
    const auto h = m.addListener([&] {
        // Line breaks on both sides, because the parent searches for "\n5000\n". The flush
        // matters: output to a pipe is buffered, and a killed process would take the unsent part
        // with it.
        std::printf("\n%lld\n", e->receivedBytes);
        std::fflush(stdout);
    });
    QTimer poll; // progress notifications are throttled; the count is what matters here
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::printf("\n%lld\n", e->receivedBytes);
        std::fflush(stdout);
    });
    poll.start(20);
    // Nothing in this function ends the loop; the parent ends the process from outside.
    const int rc = QCoreApplication::exec();
    m.removeListener(h);
    return rc;
}

// As a child process (fullDisk): downloads one address with a file size limit
// and prints how it ended.
static int limitedChild(const QString &address, const QString &base, qint64 limit) {
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
    // The limit is given as both the soft and the hard one, in bytes, and holds for each file this
    // process writes from here on.
    const rlimit lim{rlim_t(limit), rlim_t(limit)};
    // An exit code other than 0, so the parent's check does not mistake a limit that could not be
    // set for a full disk.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    DownloadManager m(5s, 5s);
    QCoro::waitFor(m.setBaseDir(base));
    QCoro::waitFor(m.startDownload(QString("S"), "T", address));
    const auto e = m.downloads().front();
    // Leaves the event loop once the entry is no longer downloading, whatever the outcome.
    const auto h = m.addListener([&] {
        if (e->status != DownloadStatus::downloading) QCoreApplication::quit();
    });
    QCoreApplication::exec();
    m.removeListener(h);
    // The single line the parent compares, in this case "failed: Speicher voll".
    std::printf("%s: %s\n", e->status == DownloadStatus::failed ? "failed" : "other", qPrintable(e->problem));
    return 0;
}

// The same program serves as test run and as child. Which one it is depends on the environment, so
// no argument can get in the way of those Qt Test reads.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable("KIRONDO_TEST_DOWNLOAD_CHILD");
    // Asked first, because both kinds of child have the address set; the other way round the
    // limited one would run as downloadChild.
    if (!child.isEmpty() && qEnvironmentVariableIsSet("KIRONDO_TEST_DOWNLOAD_FILE_LIMIT"))
        return limitedChild(child, qEnvironmentVariable("KIRONDO_TEST_DOWNLOAD_BASE"),
                            qEnvironmentVariable("KIRONDO_TEST_DOWNLOAD_FILE_LIMIT").toLongLong());
    if (!child.isEmpty()) return downloadChild(child, qEnvironmentVariable("KIRONDO_TEST_DOWNLOAD_BASE"));
    TestDownloadManager t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "test_download_manager.moc"
