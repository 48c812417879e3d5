// The service's HTTP and JSON side over loopback, with Kirondo's own client
// and raw requests, on a small index held in memory: every operation, the
// item record, paging, categories, views and ratings, the key, the size
// limit and bad requests.
#include "../core/task_outcome.h"
#include "core/api.h"
#include "core/html.h"
#include "core/settings.h"
#include "fake_index.h"
#include "gunzip.h"
#include "filmlist/filmlist_fixture.h"
#include "service/server.h"

#include <QBuffer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <sqlite3.h>

using namespace kirondo;
using kirondo::test::FakeData;
using kirondo::test::FakeIndex;
using kirondo::test::runTask;

namespace {

// The test server is started with this key and both clients send it by default. The key test
// derives its wrong keys from it, so it must not begin with x, or the row that swaps the first
// character would hold the right key.
const QByteArray kKey = "Test0Key1With2Letters3And4Digits5And6One7Bang!8abcdefghijklmnopqrstuvw";
// 12.10.2026 12:00 UTC
const qint64 kNow = QDateTime(QDate(2026, 10, 12), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();

using kirondo::test::gunzip;

// What came back for one raw request. A status of 0 means that no HTTP answer arrived, since the
// missing attribute converts to 0; the test with the huge body relies on that.
struct RawReply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Builds one entry with the fields most tests need; a test then overwrites what it is about.
// Without a time the entry also has no local date. Size, HD and small address, subtitles and geo
// keep their defaults, so a record made from a bare entry has just the one SD link.
filmlist::Entry entry(qint64 id, int channel, const QString &topic, const QString &title,
                      std::optional<qint64> time) {
    filmlist::Entry e;
    e.id = id;
    e.channelId = channel;
    e.channel = QStringLiteral("C%1").arg(channel);
    e.topic = topic;
    // Entries with the same channel and topic share a series. The number comes from Qt's hash, so
    // the tests take the id from the entry or from an answer and do not write it out.
    e.seriesId = QStringLiteral("s%1-%2").arg(channel).arg(qHash(topic) % 10000);
    e.title = title;
    e.description = QStringLiteral("Beschreibung %1").arg(id);
    e.time = time;
    // The index carries the German wall clock time beside the UTC seconds, and the date of a
    // record is compared with it: 11:00 UTC on 12.10.2026 becomes 2026-10-12T13:00:00, as summer
    // time is still in force.
    if (time)
        e.localDateTime = QDateTime::fromSecsSinceEpoch(*time, QTimeZone("Europe/Berlin"))
                              .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    e.durationSeconds = 1800;
    e.url = QStringLiteral("https://media.example/%1.mp4").arg(id);
    e.website = QStringLiteral("https://www.example/sendung/%1").arg(id);
    return e;
}

// An index at db of count ARD entries "Folge N" in topics "Reihe 0" up to
// "Reihe topics-1", one second apart.
bool importNumbered(const QString &db, int count, int topics) {
    QList<fixture::E> entries;
    for (int i = 0; i < count; ++i) {
        fixture::E e;
        e.channel = QStringLiteral("ARD");
        // Deals the entries out in turn: with 3000 entries and 3 topics each topic gets 1000, so a
        // series is much longer than one result page.
        e.topic = QStringLiteral("Reihe %1").arg(i % topics);
        e.title = QStringLiteral("Folge %1").arg(i);
        e.datumL = QString::number(1'760'000'000 + i);
        e.url = QStringLiteral("https://media.example.de/%1.mp4").arg(i);
        entries << e;
    }
    QBuffer list;
    // The data has to be set before the buffer is opened, because QBuffer ignores setData while it
    // is open.
    list.setData(fixture::list(entries));
    list.open(QIODevice::ReadOnly);
    return filmlist::importFull(db, list).ok();
}

} // namespace

// Starts a fresh service on a free loopback port for each test and each data row, then talks to it
// in three ways: through Api as the app does, through raw for single requests with any key, and
// through exchange for bytes that an HTTP library would not send. The test and the served index
// share m_data, so entries can be added while the server runs and views and ratings can be read
// back afterwards. A few tests build a server or a handler of their own where they need other
// limits, a real index file or none at all.
class TestServiceApi : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeData> m_data;
    // The server is built on a reference to this provider. It is declared before the server, so it
    // is destroyed after it if cleanup has not already dropped both.
    std::unique_ptr<service::IndexProvider> m_provider;
    std::unique_ptr<service::Server> m_server;
    QNetworkAccessManager m_nam;

    // The port is chosen by the system when the server starts to listen, so this is of use only
    // after listen. A test that replaces m_server is followed automatically; one with a local
    // server has to set the address itself.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

    // Points the app's client at the running server. The key argument changes only what the client
    // sends, not what the server expects. Clearing the cache makes the next call go to this server
    // instead of being answered from an earlier one.
    void useService(const QByteArray &key = kKey) {
        Settings s;
        s.apiBase = base() + QStringLiteral("/v2");
        s.apiKey = QString::fromLatin1(key);
        // The site address has no /v2 part, because ratings and the app configuration lie beside
        // the API and not below it.
        s.siteBase = base();
        Settings::setCurrent(s);
        Api::clearCacheForTesting();
    }

    // Sends one request and waits for its end. The path is taken from the root, so API calls have
    // to include /v2. An empty key leaves the header out altogether, which is how the tests reach
    // the addresses that need none.
    RawReply raw(const QByteArray &method, const QString &path, const QByteArray &body = {},
                 const QByteArray &key = kKey) {
        QNetworkRequest req{QUrl(base() + path)};
        if (!key.isEmpty()) req.setRawHeader("apikey", key);
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
        // A custom request can carry a body with any method, so the tests can send one with GET
        // too.
        QNetworkReply *reply = m_nam.sendCustomRequest(req, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The spy exists before this test of the state. Waiting for a reply that has already
        // finished would sit out the full ten seconds, as the signal would not come again. After a
        // timeout the status simply stays 0 and the caller's comparison fails.
        if (!reply->isFinished()) done.wait(10000);
        RawReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        out.body = reply->readAll();
        reply->deleteLater();
        return out;
    }

    // For requests expected to succeed. Another status is only logged and its body is still
    // parsed, so the failing comparison in the test has the service's own words beside it. A body
    // that is not JSON makes parse throw.
    Json post(const QString &path, const QByteArray &body) {
        const RawReply r = raw("POST", path, body);
        if (r.status != 200) qWarning() << path << body << r.status << r.body;
        return Json::parse(r.body.toStdString());
    }

private Q_SLOTS:
    // Qt Test calls this before each test and again for each data row, so no view, rating or entry
    // is carried over from one row to the next.
    void init() {
        m_data = std::make_shared<FakeData>();
        m_data->meta.createdLocal = QStringLiteral("12.10.2026, 13:19");
        m_data->meta.createdUtc = QStringLiteral("12.10.2026, 11:19");
        m_data->meta.listId = QStringLiteral("0123456789abcdef0123456789abcdef");
        m_data->meta.entries = 1234567;
        // Deliberately not in the order of names. The lower-case arte.de also tells the kinds of
        // sorting apart: by character code it would come after ZDF, regardless of case it comes
        // between ARD and ZDF.
        m_data->channels = {
            {3, QStringLiteral("ZDF")}, {1, QStringLiteral("ARD")}, {2, QStringLiteral("arte.de")}};
        m_provider = std::make_unique<service::IndexProvider>();
        // The factory below captures its own share of the data, so it stays valid without reaching
        // back into the test object.
        auto data = m_data;
        // Each call makes a new index object over the same shared data. A write through one of
        // them is therefore seen by the test and by the next one opened.
        m_provider->set([data]() -> Result<std::unique_ptr<filmlist::FilmIndex>> {
            return std::unique_ptr<filmlist::FilmIndex>(std::make_unique<FakeIndex>(data));
        });
        service::ServerOptions options;
        options.apiKey = kKey;
        options.workers = 2;
        // The service's idea of now stands still at kNow. Ages in the tests are written as
        // distances from it, and the limits for old or future programmes give the same result on
        // any day.
        options.clock = [] { return kNow; };
        m_server = std::make_unique<service::Server>(options, *m_provider);
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        useService();
    }

    // The server goes first because it was built on a reference to the provider.
    void cleanup() {
        m_server.reset();
        m_provider.reset();
    }

    void channelsByNameAndTheCategories() {
        const auto channels = runTask(Api::channels());
        QVERIFY(channels.ok());
        QCOMPARE(
            QString::fromStdString(channels.value->dump()),
            QStringLiteral(
                "[{\"id\":1,\"name\":\"ARD\"},{\"id\":2,\"name\":\"arte.de\"},{\"id\":3,\"name\":\"ZDF\"}]"));
        const auto categories = runTask(Api::categories());
        QVERIFY(categories.ok());
        QStringList names;
        for (const auto &c : *categories.value)
            names.append(QString::fromStdString(c["name"].get<std::string>()));
        // The order counts as well as the names: the comparison is of two lists, so moving a
        // category fails here.
        QCOMPARE(names, QStringList({"Nachrichten", "Dokumentation", "Krimi", "Kinder", "Comedy", "Kabarett",
                                     "Sport", "Wissen", "Natur", "Geschichte", "Politik", "Kultur", "Musik",
                                     "Spielfilm", "Reportage", "Serie"}));
    }

    void itemRecordHasEveryMember() {
        auto e = entry(4711, 1, QStringLiteral("Tatort"), QStringLiteral("Der Fall X"), kNow - 3600);
        e.durationSeconds = 5400;
        e.sizeBytes = 33554432;
        e.urlHd = QStringLiteral("https://media.example/4711_hd.mp4");
        e.urlSmall = QStringLiteral("http://media.example/4711_small.mp4");
        e.subtitleUrl = QStringLiteral("https://media.example/4711.vtt");
        e.geo = QStringLiteral("DE-AT-CH");
        m_data->entries.push_back(e);
        // The mean is 11.5 / 3 = 3.83, which the record gives as 3.8.
        m_data->ratings[4711] = {4.0, 4.0, 3.5};

        const auto got = runTask(Api::item(4711));
        QVERIFY2(got.ok(), qPrintable(got.error.value_or(QString())));
        // The expected text is parsed first and both sides are then dumped the same way, so
        // spacing plays no part. An additional member fails the test just as a missing one does.
        // The links run from best to smallest quality, and UT follows from the subtitle address,
        // as neither topic nor title has a marker.
        const Json expected =
            Json::parse("{\"id\":4711,\"title\":\"Der Fall X\",\"series_title\":\"Tatort\","
                        "\"series_id\":\"" +
                        e.seriesId.toStdString() +
                        "\",\"channel\":1,\"date\":\"2026-10-12T13:00:00\",\"duration\":5400,"
                        "\"excerpt\":\"Beschreibung 4711\","
                        "\"link_mediathek\":\"https://www.example/sendung/4711\","
                        "\"thumbnail\":\"" +
                        QString(base() + QStringLiteral("/picture/4711")).toStdString() +
                        "\","
                        "\"links_media\":[\"HD\",\"https://media.example/4711_hd.mp4\","
                        "\"SD\",\"https://media.example/4711.mp4\","
                        "\"Klein\",\"http://media.example/4711_small.mp4\"],"
                        "\"rating\":3.8,\"size\":33554432,"
                        "\"subtitle\":\"https://media.example/4711.vtt\",\"geo\":\"DE-AT-CH\","
                        "\"badges\":[\"UT\"]}");
        QCOMPARE(QString::fromStdString(got.value->dump()), QString::fromStdString(expected.dump()));
    }

    void badgesFromTheListsMarkers_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // The badges in the order of the answer, joined by blanks. An empty text means that the
        // record has no such member at all.
        QTest::addColumn<QString>("badges");
        QTest::newRow("plain") << "Tatort"
                               << "Vergebung"
                               << ""
                               << "";
        QTest::newRow("audio description") << "Tatort"
                                           << "Vergebung (Audiodeskription)"
                                           << ""
                                           << "AD";
        QTest::newRow("short AD in brackets") << "Tatort"
                                              << "Vergebung [AD]"
                                              << ""
                                              << "AD";
        // A plain search for the letters AD would hit here, so the marker has to stand by itself.
        QTest::newRow("AD inside a word is no marker") << "Sport"
                                                       << "ADAC Rallye"
                                                       << ""
                                                       << "";
        // The marker is in the topic and the title has none, so both fields have to be searched.
        QTest::newRow("Hörfassung") << "Hörfassung: Polizeiruf"
                                    << "Folge 3"
                                    << ""
                                    << "AD";
        QTest::newRow("sign language") << "Tagesschau"
                                       << "Tagesschau mit Gebärdensprache"
                                       << ""
                                       << "DGS";
        QTest::newRow("DGS") << "logo!"
                             << "logo! (DGS)"
                             << ""
                             << "DGS";
        QTest::newRow("original version") << "Kino"
                                          << "Casablanca (OV)"
                                          << ""
                                          << "OV";
        QTest::newRow("OmU") << "Kino"
                             << "Roma (OmU)"
                             << ""
                             << "OV";
        // This badge comes from the subtitle address alone; no word in topic or title hints at it.
        QTest::newRow("subtitles") << "Tatort"
                                   << "Vergebung"
                                   << "https://media.example/1.vtt"
                                   << "UT";
        QTest::newRow("livestream") << "Livestream"
                                    << "ZDF Livestream"
                                    << ""
                                    << "LIVE";
        // The title names OmU before Audiodeskription, yet AD comes first: the order is the
        // service's own and not that of the text.
        QTest::newRow("several, in order") << "Kino"
                                           << "Roma (OmU) (Audiodeskription)"
                                           << "https://media.example/2.xml"
                                           << "AD OV UT";
    }
    void badgesFromTheListsMarkers() {
        QFETCH(QString, topic);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, badges);
        auto e = entry(7, 1, topic, title, kNow);
        e.subtitleUrl = subtitle;
        m_data->entries.push_back(e);
        const auto got = runTask(Api::item(7));
        QVERIFY(got.ok());
        QStringList names;
        // The empty array stands in for a missing member, so a record without badges gives an
        // empty list here instead of an exception.
        for (const auto &b : got.value->value("badges", Json::array()))
            names << QString::fromStdString(b.get<std::string>());
        QCOMPARE(names.join(u' '), badges);
        // A record without badges leaves the member out; an empty array would pass the comparison
        // above but fails this one.
        QCOMPARE(got.value->contains("badges"), !badges.isEmpty());
    }

    void streamsAreQualitiesOfTheirOwn_data() {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("hd");
        QTest::addColumn<qint64>("duration");
        // The expected links as compact JSON: one flat array in which a label and its address
        // alternate.
        QTest::addColumn<QString>("links");
        QTest::newRow("only a stream")
            << "https://a.example/master.m3u8"
            << "" << qint64(600) << "[\"Beste Qualität (Stream)\",\"https://a.example/master.m3u8\"]";
        // The ending is recognised in capitals and before a query string. Both qualities hold one
        // address, so a single link is left, and with nothing to choose from it is called the best
        // quality instead of HD or SD.
        QTest::newRow("same stream for two qualities")
            << "https://a.example/m.M3U8?t=1"
            << "https://a.example/m.M3U8?t=1" << qint64(600)
            << "[\"Beste Qualität (Stream)\",\"https://a.example/m.M3U8?t=1\"]";
        // Once there is a second address, the stream is named by its quality with a note that it
        // is a stream.
        QTest::newRow("file beside a stream")
            << "https://a.example/master.m3u8"
            << "https://a.example/hd.mp4" << qint64(600)
            << "[\"HD\",\"https://a.example/hd.mp4\",\"SD (Stream)\",\"https://a.example/master.m3u8\"]";
        QTest::newRow("two streams") << "https://a.example/sd.m3u8"
                                     << "https://a.example/hd.m3u8" << qint64(600)
                                     << "[\"HD (Stream)\",\"https://a.example/hd.m3u8\",\"SD "
                                        "(Stream)\",\"https://a.example/sd.m3u8\"]";
        // A duration of 0 marks a programme without an end, and its playlist is not offered. The
        // same kind of address with 600 seconds is listed in the rows above.
        QTest::newRow("no length: a live stream") << "https://a.example/live.m3u8"
                                                  << "" << qint64(0) << "[]";
        // The length would allow the stream; the ftp scheme alone keeps it out.
        QTest::newRow("stream not on the web") << "ftp://a.example/master.m3u8"
                                               << "" << qint64(600) << "[]";
    }
    void streamsAreQualitiesOfTheirOwn() {
        QFETCH(QString, main);
        QFETCH(QString, hd);
        QFETCH(qint64, duration);
        QFETCH(QString, links);
        // Undated, as the links do not depend on a time. The rows set the main address, the HD
        // address and the duration.
        auto e = entry(9, 1, QStringLiteral("T"), QStringLiteral("t"), std::nullopt);
        e.url = main;
        e.urlHd = hd;
        e.urlSmall.clear();
        e.durationSeconds = duration;
        m_data->entries.push_back(e);
        const Json j = post(QStringLiteral("/v2/item"), "id=9");
        QCOMPARE(QString::fromStdString(j["links_media"].dump()), links);
    }

    void linksAreVideoFilesOnly_data() {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("hd");
        QTest::addColumn<QString>("small");
        QTest::addColumn<QString>("links");
        // The playlist is dropped here only because this test sets the duration to -1. With 600
        // seconds the test above gets a second link for the same pair.
        QTest::newRow("hls main, files beside") << "https://a.example/master.m3u8"
                                                << "https://a.example/hd.mp4"
                                                << ""
                                                << "[\"HD\",\"https://a.example/hd.mp4\"]";
        QTest::newRow("livestream") << "https://live.example/index.M3U8?x=1"
                                    << ""
                                    << ""
                                    << "[]";
        QTest::newRow("audio only") << "https://a.example/radio.mp3"
                                    << ""
                                    << ""
                                    << "[]";
        // Each of the three fields has a different fault, so a check that covers only one of them
        // still leaves a link behind and fails the row.
        QTest::newRow("no scheme, ftp, relative") << "ftp://a.example/x.mp4"
                                                  << "www.a.example/y.mp4"
                                                  << "/z.mp4"
                                                  << "[]";
        // An address that appears twice is listed once, under the better label.
        QTest::newRow("same file twice") << "https://a.example/x.mp4"
                                         << "https://a.example/x.mp4"
                                         << ""
                                         << "[\"HD\",\"https://a.example/x.mp4\"]";
    }
    void linksAreVideoFilesOnly() {
        QFETCH(QString, main);
        QFETCH(QString, hd);
        QFETCH(QString, small);
        QFETCH(QString, links);
        auto e = entry(9, 1, QStringLiteral("T"), QStringLiteral("t"), std::nullopt);
        e.url = main;
        e.urlHd = hd;
        e.urlSmall = small;
        // Not a web address, so the record must have no link to the page. The thumbnail is missing
        // too, though the full record above has one for an ordinary page.
        e.website = QStringLiteral("javascript:alert(1)");
        e.durationSeconds = -1; // as a live stream: no playlist is offered
        m_data->entries.push_back(e);
        const Json j = post(QStringLiteral("/v2/item"), "id=9");
        QCOMPARE(QString::fromStdString(j["links_media"].dump()), links);
        // Undated, without duration, without a web page and never rated: left out.
        for (const char *key : {"date", "duration", "link_mediathek", "rating", "thumbnail"})
            QVERIFY2(!j.contains(key), key);
        QVERIFY(!j.contains("hits")); // views are no record field
    }

    void searchPagesNewestFirst() {
        // Entry i is i minutes old, so its id is also its place in the result: page 1 starts with
        // 1 and ends with 50. The three channels take turns, which shows that a search runs across
        // channels.
        for (int i = 1; i <= 120; ++i)
            m_data->entries.push_back(entry(i, 1 + i % 3, QStringLiteral("Gipfeltreffen"),
                                            QStringLiteral("Folge %1").arg(i), kNow - i * 60));
        // The newest entry of all, but without the word. If it were let in, it would take the
        // first place and shift every id checked below.
        m_data->entries.push_back(entry(500, 1, QStringLiteral("Andere"), QStringLiteral("Nichts"), kNow));
        const auto p1 = runTask(Api::search(QStringLiteral("gipfel"), 1));
        QVERIFY(p1.ok());
        // 120 hits at 50 a page make two full pages and one of 20, so 3.
        QCOMPARE((*p1.value)["pages"].get<int>(), 3);
        QCOMPARE((*p1.value)["results"].size(), std::size_t(50));
        QCOMPARE((*p1.value)["results"][0]["id"].get<int>(), 1);
        QCOMPARE((*p1.value)["results"][49]["id"].get<int>(), 50);
        const auto p3 = runTask(Api::search(QStringLiteral("gipfel"), 3));
        QCOMPARE((*p3.value)["results"].size(), std::size_t(20));
        QCOMPARE((*p3.value)["results"][19]["id"].get<int>(), 120);
        // A page past the end is no error: it has no results, and the number of pages is still the
        // true one, so a client can find its way back.
        const auto p4 = runTask(Api::search(QStringLiteral("gipfel"), 4));
        QCOMPARE((*p4.value)["results"].size(), std::size_t(0));
        QCOMPARE((*p4.value)["pages"].get<int>(), 3);
        // Nothing found is one empty page.
        const auto none = runTask(Api::search(QStringLiteral("zzz"), 1));
        QCOMPARE((*none.value)["pages"].get<int>(), 1);
        QCOMPARE((*none.value)["results"].size(), std::size_t(0));
    }

    void categoryFindsMoreThanItsName() {
        // Neither topic nor title contains the word Krimi, so this entry can be found only through
        // what the category adds to its name.
        m_data->entries.push_back(
            entry(1, 1, QStringLiteral("Tatort"), QStringLiteral("Der Fall"), kNow - 10));
        m_data->entries.push_back(
            entry(2, 1, QStringLiteral("Polizeiruf 110"), QStringLiteral("Ein Fall"), kNow - 20));
        m_data->entries.push_back(
            entry(3, 2, QStringLiteral("Krimis am Abend"), QStringLiteral("Mord"), kNow - 30));
        // Close to entry 2, but without the number: the category looks for Polizeiruf 110 as a
        // whole, so this one must stay out.
        m_data->entries.push_back(
            entry(4, 2, QStringLiteral("Polizeiruf"), QStringLiteral("ohne Nummer"), kNow - 40));
        m_data->entries.push_back(
            entry(5, 2, QStringLiteral("Tagesschau"), QStringLiteral("20 Uhr"), kNow - 50));
        const auto krimi = runTask(Api::search(QStringLiteral("Krimi"), 1));
        QVERIFY(krimi.ok());
        QList<int> ids;
        for (const auto &r : (*krimi.value)["results"])
            ids.append(r["id"].get<int>());
        // Entries 1 and 2 come from the category's further terms and entry 3 from the word itself;
        // newest first, as in any search.
        QCOMPARE(ids, QList<int>({1, 2, 3}));
        // Only the exact name is a category: another spelling is a plain search.
        const auto lower = runTask(Api::search(QStringLiteral("krimi"), 1));
        // Only entry 3 has the letters krimi in its topic, so one hit is left.
        QCOMPARE((*lower.value)["results"].size(), std::size_t(1));
    }

    void seriesAndEpisodes() {
        // The two entries under Zapp share one series id, so the three entries of channel 1 make
        // two series.
        m_data->entries.push_back(entry(1, 1, QStringLiteral("Zapp"), QStringLiteral("a"), kNow - 10));
        m_data->entries.push_back(entry(2, 1, QStringLiteral("abenteuer"), QStringLiteral("b"), kNow - 20));
        m_data->entries.push_back(entry(3, 1, QStringLiteral("Zapp"), QStringLiteral("c"), kNow - 5));
        // Belongs to channel 2 and must not show up among the series of channel 1.
        m_data->entries.push_back(entry(4, 2, QStringLiteral("Anderswo"), QStringLiteral("d"), kNow));
        const auto series = runTask(Api::series(1));
        QVERIFY(series.ok());
        QCOMPARE(series.value->size(), std::size_t(2));
        // Sorted without regard to case; by character code the capital Z would come before the
        // small a.
        QCOMPARE((*series.value)[0]["name"].get<std::string>(), "abenteuer");
        // The id is passed on just as the service gave it, which is the way the app gets from the
        // list of series to the episodes.
        const QString zapp = QString::fromStdString((*series.value)[1]["id"].get<std::string>());
        const auto eps = runTask(Api::seriesItems(zapp, 1));
        QVERIFY(eps.ok());
        QCOMPARE((*eps.value)["results"].size(), std::size_t(2));
        // Entry 3 is five seconds old and entry 1 ten, so the newer episode comes first.
        QCOMPARE((*eps.value)["results"][0]["id"].get<int>(), 3);
        QCOMPARE((*eps.value)["pages"].get<int>(), 1);
    }

    void programmeOfOneGermanDay() {
        // 22:30 UTC on the 11th is 00:30 on the 12th in Berlin.
        const qint64 lateUtc =
            QDateTime(QDate(2026, 10, 11), QTime(22, 30), QTimeZone::utc()).toSecsSinceEpoch();
        m_data->entries.push_back(entry(1, 1, QStringLiteral("A"), QStringLiteral("spät"), lateUtc));
        // One hour earlier is 23:30 on the 11th in Berlin. On the UTC calendar it shares its day
        // with the entry before, so a cut at UTC midnight would treat the two alike.
        m_data->entries.push_back(entry(2, 1, QStringLiteral("A"), QStringLiteral("früh"), lateUtc - 3600));
        m_data->entries.push_back(entry(3, 1, QStringLiteral("A"), QStringLiteral("mittags"), kNow));
        const auto day = runTask(Api::program(1, QDate(2026, 10, 12)));
        QVERIFY(day.ok());
        QList<int> ids;
        for (const auto &r : (*day.value)["results"])
            ids.append(r["id"].get<int>());
        // The day runs forward from its start, the reverse of a search: 00:30 first, then 14:00.
        QCOMPARE(ids, QList<int>({1, 3}));
        QCOMPARE((*day.value)["results"][0]["date"].get<std::string>(), "2026-10-12T00:30:00");
    }

    void popularIsWhatTheChannelAiredLast() {
        // Adds an entry of the given age to the data. A negative age lies in the future. The
        // defaults describe an ordinary programme of channel 1, so each call below spells out only
        // what sets it apart.
        auto add = [&](qint64 id, qint64 ageSeconds, int duration, const QString &topic = QStringLiteral("T"),
                       const QString &title = QStringLiteral("x"), int channel = 1) {
            auto e = entry(id, channel, topic, title, kNow - ageSeconds);
            e.durationSeconds = duration;
            m_data->entries.push_back(e);
        };
        add(1, 30 * 86400, 3600); // old, however often it is opened
        add(2, 3600, 3600);       // recent
        add(3, 7200, 200);        // recent but short
        add(4, 8 * 86400, 3600);  // too old
        // If the service took a fixed number of the newest entries first and dropped the future
        // ones afterwards, these two hundred could use up all the places and hide the real ones.
        for (int i = 0; i < 200; ++i)
            add(100 + i, -60 * (i + 1), 3600); // dated ahead, the newest two hundred
        // Recent and long enough; the topic alone keeps it out.
        add(6, 600, 3600, QStringLiteral("Livestream"));
        add(7, 100, 3600); // newest
        // This one and the next are newer than entry 7 and differ from it in the marker of the
        // title, so versions with audio description or sign language are left out.
        add(8, 90, 3600, QStringLiteral("T"), QStringLiteral("x (Audiodeskription)"));
        add(9, 80, 3600, QStringLiteral("T"), QStringLiteral("x (DGS)"));
        add(10, 50, 3600, QStringLiteral("T"), QStringLiteral("x"), 2); // another channel
        add(11, 0, 3600);                                               // aired just now
        for (int i = 0; i < 3; ++i) {
            QVERIFY(runTask(Api::item(1)).ok());
            // Without this the second and third call could be answered from the client's cache and
            // would not reach the service.
            Api::clearCacheForTesting();
        }
        const auto popular = runTask(Api::popular(1));
        QVERIFY(popular.ok());
        QList<int> ids;
        for (const auto &r : *popular.value) {
            ids.append(r["id"].get<int>());
            // The list must not give away view counts either.
            QVERIFY(!r.contains("hits"));
        }
        // Ages of 0, 100 and 3600 seconds, newest first. The other entries fall out by age,
        // length, future date, topic, marker or channel.
        QCOMPARE(ids, QList<int>({11, 7, 2}));
    }

    void viewsAndRatings() {
        m_data->entries.push_back(entry(12, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        // Views are still counted, but only inside.
        QVERIFY(!post(QStringLiteral("/v2/item"), "id=12&countaufruf=1").contains("hits"));
        // Read from the shared data, as the answer does not show the number.
        QCOMPARE(m_data->entries.back().hits, 1);
        post(QStringLiteral("/v2/item"), "id=12&countaufruf=1");
        post(QStringLiteral("/v2/item"), "id=12");
        // The second request with countaufruf=1 adds one and the plain one adds nothing, so three
        // requests make two views.
        QCOMPARE(m_data->entries.back().hits, 2);

        const auto first = runTask(Api::rate(12, 4.5));
        QVERIFY(first.ok());
        QCOMPARE(*first.value,
                 QStringLiteral("Danke für deine Bewertung! Im Schnitt jetzt 4,5 von 5 Sternen."));
        // The mean of 4.5 and 2.0 is 3.25, exactly halfway, and is rounded up to 3.3. The sentence
        // has a decimal comma; the record below has the same value as a JSON number with a point.
        const auto second = runTask(Api::rate(12, 2.0));
        QCOMPARE(*second.value,
                 QStringLiteral("Danke für deine Bewertung! Im Schnitt jetzt 3,3 von 5 Sternen."));
        QCOMPARE(QString::fromStdString(post(QStringLiteral("/v2/item"), "id=12")["rating"].dump()),
                 QStringLiteral("3.3"));
        // Replaces both ratings. A whole mean must still be written as 4.0, since a plain 4 would
        // be an integer to a client that looks at the number's type.
        m_data->ratings[12] = {4.0};
        QCOMPARE(QString::fromStdString(post(QStringLiteral("/v2/item"), "id=12")["rating"].dump()),
                 QStringLiteral("4.0"));
    }

    void failedWritesAnswerAnError() {
        m_data->entries.push_back(entry(12, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        // Makes the shared data refuse writes from here on; reads go on working, which the third
        // request shows.
        m_data->writesFail = true;
        // Sent without a key, as the rating address lies outside /v2.
        const RawReply rating = raw("POST", QStringLiteral("/rating"), "id=12&rate=4.5", {});
        const RawReply view = raw("POST", QStringLiteral("/v2/item"), "id=12&countaufruf=1");
        const RawReply plain = raw("POST", QStringLiteral("/v2/item"), "id=12");
        m_data->writesFail = false;
        QCOMPARE(rating.status, 503);
        // A thank-you here would tell the user that a rating was kept although it was lost.
        QVERIFY2(!rating.body.contains("Danke"), rating.body.constData());
        QCOMPARE(view.status, 503);
        // With exceptions switched off, a body that is no JSON gives a discarded value. It
        // contains nothing, so the check fails in the ordinary way instead of throwing.
        QVERIFY(Json::parse(view.body.toStdString(), nullptr, false).contains("error"));
        QCOMPARE(plain.status, 200); // reading needs no write
        // Neither failed request may leave half of its work behind: no rating and no view.
        QVERIFY(m_data->ratings[12].empty());
        QCOMPARE(m_data->entries.back().hits, 0);
    }

    void badRatings_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("zero") << QByteArray("id=12&rate=0");
        QTest::newRow("above five") << QByteArray("id=12&rate=5.5");
        // Ratings go in steps of a half: 4.5 is taken elsewhere in these tests, while 2.3 is
        // refused.
        QTest::newRow("not a half") << QByteArray("id=12&rate=2.3");
        QTest::newRow("text") << QByteArray("id=12&rate=viel");
        QTest::newRow("no rate") << QByteArray("id=12");
        QTest::newRow("no id") << QByteArray("rate=3");
        QTest::newRow("unknown id") << QByteArray("id=99&rate=3");
        // Qt's number parser accepts this word, and each comparison with the result is false. A
        // check written as below the least or above the most would therefore let it pass.
        QTest::newRow("nan") << QByteArray("id=12&rate=nan");
    }
    void badRatings() {
        QFETCH(QByteArray, body);
        // The entry exists so that each row but the one with the unknown id fails for its rating
        // or its missing field, not for the entry.
        m_data->entries.push_back(entry(12, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        const RawReply r = raw("POST", QStringLiteral("/rating"), body, {});
        QCOMPARE(r.status, 400);
        // The rating address answers in plain text for people to read, unlike the API with its
        // JSON errors.
        QVERIFY(r.contentType.startsWith("text/plain; charset=utf-8"));
        QVERIFY(QString::fromUtf8(r.body).startsWith(QStringLiteral("Bitte")) ||
                QString::fromUtf8(r.body) == QStringLiteral("Unbekannter Inhalt."));
        QVERIFY(m_data->ratings.empty());
    }

    void keyRequiredOnEveryApiAddress_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("none") << QByteArray();
        // The right length and all but the first character right, so neither a comparison of
        // lengths nor one of the endings is enough.
        QTest::newRow("wrong") << QByteArray("x") + kKey.mid(1);
        // Together with the longer key below this rules out a comparison that stops at the end of
        // the shorter text.
        QTest::newRow("prefix") << kKey.left(kKey.size() - 1);
        QTest::newRow("longer") << kKey + "x";
    }
    void keyRequiredOnEveryApiAddress() {
        QFETCH(QByteArray, key);
        // Addresses that do not exist are among them and also answer 401. The key is checked
        // before the address, so without it nobody learns which addresses there are.
        for (const auto &[method, path] : {std::pair{"GET", "/v2/channels"},
                                           {"POST", "/v2/item"},
                                           {"POST", "/v2/nothing"},
                                           {"GET", "/v2"},
                                           {"GET", "/v2/a/b"}}) {
            const RawReply r = raw(method, QString::fromLatin1(path), "id=1", key);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.contentType, QByteArray("application/json; charset=utf-8"));
        }
        // The same once more through the app's client, which has to report the status as an error
        // and not as an empty list.
        useService(key);
        const auto got = runTask(Api::channels());
        QCOMPARE(got.error.value_or(QString()), QStringLiteral("HTTP 401"));
    }

    void badRequests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("list without page")
            << QByteArray("POST") << "/v2/list" << QByteArray("operation=search&query=a") << 400;
        QTest::newRow("page 0") << QByteArray("POST") << "/v2/list"
                                << QByteArray("operation=search&query=a&page=0") << 400;
        QTest::newRow("page text") << QByteArray("POST") << "/v2/list"
                                   << QByteArray("operation=search&query=a&page=x") << 400;
        QTest::newRow("page negative")
            << QByteArray("POST") << "/v2/list" << QByteArray("operation=search&query=a&page=-1") << 400;
        // Twenty digits do not fit into 64 bits, so the conversion itself has to fail; a number
        // that wrapped round might look like a valid page.
        QTest::newRow("page huge") << QByteArray("POST") << "/v2/list"
                                   << QByteArray("operation=search&query=a&page=99999999999999999999") << 400;
        QTest::newRow("unknown operation")
            << QByteArray("POST") << "/v2/list" << QByteArray("operation=drop&query=a&page=1") << 400;
        QTest::newRow("no query") << QByteArray("POST") << "/v2/list" << QByteArray("operation=search&page=1")
                                  << 400;
        // Decoded, the query holds quotes, a bracket, a semicolon and two dashes. It is an
        // ordinary search text that finds nothing, hence 200.
        QTest::newRow("quote in query") << QByteArray("POST") << "/v2/list"
                                        << QByteArray("operation=search&query=%27%22%29%3B--&page=1") << 200;
        QTest::newRow("popular without channel")
            << QByteArray("POST") << "/v2/popular" << QByteArray() << 400;
        QTest::newRow("series channel text")
            << QByteArray("POST") << "/v2/series" << QByteArray("channel=ARD") << 400;
        QTest::newRow("program no date")
            << QByteArray("POST") << "/v2/program" << QByteArray("channel=1") << 400;
        // The right form but no day of the calendar, so the form alone is not enough.
        QTest::newRow("program bad date")
            << QByteArray("POST") << "/v2/program" << QByteArray("channel=1&date=31.02.2026") << 400;
        QTest::newRow("program iso date")
            << QByteArray("POST") << "/v2/program" << QByteArray("channel=1&date=2026-10-12") << 400;
        // Day and month need two digits each, as in 01.02.2026.
        QTest::newRow("program short date")
            << QByteArray("POST") << "/v2/program" << QByteArray("channel=1&date=1.2.2026") << 400;
        QTest::newRow("item text id") << QByteArray("POST") << "/v2/item" << QByteArray("id=abc") << 400;
        // Asks for a view to be counted as well; the unknown id has to win, with 404.
        QTest::newRow("item unknown")
            << QByteArray("POST") << "/v2/item" << QByteArray("id=424242&countaufruf=1") << 404;
        // A known address with the wrong method gives 405, an unknown address 404.
        QTest::newRow("get on post address") << QByteArray("GET") << "/v2/item" << QByteArray() << 405;
        QTest::newRow("post on get address") << QByteArray("POST") << "/v2/channels" << QByteArray() << 405;
        QTest::newRow("unknown address") << QByteArray("POST") << "/v2/delete" << QByteArray() << 404;
        QTest::newRow("outside the api") << QByteArray("GET") << "/etc/passwd" << QByteArray() << 404;
        // 64 KiB of filler and the seven bytes before it, so 65543 bytes in all. It begins with a
        // valid id, which means that a body merely cut short would have been answered.
        QTest::newRow("body just over the limit")
            << QByteArray("POST") << "/v2/item" << QByteArray("id=1&x=") + QByteArray(64 * 1024, 'a') << 413;
        // The codes decode to bytes that are no valid UTF-8, and the last percent sign has no
        // digits after it. This counts as an odd search text and not as a bad request.
        QTest::newRow("broken percent codes")
            << QByteArray("POST") << "/v2/list" << QByteArray("operation=search&query=%ff%fe%&page=1") << 200;
    }
    void badRequests() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        m_data->entries.push_back(entry(1, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        const RawReply r = raw(method, path, body);
        QCOMPARE(r.status, status);
        QCOMPARE(r.contentType, QByteArray("application/json; charset=utf-8"));
        // Parsed without exceptions, so an answer that is not JSON fails the next check instead of
        // ending the test with a throw.
        const Json j = Json::parse(r.body.toStdString(), nullptr, false);
        QVERIFY(j.is_object());
        if (status != 200) {
            QVERIFY(j.contains("error"));
            // The wording of a database error must not reach the client, whatever the cause of the
            // refusal.
            QVERIFY(!QString::fromUtf8(r.body).contains(QLatin1String("SQL"), Qt::CaseInsensitive));
        }
        // Nothing was counted by a refused request.
        QCOMPARE(m_data->entries[0].hits, 0);
    }

    void hugeBodyIsCutOffAndTheServiceGoesOn() {
        m_data->entries.push_back(entry(1, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        // Far above the limit, so the server can refuse while the client is still sending. Which
        // side is done first depends on timing, so two outcomes are accepted below.
        const RawReply big = raw("POST", QStringLiteral("/v2/item"), QByteArray(8 * 1024 * 1024, 'a'));
        // Either the answer arrived before the client finished sending, or
        // the connection was closed on it: never an answer from the index.
        QVERIFY2(big.status == 413 || big.status == 0, qPrintable(QString::number(big.status)));
        QCOMPARE(post(QStringLiteral("/v2/item"), "id=1")["id"].get<int>(), 1);
    }

    // Sends bytes on a connection of its own; what came back, and whether the
    // service then closed the connection.
    std::pair<QByteArray, bool> exchange(const QByteArray &request, QTcpSocket *on = nullptr) {
        QTcpSocket own;
        QTcpSocket &s = on ? *on : own;
        // With a socket handed in, a test can send several requests over one connection; it is
        // connected only for the first of them. Without one, the local socket is dropped at the
        // end and each call stands alone.
        if (s.state() != QAbstractSocket::ConnectedState) {
            s.connectToHost(QHostAddress::LocalHost, m_server->port());
            if (!s.waitForConnected(5000)) return {};
        }
        s.write(request);
        QByteArray got;
        // Complete once the head is in and as much body as it announces.
        const auto complete = [&] {
            // The blank line ends the head. Until it has come there is no length to go by, so the
            // answer counts as incomplete.
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const QByteArray head = got.left(end).toLower();
            // The head was put in lower case above, so the spelling of the header does not matter.
            // The 16 skipped below is the length of this text with its blank.
            const qsizetype at = head.indexOf("content-length: ");
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            // The answer to HEAD announces a length but sends no body, so waiting for the bytes
            // would run into the timeout. The 4 is the blank line itself.
            return request.startsWith("HEAD") || got.size() - end - 4 >= length;
        };
        const bool answered = QTest::qWaitFor(
            [&] {
                // Either the answer is whole or the server has hung up; the second also ends the
                // wait for an answer that will not be completed.
                got += s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState || complete();
            },
            5000);
        if (!answered) qWarning() << "no complete answer to" << request.left(60);
        // A close right after the answer is part of what is checked.
        if (s.state() == QAbstractSocket::ConnectedState) s.waitForDisconnected(150);
        // Picks up whatever came after the announced length. Surplus bytes therefore end up in the
        // result, where the tests on HEAD and on compression would notice them.
        got += s.readAll();
        return {got, s.state() == QAbstractSocket::UnconnectedState};
    }

    void requestHeadsAreReadStrictly_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<bool>("closed");
        // A valid start without a length and without the blank line; each row adds its own ending.
        // It carries the right key, so a refusal is due to the form of the head.
        const QByteArray item = "POST /v2/item HTTP/1.1\r\nHost: x\r\napikey: " + kKey + "\r\n";
        QTest::newRow("ordinary") << item + "Content-Length: 4\r\n\r\nid=1" << QByteArray("HTTP/1.1 200")
                                  << false;
        QTest::newRow("garbage line") << QByteArray("garbage\r\n\r\n") << QByteArray("HTTP/1.1 400") << true;
        // The length is given because the text has zero bytes in it; without it the array would
        // end at the first of them.
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12)
                                << QByteArray("HTTP/1.1 400") << true;
        QTest::newRow("two spaces") << QByteArray("GET  /status HTTP/1.1\r\nHost: x\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400") << true;
        // HTTP/1.1 requires the Host header. The row for HTTP/1.0 further down leaves it out and
        // is answered.
        QTest::newRow("no host") << QByteArray("GET /status HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400")
                                 << true;
        QTest::newRow("two hosts") << QByteArray("GET /status HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n")
                                   << QByteArray("HTTP/1.1 400") << true;
        QTest::newRow("negative length") << item + "Content-Length: -5\r\n\r\n"
                                         << QByteArray("HTTP/1.1 400") << true;
        // A general number parser would read this as 4, so the header has to be checked for digits
        // only.
        QTest::newRow("length with sign")
            << item + "Content-Length: +4\r\n\r\nid=1" << QByteArray("HTTP/1.1 400") << true;
        QTest::newRow("two lengths") << item + "Content-Length: 4\r\nContent-Length: 40\r\n\r\nid=1"
                                     << QByteArray("HTTP/1.1 400") << true;
        // Twice the same value is no contradiction and passes; the row before, with 4 and 40,
        // leaves the end of the body open and is refused.
        QTest::newRow("same length twice") << item + "Content-Length: 4\r\nContent-Length: 4\r\n\r\nid=1"
                                           << QByteArray("HTTP/1.1 200") << false;
        // Two ways to tell where the body ends. A reader that picks the other one would take the
        // rest for a new request, so neither is chosen and the connection ends.
        QTest::newRow("length and chunked")
            << item + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nid=1\r\n0\r\n\r\n"
            << QByteArray("HTTP/1.1 400") << true;
        // Well formed, but the service takes bodies only with a length, so it answers 411 instead
        // of 400.
        QTest::newRow("chunked alone") << item + "Transfer-Encoding: chunked\r\n\r\n4\r\nid=1\r\n0\r\n\r\n"
                                       << QByteArray("HTTP/1.1 411") << true;
        QTest::newRow("folded header")
            << item + "Content-Length: 4\r\nX-A: b\r\n c\r\n\r\nid=1" << QByteArray("HTTP/1.1 400") << true;
        QTest::newRow("space before colon")
            << item + "Content-Length : 4\r\n\r\nid=1" << QByteArray("HTTP/1.1 400") << true;
        // No body is sent at all: the announced number is enough for the refusal, before anything
        // would have to be stored.
        QTest::newRow("announced body too large") << item + "Content-Length: 9999999\r\n\r\n"
                                                  << QByteArray("HTTP/1.1 413") << true;
        QTest::newRow("head too large") << QByteArray("GET /status HTTP/1.1\r\nHost: x\r\nX-A: ") +
                                               QByteArray(40 * 1024, 'a') + "\r\n\r\n"
                                        << QByteArray("HTTP/1.1 431") << true;
        QTest::newRow("unknown method")
            << QByteArray("BREW /status HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 501") << true;
        // Comes without a key and is still answered 501 and not 401, so the method is judged
        // before the key.
        QTest::newRow("method not taken here") << QByteArray("DELETE /v2/item HTTP/1.1\r\nHost: x\r\n\r\n")
                                               << QByteArray("HTTP/1.1 501") << true;
        QTest::newRow("HTTP/2 by prior knowledge")
            << QByteArray("GET /status HTTP/2.0\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 505") << true;
        // By default HTTP/1.1 keeps a connection and HTTP/1.0 ends it. This row and the next two
        // cover the header that turns the default round and the old default itself.
        QTest::newRow("asked to close")
            << QByteArray("GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("GET /status HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200")
                                  << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /status HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            << QByteArray("HTTP/1.1 200") << false;
        // One empty line ahead of the request is skipped, and the connection stays usable.
        QTest::newRow("blank line first") << QByteArray("\r\nGET /status HTTP/1.1\r\nHost: x\r\n\r\n")
                                          << QByteArray("HTTP/1.1 200") << false;
    }
    void requestHeadsAreReadStrictly() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(bool, closed);
        m_data->entries.push_back(entry(1, 1, QStringLiteral("T"), QStringLiteral("x"), kNow));
        const auto [got, wasClosed] = exchange(request);
        QVERIFY2(got.startsWith(statusLine), got.left(200).constData());
        QCOMPARE(wasClosed, closed);
        // Refusals only; the answers with 200 have a body of their own kind. The parser starts
        // four bytes after the start of the blank line, at the first byte of the body.
        if (!statusLine.endsWith("200")) {
            // A refusal says why, and nothing reached the index.
            QVERIFY(Json::parse(got.mid(got.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false)
                        .contains("error"));
            QCOMPARE(m_data->entries[0].hits, 0);
        }
        // The service goes on.
        QCOMPARE(post(QStringLiteral("/v2/item"), "id=1")["id"].get<int>(), 1);
    }

    void headIsGetWithoutItsBody() {
        // Shared by the first three requests, which shows that a connection survives a HEAD. If a
        // body followed it, the next answer would not begin with its status line.
        QTcpSocket s;
        const auto [get, getClosed] =
            exchange("GET /v2/channels HTTP/1.1\r\nHost: x\r\napikey: " + kKey + "\r\n\r\n", &s);
        QVERIFY2(get.startsWith("HTTP/1.1 200"), get.constData());
        const auto [head, headClosed] =
            exchange("HEAD /v2/channels HTTP/1.1\r\nHost: x\r\napikey: " + kKey + "\r\n\r\n", &s);
        QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        QVERIFY(!getClosed && !headClosed);
        // The same head, its length the body's, and no body after it.
        QCOMPARE(head, get.left(get.indexOf("\r\n\r\n") + 4));
        // As the two heads are equal, the difference in size is the body of the GET, and that is
        // what the HEAD has to announce.
        QVERIFY(head.contains(QByteArray("Content-Length: " + QByteArray::number(get.size() - head.size()))));
        // The connection reads the next answer from its first byte.
        const auto [again, againClosed] = exchange("GET /status HTTP/1.1\r\nHost: x\r\n\r\n", &s);
        QVERIFY2(again.startsWith("HTTP/1.1 200"), again.constData());
        QVERIFY(!againClosed);
        // A POST address names what it takes.
        const auto [notAllowed, closed] =
            exchange("HEAD /v2/item HTTP/1.1\r\nHost: x\r\napikey: " + kKey + "\r\n\r\n");
        QVERIFY2(notAllowed.startsWith("HTTP/1.1 405"), notAllowed.constData());
        // The Allow header tells the client which method the address takes; 405 calls for it.
        QVERIFY(notAllowed.contains("\r\nAllow: POST\r\n"));
        // The error text is left out as well, since a HEAD gets no body even when it is refused.
        QVERIFY(notAllowed.endsWith("\r\n\r\n"));
        const RawReply onGetAddress = raw("POST", QStringLiteral("/status"));
        QCOMPARE(onGetAddress.status, 405);
    }

    // Large answers go out gzip-compressed to a client that takes it; the
    // same bytes come back out, and small answers and other clients get them plain.
    void largeAnswersGoOutCompressed_data() {
        QTest::addColumn<QByteArray>("acceptEncoding"); // empty: no header
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("gzip, large") << QByteArray("gzip, deflate") << true << true;
        // The star stands for each coding not named, so it includes gzip.
        QTest::newRow("any, large") << QByteArray("br;q=1, *;q=0.5") << true << true;
        QTest::newRow("x-gzip, large") << QByteArray("x-gzip") << true << true;
        // A weight of 0 forbids gzip by name, and that outranks the star, which would allow it.
        QTest::newRow("gzip refused") << QByteArray("gzip;q=0, *") << true << false;
        QTest::newRow("other codings only") << QByteArray("br, deflate") << true << false;
        QTest::newRow("no header") << QByteArray() << true << false;
        QTest::newRow("gzip, small") << QByteArray("gzip") << false << false;
    }
    void largeAnswersGoOutCompressed() {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(bool, large);
        QFETCH(bool, compressed);
        // More than one page of hits with long titles, so that the first page of 50 passes the 8
        // KiB that divide large answers from small ones.
        for (int i = 1; i <= 60; ++i)
            m_data->entries.push_back(entry(i, 1, QStringLiteral("Gipfeltreffen"),
                                            QStringLiteral("Gipfeltreffen – Folge %1 der langen Reihe").arg(i),
                                            kNow - i * 60));
        const QByteArray body = large ? "operation=search&query=gipfel&page=1" : "operation=search&query=zzz&page=1";
        const auto ask = [&](const QByteArray &method, const QByteArray &coding) {
            // Written out by hand and sent through a bare socket, because Qt's HTTP client would
            // add its own Accept-Encoding and unpack the answer before the test could see it.
            QByteArray req = method + " /v2/list HTTP/1.1\r\nHost: x\r\napikey: " + kKey +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n";
            if (!coding.isEmpty()) req += "Accept-Encoding: " + coding + "\r\n";
            return exchange(req + "\r\n" + body).first;
        };
        // The same question without the header gives the text that the other answer has to match,
        // byte for byte.
        const QByteArray plainAnswer = ask("POST", {});
        const QByteArray answer = ask("POST", acceptEncoding);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
        const qsizetype end = answer.indexOf("\r\n\r\n");
        const QByteArray head = answer.left(end + 4);
        const QByteArray got = answer.mid(end + 4);
        const QByteArray plain = plainAnswer.mid(plainAnswer.indexOf("\r\n\r\n") + 4);
        // Guards the test data: if the records became shorter and the large answer fell below the
        // limit, the rows would no longer test what they claim.
        QCOMPARE(plain.size() >= 8 * 1024, large);
        QCOMPARE(head.contains("\r\nContent-Encoding: gzip\r\n"), compressed);
        // Set on large answers even when they go out plain, since a cache between must not hand
        // the one form to a client that asked for the other.
        QCOMPARE(head.contains("\r\nVary: Accept-Encoding\r\n"), large);
        // The length is that of the bytes sent, so for a compressed answer the size after
        // compression.
        QVERIFY(head.contains(QByteArray("\r\nContent-Length: " + QByteArray::number(got.size()) + "\r\n")));
        if (compressed) {
            QVERIFY(got.size() * 3 < plain.size());
            QCOMPARE(gunzip(got), plain);
        } else {
            QCOMPARE(got, plain);
        }
    }

    void connectionsAreCappedAndTimed_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("perAddress");
        // In each row one limit is 4 and the other far out of reach, so the fifth connection can
        // only fail on the limit the row is named after.
        QTest::newRow("per address") << 100 << 4;
        QTest::newRow("in total") << 4 << 100;
    }
    void connectionsAreCappedAndTimed() {
        QFETCH(int, total);
        QFETCH(int, perAddress);
        service::ServerOptions options;
        options.apiKey = kKey;
        options.maxConnections = total;
        options.maxPerAddress = perAddress;
        // Short limits keep the test quick. Both are the same, so the idle sockets and the slow
        // one further down each end after about 0.6 seconds.
        options.idleMs = 600;
        options.requestMs = 600;
        service::Server server(options, *m_provider);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Only starts the connection; it is made while the event loop runs in the waits below. The
        // socket is held by pointer because it cannot be copied or moved.
        const auto connectOne = [&] {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, server.port());
            return socket;
        };
        const auto answer = [](QTcpSocket &s, QByteArray *got) {
            return QTest::qWaitFor(
                [&] {
                    *got += s.readAll();
                    // The head is enough here, as only the status line is looked at. A closed
                    // connection ends the wait too, with whatever had arrived.
                    return got->contains("\r\n\r\n") || s.state() == QAbstractSocket::UnconnectedState;
                },
                5000);
        };
        // Four idle connections hold every place; the fifth is turned away.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 4; ++i)
            idle.push_back(connectOne());
        QVERIFY(
            QTest::qWaitFor([&] { return idle.back()->state() == QAbstractSocket::ConnectedState; }, 5000));
        // A client counts as connected as soon as the system has queued the connection, which can
        // be before the server has taken it in. The pause lets the server count all four first.
        QTest::qWait(50);
        auto fifth = connectOne();
        QByteArray got;
        QVERIFY(answer(*fifth, &got));
        // The fifth gets a proper answer and is not just cut off, so a client can tell a full
        // service from a dead one.
        QVERIFY2(got.startsWith("HTTP/1.1 503"), got.constData());
        // Idle ones are closed after their limit, and places come free.
        QElapsedTimer took;
        took.start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(idle.begin(), idle.end(), [](const auto &s) {
                    return s->state() == QAbstractSocket::UnconnectedState;
                });
            },
            5000));
        // Well above the limit of 0.6 seconds, so a slow machine still passes, and below the five
        // seconds of the wait.
        QVERIFY(took.elapsed() < 3000);
        // A request that trickles in (never idle) is cut at its time limit.
        auto slow = connectOne();
        QVERIFY(QTest::qWaitFor([&] { return slow->state() == QAbstractSocket::ConnectedState; }, 5000));
        // The blank line that ends a head is missing, so the request stays incomplete even after
        // its last byte.
        const QByteArray line = "GET /status HTTP/1.1\r\nHost: x\r\n";
        int sent = 0;
        got.clear();
        took.restart();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // One byte each time the condition is looked at, so there is always some activity
                // while bytes are left and the idle limit alone would not strike.
                if (sent < line.size()) slow->write(line.mid(sent++, 1));
                got += slow->readAll();
                return slow->state() == QAbstractSocket::UnconnectedState || got.contains("\r\n\r\n");
            },
            5000));
        // The server may close without a word or with 408; an answer to the unfinished request
        // would be wrong.
        QVERIFY2(got.isEmpty() || got.startsWith("HTTP/1.1 408"), got.constData());
        QVERIFY(took.elapsed() < 3000);
        // And an ordinary request is answered again.
        auto fresh = connectOne();
        // Written while the socket is still connecting; it keeps the bytes until the connection
        // stands.
        fresh->write("GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
        got.clear();
        QVERIFY(answer(*fresh, &got));
        QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
    }

    void searchWordsAreCapped() {
        m_data->entries.push_back(
            entry(21, 1, QStringLiteral("Tatort"), QStringLiteral("Krimi am Sonntag"), kNow));
        m_data->entries.push_back(
            entry(22, 1, QStringLiteral("Tatort"), QStringLiteral("Wiederholung"), kNow));
        // One word more than the service takes, and all different.
        QStringList thirteen;
        for (int i = 0; i < 13; ++i)
            thirteen << QStringLiteral("wort%1").arg(i);
        // In a form body the plus sign stands for a blank, so this is thirteen separate words.
        const RawReply tooMany = raw("POST", QStringLiteral("/v2/list"),
                                     "operation=search&page=1&query=" + thirteen.join(u'+').toUtf8());
        QCOMPARE(tooMany.status, 400);
        // Twelve distinct words pass however often they are repeated.
        const QByteArray repeated = (QStringList(5, thirteen.mid(0, 12).join(u'+')).join(u'+')).toUtf8();
        // Sixty words, but the same twelve five times over, so the limit applies after repetitions
        // have been removed.
        QCOMPARE(raw("POST", QStringLiteral("/v2/list"), "operation=search&page=1&query=" + repeated).status,
                 200);
        // Both words have to occur. Entry 21 has one in the topic and the other in the title;
        // entry 22 has only the first, hence a total of 1.
        const Json once = post(QStringLiteral("/v2/list"), "operation=search&page=1&query=tatort+krimi");
        const Json again = post(QStringLiteral("/v2/list"),
                                "operation=search&page=1&query=Tatort+krimi+TATORT+tatort+Krimi");
        // Spelling in capitals makes no new word, and the repeated ones change neither hits nor
        // order.
        QCOMPARE(again.dump(), once.dump());
        QCOMPARE(once["total"].get<int>(), 1);
    }

    void searchHasATimeLimit() {
        // Declared before the index, so the database is closed before its directory is removed.
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("index.sqlite"));
        // The time limit is one of the real database index, so this test writes a file and does
        // not use the data held in memory.
        QVERIFY(importNumbered(db, 5000, 40));
        auto opened = filmlist::openIndex(db);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
        auto &index = *opened;
        // Called directly and without a server, so the limit can be set from here. The path has no
        // /v2, which the server takes off for it.
        service::Handler handler;
        handler.setSearchTimeLimit(0); // over before it starts
        const service::Reply late =
            handler.api("POST", QStringLiteral("/list"), "operation=search&page=1&query=folge", *index);
        // A search that ran out of time is an error; no hits would be a false answer.
        QCOMPARE(late.status, 503);
        // A negative value lifts the limit, so the same search on the same index now has to run to
        // its end.
        handler.setSearchTimeLimit(-1);
        const service::Reply done =
            handler.api("POST", QStringLiteral("/list"), "operation=search&page=1&query=folge", *index);
        QCOMPARE(done.status, 200);
        // Each of the 5000 titles begins with Folge, so a smaller total would mean that the search
        // was cut short.
        QCOMPARE(Json::parse(done.body.toStdString())["total"].get<int>(), 5000);
        // The limit is the search's own: the next request is not cut.
        QVERIFY(!index->queryTimedOut());
    }

    // A page of the index that cannot be read is an error of the service,
    // never an empty answer.
    void damagedIndexAnswersAnError_data() {
        QTest::addColumn<QByteArray>("damaged"); // the table or index whose root page is spoilt
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("search") << QByteArray("entries") << QByteArray("operation=search&page=1&query=folge");
        // SERIES is a placeholder, as the id is known only after the import. The damage is done to
        // the index used to find a series, not to the table itself.
        QTest::newRow("episodes") << QByteArray("entries_series")
                                  << QByteArray("operation=series&page=1&query=SERIES");
    }
    void damagedIndexAnswersAnError() {
        QFETCH(QByteArray, damaged);
        QFETCH(QByteArray, body);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("index.sqlite"));
        QVERIFY(importNumbered(db, 3000, 3));
        {
            // The block closes the index before the file is changed. A connection left open could
            // go on answering from the pages it has in memory.
            auto opened = filmlist::openIndex(db);
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
            auto &index = *opened;
            const auto channels = index->channels();
            QCOMPARE(channels.size(), std::size_t(1));
            const auto series = index->series(channels.front().id);
            QVERIFY(!series.empty());
            // The id goes into a form body, so it is encoded. The replacement minds the case and
            // leaves the word series in the operation alone.
            body.replace("SERIES", QUrl::toPercentEncoding(series.front().id));
            // Whole, the index answers.
            service::Handler handler;
            // The same request on the undamaged file succeeds with results, so the error at the
            // end can only come from the damage.
            const service::Reply whole = handler.api("POST", QStringLiteral("/list"), body, *index);
            QCOMPARE(whole.status, 200);
            QVERIFY(!Json::parse(whole.body.toStdString())["results"].empty());
        }

        // Where the table lies in the file and how large a page is.
        qint64 root = 0, pageSize = 0;
        {
            sqlite3 *conn = nullptr;
            QCOMPARE(sqlite3_open_v2(db.toUtf8().constData(), &conn, SQLITE_OPEN_READONLY, nullptr),
                     SQLITE_OK);
            sqlite3_stmt *s = nullptr;
            // The result is not looked at here: if the query fails or the name is unknown, both
            // numbers stay 0 and the checks after the block stop the test.
            sqlite3_prepare_v2(conn,
                               "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                               "WHERE name=?",
                               -1, &s, nullptr);
            sqlite3_bind_text(s, 1, damaged.constData(), int(damaged.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) {
                root = sqlite3_column_int64(s, 0);
                pageSize = sqlite3_column_int64(s, 1);
            }
            sqlite3_finalize(s);
            sqlite3_close(conn);
        }
        // 0 means not found. Page 1 holds the file header and the schema; spoiling it would keep
        // the index from opening at all, which is another failure than the one tested.
        QVERIFY(root > 1);
        // SQLite's smallest page size.
        QVERIFY(pageSize >= 512);
        // Nothing in a write-ahead log would be read instead of the page.
        QCOMPARE(QFileInfo(db + QStringLiteral("-wal")).size(), 0);
        {
            QFile f(db);
            // Opened for reading as well, because opening for writing alone would empty the file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            // SQLite counts its pages from 1: with pages of 4096 bytes, page 3 begins at byte
            // 8192.
            QVERIFY(f.seek((root - 1) * pageSize));
            // Overwrites the page in full. Its first byte, which tells the kind of page, now has a
            // value SQLite does not know, so reading it reports corruption.
            QCOMPARE(f.write(QByteArray(int(pageSize), '\xff')), pageSize);
        }

        // Through the service as a client reaches it.
        m_provider->set([db] { return filmlist::openIndex(db); });
        const RawReply r = raw("POST", QStringLiteral("/v2/list"), body);
        // 500 and not 503, since asking again later does not help.
        QCOMPARE(r.status, 500);
    }

    void unavailableWithoutIndex() {
        // No factory is set, so there is no index to open.
        service::IndexProvider empty;
        service::ServerOptions options;
        options.apiKey = kKey;
        service::Server server(options, empty);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // A copy of the current settings keeps the right key; only the address changes to the
        // local server, while the one made in init still runs.
        Settings s = Settings::current();
        s.apiBase = QStringLiteral("http://127.0.0.1:%1/v2").arg(server.port());
        Settings::setCurrent(s);
        Api::clearCacheForTesting();
        QCOMPARE(runTask(Api::channels()).error.value_or(QString()), QStringLiteral("HTTP 503"));
        // Now the key is missing as well as the index, and the first of the two faults to be
        // checked decides the status.
        s.apiKey = QString();
        Settings::setCurrent(s);
        // The key is still checked first.
        QCOMPARE(runTask(Api::channels()).error.value_or(QString()), QStringLiteral("HTTP 401"));
    }

    void notServingTellsWhetherTheImportRuns_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        // Progress is part of the answer only while the import runs. After a failure there is
        // none, although the status below then reports 1.0.
        const QString importing = QStringLiteral(
            "{\"error\":\"Die Filmliste wird noch eingelesen. Bitte gleich noch einmal.\",\"importing\":true,"
            "\"progress\":0.42}");
        const QString failed = QStringLiteral(
            "{\"error\":\"Die Filmliste konnte nicht eingelesen werden.\",\"importing\":false}");
        QTest::newRow("channels, importing") << QByteArray("GET") << "/v2/channels"
                                             << "importing" << importing;
        QTest::newRow("list, importing") << QByteArray("POST") << "/v2/list"
                                         << "importing" << importing;
        QTest::newRow("app config, importing") << QByteArray("GET") << "/app_config.json"
                                               << "importing" << importing;
        QTest::newRow("channels, failed") << QByteArray("GET") << "/v2/channels"
                                          << "failed" << failed;
        QTest::newRow("popular, failed") << QByteArray("POST") << "/v2/popular"
                                         << "failed" << failed;
        QTest::newRow("app config, failed") << QByteArray("GET") << "/app_config.json"
                                            << "failed" << failed;
    }
    void notServingTellsWhetherTheImportRuns() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        m_provider = std::make_unique<service::IndexProvider>(); // nothing to serve
        service::ServerOptions options;
        options.apiKey = kKey;
        m_server = std::make_unique<service::Server>(options, *m_provider);
        m_server->setStatus([state] {
            // Stands for the updater's report. The service takes the choice between the two
            // messages from the state, as the missing index is the same in both cases.
            return Json{{"state", state.toStdString()},
                        {"serving", false},
                        {"progress", state == "importing" ? 0.42 : 1.0}};
        });
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        // One body serves all rows. For the list it lacks operation and page, so 503 rather than
        // 400 shows that the missing index is noticed first.
        const RawReply r = raw(method, path, "channel=1");
        QCOMPARE(r.status, 503);
        QCOMPARE(r.contentType, QByteArray("application/json; charset=utf-8"));
        // Compared as text, so the order of the members and the way the number is written are
        // fixed too.
        QCOMPARE(QString::fromUtf8(r.body), expected);
    }

    void aboutTextNamesSourceTimeAndCount() {
        // Without a key, as the app configuration lies outside the API.
        const RawReply r = raw("GET", QStringLiteral("/app_config.json"), {}, {});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, QByteArray("application/json; charset=utf-8"));
        const Json j = Json::parse(r.body.toStdString());
        QCOMPARE(j["ads_enabled"], Json(false));
        QCOMPARE(j["interstitials"]["frequency"].get<int>(), 5);
        const QString html = QString::fromStdString(j["about_html"].get<std::string>());
        // As the About screen reads it: headings, one-run paragraphs, rules, a link.
        const QList<detail::Seg> segs = detail::parse(html);
        // The kinds are gathered in order and compared as one list, so a paragraph that falls into
        // two pieces or a missing rule shows at once.
        QStringList kinds;
        QString text;
        for (const auto &seg : segs) {
            kinds.append(seg.kind);
            text += seg.text + QLatin1Char('\n');
        }
        QCOMPARE(kinds, QStringList({"h", "t", "hr", "h", "t", "hr", "h", "t", "hr", "a"}));
        QVERIFY(text.contains(QStringLiteral("Filmliste des MediathekView-Projekts")));
        // The local time of the list's header; the UTC time set in init is 11:19 and must not be
        // shown.
        QVERIFY(text.contains(QStringLiteral("Erstellt: 12.10.2026, 13:19 Uhr")));
        // The count 1234567 from init, with dots between the thousands as is usual in German.
        QVERIFY(text.contains(QStringLiteral("Einträge: 1.234.567")));
        QVERIFY(text.contains(QStringLiteral("gehören den Sendern")));
        QCOMPARE(segs.last().href, QStringLiteral("https://mediathekview.de"));
    }
};

// Runs on QCoreApplication, which gives the sockets their event loop without needing a display.
QTEST_GUILESS_MAIN(TestServiceApi)
#include "test_service_api.moc"
