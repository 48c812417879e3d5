// kirondo-service as a program, on generated film lists, through Kirondo's own
// client: its command line, every operation and the item record, paging,
// categories, views and ratings and ids across a difference import, 503 until
// the first import is done, answers from the old index during a later one,
// and conditional downloads.
#include "../core/task_outcome.h"
#include "core/api.h"
#include "core/settings.h"
#include "filmlist/film_index.h"
#include "service_process.h"
#include "support/http_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kirondo;
using kirondo::test::HttpFixture;
using kirondo::test::runTask;
using kirondo::test::ServiceProcess;

namespace {

const QByteArray kKey = "Zx9Key0For1The2Service3Tests4OnLoopback5Only6With7One8Bang!abcdefghijk";

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<qint64> ids(const Json &results) {
    QList<qint64> out;
    for (const auto &r : results)
        out.append(r["id"].get<qint64>());
    return out;
}

} // namespace

class TestServiceProcess : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_full;
    QString m_diff;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void useService(const ServiceProcess &service, const QByteArray &key = kKey) {
        Settings s;
        s.apiBase = service.base() + QStringLiteral("/v2");
        s.apiKey = QString::fromLatin1(key);
        s.siteBase = service.base();
        Settings::setCurrent(s);
        Api::clearCacheForTesting();
    }

    static bool generate(const QStringList &args) {
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gen.start(test::generatorPath(), args);
        return gen.waitForFinished(300000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
    }

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run runService(const QStringList &args, const QByteArray &envKey) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KIRONDO_SERVICE_API_KEY"));
        if (!envKey.isEmpty())
            env.insert(QStringLiteral("KIRONDO_SERVICE_API_KEY"), QString::fromLatin1(envKey));
        p.setProcessEnvironment(env);
        p.start(test::servicePath(), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_full = path(QStringLiteral("full.xz"));
        m_diff = path(QStringLiteral("diff.json"));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QVERIFY(generate({"--entries", "20000", "--seed", "5", "--today", today, "--xz", m_full}));
        QVERIFY(generate({"--entries", "20000", "--seed", "5", "--today", today, "--diff", m_diff}));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("envKey");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QByteArray key = kKey;
        QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << "Exit status:";
        QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << "kirondo-service ";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << key << 2 << "bogus";
        QTest::newRow("no key") << QStringList{"--db", path(QStringLiteral("none/x.sqlite"))} << QByteArray()
                                << 2 << "no API key";
        QTest::newRow("key with blank")
            << QStringList{"--api-key", "a b"} << QByteArray() << 2 << "printable ASCII";
        QTest::newRow("port") << QStringList{"--port", "70000"} << key << 2 << "--port";
        QTest::newRow("plain http elsewhere")
            << QStringList{"--filmlist", "http://liste.example/Filmliste-akt.xz"} << key << 2 << "only https";
        QTest::newRow("other scheme")
            << QStringList{"--filmlist", "ftp://liste.example/x.xz"} << key << 2 << "not a file";
        QTest::newRow("refresh without list")
            << QStringList{"--refresh-hours", "2"} << key << 2 << "--filmlist";
        QTest::newRow("refresh zero")
            << QStringList{"--filmlist", "x.xz", "--refresh-hours", "0"} << key << 2 << "--refresh-hours";
        QTest::newRow("listen") << QStringList{"--listen", "nirgendwo"} << key << 2 << "--listen";
        QTest::newRow("public address not http")
            << QStringList{"--public-url", "ftp://kirondo.example"} << key << 2 << "--public-url";
        QTest::newRow("public address without host")
            << QStringList{"--public-url", "https://"} << key << 2 << "--public-url";
        QTest::newRow("picture cache negative")
            << QStringList{"--picture-cache-mb", "-1"} << key << 2 << "--picture-cache-mb";
        QTest::newRow("positional") << QStringList{"list.xz"} << key << 2 << "--filmlist";
        QTest::newRow("nothing to serve")
            << QStringList{"--db", path(QStringLiteral("none/x.sqlite"))} << key << 1 << "no index";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, envKey);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        const Run r = runService(args, envKey);
        QCOMPARE(r.exitCode, exitCode);
        const QString text = QString::fromUtf8(exitCode == 0 ? r.out : r.err);
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY(!r.out.contains(kKey) && !r.err.contains(kKey));
    }

    void helpIsComplete() {
        const QString help = QString::fromUtf8(runService({"--help"}, {}).out);
        for (const char *word : {"--filmlist",
                                 "--db",
                                 "--listen",
                                 "--port",
                                 "--api-key",
                                 "--refresh-hours",
                                 "--workers",
                                 "--public-url",
                                 "--picture-cache-mb",
                                 "--pictures-from-loopback",
                                 "/picture/ID",
                                 "--quiet",
                                 "--help",
                                 "--version",
                                 "KIRONDO_SERVICE_API_KEY",
                                 "XDG_DATA_HOME",
                                 ".sources.json",
                                 "Exit status:",
                                 "Filmliste-akt.xz",
                                 "FILE.lock",
                                 "error_kind",
                                 "estimated_total",
                                 "SIGHUP",
                                 "  3  "})
            QVERIFY2(help.contains(QLatin1String(word)), word);
    }

    void keyFromTheCommandLineIsNeverPrinted() {
        ServiceProcess service;
        QVERIFY(service.start(
            {"--db", path("k.sqlite"), "--filmlist", m_full, "--api-key", QString::fromLatin1(kKey)},
            "other"));
        QVERIFY(service.waitReady());
        useService(service);
        QVERIFY(runTask(Api::channels()).ok()); // the command line's key wins over the environment's
        service.stop();
        QVERIFY(!service.standardOutput().contains(kKey) && !service.standardError().contains(kKey));
        QCOMPARE(service.standardOutput().count('\n'), 1);
    }

    void publicUrlNamesThePictures() {
        ServiceProcess service;
        QVERIFY(service.start({"--db", path("public.sqlite"), "--filmlist", m_full, "--public-url",
                               "https://kirondo.example/dienst/"},
                              kKey));
        QVERIFY(service.waitReady());
        useService(service);
        const auto page = runTask(Api::search(QStringLiteral("Krimi"), 1));
        QVERIFY(page.ok());
        int named = 0;
        for (const auto &r : (*page.value)["results"]) {
            if (!r.contains("thumbnail")) continue;
            ++named;
            QCOMPARE(QString::fromStdString(r["thumbnail"].get<std::string>()),
                     QStringLiteral("https://kirondo.example/dienst/picture/%1").arg(r["id"].get<qint64>()));
        }
        QVERIFY(named > 0);
    }

    void picturesFromBroadcasterPagesOnThisMachine_data() {
        QTest::addColumn<bool>("fromLoopback");
        QTest::newRow("loopback let through") << true;
        QTest::newRow("loopback refused (the default)") << false;
    }

    void picturesFromBroadcasterPagesOnThisMachine() {
        QFETCH(bool, fromLoopback);
        QImage picture(1000, 500, QImage::Format_RGB32);
        picture.fill(QColor(20, 120, 160));
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(picture.save(&buffer, "PNG"));
        }
        test::HttpFixture pages;
        QVERIFY(pages.listen());
        pages.setHandler([png](const test::RecordedRequest &r) {
            test::Response answer;
            if (r.path == "/bild.png") {
                answer.headers = {{"Content-Type", "image/png"}};
                answer.body = png;
            } else {
                answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
                answer.body = "<html><head><meta property=\"og:image\" content=\"/bild.png\"></head></html>";
            }
            return answer;
        });
        const QString name = fromLoopback ? QStringLiteral("pages-on") : QStringLiteral("pages-off");
        const QString list = path(name + QStringLiteral(".json"));
        QVERIFY(generate({"--entries", "300", "--seed", "9", "--site-base", pages.baseUrl(), list}));
        QStringList args{"--db", path(name + QStringLiteral(".sqlite")), "--filmlist", list};
        if (fromLoopback) args << QStringLiteral("--pictures-from-loopback");
        ServiceProcess service;
        QVERIFY(service.start(args, kKey));
        QVERIFY(service.waitReady());
        useService(service);
        const auto page = runTask(Api::search(QStringLiteral("Tatort"), 1));
        QVERIFY(page.ok());
        QVERIFY(!(*page.value)["results"].empty());
        const Json first = (*page.value)["results"][0];
        const QString thumbnail = QString::fromStdString(first.value("thumbnail", std::string()));
        QCOMPARE(thumbnail, service.base() + QStringLiteral("/picture/%1").arg(first["id"].get<qint64>()));

        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(thumbnail)));
        QVERIFY(test::spinUntil([reply] { return reply->isFinished(); }, 15000));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        if (!fromLoopback) {
            QCOMPARE(status, 404);
            QCOMPARE(pages.requests().size(), 0);
            return;
        }
        QCOMPARE(status, 200);
        QCOMPARE(QImage::fromData(body, "JPEG").size(), QSize(640, 320));
        QVERIFY(QFile::exists(
            path(name + QStringLiteral(".sqlite.pictures/%1.jpg").arg(first["id"].get<qint64>()))));
        QCOMPARE(pages.countRequests("/bild.png"), 1);
    }

    void everyOperationOnAGeneratedList() {
        ServiceProcess service;
        QVERIFY(service.start({"--db", path("ops.sqlite"), "--filmlist", m_full}, kKey));
        QVERIFY(service.waitReady());
        const Json status = service.status();
        QCOMPARE(status["entries"].get<qint64>(), qint64(20032));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromStdString(status["list_id"].get<std::string>()))
                    .hasMatch());
        useService(service);

        const auto channels = runTask(Api::channels());
        QVERIFY(channels.ok());
        QVERIFY(channels.value->size() > 10);
        for (std::size_t i = 1; i < channels.value->size(); ++i)
            QVERIFY(QString::fromStdString((*channels.value)[i - 1]["name"].get<std::string>())
                        .compare(QString::fromStdString((*channels.value)[i]["name"].get<std::string>()),
                                 Qt::CaseInsensitive) <= 0);

        // Every category finds something.
        const auto categories = runTask(Api::categories());
        QVERIFY(categories.ok());
        QCOMPARE(categories.value->size(), std::size_t(16));
        for (const auto &c : *categories.value) {
            const QString name = QString::fromStdString(c["name"].get<std::string>());
            const auto found = runTask(Api::search(name, 1));
            QVERIFY(found.ok());
            QVERIFY2(!(*found.value)["results"].empty(), qPrintable(name));
        }

        // Paging: 50 a page, no entry twice, newest first.
        const auto p1 = runTask(Api::search(QStringLiteral("tatort"), 1));
        QVERIFY(p1.ok());
        const int pages = (*p1.value)["pages"].get<int>();
        QVERIFY(pages >= 2);
        QCOMPARE((*p1.value)["results"].size(), std::size_t(50));
        const auto p2 = runTask(Api::search(QStringLiteral("tatort"), 2));
        QSet<qint64> seen;
        for (qint64 id : ids((*p1.value)["results"]) + ids((*p2.value)["results"])) {
            QVERIFY(!seen.contains(id));
            seen.insert(id);
        }
        const auto last = runTask(Api::search(QStringLiteral("tatort"), pages));
        QVERIFY(!(*last.value)["results"].empty() && (*last.value)["results"].size() <= 50);
        QVERIFY(runTask(Api::search(QStringLiteral("tatort"), pages + 1)).value->at("results").empty());

        // The full record of one result.
        const Json first = (*p1.value)["results"][0];
        const qint64 id = first["id"].get<qint64>();
        const auto item = runTask(Api::item(id));
        QVERIFY(item.ok());
        const Json &r = *item.value;
        for (const char *key :
             {"id", "title", "series_title", "series_id", "channel", "excerpt", "links_media"})
            QVERIFY2(r.contains(key), key);
        QVERIFY(!r.contains("hits"));
        QCOMPARE(r["id"].get<qint64>(), id);
        QVERIFY(r["id"].is_number_integer() && r["channel"].is_number_integer() &&
                r["series_id"].is_string());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(r["date"].get<std::string>()))
                    .hasMatch());
        QVERIFY(!r.contains("rating"));

        // Every link of every result on the first pages is a video file.
        for (const Json &page : {*p1.value, *p2.value}) {
            for (const auto &res : page["results"]) {
                const auto full = runTask(Api::item(res["id"].get<qint64>()));
                const Json &links = (*full.value)["links_media"];
                QVERIFY(links.size() % 2 == 0);
                for (std::size_t k = 1; k < links.size(); k += 2) {
                    const QString url = QString::fromStdString(links[k].get<std::string>());
                    const QString label = QString::fromStdString(links[k - 1].get<std::string>());
                    QVERIFY2(url.startsWith(QLatin1String("https://")) ||
                                 url.startsWith(QLatin1String("http://")),
                             qPrintable(url));
                    QVERIFY2(!url.endsWith(QLatin1String(".mp3")), qPrintable(url));
                    // A playlist only as a stream quality, marked as one.
                    QVERIFY2(url.contains(QLatin1String(".m3u8")) ==
                                 label.endsWith(QLatin1String("(Stream)")),
                             qPrintable(label + QLatin1Char(' ') + url));
                }
                const QString site =
                    QString::fromStdString((*full.value).value("link_mediathek", std::string()));
                QVERIFY(site.isEmpty() || site.startsWith(QLatin1String("http")));
                // A page gives a picture address of the service's own; no page, no picture.
                const QString thumbnail =
                    QString::fromStdString((*full.value).value("thumbnail", std::string()));
                QCOMPARE(thumbnail.isEmpty(), site.isEmpty());
                if (!thumbnail.isEmpty())
                    QCOMPARE(thumbnail, QStringLiteral("http://127.0.0.1:%1/picture/%2")
                                            .arg(service.port())
                                            .arg((*full.value)["id"].get<qint64>()));
            }
        }

        // Series of the item's channel, and that series' episodes.
        const qint64 channel = r["channel"].get<qint64>();
        const auto series = runTask(Api::series(channel));
        QVERIFY(series.ok());
        QVERIFY(!series.value->empty());
        const QString seriesId = QString::fromStdString(r["series_id"].get<std::string>());
        bool listed = false;
        for (const auto &s : *series.value)
            listed = listed || s["id"].get<std::string>() == seriesId.toStdString();
        QVERIFY(listed);
        const auto episodes = runTask(Api::seriesItems(seriesId, 1));
        QVERIFY(episodes.ok());
        QVERIFY(!(*episodes.value)["results"].empty());
        for (const auto &e : (*episodes.value)["results"])
            QCOMPARE(QString::fromStdString(e["series_id"].get<std::string>()), seriesId);

        // The programme of the item's day, by time, all of that day.
        const QString dayText = QString::fromStdString(r["date"].get<std::string>()).left(10);
        const auto day = runTask(Api::program(channel, QDate::fromString(dayText, Qt::ISODate)));
        QVERIFY(day.ok());
        QVERIFY(ids((*day.value)["results"]).contains(id));
        QString previous;
        for (const auto &e : (*day.value)["results"]) {
            const QString date = QString::fromStdString(e["date"].get<std::string>());
            QVERIFY(date.startsWith(dayText));
            QVERIFY(previous <= date);
            previous = date;
        }

        // Popular: the channel's full-length broadcasts of the last week, newest
        // first, none dated after now (the list has entries later today), no livestreams.
        const auto popular = runTask(Api::popular(channel));
        QVERIFY(popular.ok());
        QVERIFY(!popular.value->empty() && popular.value->size() <= 50);
        const QString nowLocal = QDateTime::currentDateTime()
                                     .toTimeZone(QTimeZone("Europe/Berlin"))
                                     .toString(Qt::ISODate)
                                     .left(19);
        const QString weekAgo = QDateTime::currentDateTime()
                                    .addDays(-7)
                                    .toTimeZone(QTimeZone("Europe/Berlin"))
                                    .toString(Qt::ISODate)
                                    .left(19);
        QString newer = nowLocal;
        for (const auto &e : *popular.value) {
            const QString date = QString::fromStdString(e["date"].get<std::string>());
            QVERIFY2(date <= newer && date >= weekAgo, qPrintable(date));
            newer = date;
            QVERIFY(e["series_title"].get<std::string>() != "Livestream");
            QVERIFY(e["duration"].get<int>() >= 300);
            QCOMPARE(e["channel"].get<qint64>(), channel);
        }

        // The About text names the list.
        QNetworkAccessManager nam;
        QNetworkReply *cfg =
            nam.get(QNetworkRequest(QUrl(service.base() + QStringLiteral("/app_config.json"))));
        QVERIFY(test::spinUntil([cfg] { return cfg->isFinished(); }, 10000));
        const Json config = Json::parse(cfg->readAll().toStdString());
        delete cfg;
        const QString about = QString::fromStdString(config["about_html"].get<std::string>());
        QVERIFY(about.contains(QStringLiteral("MediathekView")));
        QVERIFY(about.contains(QStringLiteral("20.032")));
        QVERIFY(about.contains(QString::fromStdString(status["list_created"].get<std::string>())));

        // A few bad requests against the real index: short messages, never SQL.
        for (const auto &[body, code] : {std::pair{QByteArray("operation=search&query=a&page=0"), 400},
                                         {QByteArray("operation=search&query=%22%27%29(&page=1"), 200},
                                         {QByteArray("operation=series&query=%27;DROP&page=1"), 200}}) {
            QNetworkRequest req{QUrl(service.base() + QStringLiteral("/v2/list"))};
            req.setRawHeader("apikey", kKey);
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply *reply = nam.post(req, body);
            QVERIFY(test::spinUntil([reply] { return reply->isFinished(); }, 10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), code);
            QVERIFY(!reply->readAll().contains("SQL"));
            delete reply;
        }
        useService(service, "falsch");
        QCOMPARE(runTask(Api::channels()).error.value_or(QString()), QStringLiteral("HTTP 401"));
    }

    void viewsRatingsAndIdsSurviveADifferenceImport() {
        const QString db = path(QStringLiteral("keep.sqlite"));
        QList<Json> before;
        qint64 rated = 0;
        {
            ServiceProcess service;
            QVERIFY(service.start({"--db", db, "--filmlist", m_full}, kKey));
            QVERIFY(service.waitReady());
            useService(service);
            const auto page = runTask(Api::search(QStringLiteral("Krimi"), 2));
            QVERIFY(page.ok());
            for (const auto &r : (*page.value)["results"])
                before.append(r);
            QVERIFY(before.size() > 10);
            rated = before[0]["id"].get<qint64>();
            QVERIFY(runTask(Api::item(rated)).ok());
            QCOMPARE(*runTask(Api::rate(rated, 4.0)).value,
                     QStringLiteral("Danke für deine Bewertung! Im Schnitt jetzt 4,0 von 5 Sternen."));
            QCOMPARE(*runTask(Api::rate(rated, 5.0)).value,
                     QStringLiteral("Danke für deine Bewertung! Im Schnitt jetzt 4,5 von 5 Sternen."));
            QVERIFY(runTask(Api::rate(rated, 5.5)).value->startsWith(QStringLiteral("Bitte")));
        }
        ServiceProcess service;
        QVERIFY(service.start({"--db", db, "--filmlist", m_full, "--filmlist", m_diff}, kKey));
        QVERIFY(service.waitReady());
        QVERIFY(service.status()["entries"].get<qint64>() > 20032);
        useService(service);
        int same = 0;
        for (const Json &old : before.mid(1)) { // the rated one is opened only once below
            Api::clearCacheForTesting();
            const auto now = runTask(Api::item(old["id"].get<qint64>()));
            if (!now.ok()) continue; // replaced by the difference list under a new identity
            QCOMPARE((*now.value)["channel"], old["channel"]);
            QCOMPARE((*now.value)["series_id"], old["series_id"]);
            if ((*now.value)["title"] == old["title"]) ++same;
        }
        QVERIFY2(same > int(before.size() - 1) / 2, qPrintable(QString::number(same)));
        Api::clearCacheForTesting();
        const auto kept = runTask(Api::item(rated));
        QVERIFY(kept.ok());
        QCOMPARE(QString::fromStdString((*kept.value)["rating"].dump()), QStringLiteral("4.5"));
    }

    void unavailableUntilImportedThenOldIndexDuringALaterOne() {
        const QByteArray list = readFile(m_full);
        QVERIFY(!list.isEmpty());
        HttpFixture origin;
        QVERIFY(origin.listen());
        // The list trickles in ten pieces over about three seconds.
        auto slow = [&list](const QByteArray &etag) {
            test::Response r;
            r.headers = {{"Content-Type", "application/x-xz"},
                         {"ETag", etag},
                         {"Last-Modified", "Wed, 16 Dec 2026 05:12:00 GMT"}};
            const qsizetype piece = list.size() / 10 + 1;
            for (qsizetype at = 0; at < list.size(); at += piece)
                r.chunks.append({list.mid(at, piece), 300});
            return r;
        };
        const QString url = origin.baseUrl() + QStringLiteral("/Filmliste-akt.xz");
        const QString db = path(QStringLiteral("remote.sqlite"));

        origin.route("GET", "/Filmliste-akt.xz", slow("\"v1\""));
        {
            ServiceProcess service;
            QVERIFY(service.start({"--db", db, "--filmlist", url}, kKey));
            useService(service);
            QCOMPARE(service.state(), std::string("importing"));
            QCOMPARE(runTask(Api::channels()).error.value_or(QString()), QStringLiteral("HTTP 503"));
            QCOMPARE(service.status()["serving"], Json(false));
            QVERIFY(service.waitReady());
            Api::clearCacheForTesting();
            QVERIFY(runTask(Api::channels()).ok());
            QVERIFY(QFile::exists(db + QStringLiteral(".sources.json")));
            QVERIFY(!QFile::exists(db + QStringLiteral(".download")));
        }
        QCOMPARE(origin.countRequests("/Filmliste-akt.xz"), 1);
        QVERIFY(!origin.requests().first().headers.contains("if-none-match"));

        // Started again: it serves the index it has while the list comes anew.
        origin.route("GET", "/Filmliste-akt.xz", slow("\"v2\""));
        {
            ServiceProcess service;
            QVERIFY(service.start({"--db", db, "--filmlist", url}, kKey));
            useService(service);
            QVERIFY(test::spinUntil(
                [&] { return service.status().value("phase", std::string()) == "download"; }, 10000));
            const auto during = runTask(Api::channels());
            QVERIFY2(during.ok(), qPrintable(during.error.value_or(QString())));
            QCOMPARE(service.state(), std::string("importing"));
            QVERIFY(service.waitReady());
        }
        QCOMPARE(origin.countRequests("/Filmliste-akt.xz"), 2);
        QCOMPARE(origin.requests().last().headers.value("if-none-match"), QByteArray("\"v1\""));
        QCOMPARE(origin.requests().last().headers.value("if-modified-since"),
                 QByteArray("Wed, 16 Dec 2026 05:12:00 GMT"));

        // Unchanged: nothing to import.
        test::Response notModified;
        notModified.status = 304;
        origin.route("GET", "/Filmliste-akt.xz", notModified);
        ServiceProcess service;
        QVERIFY(service.start({"--db", db, "--filmlist", url}, kKey));
        QVERIFY(service.waitReady(20000));
        QCOMPARE(origin.requests().last().headers.value("if-none-match"), QByteArray("\"v2\""));
        QCOMPARE(service.status()["entries"].get<qint64>(), qint64(20032));
        QVERIFY(service.standardError().contains("has not changed"));
    }

    void brokenDownloadKeepsTheIndex() {
        const QString db = path(QStringLiteral("broken.sqlite"));
        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response cut;
        cut.body = readFile(m_full).left(5000);
        cut.announcedLength = 100000;
        cut.dropAfterBody = true;
        origin.route("GET", "/list.xz", cut);
        ServiceProcess service;
        QVERIFY(service.start(
            {"--db", db, "--filmlist", m_full, "--filmlist", origin.baseUrl() + QStringLiteral("/list.xz")},
            kKey));
        QVERIFY(!service.waitReady());
        const Json status = service.status();
        QCOMPARE(status["state"], Json("failed"));
        QCOMPARE(status["serving"], Json(true)); // the full list from the file is served
        QVERIFY(!status["error"].get<std::string>().empty());
        useService(service);
        QVERIFY(runTask(Api::channels()).ok());
    }

    void statusAndLogHoldNoCredentialsOrFolders_data() {
        QTest::addColumn<bool>("remote");
        QTest::newRow("address with user and password") << true;
        QTest::newRow("file in a folder") << false;
    }
    void statusAndLogHoldNoCredentialsOrFolders() {
        QFETCH(bool, remote);
        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response missing;
        missing.status = 404;
        missing.body = "weg";
        origin.route("GET", "/list.xz", missing);
        const QString folder = path(QStringLiteral("geheimer-ordner"));
        const QString source =
            remote ? QStringLiteral("http://nutzer:Geheim42@127.0.0.1:%1/list.xz").arg(origin.port())
                   : folder + QStringLiteral("/fehlt.json");
        ServiceProcess service;
        QVERIFY(
            service.start({"--db", folder + QStringLiteral("/index.sqlite"), "--filmlist", source}, kKey));
        QVERIFY(!service.waitReady());
        const QString error = QString::fromStdString(service.status()["error"].get<std::string>());
        service.stop();
        const QString log = QString::fromUtf8(service.standardError());
        QVERIFY2(!error.contains(QLatin1String("Geheim42")) && !error.contains(QLatin1String("nutzer")),
                 qPrintable(error));
        QVERIFY2(!log.contains(QLatin1String("Geheim42")), qPrintable(log));
        QVERIFY2(!error.contains(QLatin1String("geheimer-ordner")) && !error.contains(m_dir.path()),
                 qPrintable(error));
        // Still says which list failed.
        QVERIFY2(error.contains(remote ? QStringLiteral("127.0.0.1:%1/list.xz").arg(origin.port())
                                       : QStringLiteral("fehlt.json")),
                 qPrintable(error));
        if (remote) QVERIFY(log.contains(QLatin1String("http://127.0.0.1")));
    }

    void foreignDbFileIsRefused() {
        const QString db = path(QStringLiteral("notizen.txt"));
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Einkaufsliste: Milch, Brot\n");
        f.close();
        const Run run = runService({"--port", "0", "--db", db, "--filmlist", m_full}, kKey);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(db.toUtf8()), run.err.constData());
        QCOMPARE(readFile(db), QByteArray("Einkaufsliste: Milch, Brot\n"));
    }

    void oneServicePerIndex() {
        const QString db = path(QStringLiteral("locked.sqlite"));
        ServiceProcess first;
        QVERIFY(first.start({"--db", db, "--filmlist", m_full}, kKey));
        QVERIFY(first.waitReady());
        QVERIFY(QFile::exists(db + QStringLiteral(".lock")));
        const Run second = runService({"--port", "0", "--db", db, "--filmlist", m_full}, kKey);
        QCOMPARE(second.exitCode, 3);
        QVERIFY(second.out.isEmpty()); // listening on nothing
        const QString said =
            QStringLiteral("kirondo-service: the index %1 is in use by another kirondo-service "
                           "(process %2)\n")
                .arg(db)
                .arg(first.processId());
        QCOMPARE(QString::fromUtf8(second.err), said);
        QVERIFY(first.running());

        // A lock left behind by a process that was killed is taken over.
        QCOMPARE(first.signalAndWait(SIGKILL), -1);
        QVERIFY(QFile::exists(db + QStringLiteral(".lock")));
        ServiceProcess third;
        QVERIFY(third.start({"--db", db}, kKey));
        QVERIFY(third.waitReady());
        QCOMPARE(third.status()["entries"].get<qint64>(), qint64(20032));
        QCOMPARE(third.signalAndWait(SIGTERM), 0);
        QVERIFY(!QFile::exists(db + QStringLiteral(".lock")));
    }

    void readOnlyFolderIsServedAsItIs() {
        // A folder the service cannot write: read-only for this user, or, as
        // root (who may write anywhere), the service runs as nobody.
        const QString folder = path(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        const QString db = folder + QStringLiteral("/index.sqlite");
        qint64 rated = 0;
        {
            ServiceProcess service;
            QVERIFY(service.start({"--db", db, "--filmlist", m_full}, kKey));
            QVERIFY(service.waitReady());
            useService(service);
            const auto page = runTask(Api::search(QStringLiteral("Krimi"), 1));
            QVERIFY(page.ok());
            rated = (*page.value)["results"][0]["id"].get<qint64>();
            QVERIFY(runTask(Api::rate(rated, 4.0)).ok());
        }
        QFile::remove(db + QStringLiteral(".sources.json")); // not needed to serve
        const bool root = ::geteuid() == 0;
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions dirBefore = QFile::permissions(m_dir.path());
        QVERIFY(QFile::setPermissions(folder, everyone));
        if (root) QVERIFY(QFile::setPermissions(m_dir.path(), dirBefore | everyone));
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString &f : files)
            QVERIFY(QFile::setPermissions(folder + QLatin1Char('/') + f,
                                          QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOwner));
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, everyone | QFileDevice::WriteOwner);
            QFile::setPermissions(m_dir.path(), dirBefore);
        });

        ServiceProcess service;
        if (root)
            service.setChildSetup([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            });
        QVERIFY2(service.start({"--db", db}, kKey), service.standardError().constData());
        QVERIFY(service.waitReady());
        QVERIFY2(service.standardError().contains("served read-only"), service.standardError().constData());
        const Json st = service.status();
        QCOMPARE(st["read_only"], Json(true));
        QCOMPARE(st["entries"].get<qint64>(), qint64(20032));
        useService(service);
        QVERIFY(runTask(Api::search(QStringLiteral("Krimi"), 1)).ok());
        // Items open (uncounted), with the ratings the side file holds; a new
        // rating is refused, never thanked for.
        Api::clearCacheForTesting();
        const auto kept = runTask(Api::item(rated));
        QVERIFY2(kept.ok(), qPrintable(kept.error.value_or(QString())));
        QCOMPARE(QString::fromStdString((*kept.value)["rating"].dump()), QStringLiteral("4.0"));
        const auto rating = runTask(Api::rate(rated, 2.0));
        QVERIFY(!rating.ok() || !rating.value->startsWith(QStringLiteral("Danke")));
        Api::clearCacheForTesting();
        QCOMPARE(QString::fromStdString((*runTask(Api::item(rated)).value)["rating"].dump()),
                 QStringLiteral("4.0"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
        QCOMPARE(service.signalAndWait(SIGTERM), 0);
    }

    void manyIdleConnectionsAtALowFileLimit() {
        // A user service's file limit, lowered further: hundreds of idle
        // connections without a key take what the service allows and no more;
        // the rest are told at once, and the service is there again as soon
        // as connections go.
        const QString db = path(QStringLiteral("crowd.sqlite"));
        ServiceProcess service;
        service.setChildSetup([] {
            const rlimit files{256, 256};
            ::setrlimit(RLIMIT_NOFILE, &files);
        });
        QVERIFY(service.start({"--db", db, "--filmlist", m_full}, kKey));
        QVERIFY(service.waitReady());
        constexpr int kHeld = 256 - 64; // the files left after room for the index and the log

        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        const auto open = [&](const QString &from, int count) {
            for (int i = 0; i < count; ++i) {
                auto s = std::make_unique<QTcpSocket>();
                s->bind(QHostAddress(from), 0);
                s->connectToHost(QHostAddress::LocalHost, service.port());
                crowd.push_back(std::move(s));
                // In small steps: the listen queue is short.
                if (i % 40 == 39) QTest::qWait(20);
            }
        };
        const auto refused = [&] {
            int n = 0;
            for (const auto &s : crowd) {
                if (s->bytesAvailable() > 0 && s->peek(12) == "HTTP/1.1 503")
                    ++n;
                else if (s->state() == QAbstractSocket::UnconnectedState && s->property("seen503").toBool())
                    ++n;
            }
            return n;
        };
        for (int a = 2; a <= 6; ++a)
            open(QStringLiteral("127.0.0.%1").arg(a), 60);
        QVERIFY2(QTest::qWaitFor([&] { return refused() >= int(crowd.size()) - kHeld; }, 20000),
                 qPrintable(QStringLiteral("%1 of %2 refused").arg(refused()).arg(crowd.size())));
        const int held = int(std::count_if(crowd.begin(), crowd.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0;
        }));
        // One place is the kept-alive connection of the status requests above.
        QCOMPARE(held, kHeld - 1);
        QVERIFY(service.running());
        // One line for the whole crowd, not one per connection.
        QCOMPARE(service.standardError().count("further ones are turned away"), 1);

        // Places come free as the crowd goes; requests are answered again.
        for (auto &s : crowd)
            if (s->peerAddress().isNull() || s->localAddress() == QHostAddress(QStringLiteral("127.0.0.2")))
                s->abort();
        crowd.erase(
            std::remove_if(crowd.begin(), crowd.end(),
                           [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }),
            crowd.end());
        QVERIFY(
            QTest::qWaitFor([&] { return service.status().value("state", std::string()) == "ready"; }, 5000));

        // One address alone never takes more than its share.
        for (auto &s : crowd)
            s->abort();
        crowd.clear();
        open(QStringLiteral("127.0.0.7"), 80);
        QVERIFY(QTest::qWaitFor([&] { return refused() >= 80 - 64; }, 20000));
        QCOMPARE(service.status().value("state", std::string()), std::string("ready"));
        QCOMPARE(service.signalAndWait(SIGTERM), 0);
    }

    void stopSignalsEndTheServiceInOrder_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }
    void stopSignalsEndTheServiceInOrder() {
        QFETCH(int, signal);
        QFETCH(QString, name);
        const QString db = path(QStringLiteral("signal-%1.sqlite").arg(name));
        ServiceProcess service;
        QVERIFY(service.start({"--db", db, "--filmlist", m_full}, kKey));
        QVERIFY(service.waitReady());
        QCOMPARE(service.signalAndWait(signal), 0);
        QVERIFY(service.standardError().contains((name + QStringLiteral(", stopping")).toUtf8()));
        QVERIFY(!QFile::exists(db + QStringLiteral(".lock")));
        const auto opened = filmlist::openIndex(db);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
    }

    void sigtermDuringASlowImportLeavesNothingBehind() {
        const QString db = path(QStringLiteral("term.sqlite"));
        std::string listId;
        {
            ServiceProcess service;
            QVERIFY(service.start({"--db", db, "--filmlist", m_full}, kKey));
            QVERIFY(service.waitReady());
            listId = service.status()["list_id"].get<std::string>();
            QCOMPARE(service.signalAndWait(SIGTERM), 0);
        }
        // Another list, trickling in over about five seconds.
        const QByteArray other = readFile(m_diff);
        QVERIFY(!other.isEmpty());
        HttpFixture origin;
        QVERIFY(origin.listen());
        test::Response slow;
        const qsizetype piece = other.size() / 20 + 1;
        for (qsizetype at = 0; at < other.size(); at += piece)
            slow.chunks.append({other.mid(at, piece), 250});
        origin.route("GET", "/list.json", slow);

        ServiceProcess service;
        QVERIFY(
            service.start({"--db", db, "--filmlist", origin.baseUrl() + QStringLiteral("/list.json")}, kKey));
        Json during;
        QVERIFY(test::spinUntil(
            [&] {
                during = service.status();
                return during.contains("reading");
            },
            20000));
        QCOMPARE(during["download"]["finished"], Json(false));
        QCOMPARE(service.signalAndWait(SIGTERM), 0);
        QVERIFY(service.standardError().contains("SIGTERM, stopping"));
        for (const char *suffix : {".tmp", ".tmp-journal", ".download", ".lock"})
            QVERIFY2(!QFile::exists(db + QLatin1String(suffix)), suffix);
        auto opened = filmlist::openIndex(db);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
        auto &index = *opened;
        QCOMPARE(index->meta().entries, qint64(20032));
        QCOMPARE(index->meta().listId.toStdString(), listId);
    }
};

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "test_service_process.moc"
