// Service settings: which source wins, which addresses and keys pass, and
// that a failure names the setting without ever showing the key.
#include "core/error.h"
#include "core/settings.h"

#include <QProcessEnvironment>
#include <QtTest>

using kirondo::Error;
using kirondo::Settings;

namespace {

// As it stands this passes as a key; with a blank and more text after it, it turns into a refused
// one. The rows of keyNeverInMessages() need both.
const QString kSecret = QStringLiteral("Zq7Secret!Key0123456789");

// Builds an environment holding just the given variables. A name listed twice keeps its last
// value, because insert() replaces.
QProcessEnvironment envOf(std::initializer_list<std::pair<const char *, QString>> vars) {
    QProcessEnvironment env; // empty, not the test's own
    for (const auto &v : vars)
        env.insert(QLatin1String(v.first), v.second);
    return env;
}

// The message of the failure resolve() throws, or a null string when it passes.
QString failureOf(const QStringList &args, const QProcessEnvironment &env) {
    // Only Error counts as a refusal here. Any other exception leaves the helper and fails the
    // test that called it.
    try {
        Settings::resolve(args, env);
    } catch (const Error &e) {
        return e.message();
    }
    // Null, not merely empty: callers test isNull(), so even a failure with an empty message could
    // not pass for success.
    return {};
}

} // namespace

// Lets a data table carry a whole environment as a column. The macro has to stand at global scope,
// outside the unnamed namespace, and before the first addColumn() that uses the type.
Q_DECLARE_METATYPE(QProcessEnvironment)

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buildDefaultsPass();
    void goodBase_data();
    void goodBase();
    void badBase_data();
    void badBase();
    void key_data();
    void key();
    void precedence_data();
    void precedence();
    void failureNamesSource_data();
    void failureNamesSource();
    void keyNeverInMessages_data();
    void keyNeverInMessages();
    void stripOptions_data();
    void stripOptions();
    void currentIsReplaceable();
};

// With only a program name and an empty environment there is nothing to override, so resolve()
// must hand back the built-in values unchanged.
void TestSettings::buildDefaultsPass() {
    const Settings d = Settings::buildDefaults();
    const Settings r = Settings::resolve({QStringLiteral("kirondo")}, QProcessEnvironment());
    QCOMPARE(r.apiBase, d.apiBase);
    QCOMPARE(r.apiKey, d.apiKey);
    QCOMPARE(r.siteBase, d.siteBase);
    // The default build names no service: the program brings its own.
    QVERIFY(r.ownService());
    // An empty site address is fine as a default, although badBase() shows that an empty address
    // given as an option is refused.
    QVERIFY(r.siteBase.isEmpty());
}

void TestSettings::goodBase_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *name, const char *value, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(value) << QString::fromUtf8(expected);
    };
    row("https with path", "https://api.example.org/v2", "https://api.example.org/v2");
    row("trailing slash", "https://api.example.org/v2/", "https://api.example.org/v2");
    // All slashes at the end go, not just one, even when nothing but the host is left.
    row("several trailing slashes", "https://example.org//", "https://example.org");
    row("host only", "https://example.org", "https://example.org");
    row("port", "https://example.org:8443/v2", "https://example.org:8443/v2");
    // The scheme is matched without regard to case, but the text is returned as typed rather than
    // rewritten in lower case.
    row("upper-case scheme", "HTTPS://example.org/v2", "HTTPS://example.org/v2");
    // Blanks around an address are cut off; badBase_data() has the blank inside one, which is an
    // error. Keys are treated differently: see the leading blank in key_data().
    row("surrounding blanks", "  https://example.org/v2 ", "https://example.org/v2");
    // Plain http passes only for the local machine, in the three spellings of this and the next
    // two rows.
    row("http 127.0.0.1", "http://127.0.0.1:8080/v2", "http://127.0.0.1:8080/v2");
    row("http localhost", "http://localhost:9/v2/", "http://localhost:9/v2");
    row("http [::1]", "http://[::1]:9/v2", "http://[::1]:9/v2");
    // The colons inside the brackets belong to the host and must not be read as the start of a
    // port.
    row("https IPv6", "https://[2001:db8::1]/v2", "https://[2001:db8::1]/v2");
}

// Each value goes through checkBase() directly and then through resolve(), so the check and its
// use on an option must agree on the cleaned-up text.
void TestSettings::goodBase() {
    QFETCH(QString, value);
    QTEST(Settings::checkBase(QStringLiteral("--api-base"), value), "expected");
    // The option is the first element, with no program name before it: resolve() reads the list
    // from its very start.
    const Settings s = Settings::resolve({QStringLiteral("--site-base"), value}, QProcessEnvironment());
    QTEST(s.siteBase, "expected");
}

void TestSettings::badBase_data() {
    QTest::addColumn<QString>("value");
    auto row = [](const char *name, const char *value) { QTest::newRow(name) << QString::fromUtf8(value); };
    row("empty", "");
    row("blank", "   ");
    row("plain http remote", "http://example.org/v2");
    row("plain http 127.0.0.2", "http://127.0.0.2/v2");
    // Would slip through if the host were compared by its beginning instead of as a whole.
    row("plain http localhost lookalike", "http://localhost.example.org/v2");
    row("plain http [::2]", "http://[::2]/v2");
    row("plain http 0.0.0.0", "http://0.0.0.0/v2");
    row("ftp", "ftp://example.org/v2");
    row("file", "file:///etc/passwd");
    row("javascript", "javascript:alert(1)");
    row("no scheme", "example.org/v2");
    row("scheme-relative", "//example.org/v2");
    // Parses as an address with a path and an empty host, so the host needs a check of its own.
    row("no host", "https:///v2");
    row("scheme only", "https://");
    row("user", "https://user@example.org/v2");
    row("user and password", "https://user:pw@example.org/v2");
    // The user name is empty but the @ is there; looking only for a non-empty user would miss it.
    row("empty user", "https://@example.org/v2");
    row("query", "https://example.org/v2?x=1");
    // A bare question mark already starts a query, so a path appended to this address would end up
    // in the query and not in the path.
    row("empty query", "https://example.org/v2?");
    row("fragment", "https://example.org/v2#top");
    row("space inside", "https://example.org/v 2");
    row("newline inside", "https://example.org/v2\nX-Evil: 1");
    // Ports end at 65535.
    row("bad port", "https://example.org:99999/v2");
}

// Checks the refusal twice: once from checkBase() with a variable's name, once from resolve() with
// an option. Either way the message starts with the name of the source, a colon and a blank.
void TestSettings::badBase() {
    QFETCH(QString, value);
    try {
        Settings::checkBase(QStringLiteral("KIRONDO_API_BASE"), value);
        // Reached only if checkBase() did not throw. QFAIL leaves the function, so the option form
        // is not tried for this row.
        QFAIL("accepted");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("KIRONDO_API_BASE: ")), qPrintable(e.message()));
    }
    // With the = form, name and value are one argument; the message must still begin with the bare
    // option name, without the = or the value.
    const QString viaArgs = failureOf({QStringLiteral("--api-base=") + value}, QProcessEnvironment());
    QVERIFY2(viaArgs.startsWith(QLatin1String("--api-base: ")), qPrintable(viaArgs));
}

void TestSettings::key_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("good");
    // key() passes this as a separate empty argument after --api-key, which counts as a value that
    // was given and not as a missing one.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("token") << QStringLiteral("abcDEF123!xyz") << true;
    // 34 letters, the exclamation mark and 35 digits make 70 characters, so a length limit below
    // that would break this row.
    QTest::newRow("70 characters") << (QString(34, QLatin1Char('a')) + QLatin1Char('!') +
                                       QString(35, QLatin1Char('7')))
                                   << true;
    QTest::newRow("punctuation") << QStringLiteral("a-b_c.d~e+f/g=") << true;
    QTest::newRow("space") << QStringLiteral("abc def") << false;
    QTest::newRow("tab") << QStringLiteral("abc\tdef") << false;
    // Unlike addresses, keys are not trimmed: a blank at the edge is an error instead of being
    // dropped silently.
    QTest::newRow("leading blank") << QStringLiteral(" abcdef") << false;
    // In a header field the line break would end the key and start a new header line.
    QTest::newRow("newline (header injection)") << QStringLiteral("abc\r\nX-Evil: 1") << false;
    // DEL (0x7f) is ASCII but not printable, so testing only for codes below 0x20 or above 0x7f
    // would let it through.
    QTest::newRow("DEL") << QStringLiteral("abc\x7f") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("schlüssel") << false;
}

void TestSettings::key() {
    QFETCH(QString, key);
    QFETCH(bool, good);
    const QStringList args{QStringLiteral("kirondo"), QStringLiteral("--api-key"), key};
    const QString failure = failureOf(args, QProcessEnvironment());
    if (good) {
        QVERIFY2(failure.isNull(), qPrintable(failure));
        // failureOf() throws the settings away, so a second resolve() is needed to see that the
        // key arrives unchanged.
        QCOMPARE(Settings::resolve(args, QProcessEnvironment()).apiKey, key);
    } else {
        QVERIFY2(failure.startsWith(QLatin1String("--api-key: ")), qPrintable(failure));
    }
}

// The three settings are decided independently of each other, so each row states the expected
// value of all three, including those its arguments do not touch.
void TestSettings::precedence_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QProcessEnvironment>("env");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("siteBase");

    const Settings d = Settings::buildDefaults();
    const QString envApi = QStringLiteral("https://env.example/v2");
    const QString argApi = QStringLiteral("https://arg.example/v2");
    // The API address carries a trailing slash here while the rows expect envApi without one:
    // values from the environment are cleaned up just like options.
    const QProcessEnvironment env = envOf({{"KIRONDO_API_BASE", envApi + QLatin1Char('/')},
                                           {"KIRONDO_API_KEY", QStringLiteral("envkey")},
                                           {"KIRONDO_SITE_BASE", QStringLiteral("https://site.env")}});

    QTest::newRow("nothing: defaults") << QStringList{QStringLiteral("kirondo")} << QProcessEnvironment()
                                       << d.apiBase << d.apiKey << d.siteBase;
    QTest::newRow("environment over defaults")
        << QStringList{} << env << envApi << QStringLiteral("envkey") << QStringLiteral("https://site.env");
    // Only two of the three settings are given as options, one in each form; the site still comes
    // from the environment.
    QTest::newRow("arguments over environment")
        << QStringList{QStringLiteral("kirondo"), QStringLiteral("--api-base"), argApi,
                       QStringLiteral("--api-key=argkey")}
        << env << argApi << QStringLiteral("argkey") << QStringLiteral("https://site.env");
    QTest::newRow("arguments alone") << QStringList{QStringLiteral("--site-base=http://127.0.0.1:5000/")}
                                     << QProcessEnvironment() << d.apiBase << d.apiKey
                                     << QStringLiteral("http://127.0.0.1:5000");
    // The later option wins even though the two are written in different forms.
    QTest::newRow("last argument wins")
        << QStringList{QStringLiteral("--api-key=one"), QStringLiteral("--api-key"), QStringLiteral("two")}
        << env << envApi << QStringLiteral("two") << QStringLiteral("https://site.env");
    // Without this rule an empty KIRONDO_API_BASE would be refused as a bad address instead of
    // leaving the default in place.
    QTest::newRow("empty variable counts as unset")
        << QStringList{} << envOf({{"KIRONDO_API_BASE", QString()}, {"KIRONDO_API_KEY", QString()}})
        << d.apiBase << d.apiKey << d.siteBase;
    // The opposite of an empty variable: an empty option is a real value and overrides envkey, so
    // a run can do without the key set in the environment.
    QTest::newRow("empty key on the command line")
        << QStringList{QStringLiteral("--api-key=")} << env << envApi << QString()
        << QStringLiteral("https://site.env");
    // The address after -- is invalid on purpose: if it were read at all, resolve() would throw.
    QTest::newRow("nothing after --")
        << QStringList{QStringLiteral("--"), QStringLiteral("--api-key=late"),
                       QStringLiteral("--api-base=bad")}
        << env << envApi << QStringLiteral("envkey") << QStringLiteral("https://site.env");
    // --api-keyring starts with --api-key, so the name has to match in full up to the = sign.
    QTest::newRow("other arguments ignored")
        << QStringList{QStringLiteral("kirondo"), QStringLiteral("--verbose"),
                       QStringLiteral("--api-keyring=x"), QStringLiteral("file")}
        << env << envApi << QStringLiteral("envkey") << QStringLiteral("https://site.env");
    QTest::newRow("content service alone: the site is its origin")
        << QStringList{QStringLiteral("--api-base"), QStringLiteral("https://api.example.org:8443/v2/")}
        << QProcessEnvironment() << QStringLiteral("https://api.example.org:8443/v2") << d.apiKey
        << QStringLiteral("https://api.example.org:8443");
    // It does not work the other way round: a site alone leaves the API address empty.
    QTest::newRow("no content service: the program's own, with the site given")
        << QStringList{QStringLiteral("--site-base=https://site.example")} << QProcessEnvironment() << QString()
        << d.apiKey << QStringLiteral("https://site.example");
    // KIRONDO_API is only the beginning of known names. Its value is no valid address, so taking
    // it for one would throw.
    QTest::newRow("other variables ignored") << QStringList{} << envOf({{"KIRONDO_API", QStringLiteral("x")}})
                                             << d.apiBase << d.apiKey << d.siteBase;
}

void TestSettings::precedence() {
    QFETCH(QStringList, args);
    QFETCH(QProcessEnvironment, env);
    const Settings s = Settings::resolve(args, env);
    QTEST(s.apiBase, "apiBase");
    QTEST(s.apiKey, "apiKey");
    QTEST(s.siteBase, "siteBase");
}

void TestSettings::failureNamesSource_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QProcessEnvironment>("env");
    QTest::addColumn<QString>("prefix");

    const QProcessEnvironment badEnv = envOf({{"KIRONDO_SITE_BASE", QStringLiteral("http://example.org")}});
    QTest::newRow("variable") << QStringList{} << badEnv << QStringLiteral("KIRONDO_SITE_BASE: ");
    QTest::newRow("option with space") << QStringList{QStringLiteral("--api-base"), QStringLiteral("ftp://x")}
                                       << QProcessEnvironment() << QStringLiteral("--api-base: ");
    QTest::newRow("option with =") << QStringList{QStringLiteral("--site-base=https://x?y")}
                                   << QProcessEnvironment() << QStringLiteral("--site-base: ");
    // Both values are bad, but only the winning one is reported; an overridden variable must not
    // cause the failure.
    QTest::newRow("option overrides the bad variable, its own value is bad")
        << QStringList{QStringLiteral("--site-base=https://")} << badEnv << QStringLiteral("--site-base: ");
    QTest::newRow("missing value at the end")
        << QStringList{QStringLiteral("kirondo"), QStringLiteral("--api-key")} << QProcessEnvironment()
        << QStringLiteral("--api-key: ");
    // What follows is an option itself, so --api-base is left without a value and must be the one
    // named, not --api-key.
    QTest::newRow("missing value before an option")
        << QStringList{QStringLiteral("--api-base"), QStringLiteral("--api-key=k")} << QProcessEnvironment()
        << QStringLiteral("--api-base: ");
    QTest::newRow("key variable") << QStringList{} << envOf({{"KIRONDO_API_KEY", QStringLiteral("a b")}})
                                  << QStringLiteral("KIRONDO_API_KEY: ");
}

void TestSettings::failureNamesSource() {
    QFETCH(QStringList, args);
    QFETCH(QProcessEnvironment, env);
    QFETCH(QString, prefix);
    const QString failure = failureOf(args, env);
    QVERIFY2(failure.startsWith(prefix), qPrintable(failure));
    // A null string from failureOf() already fails the prefix check above; this one rejects a
    // message that is little more than the name.
    QVERIFY(failure.size() > prefix.size() + 5); // says what is wrong
}

// Covers the ways a key can reach a message: as the bad value itself, as a good key beside another
// failing setting, and typed in the place of an address.
void TestSettings::keyNeverInMessages_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QProcessEnvironment>("env");
    QTest::addColumn<QString>("secret");

    // The blank makes the key invalid while the part that is searched for stays intact.
    const QString badKey = kSecret + QStringLiteral(" tail");
    QTest::newRow("bad key argument")
        << QStringList{QStringLiteral("--api-key"), badKey} << QProcessEnvironment() << kSecret;
    QTest::newRow("bad key with =") << QStringList{QStringLiteral("--api-key=") + badKey}
                                    << QProcessEnvironment() << kSecret;
    QTest::newRow("bad key variable") << QStringList{} << envOf({{"KIRONDO_API_KEY", badKey}}) << kSecret;
    QTest::newRow("good key, bad base") << QStringList{QStringLiteral("--api-key=") + kSecret,
                                                       QStringLiteral("--api-base=http://example.org")}
                                        << QProcessEnvironment() << kSecret;
    // The option has no value, so the failure is about the site while a valid key is loaded.
    QTest::newRow("good key variable, bad site")
        << QStringList{QStringLiteral("--site-base")} << envOf({{"KIRONDO_API_KEY", kSecret}}) << kSecret;
    // The likely mix-up of two options: the text is no address, and the refusal must not quote it.
    QTest::newRow("key given as a base address")
        << QStringList{QStringLiteral("--api-base"), kSecret} << QProcessEnvironment() << kSecret;
    // The text searched for is what follows the line break, in case a message shows only the later
    // line of a bad key.
    const QString newlineKey = QStringLiteral("Kx9\nInjected-Header: v");
    QTest::newRow("newline key") << QStringList{QStringLiteral("--api-key=") + newlineKey}
                                 << QProcessEnvironment() << QStringLiteral("Injected-Header");
}

void TestSettings::keyNeverInMessages() {
    QFETCH(QStringList, args);
    QFETCH(QProcessEnvironment, env);
    QFETCH(QString, secret);
    const QString failure = failureOf(args, env);
    // Without this a row that passes resolve() would count as a success, since a null string
    // contains no secret.
    QVERIFY2(!failure.isNull(), "must fail");
    QVERIFY2(!failure.contains(secret), qPrintable(failure));
    // Catches a message that shortens the key and shows only its beginning.
    QVERIFY2(!failure.contains(secret.left(6)), qPrintable(failure));
}

void TestSettings::stripOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    const QString k = QStringLiteral("kirondo");
    QTest::newRow("none") << QStringList{k, QStringLiteral("-v")} << QStringList{k, QStringLiteral("-v")};
    // An option in the spaced form takes its value along, one with = goes alone; of seven
    // arguments only the program name and --help remain.
    QTest::newRow("both forms") << QStringList{k,
                                               QStringLiteral("--api-base"),
                                               QStringLiteral("https://x"),
                                               QStringLiteral("--help"),
                                               QStringLiteral("--api-key=s"),
                                               QStringLiteral("--site-base"),
                                               QStringLiteral("https://y")}
                                << QStringList{k, QStringLiteral("--help")};
    // --help is not swallowed as the value of --api-key, so the program's own parser still gets to
    // see it.
    QTest::newRow("missing value") << QStringList{k, QStringLiteral("--api-key"), QStringLiteral("--help")}
                                   << QStringList{k, QStringLiteral("--help")};
    // Stripping stops at -- just as reading does in resolve(), and the -- itself stays in the
    // list.
    QTest::newRow("after --") << QStringList{k, QStringLiteral("--"), QStringLiteral("--api-key=s")}
                              << QStringList{k, QStringLiteral("--"), QStringLiteral("--api-key=s")};
    QTest::newRow("similar names stay")
        << QStringList{k, QStringLiteral("--api-keys"), QStringLiteral("--api-base2=1")}
        << QStringList{k, QStringLiteral("--api-keys"), QStringLiteral("--api-base2=1")};
}

void TestSettings::stripOptions() {
    QFETCH(QStringList, args);
    QTEST(Settings::stripOptions(args), "expected");
    // The names come without dashes and in this order; the result does not depend on the row.
    QCOMPARE(Settings::optionNames(), (QStringList{QStringLiteral("api-base"), QStringLiteral("api-key"),
                                                   QStringLiteral("site-base")}));
}

void TestSettings::currentIsReplaceable() {
    // Holds only while nothing in this process has called setCurrent() yet, so a test that does so
    // has to restore the defaults as this one does.
    QCOMPARE(Settings::current().apiBase, Settings::buildDefaults().apiBase);
    Settings s;
    s.apiBase = QStringLiteral("http://127.0.0.1:1/v2");
    s.apiKey = QStringLiteral("k");
    s.siteBase = QStringLiteral("http://127.0.0.1:2");
    Settings::setCurrent(s);
    QCOMPARE(Settings::current().apiBase, s.apiBase);
    QCOMPARE(Settings::current().apiKey, s.apiKey);
    QCOMPARE(Settings::current().siteBase, s.siteBase);
    // The current settings are shared by the whole process; putting the defaults back keeps this
    // test from leaking into later code.
    Settings::setCurrent(Settings::buildDefaults());
}

// Runs the slots without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
