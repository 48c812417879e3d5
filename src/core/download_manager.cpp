#include "core/download_manager.h"

#include "core/clock.h"
#include "core/download_manager_p.h"
#include "core/download_transfer.h"
#include "core/error.h"
#include "core/platform/services.h"
#include "core/subtitles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QUrl>
#include <thread>

namespace kirondo {

namespace {
constexpr int kMaxNameBytes = 255;
} // namespace

// A transfer's thread and what it shares with it.
struct DownloadManager::Running {
    std::shared_ptr<DownloadEntry> entry;
    std::shared_ptr<detail::TransferJob> job;
    std::thread thread;
};

QString DownloadManager::partSuffix() { return detail::partSuffix(); }

// ---------------------------------------------------------------------------
// Names

namespace detail {

QString sanitizeFileName(const QString &name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const char16_t u = c.unicode();
        const bool bad = u < 0x20 || u == '/' || u == '\\' || u == ':' || u == '*' || u == '?' || u == '"' ||
                         u == '<' || u == '>' || u == '|';
        // A surrogate without its partner has no encoding; the file name encoder
        // would write U+FFFD for it, so the name holds that character already.
        const bool paired = c.isHighSurrogate()  ? i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
                            : c.isLowSurrogate() ? i > 0 && name.at(i - 1).isHighSurrogate()
                                                 : true;
        const QChar next = bad ? QChar(u'_') : !paired ? QChar(QChar::ReplacementCharacter) : c;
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
    // Measured as the name is written to disk (toUtf8() counts a lone surrogate
    // as one byte, the file name encoder as three).
    const qsizetype room = kMaxNameBytes - QFile::encodeName(tail).size();
    QString out = name;
    while (!out.isEmpty() && QFile::encodeName(out).size() > room) {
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

} // namespace detail

// ---------------------------------------------------------------------------

DownloadManager::DownloadManager(std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout,
                                 Clock clock, QObject *parent)
    : QObject(parent)
    , m_headTimeout(headTimeout)
    , m_idleTimeout(idleTimeout)
    , m_clock(clock ? std::move(clock) : Clock(&clock::nowMicros)) {}

DownloadManager::~DownloadManager() { stopAll(); }

void DownloadManager::stopAll() {
    // The threads post to this object: they must be gone before it is. Each
    // looks at its stop flag at least every few dozen milliseconds.
    for (const auto &run : std::as_const(m_running))
        run->job->stop = true;
    for (const auto &run : std::as_const(m_running))
        if (run->thread.joinable()) run->thread.join();
    m_running.clear();
}

DownloadManager &DownloadManager::instance() {
    // Lives to the end of the run; never destroyed after the application object.
    static auto *manager = [] {
        auto *m = new DownloadManager();
        m->setAutoResumeAttempts(kAutoResumeAttempts);
        // Transfers still running when the application object goes stop there,
        // before the libraries they use are torn down; their partial files stay.
        qAddPostRoutine([] { instance().stopAll(); });
        return m;
    }();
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
            logCaught("reading the download folder setting");
        }
    } catch (...) {
        logCaught("opening the preference store");
    }
    try {
        if (auto folder = platform::standardFolders().downloadsFolder(); folder && !folder->isEmpty())
            m_systemDownloadsDir = *folder;
    } catch (...) {
        logCaught("looking up the Downloads folder");
    }
    if (!m_unfinishedLoaded) {
        m_unfinishedLoaded = true;
        loadUnfinished();
    }
    co_return;
}

void DownloadManager::loadUnfinished() {
    QString text;
    bool resumeNow = false;
    try {
        auto &store = platform::preferenceStore();
        text = store.getString(QString::fromLatin1(kUnfinishedKey)).value_or(QString());
        try {
            resumeNow = store.getBool(QString::fromLatin1(kResumeAtStartKey)).value_or(false);
        } catch (...) {
            logCaught("reading the resume setting");
        }
    } catch (...) {
        logCaught("reading the unfinished downloads");
        return;
    }
    m_savedUnfinished = text;
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    std::vector<std::shared_ptr<DownloadEntry>> found;
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        auto e = std::make_shared<DownloadEntry>();
        e->id = o.value(QLatin1String("id")).toString();
        e->videoTitle = o.value(QLatin1String("title")).toString();
        e->sourceUrl = o.value(QLatin1String("url")).toString();
        e->filePath = o.value(QLatin1String("path")).toString();
        if (o.contains(QLatin1String("series"))) e->seriesName = o.value(QLatin1String("series")).toString();
        e->quality = o.value(QLatin1String("quality")).toString();
        e->expectedBytes = qint64(o.value(QLatin1String("expected")).toDouble());
        e->geoRestricted = o.value(QLatin1String("geo")).toBool();
        e->totalBytes = qint64(o.value(QLatin1String("total")).toDouble());
        e->durationSeconds = qint64(o.value(QLatin1String("duration")).toDouble());
        e->subtitles = o.value(QLatin1String("subtitles")).toBool();
        // Only what this program wrote: an absolute path below some "Kirondo" folder,
        // not already listed.
        const bool known = std::any_of(m_downloads.begin(), m_downloads.end(),
                                       [&](const auto &d) { return d->id == e->id; });
        if (e->id.isEmpty() || known || !QDir::isAbsolutePath(e->filePath) ||
            e->filePath.section(u'/', -3, -3) != QLatin1String("Kirondo") ||
            m_claimedPaths.contains(e->filePath))
            continue;
        // The partial file tells how far it got, whatever the last report said.
        e->receivedBytes = QFileInfo(e->filePath + partSuffix()).size();
        e->status = DownloadStatus::paused;
        ResumeInfo info;
        info.acceptRanges = o.value(QLatin1String("ranges")).toBool();
        info.validator = o.value(QLatin1String("validator")).toString().toUtf8();
        m_resume.insert(e->id, info);
        m_claimedPaths.insert(e->filePath);
        m_lastId = std::max(m_lastId, e->id.toLongLong());
        found.push_back(e);
    }
    if (found.empty()) return;
    m_downloads.insert(m_downloads.end(), found.begin(), found.end());
    notify();
    if (resumeNow)
        for (const auto &e : found)
            retryDownload(e->id);
}

void DownloadManager::saveUnfinished() {
    QJsonArray list;
    for (const auto &e : m_downloads) {
        if (e->status != DownloadStatus::downloading && e->status != DownloadStatus::paused) continue;
        QJsonObject o;
        o.insert(QLatin1String("id"), e->id);
        o.insert(QLatin1String("title"), e->videoTitle);
        o.insert(QLatin1String("url"), e->sourceUrl);
        o.insert(QLatin1String("path"), e->filePath);
        if (e->seriesName) o.insert(QLatin1String("series"), *e->seriesName);
        if (!e->quality.isEmpty()) o.insert(QLatin1String("quality"), e->quality);
        if (e->expectedBytes > 0) o.insert(QLatin1String("expected"), double(e->expectedBytes));
        if (e->geoRestricted) o.insert(QLatin1String("geo"), true);
        if (e->totalBytes > 0) o.insert(QLatin1String("total"), double(e->totalBytes));
        if (e->durationSeconds > 0) o.insert(QLatin1String("duration"), double(e->durationSeconds));
        if (e->subtitles) o.insert(QLatin1String("subtitles"), true);
        const ResumeInfo info = m_resume.value(e->id);
        if (info.acceptRanges) o.insert(QLatin1String("ranges"), true);
        if (!info.validator.isEmpty())
            o.insert(QLatin1String("validator"), QString::fromUtf8(info.validator));
        list.append(o);
    }
    const QString text =
        list.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    if (text == m_savedUnfinished) return;
    try {
        platform::preferenceStore().setString(QString::fromLatin1(kUnfinishedKey), text);
        m_savedUnfinished = text;
    } catch (...) {
        logCaught("keeping the unfinished downloads");
    }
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
// The authorities Qt trusts, when someone added to the system's (libcurl reads
// the system's by itself).
QByteArray extraAuthorities() {
    const auto trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    if (trusted.isEmpty() || trusted == QSslConfiguration::systemCaCertificates()) return {};
    QByteArray pem;
    for (const auto &cert : trusted)
        pem += cert.toPem();
    return pem;
}

// libcurl reads http_proxy, https_proxy and no_proxy itself; without them the
// desktop's proxy settings (as Qt sees them) apply.
QByteArray desktopProxy(const QString &address) {
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (qEnvironmentVariableIsSet(name)) return {};
    const auto found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(address)));
    for (const QNetworkProxy &p : found) {
        if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy) {
            const QByteArray scheme = p.type() == QNetworkProxy::HttpProxy ? "http://" : "socks5h://";
            return scheme + p.hostName().toUtf8() + ':' + QByteArray::number(p.port());
        }
        if (p.type() == QNetworkProxy::NoProxy) return {};
    }
    return {};
}

struct SavePathParts {
    QString folder; // base + "/Kirondo/" + series folder
    QString name;
    QString ext;

    QString path(int number = 1) const {
        const QString tail = (number > 1 ? QStringLiteral(" (%1)").arg(number) : QString()) + ext;
        // Room for the suffix of the partial file, which lives in the same folder.
        return folder + u'/' + detail::fitFileName(name, tail + detail::partSuffix()) + tail;
    }
};

SavePathParts savePathParts(const QString &base, const QString &title,
                            const std::optional<QString> &seriesName, const QString &sourceUrl,
                            bool subtitles = false) {
    const QString series = seriesName && !seriesName->isEmpty() ? *seriesName : QStringLiteral("Sonstige");
    // Subtitles sit beside the video under the same name, which players look for.
    return {base + QStringLiteral("/Kirondo/") + detail::fitFileName(detail::sanitizeFileName(series)),
            detail::sanitizeFileName(title),
            subtitles ? QStringLiteral(".srt") : detail::videoExt(sourceUrl)};
}
} // namespace

QString DownloadManager::_buildSavePath(const QString &title, const std::optional<QString> &seriesName,
                                        const QString &sourceUrl) const {
    return savePathParts(_resolvedBaseDir(), title, seriesName, sourceUrl).path();
}

QString DownloadManager::claimFreePath(const QString &title, const std::optional<QString> &seriesName,
                                       const QString &sourceUrl, bool subtitles) {
    const auto parts = savePathParts(_resolvedBaseDir(), title, seriesName, sourceUrl, subtitles);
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

QCoro::Task<> DownloadManager::startDownload(std::optional<QString> seriesName, QString title, QString url,
                                             DownloadDetails details) {
    auto entry = std::make_shared<DownloadEntry>();
    entry->quality = details.quality;
    entry->expectedBytes = std::max<qint64>(0, details.expectedBytes);
    entry->geoRestricted = details.geoRestricted;
    entry->durationSeconds = std::max<qint64>(0, details.durationSeconds);
    entry->subtitles = details.subtitles && !isStreamAddress(url);
    entry->id = nextId();
    entry->videoTitle = title;
    entry->sourceUrl = url;
    entry->seriesName = seriesName;
    entry->filePath = claimFreePath(title, seriesName, url, entry->subtitles);
    m_downloads.insert(m_downloads.begin(), entry);
    saveUnfinished();
    notify();
    // Runs on by itself; the task object is not needed to keep it alive.
    auto run = _run(entry);
    co_return;
}

void DownloadManager::setStatus(DownloadEntry &entry, DownloadStatus status) {
    entry.status = status;
    saveUnfinished();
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

QCoro::Task<> DownloadManager::_run(std::shared_ptr<DownloadEntry> entry, bool resume) {
    const QString path = entry->filePath;
    // Only web addresses are fetched; nothing else reaches the file system.
    if (!detail::isFetchableUrl(entry->sourceUrl)) {
        m_claimedPaths.remove(path);
        if (entry->status != DownloadStatus::cancelled) {
            entry->problem = problemText(int(detail::TransferFailure::other), 0, false);
            setStatus(*entry, DownloadStatus::failed);
            Q_EMIT downloadFailed(entry->videoTitle, entry->problem);
        }
        co_return;
    }

    // The path is base + "/Kirondo/" + series folder + "/" + name, and neither
    // name holds a "/": split it from the right.
    detail::TransferRequest request;
    request.url = entry->sourceUrl;
    request.fileName = path.section(u'/', -1);
    const QString series = path.section(u'/', -2, -2);
    request.folders = {QStringLiteral("Kirondo"), series};
    request.baseDir = path.left(path.size() - request.fileName.size() - series.size() - 10);
    request.headTimeout = m_headTimeout;
    request.idleTimeout = m_idleTimeout;
    request.resume = resume;
    request.ifRange = m_resume.value(entry->id).validator;
    // Reading the trust store takes a while; plain http has no use for it.
    if (QUrl(entry->sourceUrl).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.caCertificates = extraAuthorities();
    request.proxy = desktopProxy(entry->sourceUrl);

    auto run = std::make_shared<Running>();
    run->entry = entry;
    run->job = std::make_shared<detail::TransferJob>();
    m_running.insert(entry.get(), run);

    // The thread reports through queued calls; the entry itself is only ever
    // touched here, on this thread.
    DownloadEntry *key = entry.get();
    auto job = run->job;
    detail::TransferCallbacks callbacks;
    callbacks.head = [this, key](const detail::TransferHead &head) {
        QMetaObject::invokeMethod(
            this,
            [this, key, head] {
                const auto r = m_running.value(key);
                if (!r) return;
                r->entry->totalBytes = head.total;
                r->entry->receivedBytes = head.offset;
                // Running again after a break: the card shows progress instead.
                if (!r->entry->problem.isEmpty() && r->entry->status == DownloadStatus::downloading) {
                    r->entry->problem.clear();
                    notify();
                }
                ResumeInfo info;
                info.acceptRanges = head.acceptRanges;
                // A weak ETag cannot vouch for single bytes; the date can.
                info.validator =
                    !head.etag.isEmpty() && !head.etag.startsWith("W/") ? head.etag : head.lastModified;
                m_resume.insert(r->entry->id, info);
                saveUnfinished();
            },
            Qt::QueuedConnection);
    };
    // At most one progress call waits in the queue: a busy window takes fewer,
    // and reads the newest count when it gets to one.
    callbacks.progress = [this, key, job] {
        if (job->progressPosted.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, key] {
                const auto r = m_running.value(key);
                if (!r) return;
                r->job->progressPosted = false;
                if (r->entry->status != DownloadStatus::downloading) return;
                r->entry->receivedBytes = r->job->received.load();
                if (const int permille = r->job->permille.load(); permille >= 0)
                    r->entry->streamFraction = permille / 1000.0;
                maybeNotifyProgress();
            },
            Qt::QueuedConnection);
    };
    const bool stream = detail::isStreamAddress(entry->sourceUrl);
    if (stream) {
        // A stream starts again from its beginning; nothing is left to resume.
        request.resume = false;
        entry->streamFraction = entry->durationSeconds > 0 ? 0 : -1;
    }
    const QString program = stream ? streamProgram() : QString();
    const qint64 durationMicros = entry->durationSeconds * 1000000;
    run->thread = std::thread([this, key, job, request, callbacks, stream, program, durationMicros] {
        const detail::TransferResult result =
            !stream ? detail::runTransfer(request, *job, callbacks)
            : program.isEmpty()
                ? detail::TransferResult{detail::TransferEnd::failed, detail::TransferFailure::toolMissing, 0,
                                         false, 0}
                : detail::runStreamTransfer(request, program, durationMicros, *job, callbacks);
        QMetaObject::invokeMethod(
            this, [this, key, result] { finishRun(key, result); }, Qt::QueuedConnection);
    });
    co_return;
}

QString DownloadManager::streamProgram() const {
    if (m_streamProgram.isEmpty()) return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QFileInfo info(m_streamProgram);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

bool DownloadManager::isStreamAddress(const QString &address) { return detail::isStreamAddress(address); }

QString DownloadManager::problemText(int failure, int httpStatus, bool geoRestricted) {
    const QString status = QStringLiteral(" (HTTP %1)").arg(httpStatus);
    switch (detail::TransferFailure(failure)) {
    case detail::TransferFailure::none:
        return {};
    case detail::TransferFailure::unreachable:
        return QStringLiteral("Server nicht erreichbar");
    case detail::TransferFailure::httpStatus:
        if (httpStatus == 404 || httpStatus == 410) return QStringLiteral("Nicht mehr verfügbar") + status;
        if (httpStatus == 403)
            return QStringLiteral("Zugriff verweigert") + status +
                   (geoRestricted ? QStringLiteral(" – evtl. nur in Deutschland verfügbar") : QString());
        if (httpStatus >= 500) return QStringLiteral("Serverfehler") + status;
        return QStringLiteral("Fehlgeschlagen") + status;
    case detail::TransferFailure::diskFull:
        return QStringLiteral("Speicher voll");
    case detail::TransferFailure::connectionLost:
        return QStringLiteral("Verbindung abgebrochen");
    case detail::TransferFailure::toolMissing:
        return QStringLiteral("ffmpeg fehlt – Streams lassen sich nicht speichern");
    case detail::TransferFailure::other:
        break;
    }
    return QStringLiteral("Fehlgeschlagen");
}

// A download that failed before it wrote anything leaves no folder it made
// behind, unless another download uses it.
void DownloadManager::removeFoldersMadeFor(const DownloadEntry &entry, int created) {
    if (QFileInfo::exists(entry.filePath + partSuffix()) || QFileInfo::exists(entry.filePath)) return;
    QString folder = QFileInfo(entry.filePath).path();
    for (int i = 0; i < created; ++i) {
        const QString below = folder + u'/';
        for (const QString &p : std::as_const(m_claimedPaths))
            if (p.startsWith(below)) return;
        // rmdir removes neither a folder with anything in it nor a link.
        if (!QDir().rmdir(folder)) return;
        folder = QFileInfo(folder).path();
    }
}

void DownloadManager::finishRun(DownloadEntry *key, const detail::TransferResult &result) {
    const auto run = m_running.take(key);
    if (!run) return;
    // Its last act was posting this call.
    if (run->thread.joinable()) run->thread.join();
    const auto entry = run->entry;
    m_claimedPaths.remove(entry->filePath);
    switch (result.end) {
    case detail::TransferEnd::done:
        entry->receivedBytes = run->job->received.load();
        if (const int permille = run->job->permille.load(); permille >= 0)
            entry->streamFraction = permille / 1000.0;
        m_autoResumed.remove(entry->id);
        // A cancel that came after the last byte leaves the complete file and the status.
        if (!entry->cancelRequested) {
            if (entry->subtitles) convertSubtitles(*entry);
            entry->problem.clear();
            setStatus(*entry, DownloadStatus::done);
        }
        break;
    case detail::TransferEnd::failed: {
        if (entry->status == DownloadStatus::cancelled) break;
        const qint64 before = entry->receivedBytes;
        entry->receivedBytes = run->job->received.load();
        if (result.failure == detail::TransferFailure::connectionLost && result.hadHead) {
            // Progress since the last automatic start earns a fresh set of attempts.
            int &tries = m_autoResumed[entry->id];
            if (entry->receivedBytes > before) tries = 0;
            if (tries < m_autoResumeAttempts) {
                ++tries;
                entry->problem = QStringLiteral("Verbindung abgebrochen – wird fortgesetzt");
                m_claimedPaths.insert(entry->filePath);
                notify();
                const ResumeInfo info = m_resume.value(entry->id);
                auto again = _run(entry, info.acceptRanges && !info.validator.isEmpty());
                break;
            }
        }
        m_autoResumed.remove(entry->id);
        entry->problem = problemText(int(result.failure), result.httpStatus, entry->geoRestricted);
        removeFoldersMadeFor(*entry, result.createdFolders);
        setStatus(*entry, DownloadStatus::failed);
        Q_EMIT downloadFailed(entry->videoTitle, entry->problem);
        break;
    }
    case detail::TransferEnd::cancelled:
        removeFoldersMadeFor(*entry, result.createdFolders);
        break;
    case detail::TransferEnd::stopped:
        break;
    }
}

// The saved file holds what the broadcaster published (WebVTT or TTML). It
// becomes SRT in place; what cannot be read as subtitles keeps its own form
// under its own ending, so that nothing the person asked for is lost.
void DownloadManager::convertSubtitles(DownloadEntry &entry) {
    constexpr qint64 kMaxSubtitleBytes = 32 * 1024 * 1024;
    QFile in(entry.filePath);
    if (in.size() > kMaxSubtitleBytes || !in.open(QIODevice::ReadOnly)) return;
    const QByteArray original = in.readAll();
    in.close();
    if (const auto srt = toSrt(original)) {
        if (*srt == original) return;
        QSaveFile out(entry.filePath);
        if (out.open(QIODevice::WriteOnly) && out.write(*srt) == srt->size() && out.commit()) {
            entry.receivedBytes = entry.totalBytes = srt->size();
            return;
        }
    }
    QString ext;
    switch (subtitleFormat(original)) {
    case SubtitleFormat::webVtt: ext = QStringLiteral(".vtt"); break;
    case SubtitleFormat::ttml: ext = QStringLiteral(".ttml"); break;
    case SubtitleFormat::srt: return;
    case SubtitleFormat::unknown: ext = QStringLiteral(".txt"); break;
    }
    if (!entry.filePath.endsWith(QLatin1String(".srt"))) return;
    const QString stem = entry.filePath.chopped(4);
    for (int n = 1; n < 100; ++n) {
        const QString target = stem + (n > 1 ? QStringLiteral(" (%1)").arg(n) : QString()) + ext;
        if (QFileInfo::exists(target) || m_claimedPaths.contains(target)) continue;
        if (QFile::rename(entry.filePath, target)) {
            entry.filePath = target;
            entry.quality = QStringLiteral("Untertitel (Original)");
        }
        return;
    }
}

void DownloadManager::cancelDownload(const QString &id) {
    const auto it =
        std::find_if(m_downloads.begin(), m_downloads.end(), [&](const auto &e) { return e->id == id; });
    if (it == m_downloads.end() || (*it)->status != DownloadStatus::downloading) return;
    auto entry = *it;
    entry->cancelRequested = true;
    entry->status = DownloadStatus::cancelled;
    saveUnfinished();
    // The transfer sees this within its next wait slice, also on a stalled server.
    if (const auto run = m_running.value(entry.get())) run->job->cancel = true;
    notify();
}

void DownloadManager::retryDownload(const QString &id) {
    const auto it =
        std::find_if(m_downloads.begin(), m_downloads.end(), [&](const auto &e) { return e->id == id; });
    if (it == m_downloads.end() ||
        ((*it)->status != DownloadStatus::failed && (*it)->status != DownloadStatus::paused))
        return;
    auto entry = *it;
    // Another download of the same item writes there now (a paused one holds its own path).
    if (m_running.contains(entry.get()) ||
        (entry->status != DownloadStatus::paused && m_claimedPaths.contains(entry->filePath)))
        return;
    m_claimedPaths.insert(entry->filePath);
    const ResumeInfo info = m_resume.value(entry->id);
    entry->status = DownloadStatus::downloading;
    entry->cancelRequested = false;
    entry->problem.clear();
    m_autoResumed.remove(entry->id);
    saveUnfinished();
    notify();
    auto run = _run(entry, info.acceptRanges && !info.validator.isEmpty());
}

void DownloadManager::removeDownload(const QString &idRef) {
    // A copy: the caller's text may be the id of the entry removed here.
    const QString id = idRef;
    std::erase_if(m_downloads, [&](const auto &e) {
        if (e->id != id) return false;
        if (e->status == DownloadStatus::paused) {
            // Given up: its partial file goes, and its name is free again.
            QFile::remove(e->filePath + partSuffix());
            m_claimedPaths.remove(e->filePath);
        }
        return true;
    });
    m_resume.remove(id);
    m_autoResumed.remove(id);
    saveUnfinished();
    notify();
}

void DownloadManager::clearFinished() {
    // Unfinished downloads stay, running or paused.
    std::erase_if(m_downloads, [this](const auto &e) {
        if (e->status == DownloadStatus::downloading || e->status == DownloadStatus::paused) return false;
        m_resume.remove(e->id);
        return true;
    });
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
        logCaught("keeping the download folder");
    }
    notify();
}

QCoro::Task<> DownloadManager::pickBaseDir() {
    std::optional<QString> chosen;
    try {
        chosen = platform::folderChooser().chooseFolder(_resolvedBaseDir());
    } catch (...) {
        logCaught("choosing the download folder");
    }
    if (chosen) co_await setBaseDir(*chosen);
}

QCoro::Task<> DownloadManager::openFile(const DownloadEntry &entry) {
    const QUrl url = QUrl::fromLocalFile(entry.filePath);
    try {
        platform::urlOpener().open(url);
    } catch (...) {
        logCaught("opening a download");
    }
    co_return;
}

QCoro::Task<> DownloadManager::openDirectory(const DownloadEntry &entry) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(entry.filePath).path());
    try {
        platform::urlOpener().open(url);
    } catch (...) {
        logCaught("opening a download's folder");
    }
    co_return;
}

} // namespace kirondo
