#pragma once
#include <QString>
#include <QStringList>
#include <optional>

class QProcessEnvironment;

namespace kirondo {

// The three service settings: build-time defaults, overridden by the
// environment (KIRONDO_API_BASE, KIRONDO_API_KEY, KIRONDO_SITE_BASE) and then by
// the command line (--api-base, --api-key, --site-base).
struct Settings {
    QString apiBase;  // content service, e.g. https://host/v2, no trailing slash
    QString apiKey;   // secret: never printed or logged
    QString siteBase; // web site, no trailing slash
    // Who answers, with which list: the key under which stored channel and
    // category lists count. Empty: apiBase.
    QString serviceIdentity;

    // No content service is named: the program starts its own.
    bool ownService() const { return apiBase.isEmpty(); }

    // serviceIdentity, or apiBase when that is empty.
    QString identity() const { return serviceIdentity.isEmpty() ? apiBase : serviceIdentity; }
    // Whether the content service runs on this machine (loopback host), so its
    // addresses mean nothing to anyone else.
    bool serviceIsLocal() const;

    // The settings in effect; build-time defaults until setCurrent is called.
    static const Settings &current();
    static void setCurrent(const Settings &s);
    static Settings buildDefaults();

    // Build-time defaults, then the environment, then the command line, each
    // checked. args may include the program name; options are
    // "--api-base URL" or "--api-base=URL" (likewise --api-key, --site-base),
    // the last one given wins, and nothing after "--" counts. An environment
    // variable that is set but empty counts as unset.
    // Base addresses must be https://, or http:// for 127.0.0.1, localhost and
    // [::1]; they must have a host and no user, query or fragment; trailing
    // slashes are dropped. An empty content service address means the
    // program's own service; an empty web site address then follows the
    // content service (its origin). The key may be empty (the service then refuses
    // requests) or visible ASCII without spaces.
    // Throws kirondo::Error naming the bad setting ("--api-base: ...",
    // "KIRONDO_API_KEY: ...", "build setting KIRONDO_SITE_BASE: ..."); the
    // message never contains the key.
    static Settings resolve(const QStringList &args, const QProcessEnvironment &env);

    // The option names without dashes: "api-base", "api-key", "site-base".
    static QStringList optionNames();
    // args without these options and their values, for a command-line parser
    // that does not know them ("--" and what follows stay).
    static QStringList stripOptions(const QStringList &args);

    // Checks one value; returns it normalised or throws kirondo::Error whose
    // message starts with `source` (never containing a key).
    static QString checkBase(const QString &source, const QString &value);
    static QString checkKey(const QString &source, const QString &value);
    // "https://host:port" of a base address.
    static QString originOf(const QString &base);
};

} // namespace kirondo
