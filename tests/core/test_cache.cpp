// The stored channel and category lists: the 30-day rule, refetching, what is
// written back, and refreshes that fail halfway.
#include "core/api.h"
#include "core/cache.h"
#include "core/clock.h"
#include "core/settings.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "task_outcome.h"

#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kirondo;
using kirondo::test::FakePreferenceStore;
using kirondo::test::HttpFixture;
using kirondo::test::jsonResponse;
using kirondo::test::Response;

namespace {
// The clock is pinned to this moment, in milliseconds, so ages and the written "ts" can be
// compared exactly.
constexpr qint64 kNowMs = 1'700'000'000'000;
// The qint64 type matters for the products below: 30 * kDayMs is 2,592,000,000, which no longer
// fits a 32-bit int.
constexpr qint64 kDayMs = 86'400'000;

// Served by the fixture; the extra keys must survive storing and reading.
const char *kServedChannels =
    R"({"channels":[{"id":1,"name":"Das Erste","logo":"x.png","extra":{"a":[1,2.5]}},)"
    R"({"id":2,"name":"ZDF"}]})";
// Served and stored lists hold different records, so an assertion on the content also tells
// whether the network or the store supplied it. The served text wraps its list in an object, while
// the stored text is the bare list.
const char *kServedCategories = R"({"categories":[{"name":"Doku","count":3}]})";
const char *kStoredChannels = R"([{"id":9,"name":"Gespeichert"}])";
const char *kStoredCategories = R"([{"name":"Krimi"}])";

// Gives the bare list that the cache is expected to hold, without the wrapping object. Returning
// by value is required, because the parsed document is a temporary that dies at the end of the
// statement.
Json served(const char *answer, const char *member) { return Json::parse(answer)[member]; }

// Runs an event loop until the task is done, so a test can read the cache on the next line. The
// task is taken by value and moved on because QCoro tasks cannot be copied.
void waitFor(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
} // namespace

// Each test prepares a fake preference store and a local HTTP server, runs the cache's start-up or
// refresh, and then checks the lists in memory, the number of requests per path and the keys
// written. The cache, the settings and the clock are process-wide, so init() resets them before
// each test and data row. Values preloaded with put() do not count as writes; writes() and
// writtenKeys() show just what the cache itself stored.
class TestCache : public QObject {
    Q_OBJECT

    HttpFixture *m_server = nullptr;
    // Shared with the installed fakes, so the tests can preload values, inject failures and
    // inspect what was written. The pointer stays valid in tests that uninstall the fakes early.
    std::shared_ptr<FakePreferenceStore> m_prefs;

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row, so every row starts
    // with empty lists, a new store and a server whose request counts begin at zero.
    void init() {
        Api::clearCacheForTesting();
        Cache::setForTesting(Json::array(), Json::array());
        // The source reports microseconds while "ts" is kept in milliseconds, hence the factor
        // 1000. A test that moves the clock must apply the same factor.
        clock::setSourceForTesting([] { return kNowMs * 1000; });
        m_prefs = test::installFakes().prefs;
        m_server = new HttpFixture(this);
        QVERIFY(m_server->listen());
        m_server->route("GET", "/v2/channels", jsonResponse(kServedChannels));
        m_server->route("GET", "/v2/categories", jsonResponse(kServedCategories));
        // Built from defaults instead of from the current settings, so a serviceIdentity set by an
        // earlier row does not carry over.
        Settings s;
        s.apiBase = m_server->baseUrl() + QStringLiteral("/v2");
        s.apiKey = QStringLiteral("key!");
        s.siteBase = m_server->baseUrl();
        Settings::setCurrent(s);
    }

    // Runs after a failed test too, since a failing QVERIFY or QCOMPARE just returns from the test
    // function. It therefore has to cope with tests that have already uninstalled the fakes or
    // deleted the server.
    void cleanup() {
        clock::setSourceForTesting({});
        test::uninstallFakes();
        m_prefs.reset();
        delete m_server;
        // Without this, the next delete could hit a dangling pointer if init() stopped before
        // creating a new server.
        m_server = nullptr;
    }

    // The "ch" and "cat" columns are QVariant so that a missing key (invalid variant) can be told
    // from a present but empty or corrupt text.
    void thirtyDayRule_data() {
        QTest::addColumn<bool>("hasTs");
        QTest::addColumn<qint64>("ageMs"); // now minus "ts"
        QTest::addColumn<QVariant>("ch");  // stored text, or invalid: missing
        QTest::addColumn<QVariant>("cat");
        QTest::addColumn<bool>("fetches");
        const QVariant ch = QString::fromUtf8(kStoredChannels);
        const QVariant cat = QString::fromUtf8(kStoredCategories);
        // The stored copy is this service's (see serviceIdentity for the others).

        QTest::newRow("29 days") << true << 29 * kDayMs << ch << cat << false;
        // This row and the next pin the limit to the millisecond: an age of 2,591,999,999 ms is
        // still used, 2,592,000,000 ms is refetched.
        QTest::newRow("30 days less 1 ms") << true << 30 * kDayMs - 1 << ch << cat << false;
        QTest::newRow("30 days") << true << 30 * kDayMs << ch << cat << true;
        QTest::newRow("400 days") << true << 400 * kDayMs << ch << cat << true;
        // A negative age puts "ts" at now plus five days. Such a copy counts as fresh, so a clock
        // that was set back does not cause a refetch.
        QTest::newRow("ts in the future") << true << -5 * kDayMs << ch << cat << false;
        QTest::newRow("ts far in the future") << true << -kNowMs * 100 << ch << cat << false;
        // The age is a filler here; the test body ignores it when hasTs is false.
        QTest::newRow("no ts") << false << qint64(0) << ch << cat << true;
        // One missing or unreadable half is enough to fetch both lists; the test expects one
        // request to each path in these rows.
        QTest::newRow("ch present, cat missing") << true << kDayMs << ch << QVariant() << true;
        QTest::newRow("ch missing, cat present") << true << kDayMs << QVariant() << cat << true;
        QTest::newRow("corrupt ch") << true << kDayMs << QVariant(QStringLiteral("[{\"id\":")) << cat << true;
        // Valid JSON, but an object where a list is needed, so successful parsing alone does not
        // make the stored copy usable.
        QTest::newRow("ch not a list")
            << true << kDayMs << QVariant(QStringLiteral("{\"id\":1}")) << cat << true;
        QTest::newRow("corrupt cat") << true << kDayMs << ch << QVariant(QStringLiteral("nope")) << true;
        // An empty list is a valid stored answer and must not be mistaken for a missing one, or a
        // service without entries would be asked at each start.
        QTest::newRow("empty lists are fine")
            << true << kDayMs << QVariant(QStringLiteral("[]")) << QVariant(QStringLiteral("[]")) << false;
    }

    void thirtyDayRule() {
        QFETCH(bool, hasTs);
        QFETCH(qint64, ageMs);
        QFETCH(QVariant, ch);
        QFETCH(QVariant, cat);
        QFETCH(bool, fetches);
        // An age of 29 days gives a "ts" of now minus 2,505,600,000 ms; a negative age gives one
        // later than now.
        if (hasTs) m_prefs->put(QStringLiteral("ts"), kNowMs - ageMs);
        if (ch.isValid()) m_prefs->put(QStringLiteral("ch"), ch.toString());
        if (cat.isValid()) m_prefs->put(QStringLiteral("cat"), cat.toString());
        // Matches the current address, and no identity is set, so the service check passes and the
        // row's age and texts alone decide.
        m_prefs->put(QStringLiteral("src"), Settings::current().apiBase);

        waitFor(Cache::init());

        QCOMPARE(m_server->countRequests("/v2/channels"), fetches ? 1 : 0);
        QCOMPARE(m_server->countRequests("/v2/categories"), fetches ? 1 : 0);
        if (!fetches) {
            QCOMPARE(Cache::ch(), Json::parse(ch.toString().toStdString()));
            QCOMPARE(Cache::cat(), Json::parse(cat.toString().toStdString()));
            // Using the stored copy must not renew "ts"; otherwise regular starts would keep
            // pushing the 30-day limit ahead.
            QVERIFY(m_prefs->writes().isEmpty());
            return;
        }
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        QCOMPARE(Cache::cat(), served(kServedCategories, "categories"));
        // The comparison includes the order, so moving a write inside the refresh breaks this
        // check even when the same keys are stored.
        QCOMPARE(m_prefs->writtenKeys(), (QStringList{"ch", "cat", "src", "ts"}));
        // Milliseconds as a 64-bit integer. Storing the raw clock reading would give a number 1000
        // times larger.
        QCOMPARE(m_prefs->values.value(QStringLiteral("ts")), FakePreferenceStore::Value(kNowMs));
        QCOMPARE(m_prefs->values.value(QStringLiteral("src")),
                 FakePreferenceStore::Value(Settings::current().apiBase));
    }

    // A stored copy is used only when the service that gave it answers now:
    // the identity the program sets, or the content address when it sets none.
    void serviceIdentity_data() {
        QTest::addColumn<QString>("identity"); // Settings::serviceIdentity now
        QTest::addColumn<QVariant>("src");     // stored, or invalid: missing
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("fetches");
        QTest::addColumn<QString>("written"); // "src" written by the refresh
        const QString local = QStringLiteral("local:/data/index.db|LIST-2");
        // Placeholder for the real address. QtTest calls the data function before init(), so this
        // row's server does not exist yet; the test body substitutes the address later.
        const QString apiBase = QStringLiteral("<apiBase>");
        QTest::newRow("same identity, fresh") << local << QVariant(local) << kDayMs << false << "";
        QTest::newRow("same identity, 29 days") << local << QVariant(local) << 29 * kDayMs << false << "";
        // A matching identity does not extend the age limit: both conditions must hold for the
        // stored copy to be used.
        QTest::newRow("same identity, 30 days") << local << QVariant(local) << 30 * kDayMs << true << local;
        // The identities differ just in the part after the bar, so the whole text has to be
        // compared, not the file path alone.
        QTest::newRow("another list of the same index")
            << local << QVariant(QStringLiteral("local:/data/index.db|LIST-1")) << kDayMs << true << local;
        // The stored "src" is the current address, yet it does not match: once an identity is set,
        // the address no longer counts.
        QTest::newRow("the demo's lists") << local << QVariant(apiBase) << kDayMs << true << local;
        QTest::newRow("no src") << local << QVariant() << kDayMs << true << local;
        QTest::newRow("no identity set: the address counts")
            << QString() << QVariant(apiBase) << kDayMs << false << "";
        QTest::newRow("no identity set, other address")
            << QString() << QVariant(QStringLiteral("https://elsewhere.example/v2")) << kDayMs << true
            << apiBase;
        QTest::newRow("no identity set, no src") << QString() << QVariant() << kDayMs << true << apiBase;
        // A stored number must be handled as a mismatch and replaced by the proper text, not end
        // the start-up with an error.
        QTest::newRow("src not a text") << local << QVariant(qint64(7)) << kDayMs << true << local;
    }

    void serviceIdentity() {
        QFETCH(QString, identity);
        QFETCH(QVariant, src);
        QFETCH(qint64, ageMs);
        QFETCH(bool, fetches);
        QFETCH(QString, written);
        // Works on a copy of what init() set, so the address of the running server is kept and
        // just the identity changes.
        Settings s = Settings::current();
        s.serviceIdentity = identity;
        Settings::setCurrent(s);
        const auto resolve = [&](const QString &v) {
            return v == QLatin1String("<apiBase>") ? s.apiBase : v;
        };
        m_prefs->put(QStringLiteral("ts"), kNowMs - ageMs);
        m_prefs->put(QStringLiteral("ch"), QString::fromUtf8(kStoredChannels));
        m_prefs->put(QStringLiteral("cat"), QString::fromUtf8(kStoredCategories));
        // The type is checked explicitly because QVariant would also convert the number 7 to text,
        // and the wrong-type row would then store a string. An invalid variant falls through both
        // branches and leaves the key missing.
        if (src.typeId() == QMetaType::QString)
            m_prefs->put(QStringLiteral("src"), resolve(src.toString()));
        else if (src.isValid())
            m_prefs->put(QStringLiteral("src"), src.toLongLong());

        waitFor(Cache::init());

        QCOMPARE(m_server->countRequests("/v2/channels"), fetches ? 1 : 0);
        QCOMPARE(m_server->countRequests("/v2/categories"), fetches ? 1 : 0);
        if (!fetches) {
            QCOMPARE(Cache::ch(), Json::parse(kStoredChannels));
            QVERIFY(m_prefs->writes().isEmpty());
            return;
        }
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        QCOMPARE(m_prefs->writtenKeys(), (QStringList{"ch", "cat", "src", "ts"}));
        // With an identity the refresh records that text; without one it records the address. For
        // "no identity set, no src" the placeholder resolves to the fixture's address.
        QCOMPARE(m_prefs->values.value(QStringLiteral("src")), FakePreferenceStore::Value(resolve(written)));
    }

    // The stored text is the list re-encoded, every key kept in order; a later
    // start reads back the same records without a request.
    void storedCopyKeepsEveryKey() {
        waitFor(Cache::init());
        // std::get throws when the value holds another type, so this also checks that the list was
        // stored as text.
        const QString stored = std::get<QString>(m_prefs->values.value(QStringLiteral("ch")));
        QCOMPARE(stored, QString::fromUtf8(served(kServedChannels, "channels").dump()));
        // Alphabetical order would put "extra" before "logo", so this fails if the JSON type is
        // exchanged for one that sorts its keys.
        QVERIFY(stored.indexOf(QStringLiteral("\"logo\"")) < stored.indexOf(QStringLiteral("\"extra\"")));
        QCOMPARE(std::get<QString>(m_prefs->values.value(QStringLiteral("cat"))),
                 QStringLiteral(R"([{"name":"Doku","count":3}])"));

        // Emptying the lists in memory makes the store the source of what the second start shows.
        // Clearing the Api cache as well keeps a cached answer from hiding a repeated fetch from
        // the request count.
        Cache::setForTesting(Json::array(), Json::array());
        Api::clearCacheForTesting();
        clock::setSourceForTesting([] { return (kNowMs + 29 * kDayMs) * 1000; });
        waitFor(Cache::init());
        // Still the one request of the first start, since 29 days is below the limit.
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        QCOMPARE(Cache::ch()[0]["extra"]["a"][1].get<double>(), 2.5);
    }

    // The umlauts and ß take two bytes in UTF-8 and the euro sign three, so a Latin-1 conversion
    // on the way into or out of the store would show up in the name.
    void nonAsciiNamesSurviveTheStore() {
        m_server->route(
            "GET", "/v2/channels",
            jsonResponse(QString::fromUtf8(R"({"channels":[{"id":3,"name":"Schöne Grüße €"}]})").toUtf8()));
        waitFor(Cache::init());
        // Forces the second start to rebuild the list from the stored text; the unchanged request
        // count confirms that it did.
        Cache::setForTesting(Json::array(), Json::array());
        waitFor(Cache::init()); // fresh copy now
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
        QCOMPARE(Cache::chName(Json(3)), QString::fromUtf8("Schöne Grüße €"));
    }

    // A store that fails costs persistence but not the lists: start-up must still complete with
    // what the service delivers.
    void unavailableStoreStillFetches() {
        m_prefs->failAll = true;
        waitFor(Cache::init());
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        QCOMPARE(Cache::cat(), served(kServedCategories, "categories"));
        QVERIFY(m_prefs->writes().isEmpty());
    }

    void noStoreRegistered() {
        // cleanup() calls this a second time, so uninstalling has to stay harmless when nothing is
        // installed.
        test::uninstallFakes();
        waitFor(Cache::init());
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
    }

    void wrongTypedTsRefetches() {
        m_prefs->put(QStringLiteral("ts"), QStringLiteral("yesterday"));
        m_prefs->put(QStringLiteral("ch"), QString::fromUtf8(kStoredChannels));
        m_prefs->put(QStringLiteral("cat"), QString::fromUtf8(kStoredCategories));
        waitFor(Cache::init());
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
    }

    // One failed write does not keep the others from happening.
    void failedWriteIsIgnored() {
        m_prefs->failKeys = {QStringLiteral("ch")};
        waitFor(Cache::init());
        // "ts" is stamped even though "ch" was not stored. The next start still recovers, because
        // a missing "ch" leads to a refetch whatever the age, as in the thirtyDayRule rows.
        QCOMPARE(m_prefs->writtenKeys(), (QStringList{"cat", "src", "ts"}));
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
    }

    // Channels arrive, categories fail: the new channel list stays, the old
    // category list stays, nothing is stored.
    void halfFailedRefresh() {
        m_prefs->put(QStringLiteral("ts"), kNowMs - 40 * kDayMs);
        m_prefs->put(QStringLiteral("ch"), QString::fromUtf8(kStoredChannels));
        m_prefs->put(QStringLiteral("cat"), QString::fromUtf8(kStoredCategories));
        // Differs from both the stored and the served categories, so the check below can tell that
        // the list in memory was left alone and not replaced from the expired copy.
        const Json oldCat = Json::parse(R"([{"name":"vorher"}])");
        Cache::setForTesting(Json::array(), oldCat);
        m_server->route("GET", "/v2/categories", jsonResponse("{}", 500));

        waitFor(Cache::init());

        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        QCOMPARE(Cache::cat(), oldCat);
        // Storing waits until both lists have arrived. Writing the channels early would pair new
        // channels with old categories in the store.
        QVERIFY(m_prefs->writes().isEmpty());
        // The old "ts" has to stay: at 40 days it is past the limit, which is one reason for the
        // next start to try again. A new stamp would hide the failure for 30 days.
        QCOMPARE(m_prefs->values.value(QStringLiteral("ts")),
                 FakePreferenceStore::Value(kNowMs - 40 * kDayMs));
        QCOMPARE(m_prefs->values.value(QStringLiteral("ch")),
                 FakePreferenceStore::Value(QString::fromUtf8(kStoredChannels)));

        // The next start tries again and completes.
        m_server->route("GET", "/v2/categories", jsonResponse(kServedCategories));
        Api::clearCacheForTesting();
        waitFor(Cache::init());
        QCOMPARE(Cache::cat(), served(kServedCategories, "categories"));
        // A single set of keys, because the failed attempt above added none.
        QCOMPARE(m_prefs->writtenKeys(), (QStringList{"ch", "cat", "src", "ts"}));
    }

    void channelsFailFirst() {
        const Json oldCh = Json::parse(R"([{"id":1,"name":"alt"}])");
        Cache::setForTesting(oldCh, Json::array());
        // Valid JSON without the expected "channels" object counts as a failure, just like an HTTP
        // error, and must not empty the list in memory.
        m_server->route("GET", "/v2/channels", jsonResponse("[]"));
        waitFor(Cache::refresh());
        QCOMPARE(Cache::ch(), oldCh);
        // The categories are requested after the channels have succeeded, so a failure in the
        // first step ends the refresh there.
        QCOMPARE(m_server->countRequests("/v2/categories"), 0);
        QVERIFY(m_prefs->writes().isEmpty());
    }

    // A readable stored channel list is kept when the category list is
    // unreadable and the network is gone as well.
    void storedChannelsKeptWhenEverythingElseFails() {
        m_prefs->put(QStringLiteral("ts"), kNowMs - kDayMs);
        m_prefs->put(QStringLiteral("ch"), QString::fromUtf8(kStoredChannels));
        m_prefs->put(QStringLiteral("cat"), QStringLiteral("{broken"));
        m_prefs->put(QStringLiteral("src"), Settings::current().apiBase);
        // The two routes from init() are replaced as well as the general handler, so neither path
        // can still deliver a list.
        m_server->setHandler([](const auto &) { return jsonResponse("{}", 503); });
        m_server->route("GET", "/v2/channels", jsonResponse("{}", 503));
        m_server->route("GET", "/v2/categories", jsonResponse("{}", 503));

        waitFor(Cache::init());

        QCOMPARE(Cache::ch(), Json::parse(kStoredChannels));
        // The unreadable half ends up as an empty list, not as null or a partly parsed value.
        QCOMPARE(Cache::cat(), Json::array());
        QCOMPARE(Cache::chName(Json(9)), QStringLiteral("Gespeichert"));
        QVERIFY(m_prefs->writes().isEmpty());
    }

    // An item names a channel the list does not know: the channel list is
    // fetched again, once in the run, and the views hear of it.
    void unknownChannelFetchesTheListOnce_data() {
        QTest::addColumn<bool>("storedIsThisServices");
        QTest::newRow("stored copy of this service") << true;
        QTest::newRow("stored copy of another") << false;
    }
    void unknownChannelFetchesTheListOnce() {
        QFETCH(bool, storedIsThisServices);
        const char *withSeven = R"({"channels":[{"id":1,"name":"Eins"},{"id":7,"name":"Sieben"}]})";
        m_server->route("GET", "/v2/channels", jsonResponse(withSeven));
        // Differs from the list in memory, so a later write of "ch" is visible as a change of the
        // stored text.
        m_prefs->put(QStringLiteral("ch"), QStringLiteral("[]"));
        m_prefs->put(QStringLiteral("src"), storedIsThisServices
                                                ? Settings::current().apiBase
                                                : QStringLiteral("https://other.example/v2"));
        Cache::setForTesting(Json::parse(R"([{"id":1,"name":"Eins"}])"), Json::array());
        // The counter is compared before and after, because its absolute value depends on what ran
        // earlier in the process.
        const int generation = Cache::changed().value();

        // The lookup cannot wait for the network: it returns a placeholder made from the id at
        // once and starts the fetch on the side.
        QCOMPARE(Cache::chName(Json(7)), QStringLiteral("Sender 7"));
        QVERIFY(Cache::fetching());
        // The id may also come as text. It gets the same placeholder, and the count below shows
        // that it starts no second request.
        QCOMPARE(Cache::chName(Json("7")), QStringLiteral("Sender 7"));
        QCOMPARE(Cache::changed().value(), generation); // nothing arrives inside the call
        // Keeps the event loop running until the answer has been processed; a plain QCOMPARE would
        // still see the placeholder.
        QTRY_COMPARE(Cache::chName(Json(7)), QStringLiteral("Sieben"));
        QVERIFY(!Cache::fetching());
        QVERIFY(Cache::changed().value() > generation);
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
        QCOMPARE(m_server->countRequests("/v2/categories"), 0);
        // Kept for the next start only where the stored copy is this service's.
        if (storedIsThisServices) {
            // "ts" and "src" are not touched: this fetch renews one list, so the age of the whole
            // stored copy must not start over.
            QCOMPARE(m_prefs->writtenKeys(), QStringList{"ch"});
            QCOMPARE(std::get<QString>(m_prefs->values.value(QStringLiteral("ch"))),
                     QString::fromStdString(Json::parse(withSeven)["channels"].dump()));
        } else {
            QVERIFY(m_prefs->writes().isEmpty());
        }

        // Another unknown id: the one fetch of the run is used.
        Api::clearCacheForTesting();
        QCOMPARE(Cache::chName(Json(8)), QStringLiteral("Sender 8"));
        QVERIFY(!Cache::fetching());
        // Absence can be checked only after the event loop has had time to send a stray request;
        // without the wait the count would pass too early.
        QTest::qWait(50);
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
    }

    // No unknown-channel fetch while the list is being fetched anyway.
    void unknownChannelWhileFetching() {
        Response slow = jsonResponse(kServedChannels);
        // Holds the answer back so that the refresh is still under way when the unknown id is
        // looked up.
        slow.delayBeforeHeadMs = 100;
        m_server->route("GET", "/v2/channels", slow);
        // QCoro tasks start running when called and not when awaited, so the fetch is already
        // under way on the next line. The task is kept to be awaited below.
        auto refresh = Cache::refresh();
        QVERIFY(Cache::fetching());
        QCOMPARE(Cache::chName(Json(42)), QStringLiteral("Sender 42"));
        waitFor(std::move(refresh));
        QTest::qWait(50);
        QCOMPARE(m_server->countRequests("/v2/channels"), 1);
        QCOMPARE(Cache::chName(Json(2)), QStringLiteral("ZDF"));
    }

    // The start-up fetch failed (the service was still reading its list): the
    // next successful content answer has both lists fetched again.
    void failedStartUpFetchRetriedWhenTheServiceAnswers() {
        const QByteArray importing = R"({"error":"importing","importing":true,"progress":0.5})";
        m_server->route("GET", "/v2/channels", jsonResponse(importing, 503));
        m_server->route("GET", "/v2/categories", jsonResponse(importing, 503));
        m_server->route("POST", "/v2/popular", jsonResponse(importing, 503));
        waitFor(Cache::init());
        QCOMPARE(Cache::ch(), Json::array());
        QVERIFY(!Cache::fetching());

        // Still importing: a failed answer starts nothing.
        QVERIFY(!test::runTask(Api::popular(1)).ok());
        QVERIFY(!Cache::fetching());

        m_server->route("GET", "/v2/channels", jsonResponse(kServedChannels));
        m_server->route("GET", "/v2/categories", jsonResponse(kServedCategories));
        m_server->route("POST", "/v2/popular", jsonResponse(R"({"results":[]})"));
        const int generation = Cache::changed().value();
        QVERIFY(test::runTask(Api::popular(1)).ok());
        QVERIFY(Cache::fetching());
        // Categories are fetched after the channels, so once they are here the channel list can be
        // compared without waiting.
        QTRY_COMPARE(Cache::cat(), served(kServedCategories, "categories"));
        QCOMPARE(Cache::ch(), served(kServedChannels, "channels"));
        // Waited for separately, because the lists can be visible before the refresh has finished;
        // the written keys are checked after that.
        QTRY_VERIFY(!Cache::fetching());
        QVERIFY(Cache::changed().value() > generation);
        QCOMPARE(m_prefs->writtenKeys(), (QStringList{"ch", "cat", "src", "ts"}));
        // One failed request at start-up and one from the retry.
        QCOMPARE(m_server->countRequests("/v2/channels"), 2);

        // Complete now: later answers fetch nothing more.
        QVERIFY(test::runTask(Api::popular(2)).ok());
        QTest::qWait(50);
        QCOMPARE(m_server->countRequests("/v2/channels"), 2);
        QCOMPARE(m_server->countRequests("/v2/categories"), 1); // the failed start never got that far
    }

    void noStoreNoNetwork() {
        test::uninstallFakes();
        // Nulled right after the delete because cleanup() deletes the pointer again, which does
        // nothing for null.
        delete m_server;
        m_server = nullptr;
        Settings s = Settings::current();
        s.apiBase = QStringLiteral("http://127.0.0.1:1/v2");
        Settings::setCurrent(s);
        // With neither source available start-up must still finish, leaving empty lists and
        // placeholder names that the views can show.
        waitFor(Cache::init());
        QCOMPARE(Cache::ch(), Json::array());
        QCOMPARE(Cache::cat(), Json::array());
        QCOMPARE(Cache::chName(Json(17)), QStringLiteral("Sender 17"));
    }
};

QTEST_GUILESS_MAIN(TestCache)
#include "test_cache.moc"
