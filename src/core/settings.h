#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace kirondo {

// The three service settings: build-time defaults, overridden by the
// environment (KIRONDO_API_BASE, KIRONDO_API_KEY, KIRONDO_SITE_BASE) and then by
// the command line (--api-base, --api-key, --site-base).
struct Settings {
    QString apiBase;  // content service, e.g. https://host/v2, no trailing slash
    QString apiKey;   // secret: never printed or logged
    QString siteBase; // web site, no trailing slash

    // The settings in effect; build-time defaults until setCurrent is called.
    static const Settings &current();
    static void setCurrent(const Settings &s);
    static Settings buildDefaults();
};

} // namespace kirondo
