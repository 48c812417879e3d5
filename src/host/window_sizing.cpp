/*
 * Computes the first window frame from plain rectangles, without touching a window or a screen.
 */
#include "host/window_sizing.h"

#include <algorithm>

namespace kirondo::host {

QRectF firstWindowFrame(const QRectF &current, const std::optional<QRectF> &screenArea) {
    if (current.width() >= 1100 && current.height() >= 750) return current;
    const QRectF area = screenArea.value_or(kFallbackScreenArea);
    // The fallback area of 1440 by 900 gives 1152 by 765 at (144, 67.5).
    const qreal w = std::min(area.width() * 0.8, 1200.0);
    const qreal h = std::min(area.height() * 0.85, 800.0);
    return {area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h};
}

} // namespace kirondo::host
