// The desktop's colour scheme through the freedesktop portal, end to end: a
// private session bus with a stand-in portal answering Read and sending
// SettingChanged. scripts/setup installs dbus-daemon; skipped only where it is missing.
#include "ui/theme/desktop_appearance.h"
#include "ui/theme/theme.h"
#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace kirondo::ui;

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    int reads = 0;
public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key) {
        ++reads;
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant(QString()));
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
    }
Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

class TestDesktopAppearance : public QObject {
    Q_OBJECT
    QProcess m_daemon;
    FakePortal m_portal;
private Q_SLOTS:
    void initTestCase() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) QSKIP("no dbus-daemon on this machine");
        m_daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address")});
        QVERIFY(m_daemon.waitForStarted(5000));
        QVERIFY(m_daemon.waitForReadyRead(5000));
        const QByteArray address = m_daemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // The portal speaks on a connection of its own, as another process would.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    void cleanupTestCase() {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void followsThePortalAndItsChanges() {
        kAppTheme().set(AppTheme::system);
        auto &appearance = DesktopAppearance::instance();
        appearance.start(); // the palette's answer first (light offscreen), the portal's later
        QCOMPARE(kSystemDark().value(), appearance.paletteSaysDark());
        QTRY_VERIFY(m_portal.reads >= 1);
        QTRY_VERIFY(kSystemDark().value()); // 1: prefers dark
        QVERIFY(dark());
        Q_EMIT m_portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                       QStringLiteral("color-scheme"), QDBusVariant(QVariant(2u)));
        QTRY_VERIFY(!kSystemDark().value()); // 2: prefers light
        QVERIFY(!dark());
        // Other settings are ignored.
        Q_EMIT m_portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                       QStringLiteral("accent-color"), QDBusVariant(QVariant(1u)));
        Q_EMIT m_portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                       QStringLiteral("color-scheme"), QDBusVariant(QVariant(1u)));
        QTRY_VERIFY(kSystemDark().value());
        // A user's choice overrides the desktop, "System" hands it back.
        kAppTheme().set(AppTheme::light);
        QVERIFY(!dark());
        kAppTheme().set(AppTheme::system);
        QVERIFY(dark());
    }
};

QTEST_MAIN(TestDesktopAppearance)
#include "test_desktop_appearance.moc"
