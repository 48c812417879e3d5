#pragma once
// Geometry of the tile grids (poster cards, category tiles): a column count from
// the widest tile plus its gap, tiles sharing the width the gaps leave.
#include <QtGlobal>

namespace kirondo::ui {

struct GridGeometry {
    int columns = 1;
    qreal tileWidth = 0;
    qreal tileHeight = 0;
    qreal gap = 0;
};

// innerWidth: the grid's width inside its margins. columns = ceil(innerWidth /
// (maxTile + gap)), at least 1; tileHeight = tileWidth / heightRatio.
GridGeometry gridGeometry(qreal innerWidth, qreal maxTile, qreal gap, qreal heightRatio);

// The poster grid: 230 + 16, tiles width / 0.92 high.
inline GridGeometry posterGrid(qreal innerWidth) { return gridGeometry(innerWidth, 230, 16, 0.92); }
// The category grid: 240 + 14, tiles width / 2.6 high.
inline GridGeometry categoryGrid(qreal innerWidth) { return gridGeometry(innerWidth, 240, 14, 2.6); }

} // namespace kirondo::ui
