// The remote configuration record and its load at start.
#include "core/ads.h"
#include "core/error.h"
#include "core/settings.h"
#include "support/http_fixture.h"

#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kirondo;
using kirondo::test::HttpFixture;
using kirondo::test::jsonResponse;
using kirondo::test::Response;

namespace {

// The banner mixes true and false so that a value read into the wrong member can show, and the
// "unknown" object must not spoil the record. fullConfig() spells out the same record and has to
// change together with this text.
const char *kFull = R"({"ads_enabled":true,
  "banner":{"home":true,"search":false,"detail":true,"sender":true,"program":false,"category":true},
  "interstitials":{"enabled":true,"frequency":9},
  "ad_units":{"banner_android":"ba","banner_ios":"bi","interstitial_android":"ia","interstitial_ios":"ii"},
  "about_html":"<h1>Über</h1>","unknown":{"x":1}})";

// The braces fill members by position, so the six banner values follow the order home, search,
// detail, sender, program, category of kFull.
AdConfig fullConfig() {
    AdConfig c;
    c.ads_enabled = true;
    c.banner = {true, false, true, true, false, true};
    c.interstitials = {true, 9};
    c.ad_units = {QStringLiteral("ba"), QStringLiteral("bi"), QStringLiteral("ia"), QStringLiteral("ii")};
    c.about_html = QString::fromUtf8("<h1>Über</h1>");
    return c;
}

// Makes a refused record a plain nullopt that a table row can ask for. Only Error is caught; text
// that is not JSON at all would leave through the parser's own exception, so the rows must hold
// well-formed JSON.
std::optional<AdConfig> tryFromJson(const QByteArray &json) {
    try {
        return AdConfig::fromJson(Json::parse(json.toStdString()));
    } catch (const Error &) {
        return std::nullopt;
    }
}

} // namespace

// Checks how a record is read from JSON and how Ads::loadCfg() replaces or keeps the shared
// configuration. That configuration and the Settings belong to the whole process, so init() sets
// them again before each test and each data row.
class TestAds : public QObject {
    Q_OBJECT

    HttpFixture *m_server = nullptr;

private Q_SLOTS:
    void init() {
        Ads::setCfgForTesting(AdConfig{});
        m_server = new HttpFixture(this);
        QVERIFY(m_server->listen());
        Settings s;
        s.apiBase = m_server->baseUrl() + QStringLiteral("/v2");
        // Set so that loadReplacesConfig() can prove the key is not sent along with the
        // configuration request.
        s.apiKey = QStringLiteral("secret!");
        // Without the /v2 of apiBase: the tests route "/app_config.json" at the root of the
        // server.
        s.siteBase = m_server->baseUrl();
        Settings::setCurrent(s);
    }

    void cleanup() {
        delete m_server;
        m_server = nullptr;
    }

    void initialRecord() {
        const AdConfig c;
        QVERIFY(!c.ads_enabled);
        QVERIFY(!c.banner.home && !c.banner.search && !c.banner.detail && !c.banner.sender &&
                !c.banner.program && !c.banner.category);
        QVERIFY(!c.interstitials.enabled);
        QCOMPARE(c.interstitials.frequency, qint64(5));
        QVERIFY(c.ad_units.banner_android.isEmpty() && c.ad_units.banner_ios.isEmpty() &&
                c.ad_units.interstitial_android.isEmpty() && c.ad_units.interstitial_ios.isEmpty());
        QVERIFY(c.about_html.isEmpty());
        // Holds because init() has just put an initial record in place.
        QVERIFY(Ads::cfg() == c);
    }

    void fullFile() { QVERIFY(tryFromJson(kFull) == fullConfig()); }

    // Each row: a file and whether it is usable; usable rows also give the
    // fields that differ from the initial record.
    void typesTable_data() {
        QTest::addColumn<QByteArray>("json");
        // When this is false, typesTable() stops after checking it, so the remaining columns of
        // such a row are fillers.
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qint64>("frequency");
        QTest::addColumn<bool>("anyBanner");
        QTest::addColumn<QString>("about");
        QTest::newRow("{}") << QByteArray("{}") << true << qint64(5) << false << "";
        // null counts as a missing member for a switch, an object, a number and a text alike.
        QTest::newRow("nulls everywhere")
            << QByteArray(
                   R"({"ads_enabled":null,"banner":null,"interstitials":{"frequency":null},"about_html":null})")
            << true << qint64(5) << false << "";
        QTest::newRow("no frequency")
            << QByteArray(R"({"interstitials":{"enabled":true}})") << true << qint64(5) << false << "";
        // A given 0 is kept; the default of 5 stands in for a missing or null frequency, not for
        // zero.
        QTest::newRow("frequency 0") << QByteArray(R"({"interstitials":{"frequency":0}})") << true
                                     << qint64(0) << false << "";
        QTest::newRow("no banner object")
            << QByteArray(R"({"ads_enabled":true,"about_html":"x"})") << true << qint64(5) << false << "x";
        QTest::newRow("one banner") << QByteArray(R"({"banner":{"sender":true}})") << true << qint64(5)
                                    << true << "";
        // Unknown members are not checked for their type either: "tv" holds text where the known
        // banner members need a bool.
        QTest::newRow("unknown members ignored")
            << QByteArray(R"({"whatever":[1],"banner":{"tv":"x"}})") << true << qint64(5) << false << "";
        // One member of the wrong type makes the whole record unusable, even though about_html is
        // fine.
        QTest::newRow("ads_enabled as text")
            << QByteArray(R"({"ads_enabled":"true","about_html":"x"})") << false << qint64(5) << false << "";
        QTest::newRow("ads_enabled as 1")
            << QByteArray(R"({"ads_enabled":1})") << false << qint64(5) << false << "";
        QTest::newRow("banner not an object")
            << QByteArray(R"({"banner":true,"about_html":"x"})") << false << qint64(5) << false << "";
        QTest::newRow("banner is a list")
            << QByteArray(R"({"banner":[]})") << false << qint64(5) << false << "";
        QTest::newRow("banner member as text")
            << QByteArray(R"({"banner":{"home":"yes"}})") << false << qint64(5) << false << "";
        QTest::newRow("frequency as text")
            << QByteArray(R"({"interstitials":{"frequency":"5"}})") << false << qint64(5) << false << "";
        // The parser keeps 5.0 as a floating-point number, and the frequency accepts integers
        // alone, although the value is whole.
        QTest::newRow("frequency real")
            << QByteArray(R"({"interstitials":{"frequency":5.0}})") << false << qint64(5) << false << "";
        QTest::newRow("enabled as number")
            << QByteArray(R"({"interstitials":{"enabled":0}})") << false << qint64(5) << false << "";
        QTest::newRow("ad unit as number")
            << QByteArray(R"({"ad_units":{"banner_ios":7}})") << false << qint64(5) << false << "";
        QTest::newRow("ad_units as text")
            << QByteArray(R"({"ad_units":"x"})") << false << qint64(5) << false << "";
        QTest::newRow("about_html as object")
            << QByteArray(R"({"about_html":{"de":"x"}})") << false << qint64(5) << false << "";
        QTest::newRow("not an object") << QByteArray("[]") << false << qint64(5) << false << "";
    }

    void typesTable() {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        QFETCH(qint64, frequency);
        QFETCH(bool, anyBanner);
        QFETCH(QString, about);
        const auto c = tryFromJson(json);
        QCOMPARE(c.has_value(), usable);
        // Must come before the lines below, which read through c: it is empty in the unusable
        // rows.
        if (!usable) return;
        QCOMPARE(c->interstitials.frequency, frequency);
        const auto &b = c->banner;
        // Tells that some banner is on but not which one; fullFile() compares the members one by
        // one.
        QCOMPARE(b.home || b.search || b.detail || b.sender || b.program || b.category, anyBanner);
        QCOMPARE(c->about_html, about);
    }

    void loadReplacesConfig() {
        Response r = jsonResponse(QByteArray(kFull));
        m_server->route("GET", "/app_config.json", r);
        QCoro::waitFor(Ads::loadCfg());
        QVERIFY(Ads::cfg() == fullConfig());
        // value(0) gives an empty request if none arrived, so the comparison of the method fails
        // instead of reading past the list.
        const auto req = m_server->requests().value(0);
        QCOMPARE(req.method, QByteArray("GET"));
        QVERIFY(!req.headers.contains("apikey"));
    }

    // Unusable answers leave the previous record in place.
    void unusableAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // The body would be usable on its own, so this row shows that the status decides.
        QTest::newRow("404") << 404 << QByteArray("application/json") << QByteArray(R"({"about_html":"x"})");
        QTest::newRow("not JSON") << 200 << QByteArray("application/json") << QByteArray("<html>");
        QTest::newRow("array") << 200 << QByteArray("application/json")
                               << QByteArray(R"([{"about_html":"x"}])");
        QTest::newRow("wrong type") << 200 << QByteArray("application/json")
                                    << QByteArray(R"({"ads_enabled":"true","about_html":"x"})");
        QTest::newRow("unknown charset")
            << 200 << QByteArray("application/json; charset=x-none") << QByteArray(R"({"about_html":"x"})");
        QTest::newRow("nested 60000 deep")
            << 200 << QByteArray("application/json")
            << R"({"about_html":"x","banner":)" + QByteArray("[").repeated(60000) +
                   QByteArray("]").repeated(60000) + "}";
    }

    void unusableAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // Starts from a full record because a load that wrongly fell back to the defaults would go
        // unnoticed with an initial one.
        const AdConfig before = fullConfig();
        Ads::setCfgForTesting(before);
        Response r;
        r.status = status;
        r.headers = {{"Content-Type", contentType}};
        r.body = body;
        m_server->route("GET", "/app_config.json", r);
        QCoro::waitFor(Ads::loadCfg());
        // Proves that the answer was really fetched and then turned down.
        QCOMPARE(m_server->countRequests("/app_config.json"), 1);
        QVERIFY(Ads::cfg() == before);
    }

    void latin1WithoutCharset() {
        Response r;
        r.headers = {{"Content-Type", "text/plain"}};
        // In Latin-1 ü is the single byte FC and ß is DF, which do not form valid UTF-8 here. The
        // text comes out right only if a text/plain answer without a charset is read as Latin-1.
        r.body = QString::fromUtf8(R"({"about_html":"Grüße"})").toLatin1();
        m_server->route("GET", "/app_config.json", r);
        QCoro::waitFor(Ads::loadCfg());
        QCOMPARE(Ads::cfg().about_html, QString::fromUtf8("Grüße"));
    }

    // A site that takes the connection and never answers must not hold up the
    // start: the load gives up at its limit and keeps the configuration.
    void silentSiteGivesUp() {
        Ads::setTimeoutMs(200);
        Response r;
        r.neverAnswer = true;
        m_server->route("GET", "/app_config.json", r);
        const AdConfig before = fullConfig();
        Ads::setCfgForTesting(before);
        QElapsedTimer elapsed;
        elapsed.start();
        // Kept as a task instead of being handed to waitFor(), so the wait has a bound: a load
        // that hangs fails the test after 5 s.
        QCoro::Task<> load = Ads::loadCfg();
        QTRY_VERIFY_WITH_TIMEOUT(load.isReady(), 5000);
        // Somewhat below the limit of 200 ms to allow for coarse timers, yet enough to catch a
        // load that gave up at once.
        QVERIFY(elapsed.elapsed() >= 150);
        QCOMPARE(m_server->countRequests("/app_config.json"), 1);
        QVERIFY(Ads::cfg() == before);
        // init() does not reset the limit, and defaultLimit() expects 15 s.
        Ads::setTimeoutMs(15'000);
    }

    void defaultLimit() { QCOMPARE(Ads::timeoutMs(), 15'000); }

    void noConnectionKeepsConfig() {
        Settings s = Settings::current();
        // Nothing is expected to listen on port 1, so the connection itself fails and no answer of
        // any kind arrives.
        s.siteBase = QStringLiteral("http://127.0.0.1:1");
        Settings::setCurrent(s);
        QCoro::waitFor(Ads::loadCfg());
        QVERIFY(Ads::cfg() == AdConfig{});
    }
};

QTEST_GUILESS_MAIN(TestAds)
#include "test_ads.moc"
