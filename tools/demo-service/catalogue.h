#pragma once
// The demo catalogue: fictional German channels, series, items and daily
// programmes, generated from fixed seeds so every run serves the same content
// (dates move along with the current day).
#include "wire/json.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kirondo::demo {

struct ChannelInfo {
    int id = 0;
    QString name;
    QString slug;
    QColor colour;
};

struct SeriesInfo {
    QString id;
    QString name;
    int channel = 0;
    QString category;
    int kind = 0; // see Kind in catalogue.cpp: news, drama, doc, kids, show
    int episodes = 0;
};

// Everything needed to write one item record, and to draw its picture or
// produce its video files.
struct ItemSpec {
    qint64 id = 0;
    int channel = 0;
    int series = -1; // index into series(), -1 for a single film or documentary
    QString title;
    QDateTime date;
    bool dateOnly = false;
    int duration = 0;
    bool durationAsText = false;
    bool hasThumbnail = true;
    std::optional<QDateTime> unpublished;
    std::optional<QString> excerpt;
    std::optional<qint64> hits;
    std::optional<Json> rating;
    bool hasMediathekLink = true;
    int media = 3; // number of quality pairs: 0 (no member), 2 (SD, Mobil) or 3 (HD, SD, Mobil)
    QStringList tags;
};

struct Page {
    std::vector<const ItemSpec *> items;
    int pages = 1;
};

class Catalogue {
public:
    // today: the day the catalogue's dates are counted back from.
    explicit Catalogue(QDate today);

    static constexpr int kPageSize = 50;
    static constexpr int kPopularCount = 30;
    static constexpr int kProgrammeDays = 21;

    const std::vector<ChannelInfo> &channels() const { return m_channels; }
    const QStringList &categories() const { return m_categories; }
    const std::vector<SeriesInfo> &series() const { return m_series; }
    const std::vector<ItemSpec> &items() const { return m_items; }

    const ChannelInfo *channel(int id) const;
    const SeriesInfo *seriesById(const QString &id) const;

    // All words of the query must occur in the item's title, series, channel,
    // description or categories (case-insensitive). Newest first.
    Page search(const QString &query, int page) const;
    Page seriesEpisodes(const QString &seriesId, int page) const;
    std::vector<const ItemSpec *> popular(int channel) const;
    std::vector<const SeriesInfo *> seriesOf(int channel) const;

    // A channel's programme for one day; empty outside the last 21 days
    // (counted from `today`, the day of the request).
    std::vector<ItemSpec> programme(int channel, QDate day, QDate today) const;

    // Catalogue items and programme entries (of a wider window, so an entry
    // opened just before midnight still resolves).
    std::optional<ItemSpec> find(qint64 id, QDate today) const;

    // Media files: quality "hd", "sd" or "mobil".
    static qint64 mediaSize(qint64 id, const QString &quality);
    static QStringList mediaQualities(const ItemSpec &item);

    // The item record as the content service sends it; base is this server's
    // address, used for pictures and video files.
    Json toJson(const ItemSpec &item, const QString &base, qint64 extraHits = 0) const;
    Json seriesJson(const SeriesInfo &s) const;

    QString channelName(int id) const;

private:
    std::vector<ChannelInfo> m_channels;
    QStringList m_categories;
    std::vector<SeriesInfo> m_series;
    std::vector<ItemSpec> m_items;
    std::vector<QString> m_haystacks; // lower-cased search text, one per item
};

} // namespace kirondo::demo
