// The updater inside the service: reading a list while it downloads, what
// /status tells meanwhile and after a failure, which steps a later start runs,
// and the reader of a file that is still being written.
#include "filmlist/filmlist_fixture.h"
#include "service/growing_file_reader.h"
#include "service/updater.h"
#include "service_process.h"
#include "support/http_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::service;
using kirondo::test::HttpFixture;

// QTest::addColumn and QFETCH carry a row's value by its meta type, so FailureFacts has to be
// known as one before classification_data() can use it as a column.
Q_DECLARE_METATYPE(kirondo::service::FailureFacts)

namespace {

// Entries enough for the import to report progress several times (it does
// so every few thousand entries).
QByteArray bigList(int count, const QString &title = QStringLiteral("Folge")) {
    QList<fixture::E> entries;
    entries.reserve(count);
    // Every entry differs in title, time and address, so none looks like a repeat of another.
    // Entry 51, for example, is on ARD with topic "Reihe 1", title "Folge 51" and time 1760003060.
    for (int i = 0; i < count; ++i) {
        fixture::E e;
        e.channel = i % 2 ? QStringLiteral("ARD") : QStringLiteral("ZDF");
        e.topic = QStringLiteral("Reihe %1").arg(i % 50);
        e.title = QStringLiteral("%1 %2").arg(title).arg(i);
        e.datumL = QString::number(1'760'000'000 + i * 60);
        e.duration = QStringLiteral("00:30:00");
        e.url = QStringLiteral("https://media.example.de/%1.mp4").arg(i);
        e.website = QStringLiteral("https://www.example.de/%1").arg(i);
        entries.append(e);
    }
    return fixture::list(entries);
}

// A short uncompressed list with one ARD entry per title. The times start at 1760000060 and step
// by a minute, because i is raised before it is used.
QByteArray smallList(const QStringList &titles) {
    QList<fixture::E> entries;
    int i = 0;
    for (const QString &t : titles) {
        fixture::E e;
        e.channel = QStringLiteral("ARD");
        e.topic = QStringLiteral("Tatort");
        e.title = t;
        e.datumL = QString::number(1'760'000'000 + ++i * 60);
        // The address is made from the title's UTF-8 bytes in hex, "Alt" giving 416c74.mp4. It
        // depends on the title alone, so different titles have different addresses even when they
        // stand at the same place in two lists, as "Eins" and "Drei" do.
        e.url =
            QStringLiteral("https://media.example.de/%1.mp4").arg(QString::fromLatin1(t.toUtf8().toHex()));
        entries.append(e);
    }
    return fixture::list(entries);
}

// True only if the file opened and took every byte. An existing file is truncated, and the file is
// closed on return, before the updater gets to read it.
bool writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The response of a list sent in pieces with pauses between them.
test::Response slowly(const QByteArray &body, int pieces, int pauseMs) {
    test::Response r;
    r.headers = {{"Content-Type", "application/x-xz"}, {"ETag", "\"e1\""}};
    // The added 1 keeps the step above zero when the body is shorter than the number of pieces;
    // with a step of zero the loop would not end. It also keeps the count within bounds: 4000
    // bytes in 40 pieces gives a step of 101, so 39 full chunks and one of 61 bytes.
    const qsizetype piece = body.size() / pieces + 1;
    for (qsizetype at = 0; at < body.size(); at += piece)
        r.chunks.append({body.mid(at, piece), pauseMs});
    return r;
}

// One updater with the provider it works on and a spy on its end. The provider is declared first
// because the updater is constructed with a reference to it: members are destroyed in reverse
// order, so the updater goes before the provider does.
struct Run {
    std::unique_ptr<IndexProvider> provider = std::make_unique<IndexProvider>();
    std::unique_ptr<Updater> updater;
    std::unique_ptr<QSignalSpy> finished;

    // The default limits, two minutes without data and one hour in all, lie beyond the 60 seconds
    // startAndWait() allows, so they play no part unless a test passes shorter ones.
    Run(const QString &db, const QStringList &sources, std::function<QDateTime()> clock = {},
        int stallMs = 120000, int deadlineMs = 3600000) {
        Updater::Options o;
        o.dbPath = db;
        o.sources = sources;
        o.quiet = true;
        o.clock = std::move(clock);
        o.stallMs = stallMs;
        o.downloadDeadlineMs = deadlineMs;
        updater = std::make_unique<Updater>(o, *provider);
        // The spy is connected before anyone can call start(), so an update that ends very quickly
        // is still recorded.
        finished = std::make_unique<QSignalSpy>(updater.get(), &Updater::updateFinished);
    }
    // Starts and waits for the end of the update; its outcome.
    bool startAndWait() {
        // False can mean three things: the start was refused, no end came within 60 seconds, or
        // the update ended in failure. Tests that expect a failure therefore look at status() as
        // well.
        if (!updater->start()) return false;
        // QSignalSpy::wait() waits for a new emission. If the signal came during start(), waiting
        // would run into the time-out, hence the look at the spy first.
        if (finished->isEmpty() && !finished->wait(60000)) return false;
        // The spy is never cleared and the first outcome is the one returned, so a Run serves for
        // one update. A second call would give the old result again; tests that need a later start
        // build another Run.
        return finished->first().first().toBool();
    }
};

} // namespace

// All test functions share one temporary directory that lives as long as this object. Each
// function and data row must therefore use file names of its own, or an index or remembered
// validator left by one would change what the updater does in another.
class TestUpdater : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void classification_data() {
        using E = QNetworkReply::NetworkError;
        using I = filmlist::ImportFailure;
        QTest::addColumn<FailureFacts>("facts");
        QTest::addColumn<QString>("kind");
        // The three helpers each fill in only the facts their kind of failure would bring and
        // leave the rest at the defaults, so a row shows which fact decides the outcome.
        auto net = [](E e) {
            FailureFacts f;
            f.network = e;
            return f;
        };
        auto http = [](int status, E e) {
            FailureFacts f;
            f.httpStatus = status;
            f.network = e;
            return f;
        };
        auto import = [](I i) {
            FailureFacts f;
            f.import = i;
            return f;
        };
        QTest::newRow("refused") << net(E::ConnectionRefusedError) << "network";
        QTest::newRow("host not found") << net(E::HostNotFoundError) << "network";
        QTest::newRow("time-out") << net(E::TimeoutError) << "network";
        // QNetworkReply::abort() ends a reply with OperationCanceledError, so a transfer given up
        // for stalling arrives as a cancellation and still has to count as network trouble.
        QTest::newRow("stalled transfer") << net(E::OperationCanceledError) << "network";
        QTest::newRow("TLS") << net(E::SslHandshakeFailedError) << "network";
        QTest::newRow("connection closed") << net(E::RemoteHostClosedError) << "network";
        QTest::newRow("no network") << net(E::TemporaryNetworkFailureError) << "network";
        QTest::newRow("proxy") << net(E::ProxyConnectionRefusedError) << "network";
        QTest::newRow("broken transfer") << net(E::ProtocolFailure) << "network";
        QTest::newRow("404") << http(404, E::ContentNotFoundError) << "http";
        QTest::newRow("503") << http(503, E::ServiceUnavailableError) << "http";
        // No network error is set here, so the status alone has to make this an http failure. In
        // the next row it is the other way round: 200 is a good answer, and the error that cut it
        // off decides.
        QTest::newRow("302 left unfollowed") << http(302, E::NoError) << "http";
        QTest::newRow("200 cut off") << http(200, E::RemoteHostClosedError) << "network";
        QTest::newRow("not xz, bad JSON, truncated") << import(I::format) << "format";
        QTest::newRow("index not writable") << import(I::disk) << "disk";
        QTest::newRow("source unreadable") << import(I::source) << "other";
        QTest::newRow("unknown scheme") << net(E::ProtocolUnknownError) << "other";
        // The transfer itself went well, with status 200 and no network error. Only the error of
        // the local file is left to explain the failure, and it has to lead to "disk".
        FailureFacts full = http(200, E::NoError);
        full.fileError = QFileDevice::ResourceError;
        QTest::newRow("download not writable") << full << "disk";
        QTest::newRow("nothing known") << FailureFacts{} << "other";
    }
    void classification() {
        QFETCH(FailureFacts, facts);
        QFETCH(QString, kind);
        // The kinds are compared by name, which checks errorKindName() along with
        // classifyFailure() and makes a mismatch readable in the test output.
        QCOMPARE(QString::fromLatin1(errorKindName(classifyFailure(facts))), kind);
    }

    void growingFileIsReadAsItGrows() {
        const QString file = path(QStringLiteral("growing"));
        QFile out(file);
        // Unbuffered, so that each piece is in the file by the time appended() announces it. With
        // QFile's own buffer the reader could be told of bytes that are not there yet.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        GrowingFileReader in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(in.isSequential());

        QByteArray got;
        // Starts at a value that is neither end nor failure, so the check for 0 below passes only
        // if a read really reported the end.
        qint64 last = 1;
        QThread *reader = QThread::create([&] {
            // The pieces are 2 to 4 bytes long, from "0," to "199,", and the buffer holds 7, so
            // reads and writes do not line up and a read may span several pieces or part of one.
            char buf[7];
            while ((last = in.read(buf, sizeof buf)) > 0)
                got.append(buf, last);
        });
        reader->start();
        QByteArray sent;
        for (int i = 0; i < 200; ++i) {
            const QByteArray piece = QByteArray::number(i) + ',';
            QCOMPARE(out.write(piece), piece.size());
            in.appended(piece.size());
            sent += piece;
        }
        // Only after finish() may a read report the end. Until then a reader that has caught up
        // must wait, since more could still come.
        in.finish();
        // The time limit turns a reader that never wakes into a test failure. Once the thread has
        // ended, last and got can be read here without a lock.
        QVERIFY(reader->wait(10000));
        delete reader;
        QCOMPARE(last, qint64(0));
        QCOMPARE(got, sent);
    }

    void growingFileFailsWithItsWriter() {
        const QString file = path(QStringLiteral("failing"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        GrowingFileReader in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        out.write("abc");
        in.appended(3);
        // Both start at 0, which is neither the three bytes nor the failure looked for below, so a
        // read that reports an end of file is caught as well.
        qint64 first = 0, second = 0;
        QThread *reader = QThread::create([&] {
            char buf[16];
            first = in.read(buf, sizeof buf);
            second = in.read(buf, sizeof buf); // waits: nothing more yet
        });
        reader->start();
        // The reader may be before its first read, inside it, or already waiting in the second. In
        // each case fail() has to bring it to an end, as no further appended() or finish()
        // follows.
        in.fail(QStringLiteral("the download broke off"));
        QVERIFY(reader->wait(10000));
        delete reader;
        // The bytes before the failure may or may not be read first; the
        // read after them fails, it never ends as if the file were complete.
        QVERIFY(first == 3 || first == -1);
        // There are two good courses: 3 and then -1, or -1 at once. In the second the first read
        // is itself the failure, so that one is compared.
        QCOMPARE(first == 3 ? second : first, qint64(-1));
        QCOMPARE(in.errorString(), QStringLiteral("the download broke off"));
    }

    void readsWhileDownloadingAndTellsHowFar() {
        const QByteArray list = fixture::xz(bigList(30000));
        QVERIFY(!list.isEmpty());
        HttpFixture origin;
        QVERIFY(origin.listen());
        // Twelve pieces with 150 ms between them stretch the download to well over a second, which
        // leaves the import time to report entries before the last piece arrives.
        origin.route("GET", "/list.xz", slowly(list, 12, 150));
        const QString db = path(QStringLiteral("remote.sqlite"));
        Run run(db, {origin.baseUrl() + QStringLiteral("/list.xz")});
        QVERIFY(run.updater->start());

        bool readBeforeDownloadEnded = false, sawEstimate = false;
        // Broken answers are collected and checked after the loop, because QVERIFY leaves its
        // function with a plain return, which a lambda returning bool cannot do. The failure then
        // shows each offending answer.
        QStringList wrong; // status answers that break a rule
        Json last;
        QVERIFY(test::spinUntil(
            [&] {
                const Json st = run.updater->status();
                last = st;
                // Before the download begins and after the import ends one of the two parts may be
                // absent. There is nothing to compare then, and the loop only asks whether the
                // update is over.
                if (!st.contains("download") || !st.contains("reading")) return !run.finished->isEmpty();
                const Json &d = st["download"];
                const Json &r = st["reading"];
                const qint64 estimate = r["estimated_total"].get<qint64>();
                // Progress follows the bytes read, not those downloaded: with half the list read
                // it is 0.5 even if all of it has arrived. Both sides of the comparison are raised
                // by 1 because qFuzzyCompare does not work for values at zero.
                const double progress = st["progress"].get<double>();
                // The reader can never be ahead of the download, nor the download ahead of the
                // list's size. The estimate is -1 while there is none, and otherwise a round
                // thousand between a third and twice the real 30000: 29000 passes, 29500 does not.
                const bool ok =
                    d["total"].get<qint64>() == list.size() && d["done"].get<qint64>() <= list.size() &&
                    r["done"].get<qint64>() <= d["done"].get<qint64>() &&
                    r["total"].get<qint64>() == list.size() &&
                    (estimate == -1 || (estimate % 1000 == 0 && estimate >= 10000 && estimate <= 60000)) &&
                    qFuzzyCompare(1.0 + progress,
                                  1.0 + double(r["done"].get<qint64>()) / double(list.size()));
                if (!ok) wrong.append(QString::fromStdString(st.dump()));
                // Entries counted while the download is still unfinished are the proof that the
                // import does not wait for the whole file.
                if (!d["finished"].get<bool>() && r["entries"].get<qint64>() > 0)
                    readBeforeDownloadEnded = true;
                sawEstimate = sawEstimate || estimate != -1;
                return !run.finished->isEmpty();
            },
            60000));
        QVERIFY2(run.finished->first().first().toBool(), last.dump().c_str());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QVERIFY(readBeforeDownloadEnded);
        QVERIFY(sawEstimate);
        const Json done = run.updater->status();
        QCOMPARE(done["state"], Json("ready"));
        QCOMPARE(done["entries"].get<qint64>(), qint64(30000));
        QVERIFY(!done.contains("download") && !done.contains("reading") && !done.contains("error"));
        // Neither working file may outlive the update: both the downloaded list and the index
        // under construction have to be gone.
        QVERIFY(!QFile::exists(db + QStringLiteral(".download")));
        QVERIFY(!QFile::exists(db + QStringLiteral(".tmp")));
        QCOMPARE(savedEtag(db, origin.baseUrl() + QStringLiteral("/list.xz")), std::string("\"e1\""));
    }

    void failuresSayWhatKind_data() {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("httpStatus");
        // The number picks the server's behaviour in the switch of the test. An httpStatus of 0
        // means that the status must not mention one at all.
        QTest::newRow("not found") << 0 << "http" << 404;
        QTest::newRow("not a film list") << 1 << "format" << 0;
        QTest::newRow("cut off") << 2 << "network" << 0;
        QTest::newRow("refused") << 3 << "network" << 0;
        QTest::newRow("broken xz") << 4 << "format" << 0;
    }
    void failuresSayWhatKind() {
        QFETCH(int, what);
        QFETCH(QString, kind);
        QFETCH(int, httpStatus);
        // An index from before, which a failed update leaves as it was.
        const QString db = path(QStringLiteral("fail%1.sqlite").arg(what));
        const QString local = path(QStringLiteral("fail%1.json").arg(what));
        QVERIFY(writeFile(local, smallList({QStringLiteral("Alt")})));
        // The Run is a temporary and is destroyed at the end of this statement, so the updater is
        // gone before the index is read for the later comparison.
        QVERIFY(Run(db, {local}).startAndWait());
        const QByteArray before = readFileText(db);

        HttpFixture origin;
        QVERIFY(origin.listen());
        const QByteArray good = fixture::xz(bigList(20000));
        test::Response r;
        switch (what) {
        case 0:
            r.status = 404;
            r.body = "nicht da";
            break;
        case 1:
            r.body = "<html>Wartungsarbeiten</html>";
            break;
        case 2:
            // Enough for the import to be under way, then the connection drops.
            r = slowly(good.left(good.size() / 2), 4, 50);
            // The full length is announced but only half is sent before the connection drops, so
            // the client can tell a broken transfer from a short list.
            r.announcedLength = good.size();
            r.dropAfterBody = true;
            break;
        case 4:
            // This transfer arrives whole. The list starts as valid xz and turns into filler
            // halfway, so the fault lies in the data and the kind is "format", not "network".
            r.body = good.left(good.size() / 2) + QByteArray(4096, 'x');
            break;
        }
        if (what != 2) r.headers = {{"ETag", "\"e1\""}}; // never remembered: nothing was imported
        QString url = origin.baseUrl() + QStringLiteral("/list.xz");
        if (what == 3) {
            // A port nobody listens on: taken and released at once.
            HttpFixture gone;
            QVERIFY(gone.listen());
            url = gone.baseUrl() + QStringLiteral("/list.xz");
        } else {
            origin.route("GET", "/list.xz", r);
        }
        // The local full list is served; the download comes as a difference list.
        Run run(db, {local, url},
                [] { return QDateTime(QDate(2026, 10, 12), QTime(21, 0), QTimeZone::utc()); });
        QVERIFY(!run.startAndWait());
        const Json st = run.updater->status();
        QCOMPARE(st["state"], Json("failed"));
        QVERIFY(!st["error"].get<std::string>().empty());
        QCOMPARE(QString::fromStdString(st["error_kind"].get<std::string>()), kind);
        QCOMPARE(st.contains("http_status"), httpStatus != 0);
        if (httpStatus) QCOMPARE(st["http_status"].get<int>(), httpStatus);
        QVERIFY(!st.contains("download") && !st.contains("reading"));
        // A failed update does not take the service down: the state is "failed", yet the index
        // from the first run is still being served.
        QCOMPARE(st["serving"], Json(true));
        QVERIFY(!QFile::exists(db + QStringLiteral(".download")));
        QVERIFY(!QFile::exists(db + QStringLiteral(".tmp")));
        QCOMPARE(savedEtag(db, url), std::string());
        // Byte for byte the same, so the failed import wrote nothing into the live index, even in
        // the rows where it had already begun to read entries.
        QCOMPARE(readFileText(db), before);
    }

    void damagedSourcesFileIsSetAside_data() {
        QTest::addColumn<QByteArray>("content");
        // The "x" in these rows stands for the address of the source. The test replaces it once
        // the server's port is known, so the damaged entry belongs to the very source being
        // fetched.
        QTest::newRow("sources a list") << QByteArray(R"({"sources": []})");
        QTest::newRow("validators a number") << QByteArray(R"({"sources": {"x": 5}})");
        QTest::newRow("etag a number") << QByteArray(R"({"sources": {"x": {"etag": 1}}})");
        QTest::newRow("created a list") << QByteArray(R"({"full_created_utc": [1]})");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("not JSON") << QByteArray("{\"sources\": {");
    }
    void damagedSourcesFileIsSetAside() {
        QFETCH(QByteArray, content);
        // Counts the rows, so that each gets its own database, list and sources file.
        static int round = 0;
        const QString tag = QString::number(++round);
        const QString db = path(QStringLiteral("damaged%1.sqlite").arg(tag));
        const QString local = path(QStringLiteral("damaged%1.json").arg(tag));
        QVERIFY(writeFile(local, smallList({QStringLiteral("Alt")})));
        QVERIFY(Run(db, {local}).startAndWait());

        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response r;
        r.body = smallList({QStringLiteral("Neu"), QStringLiteral("Neuer")});
        r.headers = {{"ETag", "\"e2\""}};
        origin.route("GET", "/list.json", r);
        const QString url = origin.baseUrl() + QStringLiteral("/list.json");
        const QString state = db + QStringLiteral(".sources.json");
        // QByteArray::replace() changes content itself, so from here on it holds exactly what was
        // written. The comparison with the file set aside relies on that.
        QVERIFY(writeFile(state, content.replace(QByteArray("\"x\""), QByteArray('"' + url.toUtf8() + '"'))));

        // The download runs unconditionally and the index is renewed.
        Run run(db, {url});
        QVERIFY(run.startAndWait());
        QCOMPARE(run.updater->status()["entries"].get<qint64>(), qint64(2));
        QCOMPARE(origin.requests().size(), 1);
        // No validator could be taken from the damaged file, so none may be sent. A 304 in answer
        // would leave the new entries out.
        QVERIFY(!origin.requests().first().headers.contains("if-none-match"));
        QCOMPARE(readFileText(state + QStringLiteral(".damaged")), content);
        // A new sources file has taken the place of the damaged one and holds the validator of
        // this download.
        QCOMPARE(savedEtag(db, url), std::string("\"e2\""));
    }

    void downloadsEndWithAMessage_data() {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("says");
        QTest::newRow("redirect to plain http elsewhere") << 0 << "not https";
        // The times in this row and the next are the limits the test hands to Run, 1500 ms and 400
        // ms, as the message words them. Changing one means changing the other.
        QTest::newRow("slow mirror past the deadline") << 1 << "took longer than 1.5 s";
        QTest::newRow("stall") << 2 << "nothing arrived for 0.4 s";
        QTest::newRow("304 without a list before") << 3 << "304";
        QTest::newRow("redirect loop") << 4 << "too many redirects";
        QTest::newRow("full disk") << 5 << "the disk is full";
    }
    void downloadsEndWithAMessage() {
        QFETCH(int, what);
        QFETCH(QString, says);
        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response r;
        switch (what) {
        case 0:
            r.status = 302;
            r.headers = {{"Location", "http://mirror.example.org/list.xz"}};
            break;
        case 1:
            // A little every 200 ms: never a stall, never an end.
            r = slowly(QByteArray(4000, ' '), 40, 200);
            break;
        case 2:
            r.neverAnswer = true;
            break;
        case 3:
            r.status = 304;
            break;
        case 4:
            r.status = 302;
            // The address points back to itself, so only a limit on the number of redirects can
            // end this.
            r.headers = {{"Location", origin.baseUrl().toUtf8() + "/list.xz"}};
            break;
        case 5:
            r.body = QByteArray(256 * 1024, 'x');
            break;
        }
        origin.route("GET", "/list.xz", r);
        const QString db = path(QStringLiteral("ends%1.sqlite").arg(what));
        // A disk with no room left: the download's file is the full device.
        if (what == 5) QVERIFY(QFile::link(QStringLiteral("/dev/full"), db + QStringLiteral(".download")));
        // The stall limit is 400 ms and the deadline 1500 ms. The slow mirror pauses for 200 ms
        // and would need 40 times that, 8 seconds, so it stays under the first limit and runs into
        // the second.
        Run run(db, {origin.baseUrl() + QStringLiteral("/list.xz")}, {}, 400, 1500);
        QVERIFY(run.updater->start());
        QElapsedTimer took;
        took.start();
        QVERIFY(run.finished->wait(10000));
        QCOMPARE(run.finished->first().first().toBool(), false);
        QVERIFY(took.elapsed() < 8000);
        const Json st = run.updater->status();
        QCOMPARE(st["state"], Json("failed"));
        // Redirects that are refused or go in circles count as network trouble, like the stall and
        // the deadline. Only the unexpected 304 and the full disk have kinds of their own.
        QCOMPARE(st["error_kind"], Json(what == 3 ? "other" : what == 5 ? "disk" : "network"));
        QCOMPARE(st["serving"], Json(false));
        const QString message = QString::fromStdString(st["error"].get<std::string>());
        QVERIFY2(message.contains(says), qPrintable(message));
        // QFile::exists() follows links, and /dev/full does exist, so in the full disk row this
        // holds only if the link itself was removed.
        QVERIFY(!QFile::exists(db + QStringLiteral(".download")));
        QVERIFY(!run.updater->busy());
    }

    void skippedEntriesAreCountedByReason() {
        QList<fixture::E> good;
        for (int i = 0; i < 3; ++i) {
            fixture::E e;
            e.channel = QStringLiteral("ARD");
            e.topic = QStringLiteral("Tatort");
            e.title = QStringLiteral("Folge %1").arg(i);
            e.datumL = QString::number(1'760'000'000 + i);
            e.url = QStringLiteral("https://media.example.de/%1.mp4").arg(i);
            good << e;
        }
        // Twenty numbers: as many fields as it takes to get past the field count, so that the
        // entry is turned down for not being text.
        QByteArray notText = "[1";
        for (int i = 1; i < 20; ++i)
            notText += ",2";
        notText += "]";
        // Entries 2, 4, 5 and 6 are unusable.
        const QByteArray list = fixture::header() + ",\"X\":" + fixture::array(fixture::fields(good[0])) +
                                ",\"X\":[\"nur\",\"drei\",\"Felder\"]" +
                                ",\"X\":" + fixture::array(fixture::fields(good[1])) + ",\"X\":5" +
                                ",\"X\":" + notText + ",\"X\":[\"a\",\"b\"]" +
                                ",\"X\":" + fixture::array(fixture::fields(good[2])) + "}";
        const QString db = path(QStringLiteral("skipped.sqlite"));
        const QString local = path(QStringLiteral("skipped.json"));
        QVERIFY(writeFile(local, list));
        Run run(db, {local});
        QVERIFY(run.startAndWait());
        const Json st = run.updater->status();
        QCOMPARE(st["entries"].get<qint64>(), qint64(3));
        QVERIFY2(st.contains("skipped"), st.dump().c_str());
        const Json &sk = st["skipped"];
        QCOMPARE(sk["total"].get<qint64>(), qint64(4));
        // Entries 2 and 6 have three and two fields, entry 4 is a bare number, and entry 5 is the
        // list of numbers.
        QCOMPARE(sk["by_reason"].dump(),
                 Json({{"field_count", 2}, {"not_a_list", 1}, {"not_text", 1}}).dump());
        QList<qint64> first;
        for (const auto &f : sk["first_entries"]) {
            first << f["entry"].get<qint64>();
            QCOMPARE(f["source"], Json("skipped.json"));
        }
        // Positions start at 1 and count the good entries too, which is why 1, 3 and 7 are absent
        // here.
        QCOMPARE(first, QList<qint64>({2, 4, 5, 6}));
    }

    void laterStartRunsWhatTheRefreshRuleChooses_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("fullAgain");
        // The fixture lists are made 12.10.2026, 20:19 UTC.
        QTest::newRow("same evening: difference only")
            << QDateTime(QDate(2026, 10, 12), QTime(21, 0), QTimeZone::utc()) << false;
        QTest::newRow("next day: full list first")
            << QDateTime(QDate(2026, 10, 13), QTime(9, 0), QTimeZone::utc()) << true;
    }
    void laterStartRunsWhatTheRefreshRuleChooses() {
        QFETCH(QDateTime, now);
        QFETCH(bool, fullAgain);
        // A bool becomes "0" or "1", which keeps the files of the two rows apart.
        const QString tag = QString::number(fullAgain);
        const QString db = path(QStringLiteral("later%1.sqlite").arg(tag));
        const QString full = path(QStringLiteral("later-full%1.json").arg(tag));
        const QString diff = path(QStringLiteral("later-diff%1.json").arg(tag));
        QVERIFY(writeFile(full, smallList({QStringLiteral("Eins"), QStringLiteral("Zwei")})));
        QVERIFY(writeFile(diff, smallList({QStringLiteral("Drei")})));
        const auto clock = [now] { return now; };
        {
            // The inner block destroys this Run before the next one opens the same database, as a
            // restart of the service would.
            Run first(db, {full, diff}, clock);
            QVERIFY(first.startAndWait());
            QCOMPARE(first.updater->status()["entries"].get<qint64>(), qint64(3));
        }
        // The full list is gone from where it was: a start that fetches it fails.
        QVERIFY(QFile::remove(full));
        Run later(db, {full, diff}, clock);
        const bool ok = later.startAndWait();
        // With the difference list alone the missing full list goes unnoticed and the start
        // succeeds; when the rule asks for the full list, the start has to fail. The outcome thus
        // tells which steps ran.
        QCOMPARE(ok, !fullAgain);
        const Json st = later.updater->status();
        QCOMPARE(st["serving"], Json(true));
        // /status names the file without its folder.
        if (fullAgain)
            QVERIFY(
                QString::fromStdString(st["error"].get<std::string>()).contains(QFileInfo(full).fileName()));
    }

    void firstStartImportsEverySource() {
        const QString db = path(QStringLiteral("first.sqlite"));
        const QString full = path(QStringLiteral("first-full.json"));
        const QString diff = path(QStringLiteral("first-diff.json"));
        QVERIFY(writeFile(full, smallList({QStringLiteral("Eins"), QStringLiteral("Zwei")})));
        QVERIFY(writeFile(diff, smallList({QStringLiteral("Drei")})));
        // Even when the refresh rule would take the difference list alone.
        Run run(db, {full, diff},
                [] { return QDateTime(QDate(2026, 10, 12), QTime(21, 0), QTimeZone::utc()); });
        // The clock is that of the "same evening" row above, but there is no index yet. Taking the
        // difference list alone would leave 1 entry instead of 3.
        QVERIFY(run.startAndWait());
        QCOMPARE(run.updater->status()["entries"].get<qint64>(), qint64(3));
    }

    void redirectsAreFollowedWithinTheRules() {
        // Relative and absolute addresses, each hop checked, up to the list.
        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response hop;
        hop.status = 301;
        hop.headers = {{"Location", "/b/list.json"}};
        origin.route("GET", "/a/list.json", hop);
        hop.status = 307;
        // The second hop gives an absolute address where the first gave only a path, so /a leads
        // to /b and on to /c, where the list is.
        hop.headers = {{"Location", origin.baseUrl().toUtf8() + "/c/list.json"}};
        origin.route("GET", "/b/list.json", hop);
        test::Response list;
        list.body = smallList({QStringLiteral("Eins"), QStringLiteral("Zwei")});
        origin.route("GET", "/c/list.json", list);
        Run run(path(QStringLiteral("redirected.sqlite")),
                {origin.baseUrl() + QStringLiteral("/a/list.json")});
        QVERIFY(run.startAndWait());
        QCOMPARE(run.updater->status()["entries"].get<qint64>(), qint64(2));
    }

private:
    // The validator remembered for a source; empty when none.
    static std::string savedEtag(const QString &db, const QString &source) {
        // Parsing without exceptions gives a discarded value for bad input. A missing file reads
        // as empty and ends the same way, so both count as nothing remembered.
        const Json j =
            Json::parse(readFileText(db + QStringLiteral(".sources.json")).toStdString(), nullptr, false);
        if (!j.is_object() || !j.contains("sources")) return {};
        const Json &s = j["sources"];
        const auto it = s.find(source.toStdString());
        return it == s.end() ? std::string() : it->value("etag", std::string());
    }
    static QByteArray readFileText(const QString &file) {
        // Opened without the Text flag, so line ends are not converted and databases can be
        // compared byte for byte.
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Sets up a QCoreApplication, which brings the event loop the network and the signals need, but no
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestUpdater)
#include "test_updater.moc"
