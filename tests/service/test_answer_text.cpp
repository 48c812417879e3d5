// The service's answers as JSON text: the writer's escaping, the same bytes
// as the JSON tree the service used to build for every kind of answer (on an
// imported index with odd texts and on entries handed over unchecked), and
// addresses that are no web addresses never served.
#include "fake_index.h"
#include "filmlist/filmlist_fixture.h"
#include "filmlist/sqlite_db.h"
#include "filmlist/row_body.h"
#include "service/handler.h"
#include "wire/item_keys.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>
#include <cmath>

using namespace kirondo;
using service::Json;

namespace {

// The item record as a tree, as the service built it before it wrote its
// answers as text: every address checked with QUrl, every text a QString.
namespace reference {

bool isWebAddress(const QString &url) {
    if (url.isEmpty()) return false;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// Callers pass the path alone, so a query after the name does not hide the ending: hd.M3U8?x=1
// still ends in .m3u8 here.
bool hasSuffix(const QString &path, std::initializer_list<const char *> suffixes) {
    for (const char *suffix : suffixes)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    return false;
}

// Works by exclusion: a web address counts as a video file unless its path ends like a playlist, a
// manifest or an audio file. An unknown ending, or none, is therefore taken as video. The address
// check comes first, because the second QUrl parses tolerantly.
bool isVideoFile(const QString &url) {
    if (!isWebAddress(url)) return false;
    return !hasSuffix(QUrl(url).path(), {".m3u8", ".m3u", ".mpd", ".f4m", ".ism", ".mp3", ".m4a", ".aac",
                                         ".ogg", ".oga", ".opus", ".wav", ".flac", ".wma"});
}

// QUrl::path() decodes escapes, so c.m3u%38 is read as c.m3u8 and counts as a playlist. Endings
// such as .mpd or .mp3 are refused by isVideoFile too and so give no link.
bool isStreamPlaylist(const QString &url) {
    return isWebAddress(url) && QUrl(url).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

std::string s(const QString &t) { return t.toStdString(); }

// The result is a flat array of label, address, label, address, in the order HD, SD, Klein, with
// the files before the streams. An address that comes twice keeps its first label: a.mp4 as both
// HD and SD gives one pair, under HD.
Json mediaLinks(const filmlist::Entry &e) {
    Json links = Json::array();
    const std::pair<const char *, const QString *> qualities[] = {
        {"HD", &e.urlHd}, {"SD", &e.url}, {"Klein", &e.urlSmall}};
    // Shared by both passes. After the first it holds just the accepted files, which is why its
    // size can serve as their number below.
    QStringList seen;
    for (const auto &[label, url] : qualities) {
        if (!isVideoFile(*url) || seen.contains(*url)) continue;
        seen.append(*url);
        links.push_back(label);
        links.push_back(s(*url));
    }
    // Playlists are offered only for a known length above zero; -1 and 0 both leave them out.
    // Plain files do not depend on the length.
    if (e.durationSeconds > 0) {
        // Has to be read before the next loop, which appends the streams to the same list.
        const qsizetype files = seen.size();
        // Streams are collected first and written afterwards, because their labels depend on how
        // many there are in the end.
        QList<std::pair<QString, QString>> streams;
        for (const auto &[label, url] : qualities) {
            if (!isStreamPlaylist(*url) || seen.contains(*url)) continue;
            seen.append(*url);
            streams.append({QString::fromLatin1(label), *url});
        }
        for (const auto &[label, url] : streams) {
            // A lone playlist with no file beside it gets the general label. With sd.m3u8 and
            // hd.M3U8 there are two, so they become "HD (Stream)" and "SD (Stream)"; one playlist
            // beside a file also keeps its own quality name.
            links.push_back(files == 0 && streams.size() == 1 ? s(QStringLiteral("Beste Qualität (Stream)"))
                                                              : s(label + QStringLiteral(" (Stream)")));
            links.push_back(s(url));
        }
    }
    return links;
}

// The order of the pushes is the order in the answer, and the bytes are compared, so it must stay
// LIVE, AD, DGS, OV, UT. LIVE needs the topic to be exactly "Livestream", while UT depends on the
// subtitle address and not on a text.
Json badges(const filmlist::Entry &e) {
    // Ignoring case lets HÖRFASSUNG match, and the Unicode option makes \b count letters such as ä
    // as part of a word.
    const auto options =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    // The short form needs brackets: "Tatort [AD]" is marked, "ADAC Rallye" is not.
    static const QRegularExpression ad(
        QStringLiteral("audiodeskription|audio-deskription|hörfassung|[(\\[]AD[)\\]]"), options);
    // Unlike AD, the bare word is enough here, so "Nachrichten DGS" is marked without brackets.
    static const QRegularExpression dgs(QStringLiteral("gebärdensprache|[(\\[]DGS[)\\]]|\\bDGS\\b"), options);
    static const QRegularExpression ov(
        QStringLiteral("originalversion|originalfassung|[(\\[](?:OV|OmU|OmdU|Original mit Untertitel)[)\\]]"),
        options);
    // Title and topic are searched separately, so a marker cannot arise across the two. The
    // description is not looked at.
    const auto marked = [&](const QRegularExpression &re) {
        return re.match(e.title).hasMatch() || re.match(e.topic).hasMatch();
    };
    Json out = Json::array();
    if (e.topic == QLatin1String("Livestream")) out.push_back("LIVE");
    if (marked(ad)) out.push_back("AD");
    if (marked(dgs)) out.push_back("DGS");
    if (marked(ov)) out.push_back("OV");
    if (isWebAddress(e.subtitleUrl)) out.push_back("UT");
    return out;
}

// A value that is missing leaves its key out instead of writing null or an empty text. The answers
// are compared byte by byte, so a key that only one side writes fails the test. The list of links
// is the exception: it is written even when empty.
Json itemRecord(const filmlist::Entry &e, const QString &pictureBase) {
    Json j = Json::object();
    j[item::kId] = e.id;
    j[item::kTitle] = s(e.title);
    j[item::kSeriesTitle] = s(e.topic);
    j[item::kSeriesId] = s(e.seriesId);
    j[item::kChannel] = e.channelId;
    if (!e.localDateTime.isEmpty()) j[item::kDate] = s(e.localDateTime);
    // Zero is written and only a negative length is left out, while mediaLinks already drops the
    // streams at zero.
    if (e.durationSeconds >= 0) j[item::kDuration] = e.durationSeconds;
    j[item::kExcerpt] = s(e.description);
    // The picture hangs on the website: without a valid website there is no thumbnail either, even
    // if a picture base is set. The id is put straight after the base, so id 1000 gives a path
    // ending in /picture/1000.
    if (isWebAddress(e.website)) {
        j[item::kLinkMediathek] = s(e.website);
        if (!pictureBase.isEmpty()) j[item::kThumbnail] = s(pictureBase + QString::number(e.id));
    }
    j[item::kLinksMedia] = mediaLinks(e);
    // Rounded to one decimal, halves away from zero: 3.75 becomes 37.5, then 38, then 3.8. An
    // entry with no ratings gets no key.
    if (e.rating && e.ratingCount > 0) j[item::kRating] = std::round(*e.rating * 10.0) / 10.0;
    if (e.sizeBytes >= 0) j[item::kSize] = e.sizeBytes;
    if (isWebAddress(e.subtitleUrl)) j[item::kSubtitle] = s(e.subtitleUrl);
    if (!e.geo.isEmpty()) j[item::kGeo] = s(e.geo);
    if (Json b = badges(e); !b.empty()) j[item::kBadges] = std::move(b);
    return j;
}

Json records(const std::vector<filmlist::Entry> &entries, const QString &pictureBase) {
    Json list = Json::array();
    for (const auto &e : entries)
        list.push_back(itemRecord(e, pictureBase));
    return list;
}

QByteArray dump(const Json &j) {
    // Compact output with UTF-8 left as it is. The replace handler puts U+FFFD in place of broken
    // bytes, where the default of nlohmann would throw.
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray page(const filmlist::Page &p, qint64 number, const QString &pictureBase) {
    Json j = Json::object();
    j["results"] = records(p.entries, pictureBase);
    // An empty result still reports one page. The page number beside it is the one asked for, even
    // when it lies past the last page.
    j["pages"] = std::max(1, p.pages);
    j["page"] = number;
    j["total"] = p.total;
    return dump(j);
}

} // namespace reference

// Given to the handler as well as to the reference, since both put it in front of the id. It has
// to end in a slash because none is added.
const QString kPictureBase = QStringLiteral("http://127.0.0.1:8080/picture/");
// 12.10.2026 12:00 UTC
const qint64 kNow = QDateTime(QDate(2026, 10, 12), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();

// The body a string gets from the writer, quotes included.
QByteArray written(const QByteArray &utf8) {
    service::JsonText out;
    out.string(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    return out.take();
}

// The same string through QString and nlohmann, as the answers went before.
QByteArray throughTree(const QByteArray &utf8) {
    // QString::fromUtf8 replaces the broken bytes before nlohmann sees them. How many U+FFFD a
    // broken sequence yields is thus decided by Qt, and the writer has to arrive at the same
    // number.
    return reference::dump(Json(QString::fromUtf8(utf8).toStdString()));
}

// Titles that are hard to write: quotes, backslashes, control characters,
// emoji, markers of versions in odd spellings, empty texts.
QStringList oddTitles() {
    // There are 23 titles, an odd number, so a caller that adds a suffix at every second i gets
    // each title both with and without it over 90 entries. The last literal is split because the
    // letters e and D after a hex escape would be read as further hex digits.
    return {QStringLiteral("Er sagte \"Nein\""),
            QStringLiteral("C:\\Pfad\\zur\\Datei"),
            QStringLiteral("Zeile 1\nZeile 2\tTab\rReturn"),
            QString::fromUtf8("Steuer\x01zeichen\x1f und \x7f"),
            QStringLiteral("Glocke \b und Vorschub \f"),
            QString::fromUtf8("Emoji 🎬🍿 und 👩‍👩‍👧"),
            QString::fromUtf8("\xEF\xBB\xBFMit BOM am Anfang"),
            QString::fromUtf8("Nichtzeichen \xEF\xBF\xBF und \xEF\xB7\x90"),
            QStringLiteral("Slash / und </script>"),
            QString(),
            QStringLiteral("Tatort (Audiodeskription)"),
            QStringLiteral("Tatort [AD]"),
            QString::fromUtf8("Tatort Audiode\xC5\xBFkription"), // long s
            QStringLiteral("HÖRFASSUNG: Polizeiruf"),
            QStringLiteral("ADAC Rallye"),
            QStringLiteral("logo! (DGS)"),
            QStringLiteral("Nachrichten DGS"),
            QString::fromUtf8("Tagesschau mit Geb\xC3\xA4rdensprache"),
            QStringLiteral("Casablanca (OV)"),
            QStringLiteral("Roma (OmU) (Audiodeskription)"),
            QStringLiteral("Originalfassung mit Untertiteln"),
            QStringLiteral("Journal (1/6)"),
            QString::fromUtf8("\xE2\x84\xAA"
                              "elvin (\xC4\xB0"
                              "D)")};
}

// Bytes the list reader refuses, written into a stored index directly.
const QList<QByteArray> kBrokenTexts = {QByteArray("kaputt \xFF Ende"),
                                        QByteArray("abgeschnitten \xC3"),
                                        QByteArray("\xC0\xAF zu lang"),
                                        QByteArray("Surrogat \xED\xA0\x80 mitten"),
                                        QByteArray("\xF4\x90\x80\x80 zu gro\xC3\x9F"),
                                        QByteArray("\x80\x80\x80"),
                                        QByteArray("Folge \xE2\x82 \"zitiert\"")};

// Each field follows i by its own divisor, so missing values, addresses and markers meet in many
// combinations, and the same i gives the same entry in each run. The dates go in half-hour steps
// from a day before kNow; at i = 48 they reach it and later ones lie after it.
fixture::E listEntry(int i, const QString &title) {
    fixture::E e;
    e.channel = i % 3 == 0   ? QStringLiteral("ARD")
                : i % 3 == 1 ? QStringLiteral("ZDF")
                             : QStringLiteral("3sat");
    e.topic = i % 4 == 0 ? QStringLiteral("Livestream") : QStringLiteral("Reihe %1").arg(i % 5);
    e.title = title;
    e.description = i % 2 ? title + QStringLiteral(" – \"Beschreibung\"") : QString();
    // Every second hour of the day before the injected now, some undated.
    if (i % 7 != 6) e.datumL = QString::number(kNow - 86400 + i * 1800);
    // Minutes run from 10 to 49. Starting at 10 keeps them at two digits, as arg() does not pad.
    e.duration = i % 6 == 0 ? QString() : QStringLiteral("00:%1:00").arg(10 + i % 40);
    e.size = i % 5 == 0 ? QString() : QString::number(100 + i);
    const QString base = QStringLiteral("https://media.example.de/%1/").arg(i);
    // The cases follow the branches of mediaLinks: two files, a lone playlist, two playlists
    // without a file, audio beside a small video, and one address under two qualities.
    switch (i % 5) {
    case 0:
        e.url = base + QStringLiteral("sd.mp4"), e.hd = base + QStringLiteral("hd.mp4");
        break;
    case 1:
        e.url = base + QStringLiteral("master.m3u8");
        break;
    case 2:
        e.url = base + QStringLiteral("sd.m3u8"), e.hd = base + QStringLiteral("hd.M3U8?x=1");
        break;
    case 3:
        e.url = base + QStringLiteral("radio.mp3"), e.small = base + QStringLiteral("klein.mp4");
        break;
    default:
        e.url = base + QStringLiteral("a.mp4"), e.hd = base + QStringLiteral("a.mp4");
        break;
    }
    if (i % 3 != 2) e.website = QStringLiteral("https://www.example.de/sendung/%1?a=\"b\"").arg(i);
    if (i % 4 == 1) e.subtitle = base + QStringLiteral("untertitel.vtt");
    if (i % 8 == 3) e.geo = QStringLiteral("DE-AT-CH");
    return e;
}

} // namespace

// The tests work at three levels: single strings and numbers, whole answers compared with the
// tree, and fixed expectations for refused addresses. The fixed values matter because a comparison
// with the tree alone would pass if both sides shared the same mistake.
class TestAnswerText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is run once through escapesStrings, which fetches the columns by these names. The
    // expected JSON is spelled out by hand, quotes included.
    void escapesStrings_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << QByteArray("Tatort") << QByteArray("\"Tatort\"");
        QTest::newRow("empty") << QByteArray() << QByteArray("\"\"");
        QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("\"a\\\"b\"");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("\"a\\\\b\"");
        QTest::newRow("short escapes") << QByteArray("\b\f\n\r\t") << QByteArray("\"\\b\\f\\n\\r\\t\"");
        QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray("\"\\u0001\\u001f\"");
        // The length has to be given: without it QByteArray would stop at the zero byte and the
        // row would test just "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("\"a\\u0000b\"");
        QTest::newRow("delete and slash stay") << QByteArray("\x7f/") << QByteArray("\"\x7f/\"");
        QTest::newRow("umlaut and emoji stay") << QByteArray("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xAC")
                                               << QByteArray("\"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xAC\"");
        // The literal is split because \xFFb would be read as a single hex escape. The expected
        // bytes EF BF BD are U+FFFD in UTF-8.
        QTest::newRow("broken byte") << QByteArray("a\xFF"
                                                   "b")
                                     << QByteArray("\"a\xEF\xBF\xBD"
                                                   "b\"");
        // C3 opens a sequence of two bytes, but the text ends there, so the writer must not read
        // on past the end.
        QTest::newRow("cut sequence at the end") << QByteArray("a\xC3") << QByteArray("\"a\xEF\xBF\xBD\"");
        QTest::newRow("broken and escaped")
            << QByteArray("\"\xFE\"") << QByteArray("\"\\\"\xEF\xBF\xBD\\\"\"");
    }
    void escapesStrings() {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, json);
        QCOMPARE(written(utf8), json);
        // And the same as the string took through QString and nlohmann.
        QCOMPARE(written(utf8), throughTree(utf8));
    }

    void escapesAnyBytesAsBefore() {
        // Random strings over the bytes that matter: ASCII, controls, quotes,
        // lead and continuation bytes of every length, bytes never valid.
        static const char bytes[] =
            "a\"\\\n\x01\x1f\x7f\xC2\xA9\xC3\xE2\x82\xAC\xED\xA0\xF0\x9F\x8E\xF4\x90\xC0\xFF\x80\xBF";
        // One less than sizeof drops the zero that ends the literal. The zero byte is therefore
        // not in the alphabet; it has its own row in escapesStrings.
        const QByteArray alphabet(bytes, sizeof bytes - 1);
        // The fixed seed gives the same 5000 strings in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int n = 0; n < 5000; ++n) {
            QByteArray s;
            // Lengths run from 0 to 11, so empty strings come up too, and many strings end in the
            // middle of a sequence.
            const int length = int(random.bounded(12));
            for (int i = 0; i < length; ++i)
                s += alphabet[int(random.bounded(alphabet.size()))];
            QCOMPARE(written(s), throughTree(s));
        }
    }

    // The calls name no commas or colons; the writer has to place them itself, also after a nested
    // object or array has closed.
    void writesNumbersAndNesting() {
        service::JsonText out;
        out.beginObject();
        out.key("a");
        out.beginArray();
        out.integer(0);
        out.integer(-42);
        // Far above 2^53, so a detour through double would change the digits.
        out.integer(std::numeric_limits<qint64>::max());
        out.beginObject();
        out.endObject();
        out.beginArray();
        out.endArray();
        out.endArray();
        out.key("r");
        out.beginArray();
        // Whole numbers keep their ".0", 0.1 + 0.2 needs all 17 digits to read back as the same
        // double, and NaN, which JSON cannot express, becomes null.
        for (const double v : {0.5, 1.0, 3.8, 4.0, 5.0, 0.1 + 0.2, std::nan("")})
            out.decimal(v);
        out.endArray();
        out.key("e\"");
        // Both arguments end up in one string, each escaped: "x" and a line break give x\n between
        // one pair of quotes.
        out.string("x", "\n");
        out.endObject();
        QCOMPARE(out.bytes(), QByteArray("{\"a\":[0,-42,9223372036854775807,{},[]],"
                                         "\"r\":[0.5,1.0,3.8,4.0,5.0,0.30000000000000004,null],"
                                         "\"e\\\"\":\"x\\n\"}"));
        // Every mean a rating can have is written as the tree wrote it.
        for (int k = 0; k <= 50; ++k) {
            // The last steps are those of itemRecord, a rounded whole number divided by 10, so the
            // doubles are bit for bit the ones an answer can hold: k = 38 gives 38 / 10, written
            // 3.8.
            const double v = std::round(k / 10.0 * 10.0) / 10.0;
            service::JsonText one;
            one.decimal(v);
            QCOMPARE(one.bytes(), QByteArray::fromStdString(Json(v).dump()));
        }
    }

    // The answers from an imported index are the bytes the tree gave, for
    // every kind of answer, broken texts included.
    void importedIndexAnswersAsBefore() {
        // Declared first so that it is destroyed last: the directory is removed with its contents
        // only after the index opened in it is gone.
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("index.sqlite"));
        QList<fixture::E> entries;
        const QStringList titles = oddTitles();
        for (int i = 0; i < 90; ++i)
            entries << listEntry(i,
                                 titles[i % titles.size()] + (i % 2 ? QStringLiteral(" Gipfel") : QString()));
        QBuffer list;
        list.setData(fixture::list(entries));
        list.open(QIODevice::ReadOnly);
        const auto imported = filmlist::importFull(db, list);
        QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().message));
        QCOMPARE(imported->entries, qint64(90));
        {
            // Texts the reader would refuse, and rated entries.
            filmlist::sql::Db conn;
            // The edits go past the import, straight into the table. This connection leaves its
            // block before openIndex is called, so the index is opened on the finished rows.
            QVERIFY(conn.open(db, SQLITE_OPEN_READWRITE));
            for (int k = 0; k < kBrokenTexts.size(); ++k) {
                // The seven texts go to rows 3, 14, 25 and so on up to 69, all within the 90
                // imported ones.
                const qint64 rowid = 3 + k * 11;
                // The description and the country code are inside the row's
                // stored body (too few entries for a dictionary: kept as it is).
                filmlist::sql::Stmt get(conn.get(), "SELECT body FROM entries WHERE rowid=?");
                get.bind(1, rowid);
                QCOMPARE(get.step(), SQLITE_ROW);
                const std::string stored(get.bytes(0));
                filmlist::BodyReader reader;
                std::string buf;
                filmlist::BodyFields fields;
                QVERIFY(reader.read(stored, buf, fields));
                const std::string_view broken(kBrokenTexts[k].constData(), std::size_t(kBrokenTexts[k].size()));
                fields.description = broken;
                fields.geo = broken;
                // The whole body is packed again from the fields just read, so apart from
                // description and country code the row keeps its values.
                const std::string body = filmlist::packBody(fields);
                // The title is bound as a blob, and CAST only relabels it as text without checking
                // the bytes, so the broken sequence arrives in the column unchanged.
                filmlist::sql::Stmt up(conn.get(),
                                       "UPDATE entries SET title=CAST(?1 AS TEXT)||' Gipfel', body=?2 WHERE rowid=?3");
                up.bindBlob(1, kBrokenTexts[k].constData(), int(kBrokenTexts[k].size()))
                    .bindBlob(2, body.data(), int(body.size()))
                    .bind(3, rowid);
                QCOMPARE(up.step(), SQLITE_DONE);
            }
        }
        // The list entries carry no ids; these are read back from the table once the import has
        // given them.
        std::vector<qint64> ids;
        {
            filmlist::sql::Db conn;
            QVERIFY(conn.open(db, SQLITE_OPEN_READONLY));
            filmlist::sql::Stmt all(conn.get(), "SELECT id FROM entries ORDER BY r");
            while (all.step() == SQLITE_ROW)
                ids.push_back(all.int64(0));
        }
        QCOMPARE(ids.size(), std::size_t(90));
        auto opened = filmlist::openIndex(db);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
        auto &index = *opened;
        // Every fifth id from 0 to 55 gets one rating, from 0.5 up to 5.0 in halves, then 0.5 and
        // 1.0 again. The other entries stay unrated, so answers with and without the key are
        // compared.
        for (int n = 0; n < 12; ++n)
            index->addRating(ids[std::size_t(n * 5)], 0.5 + (n % 10) * 0.5);
        // With the 0.5 from the loop the first entry now has three ratings, 0.5, 4.0 and 3.5.
        // Their mean of 2.666 is one that really needs the rounding, to 2.7.
        index->addRating(ids[0], 4.0);
        index->addRating(ids[0], 3.5);
        compareAllAnswers(*index, ids);
    }

    // Entries from an index that did not check its addresses: the answers
    // check them on the way, as before.
    void uncheckedEntriesAnswerAsBefore() {
        auto data = std::make_shared<test::FakeData>();
        const QStringList titles = oddTitles();
        // Of these 14 only numbers 8 to 11, counted from 0, are web addresses: a plain file, a
        // playlist in capitals, a playlist with an escaped ending, and audio. The others must
        // vanish from the answer.
        const QStringList addresses = {QStringLiteral("javascript:alert(1)"),
                                       QStringLiteral("file:///etc/passwd"),
                                       QStringLiteral("/relativ/a.mp4"),
                                       QStringLiteral("www.example.de/a.mp4"),
                                       QStringLiteral("https://media.example.de/a b.mp4"),
                                       QStringLiteral(" https://media.example.de/a.mp4"),
                                       QStringLiteral("https://media.example.de/%zz.mp4"),
                                       QStringLiteral("ftp://media.example.de/a.mp4"),
                                       QStringLiteral("https://media.example.de/a.mp4"),
                                       QStringLiteral("HTTPS://media.example.de/b.M3U8"),
                                       QStringLiteral("https://media.example.de/c.m3u%38?x#y"),
                                       QStringLiteral("https://media.example.de/d.mp3"),
                                       QStringLiteral("https://"),
                                       QString()};
        for (int i = 0; i < 60; ++i) {
            filmlist::Entry e;
            e.id = 1000 + i;
            e.channelId = 1 + i % 2;
            e.topic = i % 9 == 0 ? QStringLiteral("Livestream") : QStringLiteral("Reihe");
            e.seriesId = QStringLiteral("s%1").arg(e.channelId);
            e.title = titles[i % titles.size()] + QStringLiteral(" Gipfel");
            e.description = titles[(i + 3) % titles.size()];
            // Times go back from an hour before kNow in steps of ten minutes, so all 60 fall on 12
            // October. They must be set before the local time, which is derived from them: i = 0
            // is 11:00 UTC and becomes 2026-10-12T13:00:00.
            e.time = kNow - 3600 - i * 600;
            e.localDateTime = QDateTime::fromSecsSinceEpoch(*e.time, QTimeZone("Europe/Berlin"))
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            e.durationSeconds = i % 4 == 0 ? -1 : 600 + i;
            e.sizeBytes = i % 3 == 0 ? -1 : 1000 * i;
            // The offsets 0, 5, 9, 2 and 7 differ, so one entry has five different addresses, and
            // over 60 entries each address passes through each field. At i = 10 the url is the
            // escaped playlist and the other two are refused, so with a length of 610 it gets the
            // label for a lone stream.
            e.url = addresses[i % addresses.size()];
            e.urlHd = addresses[(i + 5) % addresses.size()];
            e.urlSmall = addresses[(i + 9) % addresses.size()];
            e.website = addresses[(i + 2) % addresses.size()];
            e.subtitleUrl = addresses[(i + 7) % addresses.size()];
            e.geo = i % 5 == 0 ? QStringLiteral("DE") : QString();
            data->entries.push_back(e);
        }
        // The ids must be those given to the entries, 1 + i % 2, because compareAllAnswers finds
        // series, programmes and newest entries by going through the channels.
        data->channels = {{1, QStringLiteral("ARD")}, {2, QStringLiteral("ZDF")}};
        data->ratings[1003] = {4.5, 3.0};
        test::FakeIndex index(data);
        std::vector<qint64> ids;
        for (const auto &e : data->entries)
            ids.push_back(e.id);
        compareAllAnswers(index, ids);
    }

    // Addresses that are no web addresses are not stored by the import, so
    // they can never be served, also those only a strict reading refuses.
    void badAddressesAreNotServed_data() {
        // The first three fail on scheme or host. The rest have https and a host and fail on a
        // forbidden character, an escape without hex digits, or a port above 65535.
        QTest::addColumn<QString>("address");
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("relative") << "/sendung/a.mp4";
        QTest::newRow("white space inside") << "https://media.example.de/a b.mp4";
        QTest::newRow("control character") << "https://media.example.de/a\tb.mp4";
        QTest::newRow("broken escape") << "https://media.example.de/%zz.mp4";
        QTest::newRow("quote") << "https://media.example.de/a\"onload=\"x.mp4";
        QTest::newRow("angle brackets") << "https://media.example.de/<script>.mp4";
        QTest::newRow("backslash") << "https://media.example.de/a\\b.mp4";
        QTest::newRow("broken port") << "https://media.example.de:99999/a.mp4";
    }
    // Two entries go through the same import, equal but for title and addresses. This shows that a
    // refused address is dropped by itself: the entry stays, can be found and is answered with
    // status 200.
    void badAddressesAreNotServed() {
        QFETCH(QString, address);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("index.sqlite"));
        fixture::E good = listEntry(1, QStringLiteral("Gut"));
        good.url = QStringLiteral("https://media.example.de/gut.mp4");
        good.hd.clear();
        // The website from listEntry has raw quotes in its query, so the good entry gets a plain
        // address that is expected back unchanged.
        good.website = QStringLiteral("https://www.example.de/gut");
        good.subtitle = QStringLiteral("https://media.example.de/gut.vtt");
        fixture::E bad = good;
        bad.title = QStringLiteral("Schlecht");
        // All five address fields at once, so that a check left out for one of them shows up.
        bad.url = bad.hd = bad.small = bad.website = bad.subtitle = address;
        QBuffer list;
        list.setData(fixture::list({good, bad}));
        list.open(QIODevice::ReadOnly);
        const auto imported = filmlist::importFull(db, list);
        QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().message));
        auto opened = filmlist::openIndex(db);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
        auto &index = *opened;
        service::Handler handler;
        handler.setPictureBase(kPictureBase);
        for (const char *title : {"gut", "schlecht"}) {
            const auto page = index->search(QString::fromLatin1(title), 1, 50);
            QCOMPARE(page.entries.size(), std::size_t(1));
            const filmlist::Entry &e = page.entries.front();
            const service::Reply r =
                handler.api("POST", QStringLiteral("/item"), "id=" + QByteArray::number(e.id), *index);
            QCOMPARE(r.status, 200);
            const Json j = Json::parse(r.body.toStdString());
            if (e.title == QLatin1String("Gut")) {
                // The check lets the good ones through.
                QCOMPARE(QString::fromStdString(j["links_media"].dump()),
                         QStringLiteral("[\"SD\",\"https://media.example.de/gut.mp4\"]"));
                QCOMPARE(j["link_mediathek"].get<std::string>(), std::string("https://www.example.de/gut"));
                QCOMPARE(j["subtitle"].get<std::string>(), std::string("https://media.example.de/gut.vtt"));
                continue;
            }
            // Stored empty, and nothing of it in the answer.
            for (const QString *a : {&e.url, &e.urlHd, &e.urlSmall, &e.website, &e.subtitleUrl})
                QVERIFY2(a->isEmpty(), qPrintable(*a));
            // The list of links stays as an empty array, while the keys below are missing
            // altogether. Badges can be expected to be absent because title and topic hold no
            // marker and the subtitle, the one remaining source, was refused.
            QCOMPARE(QString::fromStdString(j["links_media"].dump()), QStringLiteral("[]"));
            for (const char *key : {"link_mediathek", "thumbnail", "subtitle", "badges"})
                QVERIFY2(!j.contains(key), key);
        }
    }

private:
    // Every hot answer of the handler against the tree built from the same
    // entries.
    void compareAllAnswers(filmlist::FilmIndex &index, const std::vector<qint64> &ids) {
        // The handler gets a fixed clock. Its /popular answer depends on the time, and the
        // expected list below is built with the same kNow; with the real clock the two would drift
        // apart.
        service::Handler handler([] { return kNow; });
        handler.setPictureBase(kPictureBase);
        // The status in front of the body: an error is no answer to compare.
        const auto post = [&](const char *endpoint, const QByteArray &body) -> QByteArray {
            const service::Reply r = handler.api("POST", QString::fromLatin1(endpoint), body, index);
            return QByteArray::number(r.status) + ' ' + r.body;
        };
        // The stated return type makes this a QByteArray at once, even where Qt's string builder
        // would turn the sum into a temporary expression that refers to its parts.
        const auto ok = [](const QByteArray &body) -> QByteArray { return "200 " + body; };
        for (const qint64 id : ids) {
            const auto e = index.item(id);
            // On failure these macros return from this function only, which is why it is void. The
            // calling test would go on, so both callers have it as their last step.
            QVERIFY(e);
            QCOMPARE(post("/item", "id=" + QByteArray::number(id)),
                     ok(reference::dump(reference::itemRecord(*e, kPictureBase))));
        }
        for (const char *q : {"gipfel", "tatort", "reihe", "livestream", "emoji"}) {
            // With 60 hits at 50 a page, the three pages hold 50, 10 and none, so a full, a
            // partial and an empty page are compared.
            for (int p = 1; p <= 3; ++p) {
                const auto expected =
                    reference::page(index.search(QString::fromLatin1(q), p, 50), p, kPictureBase);
                QCOMPARE(post("/list",
                              QByteArray("operation=search&page=") + QByteArray::number(p) + "&query=" + q),
                         ok(expected));
            }
        }
        // A category name is not searched as a word: the answer has to match a search for any of
        // the queries that stand for it.
        const QStringList krimi = service::categoryQueries(QStringLiteral("Krimi"));
        QCOMPARE(post("/list", "operation=search&page=1&query=Krimi"),
                 ok(reference::page(index.searchAny(krimi, 1, 50), 1, kPictureBase)));
        for (const auto &c : index.channels()) {
            for (const auto &series : index.series(c.id)) {
                const auto expected = reference::page(index.episodes(series.id, 1, 50), 1, kPictureBase);
                // The id goes into a form body, where a raw & or + would change its meaning.
                QCOMPARE(post("/list", "operation=series&page=1&query=" + QUrl::toPercentEncoding(series.id)),
                         ok(expected));
            }
            // The dates from listEntry begin at noon UTC on 11 October and run on past the 12th,
            // so both days have entries there.
            for (const QDate day : {QDate(2026, 10, 11), QDate(2026, 10, 12)}) {
                Json j = Json::object();
                j["channel"] = c.id;
                j["date"] = day.toString(QStringLiteral("dd.MM.yyyy")).toStdString();
                j["results"] = reference::records(index.programme(c.id, day), kPictureBase);
                QCOMPARE(post("/program", "channel=" + QByteArray::number(c.id) + "&date=" +
                                              day.toString(QStringLiteral("dd.MM.yyyy")).toLatin1()),
                         ok(reference::dump(j)));
            }
            // The range covers the seven days up to kNow. These arguments have to agree with what
            // the handler asks for, as another bound or limit could change the list and with it
            // the bytes.
            const auto newest = index.newest(c.id, kNow - 7 * 86400, kNow, 5 * 60, 50);
            QCOMPARE(post("/popular", "channel=" + QByteArray::number(c.id)),
                     ok(reference::dump(Json{{"results", reference::records(newest, kPictureBase)}})));
        }
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAnswerText)
#include "test_answer_text.moc"
