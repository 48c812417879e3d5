#pragma once
// The app configuration the services hand out as "/app_config.json". The
// desktop program shows no advertising, so every switch in it is off; only
// the About text differs between services. Header-only, like core/form.h.
#include "core/json.h"

#include <QString>

namespace kirondo {

inline Json adFreeAppConfig(const QString &aboutHtml) {
    Json j = Json::object();
    j["ads_enabled"] = false;
    j["banner"] = Json{{"home", false},   {"search", false},  {"detail", false},
                       {"sender", false}, {"program", false}, {"category", false}};
    j["interstitials"] = Json{{"enabled", false}, {"frequency", 5}};
    j["ad_units"] = Json{
        {"banner_android", ""}, {"banner_ios", ""}, {"interstitial_android", ""}, {"interstitial_ios", ""}};
    j["about_html"] = aboutHtml.toStdString();
    return j;
}

} // namespace kirondo
