/*
 * Points the program's current settings at a loopback fixture, so code under test gets scripted
 * answers. Each request body is parsed as a form and logged, then answered by the script for its
 * path, else by the fallback, else with 404.
 */
#include "support/scripted_service.h"

#include "core/api.h"
#include "core/settings.h"

#include <QUrlQuery>
#include <QtGlobal>

namespace kirondo::test {

Form formOf(const QByteArray &body) {
    QByteArray b = body;
    // Done before percent-decoding, because QUrlQuery leaves "+" alone; a real plus arrives as %2B
    // and survives.
    b.replace('+', ' ');
    Form f;
    for (const auto &[k, v] : QUrlQuery(QString::fromUtf8(b)).queryItems(QUrl::FullyDecoded))
        f.insert(k, v);
    return f;
}

Response json(const Json &j, int delayMs) {
    Response r = jsonResponse(QByteArray::fromStdString(j.dump()));
    r.delayBeforeHeadMs = delayMs;
    return r;
}

ScriptedService::ScriptedService() {
    fx.setHandler([this](const RecordedRequest &r) {
        const Form f = formOf(r.body);
        log.append({r.path, f});
        auto it = paths.find(r.path);
        if (it != paths.end()) return (*it)(f);
        return otherwise ? otherwise(r) : jsonResponse("{}", 404);
    });
    // The base address contains the port, so listening must come before the settings.
    if (!fx.listen()) qFatal("the loopback service did not listen");
    Settings s = Settings::current();
    s.apiBase = fx.baseUrl() + QStringLiteral("/v2");
    s.siteBase = fx.baseUrl();
    s.apiKey = QStringLiteral("k");
    Settings::setCurrent(s);
    Api::clearCacheForTesting();
}

QList<Form> ScriptedService::forms(const QByteArray &path) const {
    QList<Form> out;
    for (const auto &e : log)
        if (e.first == path) out << e.second;
    return out;
}

} // namespace kirondo::test
