/*
 * Turns the program arguments and the environment into one checked CommandLine, and holds the help
 * text and the default index path. parseCommandLine works in stages: it declares the options, lets
 * Qt split the arguments, answers help and version, then checks one setting after another and
 * stops at the first bad one. The settings gather in a local struct that reaches the caller only
 * once the checks have passed. Nothing is printed and nothing exits here: the returned
 * ParseOutcome leaves both to the caller.
 */
#include "service/command_line.h"
#include "service/handler.h"
#include "service/updater.h"

#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <cmath>

namespace kirondo::service {

// Only puts the path together: Qt may name a folder that does not exist yet, and nothing creates
// it here. The help text shows this same path as the default of --db.
QString defaultDbPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kirondo/filmlist.sqlite");
}

// The three arg() calls at the end fill %1, %2 and %3 in that order, since each call replaces the
// lowest-numbered marker left. A new marker must keep to this order, and a percent sign followed
// by a digit in the text would be taken for a marker. Port and days come from the constants the
// code itself uses, so the help follows when they change.
QString helpText() {
    return QStringLiteral(
               "Usage: kirondo-service [OPTIONS]\n"
               "\n"
               "Serves Kirondo's content API and the web site's two addresses from the public film list\n"
               "of the MediathekView project (the programmes in the media libraries of the German-speaking\n"
               "public broadcasters), read into a local index.\n"
               "\n"
               "It listens at once and prints exactly one line to standard output when it does:\n"
               "  listening on http://ADDR:PORT\n"
               "Imports run in the background; until the first one is done (and there is no index from\n"
               "an earlier run) the content API answers 503 with {\"error\", \"importing\", \"progress\"}.\n"
               "Later imports switch over when complete; requests are answered from the previous index\n"
               "meanwhile. A downloaded list is read while it arrives. The first start imports every\n"
               "--filmlist; later starts, with an index to serve, fetch what --refresh-hours would.\n"
               "Only one service at a time uses an index: it holds FILE.lock for its whole life.\n"
               "\n"
               "Options:\n"
               "  --filmlist SRC       A film list to import: a file (xz-compressed or plain JSON) or an\n"
               "                       https:// address (plain http:// only to this machine). The first\n"
               "                       is a full list, later ones are difference lists applied on top.\n"
               "                       May be given several times. Without it the index already in --db\n"
               "                       is served.\n"
               "  --db FILE            The index file (default: %1).\n"
               "                       Beside it: FILE.sources.json (what was downloaded, for\n"
               "                       conditional requests), FILE.lock while the service runs and\n"
               "                       FILE.download while downloading. Without --filmlist, an index in\n"
               "                       a folder the service cannot write is served read-only (no views\n"
               "                       or ratings are kept).\n"
               "  --listen ADDR        Address to listen on (default: 127.0.0.1). Any other than a\n"
               "                       loopback address serves plain HTTP beyond this machine.\n"
               "  --port N             Port to listen on, 0 for any free port (default: %2).\n"
               "  --api-key KEY        The key every /v2 request must carry in its apikey header.\n"
               "                       Prefer the environment variable: a command line is visible to\n"
               "                       other users of the machine.\n"
               "  --refresh-hours H    Fetch the lists again every H hours (a decimal number). A\n"
               "                       difference list is fetched when the full list in the index was\n"
               "                       made today (UTC) after 07:00 UTC, otherwise the full list and\n"
               "                       then the difference lists. Downloads ask only for changes\n"
               "                       (If-None-Match, If-Modified-Since).\n"
               "  --workers N          Threads answering requests (default: one per core, 2 to 8).\n"
               "  --public-url URL     How clients reach this service (http:// or https://, e.g. behind a\n"
               "                       reverse proxy); item records name their pictures below it\n"
               "                       (default: http://ADDR:PORT as listened on).\n"
               "  --picture-cache-mb N Disk space for item pictures, kept in FILE.pictures beside the\n"
               "                       index, least recently used removed first; 0 keeps none on disk\n"
               "                       (default: 200). A read-only index keeps them in the XDG cache\n"
               "                       folder instead.\n"
               "  --pictures-from-loopback\n"
               "                       Fetch broadcaster pages and pictures from this machine's\n"
               "                       loopback addresses too (for test fixtures; off by default).\n"
               "  --quiet              No progress lines on standard error.\n"
               "  -h, --help           Show this help and exit.\n"
               "  -v, --version        Show the version and exit.\n"
               "\n"
               "Addresses served:\n"
               "  GET  /v2/channels, /v2/categories\n"
               "  POST /v2/popular, /v2/list, /v2/series, /v2/program, /v2/item (form fields)\n"
               "  GET  /app_config.json   the app's configuration with the About text\n"
               "  GET  /picture/ID        the item's picture (JPEG, at most 640 pixels wide), made from\n"
               "                          its broadcaster page's preview picture on first request; 404\n"
               "                          when there is none (believed for a day); no key needed\n"
               "  POST /rating            id, rate (0.5 to 5 in halves); answers a short text\n"
               "  GET  /status            {\"state\": \"importing\"|\"ready\"|\"failed\", \"entries\",\n"
               "                          \"progress\", \"list_created\", \"list_id\", \"serving\"};\n"
               "                          while an update runs also \"phase\", \"source\",\n"
               "                          \"download\": {\"done\", \"total\", \"finished\"} and\n"
               "                          \"reading\": {\"entries\", \"estimated_total\", \"done\", "
               "\"total\"}\n"
               "                          (bytes; -1 when unknown); after a failed one \"error\",\n"
               "                          \"error_kind\" (network, http, format, disk, other) and for\n"
               "                          http \"http_status\"; when the lists served left entries\n"
               "                          out \"skipped\": {\"total\", \"by_reason\", \"first_entries\"}\n"
               "  POST /v2/popular        the channel's newest full-length broadcasts of the last %3\n"
               "                          days, none dated ahead, without audio-described or signed\n"
               "                          versions\n"
               "Request bodies over 64 KiB are refused.\n"
               "\n"
               "Environment:\n"
               "  KIRONDO_SERVICE_API_KEY  the API key, when --api-key is not given\n"
               "  XDG_DATA_HOME            folder of the default index file\n"
               "\n"
               "The full list: https://liste.mediathekview.de/Filmliste-akt.xz\n"
               "Its difference list: https://liste.mediathekview.de/Filmliste-diff.xz\n"
               "\n"
               "Exit status:\n"
               "  0  ended normally (--help, --version)\n"
               "  1  cannot listen, or no index to serve and nothing to import\n"
               "  2  bad options or settings\n"
               "  3  another kirondo-service uses the index (--db); nothing was started\n"
               "The service runs until it is stopped by SIGTERM, SIGINT or SIGHUP. It then aborts a\n"
               "download, stops an import (the index stays as it was), removes its files and exits 0.\n")
        .arg(defaultDbPath())
        .arg(kDefaultPort)
        .arg(Handler::kPopularDays);
}

// *out is written only when the outcome is run, *message only when it is error; for help and
// version both stay untouched. An option the parser does not know is an error even beside --help,
// but --help wins over a bad value: "--help --port x" shows the help.
ParseOutcome parseCommandLine(const QStringList &args, const QProcessEnvironment &env, CommandLine *out,
                              QString *message) {
    QCommandLineParser parser;
    // With this mode "-port 80" means the same as "--port 80". Qt's default would read "-port" as
    // the four short options p, o, r and t. The price is that short flags cannot be joined: "-hv"
    // is one unknown option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Declared by hand, without descriptions, because helpText() is written out in full and Qt's
    // generated help is not used.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    // The third argument, a value name, is what makes an option take a value. Options declared
    // without one, such as --quiet, are plain flags.
    const QCommandLineOption filmlist(QStringLiteral("filmlist"), {}, QStringLiteral("SRC"));
    const QCommandLineOption db(QStringLiteral("db"), {}, QStringLiteral("FILE"));
    const QCommandLineOption listen(QStringLiteral("listen"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("N"));
    const QCommandLineOption key(QStringLiteral("api-key"), {}, QStringLiteral("KEY"));
    const QCommandLineOption refresh(QStringLiteral("refresh-hours"), {}, QStringLiteral("H"));
    const QCommandLineOption workers(QStringLiteral("workers"), {}, QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption publicUrl(QStringLiteral("public-url"), {}, QStringLiteral("URL"));
    const QCommandLineOption pictureCache(QStringLiteral("picture-cache-mb"), {}, QStringLiteral("N"));
    const QCommandLineOption picturesFromLoopback(QStringLiteral("pictures-from-loopback"));
    parser.addOptions({help, version, filmlist, db, listen, port, key, refresh, workers, quiet, publicUrl,
                       pictureCache, picturesFromLoopback});

    // Sets the message and yields the outcome in one expression, so each check below can fail with
    // a single return.
    auto error = [message](const QString &text) {
        *message = text;
        return ParseOutcome::error;
    };
    // parse() only reports a failure, where QCommandLineParser::process() would print and end the
    // process itself. It skips the first element of args as the program name.
    if (!parser.parse(args)) return error(parser.errorText());
    if (parser.isSet(help)) return ParseOutcome::help;
    if (parser.isSet(version)) return ParseOutcome::version;
    // A bare argument is refused rather than ignored, so a film list given without --filmlist does
    // not go unnoticed.
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument: %1 (film lists come with --filmlist)")
                         .arg(parser.positionalArguments().first()));

    CommandLine cl;
    // values() keeps the order of the command line, which matters: the first list is the full one
    // and later ones are applied on top of it. Without the option the list is empty and the loop
    // does nothing.
    cl.sources = parser.values(filmlist);
    for (const QString &src : cl.sources) {
        if (src.isEmpty()) return error(QStringLiteral("--filmlist needs a file or an https:// address"));
        // Only a failure counts here. Whether the source is remote or a file is not kept, so both
        // answers pass.
        if (const Result<bool> remote = isRemoteSource(src); !remote)
            return error(QStringLiteral("--filmlist ") + remote.error());
    }

    // isSet() tells a missing --db, which gets the default, from an empty one, which must fail
    // below instead of silently falling back.
    cl.dbPath = parser.isSet(db) ? parser.value(db) : defaultDbPath();
    if (cl.dbPath.isEmpty()) return error(QStringLiteral("--db needs a file name"));

    // setAddress() takes literal IP addresses and looks up no names, so "localhost" needs its own
    // case. It stands for the IPv4 loopback address, not for ::1.
    const QString addr = parser.isSet(listen) ? parser.value(listen) : QStringLiteral("127.0.0.1");
    if (addr.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        cl.address = QHostAddress::LocalHost;
    else if (!cl.address.setAddress(addr))
        return error(QStringLiteral("--listen: %1 is no IP address").arg(addr));
    if (!cl.address.isLoopback())
        cl.warning =
            QStringLiteral("listening on %1: the service is reachable beyond this machine, over plain HTTP")
                .arg(addr);

    // Starts as true so that the default port, which needs no conversion, passes the check below.
    // The later conversions set it anew before it is read.
    bool ok = true;
    const uint p = parser.isSet(port) ? parser.value(port).toUInt(&ok) : kDefaultPort;
    // The range must be checked before the cast to 16 bits, where 65536 would turn into 0, which
    // means any free port. toUInt() already refuses a minus sign.
    if (!ok || p > 65535) return error(QStringLiteral("--port must be a number from 0 to 65535"));
    cl.port = quint16(p);

    // An --api-key that is given but empty does not fall back to the environment; it ends in the
    // error for a missing key.
    QString keyText =
        parser.isSet(key) ? parser.value(key) : env.value(QStringLiteral("KIRONDO_SERVICE_API_KEY"));
    // Lets the messages below name where the key came from without repeating the key.
    const QString keySource =
        parser.isSet(key) ? QStringLiteral("--api-key") : QStringLiteral("KIRONDO_SERVICE_API_KEY");
    if (keyText.isEmpty())
        return error(QStringLiteral("no API key: set KIRONDO_SERVICE_API_KEY (or give --api-key)"));
    if (keyText.size() > 1024) return error(keySource + QStringLiteral(": the key is too long"));
    // Leaves 0x21 to 0x7E. The key has to arrive unchanged in a request header, where blanks at
    // the ends are stripped. It also means toLatin1() below loses nothing.
    for (const QChar c : keyText)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return error(keySource + QStringLiteral(": the key must be printable ASCII without blanks"));
    cl.apiKey = keyText.toLatin1();

    if (parser.isSet(refresh)) {
        const double h = parser.value(refresh).toDouble(&ok);
        if (!ok || !std::isfinite(h) || h <= 0 || h > 24 * 366)
            return error(QStringLiteral("--refresh-hours must be a number of hours above 0"));
        // Refreshing fetches the given lists again, so without any there would be nothing to
        // fetch.
        if (cl.sources.isEmpty()) return error(QStringLiteral("--refresh-hours needs --filmlist"));
        cl.refreshHours = h;
    }
    // Without the option workers stays 0. As 0 is refused here, that value can only mean that
    // nothing was chosen.
    if (parser.isSet(workers)) {
        const int n = parser.value(workers).toInt(&ok);
        if (!ok || n < 1 || n > 64) return error(QStringLiteral("--workers must be a number from 1 to 64"));
        cl.workers = n;
    }
    if (parser.isSet(publicUrl)) {
        QString url = parser.value(publicUrl).trimmed();
        // Picture addresses are built below this one, so slashes at the end go first: a path of
        // "/films//" becomes "/films". An input of only a scheme and slashes loses them too and
        // then fails for want of a host.
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        // Strict mode reports malformed characters as invalid, where Qt's default mode would try
        // to correct them.
        const QUrl u(url, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        // A path is allowed, for a service behind a reverse proxy. A query or fragment is not,
        // since nothing could be appended as a path after it, and user info would be handed to
        // clients in the item records.
        if (!u.isValid() || u.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.hasQuery() ||
            u.hasFragment() || !u.userInfo().isEmpty())
            return error(QStringLiteral("--public-url must be an http:// or https:// address"));
        cl.publicUrl = url;
    }
    if (parser.isSet(pictureCache)) {
        const int mb = parser.value(pictureCache).toInt(&ok);
        // 0 is a valid choice here, unlike for --workers. The upper bound of 1048576 MB is 2 to
        // the power of 40 bytes, so a size in bytes needs a 64-bit type. Without the option the
        // struct's own default stays.
        if (!ok || mb < 0 || mb > 1024 * 1024)
            return error(QStringLiteral("--picture-cache-mb must be a number of megabytes from 0"));
        cl.pictureCacheMb = mb;
    }
    cl.picturesFromLoopback = parser.isSet(picturesFromLoopback);
    cl.quiet = parser.isSet(quiet);
    *out = cl;
    return ParseOutcome::run;
}

} // namespace kirondo::service
