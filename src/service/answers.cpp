#include "service/answers.h"

#include "filmlist/web_address.h"
#include "wire/app_config.h"
#include "wire/item_keys.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace kirondo::service {

namespace {

struct Category {
    const char *name;
    // Further queries besides the name itself: programmes everybody files
    // under the subject although their names do not say so.
    QStringList more;
};

// The order here is the order categoryNames() returns. A query may stand under several categories,
// as "Terra X" does.
const std::vector<Category> &categories() {
    static const std::vector<Category> list = {
        {"Nachrichten", {"Tagesschau", "Tagesthemen", "heute journal", "Zeit im Bild", "Nachtmagazin"}},
        {"Dokumentation", {"Doku", "Dokumentarfilm", "Terra X"}},
        {"Krimi", {"Tatort", "Polizeiruf 110", "SOKO", "Der Alte", "Rosenheim-Cops", "Ein Fall für zwei"}},
        {"Kinder", {"Sendung mit der Maus", "Sandmännchen", "Löwenzahn", "Checker", "Kika"}},
        {"Comedy", {"heute-show", "extra 3", "Magazin Royale", "Satire"}},
        {"Kabarett", {"Die Anstalt", "Mitternachtsspitzen", "Kabarettist"}},
        {"Sport", {"Sportschau", "Sportstudio", "Fußball", "Bundesliga", "Olympia"}},
        {"Wissen", {"Quarks", "nano", "Planet Wissen", "Wissenschaft", "Gut zu wissen"}},
        {"Natur", {"Tierreich", "Tiere", "Erlebnis Erde", "Naturfilm", "Wildnis"}},
        {"Geschichte", {"History", "Zeitgeschichte", "Terra X"}},
        {"Politik",
         {"Monitor", "Panorama", "Frontal", "Report Mainz", "hart aber fair", "Maischberger", "Markus Lanz",
          "Presseclub"}},
        {"Kultur", {"ttt", "aspekte", "Kulturzeit", "Titel Thesen Temperamente"}},
        {"Musik", {"Konzert", "Rockpalast", "Oper", "Festival"}},
        {"Spielfilm", {"Filme", "Fernsehfilm", "FilmMittwoch", "Spielfilme"}},
        {"Reportage", {"Reportagen", "37 Grad", "Die Story", "Exakt", "Die Reportage"}},
        {"Serie", {"Serien", "Staffel"}},
    };
    return list;
}

// What a media address is, read once from the end of its path: playlists
// are no file to save (HLS ones are remuxed), audio has no picture to show.
enum class Media { file, hlsPlaylist, other };

Media mediaKind(std::string_view url) {
    switch (filmlist::pathSuffixIndex(url, {".m3u8", ".m3u", ".mpd", ".f4m", ".ism", ".mp3", ".m4a", ".aac",
                                             ".ogg", ".oga", ".opus", ".wav", ".flac", ".wma"})) {
    case -1:
        return Media::file;
    case 0:
        return Media::hlsPlaylist;
    default:
        return Media::other;
    }
}

void writeMediaLinks(JsonText &out, const filmlist::EntryRow &e) {
    out.beginArray();
    const std::pair<std::string_view, std::string_view> qualities[] = {
        {"HD", e.urlHd}, {"SD", e.url}, {"Klein", e.urlSmall}};
    Media kinds[3];
    for (int i = 0; i < 3; ++i)
        kinds[i] = qualities[i].second.empty() ? Media::other : mediaKind(qualities[i].second);
    std::string_view seen[3];
    int seenCount = 0;
    const auto isSeen = [&](std::string_view url) {
        return std::find(seen, seen + seenCount, url) != seen + seenCount;
    };
    for (int i = 0; i < 3; ++i) {
        const auto &[label, url] = qualities[i];
        // A list that gives the same file for two qualities offers it once.
        if (kinds[i] != Media::file || isSeen(url)) continue;
        seen[seenCount++] = url;
        out.string(label);
        out.string(url);
    }
    // HLS playlists are saved by remuxing them into one file, each as a quality
    // of its own. Only items of a known length: a live stream has no end.
    if (e.durationSeconds > 0) {
        const int files = seenCount;
        const std::pair<std::string_view, std::string_view> *streams[3];
        int streamCount = 0;
        for (int i = 0; i < 3; ++i) {
            if (kinds[i] != Media::hlsPlaylist || isSeen(qualities[i].second)) continue;
            seen[seenCount++] = qualities[i].second;
            streams[streamCount++] = &qualities[i];
        }
        for (int i = 0; i < streamCount; ++i) {
            if (files == 0 && streamCount == 1)
                out.string("Beste Qualität (Stream)");
            else
                out.string(streams[i]->first, " (Stream)");
            out.string(streams[i]->second);
        }
    }
    out.endArray();
}

// The broadcasters mark versions in the title (and sometimes the topic):
// "(Audiodeskription)", "mit Gebärdensprache", "(OV)", "(OmU)"; the short
// forms count only in brackets, where they cannot be part of a name.
struct Marker {
    QRegularExpression re;
    // Pieces of ASCII that every match holds, ignoring case (no letter with a
    // non-ASCII case partner: k, s, i): a text without any of them needs no
    // regular expression, and most titles have none.
    std::vector<std::string_view> pieces;

    bool marks(std::string_view topic, std::string_view title, const QString &topicText,
               const QString &titleText) const {
        if (!filmlist::containsNoCase(title, pieces) && !filmlist::containsNoCase(topic, pieces))
            return false;
        return re.match(titleText).hasMatch() || re.match(topicText).hasMatch();
    }
};

const QRegularExpression::PatternOptions kMarkerOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

} // namespace

Badges badges(const filmlist::EntryRow &e) {
    static const Marker ad{
        QRegularExpression(QStringLiteral("audiodeskription|audio-deskription|hörfassung|[(\\[]AD[)\\]]"),
                           kMarkerOptions),
        {"aud", "rfa", "(a", "[a"}};
    static const Marker dgs{
        QRegularExpression(QStringLiteral("gebärdensprache|[(\\[]DGS[)\\]]|\\bDGS\\b"), kMarkerOptions),
        {"geb", "dg"}};
    static const Marker ov{
        QRegularExpression(
            QStringLiteral(
                "originalversion|originalfassung|[(\\[](?:OV|OmU|OmdU|Original mit Untertitel)[)\\]]"),
            kMarkerOptions),
        {"nal", "(o", "[o"}};
    Badges b;
    b.live = e.topic == "Livestream";
    bool maybe = false;
    for (const Marker *m : {&ad, &dgs, &ov})
        maybe = maybe || filmlist::containsNoCase(e.title, m->pieces) ||
                filmlist::containsNoCase(e.topic, m->pieces);
    if (maybe) {
        const QString topic = QString::fromUtf8(e.topic.data(), qsizetype(e.topic.size()));
        const QString title = QString::fromUtf8(e.title.data(), qsizetype(e.title.size()));
        b.audioDescription = ad.marks(e.topic, e.title, topic, title);
        b.signLanguage = dgs.marks(e.topic, e.title, topic, title);
        b.originalVersion = ov.marks(e.topic, e.title, topic, title);
    }
    b.subtitles = !e.subtitleUrl.empty();
    return b;
}

// Rounds to one decimal, halves away from zero: 4.25 becomes 42.5, then 43, then 4.3.
double roundRating(double mean) { return std::round(mean * 10.0) / 10.0; }

void writeItemRecord(JsonText &out, const filmlist::EntryRow &e, std::string_view pictureBase) {
    out.beginObject();
    out.key(item::kId);
    out.integer(e.id);
    out.key(item::kTitle);
    out.string(e.title);
    out.key(item::kSeriesTitle);
    out.string(e.topic);
    out.key(item::kSeriesId);
    out.string(e.seriesId);
    out.key(item::kChannel);
    out.integer(e.channelId);
    if (!e.localDateTime.empty()) {
        out.key(item::kDate);
        out.string(e.localDateTime);
    }
    if (e.durationSeconds >= 0) {
        out.key(item::kDuration);
        out.integer(e.durationSeconds);
    }
    out.key(item::kExcerpt);
    out.string(e.description);
    if (!e.website.empty()) {
        out.key(item::kLinkMediathek);
        out.string(e.website);
        // The picture is the page's own preview; without a page there is none.
        if (!pictureBase.empty()) {
            char id[24];
            const auto end = std::to_chars(id, id + sizeof id, e.id).ptr;
            out.key(item::kThumbnail);
            out.string(pictureBase, std::string_view(id, std::size_t(end - id)));
        }
    }
    out.key(item::kLinksMedia);
    writeMediaLinks(out, e);
    if (e.rating && e.ratingCount > 0) {
        out.key(item::kRating);
        out.decimal(roundRating(*e.rating));
    }
    if (e.sizeBytes >= 0) {
        out.key(item::kSize);
        out.integer(e.sizeBytes);
    }
    if (!e.subtitleUrl.empty()) {
        out.key(item::kSubtitle);
        out.string(e.subtitleUrl);
    }
    if (!e.geo.empty()) {
        out.key(item::kGeo);
        out.string(e.geo);
    }
    if (const Badges b = badges(e); b.any()) {
        out.key(item::kBadges);
        out.beginArray();
        if (b.live) out.string("LIVE");
        if (b.audioDescription) out.string("AD");
        if (b.signLanguage) out.string("DGS");
        if (b.originalVersion) out.string("OV");
        if (b.subtitles) out.string("UT");
        out.endArray();
    }
    out.endObject();
}

const QStringList &categoryNames() {
    static const QStringList names = [] {
        QStringList out;
        for (const Category &c : categories())
            out.append(QString::fromUtf8(c.name));
        return out;
    }();
    return names;
}

// The name must match exactly, case included. It comes first in the result, followed by its
// further queries: "Kabarett" gives four. An unknown name gives an empty list.
QStringList categoryQueries(const QString &name) {
    for (const Category &c : categories()) {
        if (name == QString::fromUtf8(c.name)) {
            QStringList out{name};
            out += c.more;
            return out;
        }
    }
    return {};
}

QString germanCount(qint64 n) {
    // The sign is kept apart so that it is not counted as a digit; otherwise -123456 would become
    // "-.123.456".
    QString digits = QString::number(n < 0 ? -n : n);
    // Working from the right keeps the positions still to come valid: 1234567 gets a point at 4,
    // then at 1, giving 1.234.567. Stopping above 0 keeps 123 from starting with a point.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString germanDecimal(double v) {
    // QString::number() writes a point whatever the locale, so the replacement holds on every
    // desktop. One decimal is always shown: 4 gives "4,0".
    return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString aboutHtml(const filmlist::ListMeta &meta) {
    // The client closes a paragraph only at a heading or a rule and joins the
    // pieces of one paragraph without spaces, so every paragraph is one run of
    // text, its lines broken by line breaks, and the link stands alone after
    // a rule (next to text it would run on without a space).
    const QString created = meta.createdLocal.isEmpty() ? QStringLiteral("unbekannt")
                                                        : meta.createdLocal + QStringLiteral(" Uhr");
    // Both values go into one arg() call, which fills the places in a single pass; a percent sign
    // with a digit inside the first value would not be taken for a place.
    return QStringLiteral("<h2>Woher die Sendungen kommen</h2>\n"
                          "<p>Kirondo durchsucht hier die Filmliste des MediathekView-Projekts: ein "
                          "Verzeichnis der Sendungen in den Mediatheken der öffentlich-rechtlichen "
                          "Sender, das die Freiwilligen des Projekts regelmäßig erstellen und für alle "
                          "frei veröffentlichen.</p>\n"
                          "<hr>\n"
                          "<h2>Diese Filmliste</h2>\n"
                          "<p>Erstellt: %1\nEinträge: %2</p>\n"
                          "<hr>\n"
                          "<h2>Rechte</h2>\n"
                          "<p>Die Sendungen, Bilder und Texte gehören den Sendern (ARD, ZDF, ARTE, 3sat, "
                          "ORF, SRF, KiKA, DW und weiteren), die sie in ihren Mediatheken anbieten. "
                          "Kirondo zeigt nur, was dort zu finden ist; Videos kommen direkt von den "
                          "Servern der Sender.\nAufrufe und Bewertungen zählt allein dieser Dienst.</p>\n"
                          "<hr>\n"
                          "<p><a href=\"https://mediathekview.de\">Das MediathekView-Projekt</a></p>\n")
        .arg(created, germanCount(meta.entries));
}

// The list's metadata enters the configuration only through the about text.
Json appConfig(const filmlist::ListMeta &meta) { return adFreeAppConfig(aboutHtml(meta)); }

} // namespace kirondo::service
