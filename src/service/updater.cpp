/*
 * Brings a film list index up to date from configured sources, local files or https addresses, and
 * hands the finished file to the provider that serves requests. An update is a queue of steps
 * worked off one at a time: a step is downloaded if it is remote, imported on a thread of its own,
 * and on success the next one starts. Download and import overlap: received bytes go to a file
 * beside the index while the import reads it through a growing reader, so a failure on either side
 * has to end the other. Success and failure both end in one place, which clears the busy flag and
 * then emits updateFinished. Validators of earlier answers are kept in a small JSON file so that
 * unchanged lists need not be sent again.
 */
#include "service/updater.h"

#include "service/growing_file_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>

namespace kirondo::service {

namespace {

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

std::string s(const QString &t) { return t.toStdString(); }

// A missing key and a value that is not a string both give an empty text, which the callers take
// as not known.
QString str(const Json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Decimal megabytes with one digit after the point: 1500000 bytes give 1.5.
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

} // namespace

QString withoutCredentials(const QString &text) {
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    QString out = text;
    return out.replace(userInfo, QStringLiteral("\\1"));
}

// The text carries no zone and is read as UTC: setTimeZone keeps the clock time and changes only
// what it means, so 08:15 stays 08:15. Text in another form gives an invalid time, which
// refreshKind answers with a full list.
QDateTime parseListTime(const QString &text) {
    QDateTime t = QDateTime::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy, HH:mm"));
    if (!t.isValid()) return {};
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// Both times are compared in UTC. A list of today 07:00 or later gives difference; one of today
// 06:59, of yesterday, from the future or with an unreadable time gives full, the choice that does
// not depend on what the index holds.
RefreshKind refreshKind(const QString &fullCreatedUtc, const QDateTime &nowUtc) {
    const QDateTime created = parseListTime(fullCreatedUtc);
    if (!created.isValid()) return RefreshKind::full;
    const QDateTime now = nowUtc.toUTC();
    if (created.date() != now.date() || created > now) return RefreshKind::full;
    return created.time() >= QTime(7, 0) ? RefreshKind::difference : RefreshKind::full;
}

// The order of the checks decides. A file error comes first because it makes us abort the
// transfer, which then looks like a network error too. The HTTP status comes before the network
// code because Qt also reports an error for answers such as 404.
ErrorKind classifyFailure(const FailureFacts &f) {
    using E = QNetworkReply::NetworkError;
    if (f.fileError != QFileDevice::NoError) return ErrorKind::disk;
    if (f.httpStatus != 0 && f.httpStatus != 200 && f.httpStatus != 304) return ErrorKind::http;
    if (f.network != E::NoError) {
        // Up to 199: the connection itself (refused, closed, host not found,
        // time-out, TLS, proxies). A broken transfer is one too.
        if (int(f.network) < 200 || f.network == E::ProtocolFailure) return ErrorKind::network;
        return ErrorKind::other;
    }
    // Reached only when disk, status and network had nothing to report, so the cause lies in the
    // list or in writing the index.
    switch (f.import) {
    case filmlist::ImportFailure::format:
        return ErrorKind::format;
    case filmlist::ImportFailure::disk:
        return ErrorKind::disk;
    default:
        return ErrorKind::other;
    }
}

// Ten redirects are followed; the eleventh ends the download.
constexpr int kMaxRedirects = 10;

// What a failed write says: a full disk in plain words, and never "Unknown
// error" when the system said more.
QString writeFailure(const QFile &file) {
    // Read before anything else here, since later calls may overwrite errno.
    const int err = errno;
    QString why = file.errorString();
    if (why.isEmpty() || why == QLatin1String("Unknown error"))
        why = QString::fromLocal8Bit(std::strerror(err));
    // A used-up quota (EDQUOT) is told as a full disk too: for the writer it is the same.
    if (err == ENOSPC || err == EDQUOT)
        return QStringLiteral("the disk is full (%1 could not be written: %2)").arg(file.fileName(), why);
    return QStringLiteral("cannot write %1: %2").arg(file.fileName(), why);
}

// These words appear as error_kind in the status answer, so changing one changes what clients see.
const char *errorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::network:
        return "network";
    case ErrorKind::http:
        return "http";
    case ErrorKind::format:
        return "format";
    case ErrorKind::disk:
        return "disk";
    case ErrorKind::other:
        break;
    }
    return "other";
}

Result<bool> isRemoteSource(const QString &source) {
    if (!source.contains(QLatin1String("://"))) return false;
    const QUrl url(source, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()) {
        if (scheme == QLatin1String("https")) return true;
        if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return true;
    }
    return kirondo::fail(
        scheme == QLatin1String("http")
            ? QStringLiteral("%1: only https:// addresses (plain http only on this machine)")
                  .arg(withoutCredentials(source))
            : QStringLiteral("%1: not a file and not an https:// address").arg(withoutCredentials(source)));
}

// Nothing runs yet: the refresh timer is started by start(), the deadline by each fetch(). The
// deadline is separate from the transfer time-out, which only notices a connection on which
// nothing moves.
Updater::Updater(Options options, IndexProvider &provider, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_provider(provider) {
    m_refreshTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &Updater::refresh);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // A mirror that trickles a little now and then never stalls; it
        // still has to end some time.
        if (!m_reply || m_downloadFailure) return;
        // The failure is recorded before abort(), because abort() leads to downloadFinished().
        // That would otherwise find a cancelled transfer with no reason and report a stall.
        FailureFacts facts;
        facts.network = QNetworkReply::TimeoutError;
        m_downloadFailure.emplace(
            QStringLiteral("the download took longer than %1 s (%2 MB arrived); given up")
                .arg(m_options.downloadDeadlineMs / 1000.0)
                .arg(megabytes(m_downloadState.done)),
            facts);
        m_reply->abort();
    });
}

Updater::~Updater() { stop(); }

// Ends everything and waits for it; a second call, as from the destructor, finds nothing left to
// do. The order matters: m_stopped first, so that handlers still to run return at once, then the
// sources of new work, then the import thread.
void Updater::stop() {
    m_stopped = true;
    m_refreshTimer.stop();
    m_deadline.stop();
    m_cancel = true;
    if (m_reply) {
        // Disconnected before abort(), which would otherwise call downloadFinished() in the middle
        // of the clean-up.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // An import waiting for more bytes would not notice the cancel flag, so its source has to fail
    // as well before the wait below.
    if (m_growing) m_growing->fail(QStringLiteral("the service is stopping"));
    if (m_thread) {
        // The import sees the flag (or its failed source) and removes its
        // own unfinished file; the index stays as it was.
        disconnect(m_thread, nullptr, this, nullptr);
        // Blocks until the import has returned. Only after that may the thread object be deleted
        // and the download file it was reading be removed.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_ticker;
    m_ticker = nullptr;
    dropDownload();
    m_busy = false;
}

QDateTime Updater::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

QString Updater::statePath() const { return m_options.dbPath + QStringLiteral(".sources.json"); }

// Parsing without exceptions: broken text gives a discarded value, which is no object and so fails
// the check like any wrong shape.
std::optional<Json> parseSavedState(const QByteArray &text) {
    Json j = Json::parse(text.toStdString(), nullptr, false);
    if (!savedStateIsWellFormed(j)) return std::nullopt;
    return j;
}

// Gives an empty object whenever something on the way is missing, so callers can look up etag and
// last_modified without further checks.
Json savedValidators(const Json &saved, const std::string &source) {
    if (!saved.is_object()) return Json::object();
    const auto sources = saved.find("sources");
    if (sources == saved.end() || !sources->is_object()) return Json::object();
    const auto it = sources->find(source);
    return it != sources->end() && it->is_object() ? *it : Json::object();
}

// Both keys may be missing, so an empty object passes. If sources is there, it must map each
// source to an object of strings: an etag of 5 makes the whole file count as damaged. The code
// that reads m_saved relies on this shape.
bool savedStateIsWellFormed(const Json &j) {
    if (!j.is_object()) return false;
    if (const auto it = j.find("full_created_utc"); it != j.end() && !it->is_string()) return false;
    if (const auto it = j.find("sources"); it != j.end()) {
        if (!it->is_object()) return false;
        for (const auto &[source, validators] : it->items()) {
            if (!validators.is_object()) return false;
            for (const auto &[name, value] : validators.items())
                if (!value.is_string()) return false;
        }
    }
    return true;
}

void Updater::loadState() {
    QFile f(statePath());
    if (!f.open(QIODevice::ReadOnly)) return;
    // Only a cache of validators: a damaged file is set aside (for whoever
    // wants to look at it) and the next download is simply unconditional.
    const std::optional<Json> j = parseSavedState(f.readAll());
    // Closed before the file is renamed or removed below.
    f.close();
    if (j) {
        m_saved = *j;
        return;
    }
    const QString aside = statePath() + QStringLiteral(".damaged");
    // QFile::rename does not replace an existing file, so an earlier damaged copy has to go first.
    // If the rename still fails, the file is deleted, or the next start would stumble over it
    // again.
    QFile::remove(aside);
    if (!QFile::rename(statePath(), aside)) QFile::remove(statePath());
    std::fprintf(stderr, "kirondo-service: %s is damaged; set aside as %s and ignored\n",
                 qPrintable(QFileInfo(statePath()).fileName()), qPrintable(QFileInfo(aside).fileName()));
}

// QSaveFile writes a temporary file and puts it in place at commit(), so an interruption leaves
// the old state or the new one, not half of one. A failed write is not reported and does not fail
// the update.
void Updater::saveState() const {
    QSaveFile f(statePath());
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QByteArray::fromStdString(m_saved.dump(2)));
    f.commit();
}

// Fails only if there is nothing to serve and nothing to build from, or if the file must not be
// touched. It does not wait for the import: the outcome comes with updateFinished, which may be
// emitted before start() returns if the first source fails at once.
Result<void> Updater::start() {
    if (!m_options.sources.isEmpty()) QDir().mkpath(QFileInfo(m_options.dbPath).absolutePath());
    // Someone else's file (or a later version's index) is never written over.
    switch (filmlist::indexFileKind(m_options.dbPath)) {
    case filmlist::IndexFileKind::notAnIndex:
        return kirondo::fail(
            QStringLiteral("%1 is not a film list index; choose another --db").arg(m_options.dbPath));
    case filmlist::IndexFileKind::newerIndex:
        return kirondo::fail(QStringLiteral("%1 is an index of a newer kirondo-service; it is left as it is")
                                 .arg(m_options.dbPath));
    default:
        break;
    }
    // Before the steps are planned: plannedSteps() reads the creation time of the last full list
    // from it.
    loadState();
    if (QFileInfo::exists(m_options.dbPath)) {
        auto index = filmlist::openIndex(m_options.dbPath);
        const QString openError = index ? QString() : index.error();
        if (index) {
            // Kept so that the status can name the list while the first update is still running.
            m_meta = (*index)->meta();
            m_readOnly = (*index)->readOnly();
            (*index).reset(); // closed before the provider opens its own connections
            m_provider.set(IndexProvider::fileOpener(m_options.dbPath));
            m_serving = true;
        } else if (m_options.sources.isEmpty()) {
            return kirondo::fail(QStringLiteral("%1: %2").arg(m_options.dbPath, openError));
        } else {
            // Nothing from it is kept: the import builds the index anew.
            std::fprintf(stderr, "kirondo-service: %s cannot be read (%s); importing anew\n",
                         qPrintable(m_options.dbPath), qPrintable(openError));
        }
    } else if (m_options.sources.isEmpty()) {
        return kirondo::fail(
            QStringLiteral("no index at %1 and no --filmlist to build one").arg(m_options.dbPath));
    }
    if (!m_serving) {
        // Validators belong to an index that no longer exists.
        m_saved = Json::object();
    }

    // 6 hours give 21600000 ms. Zero hours or no sources means no timer. A tick that comes during
    // an update does no harm, as refresh() ignores it.
    if (m_options.refreshHours > 0 && !m_options.sources.isEmpty())
        m_refreshTimer.start(std::chrono::milliseconds(qint64(m_options.refreshHours * 3600.0 * 1000.0)));

    if (!m_options.sources.isEmpty())
        runSteps(plannedSteps());
    else
        m_state = QStringLiteral("ready");
    return {};
}

// The first source is the full list, the later ones are difference lists applied in order. With
// two sources and a full list of today 08:10 only the second is planned; with one of yesterday
// both are. A single source is planned as a full list every time.
QList<Updater::Step> Updater::plannedSteps() const {
    // Without an index every source is needed; with one, a full list made
    // today after 07:00 UTC only needs today's difference list on top.
    const bool diffOnly = m_serving && m_options.sources.size() > 1 &&
                          refreshKind(str(m_saved, "full_created_utc"), now()) == RefreshKind::difference;
    QList<Step> steps;
    for (int i = diffOnly ? 1 : 0; i < m_options.sources.size(); ++i)
        steps.append({m_options.sources[i], i == 0});
    return steps;
}

// Dropped, not queued, while an update is running: the next tick plans anew with the state of that
// time.
void Updater::refresh() {
    if (m_busy || m_stopped || m_options.sources.isEmpty()) return;
    runSteps(plannedSteps());
}

// Must not be called during an update, since it replaces the queue; start() and refresh() see to
// that. The last error is cleared here, so it stays visible in the status until the next update
// begins.
void Updater::runSteps(QList<Step> steps) {
    m_steps = std::move(steps);
    m_busy = true;
    m_anyChange = false;
    m_error.clear();
    m_errorHttpStatus = 0;
    m_state = QStringLiteral("importing");
    nextStep();
}

// The step stays at the front of the queue while it is worked on, because status() takes the
// source's name from there; endStep() removes it.
void Updater::nextStep() {
    if (m_stopped) return;
    if (m_steps.isEmpty()) {
        finishUpdate(true);
        return;
    }
    const Step step = m_steps.first();
    m_progressDone = 0;
    // -1 means the size is not known yet; the status then shows a progress of 0 and the log leaves
    // out the percentage.
    m_progressTotal = -1;
    m_progressEntries = 0;
    m_downloadState = {};
    // A failure left from an earlier step would otherwise be reported for this one: importDone()
    // looks here before it looks at the import's own result.
    m_downloadFailure.reset();
    m_reading = false;
    if (!step.full && !m_serving) {
        fail(QStringLiteral("%1: a difference list needs a full list first").arg(step.source), {});
        return;
    }
    const Result<bool> remote = isRemoteSource(step.source);
    if (!remote) {
        fail(remote.error(), {});
        return;
    }
    if (*remote) {
        fetch(step);
        return;
    }
    // Shared with the import thread, which keeps the file open after this function has returned.
    auto file = std::make_shared<QFile>(step.source);
    if (!file->open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("%1: %2").arg(step.source, file->errorString()), {});
        return;
    }
    m_phase = QStringLiteral("import");
    m_progressTotal = file->size();
    import(step, file);
}

// For a step that was imported or found unchanged. A failed one goes through fail() instead, which
// drops the whole queue.
void Updater::endStep() {
    m_downloadState = {};
    m_reading = false;
    m_steps.removeFirst();
    nextStep();
}

// The first request leaves from empty and uses the step's own address; a redirect calls it again
// with the new address and a higher count. The step stays the same, so validators and messages
// keep the configured source.
void Updater::fetch(const Step &step, const QUrl &from, int redirects) {
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(this);
        // Redirects are followed here, each checked and counted (Qt's own
        // verified redirects ended a loop with a meaningless status).
        m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Counts the time without any transfer, not the whole duration, and ends the request with
        // OperationCanceledError.
        m_nam->setTransferTimeout(m_options.stallMs);
    }
    m_phase = QStringLiteral("download");
    // On false, fail() has already run and the update is over.
    if (!openDownloadFile()) return;
    m_downloadState.active = true;
    const QNetworkRequest request = listRequest(step, from);
    if (redirects == 0) progressLine(QStringLiteral("fetching %1").arg(step.source), true);
    QNetworkReply *reply = m_nam->get(request);
    m_reply = reply;
    // One deadline for the whole download, redirects included.
    if (redirects == 0) m_fetchStarted.start();
    // After a redirect only the rest of the time is left: of 600 s with 45 s used, 555 s. At least
    // 1 ms is set, so a deadline already past fires at once instead of getting a negative
    // interval.
    m_deadline.start(int(std::max<qint64>(1, m_options.downloadDeadlineMs - m_fetchStarted.elapsed())));
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, step] { received(reply, step); });
    connect(reply, &QNetworkReply::downloadProgress, this, &Updater::downloadProgress);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, step, redirects] { downloadFinished(reply, step, redirects); });
}

// Truncates whatever an earlier run or a redirected request left. On failure it ends the update
// itself, so the caller must simply return.
bool Updater::openDownloadFile() {
    const QString partPath = m_options.dbPath + QStringLiteral(".download");
    m_download = std::make_unique<QFile>(partPath);
    // Unbuffered: what is written is on disk at once for the import reading it.
    if (m_download->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return true;
    FailureFacts facts;
    // Taken before reset(), which destroys the file object that knows the reason.
    facts.fileError = m_download->error();
    const QString why = m_download->errorString();
    m_download.reset();
    fail(QStringLiteral("cannot write %1: %2").arg(partPath, why), facts);
    return false;
}

// Validators are looked up by the configured source even when from names a redirect target, the
// same key importDone() stores them under. If the server finds them still valid it answers 304,
// and the step ends without an import.
QNetworkRequest Updater::listRequest(const Step &step, const QUrl &from) const {
    QNetworkRequest request{from.isEmpty() ? QUrl(step.source) : from};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kirondo-service/" KIRONDO_VERSION));
    // Ask only for what changed, and only while the index holds what an
    // earlier answer sent.
    const Json known = savedValidators(m_saved, s(step.source));
    if (m_serving) {
        if (const QString etag = str(known, "etag"); !etag.isEmpty())
            request.setRawHeader("If-None-Match", etag.toLatin1());
        if (const QString lm = str(known, "last_modified"); !lm.isEmpty())
            request.setRawHeader("If-Modified-Since", lm.toLatin1());
    }
    return request;
}

// Only the body of a 200 answer belongs in the file; that of an error page or a redirect is left
// unread. A failure here is only recorded: abort() leads to downloadFinished(), which reports it.
void Updater::received(QNetworkReply *reply, const Step &step) {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || !m_download) return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) return;
    if (!writeDownload(data)) {
        reply->abort();
        return;
    }
    m_downloadState.done += data.size();
    // Not every answer names its length; without one the total stays unknown until the download
    // has ended.
    if (const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader); len.isValid()) {
        m_downloadState.total = len.toLongLong();
        m_progressTotal = len.toLongLong();
    }
    // The first bytes of the list: the import starts reading now.
    if (!m_growing && !startReading(step)) {
        reply->abort();
        return;
    }
    // Told only after the bytes are written, so the reader does not count on data that is not in
    // the file yet.
    m_growing->appended(data.size());
}

// A short write counts as a failure too, as on a disk that fills up. It does not call fail(),
// because an import may still be reading and has to end first.
bool Updater::writeDownload(const QByteArray &data) {
    if (m_download->write(data) == data.size()) return true;
    FailureFacts facts;
    facts.fileError = m_download->error();
    m_downloadFailure.emplace(writeFailure(*m_download), facts);
    return false;
}

// The reader opens the same file with a handle of its own, so reading and writing keep separate
// positions.
bool Updater::startReading(const Step &step) {
    m_growing = std::make_shared<GrowingFileReader>(m_download->fileName());
    if (!m_growing->open(QIODevice::ReadOnly)) {
        m_downloadFailure.emplace(
            QStringLiteral("cannot read %1: %2").arg(m_download->fileName(), m_growing->errorString()),
            FailureFacts{});
        m_growing.reset();
        return false;
    }
    import(step, m_growing);
    return true;
}

// 50 of 200 million bytes read as 50.0 MB of 200.0 MB (25 %). Qt passes -1 for an unknown total,
// and then only the first number is shown.
void Updater::downloadProgress(qint64 done, qint64 total) {
    const QString of = total > 0 ? QStringLiteral(" of %1 MB (%2 %)")
                                       .arg(megabytes(total))
                                       .arg(int(100.0 * double(done) / double(total)))
                                 : QString();
    progressLine(QStringLiteral("downloaded %1 MB%2").arg(megabytes(done), of), false);
}

// Every end of a request comes here and takes one of these ways: a redirect fetches again, an
// unchanged list ends the step, a failure goes to the running import or straight to fail(), and a
// complete list lets the import read to its end. In that last case importDone() carries the step
// on.
void Updater::downloadFinished(QNetworkReply *reply, const Step &step, int redirects) {
    reply->deleteLater();
    m_deadline.stop();
    if (m_stopped) return;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && !m_downloadFailure && reply->error() == QNetworkReply::NoError) {
        // Redirects stay on https (or on this machine), and only so many.
        const QByteArray location = reply->rawHeader("Location").trimmed();
        const QUrl to = reply->url().resolved(QUrl::fromEncoded(location));
        FailureFacts facts; // a network failure, whatever the last status was
        if (location.isEmpty() || !to.isValid()) {
            facts.network = QNetworkReply::ProtocolFailure;
            m_downloadFailure.emplace(QStringLiteral("HTTP %1 without an address to go to").arg(status),
                                      facts);
        } else if (redirects >= kMaxRedirects) {
            facts.network = QNetworkReply::TooManyRedirectsError;
            m_downloadFailure.emplace(
                QStringLiteral("too many redirects (more than %1); given up").arg(kMaxRedirects), facts);
        } else if (const Result<bool> remote = isRemoteSource(to.toString()); !remote || !*remote) {
            facts.network = QNetworkReply::InsecureRedirectError;
            m_downloadFailure.emplace(QStringLiteral("redirected to %1, which is not https; refused")
                                          .arg(withoutCredentials(to.toString())),
                                      facts);
        } else {
            // Closed here because fetch() opens the same path again, emptied. It also restarts the
            // deadline, stopped above, with the time that is left.
            m_download->close();
            fetch(step, to, redirects + 1);
            return;
        }
    }
    // Bytes can be left over that received() has not taken; without them the length check below
    // would see a broken download.
    if (status == 200 && reply->bytesAvailable() > 0 && !m_downloadFailure) {
        const QByteArray rest = reply->readAll();
        if (m_download->write(rest) == rest.size()) {
            m_downloadState.done += rest.size();
            if (m_growing) m_growing->appended(rest.size());
        } else {
            FailureFacts facts;
            facts.fileError = m_download->error();
            m_downloadFailure.emplace(writeFailure(*m_download), facts);
        }
    }
    m_download->close();
    const qint64 got = m_downloadState.done;
    m_downloadState.finished = true;
    if (status == 304 && !m_serving && !m_downloadFailure) {
        // Nothing was asked conditionally: there is no list to keep.
        FailureFacts facts;
        facts.httpStatus = status;
        m_downloadFailure.emplace(
            QStringLiteral("the server answered 304 (not modified) but sent no list before"), facts);
    }
    // The index already holds this list. The saved validators are left as they are, so the next
    // request is conditional again.
    if (status == 304 && !m_downloadFailure) {
        dropDownload();
        progressLine(QStringLiteral("%1 has not changed").arg(step.source), true);
        endStep();
        return;
    }
    // The first cause found is the one told, from the most telling to the least. With a
    // Content-Length of 1000 and 900 bytes received, an otherwise clean end becomes a network
    // failure.
    if (!m_downloadFailure) {
        FailureFacts facts;
        facts.httpStatus = status;
        facts.network = reply->error();
        QString error;
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            // Only the transfer time-out cancels without a failure of ours.
            error = QStringLiteral("nothing arrived for %1 s; given up").arg(m_options.stallMs / 1000.0);
            facts.network = QNetworkReply::TimeoutError;
        } else if (reply->error() != QNetworkReply::NoError) {
            error = reply->errorString();
        } else if (status != 200) {
            error = QStringLiteral("HTTP %1").arg(status);
        } else if (const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
                   len.isValid() && len.toLongLong() != got) {
            // Qt may end a cut connection without an error: count the bytes.
            error =
                QStringLiteral("the download broke off after %1 of %2 bytes").arg(got).arg(len.toLongLong());
            facts.network = QNetworkReply::RemoteHostClosedError;
        }
        if (!error.isEmpty()) m_downloadFailure.emplace(error, facts);
    }
    if (m_downloadFailure) {
        if (m_growing) {
            // The import ends on its failed source and reports back; the
            // failure then told is the download's.
            m_growing->fail(m_downloadFailure->first);
            return;
        }
        const auto [message, facts] = *m_downloadFailure;
        dropDownload();
        fail(QStringLiteral("%1: %2").arg(step.source, message), facts);
        return;
    }
    // Only held as pending until the import has succeeded. Saved now, a failed import would make
    // the server answer 304 next time, and the list would never get into the index.
    Json validators = Json::object();
    if (const QByteArray etag = reply->rawHeader("ETag"); !etag.isEmpty())
        validators["etag"] = etag.toStdString();
    if (const QByteArray lm = reply->rawHeader("Last-Modified"); !lm.isEmpty())
        validators["last_modified"] = lm.toStdString();
    m_pendingValidators = validators;
    m_phase = QStringLiteral("import");
    if (m_progressTotal <= 0) m_progressTotal = got; // now the size is known
    if (!m_growing) {
        // An empty answer: the import says what is wrong with it.
        m_growing = std::make_shared<GrowingFileReader>(m_download->fileName());
        if (!m_growing->open(QIODevice::ReadOnly)) {
            const QString why = m_growing->errorString();
            dropDownload();
            fail(QStringLiteral("%1: %2").arg(step.source, why), {});
            return;
        }
        m_progressTotal = 0;
        import(step, m_growing);
    }
    // Tells the reader that no more bytes will come, so the import can tell the end of the list
    // from a pause in the download.
    m_growing->finish();
}

// Does nothing without a download, so every way out of a step may call it. The path is copied
// first, because it goes away with the file object.
void Updater::dropDownload() {
    if (!m_download) return;
    const QString path = m_download->fileName();
    m_download.reset();
    QFile::remove(path);
}

// Starts the import thread and returns; the result is handled in importDone(). For a download the
// source is still growing at this point, for a local file it is complete.
void Updater::import(const Step &step, std::shared_ptr<QIODevice> source) {
    m_progressDone = 0;
    m_progressEntries = 0;
    m_reading = true;
    m_cancel = false;
    progressLine(QStringLiteral("importing %1").arg(step.source), true);
    // Starts out as a failure, so that nothing but a result written by the import can count as
    // success. The shared pointer keeps it alive for both the thread and the finished handler.
    auto outcome = std::make_shared<filmlist::ImportResult>(kirondo::fail(filmlist::ImportError{}));
    const QString db = m_options.dbPath;
    const bool full = step.full;
    m_thread = QThread::create([this, outcome, db, source, full] {
        const filmlist::ProgressFn progress = [this](const filmlist::ImportProgress &p) {
            m_progressDone = p.bytesRead;
            m_progressEntries = p.entries;
        };
        *outcome = full ? filmlist::importFull(db, *source, progress, &m_cancel)
                        : filmlist::importDiff(db, *source, progress, &m_cancel);
    });
    // The import only updates counters; the log lines are written from this thread, once a second.
    m_ticker = new QTimer(this);
    connect(m_ticker, &QTimer::timeout, this, [this] {
        const qint64 total = m_progressTotal, done = m_progressDone;
        const QString pct =
            total > 0 ? QStringLiteral(" (%1 %)").arg(int(100.0 * double(done) / double(total))) : QString();
        progressLine(QStringLiteral("imported %1 entries%2").arg(germanCount(m_progressEntries)).arg(pct),
                     false);
    });
    m_ticker->start(1000);
    connect(m_thread, &QThread::finished, this, [this, outcome, step] {
        if (m_stopped) return; // stop() has waited for the thread and cleaned up
        // All of the step's import state is cleared before importDone(), since that may start the
        // next step at once, which sets m_thread, m_ticker and m_growing anew.
        m_ticker->deleteLater();
        m_ticker = nullptr;
        m_thread->deleteLater();
        m_thread = nullptr;
        m_growing.reset();
        m_reading = false;
        importDone(step, *outcome);
        // The import's buffers are free now; hand them back to the system
        // rather than keep a hundred megabytes for the next import hours away.
        ::malloc_trim(0);
    });
    m_thread->start();
}

// Decides between the two results of a step. A download failure comes first: the import's own
// error would then only be its consequence.
void Updater::importDone(const Step &step, const filmlist::ImportResult &r) {
    if (m_reply) {
        // The import gave up before the download ended: no use going on.
        m_deadline.stop();
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // The import has ended, so nothing reads the file any more.
    dropDownload();
    if (m_downloadFailure) {
        const auto [message, facts] = *m_downloadFailure;
        m_pendingValidators = Json();
        fail(QStringLiteral("%1: %2").arg(step.source, message), facts);
        return;
    }
    if (!r) {
        m_pendingValidators = Json();
        FailureFacts facts;
        facts.import = r.error().failure;
        fail(QStringLiteral("%1: %2").arg(step.source, r.error().message), facts);
        return;
    }
    m_meta = r->meta;
    // If the list's own data gives no count, the number the import counted is used.
    if (m_meta.entries == 0) m_meta.entries = r->entries;
    noteSkipped(step, *r);
    // Every worker opens the new file at its next request; requests under
    // way finish on the old one.
    m_provider.set(IndexProvider::fileOpener(m_options.dbPath));
    m_serving = true;
    m_anyChange = true;
    // The validators of the difference lists must go as well: the new index lacks their entries,
    // and a 304 for them would leave those entries missing.
    if (step.full) {
        // A new full list drops what earlier difference lists brought.
        m_saved["sources"] = Json::object();
        m_saved["full_created_utc"] = s(r->meta.createdUtc);
    }
    // A local file brings no validators, so nothing is recorded for it.
    if (m_pendingValidators.is_object() && !m_pendingValidators.empty()) {
        if (!m_saved.contains("sources") || !m_saved["sources"].is_object())
            m_saved["sources"] = Json::object();
        m_saved["sources"][s(step.source)] = m_pendingValidators;
    }
    m_pendingValidators = Json();
    // After each step, not at the end of the update: if a later step fails, the next run still
    // knows what this one brought.
    saveState();
    progressLine(QStringLiteral("%1 entries from %2, list of %3")
                     .arg(germanCount(m_meta.entries), step.source, m_meta.createdLocal),
                 true);
    endStep();
}

// Keeps a running total for the status: 3 skipped in the full list and 2 in the difference list
// give a total of 5, with the reasons added up in the same way. If a full list skips nothing, the
// object stays empty and the status leaves it out.
void Updater::noteSkipped(const Step &step, const filmlist::ImportSummary &r) {
    // A full list starts the count anew; difference lists add to it.
    if (step.full) m_skipped = Json::object();
    if (r.skipped == 0) return;
    Json &by = m_skipped["by_reason"];
    if (!by.is_object()) by = Json::object();
    QStringList parts;
    for (auto it = r.skippedBy.cbegin(); it != r.skippedBy.cend(); ++it) {
        by[s(it.key())] = by.value(s(it.key()), qint64(0)) + it.value();
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    }
    m_skipped["total"] = m_skipped.value("total", qint64(0)) + r.skipped;
    Json &first = m_skipped["first_entries"];
    if (!first.is_array()) first = Json::array();
    QStringList numbers;
    for (const qint64 n : r.skippedFirst) {
        // At most ten entries are kept across all lists of the count; the log line still names all
        // that this import reported.
        if (first.size() < 10) first.push_back(Json{{"source", s(step.source)}, {"entry", n}});
        numbers << QString::number(n);
    }
    // Always on the log, quiet or not: a list that loses entries is news.
    std::fprintf(stderr, "kirondo-service: %s: %s entries skipped (%s); the first: entry %s\n",
                 qPrintable(withoutCredentials(step.source)), qPrintable(germanCount(r.skipped)),
                 qPrintable(parts.join(QStringLiteral(", "))),
                 qPrintable(numbers.join(QStringLiteral(", "))));
    for (const QString &note : r.notes)
        if (!m_options.quiet) std::fprintf(stderr, "kirondo-service:   %s\n", qPrintable(note));
}

// Ends the whole update, not just the step, as later difference lists build on the earlier ones.
// The index served so far stays in use. Callers must return right after it, because updateFinished
// has then been emitted. m_error keeps the full text; the log and the status each clean their own
// copy.
void Updater::fail(const QString &message, const FailureFacts &facts) {
    m_error = message;
    m_errorKind = classifyFailure(facts);
    m_errorHttpStatus = m_errorKind == ErrorKind::http ? facts.httpStatus : 0;
    std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(withoutCredentials(message)));
    m_steps.clear();
    m_downloadState = {};
    m_reading = false;
    finishUpdate(false);
}

// The state is complete and m_busy is false before the signal goes out, so a receiver may call
// refresh() from it.
void Updater::finishUpdate(bool ok) {
    m_busy = false;
    m_phase.clear();
    m_state = ok ? QStringLiteral("ready") : QStringLiteral("failed");
    if (ok) m_error.clear();
    if (ok && !m_options.quiet)
        std::fprintf(stderr, "kirondo-service: ready, %s entries\n", qPrintable(germanCount(m_meta.entries)));
    emit updateFinished(ok);
}

// Forced lines mark the stages and appear every time; the others are dropped within a second of
// the last line printed. Failures do not come through here, so quiet does not hide them.
void Updater::progressLine(const QString &text, bool force) {
    if (m_options.quiet) return;
    if (!force && m_lastLine.isValid() && m_lastLine.elapsed() < 1000) return;
    m_lastLine.start();
    std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(withoutCredentials(text)));
}

QString Updater::forStatus(const QString &text) const {
    // /status answers without a key: no credentials, and files by their names
    // only (the folders they are in are the machine's business).
    QString out = withoutCredentials(text);
    QStringList folders{QFileInfo(m_options.dbPath).absolutePath()};
    for (const QString &source : m_options.sources)
        if (!source.contains(QLatin1String("://"))) folders.append(QFileInfo(source).absolutePath());
    // Longest first, because one folder may lie in another: with /data and /data/lists, removing
    // /data/ first would turn /data/lists/a.xz into lists/a.xz instead of a.xz.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : folders)
        if (folder != QLatin1String("/")) out.replace(folder + QLatin1Char('/'), QString());
    // Any other absolute path: its last part.
    static const QRegularExpression path(QStringLiteral("(^|[\\s\"'(=])/(?:[^\\s/\"']+/)+"));
    // cannot open /var/tmp/x.db becomes cannot open x.db. The path must stand at the start or
    // after a space, quote, bracket or equals sign, so the slashes of a web address are not
    // touched.
    return out.replace(path, QStringLiteral("\\1"));
}

Json Updater::status() const {
    Json j = Json::object();
    j["state"] = s(m_state);
    j["serving"] = m_serving;
    j["entries"] = m_serving ? m_meta.entries : 0;
    if (m_readOnly) j["read_only"] = true;
    // Read once, so that the progress and the reading part of one answer agree while the import
    // thread goes on counting.
    const qint64 total = m_progressTotal, done = m_progressDone;
    // 1 when idle, also after a failure; 0 during an update as long as the size is unknown.
    double progress = m_busy ? 0.0 : 1.0;
    // The bytes the import has read, also while they are still arriving.
    if (m_busy && total > 0) progress = std::clamp(double(done) / double(total), 0.0, 1.0);
    j["progress"] = progress;
    if (m_busy) {
        j["phase"] = s(m_phase);
        j["source"] = m_steps.isEmpty() ? std::string() : s(forStatus(m_steps.first().source));
        j["imported"] = qint64(m_progressEntries);
        if (m_downloadState.active)
            j["download"] = Json{{"done", m_downloadState.done},
                                 {"total", m_downloadState.total},
                                 {"finished", m_downloadState.finished}};
        if (m_reading) {
            const qint64 entries = m_progressEntries;
            // Entries scaled up by the share of bytes read, rounded to thousands: 12345 entries
            // after 10 of 200 MB give 246900, shown as 247000. Below 2 %, here 4 MB, or without a
            // known size it stays -1.
            qint64 estimate = -1;
            // Too early a guess would jump about; from 2 % on it is steady enough.
            if (total > 0 && done * 50 >= total && done > 0)
                estimate =
                    qint64(std::llround(double(entries) * double(total) / double(done) / 1000.0)) * 1000;
            j["reading"] =
                Json{{"entries", entries}, {"estimated_total", estimate}, {"done", done}, {"total", total}};
        }
    }
    if (!m_skipped.empty()) {
        // A copy, because the sources in it are shortened for display while m_skipped keeps them
        // in full. noteSkipped() creates first_entries whenever it leaves the object not empty, so
        // the loop can rely on it.
        Json skipped = m_skipped;
        for (auto &f : skipped["first_entries"])
            f["source"] = s(forStatus(QString::fromStdString(f["source"].get<std::string>())));
        j["skipped"] = skipped;
    }
    j["list_created"] = s(m_meta.createdLocal);
    j["list_id"] = s(m_meta.listId);
    // An error can stand next to serving being true: the last update failed, but the earlier index
    // still answers.
    if (!m_error.isEmpty()) {
        j["error"] = s(forStatus(m_error));
        j["error_kind"] = errorKindName(m_errorKind);
        if (m_errorKind == ErrorKind::http) j["http_status"] = m_errorHttpStatus;
    }
    return j;
}

} // namespace kirondo::service
