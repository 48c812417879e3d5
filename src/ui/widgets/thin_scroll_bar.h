#pragma once
// The thin scroll bar of scrolling pages and menus: 3 wide, shown while the
// user scrolls and hidden again shortly after.
class QAbstractScrollArea;

namespace kirondo::ui::detail {

void applyThinScrollBar(QAbstractScrollArea *area);

} // namespace kirondo::ui::detail
