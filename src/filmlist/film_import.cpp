// Imports of full and difference lists. Both build a complete new index file
// beside the target and rename it over the target only when it is finished,
// so readers of the old file keep working and a failure changes nothing.
#include "filmlist/channel_names.h"
#include "filmlist/film_index.h"
#include "filmlist/filmlist_reader.h"
#include "filmlist/index_schema.h"
#include "filmlist/row_body.h"
#include "filmlist/search_query.h"
#include "filmlist/sqlite_db.h"
#include "filmlist/web_address.h"
#include "wire/result.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kirondo::filmlist {

namespace {

constexpr qint64 kIdMask = (qint64(1) << 53) - 1;
constexpr qint64 kProgressEvery = 4096;

using Key = std::array<char, 16>;

// Which addresses of a record the service may offer as they are: bit 0 the
// main one, then small, HD, web page and subtitles. The others are stored
// empty, so that answers never have to check an address again.
using Offered = unsigned char;

Offered offeredAddresses(const FilmRecord &rec) {
    Offered bits = 0;
    const std::string *addresses[] = {&rec.url, &rec.urlSmall, &rec.urlHd, &rec.website, &rec.subtitleUrl};
    for (int i = 0; i < 5; ++i)
        if (isWebAddress(std::string_view(*addresses[i]))) bits |= Offered(1u << i);
    return bits;
}

Key keyOf(std::initializer_list<const std::string *> parts) {
    std::string buf;
    for (const std::string *p : parts) {
        buf += *p;
        buf += '\x1f';
    }
    const QByteArray h =
        QCryptographicHash::hash(QByteArrayView(buf.data(), qsizetype(buf.size())), QCryptographicHash::Md5);
    Key k;
    std::memcpy(k.data(), h.constData(), k.size());
    return k;
}

qint64 idFromKey(const Key &k) {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<unsigned char>(k[std::size_t(i)]);
    const qint64 id = qint64(v & quint64(kIdMask));
    return id == 0 ? 1 : id;
}

qint64 nextCandidate(qint64 id) { return id % kIdMask + 1; }

// Item ids handed out by this import.
class IdSet {
public:
    bool contains(qint64 v) const {
        if (m_slots.empty()) return false;
        for (std::size_t i = hash(v);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i] == 0) return false;
            if (m_slots[i] == v) return true;
        }
    }
    void insert(qint64 v) {
        if ((m_count + 1) * 2 > m_slots.size()) grow();
        for (std::size_t i = hash(v);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i] == v) return;
            if (m_slots[i] == 0) {
                m_slots[i] = v;
                ++m_count;
                return;
            }
        }
    }

private:
    std::size_t hash(qint64 v) const {
        return std::size_t((quint64(v) * 0x9E3779B97F4A7C15ull) >> 20) & (m_slots.size() - 1);
    }
    void grow() {
        std::vector<qint64> old = std::move(m_slots);
        m_slots.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
        m_count = 0;
        for (qint64 v : old) {
            if (v != 0) insert(v);
        }
    }
    std::vector<qint64> m_slots;
    std::size_t m_count = 0;
};

QString sqlError(sqlite3 *db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

bool syncFile(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the index: entries, channels and series as they are read.
class Builder {
public:
    struct Chan {
        std::string name;
        int id = 0; // 0 until assigned
        qint64 count = 0;
        bool stored = false; // already a row of the channels table
    };

    sqlite3 *db() const { return m_db.get(); }
    void close() { m_db.close(); }
    const QString &error() const { return m_error; }
    bool readFailed() const { return m_readFailed; }
    const ImportLimits &limits() const { return m_limits; }
    void setLimits(const ImportLimits &limits) { m_limits = limits; }
    // Full-text rows of each entry gathered during a merge and written by
    // writeQueuedText(), not in one pass over the table at the end.
    void writeTextPerRow() { m_ftsPerRow = true; }
    // Takes the folded text of a stored row out of the full-text tables, in
    // writeQueuedText() with the rows that go in.
    // A row this merge added itself (the list names an entry twice) has not
    // reached them yet: its addition is dropped instead.
    void queueTextRemoval(qint64 r, std::string_view foldedTopic, std::string_view foldedTitle) {
        if (const auto added = m_queuedAdditions.find(r); added != m_queuedAdditions.end()) {
            m_textOps[added->second].dropped = true;
            m_queuedAdditions.erase(added);
            return;
        }
        m_textOps.push_back({r, true, std::string(foldedTopic), std::string(foldedTitle)});
    }
    // The full-text tables gather terms only while the rows they are told of
    // come in ascending order (and a row goes out before it comes in);
    // any other row makes them write out a segment first. A merge's rows lie
    // all over the table, so their changes are sorted and written at once:
    // one segment instead of one per row.
    bool writeQueuedText() {
        std::sort(m_textOps.begin(), m_textOps.end(), [](const TextOp &a, const TextOp &b) {
            return a.r != b.r ? a.r < b.r : a.removal > b.removal;
        });
        for (const std::string table : {"fts", "tri"}) {
            sql::Stmt out, in;
            const std::string removal =
                "INSERT INTO " + table + "(" + table + ", rowid, topic, title) VALUES('delete', ?, ?, ?)";
            const std::string addition =
                "INSERT INTO " + table + "(rowid, topic, title) VALUES(?, kfold(?), kfold(?))";
            if (!prepare(out, removal.c_str()) || !prepare(in, addition.c_str())) return false;
            for (const TextOp &op : m_textOps) {
                if (op.dropped) continue;
                sql::Stmt &st = op.removal ? out : in;
                st.reset().bind(1, op.r).bind(2, op.topic).bind(3, op.title);
                if (st.step() != SQLITE_DONE) {
                    m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
                    return false;
                }
            }
        }
        m_textOps.clear();
        m_queuedAdditions.clear();
        return true;
    }
    void setSeq(qint64 seq) { m_seq = seq; }
    void setGeneration(qint64 generation) { m_generation = generation; }
    // A channel id an index gave once, kept or not: never given again.
    void noteChannelId(int id) { m_highestChannelId = std::max(m_highestChannelId, id); }
    // How many full lists in a row left out a channel, as the previous index
    // kept it; from then on this import counts absences (and drops).
    void noteAbsence(const std::string &name, int lists) { m_absentBefore[name] = lists; }
    void countAbsences() { m_countAbsence = true; }
    int channelCount() const { return int(m_chans.size()) - 1; }
    // A channel the index holds, in its slot; false when the slot cannot be one.
    bool placeChannel(std::size_t slot, const std::string &name, int id) {
        if (slot >= 100000) return false;
        if (m_chans.size() <= slot) m_chans.resize(slot + 1);
        m_chans[slot] = {name, id, 0, true};
        m_slotByName.emplace(channelKey(name), int(slot));
        noteChannelId(id);
        return true;
    }

    bool openFile(const QString &path) {
        if (!m_db.open(path,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)) {
            m_error = QStringLiteral("cannot create %1: %2").arg(path, m_db.lastError());
            return false;
        }
        // A crash during the build only loses the temporary file, so the
        // build needs no journal and no syncs; the finished file is synced once.
        if (!registerFold(m_db.get())) {
            m_error = QStringLiteral("cannot prepare the index: %1").arg(sqlError(m_db.get()));
            return false;
        }
        return exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768; "
                    "PRAGMA main.locking_mode=EXCLUSIVE; PRAGMA temp_store=FILE;");
    }

    // The served index itself, changed in one transaction: its readers keep
    // their snapshot of the write-ahead log until the commit, and a failure
    // rolls everything back.
    bool openLive(const QString &path) {
        if (!m_db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)) {
            m_error = QStringLiteral("cannot open %1: %2").arg(path, m_db.lastError());
            return false;
        }
        sqlite3_busy_timeout(m_db.get(), 10000);
        if (!registerFold(m_db.get())) {
            m_error = QStringLiteral("cannot prepare the index: %1").arg(sqlError(m_db.get()));
            return false;
        }
        // Room for most pages a difference list changes (the random keys of
        // its entries touch pages all over their indexes), so that few are
        // written to the log twice; 15,000 entries fit in 64 MiB, which the
        // service gives back when the import ends. A commit lost to a
        // power cut leaves the previous state, which the next update fetches
        // again: no sync at every commit.
        return exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; "
                    "PRAGMA temp_store=FILE;");
    }

    // Steps a read: true with a row. A failure (a damaged page, a read
    // m_error) is no end of the rows: it is kept, with the statement, as the
    // import's m_error, and the import stops after the step that read.
    bool row(sql::Stmt &s) {
        const int rc = s.step();
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE && !m_readFailed) {
            m_readFailed = true;
            m_readKind = failure();
            m_error = QStringLiteral("cannot read the index: %1 (in %2)")
                          .arg(sqlError(m_db.get()), QString::fromUtf8(sqlite3_sql(s.get())).left(120));
        }
        return false;
    }

    // What the last failed SQLite call says about the cause.
    ImportFailure failure() const {
        if (m_readFailed) return m_readKind;
        if (m_overLimit) return ImportFailure::format;
        if (!m_db.get()) return ImportFailure::disk;
        switch (sqlite3_extended_errcode(m_db.get()) & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return ImportFailure::disk;
        default:
            return ImportFailure::other;
        }
    }

    bool exec(const char *sqlText) {
        if (!m_db.exec(sqlText)) {
            m_error = QStringLiteral("cannot write the index: %1").arg(m_db.lastError());
            return false;
        }
        return true;
    }

    bool prepare(sql::Stmt &s, const char *sqlText) {
        s = sql::Stmt(m_db.get(), sqlText, true);
        if (!s.ok()) {
            m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
            return false;
        }
        return true;
    }

    bool prepareInserts() {
        return prepare(m_insEntry,
                       "INSERT INTO entries(r, id, ikey, dkey, series, chan, time, dur, size, title, body) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?)") &&
               prepare(m_insSeries, "INSERT INTO series(rid, sid, chan, topic) VALUES(?,?,?,?)");
    }

    // Channels go by their display name; every spelling of one channel finds
    // the same slot. A second spelling in an earlier index (stored before
    // names were joined) adds nothing: the first one's id stays.
    void addChannel(const std::string &name, int id, bool stored) {
        if (!m_slotByName.emplace(channelKey(name), int(m_chans.size())).second) return;
        m_chans.push_back({channelDisplayName(name), id, 0, stored});
    }

    // -1 when the list names more channels than the limit allows.
    int slotFor(const std::string &name) {
        auto it = m_slotByName.find(channelKey(name));
        if (it != m_slotByName.end()) return it->second;
        if (int(m_chans.size()) - 1 >= m_limits.channels) {
            m_error = QStringLiteral("more than %1 channels; this is no film list of the broadcasters")
                          .arg(m_limits.channels);
            m_overLimit = true;
            return -1;
        }
        addChannel(name, 0, false);
        return int(m_chans.size()) - 1;
    }

    void addSeries(qint64 rid, int slot, const std::string &topic, const std::string &sid) {
        m_ridByKey.emplace(std::to_string(slot) + '\x1f' + topic, rid);
        m_sids.insert(sid);
        m_nextRid = std::max(m_nextRid, rid + 1);
    }

    // The series row of (channel, topic), created on first sight.
    qint64 ridFor(int slot, const std::string &channel, const std::string &topic) {
        std::string key = std::to_string(slot) + '\x1f' + topic;
        auto it = m_ridByKey.find(key);
        if (it != m_ridByKey.end()) return it->second;
        if (qint64(m_ridByKey.size()) >= m_limits.series) {
            m_error = QStringLiteral("more than %1 topics; this is no film list of the broadcasters")
                          .arg(m_limits.series);
            m_overLimit = true;
            return -1;
        }
        // The text id depends only on channel and topic, so it stays the same
        // across imports; a clash (never seen) gets a suffix.
        const Key h = keyOf({&channel, &topic});
        static const char hex[] = "0123456789abcdef";
        std::string sid;
        for (int i = 0; i < 8; ++i) {
            const auto b = static_cast<unsigned char>(h[std::size_t(i)]);
            sid += hex[b >> 4];
            sid += hex[b & 15];
        }
        for (int n = 2; m_sids.count(sid); ++n)
            sid = sid.substr(0, 16) + '-' + std::to_string(n);
        const qint64 rid = m_nextRid++;
        m_insSeries.reset().bind(1, rid).bind(2, sid).bind(3, slot).bind(4, topic);
        if (m_insSeries.step() != SQLITE_DONE) {
            m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
            return -1;
        }
        m_sids.insert(sid);
        m_ridByKey.emplace(std::move(key), rid);
        return rid;
    }

    bool insert(const FilmRecord &rec, qint64 id, const Key &ikey, const Key &dkey, Offered offered) {
        const auto address = [offered](const std::string &a, int bit) {
            return offered & (1u << bit) ? std::string_view(a) : std::string_view();
        };
        const int slot = slotFor(rec.channel);
        if (slot < 0) return false;
        const qint64 rid = ridFor(slot, rec.channel, rec.topic);
        if (rid < 0) return false;
        if (m_seq >= schema::kMaxSeq) {
            m_error = QStringLiteral("too many entries");
            return false;
        }
        const qint64 r = schema::rowKey(rec.time, m_seq++);
        const std::string_view url = address(rec.url, 0);
        const std::string small = schema::storedVariant(url, address(rec.urlSmall, 1));
        const std::string hd = schema::storedVariant(url, address(rec.urlHd, 2));
        Row row{r, id, ikey, dkey, rid, slot, rec.time, rec.durationSeconds, rec.sizeBytes, rec.title,
                packBody({rec.description, url, small, hd, address(rec.website, 3), address(rec.subtitleUrl, 4),
                          rec.geo})};
        if (m_training && row.body.size() <= kLargestHeldBody) {
            // Held back until there are enough bodies to learn the dictionary from.
            m_pendingBytes += row.body.size() + row.title.size();
            m_pending.push_back(std::move(row));
            if ((m_pending.size() >= kTrainingRows || m_pendingBytes >= kTrainingBytes) && !storePending())
                return false;
        } else if (!storeRow(row)) {
            return false;
        }
        ++m_chans[std::size_t(slot)].count;
        if (m_ftsPerRow) {
            m_queuedAdditions.emplace(r, m_textOps.size());
            m_textOps.push_back({r, false, rec.topic, rec.title});
        }
        return true;
    }

    // A full import learns the bodies' dictionary from its first entries.
    void trainDictionary() { m_training = true; }
    // A difference import compresses with the dictionary the index has
    // (none: its bodies stay as they are).
    bool useStoredDictionary() {
        sql::Stmt s;
        if (!prepare(s, "SELECT data FROM dict WHERE id=1")) return false;
        if (row(s)) m_bodies = std::make_unique<BodyWriter>(s.bytes(0));
        return !m_readFailed;
    }
    // A full list over an index of this format learns the dictionary from
    // bodies spread over the previous index, which holds much the same list:
    // better than the new list's first entries (one channel's), and no entry
    // is held back. False when there is nothing to learn from.
    bool learnFromOld() {
        sql::Stmt f;
        if (!prepare(f, "SELECT v FROM old.meta WHERE k='format'")) return false;
        if (!row(f) || f.str(0) != schema::kFormat) return false;
        sql::Stmt d;
        if (!prepare(d, "SELECT data FROM old.dict WHERE id=1")) return false;
        const BodyReader reader(row(d) ? d.bytes(0) : std::string_view());
        sql::Stmt n;
        if (!prepare(n, "SELECT max(rowid) FROM old.entries") || !row(n)) return false;
        const qint64 last = n.int64(0);
        const qint64 step = std::max<qint64>(1, last / qint64(kTrainingRows));
        sql::Stmt b;
        if (!prepare(b, "SELECT body FROM old.entries WHERE rowid=?")) return false;
        std::vector<std::string> samples;
        std::string buf;
        std::size_t bytes = 0;
        for (qint64 id = 1; id <= last && samples.size() < kTrainingRows && bytes < kTrainingBytes; id += step) {
            b.reset().bind(1, id);
            if (!row(b)) {
                if (m_readFailed) return false;
                continue;
            }
            BodyFields fields;
            if (reader.read(b.bytes(0), buf, fields)) {
                samples.push_back(packBody(fields));
                bytes += samples.back().size();
            }
        }
        const auto dict = trainBodyDictionary(std::vector<std::string_view>(samples.begin(), samples.end()));
        return dict && storeDictionary(*dict);
    }

    bool storeDictionary(const std::string &dict) {
        sql::Stmt s;
        if (!prepare(s, "INSERT INTO dict(id, data) VALUES(1, ?)")) return false;
        s.bindBlob(1, dict.data(), int(dict.size()));
        if (s.step() != SQLITE_DONE) {
            m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
            return false;
        }
        m_bodies = std::make_unique<BodyWriter>(dict);
        return true;
    }

    // Stores the entries held back for the dictionary; called once all are read.
    bool storePending() {
        if (!m_training) return true;
        m_training = false;
        std::vector<std::string_view> samples;
        samples.reserve(m_pending.size());
        for (const Row &p : m_pending)
            samples.push_back(p.body);
        if (const auto dict = trainBodyDictionary(samples); dict && !storeDictionary(*dict)) return false;
        for (const Row &p : m_pending) {
            if (!storeRow(p)) return false;
        }
        m_pending.clear();
        m_pending.shrink_to_fit();
        return true;
    }

    // New channels get the next free ids, the largest first.
    bool storeChannels(bool countsFromTable) {
        int maxId = m_highestChannelId;
        std::vector<int> fresh;
        for (std::size_t slot = 1; slot < m_chans.size(); ++slot) {
            maxId = std::max(maxId, m_chans[slot].id);
            if (m_chans[slot].id == 0) fresh.push_back(int(slot));
        }
        std::stable_sort(fresh.begin(), fresh.end(), [&](int a, int b) {
            const auto &ca = m_chans[std::size_t(a)];
            const auto &cb = m_chans[std::size_t(b)];
            return ca.count != cb.count ? ca.count > cb.count : ca.name < cb.name;
        });
        for (int slot : fresh)
            m_chans[std::size_t(slot)].id = ++maxId;
        m_highestChannelId = maxId;
        sql::Stmt ins, absent;
        if (!prepare(ins, "INSERT INTO channels(slot, id, name, entries) VALUES(?,?,?,?)") ||
            !prepare(absent, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)"))
            return false;
        for (std::size_t slot = 1; slot < m_chans.size(); ++slot) {
            if (m_chans[slot].stored) continue;
            if (m_countAbsence && m_chans[slot].count == 0) {
                const auto it = m_absentBefore.find(m_chans[slot].name);
                const int lists = (it == m_absentBefore.end() ? 0 : it->second) + 1;
                if (lists > m_limits.absentListsKept) continue; // dropped: no entry refers to it
                absent.reset().bind(1, "absent:" + m_chans[slot].name).bind(2, QString::number(lists));
                if (absent.step() != SQLITE_DONE) {
                    m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
                    return false;
                }
            }
            ins.reset()
                .bind(1, qint64(slot))
                .bind(2, m_chans[slot].id)
                .bind(3, m_chans[slot].name)
                .bind(4, m_chans[slot].count);
            if (ins.step() != SQLITE_DONE) {
                m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
                return false;
            }
            m_chans[slot].stored = true;
        }
        if (countsFromTable)
            return exec(
                "UPDATE channels SET entries=(SELECT count(*) FROM entries WHERE chan=channels.slot)");
        return true;
    }

    // Series lists come out by name, ignoring case; the order is stored so
    // that a request needs no sort.
    bool storeSeriesOrder() {
        struct Row {
            qint64 rid;
            qint64 chan;
            QString topic;
        };
        std::vector<Row> rows;
        {
            sql::Stmt s;
            if (!prepare(s, "SELECT rid, chan, topic FROM series")) return false;
            while (row(s))
                rows.push_back({s.int64(0), s.int64(1), s.text(2)});
            if (m_readFailed) return false;
        }
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            if (a.chan != b.chan) return a.chan < b.chan;
            const int c = a.topic.compare(b.topic, Qt::CaseInsensitive);
            if (c != 0) return c < 0;
            const int d = a.topic.compare(b.topic);
            return d != 0 ? d < 0 : a.rid < b.rid;
        });
        sql::Stmt up;
        if (!prepare(up, "UPDATE series SET sort=? WHERE rid=?")) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            up.reset().bind(1, qint64(i)).bind(2, rows[i].rid);
            if (up.step() != SQLITE_DONE) {
                m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
                return false;
            }
        }
        return true;
    }

    bool storeMeta(const ListHeader &h, qint64 entries) {
        sql::Stmt s;
        if (!prepare(s, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)")) return false;
        const std::pair<const char *, QString> rows[] = {
            {"format", QString::fromLatin1(schema::kFormat)},
            {"createdLocal", h.createdLocal},
            {"createdUtc", h.createdUtc},
            {"listId", h.listId},
            {"entries", QString::number(entries)},
            {"seq", QString::number(m_seq)},
            {"channelIdMax", QString::number(m_highestChannelId)},
            {"generation", QString::number(m_generation)},
        };
        for (const auto &[k, v] : rows) {
            s.reset().bind(1, std::string(k)).bind(2, v);
            if (s.step() != SQLITE_DONE) {
                m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
                return false;
            }
        }
        return true;
    }

    void finalizeStatements() {
        m_insEntry = sql::Stmt();
        m_insSeries = sql::Stmt();
    }

private:
    sql::Db m_db;
    QString m_error;
    std::vector<Chan> m_chans{1}; // by slot; slot 0 unused
    std::unordered_map<std::string, int> m_slotByName;
    std::unordered_map<std::string, qint64> m_ridByKey; // slot \x1f topic
    std::unordered_set<std::string> m_sids;
    qint64 m_nextRid = 1;
    qint64 m_seq = 0;
    bool m_ftsPerRow = false;
    struct TextOp {
        qint64 r;
        bool removal;
        std::string topic, title; // folded for a removal, as read for a new row
        bool dropped = false;     // a row added and taken out again in the same merge
    };
    struct Row {
        qint64 r, id;
        Key ikey, dkey;
        qint64 rid;
        int slot;
        std::optional<qint64> time;
        qint64 duration, size;
        std::string title, body; // body: packBody()
    };
    // Entries of a full list held back until the dictionary is learnt: enough
    // for zstd to find what repeats, few enough to stay small in memory. The
    // bytes bound them too: a list's entries may each be megabytes long.
    static constexpr std::size_t kTrainingRows = 20000;
    static constexpr std::size_t kTrainingBytes = 16 << 20;
    // A body far larger than any real one (a few hundred bytes) is stored as
    // it is, at once, instead of filling the held-back entries.
    static constexpr std::size_t kLargestHeldBody = 64 << 10;

    bool storeRow(const Row &row) {
        auto &s = m_insEntry.reset();
        s.bind(1, row.r)
            .bind(2, row.id)
            .bindBlob(3, row.ikey.data(), 16)
            .bindBlob(4, row.dkey.data(), 16)
            .bind(5, row.rid)
            .bind(6, row.slot);
        if (row.time)
            s.bind(7, *row.time);
        else
            s.bindNull(7);
        s.bind(8, row.duration).bind(9, row.size).bind(10, row.title);
        const std::optional<std::string> body = m_bodies ? m_bodies->store(row.body) : row.body;
        if (!body) {
            m_error = QStringLiteral("cannot compress an entry");
            return false;
        }
        s.bindBlob(11, body->data(), int(body->size()));
        if (s.step() != SQLITE_DONE) {
            m_error = QStringLiteral("cannot write the index: %1").arg(sqlError(m_db.get()));
            return false;
        }
        return true;
    }

    std::vector<TextOp> m_textOps;
    std::unordered_map<qint64, std::size_t> m_queuedAdditions; // r -> its op in m_textOps
    bool m_training = false;
    std::vector<Row> m_pending;
    std::size_t m_pendingBytes = 0;
    std::unique_ptr<BodyWriter> m_bodies; // none: bodies stored as they are
    ImportLimits m_limits;
    bool m_overLimit = false;   // the list broke a limit: its own fault, not the disk's
    int m_highestChannelId = 0; // ever given, so that a dropped channel's id is never reused
    // Full lists in a row that did not name a channel, as the previous index
    // kept them; only a full import counts (and drops).
    std::unordered_map<std::string, int> m_absentBefore;
    bool m_countAbsence = false;
    bool m_readFailed = false; // a read failed; m_error says which
    ImportFailure m_readKind = ImportFailure::other;
    // Changes with every import that commits; counts remembered for one
    // m_generation are not taken for another. One more than the previous
    // index's; a first index starts from the clock, so that a file built
    // anew (maybe on a reused inode) never repeats an earlier number.
    qint64 m_generation = QDateTime::currentMSecsSinceEpoch();
    sql::Stmt m_insEntry;
    sql::Stmt m_insSeries;
};

void removeTemp(const QString &tmp) {
    QFile::remove(tmp);
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(tmp + QLatin1String(suffix));
}

// "kirondo-filmlist-N" -> N; 0 when the text is something else.
int formatVersion(const QString &format) {
    static const QString prefix = QStringLiteral("kirondo-filmlist-");
    if (!format.startsWith(prefix)) return 0;
    bool ok = false;
    const int n = format.mid(prefix.size()).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

// An index of this format; orEarlier: or of an earlier one that still lends its ids.
bool validIndex(const QString &path, bool orEarlier = false) {
    sql::Db db;
    if (!db.open(path, SQLITE_OPEN_READONLY)) return false;
    sql::Stmt s(db.get(), "SELECT v FROM meta WHERE k='format'");
    if (!s.ok() || s.step() != SQLITE_ROW) return false;
    const int version = formatVersion(s.text(0)), ours = formatVersion(QLatin1String(schema::kFormat));
    return version == ours || (orEarlier && version >= schema::kOldestLendingFormat && version < ours);
}

// The refusal when the file at dbPath is not an index this version may replace.
QString foreignFile(const QString &dbPath) {
    switch (indexFileKind(dbPath)) {
    case IndexFileKind::notAnIndex:
        return QStringLiteral("%1 is not a film list index; it is left as it is").arg(dbPath);
    case IndexFileKind::newerIndex:
        return QStringLiteral("%1 is an index of a newer Kirondo; it is left as it is").arg(dbPath);
    default:
        return {};
    }
}

// A symbolic link stays one: the file it points to is what gets replaced
// (and the new file is built beside it, on the same file system).
QString resolvedPath(const QString &path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) return path;
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? path : target;
}

// Finishes a successful build: the file is synced, then renamed over the target.
Result<void, ImportError> renameIn(const QString &tmp, const QString &dbPath) {
    // What the service cannot open never replaces what it can.
    if (const Result<void> check = checkIndexFile(tmp); !check)
        return fail(
            ImportError{ImportFailure::other,
                        QStringLiteral("the new index would not be readable (%1); the old one is kept")
                            .arg(check.error())});
    // The check's connection leaves an empty log and its shared memory beside
    // the new file; they go with it.
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(tmp + QLatin1String(suffix));
    if (!syncFile(tmp))
        return fail(
            ImportError{ImportFailure::disk, QStringLiteral("cannot sync the new index %1").arg(tmp)});
    // The old file's write-ahead log and its shared memory are named after the
    // path, not the file: left there, the new file would be read through
    // them. Whatever the log holds goes into the old file first, for readers
    // that still open it; those already reading keep the files they have open.
    if (QFileInfo::exists(dbPath)) {
        sql::Db old;
        if (old.open(dbPath, SQLITE_OPEN_READWRITE)) {
            sqlite3_busy_timeout(old.get(), 2000);
            old.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
    }
    QFile::remove(dbPath + QStringLiteral("-wal"));
    QFile::remove(dbPath + QStringLiteral("-shm"));
    const QByteArray from = QFile::encodeName(tmp);
    const QByteArray to = QFile::encodeName(dbPath);
    if (std::rename(from.constData(), to.constData()) != 0)
        return fail(
            ImportError{ImportFailure::disk, QStringLiteral("cannot replace %1: %2")
                                                 .arg(dbPath, QString::fromLocal8Bit(std::strerror(errno)))});
    syncFile(QFileInfo(dbPath).absolutePath());
    return {};
}

struct Reporter {
    const ProgressFn &fn;
    QIODevice &source;
    qint64 total;
    void operator()(qint64 entriesSeen, qint64 bytesRead) const {
        if (fn) fn({entriesSeen, bytesRead, total});
    }
};

// The id of a new item follows from its key, so it comes back the same should
// the item return; clashes take the next free number.
struct KeyHash {
    std::size_t operator()(const Key &k) const {
        std::size_t h;
        std::memcpy(&h, k.data(), sizeof h);
        return h;
    }
};

// Where the probing for a key stopped: the numbers before it are taken (ids
// are only ever added during an import), so the next item with the same key
// goes on from there instead of walking the whole run again; many identical
// entries would otherwise cost quadratic time. Only keys whose own number was
// taken are kept: almost every key gets its own, and a map of all 700,000
// would be the import's largest piece of memory.
class FreeIds {
public:
    template <class Taken> qint64 next(const Key &ikey, Taken taken) {
        const auto it = m_cursor.find(ikey);
        qint64 id = it == m_cursor.end() ? idFromKey(ikey) : nextCandidate(it->second);
        if (!taken(id)) {
            if (it != m_cursor.end()) it->second = id;
            return id;
        }
        do
            id = nextCandidate(id);
        while (taken(id));
        m_cursor.insert_or_assign(ikey, id);
        return id;
    }

private:
    std::unordered_map<Key, qint64, KeyHash> m_cursor;
};

bool cancelled(const std::atomic<bool> *cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

const QString &cancelMessage() {
    static const QString text = QStringLiteral("the import was stopped");
    return text;
}

// Reads the whole list and inserts every entry under the item id that
// idFor(ikey, dkey, &error) gives (nullopt when it failed). Returns the number
// of entries stored, -1 with *error and *kind set on a failure.
// Entries read ahead by the reading thread, handed over in batches.
struct EntryBatch {
    std::vector<FilmRecord> records;
    std::vector<Offered> offered; // offeredAddresses() of each record, worked out while reading
    std::vector<qint64> numbers;  // each record's number in the list, for messages
    qint64 entriesSeen = 0;      // the reader's state after the batch, for progress
    qint64 bytesRead = 0;
    bool last = false; // the list ended (or failed) after this batch
};

// Reads the list on a thread of its own (decompressing and parsing) while the
// caller stores what was read: the two halves of an import then share the
// machine's cores instead of taking turns. The reader is touched by that
// thread only, until finish() has joined it.
class ReadAhead {
public:
    static constexpr std::size_t kBatch = 512;
    static constexpr std::size_t kQueued = 8;

    ReadAhead(FilmListReader &reader, const std::atomic<bool> *cancel)
        : m_reader(reader)
        , m_cancel(cancel)
        , m_thread([this] { run(); }) {}
    ~ReadAhead() { finish(); }

    // The next batch; false when there is none (the end, an error or a stop).
    bool next(EntryBatch &out) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_done; });
        if (m_queue.empty()) return false;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        m_changed.notify_all();
        return true;
    }
    // Stops reading and waits for the thread; the reader may be asked again.
    void finish() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    FilmListReader::Status status() const { return m_status; } // after finish()
    const QString &thrown() const { return m_thrown; }         // a failure that was no read error

private:
    void run() {
        try {
            bool end = false;
            while (!end) {
                EntryBatch batch;
                batch.records.reserve(kBatch);
                batch.offered.reserve(kBatch);
                batch.numbers.reserve(kBatch);
                while (batch.records.size() < kBatch) {
                    if (cancelled(m_cancel)) {
                        end = true;
                        break;
                    }
                    FilmRecord rec;
                    const auto st = m_reader.next(rec);
                    if (st != FilmListReader::Status::Entry) {
                        m_status = st;
                        end = true;
                        break;
                    }
                    batch.offered.push_back(offeredAddresses(rec));
                    batch.records.push_back(std::move(rec));
                    batch.numbers.push_back(m_reader.entriesSeen());
                }
                batch.entriesSeen = m_reader.entriesSeen();
                batch.bytesRead = m_reader.bytesRead();
                batch.last = end;
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_queue.size() < kQueued || m_stop; });
                if (m_stop) break;
                m_queue.push_back(std::move(batch));
                m_changed.notify_all();
            }
        } catch (const std::exception &e) {
            m_status = FilmListReader::Status::Error;
            m_thrown = QString::fromUtf8(e.what());
        }
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    FilmListReader &m_reader;
    const std::atomic<bool> *m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EntryBatch> m_queue;
    bool m_stop = false;
    bool m_done = false;
    FilmListReader::Status m_status = FilmListReader::Status::End;
    QString m_thrown;
    std::thread m_thread; // last: starts once everything above is there
};

// Reads the whole list and inserts every entry under the item id that
// idFor(ikey, dkey, &why) gives (nullopt and the cause when it failed).
// Returns the number of entries stored.
template <class IdFor>
Result<qint64, ImportError> storeEntries(FilmListReader &reader, Builder &b, const Reporter &report,
                                         IdFor idFor, const std::atomic<bool> *cancel) {
    qint64 stored = 0;
    ReadAhead ahead(reader, cancel);
    EntryBatch batch;
    qint64 seen = 0, bytes = 0;
    while (ahead.next(batch)) {
        for (std::size_t i = 0; i < batch.records.size(); ++i) {
            if (cancelled(cancel)) break;
            const FilmRecord &rec = batch.records[i];
            const Key ikey = keyOf({&rec.channel, &rec.topic, &rec.title, &rec.url});
            const Key dkey = keyOf({&rec.channel, &rec.topic, &rec.url, &rec.website});
            QString why;
            const std::optional<qint64> id = idFor(ikey, dkey, &why);
            // On the way out, ahead stops and joins.
            if (!id)
                return fail(
                    ImportError{b.failure(), QStringLiteral("entry %1: %2").arg(batch.numbers[i]).arg(why)});
            if (!b.insert(rec, *id, ikey, dkey, batch.offered[i]))
                return fail(ImportError{b.failure(),
                                        QStringLiteral("entry %1: %2").arg(batch.numbers[i]).arg(b.error())});
            ++stored;
            if (stored % kProgressEvery == 0) report(batch.entriesSeen, batch.bytesRead);
        }
        seen = batch.entriesSeen;
        bytes = batch.bytesRead;
        if (cancelled(cancel) || batch.last) break;
    }
    ahead.finish();
    if (cancelled(cancel)) return fail(ImportError{ImportFailure::cancelled, cancelMessage()});
    if (ahead.status() == FilmListReader::Status::Error) {
        if (!ahead.thrown().isEmpty()) return fail(ImportError{ImportFailure::other, ahead.thrown()});
        // A source stopped from outside fails its read; that is no fault of the list.
        return fail(ImportError{reader.sourceFailed() ? ImportFailure::source : ImportFailure::format,
                                reader.error()});
    }
    report(seen, bytes);
    return stored;
}

ListMeta metaOf(const ListHeader &h, qint64 entries) {
    return {h.createdLocal, h.createdUtc, h.listId, entries};
}

using Step = Result<void, ImportError>;

Failure<ImportError> stepFailed(ImportFailure kind, const QString &message) { return {{kind, message}}; }

// The sequence every import takes, once: open the file it writes, read what
// the index holds already, store the list's entries and finish the tables in
// one transaction, commit, and make the result the served index. A full and
// a difference import differ in those steps only.
class ImportRun {
public:
    ImportRun(const QString &dbPath, QIODevice &source, const ProgressFn &progress,
              const std::atomic<bool> *cancel, const ImportLimits &limits)
        : m_dbPath(resolvedPath(dbPath))
        , m_tmp(m_dbPath + QStringLiteral(".tmp"))
        , m_source(source)
        , m_progress(progress)
        , m_cancel(cancel) {
        m_b.setLimits(limits);
    }
    virtual ~ImportRun() = default;
    ImportRun(const ImportRun &) = delete;
    ImportRun &operator=(const ImportRun &) = delete;

    ImportResult run();

protected:
    // Opens the file the import writes.
    virtual Step open() = 0;
    // The transaction's start: one that writes to a served file takes its
    // write lock at once.
    virtual const char *begin() const = 0;
    // What the index holds already: channels, series, the state of the ids.
    virtual Step load() = 0;
    // The item id of an entry; nullopt with *why when it failed.
    virtual std::optional<qint64> idFor(const Key &ikey, const Key &dkey, QString *why) = 0;
    // Channels, series order and meta, just before the commit. Gives the
    // number of entries the index holds now.
    virtual Result<qint64, ImportError> finish(qint64 stored, const ListHeader &header) = 0;
    // After the commit: what was written becomes the served index.
    virtual Step switchIn() = 0;
    // Leaves nothing of a failed import behind.
    virtual void discard() = 0;

    Failure<ImportError> builderFailed() const { return stepFailed(m_b.failure(), m_b.error()); }
    bool stopped() const { return cancelled(m_cancel); }

    const QString m_dbPath;
    const QString m_tmp; // where a new file is built, beside the served one
    Builder m_b;

private:
    QIODevice &m_source;
    const ProgressFn &m_progress;
    const std::atomic<bool> *m_cancel;
};

ImportResult ImportRun::run() {
    ImportSummary result;
    const auto failedWith = [&](const ImportError &e) -> ImportResult {
        discard();
        return fail(e);
    };
    if (const Step opened = open(); !opened) return failedWith(opened.error());
    if (!m_b.exec(begin())) return failedWith(builderFailed().error);
    if (const Step loaded = load(); !loaded) return failedWith(loaded.error());
    if (m_b.readFailed()) return failedWith(builderFailed().error);
    if (!m_b.prepareInserts()) return failedWith(builderFailed().error);

    FilmListReader reader(m_source);
    const Reporter report{m_progress, m_source, m_source.isSequential() ? -1 : m_source.size()};
    const auto stored = storeEntries(
        reader, m_b, report,
        [this](const Key &ikey, const Key &dkey, QString *why) { return idFor(ikey, dkey, why); }, m_cancel);
    if (!stored) return failedWith(stored.error());
    if (!m_b.storePending()) return failedWith(builderFailed().error);
    if (m_b.readFailed()) return failedWith(builderFailed().error);
    result.skipped = reader.skipped();
    result.notes = reader.skipNotes();
    result.skippedBy = reader.skipCounts();
    result.skippedFirst = reader.skippedFirst();

    m_b.finalizeStatements();
    const auto total = finish(*stored, reader.header());
    if (!total) return failedWith(total.error());
    if (m_b.readFailed()) return failedWith(builderFailed().error);
    if (stopped()) return failedWith({ImportFailure::cancelled, cancelMessage()});
    if (!m_b.exec("COMMIT")) return failedWith(builderFailed().error);
    if (const Step switched = switchIn(); !switched) return failedWith(switched.error());
    result.entries = *stored;
    result.meta = metaOf(reader.header(), *total);
    return result;
}

// A full list: a new file built beside the served one, with the ids of the
// old one, renamed over it once complete. Readers of the old file keep it.
class FullImport final : public ImportRun {
public:
    using ImportRun::ImportRun;

private:
    Step open() override {
        if (const QString refusal = foreignFile(m_dbPath); !refusal.isEmpty())
            return stepFailed(ImportFailure::other, refusal);
        removeTemp(m_tmp);
        if (!m_b.openFile(m_tmp)) return stepFailed(ImportFailure::disk, m_b.error());
        if (!m_b.exec(schema::kCreateTables)) return builderFailed();
        // Ids of the previous index are kept: items by their key, channels by name.
        m_haveOld = QFileInfo(m_dbPath).isFile() && validIndex(m_dbPath, true);
        if (!m_haveOld) return {};
        sql::Stmt att(m_b.db(), "ATTACH DATABASE ? AS old");
        att.bind(1, sql::fileUri(m_dbPath, QStringLiteral("mode=ro")));
        if (!att.ok() || att.step() != SQLITE_DONE)
            return stepFailed(m_b.failure(),
                              QStringLiteral("cannot read the previous index: %1").arg(sqlError(m_b.db())));
        return {};
    }

    const char *begin() const override { return "BEGIN"; }

    Step load() override {
        if (!m_haveOld || !m_b.learnFromOld()) m_b.trainDictionary();
        if (m_b.readFailed()) return builderFailed();
        if (!m_haveOld) return {};
        Builder &b = m_b;
        // Channels keep their ids while lists name them; one that several
        // full lists in a row did not name is dropped (its id is not given
        // to another channel later).
        sql::Stmt ch(b.db(), "SELECT id, name FROM old.channels ORDER BY slot");
        while (b.row(ch)) {
            b.noteChannelId(int(ch.int64(0)));
            b.addChannel(ch.str(1), int(ch.int64(0)), false);
        }
        sql::Stmt gone(b.db(), "SELECT substr(k, 8), v FROM old.meta WHERE k LIKE 'absent:%'");
        while (b.row(gone))
            b.noteAbsence(gone.str(0), int(gone.int64(1)));
        b.countAbsences();
        sql::Stmt top(b.db(), "SELECT v FROM old.meta WHERE k='channelIdMax'");
        if (b.row(top)) b.noteChannelId(int(top.int64(0)));
        sql::Stmt gen(b.db(), "SELECT v FROM old.meta WHERE k='generation'");
        if (b.row(gen)) b.setGeneration(gen.int64(0) + 1);
        if (b.channelCount() > b.limits().channels)
            return stepFailed(
                ImportFailure::other,
                QStringLiteral("the previous index has more than %1 channels").arg(b.limits().channels));
        if (!b.prepare(m_oldByKey, "SELECT id FROM old.entries WHERE ikey=?") ||
            !b.prepare(m_oldHasId, "SELECT 1 FROM old.entries WHERE id=?"))
            return builderFailed();
        return {};
    }

    std::optional<qint64> idFor(const Key &ikey, const Key &, QString *why) override {
        qint64 id = 0;
        if (m_haveOld) {
            // Only the keys of identical entries with old ids left over are
            // kept between calls; a key that is asked again after its ids
            // ran out finds them all used.
            auto found = m_oldIds.find(ikey);
            std::vector<qint64> fetched;
            if (found == m_oldIds.end()) {
                m_oldByKey.reset().bindBlob(1, ikey.data(), 16);
                while (m_b.row(m_oldByKey))
                    fetched.push_back(m_oldByKey.int64(0));
                m_oldByKey.reset();
                if (m_b.readFailed()) {
                    *why = m_b.error();
                    return std::nullopt;
                }
                std::sort(fetched.begin(), fetched.end(), std::greater<>());
            }
            auto &ids = found == m_oldIds.end() ? fetched : found->second;
            while (!ids.empty() && id == 0) {
                if (!m_used.contains(ids.back())) id = ids.back();
                ids.pop_back();
            }
            if (found == m_oldIds.end() && !fetched.empty())
                m_oldIds.emplace(ikey, std::move(fetched));
            else if (found != m_oldIds.end() && ids.empty())
                m_oldIds.erase(found);
        }
        if (id == 0) {
            id = m_freeIds.next(ikey, [&](qint64 candidate) {
                bool taken = m_used.contains(candidate);
                if (!taken && m_haveOld) {
                    m_oldHasId.reset().bind(1, candidate);
                    taken = m_b.row(m_oldHasId);
                    m_oldHasId.reset();
                }
                return taken;
            });
        }
        if (m_b.readFailed()) {
            *why = m_b.error();
            return std::nullopt;
        }
        m_used.insert(id);
        return id;
    }

    Result<qint64, ImportError> finish(qint64 stored, const ListHeader &header) override {
        m_oldByKey = sql::Stmt();
        m_oldHasId = sql::Stmt();
        if (!m_b.storeChannels(false) || !m_b.storeSeriesOrder() || !m_b.storeMeta(header, stored))
            return builderFailed();
        return stored;
    }

    Step switchIn() override {
        Builder &b = m_b;
        if (m_haveOld && !b.exec("DETACH DATABASE old")) return builderFailed();
        if (stopped()) return stepFailed(ImportFailure::cancelled, cancelMessage());
        // The full-text tables are written in rowid order; one optimise leaves a
        // single segment for fast queries. While they are filled, terms gather
        // in a larger buffer and segments are not merged along the way (the
        // optimise merges them once): that halves the time of this step. The
        // usual settings come back for later changes.
        if (!b.exec("BEGIN") || !b.exec(schema::kCreateIndexes) ||
            !b.exec("INSERT INTO fts(fts, rank) VALUES('hashsize', 33554432); "
                    "INSERT INTO fts(fts, rank) VALUES('automerge', 0); "
                    "INSERT INTO tri(tri, rank) VALUES('hashsize', 33554432); "
                    "INSERT INTO tri(tri, rank) VALUES('automerge', 0)") ||
            !b.exec("INSERT INTO fts(rowid, topic, title) SELECT e.r, kfold(s.topic), kfold(e.title) "
                    "FROM entries e JOIN series s ON s.rid=e.series ORDER BY e.r") ||
            !b.exec("INSERT INTO fts(fts) VALUES('optimize')") ||
            // The commit writes out the terms still gathered for the first
            // table, so that the two buffers are never full at once (this
            // file has no journal: until it is renamed in, it is no index).
            !b.exec("COMMIT") || !b.exec("BEGIN") ||
            !b.exec("INSERT INTO tri(rowid, topic, title) SELECT e.r, kfold(s.topic), kfold(e.title) "
                    "FROM entries e JOIN series s ON s.rid=e.series ORDER BY e.r") ||
            !b.exec("INSERT INTO tri(tri) VALUES('optimize')") ||
            !b.exec("INSERT INTO fts(fts, rank) VALUES('hashsize', 1048576); "
                    "INSERT INTO fts(fts, rank) VALUES('automerge', 4); "
                    "INSERT INTO tri(tri, rank) VALUES('hashsize', 1048576); "
                    "INSERT INTO tri(tri, rank) VALUES('automerge', 4)") ||
            !b.exec("COMMIT") ||
            // Difference lists are written into the served file while it is
            // read: readers then keep their snapshot of the write-ahead log.
            !b.exec("PRAGMA journal_mode=WAL"))
            return builderFailed();
        b.close();
        if (stopped()) return stepFailed(ImportFailure::cancelled, cancelMessage());
        return renameIn(m_tmp, m_dbPath);
    }

    void discard() override {
        m_oldByKey = sql::Stmt();
        m_oldHasId = sql::Stmt();
        m_b.finalizeStatements();
        m_b.close();
        removeTemp(m_tmp);
    }

    bool m_haveOld = false;
    sql::Stmt m_oldByKey;
    sql::Stmt m_oldHasId;
    IdSet m_used;
    FreeIds m_freeIds;
    // Identical entries share a key: the old ids of such a key are handed
    // out one after the other, so they come back as they were.
    std::unordered_map<Key, std::vector<qint64>, KeyHash> m_oldIds;
};

// A difference list: merged into the served file itself in one transaction.
// Its readers keep their snapshot until the commit; a failure rolls it back.
class DiffImport final : public ImportRun {
public:
    using ImportRun::ImportRun;

private:
    Step open() override {
        removeTemp(m_tmp); // left by an earlier version, which merged into a copy
        if (!QFileInfo(m_dbPath).isFile() || !validIndex(m_dbPath))
            return stepFailed(
                ImportFailure::other,
                QStringLiteral("no index at %1 to merge the difference list into").arg(m_dbPath));
        m_b.writeTextPerRow();
        if (!m_b.openLive(m_dbPath)) return stepFailed(ImportFailure::disk, m_b.error());
        return {};
    }

    // Read and written in one transaction: what it reads stays as it is
    // until the commit (there is one writer at a time).
    const char *begin() const override { return "BEGIN IMMEDIATE"; }

    Step load() override {
        Builder &b = m_b;
        sql::Stmt ch(b.db(), "SELECT slot, id, name FROM channels ORDER BY slot");
        while (b.row(ch)) {
            if (!b.placeChannel(std::size_t(ch.int64(0)), ch.str(2), int(ch.int64(1))))
                return stepFailed(ImportFailure::other,
                                  QStringLiteral("the index has a damaged channel table"));
        }
        sql::Stmt top(b.db(), "SELECT v FROM meta WHERE k='channelIdMax'");
        if (b.row(top)) b.noteChannelId(int(top.int64(0)));
        sql::Stmt se(b.db(), "SELECT rid, chan, topic, sid FROM series");
        while (b.row(se))
            b.addSeries(se.int64(0), int(se.int64(1)), se.str(2), se.str(3));
        sql::Stmt m(b.db(), "SELECT v FROM meta WHERE k='seq'");
        if (b.row(m)) b.setSeq(m.text(0).toLongLong());
        sql::Stmt gen(b.db(), "SELECT v FROM meta WHERE k='generation'");
        if (b.row(gen)) b.setGeneration(gen.int64(0) + 1);
        if (!b.useStoredDictionary()) return builderFailed();
        if (!b.prepare(m_byDkey, "SELECT r, id FROM entries WHERE dkey=?") ||
            !b.prepare(m_hasId, "SELECT 1 FROM entries WHERE id=?") ||
            !b.prepare(m_delEntry, "DELETE FROM entries WHERE r=?") ||
            // The full-text tables keep no text: they are told what to take
            // out, folded as it was when it went in (written with the rows
            // that come in, sorted, by writeQueuedText).
            !b.prepare(m_oldText, "SELECT kfold(s.topic), kfold(e.title) FROM entries e "
                                  "JOIN series s ON s.rid=e.series WHERE e.r=?"))
            return builderFailed();
        return {};
    }

    std::optional<qint64> idFor(const Key &ikey, const Key &dkey, QString *why) override {
        m_byDkey.reset().bindBlob(1, dkey.data(), 16);
        if (m_b.row(m_byDkey)) {
            // Same identity: the entry is replaced and keeps its item id.
            const qint64 r = m_byDkey.int64(0);
            const qint64 id = m_byDkey.int64(1);
            m_byDkey.reset();
            m_oldText.reset().bind(1, r);
            if (!m_b.row(m_oldText)) {
                *why = m_b.readFailed() ? m_b.error()
                                        : QStringLiteral("the index has no series for entry %1").arg(r);
                return std::nullopt;
            }
            m_b.queueTextRemoval(r, m_oldText.view(0), m_oldText.view(1));
            m_oldText.reset();
            m_delEntry.reset().bind(1, r);
            if (m_delEntry.step() != SQLITE_DONE) {
                *why = QStringLiteral("cannot write the index: %1").arg(sqlError(m_b.db()));
                return std::nullopt;
            }
            return id;
        }
        m_byDkey.reset();
        const qint64 id = m_freeIds.next(ikey, [&](qint64 candidate) {
            m_hasId.reset().bind(1, candidate);
            const bool taken = m_b.row(m_hasId);
            m_hasId.reset();
            return taken; // false after a failed read too: the search ends, and the import with it
        });
        if (m_b.readFailed()) {
            *why = m_b.error();
            return std::nullopt;
        }
        return id;
    }

    Result<qint64, ImportError> finish(qint64, const ListHeader &header) override {
        finalize();
        if (!m_b.writeQueuedText()) return builderFailed();
        qint64 total = 0;
        {
            sql::Stmt c(m_b.db(), "SELECT count(*) FROM entries");
            if (m_b.row(c)) total = c.int64(0);
        }
        if (!m_b.storeChannels(true) || !m_b.storeSeriesOrder() || !m_b.storeMeta(header, total))
            return builderFailed();
        return total;
    }

    Step switchIn() override {
        // Committed: every reader's next transaction sees it. The log goes
        // back into the file as far as no reader holds on to it; a busy
        // service is not waited for (the next writer starts the log anew).
        sqlite3_busy_timeout(m_b.db(), 0);
        sqlite3_exec(m_b.db(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        m_b.close();
        return {};
    }

    // Closing the connection rolls back what it had not committed.
    void discard() override {
        finalize();
        m_b.finalizeStatements();
        m_b.close();
    }

    void finalize() {
        m_byDkey = sql::Stmt();
        m_hasId = sql::Stmt();
        m_delEntry = sql::Stmt();
        m_oldText = sql::Stmt();
    }

    FreeIds m_freeIds;
    sql::Stmt m_byDkey;
    sql::Stmt m_hasId;
    sql::Stmt m_delEntry;
    sql::Stmt m_oldText;
};

} // namespace

IndexFileKind indexFileKind(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0)) return IndexFileKind::missing;
    if (!info.isFile()) return IndexFileKind::notAnIndex;
    sql::Db db;
    if (!db.open(sql::fileUri(path, QStringLiteral("mode=ro")), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI))
        return IndexFileKind::notAnIndex;
    sql::Stmt s(db.get(), "SELECT v FROM meta WHERE k='format'");
    if (!s.ok() || s.step() != SQLITE_ROW) return IndexFileKind::notAnIndex;
    const int version = formatVersion(s.text(0)), ours = formatVersion(QLatin1String(schema::kFormat));
    if (version == 0) return IndexFileKind::notAnIndex;
    return version == ours  ? IndexFileKind::index
           : version < ours ? IndexFileKind::olderIndex
                            : IndexFileKind::newerIndex;
}

ImportResult importFull(const QString &dbPath, QIODevice &source, const ProgressFn &progress) {
    return importFull(dbPath, source, progress, nullptr);
}

ImportResult importDiff(const QString &dbPath, QIODevice &source, const ProgressFn &progress) {
    return importDiff(dbPath, source, progress, nullptr);
}

ImportResult importFull(const QString &dbPath, QIODevice &source, const ProgressFn &progress,
                        const std::atomic<bool> *cancel, const ImportLimits &limits) {
    return FullImport(dbPath, source, progress, cancel, limits).run();
}

ImportResult importDiff(const QString &dbPath, QIODevice &source, const ProgressFn &progress,
                        const std::atomic<bool> *cancel, const ImportLimits &limits) {
    return DiffImport(dbPath, source, progress, cancel, limits).run();
}

} // namespace kirondo::filmlist
