/*
 * Pushes the episode list of a series onto the navigation found from a widget; without one nothing
 * happens.
 */
#include "ui/navigation/routes.h"

#include "ui/navigation/section_nav.h"
#include "ui/screens/channels/series_items_view.h"

namespace kirondo::ui {

void openSeries(QWidget *from, const QString &seriesId, const QString &title) {
    auto *nav = SectionNav::of(from);
    if (nav) nav->push(new SeriesItemsView(seriesId, title));
}

} // namespace kirondo::ui
