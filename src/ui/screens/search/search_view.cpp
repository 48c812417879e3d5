#include "ui/screens/search/search_view.h"

#include "core/api.h"
#include "core/cache.h"
#include "core/records.h"
#include "ui/controls/buttons.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/controls/service_wait.h"
#include "ui/navigation/search_query.h"
#include "ui/theme/listen.h"

namespace kirondo::ui {

SearchView::SearchView(QWidget *parent)
    : PagedItemsView(parent) {
    listen(this, kSearchQuery(), [this] { _onQuery(); });
    // New channel names: the selector follows (the list repaints by itself).
    listen(this, Cache::changed(), [this] { updateBar(); });
    _loadPopular();
}

SearchView::~SearchView() = default;

Select *SearchView::channelSelect() const { return m_select.data(); }

void SearchView::_onQuery() {
    const QString q = kSearchQuery().value().trimmed();
    if (!q.isEmpty()) {
        _query = q;
        _page = 1;
        startLoad(false);
    } else {
        _loadPopular();
    }
}

void SearchView::_loadPopular() { loadPopular(); }

QCoro::Task<> SearchView::loadPopular() {
    m_wait->loadStarted();
    _loading = true;
    _error = m_wait->busy(); // the waiting panel stays up meanwhile
    _loadingMore = false;
    _query.clear();
    const quint64 gen = nextGeneration();
    rebuild(); // the list leaves the screen before it is emptied
    _items.clear();
    const qint64 channel = _channel;

    QPointer<SearchView> self(this);
    bool ok = false;
    Json list;
    std::exception_ptr failure;
    try {
        list = co_await Api::popular(channel);
        ok = list.is_array();
    } catch (...) {
        ok = false;
        failure = std::current_exception();
    }
    if (!self || gen != generation()) co_return;
    if (ok)
        m_wait->succeeded();
    else
        m_wait->failed(failure);
    if (ok) {
        _items.clear();
        _items.reserve(list.size());
        for (auto &r : list)
            _items.push_back(std::move(r));
    } else {
        _error = true;
    }
    _loading = false;
    rebuild();
}

QCoro::Task<Json> SearchView::fetchPage(int page) { return Api::search(_query, page); }

void SearchView::retry() {
    if (searchMode())
        startLoad(false);
    else
        _loadPopular();
}

void SearchView::chooseChannel(qint64 id) {
    _channel = id;
    rebuild();
    _loadPopular();
}

void SearchView::updateBar() {
    const Json &channels = Cache::ch();
    const bool haveChannels = channels.is_array() && !channels.empty();
    if (searchMode()) {
        m_mac->setTitle(QStringLiteral("Ergebnisse für „") + _query + QLatin1Char('"'));
    } else {
        m_mac->setTitle(QStringLiteral("Beliebte Suchergebnisse"));
    }
    const Bar want = searchMode() ? Bar::search : haveChannels ? Bar::popular : Bar::popularNoChannels;

    Select::Entries entries;
    if (want == Bar::popular) {
        for (const Json &c : channels) {
            const Json *id = member(c, "id");
            entries.append({QVariant(qlonglong(id ? readInt(*id) : 0)), textOf(c, "name")});
        }
    }
    if (want == m_bar) {
        if (m_select) {
            m_select->setEntries(entries);
            m_select->setValue(QVariant(qlonglong(_channel)));
        }
        return;
    }
    m_bar = want;
    if (!m_toggle) m_toggle = viewToggle();
    QList<QWidget *> actions;
    m_select = nullptr;
    m_backBtn = nullptr;
    if (want == Bar::search) {
        m_backBtn = secondaryBtn(QStringLiteral("Zurück zu Beliebt"), [] { kSearchQuery().set(QString()); });
        actions << m_backBtn;
    } else if (want == Bar::popular) {
        m_select = new Select(
            QVariant(qlonglong(_channel)), entries,
            [this](const QVariant &v) { chooseChannel(v.toLongLong()); }, 190);
        m_select->setAccessibleName(QStringLiteral("Sender"));
        actions << m_select;
    }
    actions << m_toggle;
    m_mac->setActions(actions);
}

} // namespace kirondo::ui
