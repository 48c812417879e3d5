#include "ui/lists/paged_items_view.h"

#include "core/error.h"
#include "core/records.h"
#include "ui/controls/app_error.h"
#include "ui/controls/empty.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/service_wait.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/routes.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <limits>

namespace kirondo::ui {

namespace {
const QString kNoConnection = QStringLiteral("Keine Verbindung");
}

PagedItemsView::PagedItemsView(QWidget *parent)
    : QWidget(parent)
    , m_mac(new Mac(this))
    , m_wait(new ServiceWait([this] { retry(); }, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
}

PagedItemsView::~PagedItemsView() = default;

ResultsArea *PagedItemsView::resultsArea() const { return m_area.data(); }

QString PagedItemsView::emptyText() const { return QStringLiteral("Keine Ergebnisse"); }

QWidget *PagedItemsView::makeEmpty() const { return new Empty(emptyText(), QStringLiteral("inbox")); }

void PagedItemsView::refreshEmpty() {
    if (m_body == Body::empty) m_mac->setBody(makeEmpty());
}

void PagedItemsView::retry() { startLoad(false); }

void PagedItemsView::startLoad(bool more) { _load(more); }

QCoro::Task<> PagedItemsView::_load(bool more) {
    if (more) {
        _loadingMore = true;
    } else {
        m_wait->loadStarted();
        _loading = true;
        _error = m_wait->busy(); // the waiting panel stays up meanwhile
        _loadingMore = false;    // a further page of the old list no longer counts
        m_total = -1;
        nextGeneration();
    }
    const quint64 gen = m_gen;
    const int page = _page;
    rebuild();

    QPointer<PagedItemsView> self(this);
    bool ok = false;
    int pages = 1;
    qint64 total = -1;
    Json results = Json::array();
    std::exception_ptr failure;
    try {
        const Json answer = co_await fetchPage(page);
        if (const Json *p = member(answer, "pages")) {
            if (!p->is_number_integer()) throw Error(QStringLiteral("pages is no integer"));
            const auto v = p->is_number_unsigned()
                               ? std::min<std::uint64_t>(p->get<std::uint64_t>(), INT_MAX)
                               : std::clamp<std::int64_t>(p->get<std::int64_t>(), INT_MIN, INT_MAX);
            pages = int(v);
        }
        if (const Json *t = member(answer, "total"); t && t->is_number_integer())
            total = std::max<qint64>(0, readInt(*t));
        if (const Json *r = member(answer, "results")) {
            if (!r->is_array()) throw Error(QStringLiteral("results is no list"));
            results = *r;
        }
        ok = true;
    } catch (...) {
        logCaught("loading a page of items");
        ok = false;
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (gen != m_gen) co_return; // a newer list was asked for meanwhile
    if (!more) {
        if (ok)
            m_wait->succeeded();
        else
            m_wait->failed(failure);
    }
    if (ok) {
        _pages = pages;
        if (!more) {
            _items.clear();
            m_total = total;
        }
        _items.reserve(_items.size() + results.size());
        for (auto &r : results)
            _items.push_back(std::move(r));
        m_fillView = true;
    } else if (!more) {
        // Nothing of an earlier list stays: under the new title it would pass
        // for the answer to a request that failed. (The list is off screen:
        // the loading panel shows while a first page loads.)
        _items.clear();
        _error = true;
    } else {
        if (_page == page) _page = page - 1; // the next trigger asks for the failed page again
        m_fillView = false;                  // and not at once, over and over
    }
    _loading = false;
    _loadingMore = false;
    loaded(more, ok);
    rebuild();
}

void PagedItemsView::onScrolled(int value, int maximum) {
    if (!pagingActive()) return;
    if (!(value > maximum - 500)) return;
    if (_loadingMore || _loading) return;
    if (_page < _pages) {
        ++_page;
        startLoad(true);
    }
}

void PagedItemsView::fillView() {
    // A list shorter than its view has no scroll bar, so no scroll would ever
    // ask for the next page: ask here, one page at a time.
    if (!m_fillView || !m_area || !m_area->isVisible()) return;
    if (!pagingActive() || _loading || _loadingMore || _page >= _pages) return;
    if (m_area->viewport()->height() <= 0 || m_area->scrollBar()->maximum() > 0) return;
    ++_page;
    startLoad(true);
}

void PagedItemsView::_open(const Json &item) { openDetail(this, item); }

void PagedItemsView::rebuild() {
    updateBar();
    const Body kind = bodyKind(_error && _items.empty(), _loading, _items.empty());

    if (kind == Body::list && m_area) {
        m_area->itemsChanged();
        m_area->setLoadingMore(_loadingMore);
        return;
    }
    if (kind == m_body && kind != Body::list) {
        if (kind == Body::error) m_wait->apply(qobject_cast<AppError *>(m_mac->body()), kNoConnection);
        return;
    }
    m_body = kind;
    m_area = nullptr;
    switch (kind) {
    case Body::error: {
        auto *panel = new AppError(kNoConnection, [this] { retry(); });
        m_wait->apply(panel, kNoConnection);
        m_mac->setBody(panel);
        break;
    }
    case Body::loading:
        m_mac->setBody(new Loading);
        break;
    case Body::empty:
        m_mac->setBody(makeEmpty());
        break;
    case Body::list:
    case Body::none: {
        auto *area = new ResultsArea(
            &_items, [this](const Json &item) { _open(item); }, _loadingMore, false);
        connect(area, &ResultsArea::scrolled, this, [this](int v, int max) { onScrolled(v, max); });
        // Queued: the check may start a load, which lays the list out again.
        connect(
            area, &ResultsArea::laidOut, this, [this] { fillView(); }, Qt::QueuedConnection);
        m_area = area;
        m_mac->setBody(area);
        break;
    }
    }
}

} // namespace kirondo::ui
