// The icon files are the logo, and the desktop entry, the metainfo and the
// running program all use one application id.
#include "host/app_identity.h"
#include "host/application_setup.h"
#include "host/main_window.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <memory>

using kirondo::ui::LogoPainter;

namespace {

// Holds the shipped icon and package texts against what the linked program code yields at run
// time. The SVG outline and the painter's path are both turned into lists of drawing commands and
// compared point by point, while the PNGs are compared with a fresh rendering and then probed at
// single points. Tests that look at names or the window icon first call showProgramWindow, because
// those are process-wide Qt state. The two directories are compiled in as macros, so the tests do
// not depend on the working directory.
const QString kPackaging = QStringLiteral(KIRONDO_PACKAGING_DIR);
const QString kIcons = QStringLiteral(KIRONDO_ICON_DIR);

// A file that cannot be opened gives the same empty array as an empty one, so a caller has to
// notice the failure by checking the content.
QByteArray readAll(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The [Desktop Entry] group as key -> value (localised keys keep their [xx]).
QMap<QString, QString> desktopEntry(const QString &file) {
    QMap<QString, QString> out;
    bool inGroup = false;
    for (const QString &line : QString::fromUtf8(readAll(file)).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Each header line decides anew, so keys of a later group such as [Desktop Action x]
            // cannot overwrite the entry's own Name or Exec. The match is exact: a trailing blank
            // or carriage return would leave the group unread.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them: "Exec=a b=c" gives
        // Exec -> "a b=c". The test eq > 0 drops lines without a sign (-1) and lines with an empty
        // key (0).
        const int eq = line.indexOf(QLatin1Char('='));
        if (inGroup && eq > 0) out.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

// One drawing command with its points: logoSegments gives M and L one point, C three and Z none.
struct Segment {
    QChar command;
    QList<QPointF> points;
};

// Absolute M, L, C and Z commands, the only ones the icon uses.
QList<Segment> parsePathData(const QString &d) {
    QList<Segment> out;
    // A token is a command letter (group 1) or a pair of numbers joined by a comma without blanks
    // (groups 2 and 3). "M10,20L30,40Z" becomes M with (10,20), L with (30,40) and Z without
    // points.
    static const QRegularExpression token(QStringLiteral("([MLCZ])|(-?[0-9.]+),(-?[0-9.]+)"));
    for (auto it = token.globalMatch(d); it.hasNext();) {
        const auto m = it.next();
        // A letter opens a segment and each pair joins the last one opened; a pair before any
        // letter is dropped. "L1,2 3,4" therefore stays one L with two points, which the
        // comparison of point counts would reject.
        if (m.hasCaptured(1))
            out.append({m.captured(1).at(0), {}});
        else if (!out.isEmpty())
            out.last().points.append(QPointF(m.captured(2).toDouble(), m.captured(3).toDouble()));
    }
    return out;
}

// The logo's outline in the same commands.
QList<Segment> logoSegments() {
    const QPainterPath path = LogoPainter::buildPath();
    QList<Segment> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement) {
            // QPainterPath has no element for closing, so a Z is put in where the next subpath
            // starts. The last subpath has no move after it and gets its Z behind the loop.
            if (!out.isEmpty()) out.append({QLatin1Char('Z'), {}});
            out.append({QLatin1Char('M'), {e}});
        } else if (e.type == QPainterPath::LineToElement) {
            out.append({QLatin1Char('L'), {e}});
        } else if (e.type == QPainterPath::CurveToElement) {
            // Qt stores a cubic curve as three elements: this one holds the first control point,
            // the next two the second control point and the end. They are read ahead here and
            // skipped below, or the loop would visit them as elements of their own.
            out.append({QLatin1Char('C'), {e, path.elementAt(i + 1), path.elementAt(i + 2)}});
            i += 2;
        }
    }
    out.append({QLatin1Char('Z'), {}});
    return out;
}

QImage render(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without the fill, pixels the painter leaves alone
    // would differ at random from the PNG.
    image.fill(Qt::transparent);
    QPainter p(&image);
    LogoPainter(kirondo::ui::accent()).paint(p, QSizeF(side, side));
    return image;
}

// Pixel of a design-box point at the given icon size.
QRgb at(const QImage &image, QPointF design) {
    // Scales from design units to pixels and cuts off the fraction. With a box of 1792, as in the
    // SVG's viewBox, the point (896, 176) is pixel (256, 50) at size 512 and (24, 4) at size 48.
    const qreal s = image.width() / LogoPainter::kBox;
    return image.pixel(int(design.x() * s), int(design.y() * s));
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, in one process.
// showProgramWindow stands outside the slots section and so is a helper, not a test.
class TestDesktopFiles : public QObject {
    Q_OBJECT
    std::unique_ptr<kirondo::host::MainWindow> m_window;

    // What the program does before its first frame: its names, then its
    // window, shown with the program's icon.
    void showProgramWindow() {
        kirondo::host::setApplicationNames();
        // The member keeps the window alive after the helper returns. A second call builds the new
        // window before the previous one is destroyed.
        m_window = std::make_unique<kirondo::host::MainWindow>();
        kirondo::host::showMainWindow(*m_window);
    }

private Q_SLOTS:
    void svgOutlineIsTheLogo() {
        const QString svg =
            QString::fromUtf8(readAll(kIcons + QStringLiteral("/scalable/apps/") +
                                      kirondo::host::applicationId() + QStringLiteral(".svg")));
        QVERIFY(!svg.isEmpty());
        QVERIFY(svg.contains(QStringLiteral("viewBox=\"0 0 1792 1792\"")));
        // The even-odd rule makes the ring: between the circles a point lies within one outline
        // and is filled, inside the inner circle within two and is empty, inside the triangle
        // within three and is filled again.
        QVERIFY(svg.contains(QStringLiteral("fill-rule=\"evenodd\"")));
        QVERIFY(svg.contains(QStringLiteral("fill=\"#2563eb\"")));
        // The blank before the d keeps the pattern from matching the end of another attribute,
        // such as id="...".
        const auto d = QRegularExpression(QStringLiteral(" d=\"([^\"]*)\"")).match(svg);
        QVERIFY(d.hasMatch());

        const QList<Segment> got = parsePathData(d.captured(1)), want = logoSegments();
        // The triangle (a move, ten segments, the close), two circles (a move,
        // twelve curves, the close).
        QCOMPARE(want.size(), 12 + 14 + 14);
        // Must hold before the loop, which indexes both lists by the size of one.
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(got[i].command, want[i].command);
            QCOMPARE(got[i].points.size(), want[i].points.size());
            for (int k = 0; k < want[i].points.size(); ++k) {
                // The tolerance leaves room for rounded text: a coordinate written with three
                // decimals is off by at most 0.0005.
                const QPointF diff = got[i].points[k] - want[i].points[k];
                QVERIFY2(qAbs(diff.x()) <= 0.0006 && qAbs(diff.y()) <= 0.0006,
                         qPrintable(QStringLiteral("segment %1 point %2").arg(i).arg(k)));
            }
        }
    }

    void pngsAreTheLogo_data() {
        QTest::addColumn<int>("side");
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QTest::newRow(qPrintable(QString::number(side))) << side;
    }
    void pngsAreTheLogo() {
        QFETCH(int, side);
        const QString file =
            QStringLiteral("%1/%2x%2/apps/%3.png").arg(kIcons).arg(side).arg(kirondo::host::applicationId());
        QImage png(file);
        QVERIFY2(!png.isNull(), qPrintable(file));
        QCOMPARE(png.size(), QSize(side, side));
        // Images of different formats do not compare equal, and a loaded PNG may come in another
        // one than render() uses.
        png = png.convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(png, render(side));

        if (side < 48) return; // the ring is too thin below this to name single pixels
        // The comparison above would also pass if painter and files were wrong in the same way;
        // these points state the expected picture independently.
        const QColor accent = kirondo::ui::accent();
        QCOMPARE(qAlpha(at(png, {10, 10})), 0);                  // corner: outside the ring
        QCOMPARE(QColor::fromRgba(at(png, {896, 176})), accent); // on the ring
        QCOMPARE(qAlpha(at(png, {400, 896})), 0);                // inside the ring, left of the triangle
        QCOMPARE(QColor::fromRgba(at(png, {880, 896})), accent); // inside the triangle
        QCOMPARE(qAlpha(at(png, {1400, 896})), 0);               // right of the tip
    }

    void windowIconFromTheThemeWhereItHasOne() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString id = kirondo::host::applicationId();
        // Two themes: one with the program's icon (as the installed package
        // gives hicolor, or a person's theme its own), one without.
        for (const QString &theme : {QStringLiteral("with"), QStringLiteral("without")}) {
            QVERIFY(QDir(dir.path()).mkpath(theme + QStringLiteral("/32x32/apps")));
            QFile index(dir.filePath(theme + QStringLiteral("/index.theme")));
            QVERIFY(index.open(QIODevice::WriteOnly));
            index.write("[Icon Theme]\nName=" + theme.toUtf8() +
                        "\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
        }
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(dir.filePath(QStringLiteral("with/32x32/apps/") + id + QStringLiteral(".png"))));
        // Theme path and name belong to the whole process, so they are kept here and put back at
        // the end for the tests that follow.
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        // With the temporary directory as the whole search path, icons from the machine's own
        // themes cannot decide the result.
        QIcon::setThemeSearchPaths({dir.path()});
        const QImage logo = kirondo::host::logoIcon().pixmap(32).toImage();
        const auto shown = [] { return QGuiApplication::windowIcon().pixmap(32).toImage(); };

        QIcon::setThemeName(QStringLiteral("without"));
        showProgramWindow();
        QCOMPARE(shown(), logo);
        kirondo::host::applyThemeWindowIcon();
        QCOMPARE(shown(), logo);

        QIcon::setThemeName(QStringLiteral("with"));
        showProgramWindow();
        // The drawn logo first; the theme's icon once asked for.
        QCOMPARE(shown(), logo);
        kirondo::host::applyThemeWindowIcon();
        QCOMPARE(shown().pixelColor(16, 16), QColor(Qt::red));

        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    }

    void desktopEntryNamesTheRunningProgram() {
        showProgramWindow();
        const QString id = kirondo::host::applicationId();
        // The literal pins the id itself; the other checks compare with whatever applicationId()
        // returns.
        QCOMPARE(id, QStringLiteral("app.kirondo.Kirondo"));
        // Wayland takes the window's application id from here.
        QCOMPARE(QGuiApplication::desktopFileName(), id);

        const QString file = kPackaging + QLatin1Char('/') + id + QStringLiteral(".desktop");
        QVERIFY2(QFile::exists(file), qPrintable(file));
        const auto entry = desktopEntry(file);
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Kirondo"));
        QCOMPARE(entry.value(QStringLiteral("GenericName[de]")),
                 QStringLiteral("Suchmaschine für Mediatheken"));
        QCOMPARE(entry.value(QStringLiteral("Icon")), id);
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("kirondo"));
        // On X11 the window class is the application name.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
        QCOMPARE(entry.value(QStringLiteral("Categories")), QStringLiteral("AudioVideo;Video;Network;"));
        QVERIFY(!QGuiApplication::windowIcon().isNull());
    }

    void metainfoNamesTheEntryAndTheRelease() {
        showProgramWindow();
        const QString id = kirondo::host::applicationId();
        QXmlStreamReader xml(readAll(kPackaging + QLatin1Char('/') + id + QStringLiteral(".metainfo.xml")));
        QString componentId, launchable, firstRelease;
        QStringList screenshots;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const auto name = xml.name();
            // Only the first id and the first release count, so later elements of the same name
            // change nothing. readElementText also moves the reader on to the closing tag.
            if (name == QLatin1String("id") && componentId.isEmpty())
                componentId = xml.readElementText();
            else if (name == QLatin1String("launchable"))
                launchable = xml.readElementText();
            else if (name == QLatin1String("release") && firstRelease.isEmpty())
                firstRelease = xml.attributes().value(QLatin1String("version")).toString();
            else if (name == QLatin1String("image"))
                screenshots << xml.readElementText();
        }
        // The loop also ends when the reader meets malformed XML, so the error has to be asked for
        // before the collected texts mean anything.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(componentId, id);
        QCOMPARE(launchable, id + QStringLiteral(".desktop"));
        // The newest release comes first and is this version.
        QCOMPARE(firstRelease, QCoreApplication::applicationVersion());
        // Every screenshot is one of the README's.
        QVERIFY(!screenshots.isEmpty());
        for (const QString &url : screenshots) {
            // Keeps what follows the last slash of the address and looks for a file of that name
            // in the source tree, so no network is needed.
            const QString name = url.section(QLatin1Char('/'), -1);
            QVERIFY2(QFile::exists(kPackaging + QStringLiteral("/../docs/screenshots/") + name),
                     qPrintable(url));
        }
    }
};

// Creates a QApplication, which the widgets and pixmaps above need before they can be used.
QTEST_MAIN(TestDesktopFiles)
#include "test_desktop_files.moc"
