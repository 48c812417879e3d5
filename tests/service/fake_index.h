/*
 * Answers the film index interface from vectors that a test fills and reads back. Several
 * FakeIndex objects can share one FakeData, so views and ratings outlive the single index object.
 * The queries walk the entries in list order, take current counters through withCounters and then
 * sort; search, searchAny and episodes end in paged. The mutex covers the counters and ratings,
 * not the walks over the entries, so a test must not add entries while a request is running.
 */
#pragma once
// A small film index over a vector, for testing the HTTP and JSON side of the
// service without SQLite. It follows the index's documented rules (word
// starts, newest first, undated last, pages of perPage) in the plainest way.
#include "filmlist/film_index.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace kirondo::test {

struct FakeData {
    filmlist::ListMeta meta;
    std::vector<filmlist::Channel> channels;
    std::vector<filmlist::Entry> entries;
    // Each single rating by entry id; averages are worked out when read. An empty list counts as
    // not rated.
    std::map<qint64, std::vector<double>> ratings;
    // For a known id countView then returns -1 and addRating NaN, and neither changes the data.
    bool writesFail = false; // as on a full disk
    QMutex mutex;
};

class FakeIndex : public filmlist::FilmIndex {
public:
    explicit FakeIndex(std::shared_ptr<FakeData> data)
        : m_data(std::move(data)) {}

    filmlist::ListMeta meta() const override { return m_data->meta; }

    std::vector<filmlist::Channel> channels() const override {
        auto out = m_data->channels;
        // Case is ignored, giving ARD, arte.de, ZDF; a plain comparison would put arte.de last.
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        return out;
    }

    std::vector<filmlist::Series> series(int channelId) const override {
        std::vector<filmlist::Series> out;
        for (const auto &e : m_data->entries) {
            if (e.channelId != channelId) continue;
            // The first entry with a series id supplies the name; later ones add nothing.
            if (std::none_of(out.begin(), out.end(), [&](const auto &s) { return s.id == e.seriesId; }))
                out.push_back({e.seriesId, e.topic, e.channelId});
        }
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        return out;
    }

    filmlist::Page search(const QString &query, int page, int perPage) const override {
        return searchAny({query}, page, perPage);
    }

    filmlist::Page searchAny(const QStringList &queries, int page, int perPage) const override {
        std::vector<filmlist::Entry> hits;
        for (const auto &e : m_data->entries)
            for (const QString &q : queries)
                if (matches(e, q)) {
                    hits.push_back(withCounters(e));
                    // An entry that matches several queries is taken once, or the total and the
                    // pages would be too high.
                    break;
                }
        return paged(std::move(hits), page, perPage);
    }

    filmlist::Page episodes(const QString &seriesId, int page, int perPage) const override {
        std::vector<filmlist::Entry> hits;
        for (const auto &e : m_data->entries)
            if (e.seriesId == seriesId) hits.push_back(withCounters(e));
        return paged(std::move(hits), page, perPage);
    }

    std::vector<filmlist::Entry> programme(int channelId, QDate day) const override {
        std::vector<filmlist::Entry> out;
        // The day is matched on the local text: "2026-10-12T00:30:00" belongs to the 12th even
        // though its UTC day is the 11th. Undated entries have no such text, so the sort may read
        // time without asking.
        for (const auto &e : m_data->entries)
            if (e.channelId == channelId && e.localDateTime.startsWith(day.toString(Qt::ISODate)))
                out.push_back(withCounters(e));
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return *a.time < *b.time; });
        return out;
    }

    std::optional<filmlist::Entry> item(qint64 id) const override {
        for (const auto &e : m_data->entries)
            if (e.id == id) return withCounters(e);
        return std::nullopt;
    }

    std::vector<filmlist::Entry> newest(int channelId, qint64 sinceUnix, qint64 untilUnix,
                                        int minDurationSeconds, int limit) const override {
        std::vector<filmlist::Entry> out;
        // Both ends of the time span are included and undated entries are dropped. The limit
        // applies after sorting, so it cuts off the oldest.
        for (const auto &e : m_data->entries)
            if (e.channelId == channelId && e.time && *e.time >= sinceUnix && *e.time <= untilUnix &&
                e.durationSeconds >= minDurationSeconds && e.topic != QLatin1String("Livestream") &&
                !filmlist::isAccessibleVersion(e.topic, e.title))
                out.push_back(withCounters(e));
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return *a.time > *b.time; });
        if (int(out.size()) > limit) out.resize(std::size_t(limit));
        return out;
    }

    std::vector<filmlist::Entry> mostViewed(int channelId, int limit) const override {
        std::vector<filmlist::Entry> out;
        for (const auto &e : m_data->entries) {
            auto c = withCounters(e);
            if (c.channelId == channelId && c.hits > 0) out.push_back(c);
        }
        // Stable, so entries with equally many views keep their list order.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto &a, const auto &b) { return a.hits > b.hits; });
        if (int(out.size()) > limit) out.resize(std::size_t(limit));
        return out;
    }

    qint64 countView(qint64 id) override {
        QMutexLocker lock(&m_data->mutex);
        // Three outcomes: the new count, 0 for an unknown id, -1 when the write fails.
        for (auto &e : m_data->entries)
            if (e.id == id) return m_data->writesFail ? -1 : ++e.hits;
        return 0;
    }

    std::optional<double> addRating(qint64 id, double rate) override {
        // This must come before the lock: item goes through withCounters, which takes the same
        // non-recursive mutex and would wait forever. It also makes an unknown id differ from a
        // failed write.
        if (!item(id)) return std::nullopt;
        QMutexLocker lock(&m_data->mutex);
        if (m_data->writesFail) return std::nan("");
        auto &r = m_data->ratings[id];
        r.push_back(rate);
        double sum = 0;
        for (double x : r)
            sum += x;
        return sum / double(r.size());
    }

private:
    static bool matches(const filmlist::Entry &e, const QString &query) {
        // The Unicode option lets \w include umlauts, so "Hörfassung" stays one word instead of
        // splitting at the ö.
        static const QRegularExpression separators(QStringLiteral("[^\\w]+"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
        const QStringList words =
            QString(e.topic + QLatin1Char(' ') + e.title).split(separators, Qt::SkipEmptyParts);
        const QStringList wanted = query.split(separators, Qt::SkipEmptyParts);
        if (wanted.isEmpty()) return false;
        // Every wanted word must begin some word of topic or title: "tat fall" finds "Tatort Der
        // Fall", while "ort" finds nothing there.
        for (const QString &w : wanted)
            if (std::none_of(words.begin(), words.end(),
                             [&](const QString &x) { return x.startsWith(w, Qt::CaseInsensitive); }))
                return false;
        return true;
    }

    filmlist::Entry withCounters(filmlist::Entry e) const {
        QMutexLocker lock(&m_data->mutex);
        for (const auto &x : m_data->entries)
            if (x.id == e.id) e.hits = x.hits;
        const auto it = m_data->ratings.find(e.id);
        if (it != m_data->ratings.end() && !it->second.empty()) {
            double sum = 0;
            for (double x : it->second)
                sum += x;
            e.rating = sum / double(it->second.size());
            e.ratingCount = int(it->second.size());
        }
        return e;
    }

    static filmlist::Page paged(std::vector<filmlist::Entry> hits, int page, int perPage) {
        std::stable_sort(hits.begin(), hits.end(), [](const auto &a, const auto &b) {
            // Dated entries come before undated ones. Two undated entries compare as equal and
            // keep their list order, as the sort is stable.
            if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
            return a.time && *a.time > *b.time;
        });
        filmlist::Page p;
        p.total = qint64(hits.size());
        // Rounded up: 120 hits at 50 a page give (120 + 49) / 50 = 3. No hits still make one page.
        p.pages = std::max<int>(1, int((p.total + perPage - 1) / perPage));
        // Pages count from 1, so page 3 of 50 starts at index 100. A page past the end stays empty
        // but keeps the true total; page 0 would give a negative index.
        const qsizetype from = qsizetype(page - 1) * perPage;
        for (qsizetype i = from; i < qsizetype(hits.size()) && i < from + perPage; ++i)
            p.entries.push_back(hits[std::size_t(i)]);
        return p;
    }

    std::shared_ptr<FakeData> m_data;
};

} // namespace kirondo::test
