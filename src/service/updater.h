#pragma once
// Keeps the index up to date: fetches the film lists (files, or https
// addresses with conditional requests), imports them on a worker thread and
// switches the service to the new index when an import succeeded. Reports
// its state for GET /status.
#include "service/answers.h"
#include "service/index_provider.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDevice>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QFile;
class QThread;

namespace kirondo::service {

class GrowingFileReader;

// What a refresh fetches: a difference list is applied only onto a full list
// made on the same (UTC) day after 07:00; otherwise the full list comes anew.
enum class RefreshKind { full, difference };
RefreshKind refreshKind(const QString &fullCreatedUtc, const QDateTime &nowUtc);
// "12.10.2026, 20:19" (as the list writes it) as a UTC time; invalid when not.
QDateTime parseListTime(const QString &text);

// What went wrong in an update, in the terms a user can act on.
enum class ErrorKind { network, http, format, disk, other };

// What is known about a failed step.
struct FailureFacts {
    QNetworkReply::NetworkError network = QNetworkReply::NoError;
    int httpStatus = 0;                                      // of the answer; 0 when none came
    QFileDevice::FileError fileError = QFileDevice::NoError; // writing the download
    filmlist::ImportFailure import = filmlist::ImportFailure::none;
};
ErrorKind classifyFailure(const FailureFacts &facts);
// "network", "http", "format", "disk", "other"
const char *errorKindName(ErrorKind kind);

// The text with "scheme://user:password@" cut to "scheme://" wherever it stands.
QString withoutCredentials(const QString &text);

// Whether a --filmlist value names a download (https, or http to this
// machine) rather than a file; fails for other schemes.
Result<bool> isRemoteSource(const QString &source);

// The validators file kept beside the index ("sources": {address: {"etag",
// "last_modified"}}, "full_created_utc"). Whether a value has that shape;
// the file as read, nullopt when it is damaged.
bool savedStateIsWellFormed(const Json &saved);
std::optional<Json> parseSavedState(const QByteArray &text);
// What is remembered for one address; an empty object when nothing.
Json savedValidators(const Json &saved, const std::string &source);

class Updater : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dbPath;
        QStringList sources;              // first a full list, then difference lists
        double refreshHours = 0;          // 0: never
        bool quiet = false;               // no progress on stderr
        std::function<QDateTime()> clock; // UTC now; empty: the system clock
        int stallMs = 120000;             // a download that sends nothing this long has failed
        int downloadDeadlineMs = 3600000; // and one that takes longer than this in all
    };

    Updater(Options options, IndexProvider &provider, QObject *parent = nullptr);
    ~Updater() override;

    // Serves the index already in the db file, if any, then imports the
    // sources: all of them the first time, by the refresh rule when an index
    // is served. Fails only when nothing can be served and nothing is to be
    // imported.
    Result<void> start();
    // Fetches again by the refresh rule. Ignored while an update runs.
    void refresh();
    // Ends whatever runs: the download is aborted, the import stops early and
    // leaves the index as it was; no file of the update is left behind.
    // Nothing starts afterwards.
    void stop();

    bool busy() const { return m_busy; }
    Json status() const;

Q_SIGNALS:
    // An update (start or refresh) ended, successful or not.
    void updateFinished(bool ok);

private:
    struct Step {
        QString source;
        bool full = false;
    };
    QList<Step> plannedSteps() const;
    void runSteps(QList<Step> steps);
    void nextStep();
    void endStep();
    // from: a redirect's target (empty: the step's source), after that many redirects.
    void fetch(const Step &step, const QUrl &from = {}, int redirects = 0);
    // The steps of a fetch: the file the list is written to, the request,
    // each arrival of bytes (the first start the import) and the progress line.
    bool openDownloadFile();
    QNetworkRequest listRequest(const Step &step, const QUrl &from) const;
    void received(QNetworkReply *reply, const Step &step);
    bool writeDownload(const QByteArray &data);
    bool startReading(const Step &step);
    void downloadProgress(qint64 done, qint64 total);
    void downloadFinished(QNetworkReply *reply, const Step &step, int redirects);
    void import(const Step &step, std::shared_ptr<QIODevice> source);
    void importDone(const Step &step, const filmlist::ImportResult &result);
    void dropDownload();
    void finishUpdate(bool ok);
    void fail(const QString &message, const FailureFacts &facts);
    void noteSkipped(const Step &step, const filmlist::ImportSummary &r);
    void progressLine(const QString &text, bool force);
    void loadState();
    void saveState() const;
    QString statePath() const;
    QDateTime now() const;
    QString forStatus(const QString &text) const;

    Options m_options;
    IndexProvider &m_provider;
    QNetworkAccessManager *m_nam = nullptr;
    QTimer m_refreshTimer;

    QList<Step> m_steps;
    bool m_busy = false;
    bool m_anyChange = false;
    QString m_phase; // "download", "import"
    QString m_error;
    ErrorKind m_errorKind = ErrorKind::other;
    int m_errorHttpStatus = 0;
    bool m_stopped = false;
    QString m_state = QStringLiteral("ready"); // importing, ready, failed
    filmlist::ListMeta m_meta;                 // of the index served
    bool m_readOnly = false;                   // the index is served from a folder this process cannot write
    bool m_serving = false;

    // Remembered beside the db: validators of the downloaded sources and the
    // creation time of the full list the index holds.
    Json m_saved = Json::object();
    Json m_pendingValidators; // of the download being imported
    // Entries the lists of the index served left out: "total", "by_reason",
    // "first_entries" [{source, entry}]; empty when none.
    Json m_skipped = Json::object();

    // The current step's download, while the step lasts.
    struct Download {
        bool active = false;
        qint64 done = 0;
        qint64 total = -1;
        bool finished = false;
    } m_downloadState;
    // Set when the download failed while its import was reading it; the
    // import's own failure is only the consequence.
    std::optional<std::pair<QString, FailureFacts>> m_downloadFailure;

    // Written by the import thread, read by status().
    bool m_reading = false;
    std::atomic<qint64> m_progressDone{0};
    std::atomic<qint64> m_progressTotal{-1};
    std::atomic<qint64> m_progressEntries{0};
    std::atomic<bool> m_cancel{false};
    QElapsedTimer m_lastLine;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_download;
    std::shared_ptr<GrowingFileReader> m_growing;
    QTimer *m_ticker = nullptr;
    QTimer m_deadline;            // of the download under way
    QElapsedTimer m_fetchStarted; // its first request
    QThread *m_thread = nullptr;
};

} // namespace kirondo::service
