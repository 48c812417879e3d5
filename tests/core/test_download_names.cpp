// Where downloads land on disk: the name rules and the folder layout, without
// any transfer.
#include "core/download_manager.h"
#include "core/download_manager_p.h"
#include "support/fakes.h"

#include <QCoroTask>
#include <QFile>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::test;

// Checks how a title, a series and an address become a path on disk, first in the string helpers
// of detail and then in DownloadManager::_buildSavePath, which joins their results. Each slot
// ending in _data fills a table, and Qt Test runs the slot of the same name once per row. The
// helper tests pass plain strings. The path tests put a base folder into the fake standardFolders,
// await manager.init() and then compare the path built; no file is created.
class TestDownloadNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row, so a folder set for one row is gone
    // before the next one starts.
    void init() { m_fakes = installFakes(); }
    void cleanup() { uninstallFakes(); }

    void sanitize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Only the sign itself is replaced. The blank after the colon stays, which gives an
        // underscore followed by a blank.
        QTest::newRow("colon and slash") << "Der Fall: Teil 1/2"
                                         << "Der Fall_ Teil 1_2";
        // Underscores already in the name count as part of a run, so collapsing works on the whole
        // text and not just on replaced signs.
        QTest::newRow("underscore run") << "a__b"
                                        << "a_b";
        QTest::newRow("blanks trimmed") << "  x  "
                                        << "x";
        QTest::newRow("question marks") << "???"
                                        << "_";
        // A name with nothing left falls back to a fixed word, so the file has a stem before its
        // extension.
        QTest::newRow("empty") << ""
                               << "Video";
        QTest::newRow("dot dot") << ".."
                                 << "Video";
        QTest::newRow("dot") << "."
                             << "Video";
        QTest::newRow("only blanks") << "   "
                                     << "Video";
        // Underscores are collapsed but not trimmed, so one is left and the fallback word is not
        // used.
        QTest::newRow("only underscores") << "____"
                                          << "_";
        QTest::newRow("ends keep underscores") << "_x_"
                                               << "_x_";
        // Nine forbidden signs in a row become nine underscores, then one.
        QTest::newRow("every forbidden sign") << "a\\/:*?\"<>|b"
                                              << "a_b";
        // The literal is split before the d because a hex escape takes in all hex digits that
        // follow, and d is one. The last two control characters are neighbours and share one
        // underscore.
        QTest::newRow("control characters") << QString("a\nb\tc\x01\x1f"
                                                       "d")
                                            << "a_b_c_d";
        // Built from a QChar because a plain literal would end at the NUL and arrive empty.
        QTest::newRow("nul") << QString(QChar(0)) + "x"
                             << "_x";
        // Pins the order of steps: the newline is replaced before blanks are trimmed. Trimming
        // first would remove the newline as white space too and end in the fallback word.
        QTest::newRow("blank and newline") << " \n "
                                           << "_";
        // The dots may stay, since without slashes the text is a single path component and cannot
        // climb.
        QTest::newRow("climbing path") << "../../etc/passwd"
                                       << ".._.._etc_passwd";
        // Only the exact names of one or two dots have a meaning to the file system, so three are
        // an ordinary name.
        QTest::newRow("three dots stay") << "..."
                                         << "...";
        QTest::newRow("letters of any script") << "Über Größe é 日本 a.b"
                                               << "Über Größe é 日本 a.b";
        QTest::newRow("no-break spaces trimmed") << QString("\u00a0x\u00a0") << "x";
        // The limit is 200 UTF-16 units, not bytes. The byte limit of the file system is a
        // separate step, tested in fitFileName.
        QTest::newRow("250 characters") << QString(250, u'a') << QString(200, u'a');
        QTest::newRow("200 characters") << QString(200, u'b') << QString(200, u'b');
        // A character outside the BMP straddling the cut is dropped whole.
        QTest::newRow("cut between surrogates")
            << QString(199, u'a') + QString::fromUtf8("😀") + "zz" << QString(199, u'a');
        // A surrogate without its partner has no valid UTF-8 form, so the rows below expect U+FFFD
        // in its place while proper pairs pass unchanged.
        const QString high(QChar(0xD83D)), low(QChar(0xDE00)), fffd(QChar(QChar::ReplacementCharacter));
        QTest::newRow("lone high surrogate") << "a" + high + "b"
                                             << "a" + fffd + "b";
        QTest::newRow("lone low surrogate") << low + "b" << fffd + "b";
        QTest::newRow("lone high at the end") << "a" + high << "a" + fffd;
        // A low before a high is no pair, so each half is replaced separately and two replacement
        // characters result.
        QTest::newRow("swapped pair") << "a" + low + high << "a" + fffd + fffd;
        // Pairing looks at direct neighbours: the first high is followed by another high and is
        // replaced, the second has its low and survives.
        QTest::newRow("two highs then a pair") << high + high + low << fffd + high + low;
        // 198 letters and the two units of the emoji make exactly 200, so the pair is kept and the
        // cut falls right behind it.
        QTest::newRow("surrogate pair before the cut") << QString(198, u'a') + QString::fromUtf8("😀") + "zz"
                                                       << QString(198, u'a') + QString::fromUtf8("😀");
    }
    void sanitize() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString out = detail::sanitizeFileName(name);
        QCOMPARE(out, expected);
        // These three rules are checked for each row besides its exact text, so a mistaken
        // expectation in the table cannot let through a name that leaves its folder or breaks the
        // length limit.
        QVERIFY(!out.contains(u'/'));
        QVERIFY(out != "." && out != "..");
        QVERIFY(out.size() <= 200);
    }

    void videoExt_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no dot") << "https://h.example/p/video"
                                << ".mp4";
        // A playlist's ending is not taken over; like an unknown one it gives the default.
        QTest::newRow("playlist") << "https://h.example/p/clip.m3u8"
                                  << ".mp4";
        // Only the last path segment is searched. Searching the whole path would find the dot in
        // the folder name.
        QTest::newRow("dot in a folder") << "https://h.example/a.b/c"
                                         << ".mp4";
        // The bracket of the IPv6 host is not closed, so the address is invalid and the default
        // applies.
        QTest::newRow("does not parse") << "http://[::1"
                                        << ".mp4";
        QTest::newRow("empty") << ""
                               << ".mp4";
        QTest::newRow("no path") << "https://h.example"
                                 << ".mp4";
        QTest::newRow("upper-case webm") << "https://h.example/clip.WEBM"
                                         << ".webm";
        QTest::newRow("ts with query") << "https://h.example/seg.ts?x=1"
                                       << ".ts";
        QTest::newRow("upper-case MP4 with query") << "https://h.example/video.MP4?x=1"
                                                   << ".mp4";
        QTest::newRow("fragment not the path") << "https://h.example/v.mkv#part.webm"
                                               << ".mkv";
        QTest::newRow("query not the path") << "https://h.example/v?f=a.webm"
                                            << ".mp4";
        QTest::newRow("mov") << "https://h.example/x.mov"
                             << ".mov";
        QTest::newRow("avi") << "https://h.example/x.avi"
                             << ".avi";
        QTest::newRow("m4v") << "https://h.example/x.M4V"
                             << ".m4v";
        // After the final slash the last segment is empty, so the ending of the segment before it
        // does not count.
        QTest::newRow("trailing slash") << "https://h.example/x.mp4/"
                                        << ".mp4";
        QTest::newRow("ends in dot") << "https://h.example/file."
                                     << ".mp4";
        QTest::newRow("unknown") << "https://h.example/x.exe"
                                 << ".mp4";
    }
    void videoExt() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(detail::videoExt(address), expected);
    }

    void fetchable_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("http") << "http://127.0.0.1:8080/v.mp4" << true;
        QTest::newRow("https") << "https://h.example/v.mp4" << true;
        // Schemes are compared without regard to case.
        QTest::newRow("upper-case scheme") << "HTTPS://h.example/v.mp4" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://h.example/v.mp4" << false;
        QTest::newRow("data") << "data:video/mp4;base64,AAAA" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        // The scheme alone is not enough: with three slashes the host is empty and the address is
        // refused.
        QTest::newRow("no host") << "http:///v.mp4" << false;
        QTest::newRow("relative") << "//h.example/v.mp4" << false;
        QTest::newRow("path only") << "/v.mp4" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("does not parse") << "http://[::1" << false;
    }
    void fetchable() {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        QCOMPARE(detail::isFetchableUrl(address), expected);
    }

    // fitFileName shortens the name so that name and tail together stay within 255 bytes once
    // encoded. The tail is counted but not returned, so the caller appends it.
    void fitFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short stays") << "Tatort"
                                     << ".mp4"
                                     << "Tatort";
        // 200 letters and 4 bytes of tail make 204 bytes, below the limit, so nothing is cut.
        QTest::newRow("200 ASCII stay") << QString(200, u'a') << ".mp4" << QString(200, u'a');
        // 2 bytes each: 125 * 2 + 4 = 254, one more would be 256.
        QTest::newRow("umlauts cut to 255 bytes") << QString(200, u'ä') << ".mp4" << QString(125, u'ä');
        // The tail has 8 bytes here and leaves 247: 123 * 2 + 8 = 254, and a further letter would
        // make 256.
        QTest::newRow("number suffix counts") << QString(200, u'ä') << " (2).mp4" << QString(123, u'ä');
        const QString emoji = QString::fromUtf8("😀");
        // Four bytes each: 62 * 4 + 4 = 252, a 63rd would make 256. The cut must not leave half a
        // surrogate pair in the remaining bytes.
        QTest::newRow("whole emoji only") << emoji.repeated(100) << ".mp4" << emoji.repeated(62);
        // A folder has no extension, so the full 255 bytes are its own: 127 * 2 = 254.
        QTest::newRow("folder without tail") << QString(200, u'ö') << "" << QString(127, u'ö');
        // A lone surrogate reaches the disk as U+FFFD, three bytes: 83 * 3 + 4 = 253.
        QTest::newRow("lone surrogates")
            << QString(137, QChar(0xDFDF)) << ".mp4" << QString(83, QChar(0xDFDF));
    }
    void fitFileName() {
        QFETCH(QString, name);
        QFETCH(QString, tail);
        QFETCH(QString, expected);
        const QString out = detail::fitFileName(name, tail);
        QCOMPARE(out, expected);
        // Measured on the encoded bytes of the joined name, as that is what the file system
        // limits.
        QVERIFY(QFile::encodeName(out + tail).size() <= 255);
    }

    void layout_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<std::optional<QString>>("series");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example") << "/Users/nutzer/Downloads" << std::optional<QString>("Krimiserie")
                                 << "Der Fall: Teil 1/2"
                                 << "https://cdn.example/x/video.MP4?x=1"
                                 << "/Users/nutzer/Downloads/Kirondo/Krimiserie/Der Fall_ Teil 1_2.mp4";
        QTest::newRow("no series") << "/b" << std::optional<QString>() << "T"
                                   << "https://h/v.webm"
                                   << "/b/Kirondo/Sonstige/T.webm";
        // An empty series is treated like a missing one and goes to the collecting folder.
        QTest::newRow("empty series") << "/b" << std::optional<QString>("") << "T"
                                      << "https://h/v"
                                      << "/b/Kirondo/Sonstige/T.mp4";
        // Two blanks are not empty, so this series goes through the name rules, is trimmed to
        // nothing and gets the fallback word instead of the collecting folder.
        QTest::newRow("blank series") << "/b" << std::optional<QString>("  ") << ""
                                      << "https://h/v"
                                      << "/b/Kirondo/Video/Video.mp4";
        QTest::newRow("climbing series") << "/b" << std::optional<QString>("..") << ".."
                                         << "https://h/v"
                                         << "/b/Kirondo/Video/Video.mp4";
        QTest::newRow("slashes everywhere") << "/b" << std::optional<QString>("../../etc") << "/passwd"
                                            << "https://h/v.ts"
                                            << "/b/Kirondo/.._.._etc/_passwd.ts";
        // The base is joined as it stands, so its own slash gives a double one, which POSIX paths
        // treat as one.
        QTest::newRow("base ending in slash") << "/b/" << std::optional<QString>("S") << "T"
                                              << "https://h/v"
                                              << "/b//Kirondo/S/T.mp4";
    }
    void layout() {
        QFETCH(QString, base);
        QFETCH(std::optional<QString>, series);
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // Set before the manager's init() is awaited, so the folder is in place by the time the
        // manager asks for it.
        m_fakes.standardFolders->folder = base;
        DownloadManager manager;
        QCoro::waitFor(manager.init());
        QCOMPARE(manager._buildSavePath(title, series, url), expected);
    }

    void longNamesFitTheFileSystem_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("seriesStart");
        // The name rules cut both to 200 characters, which are still 400 bytes, so the byte limit
        // has to shorten them again.
        QTest::newRow("umlauts") << QString(250, u'ü') << QString(250, u'ß') << QString(100, u'ß');
        // Raw UTF-16 with surrogates out of place: each is written as U+FFFD.
        QString odd = "aro " + QString(62, QChar(0xDFDF)) + QString(75, u'$');
        // The series has 141 units, too few for the character limit, but 4 + 62 * 3 + 75 = 265
        // bytes. The cut therefore falls among the dollar signs, and the expected start is intact.
        QTest::newRow("lone surrogates")
            << QString(240, QChar(0xD800)) << odd << "aro " + QString(62, QChar(QChar::ReplacementCharacter));
    }
    void longNamesFitTheFileSystem() {
        QFETCH(QString, title);
        QFETCH(QString, series);
        QFETCH(QString, seriesStart);
        m_fakes.standardFolders->folder = "/b";
        DownloadManager manager;
        QCoro::waitFor(manager.init());
        const QString path = manager._buildSavePath(title, series, "https://h/v.mkv");
        const QStringList parts = path.split(u'/');
        // The leading slash gives an empty first part, followed by b, the program's folder, the
        // series and the file.
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[2], QString("Kirondo"));
        QVERIFY(QFile::encodeName(parts[3]).size() <= 255);
        QVERIFY(QFile::encodeName(parts[4]).size() <= 255);
        // The partial file beside it fits as well.
        QVERIFY(QFile::encodeName(parts[4] + DownloadManager::partSuffix()).size() <= 255);
        QVERIFY(parts[3].startsWith(seriesStart));
        // The extension must survive the shortening, so the cut has to be taken from the title.
        QVERIFY(parts[4].endsWith(".mkv"));
    }

private:
    Fakes m_fakes;
};

QTEST_GUILESS_MAIN(TestDownloadNames)
#include "test_download_names.moc"
