/*
 * Shows what a search for a category name finds, giving the paged base view its page requests and
 * its title bar.
 */
#include "ui/screens/categories/category_results_view.h"

#include "core/api.h"
#include "ui/controls/buttons.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"

#include <QPushButton>

namespace kirondo::ui {

CategoryResultsView::CategoryResultsView(QString name, QWidget *parent)
    : PagedItemsView(parent)
    , m_name(std::move(name)) {
    // Comes after m_name is set, since fetchPage() searches for it.
    startLoad(false);
}

QCoro::Task<Json> CategoryResultsView::fetchPage(int page) { return Api::search(m_name, page); }

void CategoryResultsView::updateBar() {
    // Later calls leave the title and controls as they are.
    if (m_barDone) return;
    m_barDone = true;
    m_mac->setTitle(m_name);
    m_mac->setLeading(back(this));
    m_mac->setActions({viewToggle()});
}

} // namespace kirondo::ui
