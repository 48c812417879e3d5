/*
 * Turns the bytes arriving on one socket into requests, passes them to the handler and writes the
 * replies in the same order, one at a time. Input collects in m_buffer; processNext() parses a
 * request and dispatches it, send() writes the head and body, and finished() either closes the
 * connection or lets the next request start. m_busy is set from dispatch until the whole answer is
 * queued, which holds back requests already buffered. Generated bodies go through pump(), called
 * again as the socket drains or, when throttled, on a timer. The object deletes itself once the
 * socket disconnects.
 */
#include "http_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <limits>

namespace kirondo::demo {

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kHighWater = 256 * 1024; // never queue more than this in the socket
constexpr int kTickMs = 50;

// Also supplies the body text of the errors sent by fail().
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

} // namespace

HttpReply HttpReply::text(int status, const QString &text) {
    HttpReply r;
    r.status = status;
    r.body = text.toUtf8();
    return r;
}

HttpReply HttpReply::json(int status, const QByteArray &json) {
    HttpReply r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = json;
    return r;
}

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
    , m_idle(new QTimer(this)) {
    // Takes the socket over from the server that accepted it, so both are destroyed together.
    m_socket->setParent(this);
    m_idle->setSingleShot(true);
    m_idle->setInterval(kIdleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, [this] {
        // A long download or delayed answer must not be cut off, so while busy the timer only
        // starts again.
        if (!m_busy)
            m_socket->disconnectFromHost();
        else
            m_idle->start();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_buffer += m_socket->readAll();
        m_idle->start();
        processNext();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        // A throttled answer waits for its timer instead, which sets the pace.
        if (m_streaming && m_throttle == 0) pump();
    });
    // Deletion is deferred because the signal comes from the socket, a child that would otherwise
    // be destroyed while still emitting.
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle->start();
    // Bytes that arrived before readyRead was connected would otherwise wait until the client
    // sends more.
    if (m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->readAll();
        processNext();
    }
}

// Takes bytes out of m_buffer only when it returns ok. After incomplete the same bytes are parsed
// again from the start once more have arrived.
HttpConnection::Parse HttpConnection::parseOne(HttpRequest &out, int &errorStatus) {
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Without this a client that never sends the blank line could make the buffer grow without
        // end.
        if (m_buffer.size() > kMaxHeaderBytes) {
            errorStatus = 431;
            return Parse::error;
        }
        return Parse::incomplete;
    }
    if (headEnd > kMaxHeaderBytes) {
        errorStatus = 431;
        return Parse::error;
    }
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
        // "GET / HTTP/2.0" gives 505; "GET /" has only two parts and gives 400.
        errorStatus = first.size() == 3 && first[2].startsWith("HTTP/") ? 505 : 400;
        return Parse::error;
    }
    HttpRequest req;
    req.method = first[0];
    req.target = first[1];
    const qsizetype q = req.target.indexOf('?');
    req.path = q < 0 ? req.target : req.target.left(q);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            errorStatus = 400;
            return Parse::error;
        }
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Only bodies with a stated length can be read, so chunked ones are refused.
    if (req.headers.contains("transfer-encoding")) {
        errorStatus = 411;
        return Parse::error;
    }
    qint64 length = 0;
    if (req.headers.contains("content-length")) {
        bool ok = false;
        length = req.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            errorStatus = 400;
            return Parse::error;
        }
        // Judged by the header alone, before the body has been collected.
        if (length > kMaxBodyBytes) {
            errorStatus = 413;
            return Parse::error;
        }
    }
    const qint64 bodyStart = headEnd + 4;
    // With headEnd at 100 and a length of 20, 124 bytes are needed. Anything beyond them stays in
    // the buffer as the start of the next request.
    if (m_buffer.size() < bodyStart + length) return Parse::incomplete;
    req.body = m_buffer.mid(bodyStart, length);
    m_buffer.remove(0, bodyStart + length);

    const QByteArray connection = req.headers.value("connection").toLower();
    const bool http10 = first[2] == "HTTP/1.0";
    // HTTP/1.0 closes unless the client asks for keep-alive; later 1.x versions stay open unless
    // it asks for close.
    m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    out = std::move(req);
    return Parse::ok;
}

void HttpConnection::processNext() {
    while (!m_busy && !m_closing) {
        HttpRequest req;
        int status = 400;
        const Parse result = parseOne(req, status);
        if (result == Parse::incomplete) return;
        if (result == Parse::error) {
            fail(status);
            return;
        }
        m_busy = true;
        // Tells finished() that this loop is still running and will take the next request itself,
        // so many buffered requests do not nest calls ever deeper.
        m_dispatching = true;
        dispatch(req);
        m_dispatching = false;
    }
}

void HttpConnection::dispatch(const HttpRequest &req) {
    m_head = req.method == "HEAD";
    HttpReply reply = m_handler(req);
    if (reply.delayMs > 0) {
        // Having this as context cancels the timer if the connection is destroyed first. m_busy
        // stays set during the wait.
        QTimer::singleShot(reply.delayMs, this, [this, reply] { send(reply); });
        return;
    }
    send(reply);
}

void HttpConnection::fail(int status) {
    // After a malformed request the start of the next one is unknown, so the connection has to
    // close.
    m_keepAlive = false;
    m_busy = true;
    send(HttpReply::text(status, QString::fromLatin1(reason(status))));
}

void HttpConnection::send(const HttpReply &reply) {
    const bool streamed = reply.streamLength >= 0;
    const qint64 length = streamed ? reply.streamLength : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    head += "Server: kirondo-demo-service\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
    // A HEAD answer still states the length the full body would have.
    if (m_head) {
        finished();
        return;
    }
    if (!streamed) {
        m_socket->write(reply.body);
        finished();
        return;
    }
    m_streaming = true;
    m_total = reply.streamLength;
    m_sent = 0;
    m_generate = reply.generate;
    m_throttle = reply.throttleKBps;
    if (m_throttle > 0) {
        if (!m_tick) {
            m_tick = new QTimer(this);
            m_tick->setInterval(kTickMs);
            connect(m_tick, &QTimer::timeout, this, [this] {
                // The budget is per tick and does not pile up while the client is slow.
                m_budget = qint64(m_throttle) * 1024 * kTickMs / 1000;
                pump();
            });
        }
        // Set here too, so the first bytes leave at once and not one tick later.
        m_budget = qint64(m_throttle) * 1024 * kTickMs / 1000;
        m_tick->start();
    }
    pump();
}

void HttpConnection::pump() {
    if (!m_streaming) return;
    qint64 allowed = m_throttle > 0 ? m_budget : std::numeric_limits<qint64>::max();
    QByteArray chunk;
    // Stops at the end of the body, when the tick's budget is used up or when the socket's queue
    // is full; a later signal or tick resumes at m_sent.
    while (m_sent < m_total && allowed > 0 && m_socket->bytesToWrite() < kHighWater) {
        // An unthrottled body of 150000 bytes goes out as 65536, 65536 and 18928.
        const qint64 n = std::min({kChunk, m_total - m_sent, allowed});
        chunk.resize(n);
        m_generate(m_sent, chunk.data(), n);
        m_socket->write(chunk);
        m_sent += n;
        allowed -= n;
    }
    if (m_throttle > 0) m_budget = allowed;
    if (m_sent >= m_total) {
        // The streaming state is cleared before finished(), which may start the next answer and
        // set it anew.
        m_streaming = false;
        m_generate = nullptr;
        if (m_tick) m_tick->stop();
        finished();
    }
}

void HttpConnection::finished() {
    m_busy = false;
    if (!m_keepAlive) {
        // Keeps processNext() from taking further buffered requests while the socket, which still
        // sends what is queued, closes.
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    m_idle->start();
    // After a delayed or streamed answer no loop is waiting, and bytes already buffered raise no
    // new readyRead, so parsing restarts here.
    if (!m_dispatching && !m_buffer.isEmpty()) processNext();
}

} // namespace kirondo::demo
