// Settings and addresses: options and environment values from the fuzzer go
// through the checks; whatever is accepted is a sound address or key, and form
// bodies decode back to their fields.
#include "core/error.h"
#include "core/net.h"
#include "core/settings.h"
#include "fuzz_support.h"

#include <QProcessEnvironment>
#include <QUrl>

using namespace kirondo;

namespace {

bool isLoopback(const QString &host) {
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

void checkBase(const QString &base) {
    const QUrl url(base, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid() && !url.isRelative(), base);
    FUZZ_CHECK(url.scheme() == u"https" || (url.scheme() == u"http" && isLoopback(url.host())), base);
    FUZZ_CHECK(!url.host().isEmpty() && url.userInfo().isEmpty(), base);
    FUZZ_CHECK(!url.hasQuery() && !url.hasFragment(), base);
    FUZZ_CHECK(!base.endsWith(u'/'), base);
    FUZZ_CHECK(base == base.trimmed(), base);
    for (const QChar c : base)
        FUZZ_CHECK(!c.isSpace() && c.category() != QChar::Other_Control, base);
    // Checking an accepted address again changes nothing.
    FUZZ_CHECK(Settings::checkBase(QStringLiteral("again"), base) == base, base);
}

void checkKey(const QString &key) {
    for (const QChar c : key)
        FUZZ_CHECK(c.unicode() >= 0x21 && c.unicode() <= 0x7e, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const QList<QByteArray> parts = fuzz::pieces(b);
    QStringList args{QStringLiteral("kirondo")};
    QProcessEnvironment env;
    const char *names[] = {"KIRONDO_API_BASE", "KIRONDO_API_KEY", "KIRONDO_SITE_BASE"};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString piece = fuzz::text(parts[i]);
        // A piece that starts with "=" sets an environment variable instead.
        if (piece.startsWith(u'=') && i < 6)
            env.insert(QLatin1String(names[i % 3]), piece.mid(1));
        else
            args << piece;
    }

    try {
        const Settings s = Settings::resolve(args, env);
        // No content service (the program's own) only when nothing named one.
        if (s.apiBase.isEmpty()) {
            FUZZ_CHECK(env.value(QStringLiteral("KIRONDO_API_BASE")).isEmpty(), QStringLiteral("api base"));
            for (const QString &a : args) {
                if (a == u"--") break;
                FUZZ_CHECK(a != u"--api-base" && !a.startsWith(QLatin1String("--api-base=")), a);
            }
            if (!s.siteBase.isEmpty()) checkBase(s.siteBase);
        } else {
            checkBase(s.apiBase);
            checkBase(s.siteBase);
            // Without a web site of its own, the content service's origin.
            if (env.value(QStringLiteral("KIRONDO_SITE_BASE")).isEmpty() &&
                !args.join(u'\n').contains(QLatin1String("--site-base")))
                FUZZ_CHECK(s.apiBase.startsWith(s.siteBase), s.siteBase);
        }
        checkKey(s.apiKey);
    } catch (const Error &e) {
        // The message names the source and never carries a key. Keys hold a
        // "!", which no message text of ours does.
        QStringList keys{env.value(QStringLiteral("KIRONDO_API_KEY"))};
        for (qsizetype i = 0; i < args.size(); ++i) {
            if (args[i] == u"--api-key" && i + 1 < args.size()) keys << args[i + 1];
            if (args[i].startsWith(QLatin1String("--api-key="))) keys << args[i].mid(10);
        }
        for (const QString &k : keys)
            if (k.contains(u'!')) FUZZ_CHECK(!e.message().contains(k), e.message());
    }

    // Stripping our options leaves nothing of them before "--".
    const QStringList rest = Settings::stripOptions(args);
    for (const QString &a : rest) {
        if (a == u"--") break;
        for (const QString &name : Settings::optionNames()) {
            FUZZ_CHECK(a != QLatin1String("--") + name, a);
            FUZZ_CHECK(!a.startsWith(QLatin1String("--") + name + u'='), a);
        }
    }

    // Form bodies: the services' decoder reads back every field as it was.
    net::FormFields fields;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        fields.append({QString::fromUtf8(parts[i]), QString::fromUtf8(parts[i + 1])});
    const QByteArray form = net::formEncode(fields);
    const QList<QByteArray> pairs = form.isEmpty() ? QList<QByteArray>() : form.split('&');
    FUZZ_CHECK(pairs.size() == fields.size(), QString::fromLatin1(form));
    for (const QByteArray &pair : pairs)
        FUZZ_CHECK(pair.contains('='), QString::fromLatin1(form));
    const FormFields decoded = formDecode(form);
    FUZZ_CHECK(decoded.size() == fields.size(), QString::fromLatin1(form));
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        FUZZ_CHECK(decoded[i].first == fields[i].first, fields[i].first);
        FUZZ_CHECK(decoded[i].second == fields[i].second, fields[i].second);
    }
    return 0;
}
