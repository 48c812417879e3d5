/*
 * Paints a picture from back to front and returns it as PNG bytes in memory. A colour gradient, a
 * light spot and a dark shade go down first, then the channel, title and series texts. Sizes
 * derive from width and height, so the layout scales with the picture. The seed varies only the
 * background.
 */
#include "thumbnail.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace kirondo::demo {

QByteArray renderThumbnail(const ThumbnailText &text, const QColor &colour, quint64 seed, int width,
                           int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The direction and the light spot vary per item, so neighbouring
    // pictures of one channel still look different.
    const qreal tilt = qreal(seed % 7) / 7.0;
    // With height 270, seed 0 runs from the top left corner to the bottom right, seed 6 from about
    // y=231 on the left up to y=39 on the right.
    QLinearGradient g(0, height * tilt, width, height * (1 - tilt));
    g.setColorAt(0, colour.lighter(135));
    g.setColorAt(0.55, colour);
    g.setColorAt(1, colour.darker(230));
    // Covers the whole image, whose pixels are uninitialised until now.
    p.fillRect(img.rect(), g);

    // Dividing by 7 first lets the spot vary apart from the tilt. It lies at 20 to 80 percent of
    // the width: seed 35 gives 5 of 10, the middle.
    const QPointF spot(width * (0.2 + 0.6 * qreal((seed / 7) % 11) / 10.0), height * 0.3);
    QRadialGradient light(spot, width * 0.45);
    light.setColorAt(0, QColor(255, 255, 255, 70));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), light);

    // Darken the lower part so white text stays readable on light colours.
    QLinearGradient shade(0, height * 0.45, 0, height);
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 150));
    p.fillRect(img.rect(), shade);

    const int margin = width / 20;
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(height / 16);
    small.setBold(true);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(margin, margin, width - 2 * margin, height / 8), Qt::AlignLeft | Qt::AlignTop,
               text.channel.toUpper());

    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(height / 10);
    big.setBold(true);
    const QRect titleBox(margin, height / 3, width - 2 * margin, height * 2 / 3 - margin);
    p.setFont(big);
    p.setPen(Qt::white);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, text.title);
    if (!text.series.isEmpty()) {
        // Measured while the title's font is still set and with the same box and flags, so
        // used.top() is the top of the wrapped title and the series line lands just above it.
        const QRect used =
            p.boundingRect(titleBox, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, text.title);
        QFont mid(QStringLiteral("DejaVu Sans"));
        mid.setPixelSize(height / 15);
        p.setFont(mid);
        p.setPen(QColor(255, 255, 255, 200));
        p.drawText(QRect(margin, used.top() - height / 10, width - 2 * margin, height / 11),
                   Qt::AlignLeft | Qt::AlignBottom, text.series);
    }
    p.end();

    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

} // namespace kirondo::demo
