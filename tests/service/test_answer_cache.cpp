// Programme days kept ready to send: the same day asked again is sent from
// the cache, byte for byte as before and as a service without the cache
// sends it; a rating, a view or an import in between is read anew; different
// channels, days and encodings never share an answer; the bounds drop the
// least recently used; several threads share one cache.
#include "fake_index.h"
#include "gunzip.h"
#include "filmlist/filmlist_fixture.h"
#include "service/answer_cache.h"
#include "service/server.h"

#include <QBuffer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace kirondo;
using service::Json;

namespace {

// Sends raw HTTP requests to servers running in the test process and compares their whole answers,
// head and body. One server has a cache and one has none; both take their index from the same
// provider, whose connections count programme reads in a shared counter. The counter shows where
// an answer came from: one more means the index was read, no change means the cache replied. init
// builds file, provider and servers anew for each test, so counts start at zero and add up over
// the requests of that test. The last tests use the cache class directly, without servers.
const QByteArray kKey = "Cache0Key1With2Letters3And4Digits5And6One7Bang!8abcdefghijklmnopqrstuv";
const QDate kDay(2026, 10, 12);
const QDate kNextDay(2026, 10, 13);

// The form the date field of a request takes: 12 October 2026 becomes "12.10.2026".
QByteArray dayText(QDate day) { return day.toString(QStringLiteral("dd.MM.yyyy")).toLatin1(); }

using kirondo::test::gunzip;

// Forty entries of each channel on each of the two days, twenty minutes
// apart from six in the morning (German time); extra ones after them.
QByteArray dayList(const QList<fixture::E> &extra = {}) {
    QList<fixture::E> entries;
    for (const QString &channel : {QStringLiteral("ARD"), QStringLiteral("ZDF")}) {
        for (const QDate day : {kDay, kNextDay}) {
            // Spelled out in German time so the entries fall on the intended day whatever zone the
            // machine is set to.
            const qint64 start = QDateTime(day, QTime(6, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
            for (int i = 0; i < 40; ++i) {
                fixture::E e;
                e.channel = channel;
                e.topic = QStringLiteral("Reihe %1").arg(i % 7);
                e.title = QStringLiteral("%1 am %2, Folge %3").arg(channel, day.toString(Qt::ISODate)).arg(i);
                e.description =
                    QStringLiteral("Was %1 an diesem Tag als %2. Sendung zeigt.").arg(channel).arg(i);
                // Steps of 1200 seconds: entry 0 starts at 06:00 and entry 39 at 19:00, thirteen
                // hours later. The whole series stays within its day and leaves the late evening
                // free for lateEntry.
                e.datumL = QString::number(start + i * 1200);
                e.duration = QStringLiteral("00:20:00");
                e.url = QStringLiteral("https://media.example.de/%1/%2/%3.mp4")
                            .arg(channel, day.toString(Qt::ISODate))
                            .arg(i);
                e.website = QStringLiteral("https://www.example.de/%1/%2/%3")
                                .arg(channel, day.toString(Qt::ISODate))
                                .arg(i);
                entries << e;
            }
        }
    }
    // Extra entries go behind the regular ones; with none given, each call returns the same list.
    return fixture::list(entries + extra);
}

fixture::E lateEntry(const QString &title) {
    fixture::E e;
    e.channel = QStringLiteral("ARD");
    e.topic = QStringLiteral("Spätprogramm");
    e.title = title;
    // At 23:30 it starts after the last regular entry of the day (19:00) and still on the same
    // date, so a test can expect it as the last record.
    e.datumL = QString::number(QDateTime(kDay, QTime(23, 30), QTimeZone("Europe/Berlin")).toSecsSinceEpoch());
    e.duration = QStringLiteral("00:30:00");
    e.url = QStringLiteral("https://media.example.de/spaet.mp4");
    return e;
}

bool import(const QString &db, const QByteArray &data, bool full) {
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    // A full import builds the index from the whole list, a difference import adds to the file
    // already there. The caller has to pass data that fits the choice.
    const filmlist::ImportResult r = full ? filmlist::importFull(db, b) : filmlist::importDiff(db, b);
    if (!r) qWarning() << r.error().message;
    return r.ok();
}

// Hands everything to the index it wraps and counts the programme days read.
class CountingIndex : public filmlist::FilmIndex {
public:
    // The provider may open several connections, and each gets a wrapper of its own. They share
    // one counter so the tests see the sum, and it is atomic because the servers have worker
    // threads.
    CountingIndex(std::unique_ptr<filmlist::FilmIndex> inner, std::shared_ptr<std::atomic<int>> reads)
        : m_inner(std::move(inner))
        , m_reads(std::move(reads)) {}

    filmlist::ListMeta meta() const override { return m_inner->meta(); }
    std::vector<filmlist::Channel> channels() const override { return m_inner->channels(); }
    std::vector<filmlist::Series> series(int c) const override { return m_inner->series(c); }
    filmlist::Page search(const QString &q, int p, int n) const override { return m_inner->search(q, p, n); }
    filmlist::Page searchAny(const QStringList &q, int p, int n) const override {
        return m_inner->searchAny(q, p, n);
    }
    filmlist::Page episodes(const QString &s, int p, int n) const override {
        return m_inner->episodes(s, p, n);
    }
    std::vector<filmlist::Entry> programme(int c, QDate d) const override {
        // Both ways of reading a day count, so the tests need not know which one the service
        // takes.
        ++*m_reads;
        return m_inner->programme(c, d);
    }
    void programmeRows(int c, QDate d, const filmlist::RowFn &onRow) const override {
        ++*m_reads;
        m_inner->programmeRows(c, d, onRow);
    }
    std::optional<filmlist::Entry> item(qint64 id) const override { return m_inner->item(id); }
    bool itemRow(qint64 id, const filmlist::RowFn &onRow) const override {
        return m_inner->itemRow(id, onRow);
    }
    std::vector<filmlist::Entry> newest(int c, qint64 s, qint64 u, int m, int l) const override {
        return m_inner->newest(c, s, u, m, l);
    }
    std::vector<filmlist::Entry> mostViewed(int c, int l) const override { return m_inner->mostViewed(c, l); }
    // Passed on without counting: a request that merely asks for the version and then finds its
    // answer in the cache leaves the counter as it was.
    void readVersioned(const std::function<void(const QByteArray &)> &fn) const override {
        m_inner->readVersioned(fn);
    }
    // Writes reach the real index but are not counted, so a rating or a view does not disturb the
    // expected numbers of reads.
    qint64 countView(qint64 id) override { return m_inner->countView(id); }
    std::optional<double> addRating(qint64 id, double rate) override { return m_inner->addRating(id, rate); }
    bool readOnly() const override { return m_inner->readOnly(); }

private:
    std::unique_ptr<filmlist::FilmIndex> m_inner;
    std::shared_ptr<std::atomic<int>> m_reads;
};

service::Reply reply(const QByteArray &body) { return service::Reply::json(200, body); }

} // namespace

class TestAnswerCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;
    // Shared with every connection opened through the provider, so it stays valid however long one
    // of them lives.
    std::shared_ptr<std::atomic<int>> m_reads;
    std::unique_ptr<service::IndexProvider> m_provider;
    // Both servers are given the provider without owning it, which is why cleanup ends them first.
    std::unique_ptr<service::Server> m_cached;
    std::unique_ptr<service::Server> m_uncached;
    // The ids are given out by the import, so init looks them up by channel name instead of
    // assuming numbers.
    int m_ard = 0;
    int m_zdf = 0;

    // Starts a server on the shared provider; a bound of 0 bytes gives one without a cache. The
    // result is null when listening fails, which callers check.
    std::unique_ptr<service::Server> server(qint64 cacheBytes) {
        service::ServerOptions options;
        options.apiKey = kKey;
        options.workers = 2;
        options.answerCacheBytes = cacheBytes;
        // Item records name their pictures below it: the same on every server.
        options.publicUrl = QStringLiteral("https://kirondo.example");
        auto s = std::make_unique<service::Server>(options, *m_provider);
        // Port 0 lets the system choose a free one, so several servers can run side by side;
        // port() tells which it is.
        if (!s->listen(QHostAddress::LocalHost, 0)) return nullptr;
        return s;
    }

    // Serves the index file through counting connections, as the updater
    // switches to a new file.
    void serveFile() {
        // The lambda below holds its own copies of path and counter, so it can be called later,
        // and repeatedly, without reaching back into the test object.
        auto reads = m_reads;
        m_provider->set([db = m_db, reads]() -> Result<std::unique_ptr<filmlist::FilmIndex>> {
            auto opened = filmlist::openIndex(db);
            // An open error is handed on to the provider instead of being wrapped.
            if (!opened) return fail(opened.error());
            return std::unique_ptr<filmlist::FilmIndex>(
                std::make_unique<CountingIndex>(std::move(*opened), reads));
        });
    }

    // The whole answer to a raw request, head and body.
    static QByteArray exchange(quint16 port, const QByteArray &request) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(5000)) return {};
        s.write(request);
        QByteArray got;
        // The request does not ask for the connection to be closed, so its end cannot mark the end
        // of the answer; the length has to come from the head. The head is lowered first because
        // header names may be written in either case.
        const auto complete = [&] {
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const QByteArray head = got.left(end).toLower();
            const qsizetype at = head.indexOf("content-length: ");
            // 16 is the length of "content-length: ", so the number starts right behind it and
            // runs to the end of that line. Without the header the length counts as 0 and the
            // answer is complete with its head.
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            // An answer to HEAD may name a length but has no body, so waiting for one would run
            // into the time limit. Otherwise the 4 takes off the blank line: with the head ending
            // at 100 and a length of 50, 154 bytes are needed.
            return request.startsWith("HEAD") || got.size() - end - 4 >= length;
        };
        // Waits with the event loop running, as the servers were created in this same thread.
        if (!QTest::qWaitFor(
                [&] {
                    got += s.readAll();
                    // A closed connection also ends the wait, so what is returned may be
                    // incomplete; callers check the status line or compare the bytes.
                    return complete() || s.state() == QAbstractSocket::UnconnectedState;
                },
                10000))
            qWarning() << "no complete answer to" << request.left(60);
        return got;
    }

    static QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                              bool gzip) {
        // Content-Length is taken from the body itself, so the server knows where the request
        // ends. The gzip flag adds a single header and changes nothing else, which lets tests
        // compare both encodings of one question.
        QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: x\r\napikey: " + kKey +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
        if (gzip) r += "Accept-Encoding: gzip\r\n";
        return r + "\r\n" + body;
    }

    static QByteArray dayBody(int channel, QDate day) {
        return "channel=" + QByteArray::number(channel) + "&date=" + dayText(day);
    }

    // Asks for a programme day; the port decides whether the cached or the uncached server
    // replies.
    QByteArray ask(service::Server &s, const QByteArray &body, bool gzip = false) {
        return exchange(s.port(), request("POST", "/v2/program", body, gzip));
    }

    // The JSON of an answer, unpacked when it came compressed.
    static Json answerJson(const QByteArray &answer) {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        QByteArray body = answer.mid(end + 4);
        // Unpacks only when the head says so, so one helper serves both encodings.
        if (answer.left(end).contains("\r\nContent-Encoding: gzip")) body = gunzip(body);
        // With exceptions turned off, text that is not JSON gives a discarded value instead of
        // throwing through the test.
        return Json::parse(body.toStdString(), nullptr, false);
    }

    // The pointer leads into the day passed in, so that object must outlive it, and the day must
    // contain "results". Null means no record has this id.
    static const Json *record(const Json &day, qint64 id) {
        for (const Json &r : day["results"])
            if (r["id"].get<qint64>() == id) return &r;
        return nullptr;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db = m_dir->filePath(QStringLiteral("index.sqlite"));
        QVERIFY(import(m_db, dayList(), true));
        // The counter has to exist before serveFile, which copies the pointer into the provider's
        // function.
        m_reads = std::make_shared<std::atomic<int>>(0);
        m_provider = std::make_unique<service::IndexProvider>();
        serveFile();
        m_cached = server(service::AnswerCache::kDefaultBytes);
        m_uncached = server(0);
        QVERIFY(m_cached && m_uncached);
        // Opened directly and not through the provider, so looking up the ids leaves the counter
        // at zero.
        const auto index = filmlist::openIndex(m_db);
        QVERIFY(index);
        // Whatever is not ARD is taken for ZDF, which holds because dayList makes just these two
        // channels.
        for (const auto &c : (*index)->channels())
            (c.name == QLatin1String("ARD") ? m_ard : m_zdf) = c.id;
        QVERIFY(m_ard > 0 && m_zdf > 0);
    }

    void cleanup() {
        // Servers go first because they use the provider, and the directory goes last, when
        // nothing should have the index file open any more.
        m_cached.reset();
        m_uncached.reset();
        m_provider.reset();
        m_dir.reset();
    }

    // The second request costs a look-up and gets the bytes of the first,
    // which are those a service without the cache sends, head and all.
    void dayAskedAgainIsSentAsBefore_data() {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("gzip") << true;
        QTest::newRow("plain") << false;
    }
    void dayAskedAgainIsSentAsBefore() {
        QFETCH(bool, gzip);
        const QByteArray body = dayBody(m_ard, kDay);
        const QByteArray first = ask(*m_cached, body, gzip);
        QVERIFY2(first.startsWith("HTTP/1.1 200"), first.left(200).constData());
        // The counter is checked after each request: the first reads the index (1), the repeat
        // does not (still 1), and the uncached server reads again (2).
        QCOMPARE(m_reads->load(), 1);
        const QByteArray second = ask(*m_cached, body, gzip);
        QCOMPARE(m_reads->load(), 1);
        QCOMPARE(second, first);
        const QByteArray uncached = ask(*m_uncached, body, gzip);
        QCOMPARE(m_reads->load(), 2);
        // Equality covers the head too, so a header that changed from one request to the next
        // would fail here.
        QCOMPARE(uncached, first);
        const QByteArray head = first.left(first.indexOf("\r\n\r\n") + 4);
        QVERIFY(head.contains("\r\nVary: Accept-Encoding\r\n"));
        QCOMPARE(head.contains("\r\nContent-Encoding: gzip\r\n"), gzip);
        // One channel has 40 entries on one day; a larger number would mean another day or channel
        // had slipped in.
        QCOMPARE(answerJson(second)["results"].size(), std::size_t(40));
    }

    // A rating or a view between two requests is read anew: ratings are in
    // the records, views are not (the record stays as it was).
    void writesBetweenRequestsAreReadAnew_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("form"); // ID for the item's id
        QTest::addColumn<bool>("recordChanges");
        QTest::newRow("rating") << QByteArray("/rating") << QByteArray("id=ID&rate=4.5") << true;
        QTest::newRow("view") << QByteArray("/v2/item") << QByteArray("id=ID&countaufruf=1") << false;
    }
    void writesBetweenRequestsAreReadAnew() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, form);
        QFETCH(bool, recordChanges);
        const QByteArray body = dayBody(m_ard, kDay);
        const QByteArray before = ask(*m_cached, body, true);
        const Json day = answerJson(before);
        QVERIFY(!day["results"].empty());
        const qint64 id = day["results"][3]["id"].get<qint64>();
        // No rating beforehand, so a 4.5 found later can only come from the write below.
        QVERIFY(!record(day, id)->contains("rating"));
        QCOMPARE(m_reads->load(), 1);

        // The placeholder is replaced here because the id is known only after the first answer.
        // The write goes through the cached server, as a client's would.
        const QByteArray write = exchange(
            m_cached->port(), request("POST", path, form.replace("ID", QByteArray::number(id)), false));
        QVERIFY2(write.startsWith("HTTP/1.1 200"), write.constData());
        const QByteArray after = ask(*m_cached, body, true);
        // Expected for the view as well, although its record stays the same: what counts is that
        // something was written, not whether the answer looks different.
        QCOMPARE(m_reads->load(), 2);
        const Json dayAfter = answerJson(after);
        // Points into dayAfter, which is a named variable for that reason and not a temporary.
        const Json *changed = record(dayAfter, id);
        QVERIFY(changed);
        if (recordChanges)
            QCOMPARE(changed->value("rating", 0.0), 4.5);
        else
            QCOMPARE(after, before);
        // The new state is kept in its turn, and is what is read without the cache.
        QCOMPARE(ask(*m_cached, body, true), after);
        QCOMPARE(m_reads->load(), 2);
        // Asked last because the uncached server raises the shared counter too.
        QCOMPARE(ask(*m_uncached, body, true), after);
    }

    // A difference import writes into the served file (a new generation); a
    // full one makes a new file, which the service switches to.
    void importsBetweenRequestsAreReadAnew_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("difference") << false;
        QTest::newRow("full") << true;
    }
    void importsBetweenRequestsAreReadAnew() {
        QFETCH(bool, full);
        const QByteArray body = dayBody(m_ard, kDay);
        // Asks in both encodings so that an old answer of each is in the cache before the import.
        // That takes two reads, one per encoding.
        for (bool gzip : {true, false})
            QVERIFY(answerJson(ask(*m_cached, body, gzip)).dump().find("Nachgereicht") == std::string::npos);
        QCOMPARE(m_reads->load(), 2);
        const QList<fixture::E> late = {lateEntry(QStringLiteral("Nachgereicht"))};
        // A full import replaces everything and so needs the whole list again; the difference
        // carries just the new entry.
        QVERIFY(import(m_db, full ? dayList(late) : fixture::list(late), full));
        // Connections opened earlier belong to the former file; setting the provider again makes
        // the servers open the new one.
        if (full) serveFile();
        for (bool gzip : {true, false}) {
            const QByteArray after = ask(*m_cached, body, gzip);
            const Json day = answerJson(after);
            // The 40 regular entries and the late one, which comes last because it starts at
            // 23:30.
            QCOMPARE(day["results"].size(), std::size_t(41));
            QCOMPARE(day["results"].back()["title"].get<std::string>(), std::string("Nachgereicht"));
            QCOMPARE(ask(*m_uncached, body, gzip), after);
        }
        // Two reads before the import, then for each encoding one by the cached and one by the
        // uncached server: 2 + 2 * 2 = 6.
        QCOMPARE(m_reads->load(), 6);
    }

    // Each channel, day and encoding has an answer of its own, asked in any
    // order; a HEAD request is answered as without the cache.
    void requestsNeverShareAnAnswer() {
        struct Ask {
            QByteArray body;
            bool gzip;
        };
        const std::vector<Ask> asks = {
            {dayBody(m_ard, kDay), true}, {dayBody(m_ard, kDay), false},     {dayBody(m_ard, kNextDay), true},
            {dayBody(m_zdf, kDay), true}, {dayBody(m_zdf, kNextDay), false}, {dayBody(m_zdf, kDay), false},
        };
        std::vector<QByteArray> expected;
        for (const Ask &a : asks)
            expected.push_back(ask(*m_uncached, a.body, a.gzip));
        // Compares all pairs first: if two expected answers were equal, a mix-up between them
        // would go unnoticed below.
        for (std::size_t i = 0; i < asks.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                QVERIFY(expected[i] != expected[j]);
        const int uncachedReads = m_reads->load();
        QCOMPARE(uncachedReads, int(asks.size()));
        for (int round = 0; round < 2; ++round) {
            // The second round in the other order.
            for (std::size_t k = 0; k < asks.size(); ++k) {
                // With six questions the second round runs from 5 down to 0, so a right answer
                // cannot be due to the order of asking.
                const std::size_t i = round == 0 ? k : asks.size() - 1 - k;
                QCOMPARE(ask(*m_cached, asks[i].body, asks[i].gzip), expected[i]);
            }
            // The first round costs six reads on top of the uncached six, and the second adds
            // none, so the sum is 12 after either round.
            QCOMPARE(m_reads->load(), uncachedReads + int(asks.size()));
        }
        for (bool gzip : {true, false}) {
            const QByteArray head = exchange(m_cached->port(), request("HEAD", "/v2/program", {}, gzip));
            // The path takes no HEAD requests; the refusal must not depend on whether there is a
            // cache.
            QVERIFY2(head.startsWith("HTTP/1.1 405"), head.constData());
            QCOMPARE(head, exchange(m_uncached->port(), request("HEAD", "/v2/program", {}, gzip)));
        }
    }

    // A bound of little more than one day keeps the day asked last.
    void byteBoundDropsTheOlderDay() {
        const QByteArray day = ask(*m_uncached, dayBody(m_ard, kDay));
        // The size of the body alone: the 4 is the blank line between head and body.
        const qsizetype bytes = day.size() - day.indexOf("\r\n\r\n") - 4;
        QVERIFY(bytes > 8 * 1024);
        // One and a half days: a body of 10000 bytes gives a bound of 15000, where one day fits
        // and two do not. The check above makes sure the spare half is large enough for what is
        // counted besides the body.
        auto small = server(bytes * 3 / 2);
        QVERIFY(small);
        // Drops the read made for measuring, so the numbers below belong to the small server
        // alone.
        m_reads->store(0);
        const QByteArray first = ask(*small, dayBody(m_ard, kDay));
        QCOMPARE(ask(*small, dayBody(m_ard, kDay)), first);
        QCOMPARE(m_reads->load(), 1);
        ask(*small, dayBody(m_ard, kNextDay));
        // The repeat is answered from the cache and shows that the second day was really kept, not
        // just read.
        ask(*small, dayBody(m_ard, kNextDay));
        QCOMPARE(m_reads->load(), 2);
        QCOMPARE(ask(*small, dayBody(m_ard, kDay)), first);
        // A third read, as the second day has pushed out the first; the text is still the same.
        QCOMPARE(m_reads->load(), 3);
    }

    // An index that cannot name its state has nothing kept.
    void indexWithoutVersionKeepsNothing() {
        auto data = std::make_shared<test::FakeData>();
        data->channels = {{1, QStringLiteral("ARD")}};
        // The index doubles as the minute, 06:00 to 06:59, so there can be no more than 60 entries
        // before the time becomes invalid.
        for (int i = 0; i < 60; ++i) {
            filmlist::Entry e;
            e.id = i + 1;
            e.channelId = 1;
            e.title = QStringLiteral("Eintrag %1 eines langen Tages im Programm").arg(i);
            e.time = QDateTime(kDay, QTime(6, i), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
            e.localDateTime = QDateTime(kDay, QTime(6, i)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            e.url = QStringLiteral("https://media.example.de/%1.mp4").arg(i);
            data->entries.push_back(e);
        }
        auto reads = m_reads;
        // Takes the place of the function set in init, so the servers already running read the
        // invented data from now on.
        m_provider->set([data, reads]() -> Result<std::unique_ptr<filmlist::FilmIndex>> {
            return std::unique_ptr<filmlist::FilmIndex>(
                std::make_unique<CountingIndex>(std::make_unique<test::FakeIndex>(data), reads));
        });
        m_reads->store(0);
        // Channel 1 is the id in the invented data, not the one stored in m_ard.
        const QByteArray first = ask(*m_cached, dayBody(1, kDay), true);
        QVERIFY(first.contains("\r\nContent-Encoding: gzip\r\n"));
        QCOMPARE(ask(*m_cached, dayBody(1, kDay), true), first);
        // Two equal requests and two reads: the second was not answered from the cache.
        QCOMPARE(m_reads->load(), 2);
    }

    // The least recently used answer goes first, bound by bytes or entries.
    void boundsDropTheLeastRecentlyUsed_data() {
        QTest::addColumn<bool>("byBytes");
        QTest::newRow("bytes") << true;
        QTest::newRow("entries") << false;
    }
    void boundsDropTheLeastRecentlyUsed() {
        QFETCH(bool, byBytes);
        // With the key letter added each body has 10001 bytes. Three make 30003 and fit into 31500
        // with about 1500 to spare for what else is counted; a fourth does not. The bound not
        // under test is set far out of reach.
        const QByteArray body(10000, 'x');
        // Room for three of them either way.
        service::AnswerCache cache(byBytes ? 3 * 10500 : 1 << 30, byBytes ? 200 : 3);
        for (const char *k : {"a", "b", "c"})
            cache.put("v", k, reply(body + k));
        QCOMPARE(cache.size(), 3);
        // Finding an answer counts as using it: the order from oldest to newest changes from a, b,
        // c to b, c, a, so d below pushes out b.
        QVERIFY(cache.find("v", "a")); // b is now the least recently used
        cache.put("v", "d", reply(body + "d"));
        QCOMPARE(cache.size(), 3);
        QVERIFY(!cache.find("v", "b"));
        for (const char *k : {"a", "c", "d"}) {
            const auto kept = cache.find("v", k);
            QVERIFY(kept);
            // Each body ends in its key, so an answer filed under the wrong key would show.
            QCOMPARE(kept->body, body + k);
        }
        if (byBytes) QVERIFY(cache.bytes() <= 3 * 10500);
        // Putting a key again replaces it, and counts once.
        const qint64 bytes = cache.bytes();
        // The new body has the same length as the old, so the sum must not move; it would grow if
        // the replaced answer were still counted.
        cache.put("v", "a", reply(body + "A"));
        QCOMPARE(cache.size(), 3);
        QCOMPARE(cache.bytes(), bytes);
        QCOMPARE(cache.find("v", "a")->body, body + "A");
    }

    // Answers of one version only: another drops them all.
    void newVersionDropsTheOld() {
        service::AnswerCache cache;
        cache.put("v1", "a", reply("one"));
        cache.put("v1", "b", reply("two"));
        QCOMPARE(cache.size(), 2);
        // Asking with another version is enough to empty the cache, even though nothing is found
        // or stored.
        QVERIFY(!cache.find("v2", "a"));
        QCOMPARE(cache.size(), 0);
        QCOMPARE(cache.bytes(), 0);
        // The old version does not come back when it is asked for again.
        QVERIFY(!cache.find("v1", "a"));
        cache.put("v2", "a", reply("three"));
        QCOMPARE(cache.find("v2", "a")->body, QByteArray("three"));
        // Storing under a new version clears as well: afterwards b is the one answer left, and a
        // is gone.
        cache.put("v3", "b", reply("four"));
        QVERIFY(!cache.find("v3", "a"));
        QCOMPARE(cache.size(), 1);
    }

    void nothingKeptBeyondTheBoundOrWithoutVersion_data() {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("bodyBytes");
        QTest::newRow("larger than the bound") << qint64(4096) << QByteArray("v") << 5000;
        QTest::newRow("cache off") << qint64(0) << QByteArray("v") << 10;
        QTest::newRow("no version") << qint64(1 << 20) << QByteArray() << 10;
    }
    void nothingKeptBeyondTheBoundOrWithoutVersion() {
        QFETCH(qint64, maxBytes);
        QFETCH(QByteArray, version);
        QFETCH(int, bodyBytes);
        service::AnswerCache cache(maxBytes);
        // Keeps a small answer first wherever one can be kept, so the checks below also show that
        // refusing the large one does not cost the others their place.
        if (maxBytes > 0 && !version.isEmpty()) {
            cache.put(version, "small", reply("klein"));
            QCOMPARE(cache.size(), 1);
        }
        const int before = cache.size();
        cache.put(version, "big", reply(QByteArray(bodyBytes, 'x')));
        QVERIFY(!cache.find(version, "big"));
        // Stays 1 in the first row and 0 in the other two; putting an answer that cannot be kept
        // must leave the cache as it was.
        QCOMPARE(cache.size(), before);
        QVERIFY(cache.bytes() <= std::max<qint64>(maxBytes, 0));
    }

    // Workers find and keep answers at once: each finds what was kept under
    // its key and version or nothing, and the bound holds.
    void threadsShareOneCache() {
        // The bodies have 2003 to 2394 bytes, so twenty of them stay below 48 KiB. There are 40
        // keys for 20 places, so answers keep being dropped while other threads look for them.
        constexpr qint64 kMax = 64 * 1024;
        service::AnswerCache cache(kMax, 20);
        std::atomic<int> wrong{0}, found{0};
        // Depends on version and key alone, so any thread can tell whether an answer stored by
        // another is the right one.
        const auto body = [](int version, int key) -> QByteArray {
            return QByteArray::number(version) + ':' + QByteArray::number(key) +
                   QByteArray(2000 + key * 10, '.');
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 4000; ++i) {
                    // 4000 steps give versions 0 to 3. Threads that differ in version for a while
                    // empty the cache for each other, which may cost a hit but must not give a
                    // wrong body.
                    const int version = i / 1000; // all threads move on together, roughly
                    // 7 and 40 have no common factor, so 40 steps in a row visit each key once;
                    // the thread number shifts the start. Thread 1 at step 3 asks for (21 + 13) %
                    // 40 = 34.
                    const int key = (i * 7 + t * 13) % 40;
                    const QByteArray v = "v" + QByteArray::number(version);
                    const QByteArray k = QByteArray::number(key);
                    if (const auto kept = cache.find(v, k)) {
                        // Results are gathered in atomics and checked after the threads end, as a
                        // failing QVERIFY would just return from the thread's function.
                        ++found;
                        if (kept->body != body(version, key)) ++wrong;
                    } else {
                        cache.put(v, k, reply(body(version, key)));
                    }
                }
            });
        }
        // The threads hold references to the cache and the counters, so they must have ended
        // before the results are read and these go out of scope.
        for (auto &th : threads)
            th.join();
        QCOMPARE(wrong.load(), 0);
        // Without a single hit the check for wrong bodies would prove nothing.
        QVERIFY(found.load() > 0);
        QVERIFY(cache.bytes() <= kMax);
        QVERIFY(cache.size() <= 20);
    }
};

// Creates a QCoreApplication, enough for sockets and their events, so the test needs no display.
QTEST_GUILESS_MAIN(TestAnswerCache)
#include "test_answer_cache.moc"
