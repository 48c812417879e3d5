// Which list a refresh fetches: the difference list only onto a full list of
// the same UTC day made after 07:00 UTC; and which sources count as downloads.
#include "service/updater.h"

#include <QTimeZone>
#include <QtTest>

using namespace kirondo::service;

// Checks two decisions of the updater by calling its free functions directly, without a service or
// a network. Qt Test pairs each test with the slot of the same name plus _data and runs it once
// per row, so the two names have to change together. The clock is a column of the table, which
// keeps the outcome independent of the day the test runs.
class TestRefreshRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kind_data() {
        QTest::addColumn<QString>("fullCreatedUtc");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("difference");
        // Seven o'clock itself still allows the difference list; the next row, one minute earlier,
        // holds the other side of the limit.
        QTest::newRow("same day after seven") << "12.10.2026, 07:00"
                                              << "2026-10-12T20:00:00Z" << true;
        QTest::newRow("same day before seven") << "12.10.2026, 06:59"
                                               << "2026-10-12T20:00:00Z" << false;
        QTest::newRow("yesterday") << "11.10.2026, 22:19"
                                   << "2026-10-12T08:00:00Z" << false;
        // Same day and after seven, yet an hour later than the clock, so those two conditions
        // alone would let it through.
        QTest::newRow("ahead of the clock") << "12.10.2026, 21:00"
                                            << "2026-10-12T20:00:00Z" << false;
        QTest::newRow("unknown") << ""
                                 << "2026-10-12T20:00:00Z" << false;
        QTest::newRow("garbage") << "gestern"
                                 << "2026-10-12T20:00:00Z" << false;
        // In Berlin both times fall on the 13th (00:30 and 08:00), so a comparison by German days
        // would wrongly give true.
        QTest::newRow("German evening is the next UTC day") << "12.10.2026, 22:30"
                                                            << "2026-10-13T06:00:00Z" << false;
    }
    void kind() {
        QFETCH(QString, fullCreatedUtc);
        QFETCH(QString, now);
        QFETCH(bool, difference);
        const QDateTime t = QDateTime::fromString(now, Qt::ISODate);
        // A mistyped time would otherwise let the rows that expect false pass for the wrong
        // reason.
        QVERIFY(t.isValid());
        QCOMPARE(refreshKind(fullCreatedUtc, t) == RefreshKind::difference, difference);
    }

    void sources_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("error");
        QTest::newRow("file") << "/data/Filmliste-akt.xz" << false << false;
        QTest::newRow("https") << "https://liste.mediathekview.de/Filmliste-akt.xz" << true << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/x.xz" << true << false;
        QTest::newRow("http localhost") << "http://localhost/x.xz" << true << false;
        // Plain http is accepted for the loopback hosts above and is an error for another host.
        QTest::newRow("http elsewhere") << "http://liste.example/x.xz" << false << true;
        QTest::newRow("ftp") << "ftp://liste.example/x.xz" << false << true;
        QTest::newRow("https without host") << "https:///x.xz" << false << true;
    }
    void sources() {
        QFETCH(QString, source);
        QFETCH(bool, remote);
        QFETCH(bool, error);
        const kirondo::Result<bool> r = isRemoteSource(source);
        // For an error row the remote column means nothing; the message is checked instead.
        QCOMPARE(!r, error);
        if (r)
            QCOMPARE(*r, remote);
        else
            QVERIFY(r.error().contains(withoutCredentials(source)));
    }
};

QTEST_GUILESS_MAIN(TestRefreshRule)
#include "test_refresh_rule.moc"
