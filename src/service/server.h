#pragma once
// The HTTP side of the service: QHttpServer routes, the API key, the size
// limit of requests, and a pool of worker threads that answer from the index
// so that a slow search never holds up the other connections.
#include "service/answer_cache.h"
#include "service/handler.h"
#include "service/index_provider.h"
#include "service/pictures.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QMutex>
#include <QThreadPool>
#include <functional>

namespace kirondo::service {

struct ServerOptions {
    QByteArray apiKey;               // every /v2 request must carry it in its apikey header
    int workers = 0;                 // 0: one per core, at least 2
    qint64 maxBodyBytes = 64 * 1024; // larger request bodies are refused
    Handler::Clock clock;            // empty: the system clock
    // Connections: beyond these a new one is answered 503 and closed. The
    // total is also kept below the open-file limit.
    int maxConnections = 512;
    int maxPerAddress = 64;
    int idleMs = 30000;    // a connection that sends and receives nothing this long is closed
    int requestMs = 20000; // a request must be complete (and answered) within this
    // How clients reach this service ("https://kirondo.example"), for the
    // picture addresses in item records. Empty: the address listened on.
    QString publicUrl;
    PictureOptions pictures;
    // Finished programme days kept ready to send, in bytes; 0: none.
    qint64 answerCacheBytes = AnswerCache::kDefaultBytes;
};

class Server : public QObject {
    Q_OBJECT
public:
    Server(ServerOptions options, IndexProvider &provider, QObject *parent = nullptr);
    ~Server() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_port; }
    // What item records name as their picture addresses' start, once listening.
    QString pictureBase() const { return m_pictureBase; }
    QString errorString() const { return m_error; }

    // The body of GET /status, asked on the server's thread.
    void setStatus(std::function<Json()> status) { m_status = std::move(status); }

    // Equal in time whatever the text: no early exit at the first difference.
    static bool sameKey(const QByteArray &given, const QByteArray &expected);

private:
    void api(const QString &endpoint, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void site(const QHttpServerRequest &request, QHttpServerResponder &&responder, bool rating);
    // Runs job on a worker with that thread's index and answers with its
    // reply back on this thread, if the client is still there. The job
    // compresses its reply itself (encoded()).
    void onWorker(QHttpServerResponder &&responder, bool headOnly,
                  std::function<Reply(filmlist::FilmIndex &)> job);
    // POST /v2/program: kept answers first, for the state the index is in.
    Reply programme(const QByteArray &body, bool gzipOk, filmlist::FilmIndex &index);
    // The 503 answer while no index is served.
    Reply notServing() const;
    // GET /picture/ID: public, no key; answered without a worker but for
    // looking up the item's page.
    void picture(const QString &id, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    bool keyMatches(const QHttpServerRequest &request) const;
    bool tooLarge(const QHttpServerRequest &request) const;

    ServerOptions m_options;
    IndexProvider &m_provider;
    Handler m_handler;
    AnswerCache m_answers;
    QMutex m_writeLock;
    QThreadPool m_pool;
    Pictures m_pictures;
    QHttpServer m_http;
    std::function<Json()> m_status;
    quint16 m_port = 0;
    QString m_error;
    QString m_pictureBase;
};

// Reply -> response with its content type.
QHttpServerResponse toResponse(const Reply &reply);
// headOnly: a HEAD request's answer, the head without the body.
void respond(QHttpServerResponder &&responder, const Reply &reply, bool headOnly = false);

} // namespace kirondo::service
