// Pictures of painted lists and of the detail screen over a loopback server:
// a delivered picture is kept at the size of its cell, decoding happens off the
// window's thread, and nothing shown is fetched twice.
#include "core/records.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "ui/controls/image_loader.h"
#include "ui/controls/thumb.h"
#include "ui/lists/results_area.h"
#include "ui/theme/theme.h"

#include <QBuffer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

QByteArray png(int w, int h, QColor colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

test::Response picture(const QByteArray &body) {
    test::Response r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = body;
    return r;
}

Json poster(const QString &url) {
    Json j = Json::object();
    static int next = 1;
    j["id"] = next++;
    j["title"] = "Plakat";
    j["thumbnail"] = url.toStdString();
    return j;
}

// The cells fully in view.
QList<int> cellsInView(ResultsArea &area) {
    QList<int> out;
    for (int i = 0; i < area.cellCount(); ++i)
        if (area.viewport()->rect().contains(area.cellRect(i))) out << i;
    return out;
}

// Paints the list as the window does, a few times with event-loop turns between.
void repaintSeveralTimes(ResultsArea &area) {
    for (int i = 0; i < 8; ++i) {
        area.viewport()->repaint();
        QTest::qWait(15);
    }
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::installFakes(); }
    void init() {
        kGridMode().set(true);
        auto &loader = ImageLoader::instance();
        loader.clear();
        m_maxBytes = loader.maxBytes();
    }
    void cleanup() {
        auto &loader = ImageLoader::instance();
        loader.setDecodeGate({});
        loader.setMaxBytes(m_maxBytes);
        loader.clear();
        kGridMode().set(false);
    }

    // A tall poster decodes larger than the memory cache used to take; it is
    // fetched once and then painted from what the list keeps.
    void tallPosterIsFetchedOnce() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        server.route("GET", "/tall.png", picture(png(800, 12000, Qt::red)));
        std::vector<Json> items{poster(server.baseUrl() + QStringLiteral("/tall.png"))};
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QPoint inPicture = area.cellRect(0).topLeft() + QPoint(40, 40);
        QTRY_COMPARE(QColor(area.viewport()->grab().toImage().pixel(inPicture)), QColor(Qt::red));
        repaintSeveralTimes(area);
        QCOMPARE(server.countRequests("/tall.png"), 1);
        QCOMPARE(ImageLoader::instance().pending(), 0);
    }

    // Twenty large posters do not fit the picture cache together; each one in
    // view is still fetched only once while it is shown.
    void postersInViewAreFetchedOnce() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        ImageLoader::instance().setMaxBytes(4 * 1024 * 1024);
        std::vector<Json> items;
        for (int i = 0; i < 20; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i) + ".png";
            server.route("GET", path, picture(png(900, 900, QColor::fromHsv(i * 17, 200, 200))));
            items.push_back(poster(server.baseUrl() + QString::fromLatin1(path)));
        }
        ResultsArea area(&items, {}, false, false);
        area.resize(1300, 1000);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QList<int> shown = cellsInView(area);
        QVERIFY(shown.size() >= 8);
        const std::vector<int> order = area.sorted();
        auto colourOf = [&](int cell) { return QColor::fromHsv(order[std::size_t(cell)] * 17, 200, 200); };
        // Every picture in view arrives.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage shot = area.viewport()->grab().toImage();
                for (int cell : shown) {
                    const QColor got(shot.pixel(area.cellRect(cell).topLeft() + QPoint(40, 40)));
                    const QColor want = colourOf(cell);
                    if (qAbs(got.red() - want.red()) > 3 || qAbs(got.green() - want.green()) > 3 ||
                        qAbs(got.blue() - want.blue()) > 3)
                        return false;
                }
                return true;
            }(),
            10000);
        repaintSeveralTimes(area);
        for (int cell : shown) {
            const int item = order[std::size_t(cell)];
            QCOMPARE(server.countRequests("/p" + QByteArray::number(item) + ".png"), 1);
        }
    }

    // While a picture decodes, the window goes on: the decode runs on another
    // thread and the picture comes back to the window's thread.
    void decodingLeavesTheWindowFree() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        server.route("GET", "/slow.png", picture(png(1200, 900, Qt::blue)));
        QSemaphore started, proceed;
        std::atomic<QThread *> decoder{nullptr};
        ImageLoader::instance().setDecodeGate([&] {
            decoder = QThread::currentThread();
            started.release();
            proceed.tryAcquire(1, 10000);
        });
        std::vector<Json> items{poster(server.baseUrl() + QStringLiteral("/slow.png"))};
        ResultsArea area(&items, {}, false, false);
        area.resize(900, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_COMPARE(started.available(), 1);
        QVERIFY(decoder.load() != QThread::currentThread());
        // The decode is held; the window still turns its event loop and paints.
        bool fired = false;
        QTimer::singleShot(0, &area, [&] { fired = true; });
        QTRY_VERIFY(fired);
        area.viewport()->repaint();
        QCOMPARE(ImageLoader::instance().pending(), 1);
        proceed.release();
        const QPoint inPicture = area.cellRect(0).topLeft() + QPoint(40, 40);
        QTRY_COMPARE(QColor(area.viewport()->grab().toImage().pixel(inPicture)), QColor(Qt::blue));
        QCOMPARE(server.countRequests("/slow.png"), 1);
    }

    // The detail picture keeps what it was given, scaled to its box, even when
    // the cache has long dropped it.
    void thumbKeepsItsPictureAtItsSize() {
        test::HttpFixture server;
        QVERIFY(server.listen());
        server.route("GET", "/big.png", picture(png(1600, 900, Qt::green)));
        Thumb thumb(QString(), 10);
        thumb.setFixedSize(280, 158);
        thumb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&thumb));
        thumb.setUrl(server.baseUrl() + QStringLiteral("/big.png"));
        QTRY_COMPARE(thumb.state(), Thumb::State::picture);
        ImageLoader::instance().clear();
        for (int i = 0; i < 5; ++i) {
            thumb.repaint();
            QTest::qWait(10);
        }
        QCOMPARE(server.countRequests("/big.png"), 1);
        QCOMPARE(QColor(thumb.grab().toImage().pixel(140, 79)), QColor(Qt::green));
        // Kept at the box's size, not the full 1600 × 900.
        QVERIFY(thumb.shownPicture().width() <= qCeil(281 * thumb.devicePixelRatioF()));
    }

private:
    qint64 m_maxBytes = 0;
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
