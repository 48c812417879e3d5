/*
 * Checks the desktop shell's small decisions against fixed expectations: the first window frame,
 * mail links, the share menu's starting entry, German toolkit texts and the choice of the portal
 * file dialog. The frame, link and theme checks pass plain values to a function and compare what
 * comes back. The others build real widgets and so depend on an application object and, for the
 * share menu, on an active window. Translations are installed on the shared application object, so
 * they stay in place for the slots that run later.
 */
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "host/toolkit_translations.h"
#include "host/window_sizing.h"
#include "ui/controls/focus_ring.h"
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

using namespace kirondo::host;

// Qt Test runs the private slots in declared order. A slot with a partner ending in _data runs
// once per row of that table, and QFETCH picks up the columns by name, so a column and its fetch
// must be renamed together.
class TestHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected frames are 80% of the area's width and 85% of its height, capped at 1200x800
    // and centred. For 2560x1415 that gives 2048x1202.75, capped to 1200x800, so x is (2560 -
    // 1200) / 2 = 680 and y is (1415 - 800) / 2 = 307.5.
    void firstFrame_data() {
        QTest::addColumn<QRectF>("current");
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QRectF>("expected");
        const QRectF big(0, 0, 2560, 1415);
        // Below the width threshold: resized into the area, centred.
        QTest::newRow("1000x900 resized")
            << QRectF(10, 20, 1000, 900) << true << big << QRectF(680, 307.5, 1200, 800);
        // Exactly 1100x750 still counts as large enough, so the frame keeps its position too; the
        // next two rows fall one short in a single dimension.
        QTest::newRow("1100x750 kept")
            << QRectF(10, 20, 1100, 750) << true << big << QRectF(10, 20, 1100, 750);
        QTest::newRow("1099x800 resized by width")
            << QRectF(0, 0, 1099, 800) << true << big << QRectF(680, 307.5, 1200, 800);
        QTest::newRow("1200x749 resized by height")
            << QRectF(0, 0, 1200, 749) << true << big << QRectF(680, 307.5, 1200, 800);
        QTest::newRow("2560x1415 capped at 1200x800")
            << QRectF(0, 0, 900, 650) << true << big << QRectF(680, 307.5, 1200, 800);
        // Below the cap: 1280 * 0.8 = 1024 and 775 * 0.85 = 658.75, with half of the remaining
        // space on each side.
        QTest::newRow("1280x775 scaled")
            << QRectF(0, 0, 900, 650) << true << QRectF(0, 0, 1280, 775) << QRectF(128, 58.125, 1024, 658.75);
        // Same size as the row before, but the area's origin is added to the centring offset: 100
        // + 128 = 228 and 25 + 58.125 = 83.125.
        QTest::newRow("area with an origin") << QRectF(0, 0, 900, 650) << true << QRectF(100, 25, 1280, 775)
                                             << QRectF(228, 83.125, 1024, 658.75);
        QTest::newRow("no screen: 1440x900 fallback")
            << QRectF(0, 0, 900, 650) << false << QRectF() << QRectF(144, 67.5, 1152, 765);
    }
    void firstFrame() {
        QFETCH(QRectF, current);
        QFETCH(bool, hasScreen);
        QFETCH(QRectF, area);
        QFETCH(QRectF, expected);
        // The flag stands in for the optional, so the row without a screen passes nullopt and not
        // an empty rectangle.
        const QRectF got = firstWindowFrame(current, hasScreen ? std::optional<QRectF>(area) : std::nullopt);
        QCOMPARE(got, expected);
    }

    void windowKeepsMinimumAndTitle() {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Kirondo"));
        QCOMPARE(w.minimumSize(), QSize(900, 650));
        // Asks for less than the minimum on purpose; the widget must clamp it, and the first
        // sizing afterwards must not go below it either.
        w.resize(300, 200);
        QVERIFY(w.width() >= 900 && w.height() >= 650);
        w.applyFirstSize();
        QVERIFY(w.width() >= 900 && w.height() >= 650);
    }

    void mailtoEncodesTheBody_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The shared address has its own "&" and "=". Left bare, "&x=1" would end the body and
        // begin another mailto field.
        QTest::newRow("address") << QStringLiteral("https://kirondo.app/inhalt?id=42&x=1")
                                 << QStringLiteral(
                                        "mailto:?body=https%3A%2F%2Fkirondo.app%2Finhalt%3Fid%3D42%26x%3D1");
        QTest::newRow("spaces, plus, umlaut")
            << QStringLiteral("a b+ü") << QStringLiteral("mailto:?body=a%20b%2B%C3%BC");
    }
    void mailtoEncodesTheBody() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QUrl url = mailtoUrl(text);
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    }

    // Opened by key, the share menu starts on its first entry; after a click, on none.
    void shareMenuStartsOnItsFirstEntryAfterAKey_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("key") << true;
        QTest::newRow("click") << false;
    }
    void shareMenuStartsOnItsFirstEntryAfterAKey() {
        QFETCH(bool, byKey);
        // Must come before the simulated input, since keyboardInput() is read afterwards to tell a
        // key from a click.
        kirondo::ui::trackFocusRing();
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Teilen"), &window);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        button->setFocus();
        if (byKey)
            QTest::keyClick(button, Qt::Key_Shift);
        else
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(kirondo::ui::keyboardInput(), byKey);
        // Tells a menu that never opened apart from one that opened with no active entry, which
        // leaves an empty string.
        QString active = QStringLiteral("<no menu>");
        // Armed before share() because the result is compared as soon as that call returns; the
        // timer has to look at the menu and close it while the call is still running.
        QTimer::singleShot(100, &window, [&active] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                active = menu->activeAction() ? menu->activeAction()->text() : QString();
                menu->close();
            }
        });
        MenuShareSheet().share(QStringLiteral("https://example.invalid/v"));
        QCOMPARE(active, byKey ? QStringLiteral("Link kopieren") : QString());
    }

    void toolkitSpeaksGerman() {
        // Comes first because the menu and button texts are looked up when those widgets are
        // built.
        QVERIFY(kirondo::host::installToolkitTranslations(*qApp));
        // The search field's context menu, as a right click opens it.
        QLineEdit field;
        // The caller owns the menu that createStandardContextMenu() returns.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        // Whole entries are compared: "&" marks the mnemonic, and the tab parts the label from its
        // shortcut, so the key name "Strg" is checked as well.
        QVERIFY2(texts.contains(QStringLiteral("&Rückgängig\tStrg+Z")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Einf&ügen\tStrg+V")), qPrintable(texts.join(u'|')));
        // The dialogs' standard buttons.
        QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    }

    // The folder chooser is the desktop portal's wherever a desktop with a
    // session bus is there and nobody chose a theme.
    void portalThemeWhereADesktopIs_data() {
        QTest::addColumn<QStringList>("vars"); // NAME=value
        QTest::addColumn<bool>("plugin");
        QTest::addColumn<QByteArray>("theme");
        const QStringList desktop{"DISPLAY=:0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
        QTest::newRow("x11 with a bus") << desktop << true << QByteArray("xdgdesktopportal");
        QTest::newRow("wayland with a bus")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=wayland",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}
            << true << QByteArray("xdgdesktopportal");
        QTest::newRow("plugin not installed") << desktop << false << QByteArray();
        QTest::newRow("a theme chosen") << desktop + QStringList{"QT_QPA_PLATFORMTHEME=gtk3"} << true
                                        << QByteArray();
        QTest::newRow("offscreen") << desktop + QStringList{"QT_QPA_PLATFORM=offscreen"} << true << QByteArray();
        QTest::newRow("no display") << QStringList{"DBUS_SESSION_BUS_ADDRESS=unix:path=/x"} << true
                                    << QByteArray();
        // A session bus can also be found through its socket in the runtime folder, so that folder
        // is pointed at a path that doesn't exist.
        QTest::newRow("no bus") << QStringList{"DISPLAY=:0", "XDG_RUNTIME_DIR=/nonexistent"} << true
                                << QByteArray();
    }
    void portalThemeWhereADesktopIs() {
        QFETCH(QStringList, vars);
        QFETCH(bool, plugin);
        QFETCH(QByteArray, theme);
        // Starts empty, so the variables of the machine running the tests have no influence.
        QProcessEnvironment env;
        // Splits at the first "=" only, as a bus address holds another: the value stays
        // "unix:path=/run/user/1000/bus".
        for (const QString &v : vars)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        QCOMPARE(kirondo::host::portalThemeFor(env, plugin), theme);
    }

    void storeReviewIsNotAvailable() {
        NoStoreReview r;
        QVERIFY(!r.isAvailable());
    }
};

// Creates the QApplication that the widgets and qApp above rely on; a main without a GUI would not
// do.
QTEST_MAIN(TestHost)
#include "test_host.moc"
