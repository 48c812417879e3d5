/*
 * Shows the episodes of one series, giving the paged base view its page requests, its text for an
 * empty result and its title bar.
 */
#include "ui/screens/channels/series_items_view.h"

#include "core/api.h"
#include "ui/controls/buttons.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"

#include <QPushButton>

namespace kirondo::ui {

SeriesItemsView::SeriesItemsView(QString seriesId, QString title, QWidget *parent)
    : PagedItemsView(parent)
    , m_id(std::move(seriesId))
    , m_title(std::move(title)) {
    // Needs m_id in place, as fetchPage() asks for the items by it.
    startLoad(false);
}

QCoro::Task<Json> SeriesItemsView::fetchPage(int page) { return Api::seriesItems(m_id, page); }

QString SeriesItemsView::emptyText() const { return QStringLiteral("Keine Folgen"); }

void SeriesItemsView::updateBar() {
    // The title and controls are set on the first call only; m_title does not change afterwards.
    if (m_barDone) return;
    m_barDone = true;
    m_mac->setTitle(m_title);
    m_mac->setLeading(back(this));
    m_mac->setActions({viewToggle()});
}

} // namespace kirondo::ui
