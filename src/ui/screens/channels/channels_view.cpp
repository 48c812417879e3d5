/*
 * Lists the cached channels as rows in a Mac frame and opens the series list of the clicked one.
 * rebuild() runs at construction, on cache changes and on each show, and puts up either the list
 * or an empty notice. Each cache entry yields one row, even with a blank name, so a row number is
 * also an index into the cache.
 */
#include "ui/screens/channels/channels_view.h"

#include "core/cache.h"
#include "core/records.h"
#include "ui/controls/empty.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_list_view.h"

#include "ui/theme/listen.h"

#include <QVBoxLayout>

namespace kirondo::ui {

ChannelsView::ChannelsView(QWidget *parent)
    : QWidget(parent)
    , m_mac(new Mac(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setTitle(QStringLiteral("Sender"));
    // The lists may arrive later (a start-up fetch that failed, a refetch).
    listen(this, Cache::changed(), [this] { rebuild(); });
    rebuild();
}

RowList *ChannelsView::list() const { return m_list.data(); }

void ChannelsView::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    rebuild(); // the channel list may have been refreshed meanwhile
}

void ChannelsView::rebuild() {
    const Json &ch = Cache::ch();
    QStringList names;
    if (ch.is_array())
        for (const Json &c : ch)
            names << textOf(c, "name");
    if (names.isEmpty()) {
        // Acts only when a list has to go or no body exists yet; otherwise the notice is already
        // showing.
        if (m_list || !m_mac->body()) {
            m_list = nullptr;
            m_mac->setBody(new Empty(QStringLiteral("Keine Sender geladen"), QStringLiteral("inbox")));
        }
        return;
    }
    if (!m_list) {
        m_list = new RowList(QStringLiteral("tv"), [this](int row) { openChannel(row); });
        m_list->setAccessibleName(QStringLiteral("Sender"));
        m_mac->setBody(m_list);
    }
    if (m_list->rows() != names) m_list->setRows(names);
}

void ChannelsView::openChannel(int row) {
    const Json &ch = Cache::ch();
    // Checked against the current cache, which may have become shorter since the rows were set.
    if (!ch.is_array() || row < 0 || std::size_t(row) >= ch.size()) return;
    const Json &c = ch[std::size_t(row)];
    const Json *id = member(c, "id");
    auto *nav = SectionNav::of(this);
    if (!nav) return;
    // A channel without an "id" is still opened, with 0 as its id.
    nav->push(new SeriesListView(id ? readInt(*id) : 0, textOf(c, "name")));
}

} // namespace kirondo::ui
