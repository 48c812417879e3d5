// The film list index: search semantics, the content queries, stable ids
// across full and difference imports, views and ratings that survive
// imports, and imports that fail without touching the served index.
#include "filmlist/channel_names.h"
#include "filmlist/film_index.h"
#include "filmlist/index_schema.h"
#include "filmlist/row_body.h"
#include "filmlist/search_query.h"
#include "filmlist/sqlite_db.h"
#include "filmlist_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <map>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kirondo::filmlist;
using fixture::E;

namespace {

// Builds one list entry with the three fields a test rarely cares about filled in: address,
// website and a duration of 30 minutes. An entry is recognised across imports by channel, topic,
// address and website, so a test that wants a replacement copies an entry and changes its title or
// date, while a test that wants a separate entry changes the address. A null datumL makes the
// entry undated.
E entry(const QString &channel, const QString &topic, const QString &title, const QString &datumL,
        const QString &url = QString()) {
    // Fields not set here keep the defaults of E, so a test that needs a small or HD address, a
    // size, a subtitle or a region sets them on the returned copy.
    E e;
    e.channel = channel;
    e.topic = topic;
    e.title = title;
    e.datumL = datumL;
    // The default address holds the first 48 hex digits, that is the first 24 UTF-8 bytes, of
    // topic and title joined. Hex keeps spaces and umlauts out of the address. Two entries of one
    // channel that agree in those 24 bytes get the same address, so long titles that differ only
    // near the end need an address of their own.
    e.url = url.isEmpty() ? QStringLiteral("https://media.example.de/%1/%2.mp4")
                                .arg(channel, QString::fromLatin1((topic + title).toUtf8().toHex().left(48)))
                          : url;
    // The website comes from the title alone. The same title on two channels gives the same
    // website, and the entries then differ by channel and address.
    e.website =
        QStringLiteral("https://www.example.de/") + QString::fromLatin1(title.toUtf8().toHex().left(48));
    // Half an hour, or 1800 seconds; newestLeavesOutLivestreams puts its duration limit right at
    // this number and one above it.
    e.duration = QStringLiteral("00:30:00");
    return e;
}

// The list most tests start from: 10 hand-made entries and a series of 120, so 130 in all. Tests
// rely on the positions, base[0] being "Der Fall Müller" and base[1] "Das Geheimnis", and on the
// entries per channel: KiKA 120, ARD 5, ZDF 3, 3sat 2. Adding or moving an entry here shifts
// counts, channel ids and orders in many tests.
QList<E> searchFixture() {
    // The dates are tiny second counts, so the dated entries fall on 1 January 1970, and their
    // order decides the expected order of hits. Two entries have no date, which lets the tests see
    // where undated ones are sorted.
    QList<E> l = {
        entry(u"ARD"_qs, u"Tatort"_qs, u"Der Fall Müller"_qs, u"1000"_qs),
        entry(u"ARD"_qs, u"Tatort"_qs, u"Das Geheimnis"_qs, u"2000"_qs),
        entry(u"ZDF"_qs, u"heute journal"_qs, u"Gipfeltreffen in Berlin"_qs, u"3000"_qs),
        entry(u"ZDF"_qs, u"Terra X"_qs, u"Dass die Erde rund ist"_qs, u"4000"_qs),
        entry(u"ZDF"_qs, u"Terra X"_qs, u"Über den Wolken"_qs, u"500"_qs),
        entry(u"3sat"_qs, u"Kulturzeit"_qs, u"Near Dark: ein Film"_qs, u"6000"_qs),
        entry(u"3sat"_qs, u"Kulturzeit"_qs, u"OR und AND: Logik"_qs, u"7000"_qs),
        entry(u"ARD"_qs, u"Polizeiruf 110"_qs, u"Krimi: Der Tote"_qs, QString()),
        entry(u"ARD"_qs, u"Polizeiruf 110"_qs, u"Stern*Stunde"_qs, u"900"_qs),
        entry(u"ARD"_qs, u"Livestream"_qs, u"ARD Livestream"_qs, QString()),
    };
    // One long series for paging.
    for (int i = 1; i <= 120; ++i)
        l << entry(u"KiKA"_qs, u"Sammlung"_qs, QStringLiteral("Folge %1").arg(i), QString::number(10000 + i));
    // Folge i is dated 10000 + i, later than the ten entries above, so the newest episode is Folge
    // 120 and the series leads whenever channels are mixed.
    return l;
}

// Spellings, inner parts, order and the signs of the public web search.
QList<E> meaningFixture() {
    // Replaces the 30 minutes that entry() sets, since the duration signs need films of different
    // lengths, and adds a description where a test searches one.
    const auto with = [](E e, const QString &duration, const QString &description = QString()) {
        e.duration = duration;
        e.description = description;
        return e;
    };
    // The dates are chosen against the match levels: a better match is often older than a weaker
    // one, so an order by date alone would fail the expected lists. Durations run from 5 to 110
    // minutes, with one film above 100 and one below 10 for the two duration signs.
    return {
        with(entry(u"ZDF"_qs, u"Terra X"_qs, u"Werwölfe im Wald"_qs, u"5000"_qs), u"00:45:00"_qs,
             u"Ein Bergsteiger erzählt von Wölfen"_qs),
        with(entry(u"ARD"_qs, u"Terra X"_qs, u"Die Werwoelfe von Düsterwald"_qs, u"5100"_qs), u"00:45:00"_qs),
        with(entry(u"ARD"_qs, u"Tatort"_qs, u"Die Straße der Mörder"_qs, u"4000"_qs), u"01:30:00"_qs),
        with(entry(u"ARTE.DE"_qs, u"Kino"_qs, u"Café de Flore – Señor Čapek"_qs, u"4100"_qs), u"01:50:00"_qs),
        with(entry(u"ARD"_qs, u"Filme"_qs, u"Krimi"_qs, u"1000"_qs), u"00:40:00"_qs),
        with(entry(u"ARD"_qs, u"Serien"_qs, u"Krimiserie: Der Fall"_qs, u"3000"_qs), u"00:40:00"_qs),
        with(entry(u"ZDF"_qs, u"Krimi"_qs, u"Der Anruf"_qs, u"6000"_qs), u"01:35:00"_qs),
        with(entry(u"ARD"_qs, u"Filme"_qs, u"Der Sonntagskrimi"_qs, u"7000"_qs), u"00:40:00"_qs),
        with(entry(u"ARD"_qs, u"Filme"_qs, u"Krimi am Abend"_qs, QString()), u"00:40:00"_qs),
        with(entry(u"ARD"_qs, u"Filme"_qs, u"Tatortreiniger"_qs, u"3500"_qs), u"00:25:00"_qs),
        with(entry(u"ARD"_qs, u"Tagesschau"_qs, u"Das Gipfeltreffen"_qs, u"8000"_qs), u"00:15:00"_qs),
        with(entry(u"ARD"_qs, u"Tagesschau"_qs, u"Gipfeltreffen: dass es so kommt"_qs, u"8100"_qs),
             u"00:15:00"_qs),
        with(entry(u"ARD"_qs, u"Das Erste"_qs, u"Gipfeltreffen am Rhein"_qs, u"8200"_qs), u"00:15:00"_qs),
        with(entry(u"ARD"_qs, u"Tagesschau"_qs, u"Klimagipfeltreffen: Was das bringt"_qs, u"8300"_qs),
             u"00:15:00"_qs),
        with(entry(u"ZDF"_qs, u"heute"_qs, u"Gipfeltreffen in Berlin"_qs, u"8400"_qs), u"00:15:00"_qs),
        with(entry(u"ZDF"_qs, u"heute"_qs, u"Kurz notiert"_qs, u"8500"_qs), u"00:05:00"_qs),
        with(entry(u"ARD"_qs, u"Technik"_qs, u"Die Steuerung"_qs, u"8600"_qs), u"00:20:00"_qs),
        with(entry(u"ARD"_qs, u"Technik"_qs, u"Saab-Abend"_qs, u"8700"_qs), u"00:20:00"_qs),
        with(entry(u"ZDF"_qs, u"Reisen"_qs, u"Unterwegs in Москва, Teil 4711"_qs, u"8800"_qs), u"00:20:00"_qs),
    };
}

// An index file in a temporary directory of its own, with imports fed from memory. Constructing it
// creates no file; the first full() does. A difference list before that has nothing to merge into
// and fails. Tests that write use a Fixture of their own, so they cannot disturb the indexes
// shared by the class below.
class Fixture {
public:
    // The path is set in the body, when dir already exists, because members are initialised in the
    // order they are declared and path comes after dir.
    Fixture() { path = dir.filePath(QStringLiteral("index.db")); }
    // Runs a full import, which builds the whole index from the given list. The bytes may be plain
    // or xz, as the failure tests pass both.
    ImportResult full(const QByteArray &data) {
        QBuffer b;
        // The data has to be set before the buffer is opened: QBuffer ignores setData() on an open
        // device, and the import would then read an empty list.
        b.setData(data);
        b.open(QIODevice::ReadOnly);
        return importFull(path, b);
    }
    // Runs a difference import into the index at path. It uses the same path as full(), so the
    // order of the calls in a test is the order in which the file changes.
    ImportResult diff(const QByteArray &data) {
        QBuffer b;
        b.setData(data);
        b.open(QIODevice::ReadOnly);
        return importDiff(path, b);
    }
    // Opens a new connection to the file as it is now. A failure is logged and gives null, so
    // callers check the pointer before they use it or let the test crash there. Connections opened
    // earlier stay valid beside the new one.
    std::unique_ptr<FilmIndex> open() {
        auto idx = openIndex(path);
        if (!idx) {
            qWarning() << idx.error();
            return nullptr;
        }
        // The pointer is moved out of the result, so the caller alone owns the connection and
        // closes it by letting it go.
        return std::move(*idx);
    }
    // The directory and what lies in it are deleted with the fixture.
    QTemporaryDir dir;
    QString path;
};

// What a failed import says; empty for one that succeeded.
QString why(const ImportResult &r) { return r ? QString() : r.error().message; }

// Reduces entries to their titles in the order given, so that one comparison checks both which
// entries came and how they were sorted.
QStringList titles(const std::vector<Entry> &entries) {
    QStringList out;
    for (const auto &e : entries)
        out << e.title;
    return out;
}

// Collects the id of each hit of the queries by walking through the result pages. The key is the
// title alone: where two entries share a title, the one read last wins, so callers treat such
// titles separately.
std::map<QString, qint64> idsByTitle(const FilmIndex &idx, const QStringList &queries) {
    std::map<QString, qint64> out;
    for (const QString &q : queries) {
        // The page count is known once a page has been read, so the end is tested inside the loop.
        // A query without hits still reports one page and ends after one call.
        for (int page = 1;; ++page) {
            const Page p = idx.search(q, page);
            for (const auto &e : p.entries)
                out[e.title] = e.id;
            if (page >= p.pages) break;
        }
    }
    return out;
}

} // namespace

// Two kinds of test share this class. Those on search and listing read m_idx or m_meaning, built
// once in initTestCase() and not written afterwards. Those on imports, counters and damage build a
// Fixture of their own and may do to it what they like. Qt Test runs a function once for each row
// of the _data function of the same name, so a row must not depend on what an earlier one left
// behind.
class TestFilmIndex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. If a check in it fails, Qt Test runs none of the test
    // functions, so they need not ask whether the shared indexes are there.
    void initTestCase();
    void search_data();
    void search();
    void paging();
    void searchMeaning_data();
    void searchMeaning();
    void pagingAcrossMatchLevels();
    void searchAny();
    void channelsAndSeries();
    void episodes();
    void itemKeepsEveryField();
    void variantAddressesInParts_data();
    void variantAddressesInParts();
    void storedBodies_data();
    void storedBodies();
    void compressedBodiesReadBack();
    void programmeFollowsGermanTime();
    void newestLeavesOutLivestreams();
    void newestOfTheLastDays();
    void accessibleVersions_data();
    void accessibleVersions();
    void idsStableAcrossFullImports();
    void formerFormatLendsItsIds_data();
    void formerFormatLendsItsIds();
    void stoppedImportLeavesTheIndex_data();
    void stoppedImportLeavesTheIndex();
    void differenceMergeKeepsIds();
    void differenceWithACopyOfAnEntry();
    void viewsAndRatingsSurviveImports();
    void failedCounterWriteCountsNothing();
    void channelsGoByTheirNames();
    void damagedIndexFailsInsteadOfAnsweringEmpty();
    void damagedIndexFailsTheImport_data();
    void damagedIndexFailsTheImport();
    void foreignFilesAreNeverReplaced_data();
    void foreignFilesAreNeverReplaced();
    void hostileListsNeverReplaceTheIndex_data();
    void hostileListsNeverReplaceTheIndex();
    void channelsNoListNamesAreDropped();
    void identicalEntriesKeepTheirIds();
    void symbolicLinkStaysALink();
    void failedImportKeepsOldIndex_data();
    void failedImportKeepsOldIndex();
    void openIndexKeepsReadingDuringImport();
    void differenceIsWrittenIntoTheServedFile();
    void differenceFailingAtTheEndChangesNothing();
    void countsFollowTheIndexFile();
    void versionNamesWhatAnswersDependOn_data();
    void versionNamesWhatAnswersDependOn();
    void openRejectsNonIndex();

private:
    Fixture m_fx;
    // Declared after m_fx so that it is destroyed first: the connection closes before the
    // temporary directory with the file under it is removed. m_meaningFx and m_meaning follow the
    // same order.
    std::unique_ptr<FilmIndex> m_idx;
    Fixture m_meaningFx;
    std::unique_ptr<FilmIndex> m_meaning;
};

// Builds and opens both shared indexes. The counts checked here, 130 entries, are the ground on
// which totals and page counts in the later tests stand.
void TestFilmIndex::initTestCase() {
    const auto r = m_fx.full(fixture::list(searchFixture()));
    QVERIFY2(r.ok(), qPrintable(why(r)));
    // 10 single entries and 120 episodes. The result of the import and the meta data of the opened
    // file are compared separately, since the second is read back from the index.
    QCOMPARE(r->entries, 130);
    // The id and the creation time below are those fixture::list() writes when the caller names
    // none. Tests that must tell two lists apart pass an id of their own.
    QCOMPARE(r->meta.listId, u"0123456789abcdef0123456789abcdef"_qs);
    m_idx = m_fx.open();
    QVERIFY(m_idx);
    QCOMPARE(m_idx->meta().entries, 130);
    QCOMPARE(m_idx->meta().createdLocal, u"12.10.2026, 22:19"_qs);
    const auto m = m_meaningFx.full(fixture::list(meaningFixture()));
    QVERIFY2(m.ok(), qPrintable(why(m)));
    m_meaning = m_meaningFx.open();
    QVERIFY(m_meaning);
}

// Queries against searchFixture(). Many rows hold characters with a meaning in the query language
// of the full-text engine, such as quotes, stars, NEAR or OR; they must work as plain words or be
// dropped and must not cause a syntax error or change the meaning of the search.
void TestFilmIndex::search_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    // Both are found by their topic. "Das Geheimnis" is dated 2000 and "Der Fall Müller" 1000, so
    // the newer comes first.
    const QStringList tatort = {u"Das Geheimnis"_qs, u"Der Fall Müller"_qs};
    QTest::newRow("one word") << u"tatort"_qs << tatort;
    QTest::newRow("upper case") << u"TATORT"_qs << tatort;
    // Shows that match quality goes before date: "Dass die Erde rund ist" is dated 4000 and is
    // newer than "Das Geheimnis" with 2000, yet comes second because "das" is only the start of
    // its word.
    QTest::newRow("prefix finds longer words, after the whole word")
        << u"das"_qs << QStringList{u"Das Geheimnis"_qs, u"Dass die Erde rund ist"_qs};
    // "Dass die Erde rund ist" also starts with "das" but lacks the second word, so it drops out.
    QTest::newRow("every word required") << u"das geheimnis"_qs << QStringList{u"Das Geheimnis"_qs};
    // Neither field holds both words: "tatort" is in the topic and "fall" in the title. The words
    // of a query may be spread over the two.
    QTest::newRow("words across topic and title") << u"tatort fall"_qs << QStringList{u"Der Fall Müller"_qs};
    QTest::newRow("umlaut, lower case") << u"über"_qs << QStringList{u"Über den Wolken"_qs};
    QTest::newRow("umlaut, upper case") << u"ÜBER"_qs << QStringList{u"Über den Wolken"_qs};
    QTest::newRow("upper-case umlaut prefix") << u"MÜLL"_qs << QStringList{u"Der Fall Müller"_qs};
    QTest::newRow("umlaut without its dots") << u"uber"_qs << QStringList{u"Über den Wolken"_qs};
    // "Krimi: Der Tote" has no date and goes to the end instead of being treated as the oldest or
    // the newest by accident of its stored value.
    QTest::newRow("undated last") << u"der"_qs << QStringList{u"Der Fall Müller"_qs, u"Krimi: Der Tote"_qs};
    QTest::newRow("number word") << u"polizeiruf 110"_qs
                                 << QStringList{u"Stern*Stunde"_qs, u"Krimi: Der Tote"_qs};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("white space only") << u" \t "_qs << QStringList{};
    QTest::newRow("lone quote") << u"\""_qs << QStringList{};
    QTest::newRow("quote beside a word") << u"tatort \""_qs << tatort;
    QTest::newRow("quote inside a word") << u"a\"b"_qs << QStringList{};
    QTest::newRow("unbalanced quote") << u"\"tatort"_qs << tatort;
    QTest::newRow("star alone") << u"*"_qs << QStringList{};
    QTest::newRow("star after a word") << u"tatort*"_qs << tatort;
    QTest::newRow("star inside a word") << u"stern*stunde"_qs << QStringList{u"Stern*Stunde"_qs};
    QTest::newRow("NEAR as a word") << u"near"_qs << QStringList{u"Near Dark: ein Film"_qs};
    // Read as a word, "near" must be found beside "tatort", and no entry has both. An empty
    // result, not an error, is expected for the open parenthesis.
    QTest::newRow("NEAR group syntax") << u"NEAR(tatort"_qs << QStringList{};
    QTest::newRow("OR as a word") << u"OR"_qs << QStringList{u"OR und AND: Logik"_qs};
    // Both words are in "OR und AND: Logik", so "and" is searched for and not taken as an operator
    // that lacks its left side.
    QTest::newRow("AND as a word") << u"and logik"_qs << QStringList{u"OR und AND: Logik"_qs};
    // The capitals do not make an operator of it: "not" is one more required word, and no Tatort
    // entry holds it.
    QTest::newRow("NOT as a word") << u"tatort NOT"_qs << QStringList{};
    // A minus does not exclude. The result is that of the word alone, the same two entries as for
    // "tatort".
    QTest::newRow("minus") << u"-tatort"_qs << tatort;
    QTest::newRow("minus alone") << u"tatort -"_qs << tatort;
    QTest::newRow("colon after a word") << u"krimi:"_qs << QStringList{u"Krimi: Der Tote"_qs};
    QTest::newRow("column filter syntax") << u"title:tatort"_qs << QStringList{};
    QTest::newRow("colon alone") << u":"_qs << QStringList{};
    QTest::newRow("caret") << u"^tatort"_qs << tatort;
    QTest::newRow("parentheses") << u"(tatort)"_qs << tatort;
    // The ARD has five entries, but only the livestream carries the name in its title. A channel
    // is chosen with the "!" sign, which searchMeaning_data() covers.
    QTest::newRow("channel is not searched") << u"ard"_qs << QStringList{u"ARD Livestream"_qs};
    QTest::newRow("no match") << u"gibtesnicht"_qs << QStringList{};
}

// Runs one row with the default page size, which is larger than any expected list here, so the
// total must equal the length of the first page.
void TestFilmIndex::search() {
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const Page p = m_idx->search(query, 1);
    QCOMPARE(titles(p.entries), expected);
    QCOMPARE(p.total, expected.size());
    // One page is reported for an empty result too, so a caller can count pages from 1 without a
    // special case for zero hits.
    QCOMPARE(p.pages, 1);
}

// 120 hits at 50 a page give pages of 50, 50 and 20. As Folge i is dated 10000 + i, the newest
// first means counting down: page 1 runs from 120 to 71, page 2 from 70 to 21, page 3 from 20 to
// 1.
void TestFilmIndex::paging() {
    const Page p1 = m_idx->search(u"folge"_qs, 1);
    QCOMPARE(p1.total, 120);
    QCOMPARE(p1.pages, 3);
    QCOMPARE(p1.entries.size(), size_t(50));
    QCOMPARE(p1.entries.front().title, u"Folge 120"_qs);
    QCOMPARE(p1.entries.back().title, u"Folge 71"_qs);
    const Page p3 = m_idx->search(u"folge"_qs, 3);
    QCOMPARE(p3.entries.size(), size_t(20));
    QCOMPARE(p3.entries.back().title, u"Folge 1"_qs);
    // A page past the end is empty but keeps the true total, so the caller can still tell how many
    // hits and pages there are.
    const Page p4 = m_idx->search(u"folge"_qs, 4);
    QCOMPARE(p4.entries.size(), size_t(0));
    QCOMPARE(p4.total, 120);
    QCOMPARE(p3.entries.front().title, u"Folge 20"_qs);
    // 120 hits at 7 a page are 17 full pages and one more with a single entry, hence 18. Page 2
    // starts with the eighth newest, 120 - 7 = 113.
    const Page small = m_idx->search(u"folge"_qs, 2, 7);
    QCOMPARE(small.pages, 18);
    QCOMPARE(small.entries.front().title, u"Folge 113"_qs);
    // Walking every page, older pages included, gives each hit once, in order.
    QStringList walked, expected;
    for (int page = 1; page <= small.pages; ++page)
        walked << titles(m_idx->search(u"folge"_qs, page, 7).entries);
    // The expected list counts down from 120 to 1. Comparing the joined pages with it finds an
    // entry given twice, one left out and a wrong order at a page border in one go.
    for (int i = 120; i >= 1; --i)
        expected << QStringLiteral("Folge %1").arg(i);
    QCOMPARE(walked, expected);
}

// Queries against meaningFixture(): folding of umlauts and accents, hits inside words, the order
// of match levels and the signs "!", "#", "+", "*", ">" and "<". The expected titles are compared
// in order, so the dates in the fixture matter as much as the words.
void TestFilmIndex::searchMeaning_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // in order
    // One title spells the word with "oe" and the other with "ö". The five rows below must give
    // both titles, newest first (5100 before 5000), so the three spellings and the capitals have
    // to fold to the same text on both sides.
    const QStringList werwolves = {u"Die Werwoelfe von Düsterwald"_qs, u"Werwölfe im Wald"_qs};
    QTest::newRow("umlaut as typed") << u"werwölfe"_qs << werwolves;
    QTest::newRow("umlaut as oe") << u"werwoelfe"_qs << werwolves;
    QTest::newRow("umlaut without dots") << u"werwolfe"_qs << werwolves;
    QTest::newRow("umlaut in capitals") << u"WERWÖLFE"_qs << werwolves;
    QTest::newRow("umlaut as OE in capitals") << u"WERWOELFE"_qs << werwolves;
    const QStringList street = {u"Die Straße der Mörder"_qs};
    QTest::newRow("ss finds ß") << u"strasse"_qs << street;
    QTest::newRow("ß finds ß") << u"Straße"_qs << street;
    QTest::newRow("o finds ö") << u"morder"_qs << street;
    const QStringList cafe = {u"Café de Flore – Señor Čapek"_qs};
    QTest::newRow("acute accent") << u"cafe"_qs << cafe;
    QTest::newRow("tilde") << u"senor"_qs << cafe;
    QTest::newRow("caron") << u"capek"_qs << cafe;
    QTest::newRow("accent typed, none stored") << u"flóre"_qs << cafe;
    // No word in the fixture starts with "treffen", so the hits all come from inside words and are
    // of one level. They are sorted by date alone, from 8400 down to 8000.
    QTest::newRow("inner part") << u"treffen"_qs
                                << QStringList{
                                       u"Gipfeltreffen in Berlin"_qs,
                                       u"Klimagipfeltreffen: Was das bringt"_qs, u"Gipfeltreffen am Rhein"_qs,
                                       u"Gipfeltreffen: dass es so kommt"_qs, u"Das Gipfeltreffen"_qs};
    // The letters "ue" in "Steuerung" look like a written-out "ü", and the searched part starts at
    // that very e. Folding must not swallow the letter for a search that begins there.
    QTest::newRow("inner part after a folded e") << u"erung"_qs << QStringList{u"Die Steuerung"_qs};
    // The stored word starts with "Č", so the inner text must have been folded as the whole words
    // are.
    QTest::newRow("inner part of a folded letter") << u"apek"_qs << cafe;
    QTest::newRow("inner part in another script") << u"осква"_qs << QStringList{u"Unterwegs in Москва, Teil 4711"_qs};
    QTest::newRow("inner part of a number") << u"711"_qs << QStringList{u"Unterwegs in Москва, Teil 4711"_qs};
    // Three letters are enough for a search inside words; the row "nd" below shows that two are
    // not.
    QTest::newRow("inner parts of two words") << u"aab"_qs << QStringList{u"Saab-Abend"_qs};
    QTest::newRow("inner part of the second word")
        << u"bend"_qs << QStringList{u"Saab-Abend"_qs, u"Krimi am Abend"_qs};
    // "aab" and "abe" chain like one word's pieces, but lie in two words.
    QTest::newRow("no inner part across words") << u"aabend"_qs << QStringList{};
    QTest::newRow("no inner part across a space") << u"inmoskva"_qs << QStringList{};
    // Whole title word, title word start, topic, inner part; newest first
    // within each, undated last.
    QTest::newRow("ranking") << u"krimi"_qs
                             << QStringList{u"Krimi"_qs, u"Krimi am Abend"_qs, u"Krimiserie: Der Fall"_qs,
                                            u"Der Anruf"_qs, u"Der Sonntagskrimi"_qs};
    // One entry for each level, with the dates running against them: both whole words in the title
    // (8000), "das" as a word start (8100), "das" in the topic (8200), "gipfeltreffen" inside a
    // word (8300). Sorting by date alone would turn this list exactly round. "Gipfeltreffen in
    // Berlin" is missing because it has no "das".
    QTest::newRow("words starting words keep their set")
        << u"das gipfeltreffen"_qs
        << QStringList{u"Das Gipfeltreffen"_qs, u"Gipfeltreffen: dass es so kommt"_qs,
                       u"Gipfeltreffen am Rhein"_qs, u"Klimagipfeltreffen: Was das bringt"_qs};
    // "Abend" ends with these letters, but a word of two letters is not looked up inside words,
    // and no word starts with it.
    QTest::newRow("short words only start words") << u"nd"_qs << QStringList{};
    QTest::newRow("channel") << u"!arte.de"_qs << cafe;
    QTest::newRow("channel prefix, any case") << u"!Art"_qs << cafe;
    QTest::newRow("channel with words") << u"!zdf krimi"_qs << QStringList{u"Der Anruf"_qs};
    // Two channel signs widen the choice, while words narrow it. The ARD entry with "Werwoelfe" is
    // left out because its channel is neither of the two.
    QTest::newRow("channels are alternatives")
        << u"!zdf !arte werwölfe"_qs << QStringList{u"Werwölfe im Wald"_qs};
    // A channel that matches nothing gives no hits. Dropping the sign instead would return krimis
    // of other channels.
    QTest::newRow("unknown channel") << u"!kanal krimi"_qs << QStringList{};
    QTest::newRow("topic") << u"#tatort"_qs << street;
    // The "+" sign looks in the title alone. The entry with the topic "Tatort" is missing here and
    // is what the "#" row above finds.
    QTest::newRow("title") << u"+tatort"_qs << QStringList{u"Tatortreiniger"_qs};
    // The title hit from 3500 comes before the topic hit from 4000: where the word stands counts
    // more than the date.
    QTest::newRow("plain word in topic and title")
        << u"tatort"_qs << QStringList{u"Tatortreiniger"_qs, u"Die Straße der Mörder"_qs};
    QTest::newRow("description") << u"*bergsteiger"_qs << QStringList{u"Werwölfe im Wald"_qs};
    QTest::newRow("description folded") << u"*wolfen"_qs << QStringList{u"Werwölfe im Wald"_qs};
    // The word occurs in one description, and that entry must not appear unless the "*" sign asks
    // for descriptions.
    QTest::newRow("descriptions not searched by default") << u"bergsteiger"_qs << QStringList{};
    // The number is in minutes. The film of 01:50:00 is 110 minutes long; the next longest,
    // 01:35:00, is 95 and stays out.
    QTest::newRow("longer than") << u">100"_qs << cafe;
    QTest::newRow("shorter than") << u"<10"_qs << QStringList{u"Kurz notiert"_qs};
    QTest::newRow("channel, duration and word") << u"!zdf >80 krimi"_qs << QStringList{u"Der Anruf"_qs};
    // "Wald" is a whole title word in the first and lies inside "Düsterwald" in the second, so the
    // first leads although it is older, 5000 against 5100.
    QTest::newRow("topic and title together")
        << u"#terra +wald"_qs << QStringList{u"Werwölfe im Wald"_qs, u"Die Werwoelfe von Düsterwald"_qs};
    // Signs without text after them are ignored, and the result is the same as for "krimi" alone
    // in the row on ranking.
    QTest::newRow("sign alone") << u"! # + * > < krimi"_qs
                                << QStringList{u"Krimi"_qs, u"Krimi am Abend"_qs, u"Krimiserie: Der Fall"_qs,
                                               u"Der Anruf"_qs, u"Der Sonntagskrimi"_qs};
    // What follows the sign is not a plain number, so it is searched for as a word. Here nothing
    // holds that word; in the next row the same rule finds "Kurz notiert".
    QTest::newRow("malformed duration is a word") << u">80min"_qs << QStringList{};
    QTest::newRow("malformed duration word found") << u">Kurz"_qs << QStringList{u"Kurz notiert"_qs};
    QTest::newRow("doubled sign") << u"##tatort"_qs << street;
    QTest::newRow("sign inside a word") << u"tat#ort"_qs << QStringList{};
}

void TestFilmIndex::searchMeaning() {
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const Page p = m_meaning->search(query, 1);
    QCOMPARE(titles(p.entries), expected);
    QCOMPARE(p.total, expected.size());
}

// The hits for "krimi" lie in four levels of 2, 1, 1 and 1 entries, so with two on a page the
// second page takes one entry from each of two levels. A page count kept per level would repeat or
// skip entries there.
void TestFilmIndex::pagingAcrossMatchLevels() {
    // Pages of two cut through the levels; walked together they are the one
    // long page, nothing twice, nothing left out.
    const QStringList all = titles(m_meaning->search(u"krimi"_qs, 1).entries);
    QCOMPARE(all.size(), 5);
    QStringList walked;
    const Page first = m_meaning->search(u"krimi"_qs, 1, 2);
    // 5 hits at 2 a page: two full pages and a last one with a single hit.
    QCOMPARE(first.pages, 3);
    for (int page = 1; page <= first.pages; ++page) {
        const Page p = m_meaning->search(u"krimi"_qs, page, 2);
        QCOMPARE(p.total, 5);
        walked << titles(p.entries);
    }
    QCOMPARE(walked, all);
    // Only the last page of the older half, counted from the other end.
    QCOMPARE(titles(m_meaning->search(u"treffen"_qs, 3, 2).entries), QStringList{u"Das Gipfeltreffen"_qs});
}

// Joins several queries with "or". An entry counts once however many of the queries it matches,
// and the result is sorted by date as one list. Queries without a searchable word add nothing.
void TestFilmIndex::searchAny() {
    // The lone quote holds no word. It must neither match the whole index nor spoil the two
    // queries beside it.
    const Page p = m_idx->searchAny({u"tatort"_qs, u"polizeiruf"_qs, u"\""_qs}, 1);
    QCOMPARE(titles(p.entries), (QStringList{u"Das Geheimnis"_qs, u"Der Fall Müller"_qs, u"Stern*Stunde"_qs,
                                             u"Krimi: Der Tote"_qs}));
    QCOMPARE(p.total, 4);
    // An entry matching two queries comes once.
    QCOMPARE(m_idx->searchAny({u"tatort"_qs, u"das geheimnis"_qs}, 1).total, 2);
    // When none of the queries has a word the result is empty, with one page as for a plain
    // search.
    const Page none = m_idx->searchAny({QString(), u"*"_qs}, 1);
    QCOMPARE(none.total, 0);
    QCOMPARE(none.pages, 1);
    // 120 episodes and 2 Tatort entries are 122 hits, which needs three pages of 50.
    QCOMPARE(m_idx->searchAny({u"folge"_qs, u"tatort"_qs}, 1).pages, 3);
}

// Checks the list of channels, the ids they get on the first import and the topics below them. The
// order by name and the order of the ids differ: "3sat" is listed first but has the highest id.
void TestFilmIndex::channelsAndSeries() {
    const auto chans = m_idx->channels();
    QStringList names;
    std::map<QString, int> ids;
    for (const auto &c : chans) {
        names << c.name;
        ids[c.name] = c.id;
    }
    QCOMPARE(names, (QStringList{u"3sat"_qs, u"ARD"_qs, u"KiKA"_qs, u"ZDF"_qs}));
    // Ids at first sight by descending entry count: KiKA 120, ARD 5, ZDF 3, 3sat 2.
    QCOMPARE(ids[u"KiKA"_qs], 1);
    // Other tests on this fixture use these ids as plain numbers: 1 for KiKA, 2 for ARD, 3 for ZDF
    // and 4 for 3sat. A change in the entry counts of searchFixture() would renumber them.
    QCOMPARE(ids[u"ARD"_qs], 2);
    QCOMPARE(ids[u"ZDF"_qs], 3);
    QCOMPARE(ids[u"3sat"_qs], 4);
    const auto zdf = m_idx->series(ids[u"ZDF"_qs]);
    QCOMPARE(zdf.size(), size_t(2));
    // Comparing bytes would put "Terra X" first, because a capital T sorts before a small h.
    QCOMPARE(zdf[0].name, u"heute journal"_qs); // by name, ignoring case
    QCOMPARE(zdf[1].name, u"Terra X"_qs);
    QCOMPARE(zdf[1].channelId, ids[u"ZDF"_qs]);
    QVERIFY(!zdf[0].id.isEmpty());
    QVERIFY(zdf[0].id != zdf[1].id);
    // Tatort, Polizeiruf 110 and Livestream: a topic counts as a series whether or not its entries
    // are dated.
    QCOMPARE(m_idx->series(ids[u"ARD"_qs]).size(), size_t(3));
    QCOMPARE(m_idx->series(999).size(), size_t(0));
}

// Lists the entries of one series by the id that series() gives, newest first, and checks that
// each entry carries its channel and topic as well.
void TestFilmIndex::episodes() {
    const auto zdf = m_idx->series(3);
    const Page p = m_idx->episodes(zdf[1].id, 1);
    QCOMPARE(titles(p.entries), (QStringList{u"Dass die Erde rund ist"_qs, u"Über den Wolken"_qs}));
    QCOMPARE(p.entries[0].seriesId, zdf[1].id);
    QCOMPARE(p.entries[0].topic, u"Terra X"_qs);
    QCOMPARE(p.entries[0].channel, u"ZDF"_qs);
    QCOMPARE(p.entries[0].channelId, 3);
    // The second page starts with the 51st newest of 120 episodes, which is Folge 70.
    const Page kika = m_idx->episodes(m_idx->series(1).at(0).id, 2);
    QCOMPARE(kika.total, 120);
    QCOMPARE(kika.pages, 3);
    QCOMPARE(kika.entries.front().title, u"Folge 70"_qs);
    // An id that is not in the index is an empty result with one page, not an error.
    QCOMPARE(m_idx->episodes(u"unbekannt"_qs, 1).total, 0);
    QCOMPARE(m_idx->episodes(u"unbekannt"_qs, 1).pages, 1);
}

// Sends one entry with a special case in nearly every field through the import and compares what
// item() gives back. Texts must come back unchanged, while addresses, size and times are worked
// out from their short form in the list.
void TestFilmIndex::itemKeepsEveryField() {
    Fixture fx;
    // The title has a leading space, a line break, a no-break space and a trailing space. The
    // stored title must keep them; the word split for the search treats them as gaps.
    E e = entry(u"BR"_qs, u"Unser Land"_qs, u" Titel mit\nZeilenumbruch\u00a0 "_qs, u"1711846800"_qs,
                u"http://cdn.example.de/a/b_m.mp4"_qs);
    e.small = u"4|s://klein.example.de/a/b_s.mp4"_qs;
    e.hd = u"26|hd.mp4"_qs;
    e.size = u"32"_qs;
    e.duration = u"01:02:03"_qs;
    e.description = u"Beschreibung\nzweite Zeile"_qs;
    e.subtitle = u"https://cdn.example.de/ut.vtt"_qs;
    e.geo = u"DE-AT-CH"_qs;
    e.website = u"www.br.de/unser-land"_qs;
    // The opposite case: no date and no duration. The checks at the end expect an empty optional,
    // an empty text and -1, so that "unknown" differs from zero.
    E undated =
        entry(u"BR"_qs, u"Livestream"_qs, u"BR Live"_qs, QString(), u"https://live.example.de/br.m3u8"_qs);
    undated.duration = QString();
    QVERIFY(fx.full(fixture::list({e, undated})).ok());
    auto idx = fx.open();
    QVERIFY(idx);
    const Page p = idx->search(u"zeilenumbruch"_qs, 1);
    QCOMPARE(p.entries.size(), size_t(1));
    const auto got = idx->item(p.entries[0].id);
    QVERIFY(got);
    // The ids stay below 2^53, the range in which a double holds whole numbers exactly, so they
    // pass through JSON and JavaScript unharmed.
    QVERIFY(got->id > 0 && got->id < (qint64(1) << 53));
    QCOMPARE(got->title, e.title);
    QCOMPARE(got->description, e.description);
    QCOMPARE(got->channel, u"BR"_qs);
    QCOMPARE(got->topic, u"Unser Land"_qs);
    // This second is 01:00 UTC on 31 March 2024, when German clocks jump from 02:00 to 03:00, so
    // the local text must read 03:00.
    QCOMPARE(got->time.value_or(0), qint64(1711846800));
    QCOMPARE(got->localDateTime, u"2024-03-31T03:00:00"_qs);
    // 1 hour, 2 minutes and 3 seconds: 3600 + 120 + 3.
    QCOMPARE(got->durationSeconds, 3723);
    // The list gives the size in units of 1024 × 1024 bytes: 32 × 1048576 = 33554432.
    QCOMPARE(got->sizeBytes, qint64(33554432));
    QCOMPARE(got->url, u"http://cdn.example.de/a/b_m.mp4"_qs);
    QCOMPARE(got->urlSmall, u"https://klein.example.de/a/b_s.mp4"_qs);
    QCOMPARE(got->urlHd, u"http://cdn.example.de/a/b_hd.mp4"_qs);
    QCOMPARE(got->website, u"https://www.br.de/unser-land"_qs);
    QCOMPARE(got->subtitleUrl, u"https://cdn.example.de/ut.vtt"_qs);
    QCOMPARE(got->geo, u"DE-AT-CH"_qs);
    QCOMPARE(got->hits, 0);
    QVERIFY(!got->rating);
    const Page live = idx->search(u"live"_qs, 1);
    QCOMPARE(live.entries.size(), size_t(1));
    QVERIFY(!live.entries[0].time);
    QCOMPARE(live.entries[0].localDateTime, QString());
    QCOMPARE(live.entries[0].durationSeconds, -1);
    QCOMPARE(live.entries[0].sizeBytes, qint64(-1));
    QVERIFY(!idx->item(got->id + 1));
    QVERIFY(!idx->item(0));
}

// The programme of a day runs from midnight to midnight in German local time, so it may last 23 or
// 25 hours. The entries sit right on and beside the borders of the two days in 2024 on which the
// clocks change, and each title says the local time its number stands for.
void TestFilmIndex::programmeFollowsGermanTime() {
    Fixture fx;
    // 31 March starts at 1711839600 and ends before 1711922400, which is 82800 seconds or 23
    // hours. 27 October runs from 1729980000 to 1730070000, which is 90000 seconds or 25 hours. A
    // fixed day of 86400 seconds would take in or lose entries on both.
    const QList<std::pair<qint64, QString>> times = {
        {1711839599, u"30.3. 23:59:59"_qs},          {1711841400, u"31.3. 00:30"_qs},
        {1711846799, u"31.3. 01:59:59"_qs},          {1711846800, u"31.3. 03:00"_qs},
        {1711922399, u"31.3. 23:59:59"_qs},          {1711922400, u"1.4. 00:00"_qs},
        {1729989000, u"27.10. 02:30 Sommerzeit"_qs}, {1729992600, u"27.10. 02:30 Winterzeit"_qs},
        {1729979999, u"26.10. 23:59:59"_qs},         {1730070000, u"28.10. 00:00"_qs},
    };
    QList<E> l;
    // Listed out of order on purpose.
    for (int i = times.size() - 1; i >= 0; --i)
        l << entry(u"BR"_qs, u"Rundschau"_qs, times[i].second, QString::number(times[i].first));
    // Aired in the same second as one of the BR entries, to show that the day is filtered by
    // channel too.
    l << entry(u"HR"_qs, u"hessenschau"_qs, u"Andere Anstalt"_qs, u"1711846800"_qs);
    // 1 January 1925, 00:00 UTC. The negative number must be read as a time before 1970 and not as
    // a missing date.
    l << entry(u"BR"_qs, u"Archiv"_qs, u"1925"_qs, u"-1420070400"_qs);
    l << entry(u"BR"_qs, u"Archiv"_qs, u"2200"_qs, u"7273800000"_qs);
    QVERIFY(fx.full(fixture::list(l)).ok());
    auto idx = fx.open();
    // The list holds two channels, so if the first is not BR the second is.
    const int br =
        idx->channels().at(0).name == u"BR"_qs ? idx->channels().at(0).id : idx->channels().at(1).id;
    auto march = idx->programme(br, QDate(2024, 3, 31));
    QCOMPARE(titles(march),
             (QStringList{u"31.3. 00:30"_qs, u"31.3. 01:59:59"_qs, u"31.3. 03:00"_qs, u"31.3. 23:59:59"_qs}));
    QStringList local;
    for (const auto &e : march)
        local << e.localDateTime;
    QCOMPARE(local, (QStringList{u"2024-03-31T00:30:00"_qs, u"2024-03-31T01:59:59"_qs,
                                 u"2024-03-31T03:00:00"_qs, u"2024-03-31T23:59:59"_qs}));
    // Both read 02:30 on the clock but are 3600 seconds apart. They are sorted by the real time,
    // the summer one first, although the local texts below are equal.
    auto october = idx->programme(br, QDate(2024, 10, 27));
    QCOMPARE(titles(october), (QStringList{u"27.10. 02:30 Sommerzeit"_qs, u"27.10. 02:30 Winterzeit"_qs}));
    QCOMPARE(october[0].localDateTime, u"2024-10-27T02:30:00"_qs);
    QCOMPARE(october[1].localDateTime, u"2024-10-27T02:30:00"_qs);
    QCOMPARE(idx->programme(br, QDate(2024, 3, 29)).size(), size_t(0));
    // Archive dates long before 1970 and far ahead.
    const auto old = idx->programme(br, QDate(1925, 1, 1));
    QCOMPARE(titles(old), QStringList{u"1925"_qs});
    QCOMPARE(old[0].localDateTime, u"1925-01-01T01:00:00"_qs);
    // 12:00 UTC in July 2200 must read 14:00: the rules for summer time are carried on into years
    // for which no table exists.
    const auto ahead = idx->programme(br, QDate(2200, 7, 1));
    QCOMPARE(titles(ahead), QStringList{u"2200"_qs});
    QCOMPARE(ahead[0].localDateTime, u"2200-07-01T14:00:00"_qs);
    QCOMPARE(idx->programme(9999, QDate(2024, 3, 31)).size(), size_t(0));
}

// Checks the arguments of newest() one at a time: channel (0 for all), earliest and latest time,
// least duration in seconds and number of entries. Both ends of the time range and the least
// duration count as inside.
void TestFilmIndex::newestLeavesOutLivestreams() {
    // 2^40 seconds lies far beyond the dates in the fixture, so the upper end does not limit the
    // calls that use it.
    constexpr qint64 kFar = 1LL << 40;
    // ARD has five entries, but three come back: "Krimi: Der Tote" and the livestream have no
    // date.
    const auto ard = m_idx->newest(2, 0, kFar, 0, 10);
    QCOMPARE(titles(ard), (QStringList{u"Das Geheimnis"_qs, u"Der Fall Müller"_qs, u"Stern*Stunde"_qs}));
    // The entry dated exactly 1000 is still in, the one dated 900 is out.
    QCOMPARE(titles(m_idx->newest(2, 1000, kFar, 0, 10)),
             (QStringList{u"Das Geheimnis"_qs, u"Der Fall Müller"_qs}));
    QCOMPARE(titles(m_idx->newest(2, 0, kFar, 0, 1)), QStringList{u"Das Geheimnis"_qs});
    // One second more than the 30 minutes of the fixture leaves nothing, and the next line shows
    // that exactly 1800 is enough.
    QCOMPARE(m_idx->newest(2, 0, kFar, 1801, 10).size(), size_t(0)); // all are 30 minutes long
    QCOMPARE(m_idx->newest(2, 0, kFar, 1800, 10).size(), size_t(3));
    const auto all = m_idx->newest(0, 6000, kFar, 0, 5);
    QCOMPARE(titles(all), (QStringList{u"Folge 120"_qs, u"Folge 119"_qs, u"Folge 118"_qs, u"Folge 117"_qs,
                                       u"Folge 116"_qs}));
    // 3sat has entries at 6000 and 7000, and the start at 6500 falls between them.
    QCOMPARE(titles(m_idx->newest(4, 6500, kFar, 0, 5)), QStringList{u"OR und AND: Logik"_qs});
    // The upper bound counts, for one channel and for all.
    QCOMPARE(titles(m_idx->newest(2, 0, 1999, 0, 10)),
             (QStringList{u"Der Fall Müller"_qs, u"Stern*Stunde"_qs}));
    // Folge 118 is dated 10118, exactly the upper end, and is included; 119 and 120 are later.
    QCOMPARE(titles(m_idx->newest(0, 6000, 10118, 0, 2)), (QStringList{u"Folge 118"_qs, u"Folge 117"_qs}));
}

// The limit must be applied after the filters. A search that fetched the 50 newest entries first
// and filtered them afterwards would see nothing but announced programmes here and return an empty
// list.
void TestFilmIndex::newestOfTheLastDays() {
    // What a channel aired in the last days, when hundreds of its entries
    // are dated after now (announced programmes, archive dates ahead).
    constexpr qint64 now = 1'800'000'000;
    QList<E> l;
    // 300 entries dated one to 300 minutes after now, so they all sort before the wanted ones.
    for (int i = 1; i <= 300; ++i)
        l << entry(u"ARD"_qs, u"Vorschau"_qs, QStringLiteral("Demnächst %1").arg(i),
                   QString::number(now + i * 60));
    // Adds an entry that aired the given number of seconds before now. It writes into l, so the
    // calls must come before the import.
    auto aired = [&](const QString &topic, const QString &title, qint64 ago, const QString &duration) {
        E e = entry(u"ARD"_qs, topic, title, QString::number(now - ago));
        e.duration = duration;
        l << e;
    };
    // The plain version is the oldest of its group. The versions for the deaf and blind that
    // follow are newer and would stand above it in the result if they were not left out.
    aired(u"Tatort"_qs, u"Vergebung"_qs, 3600, u"01:28:00"_qs);
    aired(u"Tatort"_qs, u"Vergebung (Audiodeskription)"_qs, 3500, u"01:28:00"_qs);
    aired(u"Tatort"_qs, u"Vergebung - Hörfassung"_qs, 3400, u"01:28:00"_qs);
    aired(u"Tatort"_qs, u"Vergebung (mit Gebärdensprache)"_qs, 3300, u"01:28:00"_qs);
    aired(u"Tagesschau"_qs, u"Tagesschau (DGS)"_qs, 3200, u"00:15:00"_qs);
    aired(u"Tagesschau mit Gebärdensprache"_qs, u"Tagesschau, 20:00 Uhr"_qs, 3100, u"00:15:00"_qs);
    aired(u"Sportschau"_qs, u"Das Spiel (AD)"_qs, 3000, u"01:45:00"_qs);
    aired(u"Tagesschau"_qs, u"Tagesschau, 20:00 Uhr"_qs, 2000, u"00:15:00"_qs);
    // Two minutes long, below the five minutes asked for.
    aired(u"Tagesschau"_qs, u"Kurz: Wetter"_qs, 1000, u"00:02:00"_qs);
    aired(u"Livestream"_qs, u"ARD Livestream"_qs, 10, u"00:00:00"_qs);
    // Eight days old, while the query goes back seven.
    aired(u"Doku"_qs, u"Zu alt"_qs, 8 * 86400, u"00:45:00"_qs);
    // Dated exactly now, which still counts as aired because the upper end is included.
    aired(u"Doku"_qs, u"Eben erst"_qs, 0, u"00:45:00"_qs);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(l)).ok());
    auto idx = fx.open();
    QVERIFY(idx);
    const int ard = idx->channels().front().id;
    const auto got = idx->newest(ard, now - 7 * 86400, now, 5 * 60, 50);
    QCOMPARE(titles(got), (QStringList{u"Eben erst"_qs, u"Tagesschau, 20:00 Uhr"_qs, u"Vergebung"_qs}));
    // The same rules hold across all channels, and the two entries asked for are filled with valid
    // ones rather than cut short by those left out.
    QCOMPARE(titles(idx->newest(0, now - 7 * 86400, now, 5 * 60, 2)),
             (QStringList{u"Eben erst"_qs, u"Tagesschau, 20:00 Uhr"_qs}));
}

// Titles and topics with the marks for audio description and sign language, and some that only
// look like them. A false hit would hide a normal film from the newest list, so the last rows
// matter as much as the first.
void TestFilmIndex::accessibleVersions_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("marked");
    QTest::newRow("plain") << u"Tatort"_qs << u"Vergebung"_qs << false;
    QTest::newRow("audio description") << u"Tatort"_qs << u"Vergebung (Audiodeskription)"_qs << true;
    QTest::newRow("with audio description") << u"Tatort"_qs << u"Vergebung mit Audiodeskription"_qs << true;
    QTest::newRow("hyphenated") << u"Tatort"_qs << u"Vergebung | Audio-Deskription"_qs << true;
    // "AD" counts in round or square brackets. Bare, as in "Anno 1000 AD", or as part of "ADAC" it
    // does not.
    QTest::newRow("AD") << u"Tatort"_qs << u"Vergebung (AD)"_qs << true;
    QTest::newRow("AD in square brackets") << u"Tatort"_qs << u"[AD] Vergebung"_qs << true;
    QTest::newRow("Hörfassung") << u"Krimi"_qs << u"Hörfassung: Der Tote"_qs << true;
    QTest::newRow("sign language") << u"Tagesschau"_qs << u"Tagesschau mit Gebärdensprache"_qs << true;
    // The mark stands in the topic alone here and is enough.
    QTest::newRow("sign language topic") << u"Tagesschau (mit Gebärdensprache)"_qs << u"20 Uhr"_qs << true;
    QTest::newRow("DGS") << u"Tagesschau"_qs << u"Tagesschau (DGS)"_qs << true;
    // Unlike AD, DGS counts without brackets too.
    QTest::newRow("DGS word") << u"logo! DGS"_qs << u"Nachrichten"_qs << true;
    QTest::newRow("AD inside a word") << u"Doku"_qs << u"Die ADAC-Story (Teil 1)"_qs << false;
    QTest::newRow("AD as a word") << u"Doku"_qs << u"Anno 1000 AD"_qs << false;
    QTest::newRow("sign of a title") << u"Doku"_qs << u"Sprache der Gebärden"_qs << false;
}

void TestFilmIndex::accessibleVersions() {
    QFETCH(QString, topic);
    QFETCH(QString, title);
    QFETCH(bool, marked);
    QCOMPARE(isAccessibleVersion(topic, title), marked);
}

void TestFilmIndex::stoppedImportLeavesTheIndex_data() {
    QTest::addColumn<bool>("full");
    QTest::newRow("full") << true;
    QTest::newRow("difference") << false;
}

// Stops an import from its own progress callback and checks that the index file is byte for byte
// the old one. Both ways of importing go through the same steps, because a full list and a
// difference list are written in different ways and must each be undone.
void TestFilmIndex::stoppedImportLeavesTheIndex() {
    QFETCH(bool, full);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    QFile before(fx.path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();
    QList<E> many;
    // Long enough for the import to report progress well before its end; a short list might be
    // finished before the stop is noticed.
    for (int i = 0; i < 10000; ++i)
        many << entry(u"ARD"_qs, u"Reihe"_qs, QStringLiteral("Teil %1").arg(i), QString::number(5000 + i));
    QBuffer b;
    b.setData(fixture::list(many));
    b.open(QIODevice::ReadOnly);
    // Stopped from outside once the import is under way.
    std::atomic<bool> cancel{false};
    qint64 entriesAtStop = 0;
    // Keeps the count of the first report and sets the flag. Later reports, should there be some,
    // do not change the number.
    const ProgressFn stopNow = [&](const ImportProgress &p) {
        if (!cancel) entriesAtStop = p.entries;
        cancel = true;
    };
    const ImportResult r =
        full ? importFull(fx.path, b, stopNow, &cancel) : importDiff(fx.path, b, stopNow, &cancel);
    QVERIFY(!r.ok());
    // Cancelling has a failure kind of its own, so a caller can tell it from a broken list or a
    // read error.
    QCOMPARE(r.error().failure, ImportFailure::cancelled);
    // Proves that the stop came in the middle: some entries had been taken in, but not all 10000.
    QVERIFY(entriesAtStop > 0 && entriesAtStop < 10000);
    QVERIFY(b.pos() < b.size()); // it did not read on to the end
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));
    QFile after(fx.path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), old);
}

// A small or HD address is stored as the number of bytes it shares with the main address, a bar
// and the rest, or whole where that is of no use. An empty text stands for no address, so "the
// same as the main one" has to be written differently, as the full length and an empty rest.
void TestFilmIndex::variantAddressesInParts_data() {
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("variant");
    QTest::addColumn<QByteArray>("stored");
    // 52 bytes long. The part up to and including "video_" is 41 bytes, so the variant ending in
    // 640x360.mp4 is stored as "41|640x360.mp4".
    const QByteArray m = "https://cdn.example.de/tatort/2001/video_960x540.mp4";
    QTest::newRow("last part differs") << m << QByteArray("https://cdn.example.de/tatort/2001/video_640x360.mp4")
                                       << QByteArray("41|640x360.mp4");
    QTest::newRow("same as the main one") << m << m << QByteArray("52|");
    QTest::newRow("other host") << m << QByteArray("https://klein.example.de/a.mp4")
                                << QByteArray("https://klein.example.de/a.mp4");
    QTest::newRow("longer than the main one") << m << m + "?x=1" << QByteArray("52|?x=1");
    QTest::newRow("no main address") << QByteArray() << QByteArray("https://cdn.example.de/a/b_hd.mp4")
                                     << QByteArray("https://cdn.example.de/a/b_hd.mp4");
    QTest::newRow("none") << m << QByteArray() << QByteArray();
    // "ä" and "ö" share their first byte: the cut goes before the character.
    QTest::newRow("inside a character") << QByteArray("https://cdn.example.de/k\xc3\xa4se.mp4")
                                        << QByteArray("https://cdn.example.de/k\xc3\xb6se.mp4")
                                        << QByteArray("24|\xc3\xb6se.mp4");
}

// Shortens the variant, compares the stored text and puts it together again, which must give the
// variant unchanged. The damaged texts at the end break the form in four ways: a count larger than
// the 52 bytes of the main address, no bar, a count with a letter in it and a count too large for
// an integer. Each must give an empty address.
void TestFilmIndex::variantAddressesInParts() {
    QFETCH(QByteArray, main);
    QFETCH(QByteArray, variant);
    QFETCH(QByteArray, stored);
    // The view points into the byte array without copying, which works because main and variant
    // live until the end of the function.
    const auto view = [](const QByteArray &b) { return std::string_view(b.constData(), std::size_t(b.size())); };
    const std::string got = schema::storedVariant(view(main), view(variant));
    QCOMPARE(QByteArray::fromStdString(got), stored);
    std::string buf;
    QCOMPARE(QByteArray::fromStdString(std::string(schema::readVariant(view(main), got, buf))), variant);
    // A damaged stored text gives no address, never a part of another one.
    for (const char *damaged : {"99|x", "12", "7x|abc", "99999999999999999999999|x"})
        QVERIFY(schema::readVariant(view(main), damaged, buf).empty());
}

// The same checks run with and without a dictionary, since both kinds of body can stand in one
// index.
void TestFilmIndex::storedBodies_data() {
    QTest::addColumn<bool>("compressed");
    QTest::newRow("as they are") << false;
    QTest::newRow("against a dictionary") << true;
}

// Writes bodies with BodyWriter and reads them with BodyReader, first whole ones, then damaged
// ones. A body is the seven long texts of an entry packed into one value; where a dictionary is
// given it is also compressed against it.
void TestFilmIndex::storedBodies() {
    QFETCH(bool, compressed);
    // Fields of every length class, an empty one in each place, bytes that
    // look like lengths, and a last field that is not empty.
    std::vector<std::string> texts = {"", "a", std::string(127, 'x'), std::string(128, 'y'),
                                      std::string(20000, 'z'), std::string("\0\x80\xff", 3),
                                      "Beschreibung\nmit Umlauten: äöü"};
    // 2000 bodies that resemble each other as those of a real list do. They train the dictionary
    // and are later used to measure what it saves.
    std::vector<std::string> samples;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        samples.push_back(packBody({"Eine Sendung über " + n + " und die Welt.",
                                    "https://cdn.example.de/video/" + n + "/video_960x540.mp4", "60|640x360.mp4",
                                    "60|1920x1080.mp4", "https://www.example.de/video/" + n, "", i % 3 ? "" : "DE"}));
    }
    // An empty dictionary means no compression, as the check on compresses() confirms.
    std::string dict;
    if (compressed) {
        // The training gets views into samples, so the vector must not change while it runs.
        const auto trained = trainBodyDictionary(std::vector<std::string_view>(samples.begin(), samples.end()));
        QVERIFY(trained);
        dict = *trained;
    }
    BodyWriter writer(dict);
    QCOMPARE(writer.compresses(), compressed);
    BodyReader reader(dict);
    std::string buf;
    std::size_t packedBytes = 0, storedBytes = 0;
    // Seven texts and seven fields: in round k, field j gets text (k + j) mod 7. Over the seven
    // rounds each text stands once in each field, so a length read wrongly at any place shows up.
    for (std::size_t k = 0; k < texts.size(); ++k) {
        BodyFields f{texts[k], texts[(k + 1) % texts.size()], texts[(k + 2) % texts.size()],
                     texts[(k + 3) % texts.size()], texts[(k + 4) % texts.size()],
                     texts[(k + 5) % texts.size()], texts[(k + 6) % texts.size()]};
        const auto stored = writer.store(packBody(f));
        QVERIFY(stored);
        BodyFields got;
        QVERIFY(reader.read(*stored, buf, got));
        QCOMPARE(got.description, f.description);
        QCOMPARE(got.url, f.url);
        QCOMPARE(got.urlSmall, f.urlSmall);
        QCOMPARE(got.urlHd, f.urlHd);
        QCOMPARE(got.website, f.website);
        QCOMPARE(got.subtitle, f.subtitle);
        QCOMPARE(got.geo, f.geo);
    }
    for (const std::string &sample : samples) {
        const auto stored = writer.store(sample);
        QVERIFY(stored);
        packedBytes += sample.size();
        storedBytes += stored->size();
    }
    // The bodies must shrink to less than half, or the dictionary is of no real use. The size is
    // printed when the check fails.
    if (compressed) QVERIFY2(storedBytes * 2 < packedBytes, qPrintable(QString::number(storedBytes)));

    // Damaged bodies read as nothing at all, never as parts of other fields.
    const std::string good = *writer.store(samples[7]);
    // An empty body, an unknown first byte, a length of 5 with three bytes behind it, a length
    // that does not end, and the first half of a good body. The sizes 5 and 7 are given because
    // the texts start with a zero byte. The literal is split before "abc" because a, b and c are
    // hex digits and would be read as part of the \x05 escape.
    std::vector<std::string> damaged = {"", std::string(1, '\x07'), std::string("\x00\x05" "abc", 5),
                                        std::string("\x00\xff\xff\xff\xff\xff\xff", 7), good.substr(0, good.size() / 2)};
    if (compressed) {
        std::string flipped = good;
        // Changes some bits of a byte in the middle. It is added last, and the loop below relies
        // on that to recognise it.
        flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5a);
        damaged.push_back(flipped);
    }
    for (const std::string &d : damaged) {
        // Filled with old values on purpose: a failed read has to clear the fields, or the caller
        // would show texts of the entry read before.
        BodyFields got{"stale", "stale", "stale", "stale", "stale", "stale", "stale"};
        const bool ok = reader.read(d, buf, got);
        if (ok) {
            // A flipped byte zstd cannot notice without a checksum still gives
            // the fields of this body only, each within the body's own bytes.
            QVERIFY(&d == &damaged.back());
            QVERIFY(got.description.size() + got.url.size() + got.geo.size() <= samples[7].size());
        } else {
            QVERIFY(got.description.empty() && got.url.empty() && got.urlSmall.empty() && got.urlHd.empty() &&
                    got.website.empty() && got.subtitle.empty() && got.geo.empty());
        }
    }
    // A compressed body needs the dictionary it was made with.
    if (compressed) {
        BodyFields got;
        QVERIFY(!BodyReader().read(good, buf, got));
    }
}

// Goes through import, storage, difference list and reading with enough entries for a dictionary
// to be trained, then through a small full list that has to take its dictionary from elsewhere.
// The list in memory is kept in step with the index and serves as the expected result.
void TestFilmIndex::compressedBodiesReadBack() {
    // Enough entries for a dictionary: every description and address reads
    // back as the list gave it, also after a difference list, and the
    // description sign still searches the texts.
    Fixture fx;
    QList<E> list;
    // 3000 entries in 75 topics of 40. The remainders below leave out the HD address, the subtitle
    // and the region in turn, so empty and filled fields occur in many combinations.
    for (int i = 0; i < 3000; ++i) {
        E e = entry(i % 3 ? u"ARD"_qs : u"ZDF"_qs, QStringLiteral("Reihe %1").arg(i / 40),
                    QStringLiteral("Folge %1").arg(i), QString::number(100000 + i * 60));
        e.description = QStringLiteral("Eine Sendung über Nummer %1.\nMit Untertiteln – „%2“").arg(i).arg(i * 7);
        // Cuts the main address before ".mp4", its last four characters, and appends "klein-" and
        // the number.
        e.small = QStringLiteral("%1|klein-%2.mp4").arg(e.url.size() - 4).arg(i);
        e.hd = i % 5 ? QStringLiteral("%1|hd.mp4").arg(e.url.size() - 4) : QString();
        e.subtitle = i % 2 ? QStringLiteral("https://untertitel.example.de/%1.vtt").arg(i) : QString();
        e.geo = i % 4 ? QString() : u"DE-AT-CH"_qs;
        // Two far longer than any real one: stored at once, as they are,
        // while the others wait for the dictionary.
        if (i == 5 || i == 2500) e.description = QString(70000, u'x') + QString::number(i);
        list << e;
    }
    QVERIFY(fx.full(fixture::list(list)).ok());
    {
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READONLY));
        // One dictionary serves the whole index.
        sql::Stmt d(db.get(), "SELECT count(*) FROM dict");
        QVERIFY(d.step() == SQLITE_ROW);
        QCOMPARE(d.int64(0), qint64(1));
        // A first byte of 1 marks a body compressed against the dictionary. Only the two very long
        // ones lack it, hence 3000 - 2.
        sql::Stmt z(db.get(), "SELECT count(*) FROM entries WHERE substr(body, 1, 1)=x'01'");
        QVERIFY(z.step() == SQLITE_ROW);
        QCOMPARE(z.int64(0), qint64(list.size() - 2));
    }
    // A copy with address and website unchanged, so the difference list replaces the stored entry
    // instead of adding one.
    E changed = list[10];
    changed.description = u"Neu geschnitten"_qs;
    changed.geo = u"AT"_qs;
    E fresh = entry(u"ZDF"_qs, u"Reihe 0"_qs, u"Neue Folge"_qs, u"999999"_qs);
    fresh.description = u"Ganz neu"_qs;
    fresh.subtitle = u"https://untertitel.example.de/neu.vtt"_qs;
    QVERIFY(fx.diff(fixture::list({changed, fresh}, u"dddddddddddddddddddddddddddddddd"_qs)).ok());
    // The same two changes in memory, so the loop below can compare the whole list.
    list[10] = changed;
    list << fresh;
    auto idx = fx.open();
    QVERIFY(idx);
    // Keyed by topic and title together. "folge" matches every title in the list, so walking its
    // 3001 hits, 61 pages of 50, finds the ids of all of them.
    std::map<std::pair<QString, QString>, qint64> ids;
    for (int page = 1;; ++page) {
        const Page p = idx->search(u"folge"_qs, page, 50);
        for (const Entry &x : p.entries)
            ids[{x.topic, x.title}] = x.id;
        if (page >= p.pages) break;
    }
    QCOMPARE(ids.size(), std::size_t(list.size()));
    int checked = 0;
    for (const E &e : list) {
        const auto it = ids.find({e.topic, e.title});
        QVERIFY2(it != ids.end(), qPrintable(e.title));
        const auto got = idx->item(it->second);
        QVERIFY(got);
        QCOMPARE(got->description, e.description);
        QCOMPARE(got->url, e.url);
        // The main address without ".mp4". Together with the part after the bar it gives the
        // address the import should have rebuilt.
        const QString head = e.url.left(e.url.size() - 4);
        QCOMPARE(got->urlSmall, e.small.isEmpty() ? QString() : head + e.small.section(u'|', 1));
        QCOMPARE(got->urlHd, e.hd.isEmpty() ? QString() : head + e.hd.section(u'|', 1));
        QCOMPARE(got->website, e.website);
        QCOMPARE(got->subtitleUrl, e.subtitle);
        QCOMPARE(got->geo, e.geo);
        ++checked;
    }
    // 3000 entries and the new one. The counter makes sure that the loop did compare them.
    QCOMPARE(checked, 3001);
    // The number 2107 stands in two descriptions: as "Nummer 2107." in entry 2107 and in quotes in
    // entry 301, since 301 × 7 = 2107. The full stop tells them apart, and one hit is expected.
    QCOMPARE(idx->search(u"*nummer *2107."_qs, 1).total, 1);
    QCOMPARE(idx->search(u"*geschnitten"_qs, 1).total, 1);
    idx.reset();

    // A full list too small to learn from, over this index: the dictionary
    // is learnt from the previous index's bodies.
    const QList<E> small = list.mid(0, 300);
    QVERIFY(fx.full(fixture::list(small)).ok());
    {
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READONLY));
        sql::Stmt z(db.get(), "SELECT count(*) FROM entries WHERE substr(body, 1, 1)=x'01'");
        QVERIFY(z.step() == SQLITE_ROW);
        // All 300 are compressed this time, the long text of entry 5 included.
        QCOMPARE(z.int64(0), qint64(small.size()));
    }
    idx = fx.open();
    QVERIFY(idx);
    // Entry 119 holds the number as well, in "Nummer 119.", but not in quotes, so one hit is left.
    const Page p = idx->search(u"*„119“"_qs, 1); // the 17th: 17 × 7
    QCOMPARE(p.total, 1);
    QCOMPARE(p.entries[0].description, small[17].description);
    // 17 is odd, so this entry has a subtitle address to compare.
    QCOMPARE(p.entries[0].subtitleUrl, small[17].subtitle);
}

// Format names the current program no longer serves but still reads ids from during a full import.
void TestFilmIndex::formerFormatLendsItsIds_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("before folded search columns") << QByteArray("kirondo-filmlist-2");
    QTest::newRow("unchecked addresses") << QByteArray("kirondo-filmlist-3");
    QTest::newRow("with a copy of the text in the full-text table") << QByteArray("kirondo-filmlist-4");
    QTest::newRow("with whole small and HD addresses") << QByteArray("kirondo-filmlist-5");
    QTest::newRow("with descriptions and addresses in columns") << QByteArray("kirondo-filmlist-6");
}

// Makes an index look like one of an earlier format by renaming the format in its meta table and
// dropping the trigram table. Then a full import runs over it, and item and channel ids must be
// the same as before. People's links, views and ratings hang on these ids.
void TestFilmIndex::formerFormatLendsItsIds() {
    // An index of an earlier format is not served, but the import that
    // replaces it keeps its item ids.
    QFETCH(QByteArray, format);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    std::map<QString, qint64> before;
    std::map<QString, int> chansBefore;
    {
        // Opened in a block of its own so that the connection is closed before the file is changed
        // under it.
        auto idx = fx.open();
        before = idsByTitle(*idx, {u"tatort"_qs, u"terra"_qs});
        for (const auto &c : idx->channels())
            chansBefore[c.name] = c.id;
    }
    // Two Tatort and two Terra X entries.
    QCOMPARE(before.size(), size_t(4));
    {
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READWRITE));
        QVERIFY(registerFold(db.get())); // the trigram table's tokenizer, to drop it
        QVERIFY(db.exec(
            QByteArray("UPDATE meta SET v='" + format + "' WHERE k='format'; DROP TABLE tri;").constData()));
    }
    // The format name decides: the file is refused with a message although most of its tables are
    // intact.
    const auto refused = openIndex(fx.path);
    QVERIFY(!refused);
    QVERIFY2(refused.error().contains(u"not a film list index of this version"_qs),
             qPrintable(refused.error()));
    // The largest channel is now the smallest: fresh ids would follow the sizes.
    QList<E> second;
    // Leaves KiKA with one entry instead of 120. Had the channel ids been given out anew by size,
    // KiKA would fall from id 1 to the last, which the comparison of the channels would show.
    for (const E &e : searchFixture()) {
        if (e.channel != u"KiKA"_qs || e.title == u"Folge 7"_qs) second << e;
    }
    QVERIFY(fx.full(fixture::list(second)).ok());
    auto idx = fx.open();
    QVERIFY(idx);
    QCOMPARE(idsByTitle(*idx, {u"tatort"_qs, u"terra"_qs}), before);
    std::map<QString, int> chansAfter;
    for (const auto &c : idx->channels())
        chansAfter[c.name] = c.id;
    QCOMPARE(chansAfter, chansBefore);
    // A difference list needs the current format.
    {
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READWRITE));
        // The full import has written the current format, so the name is changed once more for the
        // second half of the test.
        QVERIFY(db.exec(QByteArray("UPDATE meta SET v='" + format + "' WHERE k='format'").constData()));
    }
    // A difference list adds to the tables as they are and so cannot start from an older layout;
    // it fails even when it is empty.
    QVERIFY(!fx.diff(fixture::list({})).ok());
}

// Imports two full lists one after the other and compares ids. The second list is turned round,
// shortened and extended, so ids given by position or by channel size would change.
void TestFilmIndex::idsStableAcrossFullImports() {
    Fixture fx;
    QList<E> first = searchFixture();
    QVERIFY(fx.full(fixture::list(first)).ok());
    // Together these words reach each of the 130 entries: 2 + 2 + 2 + 1 + 2 + 120 + 1. The size
    // check below would notice an entry they miss.
    const QStringList everything = {u"tatort"_qs,     u"polizeiruf"_qs, u"terra"_qs,     u"heute"_qs,
                                    u"kulturzeit"_qs, u"folge"_qs,      u"livestream"_qs};
    std::map<QString, qint64> before, after;
    std::map<QString, int> chansBefore;
    {
        auto idx = fx.open();
        before = idsByTitle(*idx, everything);
        for (const auto &c : idx->channels())
            chansBefore[c.name] = c.id;
    }
    QCOMPARE(before.size(), size_t(130));
    // Shuffled order, one entry gone, new entries, a new channel larger than
    // most, and the previously largest channel now small.
    QList<E> second;
    for (int i = first.size() - 1; i >= 0; --i) {
        if (first[i].title == u"Das Geheimnis"_qs) continue;
        if (first[i].channel == u"KiKA"_qs && first[i].title != u"Folge 7"_qs) continue;
        second << first[i];
    }
    for (int i = 0; i < 30; ++i)
        second << entry(u"ORF"_qs, u"ZIB"_qs, QStringLiteral("Ausgabe %1").arg(i),
                        QString::number(50000 + i));
    // The ARD has an entry with the same topic, title and date. The channel alone must be enough
    // to keep the two apart.
    second << entry(u"SWR"_qs, u"Tatort"_qs, u"Der Fall Müller"_qs, u"1000"_qs); // same title, other channel
    QVERIFY(fx.full(fixture::list(second, u"ffffffffffffffffffffffffffffffff"_qs)).ok());
    auto idx = fx.open();
    after = idsByTitle(*idx, everything);
    for (const auto &[title, id] : after) {
        // Two entries now bear this title, and the map holds the id of whichever was read last.
        // They are checked one by one further down.
        if (title == u"Der Fall Müller"_qs) continue;
        // at() throws for a title the first list did not have, so an unexpected entry fails the
        // test as well.
        QCOMPARE(id, before.at(title));
    }
    QVERIFY(!after.count(u"Das Geheimnis"_qs));
    QCOMPARE(after.count(u"Folge 8"_qs), size_t(0));
    std::map<QString, int> chansAfter;
    for (const auto &c : idx->channels())
        chansAfter[c.name] = c.id;
    for (const auto &[name, id] : chansBefore)
        QCOMPARE(chansAfter.at(name), id);
    // New channels get the next free ids, the larger first.
    QCOMPARE(chansAfter.at(u"ORF"_qs), 5);
    // 30 entries of ORF against one of SWR: the larger gets 5 and the smaller 6, after the four
    // ids in use.
    QCOMPARE(chansAfter.at(u"SWR"_qs), 6);
    const Page fall = idx->search(u"fall müller"_qs, 1);
    QCOMPARE(fall.total, 2);
    QVERIFY(fall.entries[0].id != fall.entries[1].id);
    for (const auto &e : fall.entries) {
        if (e.channel == u"ARD"_qs) QCOMPARE(e.id, before.at(u"Der Fall Müller"_qs));
    }
}

void TestFilmIndex::differenceWithACopyOfAnEntry() {
    // A difference list that names one entry twice: the first copy replaces
    // the stored one, the second replaces the first. Only the last is left,
    // in the table and in both full-text tables.
    Fixture fx;
    QList<E> base = searchFixture();
    QVERIFY(fx.full(fixture::list(base)).ok());
    // Copies of base[1] keep its address and website, so all three have one identity although the
    // titles differ.
    E changed = base[1];
    changed.title = u"Das Geheimnis (Wiederholung)"_qs;
    E again = changed;
    again.title = u"Das Geheimnis (Wiederholung, neu)"_qs;
    QVERIFY(fx.diff(fixture::list({changed, again})).ok());
    auto idx = fx.open();
    // Neither of the two is added: the count stays at 130.
    QCOMPARE(idx->meta().entries, qint64(base.size()));
    // Two words and two inner parts. The words are looked up in one full-text table and the inner
    // parts in the other, and a total of 1 for each shows that neither table kept a row of the two
    // earlier titles.
    for (const QString &q : {u"wiederholung"_qs, u"iederholun"_qs, u"geheimnis"_qs, u"eheimni"_qs}) {
        const Page p = idx->search(q, 1);
        QCOMPARE(p.total, 1);
        QCOMPARE(titles(p.entries), QStringList{u"Das Geheimnis (Wiederholung, neu)"_qs});
    }
}

// Merges a small list into an index and follows the ids: the replaced entry keeps its id, the new
// ones get ids of their own, and a later full list takes both over.
void TestFilmIndex::differenceMergeKeepsIds() {
    Fixture fx;
    // A failed difference import must not leave an empty index file behind, as the next line
    // checks.
    QVERIFY(!fx.diff(fixture::list({})).ok()); // nothing to merge into yet
    QVERIFY(!QFile::exists(fx.path));
    QList<E> base = searchFixture();
    QVERIFY(fx.full(fixture::list(base)).ok());
    std::map<QString, qint64> before;
    {
        auto idx = fx.open();
        before = idsByTitle(*idx, {u"tatort"_qs, u"terra"_qs});
    }
    // Same channel, topic, address and website: replaces the stored entry.
    E changed = base[1];
    changed.title = u"Das Geheimnis (neu geschnitten)"_qs;
    changed.datumL = u"8000"_qs;
    // Same title but another address: a separate entry.
    E other = base[0];
    other.url = u"https://media.example.de/anders.mp4"_qs;
    E fresh = entry(u"ZDF"_qs, u"Terra X"_qs, u"Neue Folge"_qs, u"9000"_qs);
    E newChannel = entry(u"ORF"_qs, u"ZIB"_qs, u"Ausgabe"_qs, u"9500"_qs);
    QBuffer buf;
    buf.setData(fixture::list({changed, other, fresh, newChannel}, u"dddddddddddddddddddddddddddddddd"_qs,
                              u"13.10.2026, 10:00"_qs));
    buf.open(QIODevice::ReadOnly);
    qint64 lastEntries = -1;
    // The last progress report must give the final count, so a display that follows it ends on the
    // right number.
    const auto r = importDiff(fx.path, buf, [&](const ImportProgress &p) { lastEntries = p.entries; });
    QVERIFY2(r.ok(), qPrintable(why(r)));
    // The result counts the entries of the list read, not those of the index, which has 133.
    QCOMPARE(r->entries, 4);
    QCOMPARE(lastEntries, 4);
    QCOMPARE(r->meta.listId, u"dddddddddddddddddddddddddddddddd"_qs);
    auto idx = fx.open();
    QCOMPARE(idx->meta().listId, u"dddddddddddddddddddddddddddddddd"_qs);
    QCOMPARE(idx->meta().createdLocal, u"13.10.2026, 10:00"_qs);
    // Four entries came, one of them replacing a stored one: 130 + 3.
    QCOMPARE(idx->meta().entries, 133);
    // The replaced entry moved to the date 8000 and leads. The two others share title and date and
    // differ by address only.
    QCOMPARE(
        titles(idx->search(u"tatort"_qs, 1).entries),
        (QStringList{u"Das Geheimnis (neu geschnitten)"_qs, u"Der Fall Müller"_qs, u"Der Fall Müller"_qs}));
    const auto replaced = idx->search(u"geschnitten"_qs, 1);
    // Views and ratings belong to the id, so a replaced entry must keep it.
    QCOMPARE(replaced.entries.at(0).id, before.at(u"Das Geheimnis"_qs));
    // One hit means that the old title has left the search table together with the old row.
    QCOMPARE(idx->search(u"geheimnis"_qs, 1).total, 1);
    // The inner parts follow the replaced and added entries too.
    QCOMPARE(idx->search(u"eheimnis"_qs, 1).total, 1);
    QCOMPARE(titles(idx->search(u"schnitten"_qs, 1).entries),
             QStringList{u"Das Geheimnis (neu geschnitten)"_qs});
    QCOMPARE(idx->search(u"usgabe"_qs, 1).total, 1);
    const auto fall = idx->search(u"fall müller"_qs, 1);
    QVERIFY(fall.entries[0].id != fall.entries[1].id);
    QVERIFY(fall.entries[0].id == before.at(u"Der Fall Müller"_qs) ||
            fall.entries[1].id == before.at(u"Der Fall Müller"_qs));
    QCOMPARE(idx->search(u"neue folge"_qs, 1).total, 1);
    // Series and channels grow with the merge.
    int orf = 0;
    for (const auto &c : idx->channels()) {
        if (c.name == u"ORF"_qs) orf = c.id;
    }
    QCOMPARE(orf, 5);
    QCOMPARE(idx->series(orf).size(), size_t(1));
    // Sorted by name, Terra X is the second series of ZDF. It had two entries and gained "Neue
    // Folge".
    QCOMPARE(idx->episodes(idx->series(3).at(1).id, 1).total, 3);
    // A full list after the merge keeps the ids the merge gave.
    const qint64 replacedId = replaced.entries.at(0).id;
    const qint64 freshId = idx->search(u"neue folge"_qs, 1).entries.at(0).id;
    // The full list names the changed and the fresh entry but neither the second "Der Fall Müller"
    // nor the one of ORF. The ids given by the difference list must be found again here.
    QList<E> next = base;
    next[1] = changed;
    next << fresh;
    QVERIFY(fx.full(fixture::list(next)).ok());
    auto again = fx.open();
    QCOMPARE(again->search(u"geschnitten"_qs, 1).entries.at(0).id, replacedId);
    QCOMPARE(again->search(u"neue folge"_qs, 1).entries.at(0).id, freshId);
}

// Counts views and ratings, imports the same entries in reverse order and reads the counters again
// under the same id.
void TestFilmIndex::viewsAndRatingsSurviveImports() {
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    qint64 id = 0;
    {
        auto idx = fx.open();
        id = idx->search(u"gipfeltreffen"_qs, 1).entries.at(0).id;
        // countView() returns the new count. 0 stands for an id that is not in the index, as the
        // third call shows, and -1 for a failed write, which the next test covers.
        QCOMPARE(idx->countView(id), 1);
        QCOMPARE(idx->countView(id), 2);
        QCOMPARE(idx->countView(id + 1), 0);
        QCOMPARE(idx->addRating(id, 4).value_or(0), 4.0);
        // addRating() returns the mean after the new rating: (4 + 3) / 2 = 3.5.
        QCOMPARE(idx->addRating(id, 3).value_or(0), 3.5);
        QVERIFY(!idx->addRating(id + 1, 5));
        // A rating that is not a number is refused and not counted; one such value would turn the
        // mean into NaN for good. The count of 2 below confirms it.
        QVERIFY(!idx->addRating(id, std::nan("")));
        const auto e = idx->item(id);
        QCOMPARE(e->hits, 2);
        QCOMPARE(e->ratingCount, 2);
        QCOMPARE(e->rating.value_or(0), 3.5);
        const auto top = idx->mostViewed(3, 5);
        // ZDF has three entries, but an entry without views is not listed even when there is room
        // for it.
        QCOMPARE(top.size(), size_t(1));
        QCOMPARE(top[0].id, id);
        QCOMPARE(idx->mostViewed(0, 5).size(), size_t(1));
        QCOMPARE(idx->mostViewed(2, 5).size(), size_t(0));
    }
    QList<E> reordered = searchFixture();
    std::reverse(reordered.begin(), reordered.end());
    QVERIFY(fx.full(fixture::list(reordered)).ok());
    auto idx = fx.open();
    const auto e = idx->search(u"gipfeltreffen"_qs, 1).entries.at(0);
    QCOMPARE(e.id, id);
    QCOMPARE(e.hits, 2);
    QCOMPARE(e.ratingCount, 2);
    QCOMPARE(e.rating.value_or(0), 3.5);
    // Counting goes on from the stored 2 instead of starting again.
    QCOMPARE(idx->countView(id), 3);
    QCOMPARE(idx->mostViewed(3, 5).at(0).hits, 3);
}

// Makes the writes fail and checks that the caller learns of it and that the counters are
// unchanged. The limit on file size belongs to the whole process, so it is in force for as few
// lines as possible.
void TestFilmIndex::failedCounterWriteCountsNothing() {
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    auto idx = fx.open();
    const qint64 id = idx->search(u"gipfeltreffen"_qs, 1).entries.at(0).id;
    QCOMPARE(idx->countView(id), 1);
    QCOMPARE(idx->addRating(id, 4).value_or(0), 4.0);
    // A disk that takes no more bytes: files may not grow beyond one byte.
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing beyond the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the database can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = before;
    // Only the soft limit is lowered. The hard one stays, so the process may raise its limit again
    // afterwards.
    tiny.rlim_cur = 1;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const qint64 hits = idx->countView(id);
    // The results are kept and compared after the limit is restored. A failed check leaves the
    // function at once and would keep the limit for the tests that follow.
    const std::optional<double> mean = idx->addRating(id, 1);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(hits, qint64(-1));
    // A failed write gives NaN, while an unknown id gives no value at all, so the caller can tell
    // the two apart.
    QVERIFY(mean && std::isnan(*mean));
    // Nothing of the failed writes was kept, and writing works again.
    auto again = fx.open();
    const auto e = again->item(id);
    QCOMPARE(e->hits, 1);
    QCOMPARE(e->ratingCount, 1);
    QCOMPARE(again->countView(id), 2);
    // (4 + 5) / 2 = 4.5. Had the failed rating of 1 been counted, the mean would be 10 / 3.
    QCOMPARE(again->addRating(id, 5).value_or(0), 4.5);
}

// Removes a table the queries need. An index that answers "nothing found" in that state would look
// like an empty list, so the calls must throw.
void TestFilmIndex::damagedIndexFailsInsteadOfAnsweringEmpty() {
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    {
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READWRITE));
        QVERIFY(db.exec("DROP TABLE series"));
    }
    // Opening succeeds: it does not notice the missing table, which is why the queries have to
    // report it themselves.
    auto idx = fx.open();
    QVERIFY(idx);
    // Each of these read "no rows" from a statement that never was.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, idx->search(u"gipfeltreffen"_qs, 1));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, idx->series(1));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, idx->item(1));
}

// Each row names a table or an index that the import reads for its ids or its replacements; "full"
// selects the kind of import that runs over it.
void TestFilmIndex::damagedIndexFailsTheImport_data() {
    QTest::addColumn<QByteArray>("damaged"); // a table or index whose first page is overwritten
    QTest::addColumn<bool>("full");
    QTest::newRow("difference, channels") << QByteArray("channels") << false;
    QTest::newRow("difference, series") << QByteArray("series") << false;
    QTest::newRow("difference, entries by identity") << QByteArray("entries_dkey") << false;
    QTest::newRow("full, channels") << QByteArray("channels") << true;
    QTest::newRow("full, entries by key") << QByteArray("entries_ikey") << true;
}

// A read of the index that fails is no end of its rows: the import stops
// with the reason instead of going on with half of what the index holds.
void TestFilmIndex::damagedIndexFailsTheImport() {
    QFETCH(QByteArray, damaged);
    QFETCH(bool, full);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    qint64 root = 0, pageSize = 0;
    {
        // The connection lives in this block and is closed before the file is written directly
        // below.
        sql::Db db;
        QVERIFY(db.open(fx.path, SQLITE_OPEN_READONLY));
        // Asks SQLite itself where the table starts and how large a page is, so the test does not
        // depend on the layout of the file.
        sql::Stmt s(db.get(), "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                              "WHERE name=?");
        s.bind(1, std::string(damaged.constData()));
        QVERIFY(s.next());
        root = s.int64(0);
        pageSize = s.int64(1);
    }
    // Pages still in the write-ahead log would be read in place of the overwritten one, and the
    // damage would have no effect. A log that does not exist has the size 0 too.
    QCOMPARE(QFileInfo(fx.path + u"-wal"_qs).size(), 0);
    QFile f(fx.path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // SQLite numbers its pages from 1, so page n starts at (n - 1) × page size.
    QVERIFY(f.seek((root - 1) * pageSize));
    // A page of 0xff bytes has no valid page type, so reading it is an error and not an empty
    // table.
    QCOMPARE(f.write(QByteArray(int(pageSize), '\xff')), pageSize);
    QVERIFY(f.seek(0));
    // Taken after the damage was done: the failed import must leave even the damaged file as it
    // found it.
    const QByteArray before = f.readAll();
    f.close();

    // Entries with the identity and the key of stored ones, and new ones.
    QList<E> list = searchFixture();
    list << entry(u"ORF"_qs, u"ZIB"_qs, u"Ausgabe"_qs, u"9500"_qs);
    const ImportResult r = full ? fx.full(fixture::list(list)) : fx.diff(fixture::list(list));
    QVERIFY(!r.ok());
    QVERIFY2(why(r).contains(u"cannot read the index"_qs), qPrintable(why(r)));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));
}

// What may lie at the index path: nothing of use, an index of this program or someone else's data.
// A full import may replace the first and an older index; everything else has to be kept, because
// the path may have been typed wrongly.
void TestFilmIndex::foreignFilesAreNeverReplaced_data() {
    QTest::addColumn<QString>("sql"); // run on a new SQLite file; empty: the text below as the file
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("replaced");
    // The enum goes through the table as an int and is compared as one.
    const int notIndex = int(IndexFileKind::notAnIndex);
    QTest::newRow("a text file") << QString() << QByteArray("Meine Notizen\n") << notIndex << false;
    // A file without a byte holds nothing to lose and counts as missing.
    QTest::newRow("an empty file") << QString() << QByteArray() << int(IndexFileKind::missing) << true;
    QTest::newRow("another database") << u"CREATE TABLE kunden(name TEXT); INSERT INTO kunden VALUES('A');"_qs
                                      << QByteArray() << notIndex << false;
    QTest::newRow("a meta table of another program")
        << u"CREATE TABLE meta(k TEXT, v TEXT); INSERT INTO meta VALUES('format', 'fotos-3');"_qs
        << QByteArray() << notIndex << false;
    // An index of a later format belongs to this program but cannot be read, and replacing it
    // would destroy what a newer version wrote.
    QTest::newRow("a newer index")
        << u"CREATE TABLE meta(k TEXT, v TEXT); INSERT INTO meta VALUES('format', 'kirondo-filmlist-9');"_qs
        << QByteArray() << int(IndexFileKind::newerIndex) << false;
    QTest::newRow("an older index")
        << u"CREATE TABLE meta(k TEXT, v TEXT); INSERT INTO meta VALUES('format', 'kirondo-filmlist-1');"_qs
        << QByteArray() << int(IndexFileKind::olderIndex) << true;
}

// Puts the file of the row in place, asks indexFileKind() what it is and tries a full import over
// it.
void TestFilmIndex::foreignFilesAreNeverReplaced() {
    QFETCH(QString, sql);
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(bool, replaced);
    Fixture fx;
    if (sql.isEmpty()) {
        QFile f(fx.path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    } else {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(fx.path.toUtf8().constData(), &db), SQLITE_OK);
        // The result is compared after the database is closed, so a failing statement leaves no
        // open handle behind.
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
    }
    QFile before(fx.path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray content = before.readAll();
    before.close();
    QCOMPARE(int(indexFileKind(fx.path)), kind);

    const ImportResult r = fx.full(fixture::list(searchFixture()));
    QCOMPARE(r.ok(), replaced);
    if (replaced) {
        QVERIFY(fx.open());
        return;
    }
    // The message has to name the file, so that the person who chose the path sees which one was
    // meant.
    QVERIFY2(why(r).contains(fx.path), qPrintable(why(r)));
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));
    QFile after(fx.path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), content);
}

namespace {
// count entries, each on a channel of its own ("K0", "K1", …) or all on one
// channel with a topic each.
QByteArray manyNames(int count, bool channels) {
    QList<E> entries;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        entries << entry(channels ? u"K"_qs + n : u"ARD"_qs, channels ? u"Reihe"_qs : u"Reihe "_qs + n,
                         u"Folge "_qs + n, QString::number(1760000000 + i));
    }
    return fixture::list(entries);
}

// Imports with limits of the test's own, without progress reports and without a flag to cancel.
ImportResult importWith(const QString &db, const QByteArray &data, bool full, const ImportLimits &limits) {
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    return full ? importFull(db, b, {}, nullptr, limits) : importDiff(db, b, {}, nullptr, limits);
}
} // namespace

// Lists that are well formed but absurdly large in one way. Small limits keep the first rows
// short; the text in the last column shows which check stopped the import.
void TestFilmIndex::hostileListsNeverReplaceTheIndex_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("maxChannels");
    QTest::addColumn<int>("maxSeries");
    QTest::addColumn<QString>("says");
    QTest::newRow("channels beyond the limit")
        << manyNames(9, true) << true << 8 << 1000 << u"more than 8 channels"_qs;
    // 30 topics on one channel against a limit of 20, with the limit for channels far out of
    // reach.
    QTest::newRow("topics beyond the limit")
        << manyNames(30, false) << true << 100 << 20 << u"more than 20 topics"_qs;
    // The index holds 4 channels already; the difference list adds 6 more.
    QTest::newRow("difference list on top of the channels held")
        << manyNames(6, true) << false << 8 << 1000 << u"more than 8 channels"_qs;
    // No limit stops it: the check of the finished file does.
    QTest::newRow("a channel table the service cannot open")
        << manyNames(100002, true) << true << 1000000 << 10000000 << u"would not be readable"_qs;
}

// Starts from a good index with 4 channels, so that the rows for difference lists have something
// to add to. After the failure the file is compared byte by byte and opened once more.
void TestFilmIndex::hostileListsNeverReplaceTheIndex() {
    QFETCH(QByteArray, list);
    QFETCH(bool, full);
    QFETCH(int, maxChannels);
    QFETCH(int, maxSeries);
    QFETCH(QString, says);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    QCOMPARE(fx.open()->channels().size(), size_t(4));
    QFile f(fx.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    const ImportResult r = importWith(fx.path, list, full, {maxChannels, maxSeries, 7});
    QVERIFY(!r.ok());
    QVERIFY2(why(r).contains(says), qPrintable(why(r)));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));
    QVERIFY(fx.open());
}

// Lists spell one channel in several ways. The first half checks the shown names alone, the second
// that spellings with the same shown name share one channel, one id and one hit list.
void TestFilmIndex::channelsGoByTheirNames() {
    const QList<QPair<QString, QString>> names = {
        {u"rbtv"_qs, u"Radio Bremen"_qs},
        {u"RBTV"_qs, u"Radio Bremen"_qs},
        {u"Radio Bremen TV"_qs, u"Radio Bremen"_qs},
        {u"3Sat"_qs, u"3sat"_qs},
        {u"ARTE.DE"_qs, u"ARTE"_qs},
        {u"ARTE.FR"_qs, u"ARTE (français)"_qs},
        {u"SRF.Podcast"_qs, u"SRF Podcast"_qs},
        {u"ZDF-tivi"_qs, u"ZDFtivi"_qs},
        {u" ZDF "_qs, u"ZDF"_qs},
        {u"Neuer.Sender"_qs, u"Neuer Sender"_qs},
    };
    for (const auto &[spelling, shown] : names)
        QCOMPARE(QString::fromStdString(channelDisplayName(spelling.toStdString())), shown);

    // Spellings of one channel share it; its id stays across imports.
    Fixture fx;
    // Opens the index anew on each call, so it reads the file the last import has put in place.
    const auto ids = [&] {
        QStringList out;
        for (const auto &c : fx.open()->channels())
            out << c.name + u'=' + QString::number(c.id);
        return out.join(u' ');
    };
    QVERIFY(fx.full(fixture::list({entry(u"rbtv"_qs, u"buten un binnen"_qs, u"Eins"_qs, u"100"_qs),
                                   entry(u"RBTV"_qs, u"3nach9"_qs, u"Zwei"_qs, u"200"_qs),
                                   entry(u"RBTV"_qs, u"3nach9"_qs, u"Drei"_qs, u"300"_qs),
                                   entry(u"3Sat"_qs, u"Kulturzeit"_qs, u"Vier"_qs, u"400"_qs)}))
                .ok());
    // Three entries under two spellings make Radio Bremen the larger channel, with id 1. The text
    // follows the order by name, in which "3sat" comes first.
    QCOMPARE(ids(), u"3sat=2 Radio Bremen=1"_qs);
    // The sign finds the entries of both spellings.
    QCOMPARE(fx.open()->search(u"!radio"_qs, 1).total, 3);
    QVERIFY(fx.full(fixture::list({entry(u"3Sat"_qs, u"Kulturzeit"_qs, u"Vier"_qs, u"400"_qs),
                                   entry(u"Radio Bremen TV"_qs, u"3nach9"_qs, u"Fünf"_qs, u"500"_qs)}))
                .ok());
    // The new list brings a third spelling and another order, and both channels have one entry
    // each. The ids come from the stored channels and stay.
    QCOMPARE(ids(), u"3sat=2 Radio Bremen=1"_qs);
    // The channel sign takes the shown name and the list's spellings.
    auto idx = fx.open();
    for (const QString &q : {u"!radio"_qs, u"!rbtv"_qs, u"!RBTV fünf"_qs})
        QCOMPARE(titles(idx->search(q, 1).entries), QStringList{u"Fünf"_qs});
}

// A channel that no list names any more is kept for a number of lists and then removed. Without
// the waiting time one incomplete list would cost a channel its id; without the removal the table
// would grow with each misspelling.
void TestFilmIndex::channelsNoListNamesAreDropped() {
    Fixture fx;
    const auto names = [&] {
        QStringList out;
        for (const auto &c : fx.open()->channels())
            out << c.name + u'=' + QString::number(c.id);
        return out.join(u' ');
    };
    // Counts the rows of the table directly, because the test is about channels that have no
    // entries at the moment.
    const auto rows = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(fx.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM channels", -1, &s, nullptr);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    };
    ImportLimits limits;
    // One list in a row may leave a channel out; the second removes it.
    limits.absentListsKept = 1;
    const auto full = [&](const QList<E> &entries) {
        return importWith(fx.path, fixture::list(entries), true, limits).ok();
    };
    const E ard = entry(u"ARD"_qs, u"Tatort"_qs, u"Eins"_qs, u"100"_qs);
    const E zdf = entry(u"ZDF"_qs, u"Krimi"_qs, u"Zwei"_qs, u"200"_qs);
    // ZDF is given twice so that it is the larger channel and gets id 1.
    QVERIFY(full({ard, zdf, zdf}));
    QCOMPARE(names(), u"ARD=2 ZDF=1"_qs);
    // One list without ZDF: it keeps its id a while (the next may name it again).
    QVERIFY(full({ard}));
    QCOMPARE(rows(), 2);
    // Naming ZDF again ends its absence, so the count of missed lists starts from zero below.
    QVERIFY(full({ard, zdf}));
    QCOMPARE(names(), u"ARD=2 ZDF=1"_qs);
    // Two lists without it: it is gone from the table, and its id is never
    // given again.
    QVERIFY(full({ard}));
    QVERIFY(full({ard}));
    QCOMPARE(rows(), 1);
    QVERIFY(full({ard, zdf}));
    // ZDF comes back as 3, not 1. A bookmark with the old id then finds nothing instead of another
    // channel.
    QCOMPARE(names(), u"ARD=2 ZDF=3"_qs);
}

void TestFilmIndex::identicalEntriesKeepTheirIds() {
    // Many copies of one entry share a key; each copy keeps its id through
    // imports, and a difference list adding more copies gives new ones.
    Fixture fx;
    const E copy = entry(u"ARD"_qs, u"Tatort"_qs, u"Wiederholung"_qs, u"100"_qs);
    // 1000 on a page puts all the copies on one page. The ids are sorted because copies that are
    // equal in every field have no order of their own.
    const auto ids = [&] {
        QList<qint64> out;
        for (const auto &e : fx.open()->search(u"wiederholung"_qs, 1, 1000).entries)
            out << e.id;
        std::sort(out.begin(), out.end());
        return out;
    };
    QVERIFY(fx.full(fixture::list(QList<E>(300, copy))).ok());
    const QList<qint64> first = ids();
    QCOMPARE(first.size(), 300);
    QVERIFY(fx.full(fixture::list(QList<E>(300, copy))).ok());
    QCOMPARE(ids(), first);
    QVERIFY(fx.full(fixture::list(QList<E>(200, copy))).ok());
    // With 100 copies fewer, the 200 lowest ids stay in use and the rest fall away, so it does not
    // matter which copies the list dropped.
    QCOMPARE(ids(), first.mid(0, 200));
}

// The index path may be a link into another directory. A full import renames a finished file into
// place, and it has to do so at the target: renaming over the link would replace it by a plain
// file and leave the old index at the target.
void TestFilmIndex::symbolicLinkStaysALink() {
    Fixture fx;
    const QString target = fx.dir.filePath(u"daten/index.db"_qs);
    QVERIFY(QDir().mkpath(fx.dir.filePath(u"daten"_qs)));
    // The link points to a file that does not exist yet; the first import has to create it there.
    QVERIFY(QFile::link(target, fx.path));
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    QVERIFY(QFileInfo(fx.path).isSymLink());
    QVERIFY(QFileInfo(target).isFile());
    QList<E> next = searchFixture();
    // One entry fewer, so that reading through the link shows whether the second import reached
    // the target.
    next.removeLast();
    QVERIFY(fx.full(fixture::list(next)).ok());
    QVERIFY(QFileInfo(fx.path).isSymLink());
    QCOMPARE(fx.open()->meta().entries, qint64(next.size()));
    // The temporary file may lie beside the link or beside the target, and neither may be left.
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs) && !QFile::exists(target + u".tmp"_qs));
}

void TestFilmIndex::failedImportKeepsOldIndex_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("errorPart");
    // The list has an id of its own. If a broken list were taken over, the id compared at the end
    // would show it.
    const QByteArray good = fixture::list(searchFixture(), u"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"_qs);
    QTest::newRow("truncated") << good.left(good.size() * 2 / 3) << u"the list ends early"_qs;
    QTest::newRow("truncated xz") << fixture::xz(good).left(600) << u"xz"_qs;
    QByteArray broken = good;
    // Adds one closing bracket to each KiKA entry. The first of them is number 11, after the ten
    // hand-made ones, and the import must stop at it.
    broken.replace(",\"X\":[\"KiKA\"", ",\"X\":[\"KiKA\"]]");
    QTest::newRow("unbalanced") << broken << u"entry 11: unbalanced brackets"_qs;
    QTest::newRow("not a list") << QByteArray("\x01\x02garbage") << u"list header"_qs;
}

// Tries each broken list as a full one and as a difference list, while a connection opened before
// goes on answering.
void TestFilmIndex::failedImportKeepsOldIndex() {
    QFETCH(QByteArray, data);
    QFETCH(QString, errorPart);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    QFile f(fx.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Stays open through both failures and is asked after each, to show that readers do not notice
    // them.
    auto served = fx.open();
    for (int kind = 0; kind < 2; ++kind) {
        const auto r = kind == 0 ? fx.full(data) : fx.diff(data);
        QVERIFY(!r.ok());
        QVERIFY2(why(r).contains(errorPart), qPrintable(why(r)));
        QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        f.close();
        QCOMPARE(served->search(u"tatort"_qs, 1).total, 2);
    }
    auto reopened = fx.open();
    QVERIFY(reopened);
    QCOMPARE(reopened->meta().listId, u"0123456789abcdef0123456789abcdef"_qs);
    QCOMPARE(reopened->meta().entries, 130);
}

// A full import puts a new file in the place of the old one. On Unix an open file stays readable
// after that, so the old connection goes on with its 130 entries until it is closed and opened
// anew.
void TestFilmIndex::openIndexKeepsReadingDuringImport() {
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    auto old = fx.open();
    QVERIFY(old);
    QList<E> changed = {entry(u"ARD"_qs, u"Tagesschau"_qs, u"20 Uhr"_qs, u"100"_qs)};
    QVERIFY(fx.full(fixture::list(changed, u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_qs)).ok());
    QCOMPARE(old->search(u"tatort"_qs, 1).total, 2);
    QCOMPARE(old->meta().entries, 130);
    auto fresh = fx.open();
    QCOMPARE(fresh->search(u"tatort"_qs, 1).total, 0);
    QCOMPARE(fresh->search(u"tagesschau"_qs, 1).total, 1);
    QCOMPARE(fresh->meta().listId, u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_qs);
}

// A difference list goes into the file being read, in one transaction: a
// reader sees the index as it was until the commit, then the new entries,
// the replaced ones and no trace of what they replaced.
void TestFilmIndex::differenceIsWrittenIntoTheServedFile() {
    Fixture fx;
    const QList<E> base = searchFixture();
    QVERIFY(fx.full(fixture::list(base)).ok());
    // The inode number tells whether the path still leads to the same file. It stays the same when
    // the file is written to and changes when another is renamed over it.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(fx.path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    };
    const auto before = inode();
    auto served = fx.open();
    QCOMPARE(served->search(u"tatort"_qs, 1).total, 2);
    QCOMPARE(served->search(u"geheimnis"_qs, 1).total, 1);
    const qint64 replacedId = served->search(u"geheimnis"_qs, 1).entries.at(0).id;

    E changed = base[1]; // same identity: replaces "Das Geheimnis"
    changed.title = u"Das Rätsel"_qs;
    // 5002 entries in all: one that replaces, one new Tatort and 5000 to make the import long
    // enough for several progress reports.
    QList<E> diff = {changed, entry(u"ARD"_qs, u"Tatort"_qs, u"Der dritte Fall"_qs, u"9000"_qs)};
    for (int i = 0; i < 5000; ++i)
        diff << entry(u"ZDF"_qs, u"Neue Reihe"_qs, QStringLiteral("Teil %1").arg(i),
                      QString::number(20000 + i));
    int checksDuring = 0;
    // The checks run in the middle of the import. A failed one leaves the lambda only, but Qt Test
    // has recorded it and the test function counts as failed.
    const ProgressFn during = [&](const ImportProgress &) {
        // Written but not committed: the reader's state is the old one.
        ++checksDuring;
        QCOMPARE(served->search(u"tatort"_qs, 1).total, 2);
        QCOMPARE(served->search(u"reihe teil"_qs, 1).total, 0);
        QCOMPARE(served->search(u"geheimnis"_qs, 1).total, 1);
        QCOMPARE(served->item(replacedId)->title, u"Das Geheimnis"_qs);
    };
    QBuffer b;
    b.setData(fixture::list(diff, u"dddddddddddddddddddddddddddddddd"_qs, u"13.10.2026, 10:00"_qs));
    b.open(QIODevice::ReadOnly);
    const ImportResult r = importDiff(fx.path, b, during);
    QVERIFY2(r.ok(), qPrintable(why(r)));
    // Without this check the test would pass if no report came and nothing had been compared.
    QVERIFY(checksDuring >= 2);
    QCOMPARE(inode(), before); // no copy renamed over it
    QVERIFY(!QFile::exists(fx.path + u".tmp"_qs));

    // The same connection, after the commit.
    const Page tatort = served->search(u"tatort"_qs, 1);
    QCOMPARE(tatort.total, 3);
    // Dated 9000, 2000 and 1000. "Das Rätsel" has taken over the date of the entry it replaced,
    // since only the title was changed.
    QCOMPARE(titles(tatort.entries),
             (QStringList{u"Der dritte Fall"_qs, u"Das Rätsel"_qs, u"Der Fall Müller"_qs}));
    QCOMPARE(served->search(u"geheimnis"_qs, 1).total, 0);
    // The new title is found without the dots on its umlaut and has the id of the entry it
    // replaced.
    QCOMPARE(served->search(u"ratsel"_qs, 1).entries.at(0).id, replacedId);
    QCOMPARE(served->item(replacedId)->title, u"Das Rätsel"_qs);
    QCOMPARE(served->search(u"reihe teil"_qs, 1).total, 5000);
    QCOMPARE(served->search(u"eihe"_qs, 1).total, 5000); // the inner parts too
    auto fresh = fx.open();
    // Of the 5002 entries in the list one replaced a stored entry, so the index grows by 5001.
    QCOMPARE(fresh->meta().entries, 130 + 5001);
    QCOMPARE(fresh->meta().listId, u"dddddddddddddddddddddddddddddddd"_qs);
    QCOMPARE(fresh->search(u"tatort"_qs, 1).total, 3);
}

// A difference list that turns out broken after thousands of good entries
// leaves not one of them behind: the file is as it was, readers see what
// they saw, and the next list goes in as usual.
void TestFilmIndex::differenceFailingAtTheEndChangesNothing() {
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    auto served = fx.open();
    QCOMPARE(served->search(u"tatort"_qs, 1).total, 2);
    const auto bytes = [&] {
        QFile f(fx.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    // One Tatort entry and the 9000 below are good, so the broken one at the end is number 9002.
    QList<E> many = {entry(u"ARD"_qs, u"Tatort"_qs, u"Der dritte Fall"_qs, u"9000"_qs)};
    for (int i = 0; i < 9000; ++i)
        many << entry(u"ORF"_qs, u"Reihe"_qs, QStringLiteral("Teil %1").arg(i), QString::number(20000 + i));
    QByteArray broken = fixture::list(many);
    // The closing brace goes and an entry that breaks off after a comma takes its place. The error
    // thus comes as late as it can, after the good entries have been written.
    broken.chop(1); // the closing brace of the list, and then no valid entry
    broken += R"(,"X":["ORF","Reihe",})";
    const ImportResult r = fx.diff(broken);
    QVERIFY(!r.ok());
    QCOMPARE(r.error().failure, ImportFailure::format);
    QVERIFY2(why(r).contains(u"entry 9002"_qs), qPrintable(why(r)));
    QCOMPARE(bytes(), before);
    QCOMPARE(served->search(u"tatort"_qs, 1).total, 2);
    // The 9000 entries had this topic. A trace of them here would mean that part of the list was
    // kept.
    QCOMPARE(served->search(u"reihe"_qs, 1).total, 0);
    auto fresh = fx.open();
    QCOMPARE(fresh->meta().entries, 130);
    QCOMPARE(fresh->search(u"tatort"_qs, 1).total, 2);
    const auto channels = fresh->channels();
    // The channel was created while the list was read and must have gone with the entries.
    QVERIFY(
        std::none_of(channels.begin(), channels.end(), [](const Channel &c) { return c.name == u"ORF"_qs; }));
    // Nothing holds on to the file.
    const ImportResult next = fx.diff(fixture::list(many.mid(0, 1)));
    QVERIFY2(next.ok(), qPrintable(why(next)));
    QCOMPARE(served->search(u"tatort"_qs, 1).total, 3);
}

// Totals are shared between connections to one index file and generation:
// a difference list written into the file, and a new file under the same
// name, count anew.
void TestFilmIndex::countsFollowTheIndexFile() {
    Fixture fx;
    QList<E> base = searchFixture();
    QVERIFY(fx.full(fixture::list(base)).ok());
    auto first = fx.open();
    auto second = fx.open();
    QCOMPARE(first->search(u"tatort"_qs, 1).total, 2);
    QCOMPARE(second->search(u"tatort"_qs, 1).total, 2);
    QCOMPARE(first->searchAny({u"tatort"_qs}, 1).total, 2);

    QList<E> more = {entry(u"ARD"_qs, u"Tatort"_qs, u"Der dritte Fall"_qs, u"9000"_qs)};
    QVERIFY(fx.diff(fixture::list(more)).ok());
    auto fresh = fx.open();
    // The total decides the page count, so it is checked with a page size of 1 as well: three
    // pages, each with one entry. A total kept from before the merge would hide the third.
    for (int perPage : {50, 1}) {
        const Page p = fresh->search(u"tatort"_qs, 1, perPage);
        QCOMPARE(p.total, 3);
        QCOMPARE(p.pages, perPage == 1 ? 3 : 1);
        int seen = 0;
        for (int page = 1; page <= p.pages; ++page)
            seen += int(fresh->search(u"tatort"_qs, page, perPage).entries.size());
        QCOMPARE(seen, 3);
    }
    QCOMPARE(fresh->searchAny({u"tatort"_qs}, 1).total, 3);
    // A connection opened before reads the same file, and so the merge too.
    QCOMPARE(first->search(u"tatort"_qs, 1).total, 3);
    QCOMPARE(second->searchAny({u"tatort"_qs}, 1).total, 3);
    // A full list is a new file: one opened before still reads its own.
    QVERIFY(fx.full(fixture::list(base)).ok());
    // The old connection and the new one now read two files under the same path, with totals of 3
    // and 2. The name of the file is therefore not enough to tell the totals apart.
    QCOMPARE(first->search(u"tatort"_qs, 1).total, 3);
    QCOMPARE(fx.open()->search(u"tatort"_qs, 1).total, 2);
}

// The version an answer may be kept under is the same on every connection
// to the file, and changes with whatever changes an answer.
void TestFilmIndex::versionNamesWhatAnswersDependOn_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << u"nothing"_qs << false;
    QTest::newRow("reads inside") << u"reads"_qs << false;
    QTest::newRow("difference import while reading") << u"diff while reading"_qs << true;
    QTest::newRow("view") << u"view"_qs << true;
    QTest::newRow("rating") << u"rating"_qs << true;
    QTest::newRow("difference import") << u"diff"_qs << true;
    QTest::newRow("full import") << u"full"_qs << true;
}

// Uses two connections: what one writes must change the version the other reports.
void TestFilmIndex::versionNamesWhatAnswersDependOn() {
    QFETCH(QString, change);
    QFETCH(bool, changed);
    Fixture fx;
    QVERIFY(fx.full(fixture::list(searchFixture())).ok());
    auto reader = fx.open();
    auto writer = fx.open();
    // The version is handed to the callback for the time of the read, so it is copied out for
    // comparison later.
    const auto versionOf = [](const FilmIndex &idx) {
        QByteArray v;
        idx.readVersioned([&](const QByteArray &version) { v = version; });
        return v;
    };
    const QByteArray before = versionOf(*reader);
    QVERIFY(!before.isEmpty());
    QCOMPARE(versionOf(*writer), before);
    const qint64 id = reader->search(u"gipfeltreffen"_qs, 1).entries.at(0).id;
    if (change == u"view") {
        QCOMPARE(writer->countView(id), 1);
    } else if (change == u"rating") {
        QCOMPARE(writer->addRating(id, 4).value_or(0), 4.0);
    } else if (change == u"diff") {
        QVERIFY(fx.diff(fixture::list({entry(u"ARD"_qs, u"Tatort"_qs, u"Neu"_qs, u"9000"_qs)})).ok());
    } else if (change == u"full") {
        QVERIFY(fx.full(fixture::list(searchFixture())).ok());
        reader = fx.open(); // a new file: the service opens it anew
    } else if (change == u"reads" || change == u"diff while reading") {
        // What is read inside, a search with its own snapshot among it, reads
        // the state the version names, whatever commits meanwhile.
        int ard = 0;
        for (const Channel &c : reader->channels())
            if (c.name == u"ARD") ard = c.id;
        // The dated ARD entries lie at 900, 1000 and 2000 seconds after the start of 1970, so this
        // day holds three of them.
        const QDate day(1970, 1, 1);
        const std::size_t aired = reader->programme(ard, day).size();
        QCOMPARE(aired, std::size_t(3));
        // Inside the callback the reads see one state of the file. In the second of the two rows a
        // difference list is committed in the middle, and the counts that follow must still be the
        // old ones; otherwise an answer with new content would be stored under the old version.
        reader->readVersioned([&](const QByteArray &version) {
            QCOMPARE(version, before);
            QCOMPARE(reader->programme(ard, day).size(), aired);
            if (change != u"reads")
                QVERIFY(fx.diff(fixture::list({entry(u"ARD"_qs, u"Tatort"_qs, u"Neu"_qs, u"9000"_qs)})).ok());
            QCOMPARE(reader->search(u"tatort"_qs, 1).total, 2);
            QCOMPARE(reader->programme(ard, day).size(), aired);
        });
        // Once the callback is over the merge is visible. The new entry at 9000 seconds falls on
        // the same day and makes it four.
        QCOMPARE(reader->programme(ard, day).size(), change == u"reads" ? aired : aired + 1);
    }
    const QByteArray after = versionOf(*reader);
    QVERIFY(!after.isEmpty());
    QCOMPARE(after != before, changed);
    // After a full import the writer still reads the replaced file, so its version is compared in
    // the other cases only.
    if (change != u"full") QCOMPARE(versionOf(*writer), after);
    // A stand-in without a version hands out none.
    struct Plain : FilmIndex {
        // These functions give empty answers. readVersioned() is not among them, so the call below
        // runs the one of the base class.
        ListMeta meta() const override { return {}; }
        std::vector<Channel> channels() const override { return {}; }
        std::vector<Series> series(int) const override { return {}; }
        Page search(const QString &, int, int) const override { return {}; }
        Page searchAny(const QStringList &, int, int) const override { return {}; }
        Page episodes(const QString &, int, int) const override { return {}; }
        std::vector<Entry> programme(int, QDate) const override { return {}; }
        std::optional<Entry> item(qint64) const override { return std::nullopt; }
        std::vector<Entry> newest(int, qint64, qint64, int, int) const override { return {}; }
        std::vector<Entry> mostViewed(int, int) const override { return {}; }
        qint64 countView(qint64) override { return 0; }
        std::optional<double> addRating(qint64, double) override { return std::nullopt; }
    } plain;
    int calls = 0;
    plain.readVersioned([&](const QByteArray &version) {
        // The callback must run once even without a version, because the caller does its reading
        // in it. The empty version tells it not to keep the answer.
        ++calls;
        QVERIFY(version.isEmpty());
    });
    QCOMPARE(calls, 1);
}

// Opening fails with a message that names the file, both for a path where nothing is and for a
// file that is no database.
void TestFilmIndex::openRejectsNonIndex() {
    QTemporaryDir dir;
    const auto missing = openIndex(dir.filePath(u"fehlt.db"_qs));
    QVERIFY(!missing);
    QVERIFY(missing.error().contains(u"fehlt.db"_qs));
    QFile f(dir.filePath(u"kaputt.db"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("kein Index");
    f.close();
    const auto foreign = openIndex(f.fileName());
    QVERIFY(!foreign);
    QVERIFY(foreign.error().contains(u"kaputt.db"_qs));
    // A full import leaves such a file alone (it may be someone's data).
    QBuffer b;
    b.setData(fixture::list(searchFixture()));
    b.open(QIODevice::ReadOnly);
    // The result is false and the content below is unchanged: not being an index is no reason to
    // replace a file.
    QVERIFY(!importFull(f.fileName(), b).ok());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("kein Index"));
}

// Generates main() with a QCoreApplication, so the tests run without a display. The moc file is
// included at the end because the test class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestFilmIndex)
#include "test_film_index.moc"
