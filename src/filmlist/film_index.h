#pragma once
// The film list index: what the content service asks of it. The SQLite
// implementation lives behind this interface so that a larger deployment can
// put the same schema elsewhere, and so that the service's own tests can use a
// small stand-in.
#include "filmlist/web_address.h"
#include "wire/result.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QIODevice;

namespace kirondo::filmlist {

// One stored film list entry, as the service needs it.
struct Entry {
    qint64 id = 0;                // stable item id (> 0, below 2^53)
    int channelId = 0;            // stable channel id (> 0)
    QString channel;              // channel name as in the list ("ARD", "ZDF", …)
    QString topic;                // the list's "Thema": the series
    QString seriesId;             // stable text id of (channel, topic)
    QString title;                // verbatim
    QString description;          // verbatim
    std::optional<qint64> time;   // Unix seconds (DatumL); none for undated entries
    QString localDateTime;        // Europe/Berlin "YYYY-MM-DDTHH:MM:SS", empty when undated
    int durationSeconds = -1;     // -1 when the list has none
    qint64 sizeBytes = -1;        // -1 when the list has none
    QString url;                  // main (medium) address, repaired; empty when dropped
    QString urlSmall;             // resolved and repaired; empty when none
    QString urlHd;                // resolved and repaired; empty when none
    QString website;              // broadcaster's page, repaired; empty when none
    QString subtitleUrl;          // empty when none
    QString geo;                  // "", "DE", "DE-AT-CH", …
    qint64 hits = 0;              // views counted by this service
    std::optional<double> rating; // mean of the ratings given here; none without ratings
    int ratingCount = 0;
};

// One entry as the index holds it, its texts UTF-8 as stored: what an answer
// is written from without copying them. Valid only during the call that
// hands it over. Addresses are empty or web addresses (isWebAddress()).
struct EntryRow {
    qint64 id = 0;
    int channelId = 0;
    std::string_view topic;
    std::string_view seriesId;
    std::string_view title;
    std::string_view description;
    std::optional<qint64> time;
    std::string_view localDateTime; // empty when undated
    int durationSeconds = -1;
    qint64 sizeBytes = -1;
    std::string_view url;
    std::string_view urlSmall;
    std::string_view urlHd;
    std::string_view website;
    std::string_view subtitleUrl;
    std::string_view geo;
    qint64 hits = 0;
    std::optional<double> rating;
    int ratingCount = 0;
};
using RowFn = std::function<void(const EntryRow &)>;

struct Channel {
    int id = 0;
    QString name;
};

struct Series {
    QString id;
    QString name; // the topic
    int channelId = 0;
};

struct Page {
    std::vector<Entry> entries;
    qint64 total = 0; // matching entries in all pages
    int pages = 1;    // at least 1
};

struct ListMeta {
    QString createdLocal; // "12.10.2026, 22:19" as in the list
    QString createdUtc;   // as in the list
    QString listId;       // 32 hex digits
    qint64 entries = 0;
};

struct ImportProgress {
    qint64 entries = 0;     // entries read so far
    qint64 bytesRead = 0;   // of the source as given (compressed bytes for xz)
    qint64 bytesTotal = -1; // -1 when unknown
};

// Why an import failed, for a caller that tells its user what to do.
enum class ImportFailure {
    none,
    source,    // the source could not be read (a broken download, a read error)
    format,    // not xz, truncated, not a film list, bad JSON
    disk,      // the index could not be written: disk full, no permission, I/O error
    cancelled, // stopped by the caller
    other,
};

// A failed import: the kind of failure and the message for the log.
struct ImportError {
    ImportFailure failure = ImportFailure::other;
    QString message; // clear, names the problem and the entry number
};

// A successful import.
struct ImportSummary {
    qint64 entries = 0; // entries stored
    qint64 skipped = 0; // entries skipped as unusable
    ListMeta meta;
    QStringList notes;               // the first few reasons for skipped entries, for the log
    QMap<QString, qint64> skippedBy; // skipped entries by kind (FilmListReader::skipCounts())
    QList<qint64> skippedFirst;      // entry numbers of the first few skipped
};

using ImportResult = Result<ImportSummary, ImportError>;

using ProgressFn = std::function<void(const ImportProgress &)>;

// Read access plus the service's own counters. One instance is used from one
// thread at a time; open several for several threads.
class FilmIndex {
public:
    virtual ~FilmIndex() = default;

    virtual ListMeta meta() const = 0;
    virtual std::vector<Channel> channels() const = 0;           // by name, ignoring case
    virtual std::vector<Series> series(int channelId) const = 0; // by name, ignoring case
    // Every white-space separated word must start a word of topic or title,
    // ignoring case; newest first, undated last. Syntax characters never fail.
    virtual Page search(const QString &query, int page, int perPage = 50) const = 0;
    // Entries matching any one of the queries (each as in search()).
    virtual Page searchAny(const QStringList &queries, int page, int perPage = 50) const = 0;
    virtual Page episodes(const QString &seriesId, int page, int perPage = 50) const = 0; // newest first
    virtual std::vector<Entry> programme(int channelId, QDate germanDay) const = 0;       // by time
    virtual std::optional<Entry> item(qint64 id) const = 0;
    // Newest dated entries of a channel from sinceUnix to untilUnix, at least
    // minDurationSeconds long, newest first; livestreams and the audio-described
    // and signed versions of broadcasts (isAccessibleVersion) left out.
    // channelId 0: all channels.
    virtual std::vector<Entry> newest(int channelId, qint64 sinceUnix, qint64 untilUnix,
                                      int minDurationSeconds, int limit) const = 0;
    // The channel's entries with the most views counted here (hits > 0), most
    // first. channelId 0: all channels.
    virtual std::vector<Entry> mostViewed(int channelId, int limit) const = 0;

    // The same as rows handed to onRow in order as they are read; the page's
    // entries stay empty. By default the entries above, their addresses
    // checked on the way (an index that checked them when it stored them
    // hands its rows over directly).
    virtual Page searchRows(const QString &query, int page, int perPage, const RowFn &onRow) const;
    virtual Page searchAnyRows(const QStringList &queries, int page, int perPage, const RowFn &onRow) const;
    virtual Page episodeRows(const QString &seriesId, int page, int perPage, const RowFn &onRow) const;
    virtual void programmeRows(int channelId, QDate germanDay, const RowFn &onRow) const;
    virtual bool itemRow(qint64 id, const RowFn &onRow) const; // false: no such item
    virtual void newestRows(int channelId, qint64 sinceUnix, qint64 untilUnix, int minDurationSeconds,
                            int limit, const RowFn &onRow) const;

    // Calls fn once with a text that names the state of the index what fn
    // reads through it belongs to: the file, its generation and the views and
    // ratings written so far. An answer made in fn may be kept under that text
    // and given again while the text stays the same. Empty: the index cannot
    // name its state, and nothing read may be kept.
    virtual void readVersioned(const std::function<void(const QByteArray &version)> &fn) const { fn({}); }

    // A time limit for the queries that follow (negative: none, 0: already
    // over); a query that runs out of it ends early, and queryTimedOut() says so
    // until the next limit is set.
    virtual void setQueryTimeLimit(int /*ms*/) {}
    virtual bool queryTimedOut() const { return false; }

    // Views and ratings belong to item ids and survive imports.
    // A failed write (a full disk) leaves nothing counted and says so: -1
    // from countView(), a NaN mean from addRating().
    virtual qint64 countView(qint64 id) = 0;                             // new hit count; 0 for an unknown id
    virtual std::optional<double> addRating(qint64 id, double rate) = 0; // new mean; none for an unknown id
    // Served from a folder this process cannot write: every write fails.
    virtual bool readOnly() const { return false; }
};

// Whether topic or title mark the entry as the audio-described or signed
// version of a broadcast that the list also holds as it was aired.
bool isAccessibleVersion(const QString &topic, const QString &title);
bool isAccessibleVersion(std::string_view topic, std::string_view title);

// Hands entries to onRow as rows, each address that is no web address left
// out (as empty), for a source that did not check them when it stored them.
void forEachRow(const std::vector<Entry> &entries, const RowFn &onRow);

// What a file at an index path holds, before anything writes over it.
enum class IndexFileKind {
    missing,    // no file, or an empty one
    index,      // an index of this version (possibly damaged inside)
    olderIndex, // an index of an earlier version: rebuilt by the next full import
    newerIndex, // an index of a later version: left alone
    notAnIndex, // anything else: left alone
};
IndexFileKind indexFileKind(const QString &path);

// Opens an existing index file; fails when it is missing or not an index.
// Views and ratings live in a side file (statsPath()) that imports never replace.
Result<std::unique_ptr<FilmIndex>> openIndex(const QString &path);
QString statsPath(const QString &dbPath);

// Replaces the index at dbPath with the full list read from source (xz or plain
// JSON, told apart by content). Builds a new file beside it and renames it over
// the old one only when complete, so an open FilmIndex keeps reading the old one
// and a failure leaves the old file untouched. Keeps item ids, channel ids,
// views and ratings of the old index.
ImportResult importFull(const QString &dbPath, QIODevice &source, const ProgressFn &progress = {});
// Merges a difference list into the index at dbPath (which must exist), in one
// transaction on that file: an open FilmIndex reads the index as it was until
// the commit and the merged one after it; a failure leaves it as it was.
ImportResult importDiff(const QString &dbPath, QIODevice &source, const ProgressFn &progress = {});
// Both stop early with ImportFailure::cancelled once *cancel turns true (it is
// checked between entries and between the finishing steps).
// Far above what the broadcasters' lists hold (some 30 channels, tens of
// thousands of topics); a list beyond them is refused while it is read.
struct ImportLimits {
    int channels = 2000;
    qint64 series = 2'000'000; // distinct (channel, topic) pairs
    int absentListsKept = 7;   // a channel is dropped once more full lists in a row leave it out
};
ImportResult importFull(const QString &dbPath, QIODevice &source, const ProgressFn &progress,
                        const std::atomic<bool> *cancel, const ImportLimits &limits = {});
ImportResult importDiff(const QString &dbPath, QIODevice &source, const ProgressFn &progress,
                        const std::atomic<bool> *cancel, const ImportLimits &limits = {});
// Opens a built index file the way the service will, without its side file:
// fails when the service could not serve it.
Result<void> checkIndexFile(const QString &path);

} // namespace kirondo::filmlist
