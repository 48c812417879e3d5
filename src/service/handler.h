#pragma once
// The content API and the web site's two addresses, answered from one film
// list index. No HTTP here: a request is its method, path and body; the
// server around it does the transport, the key and the threads.
#include "filmlist/film_index.h"
#include "service/answers.h"
#include "wire/form.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <functional>

namespace kirondo::service {

struct Reply {
    int status = 200;
    QByteArray contentType; // full value, with charset
    QByteArray body;
    QByteArray allow; // 405: the methods the address takes
    QByteArray contentEncoding; // "gzip" when the body is compressed
    bool variesByEncoding = false; // the body depends on the request's Accept-Encoding

    static Reply json(int status, const Json &body);
    static Reply json(int status, QByteArray text);         // JSON text written already
    static Reply error(int status, const QString &message); // {"error": message}
    static Reply text(int status, const QString &text);
    // 405 for an address that takes only GET (and HEAD) or only POST.
    static Reply onlyGet();
    static Reply onlyPost();
};

using Form = FormFields;

class Handler {
public:
    using Clock = std::function<qint64()>; // Unix seconds

    static constexpr int kPerPage = 50;
    static constexpr int kPopularCount = 50;
    static constexpr qint64 kPopularDays = 7;
    static constexpr int kPopularMinSeconds = 5 * 60;
    static constexpr int kMaxPage = 100000;
    static constexpr int kMaxQueryLength = 500;
    static constexpr int kMaxQueryWords = 12; // distinct ones

    // The longest a search may run (negative: no limit); 503 beyond it.
    void setSearchTimeLimit(int ms) { m_searchMs = ms; }
    // Where item pictures are served ("http://host:port/picture/"); set
    // before the first request. Empty: records carry no "thumbnail".
    void setPictureBase(const QString &base) { m_pictureBase = base.toUtf8(); }

    // writeLock (optional) serialises the counters' writes across threads.
    explicit Handler(Clock clock = {}, QMutex *writeLock = nullptr);

    // endpoint is the path below "/v2" ("/channels", "/list", …).
    Reply api(const QByteArray &method, const QString &endpoint, const QByteArray &body,
              filmlist::FilmIndex &index) const;
    Reply rating(const QByteArray &method, const QByteArray &body, filmlist::FilmIndex &index) const;
    Reply appConfig(const QByteArray &method, const filmlist::FilmIndex &index) const;

private:
    Reply popular(const Form &form, filmlist::FilmIndex &index) const;
    Reply list(const Form &form, filmlist::FilmIndex &index) const;
    Reply series(const Form &form, filmlist::FilmIndex &index) const;
    Reply programme(const Form &form, filmlist::FilmIndex &index) const;
    Reply item(const Form &form, filmlist::FilmIndex &index) const;
    qint64 now() const;

    Clock m_clock;
    QMutex *m_writeLock;
    int m_searchMs = 3000;
    QByteArray m_pictureBase; // UTF-8
};

} // namespace kirondo::service
