/*
 * Keeps typed values in one JSON file, read on the calling thread and written on a worker. A
 * setter wraps its value with its type and queues it; the worker takes the whole queue as one
 * batch, merges it into the current file under a lock file and replaces the file. A getter copies
 * the waiting writes, loads the file, lays the writes over it and checks the type of the one entry
 * it wants. The queue, the running batch and the first error are shared between the threads under
 * one mutex.
 */
#include "core/platform/json_preference_store.h"

#include "core/error.h"
#include "core/json_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kirondo::platform {
namespace {

// Far above anything the program stores; a bigger file is not ours.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

Error unavailable(const QString &path, const QString &why) {
    return Error(QStringLiteral("preference store unavailable: %1 %2").arg(path, why));
}

Error noLocation() {
    return unavailable(QStringLiteral("(no config folder)"), QStringLiteral("has no location"));
}

bool hasType(const Json &value, const char *type) {
    const std::string t = type;
    if (t == "string") return value.is_string();
    if (t == "bool") return value.is_boolean();
    // Unsigned numbers must also fit qint64, or get<qint64>() would wrap: 9223372036854775807
    // passes, 9223372036854775808 does not.
    if (t == "int")
        return value.is_number_integer() &&
               (!value.is_number_unsigned() ||
                value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
    return false;
}

Json typed(const char *type, Json value) {
    Json e = Json::object();
    e["type"] = type;
    e["value"] = std::move(value);
    return e;
}

// The file as found on disk.
struct FileState {
    // Readers accept Missing as an empty map and throw on the last two kinds. A write also refuses
    // Unreadable, but sets a Damaged file aside and replaces it.
    enum Kind { Missing, Good, Unreadable, Damaged } kind = Missing;
    Json all = Json::object(); // Good: the map
    QString why;               // Unreadable, Damaged
};

FileState readFile(const QString &path) {
    FileState s;
    QFile f(path);
    if (!f.exists()) return s;
    if (!f.open(QIODevice::ReadOnly))
        return {FileState::Unreadable, {}, QStringLiteral("cannot be read: ") + f.errorString()};
    if (f.size() > kMaxFileBytes) return {FileState::Unreadable, {}, QStringLiteral("is too big")};
    // Ask only for what the file holds (one byte more shows growth): read(n)
    // allocates n bytes up front, and the cap is 32 MB.
    const QByteArray bytes = f.read(qMin<qint64>(f.size(), kMaxFileBytes) + 1);
    // A file of exactly 33554432 bytes passes the size check above; if it grows before the read,
    // the extra byte takes it over the cap here.
    if (f.error() != QFileDevice::NoError || bytes.size() > kMaxFileBytes)
        return {FileState::Unreadable, {}, QStringLiteral("cannot be read: ") + f.errorString()};
    try {
        Json all = readJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!all.is_object()) return {FileState::Damaged, {}, QStringLiteral("is damaged: not an object")};
        return {FileState::Good, std::move(all), {}};
    } catch (const Error &e) {
        return {FileState::Damaged, {}, QStringLiteral("is damaged: ") + e.message()};
    }
}

using Write = std::pair<std::string, Json>; // key, typed value

} // namespace

// The one thread that writes the file, and the writes waiting for it.
struct JsonPreferenceStore::Writer {
    explicit Writer(QString path)
        : path(std::move(path))
        , thread([this] { run(); }) {}

    // The worker leaves its loop only with an empty queue, so join() waits for all queued writes.
    // The flag is set under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep.
    ~Writer() {
        {
            std::lock_guard g(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void enqueue(Write w) {
        {
            std::lock_guard g(mutex);
            queue.push_back(std::move(w));
        }
        wake.notify_all();
    }

    // Every write not yet on disk, oldest first.
    std::vector<Write> pending() {
        std::lock_guard g(mutex);
        // The running batch comes before the queue because the caller applies them in order and
        // the later value must win: with 2 in flight and 3 queued for one key, the reader sees 3.
        std::vector<Write> out = inFlight;
        out.insert(out.end(), queue.begin(), queue.end());
        return out;
    }

    // An error is handed out once and then cleared, so a second call without new failures returns
    // normally.
    void waitIdle() {
        std::unique_lock g(mutex);
        idle.wait(g, [this] { return queue.empty() && inFlight.empty(); });
        if (firstError) {
            const QString message = *firstError;
            firstError.reset();
            throw Error(message);
        }
    }

    void run() {
        std::unique_lock g(mutex);
        for (;;) {
            wake.wait(g, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return; // stopping, and everything is written
            // Everything waiting goes out in one replacement of the file.
            inFlight.assign(queue.begin(), queue.end());
            queue.clear();
            // File work runs without the mutex, so setters and getters do not wait for the disk.
            // Reading inFlight unlocked is fine here, since only this thread changes it and others
            // just copy it.
            g.unlock();
            std::optional<QString> failure;
            try {
                writeAll(inFlight);
            } catch (const Error &e) {
                failure = e.message();
            }
            g.lock();
            // Cleared after a failure too: the batch is not retried, and getters fall back to what
            // the file holds.
            inFlight.clear();
            if (failure && !firstError) firstError = failure;
            if (queue.empty()) idle.notify_all();
        }
    }

    void writeAll(const std::vector<Write> &writes) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) throw Error(QStringLiteral("cannot create the folder %1").arg(dir));
        // Held until this function returns, so that reading, merging and replacing form one step
        // for other programs. Getters do not take it; they rely on the replacement being atomic.
        QLockFile lock(path + QStringLiteral(".lock"));
        if (!lock.tryLock(lockTimeoutMs.load()))
            throw unavailable(path, QStringLiteral("is locked by another program"));

        FileState file = readFile(path);
        if (file.kind == FileState::Unreadable) throw unavailable(path, file.why);
        if (file.kind == FileState::Damaged) {
            // Its values cannot be read back anyway; keep the bytes for whoever
            // wants to look, then start afresh.
            const QString bad = path + QStringLiteral(".bad");
            // QFile::copy does not overwrite, so an earlier .bad file has to go first; only the
            // latest damaged content is kept.
            QFile::remove(bad);
            if (!QFile::copy(path, bad))
                throw unavailable(path, QStringLiteral("is damaged and cannot be kept as ") + bad);
        }
        Json &all = file.all;
        // A damaged file comes back with a null Json, a missing one with an empty object; both
        // start from an empty map.
        if (!all.is_object()) all = Json::object();
        for (const auto &[key, value] : writes)
            all[key] = value;

        QByteArray bytes;
        try {
            bytes = QByteArray::fromStdString(all.dump(2)) + '\n';
        } catch (const Json::exception &e) {
            throw Error(QStringLiteral("preferences cannot be stored: %1").arg(QString::fromUtf8(e.what())));
        }
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        if (f.write(bytes) != bytes.size()) {
            f.cancelWriting();
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        }
        // exchange() clears the flag, so just one write is hit. After cancelWriting(), commit()
        // returns false and the old file stays.
        if (failNextCommit.exchange(false)) f.cancelWriting();
        if (!f.commit()) throw Error(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    }

    const QString path;
    std::atomic<bool> failNextCommit = false;
    std::atomic<int> lockTimeoutMs = 10'000;

    std::mutex mutex;
    std::condition_variable wake; // a write waits, or the store ends
    std::condition_variable idle; // nothing waits any more
    std::deque<Write> queue;
    std::vector<Write> inFlight;
    std::optional<QString> firstError;
    bool stopping = false;
    std::thread thread; // last: starts once everything above exists
};

JsonPreferenceStore::JsonPreferenceStore(std::optional<QString> path)
    : m_path(path ? *path : defaultPath()) {
    // With an empty path there is no writer: getters and setters then throw, while waitForWrites()
    // and the testing hooks do nothing.
    if (!m_path.isEmpty()) m_writer = std::make_unique<Writer>(m_path);
}

// Defined here because destroying the unique_ptr needs the complete Writer type.
JsonPreferenceStore::~JsonPreferenceStore() = default;

QString JsonPreferenceStore::defaultPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return {};
    return config + QStringLiteral("/Kirondo/preferences.json");
}

Json JsonPreferenceStore::load() const {
    if (m_path.isEmpty()) throw noLocation();
    FileState file = readFile(m_path);
    if (file.kind == FileState::Unreadable || file.kind == FileState::Damaged)
        throw unavailable(m_path, file.why);
    return std::move(file.all);
}

Json JsonPreferenceStore::view() const {
    // The waiting writes are taken first: one that lands on disk meanwhile is
    // then both in the file and applied again, which gives the same values.
    const std::vector<Write> waiting = m_writer ? m_writer->pending() : std::vector<Write>();
    Json all = load();
    for (const auto &[key, value] : waiting)
        all[key] = value;
    return all;
}

// Gives null for an absent key and throws for a wrong shape: {"type": "int", "value": "17"} fails
// although its label matches. The result points into all, so the caller must keep that map alive
// while using it.
const Json *JsonPreferenceStore::entry(const Json &all, const QString &key, const char *type) const {
    const auto it = all.find(key.toStdString());
    if (it == all.end()) return nullptr;
    const Json &e = *it;
    if (!e.is_object() || !e.contains("type") || !e.contains("value") || !e["type"].is_string() ||
        e["type"].get<std::string>() != type || !hasType(e["value"], type))
        throw Error(QStringLiteral("preference %1 is not stored as %2").arg(key, QLatin1String(type)));
    return &e["value"];
}

std::optional<QString> JsonPreferenceStore::getString(const QString &key) {
    const Json all = view();
    const Json *v = entry(all, key, "string");
    if (!v) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<qint64> JsonPreferenceStore::getInt(const QString &key) {
    const Json all = view();
    const Json *v = entry(all, key, "int");
    if (!v) return std::nullopt;
    return v->get<qint64>();
}

std::optional<bool> JsonPreferenceStore::getBool(const QString &key) {
    const Json all = view();
    const Json *v = entry(all, key, "bool");
    if (!v) return std::nullopt;
    return v->get<bool>();
}

void JsonPreferenceStore::setString(const QString &key, const QString &value) {
    store(key, typed("string", value.toStdString()));
}
void JsonPreferenceStore::setInt(const QString &key, qint64 value) { store(key, typed("int", value)); }
void JsonPreferenceStore::setBool(const QString &key, bool value) { store(key, typed("bool", value)); }

void JsonPreferenceStore::store(const QString &key, Json typedValue) {
    if (!m_writer) throw noLocation();
    // toStdString() gives UTF-8, the same form entry() uses to look the key up.
    m_writer->enqueue({key.toStdString(), std::move(typedValue)});
}

void JsonPreferenceStore::waitForWrites() {
    if (m_writer) m_writer->waitIdle();
}

void JsonPreferenceStore::failNextCommitForTesting() {
    if (m_writer) m_writer->failNextCommit = true;
}

void JsonPreferenceStore::setLockTimeoutMsForTesting(int ms) {
    if (m_writer) m_writer->lockTimeoutMs = ms;
}

} // namespace kirondo::platform
