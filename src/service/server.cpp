#include "service/server.h"

#include "service/compression.h"
#include "service/request_head.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>

namespace kirondo::service {

namespace {

// Only refuse() needs these, as it writes its answer by hand; a new status passed to it should get
// its phrase here. Clients go by the number, so "Error" does for the rest.
const char *reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// Answers with an error and ends the connection. What the client still
// sends (the rest of a refused body) is read and dropped until it has read
// the answer and closed, so the answer is not lost to a reset; a client that
// never reads or never stops sending loses the connection after lingerMs.
void refuse(QTcpSocket *socket, int status, const QString &message, const QByteArray &extraHeaders = {},
            int lingerMs = 2000) {
    // Counts everything read after the refusal, across packets. A client that sends more than this
    // is cut off at once, without waiting for the timer.
    constexpr qint64 kMaxDropped = 4 * 1024 * 1024;
    const QByteArray body = Reply::error(status, message).body;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: application/json; charset=utf-8\r\n" + extraHeaders +
                  "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                  body);
    // What has already arrived is taken here, because no further readyRead is certain to come for
    // it. The count lives in a shared pointer, as the handler below outlives this call.
    auto dropped = std::make_shared<qint64>(socket->readAll().size());
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, dropped] {
        *dropped += socket->readAll().size();
        if (*dropped > kMaxDropped) socket->abort();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        // Closes only the sending side once the whole answer has left: the client sees the end of
        // the answer while its own bytes can still be read and dropped. The descriptor is -1 when
        // the socket is closed already.
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    });
    // With the socket as context the timer does nothing once the socket is gone.
    QTimer::singleShot(lingerMs, socket, [socket] { socket->abort(); });
}

// Where a connection is in its current request.
struct Reading {
    QByteArray head;     // the head so far
    qint64 bodyLeft = 0; // body bytes still to come
    bool close = false;  // end the connection after the answer
};

// Reads every request's head strictly before the HTTP server does and
// refuses what it cannot take (see request_head.h), bodies beyond the limit
// among them, so a huge body never piles up in memory.
//
// Also holds connections to account: a cap in total and per address (503
// beyond them), an idle limit, and a time limit for each request from its
// first byte to its answer, so that idle or trickling clients cannot take
// every connection (or every file the process may open).
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const ServerOptions &options, QObject *parent)
        : QTcpServer(parent)
        , m_options(options) {
        // Each connection is one open file; leave room for the index, its
        // side file and the log.
        rlimit files{};
        // With a limit of 1024 files at most 960 connections are taken, however large the option
        // is; with 64 or fewer one is still allowed. m_options is this class's own copy, so the
        // Server's options keep their value.
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            m_options.maxConnections =
                std::max(1, std::min(m_options.maxConnections, int(files.rlim_cur) - 64));
        // Out of files, accept() fails at once again and again: pause a little.
        connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            warn(QStringLiteral("cannot accept a connection: %1").arg(errorString()));
            pauseAccepting();
            QTimer::singleShot(1000, this, [this] { resumeAccepting(); });
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const QString peer = socket->peerAddress().toString();
        // operator[] makes an entry of 0 for an address not seen before. The reference points into
        // the hash, so nothing may be inserted or removed between here and the ++fromPeer below on
        // the way of an accepted connection.
        int &fromPeer = m_perAddress[peer];
        if (m_open >= m_options.maxConnections || fromPeer >= m_options.maxPerAddress) {
            // An address without an open connection keeps no entry, so the hash does not grow with
            // each address that was turned away.
            if (fromPeer == 0) m_perAddress.remove(peer);
            warn(m_open >= m_options.maxConnections
                     ? QStringLiteral("%1 connections open; further ones are turned away").arg(m_open)
                     : QStringLiteral("%1 connections open from %2; further ones are turned away")
                           .arg(fromPeer)
                           .arg(peer));
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // This socket is not in m_open and gets no addPendingConnection(), so the HTTP server
            // does not learn of it. Since the cap does not cover it, it may linger only 250 ms
            // instead of the usual 2000.
            refuse(socket, 503, QStringLiteral("Zu viele Verbindungen. Bitte gleich noch einmal."),
                   "Retry-After: 5\r\n", 250);
            return;
        }
        ++m_open;
        ++fromPeer;
        // An answer's head and body may leave in two writes: without this the
        // second waits for the client's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Counted down when the object is destroyed, not when it disconnects, so a socket waiting
        // for deleteLater() still takes its place. peer is a copy, because the socket can no
        // longer be asked for its address by then.
        connect(socket, &QObject::destroyed, this, [this, peer] {
            --m_open;
            if (--m_perAddress[peer] <= 0) m_perAddress.remove(peer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

        // idle runs from the start, so a connection that sends nothing ends as well. request is
        // only created here and starts with a request's first bytes. Both are children of the
        // socket and go with it.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->start(m_options.idleMs);
        auto *request = new QTimer(socket);
        request->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(request, &QTimer::timeout, socket, [socket] {
            // Takes off every readyRead handler, the HTTP server's included, so later bytes of the
            // late request reach no parser. It must come before refuse(), which connects its own
            // handler for dropping the rest.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            refuse(socket, 408, QStringLiteral("Die Anfrage kam nicht rechtzeitig an."));
        });
        connect(socket, &QTcpSocket::readyRead, socket,
                [idle, request, idleMs = m_options.idleMs, requestMs = m_options.requestMs] {
                    // idle begins anew with each packet, request does not. A client sending one
                    // byte every few seconds keeps idle from firing but still runs into requestMs.
                    idle->start(idleMs);
                    if (!request->isActive()) request->start(requestMs);
                });
        // The first bytes of an answer to leave end the time limit of the request; the next bytes
        // to arrive start it again. A long answer keeps the connection alive through idle as long
        // as parts of it go out.
        connect(socket, &QTcpSocket::bytesWritten, socket, [idle, request, idleMs = m_options.idleMs] {
            idle->start(idleMs);
            request->stop();
        });
        // Each request's head is read strictly before the HTTP server reads
        // the same bytes (connected before its reader, so this runs first);
        // a refused one is answered here and never reaches it. The body is
        // skipped by its length.
        auto reading = std::make_shared<Reading>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, reading, maxBody = m_options.maxBodyBytes] {
            // peek() leaves the bytes for the HTTP server, which reads them next. That reader has
            // to empty the buffer on each readyRead: bytes left in it would be seen here a second
            // time and put the count of head and body out of step.
            QByteArray data = socket->peek(socket->bytesAvailable());
            // One packet may hold the end of a body and several heads. Example: a head of 120
            // bytes announces a body of 50, and 150 bytes arrive. The head is cut off, 30 bytes of
            // body remain, and bodyLeft goes from 50 to 20. In the next packet 20 bytes are
            // skipped and whatever follows is read as a new head.
            while (!data.isEmpty()) {
                if (reading->bodyLeft > 0) {
                    const qint64 n = std::min<qint64>(reading->bodyLeft, data.size());
                    reading->bodyLeft -= n;
                    data.remove(0, n);
                    continue;
                }
                // The head is read again from its first byte whenever more arrives. It cannot grow
                // without end, since readRequestHead() refuses one beyond its limits.
                reading->head += data;
                data.clear();
                const RequestHead head = readRequestHead(reading->head, maxBody);
                if (head.verdict == RequestHead::Verdict::incomplete) return;
                if (head.verdict == RequestHead::Verdict::refuse) {
                    // Done before refuse() for the same reason as at the time limit. As this
                    // handler runs ahead of the HTTP server's, taking that one off now keeps it
                    // from being called for this packet too.
                    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                    refuse(socket, head.status, head.message);
                    return;
                }
                // Once a request has asked for the end of the connection, a later one on it does
                // not take that back.
                reading->close = reading->close || head.close;
                // headBytes counts from the start of reading->head, blank lines included, so what
                // remains is the body and anything sent after it. The loop goes on with that.
                data = reading->head.mid(head.headBytes);
                reading->head.clear();
                reading->bodyLeft = head.bodyBytes;
            }
        });
        // Connection: close (or HTTP/1.0 without keep-alive): closed once the answer is out.
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, reading] {
            if (reading->close && socket->bytesToWrite() == 0) socket->disconnectFromHost();
        });
        // Must stay last: only now can the HTTP server get the socket and connect its reader. Qt
        // calls handlers in the order they were connected, so those above run first.
        addPendingConnection(socket);
    }

private:
    void warn(const QString &text) {
        // Once a minute at most: an attack must not fill the log as well.
        if (m_lastWarning.isValid() && m_lastWarning.elapsed() < 60000) return;
        // One timer for all warnings: after one of any kind the others are dropped for a minute
        // too, not saved for later.
        m_lastWarning.start();
        std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(text));
    }

    ServerOptions m_options;
    // Holds the accepted sockets until they are destroyed, those turned away not among them.
    // m_perAddress splits the same number by address.
    int m_open = 0;
    QHash<QString, int> m_perAddress;
    QElapsedTimer m_lastWarning;
};

// The handlers see a HEAD as GET and need no case for it. Whether the body is left out is decided
// apart from that, by isHead() on the request, and carried along to respond().
QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "GET"; // answered as GET, without the body
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

bool isHead(const QHttpServerRequest &request) {
    return request.method() == QHttpServerRequest::Method::Head;
}

// The first header of that name wins. A missing one gives the same empty value as an empty one.
QByteArray header(const QHttpServerRequest &request, const QByteArray &name) {
    for (const auto &[k, v] : request.headers())
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// The reply as it goes out: a large body compressed for a client that takes
// gzip (gzipOk), done on the worker, not on the thread that serves every
// connection.
Reply encoded(Reply reply, bool gzipOk) {
    if (reply.body.size() < kCompressFrom) return reply;
    reply.variesByEncoding = true;
    if (gzipOk) {
        if (auto packed = gzip(reply.body)) {
            reply.body = std::move(*packed);
            reply.contentEncoding = QByteArrayLiteral("gzip");
        }
    }
    return reply;
}

// A form field in a key: its length first, so that no two pairs of fields
// give the same text.
QByteArray keyPart(const std::optional<QString> &field) {
    if (!field) return QByteArrayLiteral("-;");
    const QByteArray text = field->toUtf8();
    return QByteArray::number(text.size()) + ':' + text + ';';
}

} // namespace

QHttpServerResponse toResponse(const Reply &reply) {
    QHttpServerResponse response(reply.contentType, reply.body,
                                 static_cast<QHttpServerResponse::StatusCode>(reply.status));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    if (!reply.allow.isEmpty()) response.addHeader(QByteArrayLiteral("Allow"), reply.allow);
    if (!reply.contentEncoding.isEmpty())
        response.addHeader(QByteArrayLiteral("Content-Encoding"), reply.contentEncoding);
    // Set also on an answer that went out uncompressed, since the same address may give another
    // client a gzip body.
    if (reply.variesByEncoding) response.addHeader(QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding"));
    return response;
}

// Writes through toResponse() for a body and by hand for HEAD. The two lists of headers have to
// agree: one added to toResponse() belongs here as well, or HEAD no longer describes what GET
// sends.
void respond(QHttpServerResponder &&responder, const Reply &reply, bool headOnly) {
    if (!headOnly) return toResponse(reply).write(std::move(responder));
    // The head GET would send, its length included, and no body.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    if (!reply.allow.isEmpty()) responder.writeHeader(QByteArrayLiteral("Allow"), reply.allow);
    if (!reply.contentEncoding.isEmpty())
        responder.writeHeader(QByteArrayLiteral("Content-Encoding"), reply.contentEncoding);
    if (reply.variesByEncoding)
        responder.writeHeader(QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding"));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeBody(QByteArray());
}

bool Server::sameKey(const QByteArray &given, const QByteArray &expected) {
    // Runs over the longer of the two and folds every difference, the length
    // included, into one value.
    const qsizetype n = std::max(given.size(), expected.size());
    // Example: lengths 3 and 5 give 3 ^ 5 = 6, which no later |= can clear, so keys of these
    // lengths differ even if the extra bytes are zero. The loop does not stop at the first
    // difference, so its time does not tell where that is.
    unsigned diff = unsigned(given.size() ^ expected.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? uchar(given[i]) : 0;
        const unsigned char b = i < expected.size() ? uchar(expected[i]) : 0;
        diff |= unsigned(a ^ b);
    }
    // An empty expected key matches nothing, not even an empty given one: without a configured key
    // the API answers 401.
    return diff == 0 && !expected.isEmpty();
}

Server::Server(ServerOptions options, IndexProvider &provider, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_provider(provider)
    , m_handler(m_options.clock, &m_writeLock)
    , m_answers(m_options.answerCacheBytes)
    , m_pictures(m_options.pictures) {
    int workers = m_options.workers;
    if (workers <= 0) workers = std::clamp(QThread::idealThreadCount(), 2, 8);
    m_pool.setMaxThreadCount(workers);
    // Each worker keeps its connection to the index; threads that ended
    // would have to open it again.
    m_pool.setExpiryTimeout(-1);

    m_http.route(
        QStringLiteral("/v2/<arg>"),
        [this](const QString &endpoint, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            api(QLatin1Char('/') + endpoint, request, std::move(responder));
        });
    m_http.route(QStringLiteral("/picture/<arg>"),
                 [this](const QString &id, const QHttpServerRequest &request,
                        QHttpServerResponder &&responder) { picture(id, request, std::move(responder)); });
    m_http.route(QStringLiteral("/app_config.json"),
                 [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     site(request, std::move(responder), false);
                 });
    m_http.route(QStringLiteral("/rating"),
                 [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     site(request, std::move(responder), true);
                 });
    m_http.route(QStringLiteral("/status"),
                 [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     if (request.method() != QHttpServerRequest::Method::Get && !isHead(request))
                         respond(std::move(responder), Reply::onlyGet(), isHead(request));
                     else
                         respond(std::move(responder),
                                 Reply::json(200, m_status ? m_status() : Json::object()), isHead(request));
                 });
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Reply reply = Reply::error(404, QStringLiteral("Nicht gefunden."));
        const QString path = request.url().path();
        if ((path == QLatin1String("/v2") || path.startsWith(QLatin1String("/v2/"))) && !keyMatches(request))
            reply = Reply::error(401, QStringLiteral("API-Schlüssel fehlt oder ist falsch."));
        else if (tooLarge(request))
            reply = Reply::error(413, QStringLiteral("Anfrage zu groß."));
        respond(std::move(responder), reply, isHead(request));
    });
}

// Results that jobs have posted but that were not delivered yet are dropped with this object,
// since it is the context of those calls.
Server::~Server() {
    // Jobs still running hold pointers into this object.
    m_pool.waitForDone();
}

bool Server::listen(const QHostAddress &address, quint16 port) {
    auto *tcp = new GuardedTcpServer(m_options, this);
    // The error text is copied out before the server object goes. After a failure nothing is bound
    // to m_http.
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        delete tcp;
        return false;
    }
    // Read back from the socket, because port 0 asks the system to choose a free one.
    m_port = tcp->serverPort();
    m_http.bind(tcp);
    QString base = m_options.publicUrl;
    if (base.isEmpty()) {
        // Listening on every address names none: loopback is the one that surely works.
        const QHostAddress named = address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
                                           address == QHostAddress::AnyIPv6
                                       ? QHostAddress(QHostAddress::LocalHost)
                                       : address;
        // An IPv6 address goes in brackets, or its colons would run into the one before the port.
        const QString host = named.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(named.toString())
                                 : named.toString();
        base = QStringLiteral("http://%1:%2").arg(host).arg(m_port);
    }
    // A public address may come with slashes at its end; without this the picture links would hold
    // two in a row.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_pictureBase = base + QStringLiteral("/picture/");
    // Passed on before control returns to the event loop, so the handler has the base ahead of the
    // first request.
    m_handler.setPictureBase(m_pictureBase);
    return true;
}

Reply Server::notServing() const {
    // The client shows how far the import is, or that it failed.
    const Json status = m_status ? m_status() : Json::object();
    // Only the state "importing" counts as still at work. Without a status source, or with a
    // status that has no state, the client is told that the import failed.
    const bool importing = status.value("state", std::string()) == "importing";
    Json j = Json::object();
    if (importing) {
        j["error"] = "Die Filmliste wird noch eingelesen. Bitte gleich noch einmal.";
        j["importing"] = true;
        j["progress"] = status.value("progress", 0.0);
    } else {
        j["error"] = "Die Filmliste konnte nicht eingelesen werden.";
        j["importing"] = false;
    }
    return Reply::json(503, j);
}

// A request without the header is compared as an empty key and fails like a wrong one.
bool Server::keyMatches(const QHttpServerRequest &request) const {
    return sameKey(header(request, QByteArrayLiteral("apikey")), m_options.apiKey);
}

// GuardedTcpServer has already measured the announced length against the same limit; this looks at
// the body that was parsed. A body of exactly maxBodyBytes passes both.
bool Server::tooLarge(const QHttpServerRequest &request) const {
    return request.body().size() > m_options.maxBodyBytes;
}

void Server::api(const QString &endpoint, const QHttpServerRequest &request,
                 QHttpServerResponder &&responder) {
    if (!keyMatches(request))
        return respond(std::move(responder),
                       Reply::error(401, QStringLiteral("API-Schlüssel fehlt oder ist falsch.")),
                       isHead(request));
    if (tooLarge(request))
        return respond(std::move(responder), Reply::error(413, QStringLiteral("Anfrage zu groß.")),
                       isHead(request));
    if (!m_provider.available()) return respond(std::move(responder), notServing(), isHead(request));
    const QByteArray method = methodName(request.method());
    const QByteArray body = request.body();
    const bool gzipOk = acceptsGzip(header(request, QByteArrayLiteral("accept-encoding")));
    onWorker(std::move(responder), isHead(request),
             [this, endpoint, method, body, gzipOk](filmlist::FilmIndex &index) {
                 if (method == "POST" && endpoint == QLatin1String("/program"))
                     return programme(body, gzipOk, index);
                 return encoded(m_handler.api(method, endpoint, body, index), gzipOk);
             });
}

void Server::site(const QHttpServerRequest &request, QHttpServerResponder &&responder, bool rating) {
    if (tooLarge(request))
        return respond(std::move(responder), Reply::error(413, QStringLiteral("Anfrage zu groß.")),
                       isHead(request));
    if (!m_provider.available())
        return respond(std::move(responder),
                       rating ? Reply::text(503, QStringLiteral("Die Filmliste wird noch eingelesen."))
                              : notServing(),
                       isHead(request));
    const QByteArray method = methodName(request.method());
    const QByteArray body = request.body();
    onWorker(std::move(responder), isHead(request), [this, method, body, rating](filmlist::FilmIndex &index) {
        return encoded(rating ? m_handler.rating(method, body, index) : m_handler.appConfig(method, index),
                       false);
    });
}

namespace {

// Writes a miss as 404, a picture the client already has as 304, and otherwise the JPEG. It does
// not go through respond(), which would forbid caching with no-store. HEAD repeats the headers by
// hand, so a change to one branch belongs in its twin.
void respondPicture(QHttpServerResponder &&responder, const Pictures::Answer &answer, bool headOnly,
                    const QByteArray &ifNoneMatch) {
    if (!answer.found) {
        // Asked again in an hour at the earliest; the service itself believes the miss for a day.
        Reply reply = Reply::error(404, QStringLiteral("Kein Bild."));
        if (headOnly) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::NotFound);
            responder.writeHeader(QByteArrayLiteral("Cache-Control"),
                                  QByteArrayLiteral("public, max-age=3600"));
            responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
            responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
            responder.writeBody(QByteArray());
            return;
        }
        QHttpServerResponse response(reply.contentType, reply.body,
                                     QHttpServerResponse::StatusCode::NotFound);
        response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=3600"));
        return response.write(std::move(responder));
    }
    const QByteArray cacheControl = QByteArrayLiteral("public, max-age=86400");
    bool unchanged = false;
    // The header may list several tags. Splitting at commas is enough, since a tag from etagOf()
    // is hex digits in quotes and holds none. A tag marked weak with W/ does not match, and the
    // picture is sent in full; so it is when the header is missing.
    for (const QByteArray &tag : ifNoneMatch.split(','))
        if (tag.trimmed() == answer.etag || tag.trimmed() == "*") unchanged = true;
    if (unchanged) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode::NotModified);
        responder.writeHeader(QByteArrayLiteral("ETag"), answer.etag);
        responder.writeHeader(QByteArrayLiteral("Cache-Control"), cacheControl);
        responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0"));
        responder.writeBody(QByteArray());
        return;
    }
    if (headOnly) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
        responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/jpeg"));
        responder.writeHeader(QByteArrayLiteral("ETag"), answer.etag);
        responder.writeHeader(QByteArrayLiteral("Cache-Control"), cacheControl);
        responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(answer.jpeg.size()));
        responder.writeBody(QByteArray());
        return;
    }
    QHttpServerResponse response(QByteArrayLiteral("image/jpeg"), answer.jpeg);
    response.addHeader(QByteArrayLiteral("ETag"), answer.etag);
    response.addHeader(QByteArrayLiteral("Cache-Control"), cacheControl);
    response.write(std::move(responder));
}

} // namespace

void Server::picture(const QString &idText, const QHttpServerRequest &request,
                     QHttpServerResponder &&responder) {
    const bool headOnly = isHead(request);
    if (request.method() != QHttpServerRequest::Method::Get && !headOnly)
        return respond(std::move(responder), Reply::onlyGet(), headOnly);
    if (tooLarge(request))
        return respond(std::move(responder), Reply::error(413, QStringLiteral("Anfrage zu groß.")), headOnly);
    bool ok = idText.size() <= 18 && !idText.isEmpty();
    for (const QChar c : idText)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 id = ok ? idText.toLongLong() : 0;
    const QByteArray ifNoneMatch = header(request, QByteArrayLiteral("if-none-match"));
    if (id <= 0) return respondPicture(std::move(responder), {}, headOnly, ifNoneMatch);
    if (const auto known = m_pictures.known(id))
        return respondPicture(std::move(responder), *known, headOnly, ifNoneMatch);
    if (!m_provider.available()) return respond(std::move(responder), notServing(), headOnly);

    // The item's page from the index (a quick look-up on a worker), then the
    // fetch here, asynchronously.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const QPointer<QTcpSocket> socket = held->socket();
    const auto answer = [held, socket, headOnly, ifNoneMatch](const Pictures::Answer &a) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            respondPicture(std::move(*held), a, headOnly, ifNoneMatch);
    };
    m_pool.start([this, id, answer] {
        QString website;
        try {
            if (const auto index = m_provider.forThisThread())
                if (const auto entry = (*index)->item(id)) website = entry->website;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kirondo-service: the page of item %lld could not be read: %s\n",
                         static_cast<long long>(id), e.what());
            website.clear();
        } catch (...) {
            std::fprintf(stderr, "kirondo-service: the page of item %lld could not be read\n",
                         static_cast<long long>(id));
            website.clear();
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, website, answer] {
                if (!filmlist::isWebAddress(QStringView(website))) return answer({});
                m_pictures.fetch(id, website, answer);
            },
            Qt::QueuedConnection);
    });
}

Reply Server::programme(const QByteArray &body, bool gzipOk, filmlist::FilmIndex &index) {
    const Form form = formDecode(body);
    QByteArray version, key;
    std::optional<Reply> kept;
    Reply reply;
    index.readVersioned([&](const QByteArray &v) {
        version = v;
        // The day's answer is made of these two fields and the index's state
        // alone; the encoding makes it another body.
        if (!version.isEmpty() && m_answers.enabled())
            key = (gzipOk ? "gzip;" : "plain;") + keyPart(formField(form, "channel")) +
                  keyPart(formField(form, "date"));
        if (!key.isEmpty() && (kept = m_answers.find(version, key))) return;
        reply = m_handler.api("POST", QStringLiteral("/program"), body, index);
    });
    if (kept) return std::move(*kept);
    // Compressed once the rows are read: the snapshot is held no longer than they need.
    reply = encoded(std::move(reply), gzipOk);
    if (!key.isEmpty() && reply.status == 200) m_answers.put(version, key, reply);
    return reply;
}

void Server::onWorker(QHttpServerResponder &&responder, bool headOnly,
                      std::function<Reply(filmlist::FilmIndex &)> job) {
    // The responder only points at the connection; it is used again only
    // while that connection is still open.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const QPointer<QTcpSocket> socket = held->socket();
    m_pool.start([this, held, socket, headOnly, job = std::move(job)] {
        Reply reply;
        try {
            const auto index = m_provider.forThisThread();
            if (index) {
                reply = job(**index);
            } else {
                std::fprintf(stderr, "kirondo-service: the index cannot be read: %s\n",
                             qPrintable(index.error()));
                reply = Reply::error(503, QStringLiteral("Die Filmliste ist gerade nicht lesbar."));
            }
        } catch (const std::exception &e) {
            // Whatever went wrong inside stays inside: no details to the client.
            std::fprintf(stderr, "kirondo-service: a request failed: %s\n", e.what());
            reply = Reply::error(500, QStringLiteral("Interner Fehler."));
        } catch (...) {
            std::fprintf(stderr, "kirondo-service: a request failed without a message\n");
            reply = Reply::error(500, QStringLiteral("Interner Fehler."));
        }
        QMetaObject::invokeMethod(
            this,
            [held, socket, reply, headOnly] {
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    respond(std::move(*held), reply, headOnly);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kirondo::service
