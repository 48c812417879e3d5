#pragma once
// Layout of the index file, shared by the reader and the importer.
//
// entries.r orders the rows newest first when read in descending order: it is
// built from the time (undated rows lowest) and an insertion counter, so the
// full-text table, whose rowids are the same numbers, yields hits already in
// result order and never has to sort them. The rows themselves are stored in
// the order they are read (appending is far cheaper than inserting at random
// places) and found by r through an index.
#include <QtGlobal>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace kirondo::filmlist::schema {

// The full-text columns hold the folded text (foldForSearch) since format 3;
// since format 4 the addresses are stored only when they are web addresses
// (isWebAddress), so that answers pass them on unchecked; since format 5 the
// full-text table keeps no copy of the text (the entries and series tables
// have it); since format 6 the small and HD addresses are stored as a part of
// the main address and the rest (storedVariant); since format 7 the
// description and the addresses are one compressed body (row_body.h) against
// the dictionary in the dict table, and the trigram table holds only the
// pieces inside words (word_trigrams.h). Earlier indexes from format 2 on still
// lend their ids to the next full import.
inline constexpr const char *kFormat = "kirondo-filmlist-7";
inline constexpr int kOldestLendingFormat = 2;
inline constexpr int kSeqBits = 29;
inline constexpr qint64 kMaxSeq = (qint64(1) << kSeqBits) - 1;
inline constexpr qint64 kTimeOffset = qint64(1) << 33;

inline qint64 rowKey(std::optional<qint64> time, qint64 seq) {
    qint64 part = 0;
    if (time) part = qBound(-kTimeOffset + 1, *time, kTimeOffset - 1) + kTimeOffset;
    return (part << kSeqBits) | seq;
}

// The small and HD addresses mostly repeat the main one up to a last few
// characters ("…/video_960x540.mp4", "…/video_640x360.mp4"): they are stored
// as "N|rest", the first N bytes of the main address and then the rest, as
// the film list itself writes them. A stored address never starts with a
// digit otherwise (it starts with its scheme), so both forms can be told apart.
inline std::string storedVariant(std::string_view main, std::string_view variant) {
    std::size_t n = 0;
    while (n < main.size() && n < variant.size() && main[n] == variant[n])
        ++n;
    // Whole characters on both sides, so that each part is text of its own.
    while (n > 0 && n < variant.size() && (static_cast<unsigned char>(variant[n]) & 0xC0) == 0x80)
        --n;
    if (n < 16) return std::string(variant);
    std::string out = std::to_string(n);
    out += '|';
    out.append(variant.substr(n));
    return out;
}

// The address storedVariant() stored, written into buf where it is made of
// two parts; empty when the stored text is damaged.
inline std::string_view readVariant(std::string_view main, std::string_view stored, std::string &buf) {
    if (stored.empty() || stored[0] < '0' || stored[0] > '9') return stored;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), n);
    if (ec != std::errc() || end == stored.data() + stored.size() || *end != '|' || n > main.size()) return {};
    buf.assign(main.substr(0, n));
    buf.append(end + 1, stored.data() + stored.size());
    return buf;
}

inline constexpr const char *kCreateTables = R"(
CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE channels(slot INTEGER PRIMARY KEY, id INTEGER NOT NULL UNIQUE, name TEXT NOT NULL UNIQUE,
                      entries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE series(rid INTEGER PRIMARY KEY, sid TEXT NOT NULL UNIQUE, chan INTEGER NOT NULL,
                    topic TEXT NOT NULL, sort INTEGER NOT NULL DEFAULT 0);
CREATE TABLE entries(r INTEGER NOT NULL, id INTEGER NOT NULL, ikey BLOB NOT NULL, dkey BLOB NOT NULL,
                     series INTEGER NOT NULL, chan INTEGER NOT NULL, time INTEGER, dur INTEGER NOT NULL,
                     size INTEGER NOT NULL, title TEXT NOT NULL, body BLOB NOT NULL);
CREATE TABLE dict(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE VIRTUAL TABLE fts USING fts5(topic, title, tokenize='unicode61 remove_diacritics 0',
                                    prefix='1 2 3', content='', columnsize=0);
CREATE VIRTUAL TABLE tri USING fts5(topic, title, tokenize='wordtrigram', content='', columnsize=0);
)";

// Built after the bulk insert: cheaper than keeping them up to date row by row.
// entries_filter answers the channel and duration signs of a search without
// reading the rows.
inline constexpr const char *kCreateIndexes = R"(
CREATE INDEX series_chan ON series(chan, sort);
CREATE UNIQUE INDEX entries_r ON entries(r);
CREATE INDEX entries_filter ON entries(r, chan, dur);
CREATE UNIQUE INDEX entries_id ON entries(id);
CREATE INDEX entries_ikey ON entries(ikey);
CREATE INDEX entries_dkey ON entries(dkey);
CREATE INDEX entries_chan_time ON entries(chan, time, r);
CREATE INDEX entries_series ON entries(series, r);
)";

// The view counts come from the side file, attached as "st".
inline constexpr const char *kEntryColumns =
    "e.id, e.chan, s.topic, s.sid, e.title, e.body, e.time, e.dur, e.size, t.hits, t.rsum, t.rcount";
// Positions of kEntryColumns in a result row.
enum EntryCol : int {
    kColId = 0,
    kColChannelSlot,
    kColTopic,
    kColSeriesId,
    kColTitle,
    kColBody,
    kColTime,
    kColDuration,
    kColSize,
    kColHits,
    kColRatingSum,
    kColRatingCount,
};
inline constexpr const char *kEntryFrom =
    " FROM entries e JOIN series s ON s.rid=e.series LEFT JOIN st.stats t ON t.id=e.id";

inline constexpr const char *kCreateStats = R"(
CREATE TABLE IF NOT EXISTS stats(id INTEGER PRIMARY KEY, channel INTEGER NOT NULL, hits INTEGER NOT NULL DEFAULT 0,
                                 rsum REAL NOT NULL DEFAULT 0, rcount INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS stats_channel ON stats(channel, hits);
)";

} // namespace kirondo::filmlist::schema
