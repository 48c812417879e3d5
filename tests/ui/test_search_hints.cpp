// The search screen as a person uses it from the sidebar's search field: the
// result count under the title, and an empty result that names the query,
// explains the signs and suggests a shorter form that finds something.
#include "core/cache.h"
#include "section_window.h"
#include "support/scripted_service.h"
#include "ui/controls/buttons.h"
#include "ui/controls/empty.h"
#include "ui/controls/mac.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/search/search_view.h"
#include "ui/shell/shell.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <optional>

using namespace kirondo;
using namespace kirondo::ui;
using test::Form;
using test::json;

namespace {

// Builds the body of a list reply with ids counted from 1. "total" is written only when the
// optional holds a value, so answer(0, {}) has no total at all while answer(0, 0) states a total
// of zero; the screen's subtitle differs between the two.
Json answer(int count, std::optional<qint64> total) {
    Json j = Json::object();
    Json results = Json::array();
    for (int i = 0; i < count; ++i) {
        Json it = Json::object();
        it["id"] = i + 1;
        it["title"] = QStringLiteral("Treffer %1").arg(i).toStdString();
        it["duration"] = 600;
        results.push_back(it);
    }
    j["results"] = results;
    // Stays 1 even where the total is far above the items delivered, as with 50 items out of
    // 71159.
    j["pages"] = 1;
    if (total) j["total"] = *total;
    return j;
}

// Types the query into the sidebar's search field and presses Return.
SearchView *submit(Shell &shell, const QString &query) {
    // The field is emptied first because the keys below add to what it already holds.
    shell.searchField()->setFocus();
    shell.searchField()->clear();
    for (const QChar c : query) {
        // Letters beyond ASCII arrive as text, as a keyboard layout sends them.
        if (c.unicode() < 0x80)
            QTest::keyClick(shell.searchField(), c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, shell.searchField(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
    QTest::keyClick(shell.searchField(), Qt::Key_Return);
    // Read straight after Return, without waiting, so the search screen has to be on top of the
    // first section by then. The cast gives null for another screen, which is why callers check
    // the result.
    return qobject_cast<SearchView *>(shell.nav(0)->top());
}

// Null both when the body is not an empty state and when that state offers no button. Callers look
// it up anew each time, since the body can be replaced as answers arrive.
QPushButton *hintButton(SearchView *view) {
    auto *empty = qobject_cast<Empty *>(view->frame()->body());
    return empty ? empty->findChild<QPushButton *>() : nullptr;
}

} // namespace

// The first two tests drive a whole window, with a new service and Shell for each row; the last
// checks the rule for shorter forms alone.
class TestSearchHints : public QObject {
    Q_OBJECT
    test::Fakes m_fakes;
    QTemporaryDir m_downloads;
private Q_SLOTS:
    void initTestCase() { m_fakes = test::installScreenFakes(m_downloads); }
    // Runs before every data row. The query lives outside the Shell, so without the reset a row
    // would start with the one typed before it.
    void init() {
        kSearchQuery().set(QString());
        Cache::setForTesting(Json::parse(R"([{"id":1,"name":"Das Erste"}])"), Json::array());
    }

    void countUnderTitle_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("total"); // -1: the answer has none
        QTest::addColumn<QString>("subtitle");
        // The subtitle comes from the total, not from the 50 items delivered.
        QTest::newRow("thousands with a dot") << 50 << qint64(1234) << QStringLiteral("1.234 Treffer");
        QTest::newRow("a large list") << 50 << qint64(71159) << QStringLiteral("71.159 Treffer");
        QTest::newRow("one") << 1 << qint64(1) << QStringLiteral("1 Treffer");
        // Three items without a total leave the subtitle empty; the items are not counted instead.
        QTest::newRow("none told") << 3 << qint64(-1) << QString();
    }
    void countUnderTitle() {
        QFETCH(int, count);
        QFETCH(qint64, total);
        QFETCH(QString, subtitle);
        // Declared before the Shell and therefore destroyed after it.
        test::ScriptedService svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(answer(0, {})); };
        svc.paths["/v2/list"] = [&](const Form &) {
            return json(answer(count, total >= 0 ? std::optional<qint64>(total) : std::nullopt));
        };
        Shell shell;
        shell.resize(1100, 700);
        shell.show();
        SearchView *view = submit(shell, QStringLiteral("krimi"));
        QVERIFY(view);
        QCOMPARE(view->frame()->title(), QString::fromUtf8("Ergebnisse für „krimi\""));
        QTRY_COMPARE(view->items().size(), std::size_t(count));
        // Compared once, without retrying: the count has to be in place as soon as the items are.
        QCOMPARE(view->frame()->subtitle(), subtitle);
        // Back to popular: no count there.
        kSearchQuery().set(QString());
        // No event loop turn in between, so clearing the query must drop the count at once.
        QCOMPARE(view->frame()->subtitle(), QString());
    }

    void emptyResultSuggestsShorterForm_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");      // "" for none
        QTest::addColumn<QStringList>("asked"); // queries sent, in order
        QTest::newRow("last letter too many")
            << QString::fromUtf8("werwölfen") << QString::fromUtf8("werwölfe")
            << QStringList{QString::fromUtf8("werwölfen"), QString::fromUtf8("werwölfe")};
        // Dropping the sign is tried before any letter is cut, and it already finds something, so
        // the asking ends there.
        QTest::newRow("sign that narrows too much")
            << QString::fromUtf8("#werwölfe") << QString::fromUtf8("werwölfe")
            << QStringList{QString::fromUtf8("#werwölfe"), QString::fromUtf8("werwölfe")};
        // Six letters are cut to five and then four; "qqq" is not asked for.
        QTest::newRow("nothing close")
            << QStringLiteral("qqqqqq") << QString()
            << QStringList{QStringLiteral("qqqqqq"), QStringLiteral("qqqqq"), QStringLiteral("qqqq")};
    }
    void emptyResultSuggestsShorterForm() {
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(QStringList, asked);
        test::ScriptedService svc;
        svc.paths["/v2/popular"] = [](const Form &) { return json(answer(0, {})); };
        svc.paths["/v2/list"] = [](const Form &f) {
            // Only this exact query finds anything. Every other one gets a stated total of 0,
            // which the subtitle check below needs to read "0 Treffer".
            const bool found = f.value("query") == QString::fromUtf8("werwölfe");
            return json(answer(found ? 2 : 0, found ? 2 : 0));
        };
        Shell shell;
        shell.resize(1100, 700);
        shell.show();
        SearchView *view = submit(shell, typed);
        QVERIFY(view);
        QTRY_VERIFY(qobject_cast<Empty *>(view->frame()->body()));
        const QString text = qobject_cast<Empty *>(view->frame()->body())->text();
        QVERIFY2(text.startsWith(QString::fromUtf8("Keine Treffer für „") + typed + QStringLiteral("\".")),
                 qPrintable(text));
        QVERIFY(text.contains(SearchView::syntaxHelp()));
        QCOMPARE(view->frame()->subtitle(), QStringLiteral("0 Treffer"));
        QStringList sent;
        // The list is gathered again on each retry, because a shorter form is asked for only after
        // the empty answer to the one before.
        QTRY_COMPARE((sent =
                          [&] {
                              QStringList q;
                              for (const Form &f : svc.forms("/v2/list"))
                                  q << f.value("query");
                              return q;
                          }()),
                     asked);
        if (hint.isEmpty()) {
            QTest::qWait(50); // nothing more is asked, nothing is suggested
            QCOMPARE(svc.forms("/v2/list").size(), asked.size());
            QVERIFY(!hintButton(view));
            QCOMPARE(view->hint(), QString());
            return;
        }
        // Having sent the query is not enough: the button depends on its answer, which may still
        // be on the way.
        QTRY_VERIFY(hintButton(view));
        QCOMPARE(view->hint(), hint);
        QCOMPARE(hintButton(view)->text(), QString::fromUtf8("Meintest du „") + hint + QStringLiteral("\"?"));
        // Following the suggestion searches for it.
        QTRY_VERIFY(hintButton(view)->isVisible() && hintButton(view)->width() > 0); // laid out, clickable
        QTest::mouseClick(hintButton(view), Qt::LeftButton);
        QCOMPARE(kSearchQuery().value(), hint);
        // The pointer from submit() is still used here, so the same view has to take over the new
        // results.
        QTRY_COMPARE(view->items().size(), std::size_t(2));
        QCOMPARE(view->frame()->subtitle(), QStringLiteral("2 Treffer"));
    }

    void hintCandidates_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("candidates");
        // Three forms at the most: 13 letters become 12, 11 and 10, though the word could be cut
        // further.
        QTest::newRow("long word cut")
            << QStringLiteral("sonntagskrimx")
            << QStringList{QStringLiteral("sonntagskrim"), QStringLiteral("sonntagskri"),
                           QStringLiteral("sonntagskr")};
        // "mordx" may shrink to four letters but no further, and "der" is below that already.
        QTest::newRow("short words stay")
            << QStringLiteral("der mordx") << QStringList{QStringLiteral("der mord")};
        // Removing the plus sign counts as the first of the three forms, which leaves two cuts for
        // "krimis".
        QTest::newRow("signs dropped first, channel and minutes kept")
            << QStringLiteral("!zdf >80 +krimis")
            << QStringList{QStringLiteral("!zdf >80 krimis"), QStringLiteral("!zdf >80 krimi"),
                           QStringLiteral("!zdf >80 krim")};
        QTest::newRow("nothing shorter") << QStringLiteral("ab") << QStringList{};
    }
    void hintCandidates() {
        QFETCH(QString, query);
        QFETCH(QStringList, candidates);
        QCOMPARE(SearchView::hintCandidates(query), candidates);
    }
};

QTEST_MAIN(TestSearchHints)
#include "test_search_hints.moc"
