// Reading JSON from outside: a nesting limit that fails cleanly, and lone
// surrogate escapes that read as U+FFFD instead of failing the whole text.
#include "core/error.h"
#include "core/json_read.h"
#include "wire/json.h"

#include <QtTest>

using kirondo::Error;
using kirondo::Json;
using kirondo::kMaxJsonDepth;
using kirondo::readJson;

namespace {

// Turns a thrown Error into nullopt, so a data row can state failure as a plain value. Other
// exception types are not caught here, so a row that expects failure also checks which type is
// thrown.
std::optional<Json> tryRead(const QByteArray &text) {
    try {
        return readJson(std::string_view(text.constData(), std::size_t(text.size())));
    } catch (const Error &) {
        return std::nullopt;
    }
}

// The innermost pair is empty, so the depth equals the number of opening brackets: nested(2) is
// [[]].
QByteArray nested(int depth) { return QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth); }

} // namespace

class TestJsonRead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void depth_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        // The limit is inclusive: kMaxJsonDepth levels still read, one more does not.
        QTest::newRow("at the limit") << nested(kMaxJsonDepth) << true;
        QTest::newRow("one past the limit") << nested(kMaxJsonDepth + 1) << false;
        // The number in the middle adds no level of its own, so objects meet the same limit as
        // arrays.
        QTest::newRow("objects past the limit")
            << QByteArray("1").prepend(QByteArray("{\"a\":").repeated(kMaxJsonDepth + 1)) +
                   QByteArray("}").repeated(kMaxJsonDepth + 1)
            << false;
        QTest::newRow("objects at the limit")
            << QByteArray("1").prepend(QByteArray("{\"a\":").repeated(kMaxJsonDepth)) +
                   QByteArray("}").repeated(kMaxJsonDepth)
            << true;
        QTest::newRow("60000 deep") << nested(60000) << false;
        QTest::newRow("60000 open, never closed") << QByteArray("[").repeated(60000) << false;
        // 100001 empty arrays sit side by side, so the depth never passes 2. A counter that is not
        // lowered at a closing bracket would refuse this text.
        QTest::newRow("wide, not deep") << "[" + QByteArray("[],").repeated(100000) + "[]]" << true;
        QTest::newRow("brackets inside text do not count")
            << "[\"" + QByteArray("[").repeated(1000) + "\"]" << true;
        // The text begins with [" and then an escaped quote. Taking that quote for the end of the
        // string would count the 1000 braces as nesting.
        QTest::newRow("escaped quote keeps the text open")
            << "[\"\\\"" + QByteArray("{").repeated(1000) + "\"]" << true;
        // The first string is one backslash and ends at the next quote, so the nested arrays are
        // real and, with the outer one, reach kMaxJsonDepth + 1. Reading the backslash and quote
        // as an escaped quote would hide them as text.
        QTest::newRow("escaped backslash ends before the quote")
            << "[\"\\\\\"," + nested(kMaxJsonDepth) + ",\"x\"]" << false;
        QTest::newRow("not JSON") << QByteArray("{\"a\":") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void depth() {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        QCOMPARE(tryRead(text).has_value(), readable);
    }

    void surrogates_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("value"); // the string read, or "-" when unreadable
        // In the raw string the escape reaches the reader as six characters; in the expected value
        // the compiler has already made it one.
        QTest::newRow("lone high") << QByteArray(R"(["a\ud800b"])") << QStringLiteral("a\uFFFDb");
        QTest::newRow("lone low") << QByteArray(R"(["\uDC00"])") << QStringLiteral("\uFFFD");
        QTest::newRow("high at the end") << QByteArray(R"(["x\udbff"])") << QStringLiteral("x\uFFFD");
        QTest::newRow("two highs") << QByteArray(R"(["\ud800\ud800"])") << QStringLiteral("\uFFFD\uFFFD");
        // The first high has no low after it and is replaced alone. The second must still pair:
        // 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
        QTest::newRow("high, then a pair")
            << QByteArray(R"(["\ud800\ud83d\ude00"])") << QString::fromUtf8("\uFFFD\xF0\x9F\x98\x80");
        QTest::newRow("low before high")
            << QByteArray(R"(["\udc00\ud800"])") << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("proper pair") << QByteArray(R"(["\ud83d\ude00"])")
                                     << QString::fromUtf8("\xF0\x9F\x98\x80");
        // The escape after the lone high must keep its own meaning, here A, and not be swallowed
        // with it.
        QTest::newRow("high before an ordinary escape")
            << QByteArray(R"(["\ud800\u0041"])") << QStringLiteral("\uFFFDA");
        // The first backslash escapes the second, so what follows is plain text and nothing may be
        // replaced.
        QTest::newRow("escaped backslash, no escape")
            << QByteArray(R"(["\\ud800"])") << QStringLiteral("\\ud800");
        QTest::newRow("ordinary escapes")
            << QByteArray("[\"\\u00e4\\n\\\"\\/\"]") << QStringLiteral("ä\n\"/");
        // Three hex digits are no valid escape; the leniency covers well-formed escapes with no
        // partner.
        QTest::newRow("broken escape stays an error") << QByteArray(R"(["\ud80"])") << QStringLiteral("-");
        QTest::newRow("outside a string stays an error") << QByteArray(R"([\ud800])") << QStringLiteral("-");
    }

    void surrogates() {
        QFETCH(QByteArray, text);
        QFETCH(QString, value);
        const auto got = tryRead(text);
        if (value == QLatin1String("-")) {
            QVERIFY(!got);
            return;
        }
        // Each test guards the one after it, and a failure returns before the string is fetched
        // below.
        QVERIFY(got && got->is_array() && got->size() == 1 && (*got)[0].is_string());
        QCOMPARE(QString::fromStdString((*got)[0].get<std::string>()), value);
    }

    void surrogateInKey() {
        // Dropping the lone surrogate instead of replacing it would make both keys "k" and leave
        // one entry.
        const auto got = tryRead(R"({"k\ud800":1,"k":2})");
        QVERIFY(got);
        QCOMPARE(got->size(), std::size_t(2));
        QCOMPARE((*got)[QStringLiteral("k\uFFFD").toStdString()], Json(1));
    }

    void keepsKeyOrderAndNumbers() {
        const auto got = tryRead(R"({"b":4.0,"a":4})");
        QVERIFY(got);
        // Sorted keys would put a first, and storing 4.0 as an integer would print 4, so one
        // comparison covers both.
        QCOMPARE(QString::fromStdString(got->dump()), QStringLiteral(R"({"b":4.0,"a":4})"));
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "test_json_read.moc"
