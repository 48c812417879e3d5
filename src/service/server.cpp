#include "service/server.h"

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

namespace kirondo::service {

namespace {

// Room for the request line and headers on top of the body limit.
constexpr qint64 kHeadAllowance = 32 * 1024;

// Counts what a connection sends between two answers and cuts it off once
// that is far beyond any request the service accepts, so a huge body never
// piles up in memory. Answers reset the count (clients here send one request
// and wait for its answer). The exact limit is checked on the whole request.
//
// Also holds connections to account: a cap in total and per address (503
// beyond them), an idle limit, and a time limit for each request from its
// first byte to its answer, so that idle or trickling clients cannot take
// every connection (or every file the process may open).
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(qint64 limit, const ServerOptions &options, QObject *parent)
        : QTcpServer(parent)
        , m_limit(limit)
        , m_options(options) {
        // Each connection is one open file; leave room for the index, its
        // side file and the log.
        rlimit files{};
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
        int &fromPeer = m_perAddress[peer];
        if (m_open >= m_options.maxConnections || fromPeer >= m_options.maxPerAddress) {
            if (fromPeer == 0) m_perAddress.remove(peer);
            warn(m_open >= m_options.maxConnections
                     ? QStringLiteral("%1 connections open; further ones are turned away").arg(m_open)
                     : QStringLiteral("%1 connections open from %2; further ones are turned away")
                           .arg(fromPeer)
                           .arg(peer));
            const QByteArray body =
                Reply::error(503, QStringLiteral("Zu viele Verbindungen. Bitte gleich noch einmal.")).body;
            socket->write(
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                "Retry-After: 5\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            // A client that never reads cannot keep it.
            QTimer::singleShot(m_options.idleMs, socket, [socket] { socket->abort(); });
            return;
        }
        ++m_open;
        ++fromPeer;
        connect(socket, &QObject::destroyed, this, [this, peer] {
            --m_open;
            if (--m_perAddress[peer] <= 0) m_perAddress.remove(peer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->start(m_options.idleMs);
        auto *request = new QTimer(socket);
        request->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(request, &QTimer::timeout, socket, [socket] {
            const QByteArray body =
                Reply::error(408, QStringLiteral("Die Anfrage kam nicht rechtzeitig an.")).body;
            socket->write("HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
        });
        connect(socket, &QTcpSocket::readyRead, socket,
                [idle, request, idleMs = m_options.idleMs, requestMs = m_options.requestMs] {
                    idle->start(idleMs);
                    if (!request->isActive()) request->start(requestMs);
                });
        connect(socket, &QTcpSocket::bytesWritten, socket, [idle, request, idleMs = m_options.idleMs] {
            idle->start(idleMs);
            request->stop();
        });
        auto received = std::make_shared<qint64>(0);
        // Connected before the HTTP server's own reader, so this runs first.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, received, limit = m_limit] {
            *received += socket->bytesAvailable();
            if (*received <= limit) return;
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            const QByteArray body = Reply::error(413, QStringLiteral("Anfrage zu groß.")).body;
            socket->write(
                "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json; charset=utf-8\r\n"
                "Connection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [received] { *received = 0; });
        addPendingConnection(socket);
    }

private:
    void warn(const QString &text) {
        // Once a minute at most: an attack must not fill the log as well.
        if (m_lastWarning.isValid() && m_lastWarning.elapsed() < 60000) return;
        m_lastWarning.start();
        std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(text));
    }

    qint64 m_limit;
    ServerOptions m_options;
    int m_open = 0;
    QHash<QString, int> m_perAddress;
    QElapsedTimer m_lastWarning;
};

QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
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

QByteArray header(const QHttpServerRequest &request, const QByteArray &name) {
    for (const auto &[k, v] : request.headers())
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

} // namespace

QHttpServerResponse toResponse(const Reply &reply) {
    QHttpServerResponse response(reply.contentType, reply.body,
                                 static_cast<QHttpServerResponse::StatusCode>(reply.status));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

void respond(QHttpServerResponder &&responder, const Reply &reply) {
    toResponse(reply).write(std::move(responder));
}

bool Server::sameKey(const QByteArray &given, const QByteArray &expected) {
    // Runs over the longer of the two and folds every difference, the length
    // included, into one value.
    const qsizetype n = std::max(given.size(), expected.size());
    unsigned diff = unsigned(given.size() ^ expected.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? uchar(given[i]) : 0;
        const unsigned char b = i < expected.size() ? uchar(expected[i]) : 0;
        diff |= unsigned(a ^ b);
    }
    return diff == 0 && !expected.isEmpty();
}

Server::Server(ServerOptions options, IndexProvider &provider, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_provider(provider)
    , m_handler(m_options.clock, &m_writeLock) {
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
    m_http.route(QStringLiteral("/app_config.json"),
                 [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     site(request, std::move(responder), false);
                 });
    m_http.route(QStringLiteral("/rating"),
                 [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     site(request, std::move(responder), true);
                 });
    m_http.route(QStringLiteral("/status"), [this](const QHttpServerRequest &request,
                                                   QHttpServerResponder &&responder) {
        if (request.method() != QHttpServerRequest::Method::Get)
            respond(std::move(responder), Reply::error(405, QStringLiteral("Nur GET.")));
        else
            respond(std::move(responder), Reply::json(200, m_status ? m_status() : Json::object()));
    });
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Reply reply = Reply::error(404, QStringLiteral("Nicht gefunden."));
        const QString path = request.url().path();
        if ((path == QLatin1String("/v2") || path.startsWith(QLatin1String("/v2/"))) && !keyMatches(request))
            reply = Reply::error(401, QStringLiteral("API-Schlüssel fehlt oder ist falsch."));
        else if (tooLarge(request))
            reply = Reply::error(413, QStringLiteral("Anfrage zu groß."));
        respond(std::move(responder), reply);
    });
}

Server::~Server() {
    // Jobs still running hold pointers into this object.
    m_pool.waitForDone();
}

bool Server::listen(const QHostAddress &address, quint16 port) {
    auto *tcp = new GuardedTcpServer(m_options.maxBodyBytes + kHeadAllowance, m_options, this);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_port = tcp->serverPort();
    m_http.bind(tcp);
    return true;
}

Reply Server::notServing() const {
    // The client shows how far the import is, or that it failed.
    const Json status = m_status ? m_status() : Json::object();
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

bool Server::keyMatches(const QHttpServerRequest &request) const {
    return sameKey(header(request, QByteArrayLiteral("apikey")), m_options.apiKey);
}

bool Server::tooLarge(const QHttpServerRequest &request) const {
    return request.body().size() > m_options.maxBodyBytes;
}

void Server::api(const QString &endpoint, const QHttpServerRequest &request,
                 QHttpServerResponder &&responder) {
    if (!keyMatches(request))
        return respond(std::move(responder),
                       Reply::error(401, QStringLiteral("API-Schlüssel fehlt oder ist falsch.")));
    if (tooLarge(request))
        return respond(std::move(responder), Reply::error(413, QStringLiteral("Anfrage zu groß.")));
    if (!m_provider.available()) return respond(std::move(responder), notServing());
    const QByteArray method = methodName(request.method());
    const QByteArray body = request.body();
    onWorker(std::move(responder), [this, endpoint, method, body](filmlist::FilmIndex &index) {
        return m_handler.api(method, endpoint, body, index);
    });
}

void Server::site(const QHttpServerRequest &request, QHttpServerResponder &&responder, bool rating) {
    if (tooLarge(request))
        return respond(std::move(responder), Reply::error(413, QStringLiteral("Anfrage zu groß.")));
    if (!m_provider.available())
        return respond(std::move(responder),
                       rating ? Reply::text(503, QStringLiteral("Die Filmliste wird noch eingelesen."))
                              : notServing());
    const QByteArray method = methodName(request.method());
    const QByteArray body = request.body();
    onWorker(std::move(responder), [this, method, body, rating](filmlist::FilmIndex &index) {
        return rating ? m_handler.rating(method, body, index) : m_handler.appConfig(method, index);
    });
}

void Server::onWorker(QHttpServerResponder &&responder, std::function<Reply(filmlist::FilmIndex &)> job) {
    // The responder only points at the connection; it is used again only
    // while that connection is still open.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const QPointer<QTcpSocket> socket = held->socket();
    m_pool.start([this, held, socket, job = std::move(job)] {
        Reply reply;
        try {
            QString error;
            filmlist::FilmIndex *index = m_provider.forThisThread(&error);
            reply = index ? job(*index)
                          : Reply::error(503, QStringLiteral("Die Filmliste ist gerade nicht lesbar."));
        } catch (...) {
            // Whatever went wrong inside stays inside: no details to the client.
            reply = Reply::error(500, QStringLiteral("Interner Fehler."));
        }
        QMetaObject::invokeMethod(
            this,
            [held, socket, reply] {
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    respond(std::move(*held), reply);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kirondo::service
