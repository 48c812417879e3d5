#pragma once
// The program's own content service: kirondo-service started as a child on a
// free loopback port with a fresh key, its state followed through GET /status.
// It ends with the program, also when the program is killed (the child gets
// SIGTERM when its parent dies).
#include "wire/json.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace kirondo {

// What GET /status last said.
struct LocalServiceStatus {
    bool known = false;   // an answer has arrived
    QString state;        // importing, ready, failed
    bool serving = false; // an index is being served
    qint64 entries = 0;
    QString listId;
    bool downloading = false;
    qint64 downloadDone = 0;
    qint64 downloadTotal = -1;
    bool downloadFinished = false;
    bool reading = false;
    qint64 readEntries = 0;
    qint64 readEstimate = -1;
    QString error;
    QString errorKind; // network, http, format, disk, other
    int httpStatus = 0;

    static LocalServiceStatus fromJson(const Json &j);
    // The last update failed and there is nothing to serve.
    bool failedWithoutIndex() const { return known && state == QLatin1String("failed") && !serving; }
};

class LocalService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString program;         // empty: kirondo-service beside this program
        QStringList sources;     // film lists: files or https:// addresses
        QString dbPath;          // the index file
        double refreshHours = 2; // for remote sources; 0: never
        int pollMs = 250;        // /status while importing
        int idlePollMs = 10000;  // /status while ready
        int stopMs = 3000;       // SIGTERM, then SIGKILL after this
        // A child that ends unexpectedly after it has served is started
        // again, this many times within the window, after the delay.
        int restartLimit = 3;
        int restartWindowMs = 10 * 60 * 1000;
        int restartDelayMs = 1000;
    };

    // The public full list and the day's difference list.
    static QStringList defaultSources();
    // Sources from KIRONDO_FILMLIST (separated by spaces), else the defaults.
    static QStringList sourcesFromEnvironment(const QString &value);
    static QString defaultDbPath();
    static QString programBesideThis();
    // Checks a source as the service would: an existing file, an https://
    // address or http:// to loopback. Throws Error with an English reason when not.
    static void checkSource(const QString &source);

    explicit LocalService(Options options, QObject *parent = nullptr);
    ~LocalService() override;

    // The one the program started, if any.
    static LocalService *current();
    static void setCurrent(LocalService *service);

    // Starts the child (stopping a running one first). Asynchronous: listening()
    // follows, or ended() when it cannot start.
    void start();
    // Starts again with other sources (the retry or a list picked from a file).
    void restart(const QStringList &sources);
    // Ends the child: SIGTERM, then SIGKILL when it does not end in time.
    void stop();

    bool running() const;
    QString baseUrl() const { return m_base; }
    QString apiKey() const { return m_key; }
    const Options &options() const { return m_options; }
    const LocalServiceStatus &status() const { return m_status; }
    // Set when the child ended or could not start: a German sentence.
    QString endMessage() const { return m_endMessage; }
    qint64 processId() const;

Q_SIGNALS:
    void listening(const QString &baseUrl);
    void statusChanged();
    void listChanged(const QString &listId);
    void ended(const QString &message);

private:
    void readOutput();
    void poll();
    void schedulePoll();
    void childEnded(int exitCode, QProcess::ExitStatus status);

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QNetworkAccessManager *m_nam;
    QPointer<QNetworkReply> m_reply;
    QTimer m_pollTimer;
    QByteArray m_out;
    QString m_base;
    QString m_key;
    QString m_endMessage;
    LocalServiceStatus m_status;
    bool m_stopping = false;
    bool m_served = false;            // this child or an earlier one served an index
    QList<QDeadlineTimer> m_restarts; // recent automatic restarts, until they leave the window
    QTimer m_restartTimer;
};

struct Settings;
// Points the settings at the service each time it listens (content service,
// key and, unless one is configured, the web site), and the stored-list
// identity at its index and list; a newer list empties the response cache.
void followLocalService(LocalService &service, const Settings &configured);

} // namespace kirondo
