// The detail screen against a loopback content service: phases and retry, the
// title bar, chips and facts by key, sharing, opening the broadcaster's page,
// the download menu and its notices, and the rating box.
#include "core/api.h"
#include "core/cache.h"
#include "core/download_manager.h"
#include "core/settings.h"
#include "core/task_outcome.h"
#include "host/desktop_services.h"
#include "section_window.h"
#include "support/fakes.h"
#include "support/http_fixture.h"
#include "support/scripted_service.h"
#include "ui/controls/app_error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/chip.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/thumb.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/channels/series_items_view.h"
#include "ui/screens/detail/detail_view.h"
#include "ui/screens/detail/download_menu_button.h"
#include "ui/screens/detail/rating_box.h"
#include "ui/theme/theme.h"
#include "ui/widgets/wrap_text.h"

#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;
using test::Response;

// Builds real detail screens in a window and works them with mouse events, while a loopback server
// plays both the content service and the web site. A test first sets what Service will answer,
// then creates a Host, waits for loaded(), and reads the page's widgets by object name. Answers
// and deferred deletions arrive through the event loop, which is why they are awaited with the
// QTRY macros. Settings, channel cache, theme, notice time and DownloadManager are shared by the
// whole process, so tests set or restore what they depend on. Declaring Json as a metatype lets it
// be a test data column.
Q_DECLARE_METATYPE(kirondo::Json)

namespace {

using test::Form;

// The content service and the web site in one loopback server. "/v2/item"
// answers with `item` (or `itemStatus`), "/rating" with `ratingAnswer`, any
// other path with a video file.
struct Service : test::ScriptedService {
    // Read anew on each request, so a test can change the item, the status or a delay between two
    // loads, as the retry test does.
    Json item = Json::object();
    int itemStatus = 200;
    // Holds back the head of the answer. This keeps the loading phase visible, or lets a test
    // close the screen before the answer comes.
    int itemDelayMs = 0;
    QByteArray ratingAnswer = "OK";
    int ratingDelayMs = 0;

    Service() {
        // The handlers capture `this`, so a Service has to stay where it was constructed for as
        // long as its server runs.
        paths["/v2/item"] = [this](const Form &) {
            Response resp = test::jsonResponse(QByteArray::fromStdString(item.dump()), itemStatus);
            // An empty object with status 200 loads as a page without optional parts, so a failure
            // seen with this body comes from the status alone.
            if (itemStatus != 200) resp.body = "{}";
            resp.delayBeforeHeadMs = itemDelayMs;
            return resp;
        };
        paths["/rating"] = [this](const Form &) {
            Response resp;
            resp.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            resp.body = ratingAnswer;
            resp.delayBeforeHeadMs = ratingDelayMs;
            return resp;
        };
        // Lets downloads of made-up paths such as "/h.mp4" on this server come to an end without a
        // handler for each.
        otherwise = [](const test::RecordedRequest &) {
            Response video;
            video.body = "video";
            return video;
        };
    }
};

// A window with one section whose stack holds a first page and the detail screen.
struct Host : test::SectionWindow {
    // Turns null when the navigation deletes the popped screen; tests wait for that with
    // view.isNull().
    QPointer<DetailView> view;
    // The plain QWidget is the section's first page, so the depth is 2 once the detail screen is
    // pushed, 1 after a pop, and 3 with a series opened on top.
    explicit Host(qint64 id, QSize size = {1000, 700})
        : SectionWindow(new QWidget, size) {
        view = new DetailView(id);
        nav->push(view);
    }
    Mac *mac() const { return view->frame(); }
    // A failed load ends loading() as well; only the scroll area tells a shown item from an error.
    // The null check comes first because the view may already be gone.
    bool loaded() const { return view && !view->loading() && view->scrollArea(); }
    QWidget *content() const { return view->findChild<QWidget *>(QStringLiteral("detailContent")); }
    // Notices are children of the section's overlay and not of the page, which is how they can
    // outlast the screen that caused them.
    QList<QWidget *> notices() const {
        return nav->overlay()->findChildren<QWidget *>(QStringLiteral("downloadNotice"),
                                                       Qt::FindDirectChildrenOnly);
    }
    // Null while no menu layer exists. A closed menu may keep its layer until the event loop runs
    // again, so its removal is awaited.
    QWidget *menuLayer() const {
        return nav->overlay()->findChild<QWidget *>(QStringLiteral("downloadMenuLayer"),
                                                    Qt::FindDirectChildrenOnly);
    }
};

// The chip container is looked up without a null check: it has to exist even for an item that has
// no chip to show, as the rows with an empty chip list rely on.
QStringList chipLabels(QWidget *content) {
    QStringList out;
    for (auto *c : content->findChild<QWidget *>(QStringLiteral("detailChips"))->findChildren<Chip *>())
        out << c->label();
    return out;
}

QStringList factTexts(QWidget *content) {
    QStringList out;
    // Layout order is the order shown.
    auto *facts = content->findChild<QWidget *>(QStringLiteral("detailFacts"));
    // Layout entries that are not a Meta widget, such as spacers, give null in the cast and are
    // skipped.
    for (int i = 0; i < facts->layout()->count(); ++i)
        if (auto *m = qobject_cast<Meta *>(facts->layout()->itemAt(i)->widget())) out << m->text();
    return out;
}

// A point of one widget in the coordinates of another of the same window.
QPoint mapBetween(const QWidget *from, const QWidget *to, QPoint p) {
    // mapTo and mapFrom work only between a widget and one of its ancestors, so the point goes
    // through the window that both widgets share.
    return to->mapFrom(to->window(), from->mapTo(from->window(), p));
}

// Opens the menu with a click on its button; the labels of its rows.
QStringList openMenuRows(ui::detail::DownloadMenuButton *button) {
    // The rows are read right after the click, without waiting, so the button has to build its
    // menu while handling the click. The menu is left open for the caller.
    QTest::mouseClick(button->button(), Qt::LeftButton);
    QStringList labels;
    for (auto *r : button->rows())
        labels << r->label();
    return labels;
}

QString noticeText(QWidget *notice) { return notice->findChild<ElidedLabel *>()->text(); }

// An item with every optional part filled in. Its "id" is 1, while several tests open another
// number to show that the screen's own id is what counts. The media addresses are relative; tests
// that start a download replace them with addresses on the loopback server.
Json fullItem() {
    Json j = Json::object();
    j["id"] = 1;
    j["title"] = "Tatort: Der Fall";
    j["series_title"] = "Tatort";
    j["series_id"] = "s-77";
    j["channel"] = 3;
    j["date"] = "2024-03-07T20:15:00";
    j["duration"] = 5400;
    j["hits"] = 1234;
    j["rating"] = 4.0;
    j["date_unpublished"] = "2025-01-31T23:59:00";
    j["excerpt"] = "Ein Kommissar ermittelt.";
    j["thumbnail"] = "http://127.0.0.1:9/none.jpg";
    j["link_mediathek"] = "https://mediathek.example/tatort";
    j["links_media"] = Json::array({"HD", "h.mp4", "SD", "s.mp4"});
    return j;
}

} // namespace

// QtTest calls init() and cleanup() around every test function and every data row, so each row
// starts with fresh fakes. What is set in initTestCase() stays for the whole run.
class TestDetailView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Page changes take no animation time here. The popped page is still deleted later,
        // through the event loop.
        SectionNav::setAnimationMs(0);
        // Only the ids 3 and 4 have names. Tests use other ids, such as 99 and 8, for channels the
        // list does not know.
        Cache::setForTesting(Json::parse(R"([{"id":3,"name":"Das Erste"},{"id":4,"name":"ZDF"}])"),
                             Json::array());
    }
    void init() {
        m_fakes = test::installFakes();
        // init() is a coroutine; waitFor keeps the event loop running until it has finished, so no
        // test meets a half-initialised manager.
        QCoro::waitFor(DownloadManager::instance().init());
        // The notice time is static and some tests change it, so it is set back before each test.
        DetailView::setToastMs(2000);
    }
    void cleanup() {
        // The manager lives on between tests. Tests that count downloads therefore compare with a
        // count taken beforehand instead of expecting a fixed number.
        DownloadManager::instance().clearFinished();
        test::uninstallFakes();
    }

    // ---- phases ---------------------------------------------------------

    void failedLoadThenRetry() {
        Service svc;
        svc.itemStatus = 500;
        Host h(12);
        // Loading first: indicator, fallback title, no share action.
        QVERIFY(qobject_cast<Loading *>(h.mac()->body()));
        QCOMPARE(h.mac()->title(), QStringLiteral("Detail"));
        QVERIFY(h.mac()->actions().isEmpty());

        QTRY_VERIFY(qobject_cast<AppError *>(h.mac()->body()));
        auto *error = qobject_cast<AppError *>(h.mac()->body());
        QCOMPARE(error->message(), QStringLiteral("Konnte Inhalt nicht laden"));
        QVERIFY(h.view->failed());
        QCOMPARE(h.mac()->title(), QStringLiteral("Detail"));
        QVERIFY(h.mac()->actions().isEmpty());

        svc.item = fullItem();
        svc.itemStatus = 200;
        // The delay keeps the loading phase long enough for the polling check below to catch it;
        // an immediate answer could replace the indicator between two polls.
        svc.itemDelayMs = 300;
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<Loading *>(h.mac()->body()));
        QCOMPARE(h.mac()->title(), QStringLiteral("Detail"));
        QTRY_VERIFY(h.loaded());
        QCOMPARE(h.mac()->title(), QStringLiteral("Tatort: Der Fall"));
        QCOMPARE(h.mac()->actions().size(), 1);
        QCOMPARE(h.mac()->actions().first()->toolTip(), QStringLiteral("Teilen"));
        // Both loads asked for item 12.
        const auto forms = svc.forms("/v2/item");
        // A second request shows that the failed answer was not kept: the retry asks the service
        // again.
        QCOMPARE(forms.size(), 2);
        QCOMPARE(forms.last().value("id"), QStringLiteral("12"));
    }

    void badAnswersFail_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // One row fails by its status, the other two by their body: text that is no JSON, and
        // valid JSON that is a list where an object is needed.
        QTest::newRow("not found") << 404 << QByteArray("{}");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
        QTest::newRow("a list") << 200 << QByteArray("[1,2]");
    }
    void badAnswersFail() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Service always answers with a serialised Json value, so a body like "<html>" needs a
        // bare fixture and the address set by hand.
        test::HttpFixture fx;
        fx.route("POST", "/v2/item", test::jsonResponse(body, status));
        QVERIFY(fx.listen());
        Settings s = Settings::current();
        s.apiBase = fx.baseUrl() + QStringLiteral("/v2");
        Settings::setCurrent(s);
        // An answer kept from an earlier test could otherwise be used in place of the bad one.
        Api::clearCacheForTesting();
        Host h(99);
        QTRY_VERIFY(!h.view->loading());
        QTRY_VERIFY(qobject_cast<AppError *>(h.mac()->body()));
        auto *error = qobject_cast<AppError *>(h.mac()->body());
        QCOMPARE(error->message(), QStringLiteral("Konnte Inhalt nicht laden"));
    }

    void closedWhileLoadingChangesNothing() {
        Service svc;
        svc.item = fullItem();
        svc.itemDelayMs = 200;
        Host h(5);
        // The screen is closed while its request is still under way; the answer is held back for
        // 200 ms.
        h.nav->pop();
        QTRY_VERIFY(h.view.isNull());
        QTRY_COMPARE(svc.forms("/v2/item").size(), 1);
        // 300 ms is longer than the 200 ms delay, so the late answer is handled within this test,
        // where touching the deleted screen would show.
        QTest::qWait(300); // the answer arrives after the screen is gone
        QCOMPARE(h.nav->depth(), 1);
    }

    // ---- title, chips, facts -------------------------------------------

    void titleBar_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QString>("barTitle");
        QTest::addColumn<QString>("contentTitle");
        QTest::newRow("title") << Json::parse(R"({"title":"Polizeiruf"})") << "Polizeiruf"
                               << "Polizeiruf";
        // The two titles differ on purpose: without a usable title the bar falls back to "Detail"
        // and the heading in the page stays empty. A number counts as a title and is shown as text
        // in both places.
        QTest::newRow("empty title") << Json::parse(R"({"title":""})") << "Detail"
                                     << "";
        QTest::newRow("no title") << Json::parse(R"({"hits":3})") << "Detail"
                                  << "";
        QTest::newRow("null title") << Json::parse(R"({"title":null})") << "Detail"
                                    << "";
        QTest::newRow("numeric title") << Json::parse(R"({"title":42})") << "42"
                                       << "42";
    }
    void titleBar() {
        QFETCH(Json, item);
        QFETCH(QString, barTitle);
        QFETCH(QString, contentTitle);
        Service svc;
        svc.item = item;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        QCOMPARE(h.mac()->title(), barTitle);
        QCOMPARE(h.content()->findChild<ui::detail::WrapText *>(QStringLiteral("detailTitle"))->text(),
                 contentTitle);
    }

    // The expected facts are in the order shown: date, duration, views, rating, end of
    // availability. Missing parts leave no gap or placeholder.
    void chipsAndFacts_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QStringList>("facts");
        // 5400 seconds are 90 minutes, shown as "1h 30min".
        QTest::newRow("everything") << fullItem() << QStringList{"Tatort", "Das Erste"}
                                    << QStringList{"07.03.2024 20:15", "1h 30min", "1234 Aufrufe", "4.0",
                                                   "Bis 31.01.2025 23:59"};
        QTest::newRow("nothing optional") << Json::object() << QStringList{} << QStringList{};
        QTest::newRow("nulls count as missing")
            << Json::parse(R"({"series_title":null,"channel":null,"date":null,"hits":null})") << QStringList{}
            << QStringList{};
        // An id without a name in the channel list still gets a chip, made from the number itself.
        QTest::newRow("channel only, unknown id")
            << Json::parse(R"({"channel":99})") << QStringList{"Sender 99"} << QStringList{};
        // The id may arrive as text; "4" finds the same channel as the number 4.
        QTest::newRow("channel as text")
            << Json::parse(R"({"channel":"4"})") << QStringList{"ZDF"} << QStringList{};
        // Durations are cut to whole minutes, so 59 seconds give "0 min". The rating keeps its
        // JSON form: the integer 4 is "4", while 4.0 in the full item is "4.0".
        QTest::newRow("integer rating")
            << Json::parse(R"({"rating":4,"duration":59})") << QStringList{} << QStringList{"0 min", "4"};
        QTest::newRow("no hits: no views line")
            << Json::parse(
                   R"({"date":"2024-03-07T20:15:00","rating":3.5,"date_unpublished":"2025-01-31T23:59:00"})")
            << QStringList{} << QStringList{"07.03.2024 20:15", "3.5", "Bis 31.01.2025 23:59"};
        QTest::newRow("end of availability only")
            << Json::parse(R"({"date_unpublished":"2025-01-31T23:59:00"})") << QStringList{}
            << QStringList{"Bis 31.01.2025 23:59"};
        // A date that cannot be parsed is shown as it came, neither dropped nor replaced.
        QTest::newRow("unparsable date kept")
            << Json::parse(R"({"date":"morgen"})") << QStringList{} << QStringList{"morgen"};
    }
    void chipsAndFacts() {
        QFETCH(Json, item);
        QFETCH(QStringList, chips);
        QFETCH(QStringList, facts);
        Service svc;
        svc.item = item;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        QCOMPARE(chipLabels(h.content()), chips);
        QCOMPARE(factTexts(h.content()), facts);
    }

    void pictureAndTextColumn_data() {
        QTest::addColumn<bool>("thumbnail");
        QTest::newRow("with picture") << true;
        QTest::newRow("without picture") << false;
    }
    void pictureAndTextColumn() {
        QFETCH(bool, thumbnail);
        Service svc;
        svc.item = fullItem();
        if (!thumbnail) svc.item.erase("thumbnail");
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *content = h.content();
        auto *pic = content->findChild<Thumb *>(QStringLiteral("detailPicture"));
        auto *title = content->findChild<ui::detail::WrapText *>(QStringLiteral("detailTitle"));
        // Positions mean nothing until the layout has run, and a width above 0 is the sign that it
        // has.
        QTRY_VERIFY(title->width() > 0);
        if (thumbnail) {
            QVERIFY(pic);
            QCOMPARE(pic->size(), QSize(280, 158));
            QCOMPARE(pic->radius(), 10);
            QCOMPARE(pic->pos(), QPoint(28, 28));
            // Page margin, picture width and the gap between picture and text: 28 + 280 + 22 =
            // 330.
            QCOMPARE(title->x(), 28 + 280 + 22);
        } else {
            QVERIFY(!pic);
            // Without a picture the gap of 22 remains, so the text starts at 50 and not at the
            // margin of 28.
            QCOMPARE(title->x(), 28 + 22);
        }
        QCOMPARE(title->y(), 28);
    }

    // A picture taller than the text beside it leaves the text column at its
    // natural height, at the top: no extra room between title, chips and facts.
    void shortTextColumnStaysAtTheTop() {
        Service svc;
        // Only a title, a channel and a date, so that the text column ends above the bottom of the
        // 158 high picture.
        svc.item = Json{{"title", "Kurz"},
                        {"channel", 3},
                        {"date", "2024-03-07T20:15:00"},
                        {"thumbnail", "http://127.0.0.1:9/none.jpg"}};
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *content = h.content();
        auto *pic = content->findChild<Thumb *>(QStringLiteral("detailPicture"));
        auto *title = content->findChild<ui::detail::WrapText *>(QStringLiteral("detailTitle"));
        auto *chips = content->findChild<QWidget *>(QStringLiteral("detailChips"));
        auto *facts = content->findChild<QWidget *>(QStringLiteral("detailFacts"));
        auto *open = content->findChild<QPushButton *>(QStringLiteral("openMediathek"));
        QTRY_VERIFY(title->width() > 0);
        // A widget that wraps has no fixed preferred height; it depends on the width it was given.
        // For the others the size hint is enough.
        auto natural = [](QWidget *w) {
            return w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
        };
        // Each widget must have exactly its natural height and follow the one above at the fixed
        // gaps of 12, 14 and 20. If the column were stretched to the picture's height, the surplus
        // would appear in one of these values.
        QCOMPARE(title->y(), pic->y());
        QCOMPARE(title->height(), natural(title));
        QCOMPARE(chips->y(), title->y() + title->height() + 12);
        QCOMPARE(chips->height(), natural(chips));
        QCOMPARE(facts->y(), chips->y() + chips->height() + 14);
        QCOMPARE(facts->height(), natural(facts));
        QCOMPARE(open->y(), facts->y() + facts->height() + 20);
        // The case at hand: the picture is the taller of the two.
        QVERIFY(open->geometry().bottom() < pic->geometry().bottom());
    }

    void contentWidthIsCapped() {
        Service svc;
        svc.item = fullItem();
        // Wide enough that the content cannot fill the page and the limit of 860 takes effect.
        Host h(1, {1400, 800});
        QTRY_VERIFY(h.loaded());
        QTRY_COMPARE(h.content()->width(), 860);
        // Centred in the page.
        const int page = h.view->scrollArea()->viewport()->width();
        // An odd remainder cannot be split evenly, hence the tolerance: a page of 1385 leaves 525,
        // and half of that is 262.5.
        QVERIFY(qAbs(h.content()->x() - (page - 860) / 2) <= 1);
    }

    void description_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<bool>("shown");
        // Heading and text appear together or not at all, and only for an excerpt that is a
        // non-empty string; a number is treated like a missing one.
        QTest::newRow("text") << Json::parse(R"({"excerpt":"Worum es geht."})") << true;
        QTest::newRow("empty text") << Json::parse(R"({"excerpt":""})") << false;
        QTest::newRow("missing") << Json::object() << false;
        QTest::newRow("not a text") << Json::parse(R"({"excerpt":17})") << false;
    }
    void description() {
        QFETCH(Json, item);
        QFETCH(bool, shown);
        Service svc;
        svc.item = item;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *heading = h.content()->findChild<QLabel *>(QStringLiteral("detailDescriptionHeading"));
        auto *text = h.content()->findChild<ui::detail::WrapText *>(QStringLiteral("detailDescription"));
        QCOMPARE(bool(heading), shown);
        QCOMPARE(bool(text), shown);
        if (shown) {
            QCOMPARE(heading->text(), QStringLiteral("Beschreibung"));
            QCOMPARE(text->text(), QStringLiteral("Worum es geht."));
        }
    }

    void seriesChipOpensTheSeries() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // Both chips are of the same class, so the series chip is found by its label.
        Chip *series = nullptr;
        for (auto *c : h.content()->findChildren<Chip *>())
            if (c->label() == QStringLiteral("Tatort")) series = c;
        QVERIFY(series && series->clickable());
        for (auto *c : h.content()->findChildren<Chip *>())
            if (c != series) QVERIFY(!c->clickable()); // the channel chip does nothing
        QTest::mouseClick(series, Qt::LeftButton);
        // The series list goes on top of the detail screen, which stays in the stack below it.
        QCOMPARE(h.nav->depth(), 3);
        auto *items = qobject_cast<SeriesItemsView *>(h.nav->top());
        QVERIFY(items);
        QTRY_VERIFY(!svc.forms("/v2/list").isEmpty());
        QCOMPARE(svc.forms("/v2/list").last().value("operation"), QStringLiteral("series"));
        // The list is requested by the item's series_id, not by the series title on the chip.
        QCOMPARE(svc.forms("/v2/list").last().value("query"), QStringLiteral("s-77"));
    }

    // ---- share and the broadcaster's page -------------------------------

    // "Teilen" through the desktop's share menu, "Link kopieren": the web
    // site's page of the item; with the content service on this machine,
    // whose site nobody else can reach, the broadcaster's page instead, and
    // no share entry for an item without one.
    void share_data() {
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<Json>("link");      // null: none
        QTest::addColumn<QString>("shared"); // empty: no share entry
        // The address has a query with "&", which must reach the clipboard unchanged.
        const Json page("https://mediathek.example/tatort?a=1&b=2");
        // The number is the id the screen was opened with; the item itself says 1.
        const QString site = QStringLiteral("https://kirondo.example/inhalt?id=4711");
        QTest::newRow("remote service") << "https://api.kirondo.example/v2" << page << site;
        QTest::newRow("remote service, no broadcaster's page")
            << "https://api.kirondo.example/v2" << Json() << site;
        QTest::newRow("local service")
            << "http://127.0.0.1:8123/v2" << page << page.get<std::string>().c_str();
        QTest::newRow("local service by name")
            << "http://localhost:8123/v2" << page << page.get<std::string>().c_str();
        QTest::newRow("local service over IPv6")
            << "http://[::1]:8123/v2" << page << page.get<std::string>().c_str();
        QTest::newRow("local service, no broadcaster's page") << "http://127.0.0.1:8123/v2" << Json() << "";
        // An address that is not a web address counts as none, so the share entry is missing here
        // too.
        QTest::newRow("local service, page not on the web")
            << "http://127.0.0.1:8123/v2" << Json("javascript:alert(1)") << "";
    }
    void share() {
        QFETCH(QString, apiBase);
        QFETCH(Json, link);
        QFETCH(QString, shared);
        Service svc;
        svc.item = fullItem(); // its own "id" is 1: the screen's id counts
        if (link.is_null())
            svc.item.erase("link_mediathek");
        else
            svc.item["link_mediathek"] = link;
        // Loaded once from the loopback service; the screen then takes it from
        // the answer cache while the settings name the service of the row.
        QVERIFY(test::runTask(Api::item(4711)).ok());
        Settings s = Settings::current();
        s.siteBase = QStringLiteral("https://kirondo.example");
        s.apiBase = apiBase;
        Settings::setCurrent(s);
        // The real menu takes the place of the fake share sheet, because this test clicks through
        // the menu and reads the clipboard.
        platform::setShareSheet(std::make_shared<host::MenuShareSheet>());
        // A known text beforehand keeps the address copied by an earlier row from passing as this
        // row's result.
        QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));

        Host h(4711);
        QTRY_VERIFY(h.loaded());
        // Still the single request made above: the screen took the item from the answer cache and
        // did not ask the address now in the settings.
        QCOMPARE(svc.forms("/v2/item").size(), 1);
        if (shared.isEmpty()) {
            QVERIFY(h.mac()->actions().isEmpty());
            return;
        }
        QCOMPARE(h.mac()->actions().size(), 1);
        auto *button = h.mac()->actions().first();
        QCOMPARE(button->toolTip(), QStringLiteral("Teilen"));

        // The menu opens in its own loop: choose its first entry as a person would.
        QString entry;
        // The timer goes on firing inside the menu's own event loop, where the code after the
        // click cannot act. It checks every 20 ms for a visible popup and stops itself before
        // clicking, so the entry is chosen once.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            poll.stop();
            QAction *first = menu->actions().value(0);
            entry = first->text();
            const QPoint at = menu->actionGeometry(first).center();
            QTest::mousePress(menu, Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
            QTest::mouseRelease(menu, Qt::LeftButton, {}, at);
        });
        // Must run before the click on the button; once the menu's loop has started, nothing here
        // could start it any more.
        poll.start();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QTRY_VERIFY(button->isVisible() && button->width() > 0);
        const QPoint at = button->mapTo(&h.window, button->rect().center());
        // Sent to the native window and not to the widget, so the click takes the usual way
        // through Qt's window event handling. The window therefore has to be exposed and the
        // button laid out first.
        QTest::mousePress(h.window.windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QTest::mouseRelease(h.window.windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(entry, QStringLiteral("Link kopieren"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), shared);
    }

    // Channel names that arrive after the item (a refetch of the list for an
    // unknown channel) change the channel chip in place.
    void channelChipFollowsTheList() {
        const Json known = Cache::ch();
        // A failed check returns from the function at once; the destructor puts the channel list
        // back in that case as well.
        struct Restore {
            Json ch;
            ~Restore() { Cache::setForTesting(ch, Json::array()); }
        } restore{known};
        Cache::setForTesting(known, Json::array());
        Service svc;
        svc.item = fullItem();
        svc.item["channel"] = 8;
        Json withEight = known;
        // Channel 8 is unknown to the cache but part of the list the service will send.
        withEight.push_back({{"id", 8}, {"name", "Acht"}});
        svc.paths["/v2/channels"] = [withEight](const Form &) {
            return test::json(Json{{"channels", withEight}}, 150);
        };
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // First the fallback made from the id, then the name, without loading the page again. The
        // extra parentheses keep the commas in the braces from being read as further macro
        // arguments.
        QCOMPARE(chipLabels(h.content()), (QStringList{"Tatort", "Sender 8"}));
        QTRY_COMPARE(chipLabels(h.content()), (QStringList{"Tatort", "Acht"}));
        // One request for the list is enough, even though the chip needs a name it did not have.
        QCOMPARE(svc.forms("/v2/channels").size(), 1);
    }

    void shareWithoutShareSheetDoesNothing() {
        Service svc;
        svc.item = fullItem();
        Host h(3);
        QTRY_VERIFY(h.loaded());
        // Two cases in turn: a share sheet that fails, then none at all. Neither may disturb the
        // loaded page.
        m_fakes.shareSheet->fail = true;
        QTest::mouseClick(qobject_cast<QPushButton *>(h.mac()->actions().first()), Qt::LeftButton);
        // cleanup() uninstalls the fakes once more, so uninstallFakes() has to bear being called
        // twice.
        test::uninstallFakes();
        QTest::mouseClick(qobject_cast<QPushButton *>(h.mac()->actions().first()), Qt::LeftButton);
        QVERIFY(h.loaded());
    }

    void opensOnlyWebAddresses_data() {
        QTest::addColumn<Json>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << Json("https://mediathek.example/a?b=1")
                               << "https://mediathek.example/a?b=1";
        QTest::newRow("http") << Json("http://mediathek.example/a") << "http://mediathek.example/a";
        // QUrl turns the scheme into lower case, so the address opened differs from the one in the
        // item.
        QTest::newRow("upper-case scheme")
            << Json("HTTPS://mediathek.example/x") << "https://mediathek.example/x";
        QTest::newRow("javascript") << Json("javascript:alert(1)") << "";
        QTest::newRow("file") << Json("file:///etc/passwd") << "";
        QTest::newRow("mailto") << Json("mailto:a@example.org") << "";
        QTest::newRow("custom scheme") << Json("smb://server/share") << "";
        // A web scheme alone is not enough; the address needs a host as well.
        QTest::newRow("no host") << Json("https:///path") << "";
        QTest::newRow("not an address") << Json("kein Link") << "";
        QTest::newRow("empty") << Json("") << "";
        QTest::newRow("number") << Json(5) << "";
        QTest::newRow("missing") << Json() << "";
    }
    void opensOnlyWebAddresses() {
        QFETCH(Json, link);
        QFETCH(QString, opened);
        Service svc;
        svc.item = Json::object();
        if (!link.is_null()) svc.item["link_mediathek"] = link;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // The button is there even when the item has no link or an unusable one. A click then
        // simply opens nothing.
        auto *open = h.content()->findChild<QPushButton *>(QStringLiteral("openMediathek"));
        QVERIFY(open && open->isVisible());
        QCOMPARE(open->text(), QStringLiteral("In Mediathek öffnen"));
        QTest::mouseClick(open, Qt::LeftButton);
        // The list stays empty for refused addresses, so one comparison proves both that the right
        // address was opened and that nothing else was.
        QList<QUrl> expected;
        if (!opened.isEmpty()) expected << QUrl(opened);
        QCOMPARE(m_fakes.urlOpener->opened, expected);
    }

    void failedOpenIsSilent() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *open = h.content()->findChild<QPushButton *>(QStringLiteral("openMediathek"));
        // The first click meets an opener that reports no success, the second one that fails. The
        // fake records the address both times, and the page shows no notice for either.
        m_fakes.urlOpener->result = false;
        QTest::mouseClick(open, Qt::LeftButton);
        m_fakes.urlOpener->fail = true;
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(m_fakes.urlOpener->opened.size(), 2); // asked both times
        QVERIFY(h.loaded());
        QVERIFY(h.notices().isEmpty());
    }

    // ---- download menu ---------------------------------------------------

    void downloadButtonByChoices_data() {
        QTest::addColumn<Json>("links");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("two pairs") << Json::parse(R"(["HD","h.mp4","SD","s.mp4"])")
                                   << QStringList{"HD", "SD"};
        // "SD" has no address after it and is left out; the complete pair before it remains.
        QTest::newRow("odd length") << Json::parse(R"(["HD","h.mp4","SD"])") << QStringList{"HD"};
        QTest::newRow("numbers as labels")
            << Json::parse(R"([720,"a.mp4",1080,"b.mp4"])") << QStringList{"720", "1080"};
        QTest::newRow("one element") << Json::parse(R"(["HD"])") << QStringList{};
        QTest::newRow("empty") << Json::array() << QStringList{};
        QTest::newRow("object") << Json::parse(R"({"HD":"h.mp4"})") << QStringList{};
        QTest::newRow("text") << Json("h.mp4") << QStringList{};
        QTest::newRow("missing") << Json() << QStringList{};
    }
    void downloadButtonByChoices() {
        QFETCH(Json, links);
        QFETCH(QStringList, rows);
        Service svc;
        svc.item = Json{{"title", "Film"}};
        if (!links.is_null()) svc.item["links_media"] = links;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        // Without a complete pair there is no button at all, not a disabled one.
        QCOMPARE(bool(button), !rows.isEmpty());
        QVERIFY(h.content()->findChild<QPushButton *>(QStringLiteral("openMediathek")));
        if (!button) return;
        QCOMPARE(button->button()->text(), QStringLiteral("Herunterladen"));
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        QStringList got;
        for (auto *r : button->rows())
            got << r->label();
        QCOMPARE(got, rows);
    }

    void menuTellsSizesAndLivestreamsSaySo_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("note");
        const Json links = Json::parse(R"(["HD","h.mp4","SD","s.mp4","Klein","k.mp4"])");
        // The size belongs to a single address, here the one labelled "SD", so the other rows show
        // none. 3758096384 / 1024³ is 3.5, written with a decimal comma. The literal needs LL
        // because the value does not fit into 32 bits.
        QTest::newRow("size of the main address, in GB")
            << Json{{"title", "Film"}, {"links_media", links}, {"size", 3758096384LL}}
            << QStringList{"HD", "SD \u00B7 3,5 GB", "Klein"} << false;
        // 33554432 / 1024² = 32, which stays below one GB and is shown in MB without decimals.
        QTest::newRow("in MB") << Json{{"title", "Film"}, {"links_media", links}, {"size", 33554432}}
                               << QStringList{"HD", "SD \u00B7 32 MB", "Klein"} << false;
        QTest::newRow("no size") << Json{{"title", "Film"}, {"links_media", links}}
                                 << QStringList{"HD", "SD", "Klein"} << false;
        // Only a number counts as a size; the text "3" is ignored and the rows look as if there
        // were none.
        QTest::newRow("size as text is not one")
            << Json{{"title", "Film"}, {"links_media", links}, {"size", "3"}}
            << QStringList{"HD", "SD", "Klein"} << false;
        // No media addresses but a "LIVE" badge: in place of the download button the page explains
        // why there is none.
        QTest::newRow("livestream") << Json{{"title", "ZDF Livestream"},
                                            {"badges", Json::parse(R"(["LIVE"])")}}
                                    << QStringList{} << true;
    }
    void menuTellsSizesAndLivestreamsSaySo() {
        QFETCH(Json, item);
        QFETCH(QStringList, rows);
        QFETCH(bool, note);
        Service svc;
        svc.item = item;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *said = h.content()->findChild<QLabel *>(QStringLiteral("livestreamNote"));
        QCOMPARE(bool(said), note);
        if (said)
            QCOMPARE(said->text(),
                     QStringLiteral("Ein Livestream lässt sich öffnen, aber nicht herunterladen."));
        auto *button = h.view->downloadButton();
        QCOMPARE(bool(button), !rows.isEmpty());
        if (!button) return;
        QCOMPARE(openMenuRows(button), rows);
    }

    void menuGeometry() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        auto *layer = h.menuLayer();
        QVERIFY(layer);
        QCOMPARE(layer->geometry(), h.nav->overlay()->rect()); // the tap catcher covers the section
        auto *list = button->menuList();
        // Button and list have different parents, so both positions are converted to the layer's
        // coordinates before they are compared.
        const QPoint buttonBottomLeft =
            mapBetween(button->button(), layer, QPoint(0, button->button()->height()));
        const QPoint listTopLeft = list->mapTo(layer, QPoint(0, 0));
        // Panel 4 below the button (its border and top padding come before the list).
        QCOMPARE(listTopLeft.y(), buttonBottomLeft.y() + 4 + 4);
        QCOMPARE(listTopLeft.x(), buttonBottomLeft.x() + 1);
        // The list is 298 wide; a border of 1 on either side makes the panel 300.
        QCOMPARE(list->width() + 2, 300);
        QCOMPARE(button->rows().first()->width(), list->viewport()->width());

        // A wider window centres the content anew; the panel follows the button.
        const QPoint before = buttonBottomLeft;
        // The resize reaches the button through the layout. The test first waits for the button to
        // move away from its old place, as otherwise the comparison below could pass on the old
        // positions.
        h.window.resize(1500, 700);
        QTRY_VERIFY(mapBetween(button->button(), layer, QPoint(0, button->button()->height())) != before);
        QTRY_COMPARE(list->mapTo(layer, QPoint(0, 0)),
                     mapBetween(button->button(), layer, QPoint(0, button->button()->height())) +
                         QPoint(1, 8));
        QCOMPARE(layer->geometry(), h.nav->overlay()->rect());
    }

    void brightnessChangeKeepsState() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        kAppTheme().set(AppTheme::light);
        auto *box = h.view->ratingBox();
        // x = 20 lies in the right part of the third star, so the pick is 3.0.
        QTest::mousePress(box->stars().at(2), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(h.view->downloadButton()->button(), Qt::LeftButton);
        // Guards against a rebuilt menu: if the layer were deleted and created anew, this pointer
        // would be null while menuLayer() found the new one.
        QPointer<QWidget> layer = h.menuLayer();
        kAppTheme().set(AppTheme::dark);
        QApplication::processEvents();
        // The page is restyled in place: the pick, the open menu and the scroll view stay.
        QCOMPARE(h.view->ratingBox(), box);
        QCOMPARE(box->chosen(), 3.0);
        QVERIFY(h.view->downloadButton()->isOpen());
        QCOMPARE(h.menuLayer(), layer.data());
        // The heading must already have the text colour of the dark scheme, which shows that the
        // existing widgets were really restyled and not just left alone.
        QCOMPARE(h.content()->findChild<ui::detail::WrapText *>(QStringLiteral("detailTitle"))->textColor(),
                 textColor(true));
        kAppTheme().set(AppTheme::light);
    }

    // In dark mode the open menu is the panel colour throughout: behind its
    // rows as well as in its padding.
    void darkMenuIsPanelColourThroughout() {
        // Brings the light theme back even if a check below ends the test early, as the theme is
        // shared with the tests after it.
        struct Restore {
            ~Restore() { kAppTheme().set(AppTheme::light); }
        } restore;
        kAppTheme().set(AppTheme::dark);
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        const QPoint at = button->button()->mapTo(&h.window, button->button()->rect().center());
        QTest::mousePress(h.window.windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QTest::mouseRelease(h.window.windowHandle(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(button->isOpen());
        // Lets the freshly opened menu be laid out before the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = h.window.grab().toImage();
        auto *list = button->menuList();
        const QRect r(list->mapTo(&h.window, QPoint(0, 0)), list->size());
        const QColor panel(0x2A, 0x2A, 0x2C);
        // The right end of each row holds no text.
        const int x = r.right() - 8;
        QCOMPARE(button->rows().size(), 2);
        for (auto *row : button->rows()) {
            const QRect rr(row->mapTo(&h.window, QPoint(0, 0)), row->size());
            // Samples just inside the top and bottom edges as well as the centre, so a differently
            // coloured strip between two rows would be found.
            for (int y : {rr.top() + 1, rr.center().y(), rr.bottom() - 1})
                QCOMPARE(QColor(shot.pixel(x, y)), panel);
        }
        // Two pixels outside the list lie in the panel's padding, within the 4 pixels of border
        // and padding on that side.
        QCOMPARE(QColor(shot.pixel(x, r.top() - 2)), panel);
        QCOMPARE(QColor(shot.pixel(x, r.bottom() + 2)), panel);
    }

    void manyChoicesScrollInHalfTheWindow() {
        Service svc;
        Json links = Json::array();
        for (int i = 0; i < 40; ++i) {
            links.push_back("Qualität " + std::to_string(i));
            links.push_back("https://cdn.example/" + std::to_string(i) + ".mp4");
        }
        svc.item = Json{{"title", "Film"}, {"links_media", links}};
        Host h(1, {1000, 1000});
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QCOMPARE(button->rows().size(), 40);
        auto *list = button->menuList();
        // Border and padding take 4 above and 4 below the list, so the whole panel stays within
        // 500 of the 1000 high window. The 40 rows do not fit into that and have to scroll.
        QVERIFY(list->height() + 8 <= h.window.height() / 2);
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    }

    void longLabelsAreCut() {
        Service svc;
        const std::string label(300, 'x');
        svc.item = Json{{"title", "Film"}, {"links_media", Json::array({label, "a.mp4"})}};
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        auto *row = button->rows().first();
        // The row keeps the full label, which is also what a download would be named after; only
        // the drawn text is shortened and ends in an ellipsis (U+2026). The panel keeps its width
        // of 300.
        QCOMPARE(row->label().size(), 300);
        QVERIFY(row->shownLabel().endsWith(QChar(0x2026)));
        QCOMPARE(button->menuList()->width() + 2, 300);
    }

    void rowHover() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        auto *row = button->rows().first();
        QVERIFY(!row->hovered());
        // No real pointer moves here, so enter and leave are sent by hand. sendEvent delivers them
        // at once, and the state can be checked without waiting.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(row, &enter);
        QVERIFY(row->hovered());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row, &leave);
        QVERIFY(!row->hovered());
        QCOMPARE(row->cursor().shape(), Qt::PointingHandCursor);
    }

    void choosingStartsDownloadAndNotice() {
        Service svc;
        svc.item = fullItem();
        // Real addresses on the loopback server, so that the download started below can run to its
        // end.
        svc.item["links_media"] = Json::array({"HD", QString(svc.fx.baseUrl() + "/h.mp4").toStdString(), "SD",
                                               QString(svc.fx.baseUrl() + "/s.mp4").toStdString()});
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        const auto before = DownloadManager::instance().downloads().size();
        QTest::mouseClick(button->rows().at(1), Qt::LeftButton);
        // The menu counts as closed within the click itself, while its layer is removed a little
        // later; hence one direct check and one that waits.
        QVERIFY(!button->isOpen());
        QTRY_VERIFY(!h.menuLayer());
        const auto &list = DownloadManager::instance().downloads();
        QCOMPARE(list.size(), before + 1);
        // New downloads are put at the front of the list, so the one just started is the first
        // entry. The address tells that the second row was taken.
        QCOMPARE(list.front()->sourceUrl, QString(svc.fx.baseUrl() + "/s.mp4"));
        QCOMPARE(list.front()->videoTitle, QStringLiteral("Tatort: Der Fall"));
        QCOMPARE(list.front()->seriesName, std::optional<QString>(QStringLiteral("Tatort")));
        QCOMPARE(list.front()->quality, QStringLiteral("SD"));
        QCOMPARE(list.front()->geoRestricted, svc.item.contains("geo"));
        QCOMPARE(h.notices().size(), 1);
        QCOMPARE(noticeText(h.notices().first()), QStringLiteral("Download gestartet: SD"));
        // The server goes away with `svc` at the end of this function, so the download is waited
        // for first.
        QTRY_VERIFY(list.front()->status != DownloadStatus::downloading);
    }

    // The item's subtitles are one more row of the menu, beside a video only,
    // and only for a web address.
    void subtitlesRow_data() {
        QTest::addColumn<QString>("subtitle"); // empty: none; "FX" prefix: on the fixture
        QTest::addColumn<bool>("video");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("web address") << "FX/sub.vtt" << true << QStringList{"HD", "Untertitel (SRT)"};
        QTest::newRow("none") << "" << true << QStringList{"HD"};
        QTest::newRow("a file on this machine") << "file:///etc/passwd" << true << QStringList{"HD"};
        QTest::newRow("no video") << "FX/sub.vtt" << false << QStringList{};
    }
    void subtitlesRow() {
        QFETCH(QString, subtitle);
        QFETCH(bool, video);
        QFETCH(QStringList, rows);
        Service svc;
        svc.item = Json{{"title", "Der Fall"}, {"series_title", "Krimi"}};
        if (video)
            svc.item["links_media"] = Json::array({"HD", QString(svc.fx.baseUrl() + "/h.mp4").toStdString()});
        // The server's address is known only at run time, so the rows carry the placeholder "FX"
        // for it. Rows without the placeholder pass through unchanged.
        subtitle.replace("FX", svc.fx.baseUrl());
        if (!subtitle.isEmpty()) svc.item["subtitle"] = subtitle.toStdString();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        // Subtitles alone do not make a menu: without a video there is no button, even with a
        // valid subtitle address.
        QCOMPARE(bool(button), !rows.isEmpty());
        if (!button) return;
        QCOMPARE(openMenuRows(button), rows);
        if (!rows.contains("Untertitel (SRT)")) return;
        auto &manager = DownloadManager::instance();
        const auto before = manager.downloads().size();
        // The subtitles come after the qualities, as the last row.
        QTest::mouseClick(button->rows().last(), Qt::LeftButton);
        QCOMPARE(manager.downloads().size(), before + 1);
        const auto &e = manager.downloads().front();
        QCOMPARE(e->sourceUrl, subtitle);
        QCOMPARE(e->quality, QStringLiteral("Untertitel (SRT)"));
        QVERIFY(e->subtitles);
        // The file goes into a folder named after the series and takes the item's title. It ends
        // in ".srt" although the source address ends in ".vtt".
        QVERIFY2(e->filePath.endsWith("/Kirondo/Krimi/Der Fall.srt"), qPrintable(e->filePath));
        QCOMPARE(noticeText(h.notices().first()), QStringLiteral("Download gestartet: Untertitel (SRT)"));
        QTRY_VERIFY(e->status != DownloadStatus::downloading);
    }

    // Without ffmpeg a stream cannot be saved: its row says so, and choosing it
    // starts nothing.
    void streamRowWithoutFfmpeg_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("ffmpeg there") << true;
        QTest::newRow("ffmpeg missing") << false;
    }
    void streamRowWithoutFfmpeg() {
        QFETCH(bool, present);
        Service svc;
        svc.item = Json{{"title", "F"},
                        {"duration", 600},
                        {"links_media", Json::array({"SD", QString(svc.fx.baseUrl() + "/s.mp4").toStdString(),
                                                     "Beste Qualität (Stream)",
                                                     QString(svc.fx.baseUrl() + "/m.m3u8").toStdString()})}};
        QTemporaryDir fake;
        const QString program = fake.path() + "/ffmpeg";
        if (present) {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nexit 1\n");
            f.close();
            QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
        }
        auto &manager = DownloadManager::instance();
        // In the "missing" row this path names a file that does not exist, so the result does not
        // depend on an ffmpeg installed on the machine.
        manager.setStreamProgram(program);
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QCOMPARE(button->rows().at(0)->label(), QStringLiteral("SD"));
        // The row stays in the menu without ffmpeg and can still be clicked; its label gives the
        // reason.
        QCOMPARE(button->rows().at(1)->label(),
                 present ? QStringLiteral("Beste Qualität (Stream)")
                         : QStringLiteral("Beste Qualität (Stream) – ffmpeg fehlt"));
        const auto before = manager.downloads().size();
        QTest::mouseClick(button->rows().at(1), Qt::LeftButton);
        // The click adds a download only when the program is there. In both cases exactly one
        // notice appears, either for the start or for the reason nothing started.
        QCOMPARE(manager.downloads().size(), before + (present ? 1 : 0));
        QCOMPARE(h.notices().size(), 1);
        QCOMPARE(noticeText(h.notices().first()),
                 present ? QStringLiteral("Download gestartet: Beste Qualität (Stream)")
                         : QStringLiteral("ffmpeg fehlt – Streams lassen sich nicht speichern"));
        if (present) {
            const auto &e = manager.downloads().front();
            // The item's duration goes along with a stream download.
            QCOMPARE(e->durationSeconds, 600);
            QTRY_VERIFY(e->status != DownloadStatus::downloading);
        }
        // The manager is shared, and the path set above ends with the temporary directory, so the
        // setting is cleared again.
        manager.setStreamProgram({});
    }

    void geoRestrictionGoesWithTheDownload_data() {
        QTest::addColumn<Json>("geo"); // null: no "geo"
        // What the value says does not matter: any non-empty text marks the download as
        // restricted, while a missing or empty one does not.
        QTest::newRow("Germany only") << Json("DE");
        QTest::newRow("several countries") << Json("DE-AT-CH");
        QTest::newRow("none") << Json();
        QTest::newRow("empty") << Json("");
    }
    void geoRestrictionGoesWithTheDownload() {
        QFETCH(Json, geo);
        Service svc;
        svc.item =
            Json{{"title", "F"},
                 {"links_media", Json::array({"HD", QString(svc.fx.baseUrl() + "/v.mp4").toStdString()})}};
        if (!geo.is_null()) svc.item["geo"] = geo;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // Calls the screen's download step directly with its first quality. The menu plays no part
        // in what is tested here.
        h.view->_download(h.view->_qualities().first());
        const auto &e = DownloadManager::instance().downloads().front();
        QCOMPARE(e->geoRestricted, geo.is_string() && !geo.get<std::string>().empty());
        QCOMPARE(e->quality, QStringLiteral("HD"));
        QTRY_VERIFY(e->status != DownloadStatus::downloading);
    }

    void downloadNames_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hasSeries");
        // Only a missing title is replaced by "Video"; an empty one is passed on as it is. A
        // missing series stays without a value and does not become an empty text.
        QTest::newRow("no title, no series") << Json::object() << "Video" << false;
        QTest::newRow("empty title stays empty") << Json{{"title", ""}} << "" << false;
        QTest::newRow("series") << Json{{"title", "F"}, {"series_title", "S"}} << "F" << true;
    }
    void downloadNames() {
        QFETCH(Json, item);
        QFETCH(QString, title);
        QFETCH(bool, hasSeries);
        Service svc;
        svc.item = item;
        svc.item["links_media"] = Json::array({"HD", QString(svc.fx.baseUrl() + "/v.mp4").toStdString()});
        Host h(1);
        QTRY_VERIFY(h.loaded());
        h.view->_download(h.view->_qualities().first());
        const auto &e = DownloadManager::instance().downloads().front();
        QCOMPARE(e->videoTitle, title);
        QCOMPARE(e->seriesName.has_value(), hasSeries);
        QTRY_VERIFY(e->status != DownloadStatus::downloading);
    }

    void sameChoiceTwiceStartsTwo() {
        Service svc;
        svc.item = fullItem();
        svc.item["links_media"] = Json::array({"HD", QString(svc.fx.baseUrl() + "/h.mp4").toStdString()});
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        const auto before = DownloadManager::instance().downloads().size();
        // The second round does not wait for the first download to end. The same address is not
        // merged into one entry, and each choice shows its own notice.
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(button->button(), Qt::LeftButton);
            QTest::mouseClick(button->rows().first(), Qt::LeftButton);
        }
        QCOMPARE(DownloadManager::instance().downloads().size(), before + 2);
        QCOMPARE(h.notices().size(), 2);
    }

    void clickOutsideClosesWithoutSideEffects() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *button = h.view->downloadButton();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        // A click where "In Mediathek öffnen" lies lands on the tap catcher.
        auto *open = h.content()->findChild<QPushButton *>(QStringLiteral("openMediathek"));
        // The layer covers the whole section, so a click at the button's place reaches the layer
        // and not the button.
        const QPoint at = mapBetween(open, h.menuLayer(), open->rect().center());
        QTest::mouseClick(h.menuLayer(), Qt::LeftButton, {}, at);
        QVERIFY(!button->isOpen());
        QVERIFY(m_fakes.urlOpener->opened.isEmpty());
        QTRY_VERIFY(!h.menuLayer());
        // Open again, then press on the button's place: closes as well.
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        // Computed again because the first layer is gone and this menu has a new one.
        const QPoint onButton =
            mapBetween(button->button(), h.menuLayer(), button->button()->rect().center());
        QTest::mouseClick(h.menuLayer(), Qt::LeftButton, {}, onButton);
        QVERIFY(!button->isOpen());
        QCOMPARE(h.notices().size(), 0);
    }

    void menuRemovedWhenScreenPopped() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        QTest::mouseClick(h.view->downloadButton()->button(), Qt::LeftButton);
        QVERIFY(h.menuLayer());
        h.nav->pop();
        // Right after the pop the layer may be deleted or merely hidden; either way the menu is no
        // longer to be seen. Its final removal is awaited below.
        QVERIFY(!h.menuLayer() || h.menuLayer()->isHidden());
        QTRY_VERIFY(h.view.isNull());
        QTRY_VERIFY(!h.menuLayer());
        // Clicks reach the pages again.
        QVERIFY(h.nav->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // ---- notices ---------------------------------------------------------

    void noticeLastsTwoSeconds() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        h.view->_toast(QStringLiteral("Download gestartet: HD"));
        QCOMPARE(h.notices().size(), 1);
        auto *notice = h.notices().first();
        // The timer's settings are checked, which saves waiting two seconds for the notice to go.
        auto *timer = notice->findChild<QTimer *>(QStringLiteral("noticeTimer"));
        QVERIFY(timer && timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), 2000);
        // Centred, its bottom 28 above the section's bottom.
        QVERIFY(notice->isVisible());
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1.
        QCOMPARE(notice->geometry().bottom() + 1, h.nav->overlay()->height() - 28);
        QVERIFY(qAbs(notice->geometry().center().x() - h.nav->overlay()->width() / 2) <= 1);
    }

    void noticeDisappearsAfterItsTime() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // The time is taken when a notice is created, so it has to be set before _toast().
        DetailView::setToastMs(60);
        h.view->_toast(QStringLiteral("kurz"));
        QCOMPARE(h.notices().size(), 1);
        QTRY_VERIFY(h.notices().isEmpty());
        // With the last notice gone the overlay lets mouse events through to the pages again.
        QTRY_VERIFY(h.nav->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void twoNoticesEachOnItsOwnTime() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        DetailView::setToastMs(60);
        h.view->_toast(QStringLiteral("Download gestartet: HD"));
        // Only the second notice gets the long time; the first keeps its 60 ms. A common timer
        // would make both go together or both stay.
        DetailView::setToastMs(60000);
        h.view->_toast(QStringLiteral("Download gestartet: HD"));
        const auto both = h.notices();
        QCOMPARE(both.size(), 2);
        QCOMPARE(both.at(0)->geometry(), both.at(1)->geometry()); // on top of each other
        // The checks below must find the newer notice still alive after the older one has been
        // deleted.
        QPointer<QWidget> second = both.at(1);
        QTRY_COMPARE(h.notices().size(), 1);
        QCOMPARE(h.notices().first(), second.data());
    }

    void noticeOutlivesTheScreen() {
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        // Long enough for the screen to be popped and deleted while the notice is still showing,
        // and short enough to wait for its end.
        DetailView::setToastMs(400);
        h.view->_toast(QStringLiteral("Download gestartet: HD"));
        h.nav->pop();
        QTRY_VERIFY(h.view.isNull());
        QCOMPARE(h.notices().size(), 1);
        QVERIFY(h.notices().first()->isVisible());
        QTRY_VERIFY(h.notices().isEmpty());
    }

    void longNoticeFitsTheSection() {
        Service svc;
        svc.item = fullItem();
        Host h(1, {600, 500});
        QTRY_VERIFY(h.loaded());
        // 300 characters without a space offer no place to wrap, so the notice itself has to stay
        // within the 600 wide window.
        h.view->_toast(QStringLiteral("Download gestartet: ") + QString(300, QLatin1Char('x')));
        QVERIFY(h.notices().first()->width() <= h.nav->overlay()->width());
    }

    // ---- rating box -------------------------------------------------------

    void ratingHeader_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QString>("current");
        // The header shows the rating in its JSON form, "4.0" or "4". Without a rating the label
        // does not exist at all.
        QTest::newRow("real") << Json{{"rating", 4.0}} << "4.0";
        QTest::newRow("integer") << Json{{"rating", 4}} << "4";
        QTest::newRow("none") << Json::object() << "";
    }
    void ratingHeader() {
        QFETCH(Json, item);
        QFETCH(QString, current);
        Service svc;
        svc.item = item;
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *box = h.view->ratingBox();
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>(QStringLiteral("currentRating"));
        QCOMPARE(bool(label), !current.isEmpty());
        if (label) QCOMPARE(label->text(), current);
        // Before a pick: five empty stars, no number, no "Bewerten".
        for (auto *s : box->stars())
            QCOMPARE(s->ligature(), QStringLiteral("star_border"));
        // isHidden() asks whether the widget itself was hidden, independent of its parents. The
        // label exists from the start and is only shown after a pick.
        QVERIFY(box->findChild<QLabel *>(QStringLiteral("chosenRating"))->isHidden());
        auto *submit = findButton(box, QStringLiteral("Bewerten"));
        QVERIFY(submit && submit->isHidden());
    }

    void starPicks_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("glyphs");
        const QString f = "star", hf = "star_half", e = "star_border";
        // Both presses are on the third star: x = 10 in its left part gives 2.5, x = 20 in its
        // right part gives 3.0.
        QTest::newRow("x=10") << 10 << "2.5" << QStringList{f, f, hf, e, e};
        QTest::newRow("x=20") << 20 << "3.0" << QStringList{f, f, f, e, e};
    }
    void starPicks() {
        QFETCH(int, x);
        QFETCH(QString, shown);
        QFETCH(QStringList, glyphs);
        Service svc;
        svc.item = fullItem();
        Host h(1);
        QTRY_VERIFY(h.loaded());
        auto *box = h.view->ratingBox();
        // A higher pick first: the new one replaces it.
        QTest::mousePress(box->stars().at(4), Qt::LeftButton, {}, QPoint(25, 10));
        QCOMPARE(box->chosen(), 5.0);
        QTest::mousePress(box->stars().at(2), Qt::LeftButton, {}, QPoint(x, 10));
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("chosenRating"))->text(), shown);
        QStringList got;
        for (auto *s : box->stars())
            got << s->ligature();
        QCOMPARE(got, glyphs);
        // The button to send appears with the first pick and not before.
        QVERIFY(!findButton(box, QStringLiteral("Bewerten"))->isHidden());
        QCOMPARE(box->stars().at(2)->size(), QSize(30, 26));
    }

    void sendsRatingAndShowsAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("OK") << QByteArray("OK") << "OK";
        // The answer comes from the web site and is shown as plain text; its markup is neither
        // interpreted nor stripped.
        QTest::newRow("html stays text")
            << QByteArray("<b>Danke</b><script>x()</script>") << "<b>Danke</b><script>x()</script>";
        QTest::newRow("empty answer") << QByteArray() << "";
        // The answer is declared as UTF-8 and has to be decoded as such, or the umlaut would come
        // out as two characters.
        QTest::newRow("umlauts") << QByteArray("Schön") << "Schön";
    }
    void sendsRatingAndShowsAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        Service svc;
        svc.item = fullItem();
        svc.ratingAnswer = answer;
        Host h(12);
        QTRY_VERIFY(h.loaded());
        auto *box = h.view->ratingBox();
        // The left part of the fifth star: 4 + 0.5 = 4.5, the value expected in the form below.
        QTest::mousePress(box->stars().at(4), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(box->chosen(), 4.5);
        QTest::mouseClick(findButton(box, QStringLiteral("Bewerten")), Qt::LeftButton);
        QTRY_VERIFY(box->sent());
        const auto forms = svc.forms("/rating");
        QCOMPARE(forms.size(), 1);
        // The rating is sent for the id the screen was opened with, 12, although the item's own
        // "id" is 1. The comparison also shows that no further field is sent.
        QCOMPARE(forms.first(), (Form{{"id", "12"}, {"rate", "4.5"}}));
        auto *message = box->findChild<ui::detail::WrapText *>(QStringLiteral("ratingMessage"));
        QCOMPARE(message->text(), shown);
        QVERIFY(message->isVisible());
        for (auto *s : box->stars())
            QVERIFY(!s->isVisible());
        // The header stays.
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("currentRating"))->text(), QStringLiteral("4.0"));
    }

    void hugeAnswerWrapsInsideThePage() {
        Service svc;
        svc.item = fullItem();
        // A single word of 10000 letters can only fit if the text is broken inside a word.
        svc.ratingAnswer = QByteArray(10000, 'W');
        Host h(12);
        QTRY_VERIFY(h.loaded());
        auto *box = h.view->ratingBox();
        QTest::mousePress(box->stars().at(0), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(findButton(box, QStringLiteral("Bewerten")), Qt::LeftButton);
        QTRY_VERIFY(box->sent());
        auto *message = box->findChild<ui::detail::WrapText *>(QStringLiteral("ratingMessage"));
        QCOMPARE(message->text().size(), 10000);
        QTRY_VERIFY(message->height() > 100); // wrapped over many lines
        QVERIFY(h.content()->width() <= 860);
        // Nothing to scroll sideways: the text grew in height and did not widen the page.
        QCOMPARE(h.view->scrollArea()->horizontalScrollBar()->maximum(), 0);
    }

    void failedSendingSaysSo() {
        Service svc;
        svc.item = fullItem();
        Host h(12);
        QTRY_VERIFY(h.loaded());
        Settings s = Settings::current();
        // Changed only after the item has loaded, so just the sending fails. The rating goes to
        // the web site's address, not to that of the content service.
        s.siteBase = QStringLiteral("http://127.0.0.1:1"); // nothing listens there
        Settings::setCurrent(s);
        auto *box = h.view->ratingBox();
        QTest::mousePress(box->stars().at(1), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(findButton(box, QStringLiteral("Bewerten")), Qt::LeftButton);
        // sent() turns true after a failure too, so it means that the attempt is over and the box
        // shows a message, not that the rating arrived.
        QTRY_VERIFY(box->sent());
        QCOMPARE(box->findChild<ui::detail::WrapText *>(QStringLiteral("ratingMessage"))->text(),
                 QStringLiteral("Fehler beim Senden."));
    }

    void noMessageThanks() {
        // A box of its own, without a window or service, in the state before any answer: message()
        // has no value, and the text falls back to a thank-you. An empty answer is different, as
        // it has a value and is shown as empty text.
        ui::detail::RatingBox box(1, std::nullopt);
        QVERIFY(!box.message());
        QCOMPARE(box.shownMessage(), QStringLiteral("Danke für deine Bewertung!"));
    }

    void answerAfterLeavingChangesNothing() {
        Service svc;
        svc.item = fullItem();
        svc.ratingDelayMs = 200;
        Host h(12);
        QTRY_VERIFY(h.loaded());
        auto *box = h.view->ratingBox();
        QTest::mousePress(box->stars().at(2), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(findButton(box, QStringLiteral("Bewerten")), Qt::LeftButton);
        // The screen closes right after the click, while the answer is still held back by its 200
        // ms delay.
        h.nav->pop();
        QTRY_VERIFY(h.view.isNull());
        // Twice the delay, so the answer arrives within this test and must not reach the deleted
        // box.
        QTest::qWait(400); // the answer comes to a closed screen
        // Opened again: fresh stars.
        auto *again = new DetailView(12);
        h.nav->push(again);
        QTRY_VERIFY(again->ratingBox());
        // The same id again, but neither the earlier pick nor the sent state is carried over to a
        // new screen.
        QCOMPARE(again->ratingBox()->chosen(), 0.0);
        QVERIFY(!again->ratingBox()->sent());
    }

private:
    // Returns the first button with exactly this text, or null. Hidden buttons are found as well,
    // which the tests need to check that "Bewerten" is hidden before a pick.
    static QPushButton *findButton(QWidget *in, const QString &text) {
        for (auto *b : in->findChildren<QPushButton *>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Renewed by init() before each test. Tests use it to make a fake service fail and to read
    // what the screen asked of it.
    test::Fakes m_fakes;
};

// Unlike the tests of the pure functions, these need a full application object, since they create
// widgets, menus and a clipboard.
QTEST_MAIN(TestDetailView)
#include "test_detail_view.moc"
