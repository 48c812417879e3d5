#include "service/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <cstdio>

namespace kirondo::service {

namespace {

constexpr int kStallMs = 120000; // a download that sends nothing this long has failed

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

std::string s(const QString &t) { return t.toStdString(); }

QString str(const Json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

} // namespace

QDateTime parseListTime(const QString &text) {
    QDateTime t = QDateTime::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy, HH:mm"));
    if (!t.isValid()) return {};
    t.setTimeZone(QTimeZone::utc());
    return t;
}

RefreshKind refreshKind(const QString &fullCreatedUtc, const QDateTime &nowUtc) {
    const QDateTime created = parseListTime(fullCreatedUtc);
    if (!created.isValid()) return RefreshKind::full;
    const QDateTime now = nowUtc.toUTC();
    if (created.date() != now.date() || created > now) return RefreshKind::full;
    return created.time() >= QTime(7, 0) ? RefreshKind::difference : RefreshKind::full;
}

bool isRemoteSource(const QString &source, QString *error) {
    if (!source.contains(QLatin1String("://"))) return false;
    const QUrl url(source, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()) {
        if (scheme == QLatin1String("https")) return true;
        if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return true;
    }
    if (error) {
        *error =
            scheme == QLatin1String("http")
                ? QStringLiteral("%1: only https:// addresses (plain http only on this machine)").arg(source)
                : QStringLiteral("%1: not a file and not an https:// address").arg(source);
    }
    return false;
}

Updater::Updater(Options options, IndexProvider &provider, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_provider(provider) {
    m_refreshTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &Updater::refresh);
}

Updater::~Updater() {
    if (m_reply) m_reply->abort();
    if (m_thread) {
        // The import cannot be interrupted; it writes a file of its own and
        // leaves the index as it was until it renames that file.
        m_thread->wait();
        delete m_thread;
    }
}

QDateTime Updater::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

QString Updater::statePath() const { return m_options.dbPath + QStringLiteral(".sources.json"); }

void Updater::loadState() {
    QFile f(statePath());
    if (!f.open(QIODevice::ReadOnly)) return;
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    if (j.is_object()) m_saved = j;
}

void Updater::saveState() const {
    QSaveFile f(statePath());
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QByteArray::fromStdString(m_saved.dump(2)));
    f.commit();
}

bool Updater::start(QString *error) {
    if (!m_options.sources.isEmpty()) QDir().mkpath(QFileInfo(m_options.dbPath).absolutePath());
    loadState();
    if (QFileInfo::exists(m_options.dbPath)) {
        QString openError;
        auto index = filmlist::openIndex(m_options.dbPath, &openError);
        if (index) {
            m_meta = index->meta();
            index.reset();
            m_provider.set(IndexProvider::fileOpener(m_options.dbPath));
            m_serving = true;
        } else if (m_options.sources.isEmpty()) {
            if (error) *error = QStringLiteral("%1: %2").arg(m_options.dbPath, openError);
            return false;
        } else {
            // Nothing from it is kept: the import builds the index anew.
            std::fprintf(stderr, "kirondo-service: %s cannot be read (%s); importing anew\n",
                         qPrintable(m_options.dbPath), qPrintable(openError));
        }
    } else if (m_options.sources.isEmpty()) {
        if (error)
            *error = QStringLiteral("no index at %1 and no --filmlist to build one").arg(m_options.dbPath);
        return false;
    }
    if (!m_serving) {
        // Validators belong to an index that no longer exists.
        m_saved = Json::object();
    }

    if (m_options.refreshHours > 0 && !m_options.sources.isEmpty())
        m_refreshTimer.start(std::chrono::milliseconds(qint64(m_options.refreshHours * 3600.0 * 1000.0)));

    QList<Step> steps;
    for (int i = 0; i < m_options.sources.size(); ++i)
        steps.append({m_options.sources[i], i == 0});
    if (!steps.isEmpty())
        runSteps(steps);
    else
        m_state = QStringLiteral("ready");
    return true;
}

void Updater::refresh() {
    if (m_busy || m_options.sources.isEmpty()) return;
    QList<Step> steps;
    const bool diffOnly = m_serving && m_options.sources.size() > 1 &&
                          refreshKind(str(m_saved, "full_created_utc"), now()) == RefreshKind::difference;
    for (int i = diffOnly ? 1 : 0; i < m_options.sources.size(); ++i)
        steps.append({m_options.sources[i], i == 0});
    runSteps(steps);
}

void Updater::runSteps(QList<Step> steps) {
    m_steps = std::move(steps);
    m_busy = true;
    m_anyChange = false;
    m_error.clear();
    m_state = QStringLiteral("importing");
    nextStep();
}

void Updater::nextStep() {
    if (m_steps.isEmpty()) {
        finishUpdate(true);
        return;
    }
    const Step step = m_steps.first();
    m_progressDone = 0;
    m_progressTotal = -1;
    m_progressEntries = 0;
    if (!step.full && !m_serving) {
        fail(QStringLiteral("%1: a difference list needs a full list first").arg(step.source));
        return;
    }
    if (isRemoteSource(step.source, nullptr)) {
        fetch(step);
        return;
    }
    QString error;
    if (step.source.contains(QLatin1String("://")) && !isRemoteSource(step.source, &error)) {
        fail(error);
        return;
    }
    import(step, step.source, false);
}

void Updater::fetch(const Step &step) {
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(this);
        m_nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        m_nam->setTransferTimeout(kStallMs);
    }
    m_phase = QStringLiteral("download");
    const QString partPath = m_options.dbPath + QStringLiteral(".download");
    m_download = std::make_unique<QFile>(partPath);
    if (!m_download->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1: %2").arg(partPath, m_download->errorString()));
        return;
    }
    QNetworkRequest request{QUrl(step.source)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kirondo-service/" KIRONDO_VERSION));
    // Ask only for what changed, and only while the index holds what an
    // earlier answer sent.
    const Json &known = m_saved.value("sources", Json::object()).value(s(step.source), Json::object());
    if (m_serving && known.is_object()) {
        if (const QString etag = str(known, "etag"); !etag.isEmpty())
            request.setRawHeader("If-None-Match", etag.toLatin1());
        if (const QString lm = str(known, "last_modified"); !lm.isEmpty())
            request.setRawHeader("If-Modified-Since", lm.toLatin1());
    }
    progressLine(QStringLiteral("fetching %1").arg(step.source), true);
    QNetworkReply *reply = m_nam->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
        // Redirects stay on https (or on this machine).
        if (isRemoteSource(to.toString(), nullptr)) emit reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        const QByteArray data = reply->readAll();
        if (m_download->write(data) != data.size()) {
            m_error =
                QStringLiteral("cannot write %1: %2").arg(m_download->fileName(), m_download->errorString());
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
        m_progressDone = done;
        m_progressTotal = total;
        const QString of = total > 0 ? QStringLiteral(" of %1 MB (%2 %)")
                                           .arg(megabytes(total))
                                           .arg(int(100.0 * double(done) / double(total)))
                                     : QString();
        progressLine(QStringLiteral("downloaded %1 MB%2").arg(megabytes(done), of), false);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, step] {
        reply->deleteLater();
        m_reply = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 && reply->bytesAvailable() > 0) m_download->write(reply->readAll());
        m_download->close();
        const QString path = m_download->fileName();
        const qint64 got = m_download->size();
        m_download.reset();
        if (status == 304) {
            QFile::remove(path);
            progressLine(QStringLiteral("%1 has not changed").arg(step.source), true);
            m_steps.removeFirst();
            nextStep();
            return;
        }
        QString error;
        if (!m_error.isEmpty())
            error = m_error;
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else if (status != 200)
            error = QStringLiteral("HTTP %1").arg(status);
        else if (const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
                 len.isValid() && len.toLongLong() != got)
            // Qt may end a cut connection without an error: count the bytes.
            error =
                QStringLiteral("the download broke off after %1 of %2 bytes").arg(got).arg(len.toLongLong());
        if (!error.isEmpty()) {
            QFile::remove(path);
            fail(QStringLiteral("%1: %2").arg(step.source, error));
            return;
        }
        Json validators = Json::object();
        if (const QByteArray etag = reply->rawHeader("ETag"); !etag.isEmpty())
            validators["etag"] = etag.toStdString();
        if (const QByteArray lm = reply->rawHeader("Last-Modified"); !lm.isEmpty())
            validators["last_modified"] = lm.toStdString();
        m_pendingValidators = validators;
        import(step, path, true);
    });
}

void Updater::import(const Step &step, const QString &file, bool removeAfter) {
    m_phase = QStringLiteral("import");
    m_progressDone = 0;
    m_progressTotal = -1;
    progressLine(QStringLiteral("importing %1").arg(step.source), true);
    struct Outcome {
        filmlist::ImportResult result;
        QString openError;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString db = m_options.dbPath;
    const bool full = step.full;
    m_thread = QThread::create([this, outcome, db, file, full] {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            outcome->openError = in.errorString();
            return;
        }
        m_progressTotal = in.size();
        const filmlist::ProgressFn progress = [this](const filmlist::ImportProgress &p) {
            m_progressDone = p.bytesRead;
            if (p.bytesTotal > 0) m_progressTotal = p.bytesTotal;
            m_progressEntries = p.entries;
        };
        outcome->result =
            full ? filmlist::importFull(db, in, progress) : filmlist::importDiff(db, in, progress);
    });
    auto *ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, [this] {
        const qint64 total = m_progressTotal, done = m_progressDone;
        const QString pct =
            total > 0 ? QStringLiteral(" (%1 %)").arg(int(100.0 * double(done) / double(total))) : QString();
        progressLine(QStringLiteral("imported %1 entries%2").arg(germanCount(m_progressEntries)).arg(pct),
                     false);
    });
    ticker->start(1000);
    connect(m_thread, &QThread::finished, this, [this, outcome, step, file, removeAfter, ticker] {
        ticker->deleteLater();
        m_thread->deleteLater();
        m_thread = nullptr;
        if (removeAfter) QFile::remove(file);
        if (!outcome->openError.isEmpty()) {
            importDone(step, false, QStringLiteral("%1: %2").arg(file, outcome->openError), {}, 0);
            return;
        }
        const auto &r = outcome->result;
        importDone(step, r.ok, r.error, r.meta, r.entries);
    });
    m_thread->start();
}

void Updater::importDone(const Step &step, bool ok, const QString &error, const filmlist::ListMeta &meta,
                         qint64 entries) {
    if (!ok) {
        m_pendingValidators = Json();
        fail(QStringLiteral("%1: %2").arg(step.source, error));
        return;
    }
    m_meta = meta;
    if (m_meta.entries == 0) m_meta.entries = entries;
    // Every worker opens the new file at its next request; requests under
    // way finish on the old one.
    m_provider.set(IndexProvider::fileOpener(m_options.dbPath));
    m_serving = true;
    m_anyChange = true;
    if (step.full) {
        // A new full list drops what earlier difference lists brought.
        m_saved["sources"] = Json::object();
        m_saved["full_created_utc"] = s(meta.createdUtc);
    }
    if (m_pendingValidators.is_object() && !m_pendingValidators.empty()) {
        if (!m_saved.contains("sources") || !m_saved["sources"].is_object())
            m_saved["sources"] = Json::object();
        m_saved["sources"][s(step.source)] = m_pendingValidators;
    }
    m_pendingValidators = Json();
    saveState();
    progressLine(QStringLiteral("%1 entries from %2, list of %3")
                     .arg(germanCount(m_meta.entries), step.source, m_meta.createdLocal),
                 true);
    m_steps.removeFirst();
    nextStep();
}

void Updater::fail(const QString &message) {
    m_error = message;
    std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(message));
    m_steps.clear();
    finishUpdate(false);
}

void Updater::finishUpdate(bool ok) {
    m_busy = false;
    m_phase.clear();
    m_state = ok ? QStringLiteral("ready") : QStringLiteral("failed");
    if (ok) m_error.clear();
    if (ok && !m_options.quiet)
        std::fprintf(stderr, "kirondo-service: ready, %s entries\n", qPrintable(germanCount(m_meta.entries)));
    emit updateFinished(ok);
}

void Updater::progressLine(const QString &text, bool force) {
    if (m_options.quiet) return;
    if (!force && m_lastLine.isValid() && m_lastLine.elapsed() < 1000) return;
    m_lastLine.start();
    std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(text));
}

Json Updater::status() const {
    Json j = Json::object();
    j["state"] = s(m_state);
    j["serving"] = m_serving;
    j["entries"] = m_serving ? m_meta.entries : 0;
    double progress = m_busy ? 0.0 : 1.0;
    if (m_busy) {
        const qint64 total = m_progressTotal, done = m_progressDone;
        if (total > 0) progress = std::clamp(double(done) / double(total), 0.0, 1.0);
    }
    j["progress"] = progress;
    if (m_busy) {
        j["phase"] = s(m_phase);
        j["source"] = m_steps.isEmpty() ? std::string() : s(m_steps.first().source);
        j["imported"] = qint64(m_progressEntries);
    }
    j["list_created"] = s(m_meta.createdLocal);
    j["list_id"] = s(m_meta.listId);
    if (!m_error.isEmpty()) j["error"] = s(m_error);
    return j;
}

} // namespace kirondo::service
