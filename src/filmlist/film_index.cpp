#include "filmlist/film_index.h"

#include "filmlist/channel_names.h"
#include "filmlist/index_schema.h"
#include "filmlist/row_body.h"
#include "filmlist/search_query.h"
#include "filmlist/sqlite_db.h"
#include "wire/result.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kirondo::filmlist {

namespace {

const QTimeZone &berlin() {
    static const QTimeZone tz("Europe/Berlin");
    return tz;
}

// How many entries a query has, by index file and query, for every
// connection of the process: the next pages of a search, and the same search
// from someone else, then cost only their page. A count stays right as long
// as the entries do: the key names the file by its identity on disk and the
// generation its meta table holds, which every import changes in the
// transaction that changes the entries.
class CountCache {
public:
    static constexpr int kMaxKeys = 4096;

    std::optional<qint64> find(const QByteArray &key) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_counts.constFind(key);
        if (it == m_counts.cend()) return std::nullopt;
        return *it;
    }
    void put(const QByteArray &key, qint64 count) {
        QMutexLocker lock(&m_mutex);
        // Bounded simply: a full cache starts again (counts cost one pass each).
        if (m_counts.size() >= kMaxKeys) m_counts.clear();
        m_counts.insert(key, count);
    }
private:
    QMutex m_mutex;
    QHash<QByteArray, qint64> m_counts;
};

// Texts bound to ?1, ?2, … in order.
void bindTexts(sql::Stmt &s, const std::vector<QByteArray> &texts) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        s.bind(int(i) + 1, std::string_view(texts[i].constData(), std::size_t(texts[i].size())));
}

CountCache &countCache() {
    static CountCache cache;
    return cache;
}

// Writes of views and ratings this process has finished, successful or not:
// part of the state an answer names (readVersioned()). Bumped only once a
// write's statement is done, so a reader that sees the new number also sees
// the write.
std::atomic<quint64> statsWrites{0};

// The file's identity on disk: device and inode. Its size and times change
// with every difference import written into it; the generation tells those
// states apart.
QByteArray fileIdentity(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

bool writable(const QString &path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

int pageCount(qint64 total, int perPage) { return int(std::max<qint64>(1, (total + perPage - 1) / perPage)); }

class SqliteFilmIndex final : public FilmIndex {
public:
    Result<void> open(const QString &path);
    // The index itself (meta and channels), without the side file.
    Result<void> openMain(const QString &path);
    bool readOnly() const override { return m_readOnly; }

    ListMeta meta() const override { return m_meta; }
    std::vector<Channel> channels() const override;
    std::vector<Series> series(int channelId) const override;
    Page search(const QString &query, int page, int perPage) const override {
        return collected([&](const RowFn &f) { return searchRows(query, page, perPage, f); });
    }
    Page searchAny(const QStringList &queries, int page, int perPage) const override {
        return collected([&](const RowFn &f) { return searchAnyRows(queries, page, perPage, f); });
    }
    Page episodes(const QString &seriesId, int page, int perPage) const override {
        return collected([&](const RowFn &f) { return episodeRows(seriesId, page, perPage, f); });
    }
    std::vector<Entry> programme(int channelId, QDate germanDay) const override {
        return collectedList([&](const RowFn &f) { programmeRows(channelId, germanDay, f); });
    }
    std::optional<Entry> item(qint64 id) const override {
        std::optional<Entry> out;
        itemRow(id, [&](const EntryRow &r) { out = entryOf(r); });
        return out;
    }
    std::vector<Entry> newest(int channelId, qint64 sinceUnix, qint64 untilUnix, int minDurationSeconds,
                              int limit) const override {
        return collectedList([&](const RowFn &f) {
            newestRows(channelId, sinceUnix, untilUnix, minDurationSeconds, limit, f);
        });
    }
    // The rows come straight from SQLite: their addresses were checked by the import.
    Page searchRows(const QString &query, int page, int perPage, const RowFn &onRow) const override;
    Page searchAnyRows(const QStringList &queries, int page, int perPage, const RowFn &onRow) const override;
    Page episodeRows(const QString &seriesId, int page, int perPage, const RowFn &onRow) const override;
    void programmeRows(int channelId, QDate germanDay, const RowFn &onRow) const override;
    bool itemRow(qint64 id, const RowFn &onRow) const override;
    void newestRows(int channelId, qint64 sinceUnix, qint64 untilUnix, int minDurationSeconds, int limit,
                    const RowFn &onRow) const override;
    std::vector<Entry> mostViewed(int channelId, int limit) const override;
    void readVersioned(const std::function<void(const QByteArray &)> &fn) const override;
    void setQueryTimeLimit(int ms) override {
        m_timedOut = false;
        m_deadline = ms < 0 ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    bool queryTimedOut() const override { return m_timedOut; }
    qint64 countView(qint64 id) override;
    std::optional<double> addRating(qint64 id, double rate) override;

private:
    struct ChannelRow {
        int slot = 0;
        int id = 0;
        QString name;
        qint64 entries = 0;
        QStringList folded; // names the "!" sign compares, the list's spellings among them
    };

    Result<void> openStatsReadOnly(const QString &stats);
    sql::Stmt &stmt(const char *sqlText) const;
    sql::Stmt &statsStmt(const char *sqlText) const;
    // What a row's views point into besides SQLite's own text.
    struct RowText {
        char time[32];
        std::string body, urlSmall, urlHd;
    };
    // A row of kEntryColumns; its local time and the addresses stored in
    // parts are written into text.
    EntryRow readRow(const sql::Stmt &s, RowText &text) const;
    Entry entryOf(const EntryRow &r) const;
    std::string_view localTime(qint64 t, char (&out)[32]) const;
    void each(sql::Stmt &s, const RowFn &onRow) const;
    // Calls fn(onRow) with an onRow that collects entries, and puts them into its page.
    template <class Fn> Page collected(Fn fn) const {
        std::vector<Entry> entries;
        Page out = fn([&](const EntryRow &r) { entries.push_back(entryOf(r)); });
        out.entries = std::move(entries);
        return out;
    }
    std::vector<Entry> collectedList(const std::function<void(const RowFn &)> &fn) const {
        std::vector<Entry> entries;
        fn([&](const EntryRow &r) { entries.push_back(entryOf(r)); });
        return entries;
    }
    Page matchPage(const QString &expr, int page, int perPage, const RowFn &onRow) const;
    sql::Stmt &dynStmt(const std::string &sqlText) const;
    // The single number a counting statement gives, shared between the
    // connections to the same index file and generation; a count cut off by
    // the time limit is not kept. Asked within a ReadSnapshot.
    qint64 cachedCount(const std::string &sqlText, const std::vector<QByteArray> &params) const;
    friend class ReadSnapshot;
    int slotOf(int channelId) const;

    mutable sql::Db m_db;
    std::unique_ptr<BodyReader> m_body = std::make_unique<BodyReader>();
    mutable std::string m_descrBuf; // for kdescr()
    mutable sql::Db m_stats;
    bool m_readOnly = false; // in a folder this process cannot write
    // The views and ratings change only through this process's own writes
    // (or never): statsWrites tells every change.
    bool m_countsOwn = false;
    mutable std::unordered_map<const char *, sql::Stmt> m_stmts;
    mutable std::unordered_map<const char *, sql::Stmt> m_statsStmts;
    mutable std::unordered_map<std::string, sql::Stmt> m_dynStmts; // search shapes, few in practice
    ListMeta m_meta;
    std::vector<ChannelRow> m_channels;                // by slot
    mutable std::unordered_map<qint64, int> m_offsets; // Berlin offset by UTC hour
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    bool m_timedOut = false;
    QByteArray m_identity; // of the index file, for the shared counts; empty: not shared
    mutable QByteArray m_generation; // of the snapshot being read; empty: none, counts not shared
    // The generation last read, and the data version it was read at.
    mutable QByteArray m_lastGeneration;
    mutable qint64 m_generationVersion = -1;
    mutable int m_snapshots = 0; // ReadSnapshots open, the outermost one holding the transaction
};

// The statements of one answer read one state of the index: a difference
// import committing between the count and the page would otherwise show a
// total that the pages do not have. It also names the generation the
// shared counts belong to.
class ReadSnapshot {
public:
    // BEGIN and COMMIT are kept prepared: parsing them for every search cost
    // more than reading the generation.
    explicit ReadSnapshot(const SqliteFilmIndex &index)
        : m_index(index) {
        // One inside another reads the outer one's state.
        if (index.m_snapshots++ > 0) return;
        sqlite3 *db = index.m_db.get();
        if (!sqlite3_get_autocommit(db)) index.stmt("ROLLBACK").step();
        if (index.stmt("BEGIN").step() != SQLITE_DONE) return;
        // The data version starts the read and changes only with another
        // connection's commit: the generation is read again only then.
        auto &v = index.stmt("PRAGMA data_version");
        if (!v.next()) return;
        const qint64 version = v.int64(0);
        v.reset();
        if (version == index.m_generationVersion && !index.m_lastGeneration.isEmpty()) {
            index.m_generation = index.m_lastGeneration;
            return;
        }
        auto &g = index.stmt("SELECT v FROM meta WHERE k='generation'");
        if (g.next()) {
            index.m_generation = index.m_lastGeneration = QByteArray::fromStdString(g.str(0));
            index.m_generationVersion = version;
        }
        g.reset();
    }
    ~ReadSnapshot() {
        if (--m_index.m_snapshots > 0) return;
        m_index.m_generation.clear();
        if (sqlite3_get_autocommit(m_index.m_db.get())) return;
        if (m_index.stmt("COMMIT").step() != SQLITE_DONE) m_index.stmt("ROLLBACK").step();
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    const SqliteFilmIndex &m_index;
};

Result<void> SqliteFilmIndex::openMain(const QString &path) {
    if (!QFileInfo(path).isFile()) return fail(QStringLiteral("no index at %1").arg(path));
    const QByteArray identity = fileIdentity(path);
    // URIs on, for the side file of a read-only folder; the path itself is
    // made absolute so that it is never taken for one. The index is read
    // through its write-ahead log, whose shared memory a folder this process
    // cannot write does not let it make: without a log to read there, the
    // file is taken as it is.
    QString target = QFileInfo(path).absoluteFilePath();
    const QString wal = path + QStringLiteral("-wal");
    if (!writable(QFileInfo(path).absolutePath()) && (!QFileInfo::exists(wal) || QFileInfo(wal).size() == 0))
        target = sql::fileUri(path, QStringLiteral("immutable=1"));
    if (!m_db.open(target, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX))
        return fail(QStringLiteral("cannot open the index %1: %2").arg(path, m_db.lastError()));
    sqlite3_busy_timeout(m_db.get(), 5000);
    if (!registerFold(m_db.get())) return fail(QStringLiteral("cannot prepare the index %1").arg(path));
    // No mapping: every worker's connection mapped the whole index, and the
    // pages a programme day touched stayed in the program's resident memory
    // (80 MB for a day's programme of 720,000 entries). The system's file
    // cache keeps them just as well, and each connection's own cache is bounded.
    m_db.exec("PRAGMA cache_size=-16384; PRAGMA mmap_size=0;");
    // Replaced while it was opened: which file this connection reads is not
    // known for sure, so its counts are not shared.
    if (!identity.isEmpty() && fileIdentity(path) == identity)
        m_identity = QFileInfo(path).absoluteFilePath().toUtf8() + '\n' + identity + '\n';
    // Checked every thousand steps of a query: past the deadline it stops.
    sqlite3_progress_handler(
        m_db.get(), 1000,
        [](void *self) -> int {
            auto *index = static_cast<SqliteFilmIndex *>(self);
            if (std::chrono::steady_clock::now() < index->m_deadline) return 0;
            index->m_timedOut = true;
            return 1;
        },
        this);
    {
        sql::Stmt s(m_db.get(), "SELECT k, v FROM meta");
        if (!s.ok()) return fail(QStringLiteral("%1 is not a film list index").arg(path));
        QString format;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            const QString k = s.text(0);
            if (k == u"format")
                format = s.text(1);
            else if (k == u"createdLocal")
                m_meta.createdLocal = s.text(1);
            else if (k == u"createdUtc")
                m_meta.createdUtc = s.text(1);
            else if (k == u"listId")
                m_meta.listId = s.text(1);
            else if (k == u"entries")
                m_meta.entries = s.text(1).toLongLong();
        }
        if (rc != SQLITE_DONE) return fail(QStringLiteral("%1: damaged meta table").arg(path));
        if (format != QLatin1String(schema::kFormat))
            return fail(QStringLiteral("%1 is not a film list index of this version").arg(path));
    }
    {
        // No dictionary: every body is stored as it is.
        sql::Stmt s(m_db.get(), "SELECT data FROM dict WHERE id=1");
        if (!s.ok()) return fail(QStringLiteral("%1 is not a film list index").arg(path));
        const int rc = s.step();
        if (rc == SQLITE_ROW) {
            m_body = std::make_unique<BodyReader>(s.bytes(0));
            if (!m_body->hasDictionary()) return fail(QStringLiteral("%1: damaged dictionary").arg(path));
        } else if (rc != SQLITE_DONE) {
            return fail(QStringLiteral("%1: damaged dictionary table").arg(path));
        }
    }
    // The description of a stored body, for the "*" sign of a search.
    const auto kdescr = [](sqlite3_context *ctx, int, sqlite3_value **argv) {
        const auto *self = static_cast<const SqliteFilmIndex *>(sqlite3_user_data(ctx));
        const auto *p = static_cast<const char *>(sqlite3_value_blob(argv[0]));
        const std::string_view stored(p ? p : "", p ? std::size_t(sqlite3_value_bytes(argv[0])) : 0);
        BodyFields body;
        self->m_body->read(stored, self->m_descrBuf, body);
        sqlite3_result_text(ctx, body.description.data() ? body.description.data() : "",
                            int(body.description.size()), SQLITE_TRANSIENT);
    };
    if (sqlite3_create_function_v2(m_db.get(), "kdescr", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this, kdescr,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("cannot prepare the index %1").arg(path));
    {
        sql::Stmt s(m_db.get(), "SELECT slot, id, name, entries FROM channels ORDER BY slot");
        if (!s.ok()) return fail(QStringLiteral("%1 is not a film list index").arg(path));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            const int slot = int(s.int64(0));
            if (slot < 0 || slot > 100000) return fail(QStringLiteral("%1: damaged channel table").arg(path));
            if (int(m_channels.size()) <= slot) m_channels.resize(std::size_t(slot) + 1);
            QStringList folded;
            for (const std::string &name : channelSpellings(s.str(2)))
                folded << foldForSearch(QString::fromStdString(name));
            m_channels[std::size_t(slot)] = {slot, int(s.int64(1)), s.text(2), s.int64(3), folded};
        }
        if (rc != SQLITE_DONE) return fail(QStringLiteral("%1: damaged channel table").arg(path));
    }
    return {};
}

Result<void> SqliteFilmIndex::open(const QString &path) {
    if (Result<void> opened = openMain(path); !opened) return opened;
    const QString stats = statsPath(path);
    if (!writable(QFileInfo(path).absolutePath()) || (QFileInfo::exists(stats) && !writable(stats)))
        return openStatsReadOnly(stats);
    if (!m_stats.open(stats, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX))
        return fail(QStringLiteral("cannot open the view counts %1: %2").arg(stats, m_stats.lastError()));
    // Only the service holding the index's lock writes here.
    m_countsOwn = true;
    sqlite3_busy_timeout(m_stats.get(), 5000);
    // The log is cut back after each checkpoint: one busy day of views must
    // not leave a file of hundreds of megabytes behind.
    if (!m_stats.exec("PRAGMA journal_mode=WAL; PRAGMA journal_size_limit=4194304") ||
        !m_stats.exec(schema::kCreateStats))
        return fail(QStringLiteral("cannot prepare the view counts %1: %2").arg(stats, m_stats.error()));
    // Reads join the counts in; writes go through the side file's own connection.
    sql::Stmt att(m_db.get(), "ATTACH DATABASE ? AS st");
    att.bind(1, stats);
    if (!att.ok() || att.step() != SQLITE_DONE)
        return fail(QStringLiteral("cannot attach the view counts %1: %2").arg(stats, m_db.error()));
    return {};
}

Result<void> SqliteFilmIndex::openStatsReadOnly(const QString &stats) {
    // Served as it is: the counts read from the side file if there is one,
    // and every write fails (answered as a failed write, counted nowhere).
    m_readOnly = true;
    QString uri;
    if (QFileInfo::exists(stats)) {
        // Its write-ahead log, when one is left, holds counts too and can be read
        // in place; without one the file is taken as immutable, so that no lock
        // or shared-memory file has to be made beside it.
        // A log may be written on by someone else: its counts are not our own.
        const bool logged = QFileInfo::exists(stats + QStringLiteral("-wal"));
        m_countsOwn = !logged;
        uri = sql::fileUri(stats, logged ? QStringLiteral("mode=ro") : QStringLiteral("immutable=1"));
        const bool readable =
            m_stats.open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX) &&
            sql::Stmt(m_stats.get(), "SELECT id FROM stats LIMIT 1").ok();
        static std::atomic_bool told{false};
        if (!readable) {
            if (!told.exchange(true))
                std::fprintf(stderr,
                             "kirondo-service: the view counts %s cannot be read; serving without them\n",
                             qPrintable(stats));
            uri.clear();
        }
    }
    if (uri.isEmpty()) {
        // No counts: an empty table in memory, shared with the reading connection.
        m_countsOwn = true;
        uri = QStringLiteral("file:kirondo-stats-%1?mode=memory&cache=shared").arg(quintptr(this), 0, 16);
        if (!m_stats.open(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                   SQLITE_OPEN_NOMUTEX) ||
            !m_stats.exec(schema::kCreateStats) || !m_stats.exec("PRAGMA query_only=1"))
            return fail(QStringLiteral("cannot prepare empty view counts: %1").arg(m_stats.error()));
    }
    sql::Stmt att(m_db.get(), "ATTACH DATABASE ? AS st");
    att.bind(1, uri);
    if (!att.ok() || att.step() != SQLITE_DONE)
        return fail(QStringLiteral("cannot attach the view counts %1: %2").arg(stats, m_db.error()));
    return {};
}

// A statement that cannot be prepared (a damaged index, a missing table)
// ends the request with an error: read as "no rows", it would answer an
// empty page as if that were the truth.
template <typename Cache, typename Key>
sql::Stmt &prepared(Cache &cache, const Key &key, sqlite3 *db, const char *sqlText) {
    auto it = cache.find(key);
    if (it == cache.end()) {
        sql::Stmt s(db, sqlText, true);
        if (!s.ok()) {
            const std::string why = sqlite3_errmsg(db);
            std::fprintf(stderr, "kirondo-service: cannot prepare %.60s…: %s\n", sqlText, why.c_str());
            throw std::runtime_error(why);
        }
        it = cache.emplace(key, std::move(s)).first;
    }
    it->second.reset();
    return it->second;
}

sql::Stmt &SqliteFilmIndex::stmt(const char *sqlText) const {
    return prepared(m_stmts, sqlText, m_db.get(), sqlText);
}

sql::Stmt &SqliteFilmIndex::statsStmt(const char *sqlText) const {
    return prepared(m_statsStmts, sqlText, m_stats.get(), sqlText);
}

int SqliteFilmIndex::slotOf(int channelId) const {
    for (const auto &c : m_channels) {
        if (c.id == channelId && c.slot > 0) return c.slot;
    }
    return -1;
}

EntryRow SqliteFilmIndex::readRow(const sql::Stmt &s, RowText &text) const {
    using namespace schema;
    EntryRow e;
    e.id = s.int64(kColId);
    const auto slot = std::size_t(s.int64(kColChannelSlot));
    if (slot < m_channels.size()) e.channelId = m_channels[slot].id;
    e.topic = s.view(kColTopic);
    e.seriesId = s.view(kColSeriesId);
    e.title = s.view(kColTitle);
    BodyFields body;
    m_body->read(s.bytes(kColBody), text.body, body);
    e.description = body.description;
    if (!s.isNull(kColTime)) {
        e.time = s.int64(kColTime);
        e.localDateTime = localTime(*e.time, text.time);
    }
    e.durationSeconds = int(s.int64(kColDuration));
    e.sizeBytes = s.int64(kColSize);
    e.url = body.url;
    e.urlSmall = readVariant(e.url, body.urlSmall, text.urlSmall);
    e.urlHd = readVariant(e.url, body.urlHd, text.urlHd);
    e.website = body.website;
    e.subtitleUrl = body.subtitle;
    e.geo = body.geo;
    e.hits = s.int64(kColHits);
    e.ratingCount = int(s.int64(kColRatingCount));
    if (e.ratingCount > 0) e.rating = s.dbl(kColRatingSum) / e.ratingCount;
    return e;
}

Entry SqliteFilmIndex::entryOf(const EntryRow &r) const {
    const auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
    Entry e;
    e.id = r.id;
    e.channelId = r.channelId;
    for (const auto &c : m_channels) {
        if (c.id == r.channelId && c.slot > 0) {
            e.channel = c.name;
            break;
        }
    }
    e.topic = text(r.topic);
    e.seriesId = text(r.seriesId);
    e.title = text(r.title);
    e.description = text(r.description);
    e.time = r.time;
    e.localDateTime = text(r.localDateTime);
    e.durationSeconds = r.durationSeconds;
    e.sizeBytes = r.sizeBytes;
    e.url = text(r.url);
    e.urlSmall = text(r.urlSmall);
    e.urlHd = text(r.urlHd);
    e.website = text(r.website);
    e.subtitleUrl = text(r.subtitleUrl);
    e.geo = text(r.geo);
    e.hits = r.hits;
    e.rating = r.rating;
    e.ratingCount = r.ratingCount;
    return e;
}

// German local time as "YYYY-MM-DDTHH:MM:SS". The zone's offset changes only
// on full UTC hours, so it is looked up once per hour and cached.
std::string_view SqliteFilmIndex::localTime(qint64 t, char (&out)[32]) const {
    const qint64 hour = t >= 0 ? t / 3600 : -((-t + 3599) / 3600);
    auto it = m_offsets.find(hour);
    if (it == m_offsets.end()) {
        if (m_offsets.size() > 200000) m_offsets.clear();
        const int off = berlin().offsetFromUtc(QDateTime::fromSecsSinceEpoch(hour * 3600, QTimeZone::utc()));
        it = m_offsets.emplace(hour, off).first;
    }
    const qint64 local = t + it->second;
    const qint64 days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const qint64 secs = local - days * 86400;
    const QDate d = QDate::fromJulianDay(days + 2440588);
    const int n = std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(),
                                d.day(), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    return std::string_view(out, std::size_t(std::clamp(n, 0, int(sizeof out) - 1)));
}

void SqliteFilmIndex::each(sql::Stmt &s, const RowFn &onRow) const {
    RowText text;
    while (s.next())
        onRow(readRow(s, text));
    s.reset();
}

std::vector<Channel> SqliteFilmIndex::channels() const {
    std::vector<Channel> out;
    for (const auto &c : m_channels) {
        if (c.slot > 0 && c.entries > 0) out.push_back({c.id, c.name});
    }
    std::sort(out.begin(), out.end(), [](const Channel &a, const Channel &b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

std::vector<Series> SqliteFilmIndex::series(int channelId) const {
    std::vector<Series> out;
    const int slot = slotOf(channelId);
    if (slot < 0) return out;
    auto &s = stmt("SELECT sid, topic FROM series WHERE chan=? ORDER BY sort");
    s.bind(1, slot);
    while (s.next())
        out.push_back({s.text(0), s.text(1), channelId});
    s.reset();
    return out;
}

Page SqliteFilmIndex::matchPage(const QString &expr, int page, int perPage, const RowFn &onRow) const {
    Page out;
    if (perPage <= 0) perPage = 50;
    if (expr.isEmpty()) return out;
    const ReadSnapshot snapshot(*this);
    const QByteArray e = expr.toUtf8();
    out.total = cachedCount("SELECT count(*) FROM fts WHERE fts MATCH ?1", {e});
    out.pages = pageCount(out.total, perPage);
    if (out.total == 0 || page < 1) return out;
    const qint64 first = qint64(page - 1) * perPage;
    if (first >= out.total) return out;
    static const std::string newestFirst =
        std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
        " WHERE e.r IN (SELECT rowid FROM fts WHERE fts MATCH ?1 ORDER BY rowid DESC LIMIT ?2 OFFSET ?3) "
        "ORDER BY e.r DESC";
    static const std::string oldestFirst =
        std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
        " WHERE e.r IN (SELECT rowid FROM fts WHERE fts MATCH ?1 ORDER BY rowid ASC LIMIT ?2 OFFSET ?3) "
        "ORDER BY e.r DESC";
    // A page in the older half is counted from the oldest end, which skips
    // fewer hits.
    const qint64 last = std::min<qint64>(out.total, first + perPage);
    const bool fromEnd = first > out.total - last;
    auto &s = stmt(fromEnd ? oldestFirst.c_str() : newestFirst.c_str());
    s.bind(1, std::string_view(e.constData(), std::size_t(e.size())))
        .bind(2, fromEnd ? last - first : qint64(perPage))
        .bind(3, fromEnd ? out.total - last : first);
    each(s, onRow);
    return out;
}

sql::Stmt &SqliteFilmIndex::dynStmt(const std::string &sqlText) const {
    if (m_dynStmts.size() > 200 && !m_dynStmts.count(sqlText)) m_dynStmts.clear();
    return prepared(m_dynStmts, sqlText, m_db.get(), sqlText.c_str());
}

qint64 SqliteFilmIndex::cachedCount(const std::string &sqlText, const std::vector<QByteArray> &params) const {
    QByteArray key;
    if (!m_identity.isEmpty() && !m_generation.isEmpty()) {
        key = m_identity + m_generation + '\n' + QByteArray::fromStdString(sqlText);
        for (const QByteArray &p : params)
            key += '\0' + QByteArray::number(p.size()) + ':' + p;
        if (const auto known = countCache().find(key)) return *known;
    }
    auto &s = dynStmt(sqlText);
    bindTexts(s, params);
    const bool timedOutBefore = m_timedOut;
    const bool row = s.next();
    const qint64 n = row ? s.int64(0) : 0;
    s.reset();
    if (row && !key.isEmpty() && m_timedOut == timedOutBefore) countCache().put(key, n);
    return n;
}

namespace {

// One query's SQL with its text parameters, numbered as they are added.
struct SqlText {
    std::string text;
    std::vector<QByteArray> params;

    std::string param(const QString &v) {
        params.push_back(v.toUtf8());
        return "?" + std::to_string(params.size());
    }
    void bindTo(sql::Stmt &s) const { bindTexts(s, params); }
};

// The rows of one match level: "<table>.rowid" from the full-text table or the
// trigram table, with the words it cannot answer checked in the other.
struct LevelSet {
    QString fts;
    QString tri;
    bool operator==(const LevelSet &o) const { return fts == o.fts && tri == o.tri; }
};

std::string levelWhere(const LevelSet &l, SqlText &q, const char **table) {
    if (!l.tri.isEmpty()) {
        *table = "tri";
        std::string w = "tri MATCH " + q.param(l.tri);
        // Words too short for trigrams start many words: looked up per row
        // instead of listing every row they match.
        if (!l.fts.isEmpty())
            w += " AND EXISTS (SELECT 1 FROM fts WHERE fts MATCH " + q.param(l.fts) +
                 " AND fts.rowid=tri.rowid)";
        return w;
    }
    *table = "fts";
    return "fts MATCH " + q.param(l.fts);
}

std::string levelRows(const LevelSet &l, SqlText &q) {
    const char *table = nullptr;
    const std::string where = levelWhere(l, q, &table);
    return std::string("SELECT ") + table + ".rowid FROM " + table + " WHERE " + where;
}

} // namespace

Page SqliteFilmIndex::searchRows(const QString &query, int page, int perPage, const RowFn &onRow) const {
    Page out;
    if (perPage <= 0) perPage = 50;
    const SearchQuery q = parseQuery(query);
    if (q.empty()) return out;
    const ReadSnapshot snapshot(*this);

    // Conditions on the entry itself; they need the entries table joined.
    std::string filters;
    std::vector<QString> descr;
    if (!q.channels.isEmpty()) {
        std::string chanList;
        for (const auto &c : m_channels) {
            if (c.slot <= 0) continue;
            for (const QString &prefix : q.channels) {
                if (std::any_of(c.folded.begin(), c.folded.end(),
                                [&](const QString &name) { return name.startsWith(prefix); })) {
                    chanList += (chanList.empty() ? "" : ",") + std::to_string(c.slot);
                    break;
                }
            }
        }
        if (chanList.empty()) return out; // no such channel
        filters += " AND e.chan IN (" + chanList + ")";
    }
    if (q.minMinutes) filters += " AND e.dur>=" + std::to_string(qint64(*q.minMinutes) * 60);
    if (q.maxMinutes) filters += " AND e.dur>=0 AND e.dur<=" + std::to_string(qint64(*q.maxMinutes) * 60);
    for (const SearchTerm &t : q.terms) {
        if (t.field == SearchTerm::Field::description) descr.push_back(t.word);
    }

    // Levels from strictest to widest; each holds the ones before it, so a
    // level's own rows are its set less the one before, and the order
    // (level, newest first) pages stably.
    std::vector<LevelSet> levels;
    const bool anyText = std::any_of(q.terms.cbegin(), q.terms.cend(), [](const SearchTerm &t) {
        return t.field != SearchTerm::Field::description;
    });
    if (anyText) {
        for (MatchLevel m : {MatchLevel::titleWhole, MatchLevel::titleStart, MatchLevel::start}) {
            LevelSet l{ftsExpression(q, m), {}};
            if (levels.empty() || !(levels.back() == l)) levels.push_back(l);
        }
        LevelSet inner{ftsExpression(q, MatchLevel::inner), innerExpression(q)};
        if (!inner.tri.isEmpty()) levels.push_back(inner);
    }

    // SQL of the rows of level k (or of all entries without words) that pass
    // the filters; countOnly gives their number instead.
    const auto build = [&](std::size_t k, bool countOnly, bool ascending, SqlText &sqlText) {
        std::string where;
        std::string from;
        std::string key;
        const bool needEntries = !filters.empty() || !descr.empty();
        if (levels.empty()) {
            // Newest first through the index that holds channel and length
            // beside the row order: a page reads rows until it is full. The
            // planner's own pick, by channel, sorted all of a channel's rows
            // for every page (0.2 s for "!arte >60").
            from = "entries e INDEXED BY entries_filter";
            key = "e.r";
            where = "1";
        } else {
            const char *table = nullptr;
            where = levelWhere(levels[k], sqlText, &table);
            from = table;
            key = std::string(table) + ".rowid";
            if (needEntries) from += std::string(" CROSS JOIN entries e ON e.r=") + key;
            if (k > 0 && !countOnly)
                where += " AND " + key + " NOT IN (" + levelRows(levels[k - 1], sqlText) + ")";
        }
        where += filters;
        for (const QString &d : descr)
            where += " AND instr(kfold(kdescr(e.body)), " + sqlText.param(d) + ")>0";
        if (countOnly) {
            sqlText.text = "SELECT count(*) FROM " + from + " WHERE " + where;
        } else {
            const std::string limit = sqlText.param(QString());
            const std::string offset = sqlText.param(QString());
            sqlText.text = std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
                           " WHERE e.r IN (SELECT " + key + " FROM " + from + " WHERE " + where +
                           " ORDER BY " + key + (ascending ? " ASC" : " DESC") + " LIMIT " + limit +
                           " OFFSET " + offset + ") ORDER BY e.r DESC";
        }
    };

    const std::size_t levelCount = std::max<std::size_t>(1, levels.size());
    const auto count = [&](std::size_t k) {
        SqlText c;
        build(k, true, false, c);
        return cachedCount(c.text, c.params);
    };
    // The widest level gives the total; the narrower ones are counted only
    // as far as the page reaches.
    out.total = count(levelCount - 1);
    out.pages = pageCount(out.total, perPage);
    if (out.total == 0 || page < 1) return out;
    const qint64 first = qint64(page - 1) * perPage;
    const qint64 end = std::min<qint64>(out.total, first + perPage);
    qint64 before = 0;
    for (std::size_t k = 0; k < levelCount && before < end; ++k) {
        const qint64 upTo = std::max(before, k + 1 == levelCount ? out.total : count(k));
        const qint64 from = std::max(first, before);
        const qint64 to = std::min(end, upTo);
        if (from < to) {
            // Rows in the older half of a level are counted from its oldest end.
            const qint64 size = upTo - before;
            const qint64 offset = from - before;
            const qint64 n = to - from;
            const bool fromOldest = offset > size - (offset + n);
            SqlText r;
            build(k, false, fromOldest, r);
            auto &s = dynStmt(r.text);
            r.bindTo(s);
            const int last = int(r.params.size());
            s.bind(last - 1, n).bind(last, fromOldest ? size - (offset + n) : offset);
            each(s, onRow);
        }
        before = upTo;
    }
    return out;
}

Page SqliteFilmIndex::searchAnyRows(const QStringList &queries, int page, int perPage,
                                    const RowFn &onRow) const {
    return matchPage(matchAnyExpression(queries), page, perPage, onRow);
}

Page SqliteFilmIndex::episodeRows(const QString &seriesId, int page, int perPage, const RowFn &onRow) const {
    Page out;
    if (perPage <= 0) perPage = 50;
    auto &r = stmt("SELECT rid FROM series WHERE sid=?");
    r.bind(1, seriesId);
    if (!r.next()) {
        r.reset();
        return out;
    }
    const qint64 rid = r.int64(0);
    r.reset();
    auto &c = stmt("SELECT count(*) FROM entries WHERE series=?");
    c.bind(1, rid);
    if (c.next()) out.total = c.int64(0);
    c.reset();
    out.pages = pageCount(out.total, perPage);
    if (out.total == 0 || page < 1) return out;
    static const std::string rows = std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
                                    " WHERE e.series=?1 "
                                    "ORDER BY e.r DESC LIMIT ?2 OFFSET ?3";
    auto &s = stmt(rows.c_str());
    s.bind(1, rid).bind(2, perPage).bind(3, qint64(page - 1) * perPage);
    each(s, onRow);
    return out;
}

void SqliteFilmIndex::programmeRows(int channelId, QDate germanDay, const RowFn &onRow) const {
    const int slot = slotOf(channelId);
    if (slot < 0 || !germanDay.isValid()) return;
    const qint64 from = QDateTime(germanDay, QTime(0, 0), berlin()).toSecsSinceEpoch();
    const qint64 to = QDateTime(germanDay.addDays(1), QTime(0, 0), berlin()).toSecsSinceEpoch();
    static const std::string rows = std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
                                    " WHERE e.chan=?1 AND e.time>=?2 AND e.time<?3 ORDER BY e.time, e.r";
    auto &s = stmt(rows.c_str());
    s.bind(1, slot).bind(2, from).bind(3, to);
    each(s, onRow);
}

void SqliteFilmIndex::readVersioned(const std::function<void(const QByteArray &)> &fn) const {
    // The count of writes is read before the snapshot starts, and a write is
    // counted only after it is done: whatever fn reads holds every write
    // counted so far, and perhaps a later one. An answer kept under this
    // count is never older than the count says; a later count is another
    // version, read anew.
    const quint64 writes = statsWrites.load(std::memory_order_acquire);
    const ReadSnapshot snapshot(*this);
    QByteArray version;
    if (m_countsOwn && !m_identity.isEmpty() && !m_generation.isEmpty())
        version = m_identity + m_generation + '\n' + QByteArray::number(writes);
    fn(version);
}

bool SqliteFilmIndex::itemRow(qint64 id, const RowFn &onRow) const {
    static const std::string rows =
        std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom + " WHERE e.id=?1";
    auto &s = stmt(rows.c_str());
    s.bind(1, id);
    bool found = false;
    each(s, [&](const EntryRow &r) {
        found = true;
        onRow(r);
    });
    return found;
}

void SqliteFilmIndex::newestRows(int channelId, qint64 sinceUnix, qint64 untilUnix, int minDurationSeconds,
                                 int limit, const RowFn &onRow) const {
    if (limit <= 0 || untilUnix < sinceUnix) return;
    // Both bounds are in the query so that entries dated ahead never crowd
    // out the ones of the last days; the rows come newest first and only as
    // many are read as it takes to fill the list.
    static const std::string byChannel =
        std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
        " WHERE e.chan=?1 AND e.time>=?2 AND e.time<=?3 AND "
        "(?4<=0 OR e.dur>=?4) AND s.topic<>'Livestream' ORDER BY e.time DESC, e.r DESC";
    // Row order is time order, newest first.
    static const std::string all = std::string("SELECT ") + schema::kEntryColumns + schema::kEntryFrom +
                                   " WHERE e.r>=?5 AND e.r<?6 AND e.time>=?2 AND e.time<=?3 AND "
                                   "(?4<=0 OR e.dur>=?4) AND s.topic<>'Livestream' ORDER BY e.r DESC";
    sql::Stmt *s = nullptr;
    if (channelId > 0) {
        const int slot = slotOf(channelId);
        if (slot < 0) return;
        s = &stmt(byChannel.c_str());
        s->bind(1, slot);
    } else {
        s = &stmt(all.c_str());
        s->bind(5, schema::rowKey(sinceUnix, 0)).bind(6, schema::rowKey(untilUnix + 1, 0));
    }
    s->bind(2, sinceUnix).bind(3, untilUnix).bind(4, minDurationSeconds);
    int given = 0;
    RowText text;
    while (given < limit && s->next()) {
        if (isAccessibleVersion(s->view(schema::kColTopic), s->view(schema::kColTitle))) continue;
        onRow(readRow(*s, text));
        ++given;
    }
    s->reset();
}

std::vector<Entry> SqliteFilmIndex::mostViewed(int channelId, int limit) const {
    std::vector<Entry> out;
    if (limit <= 0) return out;
    // Counts of items no longer listed stay in the side file; skip them.
    auto &s = statsStmt(channelId > 0
                            ? "SELECT id FROM stats WHERE channel=?1 AND hits>0 ORDER BY hits DESC, id "
                              "LIMIT ?2 OFFSET ?3"
                            : "SELECT id FROM stats WHERE hits>0 ORDER BY hits DESC, id LIMIT ?2 OFFSET ?3");
    qint64 offset = 0;
    const int batch = std::max(limit, 50);
    for (;;) {
        std::vector<qint64> ids;
        s.reset();
        if (channelId > 0) s.bind(1, channelId);
        s.bind(2, batch).bind(3, offset);
        while (s.next())
            ids.push_back(s.int64(0));
        s.reset();
        for (qint64 id : ids) {
            if (auto e = item(id)) {
                out.push_back(std::move(*e));
                if (int(out.size()) >= limit) return out;
            }
        }
        if (int(ids.size()) < batch) return out;
        offset += batch;
    }
}

qint64 SqliteFilmIndex::countView(qint64 id) {
    auto &c = stmt("SELECT chan FROM entries WHERE id=?");
    c.bind(1, id);
    if (!c.next()) {
        c.reset();
        return 0;
    }
    const auto slot = std::size_t(c.int64(0));
    c.reset();
    const int channelId = slot < m_channels.size() ? m_channels[slot].id : 0;
    auto &s = statsStmt("INSERT INTO stats(id, channel, hits) VALUES(?1, ?2, 1) "
                        "ON CONFLICT(id) DO UPDATE SET hits=hits+1 RETURNING hits");
    s.bind(1, id).bind(2, channelId);
    // RETURNING hands out the row before the commit; only SQLITE_DONE after
    // it says the count is on disk (a full disk fails just there).
    qint64 hits = 0;
    int rc = s.step();
    if (rc == SQLITE_ROW) {
        hits = s.int64(0);
        rc = s.step();
    }
    s.reset();
    statsWrites.fetch_add(1, std::memory_order_release);
    return rc == SQLITE_DONE && hits > 0 ? hits : -1;
}

std::optional<double> SqliteFilmIndex::addRating(qint64 id, double rate) {
    if (!std::isfinite(rate)) return std::nullopt;
    auto &c = stmt("SELECT chan FROM entries WHERE id=?");
    c.bind(1, id);
    if (!c.next()) {
        c.reset();
        return std::nullopt;
    }
    const auto slot = std::size_t(c.int64(0));
    c.reset();
    const int channelId = slot < m_channels.size() ? m_channels[slot].id : 0;
    auto &s = statsStmt("INSERT INTO stats(id, channel, rsum, rcount) VALUES(?1, ?2, ?3, 1) "
                        "ON CONFLICT(id) DO UPDATE SET rsum=rsum+?3, rcount=rcount+1 RETURNING rsum, rcount");
    s.bind(1, id).bind(2, channelId).bind(3, rate);
    double mean = std::nan("");
    int rc = s.step();
    if (rc == SQLITE_ROW) {
        if (s.int64(1) > 0) mean = s.dbl(0) / double(s.int64(1));
        rc = s.step(); // the commit, as in countView()
    }
    s.reset();
    statsWrites.fetch_add(1, std::memory_order_release);
    return rc == SQLITE_DONE ? mean : std::nan("");
}

} // namespace

namespace {

const QRegularExpression &accessibleMarker() {
    // The broadcasters mark these in the title ("Tatort: Vergebung (Audiodeskription)",
    // "… mit Gebärdensprache", "… (DGS)", "Hörfassung: …") and sometimes in the
    // topic; the short forms count only in brackets, where they cannot be part
    // of a name.
    static const QRegularExpression marker(
        QStringLiteral("audiodeskription|audio-deskription|hörfassung|gebärdensprache|"
                       "[(\\[](?:AD|DGS)[)\\]]|\\bDGS\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return marker;
}

// Pieces of ASCII every match of the marker holds, ignoring case; letters
// with a non-ASCII case partner (k, s, i) are avoided, so a text without any
// of them cannot match and needs no regular expression.
bool mayBeMarked(std::string_view text) {
    return containsNoCase(text, {"aud", "rfa", "geb", "dg", "(a", "[a", "(d", "[d"});
}

} // namespace

bool isAccessibleVersion(const QString &topic, const QString &title) {
    const QRegularExpression &marker = accessibleMarker();
    return marker.match(title).hasMatch() || marker.match(topic).hasMatch();
}

bool isAccessibleVersion(std::string_view topic, std::string_view title) {
    if (!mayBeMarked(topic) && !mayBeMarked(title)) return false;
    const auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
    return isAccessibleVersion(text(topic), text(title));
}

void forEachRow(const std::vector<Entry> &entries, const RowFn &onRow) {
    for (const Entry &e : entries) {
        const QByteArray topic = e.topic.toUtf8(), seriesId = e.seriesId.toUtf8(), title = e.title.toUtf8(),
                         description = e.description.toUtf8(), local = e.localDateTime.toUtf8(),
                         geo = e.geo.toUtf8();
        QByteArray addresses[5];
        const QString *given[5] = {&e.url, &e.urlSmall, &e.urlHd, &e.website, &e.subtitleUrl};
        for (int i = 0; i < 5; ++i)
            if (isWebAddress(QStringView(*given[i]))) addresses[i] = given[i]->toUtf8();
        const auto view = [](const QByteArray &b) {
            return std::string_view(b.constData(), std::size_t(b.size()));
        };
        EntryRow r;
        r.id = e.id;
        r.channelId = e.channelId;
        r.topic = view(topic);
        r.seriesId = view(seriesId);
        r.title = view(title);
        r.description = view(description);
        r.time = e.time;
        r.localDateTime = view(local);
        r.durationSeconds = e.durationSeconds;
        r.sizeBytes = e.sizeBytes;
        r.url = view(addresses[0]);
        r.urlSmall = view(addresses[1]);
        r.urlHd = view(addresses[2]);
        r.website = view(addresses[3]);
        r.subtitleUrl = view(addresses[4]);
        r.geo = view(geo);
        r.hits = e.hits;
        r.rating = e.rating;
        r.ratingCount = e.ratingCount;
        onRow(r);
    }
}

Page FilmIndex::searchRows(const QString &query, int page, int perPage, const RowFn &onRow) const {
    Page p = search(query, page, perPage);
    forEachRow(p.entries, onRow);
    p.entries.clear();
    return p;
}

Page FilmIndex::searchAnyRows(const QStringList &queries, int page, int perPage, const RowFn &onRow) const {
    Page p = searchAny(queries, page, perPage);
    forEachRow(p.entries, onRow);
    p.entries.clear();
    return p;
}

Page FilmIndex::episodeRows(const QString &seriesId, int page, int perPage, const RowFn &onRow) const {
    Page p = episodes(seriesId, page, perPage);
    forEachRow(p.entries, onRow);
    p.entries.clear();
    return p;
}

void FilmIndex::programmeRows(int channelId, QDate germanDay, const RowFn &onRow) const {
    forEachRow(programme(channelId, germanDay), onRow);
}

bool FilmIndex::itemRow(qint64 id, const RowFn &onRow) const {
    const auto e = item(id);
    if (!e) return false;
    forEachRow({*e}, onRow);
    return true;
}

void FilmIndex::newestRows(int channelId, qint64 sinceUnix, qint64 untilUnix, int minDurationSeconds,
                           int limit, const RowFn &onRow) const {
    forEachRow(newest(channelId, sinceUnix, untilUnix, minDurationSeconds, limit), onRow);
}

QString statsPath(const QString &dbPath) { return dbPath + QStringLiteral(".stats"); }

Result<void> checkIndexFile(const QString &path) {
    SqliteFilmIndex index;
    if (Result<void> opened = index.openMain(path); !opened) return opened;
    // One query the service runs first, through the tables a request joins.
    if (index.channels().empty() && index.meta().entries > 0)
        return fail(QStringLiteral("%1: no channels").arg(path));
    return {};
}

Result<std::unique_ptr<FilmIndex>> openIndex(const QString &path) {
    auto index = std::make_unique<SqliteFilmIndex>();
    if (Result<void> opened = index->open(path); !opened) return fail(opened.error());
    return std::unique_ptr<FilmIndex>(std::move(index));
}

} // namespace kirondo::filmlist
