// The About screen: the fallback panel, the blocks of a rendered about text,
// its geometry and colours in both brightnesses, and which links open.
#include "core/ads.h"
#include "support/fakes.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/screens/about/about_view.h"
#include "ui/screens/about/html.h"
#include "ui/theme/theme.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

// Replaces the whole ad configuration with defaults plus this text. It touches no view, so call it
// before shownView(), or call rebuild() on an existing view afterwards, as keyboardLinks does.
void setAbout(const QString &html) {
    AdConfig cfg;
    cfg.about_html = html;
    Ads::setCfgForTesting(cfg);
}

// Flattens the parsed blocks into one string each, so a whole document compares in one step. Runs
// are joined without a separator and link runs get brackets: the runs "Schreib uns:", the link
// "Post" and ", oder nicht." become "p:Schreib uns:[Post], oder nicht.".
QStringList describe(const Html &h) {
    QStringList out;
    for (int i = 0; i < h.blockCount(); ++i) {
        switch (h.blockKind(i)) {
        case Html::BlockKind::rule:
            out << u"hr"_qs;
            break;
        case Html::BlockKind::heading:
            out << u"h:"_qs + h.blockText(i);
            break;
        case Html::BlockKind::paragraph: {
            QString p = u"p:"_qs;
            for (const auto &r : h.blockRuns(i))
                p += r.link ? u"["_qs + r.text + u"]"_qs : r.text;
            out << p;
            break;
        }
        }
    }
    return out;
}

// Counts exact matches without tolerance, so blended pixels at glyph edges do not count. That is
// why the callers ask for a minimum with text and for an exact number with filled shapes such as
// the rule.
int countColor(const QImage &img, const QColor &c) {
    const QRgb want = c.rgb();
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        // Reading a scan line as QRgb needs 32 bits per pixel, so callers convert to Format_RGB32
        // first. The mask below drops the top byte and compares red, green and blue alone.
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            n += (line[x] & 0xFFFFFF) == (want & 0xFFFFFF);
    }
    return n;
}

// A shown view, laid out.
std::unique_ptr<AboutView> shownView(int width = 1000, int height = 700) {
    auto v = std::make_unique<AboutView>();
    v->resize(width, height);
    v->show();
    // A window that is not exposed in time gives a warning and the test goes on; a failure that
    // follows may stem from this.
    if (!QTest::qWaitForWindowExposed(v.get())) qWarning("window not exposed");
    // Delivers the pending resize and layout events, so that callers can read geometry right away.
    QCoreApplication::processEvents();
    return v;
}

// Presses Tab on the focus widget until `target` has the focus; false when it
// never does within a few presses.
bool tabTo(QWidget *target) {
    // The focus widget is read again for each press because every Tab may move it. Something must
    // already have the focus, so callers wait for an active window and focus the scroll area
    // first. A target that already has the focus gets no key press.
    for (int i = 0; i < 8 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and, for those with a _data()
// partner, around each row. Every row thus builds its own view.
class TestAboutView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The fakes are installed before a view exists, and the theme starts light because several
    // tests build a light view and then switch it.
    void init() {
        m_fakes = test::installFakes();
        kAppTheme().set(AppTheme::light);
    }
    // The configuration and the theme are shared by the whole process and outlive the view, so
    // both are put back. This also runs after a failed check.
    void cleanup() {
        Ads::setCfgForTesting(AdConfig{});
        kAppTheme().set(AppTheme::light);
    }

    void fallbackForEmptyText();
    void blocks_data();
    void blocks();
    void textBox_data();
    void textBox();
    void colours_data();
    void colours();
    void brightnessKeepsScroll();
    void linkClick_data();
    void linkClick();
    void pointerOverLinks();
    void largeText();
    void keyboardLinks();
    void keyboardScrollsLinkIntoView();
    void focusRing();

private:
    // Kept so that a test can make the URL opener fail and read which addresses reached it.
    test::Fakes m_fakes;
};

// An empty about text gives neither scroll area nor Html widget; the body itself is the fallback
// panel. blocks() checks the opposite case.
void TestAboutView::fallbackForEmptyText() {
    setAbout(QString());
    auto v = shownView();
    QCOMPARE(v->title(), u"Über Kirondo"_qs);
    QVERIFY(!v->leading());
    QVERIFY(v->actions().isEmpty());
    QVERIFY(!v->scroll());
    QVERIFY(v->findChildren<Html *>().isEmpty());
    QCOMPARE(v->body()->objectName(), u"aboutFallback"_qs);

    auto *logo = v->body()->findChild<KirondoLogo *>();
    QVERIFY(logo);
    QCOMPARE(logo->logoSize(), 72.0);
    QCOMPARE(logo->color(), QColor(0x1A, 0x1A, 0x1A));
    QStringList texts;
    for (auto *l : v->body()->findChildren<QLabel *>()) {
        QCOMPARE(l->textFormat(), Qt::PlainText);
        texts << l->text();
    }
    // Compares order as well as content, which also settles that there are exactly two labels,
    // name first. The indexed accesses below depend on that, since a failed check leaves the
    // function.
    QCOMPARE(texts, (QStringList{u"Kirondo"_qs, u"Suchmaschine für Mediatheken"_qs}));
    // Top to bottom: logo, name, tagline, centred.
    auto labels = v->body()->findChildren<QLabel *>();
    QVERIFY(logo->geometry().bottom() < labels[0]->geometry().top());
    QVERIFY(labels[0]->geometry().bottom() < labels[1]->geometry().top());
    // One pixel of slack covers the integer halving of odd widths.
    QVERIFY(qAbs(logo->geometry().center().x() - v->body()->width() / 2) <= 1);

    // The logo follows the brightness.
    kAppTheme().set(AppTheme::dark);
    // Looked up again because a theme change may replace the widgets, which would leave the old
    // pointer dangling.
    logo = v->body()->findChild<KirondoLogo *>();
    QVERIFY(logo);
    QCOMPARE(logo->color(), QColor(Qt::white));
}

// Expected values use the notation of describe(). The rows pin down a small tag scanner rather
// than full HTML: text pieces lose the white space at their ends, and unknown or unmatched tags
// are skipped without breaking the paragraph.
void TestAboutView::blocks_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("heading, paragraph, rule, link: four blocks")
        << u"<h1>Über uns</h1><p>Kirondo durchsucht Mediatheken.</p><hr><p><a href=\"https://kirondo.app\">Webseite</a></p>"_qs
        << QStringList{u"h:Über uns"_qs, u"p:Kirondo durchsucht Mediatheken."_qs, u"hr"_qs,
                       u"p:[Webseite]"_qs};
    QTest::newRow("runs of a paragraph join, links among them")
        << u"<p>Schreib uns: <a href='mailto:a@b.de'>Post</a>, oder nicht.</p>"_qs
        << QStringList{u"p:Schreib uns:[Post], oder nicht."_qs};
    // The pieces "Ein", "fettes" and "Wort" are trimmed one by one and then joined, so the spaces
    // around the bold tag vanish.
    QTest::newRow("words joined across a bold tag")
        << u"Ein <b>fettes</b> Wort"_qs << QStringList{u"p:EinfettesWort"_qs};
    // Paragraph and line break tags end nothing, so "Eins", "Zwei" and "Drei" share one block. The
    // heading closes it, and "Vier" starts a new one.
    QTest::newRow("only headings, rules and the end close a paragraph")
        << u"<p>Eins</p><p>Zwei</p><br>Drei<h3>Ende</h3>Vier"_qs
        << QStringList{u"p:EinsZweiDrei"_qs, u"h:Ende"_qs, u"p:Vier"_qs};
    QTest::newRow("case-insensitive heading, another level closes")
        << u"<H2>Groß</h3>Text"_qs << QStringList{u"h:Groß"_qs, u"p:Text"_qs};
    // The closing link tag is matched by case, unlike heading tags. Without a match no link run
    // results, and the text joins what follows.
    QTest::newRow("upper-case closing link tag leaves plain text")
        << u"<a href=\"https://x.de\">Link</A> danach"_qs << QStringList{u"p:Linkdanach"_qs};
    // A less-than sign with no greater-than sign after it drops the rest: " 5 Euro" is lost, and
    // the text before it is kept and trimmed.
    QTest::newRow("unterminated less-than ends the text")
        << u"<h1>Preis</h1>weniger als < 5 Euro"_qs << QStringList{u"h:Preis"_qs, u"p:weniger als"_qs};
    QTest::newRow("heading without closing tag is text")
        << u"<h1>Titel<p>Absatz</p>"_qs << QStringList{u"p:TitelAbsatz"_qs};
    // Entities are not decoded, neither here nor in link addresses; see the matching row in
    // linkClick_data().
    QTest::newRow("entities and markup-looking text stay literal")
        << u"<p>Tom &amp; Jerry &lt;b&gt;fett&lt;/b&gt;</p>"_qs
        << QStringList{u"p:Tom &amp; Jerry &lt;b&gt;fett&lt;/b&gt;"_qs};
    QTest::newRow("rules between headings")
        << u"<hr><h1>A</h1><hr/><h2>B</h2>"_qs << QStringList{u"hr"_qs, u"h:A"_qs, u"hr"_qs, u"h:B"_qs};
    // The text is not empty, so blocks() still expects a scroll area and an Html widget, here with
    // zero blocks.
    QTest::newRow("tags only: nothing to show") << u"<p></p><br>"_qs << QStringList{};
}

void TestAboutView::blocks() {
    QFETCH(QString, html);
    QFETCH(QStringList, expected);
    setAbout(html);
    auto v = shownView();
    QVERIFY(v->scroll()); // a non-empty text never shows the fallback
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    QCOMPARE(describe(*h), expected);
    // Blocks stack top to bottom.
    for (int i = 1; i < h->blockCount(); ++i)
        QVERIFY(h->blockRect(i).top() > h->blockRect(i - 1).top());
}

void TestAboutView::textBox_data() {
    QTest::addColumn<int>("viewWidth");
    QTest::newRow("wide: 760 and centred") << 1200;
    QTest::newRow("narrow: full width") << 500;
}

void TestAboutView::textBox() {
    QFETCH(int, viewWidth);
    // The thirty extra sections make the box taller than the 600 pixel window; otherwise there
    // would be no scroll range to check below.
    QString more;
    for (int i = 0; i < 30; ++i)
        more += u"<h2>Abschnitt</h2><p>Ein Absatz, der bei schmalem Fenster umbricht.</p>"_qs;
    setAbout(u"<h1>Titel</h1><p>Text</p><hr><p>Mehr</p>"_qs + more);
    auto v = shownView(viewWidth, 600);
    auto *box = v->findChild<QWidget *>(u"aboutBox"_qs);
    auto *h = v->findChild<Html *>();
    QVERIFY(box && h);
    // Measured on the viewport and not on the view, because a scroll bar may take part of the
    // width.
    const int avail = v->scroll()->viewport()->width();
    // With 1200 pixels available the box is 760 wide at x = 220, and the text inside is 760 - 56 =
    // 704 wide, 28 from each side. Below 760 the box takes all the width there is.
    QCOMPARE(box->width(), qMin(760, avail));
    QVERIFY(qAbs(box->x() - (avail - box->width()) / 2) <= 1);
    QCOMPARE(h->x(), 28);
    QCOMPARE(h->y(), 28);
    QCOMPARE(h->width(), box->width() - 56);
    QCOMPARE(box->height(), h->height() + 56);
    // The widget is exactly as tall as its text needs at this width, so nothing is cut off and no
    // gap is left.
    QCOMPARE(h->height(), h->heightForWidth(h->width()));
    // The whole box scrolls into view, and no further.
    auto *bar = v->scroll()->verticalScrollBar();
    QCOMPARE(bar->maximum(), box->height() - v->scroll()->viewport()->height());

    // Heading 4 above and 8 below its text; rule 16, 1, 16; paragraph lines
    // 1.6 × 14 with 8 below.
    QCOMPARE(h->blockRect(2).height(), 33);
    // Block 1 is a single line: 1.6 × 14 = 22.4, plus 8 makes 30.4, which may round to 30 or 31.
    const int para = h->blockRect(1).height();
    QVERIFY2(para >= 30 && para <= 31, qPrintable(QString::number(para)));
    QVERIFY(h->blockRect(0).height() > 4 + 22 + 8 - 1);
}

// The link colour has no column because colours() expects the same accent in both brightnesses.
void TestAboutView::colours_data() {
    QTest::addColumn<bool>("darkMode");
    QTest::addColumn<QColor>("heading");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("rule");
    QTest::newRow("light") << false << QColor(0x1A, 0x1A, 0x1A) << QColor(0x3A, 0x3A, 0x3C)
                           << QColor(0xD4, 0xD4, 0xD8);
    QTest::newRow("dark") << true << QColor(Qt::white) << QColor(0xC8, 0xC8, 0xCC)
                          << QColor(0x3A, 0x3A, 0x3A);
}

// Rendered pixels: the heading, text, link underline and rule colours of the
// brightness. The view is built light and switched, so re-styling is covered.
void TestAboutView::colours() {
    QFETCH(bool, darkMode);
    QFETCH(QColor, heading);
    QFETCH(QColor, text);
    QFETCH(QColor, rule);
    setAbout(u"<h1>WWWW MMMM</h1><p>WWWW MMMM <a href='https://x.de'>Verweis</a></p><hr>"_qs);
    auto v = shownView();
    kAppTheme().set(darkMode ? AppTheme::dark : AppTheme::light);
    QCoreApplication::processEvents();
    // Fetched after the switch, since a brightness change destroys the earlier Html widget.
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    // The grab is in device pixels while block rectangles are in widget coordinates; cutting
    // regions out by block needs a device pixel ratio of 1.
    const QImage img = h->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Setting ABOUT_SAVE keeps the rendered picture for a look by eye; the name ends in 0 for
    // light and 1 for dark.
    if (qEnvironmentVariableIsSet("ABOUT_SAVE")) img.save(u"/tmp/about_colours_%1.png"_qs.arg(darkMode));
    const auto region = [&](int block) { return img.copy(h->blockRect(block)); };
    QVERIFY(countColor(region(0), heading) > 20);
    QVERIFY(countColor(region(1), text) > 10);
    QVERIFY(countColor(region(1), QColor(0x25, 0x63, 0xEB)) > 20); // underline at least
    QCOMPARE(countColor(region(0), text), 0);
    // A total equal to the width fits a line one pixel high. The next check finds all of those
    // pixels in row 16, below the 16 pixels of space, so none can lie elsewhere in the block.
    QCOMPARE(countColor(region(2), rule), h->width());
    QCOMPARE(countColor(region(2).copy(0, 16, h->width(), 1), rule), h->width());
}

// A brightness change rebuilds the text in the new colours where the reader was.
void TestAboutView::brightnessKeepsScroll() {
    QString html;
    for (int i = 0; i < 60; ++i)
        html += u"<h2>Abschnitt</h2><p>Absatz</p>"_qs;
    setAbout(html);
    auto v = shownView(1000, 500);
    auto *bar = v->scroll()->verticalScrollBar();
    // Makes sure 600 is within range; setValue() would otherwise clamp it and the comparison at
    // the end would fail for the wrong reason.
    QVERIFY(bar->maximum() > 600);
    bar->setValue(600);
    // A QPointer turns null once its object is destroyed. No events are processed between the
    // switch and the check, so the old widget has to be deleted at once and not through
    // deleteLater().
    QPointer<Html> before = v->findChild<Html *>();
    QVERIFY(before);
    kAppTheme().set(AppTheme::dark);
    QVERIFY(!before); // rebuilt, not re-coloured in place
    QVERIFY(v->findChild<Html *>());
    // The scroll range is known only after the new text is laid out, so this retries while events
    // run. The bar is fetched anew in case it was replaced too.
    QTRY_COMPARE(v->scroll()->verticalScrollBar()->value(), 600);
}

// "opens" tells whether the address must reach the opener, not whether opening succeeds. With
// "openerFails" the fake reports failure, yet the attempt is still recorded.
void TestAboutView::linkClick_data() {
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("openerFails");
    QTest::newRow("https, letter case kept") << u"https://Example.org/Pfad/Seite.HTML"_qs << true << false;
    QTest::newRow("http") << u"http://kirondo.app/"_qs << true << false;
    QTest::newRow("mailto") << u"mailto:Info@Kirondo.app"_qs << true << false;
    QTest::newRow("upper-case scheme") << u"HTTPS://kirondo.app"_qs << true << false;
    QTest::newRow("entity kept in address") << u"https://x.de/?a=1&amp;b=2"_qs << true << false;
    QTest::newRow("opener fails silently") << u"https://kirondo.app"_qs << true << true;
    QTest::newRow("javascript") << u"javascript:alert(1)"_qs << false << false;
    QTest::newRow("file") << u"file:///etc/passwd"_qs << false << false;
    QTest::newRow("ftp") << u"ftp://x.de/f"_qs << false << false;
    QTest::newRow("custom scheme") << u"kirondo-app://open"_qs << false << false;
    QTest::newRow("relative") << u"/impressum"_qs << false << false;
    QTest::newRow("empty") << QString() << false << false;
    // An allowed scheme is not enough: a web address also needs a host.
    QTest::newRow("web address without host") << u"https:///pfad"_qs << false << false;
    QTest::newRow("not a valid address") << u"http://exa mple.org/"_qs << false << false;
}

void TestAboutView::linkClick() {
    QFETCH(QString, href);
    QFETCH(bool, opens);
    QFETCH(bool, openerFails);
    m_fakes.urlOpener->fail = openerFails;
    setAbout(u"<p>Mehr unter <a href=\""_qs + href + u"\">diesem Verweis</a></p>"_qs);
    auto v = shownView();
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    // Holds for refused addresses too: they are shown as links, and the address is judged on
    // activation, not while parsing.
    QCOMPARE(describe(*h), QStringList{u"p:Mehr unter[diesem Verweis]"_qs});

    // A click on the plain text opens nothing.
    QTest::mouseClick(h, Qt::LeftButton, {}, h->runCenter(0, 0));
    QVERIFY(m_fakes.urlOpener->opened.isEmpty());

    const QPoint at = h->runCenter(0, 1);
    QVERIFY(!at.isNull());
    // runAt() is the inverse of runCenter(). Both use block and run indices, so {0, 1} is the
    // second run of the first block.
    QCOMPARE(h->runAt(at), (std::pair{0, 1}));
    QTest::mouseClick(h, Qt::LeftButton, {}, at);
    if (opens) {
        // The list must hold this one address, so a double opening fails as well. The encoded
        // strings are compared in addition, to catch a change in percent-encoding.
        QCOMPARE(m_fakes.urlOpener->opened, QList<QUrl>{QUrl(href)});
        QCOMPARE(m_fakes.urlOpener->opened.first().toString(QUrl::FullyEncoded),
                 QUrl(href).toString(QUrl::FullyEncoded));
    } else {
        QVERIFY(m_fakes.urlOpener->opened.isEmpty());
    }
    // A right click never opens.
    m_fakes.urlOpener->opened.clear();
    QTest::mouseClick(h, Qt::RightButton, {}, at);
    QVERIFY(m_fakes.urlOpener->opened.isEmpty());
}

void TestAboutView::pointerOverLinks() {
    setAbout(u"<p>Text <a href='https://x.de'>Verweis</a></p><h2>Titel</h2>"_qs);
    auto v = shownView();
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    // The pointer goes link, text, link, heading, so each check needs a change of shape and none
    // can pass on a cursor left from the step before.
    QTest::mouseMove(h, h->runCenter(0, 1));
    QTRY_COMPARE(h->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(h, h->runCenter(0, 0));
    QTRY_COMPARE(h->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(h, h->runCenter(0, 1));
    QTRY_COMPARE(h->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(h, h->runCenter(1, 0));
    QTRY_COMPARE(h->cursor().shape(), Qt::ArrowCursor);
}

// About 1 MB of about text builds, lays out and scrolls to its end.
void TestAboutView::largeText() {
    const QString unit =
        u"<h2>Titel</h2><p>Ein <b>Absatz</b> mit <a href=\"https://x.de\">Link</a>.</p><hr>"_qs;
    QString html;
    while (html.size() < (1 << 20))
        html += unit;
    // The loop adds whole units, so the division is exact. A unit has 79 characters, which gives
    // 13274 units.
    const int units = int(html.size() / unit.size());
    setAbout(html + u"<h1>Ende</h1>"_qs);
    auto v = shownView();
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    // Each unit makes a heading, a paragraph and a rule, and the final heading adds one: 13274 × 3
    // + 1 = 39823 blocks.
    QCOMPARE(h->blockCount(), units * 3 + 1);
    QCOMPARE(h->blockText(h->blockCount() - 1), u"Ende"_qs);
    auto *bar = v->scroll()->verticalScrollBar();
    // By the sizes checked in textBox(), a unit is at least 34 + 30 + 33 = 97 pixels high, so the
    // text comes to well over a million.
    QVERIFY(bar->maximum() > 1000000);
    bar->setValue(bar->maximum());
    QVERIFY(!v->scroll()->grab().isNull());
}

// Tab and Shift+Tab step through the links and then leave; Return, Enter and
// Space open the focused one the way a click does.
void TestAboutView::keyboardLinks() {
    // Runs count plain text too: block 0 holds "Vorher", "Eins", "Mitte" and "Zwei", so its links
    // are {0, 1} and {0, 3}. Block 1 is the heading, and "Drei" is {2, 0}.
    setAbout(u"<p>Vorher <a href='https://eins.de/'>Eins</a> Mitte <a href='javascript:alert(1)'>Zwei</a></p>"
             u"<h2>Titel</h2><p><a href='mailto:post@kirondo.app'>Drei</a></p>"_qs);
    auto v = shownView();
    // Key events and focus changes need an active window; being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(v.get()));
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    QCOMPARE(h->linkCount(), 3);
    // Tab can focus the text but a click cannot, which is what the hasFocus() check after the
    // click relies on.
    QCOMPARE(h->focusPolicy(), Qt::TabFocus);
    QVERIFY(h->accessibleName().startsWith(h->blockText(0)));

    // A click opens without taking the focus.
    QTest::mouseClick(h, Qt::LeftButton, {}, h->runCenter(0, 1));
    QCOMPARE(m_fakes.urlOpener->opened, QList<QUrl>{QUrl(u"https://eins.de/"_qs)});
    QVERIFY(!h->hasFocus());
    m_fakes.urlOpener->opened.clear();

    v->scroll()->setFocus();
    QVERIFY(tabTo(h));
    QCOMPARE(h->focusedLink(), (std::pair{0, 1}));
    QCOMPARE(h->accessibleName(), u"Verweis: Eins"_qs);
    QTest::keyClick(h, Qt::Key_Return);
    QCOMPARE(m_fakes.urlOpener->opened, QList<QUrl>{QUrl(u"https://eins.de/"_qs)});

    // The widget handles Tab itself while links remain: the Qt focus stays on it and only the
    // focused link moves.
    QTest::keyClick(h, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), h);
    QCOMPARE(h->focusedLink(), (std::pair{0, 3}));
    // A refused address opens nothing by keyboard either.
    QTest::keyClick(h, Qt::Key_Return);
    QTest::keyClick(h, Qt::Key_Space);
    // Still just the entry from "Eins"; Return and Space on the refused address added nothing.
    QCOMPARE(m_fakes.urlOpener->opened.size(), 1);

    QTest::keyClick(h, Qt::Key_Tab);
    QCOMPARE(h->focusedLink(), (std::pair{2, 0}));
    // The Enter key of the number pad carries KeypadModifier, which must not count as a modifier
    // the way Control does below.
    QTest::keyClick(h, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(m_fakes.urlOpener->opened,
             (QList<QUrl>{QUrl(u"https://eins.de/"_qs), QUrl(u"mailto:post@kirondo.app"_qs)}));
    // With a modifier Return is not an activation.
    QTest::keyClick(h, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_fakes.urlOpener->opened.size(), 2);

    // After the last link the focus leaves the text.
    QTest::keyClick(h, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != h);
    // The pair {-1, -1} stands for no focused link, and the accessible name goes back from the
    // link to the text.
    QCOMPARE(h->focusedLink(), (std::pair{-1, -1}));
    QVERIFY(h->accessibleName().startsWith(h->blockText(0)));

    // Shift+Tab comes back to the last link and walks backwards.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), h);
    QCOMPARE(h->focusedLink(), (std::pair{2, 0}));
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, so both forms are
    // tried.
    QTest::keyClick(h, Qt::Key_Backtab);
    QCOMPARE(h->focusedLink(), (std::pair{0, 3}));
    QTest::keyClick(h, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(h->focusedLink(), (std::pair{0, 1}));
    QTest::keyClick(h, Qt::Key_Space);
    QCOMPARE(m_fakes.urlOpener->opened.size(), 3);
    QCOMPARE(m_fakes.urlOpener->opened.last(), QUrl(u"https://eins.de/"_qs));
    QTest::keyClick(h, Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() != h);

    // A text without links is no focus stop.
    setAbout(u"<h1>Nur Text</h1><p>Ohne Verweis</p>"_qs);
    // The view does not notice the new configuration by itself. The rebuild makes the earlier Html
    // pointer unusable, so the widget is looked up again.
    v->rebuild();
    auto *plain = v->findChild<Html *>();
    QVERIFY(plain);
    QCOMPARE(plain->linkCount(), 0);
    QCOMPARE(plain->focusPolicy(), Qt::NoFocus);
}

// A link reached by keyboard is scrolled into view, down and back up.
void TestAboutView::keyboardScrollsLinkIntoView() {
    QString html = u"<p><a href='https://oben.de'>Oben</a></p>"_qs;
    for (int i = 0; i < 60; ++i)
        html += u"<h2>Abschnitt</h2><p>Absatz</p>"_qs;
    html += u"<p><a href='https://unten.de'>Unten</a></p>"_qs;
    setAbout(html);
    auto v = shownView(1000, 500);
    QVERIFY(QTest::qWaitForWindowActive(v.get()));
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    auto *bar = v->scroll()->verticalScrollBar();
    QVERIFY(bar->maximum() > 1000);
    auto *viewport = v->scroll()->viewport();
    // True when the first rectangle of the run lies wholly inside the viewport. mapTo() takes the
    // scroll position into account, and a run without rectangles yields an empty one, which counts
    // as not shown.
    const auto shown = [&](std::pair<int, int> link) {
        const QRect r = h->runRects(link.first, link.second).value(0);
        return !r.isEmpty() && viewport->rect().contains(QRect(h->mapTo(viewport, r.topLeft()), r.size()));
    };
    // The last paragraph runs on into the link.
    const int lastBlock = h->blockCount() - 1;
    // Paragraph tags do not separate blocks, so "Unten" shares a block with the last "Absatz".
    // With the opening link and 60 sections of two blocks, that block has index 120, and the link
    // is its final run.
    const std::pair first{0, 0}, last{lastBlock, int(h->blockRuns(lastBlock).size()) - 1};
    QVERIFY(h->blockRuns(last.first)[last.second].link);

    v->scroll()->setFocus();
    QVERIFY(tabTo(h));
    QCOMPARE(h->focusedLink(), first);
    QVERIFY(shown(first));
    // The last link starts out of sight; without this, the later check would not prove any
    // scrolling.
    QVERIFY(!shown(last));

    // There are just these two links, so a single Tab has to carry the view from the top to the
    // bottom.
    QTest::keyClick(h, Qt::Key_Tab);
    QCOMPARE(h->focusedLink(), last);
    QVERIFY(bar->value() > 1000);
    QVERIFY(shown(last));

    QTest::keyClick(h, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(h->focusedLink(), first);
    QVERIFY(shown(first));

    // Coming back with Shift+Tab from after the text shows the last link.
    QTest::keyClick(h, Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() != h);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), h);
    QCOMPARE(h->focusedLink(), last);
    QVERIFY(shown(last));
}

// The focused link carries a ring in the accent colour; it goes with the focus.
void TestAboutView::focusRing() {
    setAbout(u"<p>Text davor <a href='https://x.de'>Verweis</a> und danach</p>"_qs);
    auto v = shownView();
    QVERIFY(QTest::qWaitForWindowActive(v.get()));
    auto *h = v->findChild<Html *>();
    QVERIFY(h);
    const QRect link = h->runRects(0, 1).value(0);
    QVERIFY(!link.isEmpty());
    // The ring is drawn outside the rectangle of the run, so the area counted is 4 pixels larger
    // on each side.
    const QRect around = link.adjusted(-4, -4, 4, 4);
    // Grabs afresh on each call. The link text and underline already have the accent colour, so
    // the ring shows as a rise over the unfocused count and not as a change from zero.
    const auto accentPixels = [&] {
        const QImage img = h->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return countColor(img.copy(around), QColor(0x25, 0x63, 0xEB));
    };
    const auto outside = [&] {
        // Left of the link, where only plain text is.
        const QImage img = h->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return countColor(img.copy(0, around.top(), around.left() - 1, around.height()),
                          QColor(0x25, 0x63, 0xEB));
    };
    const int unfocused = accentPixels();
    QCOMPARE(outside(), 0);

    v->scroll()->setFocus();
    QVERIFY(tabTo(h));
    // For a link 50 pixels wide the count must rise by at least 100, one full row above and one
    // below.
    const int focused = accentPixels();
    // Two rows of the ring above and below the run at least.
    QVERIFY2(focused >= unfocused + 2 * link.width(), qPrintable(u"%1 -> %2"_qs.arg(unfocused).arg(focused)));
    QCOMPARE(outside(), 0);

    // This is the only link, so Tab leaves the widget. The count must then return to exactly its
    // first value, with no part of the ring left behind.
    QTest::keyClick(h, Qt::Key_Tab);
    QVERIFY(!h->hasFocus());
    QCOMPARE(accentPixels(), unfocused);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAboutView)
#include "test_about_view.moc"
