// Item pictures: the broadcaster page's preview picture found, fetched,
// scaled and kept, over a loopback fixture of broadcaster pages; the limits
// (size, time, addresses, redirects, hosts) and the disk cache's bound.
#include "fake_index.h"
#include "service/address_check.h"
#include "service/picture_page.h"
#include "service/server.h"
#include "support/http_fixture.h"
#include "wire/json.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirondo;
using kirondo::test::FakeData;
using kirondo::test::FakeIndex;
using kirondo::test::HttpFixture;
using kirondo::test::Response;

namespace {

// Sent in the apikey header by the /v2 requests. The /picture requests go out without it.
const QByteArray kKey = "PictureTestKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

// QBuffer writes straight into out, so the array holds the whole encoded image once save returns.
// The format name picks Qt's image writer, here PNG, JPEG or BMP.
QByteArray encoded(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// A picture with some structure, so that its JPEG is not trivially small.
QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // Each colour channel follows its own pattern, so neighbouring pixels differ: x=10, y=3 gives
    // (70, 15, 27), as 10 xor 3 is 9. Nothing is random, so the same size gives the same pixels on
    // each call; cacheBoundEvictsLeastRecentlyUsed relies on that to predict a file's size.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x ^ y) * 3) % 256));
    return image;
}

// The head goes in unescaped, so a test can place any markup there, broken or not.
QByteArray page(const QByteArray &head) {
    return "<!DOCTYPE html><html><head>" + head + "</head><body>Sendung</body></html>";
}

Response html(const QByteArray &body) {
    Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = body;
    return r;
}

// The type is only what the header claims; it is not compared with the body. Callers with anything
// but a PNG must pass it.
Response image(const QByteArray &body, const QByteArray &type = "image/png") {
    Response r;
    r.headers = {{"Content-Type", type}};
    r.body = body;
    return r;
}

// A plain copy of what the tests look at, so that it stays usable after collect has given the
// reply up for deletion. A status of 0 means that no HTTP answer came.
struct Got {
    int status = 0;
    QByteArray type;
    QByteArray body;
    QByteArray etag;
    QByteArray cacheControl;
};

} // namespace

// Each test runs a real service::Server on a loopback port, with an HttpFixture playing the
// broadcaster. A test routes pages on the fixture, adds items that point to them, asks the service
// for /picture/<id> and then checks two sides: the answer, and which requests reached the fixture.
// The second side is what proves that something was cached, shared or refused before any
// connection. init builds the whole set anew for each test and data row, and cleanup takes it
// down.
class TestServicePictures : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeData> m_data;
    // The server is built on a reference to this object, so it has to outlive m_server. The order
    // of declaration keeps that too, since members are destroyed in reverse.
    std::unique_ptr<service::IndexProvider> m_provider;
    std::unique_ptr<service::Server> m_server;
    std::unique_ptr<HttpFixture> m_pages;
    std::unique_ptr<QTemporaryDir> m_dir;
    QNetworkAccessManager m_nam;
    // The time the service's picture code sees, in seconds. Tests move it forward by hand instead
    // of waiting; init sets it back.
    qint64 m_now = 1'800'000'000;

    QString fixture() const { return m_pages->baseUrl(); }
    // The port is read on each call, because every startServer may end up on another one. An
    // address built before a restart must not be used after it.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

    // The common starting point. A test that needs other limits changes its own copy and passes it
    // to startServer, which replaces the server init started.
    service::ServerOptions options() {
        service::ServerOptions o;
        o.apiKey = kKey;
        o.workers = 2;
        o.pictures.cacheFolder = m_dir->filePath(QStringLiteral("pictures"));
        // The fixture itself listens on loopback, so without this every page would be refused.
        o.pictures.allowLoopback = true;
        o.pictures.fetchTimeoutMs = 3000;
        // The clock reads the member at each call, so a change of m_now takes effect in a server
        // that is already running.
        o.pictures.clock = [this] { return m_now; };
        return o;
    }

    void startServer(const service::ServerOptions &o) {
        // The old server has to be gone before the new one is made, as both may use the same cache
        // folder. The assignment below would by itself destroy the old one only after the new one
        // was built.
        m_server.reset();
        m_server = std::make_unique<service::Server>(o, *m_provider);
        // Port 0 lets the system choose a free port, which base() then asks for.
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    }

    // An item whose broadcaster page is website.
    void addItem(qint64 id, const QString &website) {
        // The entry goes into the data shared with the index that init's factory makes, so items
        // can be added while the server is already running.
        filmlist::Entry e;
        e.id = id;
        e.channelId = 1;
        e.channel = QStringLiteral("ARD");
        e.topic = QStringLiteral("Thema");
        e.seriesId = QStringLiteral("s1");
        e.title = QStringLiteral("Sendung %1").arg(id);
        e.durationSeconds = 600;
        e.url = QStringLiteral("https://media.example/%1.mp4").arg(id);
        e.website = website;
        m_data->entries.push_back(e);
    }

    // Returns at once without waiting, which lets a test have several requests under way. The
    // reply must go to collect, which reads it and disposes of it. An empty ifNoneMatch leaves the
    // header out altogether.
    QNetworkReply *ask(qint64 id, const QByteArray &ifNoneMatch = {}, const QByteArray &method = "GET") {
        QNetworkRequest req(QUrl(base() + QStringLiteral("/picture/%1").arg(id)));
        if (!ifNoneMatch.isEmpty()) req.setRawHeader("If-None-Match", ifNoneMatch);
        return m_nam.sendCustomRequest(req, method);
    }

    static Got collect(QNetworkReply *reply, int timeoutMs = 15000) {
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would use up the whole timeout. This happens when several replies are collected in turn
        // and a later one finishes during the wait for an earlier one.
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            // The result of the wait is not looked at: a reply still without an answer has no
            // status attribute, which reads as 0 and fails the caller's comparison.
            done.wait(timeoutMs);
        }
        Got g;
        g.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        g.type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        g.body = reply->readAll();
        g.etag = reply->rawHeader("ETag");
        g.cacheControl = reply->rawHeader("Cache-Control");
        // The caller must not touch the reply after this; it is deleted when control is back in
        // the event loop.
        reply->deleteLater();
        return g;
    }

    Got get(qint64 id, const QByteArray &ifNoneMatch = {}) { return collect(ask(id, ifNoneMatch)); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the pictures, misses or requests of another.
    void init() {
        m_now = 1'800'000'000;
        m_dir = std::make_unique<QTemporaryDir>();
        m_pages = std::make_unique<HttpFixture>();
        QVERIFY(m_pages->listen());
        // Two pictures wider than the 640 pixels the service delivers, and one narrower, to tell
        // scaling down from leaving the size alone.
        m_pages->route("GET", "/img/wide.png", image(encoded(picture(1280, 720), "PNG")));
        m_pages->route("GET", "/img/small.png", image(encoded(picture(320, 180), "PNG")));
        m_pages->route("GET", "/img/tall.jpg", image(encoded(picture(800, 1600), "JPEG"), "image/jpeg"));
        m_data = std::make_shared<FakeData>();
        m_data->channels = {{1, QStringLiteral("ARD")}};
        m_provider = std::make_unique<service::IndexProvider>();
        // The factory holds its own share of the data instead of capturing this.
        auto data = m_data;
        m_provider->set([data]() -> Result<std::unique_ptr<filmlist::FilmIndex>> {
            return std::unique_ptr<filmlist::FilmIndex>(std::make_unique<FakeIndex>(data));
        });
        // Comes last, since the options name a folder in m_dir and the server needs the provider.
        startServer(options());
    }

    void cleanup() {
        // The server goes first, as it refers to the provider and works in the temporary folder.
        // The folder goes last and takes its files with it.
        m_server.reset();
        m_provider.reset();
        m_pages.reset();
        m_dir.reset();
    }

    // An empty expected address means that the page offers no usable picture. Relative addresses
    // are resolved against the page address given in the test below.
    void previewPictureAddress_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("expected");
        const QByteArray imgA = "https://img.example/a.jpg";
        QTest::newRow("og:image") << page("<meta property=\"og:image\" content=\"" + imgA + "\">")
                                  << "https://img.example/a.jpg";
        // Attribute order, quoting and letter case must not matter, neither in the tag and
        // attribute names nor in the value OG:IMAGE.
        QTest::newRow("content before property, single quotes, upper case")
            << page("<META CONTENT='https://img.example/b.jpg' Property='OG:IMAGE' />")
            << "https://img.example/b.jpg";
        QTest::newRow("unquoted values") << page("<meta property=og:image content=https://img.example/c.jpg>")
                                         << "https://img.example/c.jpg";
        // Named, decimal and hexadecimal references are mixed: &amp; and &#38; both become &, and
        // &#x33; becomes the digit 3, which gives w=1&h=2&x=3.
        QTest::newRow("entities decoded")
            << page("<meta property=\"og:image\" "
                    "content=\"https://img.example/d.jpg?w=1&amp;h=2&#38;x=&#x33;\">")
            << "https://img.example/d.jpg?w=1&h=2&x=3";
        QTest::newRow("twitter:image when no og:image")
            << page("<meta name=\"twitter:image\" content=\"https://img.example/t.jpg\">")
            << "https://img.example/t.jpg";
        // The kind of tag decides, not its place in the page, so the search cannot stop at the
        // first twitter:image.
        QTest::newRow("og:image wins over an earlier twitter:image")
            << page("<meta name=\"twitter:image\" content=\"https://img.example/t.jpg\">"
                    "<meta property=\"og:image\" content=\"https://img.example/o.jpg\">")
            << "https://img.example/o.jpg";
        // The page lies in /mediathek/sendung/, so one step up leads to /mediathek/ and from there
        // to bilder/e.jpg.
        QTest::newRow("relative to the page")
            << page("<meta property=\"og:image\" content=\"../bilder/e.jpg\">")
            << "https://www.sender.example/mediathek/bilder/e.jpg";
        QTest::newRow("rooted") << page("<meta property=\"og:image\" content=\"/f.jpg\">")
                                << "https://www.sender.example/f.jpg";
        // Only the scheme is taken from the page; host and path come from the tag.
        QTest::newRow("scheme-relative")
            << page("<meta property=\"og:image\" content=\"//cdn.example/g.jpg\">")
            << "https://cdn.example/g.jpg";
        QTest::newRow("none") << page("<meta property=\"og:title\" content=\"Titel\">") << "";
        // An og:image without content counts as absent and must not block the fallback.
        QTest::newRow("empty content skipped")
            << page("<meta property=\"og:image\" content=\"\"><meta name=\"twitter:image\" "
                    "content=\"https://img.example/h.jpg\">")
            << "https://img.example/h.jpg";
        QTest::newRow("commented out")
            << page("<!-- <meta property=\"og:image\" content=\"https://img.example/x.jpg\"> -->") << "";
        QTest::newRow("not http") << page("<meta property=\"og:image\" content=\"javascript:alert(1)\">")
                                  << "";
        QTest::newRow("data address")
            << page("<meta property=\"og:image\" content=\"data:image/png;base64,AAAA\">") << "";
        // The tag name has to match as a whole, not just by its first letters.
        QTest::newRow("metadata is no meta")
            << page("<metadata property=\"og:image\" content=\"https://img.example/m.jpg\">") << "";
        // Neither the quote nor the tag is closed. Half an address must not be taken for a whole
        // one.
        QTest::newRow("cut off tag") << QByteArray("<meta property=\"og:image\" content=\"https://img.exa")
                                     << "";
    }

    void previewPictureAddress() {
        QFETCH(QByteArray, html);
        QFETCH(QString, expected);
        const QUrl got = service::previewPictureAddress(
            html, QUrl(QStringLiteral("https://www.sender.example/mediathek/sendung/1")));
        // An empty QUrl turns into an empty string, which is how the rows without a picture
        // compare equal.
        QCOMPARE(got.toString(QUrl::FullyDecoded), expected);
    }

    void publicAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowLoopback");
        QTest::addColumn<bool>("isPublic");
        const QList<std::tuple<const char *, bool, bool>> rows = {
            {"93.184.216.34", false, true},
            {"2a00:1450:4001:82b::2003", false, true},
            {"127.0.0.1", false, false},
            {"127.0.0.1", true, true},
            {"127.8.9.10", false, false},
            {"::1", false, false},
            {"::1", true, true},
            {"10.1.2.3", true, false},
            {"172.16.0.1", true, false},
            {"172.31.255.255", false, false},
            {"172.32.0.1", false, true},
            {"192.168.178.1", true, false},
            {"169.254.169.254", true, false},
            {"100.64.0.1", false, false},
            {"0.0.0.0", true, false},
            {"224.0.0.251", false, false},
            {"255.255.255.255", false, false},
            {"fe80::1", true, false},
            {"fd00::1", true, false},
            {"fc00::1", false, false},
            {"ff02::1", false, false},
            {"::ffff:10.0.0.1", false, false},
            {"::ffff:93.184.216.34", false, true},
            {"::ffff:127.0.0.1", false, false},
            {"::", true, false},
            {"64:ff9b::a00:1", false, false},
            {"2002:c0a8:101::1", false, false},
            {"2001:db8::1", false, false},
        };
        // The suffix keeps the row names apart where the same address is tested with and without
        // loopback allowed.
        for (const auto &[address, loopback, expected] : rows)
            QTest::addRow("%s%s", address, loopback ? " (loopback allowed)" : "")
                << QString::fromLatin1(address) << loopback << expected;
    }

    void publicAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, allowLoopback);
        QFETCH(bool, isPublic);
        QCOMPARE(service::isPublicAddress(QHostAddress(address), allowLoopback), isPublic);
    }

    void recordsNameThePicture() {
        addItem(7, fixture() + QStringLiteral("/sendung/7"));
        addItem(8, QString()); // no page: no picture
        for (const qint64 id : {7, 8}) {
            QNetworkRequest req(QUrl(base() + QStringLiteral("/v2/item")));
            req.setRawHeader("apikey", kKey);
            req.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
            const Got g = collect(m_nam.post(req, "id=" + QByteArray::number(id)));
            QCOMPARE(g.status, 200);
            const Json j = Json::parse(g.body.toStdString());
            if (id == 7)
                QCOMPARE(QString::fromStdString(j.value("thumbnail", std::string())), base() + "/picture/7");
            else
                QVERIFY(!j.contains("thumbnail"));
        }
        // Behind another name the records use that one, not the request's Host.
        auto o = options();
        // The address has a path and a trailing slash. The expected thumbnail shows that the path
        // is kept and that only one slash stands before picture/7.
        o.publicUrl = QStringLiteral("https://kirondo.example/dienst/");
        startServer(o);
        QNetworkRequest req(QUrl(base() + QStringLiteral("/v2/list")));
        req.setRawHeader("apikey", kKey);
        // A Host header that differs from the address really connected to; it must not show up in
        // the records.
        req.setRawHeader("Host", "evil.example");
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
        const Got g = collect(m_nam.post(req, "operation=search&query=Sendung&page=1"));
        QCOMPARE(g.status, 200);
        const Json j = Json::parse(g.body.toStdString());
        QVERIFY(j.contains("results"));
        QStringList thumbs;
        // Item 8 has no thumbnail and yields "-". Sorting then makes the comparison independent of
        // the order of the results.
        for (const auto &r : j["results"])
            thumbs.append(QString::fromStdString(r.value("thumbnail", std::string("-"))));
        thumbs.sort();
        QCOMPARE(thumbs, QStringList({"-", "https://kirondo.example/dienst/picture/7"}));
        // No picture is fetched for a list.
        QCOMPARE(m_pages->requests().size(), 0);
    }

    // FIX and FIXHOST in the heads are placeholders, as the fixture's port is not known here. The
    // test puts in the real address.
    void pictureFromPage_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("pictureTarget"); // what the fixture is asked for; empty: nothing
        QTest::addColumn<QSize>("size");               // invalid: 404
        QTest::addColumn<bool>("pageOnLoopback");
        // 1280x720 is brought to a width of 640 and so to a height of 360. The target shows the
        // &amp; decoded before the request.
        QTest::newRow("og:image, content first, entities")
            << QByteArray("<meta content=\"FIX/img/wide.png?a=1&amp;b=2\" property=\"og:image\">")
            << QByteArray("/img/wide.png?a=1&b=2") << QSize(640, 360) << true;
        // Only the width is bounded: 800x1600 becomes 640x1280, with the height still above 640.
        QTest::newRow("twitter:image only")
            << QByteArray("<meta name=\"twitter:image\" content=\"FIX/img/tall.jpg\">")
            << QByteArray("/img/tall.jpg") << QSize(640, 1280) << true;
        // The page lies in /sendung/a/, so two steps up reach the root. At 320 pixels the picture
        // is already narrow enough and is not enlarged.
        QTest::newRow("relative address")
            << QByteArray("<meta property=\"og:image\" content=\"../../img/small.png\">")
            << QByteArray("/img/small.png") << QSize(320, 180) << true;
        QTest::newRow("none") << QByteArray("<meta property=\"og:title\" content=\"x\">") << QByteArray()
                              << QSize() << true;
        // The address is that of the page itself, so the fixture answers 200 with HTML. The page
        // is asked for twice, and the second answer cannot be read as a picture.
        QTest::newRow("not a picture")
            << QByteArray("<meta property=\"og:image\" content=\"FIX/sendung/a/1\">")
            << QByteArray("/sendung/a/1") << QSize() << true;
        // Nothing is routed at this path, yet the request is made: a missing picture is noticed
        // only from the answer.
        QTest::newRow("picture missing")
            << QByteArray("<meta property=\"og:image\" content=\"FIX/img/gone.png\">")
            << QByteArray("/img/gone.png") << QSize() << true;
        // The empty target is the point of this row and the next two: the refusal has to come
        // before any request for the picture.
        QTest::newRow("picture on a private network")
            << QByteArray("<meta property=\"og:image\" content=\"http://10.20.30.40/x.jpg\">") << QByteArray()
            << QSize() << true;
        QTest::newRow("picture on a link-local address")
            << QByteArray("<meta property=\"og:image\" content=\"http://169.254.169.254/latest/x.jpg\">")
            << QByteArray() << QSize() << true;
        QTest::newRow("picture over ftp")
            << QByteArray("<meta property=\"og:image\" content=\"ftp://FIXHOST/img/wide.png\">")
            << QByteArray() << QSize() << true;
        // Loopback not allowed: neither the page nor the picture is asked for.
        QTest::newRow("page on loopback, loopback refused")
            << QByteArray("<meta property=\"og:image\" content=\"FIX/img/wide.png\">") << QByteArray()
            << QSize() << false;
    }

    void pictureFromPage() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, pictureTarget);
        QFETCH(QSize, size);
        QFETCH(bool, pageOnLoopback);
        // The server is restarted with loopback refused, while the item's page stays on 127.0.0.1.
        // The page itself is then out of reach, not just the picture.
        if (!pageOnLoopback) {
            auto o = options();
            o.pictures.allowLoopback = false;
            startServer(o);
        }
        head.replace("FIXHOST", QByteArray::number(m_pages->port()).prepend("127.0.0.1:"));
        head.replace("FIX", fixture().toUtf8());
        m_pages->route("GET", "/sendung/a/1", html(page(head)));
        addItem(1, fixture() + QStringLiteral("/sendung/a/1"));

        // The bound below lies under the 3000 ms fetch limit from options(), so a refusal that
        // came only through the time limit would fail.
        QElapsedTimer timer;
        timer.start();
        const Got g = get(1);
        QVERIFY(timer.elapsed() < 2500); // refusals are at once, not by the time limit
        QList<QByteArray> asked;
        for (const auto &r : m_pages->requests())
            asked.append(r.target);
        if (!pageOnLoopback) {
            QCOMPARE(g.status, 404);
            QCOMPARE(asked, QList<QByteArray>());
            return;
        }
        // The whole list is compared, so an extra request, a missing one or another order fails as
        // well.
        QList<QByteArray> expectedAsked{"/sendung/a/1"};
        if (!pictureTarget.isEmpty()) expectedAsked.append(pictureTarget);
        QCOMPARE(asked, expectedAsked);
        // The rows that expect no picture pass a default QSize, which is invalid.
        if (!size.isValid()) {
            QCOMPARE(g.status, 404);
            return;
        }
        QCOMPARE(g.status, 200);
        // The answer is a JPEG even where the broadcaster has a PNG, because the service scales
        // and encodes the picture anew.
        QCOMPARE(g.type, QByteArray("image/jpeg"));
        QVERIFY(!g.etag.isEmpty());
        QVERIFY2(g.cacheControl.contains("max-age="), g.cacheControl.constData());
        const QImage got = QImage::fromData(g.body, "JPEG");
        QCOMPARE(got.size(), size);
        // Kept: asked again, nothing goes to the broadcaster.
        m_pages->clearRequests();
        const Got again = get(1);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, g.body);
        QCOMPARE(m_pages->requests().size(), 0);
        QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("pictures/1.jpg"))));
    }

    void validatorsAndHead() {
        m_pages->route("GET", "/s/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        addItem(1, fixture() + QStringLiteral("/s/1"));
        const Got first = get(1);
        QCOMPARE(first.status, 200);
        // The tag begins with the quote itself, so it is a strong validator and not a W/ one.
        QVERIFY(first.etag.startsWith('"'));
        // A matching tag saves the transfer: 304 with no body, but with the tag repeated.
        const Got unchanged = get(1, first.etag);
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());
        QCOMPARE(unchanged.etag, first.etag);
        const Got changed = get(1, "\"something-else\"");
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.body, first.body);
        // HEAD must carry the same validator as GET, only without the body.
        const Got head = collect(ask(1, {}, "HEAD"));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(head.etag, first.etag);
        // No key is needed, but other methods are refused and bad ids are simply not found.
        QNetworkRequest post(QUrl(base() + QStringLiteral("/picture/1")));
        QCOMPARE(collect(m_nam.post(post, QByteArray("x"))).status, 405);
        // The id has to be a number to its end; 1x must not be read as 1, although item 1 exists.
        QNetworkRequest bad(QUrl(base() + QStringLiteral("/picture/1x")));
        QCOMPARE(collect(m_nam.get(bad)).status, 404);
        QCOMPARE(get(99).status, 404); // no such item
    }

    void missRememberedForADay() {
        m_pages->route("GET", "/s/1", html(page("<title>ohne Bild</title>")));
        addItem(1, fixture() + QStringLiteral("/s/1"));
        QCOMPARE(get(1).status, 404);
        QCOMPARE(m_pages->countRequests("/s/1"), 1);
        // Still within the day, so the remembered miss answers and the page count stays at 1.
        m_now += 23 * 3600;
        QCOMPARE(get(1).status, 404);
        QCOMPARE(m_pages->countRequests("/s/1"), 1);
        // A day later the page is looked at again, and now it has one.
        m_pages->route("GET", "/s/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        // Together with the 23 hours before, this makes 86401 seconds, one more than a day.
        m_now += 3600 + 1;
        QCOMPARE(get(1).status, 200);
        QCOMPARE(m_pages->countRequests("/s/1"), 2);
    }

    void sizeLimits_data() {
        QTest::addColumn<QByteArray>("pagePath");
        QTest::addColumn<int>("status");
        // The preview picture stands beyond 2 MB of page: not read that far.
        QTest::newRow("huge page, length announced") << QByteArray("/huge-announced") << 404;
        // With no Content-Length there is nothing to refuse up front, so the limit has to hold
        // while the data arrives.
        QTest::newRow("huge page, length not announced") << QByteArray("/huge-unannounced") << 404;
        // A picture of 5.5 MB (an uncompressed bitmap) is refused, one of 3 MB taken.
        QTest::newRow("huge picture") << QByteArray("/big-picture") << 404;
        QTest::newRow("picture just under the limit") << QByteArray("/fair-picture") << 200;
    }

    void sizeLimits() {
        QFETCH(QByteArray, pagePath);
        QFETCH(int, status);
        const QByteArray meta = "<meta property=\"og:image\" content=\"/img/small.png\">";
        // 2097252 bytes of blanks, which alone push the picture tag past 2 MB.
        const QByteArray filler(2 * 1024 * 1024 + 100, ' ');
        Response announced = html(page("<title>x</title>" + filler + meta));
        Response unannounced = announced;
        unannounced.sendContentLength = false;
        m_pages->route("GET", "/huge-announced", announced);
        m_pages->route("GET", "/huge-unannounced", unannounced);
        // A bitmap's size follows from its dimensions: at three bytes a pixel, 1400x1300 gives
        // about 5460000 bytes, above the 5242880 of 5 MB, and 1000x1000 gives about 3000000. The
        // two checks below make sure of this before the limit is tested.
        const QByteArray big = encoded(picture(1400, 1300), "BMP");
        const QByteArray fair = encoded(picture(1000, 1000), "BMP");
        QVERIFY(big.size() > 5 * 1024 * 1024);
        QVERIFY(fair.size() < 5 * 1024 * 1024);
        m_pages->route("GET", "/img/big.bmp", image(big, "image/bmp"));
        m_pages->route("GET", "/img/fair.bmp", image(fair, "image/bmp"));
        m_pages->route("GET", "/big-picture",
                       html(page("<meta property=\"og:image\" content=\"/img/big.bmp\">")));
        m_pages->route("GET", "/fair-picture",
                       html(page("<meta property=\"og:image\" content=\"/img/fair.bmp\">")));
        addItem(1, fixture() + QString::fromLatin1(pagePath));
        const Got g = get(1);
        QCOMPARE(g.status, status);
        // Tells a page that was not read to its tag from one whose picture was found but failed
        // later.
        if (pagePath.startsWith("/huge")) QCOMPARE(m_pages->countRequests("/img/small.png"), 0);
        if (status == 200) QCOMPARE(QImage::fromData(g.body, "JPEG").size(), QSize(640, 640));
    }

    // The time limit has to work at both stages, for the page and for the picture it names.
    void slowHostsRunOutOfTime_data() {
        QTest::addColumn<bool>("slowPage");
        QTest::newRow("page never answers") << true;
        QTest::newRow("picture never answers") << false;
    }

    void slowHostsRunOutOfTime() {
        QFETCH(bool, slowPage);
        auto o = options();
        // Far below the 2500 ms checked at the end, so a slow machine does not fail the test,
        // while a fetch without a working limit does.
        o.pictures.fetchTimeoutMs = 300;
        startServer(o);
        Response silent;
        silent.neverAnswer = true;
        m_pages->route("GET", "/slow",
                       slowPage ? silent
                                : html(page("<meta property=\"og:image\" content=\"/img/slow.png\">")));
        m_pages->route("GET", "/img/slow.png", silent);
        addItem(1, fixture() + QStringLiteral("/slow"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(get(1).status, 404);
        QVERIFY2(timer.elapsed() < 2500, QByteArray::number(timer.elapsed()).constData());
        // Shows at which stage the fetch hung: with a silent page the picture is not even asked
        // for.
        QCOMPARE(m_pages->countRequests("/img/slow.png"), slowPage ? 0 : 1);
    }

    // The address rules have to hold at each hop, not just for the address in the item's record.
    void redirects_data() {
        QTest::addColumn<QByteArray>("location"); // of /r/0
        QTest::addColumn<int>("status");
        QTest::newRow("within the fixture") << QByteArray("/r/1") << 200;
        QTest::newRow("to a private network") << QByteArray("http://192.168.1.1/s") << 404;
        QTest::newRow("to a link-local address") << QByteArray("http://[fe80::1]/s") << 404;
        QTest::newRow("to another scheme") << QByteArray("file:///etc/passwd") << 404;
        // The page redirects to itself, so only a bound on the number of redirects ends this.
        QTest::newRow("endless") << QByteArray("/r/0") << 404;
    }

    void redirects() {
        QFETCH(QByteArray, location);
        QFETCH(int, status);
        Response hop;
        hop.status = 302;
        hop.headers = {{"Location", location}};
        m_pages->route("GET", "/r/0", hop);
        m_pages->route("GET", "/r/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        addItem(1, fixture() + QStringLiteral("/r/0"));
        const Got g = get(1);
        QCOMPARE(g.status, status);
        QVERIFY(m_pages->countRequests("/r/0") <= 11);
        // The first request and ten redirects followed make 11.
        if (location == "/r/0") QCOMPARE(m_pages->countRequests("/r/0"), 11);
    }

    void loopbackByNameRefused() {
        auto o = options();
        o.pictures.allowLoopback = false;
        startServer(o);
        m_pages->route("GET", "/s/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        // The host is a name here, so the check has to look at the address it resolves to, not at
        // the text in the link.
        addItem(1, QStringLiteral("http://localhost:%1/s/1").arg(m_pages->port()));
        // The same loopback address, written as an IPv4 address mapped into IPv6.
        addItem(2, QStringLiteral("http://[::ffff:127.0.0.1]:%1/s/1").arg(m_pages->port()));
        QCOMPARE(get(1).status, 404);
        QCOMPARE(get(2).status, 404);
        QCOMPARE(m_pages->requests().size(), 0);
    }

    void httpsByNameWhileConnectingToTheCheckedAddress() {
        // The connection goes to the address checked, the name travels in
        // the Host header, and the certificate is still verified: one from
        // an authority not trusted fails the fetch.
        HttpFixture secure;
        QVERIFY(secure.listenTls());
        secure.route("GET", "/s/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        secure.route("GET", "/img/small.png", image(encoded(picture(320, 180), "PNG")));
        addItem(1, QStringLiteral("https://localhost:%1/s/1").arg(secure.port()));
        addItem(2, QStringLiteral("https://127.0.0.1:%1/s/1").arg(secure.port()));
        QCOMPARE(get(1).status, 404); // the test authority is not trusted yet
        QCOMPARE(get(2).status, 404);
        // The default configuration belongs to the whole process. The guard puts it back even when
        // a failing QCOMPARE returns early, so the tests that follow do not trust the test
        // authority.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });
        QSslConfiguration trusting = before;
        trusting.addCaCertificates(HttpFixture::testAuthority());
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Both items were just remembered as misses, and the clock has not moved. On the old
        // server they would still answer 404.
        startServer(options()); // misses are not kept across a restart
        const Got named = get(1);
        QCOMPARE(named.status, 200);
        QCOMPARE(QImage::fromData(named.body, "JPEG").size(), QSize(320, 180));
        const auto asked = secure.requests();
        QVERIFY(!asked.isEmpty());
        // The name from the item's address has to arrive here, although the connection was made to
        // a resolved address.
        QCOMPARE(asked.first().headers.value("host"),
                 QByteArray("localhost:") + QByteArray::number(secure.port()));
        // The certificate is made out to the address as well.
        QCOMPARE(get(2).status, 200);
    }

    void oneFetchForConcurrentRequests() {
        Response slow = html(page("<meta property=\"og:image\" content=\"/img/wide.png\">"));
        // Keeps the first fetch busy long enough for the other two requests to arrive during it.
        // Without the delay they could be served from the cache, and the test would not show that
        // they share one fetch.
        slow.delayBeforeHeadMs = 200;
        m_pages->route("GET", "/s/1", slow);
        addItem(1, fixture() + QStringLiteral("/s/1"));
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i)
            replies.append(ask(1));
        QByteArray body;
        for (QNetworkReply *r : replies) {
            const Got g = collect(r);
            QCOMPARE(g.status, 200);
            // The first answer becomes the model for the others.
            if (body.isEmpty()) body = g.body;
            QCOMPARE(g.body, body);
        }
        QCOMPARE(m_pages->countRequests("/s/1"), 1);
        QCOMPARE(m_pages->countRequests("/img/wide.png"), 1);
    }

    void atMostFourFetchesPerHost() {
        auto o = options();
        // The bounds below are set around this value: 1400 ms shows that the quick host did not
        // wait for a slot, and 1300 ms shows that the fifth slow request did, with some room for
        // late timers.
        o.pictures.fetchTimeoutMs = 1500;
        startServer(o);
        Response silent;
        silent.neverAnswer = true;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        // The arrival times at the fixture are what counts here, since the client's replies do not
        // show when the service began a fetch. The path filter leaves the quick page and its
        // picture out.
        connect(m_pages.get(), &HttpFixture::requestReceived, this, [&](const test::RecordedRequest &r) {
            if (r.path.startsWith("/slow/")) arrivals.append(clock.elapsed());
        });
        for (int i = 1; i <= 5; ++i) {
            m_pages->route("GET", "/slow/" + QByteArray::number(i), silent);
            addItem(i, fixture() + QStringLiteral("/slow/%1").arg(i));
        }
        // Another host name for the same fixture is not held up by the busy one
        // (held up, it would wait for a slot, that is for the time limit).
        m_pages->route("GET", "/quick",
                       html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        addItem(6, QStringLiteral("http://localhost:%1/quick").arg(m_pages->port()));

        // Five requests stay open while a sixth is sent. QNetworkAccessManager runs at most six
        // HTTP/1.1 connections to one host and port at a time, so one more slow item would hold
        // the quick request back in the client and spoil the measurement.
        QList<QNetworkReply *> replies;
        for (int i = 1; i <= 5; ++i)
            replies.append(ask(i));
        QTest::qWait(100); // let the five reach the service first
        QElapsedTimer quick;
        quick.start();
        const Got other = get(6);
        QCOMPARE(other.status, 200);
        QVERIFY2(quick.elapsed() < 1400, QByteArray::number(quick.elapsed()).constData());
        for (QNetworkReply *r : replies)
            QCOMPARE(collect(r).status, 404);
        // The accesses by index below depend on this count.
        QCOMPARE(arrivals.size(), 5);
        // Four at once; the fifth only once one of them gave up.
        for (int i = 1; i < 4; ++i)
            QVERIFY2(arrivals[i] - arrivals[0] < 1000,
                     QByteArray::number(arrivals[i] - arrivals[0]).constData());
        QVERIFY2(arrivals[4] - arrivals[0] >= 1300,
                 QByteArray::number(arrivals[4] - arrivals[0]).constData());
    }

    void cacheBoundEvictsLeastRecentlyUsed() {
        // All three items show the same picture, so each cached file has exactly this size. It
        // comes from the service's own scaling, as a fixed number would depend on the JPEG
        // encoder.
        const qint64 one = service::scaledJpeg(encoded(picture(1280, 720), "PNG"), 640).size();
        QVERIFY(one > 1000);
        auto o = options();
        // With files of 20000 bytes the bound would be 50000: two take 40000 and fit, three take
        // 60000 and do not.
        o.pictures.cacheBytes = 2 * one + one / 2; // room for two
        startServer(o);
        m_pages->route("GET", "/s", html(page("<meta property=\"og:image\" content=\"/img/wide.png\">")));
        // The query makes the page addresses differ, while all are served by the one route and
        // counted together under /s.
        for (int i = 1; i <= 3; ++i)
            addItem(i, fixture() + QStringLiteral("/s?%1").arg(i));
        QCOMPARE(get(1).status, 200);
        QCOMPARE(get(2).status, 200);
        // A hit in the cache has to count as use. m_now stands still during this test, so the
        // order of use cannot come from that clock.
        QCOMPARE(get(1).status, 200); // 2 is now the least recently used
        QCOMPARE(m_pages->countRequests("/s"), 2);
        QCOMPARE(get(3).status, 200);
        const QDir folder(m_dir->filePath(QStringLiteral("pictures")));
        QStringList files = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files);
        files.sort();
        QCOMPARE(files, QStringList({"1.jpg", "3.jpg"}));
        // 1 and 3 come from the cache, 2 from the broadcaster again.
        m_pages->clearRequests();
        QCOMPARE(get(1).status, 200);
        QCOMPARE(get(3).status, 200);
        QCOMPARE(m_pages->countRequests("/s"), 0);
        // Bringing 2 back needs room again. 1 was asked for before 3, so this time 1 has to go,
        // which the file list at the end confirms.
        QCOMPARE(get(2).status, 200);
        QCOMPARE(m_pages->countRequests("/s"), 1);
        // A restart keeps what was kept.
        startServer(o);
        m_pages->clearRequests();
        QCOMPARE(get(3).status, 200);
        QCOMPARE(get(2).status, 200);
        QCOMPARE(m_pages->countRequests("/s"), 0);
        files = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files);
        files.sort();
        QCOMPARE(files, QStringList({"2.jpg", "3.jpg"}));
    }

    // Both ways of having no disk cache: none wanted, and one wanted that cannot be set up.
    // Neither may keep the server from starting or serving.
    void withoutDiskCacheStillServes_data() {
        QTest::addColumn<bool>("folderGiven");
        QTest::newRow("no folder") << false;
        QTest::newRow("folder cannot be made") << true;
    }

    void withoutDiskCacheStillServes() {
        QFETCH(bool, folderGiven);
        auto o = options();
        o.pictures.cacheFolder.clear();
        if (folderGiven) {
            // Below a plain file no folder can be made, whoever runs the test.
            QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            o.pictures.cacheFolder = blocker.fileName() + QStringLiteral("/pictures");
        }
        startServer(o);
        m_pages->route("GET", "/s/1", html(page("<meta property=\"og:image\" content=\"/img/small.png\">")));
        addItem(1, fixture() + QStringLiteral("/s/1"));
        QCOMPARE(get(1).status, 200);
        QCOMPARE(get(1).status, 200);
        // Two answers from one page request: without a folder the picture is still kept while the
        // server runs.
        QCOMPARE(m_pages->countRequests("/s/1"), 1);
        // Nothing may be written to the usual folder instead. A folder that does not exist lists
        // as empty, which passes too.
        QVERIFY(QDir(m_dir->filePath(QStringLiteral("pictures"))).entryList(QDir::Files).isEmpty());
    }
};

// The moc file has to be included after this, because the Q_OBJECT class is defined in a .cpp and
// not in a header.
QTEST_MAIN(TestServicePictures)
#include "test_service_pictures.moc"
