/*
 * Lays out the sidebar beside one page stack per section and routes window-wide keys, the mouse's
 * back button, searches and download failures to the section on show. m_selected is the state they
 * share: currentNav() reads it, and selectSection() keeps it in step with the marked sidebar row
 * and the visible page. Search text goes from the sidebar through submitSearch() into the
 * published query, and onQueryChanged() carries its emptying back to the field. Screens after the
 * first are built one per turn of the event loop once the shell has painted, or earlier when
 * selected.
 */
#include "ui/shell/shell.h"

#include "core/download_manager.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/detail_view.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace kirondo::ui {

namespace {

// The 1-px line between the sidebar and the content.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent) {
        setFixedWidth(1);
        listen(this, brightnessChanged(), [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), lineColor(dark()));
    }
};

} // namespace

// The order must match createSectionScreen() and the rows of the sidebar. The index is not
// checked, so it has to lie between 0 and kSections - 1.
QString Shell::sectionLabel(int index) {
    static const char *labels[kSections] = {"Beliebt",    "Sender",    "Programm",
                                            "Kategorien", "Downloads", "Über"};
    return QString::fromUtf8(labels[index]);
}

QWidget *placeholderScreen(const QString &title) {
    auto *mac = new Mac;
    mac->setTitle(title);
    auto *body = new QLabel(title);
    // Plain text keeps a title that contains markup from being rendered as rich text.
    body->setTextFormat(Qt::PlainText);
    body->setAlignment(Qt::AlignCenter);
    body->setEnabled(false);
    mac->setBody(body);
    return mac;
}

Shell::Shell(QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new detail::Sidebar([this](int i) { selectSection(i); },
                                    [this](QString t) { submitSearch(t); }, this);
    row->addWidget(m_sidebar);
    row->addWidget(new Divider(this));
    m_content = new QStackedWidget(this);
    // The first section's screen is created now and starts loading at once;
    // the hidden sections' screens follow right after the shell's first frame
    // (or at once when anything needs them before).
    for (int i = 0; i < kSections; ++i) {
        m_navs[i] = i == 0 ? new SectionNav(createSectionScreen(i))
                           : new SectionNav([i] { return createSectionScreen(i); });
        m_navs[i]->setObjectName(QStringLiteral("section%1").arg(i));
        m_content->addWidget(m_navs[i]);
    }
    row->addWidget(m_content, 1);
    m_content->setCurrentIndex(0);

    // The destructor removes the listener by this id; without that, a later change of the query
    // would call into a deleted shell.
    m_queryListener = kSearchQuery().addListener([this] { onQueryChanged(); });

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        searchField()->setFocus(Qt::ShortcutFocusReason);
        searchField()->selectAll();
    });
    auto *f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(f6, &QShortcut::activated, this, [this] { switchFocusPart(); });
    auto *backKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(backKey, &QShortcut::activated, this, [this] { currentNav()->pop(); });
    // The mouse's back button, wherever in this window it is pressed.
    qApp->installEventFilter(this);

    // A failed download says why wherever the person is.
    connect(&DownloadManager::instance(), &DownloadManager::downloadFailed, this,
            [this](const QString &title, const QString &problem) {
                // currentNav() is read when the failure arrives, so the notice lands on the
                // section visible at that moment.
                showNotice(QStringLiteral("Download fehlgeschlagen: \u201E") + title +
                               QStringLiteral("\" – ") + problem,
                           currentNav()->overlay());
            });
}

// The zero timer fires only after control is back in the event loop, so building screens does not
// hold up this paint. m_restScheduled keeps later paints from starting a second chain.
void Shell::paintEvent(QPaintEvent *e) {
    QWidget::paintEvent(e);
    if (m_restScheduled) return;
    m_restScheduled = true;
    QTimer::singleShot(0, this, [this] { createNextSectionScreen(); });
}

// Skips sections that already have their screen, for instance because the person selected them
// meanwhile. The chain ends when the loop finds none left, as no further timer is started.
void Shell::createNextSectionScreen() {
    // One per turn of the event loop, so input waits for one screen at most.
    for (SectionNav *nav : m_navs) {
        if (nav->firstScreenCreated()) continue;
        nav->createFirstScreen();
        QTimer::singleShot(0, this, [this] { createNextSectionScreen(); });
        return;
    }
}

// The filter sits on the application and therefore also sees events for objects that are not
// widgets and for other windows. The type tests must come before the casts, which are only valid
// for a mouse event and a widget. Returning true keeps the press from the widget under the
// pointer.
bool Shell::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::BackButton && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == window()) {
        currentNav()->pop();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

Shell::~Shell() { kSearchQuery().removeListener(m_queryListener); }

QLineEdit *Shell::searchField() const { return m_sidebar->searchField(); }

void Shell::selectSection(int index) {
    if (index < 0 || index >= kSections || index == m_selected) return;
    m_selected = index;
    // The screen is created before the stack switches to it, so a section picked before its turn
    // in the background does not show up empty.
    m_navs[index]->createFirstScreen();
    m_sidebar->setSelected(index);
    m_content->setCurrentIndex(index);
}

void Shell::switchFocusPart() {
    QWidget *focus = QApplication::focusWidget();
    // Having no focus at all is treated like focus in the sidebar, so F6 then leads into the page.
    if (!focus || m_sidebar->isAncestorOf(focus)) {
        currentNav()->focusTop(Qt::ShortcutFocusReason);
        return;
    }
    m_sidebar->items()[m_selected]->setFocus(Qt::ShortcutFocusReason);
}

// The section is shown and taken back to its first screen before the query is published, so the
// results are not hidden behind a detail page. Blank text publishes an empty query, which brings
// back the popular items.
void Shell::submitSearch(const QString &text) {
    selectSection(0);
    if (m_navs[0]) m_navs[0]->popToFirst();
    kSearchQuery().set(text.trimmed());
}

// Only the emptying of the query is passed on to the field, for example after the button that
// leads back to the popular items.
void Shell::onQueryChanged() {
    if (kSearchQuery().value().isEmpty() && !searchField()->text().isEmpty()) searchField()->clear();
}

void Shell::keyPressEvent(QKeyEvent *e) {
    // Escape that no control took closes a list open in the visible section.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        closePopups();
        return;
    }
    // Backspace that no text field took goes back, as in a browser.
    if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
        currentNav()->pop();
        return;
    }
    QWidget::keyPressEvent(e);
}

// findChildren() returns a list of its own, so a layer may leave the overlay while the loop runs.
void Shell::closePopups() {
    for (auto *layer :
         currentNav()->overlay()->findChildren<detail::SelectLayer *>(Qt::FindDirectChildrenOnly))
        layer->dismiss();
}

} // namespace kirondo::ui
