/*
 * Shows the cached categories as tiles in a Mac frame and opens a results screen for the tapped
 * one. rebuild() alone picks the body: it runs at construction, on cache changes and on each show,
 * and switches between the grid and an empty notice. The grid reports a tile index, which
 * openCategory() looks up in the cache as it is at that moment.
 */
#include "ui/screens/categories/categories_view.h"

#include "core/cache.h"
#include "core/records.h"
#include "ui/controls/empty.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/categories/category_grid.h"
#include "ui/screens/categories/category_results_view.h"

#include "ui/theme/listen.h"

#include <QVBoxLayout>

namespace kirondo::ui {

CategoriesView::CategoriesView(QWidget *parent)
    : QWidget(parent)
    , m_mac(new Mac(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setTitle(QStringLiteral("Kategorien"));
    // The lists may arrive later (a start-up fetch that failed, a refetch).
    listen(this, Cache::changed(), [this] { rebuild(); });
    rebuild();
}

CategoryGrid *CategoriesView::grid() const { return m_grid.data(); }

void CategoriesView::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    rebuild();
}

void CategoriesView::rebuild() {
    const Json &cat = Cache::cat();
    QStringList names;
    if (cat.is_array())
        for (const Json &c : cat)
            names << textOf(c, "name");
    if (names.isEmpty()) {
        // Without a grid but with a body, the notice is already up, so repeated calls do not build
        // it again.
        if (m_grid || !m_mac->body()) {
            m_grid = nullptr;
            m_mac->setBody(new Empty(QStringLiteral("Keine Kategorien"), QStringLiteral("inbox")));
        }
        return;
    }
    if (!m_grid) {
        m_grid = new CategoryGrid([this](int i) { openCategory(i); });
        m_grid->setAccessibleName(QStringLiteral("Kategorien"));
        m_mac->setBody(m_grid);
    }
    // Equal names are skipped because setNames() drops the hover levels and lays everything out
    // again.
    if (m_grid->names() != names) m_grid->setNames(names);
}

void CategoriesView::openCategory(int i) {
    const Json &cat = Cache::cat();
    if (!cat.is_array() || i < 0 || std::size_t(i) >= cat.size()) return;
    auto *nav = SectionNav::of(this);
    if (!nav) return;
    nav->push(new CategoryResultsView(textOf(cat[std::size_t(i)], "name")));
}

} // namespace kirondo::ui
