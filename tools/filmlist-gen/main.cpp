// kirondo-filmlist-gen: writes a synthetic film list in the real format, shaped
// like the public one (channel blocks, skewed topic sizes, relative addresses,
// missing fields, livestreams, odd titles), for tests and benchmarks. The same
// options give the same bytes: all chance comes from our own generator, never
// from library distributions whose output differs between platforms.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <cstdio>
#include <lzma.h>
#include <string>
#include <vector>

namespace {

// Random source with 64 bits of state. The same seed gives the same sequence, and a copy continues
// from the same point, which run() uses to save and restore its stream.
class Rng {
public:
    explicit Rng(quint64 seed)
        : m_s(seed) {}
    // Steps the state by a fixed odd constant, then scrambles a copy with shifts and
    // multiplications. Unsigned overflow wraps by definition, so the result does not depend on the
    // platform. The odd step visits all 2^64 states before one repeats.
    quint64 next() {
        quint64 z = (m_s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= x < n
    quint64 below(quint64 n) { return n == 0 ? 0 : next() % n; }
    // The top 53 bits fit a double exactly; scaled by 2^-53 they give 0 <= x < 1. So chance(0)
    // never holds and chance(1) always does.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return unit() < p; }
    // The vector must not be empty: below(0) returns 0, and there would be no element 0. Adding or
    // removing a word changes which words a given seed picks.
    template <typename T> const T &pick(const std::vector<T> &v) { return v[std::size_t(below(v.size()))]; }

private:
    quint64 m_s;
};

// Hashes two numbers into one without touching a running stream. It yields seeds for separate
// streams and numbers for addresses that stay the same however many draws came before.
quint64 mix(quint64 a, quint64 b) { return Rng(a * 0x9E3779B97F4A7C15ull ^ b).next(); }

// --- Output -----------------------------------------------------------------

class Output {
public:
    // Has to succeed before put() or close() is called. The path "-" selects standard output; a
    // file is opened in binary mode, so line ends are not translated. The level matters only with
    // xz.
    bool open(const QString &path, bool xz, int level) {
        m_f = path == u"-"_qs ? stdout : std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!m_f) return false;
        m_xz = xz;
        if (xz && lzma_easy_encoder(&m_strm, uint32_t(level), LZMA_CHECK_CRC64) != LZMA_OK) return false;
        m_buf.reserve(1 << 20);
        return true;
    }
    // Collects text and passes it on in pieces of at least 1 MiB, which saves a write or
    // compressor call per entry. Errors do not show here: flush() notes them in m_failed and
    // close() reports them.
    void put(const std::string &s) {
        m_buf += s;
        if (m_buf.size() >= (1 << 20)) flush(false);
    }
    // Writes what is left, ends the xz stream and reports any write that failed since open(). Call
    // it once, after the last put(). Standard output is flushed but stays open.
    bool close() {
        flush(true);
        if (m_xz) lzma_end(&m_strm);
        const bool ok = !m_failed && std::fflush(m_f) == 0;
        if (m_f != stdout) std::fclose(m_f);
        return ok;
    }

private:
    // Empties m_buf into the file, directly or through the compressor. With finish set the xz
    // stream is ended too, which takes compressor calls even when m_buf is empty.
    void flush(bool finish) {
        if (!m_xz) {
            if (std::fwrite(m_buf.data(), 1, m_buf.size(), m_f) != m_buf.size()) m_failed = true;
            m_buf.clear();
            return;
        }
        std::vector<uint8_t> out(1 << 20);
        m_strm.next_in = reinterpret_cast<const uint8_t *>(m_buf.data());
        m_strm.avail_in = m_buf.size();
        for (;;) {
            m_strm.next_out = out.data();
            m_strm.avail_out = out.size();
            // LZMA_RUN lets the encoder hold data back for later calls; LZMA_FINISH drives out
            // everything it still holds.
            const lzma_ret ret = lzma_code(&m_strm, finish ? LZMA_FINISH : LZMA_RUN);
            // The part of out that this call filled. It may be 0 while the encoder is still
            // gathering input.
            const std::size_t n = out.size() - m_strm.avail_out;
            if (n && std::fwrite(out.data(), 1, n, m_f) != n) m_failed = true;
            if (ret == LZMA_STREAM_END) break;
            if (ret != LZMA_OK) {
                m_failed = true;
                break;
            }
            // A running flush is done once its input is used up. A finishing one goes on until
            // LZMA_STREAM_END, because output can remain after the last input byte.
            if (!finish && m_strm.avail_in == 0) break;
        }
        m_buf.clear();
    }

    FILE *m_f = nullptr;
    bool m_xz = false;
    // Stays set after the first failure, so a later write that succeeds cannot hide it.
    bool m_failed = false;
    // liblzma requires this initial value before an encoder is set up on the stream.
    lzma_stream m_strm = LZMA_STREAM_INIT;
    std::string m_buf;
};

// Appends s as a JSON string with its quotes. Bytes from 0x80 up pass unchanged, so UTF-8 text
// stays UTF-8, while a line feed becomes a backslash and an n.
void appendJson(std::string &out, const std::string &s) {
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Where char is signed, the bytes of an umlaut are negative; without the cast they
            // would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// --- Vocabulary -------------------------------------------------------------

struct ChannelDef {
    const char *name;
    // Used in host names and as the folder below siteBase, so it must differ per channel. That is
    // why RBTV has rbtv2 beside the rbtv of its lower-case namesake.
    const char *slug;
    // Relative, not a percentage: the weights add up to 1127, so 160 means about 14 percent.
    int weight; // share of entries
    std::vector<std::string> famous;
};

// The order is part of the output. A channel's position seeds its topic names and places its
// block, and the first channel takes the rounding remainder and is split in two by plan().
const std::vector<ChannelDef> &channelDefs() {
    static const std::vector<ChannelDef> defs = {
        {"ARD",
         "ard",
         160,
         {"Tatort", "Tagesschau", "Sportschau", "Polizeiruf 110", "tagesthemen", "Brisant",
          "Verstehen Sie Spaß?", "Die Sendung mit der Maus"}},
        {"ZDF",
         "zdf",
         130,
         {"heute journal", "Terra X", "Die Anstalt", "SOKO Leipzig", "Der Bergdoktor", "ZDF Magazin Royale",
          "heute"}},
        {"3Sat", "3sat", 40, {"Kulturzeit", "nano", "scobel", "Kabarett in 3sat"}},
        {"ARTE.DE", "arte-de", 60, {"ARTE Journal", "Metropolis", "Xenius", "Karambolage"}},
        {"ARTE.FR", "arte-fr", 45, {"ARTE Journal (fr)", "Invitation au voyage", "Tracks"}},
        {"BR", "br", 55, {"Rundschau", "Unser Land", "quer", "Dahoam is Dahoam"}},
        {"HR", "hr", 35, {"hessenschau", "Hessen à la carte", "defacto"}},
        {"KiKA", "kika", 45, {"KiKA LIVE", "logo!", "Checker Tobi", "Die Sendung mit dem Elefanten"}},
        {"MDR", "mdr", 45, {"MDR um 4", "Sachsenspiegel", "Riverboat"}},
        {"NDR", "ndr", 60, {"extra 3", "NDR Talk Show", "Panorama", "Visite", "Markt"}},
        {"ORF", "orf", 55, {"ZIB 1", "Universum", "Soko Donau", "Kulturmontag"}},
        {"PHOENIX", "phoenix", 30, {"phoenix runde", "phoenix vor ort", "Dokumentation (phoenix)"}},
        {"RBB", "rbb", 30, {"Abendschau", "Brandenburg aktuell", "rbb24"}},
        {"SR", "sr", 12, {"aktueller bericht", "Saarland Magazin"}},
        {"SRF", "srf", 45, {"Tagesschau (SRF)", "Kassensturz", "Puls", "DOK"}},
        {"SRF.Podcast", "srf-podcast", 8, {"Echo der Zeit", "Wissenschaftsmagazin"}},
        {"SWR", "swr", 50, {"SWR Aktuell", "Marktcheck", "Nachtcafé", "Handwerkskunst!"}},
        {"WDR", "wdr", 70, {"Lokalzeit", "Quarks", "Westart", "Die Sendung mit der Maus (WDR)"}},
        {"ZDF-tivi", "zdf-tivi", 20, {"logo! (tivi)", "PUR+", "Löwenzahn"}},
        {"DW", "dw", 15, {"DW Nachrichten", "Kultur.21", "Made in Germany"}},
        {"Funk.net", "funk", 18, {"Walulis", "Y-Kollektiv", "maiLab"}},
        {"radiobremen", "radiobremen", 8, {"buten un binnen", "3nach9"}},
        {"rbtv", "rbtv", 4, {"rbtv Sendung"}},
        {"RBTV", "rbtv2", 2, {"RBTV Spezial"}},
        {"ARD-alpha", "ard-alpha", 12, {"alpha-Centauri", "Planet Schule", "alpha-demokratie"}},
        {"tagesschau24", "tagesschau24", 10, {"tagesschau24 Nachrichten", "Weltbilder"}},
        {"ONE", "one", 8, {"One Serien", "Spielfilm im Ersten"}},
        {"ZDFinfo", "zdfinfo", 25, {"ZDFinfo Dokumentation", "History", "ZDFzeit"}},
        {"ZDFneo", "zdfneo", 18, {"Neo Magazin", "Der Bergdoktor (neo)"}},
        {"NDR.Fernsehen", "ndr-fernsehen", 6, {"Hallo Niedersachsen"}},
        {"Radio Bremen TV", "rb-tv", 3, {"Radio Bremen Extra"}},
        {"PHOENIX.Doku", "phoenix-doku", 3, {"phoenix plus"}},
    };
    return defs;
}

// Topics that our category screens search for; spread over the channels.
const std::vector<std::string> &categoryTopics() {
    // plan() hands these out in turn, at most three per channel, and starts over after the last,
    // so a name can occur in several channels.
    static const std::vector<std::string> t = {"Nachrichten",
                                               "Dokumentation",
                                               "Krimi",
                                               "Kinder",
                                               "Comedy",
                                               "Kabarett",
                                               "Sport",
                                               "Wissen",
                                               "Natur",
                                               "Geschichte",
                                               "Politik",
                                               "Kultur",
                                               "Musik",
                                               "Spielfilm",
                                               "Reportage",
                                               "Serie",
                                               "Krimis im Ersten",
                                               "Sport im Osten",
                                               "Natur im Garten",
                                               "Kinderfilme",
                                               "Comedy-Sommer",
                                               "Wissen macht Ah!",
                                               "Politik direkt",
                                               "Kulturjournal",
                                               "Musik zur Nacht",
                                               "Reportage am Abend",
                                               "Serien-Highlights",
                                               "Geschichte Mitteldeutschlands",
                                               "Doku am Freitag"};
    return t;
}

const std::vector<std::string> nouns = {
    "Alpen",   "Wolken",   "Gipfeltreffen", "Stadt",  "Landschaft", "Zukunft", "Geheimnis", "Reise",
    "Familie", "Nordsee",  "Ostsee",        "Wahl",   "Wirtschaft", "Küche",   "Garten",    "Schule",
    "Erde",    "Weltall",  "Fußball",       "Meer",   "Wald",       "Moor",    "Brücke",    "Straße",
    "Energie", "Klima",    "Heimat",        "Dorf",   "Insel",      "Burg",    "Fluss",     "Grenze",
    "Kunst",   "Oper",     "Theater",       "Bühne",  "Tiere",      "Pferde",  "Vögel",     "Bären",
    "Liebe",   "Schuld",   "Mord",          "Spur",   "Zeuge",      "Fall",    "Nacht",     "Morgen",
    "Sommer",  "Winter",   "Frühling",      "Herbst", "Gesundheit", "Medizin", "Arbeit",    "Geld",
    "Macht",   "Freiheit", "Wahrheit",      "Zeit",   "Leben",      "Welt",    "Europa",    "Deutschland",
    "Bayern",  "Sachsen",  "Hamburg",       "Berlin", "Wien",       "Zürich",  "Köln",      "München"};
const std::vector<std::string> adjectives = {"Die große",   "Das kleine",    "Der letzte", "Die neue",
                                             "Das geheime", "Der stille",    "Die wilde",  "Das schöne",
                                             "Der dunkle",  "Die verlorene", "Das alte",   "Der lange",
                                             "Die grüne",   "Das weite",     "Der heiße",  "Die kalte"};
const std::vector<std::string> linkers = {"und", "in",   "über", "am",  "im",  "für", "gegen", "mit",
                                          "vor", "nach", "dass", "das", "der", "die", "von"};
const std::vector<std::string> places = {"Berlin",      "Hamburg",   "München",   "Köln",       "Leipzig",
                                         "Dresden",     "Wien",      "Graz",      "Zürich",     "Basel",
                                         "Bremen",      "Kiel",      "Rostock",   "Mainz",      "Erfurt",
                                         "Saarbrücken", "Stuttgart", "Frankfurt", "Düsseldorf", "Potsdam"};

// Turns a text into a piece of an address: ASCII letters in lower case, digits, and one dash for a
// run of other bytes. "Hessen à la carte" gives "hessen-la-carte" and "logo!" gives "logo". The
// result is never empty and holds no underscore, on which makeEntry() relies when it looks for the
// last one.
std::string slugify(const std::string &s) {
    std::string out;
    for (const unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += char(c);
        else if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? std::string("x") : out;
}

// Pads to two digits: 7 gives "07", while 125 stays "125".
std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// --- Entries ----------------------------------------------------------------

struct Topic {
    std::string name;
    // Number of entries to make for this topic. plan() lets the counts of a channel add up to its
    // entries.
    quint64 count = 0;
    // Selects the title pattern and the range of the duration in makeEntry().
    int kind = 0; // 0 magazine, 1 news, 2 film/series
};

struct Block {
    // Index into channelDefs(). Two blocks carry the same index once plan() has split a channel.
    int channel;
    // Used by plan() to size the topics; run() goes by the topic counts.
    quint64 entries;
    std::vector<Topic> topics;
};

// Makes the entries. plan() divides n over channels and topics, then run() walks that plan, lets
// makeEntry() fill 20 text fields per entry and passes them to writeEntry(). Set n, seed, today
// and out before run(). The random stream, serial and recentUrls carry over from entry to entry,
// so an extra or missing draw changes what follows. The difference list depends on this state
// moving exactly as it does for the full list.
struct Gen {
    // Entries without the livestreams. With 0 a full list holds the livestreams alone.
    quint64 n = 0;
    quint64 seed = 1;
    QDate today;
    bool diff = false;
    std::string siteBase; // empty: the broadcasters' own hosts
    QTimeZone berlin{"Europe/Berlin"};
    Rng rng{1};
    // Number of the entry last made, counted from 1; it goes into paths, pages and subtitle
    // addresses.
    quint64 serial = 0;
    // Up to 256 addresses of earlier entries, from which makeEntry() now and then repeats one.
    std::vector<std::string> recentUrls;
    // Channel and topic of the entry written last, which writeEntry() compares to leave out
    // repeats.
    std::string lastChannel, lastTopic;
    // Not owned; it must be open before run() and is closed by the caller.
    Output *out = nullptr;
    // A full list counts its livestreams in written, so n = 1000 gives 1032. In a difference list
    // written is the sum of replaced and added.
    quint64 written = 0, replaced = 0, added = 0;

    // Builds the blocks from n and the seed alone, with random streams of its own, so the full
    // list and the difference list get the same plan.
    std::vector<Block> plan() {
        const auto &defs = channelDefs();
        quint64 totalWeight = 0;
        for (const auto &d : defs)
            totalWeight += quint64(d.weight);
        // About one topic per 76 entries, as in the public list.
        const quint64 topicsWanted = std::max<quint64>(defs.size(), n / 76);
        std::vector<Block> blocks;
        quint64 assigned = 0;
        for (std::size_t c = 0; c < defs.size(); ++c) {
            Block b;
            b.channel = int(c);
            // Rounds down: with n = 1000 and weight 160 this is 160000 / 1127 = 141. The entries
            // lost to rounding are added to the first block after the loop, which keeps the total
            // at exactly n.
            b.entries = n * quint64(defs[c].weight) / totalWeight;
            assigned += b.entries;
            blocks.push_back(b);
        }
        blocks[0].entries += n - assigned;
        // Runs on across the channels, so each one continues in the category topics where the last
        // stopped.
        std::size_t cat = 0;
        for (auto &b : blocks) {
            const auto &d = defs[std::size_t(b.channel)];
            quint64 nt = std::max<quint64>(1, topicsWanted * quint64(d.weight) / totalWeight);
            // No more topics than entries, but at least one. A channel without entries thus keeps
            // a topic with count 0, and its livestream is still written.
            nt = std::min<quint64>(nt, std::max<quint64>(1, b.entries));
            // One stream per channel, so the number of topics drawn for one channel does not
            // change the names in the next.
            Rng r(mix(seed, quint64(b.channel) + 1000));
            for (quint64 t = 0; t < nt; ++t) {
                Topic topic;
                // The famous names come first, then up to three category topics, then invented
                // ones. ARD has eight famous names, so its topics 8 to 10 are categories and
                // invention starts at 11. As sizes fall with t, the famous topics are also the
                // largest.
                if (t < d.famous.size()) {
                    topic.name = d.famous[t];
                } else if (t < d.famous.size() + 3) {
                    topic.name = categoryTopics()[cat++ % categoryTopics().size()];
                } else {
                    switch (r.below(4)) {
                    case 0:
                        topic.name = r.pick(adjectives) + " " + r.pick(nouns);
                        break;
                    case 1:
                        topic.name = r.pick(nouns) + " " + r.pick(linkers) + " " + r.pick(places);
                        break;
                    case 2:
                        topic.name = r.pick(nouns) + " – " + r.pick(nouns);
                        break;
                    default:
                        topic.name = r.pick(places) + " " + r.pick(nouns);
                        break;
                    }
                    // The words can repeat within a channel; the number keeps the invented names
                    // apart.
                    topic.name += " " + std::to_string(t);
                }
                topic.kind = int(r.below(3));
                b.topics.push_back(topic);
            }
            // Skewed sizes: the k-th topic gets a share of 1/(k+1).
            double h = 0;
            for (quint64 t = 0; t < nt; ++t)
                h += 1.0 / double(t + 1);
            quint64 given = 0;
            for (quint64 t = 0; t < nt; ++t) {
                // With 100 entries and three topics h is 1.833, which gives 54, 27 and 18. That is
                // 99, and the loop below hands the missing one to the first topic, making it 55.
                b.topics[t].count = quint64(double(b.entries) / (double(t + 1) * h));
                given += b.topics[t].count;
            }
            // Goes round the topics from the largest down until the counts reach b.entries
            // exactly.
            for (quint64 t = 0; given < b.entries; t = (t + 1) % nt, ++given)
                ++b.topics[t].count;
        }
        // The public list splits one channel into two blocks: 33 blocks, 32 names.
        if (blocks.size() > 2 && blocks[0].topics.size() > 1) {
            // The first block keeps the first half of the topics and the copy takes the rest: of
            // five topics, two stay and three move. Since run() goes by topic counts, no entry is
            // lost or doubled.
            Block second = blocks[0];
            const std::size_t half = second.topics.size() / 2;
            second.topics.erase(second.topics.begin(), second.topics.begin() + std::ptrdiff_t(half));
            blocks[0].topics.resize(half);
            // Four other channels now stand between the halves, so the channel name is written out
            // again at the second one.
            blocks.insert(blocks.begin() + 5, second);
        }
        return blocks;
    }

    // Unix seconds of a German local date and time.
    qint64 germanTime(const QDate &d, int h, int m, int s) const {
        return QDateTime(d, QTime(h, m, s), berlin).toSecsSinceEpoch();
    }

    // Fills one entry; the positions in f follow the column names that main() writes in the
    // header. Fields left empty stand for missing values. index places the special cases at fixed
    // points of the list, while the rest comes from rng in a fixed sequence of steps. Each call
    // changes rng, serial and recentUrls.
    std::vector<std::string> makeEntry(const ChannelDef &ch, const Topic &topic, quint64 index) {
        std::vector<std::string> f(20);
        f[0] = ch.name;
        f[1] = topic.name;
        const quint64 id = ++serial;
        // Title.
        std::string title;
        switch (topic.kind) {
        case 1:
            title = topic.name + " " + two(int(rng.below(24))) + ":00 Uhr";
            break;
        case 2:
            title = "Folge " + std::to_string(1 + rng.below(400)) + ": " + rng.pick(adjectives) + " " +
                    rng.pick(nouns);
            break;
        default:
            title = rng.pick(nouns) + " " + rng.pick(linkers) + " " + rng.pick(places);
            if (rng.chance(0.3)) title += " (" + std::to_string(1 + rng.below(12)) + "/12)";
            break;
        }
        // The chance is drawn before the search for a blank, so the stream moves on alike for
        // titles with and without one.
        if (rng.chance(0.0006) && title.find(' ') != std::string::npos)
            title.replace(title.find(' '), 1, "\xc2\xa0"); // no-break space
        if (rng.chance(0.0001)) title += "\nZweite Zeile";
        if (rng.chance(0.0001)) title = " " + title + " ";
        f[2] = title;

        // Date and time: mostly the last weeks, a spread back to 1925, a few far ahead.
        const double u = rng.unit();
        QDate day;
        // The bounds on u split the entries: 0.04 percent undated, about 55 percent from the last
        // 30 days, 25 percent from the last 365, 15 percent from ten years, just under 5 percent
        // from 1925 on and 0.005 percent in the future.
        if (u < 0.0004) {
            day = QDate(); // undated
        } else if (u < 0.55) {
            day = today.addDays(-qint64(rng.below(30)));
        } else if (u < 0.80) {
            day = today.addDays(-qint64(rng.below(365)));
        } else if (u < 0.95) {
            day = today.addDays(-qint64(rng.below(10 * 365)));
        } else if (u < 0.99995) {
            const int year = 1925 + int(rng.below(quint64(std::max(1, today.year() - 1925))));
            // Day 28 is the highest drawn, so the date exists in every month.
            day = QDate(year, 1 + int(rng.below(12)), 1 + int(rng.below(28)));
        } else {
            day = today.addDays(
                61 + qint64(rng.below(quint64(QDate(2204, 12, 31).toJulianDay() - today.toJulianDay()))));
        }
        // The extremes of the public list, whatever the seed.
        if (index == n / 7)
            day = QDate(1925, 5, 3);
        else if (index == n / 5)
            day = QDate(2204, 6, 1);
        // An undated entry leaves the date, the time and the Unix seconds empty.
        if (day.isValid()) {
            const double z = rng.unit();
            int h = int(rng.below(24)), m = int(rng.below(60)), s = int(rng.below(60));
            f[3] = two(day.day()) + "." + two(day.month()) + "." + std::to_string(day.year());
            // About 77.5 percent carry a time with seconds, 21.3 percent one without, and the rest
            // none. For the last group h, m and s become 0, so the Unix seconds mean local
            // midnight.
            if (z < 0.775) {
                f[4] = two(h) + ":" + two(m) + ":" + two(s);
            } else if (z < 0.988) {
                s = 0;
                f[4] = two(h) + ":" + two(m);
            } else {
                h = m = s = 0;
            }
            // Local times that do not exist (spring forward) move on, as the clock does.
            QDateTime dt(day, QTime(h, m, s), berlin);
            // If 02:30 is reported as invalid on the day the clocks go forward, 03:30 is taken
            // instead.
            if (!dt.isValid()) dt = QDateTime(day, QTime((h + 1) % 24, m, s), berlin);
            // Date and time are written again from dt, so the texts and the Unix seconds name the
            // same moment even when the hour was moved.
            const QDateTime local = dt.toTimeZone(berlin);
            f[3] = two(local.date().day()) + "." + two(local.date().month()) + "." +
                   std::to_string(local.date().year());
            // A text of five characters is HH:MM and stays without seconds; an empty one stays
            // empty.
            if (!f[4].empty())
                f[4] = f[4].size() == 5 ? two(local.time().hour()) + ":" + two(local.time().minute())
                                        : two(local.time().hour()) + ":" + two(local.time().minute()) + ":" +
                                              two(local.time().second());
            f[16] = std::to_string(dt.toSecsSinceEpoch());
        }
        // Duration and size.
        int minutes = topic.kind == 1   ? 15 + int(rng.below(30))
                      : topic.kind == 2 ? 40 + int(rng.below(80))
                                        : 5 + int(rng.below(60));
        const int secs = int(rng.below(60));
        // 75 minutes and 8 seconds give "01:15:08". Very few entries have no duration.
        if (!rng.chance(0.0002)) f[5] = two(minutes / 60) + ":" + two(minutes % 60) + ":" + two(secs);
        // Decided once, because a stream playlist has neither a file size nor a "_960x540" name
        // that the relative addresses below could build on.
        const bool hls = rng.chance(0.177);
        // About 11 MB per minute plus up to 39: 15 minutes give 165 to 204.
        if (!hls && !rng.chance(0.02)) f[6] = std::to_string(std::max(1, minutes * 11 + int(rng.below(40))));
        // Description.
        std::string d =
            "Eine Sendung über " + rng.pick(nouns) + " " + rng.pick(linkers) + " " + rng.pick(places) + ".";
        const int more = 1 + int(rng.below(6));
        for (int i = 0; i < more; ++i)
            d += " " + rng.pick(adjectives) + " " + rng.pick(nouns) + " " + rng.pick(linkers) + " " +
                 rng.pick(nouns) + ": " + rng.pick(nouns) + " und " + rng.pick(nouns) + " " +
                 rng.pick(linkers) + " " + rng.pick(places) + ".";
        if (rng.chance(0.089)) d += "\n\nMit Untertiteln.";
        // Quotes and a backslash inside the text make appendJson() escape them.
        if (rng.chance(0.02)) d += " Zitat: \"" + rng.pick(nouns) + "\" \\ Ende";
        f[7] = d;
        // Addresses.
        const std::string scheme = rng.chance(0.045) ? "http://" : "https://";
        const std::string host =
            "cdn-" + std::string(ch.slug) + (rng.chance(0.3) ? "-b" : "") + ".mediathek.example";
        // The long number comes from mix() and not from rng, so it depends on the seed and the
        // entry's id alone. The title is cut to 40 characters after slugify(), when it is plain
        // ASCII and no multi-byte letter can be cut in half.
        const std::string path = "/" + slugify(topic.name) + "/" + std::to_string(2000 + rng.below(27)) +
                                 "/" + std::to_string(mix(seed, id) % 100000000) + "/" +
                                 slugify(f[2]).substr(0, 40);
        std::string url;
        if (hls) {
            url = scheme + host + "/i" + path + "/master.m3u8";
        } else if (rng.chance(0.00003)) {
            url = scheme + host + path + "/audio.mp3";
        } else {
            url = scheme + host + path + "/video_960x540.mp4";
        }
        if (!recentUrls.empty() && rng.chance(0.001))
            url = rng.pick(recentUrls); // the same programme elsewhere
        // Fills up to 256 addresses, then overwrites a random one, so memory stays bounded. The
        // second branch takes a draw that the first does not, which makes the size of this list
        // part of the state that must match between runs.
        if (recentUrls.size() < 256)
            recentUrls.push_back(url);
        else
            recentUrls[std::size_t(rng.below(256))] = url;
        // Two awkward addresses at fixed places, for n = 1000 at entries 333 and 666: one with
        // nothing after the host, one with an empty host. They are set after recentUrls was
        // updated, so they are never repeated elsewhere.
        if (n >= 3 && index == n / 3) url = "https://cdn-storage.br.denull";
        if (n >= 3 && index == 2 * n / 3) url = "https:///" + slugify(topic.name) + "/ohne-host.mp4";
        f[8] = url;
        // Searched in the final url, after the replacements above, since the offsets below count
        // its characters. Without an underscore this is npos.
        const std::size_t base = url.rfind('_');
        if (!rng.chance(0.038)) {
            if (base != std::string::npos && rng.chance(0.9)) {
                // The number says how many leading characters of url to keep, and the text after
                // the bar is appended. With the last underscore at index 60 this is
                // "61|640x360.mp4", which keeps the underscore and swaps the size.
                f[12] = std::to_string(base + 1) + "|640x360.mp4";
            } else if (rng.chance(0.5) && url.size() > 8) {
                // A short offset that changes scheme and host.
                f[12] = "4|s://small-" + std::string(ch.slug) + ".mediathek.example" + path +
                        "/video_640x360.mp4";
            } else {
                // Keeps the scheme and replaces everything after it: the offset is 8 for https and
                // 7 for http.
                const std::size_t sep = url.find("://");
                f[12] = std::to_string(sep == std::string::npos ? 0 : sep + 3) + "|small-" +
                        std::string(ch.slug) + ".mediathek.example" + path + "/small.mp4";
            }
        }
        // One entry in eight has no HD address. Without an underscore the offset is the full
        // length of url, so a query is added and nothing is cut.
        if (!rng.chance(0.125)) {
            if (base != std::string::npos)
                f[14] = std::to_string(base + 1) + "|1920x1080.mp4";
            else
                f[14] = std::to_string(url.size()) + "|?hd=1";
        }
        // Website, subtitles, geo.
        const double w = rng.unit();
        // Two very rare forms without a scheme, a bare host and a host with a path, each about
        // once in 200000 entries.
        if (w < 0.000005)
            f[9] = "www." + std::string(ch.slug) + ".example";
        else if (w < 0.00001)
            f[9] = "www." + std::string(ch.slug) + ".example/video/" + std::to_string(id);
        else
            f[9] = site(ch) + "/video/" + slugify(topic.name) + "/" + std::to_string(id);
        if (rng.chance(0.45)) {
            const std::string sub = "https://untertitel." + std::string(ch.slug) + ".example/" +
                                    std::to_string(id) + (rng.chance(0.5) ? ".vtt" : ".xml");
            // About a tenth of the KiKA subtitles go into column 11 instead of 10. The name is
            // tested first, so other channels take no draw here.
            if (std::string(ch.name) == "KiKA" && rng.chance(0.1))
                f[11] = sub;
            else
                f[10] = sub;
        }
        const double g = rng.unit();
        // About 11.4 percent of the entries carry a region; for the others the field stays empty.
        if (g >= 0.886) {
            static const std::vector<std::string> geos = {"DE",          "AT",          "DE-AT-CH",
                                                          "DE-AT-CH-EU", "DE-AT-CH-FR", "DE-FR"};
            f[18] = geos[std::size_t(rng.below(geos.size()))];
        }
        f[19] = "false";
        return f;
    }

    // The broadcaster's web site: its own host, or one folder per channel
    // below siteBase (a local server that answers with pages and pictures).
    std::string site(const ChannelDef &ch) const {
        // siteBase must not end in a slash, as one is added here; main() strips it.
        if (!siteBase.empty()) return siteBase + "/" + ch.slug;
        return "https://www." + std::string(ch.slug) + ".example";
    }

    // Has no date, duration or size. It takes no draw and no serial number, so leaving it out of
    // the difference list does not shift the entries after it.
    std::vector<std::string> livestream(const ChannelDef &ch) {
        std::vector<std::string> f(20);
        f[0] = ch.name;
        f[1] = "Livestream";
        f[2] = std::string(ch.name) + " Livestream";
        f[7] = "Das laufende Programm.";
        f[8] = "https://live-" + std::string(ch.slug) + ".mediathek.example/hls/live/master.m3u8";
        f[9] = site(ch) + "/live";
        f[19] = "false";
        return f;
    }

    // Takes a copy, because repeated fields are blanked before writing. The result depends on the
    // entry written before, so the calls must come in output order.
    void writeEntry(std::vector<std::string> f) {
        // Channel and topic are written only where they change.
        if (f[0] == lastChannel) {
            lastChannel = f[0];
            f[0].clear();
            if (f[1] == lastTopic)
                f[1].clear();
            else
                lastTopic = f[1];
        } else {
            lastChannel = f[0];
            lastTopic = f[1];
        }
        // The leading comma is right for the first entry too, since the header arrays stand before
        // it. The key X repeats for each entry, so the list has to be read in sequence and not
        // into a map by key.
        std::string s = ",\"X\":[";
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i) s += ',';
            appendJson(s, f[i]);
        }
        s += ']';
        out->put(s);
        ++written;
    }

    // Makes the entries in plan order. For a difference list each one is still generated and most
    // are then dropped, because only this keeps rng, serial and recentUrls in step with the full
    // list.
    void run() {
        const auto blocks = plan();
        const auto &defs = channelDefs();
        rng = Rng(seed);
        quint64 index = 0;
        // A difference list: a few entries changed in place (same identity),
        // plus new entries of today.
        Rng pickRng(mix(seed, 0xD1FF));
        // Indexed by channel and not by block, so the second half of the split channel gets no
        // second livestream.
        std::vector<bool> liveDone(defs.size(), false);
        for (const auto &b : blocks) {
            const auto &ch = defs[std::size_t(b.channel)];
            if (!liveDone[std::size_t(b.channel)]) {
                liveDone[std::size_t(b.channel)] = true;
                if (!diff) writeEntry(livestream(ch));
            }
            for (const auto &t : b.topics) {
                for (quint64 k = 0; k < t.count; ++k) {
                    // makeEntry() gets the old value; the uses of index further down see it
                    // already raised by one.
                    auto f = makeEntry(ch, t, index++);
                    if (!diff) {
                        writeEntry(std::move(f));
                        continue;
                    }
                    // Drawn from pickRng, so the choice leaves the entry stream alone. Address,
                    // date and topic stay those of the full list; title and description change.
                    // 10000 entries give about 100 of these.
                    if (pickRng.chance(0.01)) {
                        f[2] += " (aktualisiert)";
                        f[7] = "Neu geschnittene Fassung. " + f[7];
                        ++replaced;
                        writeEntry(std::move(f));
                    }
                    // A separate draw, so one entry can be changed and also followed by a new one.
                    if (pickRng.chance(0.01)) {
                        // Drawn from its own stream so the entries around it
                        // stay those of the full list.
                        const Rng savedRng = rng;
                        // makeEntry() also raises serial and alters recentUrls; without putting
                        // both back, the later entries would differ from the full list.
                        const quint64 savedSerial = serial;
                        const auto savedUrls = recentUrls;
                        rng = Rng(mix(seed ^ 0x5EED, index));
                        // An index above n cannot hit the fixed special cases at n / 7, n / 5, n /
                        // 3 and 2 * n / 3.
                        auto g = makeEntry(ch, t, n + index);
                        rng = savedRng;
                        serial = savedSerial;
                        recentUrls = savedUrls;
                        // serial is restored by now and belongs to the listed entry just passed,
                        // so the number differs for each added entry.
                        g[8] = "https://cdn-" + std::string(ch.slug) + ".mediathek.example/neu/" +
                               std::to_string(mix(seed ^ 0xABCD, serial)) + "/video_960x540.mp4";
                        // Their offsets counted characters of the address that was just replaced,
                        // so they would no longer fit.
                        g[12] = g[14] = "";
                        ++added;
                        writeEntry(std::move(g));
                    }
                }
            }
        }
    }
};

} // namespace

// Checks the options, opens the output, writes header, entries and the closing brace, and closes.
// Wrong options end with 2, an output that cannot be opened or written with 1.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirondo-filmlist-gen"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Writes a synthetic film list in the public list's format."));
    p.addHelpOption();
    p.addOption({QStringLiteral("entries"), QStringLiteral("Number of entries (livestreams come on top)."),
                 QStringLiteral("N")});
    p.addOption({QStringLiteral("seed"), QStringLiteral("Seed of the pseudo-random choices (default 1)."),
                 QStringLiteral("S"), QStringLiteral("1")});
    p.addOption({QStringLiteral("xz"), QStringLiteral("Compress with xz.")});
    p.addOption({QStringLiteral("xz-level"), QStringLiteral("xz preset 0-9 (default 2)."),
                 QStringLiteral("L"), QStringLiteral("2")});
    p.addOption({QStringLiteral("today"),
                 QStringLiteral("The day the list is made, YYYY-MM-DD (default: today)."),
                 QStringLiteral("DATE")});
    p.addOption(
        {QStringLiteral("diff"),
         QStringLiteral("Write the difference list that goes with the full list of the same options.")});
    p.addOption({QStringLiteral("site-base"),
                 QStringLiteral("The broadcasters' pages below this address (one folder per channel) "
                                "instead of their own hosts, e.g. http://127.0.0.1:8000."),
                 QStringLiteral("URL")});
    p.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("Output file, - for standard output."));
    p.process(app);

    bool ok = false;
    // Without --entries the value is empty and the conversion fails, so the option is in effect
    // required.
    const quint64 n = p.value(QStringLiteral("entries")).toULongLong(&ok);
    if (!ok || p.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: kirondo-filmlist-gen --entries N [--seed S] [--xz] [--today YYYY-MM-DD] "
                             "[--diff] OUT\n");
        return 2;
    }
    Gen g;
    g.n = n;
    g.seed = p.value(QStringLiteral("seed")).toULongLong(&ok);
    if (!ok) {
        std::fprintf(stderr, "kirondo-filmlist-gen: --seed must be a number\n");
        return 2;
    }
    // The default is the current day in Germany, not in the machine's own time zone. As the dates
    // count back from it, runs on different days differ unless --today is given.
    g.today = p.isSet(QStringLiteral("today"))
                  ? QDate::fromString(p.value(QStringLiteral("today")), QStringLiteral("yyyy-MM-dd"))
                  : QDateTime::currentDateTime().toTimeZone(g.berlin).date();
    if (!g.today.isValid()) {
        std::fprintf(stderr, "kirondo-filmlist-gen: --today must be YYYY-MM-DD\n");
        return 2;
    }
    g.diff = p.isSet(QStringLiteral("diff"));
    g.siteBase = p.value(QStringLiteral("site-base")).toStdString();
    // site() puts its own slash after the base. A value of slashes alone becomes empty and selects
    // the broadcasters' own hosts.
    while (!g.siteBase.empty() && g.siteBase.back() == '/')
        g.siteBase.pop_back();
    const int level = p.value(QStringLiteral("xz-level")).toInt(&ok);
    Output out;
    // The level is checked before open() runs, so a bad level does not create or empty the output
    // file. It is checked without --xz as well.
    if (!ok || level < 0 || level > 9 ||
        !out.open(p.positionalArguments().at(0), p.isSet(QStringLiteral("xz")), level)) {
        std::fprintf(stderr, "kirondo-filmlist-gen: cannot write %s\n",
                     qPrintable(p.positionalArguments().at(0)));
        return 1;
    }
    g.out = &out;

    // Header: creation time (a run at 22:19 German time), format, crawler, list id.
    const QDateTime made(g.today, g.diff ? QTime(22, 19) : QTime(5, 12), g.berlin);
    // The header carries the time twice, German and UTC: 05:12 in summer is 03:12 UTC, in winter
    // 04:12.
    const QDateTime utc = made.toUTC();
    // Two numbers of 16 hex digits each and the null byte. The first half follows from the seed;
    // the second also from the day and the kind of list, so a full list and its difference list
    // get different ids.
    char id[33];
    std::snprintf(
        id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(mix(g.seed, 1)),
        static_cast<unsigned long long>(mix(g.seed, quint64(g.today.toJulianDay()) + (g.diff ? 7 : 0))));
    // The key "Filmliste" comes twice: first with the data about the list, then with the column
    // names.
    std::string head = "{\"Filmliste\":[";
    appendJson(head, made.toString(QStringLiteral("dd.MM.yyyy, HH:mm")).toStdString());
    head += ',';
    appendJson(head, utc.toString(QStringLiteral("dd.MM.yyyy, HH:mm")).toStdString());
    head += ",\"3\",\"kirondo-filmlist-gen\",";
    appendJson(head, id);
    // 20 names in the order of f[0] to f[19]; a column moved here has to move in makeEntry() and
    // livestream() too.
    head += "],\"Filmliste\":[\"Sender\",\"Thema\",\"Titel\",\"Datum\",\"Zeit\",\"Dauer\",\"Größe [MB]\","
            "\"Beschreibung\",\"Url\",\"Website\",\"Url Untertitel\",\"Url RTMP\",\"Url Klein\",\"Url RTMP "
            "Klein\","
            "\"Url HD\",\"Url RTMP HD\",\"DatumL\",\"Url History\",\"Geo\",\"neu\"]";
    out.put(head);
    g.run();
    out.put("}");
    // Failed writes during the run come to light only here, so the result must be tested before
    // success is reported.
    if (!out.close()) {
        std::fprintf(stderr, "kirondo-filmlist-gen: writing failed\n");
        return 1;
    }
    std::printf("entries %llu replaced %llu added %llu\n", static_cast<unsigned long long>(g.written),
                static_cast<unsigned long long>(g.replaced), static_cast<unsigned long long>(g.added));
    return 0;
}
