// Generated lists: the generator is deterministic, writes the real format
// with the real list's oddities, and its lists go through a full import and
// a difference merge.
#include "filmlist/film_index.h"
#include "filmlist/filmlist_reader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

using namespace kirondo::filmlist;

namespace {

#ifdef KIRONDO_FILMLIST_GEN
// The path is fixed at build time by the macro. Without it kGen stays null, which initTestCase
// reads as "nothing to test".
const QString kGen = QStringLiteral(KIRONDO_FILMLIST_GEN);
#else
const QString kGen;
#endif

// Runs the generator; the number of entries it reports, -1 on failure.
qint64 generate(const QStringList &args, QString *stdoutText = nullptr) {
    // Waits up to 120 seconds. A program that cannot start, runs too long, crashes or exits with a
    // nonzero code ends in -1, with its error output on the log.
    QProcess p;
    p.start(kGen, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "generator failed:" << p.readAllStandardError();
        return -1;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (stdoutText) *stdoutText = out;
    // The count is the second word of the trimmed output. Text that is not a number there gives 0
    // rather than -1, so callers compare with an expected count or ask for more than 0.
    return out.section(u' ', 1, 1).toLongLong();
}

// A file that cannot be opened reads as empty, just like an empty file, so callers must also check
// size or content.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string hostOf(const std::string &url) {
    const auto s = url.find("://");
    if (s == std::string::npos) return {};
    return url.substr(s + 3, url.find('/', s + 3) - (s + 3));
}

// The index at db, or nullptr with the reason on the log.
std::unique_ptr<FilmIndex> opened(const QString &db) {
    auto index = openIndex(db);
    if (!index) {
        qWarning() << index.error();
        return nullptr;
    }
    return std::move(*index);
}
} // namespace

// Qt Test runs initTestCase first and then the slots in declaration order. They share the plain
// list in m_plain and its entry count m_entries, which are only read after the setup; each test
// that imports writes its own database in m_dir.
class TestFilmlistGen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameSeedSameBytes();
    void shapeOfTheList();
    void roundTripThroughTheIndex();
    void differenceListMerges();

private:
    QTemporaryDir m_dir;
    QString m_plain;
    qint64 m_entries = 0;
};

void TestFilmlistGen::initTestCase() {
    // A skip inside initTestCase skips all the other slots too, so none of them runs with an empty
    // generator path.
    if (kGen.isEmpty()) QSKIP("the generator is not built");
    m_plain = m_dir.filePath(u"liste.json"_qs);
    // Seed 5 and this day define the reference list. The other tests repeat these arguments to get
    // the same list again, so a change here must be made there too.
    m_entries = generate(
        {u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"5"_qs, u"--today"_qs, u"2026-10-12"_qs, m_plain});
    // The generator may write more entries than asked for, so later checks use the reported count
    // and not 20000. A failed run returns -1 and stops here.
    QVERIFY(m_entries >= 20000);
}

void TestFilmlistGen::sameSeedSameBytes() {
    const QString again = m_dir.filePath(u"nochmal.json"_qs);
    const QString other = m_dir.filePath(u"anders.json"_qs);
    const QString otherDay = m_dir.filePath(u"anderer-tag.json"_qs);
    QCOMPARE(generate({u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"5"_qs, u"--today"_qs, u"2026-10-12"_qs,
                       again}),
             m_entries);
    // Only the seed differs from the reference here, and only the day in the next call, so each is
    // shown to change the output by itself.
    QVERIFY(generate({u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"6"_qs, u"--today"_qs, u"2026-10-12"_qs,
                      other}) > 0);
    QVERIFY(generate({u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"5"_qs, u"--today"_qs, u"2026-10-13"_qs,
                      otherDay}) > 0);
    const QByteArray a = readFile(m_plain);
    // Two failed reads would both be empty and compare equal; the size check rules that out before
    // the comparison.
    QVERIFY(a.size() > 1000000);
    QCOMPARE(readFile(again), a);
    QVERIFY(readFile(other) != a);
    QVERIFY(readFile(otherDay) != a);
    // No line breaks between entries, as in the original.
    QCOMPARE(a.count('\n'), 0);
    QVERIFY(a.startsWith("{\"Filmliste\":["));
}

void TestFilmlistGen::shapeOfTheList() {
    QFile f(m_plain);
    QVERIFY(f.open(QIODevice::ReadOnly));
    FilmListReader r(f);
    FilmRecord rec;
    qint64 count = 0, hls = 0, noSmall = 0, noHd = 0, changedHost = 0, undated = 0, old = 0, future = 0,
           nbsp = 0, livestreams = 0, droppedMain = 0, noSize = 0, geo = 0;
    std::set<std::string> channels, topics;
    int blocks = 0;
    std::string last;
    // Must be the day passed as --today in initTestCase, taken as midnight in Berlin, since the
    // future count below is measured from it.
    const qint64 today =
        QDateTime(QDate(2026, 10, 12), QTime(0, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
    while (r.next(rec) == FilmListReader::Status::Entry) {
        ++count;
        // Counts runs of one channel name: A A B A gives 3 blocks but 2 channels. The 33 blocks
        // and 32 names expected below thus mean that one name comes back in a second run.
        if (rec.channel != last) ++blocks;
        last = rec.channel;
        channels.insert(rec.channel);
        // Topics are counted per channel, so one topic name under two channels counts twice.
        topics.insert(rec.channel + "|" + rec.topic);
        hls += rec.url.find(".m3u8") != std::string::npos;
        noSmall += rec.urlSmall.empty();
        noHd += rec.urlHd.empty();
        // Both addresses must be present; otherwise an empty host would count as a different one.
        changedHost += !rec.urlSmall.empty() && !rec.url.empty() && hostOf(rec.urlSmall) != hostOf(rec.url);
        undated += !rec.time;
        // The time is tested before it is read, so an undated entry counts as neither old nor
        // future.
        old += rec.time && *rec.time < QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        future += rec.time && *rec.time > today + 60 * 86400;
        // These two bytes are the no-break space in UTF-8.
        nbsp += rec.title.find("\xc2\xa0") != std::string::npos;
        livestreams += rec.topic == "Livestream";
        droppedMain += rec.url.empty();
        noSize += rec.sizeBytes < 0;
        geo += !rec.geo.empty();
    }
    // The loop stops on any status but Entry, so a read error would look like the end of the list;
    // the error text tells them apart.
    QVERIFY2(r.error().isEmpty(), qPrintable(r.error()));
    QCOMPARE(r.skipped(), 0);
    QCOMPARE(count, m_entries);
    QCOMPARE(blocks, 33);
    QCOMPARE(channels.size(), size_t(32));
    QVERIFY(channels.count("rbtv") && channels.count("RBTV"));
    QVERIFY2(topics.size() > 200, qPrintable(QString::number(topics.size())));
    QCOMPARE(livestreams, 32);
    // The bounds are exclusive: with 20000 entries hls must lie between 2800 and 4400. The message
    // prints the count when it does not.
    QVERIFY2(hls > count * 14 / 100 && hls < count * 22 / 100, qPrintable(QString::number(hls)));
    QVERIFY(noSmall > count / 100 && noSmall < count / 10);
    QVERIFY(noHd > count / 20 && noHd < count / 5);
    QVERIFY(changedHost > 0);
    QVERIFY(undated >= 32);
    QVERIFY(old > 0);
    QVERIFY(future > 0);
    QVERIFY(nbsp > 0);
    QCOMPARE(droppedMain, 2); // the two broken main addresses
    QVERIFY(noSize > count / 10);
    QVERIFY(geo > count / 20 && geo < count / 5);
}

void TestFilmlistGen::roundTripThroughTheIndex() {
    const QString xzPath = m_dir.filePath(u"liste.xz"_qs);
    QCOMPARE(generate({u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"5"_qs, u"--today"_qs, u"2026-10-12"_qs,
                       u"--xz"_qs, xzPath}),
             m_entries);
    // These six bytes open every xz stream. A file that could not be read comes back empty and
    // fails here as well.
    QVERIFY(readFile(xzPath).startsWith(QByteArray::fromHex("fd377a585a00")));
    const QString db = m_dir.filePath(u"index.db"_qs);
    QFile xz(xzPath);
    QVERIFY(xz.open(QIODevice::ReadOnly));
    qint64 calls = 0;
    ImportProgress last;
    // QVERIFY in the lambda leaves only the lambda: a step backwards is recorded as a failure, but
    // the import runs on.
    const auto r = importFull(db, xz, [&](const ImportProgress &p) {
        ++calls;
        QVERIFY(p.bytesRead >= last.bytesRead);
        last = p;
    });
    QVERIFY2(r.ok(), qPrintable(r ? QString() : r.error().message));
    QCOMPARE(r->entries, m_entries);
    QCOMPARE(r->skipped, 0);
    QVERIFY(calls > 1);
    // Progress is measured in bytes of the compressed file, not of the unpacked list, and the last
    // report must reach its full size.
    QCOMPARE(last.bytesRead, xz.size());
    QCOMPARE(last.bytesTotal, xz.size());
    QCOMPARE(last.entries, m_entries);
    auto idx = opened(db);
    QVERIFY(idx);
    QCOMPARE(idx->meta().entries, m_entries);
    QCOMPARE(idx->meta().listId.size(), 32);
    // 32 spellings; the four of Radio Bremen are one channel.
    QCOMPARE(idx->channels().size(), size_t(29));
    // The category names find entries.
    for (const char *word : {"Nachrichten", "Dokumentation", "Krimi", "Kinder", "Comedy", "Kabarett", "Sport",
                             "Wissen", "Natur", "Geschichte", "Politik", "Kultur", "Musik", "Spielfilm",
                             "Reportage", "Serie", "Tatort", "Tagesschau"}) {
        const Page p = idx->search(QString::fromLatin1(word), 1);
        QVERIFY2(p.total > 0, word);
        // Order is by how well an entry matches first (the search tests
        // check it); a page never holds an entry twice.
        std::set<qint64> ids;
        // insert reports false in second when the id is already in the set.
        for (const auto &e : p.entries)
            QVERIFY2(ids.insert(e.id).second, word);
    }
    // The same list again: every id stays.
    std::map<qint64, QString> before;
    const Page tatort = idx->search(u"tatort"_qs, 1, 500);
    for (const auto &e : tatort.entries)
        before[e.id] = e.title;
    QFile plain(m_plain);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    // The first import read the xz form, this one reads plain JSON with the same entries, into the
    // same database. Ids must depend on neither the packing nor the repeated import.
    QVERIFY(importFull(db, plain).ok());
    auto again = opened(db);
    for (const auto &[id, title] : before) {
        const auto e = again->item(id);
        QVERIFY(e);
        QCOMPARE(e->title, title);
    }
}

void TestFilmlistGen::differenceListMerges() {
    const QString db = m_dir.filePath(u"merge.db"_qs);
    QFile plain(m_plain);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QVERIFY(importFull(db, plain).ok());
    // The merge goes into the index file itself: a copy keeps the state before it.
    const QString kept = m_dir.filePath(u"merge-before.db"_qs);
    // QFile::copy does not overwrite, so the target name must be unused in m_dir.
    QVERIFY(QFile::copy(db, kept));
    auto before = opened(kept);
    QVERIFY(before);
    const QString diffPath = m_dir.filePath(u"diff.xz"_qs);
    QString summary;
    QVERIFY(generate({u"--entries"_qs, u"20000"_qs, u"--seed"_qs, u"5"_qs, u"--today"_qs, u"2026-10-12"_qs,
                      u"--diff"_qs, u"--xz"_qs, diffPath},
                     &summary) > 0);
    const QStringList parts = summary.split(u' ');
    // Words are counted from 0: word 1 is the total that generate returns, word 3 the replaced and
    // word 5 the added entries. A missing word reads as 0 and fails the check for more than 50.
    const qint64 replaced = parts.value(3).toLongLong();
    const qint64 added = parts.value(5).toLongLong();
    QVERIFY2(replaced > 50 && added > 50, qPrintable(summary));
    QFile diff(diffPath);
    QVERIFY(diff.open(QIODevice::ReadOnly));
    const auto r = importDiff(db, diff);
    QVERIFY2(r.ok(), qPrintable(r ? QString() : r.error().message));
    QCOMPARE(r->entries, replaced + added);
    auto after = opened(db);
    // Only added entries make the index grow: with 70 replaced and 60 added, the merge reports 130
    // entries and the index gains 60.
    QCOMPARE(after->meta().entries, before->meta().entries + added);
    QVERIFY(after->meta().listId != before->meta().listId);
    // Each changed entry kept the id of the entry it replaced.
    const Page changed = after->search(u"aktualisiert"_qs, 1, 1000);
    // Equality also needs the generator to put this word into no other entry of the list.
    QCOMPARE(changed.total, replaced);
    for (const auto &e : changed.entries) {
        // The id from the merged index is looked up in the copy made before the merge. A replaced
        // entry that got a new id would find nothing or a different title.
        const auto old = before->item(e.id);
        QVERIFY(old);
        QCOMPARE(old->title + u" (aktualisiert)"_qs, e.title);
        QCOMPARE(old->url, e.url);
    }
}

QTEST_GUILESS_MAIN(TestFilmlistGen)
#include "test_filmlist_gen.moc"
