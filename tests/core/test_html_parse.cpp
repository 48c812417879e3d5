// The about text's HTML reader: segments in document order for well-formed and
// malformed input, and large input read in one pass.
#include "core/html.h"

#include <QtTest>

using kirondo::detail::parse;
using kirondo::detail::Seg;

// Feeds HTML to parse and compares the flat list of segments it returns: text, heading, rule or
// link, in document order. Small inputs pin how each form of markup is read, including broken
// ones, and large ones made of a repeated unit check that the count and the content hold over
// about a million characters. The macro lets a list of segments be a table column, and the small
// builders below keep the expected lists short.
Q_DECLARE_METATYPE(QList<Seg>)

namespace {

// One builder for each kind of segment; only the link carries an address.
Seg t(const QString &text) { return {QStringLiteral("t"), text, {}}; }
Seg h(const QString &text) { return {QStringLiteral("h"), text, {}}; }
Seg hr() { return {QStringLiteral("hr"), {}, {}}; }
Seg a(const QString &text, const QString &href) { return {QStringLiteral("a"), text, href}; }

// Renders segments as kind[text|address] for the failure message. The three values go into one arg
// call, so a percent sign and digit inside a text are not taken for a placeholder.
QString describe(const QList<Seg> &segs) {
    QStringList parts;
    for (const auto &s : segs)
        parts << QStringLiteral("%1[%2|%3]").arg(s.kind, s.text, s.href);
    return parts.join(u' ');
}

} // namespace

class TestHtmlParse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parses_data();
    void parses();
    void largeInput_data();
    void largeInput();
};

void TestHtmlParse::parses_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QList<Seg>>("expected");

    QTest::newRow("empty") << QString() << QList<Seg>{};
    // Text is trimmed first, and a run with nothing left gives no segment.
    QTest::newRow("only white space") << QStringLiteral(" \n\t ") << QList<Seg>{};
    QTest::newRow("heading, paragraph, rule, link")
        << QStringLiteral("<h1>Über uns</h1>\n<p>Kirondo durchsucht Mediatheken.</p>\n<hr>\n"
                          "<p><a href=\"https://kirondo.app\">Webseite</a></p>")
        << QList<Seg>{h(u"Über uns"_qs), t(u"Kirondo durchsucht Mediatheken."_qs), hr(),
                      a(u"Webseite"_qs, u"https://kirondo.app"_qs)};
    // A heading ends at the closing tag of any of the three levels, in either letter case.
    QTest::newRow("upper-case heading, closed by another level")
        << QStringLiteral("<H2>Groß</h3>Text") << QList<Seg>{h(u"Groß"_qs), t(u"Text"_qs)};
    QTest::newRow("heading with attributes, mixed-case closing tag")
        << QStringLiteral("<h3 class=\"x\">Klein</H1>") << QList<Seg>{h(u"Klein"_qs)};
    QTest::newRow("all three levels")
        << QStringLiteral("<h1>A</h1><h2>B</h2><h3>C</h3>") << QList<Seg>{h(u"A"_qs), h(u"B"_qs), h(u"C"_qs)};
    // The fourth level is not a heading here, so its closing tag is dropped from the content like
    // any other tag, and the heading runs on to the next valid one.
    QTest::newRow("closing tag of a fourth level does not close")
        << QStringLiteral("<h1>A</h4>B</h2>C") << QList<Seg>{h(u"AB"_qs), t(u"C"_qs)};
    // Differs from plain text, where a blank run gives no segment.
    QTest::newRow("empty heading kept") << QStringLiteral("<h1> </h1>") << QList<Seg>{h(QString())};
    // Closing link tags are matched in lower case only, unlike those of headings. The link
    // therefore counts as unclosed and its content becomes text.
    QTest::newRow("upper-case closing link tag") << QStringLiteral("<a href=\"https://x.de\">Link</A> danach")
                                                 << QList<Seg>{t(u"Link"_qs), t(u"danach"_qs)};
    // Outside headings and links each tag ends the current run, so the bold word is a segment of
    // its own and the blanks around it are trimmed away.
    QTest::newRow("words joined across a bold tag")
        << QStringLiteral("Ein <b>fettes</b> Wort")
        << QList<Seg>{t(u"Ein"_qs), t(u"fettes"_qs), t(u"Wort"_qs)};
    // With no greater-than to end the tag there is nothing more to read, so the rest of the input
    // is left out.
    QTest::newRow("unterminated tag ends the parse")
        << QStringLiteral("Vorher <b Nachher") << QList<Seg>{t(u"Vorher"_qs)};
    QTest::newRow("less-than without greater-than") << QStringLiteral("<h1>Preis</h1>weniger als < 5 Euro")
                                                    << QList<Seg>{h(u"Preis"_qs), t(u"weniger als"_qs)};
    QTest::newRow("unterminated rule at the end") << QStringLiteral("Text<hr") << QList<Seg>{t(u"Text"_qs)};
    // An opening tag without its end is skipped alone, and what follows is read as if the tag were
    // not there.
    QTest::newRow("heading without closing tag reads as text")
        << QStringLiteral("<h1>Titel ohne Ende<p>Absatz</p>")
        << QList<Seg>{t(u"Titel ohne Ende"_qs), t(u"Absatz"_qs)};
    QTest::newRow("link without closing tag reads as text")
        << QStringLiteral("<a href=\"https://x.de\">Nur Text") << QList<Seg>{t(u"Nur Text"_qs)};
    QTest::newRow("entities stay literal")
        << QStringLiteral("<h2>Tom &amp; Jerry</h2>Preis &lt; 5&nbsp;&euro;")
        << QList<Seg>{h(u"Tom &amp; Jerry"_qs), t(u"Preis &lt; 5&nbsp;&euro;"_qs)};
    QTest::newRow("address keeps its letter case")
        << QStringLiteral("<a href=\"https://Example.org/Pfad/Datei.HTML?Q=Ab\">X</a>")
        << QList<Seg>{a(u"X"_qs, u"https://Example.org/Pfad/Datei.HTML?Q=Ab"_qs)};
    QTest::newRow("upper-case tag and attribute, single quotes")
        << QStringLiteral("<A HREF='mailto:Info@Kirondo.app'>Post</a>")
        << QList<Seg>{a(u"Post"_qs, u"mailto:Info@Kirondo.app"_qs)};
    // The link keeps its kind, and a missing address is given as an empty one.
    QTest::newRow("link without address")
        << QStringLiteral("<a name=\"oben\">Anker</a>") << QList<Seg>{a(u"Anker"_qs, QString())};
    // A link is recognised by the letter and the white space after it, so the bare tag is skipped
    // and its content is text.
    QTest::newRow("link tag without space is dropped")
        << QStringLiteral("<a>Text</a>") << QList<Seg>{t(u"Text"_qs)};
    // Tags inside are removed before trimming, so the inner text stays one segment with its single
    // blanks.
    QTest::newRow("nested tags inside heading and link")
        << QStringLiteral("<h2><b>Fett</b> und <i>kursiv</i></h2><a href='https://x.de'> <b>Hier</b> </a>")
        << QList<Seg>{h(u"Fett und kursiv"_qs), a(u"Hier"_qs, u"https://x.de"_qs)};
    QTest::newRow("link inside heading")
        << QStringLiteral("<h1>Seite <a href=\"u\">B</a></h1>") << QList<Seg>{h(u"Seite B"_qs)};
    // In loose text such a sign ends the parse. Inside a closed heading it has no greater-than
    // after it in the content and is kept.
    QTest::newRow("less-than inside heading stays")
        << QStringLiteral("<h1>a < b</h1>") << QList<Seg>{h(u"a < b"_qs)};
    QTest::newRow("rule forms") << QStringLiteral("<HR/><hr class=\"d\">") << QList<Seg>{hr(), hr()};
    // Comments get no treatment of their own: the first greater-than ends the tag, and the
    // remainder appears as text.
    QTest::newRow("comment dropped up to its first greater-than")
        << QStringLiteral("<!-- a > b -->Text") << QList<Seg>{t(u"b -->Text"_qs)};
    QTest::newRow("line breaks inside text kept, ends trimmed")
        << QStringLiteral("  \n Zeile 1\nZeile 2 \n<br>") << QList<Seg>{t(u"Zeile 1\nZeile 2"_qs)};
    QTest::newRow("unicode white space trimmed")
        << QStringLiteral("\u00A0\u2003Text\u2009\u3000") << QList<Seg>{t(u"Text"_qs)};
    QTest::newRow("stray closing tags dropped")
        << QStringLiteral("</h1></a></p>Rest") << QList<Seg>{t(u"Rest"_qs)};
}

void TestHtmlParse::parses() {
    QFETCH(QString, html);
    QFETCH(QList<Seg>, expected);
    const auto got = parse(html);
    // Equality is tested by hand so that both lists can be printed in readable form.
    QVERIFY2(got == expected, qPrintable(u"got: "_qs + describe(got) + u"\nwant: "_qs + describe(expected)));
}

// About 1 MB of text each. A parser that rescans the rest of the text for every
// unclosed opening tag would take minutes on the repeated ones.
void TestHtmlParse::largeInput_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("segsPerUnit");
    QTest::addColumn<QList<Seg>>("firstSegs");

    // Seven segments for each unit: the heading, three runs of text, the link, the full stop and
    // the rule. Only the first five are compared in detail.
    QTest::newRow("ordinary document")
        << QStringLiteral(
               "<h2>Titel</h2><p>Ein <b>Absatz</b> mit <a href=\"https://x.de/A\">Link</a>.</p><hr>")
        << 7
        << QList<Seg>{h(u"Titel"_qs), t(u"Ein"_qs), t(u"Absatz"_qs), t(u"mit"_qs),
                      a(u"Link"_qs, u"https://x.de/A"_qs)};
    QTest::newRow("headings never closed") << QStringLiteral("<h1>x") << 1 << QList<Seg>{t(u"x"_qs)};
    QTest::newRow("links never closed") << QStringLiteral("<a href='u'>x") << 1 << QList<Seg>{t(u"x"_qs)};
    QTest::newRow("links closed in upper case")
        << QStringLiteral("<a href='u'>x</A>") << 1 << QList<Seg>{t(u"x"_qs)};
    // Neither tag has a closing partner or any text, so the whole input gives no segment.
    QTest::newRow("unclosed headings inside a heading") << QStringLiteral("<h2><h1>") << 0 << QList<Seg>{};
}

void TestHtmlParse::largeInput() {
    QFETCH(QString, unit);
    QFETCH(int, segsPerUnit);
    QFETCH(QList<Seg>, firstSegs);

    // The division rounds down, so one more unit is added to reach the size: with 5 characters
    // 209715 + 1 units make 1048580.
    const int units = int((1 << 20) / unit.size()) + 1;
    QString html;
    html.reserve(units * unit.size() + 8);
    for (int i = 0; i < units; ++i)
        html += unit;
    QVERIFY(html.size() >= (1 << 20));

    const auto segs = parse(html);
    // An exact count shows that no unit was lost or merged with its neighbour.
    QCOMPARE(segs.size(), qsizetype(units) * segsPerUnit);
    QCOMPARE(segs.mid(0, firstSegs.size()), firstSegs);
    // The last segment must equal the last one of the first unit, which shows the reader is still
    // in step at the end. With no segments the index would be -1, hence the condition.
    if (segsPerUnit > 0) QCOMPARE(segs.last(), segs.at(segsPerUnit - 1));
}

QTEST_GUILESS_MAIN(TestHtmlParse)
#include "test_html_parse.moc"
