/*
 * Answers content queries from a response cache shared by the whole process, and goes to the
 * network when it holds no fresh entry. The public calls build a path and form fields for _get or
 * _post, which look up the key, run fetchObject on a miss, check the list member, store the object
 * and notify answered(). The order matters: whatever throws before the store leaves the cache as
 * it was. rate stands apart, with its own time limit, no API key and no caching.
 */
#include "core/api.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/net.h"
#include "core/records.h"
#include "core/settings.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <qcoro/qcoronetworkreply.h>

namespace kirondo {
namespace {

// isFresh compares with <, so an entry aged 599,999,999 is still delivered and one aged
// 600,000,000 is not.
constexpr qint64 kFreshMicros = 600'000'000; // 10 minutes

struct CacheEntry {
    // Held by pointer, so that copying an entry inside the hash does not copy the whole JSON tree.
    std::shared_ptr<const Json> object;
    qint64 storedMicros = 0;
};

QHash<QString, CacheEntry> &responseCache() {
    static QHash<QString, CacheEntry> c;
    return c;
}

int &timeoutSetting() {
    static int ms = 15'000;
    return ms;
}

int &rateTimeoutSetting() {
    static int ms = 60'000;
    return ms;
}

// A coroutine may resume from inside the reply's finished signal, so the reply must not be deleted
// on the spot; the event loop does it later.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// A negative age (the clock went back) counts as fresh.
bool isFresh(const CacheEntry &e, qint64 now) { return now - e.storedMicros < kFreshMicros; }

// The pointer belongs to the cache entry, and a later store or clear may free the object. Callers
// copy it before they suspend again.
const Json *freshEntry(const QString &key) {
    const auto &c = responseCache();
    const auto it = c.constFind(key);
    if (it == c.cend() || !isFresh(*it, clock::nowMicros())) return nullptr;
    return it->object.get();
}

// Reads the settings at each call, so a changed service or key applies from the next request on. A
// redirect to another scheme, host or port is not followed and ends the request with an error.
QNetworkRequest contentRequest(const QString &path) {
    const Settings &s = Settings::current();
    QNetworkRequest request(QUrl(s.apiBase + path));
    request.setRawHeader("apikey", s.apiKey.toUtf8());
    // The key must never travel to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Arrays and plain values are rejected here, so the code behind it can rely on having an object to
// search.
Json parseObject(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    Json value = readJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!value.is_object()) throw Error(QStringLiteral("answer is not a JSON object"));
    return value;
}

// Our own service answers 503 with {"importing": true, "progress": p} while it
// has no index yet; that is worth telling apart from a failure.
void throwIfImporting(QNetworkReply &reply) {
    Json body;
    try {
        // This uses up the reply's body. That does no harm when the function returns normally, as
        // fetchObject then throws on the status without reading the body again.
        body = parseObject(net::decodeBody(reply.readAll(), reply.rawHeader("Content-Type")));
    } catch (...) {
        logCaught("reading a 503 answer");
        return; // any other 503
    }
    const Json *importing = member(body, "importing");
    if (!importing || !importing->is_boolean() || !importing->get<bool>()) return;
    // -1 stands for unknown and stays when "progress" is missing, not a number or not finite.
    // Other values are forced into range: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    double progress = -1;
    if (const Json *p = member(body, "progress"); p && p->is_number()) {
        const double v = p->get<double>();
        if (std::isfinite(v)) progress = std::clamp(v, 0.0, 1.0);
    }
    throw ServiceBusy(QStringLiteral("HTTP 503"), progress);
}

// One content request: the whole answer must arrive within the time limit,
// the status must be 200 and the body a JSON object.
QCoro::Task<Json> fetchObject(QNetworkRequest request, std::optional<QByteArray> postBody, QString path) {
    auto &nam = net::manager();
    // The choice depends on whether a body was given, not on its length: an empty one is still
    // posted.
    ReplyPtr reply(postBody ? nam.post(request, *postBody) : nam.get(request));
    const net::TimeLimit limit(*reply, timeoutSetting());
    co_await reply.get();

    // Tested before the status, because a 200 may have arrived with the headers while the body
    // never became complete.
    if (limit.expired())
        throw Error(QString::fromLatin1("time-out: no complete answer within %1 ms for %2")
                        .arg(timeoutSetting())
                        .arg(path));
    const int status = net::httpStatus(*reply);
    if (status == 503) throwIfImporting(*reply);
    // Comes before the check of error(), since Qt reports 4xx and 5xx answers as errors too; a 404
    // thus reads "HTTP 404". Status 0, no HTTP answer, passes through so that the next line can
    // give Qt's own reason, such as a refused connection.
    if (status != 0 && status != 200) throw Error(QString::fromLatin1("HTTP ") + QString::number(status));
    if (reply->error() != QNetworkReply::NoError) throw Error(reply->errorString());
    if (status != 200) throw Error(QString::fromLatin1("no HTTP answer for %1").arg(path));

    const QString text = net::decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
    co_return parseObject(text);
}

void store(const QString &key, const Json &object) {
    auto &c = responseCache();
    const qint64 now = clock::nowMicros();
    // A stale entry is never delivered again, so dropping it changes nothing
    // a caller sees and keeps the cache to about ten minutes of answers.
    c.removeIf([now](QHash<QString, CacheEntry>::iterator it) { return !isFresh(it.value(), now); });
    // An entry under the same key is replaced and its ten minutes start again.
    c.insert(key, CacheEntry{std::make_shared<const Json>(object), now});
}

// Missing and null pass, because listMember turns both into an empty list. Anything else that is
// not an array throws.
void checkList(const Json &object, const char *name) {
    const auto it = object.find(name);
    if (it != object.end() && !it->is_null() && !it->is_array())
        throw Error(QStringLiteral("member \"%1\" is not a list").arg(QLatin1String(name)));
}

Json listMember(const Json &object, const char *name) {
    checkList(object, name);
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return Json::array();
    return *it;
}

Api::Fields channelForm(qint64 channel) { return {{QStringLiteral("channel"), QString::number(channel)}}; }

Api::Fields listForm(const QString &operation, const QString &query, int page) {
    return {{QStringLiteral("operation"), operation},
            {QStringLiteral("query"), query},
            {QStringLiteral("page"), QString::number(page)}};
}

QByteArray rateForm(qint64 id, double rating) {
    return net::formEncode(
        {{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("rate"), realText(rating)}});
}

} // namespace

// The key holds neither the service's address nor the API key. After a change of service the old
// answers would still be delivered while fresh, unless clearCache is called.
QString Api::getKey(const QString &path) { return QStringLiteral("G:") + path; }

// The fields are joined in the order given, so the same pairs in another order make another entry.
// A search for "a b", page 2, gives "P:/list:operation=search&query=a b&page=2".
QString Api::postKey(const QString &path, const Fields &fields) {
    QString key = QStringLiteral("P:") + path + u':';
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) key += u'&';
        key += fields[i].first + u'=' + fields[i].second;
    }
    return key;
}

// The limit is read when a request starts, so set it before the call it is meant for.
void Api::setTimeoutMs(int ms) { timeoutSetting() = ms; }
int Api::timeoutMs() { return timeoutSetting(); }
void Api::setRateTimeoutMs(int ms) { rateTimeoutSetting() = ms; }
int Api::rateTimeoutMs() { return rateTimeoutSetting(); }

void Api::clearCache() { responseCache().clear(); }

Notifier &Api::answered() {
    static Notifier n;
    return n;
}

void Api::clearCacheForTesting() { responseCache().clear(); }

QStringList Api::cacheKeysForTesting() {
    QStringList keys = responseCache().keys();
    keys.sort();
    return keys;
}

// path is taken by value because the coroutine may outlive the caller's argument. listMember is a
// bare pointer and must stay valid until the answer is in; the callers pass literals.
QCoro::Task<Json> Api::_get(QString path, const char *listMember) {
    const QString key = getKey(path);
    // Requests under way are not shared: two calls that both miss each fetch, and the later answer
    // stays in the cache.
    if (const Json *hit = freshEntry(key)) co_return *hit;
    Json object = co_await fetchObject(contentRequest(path), std::nullopt, path);
    if (listMember) checkList(object, listMember);
    store(key, object);
    // Comes after the store, so a listener that repeats this request finds the answer in the
    // cache. The result is a separate object, which a listener clearing the cache cannot affect.
    answered().notify();
    co_return object;
}

QCoro::Task<Json> Api::_post(QString path, Fields fields, const char *listMember) {
    const QString key = postKey(path, fields);
    if (const Json *hit = freshEntry(key)) co_return *hit;
    QNetworkRequest request = contentRequest(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The body is encoded, while the cache key above uses the plain field values.
    Json object = co_await fetchObject(request, net::formEncode(fields), path);
    if (listMember) checkList(object, listMember);
    store(key, object);
    answered().notify();
    co_return object;
}

QCoro::Task<Json> Api::channels() {
    // The cache keeps the whole answer object; the list is taken out of it anew on each call.
    const Json object = co_await _get(QString::fromLatin1("/channels"), "channels");
    co_return listMember(object, "channels");
}

QCoro::Task<Json> Api::categories() {
    const Json object = co_await _get(QString::fromLatin1("/categories"), "categories");
    co_return listMember(object, "categories");
}

// The form fields are built outside the coroutines: g++ 12 cannot compile
// braced lists inside them.
QCoro::Task<Json> Api::popular(qint64 channel) {
    const Json object = co_await _post(QString::fromLatin1("/popular"), channelForm(channel), "results");
    co_return listMember(object, "results");
}

QCoro::Task<Json> Api::series(qint64 channel) {
    const Json object = co_await _post(QString::fromLatin1("/series"), channelForm(channel), "series");
    co_return listMember(object, "series");
}

// Shares the path "/list" with seriesItems; the "operation" field keeps their cache entries apart.
// No list member is named, so "results" is not checked here and callers must do so.
QCoro::Task<Json> Api::search(QString query, int page) {
    return _post(QStringLiteral("/list"), listForm(QStringLiteral("search"), query, page));
}

QCoro::Task<Json> Api::seriesItems(QString seriesId, int page) {
    return _post(QStringLiteral("/list"), listForm(QStringLiteral("series"), seriesId, page));
}

QCoro::Task<Json> Api::program(qint64 channel, QDate day) {
    // Day and month are padded to two digits: day 5 of month 3 in 2024 gives "05.03.2024". The
    // text is also part of the cache key, so each channel and day has its own entry.
    const QString date = QStringLiteral("%1.%2.%3")
                             .arg(day.day(), 2, 10, QLatin1Char('0'))
                             .arg(day.month(), 2, 10, QLatin1Char('0'))
                             .arg(day.year());
    return _post(QStringLiteral("/program"),
                 {{QStringLiteral("channel"), QString::number(channel)}, {QStringLiteral("date"), date}});
}

// A repeat for the same id while the entry is fresh comes from the cache and does not reach the
// service.
QCoro::Task<Json> Api::item(qint64 id) {
    return _post(QStringLiteral("/item"), {{QStringLiteral("id"), QString::number(id)},
                                           {QStringLiteral("countaufruf"), QStringLiteral("1")}});
}

// Leaves the cache alone, so an item record already kept is delivered unchanged until it goes
// stale.
QCoro::Task<QString> Api::rate(qint64 id, double rating) {
    QNetworkRequest request(QUrl(Settings::current().siteBase + QString::fromLatin1("/rating")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    ReplyPtr reply(net::manager().post(request, rateForm(id, rating)));
    // Generous, but a site that never answers must not keep the box waiting.
    const net::TimeLimit limit(*reply, rateTimeoutSetting());
    co_await reply.get();
    if (limit.expired())
        throw Error(
            QString::fromLatin1("time-out: no answer to the rating within %1 ms").arg(rateTimeoutSetting()));
    // Any answer counts, whatever its status; only a missing answer fails.
    if (net::httpStatus(*reply) == 0) throw Error(reply->errorString());
    // The text of a 404 or 500 is returned as well, so a normal return does not prove that the
    // rating was accepted.
    co_return net::decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
}

} // namespace kirondo
