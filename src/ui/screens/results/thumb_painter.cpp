/*
 * Paints thumbnails from the nearest source that has them: the scaled copy for this cell size,
 * then the loader's full picture, then a new request. A finished request stores no picture here;
 * it only triggers a repaint, which finds the picture in the loader's cache. An address that
 * failed stays in m_failed for the painter's life and shows the placeholder from then on.
 */
#include "ui/screens/results/thumb_painter.h"

#include "ui/controls/image_loader.h"
#include "ui/controls/thumb.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace kirondo::ui {

namespace {
// A picture already scaled to cover box, cropped to its centre, with rounded
// corners; the painter's clip (a card's rounded outline) still applies.
void drawCovering(QPainter &p, const QRectF &box, const QPixmap &pm, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.setClipPath(path, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    const QSizeF src = pm.deviceIndependentSize();
    // The largest part of the picture with the box's proportions: for a 160x90 box and a 160x120
    // picture it is 160x90, starting 15 down.
    QSizeF crop = box.size().scaled(src, Qt::KeepAspectRatio);
    const QRectF from(QPointF((src.width() - crop.width()) / 2, (src.height() - crop.height()) / 2), crop);
    const qreal dpr = pm.devicePixelRatio();
    // The source rectangle counts in the pixmap's real pixels, so the logical crop is multiplied
    // by its pixel ratio.
    p.drawPixmap(box, pm, QRectF(from.topLeft() * dpr, from.size() * dpr));
    p.restore();
}
} // namespace

ThumbPainter::ThumbPainter() { m_scaled.setMaxCost(24 * 1024); }
ThumbPainter::~ThumbPainter() = default;

void ThumbPainter::paint(QPainter &p, const QRectF &box, qreal radius, const QString &url, bool has) {
    if (!has || url.isEmpty() || m_failed.contains(url)) {
        paintThumbPlaceholder(p, box, radius);
        return;
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize px = (box.size() * dpr).toSize();
    // The size in device pixels is part of the key, so a resized cell or a screen with another
    // scale gets its own copy.
    const QString key = url + QLatin1Char('|') + QString::number(px.width()) + QLatin1Char('x') +
                        QString::number(px.height());
    if (const QPixmap *pm = m_scaled.object(key)) {
        drawCovering(p, box, *pm, radius);
        return;
    }
    auto &loader = ImageLoader::instance();
    const QUrl address(url);
    const QPixmap full = loader.cached(address);
    if (!full.isNull()) {
        // Scale once per cell size so painting a screenful stays a blit.
        QPixmap scaled = full.scaled(px.isEmpty() ? QSize(1, 1) : px, Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        // Four bytes a pixel, in kilobytes: 320x180 costs 225. The minimum of 1 keeps tiny
        // pictures from counting as free.
        const int cost = std::max<qsizetype>(1, qsizetype(scaled.width()) * scaled.height() * 4 / 1024);
        // Draw before the insert, which moves the picture away and may delete it at once if it
        // costs more than the whole cache allows.
        drawCovering(p, box, scaled, radius);
        m_scaled.insert(key, new QPixmap(std::move(scaled)), cost);
        return;
    }
    if (!ImageLoader::fetchable(address)) {
        m_failed.insert(url);
        paintThumbPlaceholder(p, box, radius);
        return;
    }
    // Painting can happen many times during one download; the pending set keeps it at one request
    // per address.
    if (!m_pending.contains(url)) {
        m_pending.insert(url);
        loader.load(address, &m_context, [this, url](const QPixmap &pm) {
            m_pending.remove(url);
            if (pm.isNull()) m_failed.insert(url);
            if (m_repaint) m_repaint();
        });
    }
    // While loading the box stays empty.
}

} // namespace kirondo::ui
