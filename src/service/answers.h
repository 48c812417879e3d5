#pragma once
// The JSON that Kirondo reads, built from film list entries: item records,
// the subject categories and the web site's configuration file.
#include "filmlist/film_index.h"
#include "service/json_text.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace kirondo::service {

using Json = nlohmann::ordered_json;

// One entry as an item record, written into out. Addresses that cannot be
// saved (audio only, live streams) are left out; HLS playlists of items with
// a length are offered as qualities of their own, marked "(Stream)". The
// row's addresses are taken as web addresses (the index checked them).
// pictureBase ("http://host:port/picture/", UTF-8): an entry with a
// broadcaster page gets "thumbnail", pictureBase followed by its id; empty:
// none.
void writeItemRecord(JsonText &out, const filmlist::EntryRow &e, std::string_view pictureBase = {});
// What an entry is besides the broadcast itself, in this order: "LIVE",
// "AD" (audio description), "DGS" (sign language), "OV" (original
// version), "UT" (subtitles to be had). The record's "badges", when any.
struct Badges {
    bool live = false;
    bool audioDescription = false;
    bool signLanguage = false;
    bool originalVersion = false;
    bool subtitles = false;
    bool any() const { return live || audioDescription || signLanguage || originalVersion || subtitles; }
};
Badges badges(const filmlist::EntryRow &e);
// The mean rounded to one decimal.
double roundRating(double mean);

// The subject categories, in the order the client shows them.
const QStringList &categoryNames();
// The queries a category stands for (any one matches); empty when name is no
// category. Names are matched exactly, as the client sends them.
QStringList categoryQueries(const QString &name);

// The about text: the source of the data, when the list was made and how
// many entries it has, in the small HTML form the client renders.
QString aboutHtml(const filmlist::ListMeta &meta);
// The whole configuration file.
Json appConfig(const filmlist::ListMeta &meta);

// 719925 -> "719.925"
QString germanCount(qint64 n);
// 4.5 -> "4,5"
QString germanDecimal(double v);

} // namespace kirondo::service
