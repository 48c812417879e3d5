/*
 * Exercises the shared controls: the selector, the section navigation it opens in, thumbnails with
 * their image cache, the logo, the window frame, buttons, chips and panels. Selector tests build a
 * Section, which puts a Select on the first screen of a SectionNav in a shown window and collects
 * the reported choices. The opened list lives in the navigation's overlay and not in the selector,
 * so many checks concern that layer: where the list sits, what closes it and when clicks pass
 * through again. The image tests fetch small generated pictures from a loopback fixture. Slides
 * are switched off for the whole run, and the one test about them switches them on for itself.
 */
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "ui/controls/app_error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/chip.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/empty.h"
#include "ui/controls/image_loader.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/controls/thumb.h"
#include "ui/navigation/section_nav.h"
#include "ui/theme/theme.h"
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

// A section with one screen holding a selector, as the screens use it.
struct Section {
    QWidget window;
    // These pointers lead into the window's widget tree, which owns the widgets and deletes them
    // with the window.
    SectionNav *nav;
    QWidget *screen;
    Select *select;
    // Each report is appended, repeats included. The callback captures this, so a Section has to
    // stay at the address where it was built.
    QList<QVariant> chosen;
    Section(QVariant value, Select::Entries entries, int width = 190) {
        window.resize(800, 600);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        screen = new QWidget;
        auto *sl = new QVBoxLayout(screen);
        select = new Select(
            std::move(value), std::move(entries), [this](QVariant v) { chosen << v; }, width);
        // The alignment keeps the selector at its own width instead of stretching it across the
        // screen.
        sl->addWidget(select, 0, Qt::AlignLeft | Qt::AlignTop);
        sl->addStretch(1);
        nav = new SectionNav(screen);
        l->addWidget(nav);
        window.show();
    }
};

// Values run from 1 to n in row order, so the row at index 1 carries value 2 and the label "Sender
// 2".
Select::Entries channels(int n) {
    Select::Entries e;
    for (int i = 1; i <= n; ++i)
        e.append({QVariant(i), QStringLiteral("Sender %1").arg(i)});
    return e;
}

// Encodes a plain red picture in memory; thumbStates later looks for that red in what was drawn.
QByteArray png(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Clicks whatever widget lies at pos in the window, as a real click would.
void clickAt(QWidget *window, QPoint pos) {
    // childAt() gives the topmost visible child, so a click aimed at the selector lands on the
    // overlay while that lies above it. Over bare window it gives null, and the window itself
    // takes the click.
    QWidget *target = window->childAt(pos);
    if (!target) target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, pos));
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
private Q_SLOTS:
    void initTestCase() {
        m_fakes = test::installFakes();
        SectionNav::setAnimationMs(0);
        kAppTheme().set(AppTheme::light);
    }

    void selectLabel_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("selectedRows");
        QTest::newRow("known value") << QVariant(2) << QStringLiteral("Sender 2") << 1;
        // 7 is not among the values 1 to 3, so the label falls back to the value as text and no
        // row is marked.
        QTest::newRow("unknown value shows its text form") << QVariant(7) << QStringLiteral("7") << 0;
    }
    void selectLabel() {
        QFETCH(QVariant, value);
        QFETCH(QString, label);
        QFETCH(int, selectedRows);
        Section s(value, channels(3));
        QCOMPARE(s.select->currentLabel(), label);
        QCOMPARE(s.select->size(), QSize(190, s.select->height()));
        // The rows are read after opening, when the list exists.
        s.select->open();
        int selected = 0;
        for (auto *r : s.select->rows())
            selected += r->selected() ? 1 : 0;
        QCOMPARE(selected, selectedRows);
    }

    void selectOpensInTheSectionOverlay() {
        Section s(QVariant(1), channels(3));
        QVERIFY(!s.select->isOpen());
        QTest::mouseClick(s.select, Qt::LeftButton);
        QVERIFY(s.select->isOpen());
        QWidget *panel = s.select->panel();
        QVERIFY(panel);
        QVERIFY(s.nav->overlay()->isAncestorOf(panel));
        // While a list is open the overlay takes the mouse, which is how a click beside the list
        // can close it. Afterwards it must let clicks through to the screen again.
        QVERIFY(!s.nav->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Anchored 2 below the selector's bottom-left corner.
        const QPoint want = s.select->mapTo(&s.window, QPoint(0, s.select->height() + 2));
        QCOMPARE(panel->mapTo(&s.window, QPoint(0, 0)), want);
        // The list is at least as wide as its selector and at most 40 wider: 190 to 230 here.
        QVERIFY(panel->width() >= 190 && panel->width() <= 230);
        QCOMPARE(s.select->rows().size(), 3);
        // A second click on the selector lands on the layer and closes the list.
        clickAt(&s.window, s.select->mapTo(&s.window, QPoint(5, 5)));
        QVERIFY(!s.select->isOpen());
        // Polled, because the layer may let go of the mouse a little after the list has closed.
        QTRY_VERIFY(s.nav->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Closing the list by a click on the layer is not a choice and must not be reported.
        QVERIFY(s.chosen.isEmpty());
    }

    void choosingTheSameRowStillReports() {
        Section s(QVariant(2), channels(3));
        s.select->open();
        auto *row = s.select->rows().at(1);
        // Index 1 holds value 2, the current one, so the click below picks what is already chosen.
        QVERIFY(row->selected());
        QTest::mouseClick(row, Qt::LeftButton);
        QVERIFY(!s.select->isOpen());
        QCOMPARE(s.chosen, QList<QVariant>{QVariant(2)});
        QCOMPARE(s.select->value(), QVariant(2)); // the owner sets the value, not the selector
        s.select->open();
        QTest::keyClick(s.select->rows().at(0), Qt::Key_Return);
        // Both reports are there in order: the repeated 2 from the click, then the 1 chosen with
        // Return on the first row.
        QCOMPARE(s.chosen, (QList<QVariant>{QVariant(2), QVariant(1)}));
    }

    void typedLettersPickAChannel() {
        const Select::Entries names = {{1, QStringLiteral("ARD")},    {2, QStringLiteral("ARTE")},
                                       {3, QStringLiteral("3sat")},   {4, QStringLiteral("ZDF")},
                                       {5, QStringLiteral("ZDFneo")}, {6, QStringLiteral("ZDFinfo")}};
        // Closed: the letters choose, as a choice from the list would (the
        // owner then sets the value, as the screens do).
        Section s(QVariant(1), names);
        s.select->setFocus();
        for (const char c : {'z', 'd', 'f', 'i', 'x'}) {
            QTest::keyClick(s.select, c);
            // Plays the owner's part after each letter. It also shows that setting the value in
            // mid-word does not break the typed sequence: the "i" still extends "zdf" to "zdfi".
            if (!s.chosen.isEmpty()) s.select->setValue(s.chosen.last());
        }
        // "z" picks ZDF, "zd" and "zdf" stay there, "zdfi" is ZDFinfo, "zdfix" names nothing.
        QCOMPARE(s.chosen, (QList<QVariant>{QVariant(4), QVariant(6)}));
        QVERIFY(!s.select->isOpen());
        // Open: the letters move to the row, and Return chooses it.
        Section open(QVariant(1), names);
        open.window.activateWindow();
        // Keyboard focus needs an active window; without one focusWidget() would be null.
        QVERIFY(QTest::qWaitForWindowActive(&open.window));
        open.select->open();
        // The letters go to whatever holds the focus after opening, as real typing would.
        QWidget *start = QApplication::focusWidget();
        QVERIFY(start);
        QTest::keyClicks(start, QStringLiteral("art"));
        // "ar" fits both ARD and ARTE; the "t" settles it on ARTE at index 1.
        QCOMPARE(QApplication::focusWidget(), open.select->rows().at(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(open.chosen, QList<QVariant>{QVariant(2)});
    }

    void clickOutsideAndEscapeClose() {
        Section s(QVariant(1), channels(3));
        s.select->open();
        // Far to the lower right of the selector, which sits at the top left, so the click hits
        // the layer and not the list.
        clickAt(&s.window, QPoint(600, 500));
        QVERIFY(!s.select->isOpen());
        s.select->open();
        QVERIFY(s.select->isOpen());
        // Falls back to the first row when nothing has the focus, which can happen while the
        // window is not active.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : s.select->rows().at(0),
                        Qt::Key_Escape);
        QVERIFY(!s.select->isOpen());
        // Neither way of closing may report a value.
        QVERIFY(s.chosen.isEmpty());
    }

    void emptyEntriesOpenAnEmptyPanel() {
        Section s(QVariant(1), {});
        s.select->open();
        QVERIFY(s.select->isOpen());
        QVERIFY(s.select->rows().isEmpty());
        // Without rows little more than the panel's frame may remain. It still counts as open and
        // closes like a filled one.
        QVERIFY(s.select->panel()->height() <= 20);
        clickAt(&s.window, QPoint(600, 500));
        QVERIFY(!s.select->isOpen());
    }

    void longListsScrollAndWidthIsBounded() {
        Select::Entries e = channels(40);
        e.append({QVariant(99), QStringLiteral("Ein sehr langer Sendername, der nicht in die Liste passt")});
        Section s(QVariant(1), e, 160);
        s.select->open();
        QWidget *panel = s.select->panel();
        // Forty-one rows would need more room, so the height stops at 280 and the rest is reached
        // by scrolling.
        QCOMPARE(panel->height(), 280);
        // The long label pushes the list to its upper bound, the selector's 160 plus 40.
        QCOMPARE(panel->width(), 200);
        auto *scroll = panel->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // Polled, since the scroll range is set when the contents are laid out.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        Section shortLabels(QVariant(1), channels(2), 200);
        shortLabels.select->open();
        // Short labels leave the list at its lower bound, the selector's own width.
        QCOMPARE(shortLabels.select->panel()->width(), 200);
    }

    void listFollowsTheSelector() {
        Section s(QVariant(1), channels(3));
        s.select->open();
        // Moved directly, past the layout. The list has to follow at once, as no event loop runs
        // before the comparison.
        s.select->move(s.select->x() + 40, s.select->y() + 30);
        QCOMPARE(s.select->panel()->mapTo(&s.window, QPoint(0, 0)),
                 s.select->mapTo(&s.window, QPoint(0, s.select->height() + 2)));
        s.window.resize(700, 500); // the layer keeps covering the section
        // The panel's parent is the layer, which must have taken the new size of the navigation.
        QCOMPARE(s.select->panel()->parentWidget()->size(), s.nav->size());
    }

    void pushSlidesInFromTheRight() {
        // The slide itself is under test here, so it gets a real duration.
        SectionNav::setAnimationMs(200);
        QWidget window;
        window.resize(600, 400);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        auto *first = new QWidget;
        auto *nav = new SectionNav(first);
        l->addWidget(nav);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *second = new QWidget;
        nav->push(second);
        // No event loop has run since push(), so the page still stands where its slide begins.
        QVERIFY(second->x() > 0); // starts at the right edge
        QVERIFY(first->isVisible());
        QTRY_COMPARE(second->geometry(), nav->rect());
        QTRY_VERIFY(!first->isVisible()); // covered page hidden once the slide ends
        nav->pop();
        // top() already names the first page while the other is still sliding out.
        QCOMPARE(nav->top(), first);
        QVERIFY(first->isVisible());
        // Taken after pop(), which is possible because the page lives on until its slide has
        // ended.
        QPointer<QWidget> gone = second;
        QTRY_VERIFY(!gone); // slid out, then deleted
        // The duration is a static setting shared by all navigations; left at 200 it would slow
        // and unsettle the tests that follow.
        SectionNav::setAnimationMs(0);
    }

    void leavingTheScreenRemovesTheList() {
        Section s(QVariant(1), channels(3));
        // A pushed screen with its own selector, opened, then popped.
        auto *pushed = new QWidget;
        QList<QVariant> chosen;
        // The pushed screen is the parent, so the selector is deleted together with it.
        auto *sel = new Select(
            QVariant(1), channels(3), [&](QVariant v) { chosen << v; }, 190, pushed);
        s.nav->push(pushed);
        sel->open();
        QPointer<QWidget> panel = sel->panel();
        QVERIFY(panel);
        s.nav->pop();
        // The panel sits in the overlay and not in the popped screen, so deleting the screen alone
        // would leave it behind.
        QTRY_VERIFY(!panel);
        QVERIFY(chosen.isEmpty());
        // Otherwise the layer would keep catching clicks meant for the remaining screen.
        QTRY_VERIFY(s.nav->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void listStaysOpenWhileSectionHidden() {
        Section s(QVariant(1), channels(3));
        s.select->open();
        s.nav->hide(); // another section is selected
        // Open is a state of the selector, whereas visibility follows the parent widgets. Hiding
        // the section changes just the second, so the list is back when the section is.
        QVERIFY(s.select->isOpen());
        QVERIFY(!s.select->panel()->isVisible());
        s.nav->show();
        QVERIFY(s.select->isOpen());
        QVERIFY(s.select->panel()->isVisible());
    }

    void thumbStates() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response ok;
        ok.headers = {{"Content-Type", "image/png"}};
        ok.body = png(32, 18);
        server.route("GET", "/ok.png", ok);
        test::Response garbageBody;
        // The download itself succeeds, but the body does not decode as a picture. The thumb has
        // to end up as it does after the 404.
        garbageBody.body = "not a picture";
        server.route("GET", "/broken.png", garbageBody);
        test::Response missing;
        missing.status = 404;
        server.route("GET", "/missing.png", missing);
        Thumb none;
        QCOMPARE(none.state(), Thumb::State::placeholder);
        Thumb bad(server.baseUrl() + QStringLiteral("/missing.png"));
        Thumb garbage(server.baseUrl() + QStringLiteral("/broken.png"));
        Thumb good(server.baseUrl() + QStringLiteral("/ok.png"), 4);
        // Created while the first thumb of this address is still loading, so it has to join that
        // download instead of starting its own.
        Thumb again(server.baseUrl() + QStringLiteral("/ok.png"));
        Thumb local(QStringLiteral("file:///etc/passwd"));
        // No event loop has run yet, so the answer cannot have arrived.
        QCOMPARE(good.state(), Thumb::State::loading);
        QTRY_COMPARE(good.state(), Thumb::State::picture);
        QTRY_COMPARE(bad.state(), Thumb::State::placeholder);
        QTRY_COMPARE(garbage.state(), Thumb::State::placeholder);
        QTRY_COMPARE(local.state(), Thumb::State::placeholder);
        QTRY_COMPARE(again.state(), Thumb::State::picture);
        // Two thumbs of one address share one download; file: is never fetched.
        QCOMPARE(server.countRequests("/ok.png"), 1);
        // A later thumb of a loaded address shows it at once from the cache.
        Thumb cached(server.baseUrl() + QStringLiteral("/ok.png"));
        // Not polled: the picture must be there as soon as the thumb has been built.
        QCOMPARE(cached.state(), Thumb::State::picture);
        QCOMPARE(server.countRequests("/ok.png"), 1);
        // The picture is drawn into the box.
        good.resize(64, 36);
        QImage shot = good.grab().toImage();
        QCOMPARE(QColor(shot.pixel(32, 18)), QColor(Qt::red));
    }

    void imageCacheIsBoundedInBytes() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        test::Response big;
        big.body = png(100, 100); // 40000 bytes decoded
        server.route("GET", "/a.png", big);
        server.route("GET", "/b.png", big);
        auto &loader = ImageLoader::instance();
        // The loader is one shared instance, so its limit is kept and put back at the end.
        const qint64 before = loader.maxBytes();
        // Pictures left from earlier tests would count towards the limit.
        loader.clear();
        // Room for one picture of 40000 bytes but not for two, which would take 80000. Loading the
        // second one therefore has to push out the first.
        loader.setMaxBytes(50000);
        int done = 0;
        QObject ctx;
        loader.load(QUrl(server.baseUrl() + QStringLiteral("/a.png")), &ctx,
                    [&](const QPixmap &) { ++done; });
        QTRY_COMPARE(done, 1);
        loader.load(QUrl(server.baseUrl() + QStringLiteral("/b.png")), &ctx,
                    [&](const QPixmap &) { ++done; });
        // The second load began after the first was complete, so a.png is clearly the older entry
        // and the one to go.
        QTRY_COMPARE(done, 2);
        QVERIFY(loader.cachedBytes() <= 50000);
        QVERIFY(loader.cached(QUrl(server.baseUrl() + QStringLiteral("/a.png"))).isNull());
        QVERIFY(!loader.cached(QUrl(server.baseUrl() + QStringLiteral("/b.png"))).isNull());
        loader.setMaxBytes(before);
    }

    void logoPathStructure() {
        const QPainterPath path = LogoPainter::buildPath();
        QCOMPARE(path.fillRule(), Qt::OddEvenFill);
        // Quadratic segments are stored as curves (one CurveTo and two data points).
        QList<int> moves;
        int curves = 0, lines = 0;
        QList<int> curvesPerSubpath, linesPerSubpath;
        // The two data points that follow each curve element match none of the three branches, so
        // a curve is counted once. Each move opens a subpath with its own counters; a path starts
        // with a move, so last() has an entry to work on.
        for (int i = 0; i < path.elementCount(); ++i) {
            const auto e = path.elementAt(i);
            if (e.type == QPainterPath::MoveToElement) {
                moves << i;
                curvesPerSubpath << 0;
                linesPerSubpath << 0;
            } else if (e.type == QPainterPath::CurveToElement) {
                ++curves;
                ++curvesPerSubpath.last();
            } else if (e.type == QPainterPath::LineToElement) {
                ++lines;
                ++linesPerSubpath.last();
            }
        }
        QCOMPARE(moves.size(), 3);
        QCOMPARE(curvesPerSubpath, (QList<int>{7, 12, 12}));
        QCOMPARE(linesPerSubpath, (QList<int>{3, 0, 0}));
        // Inside the 1792 box with a margin, centred.
        const QRectF bounds = path.boundingRect();
        QVERIFY(QRectF(1, 1, 1790, 1790).contains(bounds));
        // 896 is half of 1792, and the drawing's centre may be off by less than one unit either
        // way.
        QVERIFY(qAbs(bounds.center().x() - 896) < 1 && qAbs(bounds.center().y() - 896) < 1);
        // Even-odd: ring filled, space around the triangle empty, triangle filled.
        QVERIFY(path.contains(QPointF(896 + 720, 896)));
        // 500 above the centre lies inside the ring but outside the triangle, where the even-odd
        // rule leaves a hole.
        QVERIFY(!path.contains(QPointF(896, 896 - 500)));
        QVERIFY(path.contains(QPointF(900, 896)));
        QVERIFY(!path.contains(QPointF(10, 10)));
    }

    void logoPaintsAndRepaintsOnColourOnly() {
        KirondoLogo logo(84, QColor(0x1A, 0x1A, 0x1A));
        QCOMPARE(logo.size(), QSize(84, 84));
        QVERIFY(!LogoPainter(Qt::white).shouldRepaint(LogoPainter(Qt::white)));
        QVERIFY(LogoPainter(Qt::white).shouldRepaint(LogoPainter(Qt::black)));
        // The same colour as in the constructor, so no repaint may be asked for.
        logo.setColor(QColor(0x1A, 0x1A, 0x1A));
        QCOMPARE(logo.repaintRequests(), 0);
        logo.setColor(Qt::white);
        QCOMPARE(logo.repaintRequests(), 1);
        QImage img(84, 84, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves the background out, so places the logo
        // does not paint keep an alpha of 0.
        logo.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Ring painted, centre of the ring's inside transparent, triangle painted.
        QCOMPARE(qAlpha(img.pixel(42 + 34, 42)), 255);
        // The points match those of logoPathStructure, scaled by 84/1792: 720 units become about
        // 34 pixels, and 500 about 23.
        QCOMPARE(qAlpha(img.pixel(42, 42 - 23)), 0);
        QCOMPARE(qAlpha(img.pixel(42, 42)), 255);
        QCOMPARE(QColor(img.pixel(42, 42)).rgb(), QColor(Qt::white).rgb());
    }

    void macFrame() {
        Mac mac;
        mac.resize(600, 400);
        mac.setTitle(QStringLiteral(
            "Ein sehr, sehr langer Titel, der abgeschnitten werden muss, weil er zu lang ist, wirklich"));
        auto *a = tBtn(QStringLiteral("ios_share"), QStringLiteral("Teilen"), [] {});
        mac.setActions({a});
        auto *body1 = new QLabel(QStringLiteral("eins"));
        // Watches the first body, which setBody() has to delete when the second one takes its
        // place. No event loop runs in between, so the deletion must be immediate.
        QPointer<QLabel> first = body1;
        mac.setBody(body1);
        mac.setBody(new QLabel(QStringLiteral("zwei")));
        QVERIFY(!first);
        mac.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mac));
        QCOMPARE(mac.findChild<QWidget *>(QStringLiteral("macTitleBar"))->height(), 50);
        // The title bar takes rows 0 to 49, one more row separates it, and the body starts at 51.
        QCOMPARE(mac.body()->y(), 51);
        // U+2026 is the ellipsis character; it marks a title cut to the space left in a frame 600
        // wide.
        QVERIFY(mac.titleLabel()->shownText().endsWith(QChar(0x2026)));
        QCOMPARE(a->toolTip(), QStringLiteral("Teilen"));
        QCOMPARE(a->accessibleName(), QStringLiteral("Teilen"));
        QVERIFY(a->minimumWidth() >= 28 && a->minimumHeight() >= 28);
    }

    void buttonsAndPanels() {
        int pressed = 0;
        auto *p = primaryBtn(QStringLiteral("Erneut versuchen"), [&] { ++pressed; });
        QVERIFY(p->minimumHeight() >= 32);
        QTest::keyClick(p, Qt::Key_Space);
        QTest::keyClick(p, Qt::Key_Return);
        // One press for Space and one for Return, so neither key is ignored or counted twice.
        QCOMPARE(pressed, 2);
        // With an empty handler there is nothing to run, so the button comes out disabled.
        auto *none = secondaryBtn(QStringLiteral("Zurück zu Beliebt"), {});
        QVERIFY(!none->isEnabled());
        // These buttons have no parent that would delete them.
        delete p;
        delete none;
        int retries = 0;
        AppError err(QStringLiteral("Keine Verbindung"), [&] { ++retries; });
        QCOMPARE(err.message(), QStringLiteral("Keine Verbindung"));
        QTest::mouseClick(err.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
        Empty empty(QStringLiteral("Keine Ergebnisse"), QStringLiteral("inbox"));
        QCOMPARE(empty.text(), QStringLiteral("Keine Ergebnisse"));
        int taps = 0;
        Chip series(QStringLiteral("Tatort"), QStringLiteral("movie"), [&] { ++taps; });
        Chip channel(QStringLiteral("Das Erste"), QStringLiteral("tv"));
        QTest::mouseClick(&series, Qt::LeftButton);
        QTest::mouseClick(&channel, Qt::LeftButton);
        // Two clicks but one tap: a chip without a handler ignores the mouse, and it takes no
        // keyboard focus either.
        QCOMPARE(taps, 1);
        QCOMPARE(series.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(channel.focusPolicy() == Qt::NoFocus);
    }

    void backControl() {
        QWidget window;
        auto *first = new QWidget;
        auto *nav = new SectionNav(first);
        auto *l = new QVBoxLayout(&window);
        l->addWidget(nav);
        window.show();
        QVERIFY(!back(first)); // the first screen has none
        auto *second = new QWidget;
        // The screen is in no navigation yet, so a control is returned in any case and settles its
        // visibility when the screen is placed.
        auto *early = back(second); // asked before the push: decided when placed
        early->setParent(second);
        nav->push(second);
        QVERIFY(!early->isHidden());
        QWidget *b = back(second);
        QVERIFY(b);
        b->setParent(second);
        QCOMPARE(b->toolTip(), QStringLiteral("Zurück"));
        QCOMPARE(b->accessibleName(), QStringLiteral("Zurück"));
        QVERIFY(b->minimumWidth() >= 28);
        auto *third = new QWidget;
        auto *firstEarly = back(third);
        firstEarly->setParent(third);
        // Placing the screen at the bottom of a second navigation hides its control, since there
        // is nothing to go back to. The first navigation is not affected and keeps its depth of 2.
        SectionNav other(third); // third becomes a first screen
        QVERIFY(firstEarly->isHidden());
        QCOMPARE(nav->depth(), 2);
        // A click on the control pops its own screen, which brings the depth from 2 back to 1.
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->top(), first);
    }
};

QTEST_MAIN(TestControls)
#include "test_controls.moc"
