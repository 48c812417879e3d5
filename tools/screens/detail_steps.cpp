/*
 * Brings the app into the states of the detail and downloads screens that the tour photographs, by
 * pushing detail views, sending mouse events and starting real downloads. Loading and
 * half-finished states come from local servers that stall on purpose. Some steps build on the
 * screen another one left: chooseDownload() acts on the detail view on top, as after
 * openDownloadMenu(), and sendRating() submits what pickRating() chose. Requests are awaited with
 * QCoro::waitFor, which keeps the event loop running, so a StallServer can answer from the same
 * thread.
 */
#include "detail_steps.h"

#include "core/api.h"
#include "core/download_manager.h"
#include "core/item_view.h"
#include "core/records.h"
#include "core/settings.h"
#include "tour.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/detail_view.h"
#include "ui/screens/detail/download_menu_button.h"
#include "ui/screens/detail/rating_box.h"

#include <QCoroTask>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>

namespace kirondo::screens {

namespace {

// A local server for states the demo service never shows: it takes requests
// and either stays silent or sends the head and part of a video, then waits.
class StallServer : public QTcpServer {
public:
    explicit StallServer(bool partialVideo)
        : m_partial(partialVideo) {
        // Port 0 lets the system pick a free port; base() reads it back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (auto *s = nextPendingConnection()) {
                s->setParent(this);
                // A silent connection is accepted and held open, so the client keeps waiting
                // instead of seeing a refusal or a disconnect.
                if (!m_partial) continue;
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    // A request can arrive in several pieces, each raising readyRead; the property
                    // lives on the socket and keeps the head from being sent twice.
                    if (s->property("answered").toBool()) return;
                    s->setProperty("answered", true);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 4194304\r\n\r\n");
                    // 1572864 of the promised 4194304 bytes: the download stops at 37.5 percent
                    // and stays running, as the socket is not closed.
                    s->write(QByteArray(1572864, '\0'));
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    bool m_partial;
};

// Created on first use and never deleted, so connections opened by one step stay stalled during
// later ones.
StallServer &silentServer() {
    static auto *s = new StallServer(false);
    return *s;
}

StallServer &videoServer() {
    static auto *s = new StallServer(true);
    return *s;
}

// A failed task as nothing: QCoro::waitFor never returns from a task that
// throws.
template <typename T> QCoro::Task<std::optional<T>> orNothing(QCoro::Task<T> task) {
    try {
        co_return co_await task;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Empty for any failure, not only for an unknown id.
std::optional<Json> fetchItem(qint64 id) { return QCoro::waitFor(orNothing(Api::item(id))); }

// Without the demo catalogue (the tour against kirondo-service): the first
// search result for "Krimi" that offers all three qualities, else the first.
qint64 serviceItem() {
    const auto page = QCoro::waitFor(orNothing(Api::search(QStringLiteral("Krimi"), 1)));
    if (!page) return 10001;
    qint64 first = 0;
    for (const auto &r : page->value("results", Json::array())) {
        const qint64 id = r.value(item::kId, qint64(0));
        if (!first) first = id;
        const auto item = fetchItem(id);
        if (item && mediaPairs(*item).size() == 3) return id;
    }
    // 0 means no id was seen. An empty result list therefore ends in 10001, while results without
    // three quality pairs give the first hit.
    return first ? first : 10001;
}

// The first demo item that has every member (or, with picture false, every
// member but the picture).
qint64 findItem(bool picture) {
    for (qint64 id = 10001; id < 10200; ++id) {
        const auto item = fetchItem(id);
        // One failed fetch ends the search through the demo ids and hands over to serviceItem(),
        // which does not look at the picture flag.
        if (!item) return serviceItem();
        const ItemView v(*item);
        const bool all = v.hasSeries() && v.rating() && v.excerpt() && v.dateUnpublished() && v.hits() &&
                         mediaPairs(*item).size() == 3;
        if (all && v.hasThumbnail() == picture) return id;
    }
    return 10001;
}

ui::DetailView *pushDetail(Tour &t, qint64 id) {
    t.resetTo(0);
    auto *view = new ui::DetailView(id);
    t.nav()->push(view);
    return view;
}

// Null when the visible section's top page is not a detail view.
ui::DetailView *currentDetail(Tour &t) { return qobject_cast<ui::DetailView *>(t.nav()->top()); }

// Unlike Tour::click(), which hits the middle, this presses at a chosen point of the widget.
// sendEvent delivers both events before returning.
void pressAt(QWidget *w, QPoint pos) {
    const QPointF global = w->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(w, &release);
}

void showRatingBox(ui::DetailView *view) {
    if (view->scrollArea() && view->ratingBox())
        view->scrollArea()->ensureWidgetVisible(view->ratingBox(), 0, 40);
}

} // namespace

void showDetailLoading(Tour &t) {
    // The request goes to a server that never answers; the tour photographs
    // the indicator once it stops waiting.
    const Settings ok = Settings::current();
    Settings silent = ok;
    silent.apiBase = silentServer().base() + QStringLiteral("/v2");
    Settings::setCurrent(silent);
    pushDetail(t, 1);
    // Restored without waiting: only what reads the settings during pushDetail() gets the silent
    // address, and later steps reach the real service again.
    Settings::setCurrent(ok);
}

void showDetailFailed(Tour &t) {
    const Settings ok = Settings::current();
    Settings dead = ok;
    dead.apiBase = QStringLiteral("http://127.0.0.1:9/v2");
    Settings::setCurrent(dead);
    pushDetail(t, 2);
    // Settling comes before the settings are restored, so the unreachable address stays in force
    // while the load fails.
    t.settle();
    Settings::setCurrent(ok);
}

void showDetail(Tour &t) { pushDetail(t, findItem(true)); }

void showDetailWithoutPicture(Tour &t) { pushDetail(t, findItem(false)); }

void openDownloadMenu(Tour &t) {
    showDetail(t);
    // The button is looked up only after loading has had time to finish; without one the step
    // leaves the menu closed.
    t.settle();
    if (auto *view = currentDetail(t); view && view->downloadButton()) view->downloadButton()->_open();
}

void chooseDownload(Tour &t) {
    auto *view = currentDetail(t);
    if (!view || !view->downloadButton()) return;
    auto *button = view->downloadButton();
    if (!button->isOpen()) button->_open();
    const auto rows = button->rows();
    if (!rows.isEmpty()) Tour::click(rows.last());
}

void pickRating(Tour &t) {
    showDetail(t);
    t.settle();
    auto *view = currentDetail(t);
    if (!view || !view->ratingBox()) return;
    showRatingBox(view);
    // The left half of the fourth star: 3.5.
    pressAt(view->ratingBox()->stars().at(3), QPoint(8, 13));
}

void sendRating(Tour &t) {
    auto *view = currentDetail(t);
    if (!view || !view->ratingBox()) return;
    for (auto *b : view->ratingBox()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Bewerten")) Tour::click(b);
    // Waits at most 100 x 20 ms, about two seconds, for the box to report the rating as sent.
    for (int i = 0; i < 100 && view && view->ratingBox() && !view->ratingBox()->sent(); ++i)
        Tour::wait(20);
    if (view) showRatingBox(view);
}

void showDownloadsList(Tour &t) {
    clearDownloads();
    auto &m = DownloadManager::instance();
    const QString demo = Settings::current().siteBase;
    const qint64 id = findItem(true);
    const Json item = QCoro::waitFor(Api::item(id));
    const auto pairs = mediaPairs(item);
    const std::optional<QString> series = ItemView(item).seriesTitle();
    // Finished, failed, cancelled and two running downloads.
    if (!pairs.isEmpty())
        QCoro::waitFor(m.startDownload(series, ItemView(item).title(), pairs.last().second));
    QCoro::waitFor(m.startDownload(std::nullopt, QStringLiteral("Archivfund"),
                                   demo + QStringLiteral("/media/0/hd.mp4")));
    QCoro::waitFor(
        m.startDownload(series, QStringLiteral("Abgebrochene Folge"), silentServer().base() + "/a.mp4"));
    // Must directly follow its own start: front() is taken as the newest entry, so another
    // download started in between would be cancelled instead.
    m.cancelDownload(m.downloads().front()->id);
    // The silent server never sends a head, so this entry runs on without a known length.
    QCoro::waitFor(
        m.startDownload(std::nullopt, QStringLiteral("Ohne Längenangabe"), silentServer().base() + "/b.mp4"));
    QCoro::waitFor(
        m.startDownload(series, ItemView(item).title(), videoServer().base() + QStringLiteral("/c.mp4")));
    for (int i = 0; i < 100; ++i) {
        bool settled = true;
        // Only downloads from the demo's own address have to end. The stalled ones never would,
        // and counting them would always use up the full 100 x 30 ms.
        for (const auto &e : m.downloads())
            if (e->status == DownloadStatus::downloading && e->sourceUrl.startsWith(demo)) settled = false;
        // The front entry is the partial video; waiting for its first bytes lets the list show
        // progress.
        if (settled && m.downloads().front()->receivedBytes > 0) break;
        Tour::wait(30);
    }
    t.resetTo(4);
}

// Running entries are cancelled first so that clearFinished() can remove them with the rest.
void clearDownloads() {
    auto &m = DownloadManager::instance();
    for (const auto &e : m.downloads())
        if (e->status == DownloadStatus::downloading) m.cancelDownload(e->id);
    m.clearFinished();
}

} // namespace kirondo::screens
