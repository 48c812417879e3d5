// Writes the program's icon from the logo's own outline: a scalable SVG and
// PNGs in the layout of an icon theme.
//
//   kirondo-icon-gen OUTDIR NAME SIZE...
//
// gives OUTDIR/scalable/apps/NAME.svg and OUTDIR/SIZExSIZE/apps/NAME.png.
#include "ui/controls/kirondo_logo.h"
#include "ui/theme/theme.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <cstdio>

namespace {

QString number(qreal v) {
    // Three decimals are far below a pixel at any icon size; trailing zeros go.
    QString s = QString::number(v, 'f', 3);
    // With 'f' and three decimals a finite number has a decimal point, so the loop stops there at
    // the latest and zeros of the whole part survive: 1200 becomes "1200.000", then "1200.", then
    // "1200", while 12.5 goes from "12.500" to "12.5".
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    // A tiny negative such as -0.0004 rounds to "-0.000" and is trimmed to "-0"; it is written as
    // plain zero.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString point(const QPainterPath::Element &e) { return number(e.x) + QLatin1Char(',') + number(e.y); }

// SVG path data with absolute commands. The path keeps its curves as cubic
// segments (a control, a second control, the end point).
QString pathData(const QPainterPath &path) {
    QStringList parts;
    bool open = false;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // A new subpath closes the one before it, and the last is closed after the loop. The
            // flag keeps a "Z" from coming before the first "M", and an empty path gives an empty
            // string.
            if (open) parts << QStringLiteral("Z");
            parts << QStringLiteral("M") + point(e);
            open = true;
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L") + point(e);
            break;
        case QPainterPath::CurveToElement:
            // Qt stores a cubic as three consecutive elements, the curve element holding the first
            // control point and two data elements the rest. A curve at index 1 reads 1, 2 and 3,
            // and the loop goes on at 4.
            parts << QStringLiteral("C") + point(e) + QLatin1Char(' ') + point(path.elementAt(i + 1)) +
                         QLatin1Char(' ') + point(path.elementAt(i + 2));
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break; // consumed with its curve
        }
    }
    if (open) parts << QStringLiteral("Z");
    return parts.join(QLatin1Char(' '));
}

QString svg(const QColor &color) {
    const QPainterPath path = kirondo::ui::LogoPainter::buildPath();
    const QString box = number(kirondo::ui::LogoPainter::kBox);
    // The arguments are filled in by one call with several strings, which replaces all places in a
    // single pass. "%1" appears four times and gets the same box size each time, so the picture is
    // square and one user unit equals one pixel at its nominal size.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %1 %1\">\n"
                          "  <title>Kirondo</title>\n"
                          "  <path fill=\"%2\" fill-rule=\"%3\" d=\"%4\"/>\n"
                          "</svg>\n")
        .arg(box, color.name(),
             path.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero"),
             pathData(path));
}

bool writeFile(const QString &file, const QByteArray &bytes) {
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    // QSaveFile writes to a temporary file and puts it in place on commit(). A failed write makes
    // commit() return false, so the result of write() needs no check of its own, and an earlier
    // icon stays intact on failure.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(bytes);
    return out.commit();
}

bool writePng(const QString &file, int side, const QColor &color) {
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this the area around the logo would hold
    // random data.
    image.fill(Qt::transparent);
    QPainter p(&image);
    kirondo::ui::LogoPainter(color).paint(p, QSizeF(side, side));
    p.end();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    return image.save(file, "PNG");
}

} // namespace

// Exit code 2 means bad arguments and 1 a failed write. Sizes are optional: with only OUTDIR and
// NAME just the SVG is written. Each size is checked when its turn comes, so a bad one leaves the
// files before it in place.
int main(int argc, char *argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kirondo-icon-gen OUTDIR NAME SIZE...\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]), name = QString::fromLocal8Bit(argv[2]);
    const QColor color = kirondo::ui::accent();

    const QString svgFile = dir + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg");
    if (!writeFile(svgFile, svg(color).toUtf8())) {
        std::fprintf(stderr, "kirondo-icon-gen: cannot write %s\n", qPrintable(svgFile));
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int side = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        // Text such as "48px" fails the conversion. The upper limit bounds memory: 4096 by 4096
        // pixels of four bytes are 64 MiB.
        if (!ok || side < 1 || side > 4096) {
            std::fprintf(stderr, "kirondo-icon-gen: bad size '%s'\n", argv[i]);
            return 2;
        }
        const QString png = QStringLiteral("%1/%2x%2/apps/%3.png").arg(dir).arg(side).arg(name);
        if (!writePng(png, side, color)) {
            std::fprintf(stderr, "kirondo-icon-gen: cannot write %s\n", qPrintable(png));
            return 1;
        }
    }
    return 0;
}
