/*
 * Paints one picture box at a time and finds its picture in steps: the scaled copy, then the
 * loader's cache, then a new request. The request's callback stores the result through keep() or
 * marks the address as failed, then asks the owner to repaint, which runs paint() again with the
 * answer in place.
 */
#include "ui/lists/thumb_painter.h"

#include "ui/controls/image_loader.h"
#include "ui/controls/thumb.h"

#include <QPainter>
#include <QUrl>

namespace kirondo::ui {


// Room for several screenfuls of cells even on large high-density screens.
ThumbPainter::ThumbPainter() { m_scaled.setMaxCost(64 * 1024); }
ThumbPainter::~ThumbPainter() = default;

void ThumbPainter::keep(const QString &url, const QPixmap &source, QSize cell, qreal dpr) {
    QPixmap scaled = source.scaled(cell, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    // Four bytes per pixel: 300 x 200 pixels cost 234. The floor of 1 makes tiny pictures count
    // too.
    const int cost = std::max<qsizetype>(1, qsizetype(scaled.width()) * scaled.height() * 4 / 1024);
    m_scaled.insert(url, new Scaled{std::move(scaled), cell}, cost);
}

void ThumbPainter::paint(QPainter &p, const QRectF &box, qreal radius, const QString &url, bool has) {
    if (!has || url.isEmpty() || m_failed.contains(url)) {
        paintThumbPlaceholder(p, box, radius);
        return;
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Sizes are compared in device pixels, so a move to a screen of another density also scales
    // anew.
    const QSize cell = (box.size() * dpr).toSize().expandedTo(QSize(1, 1));
    auto &loader = ImageLoader::instance();
    const QUrl address(url);
    if (const Scaled *held = m_scaled.object(url)) {
        if (held->cell != cell) {
            // The cell changed size: scale again, from the full picture while
            // the loader still has it, else from the one kept.
            const QPixmap full = loader.cached(address);
            keep(url, full.isNull() ? held->pm : full, cell, dpr);
            // keep() scales before its insert() deletes the old entry, so it may read held->pm;
            // afterwards held dangles and must be looked up again.
            held = m_scaled.object(url);
        }
        if (held) paintThumbPicture(p, box, held->pm, radius);
        return;
    }
    if (const QPixmap full = loader.cached(address); !full.isNull()) {
        keep(url, full, cell, dpr);
        if (const Scaled *held = m_scaled.object(url)) paintThumbPicture(p, box, held->pm, radius);
        return;
    }
    if (!ImageLoader::fetchable(address)) {
        m_failed.insert(url);
        paintThumbPlaceholder(p, box, radius);
        return;
    }
    if (!m_pending.contains(url)) {
        // One request per address, however often the box is painted meanwhile.
        m_pending.insert(url, {cell, dpr});
        loader.load(address, &m_context, [this, url](const QPixmap &pm) {
            const Pending asked = m_pending.take(url);
            if (pm.isNull())
                m_failed.insert(url);
            else
                keep(url, pm, asked.cell, asked.dpr);
            if (m_repaint) m_repaint();
        });
    }
    // While loading the box stays empty.
}

} // namespace kirondo::ui
