#include "core/download_transfer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSslSocket>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kirondo::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait lasts before it looks at the cancel and stop flags again.
constexpr int kSliceMs = 50;
// One buffer per download, whatever the file size. Large enough that a fast
// server costs few system calls.
constexpr qint64 kBufferBytes = 1024 * 1024;
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLine = 4096;
constexpr int kMaxRedirects = 10;

enum class Io { ok, eof, error, timeout, interrupted };

bool interrupted(const TransferJob &job) {
    return job.cancel.load(std::memory_order_relaxed) || job.stop.load(std::memory_order_relaxed);
}

int sliceUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, kSliceMs));
}

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd) {}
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
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// ---------------------------------------------------------------------------
// Connections: plain sockets for http (read straight into our buffer), Qt's
// TLS socket in blocking mode for https.

class Connection {
public:
    virtual ~Connection() = default;
    virtual bool open(const QString &host, quint16 port, Clock::time_point deadline, TransferJob &job) = 0;
    virtual Io send(const QByteArray &data, Clock::time_point deadline, TransferJob &job) = 0;
    // Some bytes (got > 0), eof, or why not.
    virtual Io read(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) = 0;
};

class PlainConnection : public Connection {
public:
    bool open(const QString &host, quint16 port, Clock::time_point deadline, TransferJob &job) override {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) !=
            0)
            return false;
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
        for (addrinfo *ai = found; ai; ai = ai->ai_next) {
            m_fd.reset(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
            if (!m_fd.valid()) continue;
            if (::connect(m_fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return true;
            if (errno != EINPROGRESS) continue;
            const Io w = wait(POLLOUT, deadline, job);
            if (w == Io::interrupted || w == Io::timeout) return false;
            int err = 0;
            socklen_t len = sizeof err;
            if (w == Io::ok && ::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                return true;
        }
        m_fd.reset();
        return false;
    }

    Io send(const QByteArray &data, Clock::time_point deadline, TransferJob &job) override {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::send(m_fd.get(), data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const Io w = wait(POLLOUT, deadline, job); w != Io::ok) return w;
                continue;
            }
            return Io::error;
        }
        return Io::ok;
    }

    Io read(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) override {
        for (;;) {
            // Try first: on a fast stream there is nearly always something waiting.
            const ssize_t n = ::recv(m_fd.get(), buf, size_t(max), 0);
            if (n > 0) {
                got = n;
                return Io::ok;
            }
            if (n == 0) return Io::eof;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::error;
            if (const Io w = wait(POLLIN, deadline, job); w != Io::ok) return w;
        }
    }

private:
    Io wait(short events, Clock::time_point deadline, TransferJob &job) {
        for (;;) {
            if (interrupted(job)) return Io::interrupted;
            pollfd p{m_fd.get(), events, 0};
            const int r = ::poll(&p, 1, sliceUntil(deadline));
            if (r > 0) return Io::ok; // errors and hang-ups show in the next call
            if (r < 0 && errno != EINTR) return Io::error;
            if (r == 0 && job.onQuiet) job.onQuiet();
            if (Clock::now() >= deadline) return Io::timeout;
        }
    }

    Fd m_fd;
};

class TlsConnection : public Connection {
public:
    bool open(const QString &host, quint16 port, Clock::time_point deadline, TransferJob &job) override {
        m_socket = std::make_unique<QSslSocket>();
        m_socket->connectToHostEncrypted(host, port);
        // The handshake is waited for in one piece (a timed-out wait gives up the
        // connection attempt); a cancel is seen right after it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 && m_socket->waitForEncrypted(int(left)) && !interrupted(job);
    }

    Io send(const QByteArray &data, Clock::time_point deadline, TransferJob &job) override {
        if (m_socket->write(data) != data.size()) return Io::error;
        while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
            if (interrupted(job)) return Io::interrupted;
            if (m_socket->waitForBytesWritten(std::max(1, sliceUntil(deadline)))) continue;
            if (m_socket->state() != QAbstractSocket::ConnectedState) return Io::error;
            if (Clock::now() >= deadline) return Io::timeout;
        }
        return Io::ok;
    }

    Io read(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) override {
        for (;;) {
            if (m_socket->bytesAvailable() > 0) {
                got = m_socket->read(buf, max);
                return got > 0 ? Io::ok : Io::error;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return m_socket->error() == QAbstractSocket::RemoteHostClosedError ? Io::eof : Io::error;
            if (interrupted(job)) return Io::interrupted;
            if (m_socket->waitForReadyRead(std::max(1, sliceUntil(deadline)))) continue;
            if (m_socket->state() != QAbstractSocket::ConnectedState) continue; // takes the branch above
            if (job.onQuiet) job.onQuiet();
            if (Clock::now() >= deadline) return Io::timeout;
        }
    }

private:
    std::unique_ptr<QSslSocket> m_socket;
};

// ---------------------------------------------------------------------------
// HTTP/1.1: one GET per connection, the answer's head, then its body.

struct Answer {
    std::unique_ptr<Connection> conn;
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray rest;                      // body bytes that came with the head

    QByteArray header(const char *name) const { return headers.value(name); }
};

bool parseHead(const QByteArray &head, Answer &a) {
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    if (!statusLine.startsWith("HTTP/1.")) return false;
    bool ok = false;
    a.status = statusLine.split(' ').value(1).toInt(&ok);
    if (!ok || a.status < 100 || a.status > 999) return false;
    a.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        auto it = a.headers.find(name);
        if (it == a.headers.end())
            a.headers.insert(name, value);
        else
            *it += ", " + value;
    }
    return true;
}

Io readHead(Answer &a, Clock::time_point deadline, TransferJob &job) {
    QByteArray in;
    char buf[16 * 1024];
    for (;;) {
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end >= 0) {
            if (!parseHead(in.left(end), a)) return Io::error;
            in.remove(0, end + 4);
            // Interim answers (100 Continue and the like) precede the real one.
            if (a.status >= 100 && a.status < 200) continue;
            a.rest = std::move(in);
            return Io::ok;
        }
        if (in.size() > kMaxHeadBytes) return Io::error;
        qint64 got = 0;
        const Io r = a.conn->read(buf, sizeof buf, got, deadline, job);
        if (r == Io::eof) return Io::error;
        if (r != Io::ok) return r;
        in.append(buf, got);
    }
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray hostHeader(const QUrl &url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());
    return host;
}

// Sends the GET (following redirects, never from https to http) and reads the
// final answer's head, all within the deadline.
Io fetchHead(const QString &address, qint64 rangeFrom, const QByteArray &ifRange, Clock::time_point deadline,
             TransferJob &job, Answer &a) {
    QUrl url(address);
    for (int hop = 0;; ++hop) {
        const QString scheme = url.scheme().toLower();
        const bool tls = scheme == QLatin1String("https");
        if ((!tls && scheme != QLatin1String("http")) || url.host().isEmpty()) return Io::error;
        if (tls)
            a.conn = std::make_unique<TlsConnection>();
        else
            a.conn = std::make_unique<PlainConnection>();
        if (!a.conn->open(url.host(QUrl::FullyEncoded), quint16(url.port(tls ? 443 : 80)), deadline, job))
            return interrupted(job) ? Io::interrupted : Io::error;

        QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (target.isEmpty()) target = "/";
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(url) +
                             "\r\nUser-Agent: Kirondo\r\nAccept: */*\r\n"
                             // The file must hold exactly the served bytes.
                             "Accept-Encoding: identity\r\nConnection: close\r\n";
        if (rangeFrom > 0) {
            request += "Range: bytes=" + QByteArray::number(rangeFrom) + "-\r\n";
            if (!ifRange.isEmpty()) request += "If-Range: " + ifRange + "\r\n";
        }
        request += "\r\n";
        if (const Io r = a.conn->send(request, deadline, job); r != Io::ok) return r;
        if (const Io r = readHead(a, deadline, job); r != Io::ok) return r;

        const QByteArray location = a.header("location");
        if (!isRedirect(a.status) || location.isEmpty()) return Io::ok;
        if (hop >= kMaxRedirects) return Io::error;
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        if (tls && next.scheme().toLower() != QLatin1String("https")) return Io::error;
        url = next;
    }
}

// The body of an answer, decoded from its framing: a length, chunks, or up to
// the close of the connection.
class Body {
public:
    explicit Body(Answer &a)
        : m_a(a) {
        m_pending = std::move(a.rest);
        bool ok = false;
        const qint64 length = a.header("content-length").toLongLong(&ok);
        if (a.header("transfer-encoding").toLower().contains("chunked"))
            m_mode = Mode::chunked;
        else if (ok && length >= 0)
            m_mode = Mode::length, m_left = length;
        else
            m_mode = Mode::close;
    }

    Io next(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) {
        switch (m_mode) {
        case Mode::length:
            if (m_left == 0) return Io::eof;
            if (const Io r = raw(buf, std::min(max, m_left), got, deadline, job); r != Io::ok)
                return r == Io::eof ? Io::error : r; // shorter than announced
            m_left -= got;
            return Io::ok;
        case Mode::close:
            return raw(buf, max, got, deadline, job);
        case Mode::chunked:
            return chunk(buf, max, got, deadline, job);
        }
        return Io::error;
    }

private:
    enum class Mode { length, close, chunked };
    enum class Chunked { size, data, dataEnd, trailer, done };

    // Bytes from what came with the head first, then from the connection.
    Io raw(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) {
        if (!m_pending.isEmpty()) {
            got = std::min<qint64>(max, m_pending.size());
            std::memcpy(buf, m_pending.constData(), size_t(got));
            m_pending.remove(0, got);
            return Io::ok;
        }
        return m_a.conn->read(buf, max, got, deadline, job);
    }

    Io line(QByteArray &out, Clock::time_point deadline, TransferJob &job) {
        for (;;) {
            const qsizetype nl = m_pending.indexOf('\n');
            if (nl >= 0) {
                out = m_pending.left(nl).trimmed();
                m_pending.remove(0, nl + 1);
                return Io::ok;
            }
            if (m_pending.size() > kMaxChunkLine) return Io::error;
            char buf[4096];
            qint64 got = 0;
            const Io r = m_a.conn->read(buf, sizeof buf, got, deadline, job);
            if (r == Io::eof) return Io::error; // cut before the last chunk
            if (r != Io::ok) return r;
            m_pending.append(buf, got);
        }
    }

    Io chunk(char *buf, qint64 max, qint64 &got, Clock::time_point deadline, TransferJob &job) {
        for (;;) {
            QByteArray text;
            switch (m_chunked) {
            case Chunked::size: {
                if (const Io r = line(text, deadline, job); r != Io::ok) return r;
                const qsizetype semi = text.indexOf(';');
                bool ok = false;
                m_left = (semi < 0 ? text : text.left(semi)).trimmed().toLongLong(&ok, 16);
                if (!ok || m_left < 0) return Io::error;
                m_chunked = m_left == 0 ? Chunked::trailer : Chunked::data;
                break;
            }
            case Chunked::data: {
                const Io r = raw(buf, std::min(max, m_left), got, deadline, job);
                if (r != Io::ok) return r == Io::eof ? Io::error : r;
                m_left -= got;
                if (m_left == 0) m_chunked = Chunked::dataEnd;
                return Io::ok;
            }
            case Chunked::dataEnd:
                if (const Io r = line(text, deadline, job); r != Io::ok) return r;
                if (!text.isEmpty()) return Io::error;
                m_chunked = Chunked::size;
                break;
            case Chunked::trailer:
                if (const Io r = line(text, deadline, job); r != Io::ok) return r;
                if (text.isEmpty()) m_chunked = Chunked::done;
                break;
            case Chunked::done:
                return Io::eof;
            }
        }
    }

    Answer &m_a;
    QByteArray m_pending;
    Mode m_mode;
    Chunked m_chunked = Chunked::size;
    qint64 m_left = 0;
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
// could send the file anywhere.
int openFolders(const TransferRequest &req) {
    if (!QDir().mkpath(req.baseDir)) return -1;
    Fd dir(::open(QFile::encodeName(req.baseDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString &name : req.folders) {
        if (!dir.valid()) return -1;
        const QByteArray n = QFile::encodeName(name);
        if (::mkdirat(dir.get(), n.constData(), 0777) != 0 && errno != EEXIST) return -1;
        dir.reset(::openat(dir.get(), n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir.release();
}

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

} // namespace

TransferEnd runTransfer(const TransferRequest &request, TransferJob &job,
                        const TransferCallbacks &callbacks) {
    Fd dir(openFolders(request));
    if (!dir.valid()) return TransferEnd::failed;
    const QByteArray finalName = QFile::encodeName(request.fileName);
    const QByteArray partName = QFile::encodeName(request.fileName + partSuffix());

    // Something other than a plain file under the final name (a link, a folder)
    // is in the way: never write through it or replace it.
    struct stat st {};
    if (::fstatat(dir.get(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return TransferEnd::failed;

    qint64 offset = 0;
    if (request.resume && !request.ifRange.isEmpty() &&
        ::fstatat(dir.get(), partName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        offset = st.st_size;

    const auto removePart = [&] { ::unlinkat(dir.get(), partName.constData(), 0); };
    const auto stopped = [&] {
        if (!job.cancel.load()) return TransferEnd::stopped;
        removePart();
        return TransferEnd::cancelled;
    };

    const auto headDeadline = Clock::now() + request.headTimeout;
    Answer answer;
    TransferHead head;
    for (;;) {
        const Io r = fetchHead(request.url, offset, request.ifRange, headDeadline, job, answer);
        if (r == Io::interrupted) return stopped();
        if (r != Io::ok) return TransferEnd::failed;
        if (offset > 0) {
            qint64 first = -1, total = -1;
            const bool range = answer.status == 206 &&
                               parseContentRange(answer.header("content-range"), first, total) &&
                               first == offset;
            // A 206 must still be about the same file as the bytes we have.
            const QByteArray etag = answer.header("etag"), modified = answer.header("last-modified");
            const bool same =
                (etag.isEmpty() || etag == request.ifRange || !request.ifRange.startsWith('"')) &&
                (modified.isEmpty() || modified == request.ifRange || request.ifRange.startsWith('"'));
            if (range && same) {
                bool ok = false;
                const qint64 length = answer.header("content-length").toLongLong(&ok);
                head.total = total >= 0 ? total : (ok ? offset + length : 0);
                head.offset = offset;
                break;
            }
            // The file changed, the server ignored the range (200) or refused it
            // (416): start again from the first byte.
            offset = 0;
            if (answer.status == 200) {
                // This answer already is the whole file.
            } else {
                continue;
            }
        }
        if (answer.status != 200) return TransferEnd::failed;
        bool ok = false;
        const qint64 length = answer.header("content-length").toLongLong(&ok);
        const bool chunked = answer.header("transfer-encoding").toLower().contains("chunked");
        head.total = ok && length > 0 && !chunked ? length : 0;
        break;
    }
    head.acceptRanges = answer.header("accept-ranges").toLower().contains("bytes");
    head.etag = answer.header("etag");
    head.lastModified = answer.header("last-modified");
    if (interrupted(job)) return stopped();
    if (callbacks.head) callbacks.head(head);

    // O_NONBLOCK: a pipe placed under this name must not hang the open.
    Fd file(::openat(dir.get(), partName.constData(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (offset > 0 ? 0 : O_TRUNC),
                     0666));
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TransferEnd::failed;
    if (offset > 0 &&
        (::ftruncate(file.get(), offset) != 0 || ::lseek(file.get(), offset, SEEK_SET) != offset))
        return TransferEnd::failed;

    Body body(answer);
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    qint64 received = offset;
    job.received.store(received);
    // Progress goes out for the first bytes, then at most every kProgressGap while
    // data flows, and whenever it pauses: a fast stream must not flood the owner.
    qint64 reported = offset;
    Clock::time_point lastReport{};
    const auto report = [&] {
        reported = job.received.load();
        lastReport = Clock::now();
        if (callbacks.progress) callbacks.progress();
    };
    job.onQuiet = [&] {
        if (job.received.load() != reported) report();
    };
    const struct QuietOff {
        TransferJob &job;
        ~QuietOff() { job.onQuiet = nullptr; }
    } quietOff{job};
    for (;;) {
        if (interrupted(job)) {
            file.close();
            return stopped();
        }
        qint64 got = 0;
        const Io r = body.next(buffer.get(), kBufferBytes, got, Clock::now() + request.idleTimeout, job);
        if (r == Io::eof) break;
        if (r == Io::interrupted) continue;
        if (r != Io::ok) return TransferEnd::failed;
        if (!writeAll(file.get(), buffer.get(), got)) return TransferEnd::failed;
        received += got;
        job.received.store(received);
        if (reported == offset || Clock::now() - lastReport >= kProgressGap) report();
    }

    // On disk before it gets its final name, so that a power cut never leaves a
    // short file under that name.
    if ((::fdatasync(file.get()) != 0 && errno != EINVAL) || !file.close()) return TransferEnd::failed;
    if (interrupted(job)) return stopped();
    if (::renameat(dir.get(), partName.constData(), dir.get(), finalName.constData()) != 0)
        return TransferEnd::failed;
    return TransferEnd::done;
}

} // namespace kirondo::detail
