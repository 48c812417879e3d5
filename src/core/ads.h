#pragma once
// The remote configuration from the web site: advertising switches (read and
// checked, not used on the desktop) and the About text.
#include "wire/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kirondo {

struct AdConfig {
    struct Banner {
        bool home = false;
        bool search = false;
        bool detail = false;
        bool sender = false;
        bool program = false;
        bool category = false;
        bool operator==(const Banner &) const = default;
    };
    struct Interstitials {
        bool enabled = false;
        qint64 frequency = 5;
        bool operator==(const Interstitials &) const = default;
    };
    struct AdUnits {
        QString banner_android;
        QString banner_ios;
        QString interstitial_android;
        QString interstitial_ios;
        bool operator==(const AdUnits &) const = default;
    };

    bool ads_enabled = false;
    Banner banner;
    Interstitials interstitials;
    AdUnits ad_units;
    QString about_html;

    bool operator==(const AdConfig &) const = default;

    // Missing or null members take their defaults; a member of another type
    // (or an outer member that is not an object) throws kirondo::Error.
    static AdConfig fromJson(const Json &object);
};

class Ads {
public:
    // The current configuration: the defaults until a load succeeds.
    static const AdConfig &cfg();
    // Fetches the site's "/app_config.json" and replaces cfg() when it is
    // usable. Never fails; gives up when the whole answer has not arrived
    // within timeoutMs() (default 15 s).
    static QCoro::Task<> loadCfg();
    static void setTimeoutMs(int ms);
    static int timeoutMs();
    static void setCfgForTesting(AdConfig cfg);
};

} // namespace kirondo
