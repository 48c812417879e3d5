/*
 * Works out column count and tile size, clamped so that a zero or negative width still gives one
 * column.
 */
#include "ui/lists/grid_geometry.h"

#include <cmath>

namespace kirondo::ui {

GridGeometry gridGeometry(qreal innerWidth, qreal maxTile, qreal gap, qreal heightRatio) {
    GridGeometry g;
    g.gap = gap;
    const qreal w = std::max<qreal>(0, innerWidth);
    // 1000 wide with 230 + 16 gives ceil(4.07) = 5 columns, each 187.2 wide.
    g.columns = std::max(1, int(std::ceil(w / (maxTile + gap))));
    g.tileWidth = std::max<qreal>(0, (w - gap * (g.columns - 1)) / g.columns);
    g.tileHeight = g.tileWidth / heightRatio;
    return g;
}

} // namespace kirondo::ui
