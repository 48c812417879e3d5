// The demo content service, spoken to over real HTTP as the program does.
#include "support/demo_service.h"
#include "wire/json.h"

#include <QCryptographicHash>
#include <QDate>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using kirondo::Json;
using kirondo::test::DemoServiceProcess;

namespace {

// What the tests need from a finished reply, copied out so the reply can be released.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // Stays -1 when the reply has no Content-Length header.
    qint64 contentLength = -1;
    // Parses with exceptions turned off: a body that is not JSON gives a discarded value instead
    // of a throw, so the checks that follow decide.
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

// Anything that is not a string becomes empty text, where get() would throw.
QString text(const Json &j) {
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}

// A member's text; empty when missing (a const Json must not be indexed by a missing key).
QString str(const Json &obj, const char *key) {
    // find() on a value that is not an object gives end() as well, so that case also ends in empty
    // text.
    const auto found = obj.find(key);
    return found != obj.end() ? text(*found) : QString();
}

// Body as the program writes it: UTF-8, percent-encoded, blank as "+".
QByteArray form(const QList<QPair<QString, QString>> &fields) {
    QByteArray out;
    for (const auto &[k, v] : fields) {
        if (!out.isEmpty()) out += '&';
        // The blank is exempt from the encoding and then becomes "+". A real plus is already %2B
        // by then, so "a b+c" gives "a+b%2Bc" and both can be told apart.
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v, " ").replace(' ', '+');
    }
    return out;
}

} // namespace

// The tests share one service process, started in initTestCase(), and reach it through blocking
// helpers. State such as view counts carries over from test to test, so a check on it must compare
// with a value read beforehand and not with a fixed number.
class TestDemoService : public QObject {
    Q_OBJECT

    DemoServiceProcess m_service;
    QNetworkAccessManager m_nam;

    // Turns an asynchronous request into a blocking call. The spy runs an event loop while it
    // waits, so replies and signals are still delivered.
    Answer run(QNetworkReply *reply) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A reply that is already finished does not emit again, and waiting for it would take the
        // full minute.
        if (!reply->isFinished()) done.wait(60000);
        Answer a;
        // Without an HTTP answer, as for a refused connection, the attribute is missing and the
        // status is 0, so comparisons with a real code fail.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (reply->hasRawHeader("Content-Length"))
            a.contentLength = reply->rawHeader("Content-Length").toLongLong();
        reply->deleteLater();
        return a;
    }
    Answer get(const QString &url, const QByteArray &key) {
        QNetworkRequest req{QUrl(url)};
        // A null key leaves the header out altogether, which is how the tests ask without a key.
        // Passing {} does the same.
        if (!key.isNull()) req.setRawHeader("apikey", key);
        return run(m_nam.get(req));
    }
    Answer post(const QString &url, const QByteArray &body, const QByteArray &key) {
        QNetworkRequest req{QUrl(url)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        if (!key.isNull()) req.setRawHeader("apikey", key);
        return run(m_nam.post(req, body));
    }
    QByteArray key() const { return m_service.apiKey().toUtf8(); }
    // Posts a form with the right key, for tests that are not about access.
    Answer api(const QString &path, const QList<QPair<QString, QString>> &fields) {
        return post(m_service.apiBase() + path, form(fields), key());
    }
    // Any status but 200 gives a null value instead of results.
    Json search(const QString &query, int page) {
        const Answer a = api(QStringLiteral("/list"),
                             {{"operation", "search"}, {"query", query}, {"page", QString::number(page)}});
        return a.status == 200 ? a.json() : Json();
    }
    // Every item that a broad search reaches, all pages.
    std::vector<Json> broadItems() {
        // Page 1 is fetched first to learn the number of pages and then again in the loop with the
        // others.
        std::vector<Json> all;
        const Json first = search(QStringLiteral("e"), 1);
        const int pages = first.value("pages", 1);
        for (int p = 1; p <= pages; ++p) {
            // The page needs a name of its own: looping directly over search(...)["results"] would
            // refer into a temporary that is already destroyed.
            const Json page = search(QStringLiteral("e"), p);
            for (const Json &it : page["results"])
                all.push_back(it);
        }
        return all;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so a service that does not start
    // is reported once with its own error text.
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.errorString())); }

    void reportsItsAddress() {
        QVERIFY(m_service.port() != 0);
        QCOMPARE(m_service.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_service.port()));
        // Checks just the form of the key, its length and a single "!", so the key itself may
        // change.
        QCOMPARE(m_service.apiKey().size(), 70);
        QCOMPARE(m_service.apiKey().count(QLatin1Char('!')), 1);
    }

    // "falsch" is a marker. The real key is not known to the row, so the test builds the wrong one
    // when it runs.
    void refusesWrongKey_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("usePost");
        QTest::newRow("no key, GET") << QByteArray() << false;
        QTest::newRow("wrong key, GET") << QByteArray("falsch") << false;
        QTest::newRow("no key, POST") << QByteArray() << true;
        QTest::newRow("wrong key, POST") << QByteArray("falsch") << true;
    }
    // The last character becomes "y" if it was "x" and "x" otherwise, so the altered key differs
    // from the right one at the same length. Both methods are tried, each on a path that would
    // accept it with the right key.
    void refusesWrongKey() {
        QFETCH(QByteArray, key);
        QFETCH(bool, usePost);
        // A key that differs only in its last character is wrong as well.
        if (key == "falsch") key = this->key().chopped(1) + (this->key().endsWith('x') ? "y" : "x");
        const Answer a = usePost
                             ? post(m_service.apiBase() + "/list", "operation=search&query=krimi&page=1", key)
                             : get(m_service.apiBase() + "/channels", key);
        QCOMPARE(a.status, 401);
    }

    void listsChannels() {
        const Answer a = get(m_service.apiBase() + "/channels", key());
        QCOMPARE(a.status, 200);
        QVERIFY(a.contentType.startsWith("application/json"));
        // Copies the member out of the temporary that json() returns. A reference would dangle
        // after this line.
        const Json channels = a.json()["channels"];
        QCOMPARE(int(channels.size()), 8);
        QSet<QString> names;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            QVERIFY(channels[i]["id"].is_number_integer());
            // Ids run from 1 without gaps, in list order. Other tests build on this when they ask
            // for channels 1 to 8 by number.
            QCOMPARE(channels[i]["id"].get<int>(), int(i) + 1);
            names.insert(str(channels[i], "name"));
        }
        // The set drops duplicates, so 8 means that no two channels share a name.
        QCOMPARE(names.size(), 8);
        QVERIFY(names.contains(QStringLiteral("Kanal Eins")));
    }

    // Uses each category name as a search term and expects a first page with at least one item
    // that carries exactly this tag. Other hits may match through their texts, so not every item
    // needs it.
    void categoriesFindTaggedItems() {
        const Answer a = get(m_service.apiBase() + "/categories", key());
        QCOMPARE(a.status, 200);
        const Json cats = a.json()["categories"];
        QVERIFY(cats.size() >= 8);
        for (const Json &c : cats) {
            const QString name = str(c, "name");
            QVERIFY(!name.isEmpty());
            const Json page = search(name, 1);
            QVERIFY2(!page["results"].empty(), qPrintable(name));
            // Each matching tag adds 1, as the comparison turns into 0 or 1.
            int tagged = 0;
            for (const Json &it : page["results"])
                for (const Json &t : it["tags"])
                    tagged += text(t) == name;
            QVERIFY2(tagged > 0, qPrintable(name));
        }
    }

    void searchPages() {
        const Json p1 = search(QStringLiteral("e"), 1);
        const int pages = p1["pages"].get<int>();
        // At least three pages guarantee that pages 1 and 2 are both full, which the checks for 50
        // items rely on.
        QVERIFY(pages >= 3);
        QCOMPARE(int(p1["results"].size()), 50);
        const Json p2 = search(QStringLiteral("e"), 2);
        QCOMPARE(p2["pages"].get<int>(), pages);
        QCOMPARE(int(p2["results"].size()), 50);
        // Ids of page 1; finding one of them on page 2 would mean that the pages overlap.
        QSet<qint64> first;
        for (const Json &it : p1["results"])
            first.insert(it["id"].get<qint64>());
        for (const Json &it : p2["results"])
            QVERIFY(!first.contains(it["id"].get<qint64>()));
        // Newest first, across the page boundary too.
        QVERIFY(text(p1["results"].back()["date"]) >= text(p2["results"].front()["date"]));
        // One page past the end is a normal answer with an empty list, not an error status.
        const Json beyond = search(QStringLiteral("e"), pages + 1);
        QVERIFY(beyond["results"].empty());
    }

    // The body is written out by hand instead of through form(), so the test fixes the encoding
    // itself and does not depend on the helper.
    void searchDecodesTheForm() {
        // "küste mord": UTF-8 percent-encoding and "+" for the blank; every
        // word must be found.
        const Answer a =
            post(m_service.apiBase() + "/list", "operation=search&query=k%C3%BCste+mord&page=1", key());
        QCOMPARE(a.status, 200);
        const Json results = a.json()["results"];
        QVERIFY(!results.empty());
        for (const Json &it : results) {
            // Joins the texts in which a word may have been found. Missing members add nothing,
            // and dump() writes the tags as UTF-8, so "küste" can be found there too.
            const QString all = (str(it, "title") + ' ' + str(it, "series_title") + ' ' + str(it, "excerpt") +
                                 ' ' + QString::fromStdString(it["tags"].dump()))
                                    .toLower();
            QVERIFY2(all.contains(QStringLiteral("küste")) && all.contains(QStringLiteral("mord")),
                     qPrintable(all));
        }
        // A word that occurs nowhere shows that the query really filters.
        QVERIFY(search(QStringLiteral("gibtesnichtxyz"), 1)["results"].empty());
    }

    // First counts the series of all channels, then follows one series from the list to its
    // episodes and compares id, title and channel.
    void seriesAndEpisodes() {
        QSet<QString> ids;
        for (int channel = 1; channel <= 8; ++channel) {
            const Answer a = api(QStringLiteral("/series"), {{"channel", QString::number(channel)}});
            QCOMPARE(a.status, 200);
            const Json answer = a.json();
            for (const Json &s : answer["series"]) {
                QVERIFY(s["id"].is_string());
                QVERIFY(!str(s, "name").isEmpty());
                ids.insert(str(s, "id"));
            }
        }
        // The ids are gathered in a set, so a series listed under two channels would count once
        // and the total would fall short.
        QCOMPARE(ids.size(), 40);

        const Json series = api(QStringLiteral("/series"), {{"channel", "2"}}).json()["series"];
        const QString id = str(series[0], "id");
        // The id from the series list is the query of the episode list, so the two calls must
        // agree on it.
        const Json eps =
            api(QStringLiteral("/list"), {{"operation", "series"}, {"query", id}, {"page", "1"}}).json();
        QVERIFY(!eps["results"].empty());
        for (const Json &it : eps["results"]) {
            QCOMPARE(str(it, "series_id"), id);
            QCOMPARE(str(it, "series_title"), str(series[0], "name"));
            QCOMPARE(it["channel"].get<int>(), 2);
        }
    }

    void longSeriesHasPages() {
        const Json p1 =
            api(QStringLiteral("/list"), {{"operation", "series"}, {"query", "tagesblick"}, {"page", "1"}})
                .json();
        const Json p2 =
            api(QStringLiteral("/list"), {{"operation", "series"}, {"query", "tagesblick"}, {"page", "2"}})
                .json();
        QVERIFY(p1["pages"].get<int>() >= 2);
        QVERIFY(!p2["results"].empty());
        // Different first items show that the page number is respected for series lists too, not
        // just for searches.
        QVERIFY(p1["results"][0]["id"] != p2["results"][0]["id"]);
    }

    void popularPerChannel() {
        const Json results = api(QStringLiteral("/popular"), {{"channel", "3"}}).json()["results"];
        QVERIFY(results.size() >= 20 && results.size() <= 30);
        // Starts at the largest value so that the first item passes. Items without a view count
        // are taken as 0 and therefore have to stand at the end.
        qint64 last = std::numeric_limits<qint64>::max();
        for (const Json &it : results) {
            QCOMPARE(it["channel"].get<int>(), 3);
            const qint64 hits = it.value("hits", qint64(0));
            QVERIFY(hits <= last);
            last = hits;
        }
    }

    void programmeOfToday_data() {
        QTest::addColumn<int>("channel");
        QTest::newRow("Kanal Eins") << 1;
        QTest::newRow("Kinderkiste") << 8;
    }
    void programmeOfToday() {
        QFETCH(int, channel);
        // Read once and used for both the request and the checks, so they mean the same day.
        const QDate today = QDate::currentDate();
        const Answer a =
            api(QStringLiteral("/program"), {{"channel", QString::number(channel)},
                                             {"date", today.toString(QStringLiteral("dd.MM.yyyy"))}});
        QCOMPARE(a.status, 200);
        const Json results = a.json()["results"];
        QVERIFY(results.size() >= 10);
        QString previous;
        for (const Json &it : results) {
            const QString date = str(it, "date");
            QVERIFY2(date.startsWith(today.toString(Qt::ISODate) + 'T'), qPrintable(date));
            // The texts share today's date as prefix, so comparing them compares times. The order
            // is strict: two entries with the same start fail. The empty first value lets the
            // first entry pass.
            QVERIFY(date > previous);
            previous = date;
            QCOMPARE(it["channel"].get<int>(), channel);
        }
        // Entries open like any other item.
        const Json entry = results[results.size() / 2];
        const Answer item = api(QStringLiteral("/item"),
                                {{"id", QString::number(entry["id"].get<qint64>())}, {"countaufruf", "1"}});
        // The id from the programme must open through the item call and lead to the same title and
        // date.
        QCOMPARE(item.status, 200);
        QCOMPARE(text(item.json()["title"]), str(entry, "title"));
        QCOMPARE(text(item.json()["date"]), str(entry, "date"));
    }

    // The window covers today and the 20 days before it, so the rows sit on both sides of its
    // edge. A negative number lies in the future: -1 asks for tomorrow.
    void programmeWindow_data() {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<bool>("filled");
        QTest::newRow("yesterday") << 1 << true;
        QTest::newRow("20 days ago") << 20 << true;
        QTest::newRow("21 days ago") << 21 << false;
        QTest::newRow("tomorrow") << -1 << false;
    }
    void programmeWindow() {
        QFETCH(int, daysAgo);
        QFETCH(bool, filled);
        const QString day = QDate::currentDate().addDays(-daysAgo).toString(QStringLiteral("dd.MM.yyyy"));
        const Answer a = api(QStringLiteral("/program"), {{"channel", "4"}, {"date", day}});
        QCOMPARE(a.status, 200);
        // A day outside the window still gets status 200; just the list is empty.
        QCOMPARE(!a.json()["results"].empty(), filled);
    }

    void programmeNeedsTheDayForm() {
        // The day must come as dd.MM.yyyy. The ISO form is refused with 400, unlike a well-formed
        // day outside the window.
        QCOMPARE(api(QStringLiteral("/program"), {{"channel", "1"}, {"date", "2026-12-01"}}).status, 400);
    }

    // Looks for a search result that has all the members, then asks for that item alone and checks
    // the type and form of what comes back.
    void itemHasEveryMember() {
        const std::vector<Json> all = broadItems();
        QVERIFY(all.size() > 300);
        const char *keys[] = {"id",       "title",     "series_title",     "channel",    "date",
                              "duration", "thumbnail", "date_unpublished", "excerpt",    "hits",
                              "rating",   "series_id", "link_mediathek",   "links_media"};
        // Points into the vector above, which is const and outlives it.
        const Json *full = nullptr;
        for (const Json &it : all) {
            // Several of these members are optional, so an arbitrary item would not do.
            if (std::all_of(std::begin(keys), std::end(keys),
                            [&](const char *k) { return it.contains(k); })) {
                full = &it;
                break;
            }
        }
        QVERIFY(full);
        // A count flag of "0" reads the item without adding a view.
        const Answer a = api(QStringLiteral("/item"),
                             {{"id", QString::number((*full)["id"].get<qint64>())}, {"countaufruf", "0"}});
        QCOMPARE(a.status, 200);
        const Json item = a.json();
        for (const char *k : keys)
            QVERIFY2(item.contains(k), k);
        QVERIFY(item["id"].is_number_integer());
        QVERIFY(item["channel"].is_number_integer());
        QVERIFY(item["hits"].is_number());
        QVERIFY(item["rating"].is_number());
        QVERIFY(item["series_id"].is_string());
        QVERIFY(str(item, "link_mediathek").startsWith(QStringLiteral("https://")));
        QVERIFY(str(item, "thumbnail").startsWith(m_service.baseUrl() + "/thumbs/"));
        QVERIFY(QDateTime::fromString(str(item, "date"), Qt::ISODate).isValid());
        const Json links = item["links_media"];
        // The list is flat and alternates quality name and address, hence the even size and the
        // addresses at the odd positions. Four entries mean two qualities.
        QVERIFY(links.size() >= 4 && links.size() % 2 == 0);
        for (std::size_t i = 1; i < links.size(); i += 2)
            QVERIFY(text(links[i]).startsWith(m_service.baseUrl() + "/media/"));
    }

    // Each optional member must be missing from some items and present in others, so that code
    // reading them meets both cases.
    void someItemsLackOptionalMembers() {
        const std::vector<Json> all = broadItems();
        for (const char *k : {"series_title", "thumbnail", "date_unpublished", "excerpt", "hits", "rating",
                              "series_id", "links_media"}) {
            const auto lacking =
                std::count_if(all.begin(), all.end(), [&](const Json &it) { return !it.contains(k); });
            QVERIFY2(lacking > 0 && lacking < qsizetype(all.size()), k);
        }
        // Ratings come as reals with a fraction, reals without one and integers.
        int half = 0, whole = 0, integer = 0;
        for (const Json &it : all) {
            if (!it.contains("rating")) continue;
            // Asked first, because get<double>() would turn the integer 4 into 4.0 and count it as
            // a whole real. So 4.5 counts as half, 4.0 as whole and 4 as integer.
            if (it["rating"].is_number_integer())
                ++integer;
            else if (it["rating"].get<double>() == std::floor(it["rating"].get<double>()))
                ++whole;
            else
                ++half;
        }
        QVERIFY(half > 0 && whole > 0 && integer > 0);
    }

    // An id that is no number gets the same 404 as an unused one, and a very large id must not be
    // taken for a programme entry.
    void unknownItem_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("unused number") << QStringLiteral("999");
        QTest::newRow("not a number") << QStringLiteral("abc");
        QTest::newRow("far future programme") << QStringLiteral("99999999999");
    }
    void unknownItem() {
        QFETCH(QString, id);
        QCOMPARE(api(QStringLiteral("/item"), {{"id", id}, {"countaufruf", "1"}}).status, 404);
    }

    void countsViews() {
        // Asks for one item with the given count flag and returns its view count, or -1 if it has
        // none.
        auto hits = [&](const char *count) {
            return api(QStringLiteral("/item"), {{"id", "10002"}, {"countaufruf", count}})
                .json()
                .value("hits", -1LL);
        };
        const qint64 before = hits("0");
        if (before < 0) QSKIP("item without a view count");
        // The answer to a counted call already includes that call, and a call with "0" leaves the
        // number alone: 7 is followed by 8 and 8 again.
        QCOMPARE(hits("1"), before + 1);
        QCOMPARE(hits("0"), before + 1);
    }

    void unknownPaths() {
        // The right key is sent, so the 404 is about the path and not about access.
        QCOMPARE(get(m_service.apiBase() + "/nothing", key()).status, 404);
        QCOMPARE(get(m_service.baseUrl() + "/nothing", {}).status, 404);
        // The path exists but takes POST requests, so GET gives 405 instead of 404.
        QCOMPARE(get(m_service.apiBase() + "/list", key()).status, 405);
    }

    void appConfig() {
        const Answer a = get(m_service.baseUrl() + "/app_config.json", {});
        QCOMPARE(a.status, 200);
        const Json cfg = a.json();
        QVERIFY(cfg.is_object());
        // Compares JSON values, so the type counts as well: the text "false" or the number 0 would
        // not match.
        QVERIFY(cfg["ads_enabled"] == Json(false));
        QVERIFY(cfg["interstitials"]["frequency"] == Json(5));
        const QString about = str(cfg, "about_html");
        for (const char *part : {"<h2>", "<hr>", "<b>", "<a href=\"https://", "Kirondo"})
            QVERIFY2(about.contains(QLatin1String(part)), part);
    }

    // Each row holds the status and the complete text of the answer. The two refusals differ: a
    // value out of range is 400, an item that does not exist is 404.
    void rating_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::newRow("half") << "10012"
                              << "4.5" << 200 << "Danke! Deine Bewertung (4.5) wurde gespeichert.";
        // The rating is echoed with its decimal, so "4.0" must not shrink to "4".
        QTest::newRow("whole") << "10012"
                               << "4.0" << 200 << "Danke! Deine Bewertung (4.0) wurde gespeichert.";
        QTest::newRow("too high") << "10012"
                                  << "7.0" << 400 << "Ungültige Bewertung.";
        QTest::newRow("unknown item") << "999"
                                      << "3.0" << 404 << "Diesen Inhalt gibt es nicht.";
    }
    void rating() {
        QFETCH(QString, id);
        QFETCH(QString, rate);
        QFETCH(int, status);
        QFETCH(QString, answer);
        // Sent like the program sends it: no apikey header.
        const Answer a = post(m_service.baseUrl() + "/rating", form({{"id", id}, {"rate", rate}}), {});
        QCOMPARE(a.status, status);
        // Decoded as UTF-8 before comparing, since one of the texts contains an umlaut.
        QCOMPARE(QString::fromUtf8(a.body), answer);
    }

    void thumbnails() {
        const Json item = api(QStringLiteral("/item"), {{"id", "10001"}, {"countaufruf", "0"}}).json();
        // The thumbnail is an optional member; without it the test uses the address built from the
        // item's id.
        const QString url = item.contains("thumbnail")
                                ? str(item, "thumbnail")
                                : m_service.baseUrl() + QStringLiteral("/thumbs/10001.png");
        const Answer a = get(url, {});
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentType, QByteArray("image/png"));
        QVERIFY(a.body.startsWith("\x89PNG\r\n\x1a\n"));
        // IHDR: width and height, big-endian, right after the chunk header.
        auto be32 = [&](int at) {
            // Read as unsigned bytes, since a plain char of 0x80 or more could turn negative and
            // spoil the sum.
            const auto *p = reinterpret_cast<const uchar *>(a.body.constData() + at);
            return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        };
        // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, so the width is at
        // 16 and the height at 20. The bytes 00 00 01 E0 give 256 + 224 = 480.
        QCOMPARE(be32(16), 480u);
        QCOMPARE(be32(20), 270u);
        // A second request must bring the same image, byte for byte.
        QCOMPARE(get(url, {}).body, a.body);
        QCOMPARE(get(m_service.baseUrl() + "/thumbs/999.png", {}).status, 404);
    }

    void videoFiles_data() {
        QTest::addColumn<QString>("quality");
        QTest::newRow("HD") << QStringLiteral("HD");
        QTest::newRow("SD") << QStringLiteral("SD");
        QTest::newRow("Mobil") << QStringLiteral("Mobil");
    }
    // Finds an item that offers three qualities, takes the address for the one in this row and
    // checks the file behind it.
    void videoFiles() {
        QFETCH(QString, quality);
        Json item;
        const Json page = search(QStringLiteral("Krimi"), 1);
        // Six entries are three pairs of name and address. The member is optional, so its presence
        // is checked before it is read.
        for (const Json &it : page["results"])
            if (it.contains("links_media") && it["links_media"].size() == 6) {
                item = it;
                break;
            }
        QVERIFY(!item.is_null());
        QString url;
        // Steps from name to name and takes the entry after the match, which is its address.
        for (std::size_t i = 0; i + 1 < item["links_media"].size(); i += 2)
            if (text(item["links_media"][i]) == quality) url = text(item["links_media"][i + 1]);
        QVERIFY(!url.isEmpty());
        const Answer a = get(url, {});
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentType, QByteArray("video/mp4"));
        QVERIFY(a.body.size() > 512 * 1024);
        QCOMPARE(a.contentLength, qint64(a.body.size()));
        // An MP4 file opens with a box whose first four bytes are its size and the next four its
        // type.
        QCOMPARE(a.body.mid(4, 4), QByteArray("ftyp"));
        // The same bytes every time.
        const Answer again = get(url, {});
        QCOMPARE(QCryptographicHash::hash(again.body, QCryptographicHash::Sha256),
                 QCryptographicHash::hash(a.body, QCryptographicHash::Sha256));
        // Better quality, bigger file.
        if (quality == QLatin1String("HD")) {
            // Relies on the file name in the address. If the replacement found nothing, both sizes
            // would be equal and the check would fail.
            QString sd = url;
            sd.replace(QStringLiteral("/hd.mp4"), QStringLiteral("/sd.mp4"));
            QVERIFY(get(sd, {}).body.size() < a.body.size());
        }
    }

    void throttledDownloadIsComplete() {
        // The throttled path sends in timed slices; a generous limit keeps the test quick.
        DemoServiceProcess::Options options;
        options.throttleKBps = 40000;
        // A second process next to the shared one, which has no limit set here and supplies the
        // bytes to compare with.
        DemoServiceProcess throttled(options);
        QVERIFY2(throttled.start(), qPrintable(throttled.errorString()));
        const QString url = throttled.baseUrl() + "/media/10001/mobil.mp4";
        const Answer unthrottled = get(m_service.baseUrl() + "/media/10001/mobil.mp4", {});
        const Answer a = get(url, {});
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentLength, qint64(a.body.size()));
        // Both processes must produce identical content for the same path, so a slice that is
        // lost, doubled or out of order shows up here.
        QCOMPARE(a.body, unthrottled.body);
    }

    void delayedAnswersKeepTheirOrder() {
        // With an artificial delay, pipelined API requests still get their
        // answers one after another, in order.
        DemoServiceProcess::Options options;
        options.latencyMs = 30;
        DemoServiceProcess slow(options);
        QVERIFY2(slow.start(), qPrintable(slow.errorString()));
        // A plain socket is used because the test decides itself that both requests leave in one
        // write, before any answer is in.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, slow.port());
        QVERIFY(socket.waitForConnected(10000));
        const QByteArray key = slow.apiKey().toUtf8();
        // The second request asks for the connection to be closed. That ends the read loop below
        // without knowing the length of the answers.
        socket.write("GET /v2/categories HTTP/1.1\r\nHost: x\r\napikey: " + key +
                     "\r\n\r\n"
                     "GET /v2/channels HTTP/1.1\r\nHost: x\r\nConnection: close\r\napikey: " +
                     key + "\r\n\r\n");
        QByteArray all;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            all += socket.readAll();
        // Picks up what arrived together with the close, after the loop condition had already
        // turned false.
        all += socket.readAll();
        QCOMPARE(all.count("HTTP/1.1 200 OK"), 2);
        QVERIFY(all.indexOf("\"categories\"") >= 0);
        // Also fails if the second answer is missing, because indexOf() then gives -1.
        QVERIFY(all.indexOf("\"categories\"") < all.indexOf("\"channels\""));
    }

    // The starts column tells whether the program must come up or refuse its arguments.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("starts");
        QTest::newRow("own key") << QStringList{"--api-key", "Eigener!Schluessel1"} << true;
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << false;
        QTest::newRow("not loopback") << QStringList{"--host", "0.0.0.0"} << false;
        QTest::newRow("negative throttle") << QStringList{"--throttle-kbps", "-1"} << false;
        QTest::newRow("key with a blank") << QStringList{"--api-key", "a b"} << false;
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, starts);
        QProcess proc;
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        // The row's arguments follow "--port 0", so a row with its own port gives that option a
        // second time.
        proc.start(DemoServiceProcess::programPath(), QStringList{"--port", "0"} + args);
        QVERIFY(proc.waitForStarted(10000));
        if (!starts) {
            // A refusal means an exit code other than 0, nothing on standard output and a message
            // on standard error. Output there would look like a start to a caller waiting for the
            // address.
            QVERIFY(proc.waitForFinished(20000));
            QVERIFY(proc.exitCode() != 0);
            QVERIFY(proc.readAllStandardOutput().isEmpty());
            QVERIFY(!proc.readAllStandardError().isEmpty());
            return;
        }
        QByteArray line;
        // The line may arrive in pieces, so reading goes on until its end or until nothing comes
        // for 20 seconds.
        while (!line.contains('\n') && proc.waitForReadyRead(20000))
            line += proc.readAllStandardOutput();
        // The pattern is anchored at both ends, so any other text on standard output fails. The
        // capture is the address with the port that was chosen.
        const QRegularExpression re(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)\n$"));
        const auto m = re.match(QString::fromUtf8(line));
        QVERIFY2(m.hasMatch(), line.constData());
        const QString base = m.captured(1);
        QCOMPARE(get(base + "/v2/channels", "Eigener!Schluessel1").status, 200);
        // key() belongs to the shared service. This process was given its own key and must refuse
        // that one.
        QCOMPARE(get(base + "/v2/channels", key()).status, 401);
        proc.terminate();
        QVERIFY(proc.waitForFinished(10000));
    }

    // The first request does not ask for a close, so under HTTP/1.1 the connection stays open and
    // the second one must be answered on it.
    void keepAliveAndPipelining() {
        // Two requests in one write on one connection, the second closing it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service.port());
        QVERIFY(socket.waitForConnected(10000));
        // The body "id=10012&rate=3.5" has 8 + 1 + 8 = 17 bytes, which Content-Length has to match
        // if either rating value or id is changed.
        socket.write("GET /app_config.json HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /rating HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                     "id=10012&rate=3.5");
        QByteArray all;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            all += socket.readAll();
        all += socket.readAll();
        QCOMPARE(all.count("HTTP/1.1 200 OK"), 2);
        QVERIFY(all.contains("about_html"));
        // Ending with the rating text shows both the order of the answers and that nothing follows
        // the last one.
        QVERIFY(all.endsWith("Danke! Deine Bewertung (3.5) wurde gespeichert."));
        QVERIFY(all.contains("Connection: close"));
    }
};

// Creates a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestDemoService)
#include "test_demo_service.moc"
