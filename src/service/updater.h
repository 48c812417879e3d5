#pragma once
// Keeps the index up to date: fetches the film lists (files, or https
// addresses with conditional requests), imports them on a worker thread and
// switches the service to the new index when an import succeeded. Reports
// its state for GET /status.
#include "service/answers.h"
#include "service/index_provider.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QFile;
class QThread;

namespace kirondo::service {

// What a refresh fetches: a difference list is applied only onto a full list
// made on the same (UTC) day after 07:00; otherwise the full list comes anew.
enum class RefreshKind { full, difference };
RefreshKind refreshKind(const QString &fullCreatedUtc, const QDateTime &nowUtc);
// "12.10.2026, 20:19" (as the list writes it) as a UTC time; invalid when not.
QDateTime parseListTime(const QString &text);

// Whether a --filmlist value names a download: https, or http to this machine.
// Fails with *error for other schemes.
bool isRemoteSource(const QString &source, QString *error);

class Updater : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dbPath;
        QStringList sources;              // first a full list, then difference lists
        double refreshHours = 0;          // 0: never
        bool quiet = false;               // no progress on stderr
        std::function<QDateTime()> clock; // UTC now; empty: the system clock
    };

    Updater(Options options, IndexProvider &provider, QObject *parent = nullptr);
    ~Updater() override;

    // Serves the index already in the db file, if any, then imports the
    // sources. Returns false (with *error) only when nothing can be served
    // and nothing is to be imported.
    bool start(QString *error);
    // Fetches again by the refresh rule. Ignored while an update runs.
    void refresh();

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
    void runSteps(QList<Step> steps);
    void nextStep();
    void fetch(const Step &step);
    void import(const Step &step, const QString &file, bool removeAfter);
    void importDone(const Step &step, bool ok, const QString &error, const filmlist::ListMeta &meta,
                    qint64 entries);
    void finishUpdate(bool ok);
    void fail(const QString &message);
    void progressLine(const QString &text, bool force);
    void loadState();
    void saveState() const;
    QString statePath() const;
    QDateTime now() const;

    Options m_options;
    IndexProvider &m_provider;
    QNetworkAccessManager *m_nam = nullptr;
    QTimer m_refreshTimer;

    QList<Step> m_steps;
    bool m_busy = false;
    bool m_anyChange = false;
    QString m_phase; // "download", "import"
    QString m_error;
    QString m_state = QStringLiteral("ready"); // importing, ready, failed
    filmlist::ListMeta m_meta;                 // of the index served
    bool m_serving = false;

    // Remembered beside the db: validators of the downloaded sources and the
    // creation time of the full list the index holds.
    Json m_saved = Json::object();
    Json m_pendingValidators; // of the download being imported

    // Written by the import thread, read by status().
    std::atomic<qint64> m_progressDone{0};
    std::atomic<qint64> m_progressTotal{-1};
    std::atomic<qint64> m_progressEntries{0};
    QElapsedTimer m_lastLine;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_download;
    QThread *m_thread = nullptr;
};

} // namespace kirondo::service
