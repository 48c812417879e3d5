/*
 * Fetches the site's configuration, checks it member by member and keeps the result in one
 * process-wide AdConfig. loadCfg decodes the answer, has AdConfig::fromJson build a complete new
 * value and only then assigns it over the object that cfg() returns. The read helpers throw on a
 * member of the wrong type, so one bad member rejects the whole answer and the earlier
 * configuration stays.
 */
#include "core/ads.h"

#include "core/error.h"
#include "core/json_read.h"
#include "core/net.h"
#include "core/settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace kirondo {
namespace {

AdConfig &current() {
    static AdConfig cfg;
    return cfg;
}

int &timeoutSetting() {
    static int ms = 15'000;
    return ms;
}

[[noreturn]] void wrongType(const QString &path) {
    throw Error(QString::fromLatin1("configuration member %1 has the wrong type").arg(path));
}

// The outer object, or nullptr when it is missing or null.
const Json *outer(const Json &object, const char *name) {
    // The returned pointer points into the caller's document, so it is valid only while that
    // document lives unchanged.
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) wrongType(QLatin1String(name));
    return &*it;
}

// Takes nullptr as "no such group": when "banner" is missing, each of its members looks missing
// too and fromJson needs no check per group.
const Json *lookup(const Json *object, const char *name) {
    if (!object) return nullptr;
    const auto it = object->find(name);
    if (it == object->end() || it->is_null()) return nullptr;
    return &*it;
}

// An absent or null member leaves field untouched, so the default from AdConfig survives. Numbers
// and strings such as 1 or "true" throw.
void readBool(const Json *object, const char *name, bool &field) {
    if (const Json *v = lookup(object, name)) {
        if (!v->is_boolean()) wrongType(QLatin1String(name));
        field = v->get<bool>();
    }
}

void readInt(const Json *object, const char *name, qint64 &field) {
    if (const Json *v = lookup(object, name)) {
        // is_number_integer() is also true for unsigned values, and 9223372036854775808 would turn
        // negative in a qint64, hence the range check. A value held as floating point throws as
        // well, even a whole one.
        if (!v->is_number_integer() ||
            (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
            wrongType(QLatin1String(name));
        field = v->get<qint64>();
    }
}

void readText(const Json *object, const char *name, QString &field) {
    if (const Json *v = lookup(object, name)) {
        if (!v->is_string()) wrongType(QLatin1String(name));
        field = QString::fromStdString(v->get_ref<const std::string &>());
    }
}

} // namespace

AdConfig AdConfig::fromJson(const Json &object) {
    if (!object.is_object()) throw Error(QString::fromLatin1("configuration is not a JSON object"));
    AdConfig c;
    readBool(&object, "ads_enabled", c.ads_enabled);
    const Json *banner = outer(object, "banner");
    readBool(banner, "home", c.banner.home);
    readBool(banner, "search", c.banner.search);
    readBool(banner, "detail", c.banner.detail);
    readBool(banner, "sender", c.banner.sender);
    readBool(banner, "program", c.banner.program);
    readBool(banner, "category", c.banner.category);
    const Json *interstitials = outer(object, "interstitials");
    readBool(interstitials, "enabled", c.interstitials.enabled);
    readInt(interstitials, "frequency", c.interstitials.frequency);
    const Json *units = outer(object, "ad_units");
    readText(units, "banner_android", c.ad_units.banner_android);
    readText(units, "banner_ios", c.ad_units.banner_ios);
    readText(units, "interstitial_android", c.ad_units.interstitial_android);
    readText(units, "interstitial_ios", c.ad_units.interstitial_ios);
    readText(&object, "about_html", c.about_html);
    return c;
}

// The reference stays valid for the whole run, but a load assigns over the object behind it; copy
// what must not change across a co_await.
const AdConfig &Ads::cfg() { return current(); }

void Ads::setCfgForTesting(AdConfig cfg) { current() = std::move(cfg); }

void Ads::setTimeoutMs(int ms) { timeoutSetting() = ms; }
int Ads::timeoutMs() { return timeoutSetting(); }

QCoro::Task<> Ads::loadCfg() {
    // The coroutine may resume from inside the reply's own finished signal, where a direct delete
    // would destroy the object still emitting it. deleteLater leaves that to the event loop.
    struct DeleteLater {
        void operator()(QObject *o) const { o->deleteLater(); }
    };
    try {
        QNetworkRequest request(QUrl(Settings::current().siteBase + QString::fromLatin1("/app_config.json")));
        std::unique_ptr<QNetworkReply, DeleteLater> reply(net::manager().get(request));
        // The start-up waits for this answer, so it gets the content requests' limit.
        const net::TimeLimit limit(*reply, timeoutSetting());
        co_await reply.get();
        // An error can come with status 200, when the connection breaks in the middle of the body,
        // so both are checked.
        if (limit.expired() || net::httpStatus(*reply) != 200 || reply->error() != QNetworkReply::NoError)
            co_return;
        const QByteArray utf8 = net::decodeBody(reply->readAll(), reply->rawHeader("Content-Type")).toUtf8();
        const Json value = readJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        if (!value.is_object()) co_return;
        current() = AdConfig::fromJson(value);
    } catch (...) {
        // Swallowing the exception lets the awaiting start-up go on as after a success.
        logCaught("loading the app configuration");
        // An unusable file leaves the configuration as it was.
    }
}

} // namespace kirondo
