/*
 * Checks that icon lookups wait until an icon is needed: deferredIcon() calls its maker on first
 * use, and ToolkitStyle looks up the search field's clear icon only when there is text to clear.
 * The second case needs a process in which no clear button has been drawn yet, so a new case that
 * draws one belongs after it.
 */
#include "support/fakes.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/toolkit_style.h"
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>
#include <QtTest>

using namespace kirondo;
using namespace kirondo::ui;

class TestToolkitStyle : public QObject {
    Q_OBJECT
    test::Fakes fakes;
private Q_SLOTS:
    void initTestCase() { fakes = test::installFakes(); }

    void deferredIconAsksOnFirstNeed() {
        int made = 0;
        const QIcon real = QApplication::style()->standardIcon(QStyle::SP_DialogOkButton);
        QVERIFY(!real.isNull());
        const QIcon icon = deferredIcon([&] {
            ++made;
            return real;
        });
        // Copying must not call the maker either, and one call has to serve both the pixmap and
        // the list of sizes asked for below.
        QIcon copy = icon;
        QCOMPARE(made, 0);
        QCOMPARE(copy.pixmap(16).toImage(), real.pixmap(16).toImage());
        QCOMPARE(copy.availableSizes(), real.availableSizes());
        QCOMPARE(made, 1);
    }

    // Nothing before this has drawn a clear button.
    void emptySearchFieldLooksNothingUp() {
        QApplication::setStyle(new ToolkitStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        detail::Sidebar bar([](int) {}, [](const QString &) {});
        bar.resize(232, 600);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QLineEdit *field = bar.searchField();
        QVERIFY(field->isClearButtonEnabled());
        field->repaint();
        QVERIFY(!clearIconLookedUp());

        // Text to clear: the button is drawn, with the base style's icon.
        QTest::keyClicks(field, QStringLiteral("Tatort"));
        QTRY_VERIFY(clearIconLookedUp());
        auto *clear = field->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
        QVERIFY(clear);
        // A separate Fusion style supplies the expected picture directly, without the style under
        // test in between.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QCOMPARE(clear->icon().pixmap(16).toImage(),
                 fusion->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16).toImage());
    }
};

QTEST_MAIN(TestToolkitStyle)
#include "test_toolkit_style.moc"
