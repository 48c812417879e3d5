// Download choices of an item (as the detail screen reads them) and the rating box's star picks and texts.
#include "core/records.h"
#include "ui/screens/detail/detail_format.h"

#include <QtTest>

using kirondo::Json;
using namespace kirondo::ui::detail;

// Checks the pure helper functions behind the detail screen, without a window or a service. Data
// functions supply rows of input and expected result, and the function of the same name without
// `_data` runs once for each row. The media checks turn an item's flat links_media list into
// pairs; the others map a star index and a mouse position to a rating, then the rating to glyphs
// and text. Json is declared as a metatype so that it can be a column type for addColumn and
// QFETCH.
Q_DECLARE_METATYPE(kirondo::Json)

class TestDetailFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qualities_data() {
        QTest::addColumn<Json>("item");
        QTest::addColumn<QStringList>("flat"); // label, address, label, address, ...
        QTest::newRow("two pairs") << Json::parse(R"({"links_media":["HD","h.mp4","SD","s.mp4"]})")
                                   << QStringList{"HD", "h.mp4", "SD", "s.mp4"};
        QTest::newRow("odd length drops the last")
            << Json::parse(R"({"links_media":["HD","h.mp4","SD","s.mp4","XL"]})")
            << QStringList{"HD", "h.mp4", "SD", "s.mp4"};
        QTest::newRow("one element") << Json::parse(R"({"links_media":["HD"]})") << QStringList{};
        QTest::newRow("empty array") << Json::parse(R"({"links_media":[]})") << QStringList{};
        QTest::newRow("missing") << Json::parse(R"({"title":"x"})") << QStringList{};
        QTest::newRow("null") << Json::parse(R"({"links_media":null})") << QStringList{};
        QTest::newRow("object") << Json::parse(R"({"links_media":{"HD":"h.mp4"}})") << QStringList{};
        QTest::newRow("text") << Json::parse(R"({"links_media":"h.mp4"})") << QStringList{};
        // A label that is a number is shown as written in the JSON: 720 gives "720", while the
        // floating-point 1080.0 keeps its ".0".
        QTest::newRow("numbers as labels") << Json::parse(R"({"links_media":[720,"a.mp4",1080.0,"b.mp4"]})")
                                           << QStringList{"720", "a.mp4", "1080.0", "b.mp4"};
        QTest::newRow("duplicate labels kept")
            << Json::parse(R"({"links_media":["HD","a","HD","b"]})") << QStringList{"HD", "a", "HD", "b"};
        QTest::newRow("not an object") << Json::parse(R"([1,2])") << QStringList{};
    }
    void qualities() {
        QFETCH(Json, item);
        QFETCH(QStringList, flat);
        QStringList got;
        // The pairs are flattened back into label, address, label, address, so one list comparison
        // covers count, order and content.
        for (const auto &q : kirondo::mediaPairs(item))
            got << q.first << q.second;
        QCOMPARE(got, flat);
    }

    void manyQualitiesKeepOrder() {
        Json links = Json::array();
        for (int i = 0; i < 40; ++i) {
            links.push_back("Q" + std::to_string(i));
            links.push_back("https://cdn.example/" + std::to_string(i) + ".mp4");
        }
        // 80 array elements must give 40 pairs; the first and the last label pin the order at both
        // ends.
        const auto got = kirondo::mediaPairs(Json{{"links_media", links}});
        QCOMPARE(got.size(), 40);
        QCOMPARE(got.first().first, QStringLiteral("Q0"));
        QCOMPARE(got.last(), Quality("Q39", "https://cdn.example/39.mp4"));
    }

    // The index counts from 0 and x is the position within that star. Left of 16 counts as half a
    // star, from 16 on as a whole one: index 2 gives 2.5 at x = 10 and 3.0 at x = 20.
    void starPicks_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("chosen");
        QTest::newRow("third star left") << 2 << 10.0 << 2.5;
        QTest::newRow("third star right") << 2 << 20.0 << 3.0;
        QTest::newRow("left edge") << 0 << 0.0 << 0.5;
        QTest::newRow("just left of 16") << 0 << 15.9 << 0.5;
        QTest::newRow("at 16") << 0 << 16.0 << 1.0;
        QTest::newRow("in the gap") << 4 << 29.0 << 5.0;
    }
    void starPicks() {
        QFETCH(int, index);
        QFETCH(double, x);
        QFETCH(double, chosen);
        QCOMPARE(starPick(index, x), chosen);
    }

    void starGlyphs_data() {
        QTest::addColumn<double>("chosen");
        QTest::addColumn<QStringList>("glyphs");
        // Whole stars come first, then at most one half, then empty ones, always five in all: 2.5
        // gives two full, one half and two empty.
        const QString f = "star", h = "star_half", e = "star_border";
        QTest::newRow("none") << 0.0 << QStringList{e, e, e, e, e};
        QTest::newRow("2.5") << 2.5 << QStringList{f, f, h, e, e};
        QTest::newRow("3.0") << 3.0 << QStringList{f, f, f, e, e};
        QTest::newRow("0.5") << 0.5 << QStringList{h, e, e, e, e};
        QTest::newRow("5.0") << 5.0 << QStringList{f, f, f, f, f};
    }
    void starGlyphs() {
        QFETCH(double, chosen);
        QFETCH(QStringList, glyphs);
        QStringList got;
        for (int i = 0; i < 5; ++i)
            got << starGlyph(i, chosen);
        QCOMPARE(got, glyphs);
    }

    void ratingTexts_data() {
        QTest::addColumn<double>("chosen");
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("whole") << 3.0 << "3.0";
        QTest::newRow("four and a half") << 4.5 << "4.5";
        QTest::newRow("five") << 5.0 << "5.0";
    }
    void ratingTexts() {
        QFETCH(double, chosen);
        QFETCH(QString, text);
        QCOMPARE(ratingText(chosen), text);
    }
};

// Needs no display, as nothing here creates a widget.
QTEST_GUILESS_MAIN(TestDetailFormat)
#include "test_detail_format.moc"
