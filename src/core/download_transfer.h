#pragma once
// One download's network and disk work, run on a thread of its own (libcurl's
// multi interface) so that neither the window nor other downloads wait for a
// socket or a disk. The thread talks to the owner only through TransferJob
// (atomics) and the callbacks, which it calls from its own thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>

namespace kirondo::detail {

// What the server said about the body, for a later resume.
struct TransferHead {
    qint64 offset = 0; // where this answer's bytes start in the file (0 unless resumed)
    qint64 total = 0;  // the whole file's announced length, 0 when none was announced
    bool acceptRanges = false;
    QByteArray etag; // as sent, quotes included; empty when none
    QByteArray lastModified;
};

enum class TransferEnd {
    done,      // complete, closed and under its final name
    failed,    // any failure; the .part file (if any) stays for a resume
    cancelled, // the cancel was seen; the .part file is gone
    stopped,   // the owner went away; files stay as they are
};

// Why a transfer failed, as far as the person can act on it.
enum class TransferFailure {
    none,
    unreachable,    // no connection, or no answer in time
    httpStatus,     // the server answered with a status other than the file
    diskFull,       // the disk (or the allowed file size) ran out
    connectionLost, // the body broke off after it had begun
    toolMissing,    // the program that saves streams could not be started
    other,          // anything else: a bad address, a folder in the way, TLS
};

struct TransferResult {
    TransferEnd end = TransferEnd::failed;
    TransferFailure failure = TransferFailure::none;
    int httpStatus = 0;     // the refusing answer's status (httpStatus only)
    bool hadHead = false;   // the server's answer was accepted (a file was opened)
    int createdFolders = 0; // how many of the request's folders (from the innermost) this run made
};

struct TransferRequest {
    QString url;
    QString baseDir;     // created if missing; links up to and including it are followed
    QStringList folders; // created below baseDir, one per level, never through a link
    QString fileName;    // final name; the body is written to fileName + ".part" first
    bool resume = false; // continue an existing .part (with ifRange) if the server allows
    QByteArray ifRange;  // the validator the earlier answer carried
    std::chrono::milliseconds headTimeout{30000};
    std::chrono::milliseconds idleTimeout{60000}; // no body byte for this long fails the transfer
    QByteArray caCertificates;                    // PEM; empty: the system's authorities
    QByteArray proxy;                             // empty: libcurl's own reading of http_proxy & co.
};

struct TransferJob {
    std::atomic<bool> cancel{false};         // the user cancelled: delete the .part and stop
    std::atomic<bool> stop{false};           // the owner goes away: just stop
    std::atomic<qint64> received{0};         // bytes in the file so far (resumed bytes included)
    std::atomic<bool> progressPosted{false}; // the owner's: a progress report waits in its queue
    std::atomic<int> permille{-1};           // streams: share of the duration saved, -1 unknown
};

struct TransferCallbacks {
    std::function<void(const TransferHead &)> head; // a usable answer arrived, before any byte is written
    // received moved on; called for the first bytes, then at most every
    // kProgressGap while data flows, and when the data pauses
    std::function<void()> progress;
};

inline constexpr std::chrono::milliseconds kProgressGap{25};

inline QString partSuffix() { return QStringLiteral(".part"); }

// Runs the whole transfer on the calling thread and returns how it ended.
TransferResult runTransfer(const TransferRequest &request, TransferJob &job,
                           const TransferCallbacks &callbacks);

// Saves an HLS stream as one MP4 file by remuxing it with program (ffmpeg, as
// a child, streams copied), with the same folders, names and .part file as a
// download. durationMicros (0: unknown) turns ffmpeg's position into permille.
// Never resumes: a retry starts the file again.
TransferResult runStreamTransfer(const TransferRequest &request, const QString &program,
                                 qint64 durationMicros, TransferJob &job, const TransferCallbacks &callbacks);

// Whether an address is an HLS playlist, saved by runStreamTransfer.
bool isStreamAddress(const QString &address);

} // namespace kirondo::detail
