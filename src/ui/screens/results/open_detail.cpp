/*
 * Opens the detail page of a list item on the page stack around the widget it was picked in. Only
 * the item's id is handed on, so the new page gets nothing else the list already knows. A widget
 * outside such a stack makes the call do nothing.
 */
#include "ui/screens/results/open_detail.h"

#include "core/records.h"
#include "ui/shell/section_nav.h"

#include <QPushButton>

#if __has_include("ui/screens/detail/detail_view.h")
#include <QScrollArea>
#if __has_include("ui/screens/detail/download_menu_button.h")
#include "ui/screens/detail/download_menu_button.h"
#endif
#if __has_include("ui/screens/detail/rating_box.h")
#include "ui/screens/detail/rating_box.h"
#endif
#include "ui/screens/detail/detail_view.h"
// Set when the detail screen's header is found at compile time; openDetail and the includes must
// switch together, since each branch includes only what it uses.
#define KIRONDO_HAS_DETAIL 1
#else
#include "ui/controls/empty.h"
#include "ui/controls/mac.h"
#endif

namespace kirondo::ui {

void openDetail(QWidget *from, const Json &item) {
    auto *nav = SectionNav::of(from);
    if (!nav) return;
    const Json *id = member(item, "id");
    const qint64 itemId = id ? readInt(*id) : 0;
#ifdef KIRONDO_HAS_DETAIL
    nav->push(new DetailView(itemId));
#else
    // Until the detail screen is part of the build: a page that says which item.
    auto *page = new Mac;
    page->setObjectName(QStringLiteral("detailPlaceholder"));
    page->setProperty("itemId", itemId);
    page->setTitle(QStringLiteral("Detail"));
    nav->push(page);
    page->setLeading(back(page));
    page->setBody(new Empty(QStringLiteral("Inhalt ") + QString::number(itemId), QStringLiteral("movie")));
#endif
}

} // namespace kirondo::ui
