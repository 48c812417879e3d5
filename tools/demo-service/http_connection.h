#pragma once
// One client connection of the demo service: reads HTTP/1.1 requests one after
// another (keep-alive), hands each to the service and writes the answer, either
// at once, after an artificial delay, or as a generated body streamed in
// chunks at a limited rate.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <functional>

class QTcpSocket;
class QTimer;

namespace kirondo::demo {

struct HttpRequest {
    QByteArray method;
    QByteArray target;                    // as sent, query included
    QByteArray path;                      // without query, percent-encoding kept
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0; // wait this long before answering
    // A generated body: when streamLength >= 0 the body above is ignored and
    // generate(offset, out, n) fills each chunk as it is sent.
    qint64 streamLength = -1;
    std::function<void(qint64 offset, char *out, qint64 n)> generate;
    int throttleKBps = 0; // kilobytes (1024) per second; 0 sends as fast as the client reads

    static HttpReply text(int status, const QString &text);
    static HttpReply json(int status, const QByteArray &json);
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;
    HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent = nullptr);

    static constexpr qint64 kMaxHeaderBytes = 16 * 1024;
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    static constexpr int kIdleTimeoutMs = 60000;

private:
    enum class Parse { incomplete, ok, error };
    Parse parseOne(HttpRequest &out, int &errorStatus);
    void processNext();
    void dispatch(const HttpRequest &req);
    void send(const HttpReply &reply);
    void pump();
    void finished();
    void fail(int status);

    QTcpSocket *m_socket;
    Handler m_handler;
    QByteArray m_buffer;
    QTimer *m_idle;
    bool m_busy = false;
    bool m_dispatching = false;
    bool m_closing = false;
    bool m_keepAlive = true;
    bool m_head = false;

    // Streaming state of the current answer.
    QTimer *m_tick = nullptr;
    bool m_streaming = false;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    qint64 m_budget = 0;
    int m_throttle = 0;
    std::function<void(qint64, char *, qint64)> m_generate;
};

} // namespace kirondo::demo
