/*
 * Fetches one web address into memory, connecting only to addresses that isPublicAddress accepts.
 * go() checks the URL and resolves its host, request() connects to the very address that was
 * checked, and a redirect leads back into go(), so its target passes the same checks. Every
 * outcome ends in finish(), which runs the callback at most once. A shared GetState, kept alive by
 * the lambdas, carries the fetch through these steps.
 */
#include "service/guarded_get.h"

#include "service/address_check.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace kirondo::service {

namespace {

// One fetch including its redirects: the deadline and the redirect count run on from hop to hop,
// while reply and body belong to the current one. lookupId is -1 when no lookup is pending.
struct GetState {
    QNetworkAccessManager *nam = nullptr;
    GetLimits limits;
    QPointer<QObject> context;
    std::function<void(const GetResult &)> done;
    std::unique_ptr<QTimer> deadline;
    QPointer<QNetworkReply> reply;
    int lookupId = -1;
    int redirects = 0;
    bool finished = false;
    QByteArray body;
};

using State = std::shared_ptr<GetState>;

void request(const State &s, const QUrl &url, const QHostAddress &address);
void go(const State &s, const QUrl &url);

// The flag is set first because what follows, such as aborting the reply, can trigger further
// signals; later calls return at once. The callback is skipped when the context object is gone.
void finish(const State &s, GetResult result) {
    if (s->finished) return;
    s->finished = true;
    s->deadline->stop();
    if (s->lookupId >= 0) QHostInfo::abortHostLookup(s->lookupId);
    if (QNetworkReply *r = s->reply) {
        // Disconnected before abort(), which emits finished() itself.
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        if (r->isRunning()) r->abort();
        r->deleteLater();
    }
    if (s->context) s->done(result);
    // The timer holds the state in its connection: let go of both later.
    s->deadline.release()->deleteLater();
}

void fail(const State &s, const QUrl &url, const QString &why) {
    GetResult r;
    r.url = url;
    r.error = why;
    finish(s, r);
}

bool webScheme(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void go(const State &s, const QUrl &url) {
    if (!url.isValid() || !webScheme(url)) return fail(s, url, QStringLiteral("not an http/https address"));
    if (!url.userInfo().isEmpty()) return fail(s, url, QStringLiteral("an address with credentials"));
    // A numeric host is checked directly; anything else gives a null address and has to be looked
    // up.
    const QHostAddress literal(url.host());
    if (!literal.isNull()) {
        if (!isPublicAddress(literal, s->limits.allowLoopback))
            return fail(s, url, QStringLiteral("%1 is not a public address").arg(literal.toString()));
        return request(s, url, literal);
    }
    s->lookupId = QHostInfo::lookupHost(url.host(), s->context, [s, url](const QHostInfo &info) {
        // The lookup is over, so finish() must not try to abort it.
        s->lookupId = -1;
        if (s->finished) return;
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty())
            return fail(s, url, QStringLiteral("cannot resolve %1").arg(url.host()));
        // One private address among public ones is enough to refuse: the
        // name is not what it claims to be.
        for (const QHostAddress &a : addresses)
            if (!isPublicAddress(a, s->limits.allowLoopback))
                return fail(s, url, QStringLiteral("%1 resolves to %2").arg(url.host(), a.toString()));
        // IPv4 is preferred, otherwise the first address is used; all of them have passed the
        // check by now.
        QHostAddress chosen = addresses.first();
        for (const QHostAddress &a : addresses)
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        request(s, url, chosen);
    });
}

void request(const State &s, const QUrl &url, const QHostAddress &address) {
    // The connection goes to the address checked; the name travels in the
    // Host header and, for TLS, in the name the certificate must carry.
    QUrl pinned = url;
    pinned.setHost(address.toString());
    QNetworkRequest req(pinned);
    const bool named = QHostAddress(url.host()).isNull();
    if (named) {
        QByteArray host = QUrl::toAce(url.host());
        // The port belongs in the header only when the URL spells one out, as in
        // "example.org:8080".
        if (url.port() >= 0) host += ':' + QByteArray::number(url.port());
        req.setRawHeader("Host", host);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            req.setPeerVerifyName(url.host());
    }
    // Qt would otherwise follow redirects itself, past the checks in go().
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/2 would name the host from the address connected to.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Kirondo-Service (preview pictures)"));
    // Drops what a redirect answer may have carried, so it cannot end up in front of the real
    // body.
    s->body.clear();
    QNetworkReply *reply = s->nam->get(req);
    s->reply = reply;
    const auto tooLarge = [s, url] {
        fail(s, url, QStringLiteral("more than %1 bytes").arg(s->limits.maxBytes));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [s, reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Ends an oversized answer before its body is loaded. The length may be missing or wrong,
        // so the bytes are counted as well.
        if (status == 200 && length.isValid() && length.toLongLong() > s->limits.maxBytes) tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [s, reply, tooLarge] {
        if (s->finished) return;
        // Asks for one byte more than is allowed, enough to notice an excess without holding it
        // all: with a limit of 1000 and 900 bytes held, at most 101 are read.
        s->body += reply->read(s->limits.maxBytes + 1 - s->body.size());
        if (s->body.size() > s->limits.maxBytes) tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [s, reply, url, tooLarge] {
        if (s->finished) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirect) {
            // Read raw: Qt's parsed header drops relative targets.
            const QUrl location(QString::fromUtf8(reply->rawHeader("Location")).trimmed());
            if (!location.isValid()) return fail(s, url, QStringLiteral("a redirect without a target"));
            // Counts across the whole fetch: with a limit of 3 the fourth redirect fails, which
            // also ends loops.
            if (++s->redirects > s->limits.maxRedirects)
                return fail(s, url, QStringLiteral("more than %1 redirects").arg(s->limits.maxRedirects));
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->deleteLater();
            // From here until the next request there is no reply, and finish() must not touch the
            // old one if the deadline strikes during the lookup.
            s->reply = nullptr;
            // Relative to the address asked for, not to the one connected to.
            return go(s, url.resolved(location));
        }
        if (reply->error() != QNetworkReply::NoError) return fail(s, url, reply->errorString());
        // Qt reports 4xx and 5xx as errors above; this catches the remaining answers without a
        // usable body, such as 204.
        if (status != 200) return fail(s, url, QStringLiteral("HTTP %1").arg(status));
        // Takes what arrived after the last readyRead, with the same limit.
        s->body += reply->read(s->limits.maxBytes + 1 - s->body.size());
        if (s->body.size() > s->limits.maxBytes) return tooLarge();
        GetResult r;
        r.ok = true;
        r.body = std::move(s->body);
        r.url = url;
        finish(s, r);
    });
}

} // namespace

// An address refused without a lookup, such as one with another scheme, calls done before this
// function returns; otherwise done comes later from the event loop. The network manager must
// outlive the fetch, as only a plain pointer is kept.
void guardedGet(QNetworkAccessManager *nam, const QUrl &url, const GetLimits &limits, QObject *context,
                std::function<void(const GetResult &)> done) {
    auto s = std::make_shared<GetState>();
    s->nam = nam;
    s->limits = limits;
    s->context = context;
    s->done = std::move(done);
    s->deadline = std::make_unique<QTimer>();
    s->deadline->setSingleShot(true);
    QObject::connect(s->deadline.get(), &QTimer::timeout, context, [s, url] {
        fail(s, url, QStringLiteral("no answer within %1 ms").arg(s->limits.timeoutMs));
    });
    // Started once, so lookups, redirects and the download all share this time.
    s->deadline->start(limits.timeoutMs);
    go(s, url);
}

} // namespace kirondo::service
