/*
 * Turns film list entries and the list's metadata into the JSON and text the service answers with.
 * itemRecord() builds one entry's record and calls mediaLinks() and badges() for its nested
 * arrays; addresses pass isWebAddress() or a stricter test built on it before they are written as
 * links. The category functions read one fixed table, and appConfig() wraps the page made by
 * aboutHtml(). Nothing here changes an entry or keeps state between calls beyond constant tables
 * and patterns built on first use.
 */
#include "service/answers.h"

#include "wire/app_config.h"
#include "wire/item_keys.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace kirondo::service {

namespace {

std::string s(const QString &t) { return t.toStdString(); }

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

// Suffixes are given with their dot, so a path that merely ends in the same letters does not
// match.
bool hasSuffix(const QString &path, std::initializer_list<const char *> suffixes) {
    for (const char *suffix : suffixes)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace

bool isWebAddress(const QString &url) {
    if (url.isEmpty()) return false;
    // Strict mode rejects a malformed address, such as one with a raw space, where the default
    // mode would repair it. Relative addresses fail on the missing host.
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool isVideoFile(const QString &url) {
    if (!isWebAddress(url)) return false;
    // Only the path is looked at: "a.m3u8?t=1" is still a playlist, and "a.mp4?x=.m3u8" still a
    // video. An unknown or missing extension counts as a video file.
    const QString path = QUrl(url).path();
    // Playlists are no file to save; audio has no picture to show.
    if (hasSuffix(path, {".m3u8", ".m3u", ".mpd", ".f4m", ".ism", ".mp3", ".m4a", ".aac", ".ogg", ".oga",
                         ".opus", ".wav", ".flac", ".wma"}))
        return false;
    return true;
}

// Rounds to one decimal, halves away from zero: 4.25 becomes 42.5, then 43, then 4.3.
double roundRating(double mean) { return std::round(mean * 10.0) / 10.0; }

// isVideoFile() refuses this extension, so no address passes both tests. The other playlist kinds
// it refuses pass neither and are never offered.
bool isStreamPlaylist(const QString &url) {
    return isWebAddress(url) && QUrl(url).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

// The result is one flat array in which label and address alternate: "HD", address, "SD", address.
// Files come first, then streams, each from the best quality down. It is empty when nothing can be
// offered.
Json mediaLinks(const filmlist::Entry &e) {
    Json links = Json::array();
    const std::pair<const char *, const QString *> qualities[] = {
        {"HD", &e.urlHd}, {"SD", &e.url}, {"Klein", &e.urlSmall}};
    QStringList seen;
    for (const auto &[label, url] : qualities) {
        // A list that gives the same file for two qualities offers it once.
        if (!isVideoFile(*url) || seen.contains(*url)) continue;
        // The first label wins: an address given for both HD and SD is listed as HD.
        seen.append(*url);
        links.push_back(label);
        links.push_back(s(*url));
    }
    // HLS playlists are saved by remuxing them into one file, each as a quality
    // of its own. Only items of a known length: a live stream has no end.
    if (e.durationSeconds > 0) {
        // Taken before the loop below adds streams to seen, so it counts plain files only.
        const qsizetype files = seen.size();
        // Collected first, because the label of a stream depends on how many there are in total.
        QList<std::pair<QString, QString>> streams;
        for (const auto &[label, url] : qualities) {
            if (!isStreamPlaylist(*url) || seen.contains(*url)) continue;
            seen.append(*url);
            streams.append({QString::fromLatin1(label), *url});
        }
        for (const auto &[label, url] : streams) {
            // A lone stream with no file beside it needs no quality name: one playlist given for
            // both HD and SD becomes a single "Beste Qualität (Stream)". With an SD file and an HD
            // playlist the labels are "SD" and "HD (Stream)".
            links.push_back(files == 0 && streams.size() == 1 ? s(QStringLiteral("Beste Qualität (Stream)"))
                                                              : s(label + QStringLiteral(" (Stream)")));
            links.push_back(s(url));
        }
    }
    return links;
}

Json badges(const filmlist::Entry &e) {
    // The broadcasters mark versions in the title (and sometimes the topic):
    // "(Audiodeskription)", "mit Gebärdensprache", "(OV)", "(OmU)"; the short
    // forms count only in brackets, where they cannot be part of a name.
    static const QRegularExpression ad(
        QStringLiteral("audiodeskription|audio-deskription|hörfassung|[(\\[]AD[)\\]]"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Unlike AD and OV, DGS also counts as a word of its own outside brackets, as in
    // "DGS-Fassung".
    static const QRegularExpression dgs(QStringLiteral("gebärdensprache|[(\\[]DGS[)\\]]|\\bDGS\\b"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression ov(
        QStringLiteral("originalversion|originalfassung|[(\\[](?:OV|OmU|OmdU|Original mit Untertitel)[)\\]]"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto marked = [&](const QRegularExpression &re) {
        return re.match(e.title).hasMatch() || re.match(e.topic).hasMatch();
    };
    Json out = Json::array();
    // The topic must be exactly this word, case included. The badges are tested independently, so
    // an entry can carry several, in the order of these lines.
    if (e.topic == QLatin1String("Livestream")) out.push_back("LIVE");
    if (marked(ad)) out.push_back("AD");
    if (marked(dgs)) out.push_back("DGS");
    if (marked(ov)) out.push_back("OV");
    if (isWebAddress(e.subtitleUrl)) out.push_back("UT");
    return out;
}

// Optional fields are left out when unknown, not written as null or an empty value; title, topic,
// description and the media array are written even when empty. A negative duration or size means
// unknown. A duration of 0 is written, although mediaLinks() offers no streams for it.
Json itemRecord(const filmlist::Entry &e, const QString &pictureBase) {
    Json j = Json::object();
    j[item::kId] = e.id;
    j[item::kTitle] = s(e.title);
    j[item::kSeriesTitle] = s(e.topic);
    j[item::kSeriesId] = s(e.seriesId);
    j[item::kChannel] = e.channelId;
    if (!e.localDateTime.isEmpty()) j[item::kDate] = s(e.localDateTime);
    if (e.durationSeconds >= 0) j[item::kDuration] = e.durationSeconds;
    j[item::kExcerpt] = s(e.description);
    if (isWebAddress(e.website)) {
        j[item::kLinkMediathek] = s(e.website);
        // The picture is the page's own preview; without a page there is none.
        if (!pictureBase.isEmpty()) j[item::kThumbnail] = s(pictureBase + QString::number(e.id));
    }
    j[item::kLinksMedia] = mediaLinks(e);
    // Both conditions are needed: the first guards the dereference, the second drops a mean that
    // no vote stands behind.
    if (e.rating && e.ratingCount > 0) j[item::kRating] = roundRating(*e.rating);
    if (e.sizeBytes >= 0) j[item::kSize] = e.sizeBytes;
    if (isWebAddress(e.subtitleUrl)) j[item::kSubtitle] = s(e.subtitleUrl);
    if (!e.geo.isEmpty()) j[item::kGeo] = s(e.geo);
    if (Json b = badges(e); !b.empty()) j[item::kBadges] = std::move(b);
    return j;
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
