#pragma once
#include "ui/controls/body_kind.h"
// A screen of item records loaded page by page (search results, a series'
// episodes, a category's items): the state fields, the body in the order
// error, loading, empty, list, and the paging within 500 of the end (and at
// once while the list does not fill its view). Only the answer to the latest
// first-page request is applied; a first page that failed shows the error
// panel, whatever was listed before; a further page that failed is asked for
// again at the next scroll trigger. While the service is still reading its
// film list the error panel says so and the screen tries again by itself.
#include "wire/json.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <vector>

namespace kirondo::ui {

class Mac;
class ResultsArea;
class ServiceWait;

class PagedItemsView : public QWidget {
    Q_OBJECT
public:
    ~PagedItemsView() override;

    const std::vector<Json> &items() const { return _items; }
    int page() const { return _page; }
    int pages() const { return _pages; }
    bool loading() const { return _loading; }
    bool loadingMore() const { return _loadingMore; }
    bool error() const { return _error; }
    Mac *frame() const { return m_mac; }
    // The list while it shows, else nullptr.
    ResultsArea *resultsArea() const;

protected:
    explicit PagedItemsView(QWidget *parent);

    // The result page number page of this screen's list ("results", "pages").
    virtual QCoro::Task<Json> fetchPage(int page) = 0;
    virtual QString emptyText() const;
    // The panel for an empty list; by default emptyText() with an icon.
    virtual QWidget *makeEmpty() const;
    // After a page arrived (ok) or failed, before the screen is rebuilt.
    virtual void loaded(bool more, bool ok) {
        Q_UNUSED(more);
        Q_UNUSED(ok);
    }
    // Builds the empty panel again if it shows (its text changed).
    void refreshEmpty();
    // Whether scrolling loads further pages now.
    virtual bool pagingActive() const { return true; }
    virtual void retry();
    // Title and actions for the current state.
    virtual void updateBar() = 0;

    void rebuild();
    // Starts _load without waiting for it.
    void startLoad(bool more);
    QCoro::Task<> _load(bool more);
    void onScrolled(int value, int maximum);
    void fillView();
    void _open(const Json &item);
    // Starts a new generation: answers to requests made before are dropped.
    quint64 nextGeneration() { return ++m_gen; }
    quint64 generation() const { return m_gen; }

    std::vector<Json> _items;
    int _page = 1;
    int _pages = 1;
    qint64 m_total = -1; // entries of all pages, from the first page; -1 when not told
    bool _loading = true;
    bool _loadingMore = false;
    bool _error = false;
    Mac *m_mac;
    // Set while the service is still reading its film list; a first-page load
    // started then keeps the waiting panel instead of flashing the spinner.
    ServiceWait *m_wait;

private:
    using Body = BodyKind;
    quint64 m_gen = 0;
    Body m_body = Body::none;
    QPointer<ResultsArea> m_area;
    bool m_fillView = false; // a page arrived since a further page last failed
};

} // namespace kirondo::ui
