/*
 * Runs the content service as a child process on this machine and keeps the program's settings
 * pointed at it. A start launches the child, the first line of its output yields the base address,
 * and from then on a timer polls its status until the child ends or is stopped. An empty m_base
 * means "no address yet or any more" and holds all polling back. A child that ends by itself is
 * either started again after a delay or reported through ended. followLocalService turns the
 * resulting signals into the current Settings and drops cached answers when the list changes.
 */
#include "core/local_service.h"

#include "core/api.h"
#include "core/api_key.h"
#include "core/cache.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace kirondo {
namespace {

// A plain pointer without ownership: setCurrent only stores it, and the destructor clears it if it
// still names the dying object.
LocalService *&currentService() {
    static LocalService *s = nullptr;
    return s;
}

// Exit code of kirondo-service when another one holds the index.
constexpr int kExitUsage = 2;
constexpr int kExitLocked = 3;

// A missing member, null or a string gives the fallback, so the caller picks what "unknown" looks
// like. A float is cut towards zero: 12.9 reads as 12.
qint64 int64Of(const Json &j, const char *key, qint64 fallback) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return fallback;
    return it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
}

QString textOf(const Json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

} // namespace

// Anything but an object leaves known false, which makes poll keep the status it had. Wrongly
// typed members fall back one by one instead of failing the whole answer.
LocalServiceStatus LocalServiceStatus::fromJson(const Json &j) {
    LocalServiceStatus s;
    if (!j.is_object()) return s;
    s.known = true;
    s.state = textOf(j, "state");
    const auto serving = j.find("serving");
    s.serving = serving != j.end() && serving->is_boolean() && serving->get<bool>();
    s.entries = int64Of(j, "entries", 0);
    s.listId = textOf(j, "list_id");
    if (const auto d = j.find("download"); d != j.end() && d->is_object()) {
        s.downloading = true;
        s.downloadDone = int64Of(*d, "done", 0);
        // -1 stands for a total the service did not give, which keeps it apart from a real 0.
        s.downloadTotal = int64Of(*d, "total", -1);
        const auto finished = d->find("finished");
        s.downloadFinished = finished != d->end() && finished->is_boolean() && finished->get<bool>();
    }
    if (const auto r = j.find("reading"); r != j.end() && r->is_object()) {
        s.reading = true;
        s.readEntries = int64Of(*r, "entries", 0);
        s.readEstimate = int64Of(*r, "estimated_total", -1);
    }
    s.error = textOf(j, "error");
    s.errorKind = textOf(j, "error_kind");
    s.httpStatus = int(int64Of(j, "http_status", 0));
    return s;
}

QStringList LocalService::defaultSources() {
    return {QStringLiteral("https://liste.mediathekview.de/Filmliste-akt.xz"),
            QStringLiteral("https://liste.mediathekview.de/Filmliste-diff.xz")};
}

// Sources are separated by runs of whitespace, so a single source cannot contain a blank. An empty
// or all-blank value gives the defaults.
QStringList LocalService::sourcesFromEnvironment(const QString &value) {
    const QStringList list = value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return list.isEmpty() ? defaultSources() : list;
}

QString LocalService::defaultDbPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kirondo/filmlist.sqlite");
}

QString LocalService::programBesideThis() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kirondo-service");
}

void LocalService::checkSource(const QString &source) {
    if (source.isEmpty()) throw Error(QStringLiteral("an empty film list source"));
    if (!source.contains(QLatin1String("://"))) {
        const QFileInfo f(source);
        if (!f.exists()) throw Error(QStringLiteral("%1: no such file").arg(source));
        if (!f.isFile() || !f.isReadable())
            throw Error(QStringLiteral("%1: not a readable file").arg(source));
        return;
    }
    const QUrl url(source, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()) {
        if (scheme == QLatin1String("https")) return;
        if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return;
    }
    throw Error(
        scheme == QLatin1String("http")
            ? QStringLiteral("%1: only https:// addresses (plain http only on this machine)").arg(source)
            : QStringLiteral("%1: not a file and not an https:// address").arg(source));
}

// Only prepares: no child runs until start is called. Empty options are filled in here, so later
// code can rely on program and dbPath being set.
LocalService::LocalService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_nam(new QNetworkAccessManager(this)) {
    if (m_options.program.isEmpty()) m_options.program = programBesideThis();
    if (m_options.dbPath.isEmpty()) m_options.dbPath = defaultDbPath();
    // The service is on this machine: no proxy between.
    m_nam->setProxy(QNetworkProxy::NoProxy);
    // Single shot, because the next poll is armed only when the previous reply has finished; a
    // slow answer therefore delays polling instead of piling up requests.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &LocalService::poll);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &LocalService::start);
}

// May block while the child ends, up to about twice stopMs.
LocalService::~LocalService() {
    if (currentService() == this) currentService() = nullptr;
    stop();
}

LocalService *LocalService::current() { return currentService(); }
void LocalService::setCurrent(LocalService *service) { currentService() = service; }

bool LocalService::running() const { return m_process && m_process->state() != QProcess::NotRunning; }

qint64 LocalService::processId() const { return m_process ? m_process->processId() : 0; }

// Works on a running service too, since it stops the old child first. Address, status and key
// start afresh, but m_served and m_restarts are kept on purpose: childEnded needs them to count
// restarts across children.
void LocalService::start() {
    stop();
    m_out.clear();
    m_base.clear();
    m_endMessage.clear();
    m_status = {};
    // Each child gets its own key, passed through the environment and not in the arguments, where
    // a process listing would show it. It is set before listening is emitted, because
    // followLocalService reads it then.
    m_key = randomApiKey();

    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIRONDO_SERVICE_API_KEY"), m_key);
    m_process->setProcessEnvironment(env);
    // Taken before the fork, so the child can compare it with its actual parent. The death signal
    // is armed only from prctl on; a parent that died just before would otherwise go unnoticed.
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
        // Ends with this program however it ends; if it already has, now.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
    });

    // Port 0 lets the system choose a free port; readOutput learns the number from the child's
    // first line.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QStringLiteral("0"),        QStringLiteral("--db"),      m_options.dbPath};
    bool anyRemote = false;
    for (const QString &src : m_options.sources) {
        args << QStringLiteral("--filmlist") << src;
        anyRemote = anyRemote || src.contains(QLatin1String("://"));
    }
    // A file does not change by itself; only addresses are fetched again.
    if (anyRemote && m_options.refreshHours > 0)
        args << QStringLiteral("--refresh-hours") << QString::number(m_options.refreshHours);

    QProcess *p = m_process.get();
    connect(p, &QProcess::readyReadStandardOutput, this, &LocalService::readOutput);
    connect(p, &QProcess::readyReadStandardError, this, [p] {
        const QByteArray chunk = p->readAllStandardError();
        // Its progress and failures belong in our own log as they are.
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
    });
    connect(p, &QProcess::finished, this, &LocalService::childEnded);
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        // Other errors are left to childEnded: a crash also emits finished, while a failed start
        // does not and so has to be reported here. No restart is tried in this case.
        if (e != QProcess::FailedToStart) return;
        m_endMessage = QStringLiteral("Kirondos Inhaltsdienst (%1) konnte nicht gestartet werden.")
                           .arg(QFileInfo(m_options.program).fileName());
        std::fprintf(stderr, "kirondo: cannot start %s: %s\n", qPrintable(m_options.program),
                     qPrintable(p->errorString()));
        Q_EMIT ended(m_endMessage);
        Q_EMIT statusChanged();
    });
    p->start(m_options.program, args);
}

void LocalService::restart(const QStringList &sources) {
    m_options.sources = sources;
    start();
}

// Asks the child to end, waits stopMs, then kills it. Does nothing harmful when no child exists,
// so start and the destructor call it unconditionally.
void LocalService::stop() {
    m_pollTimer.stop();
    m_restartTimer.stop();
    if (m_reply) m_reply->abort();
    if (!m_process) return;
    // waitForFinished delivers the finished signal while it waits; without this flag childEnded
    // would take the requested end for a crash and schedule a restart.
    m_stopping = true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(m_options.stopMs)) {
            m_process->kill();
            m_process->waitForFinished(m_options.stopMs);
        }
    }
    m_process->disconnect(this);
    m_process.reset();
    m_stopping = false;
    m_base.clear();
}

void LocalService::readOutput() {
    // The address is known, so later output is read only to keep it from piling up in the buffer.
    if (!m_base.isEmpty()) {
        m_process->readAllStandardOutput();
        return;
    }
    // Output may arrive in pieces, so it is collected until a whole line is there. A line
    // "listening on" with port 40123 gives a base address ending in :40123.
    m_out += m_process->readAllStandardOutput();
    const qsizetype nl = m_out.indexOf('\n');
    if (nl < 0) return;
    static const QRegularExpression line(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$"));
    const auto match = line.match(QString::fromUtf8(m_out.left(nl)).trimmed());
    m_out.clear();
    if (!match.hasMatch()) {
        std::fprintf(stderr, "kirondo: the content service said something unexpected\n");
        m_endMessage = QStringLiteral("Kirondos Inhaltsdienst antwortet nicht wie erwartet.");
        stop();
        Q_EMIT ended(m_endMessage);
        Q_EMIT statusChanged();
        return;
    }
    m_base = match.captured(1);
    // Emitted before the first poll, so that the settings already hold the new address when
    // listChanged follows.
    Q_EMIT listening(m_base);
    poll();
}

void LocalService::schedulePoll() {
    if (!running() || m_base.isEmpty()) return;
    // Until the first answer, and during an import, the status is asked for at the pollMs pace; in
    // any other state idlePollMs is enough.
    const bool settled = m_status.known && m_status.state != QLatin1String("importing");
    m_pollTimer.start(settled ? m_options.idlePollMs : m_options.pollMs);
}

void LocalService::poll() {
    if (m_reply || m_base.isEmpty()) return;
    QNetworkRequest request(QUrl(m_base + QStringLiteral("/status")));
    // A service that hangs ends the request with an error after 5 seconds. Without a limit m_reply
    // could stay set and block every later poll.
    request.setTransferTimeout(5000);
    QNetworkReply *reply = m_nam->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (m_reply == reply) m_reply = nullptr;
        if (reply->error() == QNetworkReply::NoError) {
            const QByteArray body = reply->readAll();
            Json j;
            try {
                j = readJson(std::string_view(body.constData(), size_t(body.size())));
            } catch (...) {
                logCaught("reading the content service status");
            }
            LocalServiceStatus s = LocalServiceStatus::fromJson(j);
            if (s.known) {
                const QString oldList = m_status.listId;
                const bool wasServing = m_status.serving;
                m_status = s;
                // Stays true once set, even across restarts: a child that crashes before serving
                // again is still restarted if an earlier one served.
                m_served = m_served || s.serving;
                // The settings follow the list before anyone reacts to the state.
                if (s.serving && (s.listId != oldList || !wasServing)) Q_EMIT listChanged(s.listId);
                Q_EMIT statusChanged();
            }
        }
        // Runs after failures as well, so one lost answer does not end the polling.
        schedulePoll();
    });
}

// Handles only ends that stop did not ask for. Even exit code 0 counts as unexpected here; a
// locked index or a usage error does not, since starting again would meet the same obstacle.
void LocalService::childEnded(int exitCode, QProcess::ExitStatus status) {
    if (m_stopping) return;
    m_pollTimer.stop();
    if (exitCode == kExitLocked && status == QProcess::NormalExit)
        m_endMessage = QStringLiteral("Die Filmliste wird schon von einem anderen Kirondo verwendet.");
    else
        m_endMessage = QStringLiteral("Kirondos Inhaltsdienst wurde unerwartet beendet.");
    m_base.clear();
    // A crash after it served: its index is still there, so it serves again
    // at once. A child that keeps ending is given up on.
    m_restarts.removeIf([](const QDeadlineTimer &t) { return t.hasExpired(); });
    const bool unexpected =
        status == QProcess::CrashExit || (exitCode != kExitLocked && exitCode != kExitUsage);
    // Each restart adds a deadline, and expired ones were removed above, so this counts recent
    // restarts. With a limit of 3, the fourth crash within the window is given up on.
    if (m_served && unexpected && m_restarts.size() < m_options.restartLimit) {
        m_restarts.append(QDeadlineTimer(m_options.restartWindowMs));
        std::fprintf(stderr, "kirondo: the content service ended unexpectedly; starting it again\n");
        // A restart is not an end: the message is cleared and ended is not emitted.
        m_endMessage.clear();
        m_restartTimer.start(m_options.restartDelayMs);
        Q_EMIT statusChanged();
        return;
    }
    Q_EMIT ended(m_endMessage);
    Q_EMIT statusChanged();
}

// Both connections use the service as context and so end with it. The configured settings are
// copied, and each new listening starts from that copy, replacing the address and key of the
// previous child.
void followLocalService(LocalService &service, const Settings &configured) {
    LocalService *svc = &service;
    QObject::connect(svc, &LocalService::listening, svc, [svc, configured](const QString &base) {
        Settings s = configured;
        s.apiBase = base + QStringLiteral("/v2");
        s.apiKey = svc->apiKey();
        if (configured.siteBase.isEmpty()) s.siteBase = base;
        s.serviceIdentity = QStringLiteral("local:") + svc->options().dbPath;
        Settings::setCurrent(s);
    });
    // Remembers the last list across calls. Going from none to A refreshes nothing, A to B calls
    // Cache::refresh, and A again after a restart does not.
    auto served = std::make_shared<QString>();
    QObject::connect(svc, &LocalService::listChanged, svc, [svc, served](const QString &listId) {
        // Starts from the current settings, not the configured ones, to keep the address and key
        // that listening put there.
        Settings s = Settings::current();
        s.serviceIdentity = QStringLiteral("local:%1|%2").arg(svc->options().dbPath, listId);
        Settings::setCurrent(s);
        Api::clearCache();
        // A newer list while the program runs may name other channels; the
        // first one is read by the start-up loads.
        if (!served->isEmpty() && *served != listId) Cache::refresh();
        *served = listId;
    });
}

} // namespace kirondo
