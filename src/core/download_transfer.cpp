#include "core/download_transfer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <optional>

#include <cerrno>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace kirondo::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait lasts before it looks at the cancel and stop flags again,
// and how often a pause in the data is noticed.
constexpr int kSliceMs = 25;
// One receive buffer per download, whatever the file size: large enough that
// a fast server costs few calls, small beside libcurl's 10 MiB maximum.
constexpr long kBufferBytes = 1024 * 1024;
// The tenth redirect is still followed and the eleventh fails, because the hop is counted before
// it is compared.
constexpr int kMaxRedirects = 10;

// libcurl and the TLS libraries below it are opened at the first transfer
// rather than with the program: loading them costs a good part of a start,
// and most starts download nothing.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

    // All of them, or none (nullptr when the library or a function is missing).
    static const CurlApi *load() {
        void *lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            qWarning("downloads: libcurl could not be opened: %s", ::dlerror());
            return nullptr;
        }
        static CurlApi api;
        bool complete = true;
        const auto take = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            if (!fn) {
                qWarning("downloads: libcurl lacks %s", name);
                complete = false;
            }
        };
        take(api.global_init, "curl_global_init");
        take(api.easy_init, "curl_easy_init");
        take(api.easy_cleanup, "curl_easy_cleanup");
        take(api.easy_setopt, "curl_easy_setopt");
        take(api.easy_getinfo, "curl_easy_getinfo");
        take(api.multi_init, "curl_multi_init");
        take(api.multi_cleanup, "curl_multi_cleanup");
        take(api.multi_add_handle, "curl_multi_add_handle");
        take(api.multi_remove_handle, "curl_multi_remove_handle");
        take(api.multi_perform, "curl_multi_perform");
        take(api.multi_poll, "curl_multi_poll");
        take(api.multi_info_read, "curl_multi_info_read");
        take(api.slist_append, "curl_slist_append");
        take(api.slist_free_all, "curl_slist_free_all");
        if (!complete || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &api;
    }
};

const CurlApi *g_curl = nullptr;

const CurlApi &curl() { return *g_curl; }

// Once per process, by whichever transfer comes first.
bool openCurl() {
    static std::once_flag once;
    std::call_once(once, [] { g_curl = CurlApi::load(); });
    return g_curl != nullptr;
}

// Either flag ends the transfer, but the callers then tell them apart: cancel also deletes the
// part file, stop leaves it. Relaxed order is enough, since a change missed now is seen at the
// next look.
bool interrupted(const TransferJob &job) {
    return job.cancel.load(std::memory_order_relaxed) || job.stop.load(std::memory_order_relaxed);
}

// Owns one file descriptor, with -1 for none, and closes it on every way out of a function.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd) {}
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int release() { return std::exchange(m_fd, -1); }
    // Closes and reports whether the close went well (a late write error shows here).
    bool close() {
        // The member is emptied before the close, so the destructor does not close the number
        // again even when this close reports an error. With nothing open the result is true.
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// "bytes FIRST-LAST/TOTAL": FIRST, and TOTAL when it is a number (else -1).
bool parseContentRange(const QByteArray &value, qint64 &first, qint64 &total) {
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes ")) return false;
    const qsizetype dash = v.indexOf('-'), slash = v.indexOf('/');
    if (dash < 0 || slash < dash) return false;
    bool ok = false;
    first = v.mid(6, dash - 6).trimmed().toLongLong(&ok);
    if (!ok) return false;
    total = v.mid(slash + 1).trimmed().toLongLong(&ok);
    if (!ok) total = -1;
    return true;
}

// Opens baseDir (following links, the user chose it) and then each folder below
// it, creating what is missing and never following a link: a link placed there
// could send the file anywhere. created counts the folders made here.
int openFolders(const TransferRequest &req, int &created) {
    created = 0;
    // Also true when the folder is already there. Folders made by this call are not included in
    // created, which counts only those below the base.
    if (!QDir().mkpath(req.baseDir)) return -1;
    Fd dir(::open(QFile::encodeName(req.baseDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString &name : req.folders) {
        if (!dir.valid()) return -1;
        const QByteArray n = QFile::encodeName(name);
        // EEXIST is accepted without asking what is there; the open that follows refuses a link or
        // a plain file. The count is kept when a later folder fails, so the caller still learns
        // what was made.
        if (::mkdirat(dir.get(), n.constData(), 0777) == 0)
            ++created;
        else if (errno != EEXIST)
            return -1;
        // The new folder is opened relative to the old one before reset closes the old one, as the
        // argument is evaluated first. Going from descriptor to descriptor means that a folder
        // swapped for a link meanwhile is not followed.
        dir.reset(::openat(dir.get(), n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir.release();
}

// One write may take only part of the data, so it goes on with the rest until all is out. A result
// of 0 counts as failure, as the loop would otherwise never end.
bool writeAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A file too large for the file system and a used-up quota are reported like a full disk.
bool diskFull(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// A failed file operation, as the person can act on it.
TransferFailure fileFailure(int error) {
    return diskFull(error) ? TransferFailure::diskFull : TransferFailure::other;
}

struct Easy {
    CURL *h = curl().easy_init();
    ~Easy() { curl().easy_cleanup(h); }
};
struct Multi {
    CURLM *h = curl().multi_init();
    ~Multi() { curl().multi_cleanup(h); }
};
struct HeaderList {
    curl_slist *list = nullptr;
    ~HeaderList() { curl().slist_free_all(list); }
    void add(const QByteArray &line) { list = curl().slist_append(list, line.constData()); }
};

// One request and its answer. Redirects and a refused resume end an exchange
// early (next tells the caller what to do); the body goes straight to disk.
struct Exchange {
    // Set by decide() when it turns an answer down; none means that the transfer ended for some
    // other reason.
    enum class Next { none, redirect, restart, refused, fileError };

    Exchange(const TransferRequest &r, TransferJob &j, const TransferCallbacks &c, int d, const QByteArray &p)
        : request(r)
        , job(j)
        , callbacks(c)
        , dir(d)
        , partName(p) {}

    const TransferRequest &request;
    TransferJob &job;
    const TransferCallbacks &callbacks;
    // Borrowed from runTransfer, which closes it.
    int dir;
    const QByteArray &partName;
    CURL *easy = nullptr;
    qint64 offset = 0; // the range asked for; 0 when the whole file is wanted

    QMap<QByteArray, QByteArray> headers; // of the answer being read, names lower-cased
    Next next = Next::none;
    long status = 0;
    QByteArray location;
    // True only once the answer was accepted and the part file is open. Until then the head
    // deadline applies and body bytes are dropped; afterwards the idle limit applies.
    bool headSeen = false;
    TransferHead head;
    Fd file;
    // Lets runTransfer tell a disk error from a lost connection, since libcurl sees just an
    // aborted transfer in both cases.
    int fileErrno = 0;
    // Counts from the start of the file, so a resumed download begins at offset and not at 0.
    qint64 received = 0;
    qint64 reported = 0;
    Clock::time_point lastReport{};
    Clock::time_point lastData{}; // the head or the newest body bytes

    QByteArray header(const char *name) const { return headers.value(name); }

    void report() {
        reported = job.received.load();
        lastReport = Clock::now();
        if (callbacks.progress) callbacks.progress();
    }

    // The end of one answer's head: take it, or say why not.
    bool decide() {
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return true; // interim; the real head follows
        if (isRedirect(status) && !header("location").isEmpty()) {
            location = header("location");
            next = Next::redirect;
            return false;
        }
        if (offset > 0) {
            qint64 first = -1, total = -1;
            const bool range =
                status == 206 && parseContentRange(header("content-range"), first, total) && first == offset;
            // A 206 must still be about the same file as the bytes we have.
            const QByteArray etag = header("etag"), modified = header("last-modified");
            const QByteArray &ifRange = request.ifRange;
            const bool same = (etag.isEmpty() || etag == ifRange || !ifRange.startsWith('"')) &&
                              (modified.isEmpty() || modified == ifRange || ifRange.startsWith('"'));
            if (range && same) {
                bool ok = false;
                const qint64 length = header("content-length").toLongLong(&ok);
                head.total = total >= 0 ? total : (ok ? offset + length : 0);
                head.offset = offset;
            } else if (status == 200) {
                offset = 0; // the server ignored the range: this answer is the whole file
            } else {
                // The file changed, or the range was refused (416): start again.
                next = Next::restart;
                return false;
            }
        }
        if (offset == 0) {
            if (status != 200) {
                next = Next::refused;
                return false;
            }
            bool ok = false;
            const qint64 length = header("content-length").toLongLong(&ok);
            const bool chunked = header("transfer-encoding").toLower().contains("chunked");
            head.total = ok && length > 0 && !chunked ? length : 0;
            head.offset = 0;
        }
        head.acceptRanges = header("accept-ranges").toLower().contains("bytes");
        head.etag = header("etag");
        head.lastModified = header("last-modified");
        if (interrupted(job)) return false;
        if (callbacks.head) callbacks.head(head);

        // O_NONBLOCK: a pipe placed under this name must not hang the open.
        file.reset(::openat(
            dir, partName.constData(),
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (offset > 0 ? 0 : O_TRUNC), 0666));
        struct stat st {};
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (offset > 0 &&
             (::ftruncate(file.get(), offset) != 0 || ::lseek(file.get(), offset, SEEK_SET) != offset))) {
            fileErrno = errno;
            next = Next::fileError;
            return false;
        }
        received = reported = offset;
        job.received.store(received);
        lastData = Clock::now();
        headSeen = true;
        return true;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto &x = *static_cast<Exchange *>(self);
        const size_t length = size * count;
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        if (x.headSeen) return length; // trailers
        // Each answer begins with a status line, so the headers of an interim answer do not mix
        // with those of the real one.
        if (line.startsWith("HTTP/")) {
            x.headers.clear();
            return length;
        }
        if (line.isEmpty()) return x.decide() ? length : 0;
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A header that comes more than once is joined with commas, which HTTP treats as the
            // same as one list.
            auto it = x.headers.find(name);
            if (it == x.headers.end())
                x.headers.insert(name, value);
            else
                *it += ", " + value;
        }
        return length;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self) {
        auto &x = *static_cast<Exchange *>(self);
        const size_t length = size * count;
        if (!x.headSeen) return length; // the body of an answer that is not taken
        // Any count other than length makes libcurl end the transfer with a write error.
        if (interrupted(x.job)) return 0;
        if (!writeAll(x.file.get(), data, qint64(length))) {
            x.fileErrno = errno;
            return 0;
        }
        // Counted only after the write, so the number shown never runs ahead of what was handed to
        // the file.
        x.received += qint64(length);
        x.job.received.store(x.received);
        x.lastData = Clock::now();
        // The first bytes at once, then at most every kProgressGap.
        if (x.reported == x.offset || Clock::now() - x.lastReport >= kProgressGap) x.report();
        return length;
    }
};

// Opens the item's folder below the base (never through a link) into dir;
// the failure when that fails, or when something other than a plain file (a
// link, a folder) has the final name: never written through or replaced.
std::optional<TransferFailure> openTarget(const TransferRequest &request, int &created, Fd &dir) {
    dir.reset(openFolders(request, created));
    if (!dir.valid()) return fileFailure(errno);
    struct stat st {};
    if (::fstatat(dir.get(), QFile::encodeName(request.fileName).constData(), &st, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        !S_ISREG(st.st_mode))
        return TransferFailure::other;
    return std::nullopt;
}

// How the wait for one exchange ended.
enum class Wait {
    over,     // libcurl is done with it, or the job was interrupted
    noAnswer, // no usable head before the head deadline
    stalled,  // no body byte for the idle time
};

// The failure a libcurl result stands for when no answer was taken.
TransferFailure failureOf(CURLcode result) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return TransferFailure::unreachable;
    default:
        return TransferFailure::other;
    }
}

// Moves url to where a redirect points: only to the web, never from https
// back to http, and not forever. False when the redirect is not followed.
bool followRedirect(QByteArray &url, const QByteArray &location, int &hop) {
    const QUrl from = QUrl::fromEncoded(url), to = from.resolved(QUrl::fromEncoded(location));
    const QString scheme = to.scheme().toLower();
    if (++hop > kMaxRedirects || to.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https")))
        return false;
    url = to.toEncoded();
    return true;
}

// One download over HTTP: exchanges (redirects, a refused resume) until an
// answer is taken, its body written to the .part file, which then gets the
// final name.
class Transfer {
public:
    Transfer(const TransferRequest &request, TransferJob &job, const TransferCallbacks &callbacks)
        : m_request(request)
        , m_job(job)
        , m_callbacks(callbacks)
        , m_finalName(QFile::encodeName(request.fileName))
        , m_partName(QFile::encodeName(request.fileName + partSuffix())) {}

    TransferResult run() {
        if (const auto why = openTarget(m_request, m_created, m_dir)) return failed(*why);
        qint64 offset = resumeOffset();
        m_headDeadline = Clock::now() + m_request.headTimeout;
        Multi multi;
        QByteArray url = QUrl(m_request.url).toEncoded();
        for (int hop = 0;;) {
            const auto headLeft =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_headDeadline - Clock::now()).count();
            if (headLeft <= 0) return failed(TransferFailure::unreachable);
            Easy easy;
            Exchange x(m_request, m_job, m_callbacks, m_dir.get(), m_partName);
            x.easy = easy.h;
            x.offset = offset;
            HeaderList extra;
            configure(x, extra, url, long(headLeft));
            CURLcode result = CURLE_OK;
            const Wait wait = perform(multi.h, x, result);
            m_hadHead = m_hadHead || x.headSeen;

            if (interrupted(m_job)) {
                x.file.close();
                return stopped();
            }
            if (wait == Wait::noAnswer) return failed(TransferFailure::unreachable);
            if (wait == Wait::stalled) return failed(TransferFailure::connectionLost, 0, true);
            switch (x.next) {
            case Exchange::Next::redirect:
                if (!followRedirect(url, x.location, hop)) return failed(TransferFailure::other);
                continue;
            case Exchange::Next::restart:
                offset = 0;
                continue;
            case Exchange::Next::refused:
                return failed(TransferFailure::httpStatus, int(x.status));
            case Exchange::Next::fileError:
                return failed(fileFailure(x.fileErrno));
            case Exchange::Next::none:
                break;
            }
            return finish(x, result);
        }
    }

private:
    // The bytes of an earlier .part to continue after; 0 to start afresh.
    qint64 resumeOffset() const {
        struct stat st {};
        if (m_request.resume && !m_request.ifRange.isEmpty() &&
            ::fstatat(m_dir.get(), m_partName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            return st.st_size;
        return 0;
    }

    // The request of one exchange: address, range, limits, authorities, proxy
    // and the exchange's own handlers for head and body.
    void configure(Exchange &x, HeaderList &extra, const QByteArray &url, long headLeftMs) const {
        // The file must hold exactly the served bytes.
        extra.add("Accept-Encoding: identity");
        if (x.offset > 0 && !m_request.ifRange.isEmpty()) extra.add("If-Range: " + m_request.ifRange);

        CURL *h = x.easy;
        curl().easy_setopt(h, CURLOPT_URL, url.constData());
        curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(h, CURLOPT_USERAGENT, "Kirondo");
        curl().easy_setopt(h, CURLOPT_HTTPHEADER, extra.list);
        curl().easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
        curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        const QByteArray range = QByteArray::number(x.offset) + '-';
        if (x.offset > 0) curl().easy_setopt(h, CURLOPT_RANGE, range.constData());
        curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, headLeftMs);
        if (!m_request.caCertificates.isEmpty()) {
            curl_blob blob{const_cast<char *>(m_request.caCertificates.constData()),
                           size_t(m_request.caCertificates.size()), CURL_BLOB_NOCOPY};
            curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (!m_request.proxy.isEmpty()) curl().easy_setopt(h, CURLOPT_PROXY, m_request.proxy.constData());
        curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
        curl().easy_setopt(h, CURLOPT_HEADERDATA, &x);
        curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
        curl().easy_setopt(h, CURLOPT_WRITEDATA, &x);
    }

    // Runs one exchange until libcurl is done with it, the job is interrupted,
    // or a time limit passes; result is libcurl's own verdict.
    Wait perform(CURLM *multi, Exchange &x, CURLcode &result) const {
        curl().multi_add_handle(multi, x.easy);
        Wait wait = Wait::over;
        for (;;) {
            int running = 0;
            curl().multi_perform(multi, &running);
            if (running == 0) break;
            if (interrupted(m_job)) break;
            // Checked here rather than with libcurl's low-speed limit: that one
            // averages over several seconds and so sees a stall seconds late.
            const auto now = Clock::now();
            if (!x.headSeen && now >= m_headDeadline) {
                wait = Wait::noAnswer;
                break;
            }
            if (x.headSeen && now - x.lastData >= m_request.idleTimeout) {
                wait = Wait::stalled;
                break;
            }
            int ready = 0;
            curl().multi_poll(multi, nullptr, 0, kSliceMs, &ready);
            // The data paused: the count so far goes out.
            if (ready == 0 && x.headSeen && m_job.received.load() != x.reported) x.report();
        }
        int left = 0;
        while (CURLMsg *msg = curl().multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == x.easy) result = msg->data.result;
        curl().multi_remove_handle(multi, x.easy);
        return wait;
    }

    // The taken answer ended: a complete body goes to disk and gets the final name.
    TransferResult finish(Exchange &x, CURLcode result) {
        if (x.fileErrno != 0) return failed(fileFailure(x.fileErrno), 0, true);
        if (result != CURLE_OK || !x.headSeen) {
            if (x.headSeen) return failed(TransferFailure::connectionLost, 0, true);
            return failed(failureOf(result));
        }
        // On disk before it gets its final name, so that a power cut never leaves a
        // short file under that name.
        if ((::fdatasync(x.file.get()) != 0 && errno != EINVAL) || !x.file.close())
            return failed(fileFailure(errno), 0, true);
        if (interrupted(m_job)) return stopped();
        if (::renameat(m_dir.get(), m_partName.constData(), m_dir.get(), m_finalName.constData()) != 0)
            return failed(TransferFailure::other, 0, true);
        return TransferResult{TransferEnd::done, TransferFailure::none, 0, true, m_created};
    }

    TransferResult failed(TransferFailure why, int status = 0, bool hadHead = false) const {
        return TransferResult{TransferEnd::failed, why, status, hadHead, m_created};
    }

    // Interrupted: a cancel removes the .part file, a stop leaves it.
    TransferResult stopped() const {
        if (!m_job.cancel.load())
            return TransferResult{TransferEnd::stopped, TransferFailure::none, 0, m_hadHead, m_created};
        ::unlinkat(m_dir.get(), m_partName.constData(), 0);
        return TransferResult{TransferEnd::cancelled, TransferFailure::none, 0, m_hadHead, m_created};
    }

    const TransferRequest &m_request;
    TransferJob &m_job;
    const TransferCallbacks &m_callbacks;
    const QByteArray m_finalName;
    const QByteArray m_partName;
    Fd m_dir;
    int m_created = 0;
    bool m_hadHead = false;
    Clock::time_point m_headDeadline{};
};

} // namespace

TransferResult runTransfer(const TransferRequest &request, TransferJob &job,
                           const TransferCallbacks &callbacks) {
    if (!openCurl()) return {TransferEnd::failed, TransferFailure::other, 0, false, 0};
    return Transfer(request, job, callbacks).run();
}

bool isStreamAddress(const QString &address) {
    const QUrl url(address);
    // Only the path counts, so "list.M3U8?x=1" is a stream, while ".m3u8" inside the query is not.
    return url.isValid() && url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

namespace {
// What ffmpeg's error output says, as a failure.
TransferResult streamFailure(const QByteArray &errors, bool wrote, int created) {
    const QString text = QString::fromUtf8(errors);
    TransferResult r{TransferEnd::failed, TransferFailure::other, 0, wrote, created};
    static const QRegularExpression status(QStringLiteral("Server returned (\\d)(\\d\\d|XX)"));
    if (const auto m = status.match(text); m.hasMatch()) {
        r.failure = TransferFailure::httpStatus;
        // "Server returned 404" gives 404; a grouped "5XX" gives 500.
        r.httpStatus = m.captured(2) == QLatin1String("XX") ? m.captured(1).toInt() * 100
                                                            : QString(m.captured(1) + m.captured(2)).toInt();
    } else if (text.contains(QLatin1String("No space left")) ||
               text.contains(QLatin1String("File too large"))) {
        r.failure = TransferFailure::diskFull;
    } else if (text.contains(QLatin1String("Connection refused")) ||
               text.contains(QLatin1String("Failed to resolve")) ||
               text.contains(QLatin1String("Connection timed out"))) {
        // The same message means a broken connection once bytes were saved, and an unreachable
        // server before that.
        r.failure = wrote ? TransferFailure::connectionLost : TransferFailure::unreachable;
    } else if (wrote) {
        r.failure = TransferFailure::connectionLost;
    }
    return r;
}
} // namespace

TransferResult runStreamTransfer(const TransferRequest &request, const QString &program,
                                 qint64 durationMicros, TransferJob &job,
                                 const TransferCallbacks &callbacks) {
    int created = 0;
    const auto failed = [&created](TransferFailure why) {
        return TransferResult{TransferEnd::failed, why, 0, false, created};
    };
    Fd dir;
    if (const auto why = openTarget(request, created, dir)) return failed(*why);
    const QByteArray finalName = QFile::encodeName(request.fileName);
    const QByteArray partName = QFile::encodeName(request.fileName + partSuffix());
    // Opened here, never through a link; ffmpeg writes to this very file.
    struct stat st {};
    Fd file(::openat(dir.get(), partName.constData(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed(fileFailure(errno));
    const auto removePart = [&] { ::unlinkat(dir.get(), partName.constData(), 0); };

    QProcess ff;
    const int fd = file.get();
    ff.setChildProcessModifier([fd] {
        // The file becomes the child's descriptor 3 (kept across exec).
        if (fd == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(fd, 3);
    });
    const qint64 idleMicros = qint64(request.idleTimeout.count()) * 1000;
    ff.setProgram(program);
    ff.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-rw_timeout"), QString::number(idleMicros),
                     QStringLiteral("-i"), request.url, QStringLiteral("-c"), QStringLiteral("copy"),
                     QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1"), QStringLiteral("-nostats"), QStringLiteral("-y"),
                     QStringLiteral("/dev/fd/3")});
    ff.start(QIODevice::ReadOnly);
    if (!ff.waitForStarted(10000)) {
        removePart();
        return failed(TransferFailure::toolMissing);
    }
    if (callbacks.head) callbacks.head(TransferHead{});

    QByteArray out, errors;
    qint64 reported = -1;
    Clock::time_point lastReport{};
    const auto report = [&](bool force) {
        const qint64 now = job.received.load();
        if (now == reported || (!force && Clock::now() - lastReport < kProgressGap)) return;
        reported = now;
        lastReport = Clock::now();
        if (callbacks.progress) callbacks.progress();
    };
    for (;;) {
        if (interrupted(job)) {
            ff.kill();
            ff.waitForFinished(5000);
            file.close();
            if (!job.cancel.load())
                return TransferResult{TransferEnd::stopped, TransferFailure::none, 0, true, created};
            removePart();
            return TransferResult{TransferEnd::cancelled, TransferFailure::none, 0, true, created};
        }
        const bool more = ff.waitForReadyRead(kSliceMs);
        out += ff.readAllStandardOutput();
        if (errors.size() < 64 * 1024) errors += ff.readAllStandardError();
        // "key=value" lines, a block per report.
        for (qsizetype nl; (nl = out.indexOf('\n')) >= 0; out.remove(0, nl + 1)) {
            const QByteArray line = out.left(nl).trimmed();
            bool ok = false;
            if (line.startsWith("total_size=")) {
                const qint64 size = line.mid(11).toLongLong(&ok);
                if (ok && size >= 0) job.received.store(size);
            } else if (line.startsWith("out_time_us=") && durationMicros > 0) {
                const qint64 at = line.mid(12).toLongLong(&ok);
                if (ok && at >= 0)
                    job.permille.store(int(std::min<qint64>(1000, at * 1000 / durationMicros)));
            }
        }
        report(!more);
        if (!more && ff.state() == QProcess::NotRunning) break;
    }
    errors += ff.readAllStandardError();
    const bool wrote = ::fstat(file.get(), &st) == 0 && st.st_size > 0;
    if (ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
        // A stream starts again from its beginning, so a partial file is of no use.
        removePart();
        return streamFailure(errors, wrote, created);
    }
    job.received.store(st.st_size);
    job.permille.store(1000);
    report(true);
    if ((::fdatasync(file.get()) != 0 && errno != EINVAL) || !file.close()) return failed(fileFailure(errno));
    if (interrupted(job)) {
        if (job.cancel.load()) removePart();
        return TransferResult{job.cancel.load() ? TransferEnd::cancelled : TransferEnd::stopped,
                              TransferFailure::none, 0, true, created};
    }
    if (::renameat(dir.get(), partName.constData(), dir.get(), finalName.constData()) != 0)
        return failed(TransferFailure::other);
    return TransferResult{TransferEnd::done, TransferFailure::none, 0, true, created};
}

} // namespace kirondo::detail
