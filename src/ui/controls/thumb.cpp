/*
 * Shows a network picture cropped to its box, or a placeholder. setUrl() takes a cached picture at
 * once, else starts a load whose callback fills in the result later; both ways repaint and emit
 * stateChanged. Painting swaps the kept picture for one scaled to the box. The free paint
 * functions need no widget and restore the painter's state.
 */
#include "ui/controls/thumb.h"

#include "ui/controls/image_loader.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include <QPainter>
#include <QPainterPath>

namespace kirondo::ui {

Thumb::Thumb(const QString &url, int radius, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius) {
    installAccessibleFactory();
    setUrl(url);
}

void Thumb::setUrl(const QString &url) {
    m_url = url;
    // Makes the callbacks of earlier loads stale, so a slow answer for a previous address can't
    // replace the current picture.
    ++m_generation;
    m_pixmap = QPixmap();
    if (url.isEmpty()) {
        m_state = State::placeholder;
    } else {
        const QPixmap hit = ImageLoader::instance().cached(QUrl(url));
        if (!hit.isNull()) {
            m_pixmap = hit;
            m_state = State::picture;
        } else {
            m_state = State::loading;
            const int gen = m_generation;
            ImageLoader::instance().load(QUrl(url), this, [this, gen](const QPixmap &pm) {
                if (gen != m_generation) return;
                m_pixmap = pm;
                m_state = pm.isNull() ? State::placeholder : State::picture;
                update();
                Q_EMIT stateChanged();
            });
        }
    }
    update();
    Q_EMIT stateChanged();
}

QSize Thumb::boxPixels() const { return (QSizeF(size()) * devicePixelRatioF()).toSize(); }

QPixmap scaledToCover(const QPixmap &pm, QSize px) {
    if (pm.isNull() || px.isEmpty()) return pm;
    // Covers the box and keeps the ratio: a 1600x900 picture for a 400x300 box becomes 533x300.
    const QSize cover = pm.size().scaled(px, Qt::KeepAspectRatioByExpanding);
    if (cover.width() >= pm.width()) return pm;
    return pm.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void paintThumbPlaceholder(QPainter &p, const QRectF &rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, accent(0.10));
    const qreal s = qMin<qreal>(30, qMin(rect.width(), rect.height()));
    paintIcon(p, QRectF(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s),
              QStringLiteral("play_circle"), s, accent());
    p.restore();
}

void paintThumbPicture(QPainter &p, const QRectF &rect, const QPixmap &pm, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // Inside a clip the painter already has (a card's rounded outline).
    p.setClipPath(path, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Crop to fill: the picture's centre part with the box's aspect ratio.
    const QSizeF src = pm.deviceIndependentSize();
    // The largest part of the picture with the box's ratio: for 1600x900 in a 400x300 box it is
    // 1200x900, starting at x = 200.
    QSizeF crop = rect.size().scaled(src, Qt::KeepAspectRatio);
    QRectF from(QPointF((src.width() - crop.width()) / 2, (src.height() - crop.height()) / 2), crop);
    // drawPixmap() takes its source rectangle in the pixmap's own pixels, while the crop was
    // worked out in device-independent units.
    const qreal dpr = pm.devicePixelRatio();
    p.drawPixmap(rect, pm, QRectF(from.topLeft() * dpr, from.size() * dpr));
    p.restore();
}

void Thumb::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF r = rect();
    if (m_state == State::picture) {
        // Kept at the size shown (the loader's cache may drop the full picture),
        // so painting stays cheap.
        m_pixmap = scaledToCover(m_pixmap, boxPixels());
        paintThumbPicture(p, r, m_pixmap, m_radius);
    } else if (m_state == State::placeholder)
        paintThumbPlaceholder(p, r, m_radius);
}

} // namespace kirondo::ui
