/*
 * Runs a scripted HTTP/1.1 server on loopback, in plain text or over TLS, and records what its
 * clients ask. HttpFixture::Impl accepts the sockets and gives each to a Connection, which
 * collects one request and passes it to the answer callback. That callback logs the request, picks
 * a Response and emits requestReceived. The Connection then plays the Response in a fixed order:
 * head, body, listed chunks, generated bytes, ending. Connections are children of the fixture and
 * share its Impl through callbacks, so they must be gone before the Impl is. The free functions at
 * the end build common answers.
 */
#include "support/http_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// The TLS files live in tests/data/tls: a test authority (its private key was
// thrown away after issuing) and a server certificate for localhost and
// 127.0.0.1 with its key. That key is a test-only key, public in the
// repository, and protects nothing; only test programs trust the authority.

namespace kirondo::test {
namespace {

// A head that has grown past this without its closing blank line gets the connection aborted.
constexpr qint64 kMaxHead = 64 * 1024;
// Also the base length of the repeated pattern in generatedData(), which cuts its pieces at this
// size.
constexpr qint64 kGenBlock = 64 * 1024;
// Generated bodies are written only while less than this waits in the socket,
// so a huge body never sits in memory.
constexpr qint64 kLowWater = 256 * 1024;

// Used when a Response names no reason of its own. A status not listed here still gets a word,
// "Status", so the status line keeps its three parts.
QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString tlsFile(const char *name) {
    return QStringLiteral(KIRONDO_TEST_DATA_DIR "/tls/") + QLatin1String(name);
}

// A missing file ends the test program at once, rather than letting TLS start with an empty
// certificate or key.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) qFatal("http fixture: cannot read %s", qPrintable(path));
    return f.readAll();
}

// Header names are compared without regard to case, so a scripted "content-length" keeps
// sendHead() from adding a second one.
bool hasHeader(const Response &r, const char *name) {
    for (const auto &h : r.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// One accepted connection: reads one request, then plays the script.
class Connection : public QObject {
public:
    using Answer = std::function<Response(const RecordedRequest &)>;

    // Takes over the socket by making it a child. The answer callback runs once, when the request
    // is complete; onClosed runs once, from finish().
    Connection(QTcpSocket *socket, Answer answer, std::function<void()> onClosed, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_answer(std::move(answer))
        , m_onClosed(std::move(onClosed)) {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onWritten(); });
        // Over TLS, pending() also counts encrypted bytes, so their progress must wake onWritten()
        // too. Otherwise generate() or drop() could wait for a signal that has already passed.
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { onWritten(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState) finish();
        });
        // Bytes that came in before readyRead was connected would raise no new signal. The zero
        // timer handles them after the constructor has returned.
        if (m_socket->bytesAvailable() > 0) QTimer::singleShot(0, this, [this] { onReadyRead(); });
    }

    // A Connection deleted from outside still reports its closing, so the count of open
    // connections stays right.
    ~Connection() override { finish(); }

private:
    // Over TLS, data waits in two places: as plain bytes not yet encrypted, and as encrypted bytes
    // not yet handed to the network. Both count.
    qint64 pending() const {
        qint64 n = m_socket->bytesToWrite();
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket)) n += ssl->encryptedBytesToWrite();
        return n;
    }

    bool alive() const { return !m_closed && m_socket->state() == QAbstractSocket::ConnectedState; }

    // Reached from several socket signals, drop() and the destructor; the flag lets the callback
    // run once. It is set before the callback, whose connectionClosed signal can run test code.
    // Deletion is deferred because the caller may be a signal of the socket this object owns.
    void finish() {
        if (m_closed) return;
        m_closed = true;
        if (m_onClosed) m_onClosed();
        deleteLater();
    }

    // Gathers input until the head and then the announced body are there. With "Content-Length: 5"
    // and 3 body bytes so far it returns and waits; the next 2 bytes complete the request. Without
    // a body the answer starts as soon as the head ends.
    void onReadyRead() {
        if (m_answered) {
            m_socket->readAll(); // one request per connection; ignore the rest
            return;
        }
        m_in += m_socket->readAll();
        if (m_bodyLength < 0) {
            // The whole buffer is searched again each time, because the blank line can be split
            // between two reads.
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > kMaxHead) m_socket->abort();
                return;
            }
            parseHead(m_in.left(end));
            // Removes the head and the four separator bytes; what stays is the start of the body.
            m_in.remove(0, end + 4);
        }
        if (m_in.size() < m_bodyLength) return;
        m_request.body = m_in.left(m_bodyLength);
        m_in.clear();
        // Set before the callback runs, since requestReceived may run test code that lets more
        // input arrive. Such bytes are then discarded instead of starting a second answer.
        m_answered = true;
        start(m_answer(m_request));
    }

    // "GET /a?x=1 HTTP/1.1" gives method "GET", target "/a?x=1" and path "/a", the part routes are
    // matched on. Header names are stored in lower case. A missing or unreadable Content-Length
    // counts as 0, and a negative one is raised to 0 because -1 means the head is still unread.
    void parseHead(const QByteArray &head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_request.method = requestLine.value(0);
        m_request.target = requestLine.value(1);
        const qsizetype q = m_request.target.indexOf('?');
        m_request.path = q < 0 ? m_request.target : m_request.target.left(q);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines without a colon or with nothing before it.
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A repeated header is joined into one value: "a" and then "b" become "a, b".
            auto it = m_request.headers.find(name);
            if (it == m_request.headers.end())
                m_request.headers.insert(name, value);
            else
                *it += ", " + value;
        }
        // Bodies with Content-Length only; our clients send no chunked requests.
        m_bodyLength = qMax<qint64>(0, m_request.headers.value("content-length").toLongLong());
    }

    // With neverAnswer the request stays recorded and the connection stays open until the client
    // or the fixture ends it. The delay timer is bound to this object, so it dies with the
    // connection.
    void start(Response r) {
        m_response = std::move(r);
        if (m_response.neverAnswer) return;
        if (m_response.delayBeforeHeadMs > 0)
            QTimer::singleShot(m_response.delayBeforeHeadMs, this, [this] { sendHead(); });
        else
            sendHead();
    }

    // Empty data must not be written: in chunked transfer a chunk of size 0 ends the body. 26
    // bytes go out as "1a", a line break, the data and another line break.
    void send(const QByteArray &data) {
        if (data.isEmpty() || !alive()) return;
        if (m_response.chunkedTransfer)
            m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        else
            m_socket->write(data);
    }

    void sendHead() {
        if (!alive()) return;
        const Response &r = m_response;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' +
                          (r.reason.isEmpty() ? reasonFor(r.status) : r.reason) + "\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (r.chunkedTransfer) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (r.sendContentLength && !hasHeader(r, "content-length")) {
            // The announced length covers all three sources: a body of 10, chunks of 5 and 5 and
            // 100 generated bytes make 120. announcedLength replaces the sum, so a script can
            // promise more or less than it sends.
            qint64 length = r.body.size() + r.generatedBytes;
            for (const auto &c : r.chunks)
                length += c.data.size();
            head += "Content-Length: " + QByteArray::number(r.announcedLength.value_or(length)) + "\r\n";
        }
        if (!hasHeader(r, "connection")) head += "Connection: close\r\n";
        // Written directly, because send() would wrap the head as a chunk.
        m_socket->write(head + "\r\n");
        send(r.body);
        nextChunk();
    }

    // Sends the listed chunks, returning to the event loop for pauses. m_paused records that the
    // current chunk's pause is already served, so the timer's second entry sends that chunk
    // instead of waiting again.
    void nextChunk() {
        while (alive() && m_chunk < m_response.chunks.size()) {
            const Chunk &c = m_response.chunks[m_chunk];
            if (c.pauseBeforeMs > 0 && !m_paused) {
                m_paused = true;
                QTimer::singleShot(c.pauseBeforeMs, this, [this] { nextChunk(); });
                return;
            }
            m_paused = false;
            send(c.data);
            ++m_chunk;
        }
        if (!alive()) return;
        // Set even when nothing is to be generated; generate() then goes straight on to end().
        m_generating = true;
        generate();
    }

    // Writes blocks until 256 KiB or more wait in the socket, then returns; onWritten() calls it
    // again as they drain. Each block is taken at its offset, so the pieces join into the same
    // bytes as one generatedData(0, total).
    void generate() {
        while (alive() && m_generated < m_response.generatedBytes && pending() < kLowWater) {
            const qint64 n = qMin(kGenBlock, m_response.generatedBytes - m_generated);
            send(HttpFixture::generatedData(m_generated, n));
            m_generated += n;
        }
        if (!alive() || m_generated < m_response.generatedBytes) return; // resumes on bytesWritten
        // Cleared before end(), or a later bytesWritten would run generate() and end() a second
        // time.
        m_generating = false;
        end();
    }

    void onWritten() {
        if (m_generating) generate();
        if (m_dropping && pending() == 0) drop();
    }

    // The abort may already have reached finish() through the disconnected signal; the second call
    // then returns at once.
    void drop() {
        m_socket->abort();
        finish();
    }

    void end() {
        const Response &r = m_response;
        if (r.dropAfterBody) {
            // Let what was listed reach the client, then cut the line
            // without the closing steps (no TLS close alert, no final chunk).
            m_dropping = true;
            m_socket->flush();
            // With nothing waiting, no further written signal would come to trigger the drop.
            if (pending() == 0) drop();
            return;
        }
        // The zero-size chunk tells the client the body is complete. A stall after it keeps only
        // the connection open.
        if (r.chunkedTransfer) m_socket->write("0\r\n\r\n");
        if (r.stallAfterBodyMs > 0)
            QTimer::singleShot(r.stallAfterBodyMs, this, [this] {
                if (alive()) m_socket->disconnectFromHost();
            });
        else
            m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    Answer m_answer;
    std::function<void()> m_onClosed;
    QByteArray m_in;
    qint64 m_bodyLength = -1; // -1 until the head is read
    RecordedRequest m_request;
    Response m_response;
    bool m_answered = false;
    bool m_closed = false;
    qsizetype m_chunk = 0;
    bool m_paused = false;
    bool m_generating = false;
    bool m_dropping = false;
    qint64 m_generated = 0;
};

} // namespace

// State shared by the fixture and the callbacks of its connections. The QPointer turns null when
// the server is deleted.
struct HttpFixture::Impl {
    QPointer<QTcpServer> server;
    bool tls = false;
    QMap<QPair<QByteArray, QByteArray>, Response> routes;
    std::function<Response(const RecordedRequest &)> handler;
    QList<RecordedRequest> requests;
    int open = 0;

    bool start(HttpFixture *self, bool useTls);
};

HttpFixture::HttpFixture(QObject *parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>()) {}

HttpFixture::~HttpFixture() {
    // Connections are children of this object; stop their callbacks first.
    const auto conns = findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    // Deleting a Connection calls back into m_impl and emits on this object, so it has to happen
    // here: QObject would delete its children only after m_impl is gone.
    for (QObject *c : conns)
        if (c != m_impl->server) delete c;
    delete m_impl->server;
}

static QSslConfiguration serverTlsConfiguration() {
    // Changes a copy of the default configuration, so client sockets in the same program keep
    // theirs.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(readFile(tlsFile("server.pem")), QSsl::Pem));
    conf.setPrivateKey(QSslKey(readFile(tlsFile("server-key.pem")), QSsl::Rsa, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return conf;
}

bool HttpFixture::listen() { return m_impl->start(this, false); }
bool HttpFixture::listenTls() { return m_impl->start(this, true); }

// A second call replaces the server and so the port, but keeps routes, handler and logged
// requests. Connections already accepted go on, as their sockets no longer belong to the server.
bool HttpFixture::Impl::start(HttpFixture *self, bool useTls) {
    Impl *d = this;
    delete d->server;
    d->tls = useTls;
    if (useTls) {
        auto *s = new QSslServer(self);
        s->setSslConfiguration(serverTlsConfiguration());
        d->server = s;
    } else {
        d->server = new QTcpServer(self);
    }
    QObject::connect(d->server, &QTcpServer::pendingConnectionAvailable, self, [self, d] {
        // Takes all waiting connections, in case several have queued up.
        while (d->server && d->server->hasPendingConnections()) {
            QTcpSocket *socket = d->server->nextPendingConnection();
            if (!socket) break;
            ++d->open;
            auto answer = [self, d](const RecordedRequest &req) {
                d->requests.append(req);
                Response r;
                // An exact method and path wins over the handler; with neither, the answer is 404.
                auto it = d->routes.constFind({req.method, req.path});
                if (it != d->routes.constEnd())
                    r = *it;
                else if (d->handler)
                    r = d->handler(req);
                else
                    r.status = 404;
                // The Response is already chosen but not yet sent, so a route changed in a slot
                // applies from the next request.
                Q_EMIT self->requestReceived(req);
                return r;
            };
            auto closed = [self, d] {
                --d->open;
                Q_EMIT self->connectionClosed();
            };
            // No pointer is kept: the object deletes itself when its connection ends, or goes with
            // the fixture.
            new Connection(socket, answer, closed, self);
        }
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    return d->server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpFixture::port() const { return m_impl->server ? m_impl->server->serverPort() : 0; }

QString HttpFixture::baseUrl() const {
    return m_impl->tls ? QStringLiteral("https://localhost:%1").arg(port())
                       : QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// The path must be given without a query. A second route for the same method and path replaces the
// first.
void HttpFixture::route(const QByteArray &method, const QByteArray &path, Response response) {
    m_impl->routes.insert({method, path}, std::move(response));
}

void HttpFixture::setHandler(std::function<Response(const RecordedRequest &)> handler) {
    m_impl->handler = std::move(handler);
}

QList<RecordedRequest> HttpFixture::requests() const { return m_impl->requests; }

int HttpFixture::countRequests(const QByteArray &path) const {
    int n = 0;
    for (const auto &r : m_impl->requests)
        if (r.path == path) ++n;
    return n;
}

void HttpFixture::clearRequests() { m_impl->requests.clear(); }

int HttpFixture::openConnections() const { return m_impl->open; }

QList<QSslCertificate> HttpFixture::testAuthority() {
    return QSslCertificate::fromData(readFile(tlsFile("ca.pem")), QSsl::Pem);
}

// The byte at position i is the letter i % 26, so any part can be checked without the rest: offset
// 27, length 3 gives "bcd".
QByteArray HttpFixture::generatedData(qint64 offset, qint64 length) {
    // A piece may start at letter 25 and run for a full block, which the 26 extra bytes cover.
    static const QByteArray pattern = [] {
        QByteArray p;
        p.reserve(kGenBlock + 26);
        while (p.size() < kGenBlock + 26)
            p += "abcdefghijklmnopqrstuvwxyz";
        return p;
    }();
    QByteArray out;
    out.reserve(length);
    while (length > 0) {
        const qint64 n = qMin(length, kGenBlock);
        out += pattern.mid(offset % 26, n);
        offset += n;
        length -= n;
    }
    return out;
}

Response servedFile(const RecordedRequest &request, const QByteArray &content,
                    QList<QPair<QByteArray, QByteArray>> headers, bool ranges) {
    Response r;
    r.headers = std::move(headers);
    if (ranges) r.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    r.body = content;
    const QByteArray range = request.headers.value("range");
    if (!ranges || !range.startsWith("bytes=") || !range.endsWith('-')) return r;
    bool ok = false;
    // Cuts off the 6 characters of "bytes=" and the final dash: "bytes=4-" has 8 characters, so
    // one is left, "4".
    const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
    if (!ok) return r;
    // The range counts only if If-Range equals the ETag or Last-Modified being sent. Otherwise the
    // client gets everything and does not join parts of two different contents.
    if (request.headers.contains("if-range")) {
        const QByteArray want = request.headers.value("if-range");
        bool matches = false;
        for (const auto &h : r.headers)
            if ((h.first.compare("etag", Qt::CaseInsensitive) == 0 ||
                 h.first.compare("last-modified", Qt::CaseInsensitive) == 0) &&
                h.second == want)
                matches = true;
        if (!matches) return r;
    }
    const QByteArray size = QByteArray::number(content.size());
    if (first >= content.size()) {
        r.status = 416;
        r.body.clear();
        r.headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + size));
        return r;
    }
    r.status = 206;
    r.body = content.mid(first);
    r.headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                                QByteArray::number(content.size() - 1) + '/' +
                                                                size));
    return r;
}

Response jsonResponse(const QByteArray &json, int status) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json;
    return r;
}

} // namespace kirondo::test
