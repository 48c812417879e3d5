/*
 * Builds a made-up television catalogue and answers lookups over it. The constructor fills the
 * channels, categories and series, then the items, then one lower-case search text per item; the
 * other member functions only read this data. Searches, episode lists and popular lists hand out
 * pointers into the stored items, so the Catalogue must outlive those results. Daily programmes
 * are not stored: they are rebuilt from channel and day, and their ids encode both, so a single
 * entry can be found again later. Variety comes from seeded generators read in a fixed order, so
 * adding, removing or moving a draw changes what the same generator yields afterwards.
 */
#include "catalogue.h"
#include "wire/item_keys.h"

#include <QHash>
#include <algorithm>
#include <array>

namespace kirondo::demo {

namespace {

// Selects durations, air times and excerpt wording. Film does not occur in the series table; it
// stands for entries that belong to no series.
enum Kind { News, Drama, Doc, Kids, Show, Film };

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    explicit Rng(quint64 seed)
        : m_s(seed) {}
    // Each call advances the state by a fixed step and returns a mixed copy of it, so a result
    // depends only on the seed and the number of earlier calls.
    quint64 next() {
        quint64 z = (m_s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Returns 0 to n - 1. For n of zero or less it returns 0 without drawing, which leaves the
    // sequence where it was.
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    // Both ends are included: between(6, 11) takes below(6), which is 0 to 5, and so yields 6 to
    // 11.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, std::size_t N> const T &pick(const std::array<T, N> &a) { return a[below(int(N))]; }

private:
    quint64 m_s;
};

// The channel must be an id from the constructor's channel list, and the category should be a key
// in episodeTitle, or its general fallback title is used. The id is read as Latin-1 and the name
// as UTF-8, so keep ids plain ASCII.
struct SeriesRow {
    const char *id;
    const char *name;
    int channel;
    const char *category;
    Kind kind;
};

// The order matters: a row's position becomes the series index stored in items, sets its weekday
// offset and decides which ids its episodes get. Inserting or moving a row therefore renumbers
// later items.
constexpr SeriesRow kSeries[] = {
    {"kommissarin-berg", "Kommissarin Berg ermittelt", 1, "Krimi", Drama},
    {"tagesblick", "Tagesblick", 1, "Nachrichten", News},
    {"der-grosse-quizabend", "Der große Quizabend", 1, "Comedy", Show},
    {"heimathafen", "Heimathafen", 1, "Kultur", Drama},
    {"sportecke", "Sportecke", 1, "Sport", Show},
    {"mord-an-der-kueste", "Mord an der Küste", 2, "Krimi", Drama},
    {"nordsee-geschichten", "Nordsee-Geschichten", 2, "Reise", Doc},
    {"wattenmeer", "Wattenmeer – Leben zwischen den Gezeiten", 2, "Natur", Doc},
    {"hafenkonzert", "Hafenkonzert", 2, "Musik", Show},
    {"nordwelle-aktuell", "Nordwelle aktuell", 2, "Nachrichten", News},
    {"rheinblick", "Rheinblick", 3, "Reise", Doc},
    {"die-weinkoenigin", "Die Weinkönigin", 3, "Comedy", Drama},
    {"rheinland-reportage", "Rheinland-Reportage", 3, "Dokumentation", Doc},
    {"koelsche-toene", "Kölsche Töne", 3, "Musik", Show},
    {"fussball-am-rhein", "Fußball am Rhein", 3, "Sport", Show},
    {"huettenzauber", "Hüttenzauber", 4, "Comedy", Drama},
    {"gipfelstuermer", "Gipfelstürmer", 4, "Sport", Show},
    {"alpen-von-oben", "Die Alpen von oben", 4, "Natur", Doc},
    {"almkrimi", "Der Almkrimi", 4, "Krimi", Drama},
    {"alpenklaenge", "Alpenklänge", 4, "Musik", Show},
    {"spreewache", "Spreewache", 5, "Krimi", Drama},
    {"berlin-bei-nacht", "Berlin bei Nacht", 5, "Dokumentation", Doc},
    {"kiezgeschichten", "Kiezgeschichten", 5, "Comedy", Drama},
    {"hauptstadt-journal", "Hauptstadt-Journal", 5, "Nachrichten", News},
    {"clubnacht", "Clubnacht", 5, "Musik", Show},
    {"kulturzeitraum", "Kulturzeitraum", 6, "Kultur", Show},
    {"theater-im-hafen", "Theater im Hafen", 6, "Kultur", Drama},
    {"lesezeichen", "Lesezeichen", 6, "Kultur", Show},
    {"klassik-am-abend", "Klassik am Abend", 6, "Musik", Show},
    {"museumsnacht", "Museumsnacht", 6, "Dokumentation", Doc},
    {"wissen-kompakt", "Wissen kompakt", 7, "Wissen", Doc},
    {"frag-den-forscher", "Frag den Forscher", 7, "Wissen", Show},
    {"sternstunden-der-technik", "Sternstunden der Technik", 7, "Dokumentation", Doc},
    {"fernweh", "Fernweh", 7, "Reise", Doc},
    {"tierisch-gut", "Tierisch gut", 7, "Natur", Doc},
    {"die-rabenbande", "Die Rabenbande", 8, "Kinder", Kids},
    {"lilo-und-der-leuchtturm", "Lilo und der Leuchtturm", 8, "Kinder", Kids},
    {"experimentierkiste", "Experimentierkiste", 8, "Kinder", Kids},
    {"kinderblick", "Kinderblick", 8, "Kinder", News},
    {"maerchenwald", "Märchenwald", 8, "Kinder", Kids},
};

// The array size is written out and must match the entries: a spare slot would be a null pointer
// and give an empty place name.
const std::array<const char *, 16> kPlaces = {
    "Hamburg", "Köln",     "Bremen",  "Lübeck", "Koblenz", "Passau",   "Görlitz", "Rostock",
    "Sylt",    "Freiburg", "Dresden", "Trier",  "Kiel",    "Würzburg", "Mainz",   "Garmisch"};

// A place is drawn even when the pattern has no {P}, so the choice of phrase does not change how
// many draws a title uses.
QString withPlace(const char *pattern, Rng &rng) {
    return QString::fromUtf8(pattern).replace(QLatin1String("{P}"), QString::fromUtf8(rng.pick(kPlaces)));
}

// Picks a phrase for the category, then fills in a place. There is no list for "Nachrichten"
// because the callers give news episodes a dated title instead.
QString episodeTitle(const QString &category, Rng &rng) {
    static const QHash<QString, QList<const char *>> phrases = {
        {"Krimi",
         {"Tod am Hafen", "Das stille Haus", "Der letzte Zeuge", "Falsches Spiel", "Schatten über {P}",
          "Die Spur im Nebel", "Mord im Weinberg", "Ein tödlicher Irrtum", "Das Geheimnis der Mühle",
          "Kalte Küste", "Blinder Fleck", "Die dritte Frau", "Nachtschicht", "Tödliche Ernte"}},
        {"Comedy",
         {"Chaos in {P}", "Ein Fest für alle", "Die Wette", "Alles auf Anfang", "Überraschungsbesuch",
          "Die Erbschaft", "Der falsche Bräutigam", "Urlaub mit Hindernissen", "Tante Hilde kommt",
          "Der große Umzug", "Funkstille", "Viel Lärm um Kuchen"}},
        {"Dokumentation",
         {"Unterwegs in {P}", "Die Geschichte von {P}", "Verborgene Orte: {P}", "Menschen am Fluss",
          "Das Erbe der Hanse", "Leben im Grenzland", "Handwerk mit Zukunft", "Die Brückenbauer",
          "Eine Stadt im Wandel", "Zwischen Tradition und Moderne"}},
        {"Natur",
         {"Füchse in der Stadt", "Das Jahr der Kraniche", "Im Reich der Seehunde", "Wilde Wälder",
          "Der Luchs kehrt zurück", "Zugvögel über {P}", "Leben im Moor", "Die Rückkehr der Wölfe",
          "Das Geheimnis der Gezeiten", "Winter in den Bergen"}},
        {"Reise",
         {"Unterwegs in {P}", "Ein Wochenende in {P}", "Radtour nach {P}", "{P} mit dem Schiff",
          "Die schönsten Wanderwege um {P}", "Kulinarisches {P}", "Von {P} ans Meer"}},
        {"Musik",
         {"Live aus {P}", "Die großen Hits", "Unplugged", "Sommernacht der Musik", "Best of", "Neue Stimmen",
          "Das Konzert des Jahres", "Open Air in {P}"}},
        {"Sport",
         {"Das Derby", "Rückblick auf die Saison", "Talente von morgen", "Das Finale", "Marathon in {P}",
          "Die Nacht der Rekorde", "Heimspiel in {P}"}},
        {"Kultur",
         {"Zu Gast in {P}", "Neue Bücher im Herbst", "Das Theater lebt", "Kunst im öffentlichen Raum",
          "Die Oper und ihre Stimmen", "Ein Abend mit Gedichten", "Ateliers in {P}", "Film ab!"}},
        {"Wissen",
         {"Wie funktioniert ein Kühlschrank?", "Warum ist der Himmel blau?", "Die Physik des Fahrrads",
          "Was Bäume sprechen", "Das Geheimnis des Schlafs", "Roboter im Alltag", "Woher kommt das Salz?",
          "Die Zukunft der Energie", "Kleine Teilchen, große Wirkung"}},
        {"Kinder",
         {"Das verschwundene Fahrrad", "Ein Tag am Meer", "Der geheime Tunnel", "Das Baumhaus",
          "Die Schatzkarte", "Schnee im Sommer", "Der Drachen-Drachen", "Die Nacht im Museum",
          "Das Wettrennen", "Ausflug nach {P}"}},
    };
    // An unknown category gives an empty list here; the test below catches it before the list is
    // indexed.
    const auto list = phrases.value(category);
    if (list.isEmpty()) return withPlace("Unterwegs in {P}", rng);
    return withPlace(list[rng.below(int(list.size()))], rng);
}

const std::array<const char *, 12> kFilms = {
    "Der Leuchtturmwärter", "Sommer in {P}",     "Die Fährfrau",     "Ein Haus am See",
    "Das Vermächtnis",      "Nachtzug nach {P}", "Die Glasbläserin", "Zwei Herzen am Rhein",
    "Die letzte Fahrt",     "Das Findelkind",    "Grenzgänger",      "Im Schatten der Burg"};

const std::array<const char *, 6> kPeople = {"Kommissarin Berg",    "Hauptkommissar Lorenz",
                                             "die Fischerin Hanne", "der junge Arzt Jonas",
                                             "Familie Brandt",      "die Reporterin Mia Falk"};

// Joins one sentence chosen by kind, and for dramas and films also by category, with a random
// closing remark. Place and person are drawn up front even if the sentence uses neither, so each
// call takes three draws.
QString excerptFor(Kind kind, const QString &category, Rng &rng) {
    QString first;
    const QString place = QString::fromUtf8(rng.pick(kPlaces));
    const QString person = QString::fromUtf8(rng.pick(kPeople));
    switch (kind) {
    case News:
        first = QStringLiteral(
                    "Die wichtigsten Nachrichten des Tages aus Deutschland und der Welt, mit Wetter und "
                    "einem Blick nach %1.")
                    .arg(place);
        break;
    case Drama:
    case Film:
        if (category == QLatin1String("Krimi"))
            first = QStringLiteral("In %1 wird eine Leiche gefunden, und %2 steht vor einem Rätsel.")
                        .arg(place, person);
        else if (category == QLatin1String("Comedy"))
            first =
                QStringLiteral("In %1 geht mal wieder alles schief – und %2 mittendrin.").arg(place, person);
        else
            first = QStringLiteral("%1 kehrt nach Jahren nach %2 zurück und muss sich alten Fragen stellen.")
                        .arg(person.left(1).toUpper() + person.mid(1), place);
        break;
    case Doc:
        first =
            QStringLiteral("Eine Reise durch %1 und seine Umgebung: Menschen, Landschaften und Geschichten, "
                           "die man so noch nicht gesehen hat.")
                .arg(place);
        break;
    case Kids:
        first = QStringLiteral("Heute erleben die Freunde ein neues Abenteuer in %1.").arg(place);
        break;
    case Show:
        first = QStringLiteral("Live aus %1, mit Gästen, Musik und vielen Überraschungen.").arg(place);
        break;
    }
    static const std::array<const char *, 5> closers = {
        "Spannend bis zur letzten Minute.", "Mit Untertiteln verfügbar.", "Erstausstrahlung.",
        "Ein Programm für die ganze Familie.", "Im Anschluss gibt es ein Gespräch mit den Beteiligten."};
    return first + QLatin1Char(' ') + QString::fromUtf8(rng.pick(closers));
}

// Returns seconds. Kids programmes run 12 to 26 minutes and films 85 to 110; a show is either 45
// minutes or 60 to 110, as 3600 + 60 * 50 is 6600 seconds.
int durationFor(Kind kind, Rng &rng) {
    switch (kind) {
    case News:
        return rng.chance(50) ? 900 : 1800;
    case Drama:
        return rng.chance(60) ? 2700 : 5400;
    case Doc:
        return rng.chance(50) ? 1800 : 2700;
    case Kids:
        return 60 * rng.between(12, 26);
    case Show:
        return rng.chance(50) ? 2700 : 3600 + 60 * rng.between(0, 50);
    case Film:
        return 60 * rng.between(85, 110);
    }
    // Reached only if the value matches none of the enumerators.
    return 1800;
}

// Gives stored catalogue items a plausible start time. Programme entries do not use it, since
// their times follow from the running schedule.
QTime airTime(Kind kind, Rng &rng) {
    switch (kind) {
    case News:
        return rng.chance(70) ? QTime(19, 0) : QTime(12, 0);
    case Drama:
    case Film:
        return QTime(20, 15);
    case Doc:
        return rng.chance(50) ? QTime(21, 0) : QTime(22, 15);
    case Kids:
        return rng.chance(50) ? QTime(7, 30) : QTime(16, 0);
    case Show:
        return rng.chance(50) ? QTime(18, 30) : QTime(21, 45);
    }
    return QTime(20, 15);
}

// Fills the members that every item may have or lack.
void decorate(ItemSpec &it, Kind kind, const QString &category, Rng &rng) {
    // Gives three cases a reader of the data must handle: about 10% of items have no excerpt at
    // all, a few have one that is present but empty, and the rest have text.
    if (rng.chance(90)) it.excerpt = rng.chance(4) ? QString() : excerptFor(kind, category, rng);
    if (rng.chance(90)) it.hits = qint64(rng.between(40, 4000)) * rng.between(1, 60);
    // Of ten equally likely values, 0 and 1 leave the rating unset, 2 to 4 give 2.5, 3.5 or 4.5, 5
    // and 6 give a whole number held as floating point, and 7 to 9 give an integer. Consumers thus
    // meet both number types.
    const int r = rng.below(10);
    if (r >= 2 && r <= 4)
        it.rating = Json(double(rng.between(2, 4)) + 0.5);
    else if (r >= 5 && r <= 6)
        it.rating = Json(double(rng.between(3, 4)));
    else if (r >= 7)
        it.rating = Json(rng.between(3, 5));
    // Counts from the item's own air date, so the caller must set the date before calling this
    // function.
    if (rng.chance(70))
        it.unpublished = QDateTime(it.date.date().addDays(rng.between(30, 365)), QTime(23, 59));
    it.hasThumbnail = !rng.chance(4);
    it.hasMediathekLink = !rng.chance(3);
    // Out of 100 values, 0 to 7 give no media, 8 to 21 give level 2 and 22 to 99 give level 3.
    // mediaQualities turns these levels into the list of files.
    const int m = rng.below(100);
    it.media = m < 8 ? 0 : (m < 22 ? 2 : 3);
    it.durationAsText = rng.chance(3);
}

// Stored items are numbered without gaps from here, so find can compute an index by subtraction.
// With 500 items the ids run from 10001 to 10500, well below the programme ids.
constexpr qint64 kFirstItemId = 10001;
constexpr int kItemCount = 500;
constexpr int kFilmCount = 60;
// Programme entries: kProgrammeBase + julian day * 1000 + channel * 100 + slot.
constexpr qint64 kProgrammeBase = 10000000000LL;

std::string s(const QString &t) { return t.toStdString(); }

} // namespace

// The steps build on each other: series need their final episode counts before items are made, and
// the search texts need channels, series and finished items. Both seeds are constants, so today
// moves the dates, and with them the dated news titles, but not the other choices.
Catalogue::Catalogue(QDate today) {
    m_channels = {
        {1, QStringLiteral("Kanal Eins"), QStringLiteral("kanal-eins"), QColor(0xC0392B)},
        {2, QStringLiteral("Nordwelle"), QStringLiteral("nordwelle"), QColor(0x1F6FB2)},
        {3, QStringLiteral("Rhein TV"), QStringLiteral("rhein-tv"), QColor(0x2E8B57)},
        {4, QStringLiteral("Alpenblick"), QStringLiteral("alpenblick"), QColor(0x6C5CE7)},
        {5, QStringLiteral("Spreekanal"), QStringLiteral("spreekanal"), QColor(0xD35400)},
        {6, QStringLiteral("Hansa Kultur"), QStringLiteral("hansa-kultur"), QColor(0x8E44AD)},
        {7, QStringLiteral("Mainwelle"), QStringLiteral("mainwelle"), QColor(0x16A085)},
        {8, QStringLiteral("Kinderkiste"), QStringLiteral("kinderkiste"), QColor(0xE1A100)},
    };
    m_categories = {
        QStringLiteral("Krimi"),       QStringLiteral("Dokumentation"), QStringLiteral("Kinder"),
        QStringLiteral("Nachrichten"), QStringLiteral("Comedy"),        QStringLiteral("Sport"),
        QStringLiteral("Reise"),       QStringLiteral("Kultur"),        QStringLiteral("Wissen"),
        QStringLiteral("Musik"),       QStringLiteral("Natur"),         QStringLiteral("Spielfilm")};

    // Episode counts: a daily news show has many (so its episodes span pages),
    // the rest a handful each; together they fill the catalogue beside the films.
    Rng countRng(0x4B49524F4E444FULL);
    int total = 0;
    for (const auto &row : kSeries) {
        SeriesInfo si{QString::fromLatin1(row.id),
                      QString::fromUtf8(row.name),
                      row.channel,
                      QString::fromUtf8(row.category),
                      row.kind,
                      countRng.between(6, 11)};
        total += si.episodes;
        m_series.push_back(si);
    }
    // The result is dereferenced without a check, so the series table must keep a row with this
    // id.
    auto &news = *std::find_if(m_series.begin(), m_series.end(),
                               [](const SeriesInfo &si) { return si.id == QLatin1String("tagesblick"); });
    // Tops up this one show so that series episodes and films add up to kItemCount. Forty series
    // of 6 to 11 episodes give 240 to 440, and 440 are wanted, so the amount added is 0 to 200.
    // More rows or a higher maximum could make it negative.
    news.episodes += (kItemCount - kFilmCount) - total;

    qint64 id = kFirstItemId;
    Rng rng(0x5345454421ULL);
    for (int si = 0; si < int(m_series.size()); ++si) {
        const SeriesInfo &ser = m_series[si];
        const Kind kind = Kind(ser.kind);
        // Spreads the newest episodes over the last seven days, so that the series do not all end
        // on today.
        const int offset = si % 7;
        for (int e = 1; e <= ser.episodes; ++e) {
            ItemSpec it;
            it.id = id++;
            it.channel = ser.channel;
            it.series = si;
            const int step = kind == News ? 1 : 7;
            // Counts back from the newest episode, daily for news and weekly otherwise. With 8
            // weekly episodes and an offset of 3, episode 8 airs 3 days ago, episode 7 airs 10
            // days ago and episode 1 airs 7 * 7 + 3 = 52 days ago.
            const QDate day = today.addDays(-qint64(ser.episodes - e) * step - offset);
            it.date = QDateTime(day, airTime(kind, rng));
            if (kind == News)
                it.title = ser.name + QStringLiteral(" vom ") + day.toString(QStringLiteral("dd.MM.yyyy"));
            else
                it.title = QStringLiteral("Folge %1: %2").arg(e).arg(episodeTitle(ser.category, rng));
            it.duration = durationFor(kind, rng);
            it.tags = {ser.category};
            // The test avoids listing the same tag twice for series whose category is already
            // "Dokumentation".
            if (kind == Doc && ser.category != QLatin1String("Dokumentation"))
                it.tags << QStringLiteral("Dokumentation");
            if (ser.id == QLatin1String("experimentierkiste")) it.tags << QStringLiteral("Wissen");
            if (ser.id == QLatin1String("kinderblick")) it.tags << QStringLiteral("Nachrichten");
            decorate(it, kind, ser.category, rng);
            m_items.push_back(it);
        }
    }
    // These items never set a series index; elsewhere a negative index means that an item has no
    // series.
    for (int f = 0; f < kFilmCount; ++f) {
        ItemSpec it;
        it.id = id++;
        it.channel = 1 + rng.below(7); // the children's channel shows no evening films
        const bool documentary = rng.chance(35);
        const QDate day = today.addDays(-rng.between(0, 60));
        it.dateOnly = rng.chance(15);
        // A date-only item is set to midnight, so it sorts after the timed items of the same day
        // in newest-first lists. toJson leaves out its time.
        it.date = QDateTime(day, it.dateOnly ? QTime(0, 0) : airTime(documentary ? Doc : Film, rng));
        if (documentary) {
            it.title = episodeTitle(QStringLiteral("Dokumentation"), rng);
            it.tags = {QStringLiteral("Dokumentation")};
            it.duration = durationFor(Doc, rng);
            decorate(it, Doc, QStringLiteral("Dokumentation"), rng);
        } else {
            it.title = withPlace(rng.pick(kFilms), rng);
            // The genre is passed on to decorate as the category, because excerptFor chooses its
            // film sentence by it.
            const QString genre = rng.chance(50) ? QStringLiteral("Krimi") : QStringLiteral("Comedy");
            it.tags = {QStringLiteral("Spielfilm"), genre};
            it.duration = durationFor(Film, rng);
            decorate(it, Film, genre, rng);
        }
        m_items.push_back(it);
    }
    // Adds one text per item in the same order, so that m_haystacks[i] belongs to m_items[i].
    // search relies on this pairing; any later change to the items would have to update both.
    for (const ItemSpec &it : m_items) {
        QStringList parts{it.title, channelName(it.channel), it.tags.join(QLatin1Char(' '))};
        if (it.series >= 0) parts << m_series[it.series].name;
        if (it.excerpt) parts << *it.excerpt;
        m_haystacks.push_back(parts.join(QLatin1Char(' ')).toLower());
    }
}

// Returns null for an unknown id. find uses that to reject programme ids whose channel digit
// matches no channel.
const ChannelInfo *Catalogue::channel(int id) const {
    for (const auto &c : m_channels)
        if (c.id == id) return &c;
    return nullptr;
}

QString Catalogue::channelName(int id) const {
    const ChannelInfo *c = channel(id);
    return c ? c->name : QString();
}

const SeriesInfo *Catalogue::seriesById(const QString &id) const {
    for (const auto &s : m_series)
        if (s.id == id) return &s;
    return nullptr;
}

namespace {

// Sorts newest first, with the higher id first on equal dates, then cuts out one page. The list is
// taken by value because it is reordered here.
Page paged(std::vector<const ItemSpec *> all, int page) {
    std::stable_sort(all.begin(), all.end(), [](const ItemSpec *a, const ItemSpec *b) {
        if (a->date != b->date) return a->date > b->date;
        return a->id > b->id;
    });
    Page p;
    // Rounds up and reports at least one page even for an empty list. With a page size of 20, 41
    // entries would give (41 + 19) / 20 = 3.
    p.pages = std::max<int>(1, int((all.size() + Catalogue::kPageSize - 1) / Catalogue::kPageSize));
    // Page numbers below 1 count as page 1. The 64-bit arithmetic keeps a very large page number
    // from overflowing; it simply starts past the end and yields no items.
    const qint64 from = qint64(std::max(page, 1) - 1) * Catalogue::kPageSize;
    for (qint64 i = from; i < qint64(all.size()) && i < from + Catalogue::kPageSize; ++i)
        p.items.push_back(all[std::size_t(i)]);
    return p;
}

} // namespace

// An item matches when its text contains every word of the query, in any order and also inside
// longer words. Both sides are lower-cased. A blank query finds nothing rather than everything.
Page Catalogue::search(const QString &query, int page) const {
    const QStringList words = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<const ItemSpec *> hits;
    if (!words.isEmpty()) {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const bool all = std::all_of(words.begin(), words.end(),
                                         [&](const QString &w) { return m_haystacks[i].contains(w); });
            if (all) hits.push_back(&m_items[i]);
        }
    }
    return paged(std::move(hits), page);
}

// Covers stored items only, not programme entries. An unknown series id gives an empty first page.
Page Catalogue::seriesEpisodes(const QString &seriesId, int page) const {
    std::vector<const ItemSpec *> eps;
    for (const ItemSpec &it : m_items)
        if (it.series >= 0 && m_series[it.series].id == seriesId) eps.push_back(&it);
    return paged(std::move(eps), page);
}

// Items without a hit count rank as zero, and the stable sort keeps equal counts in catalogue
// order. The list is shorter than kPopularCount if the channel has fewer items.
std::vector<const ItemSpec *> Catalogue::popular(int channel) const {
    std::vector<const ItemSpec *> all;
    for (const ItemSpec &it : m_items)
        if (it.channel == channel) all.push_back(&it);
    std::stable_sort(all.begin(), all.end(), [](const ItemSpec *a, const ItemSpec *b) {
        return a->hits.value_or(0) > b->hits.value_or(0);
    });
    if (all.size() > std::size_t(kPopularCount)) all.resize(kPopularCount);
    return all;
}

// Keeps the series table's order, which generateProgramme depends on when it picks a series by
// position.
std::vector<const SeriesInfo *> Catalogue::seriesOf(int channel) const {
    std::vector<const SeriesInfo *> out;
    for (const auto &s : m_series)
        if (s.channel == channel) out.push_back(&s);
    return out;
}

namespace {

// Fills one broadcasting day from start to end, slot by slot. The seed uses only day and channel,
// so programme and find get identical entries for the same pair. An invalid day or a channel
// without series gives an empty list.
std::vector<ItemSpec> generateProgramme(const Catalogue &cat, int channel, QDate day) {
    std::vector<ItemSpec> out;
    const auto series = cat.seriesOf(channel);
    if (series.empty() || !day.isValid()) return out;
    Rng rng(quint64(day.toJulianDay()) * 131 + quint64(channel) * 7919);
    const bool kids = channel == 8;
    int minute = kids ? 6 * 60 : 5 * 60 + 30;
    const int end = kids ? 21 * 60 : 24 * 60;
    int slot = 0;
    const SeriesInfo *newsShow = nullptr;
    for (const SeriesInfo *s : series)
        if (Kind(s->kind) == News) newsShow = s;
    // Slots stay within two digits because the id reserves two for them. The shortest step is 15
    // minutes, so the longest day, 1110 minutes, holds at most 74 entries and ends before this
    // limit.
    while (minute < end && slot < 99) {
        const SeriesInfo *ser = nullptr;
        Kind kind;
        // If the next start falls after 18:15 and before 19:00, the clock jumps ahead so that the
        // news begins at 19:00 exactly. A start at 18:20 thus leaves a gap of 40 minutes.
        if (newsShow && (minute == 19 * 60 || (minute > 19 * 60 - 45 && minute < 19 * 60))) {
            minute = 19 * 60;
            ser = newsShow;
        } else if (!kids && minute >= 20 * 60 + 15 && minute < 20 * 60 + 45 && rng.chance(35)) {
            ser = nullptr; // the evening film
        } else {
            ser = series[std::size_t(rng.below(int(series.size())))];
            // After 12:30 a randomly picked news show is replaced by another series of the
            // channel. A channel with news therefore needs at least two series.
            if (ser == newsShow && minute > 12 * 60 + 30) ser = series[0] == newsShow ? series[1] : series[0];
        }
        kind = ser ? Kind(ser->kind) : Film;
        ItemSpec it;
        // Day, channel and slot sit in separate decimal digits. Julian day 2460000, channel 3 and
        // slot 12 give 12460000312. Channel ids must stay below 10, or they would spill into the
        // day.
        it.id = kProgrammeBase + day.toJulianDay() * 1000 + channel * 100 + slot;
        it.channel = channel;
        it.date = QDateTime(day, QTime(minute / 60, minute % 60));
        if (ser) {
            // Turns the pointer back into an index, which works only because seriesOf returns
            // pointers into the same array that series() exposes.
            it.series = int(ser - cat.series().data());
            it.title = kind == News
                           ? ser->name + QStringLiteral(" vom ") + day.toString(QStringLiteral("dd.MM.yyyy"))
                           : QStringLiteral("Folge %1: %2")
                                 .arg(rng.between(1, 40))
                                 .arg(episodeTitle(ser->category, rng));
            it.tags = {ser->category};
        } else {
            it.title = withPlace(rng.pick(kFilms), rng);
            it.tags = {QStringLiteral("Spielfilm")};
        }
        it.duration = durationFor(kind, rng);
        decorate(it, kind, ser ? ser->category : QStringLiteral("Krimi"), rng);
        // Overrides the choice made in decorate, so programme entries always send their duration
        // as a number.
        it.durationAsText = false;
        out.push_back(it);
        // The next programme starts on a five-minute mark after this one.
        minute += (it.duration / 60 + 4) / 5 * 5;
        ++slot;
    }
    return out;
}

} // namespace

// Serves today and the days before it, kProgrammeDays in total; future and older days give an
// empty list. An invalid day counts as age 0 and is turned away by generateProgramme.
std::vector<ItemSpec> Catalogue::programme(int channel, QDate day, QDate today) const {
    const qint64 age = day.daysTo(today);
    if (age < 0 || age >= kProgrammeDays) return {};
    return generateProgramme(*this, channel, day);
}

// Takes ids of both kinds and returns a copy. Ids in the gap between the stored items and the
// programme range find nothing.
std::optional<ItemSpec> Catalogue::find(qint64 id, QDate today) const {
    if (id >= kFirstItemId && id < kFirstItemId + qint64(m_items.size()))
        return m_items[std::size_t(id - kFirstItemId)];
    if (id < kProgrammeBase) return std::nullopt;
    // Undoes the id layout: 2460000312 splits into day 2460000, channel 3 and slot 12.
    const qint64 rest = id - kProgrammeBase;
    const QDate day = QDate::fromJulianDay(rest / 1000);
    const int channel = int(rest % 1000) / 100;
    const int slot = int(rest % 100);
    const qint64 age = day.daysTo(today);
    // Accepts a wider span than programme does, from tomorrow back to kProgrammeDays + 14 days
    // ago, so an id taken from a listing still resolves after its day has dropped out of the
    // listing.
    if (!day.isValid() || age < -1 || age > kProgrammeDays + 14 || !this->channel(channel))
        return std::nullopt;
    // The whole day is rebuilt because each entry depends on the draws and running time of those
    // before it.
    auto entries = generateProgramme(*this, channel, day);
    if (slot >= int(entries.size())) return std::nullopt;
    return entries[std::size_t(slot)];
}

// Depends only on id and quality, so repeated calls agree. For id 10001 the remainder is 4, which
// adds 4 * 37 * 1024 = 151552 bytes. The addition never exceeds 444 KiB, so hd stays larger than
// sd and sd larger than mobil. An unknown quality gives -1.
qint64 Catalogue::mediaSize(qint64 id, const QString &quality) {
    // A few megabytes, larger for better quality, varying a little per item.
    const qint64 variation = (id % 13) * 37 * 1024;
    if (quality == QLatin1String("hd")) return 6 * 1024 * 1024 + variation;
    if (quality == QLatin1String("sd")) return 3 * 1024 * 1024 + variation;
    if (quality == QLatin1String("mobil")) return 1024 * 1024 + variation;
    return -1;
}

// Lists the best quality first, and toJson keeps that order for its links. A level other than 2 or
// 3 means no media.
QStringList Catalogue::mediaQualities(const ItemSpec &item) {
    if (item.media == 3) return {QStringLiteral("hd"), QStringLiteral("sd"), QStringLiteral("mobil")};
    if (item.media == 2) return {QStringLiteral("sd"), QStringLiteral("mobil")};
    return {};
}

// Optional values that are not set leave their key out instead of writing null. The base gets
// paths starting with a slash appended, so it should not end in one.
Json Catalogue::toJson(const ItemSpec &it, const QString &base, qint64 extraHits) const {
    const SeriesInfo *ser = it.series >= 0 ? &m_series[std::size_t(it.series)] : nullptr;
    const ChannelInfo *ch = channel(it.channel);
    const QString isoFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    Json j = Json::object();
    j[item::kId] = it.id;
    j[item::kTitle] = s(it.title);
    if (ser) j[item::kSeriesTitle] = s(ser->name);
    j[item::kChannel] = it.channel;
    j[item::kDate] =
        s(it.dateOnly ? it.date.toString(QStringLiteral("yyyy-MM-dd")) : it.date.toString(isoFormat));
    j[item::kDuration] = it.durationAsText ? Json(std::to_string(it.duration)) : Json(it.duration);
    if (it.hasThumbnail) j[item::kThumbnail] = s(base + QStringLiteral("/thumbs/%1.png").arg(it.id));
    if (it.unpublished) j[item::kDateUnpublished] = s(it.unpublished->toString(isoFormat));
    if (it.excerpt) j[item::kExcerpt] = s(*it.excerpt);
    // The extra hits are added only when the item has a count of its own; otherwise they do not
    // appear at all.
    if (it.hits) j[item::kHits] = *it.hits + extraHits;
    if (it.rating) j[item::kRating] = *it.rating;
    if (ser) j[item::kSeriesId] = s(ser->id);
    if (it.hasMediathekLink && ch)
        j[item::kLinkMediathek] =
            s(QStringLiteral("https://example.org/mediathek/%1/%2").arg(ch->slug).arg(it.id));
    const QStringList qualities = mediaQualities(it);
    if (!qualities.isEmpty()) {
        // The array is flat and alternates label and address, so an item with all three qualities
        // yields six entries. Readers must take them in pairs.
        Json links = Json::array();
        for (const QString &q : qualities) {
            const QString label = q == QLatin1String("hd")   ? QStringLiteral("HD")
                                  : q == QLatin1String("sd") ? QStringLiteral("SD")
                                                             : QStringLiteral("Mobil");
            links.push_back(s(label));
            links.push_back(s(base + QStringLiteral("/media/%1/%2.mp4").arg(it.id).arg(q)));
        }
        j[item::kLinksMedia] = links;
    }
    // Unlike the media links, the tags are written even when the list is empty.
    Json tags = Json::array();
    for (const QString &t : it.tags)
        tags.push_back(s(t));
    j["tags"] = tags;
    return j;
}

// The episode count is the final one from the constructor, including the top-up, and equals the
// number of stored items seriesEpisodes finds. Programme entries are not counted.
Json Catalogue::seriesJson(const SeriesInfo &si) const {
    Json j = Json::object();
    j["id"] = s(si.id);
    j["name"] = s(si.name);
    j["channel"] = si.channel;
    j["category"] = s(si.category);
    j["episodes"] = si.episodes;
    return j;
}

} // namespace kirondo::demo
