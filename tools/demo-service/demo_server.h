#pragma once
// The demo content service: the content API under /v2, the web site's
// configuration file and rating address, generated pictures and video files.
#include "catalogue.h"
#include "http_connection.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <memory>

namespace kirondo::demo {

struct ServerOptions {
    QString apiKey;
    int throttleKBps = 0;
    int latencyMs = 0;
    bool verbose = false; // one line per request on stderr
};

class DemoServer : public QObject {
    Q_OBJECT
public:
    explicit DemoServer(ServerOptions options, QObject *parent = nullptr);
    ~DemoServer() override;

    bool listen(quint16 port); // 127.0.0.1 only
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    HttpReply handle(const HttpRequest &req);

    // The bytes of a demo video file; the same for every run.
    static void fillMedia(quint64 seed, qint64 offset, char *out, qint64 n);
    static QString aboutHtml();

private:
    HttpReply api(const HttpRequest &req);
    HttpReply appConfig() const;
    HttpReply rating(const HttpRequest &req) const;
    HttpReply thumbnail(const QByteArray &name);
    HttpReply media(const QByteArray &rest) const;
    QDate today() const;

    ServerOptions m_options;
    QTcpServer m_server;
    std::unique_ptr<Catalogue> m_catalogue;
    QCache<qint64, QByteArray> m_thumbs;
    QHash<qint64, qint64> m_views; // views counted by "/item" with countaufruf=1
};

} // namespace kirondo::demo
