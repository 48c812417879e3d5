/*
 * Builds the configuration as one JSON object with the advertising switches false, the ad unit
 * names empty and the given About text.
 */
#include "wire/app_config.h"

namespace kirondo {

Json adFreeAppConfig(const QString &aboutHtml) {
    Json j = Json::object();
    j["ads_enabled"] = false;
    j["banner"] = Json{{"home", false},   {"search", false},  {"detail", false},
                       {"sender", false}, {"program", false}, {"category", false}};
    j["interstitials"] = Json{{"enabled", false}, {"frequency", 5}};
    j["ad_units"] = Json{
        {"banner_android", ""}, {"banner_ios", ""}, {"interstitial_android", ""}, {"interstitial_ios", ""}};
    // toStdString() gives UTF-8, the encoding the JSON library expects.
    j["about_html"] = aboutHtml.toStdString();
    return j;
}

} // namespace kirondo
