/*
 * Works out which addresses and key the program uses to reach its services. resolve lays
 * environment and command line over the build's values, remembers for each field which source
 * supplied it, and then runs checkBase and checkKey, so an error names the place to correct. It
 * only returns its result: setCurrent has to be called before current hands it out. stripOptions
 * consumes arguments by the same rules as resolve, so the two must be changed together.
 */
#include "core/settings.h"

#include "core/error.h"

#include <QProcessEnvironment>
#include <QUrl>

namespace kirondo {
namespace {

// Created on the first call, so it is ready even when another static object asks for it during
// start-up.
Settings &currentSettings() {
    static Settings s = Settings::buildDefaults();
    return s;
}

QString dropTrailingSlashes(QString s) {
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

struct Option {
    const char *name; // without dashes
    const char *env;
    // Pointer to member: resolve assigns through it instead of branching for each option.
    QString Settings::*field;
    bool isKey;
};

// The order is fixed: resolve uses the same index for its array of three sources and treats 0 as
// the content service, 1 as the key and 2 as the web site. A new entry needs that array and its
// loops extended too.
const Option kOptions[] = {
    {"api-base", "KIRONDO_API_BASE", &Settings::apiBase, false},
    {"api-key", "KIRONDO_API_KEY", &Settings::apiKey, true},
    {"site-base", "KIRONDO_SITE_BASE", &Settings::siteBase, false},
};

// The option that arg names ("--api-key" or "--api-key=..."), or nullptr.
const Option *optionOf(const QString &arg, bool *inlineValue) {
    for (const Option &o : kOptions) {
        const QString flag = QLatin1String("--") + QLatin1String(o.name);
        if (arg == flag) {
            *inlineValue = false;
            return &o;
        }
        // The '=' is part of the comparison, so a longer name such as "--api-keys" does not match.
        // inlineValue is written only on a match.
        if (arg.startsWith(flag + QLatin1Char('='))) {
            *inlineValue = true;
            return &o;
        }
    }
    return nullptr;
}

} // namespace

QString Settings::originOf(const QString &base) {
    // Cut from the checked text itself: a round trip through QUrl could spell
    // the host differently from what was checked.
    const qsizetype hostStart = base.indexOf(QLatin1String("//"));
    if (hostStart < 0) return base;
    const qsizetype pathStart = base.indexOf(QLatin1Char('/'), hostStart + 2);
    return pathStart < 0 ? base : base.left(pathStart);
}

bool Settings::serviceIsLocal() const {
    if (ownService()) return true; // not yet listening, but it will be on loopback
    const QString host = QUrl(apiBase).host();
    return host == QLatin1String("127.0.0.1") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1");
}

const Settings &Settings::current() { return currentSettings(); }

// Overwrites the one shared object, so references obtained earlier from current() show the new
// values.
void Settings::setCurrent(const Settings &s) { currentSettings() = s; }

// Only slashes are dropped here; a build value that breaks the rules is reported by resolve.
Settings Settings::buildDefaults() {
    Settings s;
    s.apiBase = dropTrailingSlashes(QStringLiteral(KIRONDO_DEFAULT_API_BASE));
    s.apiKey = QStringLiteral(KIRONDO_DEFAULT_API_KEY);
    s.siteBase = dropTrailingSlashes(QStringLiteral(KIRONDO_DEFAULT_SITE_BASE));
    return s;
}

QStringList Settings::optionNames() {
    QStringList names;
    for (const Option &o : kOptions)
        names << QLatin1String(o.name);
    return names;
}

QString Settings::checkBase(const QString &source, const QString &value) {
    // Throws on each call, so every check below can rely on the earlier ones having passed.
    auto fail = [&](const char *why) { throw Error(source + QLatin1String(": ") + QLatin1String(why)); };
    const QString text = value.trimmed();
    if (text.isEmpty()) fail("the address is empty");
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            fail("the address contains spaces or control characters");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) fail("not a valid web address");
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        fail("the address must start with https://");
    if (url.host().isEmpty()) fail("the address has no host");
    // QUrl drops an empty user ("https://@host"), so look at the raw authority as well.
    const QString authority = text.section(QLatin1String("//"), 1).section(QLatin1Char('/'), 0, 0);
    if (!url.userInfo().isEmpty() || authority.contains(QLatin1Char('@')))
        fail("the address must not contain a user name or password");
    if (url.hasQuery()) fail("the address must not contain a query (\"?\")");
    if (url.hasFragment()) fail("the address must not contain a fragment (\"#\")");
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") &&
            host != QLatin1String("::1"))
            fail("plain http:// is allowed only for 127.0.0.1, localhost and [::1]; use https://");
    }
    return dropTrailingSlashes(text);
}

// Does not trim, unlike checkBase: a space at either end is an error. An empty key passes, since
// the loop has nothing to test.
QString Settings::checkKey(const QString &source, const QString &value) {
    for (QChar c : value)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            throw Error(source + QLatin1String(": the key may contain only visible ASCII characters "
                                               "(no spaces or control characters)"));
    return value;
}

Settings Settings::resolve(const QStringList &args, const QProcessEnvironment &env) {
    Settings s = buildDefaults();
    QString sources[3];
    // fromBuild looks for this prefix further down, so both texts must stay alike.
    for (int i = 0; i < 3; ++i)
        sources[i] = QLatin1String("build setting ") + QLatin1String(kOptions[i].env);

    for (int i = 0; i < 3; ++i) {
        const Option &o = kOptions[i];
        const QString name = QLatin1String(o.env);
        const QString v = env.value(name);
        if (v.isEmpty()) continue;
        s.*o.field = v;
        sources[i] = name;
    }

    for (qsizetype a = 0; a < args.size(); ++a) {
        const QString &arg = args[a];
        if (arg == QLatin1String("--")) break;
        bool inlineValue = false;
        const Option *o = optionOf(arg, &inlineValue);
        if (!o) continue;
        // Position in the table, which is also the index into sources.
        const int i = int(o - kOptions);
        const QString flag = QLatin1String("--") + QLatin1String(o->name);
        QString v;
        if (inlineValue) {
            v = arg.mid(flag.size() + 1);
        } else {
            // A next argument that begins with "--" counts as another option, not as the value. A
            // value that really starts that way has to be given in the "=" form.
            if (a + 1 >= args.size() || args[a + 1].startsWith(QLatin1String("--")))
                throw Error(flag + QLatin1String(": a value is missing"));
            v = args[++a];
        }
        s.*o->field = v;
        sources[i] = flag;
    }

    // Only the build may leave an address out (an empty variable counts as
    // unset): no content service then means the program brings its own, no
    // web site the content service's origin. An empty option is a mistake.
    const auto fromBuild = [&](int i) { return sources[i].startsWith(QLatin1String("build setting ")); };
    if (fromBuild(0) && s.apiBase.isEmpty())
        s.apiBase.clear();
    else
        s.apiBase = checkBase(sources[0], s.apiBase);
    s.apiKey = checkKey(sources[1], s.apiKey);
    if (fromBuild(2) && s.siteBase.isEmpty())
        s.siteBase = s.apiBase.isEmpty() ? QString() : originOf(s.apiBase);
    else
        s.siteBase = checkBase(sources[2], s.siteBase);
    return s;
}

QStringList Settings::stripOptions(const QStringList &args) {
    QStringList out;
    for (qsizetype a = 0; a < args.size(); ++a) {
        const QString &arg = args[a];
        if (arg == QLatin1String("--")) {
            // Includes the "--" itself, so the later parser still sees where the options end.
            out += args.mid(a);
            break;
        }
        bool inlineValue = false;
        if (!optionOf(arg, &inlineValue)) {
            out << arg;
            continue;
        }
        // Skips a value only where resolve would take one: {"prog", "--api-key", "k", "file"}
        // becomes {"prog", "file"}.
        if (!inlineValue && a + 1 < args.size() && !args[a + 1].startsWith(QLatin1String("--"))) ++a;
    }
    return out;
}

} // namespace kirondo
