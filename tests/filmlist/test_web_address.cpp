// Addresses checked once at import and read cheaply afterwards: the check
// itself, the path suffix read without QUrl against QUrl's own path, the
// ASCII search, and the quick answer to whether a title marks an
// accessible version against the regular expression.
#include "filmlist/film_index.h"
#include "filmlist/web_address.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QtTest>

using namespace kirondo::filmlist;

namespace {

// Borrows the bytes without copying, so the array must outlive the view. A temporary passed
// straight into a call lives until that whole expression ends, which is enough for the uses below.
std::string_view view(const QByteArray &b) { return std::string_view(b.constData(), std::size_t(b.size())); }

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row and fetches the columns by name. Where two forms of a function exist, the QString form
// serves as the reference for the one that reads UTF-8 bytes.
class TestWebAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checksWebAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << "https://media.example.de/a.mp4" << true;
        QTest::newRow("http, upper-case scheme") << "HTTP://media.example.de/a.mp4" << true;
        QTest::newRow("host only") << "https://www.example.de" << true;
        QTest::newRow("port") << "https://media.example.de:8443/a.mp4" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://media.example.de/a.mp4" << false;
        QTest::newRow("relative") << "/a.mp4" << false;
        // Three slashes leave the host empty, which is refused even though scheme and path are
        // fine.
        QTest::newRow("no host") << "https:///a.mp4" << false;
        QTest::newRow("space") << "https://media.example.de/a b.mp4" << false;
        // A percent sign must be followed by two hex digits, and zz are none.
        QTest::newRow("broken escape") << "https://media.example.de/%zz.mp4" << false;
        // Ports end at 65535.
        QTest::newRow("port too large") << "https://media.example.de:99999/a.mp4" << false;
    }
    void checksWebAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, web);
        QCOMPARE(isWebAddress(QStringView(address)), web);
        // The same expected value applies to both forms, so a row cannot pass when only one of
        // them is right.
        QCOMPARE(isWebAddress(view(address.toUtf8())), web);
    }

    // The bytes form takes the usual shape without QUrl: it must agree with
    // QUrl on addresses of every shape, usual or not.
    void bytesAgreeWithQUrl() {
        // Mixed-case schemes must still be taken; the ones with too few slashes, the foreign one
        // and the empty one lead away from the usual shape.
        const char *schemes[] = {"http://", "https://", "HTTP://", "hTtPs://", "ftp://", "http:/", "https:", ""};
        // Pieces are glued together without a separator, so "xn--" and "a" make a punycode-like
        // label, the empty piece can leave an empty label as in "a..de", and up to four numeric
        // labels can look like an IPv4 address.
        const char *hostPieces[] = {"a", "b", "z", "0", "9", "-", "_", "A", "media", "example", "de", "xn--",
                                    "xn--mnchen-3ya", "a--b", "123", "256", "0x7f", "", "é"};
        // The empty string stands here three times among 14 entries, so that about one address in
        // five goes straight from the host to the random rest.
        const char *afterHost[] = {"", "", "", ":80", ":99999", ":", "@", ".", "..", "/", "?", "#", "\\", " "};
        const char *rest[] = {"a", "Z", "0", "-", ".", "_", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",",
                              ";", "=", ":", "@", "/", "?", "#", "%41", "%2F", "%00", "%zz", "%4", "%", " ",
                              "<", ">", "\"", "\\", "^", "`", "{", "|", "}", "[", "]", "\x01", "\x7f", "é",
                              ".mp4", "/video/"};
        // The fixed seed gives the same addresses on every run, so a failure can be repeated.
        QRandomGenerator random(11);
        // bounded leaves out its upper limit, so the index stays inside the list. The lists arrive
        // by reference as arrays, which is what lets std::size count them.
        const auto pick = [&](const auto &list) { return QByteArray(list[random.bounded(int(std::size(list)))]); };
        int accepted = 0, refused = 0;
        for (int n = 0; n < 100000; ++n) {
            QByteArray url = pick(schemes);
            const int labels = 1 + int(random.bounded(4));
            for (int l = 0; l < labels; ++l) {
                if (l) url += '.';
                const int pieces = 1 + int(random.bounded(3));
                for (int p = 0; p < pieces; ++p)
                    url += pick(hostPieces);
            }
            url += pick(afterHost);
            const int length = int(random.bounded(8));
            for (int r = 0; r < length; ++r)
                url += pick(rest);
            // The answer of the QString form is the expected one; no address here has a fixed
            // answer of its own.
            const bool expected = isWebAddress(QStringView(QString::fromUtf8(url)));
            QVERIFY2(isWebAddress(view(url)) == expected, url.constData());
            // The conditional yields one of the two counters itself, and that one is raised.
            ++(expected ? accepted : refused);
        }
        // Both answers were given many times over.
        QVERIFY(accepted > 1000);
        // Without these minimums the loop would also pass if both forms gave the same answer to
        // everything.
        QVERIFY(refused > 1000);
    }

    void pathSuffixAsQUrlReadsIt_data() {
        QTest::addColumn<QString>("address");
        // The rows put suffixes into the query, the fragment and the user part of the address, and
        // hide characters behind escapes. "%2E" is a dot and "%38" an 8, so "x.m3u%38" ends in
        // ".m3u8". "%252E" is decoded only once, to the text "%2E", so that row ends in "8" but
        // not in ".m3u8".
        for (const char *a : {"https://a.example/x.m3u8",
                              "https://a.example/x.M3U8",
                              "https://a.example/x.m3u8?t=1.mp4",
                              "https://a.example/x.mp4?f=.m3u8",
                              "https://a.example/x.mp4#.m3u8",
                              "https://a.example/x.m3u8#frag",
                              "https://a.example/x.m3u%38",
                              "https://a.example/x%2Em3u8",
                              "https://a.example/x%2em3u8",
                              "https://a.example/x.%6D%703",
                              "https://a.example/x%252Em3u8",
                              "https://a.example/x%2F.m3u8",
                              "https://a.example/%C3%A4.m3u8",
                              "https://a.example/x.m3u8/",
                              "https://a.example/.m3u8",
                              "https://a.example",
                              "https://a.example?x=.m3u8",
                              "https://a.example#.m3u8",
                              "https://user:pw@a.example:81/dir.m3u8/x.mp3",
                              "https://a.example/a.flac",
                              "https://a.example/m3u8",
                              "https://a.example/x.wma",
                              "https://a.example/very/long/path/to/some/file/name.opus",
                              "https://a.example/x.mp4;jsessionid=1",
                              "https://a.example/x.m3u8;v=1",
                              "https://a.example/a-long-path/with-many/folders/and-a-file-name%2Em3u8",
                              "https://a.example/a-long-path/with-many/folders/and%41a-file-name.M%33U8",
                              "https://a.example/a-long-path/with-many/folders%41%41%41/and-a-name%2emp3"})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void pathSuffixAsQUrlReadsIt() {
        QFETCH(QString, address);
        // Each row must be an address that passes the import check, since the suffix functions are
        // tested only on such addresses.
        QVERIFY(isWebAddress(QStringView(address)));
        const QByteArray utf8 = address.toUtf8();
        const QString path = QUrl(address).path();
        for (const char *suffix : {".m3u8", ".mp3", ".flac", ".wma", ".opus", ".mp4", "8"})
            QCOMPARE(pathEndsWith(view(utf8), {suffix}),
                     path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive));
        // Which of several: the first that fits ("8" fits after ".m3u8").
        int first = -1, i = 0;
        for (const char *suffix : {".mp4", ".m3u8", "8", ".opus"}) {
            // For "/x.m3u8" the suffix ".mp4" fails and ".m3u8" fits at index 1; "8" would fit
            // too, but first is no longer negative and stays 1. When nothing fits, the expected
            // index is -1.
            if (first < 0 && path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) first = i;
            ++i;
        }
        QCOMPARE(pathSuffixIndex(view(utf8), {".mp4", ".m3u8", "8", ".opus"}), first);
    }

    void findsAsciiIgnoringCase_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("lower") << QByteArray("die audiodeskription") << true;
        QTest::newRow("upper") << QByteArray("DIE AUDIO") << true;
        QTest::newRow("bracket") << QByteArray("Folge [Dgs]") << true;
        // The match takes up the last two bytes, so the search must not stop one position early.
        QTest::newRow("at the end") << QByteArray("xdg") << true;
        QTest::newRow("none") << QByteArray("Tatort: Der Fall") << false;
        // The text is only the beginning of "aud" and must not count as a match.
        QTest::newRow("cut off at the end") << QByteArray("au") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The umlaut is the two bytes C3 84, neither of which may pass for an "a" in front of
        // "UD".
        QTest::newRow("umlauts are no letters here") << QByteArray("\xC3\x84UD") << false;
    }
    void findsAsciiIgnoringCase() {
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        // The needles are in lower case while the texts vary, and one match among the three is
        // enough.
        QCOMPARE(containsNoCase(view(text), {"aud", "[d", "dg"}), found);
    }

    void accessibleVersionFromBytesAsFromText_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("title");
        // Besides plain markers the list has near misses such as "ADAC Rallye" and letters outside
        // ASCII whose case forms touch ASCII ones. The literal before "D)" is split because a hex
        // escape takes in all hex digits that follow and would swallow the D.
        const char *titles[] = {"Tatort: Vergebung (Audiodeskription)",
                                "Tatort: Vergebung",
                                "AUDIO-DESKRIPTION",
                                "H\xC3\xB6rfassung: Polizeiruf",
                                "H\xC3\x96RFASSUNG",
                                "Tagesschau mit Geb\xC3\xA4rdensprache",
                                "GEB\xC3\x84RDENSPRACHE",
                                "logo! (DGS)",
                                "Nachrichten DGS",
                                "DGSX",
                                "Vergebung [AD]",
                                "ADAC Rallye",
                                "Audiode\xC5\xBFkription", // long s
                                "\xE2\x84\xAA"
                                "inder [ad]", // Kelvin sign
                                "(\xC4\xB0"
                                "D)", // capital I with dot
                                "Gebirge im Winter",
                                ""};
        // Each text runs twice, once as title under a neutral topic and once as topic with a
        // neutral title, so both arguments are covered.
        for (const char *t : titles) {
            QTest::newRow(t) << QStringLiteral("Reihe") << QString::fromUtf8(t);
            // The prefix keeps this row's name apart from the one above.
            QTest::newRow(qPrintable(QStringLiteral("topic ") + QString::fromUtf8(t)))
                << QString::fromUtf8(t) << QStringLiteral("Folge 1");
        }
    }
    void accessibleVersionFromBytesAsFromText() {
        QFETCH(QString, topic);
        QFETCH(QString, title);
        // The arrays are named variables because the views in the comparison only borrow their
        // bytes.
        const QByteArray t = topic.toUtf8(), u = title.toUtf8();
        // The table holds no expected result: the test shows that both forms agree, not which
        // answer is right for a given title.
        QCOMPARE(isAccessibleVersion(view(t), view(u)), isAccessibleVersion(topic, title));
    }
};

QTEST_GUILESS_MAIN(TestWebAddress)
#include "test_web_address.moc"
