// The film list reader: the format's oddities, address repairs, and bad input
// that must end in a clear error or a counted skip, never a crash or a
// document held in memory.
#include "filmlist/filmlist_reader.h"
#include "filmlist_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>
#include <vector>

using namespace kirondo::filmlist;
using fixture::E;

namespace {

// Everything one pass of the reader leaves behind, copied out so a test can look at it after the
// reader and its buffer are gone.
struct Outcome {
    std::vector<FilmRecord> records;
    bool ok = false;
    QString error;
    qint64 skipped = 0;
    QStringList notes;
    ListHeader header;
};

// Drives next() until it answers anything but Entry, then collects the result. Data errors and
// skipped entries come back as values, so each test decides which of them it expects.
Outcome readAll(const QByteArray &data) {
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    FilmListReader r(buf);
    Outcome o;
    FilmRecord rec;
    for (;;) {
        const auto st = r.next(rec);
        if (st == FilmListReader::Status::Entry) {
            // Stored as a copy, because the same rec is handed to next() again for the following
            // entry.
            o.records.push_back(rec);
            continue;
        }
        // Every status but Entry ends the loop, but only End counts as success. Records read
        // before an error stay in the outcome.
        o.ok = st == FilmListReader::Status::End;
        o.error = r.error();
        break;
    }
    // Taken after the loop so that the counts, notes and header cover the whole run, also one that
    // ended in an error.
    o.skipped = r.skipped();
    o.notes = r.skipNotes();
    o.header = r.header();
    return o;
}

QString q(const std::string &s) { return QString::fromStdString(s); }

// An entry that is good in all its fields. Tests change single fields, so a failure points at the
// field they changed.
E plain(const QString &title, const QString &channel = QStringLiteral("ARD"),
        const QString &topic = QStringLiteral("Tatort")) {
    E e;
    e.channel = channel;
    e.topic = topic;
    e.title = title;
    // The address is built from the title in hex, so quotes, umlauts or line breaks in a title
    // never reach it: "Eins" gives 45696e73.mp4. 40 hex digits cover the first 20 bytes of the
    // title, so titles that agree that far share an address.
    e.url = QStringLiteral("https://media.example.de/") +
            QString::fromLatin1(title.toUtf8().toHex().left(40)) + QStringLiteral(".mp4");
    e.datumL = QStringLiteral("1760300000");
    return e;
}

// Produces a list whose one entry has a title of `size` bytes, without ever
// holding it.
class HugeTitleDevice : public QIODevice {
public:
    explicit HugeTitleDevice(qint64 size)
        : m_size(size) {
        // The head stops inside the third text of the entry and the tail starts with the closing
        // quote, so all the generated bytes are title. The entry still has its 20 fields, which
        // leaves the title's length as the only thing wrong with it. A good entry follows, to show
        // that reading goes on.
        m_head = fixture::header() + ",\"X\":[\"ARD\",\"Thema\",\"";
        m_tail = "\",\"\",\"\",\"\",\"\",\"\",\"https://a.example/x.mp4\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
                 "\"1760300000\",\"\",\"\",\"false\"],\"X\":" +
                 fixture::array(fixture::fields(plain(QStringLiteral("Danach")))) + "}";
        // Opens itself once head and tail are set, so a test can pass the device straight to the
        // reader.
        open(QIODevice::ReadOnly);
    }
    // A sequential device has no seeking, so the bytes can only be taken in order as they are
    // made.
    bool isSequential() const override { return true; }
    // QIODevice may have read ahead into its own buffer. m_pos has already passed those bytes, so
    // the base class count is added back.
    qint64 bytesAvailable() const override { return total() - m_pos + QIODevice::bytesAvailable(); }

protected:
    // Serves three stretches in turn: head, m_size times the letter 'a', tail. One call may cross
    // a border between them, hence the loop. Each pass moves n and m_pos forward by at least one
    // byte, so it ends when the caller's buffer is full or the data is used up.
    qint64 readData(char *data, qint64 max) override {
        qint64 n = 0;
        while (n < max && m_pos < total()) {
            if (m_pos < m_head.size()) {
                const qint64 k = std::min<qint64>(max - n, m_head.size() - m_pos);
                memcpy(data + n, m_head.constData() + m_pos, size_t(k));
                n += k;
                m_pos += k;
            } else if (m_pos < m_head.size() + m_size) {
                // The smaller of the room left in the caller's buffer and what is left of the
                // title, so the filler stops exactly where the tail begins.
                const qint64 k = std::min<qint64>(max - n, m_head.size() + m_size - m_pos);
                memset(data + n, 'a', size_t(k));
                n += k;
                m_pos += k;
            } else {
                // Position within the tail. With a head of 300 bytes and a title of 1000, m_pos
                // 1310 is byte 10 of the tail.
                const qint64 at = m_pos - m_head.size() - m_size;
                const qint64 k = std::min<qint64>(max - n, m_tail.size() - at);
                memcpy(data + n, m_tail.constData() + at, size_t(k));
                n += k;
                m_pos += k;
            }
        }
        return n;
    }
    // Pure virtual in QIODevice, so it has to exist; the device is only opened for reading.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 total() const { return m_head.size() + m_size + m_tail.size(); }
    QByteArray m_head, m_tail;
    qint64 m_size;
    // An own counter is needed because QIODevice::pos() stays at 0 on a sequential device.
    qint64 m_pos = 0;
};

// Peak resident memory of this process as Linux reports it, or -1 where that cannot be read. A
// line such as "VmHWM:  5120 kB" loses its first six characters, is trimmed and split at the
// space, which gives 5120. Being a peak, it does not fall when memory is freed, so a short-lived
// large buffer shows up too.
qint64 peakRssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is no test of its own: it fills the table for the slot of the same name, which then runs once
// per row.
class TestFilmlistReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void headerAndDuplicateKeys();
    void inheritsChannelAndTopic();
    void keepsTextsVerbatim();
    void readsAnyWhiteSpace();
    void numbersAndDates();
    void addresses_data();
    void addresses();
    void brokenMainKeepsVariants();
    void subtitleInRtmpColumn();
    void xzToldApartByContent();
    void badInput_data();
    void badInput();
    void skipsBadEntries_data();
    void skipsBadEntries();
    void hugeTitleIsNotKept();
    void largeEntryIsSkipped();
};

// All entries stand under the same key "X", so a reader that put the object into a map would lose
// some of them. Three records in order show that each was read.
void TestFilmlistReader::headerAndDuplicateKeys() {
    const auto o = readAll(fixture::list({plain(u"Eins"_qs), plain(u"Zwei"_qs), plain(u"Drei"_qs)}));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(3));
    QCOMPARE(q(o.records[2].title), u"Drei"_qs);
    // These values come from the fixture's header, so the two have to change together.
    QCOMPARE(o.header.createdLocal, u"12.10.2026, 22:19"_qs);
    QCOMPARE(o.header.createdUtc, u"12.10.2026, 20:19"_qs);
    QCOMPARE(o.header.listId, u"0123456789abcdef0123456789abcdef"_qs);
    QCOMPARE(o.skipped, 0);
}

// An empty channel or topic takes the value of the entry before, each on its own: "C" names only a
// topic and keeps the channel ZDF.
void TestFilmlistReader::inheritsChannelAndTopic() {
    E a = plain(u"A"_qs, u"ZDF"_qs, u"heute journal"_qs);
    E b = plain(u"B"_qs, QString(), QString());
    E c = plain(u"C"_qs, QString(), u"Terra X"_qs);
    E d = plain(u"D"_qs, u"3sat"_qs, u"Kulturzeit"_qs);
    E e = plain(u"E"_qs, QString(), QString());
    const auto o = readAll(fixture::list({a, b, c, d, e}));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(5));
    // The value nearest before counts: "E" follows "D" and gets 3sat, not the ZDF from the start.
    const QStringList want = {u"ZDF|heute journal"_qs, u"ZDF|heute journal"_qs, u"ZDF|Terra X"_qs,
                              u"3sat|Kulturzeit"_qs, u"3sat|Kulturzeit"_qs};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(q(o.records[size_t(i)].channel) + u'|' + q(o.records[size_t(i)].topic), want[i]);

    // The first entry has nothing to inherit from: skipped and counted.
    const auto first = readAll(fixture::list({plain(u"X"_qs, QString(), QString()), a}));
    QVERIFY(first.ok);
    QCOMPARE(first.records.size(), size_t(1));
    // A skipped entry is no error: the list still reads to its end, and "A" after it is kept.
    QCOMPARE(first.skipped, 1);
}

void TestFilmlistReader::keepsTextsVerbatim() {
    const QStringList titles = {u"  Rand an beiden Enden \t"_qs, u"Zeile eins\nZeile zwei"_qs,
                                u"Nr.\u00a01 mit geschütztem Leerzeichen"_qs,
                                u"Anführungszeichen \" und \\"_qs, u"Emoji \U0001F600 und Ümlaute"_qs};
    QList<E> entries;
    for (const QString &t : titles) {
        E e = plain(t);
        // The description gets a Windows line break as well, so a reader that turned \r\n into \n
        // would fail here.
        e.description = t + u"\r\nBeschreibung"_qs;
        entries << e;
    }
    const auto o = readAll(fixture::list(entries));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(titles.size()));
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(q(o.records[size_t(i)].title), titles[i]);
        QCOMPARE(q(o.records[size_t(i)].description), titles[i] + u"\r\nBeschreibung"_qs);
    }
    // Escapes as JSON allows them, surrogate pairs included.
    QByteArray raw =
        fixture::header() +
        ",\"X\":[\"ARD\",\"T\",\"\\u00dcber \\ud83d\\ude00 a\\/b \\t\",\"\",\"\",\"\",\"\",\"\","
        "\"https://a.example/x.mp4\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"false\"]}";
    const auto esc = readAll(raw);
    QVERIFY2(esc.ok, qPrintable(esc.error));
    QCOMPARE(q(esc.records.at(0).title), u"Über \U0001F600 a/b \t"_qs);
}

void TestFilmlistReader::readsAnyWhiteSpace() {
    QByteArray compact = fixture::list({plain(u"Eins"_qs), plain(u"Zwei"_qs)});
    QByteArray spaced;
    bool inString = false;
    for (int i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        // A quote after a backslash belongs to the text and does not switch the state. This is
        // enough as long as no text in the list ends in a backslash.
        if (c == '"' && (i == 0 || compact[i - 1] != '\\')) inString = !inString;
        spaced += c;
        // Checked after the state has been switched, so white space goes in only between tokens.
        // The comma and colon in a header date such as "12.10.2026, 22:19" stay as they are.
        if (!inString && (c == ',' || c == ':' || c == '[' || c == '{')) spaced += "\r\n\t  ";
    }
    // White space before the first brace and after the last is allowed too, unlike other bytes
    // after the end.
    spaced = " \n" + spaced + " \n ";
    const auto o = readAll(spaced);
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(2));
    QCOMPARE(q(o.records[1].title), u"Zwei"_qs);
}

void TestFilmlistReader::numbersAndDates() {
    E a = plain(u"A"_qs);
    a.duration = u"01:02:03"_qs;
    // Sizes in the list are in MiB: 32 * 1048576 = 33554432 bytes.
    a.size = u"32"_qs;
    // A time before 1970 is negative and valid, which is why a missing time is an empty optional
    // and not a special number.
    a.datumL = u"-1420070400"_qs; // 1925
    E b = plain(u"B"_qs);
    b.duration = QString();
    b.size = QString();
    b.datumL = QString();
    // The date has to go as well as the timestamp, since Datum and Zeit alone can give a time, as
    // the next entry shows.
    b.date = QString();
    E c = plain(u"C"_qs);
    c.datumL = QString();
    c.date = u"31.03.2024"_qs; // only Datum and Zeit: German time, summer time from 03:00
    c.time = u"03:30"_qs;
    E d = plain(u"D"_qs);
    // Beyond 32 bits, signed or unsigned, so a narrower type anywhere on the way would change the
    // value.
    d.datumL = u"7258118400"_qs; // 2200
    const auto o = readAll(fixture::list({a, b, c, d}));
    QVERIFY2(o.ok, qPrintable(o.error));
    // 1 * 3600 + 2 * 60 + 3 seconds.
    QCOMPARE(o.records[0].durationSeconds, 3723);
    QCOMPARE(o.records[0].sizeBytes, qint64(33554432));
    QCOMPARE(o.records[0].time.value_or(0), qint64(-1420070400));
    QCOMPARE(o.records[1].durationSeconds, -1);
    QCOMPARE(o.records[1].sizeBytes, qint64(-1));
    QVERIFY(!o.records[1].time.has_value());
    // Clocks went from 02:00 to 03:00 that night, so 03:30 is already two hours ahead of UTC. A
    // fixed offset of one hour would be 3600 seconds off.
    QCOMPARE(o.records[2].time.value_or(0), qint64(1711848600)); // 01:30 UTC
    QCOMPARE(o.records[3].time.value_or(0), qint64(7258118400));
}

// An empty expected value means the address is not usable. needPath asks for something after the
// host, as a media file needs and a website does not.
void TestFilmlistReader::addresses_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("needPath");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain https") << u"https://a.example/v.mp4"_qs << true << u"https://a.example/v.mp4"_qs;
    QTest::newRow("plain http kept") << u"http://a.example/v.mp4"_qs << true << u"http://a.example/v.mp4"_qs;
    QTest::newRow("protocol-relative") << u"//a.example/v.mp4"_qs << true << u"https://a.example/v.mp4"_qs;
    // Where a second scheme runs into the host, everything before it is dropped. The next row is
    // the counterpart: after a '?' a second scheme is part of the address and stays.
    QTest::newRow("doubled scheme") << u"http://cdn.example.dehttps://b.example/v.mp4"_qs << true
                                    << u"https://b.example/v.mp4"_qs;
    QTest::newRow("scheme in the query is no doubling")
        << u"https://a.example/r?to=https://b.example/x"_qs << false
        << u"https://a.example/r?to=https://b.example/x"_qs;
    QTest::newRow("no scheme, host") << u"www.tivi.de/serie/folge"_qs << false
                                     << u"https://www.tivi.de/serie/folge"_qs;
    // Accepted only because no path is asked for; compare the row "host without path as media".
    QTest::newRow("bare host as website") << u"www.zdf.de"_qs << false << u"https://www.zdf.de"_qs;
    QTest::newRow("only a path") << u"/video/v.mp4"_qs << true << QString();
    QTest::newRow("no host") << u"https:///video/v.mp4"_qs << true << QString();
    QTest::newRow("host without path as media") << u"https://cdn-storage.br.denull"_qs << true << QString();
    // Without a dot the word is not taken for a host, even where a path is not needed.
    QTest::newRow("word without dot") << u"null"_qs << false << QString();
    QTest::newRow("other scheme") << u"rtmp://a.example/v"_qs << true << QString();
    QTest::newRow("white space at the ends")
        << u" https://a.example/v.mp4 "_qs << true << u"https://a.example/v.mp4"_qs;
    QTest::newRow("empty") << QString() << true << QString();
}

void TestFilmlistReader::addresses() {
    QFETCH(QString, raw);
    QFETCH(bool, needPath);
    QFETCH(QString, expected);
    QCOMPARE(q(repairAddress(raw.toStdString(), needPath)), expected);
}

void TestFilmlistReader::brokenMainKeepsVariants() {
    // Relative variants: long offsets, and short ones that change scheme and host.
    struct Case {
        // The first three are the texts as the list has them, the others what the record should
        // hold; an empty one means no usable address.
        QString main, small, hd, wantMain, wantSmall, wantHd;
    };
    const QList<Case> cases = {
        {u"http://tvdl.example.de/a/b/clip_m.mp4"_qs, u"4|s://nrodl.example.de/a/b/clip_s.mp4"_qs,
         u"31|_hd.mp4"_qs, u"http://tvdl.example.de/a/b/clip_m.mp4"_qs,
         u"https://nrodl.example.de/a/b/clip_s.mp4"_qs, u"http://tvdl.example.de/a/b/clip_hd.mp4"_qs},
        {u"https://a.example/x/y_960.mp4"_qs, u"22|480.mp4"_qs, u"https://b.example/x/y_1920.mp4"_qs,
         u"https://a.example/x/y_960.mp4"_qs, u"https://a.example/x/y_480.mp4"_qs,
         u"https://b.example/x/y_1920.mp4"_qs},
        {u"https://cdn-storage.br.denull"_qs, u"29|/video/klein.mp4"_qs, u"8|cdn.example/hd.mp4"_qs,
         QString(), u"https://cdn-storage.br.denull/video/klein.mp4"_qs, u"https://cdn.example/hd.mp4"_qs},
        {u"/ohne/host.mp4"_qs, u"0|//klein.example/k.mp4"_qs, u"99|x.mp4"_qs, QString(),
         u"https://klein.example/k.mp4"_qs, QString()},
        {u"https://a.example/ä/v.mp4"_qs, u"20|k.mp4"_qs, QString(), u"https://a.example/ä/v.mp4"_qs,
         u"https://a.example/ä/k.mp4"_qs, QString()},
    };
    QList<E> entries;
    for (const auto &c : cases) {
        E e = plain(c.main);
        // Replaces the address that plain() made from the title, because the offsets count into
        // exactly this text.
        e.url = c.main;
        e.small = c.small;
        e.hd = c.hd;
        entries << e;
    }
    const auto o = readAll(fixture::list(entries));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(cases.size()));
    for (int i = 0; i < cases.size(); ++i) {
        const auto &r = o.records[size_t(i)];
        // An empty main address must not empty the variants. They are cut from the main text as
        // the list gave it, so "29|/video/klein.mp4" works although that main address is unusable
        // alone.
        QCOMPARE(q(r.url), cases[i].wantMain);
        QCOMPARE(q(r.urlSmall), cases[i].wantSmall);
        QCOMPARE(q(r.urlHd), cases[i].wantHd);
    }
}

// An http(s) address in the RTMP column ends up as the subtitle address, while the second entry
// uses the subtitle column itself.
void TestFilmlistReader::subtitleInRtmpColumn() {
    E a = plain(u"A"_qs, u"KiKA"_qs, u"Checker"_qs);
    a.rtmp = u"https://kika.example/untertitel/a.xml"_qs;
    E b = plain(u"B"_qs);
    b.subtitle = u"https://ard.example/ut/b.vtt"_qs;
    b.website = u"https://www.ardmediathek.de/video/b"_qs;
    b.geo = u"DE-AT-CH"_qs;
    const auto o = readAll(fixture::list({a, b}));
    QVERIFY(o.ok);
    QCOMPARE(q(o.records[0].subtitleUrl), u"https://kika.example/untertitel/a.xml"_qs);
    QCOMPARE(q(o.records[1].subtitleUrl), u"https://ard.example/ut/b.vtt"_qs);
    QCOMPARE(q(o.records[1].website), u"https://www.ardmediathek.de/video/b"_qs);
    QCOMPARE(q(o.records[1].geo), u"DE-AT-CH"_qs);
}

// Nothing tells the reader which format it gets: the packed list goes through the same call as a
// plain one.
void TestFilmlistReader::xzToldApartByContent() {
    const QByteArray plainList = fixture::list({plain(u"Eins"_qs), plain(u"Zwei"_qs)});
    const auto o = readAll(fixture::xz(plainList));
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.records.size(), size_t(2));
    // Two xz streams one after the other read as one.
    const QByteArray half1 = plainList.left(100), half2 = plainList.mid(100);
    const auto two = readAll(fixture::xz(half1) + fixture::xz(half2));
    QVERIFY2(two.ok, qPrintable(two.error));
    QCOMPARE(two.records.size(), size_t(2));
}

// Damage to the list as a whole, after which reading cannot go on. errorPart only has to occur
// somewhere in the message.
void TestFilmlistReader::badInput_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("errorPart");
    const QByteArray good = fixture::list({plain(u"Eins"_qs), plain(u"Zwei"_qs), plain(u"Drei"_qs)});
    // Start of the second "X" key, found by searching from one past the first. The rows below cut
    // or insert around it.
    const qsizetype secondX = good.indexOf("\"X\"", good.indexOf("\"X\"") + 1);
    QTest::newRow("empty") << QByteArray() << u"empty"_qs;
    QTest::newRow("truncated inside entry 2")
        << good.left(secondX + 40) << u"entry 2: the list ends early"_qs;
    // Only the last byte is missing, so all three entries are complete and the message names the
    // last one read.
    QTest::newRow("truncated after entry 3") << good.left(good.size() - 1) << u"after entry 3"_qs;
    QTest::newRow("not json") << QByteArray("Hallo") << u"expected '{'"_qs;
    QByteArray unbalanced = good;
    // One byte before the key is the comma, so the extra bracket lands right behind the first
    // entry.
    unbalanced.insert(secondX - 1, "]");
    QTest::newRow("unbalanced brackets") << unbalanced << u"unbalanced brackets"_qs;
    QByteArray otherColumns = good;
    otherColumns.replace("\"Dauer\"", "\"Laenge\"");
    QTest::newRow("other columns") << otherColumns << u"column 6 is \"Laenge\" instead of \"Dauer\""_qs;
    QByteArray fewerColumns = good;
    fewerColumns.replace(",\"neu\"", "");
    QTest::newRow("fewer columns") << fewerColumns << u"column 20"_qs;
    QTest::newRow("no column header") << QByteArray("{\"Filmliste\":[\"a\"]}") << u"no column header"_qs;
    // The header's own opening brace is cut off because the entry in front has already opened the
    // object.
    QTest::newRow("entry before header")
        << QByteArray("{\"X\":[\"a\"]," + fixture::header().mid(1) + "}") << u"before the column header"_qs;
    QByteArray third = good;
    // The list already has two "Filmliste" arrays, so one more is the third, and the reader
    // refuses it.
    third.insert(secondX, "\"Filmliste\":[\"x\"],");
    QTest::newRow("third header") << third << u"third"_qs;
    QTest::newRow("trailing garbage") << good + "x" << u"after the end"_qs;
    // The brackets are balanced, so depth alone is what ends the reading, even under a key the
    // reader has no use for.
    QByteArray deep = fixture::header() + ",\"Extra\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}";
    QTest::newRow("nested too deeply") << deep << u"nested too deeply"_qs;
    QByteArray badEscape = good;
    // JSON knows no escape \q. This ends the reading instead of costing only the entry.
    badEscape.replace("\"Eins\"", "\"Ei\\qns\"");
    QTest::newRow("bad escape") << badEscape << u"entry 1: bad escape"_qs;
    // Starts with the six signature bytes of xz, so it is taken for xz and fails in unpacking, not
    // as bad JSON.
    QByteArray fakeXz = QByteArray::fromHex("fd377a585a00") + QByteArray(64, 'x');
    QTest::newRow("invalid xz") << fakeXz << u"xz"_qs;
    const QByteArray packed = fixture::xz(good);
    QTest::newRow("truncated xz") << packed.left(packed.size() / 2) << u"xz data ends early"_qs;
    QByteArray damaged = packed;
    // XOR with a value other than zero is sure to change the byte, and the length stays the same,
    // so this is damage and not truncation.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    QTest::newRow("damaged xz") << damaged << u"xz"_qs;
}

void TestFilmlistReader::badInput() {
    QFETCH(QByteArray, data);
    QFETCH(QString, errorPart);
    const auto o = readAll(data);
    QVERIFY(!o.ok);
    QVERIFY2(o.error.contains(errorPart), qPrintable(o.error));
}

// Each row spoils one entry but leaves the JSON around it readable, so the reader can find the
// next entry and go on.
void TestFilmlistReader::skipsBadEntries_data() {
    QTest::addColumn<QByteArray>("badEntry");
    QTest::addColumn<QString>("note");
    QStringList f = fixture::fields(plain(u"Kaputt"_qs));
    QStringList nineteen = f;
    nineteen.removeLast();
    QTest::newRow("19 fields") << fixture::array(nineteen) << u"entry 2 skipped: 19 fields instead of 20"_qs;
    QStringList twentyOne = f;
    twentyOne << u"mehr"_qs;
    QTest::newRow("21 fields") << fixture::array(twentyOne) << u"21 fields"_qs;
    QByteArray number = fixture::array(f);
    // The quotes go, which makes the value a JSON boolean where a text is expected.
    number.replace("\"false\"", "false");
    QTest::newRow("not a text") << number << u"field \"neu\" is not a text"_qs;
    QByteArray nested = fixture::array(f);
    nested.replace("\"Kaputt\"", "[\"Kaputt\",{\"a\":1}]");
    QTest::newRow("nested value") << nested << u"field \"Titel\" is not a text"_qs;
    QByteArray badUtf8 = fixture::array(f);
    // 0xc3 announces a second byte from 0x80 to 0xbf, but 0x28 is a plain "(".
    badUtf8.replace("Kaputt", "Kap\xc3\x28tt");
    QTest::newRow("invalid utf-8") << badUtf8 << u"field \"Titel\" is not valid UTF-8"_qs;
    QByteArray overlong = fixture::array(f);
    // 0xc0 0xaf spells "/" in two bytes although one is enough, which UTF-8 forbids.
    overlong.replace("Kaputt", "Kap\xc0\xafutt");
    QTest::newRow("overlong utf-8") << overlong << u"not valid UTF-8"_qs;
    QByteArray loneSurrogate = fixture::array(f);
    // The escape is well formed, and the fault shows only once it is decoded: half of a surrogate
    // pair has no UTF-8 form.
    loneSurrogate.replace("Kaputt", "Kap\\ud800utt");
    QTest::newRow("lone surrogate") << loneSurrogate << u"not valid UTF-8"_qs;
    QTest::newRow("object instead of list") << QByteArray("{\"a\":[1,2]}") << u"not a list of texts"_qs;
    QTest::newRow("empty list") << QByteArray("[]") << u"no fields"_qs;
    QByteArray longTitle = fixture::array(f);
    longTitle.replace("Kaputt", QByteArray(int(FilmListReader::kMaxFieldBytes) + 1, 'x'));
    QTest::newRow("over-long title") << longTitle << u"longer than"_qs;
}

void TestFilmlistReader::skipsBadEntries() {
    QFETCH(QByteArray, badEntry);
    QFETCH(QString, note);
    // The bad entry stands between two good ones. The last has no channel or topic of its own, so
    // it also checks that inheriting still works after a skip.
    QByteArray data = fixture::header() + ",\"X\":" + fixture::array(fixture::fields(plain(u"Eins"_qs))) +
                      ",\"X\":" + badEntry +
                      ",\"X\":" + fixture::array(fixture::fields(plain(u"Drei"_qs, QString(), QString()))) +
                      "}";
    const auto o = readAll(data);
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.skipped, 1);
    QCOMPARE(o.records.size(), size_t(2));
    QCOMPARE(q(o.records[1].title), u"Drei"_qs);
    QCOMPARE(q(o.records[1].channel), u"ARD"_qs);
    QCOMPARE(o.notes.size(), 1);
    QVERIFY2(o.notes[0].contains(note), qPrintable(o.notes[0]));
}

void TestFilmlistReader::hugeTitleIsNotKept() {
    const qint64 before = peakRssKiB();
    // 512 MiB of title, made piece by piece as the reader asks for it.
    HugeTitleDevice dev(qint64(512) << 20);
    FilmListReader r(dev);
    FilmRecord rec;
    std::vector<std::string> titles;
    FilmListReader::Status st;
    while ((st = r.next(rec)) == FilmListReader::Status::Entry)
        titles.push_back(rec.title);
    QCOMPARE(st, FilmListReader::Status::End);
    QCOMPARE(titles.size(), size_t(1));
    QCOMPARE(q(titles[0]), u"Danach"_qs);
    // The huge title costs only its own entry: it is counted as skipped, and "Danach" behind it is
    // read.
    QCOMPARE(r.skipped(), 1);
    const qint64 after = peakRssKiB();
    // The limit is 64 MiB, an eighth of the title, so holding the title even once would go past
    // it. Where the peak cannot be read, both values are -1 and the check is left out.
    if (before > 0 && after > 0)
        QVERIFY2(after - before < 64 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(after - before)));
}

void TestFilmlistReader::largeEntryIsSkipped() {
    // Every field within its limit, together far beyond an entry's.
    E big = plain(u"Riesig"_qs);
    const QString text(int(FilmListReader::kMaxFieldBytes) - 64, u'x');
    big.description = text;
    big.website = u"https://www.example.de/"_qs + text;
    big.subtitle = u"https://www.example.de/"_qs + text;
    const QByteArray data = fixture::list({plain(u"Davor"_qs), big, plain(u"Danach"_qs)});
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    // Read by hand and not through readAll(), because Outcome does not carry the counts by reason
    // or the numbers of the skipped entries.
    FilmListReader r(buf);
    FilmRecord rec;
    QStringList titles;
    while (r.next(rec) == FilmListReader::Status::Entry)
        titles << q(rec.title);
    QCOMPARE(titles, QStringList({u"Davor"_qs, u"Danach"_qs}));
    QCOMPARE(r.skipped(), 1);
    QCOMPARE(r.skipCounts().value(u"too_large"_qs), 1);
    // Entries are counted from 1, so the second of the three is 2.
    QCOMPARE(r.skippedFirst(), QList<qint64>({2}));
}

// Makes a main() with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFilmlistReader)
#include "test_filmlist_reader.moc"
