// The content client against loopback servers: requests on the wire, cache
// keys and freshness, failures, body decoding, time limit, redirects, TLS and
// the rating request.
#include "core/api.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/settings.h"
#include "support/http_fixture.h"
#include "task_outcome.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QtTest>

using namespace kirondo;
using kirondo::test::HttpFixture;
using kirondo::test::jsonResponse;
using kirondo::test::Response;
using kirondo::test::runTask;

namespace {

// 70 characters of letters and digits with one exclamation mark, like the real key.
const QString kKey = QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hIj8lMn!pQr");

// Holds a list under each member that a list operation picks out, so this one body can answer
// every row of requestsOnTheWire_data().
const QByteArray kAllLists =
    R"({"channels":[{"id":1,"name":"Eins"}],"categories":[{"name":"Doku"}],)"
    R"("results":[{"id":5,"title":"T"}],"series":[{"id":"s1","name":"S"}],"pages":3})";

// Starts one of the nine operations by name; rate's text is wrapped as a JSON string.
QCoro::Task<Json> invoke(const QString &op) {
    // The arguments are fixed here and come back in the expected bodies and cache keys of
    // requestsOnTheWire_data(), for example channel 3 for popular and channel 7 for series. Change
    // both together.
    if (op == u"channels") return Api::channels();
    if (op == u"categories") return Api::categories();
    if (op == u"popular") return Api::popular(3);
    if (op == u"series") return Api::series(7);
    if (op == u"search") return Api::search(QStringLiteral("a b"), 1);
    if (op == u"search-special") return Api::search(QString::fromUtf8("ä&=+ü/~*"), 2);
    if (op == u"seriesItems") return Api::seriesItems(QStringLiteral("s-42"), 3);
    if (op == u"program") return Api::program(1, QDate(2025, 3, 5));
    if (op == u"item") return Api::item(5);
    // Ends the run on a mistyped operation name, since there is no task to return for it.
    qFatal("unknown operation");
}

} // namespace

// Runs the content client against an HttpFixture on the loopback interface. The cache, the time
// limit, the clock source and the Settings are shared by the whole process, so init() sets them
// anew before each test and each data row. The age of cache entries follows m_now, which stands
// still until a test moves it.
class TestApi : public QObject {
    Q_OBJECT

    HttpFixture *m_server = nullptr;
    // Counted in microseconds: 600'000'000 more is ten minutes later.
    qint64 m_now = 1'700'000'000'000'000;

    // Content requests go below apiBase and carry the key; the rating goes to siteBase without it.
    // Both point at the same server here, and overTls() calls this again to switch to its own.
    void useServer(const HttpFixture &server) {
        Settings s;
        s.apiBase = server.baseUrl() + QStringLiteral("/v2");
        s.apiKey = kKey;
        s.siteBase = server.baseUrl();
        Settings::setCurrent(s);
    }

private Q_SLOTS:
    void init() {
        // The cache outlives a test. An entry left under "G:/channels" would answer the next test
        // without a request and upset its counts.
        Api::clearCacheForTesting();
        Api::setTimeoutMs(15'000);
        m_now = 1'700'000'000'000'000;
        // Reads m_now at each call, so a test ages the stored entries by changing a number instead
        // of waiting.
        clock::setSourceForTesting([this] { return m_now; });
        m_server = new HttpFixture(this);
        QVERIFY(m_server->listen());
        useServer(*m_server);
    }

    void cleanup() {
        // Takes out the lambda, which holds a pointer to this object.
        clock::setSourceForTesting({});
        delete m_server;
        m_server = nullptr;
    }

    // Every operation: method, path, form body in the caller's order, headers,
    // cache key (fields unencoded), result.
    void requestsOnTheWire_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("result"); // JSON of the delivered value

        // search, seriesItems, program and item deliver the decoded object as it came; the other
        // four operations deliver one list out of it.
        const QByteArray whole = kAllLists;
        QTest::newRow("channels") << "channels" << QByteArray("GET") << QByteArray("/v2/channels")
                                  << QByteArray() << "G:/channels"
                                  << QByteArray(R"([{"id":1,"name":"Eins"}])");
        QTest::newRow("categories") << "categories" << QByteArray("GET") << QByteArray("/v2/categories")
                                    << QByteArray() << "G:/categories" << QByteArray(R"([{"name":"Doku"}])");
        QTest::newRow("popular") << "popular" << QByteArray("POST") << QByteArray("/v2/popular")
                                 << QByteArray("channel=3") << "P:/popular:channel=3"
                                 << QByteArray(R"([{"id":5,"title":"T"}])");
        QTest::newRow("series") << "series" << QByteArray("POST") << QByteArray("/v2/series")
                                << QByteArray("channel=7") << "P:/series:channel=7"
                                << QByteArray(R"([{"id":"s1","name":"S"}])");
        // Body and key differ on purpose: the blank goes out as "+" but stays a blank in the key.
        QTest::newRow("search") << "search" << QByteArray("POST") << QByteArray("/v2/list")
                                << QByteArray("operation=search&query=a+b&page=1")
                                << "P:/list:operation=search&query=a b&page=1" << whole;
        // ä is the bytes C3 A4 in UTF-8, hence %C3%A4. The characters & = + / and * are escaped,
        // so none of them can be taken for a separator or a blank, while ~ stays as it is. The key
        // holds the text as the caller gave it.
        QTest::newRow("search, reserved and non-ASCII characters")
            << "search-special" << QByteArray("POST") << QByteArray("/v2/list")
            << QByteArray("operation=search&query=%C3%A4%26%3D%2B%C3%BC%2F~%2A&page=2")
            << QString::fromUtf8("P:/list:operation=search&query=ä&=+ü/~*&page=2") << whole;
        QTest::newRow("seriesItems") << "seriesItems" << QByteArray("POST") << QByteArray("/v2/list")
                                     << QByteArray("operation=series&query=s-42&page=3")
                                     << "P:/list:operation=series&query=s-42&page=3" << whole;
        // Day and month differ, 5 March, so a swapped order would show in "05.03.2025".
        QTest::newRow("program") << "program" << QByteArray("POST") << QByteArray("/v2/program")
                                 << QByteArray("channel=1&date=05.03.2025")
                                 << "P:/program:channel=1&date=05.03.2025" << whole;
        // The second field is added by the client, not by the caller, and is part of the key all
        // the same.
        QTest::newRow("item") << "item" << QByteArray("POST") << QByteArray("/v2/item")
                              << QByteArray("id=5&countaufruf=1") << "P:/item:id=5&countaufruf=1" << whole;
    }

    void requestsOnTheWire() {
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, key);
        QFETCH(QByteArray, result);
        // Answers any path, so a request to a wrong path still succeeds and is caught by the
        // comparison of r.path, which names both values.
        m_server->setHandler([](const auto &) { return jsonResponse(kAllLists); });

        const auto out = runTask(invoke(op));
        // Stops here with the error text if the call failed; the next line reads a value that
        // would not exist.
        QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
        QCOMPARE(*out.value, Json::parse(result.toStdString()));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        const auto &r = requests.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        QCOMPARE(r.headers.value("apikey"), kKey.toUtf8());
        // A GET has no form body, so the type is checked for POST alone.
        if (method == "POST")
            QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Compares the complete list: one answer makes exactly one entry.
        QCOMPARE(Api::cacheKeysForTesting(), QStringList{key});

        // Asked again right away: from the cache, no request.
        const auto again = runTask(invoke(op));
        QVERIFY(again.ok());
        QCOMPARE(*again.value, *out.value);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The calls come in pairs that differ in one field, first the page and then the day. If that
    // field were left out of the key, the second call of a pair would be answered by the entry of
    // the first and fewer than four requests would arrive.
    void keysKeepEveryFieldApart() {
        m_server->setHandler([](const auto &) { return jsonResponse(kAllLists); });
        QVERIFY(runTask(Api::search(QStringLiteral("x"), 1)).ok());
        QVERIFY(runTask(Api::search(QStringLiteral("x"), 2)).ok());
        QVERIFY(runTask(Api::program(1, QDate(2025, 3, 5))).ok());
        QVERIFY(runTask(Api::program(1, QDate(2025, 3, 6))).ok());
        QCOMPARE(m_server->requests().size(), 4);
        QCOMPARE(
            Api::cacheKeysForTesting(),
            (QStringList{"P:/list:operation=search&query=x&page=1", "P:/list:operation=search&query=x&page=2",
                         "P:/program:channel=1&date=05.03.2025", "P:/program:channel=1&date=06.03.2025"}));
    }

    // Age below 10 minutes (or negative) is fresh; 10 minutes or more is not.
    void freshness_data() {
        QTest::addColumn<qint64>("ageMicros");
        QTest::addColumn<bool>("requestsAgain");
        QTest::newRow("just stored") << qint64(0) << false;
        // This row and the next pin the boundary from both sides: 599'999'999 is still fresh and
        // 600'000'000 no longer is.
        QTest::newRow("one microsecond short of 10 minutes") << qint64(599'999'999) << false;
        QTest::newRow("exactly 10 minutes") << qint64(600'000'000) << true;
        QTest::newRow("11 minutes") << qint64(660'000'000) << true;
        QTest::newRow("clock moved back a day") << qint64(-86'400'000'000) << false;
    }

    void freshness() {
        QFETCH(qint64, ageMicros);
        QFETCH(bool, requestsAgain);
        m_server->route("GET", "/v2/channels", jsonResponse(R"({"channels":[{"id":1}]})"));
        // One GET and one POST, since both kinds of request have to follow the same rule.
        m_server->route("POST", "/v2/item", jsonResponse(R"({"id":5})"));
        QVERIFY(runTask(Api::channels()).ok());
        QVERIFY(runTask(Api::item(5)).ok());
        // Both entries were stored at the same m_now, so this single step gives them the same age.
        m_now += ageMicros;
        QVERIFY(runTask(Api::channels()).ok());
        QVERIFY(runTask(Api::item(5)).ok());
        QCOMPARE(m_server->countRequests("/v2/channels"), requestsAgain ? 2 : 1);
        QCOMPARE(m_server->countRequests("/v2/item"), requestsAgain ? 2 : 1);
    }

    void refetchReplacesEntryAndRestartsAge() {
        m_server->route("GET", "/v2/channels", jsonResponse(R"({"channels":[{"id":1}]})"));
        QVERIFY(runTask(Api::channels()).ok());
        // Exactly ten minutes, the first age that counts as stale, so the next call asks the
        // server again.
        m_now += 600'000'000;
        m_server->route("GET", "/v2/channels", jsonResponse(R"({"channels":[{"id":2}]})"));
        auto second = runTask(Api::channels());
        QVERIFY(second.ok());
        QCOMPARE(*second.value, Json::parse(R"([{"id":2}])"));
        // The first answer is now 1'199'999'999 microseconds old and the second 599'999'999.
        // Delivering it without a request is right only if the age counts from the second answer.
        m_now += 599'999'999;
        auto third = runTask(Api::channels());
        QCOMPARE(*third.value, Json::parse(R"([{"id":2}])"));
        QCOMPARE(m_server->countRequests("/v2/channels"), 2);
    }

    // A failed answer leaves the older entry exactly as it was: once the clock
    // makes that entry fresh again, it is delivered without a request.
    void failuresLeaveTheCacheAlone_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // expected message, or "" for any
        QTest::newRow("404") << 404 << QByteArray(R"({"channels":[]})") << "HTTP 404";
        QTest::newRow("500") << 500 << QByteArray("oops") << "HTTP 500";
        // Other success codes fail too, although this body would read well.
        QTest::newRow("201 is not 200") << 201 << QByteArray(R"({"channels":[]})") << "HTTP 201";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "";
        QTest::newRow("array") << 200 << QByteArray("[]") << "";
        // The answer is a proper object, but its "channels" is not an array.
        QTest::newRow("wrong list type") << 200 << QByteArray(R"({"channels":{"id":1}})") << "";
    }

    // Stores an entry, lets it grow stale, makes the next fetch fail and then turns the clock
    // back. Had the failure removed the entry, the last call would send a third request; had it
    // replaced the entry, the value would differ.
    void failuresLeaveTheCacheAlone() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_server->route("GET", "/v2/channels", jsonResponse(R"({"channels":[{"id":1,"name":"Eins"}]})"));
        QVERIFY(runTask(Api::channels()).ok());

        m_now += 700'000'000; // stale
        m_server->route("GET", "/v2/channels", jsonResponse(body, status));
        const auto failed = runTask(Api::channels());
        QVERIFY(!failed.ok());
        if (!message.isEmpty()) QCOMPARE(*failed.error, message);
        // The key went out with this request, and the error text must not repeat it.
        QVERIFY(!failed.error->contains(kKey));
        QCOMPARE(m_server->countRequests("/v2/channels"), 2);

        m_now -= 650'000'000; // the first entry is 50 s old again
        const auto cached = runTask(Api::channels());
        QVERIFY(cached.ok());
        QCOMPARE(*cached.value, Json::parse(R"([{"id":1,"name":"Eins"}])"));
        QCOMPARE(m_server->countRequests("/v2/channels"), 2);
    }

    void failureAddsNoEntry() {
        m_server->route("POST", "/v2/item", jsonResponse("{}", 404));
        const auto out = runTask(Api::item(9));
        QCOMPARE(out.error.value_or(QString()), QStringLiteral("HTTP 404"));
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
        // A failure is not remembered: the same id is asked for again, which makes the two
        // requests counted below.
        QVERIFY(!runTask(Api::item(9)).ok());
        QCOMPARE(m_server->countRequests("/v2/item"), 2);
    }

    // A 503 whose body says the service is still reading its film list fails
    // as ServiceBusy with the progress; every other failure stays as it was.
    void importingService_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("progress"); // -2: not ServiceBusy
        QTest::newRow("importing, 42 %")
            << 503 << QByteArray(R"({"error":"x","importing":true,"progress":0.42})") << 0.42;
        // -1 means busy with the progress unknown. A progress given as text counts as unknown as
        // well and is not converted.
        QTest::newRow("importing, no progress") << 503 << QByteArray(R"({"importing":true})") << -1.0;
        QTest::newRow("importing, progress as text")
            << 503 << QByteArray(R"({"importing":true,"progress":"0.5"})") << -1.0;
        // Numbers outside 0 to 1 are brought to the nearer end: 1.7 gives 1.0 and -0.3 gives 0.0.
        QTest::newRow("importing, progress past the end")
            << 503 << QByteArray(R"({"importing":true,"progress":1.7})") << 1.0;
        QTest::newRow("importing, progress below zero")
            << 503 << QByteArray(R"({"importing":true,"progress":-0.3})") << 0.0;
        // An integer is accepted like a real number, and 0 is a known progress, unlike a missing
        // one.
        QTest::newRow("importing, whole number")
            << 503 << QByteArray(R"({"importing":true,"progress":0})") << 0.0;
        QTest::newRow("not importing") << 503 << QByteArray(R"({"importing":false,"progress":0.5})") << -2.0;
        // "importing" must be the bool true; the text "true" leaves this an ordinary failure.
        QTest::newRow("importing as text") << 503 << QByteArray(R"({"importing":"true"})") << -2.0;
        QTest::newRow("plain 503") << 503 << QByteArray("{}") << -2.0;
        QTest::newRow("503 not JSON") << 503 << QByteArray("<html>busy</html>") << -2.0;
        // The body alone does not make the service busy; the status has to be 503 as well.
        QTest::newRow("500 with the same body")
            << 500 << QByteArray(R"({"importing":true,"progress":0.4})") << -2.0;
    }
    void importingService() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(double, progress);
        m_server->route("POST", "/v2/popular", jsonResponse(body, status));
        // Turns each way the call can end into a number, so one comparison serves all rows: the
        // progress for ServiceBusy, -2 for another Error, and -3 for success, which no row
        // expects. runTask() would not do, as it keeps the message but not the progress. The
        // ServiceBusy handler stands first because handlers are tried in order.
        const auto outcome = [](QCoro::Task<Json> task) -> QCoro::Task<std::pair<double, QString>> {
            try {
                co_await task;
            } catch (const ServiceBusy &e) {
                co_return std::pair(e.progress(), e.message());
            } catch (const Error &e) {
                co_return std::pair(-2.0, e.message());
            }
            co_return std::pair(-3.0, QString());
        };
        const auto [got, message] = QCoro::waitFor(outcome(Api::popular(1)));
        QCOMPARE(got, progress);
        // A busy service keeps the ordinary message, "HTTP 503", so code that knows nothing of
        // ServiceBusy sees the same text as before.
        QCOMPARE(message, QStringLiteral("HTTP %1").arg(status));
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
    }

    void notAnObjectFails_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("GET []") << "channels" << QByteArray("[]");
        QTest::newRow("POST []") << "item" << QByteArray("[]");
        QTest::newRow("POST number") << "search" << QByteArray("42");
        QTest::newRow("POST text") << "program" << QByteArray("\"x\"");
        QTest::newRow("POST null") << "seriesItems" << QByteArray("null");
        // Broken off in the middle of a member, so the parser itself fails; the rows above are
        // valid JSON of the wrong kind.
        QTest::newRow("POST truncated") << "item" << QByteArray("{\"id\":");
        QTest::newRow("POST empty body") << "item" << QByteArray();
    }

    void notAnObjectFails() {
        QFETCH(QString, op);
        QFETCH(QByteArray, body);
        m_server->setHandler([body](const auto &) { return jsonResponse(body); });
        const auto out = runTask(invoke(op));
        QVERIFY(!out.ok());
        // The failure has to say something, but the wording is left open because it differs
        // between the rows.
        QVERIFY(out.error->size() > 0);
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
    }

    void listMembers_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("size"); // -1: fails
        // A missing list and a null one both read as an empty list. A value of another type fails,
        // even an empty object.
        QTest::newRow("channels {}") << "channels" << QByteArray("{}") << 0;
        QTest::newRow("channels null") << "channels" << QByteArray(R"({"channels":null})") << 0;
        QTest::newRow("channels two") << "channels" << QByteArray(R"({"channels":[{"id":1},{"id":2}]})") << 2;
        QTest::newRow("channels object") << "channels" << QByteArray(R"({"channels":{}})") << -1;
        QTest::newRow("categories text") << "categories" << QByteArray(R"({"categories":"Doku"})") << -1;
        QTest::newRow("categories {}") << "categories" << QByteArray("{}") << 0;
        QTest::newRow("popular {}") << "popular" << QByteArray("{}") << 0;
        QTest::newRow("popular number") << "popular" << QByteArray(R"({"results":1})") << -1;
        QTest::newRow("series null") << "series" << QByteArray(R"({"series":null})") << 0;
        QTest::newRow("series true") << "series" << QByteArray(R"({"series":true})") << -1;
    }

    void listMembers() {
        QFETCH(QString, op);
        QFETCH(QByteArray, body);
        QFETCH(int, size);
        m_server->setHandler([body](const auto &) { return jsonResponse(body); });
        const auto out = runTask(invoke(op));
        if (size < 0) {
            QVERIFY(!out.ok());
            return;
        }
        QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
        // Needed besides the size: a null Json also has size 0, and the caller is to get an array.
        QVERIFY(out.value->is_array());
        QCOMPARE(int(out.value->size()), size);
    }

    // Text of the member "t" of {"t":"äö€"} sent in various encodings.
    void charsets_data() {
        QTest::addColumn<QByteArray>("contentType"); // empty: no header at all
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // empty: fails
        // The same text in two encodings: ä and ö take two bytes each in UTF-8, C3 A4 and C3 B6,
        // but one each in Latin-1, E4 and F6.
        const QByteArray utf8 = QString::fromUtf8(R"({"t":"äö"})").toUtf8();
        const QByteArray latin1 = QString::fromUtf8(R"({"t":"äö"})").toLatin1();
        QTest::newRow("json, utf-8 named") << QByteArray("application/json; charset=utf-8") << utf8 << "äö";
        QTest::newRow("json, quoted UTF-8")
            << QByteArray("application/json;charset=\"UTF-8\"") << utf8 << "äö";
        QTest::newRow("json, none: utf-8") << QByteArray("application/json") << utf8 << "äö";
        QTest::newRow("json upper case, none: utf-8") << QByteArray("Application/JSON") << utf8 << "äö";
        QTest::newRow("json, latin-1 named")
            << QByteArray("application/json; charset=ISO-8859-1") << latin1 << "äö";
        QTest::newRow("text, none: latin-1") << QByteArray("text/plain") << latin1 << "äö";
        // The text starts after the six bytes {"t":" and is four bytes long, hence mid(6, 4). Read
        // as Latin-1, each of these bytes becomes a character of its own, so two letters arrive as
        // four.
        QTest::newRow("text, none, utf-8 bytes read as latin-1")
            << QByteArray("text/plain") << utf8 << QString::fromLatin1(utf8.mid(6, 4));
        QTest::newRow("no content type: latin-1") << QByteArray() << latin1 << "äö";
        // Byte 80 is the euro sign in windows-1252 but a control character in Latin-1, so this row
        // tells the two apart.
        QTest::newRow("windows-1252 euro") << QByteArray("text/html; charset=windows-1252")
                                           << QByteArray("{\"t\":\"\x80\"}") << QString(QChar(0x20AC));
        QTest::newRow("unknown charset fails")
            << QByteArray("application/json; charset=x-no-such-set") << utf8 << "";
        // E4 opens a three-byte sequence in UTF-8 and F6 cannot continue it. The answer fails as a
        // whole; the bytes are neither replaced nor read as Latin-1.
        QTest::newRow("json, none, invalid utf-8 fails") << QByteArray("application/json") << latin1 << "";
    }

    void charsets() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Response r;
        if (!contentType.isEmpty()) r.headers = {{"Content-Type", contentType}};
        r.body = body;
        m_server->route("POST", "/v2/item", r);
        const auto out = runTask(Api::item(1));
        if (expected.isEmpty()) {
            QVERIFY(!out.ok());
            QVERIFY(Api::cacheKeysForTesting().isEmpty());
            return;
        }
        QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
        QCOMPARE(textOf(*out.value, "t"), expected);
    }

    // The limit covers the whole answer: a late head and a late body both fail.
    void timeLimit_data() {
        QTest::addColumn<int>("headDelayMs");
        QTest::addColumn<int>("bodyPauseMs");
        QTest::addColumn<bool>("fails");
        QTest::newRow("late head") << 5000 << 0 << true;
        QTest::newRow("prompt head, late body") << 0 << 5000 << true;
        QTest::newRow("within the limit") << 0 << 0 << false;
    }

    void timeLimit() {
        QFETCH(int, headDelayMs);
        QFETCH(int, bodyPauseMs);
        QFETCH(bool, fails);
        // Far below the 5000 ms of the slow rows, so only the limit can end those calls early.
        // init() puts the usual 15 s back.
        Api::setTimeoutMs(250);
        Response r = jsonResponse(R"({"channels":[)");
        r.delayBeforeHeadMs = headDelayMs;
        // Completes the JSON begun above to {"channels":[{"id":1}]}. With a pause, the client
        // already holds the head and the start of the body when the limit strikes.
        r.chunks = {{QByteArray(R"({"id":1}]})"), bodyPauseMs}};
        m_server->route("GET", "/v2/channels", r);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto out = runTask(Api::channels());
        if (!fails) {
            QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
            QCOMPARE(*out.value, Json::parse(R"([{"id":1}])"));
            return;
        }
        QVERIFY(!out.ok());
        QVERIFY2(out.error->contains(QStringLiteral("time-out")), qPrintable(*out.error));
        QVERIFY(elapsed.elapsed() < 4000); // failed at the limit, not when the server finally answered
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
    }

    // An answer nested far too deeply fails like any unreadable answer, instead
    // of overflowing the stack when it is copied.
    void deepAnswerFails() {
        const QByteArray deep =
            R"({"channels":)" + QByteArray("[").repeated(60000) + QByteArray("]").repeated(60000) + "}";
        m_server->route("GET", "/v2/channels", jsonResponse(deep));
        // Repeats to {"a":{"a": ... 1 ... }}. The first answer nests arrays and this one objects,
        // as the two can take different ways through a parser.
        const QByteArray deepObjects =
            QByteArray(R"({"a":)").repeated(60000) + "1" + QByteArray("}").repeated(60000);
        m_server->route("POST", "/v2/item", jsonResponse(R"({"id":5,"x":)" + deepObjects + "}"));
        const auto out = runTask(Api::channels());
        QVERIFY(!out.ok());
        QVERIFY(!runTask(Api::item(5)).ok());
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
        // Nesting of an ordinary depth still reads.
        const QByteArray fine = R"({"channels":[{"tags":)" + QByteArray("[").repeated(200) +
                                QByteArray("]").repeated(200) + "}]}";
        // The two depths bracket the limit: 200 nested arrays must read and 60000 must not. Where
        // it lies in between is left to the client.
        m_server->route("GET", "/v2/channels", jsonResponse(fine));
        QVERIFY(runTask(Api::channels()).ok());
    }

    // One title with a lone surrogate escape costs nothing but that character.
    void loneSurrogateReadsAsReplacement() {
        m_server->route("POST", "/v2/list",
                        jsonResponse(R"({"results":[{"title":"a\ud800b"},{"title":"\udc00"},)"
                                     R"({"title":"\ud83d\ude00"}],"pages":1})"));
        const auto out = runTask(Api::search(QStringLiteral("x"), 1));
        QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
        const Json &results = (*out.value)["results"];
        // The letters on either side survive; one replacement character stands for the lone half.
        QCOMPARE(textOf(results[0], "title"), QStringLiteral("a\uFFFDb"));
        QCOMPARE(textOf(results[1], "title"), QStringLiteral("\uFFFD"));
        // These four bytes are the UTF-8 form of U+1F600, the character the pair stands for:
        // replacing lone halves must not break up pairs.
        QCOMPARE(textOf(results[2], "title"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    }

    // Stale entries are dropped when a new answer is stored; fresh ones stay.
    void storingDropsStaleEntries() {
        m_server->route("GET", "/v2/channels", jsonResponse(R"({"channels":[]})"));
        m_server->route("GET", "/v2/categories", jsonResponse(R"({"categories":[]})"));
        m_server->route("POST", "/v2/item", jsonResponse(R"({"id":5})"));
        QVERIFY(runTask(Api::channels()).ok());
        m_now += 300'000'000;
        QVERIFY(runTask(Api::categories()).ok());
        m_now += 400'000'000; // channels 11:40 min old, categories 6:40 min
        // Growing old does not remove an entry by itself: channels is stale but still listed. The
        // keys come sorted, since categories was stored later and stands first.
        QCOMPARE(Api::cacheKeysForTesting(),
                 QStringList({QStringLiteral("G:/categories"), QStringLiteral("G:/channels")}));
        // Storing this answer is what triggers the clearing of channels, which is past ten
        // minutes, while categories is not.
        QVERIFY(runTask(Api::item(5)).ok());
        QCOMPARE(Api::cacheKeysForTesting(), QStringList({QStringLiteral("G:/categories"),
                                                          QStringLiteral("P:/item:id=5&countaufruf=1")}));
        // What callers see is unchanged: categories still come from the cache.
        QVERIFY(runTask(Api::categories()).ok());
        QCOMPARE(m_server->countRequests("/v2/categories"), 1);
    }

    void overlappingRequestsAreNotMerged() {
        m_server->route("GET", "/v2/categories", jsonResponse(R"({"categories":[]})"));
        // A QCoro task starts running when it is called, so both requests are under way before
        // either is awaited. The second call finds nothing stored yet and sends its own request.
        auto a = Api::categories();
        auto b = Api::categories();
        QVERIFY(runTask(std::move(a)).ok());
        QVERIFY(runTask(std::move(b)).ok());
        QCOMPARE(m_server->countRequests("/v2/categories"), 2);
    }

    void connectionRefusedFails() {
        // Listens for a moment to get a port number from the system and closes again, so that
        // nothing should answer there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // Works on a copy of the current settings, which keeps the key; otherwise the check that
        // the message lacks it would prove nothing.
        Settings s = Settings::current();
        s.apiBase = QStringLiteral("http://127.0.0.1:%1/v2").arg(port);
        s.siteBase = QStringLiteral("http://127.0.0.1:%1").arg(port);
        Settings::setCurrent(s);
        const auto out = runTask(Api::channels());
        QVERIFY(!out.ok());
        QVERIFY(!out.error->contains(kKey));
        // The rating uses siteBase, which is why both addresses were changed above.
        QVERIFY(!runTask(Api::rate(1, 4)).ok());
    }

    // A redirect to another origin is refused, so the key never leaves; one
    // within the origin is followed.
    void redirects() {
        // A second server on the same host has another port and is therefore another origin. It
        // would answer with a proper list, so a redirect that was followed would show as a success
        // with id 99.
        HttpFixture other;
        QVERIFY(other.listen());
        other.setHandler([](const auto &) { return jsonResponse(R"({"channels":[{"id":99}]})"); });
        Response away;
        away.status = 302;
        away.headers = {{"Location", (other.baseUrl() + QStringLiteral("/v2/channels")).toUtf8()}};
        m_server->route("GET", "/v2/channels", away);
        const auto out = runTask(Api::channels());
        QVERIFY(!out.ok());
        QVERIFY(!out.error->contains(kKey));
        // Not even a request without the key may arrive: the redirect is turned down before
        // anything is sent.
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(Api::cacheKeysForTesting().isEmpty());

        Response within;
        within.status = 302;
        within.headers = {
            {"Location", (m_server->baseUrl() + QStringLiteral("/v2/categories-moved")).toUtf8()}};
        m_server->route("GET", "/v2/categories", within);
        m_server->route("GET", "/v2/categories-moved", jsonResponse(R"({"categories":[{"name":"Doku"}]})"));
        const auto moved = runTask(Api::categories());
        QVERIFY2(moved.ok(), qPrintable(moved.error.value_or(QString())));
        QCOMPARE(*moved.value, Json::parse(R"([{"name":"Doku"}])"));
        // The last request is the one to the new address; within the origin the key goes along.
        QCOMPARE(m_server->requests().last().headers.value("apikey"), kKey.toUtf8());
    }

    void overTls() {
        HttpFixture secure;
        QVERIFY(secure.listenTls());
        QVERIFY(secure.baseUrl().startsWith(QStringLiteral("https://")));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = conf;
        // Lets the client accept the certificate of the fixture, which the system's own
        // authorities do not vouch for.
        conf.addCaCertificates(HttpFixture::testAuthority());
        QSslConfiguration::setDefaultConfiguration(conf);
        useServer(secure);
        secure.route("GET", "/v2/channels", jsonResponse(R"({"channels":[{"id":4,"name":"Vier"}]})"));
        const auto out = runTask(Api::channels());
        // The default configuration holds for the whole process. It is restored before the checks,
        // because a failing check returns at once and would leave the test authority in place.
        QSslConfiguration::setDefaultConfiguration(before);
        QVERIFY2(out.ok(), qPrintable(out.error.value_or(QString())));
        QCOMPARE(*out.value, Json::parse(R"([{"id":4,"name":"Vier"}])"));
        QCOMPARE(secure.requests().value(0).headers.value("apikey"), kKey.toUtf8());
    }

    void rateBody_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<double>("rating");
        QTest::addColumn<QByteArray>("body");
        // A whole rating is sent with one decimal, so 4 becomes "4.0".
        QTest::newRow("4 → 4.0") << qint64(12) << 4.0 << QByteArray("id=12&rate=4.0");
        QTest::newRow("3.5") << qint64(12) << 3.5 << QByteArray("id=12&rate=3.5");
        QTest::newRow("0") << qint64(1) << 0.0 << QByteArray("id=1&rate=0.0");
        // The shortest digits that read back as the same double: 0.1 stays "0.1", while 1/3 needs
        // sixteen digits.
        QTest::newRow("0.1 shortest") << qint64(7) << 0.1 << QByteArray("id=7&rate=0.1");
        QTest::newRow("4.25") << qint64(7) << 4.25 << QByteArray("id=7&rate=4.25");
        QTest::newRow("1/3") << qint64(7) << 1.0 / 3 << QByteArray("id=7&rate=0.3333333333333333");
        QTest::newRow("negative id") << qint64(-3) << 5.0 << QByteArray("id=-3&rate=5.0");
    }

    void rateBody() {
        QFETCH(qint64, id);
        QFETCH(double, rating);
        QFETCH(QByteArray, body);
        Response r;
        r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        r.body = "danke";
        m_server->route("POST", "/rating", r);
        const auto out = runTask(Api::rate(id, rating));
        // A failed call has no value and gives an empty text here, so it fails the comparison
        // instead of reading an empty optional.
        QCOMPARE(out.value.value_or(QString()), QStringLiteral("danke"));
        QCOMPARE(m_server->requests().size(), 1);
        const auto req = m_server->requests().first();
        // Straight at the root of the site, not below the /v2 of the content requests.
        QCOMPARE(req.path, QByteArray("/rating"));
        QCOMPARE(req.body, body);
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!req.headers.contains("apikey"));
    }

    // Any status is an answer; rating twice sends twice; no time limit applies.
    void rateAnswers() {
        // The answer takes 400 ms, so the rating would fail here if this limit for content
        // requests applied to it.
        Api::setTimeoutMs(100);
        Response r;
        r.status = 500;
        r.headers = {{"Content-Type", "text/plain"}};
        // The header names no charset, so the single byte E4 has to be read as Latin-1 for the ä
        // to come out.
        r.body = QString::fromUtf8("Fehler ä").toLatin1();
        r.delayBeforeHeadMs = 400;
        m_server->route("POST", "/rating", r);
        const auto first = runTask(Api::rate(12, 4));
        QCOMPARE(first.value.value_or(QString()), QString::fromUtf8("Fehler ä"));
        const auto second = runTask(Api::rate(12, 4));
        QVERIFY(second.ok());
        QCOMPARE(m_server->countRequests("/rating"), 2);
        QVERIFY(Api::cacheKeysForTesting().isEmpty());
    }

    // A site that never answers the rating ends it at the rating's own limit.
    void rateGivesUpOnSilence() {
        // Looks at the default before lowering it, so this line relies on no earlier test having
        // left another value.
        QCOMPARE(Api::rateTimeoutMs(), 60'000);
        Api::setRateTimeoutMs(200);
        Response r;
        r.neverAnswer = true;
        m_server->route("POST", "/rating", r);
        QElapsedTimer elapsed;
        elapsed.start();
        // Used without runTask() so that the task can be polled: a rating that hangs fails after 5
        // s instead of blocking the run. Once it is ready, waitFor() below just hands over the
        // result.
        auto task = kirondo::test::captureOutcome(Api::rate(12, 4));
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 5000);
        const auto out = QCoro::waitFor(task);
        // init() resets the limit for content requests but not this one.
        Api::setRateTimeoutMs(60'000);
        QVERIFY(!out.ok());
        QVERIFY2(out.error->contains(QStringLiteral("time-out")), qPrintable(*out.error));
        // Rules out a call that failed at once for another reason; 150 leaves the timer some slack
        // below 200.
        QVERIFY(elapsed.elapsed() >= 150);
    }

    void rateUndecodableBodyFails() {
        Response r;
        // The body is plain ASCII and would read in nearly any encoding, so the unknown charset
        // name alone makes the call fail. A rating accepts any status, but not a text it cannot
        // decode.
        r.headers = {{"Content-Type", "text/plain; charset=x-no-such-set"}};
        r.body = "ok";
        m_server->route("POST", "/rating", r);
        QVERIFY(!runTask(Api::rate(1, 1)).ok());
    }
};

// Runs the tests with a QCoreApplication: the network code gets its event loop and no display is
// needed.
QTEST_GUILESS_MAIN(TestApi)
#include "test_api.moc"
