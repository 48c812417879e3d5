/*
 * Checks how the theme choice, the grid mode and the desktop's dark preference are loaded, stored
 * and turned into colours, and how the theme buttons and the view toggle change them. The state
 * lives in the shared values kAppTheme, kGridMode and kSystemDark, which are reset along with the
 * fakes before each case. A choice of dark or light wins over the desktop, whose preference counts
 * only while the choice is system. Loading and saving are coroutines, and the cases drive them to
 * their end through run().
 */
#include "core/platform/json_preference_store.h"
#include "support/fakes.h"
#include "ui/controls/buttons.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/desktop_appearance.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;
using Value = test::FakePreferenceStore::Value;
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Lets a plain test function wait for a coroutine: the wrapper awaits the task and then sets a
// flag, while the event loop turns until the flag is set or 2000 ms have passed.
template <typename T> void run(QCoro::Task<T> task) {
    // The preference loads finish without suspending; anything else would hang here.
    bool done = false;
    // A QCoro task starts running as soon as it is called. When the awaited load never suspends,
    // the flag is already true before the wait below begins.
    auto wrapper = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
    }();
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
}
} // namespace

class TestTheme : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
private Q_SLOTS:
    void init() {
        // New fakes mean an empty preference store and an empty record of writes, so a case can
        // count its writes from zero.
        m_fakes = test::installFakes();
        kAppTheme().set(AppTheme::system);
        kGridMode().set(true);
        kSystemDark().set(false);
        // With a duration of 0 the buttons take their final colours at once, so a fill can be
        // compared straight after a click.
        detail::ThemeBtn::setAnimationMs(0);
    }

    void loadPrefs_data() {
        QTest::addColumn<QVariant>("theme"); // invalid: missing; QString; qint64 (wrong type)
        QTest::addColumn<QVariant>("grid");  // invalid: missing; bool; QString (wrong type)
        QTest::addColumn<int>("expectedTheme");
        QTest::addColumn<bool>("expectedGrid");
        // With neither key stored, the result is what init() set: system and grid mode on.
        QTest::newRow("fresh installation") << QVariant() << QVariant() << int(AppTheme::system) << true;
        QTest::newRow("dark, table") << QVariant(QStringLiteral("dark")) << QVariant(false)
                                     << int(AppTheme::dark) << false;
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << QVariant() << int(AppTheme::light)
                               << true;
        // The stored word must match exactly. "Dark" is not "dark" and gives system, but the load
        // goes on, so the stored false for the grid is still applied.
        QTest::newRow("case differs: system")
            << QVariant(QStringLiteral("Dark")) << QVariant(false) << int(AppTheme::system) << false;
        QTest::newRow("blank around: system")
            << QVariant(QStringLiteral(" dark")) << QVariant() << int(AppTheme::system) << true;
        // The theme is read first, and a value of the wrong type ends the load there. The stored
        // false is never reached, so the grid stays true.
        QTest::newRow("theme of another type stops the load")
            << QVariant(qint64(2)) << QVariant(false) << int(AppTheme::system) << true;
        // Here the theme was read and applied before the grid value failed, so dark stays in force
        // and only the grid keeps its former value.
        QTest::newRow("grid of another type keeps grid")
            << QVariant(QStringLiteral("dark")) << QVariant(QStringLiteral("no")) << int(AppTheme::dark)
            << true;
    }
    void loadPrefs() {
        QFETCH(QVariant, theme);
        QFETCH(QVariant, grid);
        QFETCH(int, expectedTheme);
        QFETCH(bool, expectedGrid);
        // Converts the column into the store's own value type and keeps the kind of value, which
        // the wrong-type rows rely on: qint64(2) is stored as a number and "no" as text, not as a
        // bool.
        auto toValue = [](const QVariant &v) -> Value {
            if (v.typeId() == QMetaType::Bool) return v.toBool();
            if (v.typeId() == QMetaType::LongLong) return qint64(v.toLongLong());
            return v.toString();
        };
        // An invalid QVariant stands for a key that is absent. Nothing is put then, which is not
        // the same as storing an empty string.
        if (theme.isValid()) m_fakes.prefs->put(QStringLiteral("app_theme"), toValue(theme));
        if (grid.isValid()) m_fakes.prefs->put(QStringLiteral("grid_mode"), toValue(grid));
        run(ui::loadPrefs());
        QCOMPARE(int(kAppTheme().value()), expectedTheme);
        QCOMPARE(kGridMode().value(), expectedGrid);
    }

    void failingStoreKeepsDefaults() {
        m_fakes.prefs->put(QStringLiteral("app_theme"), QStringLiteral("dark"));
        // Switched on only after the put, so the store does hold "dark" and it is the failing read
        // alone that keeps it from being applied.
        m_fakes.prefs->failAll = true;
        run(ui::loadPrefs());
        QCOMPARE(kAppTheme().value(), AppTheme::system);
        run(saveTheme(AppTheme::dark)); // must not throw
        run(saveGridMode(false));
        // Neither failed save left an entry. The list being empty also shows that put() does not
        // count as a write.
        QVERIFY(m_fakes.prefs->writes().isEmpty());
    }

    void corruptPreferenceFileGivesDefaults() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text breaks off inside a key name, so the file can be opened but is not valid JSON.
        f.write("{\"app_theme\": {\"type\": \"string\", \"val");
        f.close();
        // Takes the place of the fake store for this case; init() installs new fakes before the
        // next one.
        platform::setPreferenceStore(std::make_shared<platform::JsonPreferenceStore>(path));
        // Differs from the true set by init(), so a value left untouched can be told from a
        // default that the load wrote.
        kGridMode().set(false);
        run(ui::loadPrefs());
        QCOMPARE(kAppTheme().value(), AppTheme::system);
        QCOMPARE(kGridMode().value(), false); // the read failed before it: untouched
        run(saveTheme(AppTheme::dark));       // no crash, whatever the store does
    }

    void savesStoreNames() {
        run(saveTheme(AppTheme::light));
        run(saveGridMode(false));
        QCOMPARE(m_fakes.prefs->writes().size(), 2);
        QCOMPARE(m_fakes.prefs->writes()[0].key, QStringLiteral("app_theme"));
        // The same lower-case word that loading matches exactly, so a saved theme can be read
        // back.
        QCOMPARE(std::get<QString>(m_fakes.prefs->writes()[0].value), QStringLiteral("light"));
        QCOMPARE(m_fakes.prefs->writes()[1].key, QStringLiteral("grid_mode"));
        QCOMPARE(std::get<bool>(m_fakes.prefs->writes()[1].value), false);
    }

    void darkFollowsChoiceAndDesktop() {
        // Counts changes of the resulting brightness and not of its two inputs, so setting an
        // input that leaves the result as it was must not raise the number.
        int flips = 0;
        const auto h = brightnessChanged().addListener([&] { ++flips; });
        QVERIFY(!dark());
        kAppTheme().set(AppTheme::dark); // OS light, user dark
        QVERIFY(dark());
        QCOMPARE(flips, 1);
        // Read without a wait: the application palette has to be up to date by the time set()
        // returns.
        QCOMPARE(QApplication::palette().color(QPalette::Window), backgroundColor(true));
        kSystemDark().set(true); // no flip: the user's choice holds
        QCOMPARE(flips, 1);
        kAppTheme().set(AppTheme::system); // back to the desktop, which is dark now
        QVERIFY(dark());
        QCOMPARE(flips, 1);
        kSystemDark().set(false); // a later desktop change is followed
        QVERIFY(!dark());
        QCOMPARE(flips, 2);
        QCOMPARE(QApplication::palette().color(QPalette::Window), backgroundColor(false));
        kAppTheme().set(AppTheme::light);
        // The desktop had already made it light, so choosing light changes the choice but not the
        // result.
        QCOMPARE(flips, 2);
        // The listener refers to the local counter, so it has to go before this function returns.
        brightnessChanged().removeListener(h);
    }

    void desktopScheme_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark
        QTest::newRow("prefers dark") << QVariant::fromValue(QDBusVariant(QVariant(1u))) << 1;
        QTest::newRow("prefers light") << QVariant::fromValue(QDBusVariant(QVariant(2u))) << 0;
        QTest::newRow("no preference") << QVariant::fromValue(QDBusVariant(QVariant(0u))) << -1;
        // The value may be wrapped in more than one D-Bus variant; two layers must unwrap to the
        // same 1 as a single layer.
        QTest::newRow("nested variant")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))) << 1;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << -1;
    }
    void desktopScheme() {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        // Two steps: the first unwraps the value to a number, or gives nothing for text such as
        // "dark"; the second maps 1 to dark and 2 to light, and gives no answer for 0.
        const auto scheme = DesktopAppearance::schemeFromVariant(value);
        const auto d = scheme ? DesktopAppearance::darkFromScheme(*scheme) : std::nullopt;
        // Folds the three outcomes into one number for the table: no answer is -1, light is 0 and
        // dark is 1.
        QCOMPARE(d ? int(*d) : -1, expected);
    }

    void portalChangeIsFollowed() {
        auto &da = DesktopAppearance::instance();
        da.applyScheme(1u);
        QVERIFY(kSystemDark().value());
        QVERIFY(dark());
        da.applyScheme(0u); // no preference: the palette decides
        // Compared with the palette's own verdict and not with a fixed value, because that verdict
        // depends on where the test runs.
        QCOMPARE(kSystemDark().value(), da.paletteSaysDark());
    }

    void textStyles() {
        QCOMPARE(largeTitle(false).font.weight(), 800);
        QCOMPARE(title3(true).font.weight(), 700);
        QCOMPARE(headline(true).font.weight(), 600);
        QCOMPARE(bodyBold(false).font.weight(), 600);
        QCOMPARE(body(false).font.weight(), 400);
        QCOMPARE(body(false).color, QColor(0x1A, 0x1A, 0x1A));
        QCOMPARE(body(true).color, QColor(Qt::white));
        // Compares a ratio, so the check holds whatever the base size is: a large title is 26.0 /
        // 13.0 = 2 times the body text.
        QCOMPARE(largeTitle(false).font.pointSizeF() / body(false).font.pointSizeF(), 26.0 / 13.0);
    }

    void themeButtonsSetAndStore() {
        detail::SidebarBottom bottom;
        bottom.show();
        const auto buttons = bottom.buttons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons[0]->toolTip(), QStringLiteral("Hell"));
        QCOMPARE(buttons[1]->toolTip(), QStringLiteral("System"));
        QCOMPARE(buttons[2]->toolTip(), QStringLiteral("Dunkel"));
        for (auto *b : buttons) {
            QCOMPARE(b->size(), QSize(52, 30));
            QCOMPARE(b->accessibleName(), b->toolTip());
        }
        // Counts over all the buttons, so one that fails to drop its selected state when another
        // is chosen is noticed.
        auto selectedCount = [&] {
            int n = 0;
            for (auto *b : buttons)
                n += b->selected() ? 1 : 0;
            return n;
        };
        QVERIFY(buttons[1]->selected());
        QTest::mouseClick(buttons[2], Qt::LeftButton);
        QCOMPARE(kAppTheme().value(), AppTheme::dark);
        QVERIFY(dark());
        QCOMPARE(selectedCount(), 1);
        QCOMPARE(buttons[2]->fill(), accent());
        // The same button again: nothing changes, the same value is stored again.
        QTest::mouseClick(buttons[2], Qt::LeftButton);
        QCOMPARE(kAppTheme().value(), AppTheme::dark);
        QTest::keyClick(buttons[0], Qt::Key_Space);
        QCOMPARE(kAppTheme().value(), AppTheme::light);
        QStringList stored;
        // std::get throws if the value is not text, so this loop also shows that nothing but theme
        // names was written.
        for (const auto &w : m_fakes.prefs->writes())
            stored << std::get<QString>(w.value);
        // Three presses give three writes, the repeated one included: dark, dark, light.
        QCOMPARE(stored,
                 (QStringList{QStringLiteral("dark"), QStringLiteral("dark"), QStringLiteral("light")}));
        QCOMPARE(buttons[0]->fill(), accent());
        // A button that is not selected has a fully transparent fill, and its border takes the
        // line colour of the light theme, which was chosen last.
        QCOMPARE(buttons[2]->fill().alpha(), 0);
        QCOMPARE(buttons[2]->border(), lineColor(false));
    }

    void themeButtonAnimates() {
        // Overrides the 0 from init(), which sets it back before the next case.
        detail::ThemeBtn::setAnimationMs(150);
        detail::SidebarBottom bottom;
        bottom.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bottom));
        auto *b = bottom.buttons()[2];
        QTest::mouseClick(b, Qt::LeftButton);
        // Right after the click the fill is on its way, not yet the accent.
        QVERIFY(b->fill() != accent());
        QTRY_COMPARE_WITH_TIMEOUT(b->fill(), accent(), 2000);
        // Compared without a further wait, so the border has to arrive together with the fill.
        QCOMPARE(b->border(), accent());
    }

    void viewTogglePressedTwice() {
        auto *t = viewToggle();
        // The tooltip names the view a press would switch to and not the current one: grid mode is
        // on, so it offers the table.
        QCOMPARE(t->toolTip(), QStringLiteral("Als Tabelle"));
        QCOMPARE(t->accessibleName(), QStringLiteral("Als Tabelle"));
        QTest::mouseClick(t, Qt::LeftButton);
        QCOMPARE(kGridMode().value(), false);
        QCOMPARE(t->toolTip(), QStringLiteral("Als Raster"));
        QTest::keyClick(t, Qt::Key_Return);
        QCOMPARE(kGridMode().value(), true);
        QCOMPARE(t->toolTip(), QStringLiteral("Als Tabelle"));
        // Each press stores the new mode once, whether it came from the mouse or the keyboard.
        QCOMPARE(m_fakes.prefs->writes().size(), 2);
        QCOMPARE(std::get<bool>(m_fakes.prefs->writes()[0].value), false);
        QCOMPARE(std::get<bool>(m_fakes.prefs->writes()[1].value), true);
        // The toggle was made without a parent, so nothing else would delete it.
        delete t;
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
