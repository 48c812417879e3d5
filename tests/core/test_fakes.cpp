// The platform fakes behave like the services they stand for: the other
// tests lean on their failure switches and logs.
#include "core/error.h"
#include "core/platform/services.h"
#include "support/fakes.h"

#include <QtTest>

using namespace kirondo;
using namespace kirondo::test;

namespace {
// Exercises each fake service directly and then through the platform registry, pinning what its
// failure switches do and what its logs keep. The direct tests set a switch, call the service and
// compare the log, because the fakes differ in whether a failed call is recorded. The registry
// test checks that installFakes() makes the platform accessors return those same objects and that
// uninstallFakes() makes them throw again. The helper below turns a thrown Error into true; an
// exception of another type passes through and fails the test.
bool throws(const std::function<void()> &f) {
    try {
        f();
    } catch (const Error &) {
        return true;
    }
    return false;
}
} // namespace

class TestFakes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs even after a failed check has left a test early, so installed fakes do not reach the
    // next one.
    void cleanup() { uninstallFakes(); }
    void preferenceTypes();
    void preferenceFailures_data();
    void preferenceFailures();
    void otherServices();
    void registry();
};

void TestFakes::preferenceTypes() {
    FakePreferenceStore p;
    // A key that was not stored gives no value and does not throw.
    QCOMPARE(p.getInt(QStringLiteral("ts")), std::nullopt);
    p.setInt(QStringLiteral("ts"), 7);
    p.setString(QStringLiteral("ch"), QStringLiteral("[]"));
    p.setBool(QStringLiteral("grid_mode"), false);
    p.put(QStringLiteral("seeded"), qint64(1)); // not a logged write
    QCOMPARE(p.getInt(QStringLiteral("ts")), std::optional<qint64>(7));
    QCOMPARE(p.getString(QStringLiteral("ch")), std::optional<QString>(QStringLiteral("[]")));
    QCOMPARE(p.getBool(QStringLiteral("grid_mode")), std::optional<bool>(false));
    // Asking for a stored value as another type throws instead of converting it.
    QVERIFY(throws([&] { p.getString(QStringLiteral("ts")); }));
    QVERIFY(throws([&] { p.getBool(QStringLiteral("ch")); }));
    QVERIFY(throws([&] { p.getInt(QStringLiteral("grid_mode")); }));
    // Keys are listed in the order of the set calls.
    QCOMPARE(p.writtenKeys(),
             (QStringList{QStringLiteral("ts"), QStringLiteral("ch"), QStringLiteral("grid_mode")}));
    QCOMPARE(p.writes().first().value, FakePreferenceStore::Value(qint64(7)));
    // One read of the missing key, three that matched and three that threw: failed reads are
    // counted too.
    QCOMPARE(p.reads(), 7);
}

void TestFakes::preferenceFailures_data() {
    QTest::addColumn<int>("mode"); // 0 failAll, 1 failReads, 2 failWrites, 3 failKeys
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<bool>("writesFail");
    QTest::newRow("failAll") << 0 << true << true;
    QTest::newRow("failReads") << 1 << true << false;
    QTest::newRow("failWrites") << 2 << false << true;
    QTest::newRow("failKeys") << 3 << true << true;
}

void TestFakes::preferenceFailures() {
    QFETCH(int, mode);
    QFETCH(bool, readsFail);
    QFETCH(bool, writesFail);
    FakePreferenceStore p;
    // Seeded with put, which bypasses the log, so the count of writes below covers only the set
    // call under test.
    p.put(QStringLiteral("k"), QStringLiteral("old"));
    p.put(QStringLiteral("other"), true);
    if (mode == 0) p.failAll = true;
    if (mode == 1) p.failReads = true;
    if (mode == 2) p.failWrites = true;
    if (mode == 3) p.failKeys = {QStringLiteral("k")};
    QCOMPARE(throws([&] { p.getString(QStringLiteral("k")); }), readsFail);
    QCOMPARE(throws([&] { p.setString(QStringLiteral("k"), QStringLiteral("new")); }), writesFail);
    // Looks into the stored values directly, since getString would throw in the rows where reads
    // fail.
    QCOMPARE(std::get<QString>(p.values.value(QStringLiteral("k"))),
             writesFail ? QStringLiteral("old") : QStringLiteral("new"));
    // A failed write leaves neither a changed value nor a log entry.
    QCOMPARE(p.writes().size(), writesFail ? 0 : 1);
    // failKeys spares the other keys.
    QCOMPARE(throws([&] { p.getBool(QStringLiteral("other")); }), mode != 3 && readsFail);
}

void TestFakes::otherServices() {
    FakeUrlOpener u;
    QVERIFY(u.open(QUrl(QStringLiteral("https://x"))));
    u.result = false;
    QVERIFY(!u.open(QUrl(QStringLiteral("file:///tmp"))));
    u.fail = true;
    QVERIFY(throws([&] { u.open(QUrl(QStringLiteral("https://y"))); }));
    // The refused and the throwing call are logged as well, so this counts attempts.
    QCOMPARE(u.opened.size(), 3);

    FakeFolderChooser c;
    // No answer set stands for a dialog closed without a choice; the folder offered is recorded
    // all the same.
    QCOMPARE(c.chooseFolder(QStringLiteral("/a")), std::nullopt);
    c.answer = QStringLiteral("/b");
    QCOMPARE(c.chooseFolder(QStringLiteral("/c")), std::optional<QString>(QStringLiteral("/b")));
    QCOMPARE(c.initialFolders, (QStringList{QStringLiteral("/a"), QStringLiteral("/c")}));

    FakeShareSheet s;
    s.share(QStringLiteral("t"));
    s.fail = true;
    QVERIFY(throws([&] { s.share(QStringLiteral("u")); }));
    // Unlike the address opener, the share sheet records only what went through, so the failed
    // text is missing.
    QCOMPARE(s.texts, QStringList{QStringLiteral("t")});

    FakeStoreReview r;
    QVERIFY(r.isAvailable());
    r.requestReview();
    r.failRequest = true;
    QVERIFY(throws([&] { r.requestReview(); }));
    // The failed request is not counted. Availability checks have a counter of their own.
    QCOMPARE(r.requests, 1);
    QCOMPARE(r.checks, 1);

    FakeStandardFolders f;
    QCOMPARE(f.downloadsFolder(), std::nullopt);
    f.folder = QStringLiteral("/d");
    QCOMPARE(f.downloadsFolder(), std::optional<QString>(QStringLiteral("/d")));
    f.fail = true;
    QVERIFY(throws([&] { f.downloadsFolder(); }));
}

void TestFakes::registry() {
    // With nothing installed the accessor throws, so a test that forgets installFakes() fails at
    // once.
    QVERIFY(throws([] { platform::preferenceStore(); }));
    const Fakes fakes = installFakes();
    platform::preferenceStore().setInt(QStringLiteral("launch_count"), 1);
    QCOMPARE(fakes.prefs->writtenKeys(), QStringList{QStringLiteral("launch_count")});
    platform::urlOpener().open(QUrl(QStringLiteral("https://z")));
    QCOMPARE(fakes.urlOpener->opened.size(), 1);
    // Compares addresses, because an equal but separate object would leave the test watching the
    // wrong log.
    QCOMPARE(&platform::folderChooser(), fakes.folderChooser.get());
    QCOMPARE(&platform::shareSheet(), fakes.shareSheet.get());
    QCOMPARE(&platform::storeReview(), fakes.storeReview.get());
    QCOMPARE(&platform::standardFolders(), fakes.standardFolders.get());
    // The local fakes still hold the objects here, so the throw below comes from the emptied
    // registry and not from their destruction.
    uninstallFakes();
    QVERIFY(throws([] { platform::storeReview(); }));
}

QTEST_GUILESS_MAIN(TestFakes)
#include "test_fakes.moc"
