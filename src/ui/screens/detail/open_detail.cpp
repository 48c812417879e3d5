#include "ui/navigation/routes.h"

#include "core/records.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/detail_view.h"

namespace kirondo::ui {

void openDetail(QWidget *from, const Json &item) {
    auto *nav = SectionNav::of(from);
    if (!nav) return;
    const Json *id = member(item, "id");
    const qint64 itemId = id ? readInt(*id) : 0;
    nav->push(new DetailView(itemId));
}

} // namespace kirondo::ui
