// The loopback fixture itself: every script knob behaves as the other tests
// rely on, seen through the same client the program uses.
#include "support/http_fixture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <sys/resource.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ installs no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace kirondo::test;

namespace {

// Runs the loopback HTTP server of the other tests through its scripted behaviours and checks what
// a client sees. A test makes an HttpFixture, starts it with listen() or listenTls(), gives it a
// Response for a method and path, and sends a request. Mostly fetch() does that through
// QNetworkAccessManager and copies the outcome into the struct below, so the reply can be deleted
// before the checks. A plain socket is used where Qt would hide the bytes on the wire, and a reply
// handled by hand where the body is too large to keep.
struct Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QSslError> sslErrors;
    QVariant contentLength;
    bool finished = false;
};

// Sends one request and spins the event loop until the reply ends. The slots write into the local
// result by reference, which holds because the reply, their context object, is deleted before the
// function returns.
Result fetch(QNetworkAccessManager &nam, QNetworkRequest req, const QByteArray &method = "GET",
             const QByteArray &body = {}) {
    // A GET takes the short way and ignores the body argument; other methods go out as custom
    // requests with it.
    QNetworkReply *reply = method == "GET" ? nam.get(req) : nam.sendCustomRequest(req, method, body);
    Result r;
    // Collected as it arrives, so the part received before a timeout or a cut is kept even if the
    // reply is closed afterwards.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { r.body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&](const QList<QSslError> &errors) { r.sslErrors += errors; });
    QSignalSpy done(reply, &QNetworkReply::finished);
    // False if the reply has not ended after 20 seconds. The callers check it where a hanging
    // server is a possible outcome.
    r.finished = done.wait(20000);
    // An aborted reply may be closed already, and reading a closed device gives only a warning.
    if (reply->isOpen()) r.body += reply->readAll();
    r.error = reply->error();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    r.contentLength = reply->header(QNetworkRequest::ContentLengthHeader);
    delete reply;
    return r;
}

QNetworkRequest request(const HttpFixture &f, const QString &pathAndQuery) {
    return QNetworkRequest(QUrl(f.baseUrl() + pathAndQuery));
}

// Fills in the parts of a script used most. The body goes out first, then the chunks, then the
// generated bytes.
Response resp(const QByteArray &body, QList<Chunk> chunks = {}, qint64 generated = 0) {
    Response r;
    r.body = body;
    r.chunks = std::move(chunks);
    r.generatedBytes = generated;
    return r;
}

// The most memory the process has held, in KiB, as far as note() has seen it.
class PeakMemory {
public:
    // The two sources differ in kind: ru_maxrss is already a high-water mark kept by the system,
    // while the sanitizer reports the bytes live at this moment, so there the maximum has to be
    // kept here and depends on frequent calls.
    void note() {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed blocks in quarantine (256 MiB), so the
        // resident size grows with everything freed; its count of live bytes does not.
        m_peakKiB = std::max(m_peakKiB, long(__sanitizer_get_current_allocated_bytes() / 1024));
#else
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        m_peakKiB = u.ru_maxrss;
#endif
    }
    long peakKiB() const { return m_peakKiB; }

private:
    long m_peakKiB = 0;
};

} // namespace

// Lets a whole script be a column in the tables below.
Q_DECLARE_METATYPE(kirondo::test::Response)

class TestHttpFixture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsRequests();
    void routesAndFallback();
    void scripts_data();
    void scripts();
    void brokenBodies_data();
    void brokenBodies();
    void wireFormat_data();
    void wireFormat();
    void delayBeforeHead();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void generatedBodyIsFlowControlled();
    void tlsWithTestAuthority();
    void tlsWithoutTestAuthorityFails();

private:
    // Shared by the tests, except where a TLS session remembered from an earlier connection would
    // spoil the result.
    QNetworkAccessManager m_nam;
};

void TestHttpFixture::recordsRequests() {
    HttpFixture f;
    QVERIFY(f.listen());
    QVERIFY(f.port() != 0);
    // Read after listen(), since the address contains the port in use.
    QCOMPARE(f.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(f.port()));
    f.route("POST", "/list", jsonResponse(R"({"ok":true})"));
    // Created before the request is sent, so the signal cannot be missed.
    QSignalSpy received(&f, &HttpFixture::requestReceived);

    QNetworkRequest req = request(f, "/list?x=1&y=a%20b");
    req.setRawHeader("ApiKey", "k-123");
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    const Result r = fetch(m_nam, req, "POST", "operation=search&query=a+b&page=1");

    QVERIFY(r.finished);
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray(R"({"ok":true})"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(f.requests().size(), 1);
    const RecordedRequest rec = f.requests().first();
    QCOMPARE(rec.method, QByteArray("POST"));
    // The target is kept as sent, with the query and its escapes unresolved, while the path below
    // ends before the question mark.
    QCOMPARE(rec.target, QByteArray("/list?x=1&y=a%20b"));
    QCOMPARE(rec.path, QByteArray("/list"));
    // Sent in mixed case and looked up in lower case, as header names do not depend on case.
    QCOMPARE(rec.headers.value("apikey"), QByteArray("k-123"));
    QCOMPARE(rec.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(rec.body, QByteArray("operation=search&query=a+b&page=1"));
    // Counts by path, so the query of the request does not matter.
    QCOMPARE(f.countRequests("/list"), 1);
    QCOMPARE(f.countRequests("/other"), 0);
    f.clearRequests();
    QCOMPARE(f.requests().size(), 0);
}

void TestHttpFixture::routesAndFallback() {
    HttpFixture f;
    QVERIFY(f.listen());
    f.route("GET", "/a", resp("first"));
    f.route("GET", "/a", resp("second")); // replaces
    // A route is found by its path without the query.
    QCOMPARE(fetch(m_nam, request(f, "/a?q=1")).body, QByteArray("second"));
    // Same path, other method: not this route.
    const Result wrongMethod = fetch(m_nam, request(f, "/a"), "POST", "x");
    // No handler is set yet, so a request without a matching route gets the fallback answer.
    QCOMPARE(wrongMethod.status, 404);
    QCOMPARE(wrongMethod.error, QNetworkReply::ContentNotFoundError);

    // The handler is asked only where no route matches, as the last request to /a shows.
    f.setHandler([](const RecordedRequest &req) {
        Response r;
        r.status = 201;
        r.body = "handled " + req.target;
        return r;
    });
    const Result handled = fetch(m_nam, request(f, "/b?z"));
    QCOMPARE(handled.status, 201);
    QCOMPARE(handled.body, QByteArray("handled /b?z"));
    QCOMPARE(fetch(m_nam, request(f, "/a")).body, QByteArray("second")); // routes win
    // Two GET requests and the POST: the count goes by path and does not look at the method or at
    // which answer was given.
    QCOMPARE(f.countRequests("/a"), 3);
    // Closing takes further turns of the event loop, so the count is polled until it drops to
    // zero.
    QTRY_COMPARE(f.openConnections(), 0);
}

void TestHttpFixture::scripts_data() {
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariant>("contentLength");
    QTest::addColumn<int>("error");

    // The same function makes the expected bytes and describes what the server generates, given an
    // offset and a length.
    const QByteArray big = HttpFixture::generatedData(0, 300000);
    QTest::newRow("body with length") << resp("hello") << 200 << QByteArray("OK") << QByteArray("hello")
                                      << QVariant(qint64(5)) << int(QNetworkReply::NoError);
    Response custom = resp("busy");
    custom.status = 503;
    custom.reason = "Come Back Later";
    QTest::newRow("status and reason") << custom << 503 << QByteArray("Come Back Later") << QByteArray("busy")
                                       << QVariant(qint64(4)) << int(QNetworkReply::ServiceUnavailableError);
    // The announced length covers body and chunks together: 1 + 2 + 3 + 4 = 10. The pauses must
    // not change what arrives.
    Response chunks = resp("a", {{"bb", 30}, {"ccc", 0}, {"dddd", 20}});
    QTest::newRow("chunks with pauses") << chunks << 200 << QByteArray("OK") << QByteArray("abbcccdddd")
                                        << QVariant(qint64(10)) << int(QNetworkReply::NoError);
    Response noLength = resp("x", {{"yz", 10}});
    // Without a length the end of the connection is the end of the body, and the client has no
    // length to report.
    noLength.sendContentLength = false;
    QTest::newRow("no length, close-delimited") << noLength << 200 << QByteArray("OK") << QByteArray("xyz")
                                                << QVariant() << int(QNetworkReply::NoError);
    // All three sources in one body, which shows their order. The framing of the chunks must not
    // appear in what the client reads.
    Response chunked = resp("x", {{"yz", 10}}, 300000);
    chunked.chunkedTransfer = true;
    QTest::newRow("chunked transfer") << chunked << 200 << QByteArray("OK") << QByteArray("xyz" + big)
                                      << QVariant() << int(QNetworkReply::NoError);
    // One byte of body and 300000 generated ones give the announced 300001.
    Response generated = resp("<", {}, 300000);
    QTest::newRow("generated") << generated << 200 << QByteArray("OK") << QByteArray("<" + big)
                               << QVariant(qint64(300001)) << int(QNetworkReply::NoError);
    Response lying = resp("12345");
    lying.announcedLength = 3; // the client believes the head
    QTest::newRow("announced shorter") << lying << 200 << QByteArray("OK") << QByteArray("123")
                                       << QVariant(qint64(3)) << int(QNetworkReply::NoError);
    Response stall = resp("done");
    // Must be longer than the 4 seconds allowed in scripts(), otherwise a client that waited for
    // the close would pass.
    stall.stallAfterBodyMs = 5000; // the body is complete: the client need not wait
    QTest::newRow("stall after a complete body") << stall << 200 << QByteArray("OK") << QByteArray("done")
                                                 << QVariant(qint64(4)) << int(QNetworkReply::NoError);
}

void TestHttpFixture::scripts() {
    QFETCH(Response, response);
    HttpFixture f;
    QVERIFY(f.listen());
    f.route("GET", "/r", response);
    QElapsedTimer t;
    t.start();
    const Result r = fetch(m_nam, request(f, "/r"));
    QVERIFY(r.finished);
    // QTEST compares with the named column directly, so these need no QFETCH.
    QTEST(int(r.error), "error");
    QTEST(r.status, "status");
    QTEST(r.reason, "reason");
    QTEST(r.body, "body");
    QFETCH(QVariant, contentLength);
    // Validity comes first, because a missing header converts to 0 and would look like an
    // announced length of zero.
    QCOMPARE(r.contentLength.isValid(), contentLength.isValid());
    if (contentLength.isValid()) QCOMPARE(r.contentLength.toLongLong(), contentLength.toLongLong());
    QVERIFY2(t.elapsed() < 4000, "a complete body ends the reply");
}

void TestHttpFixture::brokenBodies_data() {
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("received");

    Response moreAnnounced = resp("part", {{"ial", 10}});
    // Seven bytes are sent of 1000 announced, so the connection ends with the body clearly
    // incomplete.
    moreAnnounced.announcedLength = 1000;
    moreAnnounced.dropAfterBody = true;
    QTest::newRow("drop, more announced") << moreAnnounced << QByteArray("partial");
    // The same cut behind a generated body: 100004 bytes arrive of 200000 announced.
    Response generatedDrop = resp("part", {}, 100000);
    generatedDrop.announcedLength = 200000;
    generatedDrop.dropAfterBody = true;
    QTest::newRow("drop in a generated body")
        << generatedDrop << QByteArray("part" + HttpFixture::generatedData(0, 100000));
}

void TestHttpFixture::brokenBodies() {
    QFETCH(Response, response);
    QFETCH(QByteArray, received);
    HttpFixture f;
    QVERIFY(f.listen());
    f.route("GET", "/file", response);
    const Result r = fetch(m_nam, request(f, "/file"));
    QVERIFY(r.finished);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, received); // what was listed arrived before the cut
    // Qt 6.4 reports RemoteHostClosedError, except when the close arrives while
    // body bytes still wait unread: then it ends the reply without an error.
    // Either way the client can tell the body is short.
    QVERIFY(r.error == QNetworkReply::RemoteHostClosedError || r.error == QNetworkReply::NoError);
    QVERIFY2(r.contentLength.toLongLong() > r.body.size(), "the announced length exceeds what arrived");
}

void TestHttpFixture::wireFormat_data() {
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");

    // Only the beginning of the head is compared, so headers that follow the expected ones do not
    // matter here.
    QTest::newRow("length") << resp("abc", {{"de", 5}})
                            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n") << QByteArray("abcde");
    Response own = resp("abc");
    own.status = 404;
    // A length header given in the script replaces the computed one, even though the body has only
    // 3 bytes, and no second one is added.
    own.headers = {{"Content-Length", "99"}, {"X-Test", "1"}};
    QTest::newRow("own length header wins")
        << own
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 99\r\nX-Test: 1\r\nConnection: close\r\n")
        << QByteArray("abc");
    // Each piece of the script becomes one transfer chunk with its length in front, and an empty
    // chunk ends the body.
    Response chunked = resp("abc", {{"de", 5}});
    chunked.chunkedTransfer = true;
    QTest::newRow("chunked") << chunked << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
                             << QByteArray("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    // Qt's own client takes such a cut chunked body as complete, so look at
    // the wire: the closing empty chunk is missing.
    chunked.dropAfterBody = true;
    Response cut = resp("abc", {}, 30);
    // The head promises 100 bytes, but only 3 + 30 follow before the close.
    cut.announcedLength = 100;
    cut.dropAfterBody = true;
    QTest::newRow("length, dropped") << cut << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")
                                     << QByteArray("abc" + HttpFixture::generatedData(0, 30));
    // The earlier row holds its own copy of this script, taken before dropAfterBody was set, so
    // the two rows differ although they share a variable.
    QTest::newRow("chunked, dropped")
        << chunked << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n")
        << QByteArray("3\r\nabc\r\n2\r\nde\r\n");
}

// Reads the raw answer through a socket and splits it at the first empty line. It relies on the
// server closing the connection, since that is the only sign that the answer is complete.
void TestHttpFixture::wireFormat() {
    QFETCH(Response, response);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    HttpFixture f;
    QVERIFY(f.listen());
    f.route("GET", "/w", response);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /w HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray all;
    connect(&s, &QTcpSocket::readyRead, &s, [&] { all += s.readAll(); });
    // Set up before the event loop runs again, so neither the data nor the close can slip past
    // between writing and waiting.
    QSignalSpy closed(&s, &QTcpSocket::disconnected);
    QVERIFY(closed.wait(5000));
    all += s.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    QVERIFY(end > 0);
    QVERIFY2(all.startsWith(head), all.constData());
    // Skips the 4 bytes of the empty line; what remains is the body with its transfer framing
    // still in place.
    QCOMPARE(all.mid(end + 4), body);
}

void TestHttpFixture::delayBeforeHead() {
    HttpFixture f;
    QVERIFY(f.listen());
    Response slow = resp("late");
    slow.delayBeforeHeadMs = 150;
    f.route("GET", "/slow", slow);
    QElapsedTimer t;
    t.start();
    const Result r = fetch(m_nam, request(f, "/slow"));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.body, QByteArray("late"));
    // Leaves 10 ms of slack for a timer that fires slightly early. There is no upper limit, as a
    // busy machine may take longer.
    QVERIFY2(t.elapsed() >= 140, qPrintable(QString::number(t.elapsed())));
}

void TestHttpFixture::silentServerTimesOut_data() {
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("received");
    Response never;
    never.neverAnswer = true;
    QTest::newRow("never answers") << never << QByteArray();
    Response stall = resp("half");
    // Eight bytes are announced and four sent, so the client has to go on waiting. The stall is
    // far longer than its transfer limit.
    stall.announcedLength = 8;
    stall.stallAfterBodyMs = 20000;
    QTest::newRow("stalls in the body") << stall << QByteArray("half");
}

void TestHttpFixture::silentServerTimesOut() {
    QFETCH(Response, response);
    QFETCH(QByteArray, received);
    HttpFixture f;
    QVERIFY(f.listen());
    f.route("GET", "/x", response);
    QNetworkRequest req = request(f, "/x");
    // Without a limit the silent row would run into the 20 seconds of fetch() and be reported as
    // not finished.
    req.setTransferTimeout(300);
    QElapsedTimer t;
    t.start();
    const Result r = fetch(m_nam, req);
    QVERIFY(r.finished);
    QCOMPARE(r.error, QNetworkReply::OperationCanceledError); // how Qt reports its transfer limit
    QCOMPARE(r.body, received);
    // Well below the stall of 20 seconds, so it was the client's limit that ended the request and
    // not the server.
    QVERIFY(t.elapsed() < 10000);
    QCOMPARE(f.requests().size(), 1); // the request itself was read and recorded
}

void TestHttpFixture::generatedBodyIsFlowControlled() {
    // 256 MiB pass through while this process grows by far less: the server
    // side writes only as the client reads.
    constexpr qint64 total = 256ll * 1024 * 1024;
    HttpFixture f;
    QVERIFY(f.listen());
    // Everything is generated: a body held in the script would itself take up the memory this test
    // measures.
    f.route("GET", "/big", resp({}, {}, total));
    PeakMemory memory;
    // Taken once the server is listening, so its own setup is not counted as growth.
    memory.note();
    const long before = memory.peakKiB();
    QNetworkReply *reply = m_nam.get(request(f, "/big"));
    qint64 got = 0;
    bool contentOk = true;
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Each part is dropped after the check. Keeping the body, as fetch() does, would defeat
        // the measurement.
        const QByteArray part = reply->readAll();
        // A sample, not a full comparison: 26 bytes are checked when a part starts at a multiple
        // of 26 and is long enough. After the first mismatch the flag stays false.
        if (contentOk && got % 26 == 0 && part.size() >= 26)
            contentOk = part.left(26) == HttpFixture::generatedData(got, 26);
        got += part.size();
        memory.note();
    });
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(120000));
    // Bytes still unread when the reply ends are counted as well, otherwise the total could fall
    // short.
    got += reply->readAll().size();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), total);
    delete reply;
    QCOMPARE(got, total);
    QVERIFY(contentOk);
    memory.note();
    const long grownMiB = (memory.peakKiB() - before) / 1024;
    // A quarter of the body size: enough for socket buffers and noise, yet exceeded by a side that
    // held the whole body.
    QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("grew by %1 MiB").arg(grownMiB)));
}

void TestHttpFixture::tlsWithTestAuthority() {
    HttpFixture f;
    QVERIFY(f.listenTls());
    // The secure address uses the host name, unlike the plain one with its numeric address.
    QCOMPARE(f.baseUrl(), QStringLiteral("https://localhost:%1").arg(f.port()));
    f.route("GET", "/secure", resp("secret", {{"-more", 10}}, 200000));
    QVERIFY(!HttpFixture::testAuthority().isEmpty());

    QNetworkRequest req = request(f, "/secure");
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the default configuration and set on single requests, so the authority is
    // not accepted by the rest of the process.
    conf.addCaCertificates(HttpFixture::testAuthority());
    req.setSslConfiguration(conf);
    const Result r = fetch(m_nam, req);
    QVERIFY(r.finished);
    QCOMPARE(r.error, QNetworkReply::NoError);
    // An empty list shows that the certificate was verified and that no error was passed over.
    QVERIFY(r.sslErrors.isEmpty());
    QCOMPARE(r.body, QByteArray("secret-more") + HttpFixture::generatedData(0, 200000));
    QCOMPARE(f.requests().size(), 1);

    // The certificate also names the address itself.
    QNetworkRequest byAddress(QUrl(QStringLiteral("https://127.0.0.1:%1/secure").arg(f.port())));
    byAddress.setSslConfiguration(conf);
    QCOMPARE(fetch(m_nam, byAddress).error, QNetworkReply::NoError);
}

void TestHttpFixture::tlsWithoutTestAuthorityFails() {
    HttpFixture f;
    QVERIFY(f.listenTls());
    f.route("GET", "/secure", resp("secret"));
    QNetworkAccessManager nam; // fresh: no TLS session from an earlier test
    const Result r = fetch(nam, request(f, "/secure"));
    QVERIFY(r.finished);
    // The default configuration does not know the authority, and nothing here tells the reply to
    // ignore its errors, so the handshake is broken off.
    QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(!r.sslErrors.isEmpty());
    QVERIFY(r.body.isEmpty());
    QCOMPARE(f.requests().size(), 0); // nothing got through
}

QTEST_GUILESS_MAIN(TestHttpFixture)
#include "test_http_fixture.moc"
