// Byte counts, progress and status lines of the downloads screen.
#include "ui/screens/downloads/download_format.h"

#include <QtTest>

using namespace kirondo::ui::detail;

// Pins the exact texts and numbers that the formatting functions of the downloads screen return,
// so a change in rounding, units or German wording shows here. They are called directly with plain
// numbers, without a window or a transfer. Most checks are tables: Qt Test runs the slot ending in
// _data first, then calls its partner once per row, where QFETCH reads the columns by name, so
// names and types must agree in both slots.
class TestDownloadFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fmtBytesTable_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
        QTest::newRow("exact tie rounds up") << qint64(2304) << "2.3 KB"; // 2.25
        // The unit follows from the raw byte count, before rounding: 1048575 is below 1048576 and
        // stays in KB, so 1023.999 reads as 1024.0 KB and not as 1.0 MB.
        QTest::newRow("just below MB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("half MB in KB") << qint64(524288) << "512.0 KB";
        QTest::newRow("just below GB") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("one GB") << qint64(1073741824) << "1.00 GB";
        QTest::newRow("one and a half GB") << qint64(1610612736) << "1.50 GB";
        QTest::newRow("GB tie rounds up") << qint64(1073741824LL * 1125 / 1000) << "1.13 GB"; // 1.125
        QTest::newRow("terabyte stays GB") << qint64(1099511627776LL) << "1024.00 GB";
    }
    void fmtBytesTable() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(fmtBytes(n), text);
    }

    void statusLines_data() {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(1536) << qint64(1048576)
                               << QString::fromUtf8("1.5 KB / 1.0 MB · 0%");
        QTest::newRow("half") << qint64(524288) << qint64(1048576)
                              << QString::fromUtf8("512.0 KB / 1.0 MB · 50%");
        QTest::newRow("half percent rounds up")
            << qint64(5) << qint64(1000) << QString::fromUtf8("5 B / 1000 B · 1%");
        QTest::newRow("below half rounds down")
            << qint64(4) << qint64(1000) << QString::fromUtf8("4 B / 1000 B · 0%");
        // The percentage is not capped: 1500 of 1000 bytes gives 150%, and 1500 / 1024 = 1.46
        // shows as 1.5 KB.
        QTest::newRow("more than announced")
            << qint64(1500) << qint64(1000) << QString::fromUtf8("1.5 KB / 1000 B · 150%");
        // Without a positive total there is nothing to divide by, so the line drops both the total
        // and the percentage.
        QTest::newRow("no length") << qint64(524288) << qint64(0) << QString::fromUtf8("512.0 KB geladen…");
        QTest::newRow("nothing yet") << qint64(0) << qint64(0) << QString::fromUtf8("0 B geladen…");
        QTest::newRow("negative length") << qint64(10) << qint64(-1) << QString::fromUtf8("10 B geladen…");
    }
    void statusLines() {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(statusLine(received, total), text);
    }

    void streamStatusLines() {
        QCOMPARE(streamStatusLine(12582912, 0.4), QString::fromUtf8("12.0 MB geladen · 40%"));
        QCOMPARE(streamStatusLine(0, 0.0), QString::fromUtf8("0 B geladen · 0%"));
        QCOMPARE(streamStatusLine(1024, 0.005), QString::fromUtf8("1.0 KB geladen · 1%"));
        // A fraction above 1 is capped at 100% here, unlike in statusLine().
        QCOMPARE(streamStatusLine(1024, 1.2), QString::fromUtf8("1.0 KB geladen · 100%"));
    }

    void choiceLines_data() {
        QTest::addColumn<QString>("quality");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << "HD" << qint64(734003200) << QString::fromUtf8("HD · 700.0 MB");
        QTest::newRow("quality only") << "Beste Qualität (Stream)" << qint64(0) << "Beste Qualität (Stream)";
        QTest::newRow("size only") << "" << qint64(1536) << "1.5 KB";
        // A quality made of spaces counts as missing and a size of zero or less as unknown; with
        // neither, the line is empty.
        QTest::newRow("blank quality") << "  " << qint64(-1) << "";
        QTest::newRow("neither") << "" << qint64(0) << "";
    }
    void choiceLines() {
        QFETCH(QString, quality);
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(choiceLine(quality, size), text);
    }

    void fractions() {
        QCOMPARE(progressFraction(0, 0), 0.0);
        QCOMPARE(progressFraction(512, 0), 0.0);
        QCOMPARE(progressFraction(512, 1024), 0.5);
        // The fraction may exceed 1 when more arrives than was announced, so 2048 / 1024 stays
        // 2.0.
        QCOMPARE(progressFraction(2048, 1024), 2.0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadFormat)
#include "test_download_format.moc"
