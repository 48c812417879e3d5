#pragma once
// Downloads of video files to disk, the list of this run's downloads and the
// base folder setting. One shared instance; listeners are called synchronously.
#include "core/observable.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kirondo {

// paused: an unfinished download of an earlier run, waiting for "Fortsetzen".
enum class DownloadStatus { downloading, done, failed, cancelled, paused };

// One download. Created by startDownload and changed only by the manager;
// views read it.
struct DownloadEntry {
    QString id;
    QString videoTitle;
    QString sourceUrl;
    QString filePath;
    std::optional<QString> seriesName;
    DownloadStatus status = DownloadStatus::downloading;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0; // announced length, 0 when the server announced none
    bool cancelRequested = false;
    QString quality;            // the chosen quality's label; empty when none was given
    qint64 expectedBytes = 0;   // the size the content service gave, 0 when unknown
    bool geoRestricted = false; // the item is meant for viewers in Germany only
    // Why the download failed, or (while it runs again by itself) why it
    // broke off; empty otherwise. German, for the card and the notice.
    QString problem;
    qint64 durationSeconds = 0; // the item's length (streams measure progress by it)
    double streamFraction = -1; // streams: share of the duration saved, -1 unknown
    bool subtitles = false;     // saved as SRT once complete (the original kept if that fails)
};

// What the detail screen knows about the chosen file besides its address.
struct DownloadDetails {
    QString quality;
    qint64 expectedBytes = 0;
    bool geoRestricted = false;
    qint64 durationSeconds = 0;
    bool subtitles = false; // the address is the item's subtitles, not its video
};

namespace detail {
struct TransferJob;
struct TransferResult;
} // namespace detail

class DownloadManager : public QObject, public Notifier {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // wall clock in microseconds

    static constexpr std::chrono::milliseconds kHeadTimeout{30000};
    static constexpr std::chrono::milliseconds kIdleTimeout{60000};
    static constexpr qint64 kProgressIntervalMicros = 250000;
    static constexpr const char *kBaseDirKey = "download_base_dir";
    // The unfinished downloads, so that the next run lists them (JSON text).
    static constexpr const char *kUnfinishedKey = "download_unfinished";
    // true: unfinished downloads of an earlier run go on at start by themselves.
    static constexpr const char *kResumeAtStartKey = "download_resume_at_start";

    // The shared instance uses the defaults. Tests build their own managers with
    // short limits and a clock of their own (empty: kirondo::clock::nowMicros).
    explicit DownloadManager(std::chrono::milliseconds headTimeout = kHeadTimeout,
                             std::chrono::milliseconds idleTimeout = kIdleTimeout, Clock clock = {},
                             QObject *parent = nullptr);
    ~DownloadManager() override;

    static DownloadManager &instance();

    // Reads the chosen base folder and the desktop's Downloads folder, and lists
    // the unfinished downloads of an earlier run as paused (or continues them,
    // as the setting says). Never fails; running it again is harmless.
    QCoro::Task<> init();

    // Completes as soon as the entry is in the list; the transfer goes on.
    QCoro::Task<> startDownload(std::optional<QString> seriesName, QString title, QString url,
                                DownloadDetails details = {});
    void cancelDownload(const QString &id);
    // Starts a failed or paused download again, as the same entry: from where
    // its partial file ends when the server allows ranges and said which file
    // it sent, otherwise from the start. Does nothing for other entries.
    void retryDownload(const QString &id);
    void removeDownload(const QString &id);
    void clearFinished();
    int activeCount() const;

    // How often a download whose connection broke off after the first bytes
    // starts again by itself before it counts as failed (0: never). The shared
    // instance uses kAutoResumeAttempts.
    void setAutoResumeAttempts(int attempts) { m_autoResumeAttempts = attempts; }
    static constexpr int kAutoResumeAttempts = 3;

    // Streams (HLS playlists) are saved with ffmpeg. The program to run: empty
    // (the default) looks for "ffmpeg" on PATH at every use.
    void setStreamProgram(const QString &program) { m_streamProgram = program; }
    // The program that would save a stream now; empty when there is none.
    QString streamProgram() const;
    static bool isStreamAddress(const QString &address);

    // The texts that say why a download failed.
    static QString problemText(int failure, int httpStatus, bool geoRestricted);

Q_SIGNALS:
    // A download failed for good; the window shows a notice.
    void downloadFailed(const QString &title, const QString &problem);

public:
    QCoro::Task<> setBaseDir(QString path);
    QCoro::Task<> pickBaseDir();
    QCoro::Task<> openFile(const DownloadEntry &entry);
    QCoro::Task<> openDirectory(const DownloadEntry &entry);

    // Newest first.
    const std::vector<std::shared_ptr<DownloadEntry>> &downloads() const { return m_downloads; }

    // The folder below which "Kirondo/" is created, evaluated afresh at every use.
    QString _resolvedBaseDir() const;
    // base + "/Kirondo/" + series folder + "/" + file name + extension.
    QString _buildSavePath(const QString &title, const std::optional<QString> &seriesName,
                           const QString &sourceUrl) const;

    // While a download runs its body goes to filePath + this; only a complete
    // body gets the final name.
    static QString partSuffix();

private:
    struct Running;
    // What the last answer said about resuming a download.
    struct ResumeInfo {
        bool acceptRanges = false;
        QByteArray validator; // strong ETag, else Last-Modified; empty: none
    };

    QCoro::Task<> _run(std::shared_ptr<DownloadEntry> entry, bool resume = false);
    void removeFoldersMadeFor(const DownloadEntry &entry, int created);
    void loadUnfinished();
    void saveUnfinished();
    void finishRun(DownloadEntry *entry, const detail::TransferResult &result);
    void convertSubtitles(DownloadEntry &entry);
    void stopAll();
    QString claimFreePath(const QString &title, const std::optional<QString> &seriesName,
                          const QString &sourceUrl, bool subtitles = false);
    void setStatus(DownloadEntry &entry, DownloadStatus status);
    void maybeNotifyProgress();
    QString nextId();

    std::vector<std::shared_ptr<DownloadEntry>> m_downloads;
    std::optional<QString> m_customBaseDir;
    std::optional<QString> m_systemDownloadsDir;
    std::optional<qint64> m_lastProgressNotify;

    std::chrono::milliseconds m_headTimeout;
    std::chrono::milliseconds m_idleTimeout;
    Clock m_clock;
    qint64 m_lastId = 0;

    // Paths that running transfers write to (or may still delete), so that a
    // second download of the same item never writes into the same file.
    QSet<QString> m_claimedPaths;
    QHash<DownloadEntry *, std::shared_ptr<Running>> m_running;
    QHash<QString, ResumeInfo> m_resume; // by entry id
    QHash<QString, int> m_autoResumed;   // by entry id: automatic starts since the last progress
    int m_autoResumeAttempts = 0;
    bool m_unfinishedLoaded = false;
    QString m_streamProgram;
    QString m_savedUnfinished; // what the store holds, to skip writes that change nothing
};

} // namespace kirondo
