#pragma once

namespace kirondo::ui {

// What a list screen shows in its body, decided in one order everywhere: the
// error panel only when there is nothing else to show, then loading, then empty.
enum class BodyKind { none, error, loading, empty, list };

inline BodyKind bodyKind(bool failedWithNothingToShow, bool loading, bool empty) {
    if (failedWithNothingToShow) return BodyKind::error;
    if (loading) return BodyKind::loading;
    if (empty) return BodyKind::empty;
    return BodyKind::list;
}

} // namespace kirondo::ui
