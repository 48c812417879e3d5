// Subtitles to SRT: WebVTT and TTML (EBU-TT) as the broadcasters publish
// them, told apart by their content; what cannot be converted says so.
#include "core/subtitles.h"

#include <QtTest>

using namespace kirondo;

// Each table row is a complete subtitle document passed to toSrt(), which picks the format from
// the bytes alone. The result is optional: converts() compares the exact SRT bytes, the other test
// expects no value.
class TestSubtitles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void converts_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("srt");

        // The byte order mark, NOTE and STYLE blocks, cue settings and the cue's own identifier
        // vanish, and numbering starts afresh. Voice and colour tags go but italics stay, entities
        // are decoded, CRLF becomes LF, and 00:04.250 gains its missing hours.
        QTest::newRow("webvtt with identifiers, settings, notes and markup")
            << QByteArray("\xEF\xBB\xBFWEBVTT - Tagesschau\r\n\r\n"
                          "NOTE made by hand\r\n\r\n"
                          "STYLE\r\n::cue { color: yellow }\r\n\r\n"
                          "1\r\n00:00:01.000 --> 00:00:03.500 align:start line:90%\r\n"
                          "<v Sprecher>Guten Abend,</v>\r\n<c.yellow>meine Damen &amp; Herren.</c>\r\n\r\n"
                          "00:04.250 --> 00:06.000\r\n<i>Musik</i> &lt;laut&gt;\r\n\r\n"
                          "01:02:03.004 --> 01:02:04.000\r\nSpät\r\n")
            << QByteArray("1\n00:00:01,000 --> 00:00:03,500\nGuten Abend,\nmeine Damen & Herren.\n\n"
                          "2\n00:00:04,250 --> 00:00:06,000\n<i>Musik</i> <laut>\n\n"
                          "3\n01:02:03,004 --> 01:02:04,000\nSpät\n\n");
        // Of four cues two survive: the one without text and the one that ends before it starts
        // are dropped. The rest are sorted by start time before they are numbered, so Eins becomes
        // 1.
        QTest::newRow("webvtt cues out of order, an empty and a backwards one")
            << QByteArray("WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nZwei\n\n"
                          "00:00:01.000 --> 00:00:02.000\nEins\n\n"
                          "00:00:03.000 --> 00:00:04.000\n\n\n"
                          "00:00:09.000 --> 00:00:08.000\nRückwärts\n")
            << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nEins\n\n"
                          "2\n00:00:05,000 --> 00:00:06,000\nZwei\n\n");
        // Indentation and runs of blanks collapse to single blanks, so only the br element makes a
        // line break. The italic style attribute turns into i tags.
        QTest::newRow("ebu-tt with prefixes, clock times, line breaks and italics")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\" "
                          "xmlns:tts=\"http://www.w3.org/ns/ttml#styling\" xml:lang=\"de\">\n"
                          "<tt:body><tt:div>\n"
                          "  <tt:p begin=\"00:00:01.200\" end=\"00:00:03.000\">\n"
                          "    <tt:span>Wir sehen uns</tt:span><tt:br/>\n"
                          "    <tt:span tts:fontStyle=\"italic\">morgen   wieder.</tt:span>\n"
                          "  </tt:p>\n"
                          "  <tt:p begin=\"00:00:04.000\" end=\"00:00:05.000\">Tsch&#252;ss &amp; gute "
                          "Nacht</tt:p>\n"
                          "</tt:div></tt:body></tt:tt>")
            << QByteArray("1\n00:00:01,200 --> 00:00:03,000\nWir sehen uns\n<i>morgen wieder.</i>\n\n"
                          "2\n00:00:04,000 --> 00:00:05,000\nTschüss & gute Nacht\n\n");
        // At 25 frames a second, frame 5 is 5/25 = 0.2 s, giving 1,200. 30000000 ticks at 10000000
        // a second are 3 s, and the duration of 1.5 s ends that cue at 4,500. Times inside the div
        // count from its begin: 10 s + 500 ms = 10,500.
        QTest::newRow("ttml with frames, ticks, offsets, durations and a timed div")
            << QByteArray("<tt xmlns=\"http://www.w3.org/ns/ttml\" "
                          "xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\" ttp:frameRate=\"25\" "
                          "ttp:tickRate=\"10000000\"><body>"
                          "<p begin=\"00:00:01:05\" end=\"00:00:02:00\">Bild</p>"
                          "<p begin=\"30000000t\" dur=\"1.5s\">Takt</p>"
                          "<div begin=\"10s\"><p begin=\"500ms\" end=\"1s\">Versetzt</p></div>"
                          "</body></tt>")
            << QByteArray("1\n00:00:01,200 --> 00:00:02,000\nBild\n\n"
                          "2\n00:00:03,000 --> 00:00:04,500\nTakt\n\n"
                          "3\n00:00:10,500 --> 00:00:11,000\nVersetzt\n\n");
        // The CRLF line ends must survive: SRT input is passed through byte for byte, not parsed
        // and written again.
        const QByteArray srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nSchon SRT\r\n";
        QTest::newRow("srt stays as it is") << srt << srt;
    }
    void converts() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, srt);
        const auto got = toSrt(input);
        // Has to come before the dereference below, which is undefined for an empty optional.
        QVERIFY(got);
        QCOMPARE(*got, srt);
    }

    void whatCannotBeConvertedSaysSo_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        // Markup alone is not enough to be taken for TTML.
        QTest::newRow("a web page") << QByteArray("<!DOCTYPE html><html><body>404</body></html>");
        QTest::newRow("webvtt without cues") << QByteArray("WEBVTT\n\nNOTE nothing here\n");
        // 61 is out of range for seconds, and with its only cue unusable the file has nothing to
        // convert.
        QTest::newRow("webvtt with bad times") << QByteArray("WEBVTT\n\n00:61.000 --> 00:62.000\nNein\n");
        // The p element is not closed, so the XML is not well-formed, although its times and text
        // are fine.
        QTest::newRow("broken ttml") << QByteArray("<tt><body><p begin=\"1s\" end=\"2s\">offen</body>");
        QTest::newRow("ttml with a bad time")
            << QByteArray("<tt><body><p begin=\"bald\" end=\"2s\">x</p></body></tt>");
        // Neither an end nor a duration is given, and no end time is made up for the cue.
        QTest::newRow("ttml without an end") << QByteArray("<tt><body><p begin=\"1s\">ewig</p></body></tt>");
        // The length is needed because the data starts with a zero byte, at which the constructor
        // would otherwise stop: 3 bytes plus 6 letters make 9.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02WEBVTT", 9);
    }
    void whatCannotBeConvertedSaysSo() {
        QFETCH(QByteArray, input);
        QVERIFY(!toSrt(input));
    }
};

QTEST_GUILESS_MAIN(TestSubtitles)
#include "test_subtitles.moc"
