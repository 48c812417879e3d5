// Form bodies: decoding as both services read the requests, and the client's
// encoding read back by it.
#include "core/net.h"
#include "wire/form.h"

#include <QtTest>

using namespace kirondo;

// Decodes form bodies into an ordered list of name and value pairs, looks fields up in it and
// reads back what net::formEncode writes. The macro lets such a list be a column of the decoding
// table.
Q_DECLARE_METATYPE(kirondo::FormFields)

class TestForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FormFields>("fields");
        QTest::newRow("empty") << QByteArray() << FormFields{};
        // The fields keep the order of the body, not that of their names, so the result has to be
        // a list.
        QTest::newRow("two fields in order") << QByteArray("b=2&a=1") << FormFields{{"b", "2"}, {"a", "1"}};
        QTest::newRow("repeated name kept twice")
            << QByteArray("id=1&id=2") << FormFields{{"id", "1"}, {"id", "2"}};
        QTest::newRow("plus is a blank")
            << QByteArray("q=heute+journal") << FormFields{{"q", "heute journal"}};
        // Blanks and escapes must be told apart: replacing plus signs after resolving the escapes
        // would turn this one into a blank.
        QTest::newRow("escaped plus stays a plus") << QByteArray("q=1%2B1") << FormFields{{"q", "1+1"}};
        QTest::newRow("UTF-8 escapes")
            << QByteArray("q=M%C3%BCnster") << FormFields{{"q", QString::fromUtf8("Münster")}};
        // The body is split before escapes are resolved, otherwise the escaped ampersand would end
        // the field.
        QTest::newRow("escaped name") << QByteArray("a%26b=c") << FormFields{{"a&b", "c"}};
        QTest::newRow("split at the first equals sign") << QByteArray("k=a=b") << FormFields{{"k", "a=b"}};
        QTest::newRow("no equals sign, empty value")
            << QByteArray("flag&x=") << FormFields{{"flag", ""}, {"x", ""}};
        QTest::newRow("empty fields left out") << QByteArray("&&a=1&") << FormFields{{"a", "1"}};
    }
    void decode() {
        QFETCH(QByteArray, body);
        QFETCH(FormFields, fields);
        QCOMPARE(formDecode(body), fields);
    }

    void firstFieldByName() {
        const FormFields form = formDecode("id=7&rate=&id=8");
        QCOMPARE(formField(form, "id"), std::optional<QString>(QStringLiteral("7")));
        // A field sent without a value is present and empty, while an absent one gives no value at
        // all.
        QCOMPARE(formField(form, QStringLiteral("rate")), std::optional<QString>(QString()));
        QVERIFY(formField(form, "rate")->isEmpty());
        QCOMPARE(formField(form, "page"), std::nullopt);
        QCOMPARE(formField(form, "ID"), std::nullopt); // names are matched exactly
    }

    void readsBackWhatTheClientWrites() {
        // Names and values contain the separators, blanks, plus signs and umlauts, so a sign left
        // unescaped on either side would change the list.
        const FormFields fields{{"suche", QString::fromUtf8("Tatort: Münster & Köln")},
                                {"seite", "2"},
                                {"a=b", "1+1 = 2"},
                                {"leer", ""}};
        QCOMPARE(formDecode(net::formEncode(fields)), fields);
    }
};

QTEST_GUILESS_MAIN(TestForm)
#include "test_form.moc"
