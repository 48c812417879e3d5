// The Downloads folder lookup follows the desktop's XDG user dirs and names no
// folder when they point at the home folder (their way of switching it off).
#include "core/platform/system_standard_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using kirondo::platform::SystemStandardFolders;

class TestStandardFolders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void downloads_data();
    void downloads();
    void noHome_data();
    void noHome();

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome, m_oldXdg;
};

void TestStandardFolders::initTestCase() {
    QVERIFY(m_home.isValid());
    m_oldHome = qgetenv("HOME");
    m_oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".config"))));
}

void TestStandardFolders::cleanupTestCase() {
    qputenv("HOME", m_oldHome);
    qputenv("XDG_CONFIG_HOME", m_oldXdg);
}

void TestStandardFolders::downloads_data() {
    QTest::addColumn<QByteArray>("userDirs"); // content of user-dirs.dirs; empty: no file
    QTest::addColumn<QString>("expected");    // below HOME; "-" for none
    QTest::newRow("no user dirs file") << QByteArray() << QStringLiteral("Downloads");
    QTest::newRow("own folder") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n")
                                << QStringLiteral("Fetched");
    QTest::newRow("German desktop")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n")
        << QStringLiteral("Herunterladen");
    QTest::newRow("switched off: home itself")
        << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/\"\n") << QStringLiteral("-");
    QTest::newRow("switched off: bare home")
        << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME\"\n") << QStringLiteral("-");
}

void TestStandardFolders::downloads() {
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    const QString file = m_home.filePath(QStringLiteral(".config/user-dirs.dirs"));
    QFile::remove(file);
    if (!userDirs.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(userDirs);
    }
    const std::optional<QString> got = SystemStandardFolders().downloadsFolder();
    if (expected == QLatin1String("-")) {
        QCOMPARE(got, std::nullopt);
    } else {
        QVERIFY(got.has_value());
        QCOMPARE(*got, QDir::cleanPath(m_home.path() + QLatin1Char('/') + expected));
    }
}

// Without a home folder the lookup names none, so the download base falls back
// on its own rule instead of a folder at the root of the file system.
void TestStandardFolders::noHome_data() {
    QTest::addColumn<bool>("unset");
    QTest::newRow("empty HOME") << false;
    QTest::newRow("no HOME") << true;
}

void TestStandardFolders::noHome() {
    QFETCH(bool, unset);
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    if (unset)
        qunsetenv("HOME");
    else
        qputenv("HOME", QByteArray());
    qunsetenv("XDG_CONFIG_HOME");
    const std::optional<QString> got = SystemStandardFolders().downloadsFolder();
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", xdg);
    QCOMPARE(got, std::nullopt);
}

QTEST_GUILESS_MAIN(TestStandardFolders)
#include "test_standard_folders.moc"
