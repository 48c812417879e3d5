#pragma once
// The main window's first frame: a frame below 1100 wide or 750 high becomes
// 0.8 of the screen area's width and 0.85 of its height, at most 1200 by 800,
// centred in the area; larger frames stay as they are.
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace kirondo::host {

inline constexpr QSizeF kMinimumWindowSize{900, 650};
inline constexpr QRectF kFallbackScreenArea{0, 0, 1440, 900};

// screenArea: the available area of the primary screen, nullopt when there is none.
QRectF firstWindowFrame(const QRectF &current, const std::optional<QRectF> &screenArea);

} // namespace kirondo::host
