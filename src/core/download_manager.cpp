#include "core/download_manager.h"

#include "core/clock.h"
#include "core/download_manager_p.h"
#include "core/platform/services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <coroutine>

namespace kirondo {

namespace {
// Bounds what the network layer buffers for one download before we take it:
// a video is never held in memory, however fast the server sends.
constexpr qint64 kReadBufferBytes = 512 * 1024;
constexpr int kMaxNameBytes = 255;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

// ---------------------------------------------------------------------------
// Names

namespace detail {

QString sanitizeFileName(const QString &name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool bad = u < 0x20 || u == '/' || u == '\\' || u == ':' || u == '*' || u == '?' || u == '"' ||
                         u == '<' || u == '>' || u == '|';
        const QChar next = bad ? QChar(u'_') : c;
        // Runs of "_" (also those that were in the name) become one.
        if (next == u'_' && out.endsWith(u'_')) continue;
        out.append(next);
    }
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("Video");
    if (out.size() > 200) {
        // Never cut a character in half: a lone surrogate would end up as garbage on disk.
        const int cut = out.at(199).isHighSurrogate() ? 199 : 200;
        out.truncate(cut);
    }
    return out;
}

QString videoExt(const QString &address) {
    const QUrl url(address);
    if (!url.isValid()) return QStringLiteral(".mp4");
    const QString path = url.path();
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0) return QStringLiteral(".mp4");
    const QString ext = path.mid(dot).toLower();
    static const QStringList known = {".mp4", ".webm", ".mkv", ".mov", ".avi", ".ts", ".m4v"};
    return known.contains(ext) ? ext : QStringLiteral(".mp4");
}

QString fitFileName(const QString &name, const QString &tail) {
    const qsizetype room = kMaxNameBytes - tail.toUtf8().size();
    QString out = name;
    while (!out.isEmpty() && out.toUtf8().size() > room) {
        const bool pair =
            out.size() >= 2 && out.back().isLowSurrogate() && out.at(out.size() - 2).isHighSurrogate();
        out.chop(pair ? 2 : 1);
    }
    return out;
}

bool isFetchableUrl(const QString &address) {
    const QUrl url(address);
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// ---------------------------------------------------------------------------
// One running transfer: its own network client, the idle/head timer, and the
// coroutine of _run waiting for the next thing to happen.

enum class Wake { ready, timeout, cancel, shutdown };

class Transfer : public QObject {
public:
    Transfer(DownloadManager *owner, std::shared_ptr<DownloadEntry> entry)
        : QObject(owner)
        , m_entry(std::move(entry))
        , m_nam(new QNetworkAccessManager(this)) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            wake();
        });
    }

    QNetworkReply *get(const QNetworkRequest &request) {
        m_reply = m_nam->get(request);
        m_reply->setReadBufferSize(kReadBufferBytes);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Transfer::wake);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::wake);
        connect(m_reply, &QNetworkReply::finished, this, &Transfer::wake);
        return m_reply;
    }

    // The response head is there: the final status is known (redirects are
    // followed inside the client), or the request ended.
    bool headArrived() const {
        if (m_reply->isFinished() || m_reply->bytesAvailable() > 0) return true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() && !isRedirect(status.toInt());
    }

    // co_await next(limit): resumes on news from the reply, a cancel, the end of
    // the manager, or when limit passes without any of these.
    struct Next {
        Transfer *t;
        std::chrono::milliseconds limit;
        bool await_ready() {
            t->m_timedOut = false;
            return t->m_shutdown || t->m_entry->cancelRequested || t->m_reply->isFinished() ||
                   t->m_reply->bytesAvailable() > 0;
        }
        void await_suspend(std::coroutine_handle<> h) {
            t->m_waiter = h;
            t->m_timer.start(std::max(limit, std::chrono::milliseconds(0)));
        }
        Wake await_resume() const {
            if (t->m_shutdown) return Wake::shutdown;
            if (t->m_entry->cancelRequested) return Wake::cancel;
            if (t->m_timedOut) return Wake::timeout;
            return Wake::ready;
        }
    };
    Next next(std::chrono::milliseconds limit) { return Next{this, limit}; }

    void requestCancel() {
        // Queued: the canceller's own notification completes before the transfer cleans up.
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    }

    // The manager is going away: let the coroutine return without touching it.
    void shutdown() {
        m_shutdown = true;
        if (m_reply) m_reply->disconnect(this);
        wake();
    }

    // Stops listening and frees the client on the next turn of the event loop (we may
    // be inside one of the reply's own signals). Deleting the client ends its request
    // and connection; abort() would race with an error the network thread has already
    // queued for an HTTP error status.
    void close() {
        m_timer.stop();
        if (m_reply) m_reply->disconnect(this);
        deleteLater();
    }

private:
    void wake() {
        if (auto h = std::exchange(m_waiter, {})) {
            m_timer.stop();
            h.resume();
        }
    }

    std::shared_ptr<DownloadEntry> m_entry;
    QNetworkAccessManager *m_nam;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_timedOut = false;
    bool m_shutdown = false;
};

} // namespace detail

// ---------------------------------------------------------------------------

DownloadManager::DownloadManager(std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout,
                                 Clock clock, QObject *parent)
    : QObject(parent)
    , m_headTimeout(headTimeout)
    , m_idleTimeout(idleTimeout)
    , m_clock(clock ? std::move(clock) : Clock(&clock::nowMicros)) {}

DownloadManager::~DownloadManager() {
    const auto transfers = m_transfers.values();
    for (auto *t : transfers)
        t->shutdown();
}

DownloadManager &DownloadManager::instance() {
    // Lives to the end of the run; never destroyed after the application object.
    static auto *manager = new DownloadManager();
    return *manager;
}

QCoro::Task<> DownloadManager::init() {
    try {
        auto &store = platform::preferenceStore();
        try {
            const auto stored = store.getString(QString::fromLatin1(kBaseDirKey));
            // A blank value would make the base folder relative to wherever we were started.
            if (stored && !stored->trimmed().isEmpty())
                m_customBaseDir = stored->trimmed();
            else
                m_customBaseDir.reset();
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        if (auto folder = platform::standardFolders().downloadsFolder(); folder && !folder->isEmpty())
            m_systemDownloadsDir = *folder;
    } catch (...) {
    }
    co_return;
}

QString DownloadManager::_resolvedBaseDir() const {
    if (m_customBaseDir && !m_customBaseDir->isEmpty()) return *m_customBaseDir;
    if (m_systemDownloadsDir && !m_systemDownloadsDir->isEmpty()) return *m_systemDownloadsDir;
    // An empty HOME would put the downloads at the root of the file system.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home + QStringLiteral("/Downloads");
    return QStringLiteral("/tmp");
}

namespace {
struct SavePathParts {
    QString folder; // base + "/Kirondo/" + series folder
    QString name;
    QString ext;

    QString path(int number = 1) const {
        const QString tail = (number > 1 ? QStringLiteral(" (%1)").arg(number) : QString()) + ext;
        return folder + u'/' + detail::fitFileName(name, tail) + tail;
    }
};

SavePathParts savePathParts(const QString &base, const QString &title,
                            const std::optional<QString> &seriesName, const QString &sourceUrl) {
    const QString series = seriesName && !seriesName->isEmpty() ? *seriesName : QStringLiteral("Sonstige");
    return {base + QStringLiteral("/Kirondo/") + detail::fitFileName(detail::sanitizeFileName(series)),
            detail::sanitizeFileName(title), detail::videoExt(sourceUrl)};
}
} // namespace

QString DownloadManager::_buildSavePath(const QString &title, const std::optional<QString> &seriesName,
                                        const QString &sourceUrl) const {
    return savePathParts(_resolvedBaseDir(), title, seriesName, sourceUrl).path();
}

QString DownloadManager::claimFreePath(const QString &title, const std::optional<QString> &seriesName,
                                       const QString &sourceUrl) {
    const auto parts = savePathParts(_resolvedBaseDir(), title, seriesName, sourceUrl);
    QString path = parts.path();
    for (int n = 2; m_claimedPaths.contains(path); ++n)
        path = parts.path(n);
    m_claimedPaths.insert(path);
    return path;
}

QString DownloadManager::nextId() {
    // Microseconds of the start, moved on by one when two starts share a microsecond
    // (or the clock went back), so that ids stay unique.
    m_lastId = std::max(m_clock(), m_lastId + 1);
    return QString::number(m_lastId);
}

QCoro::Task<> DownloadManager::startDownload(std::optional<QString> seriesName, QString title, QString url) {
    auto entry = std::make_shared<DownloadEntry>();
    entry->id = nextId();
    entry->videoTitle = title;
    entry->sourceUrl = url;
    entry->seriesName = seriesName;
    entry->filePath = claimFreePath(title, seriesName, url);
    m_downloads.insert(m_downloads.begin(), entry);
    notify();
    // Runs on by itself; the task object is not needed to keep it alive.
    auto run = _run(entry);
    co_return;
}

void DownloadManager::setStatus(DownloadEntry &entry, DownloadStatus status) {
    entry.status = status;
    notify();
}

void DownloadManager::maybeNotifyProgress() {
    const qint64 now = m_clock();
    // A clock set back must not silence progress until it catches up again.
    if (m_lastProgressNotify && now >= *m_lastProgressNotify &&
        now - *m_lastProgressNotify < kProgressIntervalMicros)
        return;
    m_lastProgressNotify = now;
    notify();
}

QCoro::Task<> DownloadManager::_run(std::shared_ptr<DownloadEntry> entry) {
    const QString path = entry->filePath;
    auto *transfer = new detail::Transfer(this, entry);
    m_transfers.insert(entry.get(), transfer);
    QFile file(path);

    const auto end = [&] {
        m_transfers.remove(entry.get());
        m_claimedPaths.remove(path);
        transfer->close();
    };
    // Any failure: the partial file stays; a cancelled entry stays cancelled. Resources
    // are let go before listeners hear of it, so a listener may start the same download again.
    const auto fail = [&] {
        if (file.isOpen()) file.close();
        end();
        if (entry->status != DownloadStatus::cancelled) setStatus(*entry, DownloadStatus::failed);
    };

    // Only web addresses are fetched; nothing else reaches the file system.
    if (!detail::isFetchableUrl(entry->sourceUrl)) co_return fail();
    if (!QDir().mkpath(QFileInfo(path).path())) co_return fail();

    QNetworkRequest request{QUrl(entry->sourceUrl)};
    // The file must hold exactly the served bytes, and videos gain nothing from compression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    QNetworkReply *reply = transfer->get(request);

    const auto headDeadline = std::chrono::steady_clock::now() + m_headTimeout;
    while (!transfer->headArrived()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            headDeadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) co_return fail();
        const auto wake = co_await transfer->next(left);
        if (wake == detail::Wake::shutdown) co_return;
        if (wake == detail::Wake::cancel) co_return end();
        if (wake == detail::Wake::timeout) co_return fail();
    }
    // Cancelled before the body: nothing is written at all.
    if (entry->cancelRequested) co_return end();

    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) co_return fail();

    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    entry->totalBytes = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) co_return fail();

    qint64 received = 0;
    for (;;) {
        if (entry->cancelRequested) {
            file.close();
            file.remove();
            co_return end();
        }
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->readAll();
            if (file.write(chunk) != chunk.size()) co_return fail();
            received += chunk.size();
            entry->receivedBytes = received;
            maybeNotifyProgress();
            continue;
        }
        if (reply->isFinished()) break;
        const auto wake = co_await transfer->next(m_idleTimeout);
        if (wake == detail::Wake::shutdown) co_return;
        if (wake == detail::Wake::timeout) co_return fail();
        // ready or cancel: the top of the loop handles both.
    }

    // The connection dropped or the stream broke: keep what arrived.
    if (reply->error() != QNetworkReply::NoError) co_return fail();
    // Qt 6.4 may end a reply cut off by the server without an error; a body
    // shorter than announced is a broken download, not a finished one.
    if (entry->totalBytes > 0 && received < entry->totalBytes) co_return fail();
    if (!file.flush()) co_return fail();
    file.close();
    if (file.error() != QFileDevice::NoError) co_return fail();

    end();
    if (!entry->cancelRequested) setStatus(*entry, DownloadStatus::done);
}

void DownloadManager::cancelDownload(const QString &id) {
    const auto it =
        std::find_if(m_downloads.begin(), m_downloads.end(), [&](const auto &e) { return e->id == id; });
    if (it == m_downloads.end() || (*it)->status != DownloadStatus::downloading) return;
    auto entry = *it;
    entry->cancelRequested = true;
    entry->status = DownloadStatus::cancelled;
    // Wake the transfer now rather than at its next chunk: a stalled server must not keep
    // a cancelled download (and its file) around.
    if (auto *transfer = m_transfers.value(entry.get())) transfer->requestCancel();
    notify();
}

void DownloadManager::removeDownload(const QString &id) {
    std::erase_if(m_downloads, [&](const auto &e) { return e->id == id; });
    notify();
}

void DownloadManager::clearFinished() {
    std::erase_if(m_downloads, [](const auto &e) { return e->status != DownloadStatus::downloading; });
    notify();
}

int DownloadManager::activeCount() const {
    return int(std::count_if(m_downloads.begin(), m_downloads.end(),
                             [](const auto &e) { return e->status == DownloadStatus::downloading; }));
}

QCoro::Task<> DownloadManager::setBaseDir(QString path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) co_return;
    m_customBaseDir = trimmed;
    try {
        platform::preferenceStore().setString(QString::fromLatin1(kBaseDirKey), trimmed);
    } catch (...) {
    }
    notify();
}

QCoro::Task<> DownloadManager::pickBaseDir() {
    std::optional<QString> chosen;
    try {
        chosen = platform::folderChooser().chooseFolder(_resolvedBaseDir());
    } catch (...) {
    }
    if (chosen) co_await setBaseDir(*chosen);
}

QCoro::Task<> DownloadManager::openFile(const DownloadEntry &entry) {
    const QUrl url = QUrl::fromLocalFile(entry.filePath);
    try {
        platform::urlOpener().open(url);
    } catch (...) {
    }
    co_return;
}

QCoro::Task<> DownloadManager::openDirectory(const DownloadEntry &entry) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(entry.filePath).path());
    try {
        platform::urlOpener().open(url);
    } catch (...) {
    }
    co_return;
}

} // namespace kirondo
