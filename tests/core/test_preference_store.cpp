// The desktop preference store: typed values that survive a restart, reads
// of another type fail, and a damaged or unwritable file fails cleanly.
#include "core/error.h"
#include "core/platform/json_preference_store.h"
#include "wire/json.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using kirondo::Error;
using kirondo::Json;
using kirondo::platform::JsonPreferenceStore;

namespace {

using Value = std::variant<QString, qint64, bool>;

// The type held in the variant picks the setter, and with it the type name that is stored. A
// variant holds one alternative at a time, so one of the three lines runs.
void setValue(JsonPreferenceStore &s, const QString &key, const Value &v) {
    if (const auto *t = std::get_if<QString>(&v)) s.setString(key, *t);
    if (const auto *i = std::get_if<qint64>(&v)) s.setInt(key, *i);
    if (const auto *b = std::get_if<bool>(&v)) s.setBool(key, *b);
}

// Reads key as the given type ("string", "int", "bool"); nullopt when missing.
std::optional<Value> getAs(JsonPreferenceStore &s, const QString &key, const QString &type) {
    // A name other than "string" or "int" is read as bool. A type mismatch is not handled here:
    // the store's Error passes through to the caller.
    if (type == QLatin1String("string")) {
        if (auto v = s.getString(key)) return Value(*v);
    } else if (type == QLatin1String("int")) {
        if (auto v = s.getInt(key)) return Value(*v);
    } else if (auto v = s.getBool(key)) {
        return Value(*v);
    }
    return std::nullopt;
}

// Runs f and reports whether it threw an Error; other exceptions pass through. The message is
// written only when an Error was caught, so callers should check the result first.
bool throws(const std::function<void()> &f, QString *message = nullptr) {
    try {
        f();
    } catch (const Error &e) {
        if (message) *message = e.message();
        return true;
    }
    return false;
}

// A file that cannot be opened gives the same empty array as an empty file. Where that difference
// matters, the caller needs a check of its own, such as QFile::exists.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, because a fresh temporary directory does not have them. The
// file is closed on return, so the bytes are in place before a store opens it.
void writeAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure this leaves the helper, not the test that called it; the test is marked as failed
    // but runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A store whose file holds ts=1, and another program holding the file's lock.
struct StoreBehindLock {
    // Members are destroyed in reverse order, so the lock below is released before the store goes
    // away, even when a test returns early.
    JsonPreferenceStore s;
    QByteArray before; // the file's bytes
    QLockFile other;
    bool locked = false;
    // The lock path must be the one the store itself locks, the file's path plus ".lock"; with
    // another name the store would never be held up.
    explicit StoreBehindLock(const QString &path)
        : s(path)
        , other(path + QStringLiteral(".lock")) {
        // The first write has to be finished before the lock is taken, or it would be stuck behind
        // that lock itself.
        s.setInt(QStringLiteral("ts"), 1);
        s.waitForWrites();
        before = readAll(path);
        // Does not wait for the lock. The result is kept in a field so that the test can check it
        // and stop.
        locked = other.tryLock(0);
    }
};

} // namespace

// Lets the variant be used as a test data column. It has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Value)

class TestPreferenceStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so no row sees
    // files from another.
    void init();
    void roundTrip_data();
    void roundTrip();
    void missing();
    void wrongTypeThrows_data();
    void wrongTypeThrows();
    void foreignEntriesThrow_data();
    void foreignEntriesThrow();
    void writesKeepOtherKeys();
    void failedWriteLeavesOldFile();
    void damagedFile_data();
    void damagedFile();
    void tooBigFileIsKept();
    void writesWaitForTheLock();
    void lockNeverFreed();
    void writesKeepTheirOrder();
    void twoStoresKeepEachOthersKeys();
    void unreadablePath();
    void unwritableFolder();
    void defaultLocation();

private:
    // Replacing the pointer destroys the previous directory object, which removes that directory
    // with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Neither of the two folders exists at first, so a store's first write has to create them.
    QString file() const { return m_dir->filePath(QStringLiteral("cfg/Kirondo/preferences.json")); }
};

void TestPreferenceStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPreferenceStore::roundTrip_data() {
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("type");
    QTest::newRow("text") << Value(QStringLiteral("/home/a/Downloads")) << QStringLiteral("string");
    // A stored empty text must come back as a value, not as missing. Qt treats null and empty
    // strings as equal, so the comparison does not depend on which of the two is returned.
    QTest::newRow("empty text") << Value(QString()) << QStringLiteral("string");
    QTest::newRow("unicode text") << Value(QStringLiteral("Grüße „Zitat\" \U0001F600 \\ \n \""))
                                  << QStringLiteral("string");
    // Text that is itself JSON must stay text and not be merged into the file's structure.
    QTest::newRow("JSON as text") << Value(QStringLiteral(R"([{"id":1,"name":"Das Erste"}])"))
                                  << QStringLiteral("string");
    // Zero, like false below, must be told apart from a missing key.
    QTest::newRow("zero") << Value(qint64(0)) << QStringLiteral("int");
    // Needs more than 32 bits, so a narrower integer on the way would change it.
    QTest::newRow("epoch millis") << Value(qint64(1765870000123)) << QStringLiteral("int");
    QTest::newRow("negative") << Value(qint64(-42)) << QStringLiteral("int");
    // A detour through double would break this: 9223372036854775807 has no exact double and rounds
    // up to 9223372036854775808.
    QTest::newRow("int max") << Value(std::numeric_limits<qint64>::max()) << QStringLiteral("int");
    QTest::newRow("int min") << Value(std::numeric_limits<qint64>::min()) << QStringLiteral("int");
    QTest::newRow("true") << Value(true) << QStringLiteral("bool");
    QTest::newRow("false") << Value(false) << QStringLiteral("bool");
}

void TestPreferenceStore::roundTrip() {
    QFETCH(Value, value);
    QFETCH(QString, type);
    {
        // The store is destroyed at the end of this block without waitForWrites, so the test also
        // requires that a queued write is on disk by then.
        JsonPreferenceStore s(file());
        setValue(s, QStringLiteral("k"), value);
        QCOMPARE(getAs(s, QStringLiteral("k"), type), std::optional<Value>(value));
    }
    // A new store on the same file: the next run.
    JsonPreferenceStore next(file());
    QCOMPARE(getAs(next, QStringLiteral("k"), type), std::optional<Value>(value));
    // The file is plain JSON with the type beside the value.
    const Json all = Json::parse(readAll(file()).toStdString());
    QCOMPARE(QString::fromStdString(all["k"]["type"].get<std::string>()), type);
}

void TestPreferenceStore::missing() {
    JsonPreferenceStore s(file());
    QCOMPARE(s.getString(QStringLiteral("ch")), std::nullopt); // no file yet
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::nullopt);
    QCOMPARE(s.getBool(QStringLiteral("grid_mode")), std::nullopt);
    QVERIFY(!QFile::exists(file())); // reading creates nothing
    // Once the file exists, an absent key still reads as nullopt. Missing is a normal answer;
    // wrong type and damaged file are errors.
    s.setInt(QStringLiteral("ts"), 5);
    QCOMPARE(s.getString(QStringLiteral("ch")), std::nullopt);
    QCOMPARE(s.getBool(QStringLiteral("grid_mode")), std::nullopt);
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::optional<qint64>(5));
}

void TestPreferenceStore::wrongTypeThrows_data() {
    QTest::addColumn<Value>("stored");
    QTest::addColumn<QString>("readAs");
    // Nothing is converted, even where the text would parse as the wanted type.
    QTest::newRow("text as int") << Value(QStringLiteral("5")) << QStringLiteral("int");
    QTest::newRow("text as bool") << Value(QStringLiteral("true")) << QStringLiteral("bool");
    QTest::newRow("int as text") << Value(qint64(5)) << QStringLiteral("string");
    // 1 is not accepted as true, nor true as 1 in the next row.
    QTest::newRow("int as bool") << Value(qint64(1)) << QStringLiteral("bool");
    QTest::newRow("bool as int") << Value(true) << QStringLiteral("int");
    QTest::newRow("bool as text") << Value(false) << QStringLiteral("string");
}

void TestPreferenceStore::wrongTypeThrows() {
    QFETCH(Value, stored);
    QFETCH(QString, readAs);
    JsonPreferenceStore s(file());
    setValue(s, QStringLiteral("app_theme"), stored);
    QString message;
    // The value returned by getAs does not matter here. The message must name the key, so that a
    // failure can be traced to its entry.
    QVERIFY(throws([&] { getAs(s, QStringLiteral("app_theme"), readAs); }, &message));
    QVERIFY2(message.contains(QLatin1String("app_theme")), qPrintable(message));
    // The value itself is untouched.
    QCOMPARE(getAs(s, QStringLiteral("app_theme"),
                   QString::fromLatin1(stored.index() == 0   ? "string"
                                       : stored.index() == 1 ? "int"
                                                             : "bool")),
             std::optional<Value>(stored));
}

void TestPreferenceStore::foreignEntriesThrow_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("readAs");
    QTest::newRow("bare number") << QByteArray("5") << QStringLiteral("int");
    QTest::newRow("no type") << QByteArray(R"({"value": 5})") << QStringLiteral("int");
    QTest::newRow("no value") << QByteArray(R"({"type": "int"})") << QStringLiteral("int");
    // The type name alone is not enough: the JSON value must be of that type too.
    QTest::newRow("type and value disagree")
        << QByteArray(R"({"type": "int", "value": "5"})") << QStringLiteral("int");
    // Must fail rather than be cut to 1.
    QTest::newRow("real as int") << QByteArray(R"({"type": "int", "value": 1.5})") << QStringLiteral("int");
    // This is 2^64 - 1, above the largest qint64. Forced into a signed 64-bit integer it would
    // come out as -1.
    QTest::newRow("beyond 64 bits") << QByteArray(R"({"type": "int", "value": 18446744073709551615})")
                                    << QStringLiteral("int");
    QTest::newRow("unknown type") << QByteArray(R"({"type": "float", "value": 1})") << QStringLiteral("int");
    QTest::newRow("null value") << QByteArray(R"({"type": "string", "value": null})")
                                << QStringLiteral("string");
    QTest::newRow("number as bool") << QByteArray(R"({"type": "bool", "value": 1})")
                                    << QStringLiteral("bool");
}

void TestPreferenceStore::foreignEntriesThrow() {
    QFETCH(QByteArray, entry);
    QFETCH(QString, readAs);
    // The file as a whole is a valid object and only the entry k is wrong. So the error must stay
    // with that key, unlike in damagedFile, where reads of other keys fail too.
    writeAll(file(), R"({"ok": {"type": "int", "value": 3}, "k": )" + entry + "}");
    JsonPreferenceStore s(file());
    QVERIFY(throws([&] { getAs(s, QStringLiteral("k"), readAs); }));
    QCOMPARE(s.getInt(QStringLiteral("ok")), std::optional<qint64>(3)); // the rest stays readable
    s.setInt(QStringLiteral("k"), 9);                                   // and the entry can be replaced
    QCOMPARE(s.getInt(QStringLiteral("k")), std::optional<qint64>(9));
}

void TestPreferenceStore::writesKeepOtherKeys() {
    JsonPreferenceStore s(file());
    s.setString(QStringLiteral("ch"), QStringLiteral("[]"));
    s.setString(QStringLiteral("cat"), QStringLiteral("[1]"));
    s.setInt(QStringLiteral("ts"), 100);
    s.setInt(QStringLiteral("ts"), 200);
    s.setBool(QStringLiteral("ch"), true); // a new type replaces the old value
    // Has to come before the folder is listed below, since a write still running could have its
    // lock or temporary file there.
    s.waitForWrites();
    JsonPreferenceStore again(file());
    QCOMPARE(again.getString(QStringLiteral("cat")), std::optional<QString>(QStringLiteral("[1]")));
    QCOMPARE(again.getInt(QStringLiteral("ts")), std::optional<qint64>(200));
    QCOMPARE(again.getBool(QStringLiteral("ch")), std::optional<bool>(true));
    // The old text is gone, but the key exists with another type, so this is an error and not
    // nullopt.
    QVERIFY(throws([&] { again.getString(QStringLiteral("ch")); }));
    // Nothing but the file itself is left in its folder.
    QCOMPARE(QDir(QFileInfo(file()).absolutePath())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("preferences.json")});
}

void TestPreferenceStore::failedWriteLeavesOldFile() {
    JsonPreferenceStore s(file());
    s.setString(QStringLiteral("download_base_dir"), QStringLiteral("/data/old"));
    s.setInt(QStringLiteral("launch_count"), 4);
    // Puts the old values on disk before the failure is armed; otherwise the failure could hit one
    // of these writes.
    s.waitForWrites();
    const QByteArray before = readAll(file());
    // readAll gives an empty array for a file it cannot open, so without this check the later
    // comparison could pass on two failed reads.
    QVERIFY(!before.isEmpty());

    // Applies to one commit, so the write further down goes through again.
    s.failNextCommitForTesting();
    s.setString(QStringLiteral("download_base_dir"), QStringLiteral("/data/new"));
    // The setter only queues the write; the failure comes out here.
    QVERIFY(throws([&] { s.waitForWrites(); }));

    QCOMPARE(readAll(file()), before); // the old file, whole
    QCOMPARE(QDir(QFileInfo(file()).absolutePath())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("preferences.json")}); // no half-written file beside it
    // After the failure the store stops showing the new value and answers with what the file
    // holds.
    QCOMPARE(s.getString(QStringLiteral("download_base_dir")),
             std::optional<QString>(QStringLiteral("/data/old")));
    s.setInt(QStringLiteral("launch_count"), 5); // and the next write works again
    s.waitForWrites();
    // A separate store reads from disk, so this does not rest on what s holds in memory.
    QCOMPARE(JsonPreferenceStore(file()).getInt(QStringLiteral("launch_count")), std::optional<qint64>(5));
    // The failed write must not slip in with the later one: launch_count changes, the folder stays
    // /data/old.
    QCOMPARE(s.getString(QStringLiteral("download_base_dir")),
             std::optional<QString>(QStringLiteral("/data/old")));
}

void TestPreferenceStore::damagedFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{not json");
    QTest::newRow("cut short") << QByteArray(R"({"ts": {"type": "int", "va)");
    QTest::newRow("empty file") << QByteArray();
    // This row and the next are valid JSON, but the top level has to be an object.
    QTest::newRow("a list") << QByteArray(R"([{"type": "int", "value": 1}])");
    QTest::newRow("a text") << QByteArray(R"("ts")");
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    QTest::newRow("bad UTF-8") << QByteArray("{\"ts\": {\"type\": \"string\", \"value\": \"\xc3\x28\"}}");
    // Far deeper than any file of ours; copying such a value would overflow the stack.
    QTest::newRow("nested 60000 deep")
        << "{\"ts\": " + QByteArray("[").repeated(60000) + QByteArray("]").repeated(60000) + "}";
}

void TestPreferenceStore::damagedFile() {
    QFETCH(QByteArray, content);
    writeAll(file(), content);
    JsonPreferenceStore s(file());
    QString message;
    // A damaged file must throw for any key. Answering nullopt would look the same as a preference
    // that was never set.
    QVERIFY(throws([&] { s.getInt(QStringLiteral("ts")); }, &message));
    QVERIFY2(message.contains(QLatin1String("unavailable")), qPrintable(message));
    QVERIFY(throws([&] { s.getString(QStringLiteral("ch")); }));
    QVERIFY(throws([&] { s.getBool(QStringLiteral("grid_mode")); }));

    // The next write replaces it with a valid file holding just the new value,
    // and keeps the damaged bytes beside it.
    s.setInt(QStringLiteral("launch_count"), 1);
    // The file and its .bad copy are checked below, so the queued write has to be finished first.
    s.waitForWrites();
    QCOMPARE(s.getInt(QStringLiteral("launch_count")), std::optional<qint64>(1));
    // The damaged content is now out of the way, so an absent key reads as missing again instead
    // of throwing.
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::nullopt);
    const Json all = Json::parse(readAll(file()).toStdString());
    QVERIFY(all.is_object());
    QCOMPARE(all.size(), size_t(1));
    // Needed beside the comparison below: for the "empty file" row, readAll would return the same
    // empty array if the copy did not exist.
    QVERIFY(QFile::exists(file() + QStringLiteral(".bad")));
    QCOMPARE(readAll(file() + QStringLiteral(".bad")), content);
}

// A file the store cannot read whole is not damaged: no write may replace it.
void TestPreferenceStore::tooBigFileIsKept() {
    const QByteArray head = R"({"download_base_dir": {"type": "string", "value": "/data"}})";
    writeAll(file(), head);
    {
        QFile f(file());
        // Growing the file fills it with zero bytes after the valid entry. The block closes it
        // before the store opens the path.
        QVERIFY(f.resize(33 * 1024 * 1024)); // sparse: cheap to make
    }
    JsonPreferenceStore s(file());
    QVERIFY(throws([&] { s.getString(QStringLiteral("download_base_dir")); }));
    // Accepted without an error here, although reading has just failed; the refusal comes from
    // waitForWrites.
    s.setBool(QStringLiteral("grid_mode"), false);
    QString message;
    QVERIFY(throws([&] { s.waitForWrites(); }, &message));
    QVERIFY2(message.contains(QLatin1String("too big")), qPrintable(message));
    // The size and the first bytes show that the file was left alone, without loading all 33 MiB.
    QCOMPARE(QFileInfo(file()).size(), qint64(33 * 1024 * 1024));
    QFile f(file());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(head.size()), head);
    // Too big is not the same as damaged, so the file must not be set aside either.
    QVERIFY(!QFile::exists(file() + QStringLiteral(".bad")));
}

// Writes return before the disk is touched: while another program holds the
// lock, the file stays as it was, reads already see the new values, and the
// write lands once the lock is free.
void TestPreferenceStore::writesWaitForTheLock() {
    StoreBehindLock held(file());
    QVERIFY(held.locked);
    JsonPreferenceStore &s = held.s;
    s.setInt(QStringLiteral("ts"), 2);
    s.setString(QStringLiteral("app_theme"), QStringLiteral("dark"));
    // Queued values are visible through the store that took them. The second store below reads the
    // file and still gets 1, which also shows that reading does not need the lock.
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::optional<qint64>(2));
    QCOMPARE(s.getString(QStringLiteral("app_theme")), std::optional<QString>(QStringLiteral("dark")));
    QCOMPARE(readAll(file()), held.before);
    QCOMPARE(JsonPreferenceStore(file()).getInt(QStringLiteral("ts")), std::optional<qint64>(1));
    // Must come before waitForWrites: with the lock still held, the wait would end in the failure
    // that lockNeverFreed tests.
    held.other.unlock();

    s.waitForWrites();
    JsonPreferenceStore next(file());
    QCOMPARE(next.getInt(QStringLiteral("ts")), std::optional<qint64>(2));
    QCOMPARE(next.getString(QStringLiteral("app_theme")), std::optional<QString>(QStringLiteral("dark")));
}

// A lock that is never released makes the write fail and leaves the file alone.
void TestPreferenceStore::lockNeverFreed() {
    StoreBehindLock held(file());
    QVERIFY(held.locked);
    JsonPreferenceStore &s = held.s;
    // Set before the write is queued, so that the test gives up after 50 ms instead of the normal
    // timeout.
    s.setLockTimeoutMsForTesting(50);
    s.setInt(QStringLiteral("ts"), 2);
    QString message;
    QVERIFY(throws([&] { s.waitForWrites(); }, &message));
    QVERIFY2(message.contains(QLatin1String("locked")), qPrintable(message));
    QCOMPARE(readAll(file()), held.before);
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::optional<qint64>(1)); // the dropped write is gone
}

// Many writes in a row reach the file in the order of the calls.
void TestPreferenceStore::writesKeepTheirOrder() {
    JsonPreferenceStore s(file());
    // Each third round adds a second key. 300 is divisible by 3, so app_theme ends as "300".
    for (int i = 1; i <= 300; ++i) {
        s.setInt(QStringLiteral("launch_count"), i);
        if (i % 3 == 0) s.setString(QStringLiteral("app_theme"), QString::number(i));
        // Read while earlier writes may still be queued: the newest queued value has to win over
        // older ones and over the file.
        QCOMPARE(s.getInt(QStringLiteral("launch_count")), std::optional<qint64>(i));
    }
    // If an older int write landed after this one, the entry would be an int again and getBool
    // below would throw.
    s.setBool(QStringLiteral("launch_count"), true); // last of all: another type
    s.waitForWrites();
    JsonPreferenceStore next(file());
    QCOMPARE(next.getBool(QStringLiteral("launch_count")), std::optional<bool>(true));
    QCOMPARE(next.getString(QStringLiteral("app_theme")), std::optional<QString>(QStringLiteral("300")));
}

// Two stores on one file, as two running programs: neither loses the other's keys.
void TestPreferenceStore::twoStoresKeepEachOthersKeys() {
    // Both stores exist before the first write. A store that wrote back its own early copy of the
    // file would erase the other's keys, so each write has to build on the file's present content.
    JsonPreferenceStore a(file());
    JsonPreferenceStore b(file());
    for (int i = 0; i < 150; ++i) {
        a.setInt(QStringLiteral("a%1").arg(i), i);
        b.setInt(QStringLiteral("b%1").arg(i), i);
    }
    // Both queues must be empty before the file is read, since waiting on one store says nothing
    // about the other.
    a.waitForWrites();
    b.waitForWrites();
    JsonPreferenceStore next(file());
    for (int i = 0; i < 150; ++i) {
        QCOMPARE(next.getInt(QStringLiteral("a%1").arg(i)), std::optional<qint64>(i));
        QCOMPARE(next.getInt(QStringLiteral("b%1").arg(i)), std::optional<qint64>(i));
    }
}

void TestPreferenceStore::unreadablePath() {
    // A folder where the file should be: unreadable and unreplaceable, as root too.
    QVERIFY(QDir().mkpath(file()));
    JsonPreferenceStore s(file());
    // The path exists but cannot be read as a file, so this is an error. In unwritableFolder
    // nothing exists at the path, and the read gives nullopt.
    QVERIFY(throws([&] { s.getString(QStringLiteral("ch")); }));
    s.setString(QStringLiteral("ch"), QStringLiteral("[]"));
    QVERIFY(throws([&] { s.waitForWrites(); }));
    QVERIFY(QFileInfo(file()).isDir());
    // Setting aside is for damaged files; the folder must stay where it is.
    QVERIFY(!QFile::exists(file() + QStringLiteral(".bad")));
}

void TestPreferenceStore::unwritableFolder() {
    // The config folder's place is taken by a plain file, so no folder can be made.
    writeAll(m_dir->filePath(QStringLiteral("blocked")), "x");
    // The path leads through the plain file "blocked", so its parent folder cannot be created.
    const QString path = m_dir->filePath(QStringLiteral("blocked/Kirondo/preferences.json"));
    JsonPreferenceStore s(path);
    QCOMPARE(s.getInt(QStringLiteral("ts")), std::nullopt); // nothing stored, nothing to fail
    QString message;
    s.setInt(QStringLiteral("ts"), 1);
    QVERIFY(throws([&] { s.waitForWrites(); }, &message));
    QVERIFY(!message.isEmpty());
    // A second write after a failed one must report its own failure; the first report must not use
    // up or silence later ones.
    s.setBool(QStringLiteral("grid_mode"), true);
    QVERIFY(throws([&] { s.waitForWrites(); }));
    // The file in the way belongs to someone else and must not be replaced to make room for the
    // folder.
    QCOMPARE(readAll(m_dir->filePath(QStringLiteral("blocked"))), QByteArray("x"));
}

void TestPreferenceStore::defaultLocation() {
    // qgetenv gives a null array for an unset variable, which lets the end of the test tell unset
    // from set but empty.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const QString cfg = m_dir->filePath(QStringLiteral("xdg"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(cfg));
    QCOMPARE(JsonPreferenceStore::defaultPath(), cfg + QStringLiteral("/Kirondo/preferences.json"));
    {
        // Built without a path, the store must use defaultPath. The variable already points into
        // the temporary directory, so the write stays away from the user's real preferences.
        JsonPreferenceStore s;
        QCOMPARE(s.path(), cfg + QStringLiteral("/Kirondo/preferences.json"));
        s.setBool(QStringLiteral("grid_mode"), false);
        s.waitForWrites();
        QVERIFY(QFile::exists(cfg + QStringLiteral("/Kirondo/preferences.json")));
    }
    // With XDG_CONFIG_HOME unset, the path must fall back to .config under HOME. Only the path is
    // computed here; no store is opened.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    QCOMPARE(JsonPreferenceStore::defaultPath(),
             m_dir->path() + QStringLiteral("/.config/Kirondo/preferences.json"));
    qputenv("HOME", oldHome);
    // Setting an empty value would not restore a variable that was unset before.
    if (oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldXdg);
}

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "test_preference_store.moc"
