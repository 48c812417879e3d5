// Conversions and display formats of the content records.
#include "core/cache.h"
#include "core/item_view.h"
#include "core/records.h"

#include <QtTest>
#include <ctime>

using namespace kirondo;

namespace {
// Shorthand for JSON literals inside the test bodies. Table rows hold their JSON in a QByteArray
// column and go through Json::parse with toStdString() instead.
Json parsed(const char *text) { return Json::parse(text); }
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row, fetching the row's columns by name. JSON
// inputs travel through these tables as source text and are parsed in the test body. Two things
// outlive a single row: the channel list in Cache, which cleanup() resets, and m_reads, which
// itemViewMembers_data() fills for itemViewMembers().
class TestRecords : public QObject {
    Q_OBJECT

    // itemViewMembers' reader of each key, filled by its data function.
    QHash<QByteArray, const Json *(ItemView::*)() const> m_reads;

private Q_SLOTS:
    // Qt Test calls this after each test function and after each table row, also when a check
    // failed. Without it, the channels that sortKeys() and chNameTable() install would still be in
    // Cache for the next test.
    void cleanup() { Cache::setForTesting(Json::array(), Json::array()); }

    // Values given as JSON text so that 4 and 4.0 stay apart.
    void textFormTable_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QByteArray(R"("Tatort")") << "Tatort";
        QTest::newRow("text with umlaut") << QByteArray(R"("Grüße")") << QString::fromUtf8("Grüße");
        QTest::newRow("integer") << QByteArray("1234") << "1234";
        QTest::newRow("negative integer") << QByteArray("-17") << "-17";
        QTest::newRow("big integer") << QByteArray("9223372036854775807") << "9223372036854775807";
        // This is 2^64 - 1, which a signed 64-bit integer cannot hold. It must still print digit
        // by digit, not as a real or a negative number.
        QTest::newRow("unsigned beyond int64")
            << QByteArray("18446744073709551615") << "18446744073709551615";
        QTest::newRow("real 4.0") << QByteArray("4.0") << "4.0";
        QTest::newRow("real 3.75") << QByteArray("3.75") << "3.75";
        QTest::newRow("real 0.1") << QByteArray("0.1") << "0.1";
        QTest::newRow("real -2.5") << QByteArray("-2.5") << "-2.5";
        QTest::newRow("real 5400.0") << QByteArray("5400.0") << "5400.0";
        // An exponent makes the JSON number a real even when its value is whole, so 400 prints
        // with ".0".
        QTest::newRow("real 4e2") << QByteArray("4e2") << "400.0";
        QTest::newRow("real 0.000001") << QByteArray("0.000001") << "0.000001";
        // Reals switch to exponent form below 0.000001: the row above still prints in full, this
        // one does not. The mantissa keeps a ".0" here too.
        QTest::newRow("real 1e-7") << QByteArray("1e-7") << "1.0e-7";
        QTest::newRow("real 1.5e-10") << QByteArray("1.5e-10") << "1.5e-10";
        QTest::newRow("real 1e20") << QByteArray("1e20") << "100000000000000000000.0";
        // The upper switch to exponent form: 1e20 is written out with 21 digits before the point,
        // while 1e21 gets an exponent with an explicit plus sign.
        QTest::newRow("real 1e21") << QByteArray("1e21") << "1.0e+21";
        QTest::newRow("real 1.25e300") << QByteArray("1.25e300") << "1.25e+300";
        QTest::newRow("real 0.0") << QByteArray("0.0") << "0.0";
        QTest::newRow("real -0.0") << QByteArray("-0.0") << "-0.0";
        // Needs all 17 significant digits; a shorter text such as 0.3 would name a different
        // double.
        QTest::newRow("real 0.30000000000000004")
            << QByteArray("0.30000000000000004") << "0.30000000000000004";
        QTest::newRow("true") << QByteArray("true") << "true";
        QTest::newRow("null") << QByteArray("null") << "";
        // Containers come out as compact JSON, so the blank after the comma in the input is gone
        // from the expected text.
        QTest::newRow("array") << QByteArray(R"([1, "a"])") << R"([1,"a"])";
    }

    void textFormTable() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(textForm(Json::parse(json.toStdString())), expected);
    }

    // The text form of a real reads back to the same number.
    void realTextRoundTrips() {
        // The list covers repeating fractions, both ends of the double range (4.9e-324 is the
        // smallest positive double, 1.7976931348623157e308 the largest) and values on the exponent
        // side of the format. 999999999999999999999.0 rounds to the double 1e21, so it takes the
        // exponent form.
        const double samples[] = {0.1,
                                  1.0 / 3,
                                  2.0 / 3,
                                  123456.789,
                                  1e-300,
                                  4.9e-324,
                                  1.7976931348623157e308,
                                  5e-7,
                                  999999999999999999999.0,
                                  3.141592653589793,
                                  -7.25};
        for (double x : samples) {
            const QString text = realText(x);
            // The point is what keeps a real apart from an integer in text form: 4.0 must not turn
            // into 4. It has to be there in exponent form as well, as in 1.0e-7.
            QVERIFY2(text.contains(u'.'), qPrintable(text));
            QCOMPARE(Json::parse(text.toStdString()).get<double>(), x);
        }
    }

    // Anything that is not an integer, or a text made up entirely of one, is expected to read as
    // 0. The result alone therefore does not tell a stored 0 from an unreadable value.
    void readIntTable_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray("5400") << qint64(5400);
        QTest::newRow("negative integer") << QByteArray("-12") << qint64(-12);
        QTest::newRow("text integer") << QByteArray(R"("123")") << qint64(123);
        QTest::newRow("text with plus") << QByteArray(R"("+7")") << qint64(7);
        QTest::newRow("text with minus") << QByteArray(R"("-7")") << qint64(-7);
        QTest::newRow("text abc") << QByteArray(R"("abc")") << qint64(0);
        QTest::newRow("text 12abc") << QByteArray(R"("12abc")") << qint64(0);
        // Blanks are not trimmed, so a leading one is enough to turn 12 into 0.
        QTest::newRow("text with blanks") << QByteArray(R"(" 12")") << qint64(0);
        QTest::newRow("text hexadecimal") << QByteArray(R"("0x1F")") << qint64(0);
        QTest::newRow("empty text") << QByteArray(R"("")") << qint64(0);
        QTest::newRow("only a sign") << QByteArray(R"("-")") << qint64(0);
        // The smallest 64-bit value has no positive counterpart: a reader that collects the digits
        // first and negates afterwards would overflow on it.
        QTest::newRow("text smallest") << QByteArray(R"("-9223372036854775808")") << qint64(LLONG_MIN);
        // One more than the largest signed 64-bit value. Overflow gives 0; it neither wraps around
        // nor stops at the limit.
        QTest::newRow("text overflow") << QByteArray(R"("9223372036854775808")") << qint64(0);
        // A real reads as 0 even when its value is whole. fmtDurTable() and chNameTable() have
        // rows that depend on this.
        QTest::newRow("real 5400.0") << QByteArray("5400.0") << qint64(0);
        QTest::newRow("real 3.5") << QByteArray("3.5") << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("boolean") << QByteArray("true") << qint64(0);
        QTest::newRow("array") << QByteArray("[1]") << qint64(0);
    }

    void readIntTable() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        QCOMPARE(readInt(Json::parse(json.toStdString())), expected);
    }

    void memberAndTextOf() {
        const Json item = parsed(R"({"title":"A","series_title":null,"rating":4.0,"hits":1234})");
        QVERIFY(member(item, "title"));
        QVERIFY(!member(item, "series_title")); // null counts as missing
        QVERIFY(!member(item, "nope"));
        // A value that is not an object has no members; asking an array for one must give null,
        // not an error.
        QVERIFY(!member(parsed("[1,2]"), "title"));
        QCOMPARE(textOf(item, "title"), QStringLiteral("A"));
        QCOMPARE(textOf(item, "series_title"), QString());
        QCOMPARE(textOf(item, "rating"), QStringLiteral("4.0"));
        // The same rating as integer and as real keeps its own spelling, "4" here and "4.0" above.
        QCOMPARE(textOf(parsed(R"({"rating":4})"), "rating"), QStringLiteral("4"));
        QCOMPARE(textOf(item, "hits") + QStringLiteral(" Aufrufe"), QStringLiteral("1234 Aufrufe"));
    }

    // The typed view reads each member as member() and textOf() do.
    void itemViewReadsTheRecord() {
        // The id is text and the channel a number on purpose: id() has to convert by the rules of
        // readInt(), while channel(), date() and duration() hand out the JSON value and leave the
        // conversion to the caller.
        const Json full = parsed(R"({"id":"123","title":"Tatort","series_title":"Krimi","series_id":"s7",)"
                                 R"("thumbnail":"https://img.example/1.jpg","channel":3,"date":"2026-10-12",)"
                                 R"("duration":5400})");
        const ItemView v(full);
        QCOMPARE(v.id(), 123);
        QCOMPARE(v.title(), QStringLiteral("Tatort"));
        QVERIFY(v.hasSeries());
        QCOMPARE(v.seriesTitle(), QStringLiteral("Krimi"));
        QCOMPARE(v.seriesId(), QStringLiteral("s7"));
        QVERIFY(v.hasThumbnail());
        QCOMPARE(v.thumbnail(), QStringLiteral("https://img.example/1.jpg"));
        // These accessors return pointers that are null for an absent member, so each one is
        // checked before it is dereferenced; && stops at the first null.
        QVERIFY(v.channel() && readInt(*v.channel()) == 3);
        QVERIFY(v.date() && textForm(*v.date()) == QStringLiteral("2026-10-12"));
        QVERIFY(v.duration() && readInt(*v.duration()) == 5400);

        // Mixes the three ways in which a member can lack a usable value: an unreadable id,
        // explicit nulls, and keys that are not there at all.
        const Json sparse = parsed(R"({"id":"x","series_title":null,"thumbnail":null})");
        const ItemView w(sparse);
        QCOMPARE(w.id(), 0); // not a number
        QCOMPARE(w.title(), QString());
        QVERIFY(!w.hasSeries()); // null counts as missing
        QVERIFY(!w.hasThumbnail());
        QVERIFY(!w.channel() && !w.date() && !w.duration());
        QCOMPARE(ItemView(parsed("{}")).id(), 0);
    }

    // The members the detail screen and the downloads read: each one under its
    // own name, null and missing both absent.
    void itemViewMembers_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("shown"); // text form when present
        using Read = const Json *(ItemView::*)() const;
        // Pairs each JSON key with the accessor expected to read it. To cover another accessor of
        // this signature, add a row here; the test body needs no change.
        const std::pair<const char *, Read> rows[] = {
            {"excerpt", &ItemView::excerpt},
            {"hits", &ItemView::hits},
            {"rating", &ItemView::rating},
            {"date_unpublished", &ItemView::dateUnpublished},
            {"size", &ItemView::size},
            {"geo", &ItemView::geo},
            {"badges", &ItemView::badges},
            {"link_mediathek", &ItemView::linkMediathek},
            {"links_media", &ItemView::linksMedia},
            {"subtitle", &ItemView::subtitle},
        };
        // The map belongs to the test object, not to a single run of the table, so entries from an
        // earlier fill are dropped first.
        m_reads.clear();
        for (const auto &[key, read] : rows) {
            m_reads.insert(QByteArray(key), read);
            // The expected text is built from the key, "v-hits" for hits, and matches the value
            // that itemViewMembers() stores under that key.
            QTest::newRow(key) << QByteArray(key) << QStringLiteral("v-%1").arg(QLatin1String(key));
        }
    }
    void itemViewMembers() {
        QFETCH(QByteArray, key);
        QFETCH(QString, shown);
        const auto read = m_reads.value(key);
        // value() gives a null member pointer for a key that is not in the map, and calling
        // through that would be undefined behaviour.
        QVERIFY(read);
        // Every member of the row set at once, so that a view reading the
        // wrong key sees another row's text.
        Json full = Json::object();
        for (const QByteArray &k : m_reads.keys())
            full[k.toStdString()] = "v-" + k.toStdString();
        // The ItemView temporary is gone at the end of this statement, while the pointer is still
        // used below. It therefore has to lead into full, which lives until the end of the test,
        // and not into the view itself.
        const Json *present = (ItemView(full).*read)();
        QVERIFY(present);
        QCOMPARE(textForm(*present), shown);

        // Works on a copy, so that the other keys keep their values and the accessor under test
        // has to notice this one null.
        Json nulled = full;
        nulled[key.toStdString()] = nullptr;
        QVERIFY(!(ItemView(nulled).*read)());
        Json missing = full;
        missing.erase(key.toStdString());
        QVERIFY(!(ItemView(missing).*read)());
    }

    // An empty title is present, a null one is not. title() cannot show the difference, because it
    // gives an empty string for both.
    void itemViewTitlePresence() {
        QVERIFY(ItemView(parsed(R"({"title":""})")).hasTitle());
        QVERIFY(!ItemView(parsed(R"({"title":null})")).hasTitle());
        QVERIFY(!ItemView(parsed("{}")).hasTitle());
    }

    // Three rules run through the table. A zone offset is taken off, so the result is in UTC; a
    // time without a zone is printed as written; and input that does not fit the accepted forms
    // comes back unchanged.
    void fmtDateTable_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank separator") << "2024-03-07 20:15:00"
                                         << "07.03.2024 20:15";
        QTest::newRow("T separator") << "2024-03-07T20:15:00"
                                     << "07.03.2024 20:15";
        QTest::newRow("date only") << "2024-03-07"
                                   << "07.03.2024 00:00";
        QTest::newRow("Z") << "2024-03-07T20:15:00Z"
                           << "07.03.2024 20:15";
        QTest::newRow("+01:00") << "2024-03-07T20:15:00+01:00"
                                << "07.03.2024 19:15";
        QTest::newRow("+0100") << "2024-03-07T20:15:00+0100"
                               << "07.03.2024 19:15";
        QTest::newRow("+01") << "2024-03-07T20:15:00+01"
                             << "07.03.2024 19:15";
        // A negative offset is added: 20:15 plus 5:30 is 25:45, which is 01:45 on the next day.
        QTest::newRow("-05:30") << "2024-03-07T20:15:00-05:30"
                                << "08.03.2024 01:45";
        // 00:30 minus two hours falls on the evening before, so the day, month and year all have
        // to change with the hour.
        QTest::newRow("back over midnight and year") << "2025-01-01T00:30:00+02:00"
                                                     << "31.12.2024 22:30";
        QTest::newRow("into a leap day") << "2024-02-28T23:30:00-01:00"
                                         << "29.02.2024 00:30";
        QTest::newRow("lower-case z") << "2024-03-07T20:15:00z"
                                      << "07.03.2024 20:15";
        // Seconds and fractions are cut off, not rounded: 20:15:59.999 stays 20:15.
        QTest::newRow("fraction") << "2024-03-07T20:15:59.999Z"
                                  << "07.03.2024 20:15";
        QTest::newRow("fraction with comma") << "2024-03-07T20:15:59,5"
                                             << "07.03.2024 20:15";
        QTest::newRow("hours only") << "2024-03-07T20"
                                    << "07.03.2024 20:00";
        QTest::newRow("hours and minutes") << "2024-03-07T20:15"
                                           << "07.03.2024 20:15";
        // The zone may follow the hour directly. The minutes count as 00, and 20:00 minus one hour
        // gives 19:00.
        QTest::newRow("hours and zone") << "2024-03-07T20+01"
                                        << "07.03.2024 19:00";
        QTest::newRow("basic date") << "20240307"
                                    << "07.03.2024 00:00";
        QTest::newRow("basic date-time") << "20240307T201500"
                                         << "07.03.2024 20:15";
        QTest::newRow("basic with zone") << "20240307T201500+0100"
                                         << "07.03.2024 19:15";
        QTest::newRow("basic hhmm") << "20240307T2015Z"
                                    << "07.03.2024 20:15";
        // Day and month are padded to two digits, but the year is printed as a plain number, so
        // 0999 becomes 999.
        QTest::newRow("early year unpadded") << "0999-05-06T07:08"
                                             << "06.05.999 07:08";
        // With a leading plus sign, a year of more than four digits is accepted.
        QTest::newRow("expanded year") << "+12024-03-07"
                                       << "07.03.12024 00:00";
        QTest::newRow("word") << "morgen"
                              << "morgen";
        // From here on the rows expect their input back unchanged, either because a field is out
        // of range or because the form is not accepted.
        QTest::newRow("month 13") << "2024-13-45"
                                  << "2024-13-45";
        QTest::newRow("30 February") << "2024-02-30"
                                     << "2024-02-30";
        QTest::newRow("29 February, not leap") << "2023-02-29"
                                               << "2023-02-29";
        QTest::newRow("hour 25") << "2024-03-07T25:00"
                                 << "2024-03-07T25:00";
        QTest::newRow("minute 60") << "2024-03-07T20:60"
                                   << "2024-03-07T20:60";
        QTest::newRow("zone +25:00") << "2024-03-07T20:15+25:00"
                                     << "2024-03-07T20:15+25:00";
        // A zone is accepted after a time only, so the Z here rejects the whole text although the
        // date in it is valid.
        QTest::newRow("zone without time") << "2024-03-07Z"
                                           << "2024-03-07Z";
        QTest::newRow("trailing T") << "2024-03-07T"
                                    << "2024-03-07T";
        QTest::newRow("trailing text") << "2024-03-07 20:15 Uhr"
                                       << "2024-03-07 20:15 Uhr";
        QTest::newRow("one-digit month") << "2024-3-07"
                                         << "2024-3-07";
        QTest::newRow("two-digit year") << "24-03-07"
                                        << "24-03-07";
        QTest::newRow("German date") << "07.03.2024"
                                     << "07.03.2024";
        QTest::newRow("fraction without digits") << "2024-03-07T20:15:00."
                                                 << "2024-03-07T20:15:00.";
        // Full-width digits are digits in Unicode, so a check such as QChar::isDigit() would let
        // them pass. The parser must take 0 to 9 alone.
        QTest::newRow("non-ASCII digits")
            << QString::fromUtf8("２０２４-03-07") << QString::fromUtf8("２０２４-03-07");
    }

    void fmtDateTable() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(fmtDate(input), expected);
        // The overload for JSON values has to agree with the one for QString on every row.
        QCOMPARE(fmtDate(Json(input.toStdString())), expected);
    }

    void fmtDateMissing() {
        QCOMPARE(fmtDate(Json()), QString());
        const Json item = parsed(R"({"date":null})");
        // The key exists, so value() returns the stored null and not the default. The result must
        // be empty text, not the word null.
        QCOMPARE(fmtDate(item.value("date", Json())), QString());
    }

    // A zone designator gives the same text whatever the local zone is.
    void fmtDateIgnoresLocalZone() {
        // The zone is a setting of the whole process, so the old value is kept and put back at the
        // end for the tests that follow.
        const QByteArray saved = qgetenv("TZ");
        for (const char *tz : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
            qputenv("TZ", tz);
            // The C library takes over a changed TZ when tzset() is called; without the call, the
            // loop could go on testing the previous zone.
            tzset();
            // 20:15 at +01:00 is 19:15 UTC. A conversion to local time would show up here: in
            // Kiritimati, at UTC+14, it would give 09:15 on 8 March.
            QCOMPARE(fmtDate(QStringLiteral("2024-03-07T20:15:00+01:00")),
                     QStringLiteral("07.03.2024 19:15"));
            // Without a designator the clock time has to come out as written under each of the
            // zones.
            QCOMPARE(fmtDate(QStringLiteral("2024-03-31T02:30:00")), QStringLiteral("31.03.2024 02:30"));
        }
        // A null array means that TZ was not set at all. It is then removed again, because an
        // empty TZ is not the same as none.
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }

    void fmtDurTable_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << QByteArray("0") << "0 min";
        QTest::newRow("59") << QByteArray("59") << "0 min";
        QTest::newRow("60") << QByteArray("60") << "1 min";
        QTest::newRow("3599") << QByteArray("3599") << "59 min";
        QTest::newRow("3600") << QByteArray("3600") << "1h 0min";
        // 5430 / 3600 gives 1 hour, and the remaining 1830 seconds give 30 full minutes. The hour
        // part appears once there is at least one hour, and left-over seconds are dropped.
        QTest::newRow("5430") << QByteArray("5430") << "1h 30min";
        QTest::newRow("100000") << QByteArray("100000") << "27h 46min";
        QTest::newRow("text 5400") << QByteArray(R"("5400")") << "1h 30min";
        QTest::newRow("real 5400.0") << QByteArray("5400.0") << "0 min";
        QTest::newRow("text no integer") << QByteArray(R"("lang")") << "0 min";
        QTest::newRow("null") << QByteArray("null") << "0 min";
        // Negative: hours truncate toward zero, the minutes come from the
        // remainder taken in 0..3599.
        QTest::newRow("-59") << QByteArray("-59") << "59 min";
        QTest::newRow("-60") << QByteArray("-60") << "59 min";
        QTest::newRow("-3600") << QByteArray("-3600") << "0 min";
        // The hours come to -1 and are not shown. The remainder is -5430 + 7200 = 1770 seconds, or
        // 29 minutes.
        QTest::newRow("-5430") << QByteArray("-5430") << "29 min";
        QTest::newRow("largest") << QByteArray("9223372036854775807") << "2562047788015215h 30min";
        // Given as text, which readInt() accepts down to this value. The remainder is -1808, taken
        // as 1792 seconds, so 29 minutes; negating the input on the way would overflow.
        QTest::newRow("smallest") << QByteArray(R"("-9223372036854775808")") << "29 min";
    }

    void fmtDurTable() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(fmtDur(Json::parse(json.toStdString())), expected);
    }

    void sortKeys_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("duration");
        // The keys are texts meant for comparison. Names are lower-cased, umlauts included, the
        // channel is replaced by its name, and the duration is padded with zeros to eight digits
        // so that 95 sorts before 5400.
        QTest::newRow("full") << QByteArray(R"({"title":"Der Ölprinz","series_title":"ÄRZTE","channel":2,)"
                                            R"("date":"2024-03-07T20:15:00Z","duration":95})")
                              << QString::fromUtf8("der ölprinz") << QString::fromUtf8("ärzte") << "zdf"
                              << "2024-03-07T20:15:00Z"
                              << "00000095";
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << ""
                               << ""
                               << ""
                               << "00000000";
        // A null channel gives an empty key, not the "sender ..." text that an unknown channel
        // gets.
        QTest::newRow("nulls") << QByteArray(R"({"title":null,"channel":null,"duration":null})") << ""
                               << ""
                               << ""
                               << ""
                               << "00000000";
        QTest::newRow("texts for numbers")
            << QByteArray(R"({"channel":"1","duration":"5400","date":"morgen"})") << ""
            << ""
            << "das erste"
            << "morgen"
            << "00005400";
        // Eight digits are a minimum width: a nine-digit duration is kept whole and not cut.
        QTest::newRow("unknown channel") << QByteArray(R"({"channel":17,"duration":123456789})") << ""
                                         << ""
                                         << "sender 17"
                                         << ""
                                         << "123456789";
        // Only A to Z change; their neighbours in ASCII ("@" and "[") do not.
        QTest::newRow("ASCII edges") << QByteArray("{\"title\":\"@AZ[az 09\",\"series_title\":\"MiXeD 7\"}")
                                     << "@az[az 09"
                                     << "mixed 7"
                                     << ""
                                     << ""
                                     << "00000000";
        QTest::newRow("Greek and French") << QByteArray(R"({"title":"ΣΟΦΙΑ","series_title":"ÉCOLE"})")
                                          << QString::fromUtf8("σοφια") << QString::fromUtf8("école") << ""
                                          << ""
                                          << "00000000";
    }

    void sortKeys() {
        QFETCH(QByteArray, item);
        // sortKeyChannel() looks names up in Cache, so the list must be in place before the
        // record's keys are built. Channels 1 and 2 are known here, and 17 falls back to the
        // generic name.
        Cache::setForTesting(parsed(R"([{"id":1,"name":"Das Erste"},{"id":2,"name":"ZDF"}])"), Json::array());
        const Json record = Json::parse(item.toStdString());
        // QTEST compares with the named column of the current row, which is why the expected
        // values are not fetched beforehand.
        QTEST(sortKeyTitle(record), "title");
        QTEST(sortKeySeries(record), "series");
        QTEST(sortKeyChannel(record), "channel");
        QTEST(sortKeyDate(record), "date");
        QTEST(sortKeyDuration(record), "duration");
    }

    void mediaPairsTable_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QStringList>("flat"); // label, address, label, address, ...
        QTest::newRow("four") << QByteArray(R"({"links_media":["HD","h.mp4","SD","s.mp4"]})")
                              << QStringList{"HD", "h.mp4", "SD", "s.mp4"};
        // Entries are taken two at a time; a label left over at the end has no address and is
        // dropped.
        QTest::newRow("five") << QByteArray(R"({"links_media":["HD","h.mp4","SD","s.mp4","x"]})")
                              << QStringList{"HD", "h.mp4", "SD", "s.mp4"};
        QTest::newRow("one") << QByteArray(R"({"links_media":["HD"]})") << QStringList{};
        QTest::newRow("missing") << QByteArray("{}") << QStringList{};
        // The links have to be a flat array. An object gives no pairs, even though it looks like a
        // label with its address.
        QTest::newRow("object") << QByteArray(R"({"links_media":{"HD":"h.mp4"}})") << QStringList{};
        QTest::newRow("numbers as text")
            << QByteArray(R"({"links_media":[720,"a.mp4"]})") << QStringList{"720", "a.mp4"};
    }

    void mediaPairsTable() {
        QFETCH(QByteArray, item);
        QFETCH(QStringList, flat);
        // The pairs are flattened into the same label, address order as the column, so one
        // comparison checks the number, the order and the content.
        QStringList got;
        for (const auto &[label, url] : mediaPairs(Json::parse(item.toStdString())))
            got << label << url;
        QCOMPARE(got, flat);
    }

    void chNameTable_data() {
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("expected");
        // The order of the list matters. The text id "3" stands before the number 3 to show that
        // it is passed over, and 12 occurs twice to show that the first match wins.
        const QByteArray list =
            R"([{"id":12,"name":"arte"},{"id":"3","name":"Text-Id"},{"id":3,"name":"3sat"},)"
            R"({"id":12,"name":"second twelve"},{"id":7.0,"name":"Real Seven"}])";
        QTest::newRow("integer") << list << QByteArray("12") << "arte";
        QTest::newRow("text 12") << list << QByteArray(R"("12")") << "arte";
        QTest::newRow("text id in the list never matches") << list << QByteArray("3") << "3sat";
        QTest::newRow("real id in the list matches numerically") << list << QByteArray("7") << "Real Seven";
        QTest::newRow("unknown number") << list << QByteArray("17") << "Sender 17";
        // The text reads as 0, which matches no channel in the list. The fallback name uses the
        // argument as given, not the number it was read as.
        QTest::newRow("unknown text kept as passed") << list << QByteArray(R"("017x")") << "Sender 017x";
        QTest::newRow("text with sign") << list << QByteArray(R"("+12")") << "arte";
        // The real 12.0 does not find channel 12, because it reads as 0. The fallback still shows
        // its text form, "12.0".
        QTest::newRow("real argument reads as 0") << list << QByteArray("12.0") << "Sender 12.0";
        QTest::newRow("empty list") << QByteArray("[]") << QByteArray("12") << "Sender 12";
        QTest::newRow("empty list, text") << QByteArray("[]") << QByteArray(R"("12")") << "Sender 12";
        QTest::newRow("channel without name") << QByteArray(R"([{"id":5}])") << QByteArray("5") << "Sender 5";
        // "abc" reads as 0 and so finds the channel whose id is 0. The channel with the id "x"
        // comes first but is passed over: ids in the list are not converted from text.
        QTest::newRow("id 0 against a text id")
            << QByteArray(R"([{"id":"x","name":"X"},{"id":0,"name":"Null"}])") << QByteArray(R"("abc")")
            << "Null";
    }

    void chNameTable() {
        QFETCH(QByteArray, channels);
        QFETCH(QByteArray, id);
        QFETCH(QString, expected);
        // Each row installs its own channel list, since the result depends on the list as much as
        // on the id.
        Cache::setForTesting(Json::parse(channels.toStdString()), Json::array());
        QCOMPARE(Cache::chName(Json::parse(id.toStdString())), expected);
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
