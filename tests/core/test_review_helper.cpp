// When the store's rating prompt is requested.
#include "core/clock.h"
#include "core/error.h"
#include "core/review_helper.h"
#include "support/fakes.h"

#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kirondo;
using kirondo::test::FakePreferenceStore;
using Value = FakePreferenceStore::Value;

namespace {
// Checks when a program start leads to the store's rating prompt. Each test seeds a fake
// preference store, sets a fake clock and runs ReviewHelper::maybeRequestReview() to its end
// through start(). A start first raises launch_count; from the fifth on, and at least 60 days
// after review_last_asked_ms, it checks the service, sends the request and stores the time. The
// tests then read the stored values and the counters of the fake service, which init() renews for
// each test and row.
constexpr qint64 kNowMs = 1'700'000'000'000;
constexpr qint64 kHourMs = 3'600'000;
// 86,400,000 ms. The type has to stay 64 bits wide, since 60 days are already 5,184,000,000 ms and
// exceed a 32-bit int.
constexpr qint64 kDayMs = 24 * kHourMs;

// Reads everything, refuses to store the time of the request.
class StampRefusingStore : public FakePreferenceStore {
public:
    // Throws before the base class stores anything, so the key stays absent. Other keys pass
    // through, which lets the launch count be written first.
    void setInt(const QString &key, qint64 value) override {
        if (key == u"review_last_asked_ms") throw Error(QStringLiteral("refused"));
        FakePreferenceStore::setInt(key, value);
    }
};
} // namespace

class TestReviewHelper : public QObject {
    Q_OBJECT

    test::Fakes m_fakes;
    // The clock source works in microseconds while the stored times are in milliseconds, hence the
    // factor 1000 wherever this is set.
    qint64 m_nowMicros = kNowMs * 1000;

    // Blocks until the coroutine has finished, so the checks after it see the final state.
    void start() { QCoro::waitFor(ReviewHelper::maybeRequestReview()); }

private Q_SLOTS:
    void init() {
        m_fakes = test::installFakes();
        m_nowMicros = kNowMs * 1000;
        // The lambda reads the member on each call, so a test can move the time by assigning
        // m_nowMicros, without installing a new source.
        clock::setSourceForTesting([this] { return m_nowMicros; });
    }

    void cleanup() {
        // The source holds a pointer to this object and must not stay installed after the test.
        clock::setSourceForTesting({});
        test::uninstallFakes();
    }

    void firstStartsNeverAsk() {
        for (qint64 n = 1; n <= 4; ++n) {
            start();
            QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("launch_count")), Value(n));
            QCOMPARE(m_fakes.storeReview->requests, 0);
            // Below five starts the service is not even asked whether it is available.
            QCOMPARE(m_fakes.storeReview->checks, 0);
        }
        start();
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("launch_count")), Value(qint64(5)));
        QCOMPARE(m_fakes.storeReview->requests, 1);
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("review_last_asked_ms")), Value(kNowMs));
        // The order matters: each start writes the count, and the time follows only after the
        // request, once in five starts.
        QCOMPARE(m_fakes.prefs->writtenKeys(),
                 (QStringList{"launch_count", "launch_count", "launch_count", "launch_count", "launch_count",
                              "review_last_asked_ms"}));

        // The 6th start on the same day does not ask again.
        start();
        QCOMPARE(m_fakes.storeReview->requests, 1);
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("launch_count")), Value(qint64(6)));
    }

    // Stored count 4 or more, last request some time ago (0: never).
    void schedule_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("lastAskedMs"); // absolute, 0 never, -1 missing
        QTest::addColumn<bool>("asks");
        QTest::newRow("5th start, never asked") << qint64(4) << qint64(-1) << true;
        QTest::newRow("5th start, stored 0") << qint64(4) << qint64(0) << true;
        QTest::newRow("4th start") << qint64(3) << qint64(-1) << false;
        // The stored count of 20 is well past the threshold, so from here on only the time
        // decides.
        QTest::newRow("59 days 23 hours ago") << qint64(20) << kNowMs - 59 * kDayMs - 23 * kHourMs << false;
        // Elapsed are 5,183,999,999 ms, one too few. The next row has exactly 5,184,000,000 and
        // asks, so the limit itself is included.
        QTest::newRow("1 ms short of 60 days") << qint64(20) << kNowMs - 60 * kDayMs + 1 << false;
        QTest::newRow("60 days ago") << qint64(20) << kNowMs - 60 * kDayMs << true;
        QTest::newRow("a year ago") << qint64(20) << kNowMs - 365 * kDayMs << true;
        // The elapsed time is negative here. It must count as too recent, not as a reason to ask.
        QTest::newRow("an hour in the future") << qint64(20) << kNowMs + kHourMs << false;
        QTest::newRow("30 days in the future") << qint64(20) << kNowMs + 30 * kDayMs << false;
        QTest::newRow("epoch + 1 ms") << qint64(20) << qint64(1) << true;
    }

    void schedule() {
        QFETCH(qint64, count);
        QFETCH(qint64, lastAskedMs);
        QFETCH(bool, asks);
        m_fakes.prefs->put(QStringLiteral("launch_count"), count);
        if (lastAskedMs >= 0) m_fakes.prefs->put(QStringLiteral("review_last_asked_ms"), lastAskedMs);
        start();
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("launch_count")), Value(count + 1));
        QCOMPARE(m_fakes.storeReview->requests, asks ? 1 : 0);
        // Without a request the stored time must stay untouched, and a missing one must stay
        // missing rather than be written as 0.
        if (asks)
            QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("review_last_asked_ms")), Value(kNowMs));
        else if (lastAskedMs >= 0)
            QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("review_last_asked_ms")), Value(lastAskedMs));
        else
            QVERIFY(!m_fakes.prefs->contains(QStringLiteral("review_last_asked_ms")));
    }

    // A request in the future blocks until 60 days after that instant.
    void futureTimestampBlocksUntilSixtyDaysAfterIt() {
        const qint64 future = kNowMs + 10 * kDayMs;
        m_fakes.prefs->put(QStringLiteral("launch_count"), qint64(9));
        m_fakes.prefs->put(QStringLiteral("review_last_asked_ms"), future);
        // One millisecond before the limit. As the stored time lies 10 days ahead of kNowMs, the
        // wait ends 70 days after kNowMs.
        m_nowMicros = (future + 60 * kDayMs - 1) * 1000;
        start();
        QCOMPARE(m_fakes.storeReview->requests, 0);
        m_nowMicros = (future + 60 * kDayMs) * 1000;
        start();
        QCOMPARE(m_fakes.storeReview->requests, 1);
    }

    void unavailableServiceKeepsTimestamp() {
        m_fakes.prefs->put(QStringLiteral("launch_count"), qint64(7));
        m_fakes.prefs->put(QStringLiteral("review_last_asked_ms"), kNowMs - 90 * kDayMs);
        m_fakes.storeReview->available = false;
        start();
        QCOMPARE(m_fakes.storeReview->checks, 1);
        QCOMPARE(m_fakes.storeReview->requests, 0);
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("review_last_asked_ms")),
                 Value(kNowMs - 90 * kDayMs));
        // Only the count is written. Storing the time as well would block the prompt for 60 days
        // although nobody was asked.
        QCOMPARE(m_fakes.prefs->writtenKeys(), QStringList{"launch_count"});

        // Next start, service available: asks.
        m_fakes.storeReview->available = true;
        // The second start raises the count from 8 to 9 and asks at once, because the old time is
        // still 90 days back.
        start();
        QCOMPARE(m_fakes.storeReview->requests, 1);
        QCOMPARE(m_fakes.prefs->values.value(QStringLiteral("launch_count")), Value(qint64(9)));
    }

    // Each failure ends the run: what was stored before stays, nothing after.
    void failuresEndSilently_data() {
        QTest::addColumn<QString>("failure");
        // "counted" tells whether launch_count rises from 10 to 11, "requested" whether the fake
        // service counted a request.
        QTest::addColumn<bool>("counted");
        QTest::addColumn<bool>("requested");
        QTest::newRow("store unavailable") << "store" << false << false;
        QTest::newRow("count cannot be written") << "countWrite" << false << false;
        QTest::newRow("count of another type") << "countType" << false << false;
        QTest::newRow("no review service") << "noService" << true << false;
        QTest::newRow("availability check throws") << "check" << true << false;
        QTest::newRow("request throws") << "request" << true << false;
        QTest::newRow("time cannot be written") << "stampWrite" << true << true;
    }

    void failuresEndSilently() {
        QFETCH(QString, failure);
        QFETCH(bool, counted);
        QFETCH(bool, requested);
        // The store has to be swapped before the reference below is taken and the count is seeded,
        // and both the handle and the platform must point to the new one.
        if (failure == u"stampWrite") {
            m_fakes.prefs = std::make_shared<StampRefusingStore>();
            platform::setPreferenceStore(m_fakes.prefs);
        }
        auto &prefs = *m_fakes.prefs;
        // With 10 starts and no stored time a request would be due, so only the chosen failure can
        // stop it. The count is seeded before the failure switches are set.
        prefs.put(QStringLiteral("launch_count"), qint64(10));
        if (failure == u"store") prefs.failAll = true;
        if (failure == u"countWrite") prefs.failWrites = true;
        if (failure == u"countType") prefs.put(QStringLiteral("launch_count"), QStringLiteral("10"));
        // Only the platform loses the service; m_fakes keeps the fake, so its request counter can
        // still be read below.
        if (failure == u"noService") platform::setStoreReview(nullptr);
        if (failure == u"check") m_fakes.storeReview->failCheck = true;
        if (failure == u"request") m_fakes.storeReview->failRequest = true;
        // No exception is expected here, so errors from the store and the service have to be
        // handled inside the coroutine.
        start();
        if (failure != u"countType")
            QCOMPARE(prefs.values.value(QStringLiteral("launch_count")), Value(qint64(counted ? 11 : 10)));
        else
            QCOMPARE(prefs.values.value(QStringLiteral("launch_count")), Value(QStringLiteral("10")));
        QCOMPARE(m_fakes.storeReview->requests, requested ? 1 : 0);
        // Holds for "stampWrite" too: the request went out, but its time could not be stored.
        QVERIFY(!prefs.contains(QStringLiteral("review_last_asked_ms")));
    }
};

QTEST_GUILESS_MAIN(TestReviewHelper)
#include "test_review_helper.moc"
