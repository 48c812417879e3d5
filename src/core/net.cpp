/*
 * Turns form fields into a request body, turns answer bytes into text, and puts a time limit on a
 * running reply. The functions share only the one lazily created access manager, and failures in
 * decoding surface as Error.
 */
#include "core/net.h"

#include "core/error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace kirondo::net {

QNetworkAccessManager &manager() {
    // Deliberately never destroyed: replies may still reference it while
    // static objects are torn down.
    static auto *nam = new QNetworkAccessManager();
    return *nam;
}

QByteArray formEncode(const FormFields &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty()) out += '&';
        // toPercentEncoding writes a literal plus as %2B, so every "+" put in here means a space:
        // "a b+c" becomes "a+b%2Bc".
        out += QUrl::toPercentEncoding(name).replace("%20", "+");
        out += '=';
        out += QUrl::toPercentEncoding(value).replace("%20", "+");
    }
    return out;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") continue;
        charset = param.mid(eq + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        break;
    }
    // Reached with an empty charset also when the parameter is present but blank, as in
    // charset="", so that counts as unnamed.
    if (charset.isEmpty()) {
        if (mediaType != "application/json") return QString::fromLatin1(body);
        charset = "utf-8";
    }
    // Stateless makes a sequence cut off at the end of the body an error; otherwise the decoder
    // would hold it back for a next chunk.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        throw Error(
            QStringLiteral("unsupported character set: %1").arg(QString::fromLatin1(charset.left(64))));
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw Error(QStringLiteral("body is not valid %1").arg(QString::fromLatin1(charset.left(64))));
    return text;
}

int httpStatus(const QNetworkReply &reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

TimeLimit::TimeLimit(QNetworkReply &reply, int ms)
    : m_expired(std::make_shared<bool>(false)) {
    // Parented to the reply, so it ends with it and never fires afterwards.
    auto *timer = new QTimer(&reply);
    timer->setSingleShot(true);
    // The flag is shared with the lambda, so the TimeLimit object may go before the reply does.
    QObject::connect(timer, &QTimer::timeout, &reply, [r = &reply, expired = m_expired] {
        if (r->isFinished()) return;
        *expired = true;
        r->abort();
    });
    QObject::connect(&reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(ms);
}

} // namespace kirondo::net
