/*
 * Pushes a detail page for the item's id onto the section navigation around the calling widget, if
 * any.
 */
#include "ui/navigation/routes.h"

#include "core/item_view.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/detail_view.h"

namespace kirondo::ui {

void openDetail(QWidget *from, const Json &item) {
    auto *nav = SectionNav::of(from);
    if (!nav) return;
    nav->push(new DetailView(ItemView(item).id()));
}

} // namespace kirondo::ui
