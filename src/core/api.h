#pragma once
// Client of the remote content service, with one in-memory response cache
// shared by all callers. Every operation throws kirondo::Error on failure;
// kirondo::ServiceBusy while the service is still reading its film list.
#include "core/observable.h"
#include "wire/json.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace kirondo {

class Api {
public:
    using Fields = QList<QPair<QString, QString>>;

    // Lists: the named member of the answer; missing or null gives [].
    static QCoro::Task<Json> channels();
    static QCoro::Task<Json> categories();
    static QCoro::Task<Json> popular(qint64 channel);
    static QCoro::Task<Json> series(qint64 channel);
    // Whole answers: result pages ("results", "pages"), the day's programme
    // ("results") and the full item record.
    static QCoro::Task<Json> search(QString query, int page);
    static QCoro::Task<Json> seriesItems(QString seriesId, int page);
    static QCoro::Task<Json> program(qint64 channel, QDate day);
    static QCoro::Task<Json> item(qint64 id);
    // Posts a rating to the web site; the answer body as text, whatever the
    // status. Not cached, no key; fails when no answer came within its own
    // limit (default 60 s).
    static QCoro::Task<QString> rate(qint64 id, double rating);

    // Cache keys as used by the cache: "G:" + path, or "P:" + path + ":" +
    // name=value pairs joined by "&", not encoded.
    static QString getKey(const QString &path);
    static QString postKey(const QString &path, const Fields &fields);

    // Limit for a whole content response, body included (default 15 s).
    static void setTimeoutMs(int ms);
    static int timeoutMs();
    // Limit for the rating request's whole answer.
    static void setRateTimeoutMs(int ms);
    static int rateTimeoutMs();

    // Drops every kept answer (the service switched to a newer list).
    static void clearCache();

    // Notified after every content answer that came over the network and
    // counted as a success (not for answers from the cache).
    static Notifier &answered();

    static void clearCacheForTesting();
    static QStringList cacheKeysForTesting();

private:
    // listMember names a member that must be a list (or missing/null) for the
    // answer to count as a success; checked before the answer is cached so a
    // failed answer never replaces an older entry.
    static QCoro::Task<Json> _get(QString path, const char *listMember = nullptr);
    static QCoro::Task<Json> _post(QString path, Fields fields, const char *listMember = nullptr);
};

} // namespace kirondo
