/*
 * Shows the manager's downloads as cards in three sections, or a hint page when there are none. A
 * change in the manager queues one rebuild(), which compares the existing cards with the entries
 * by id and status, drops those that no longer fit, and lets placeCards() create, refresh and
 * order the rest. A card is laid out for one status and only its texts and progress change
 * afterwards. Rebuilding waits while a mouse button is held on a control that would vanish, and it
 * hands the keyboard focus on when its control goes away. Brightness changes take a separate path
 * through restyle().
 */
#include "ui/screens/downloads/downloads_view.h"

#include "ui/controls/accessible.h"
#include "ui/controls/buttons.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/downloads/download_format.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <optional>

namespace kirondo::ui {

namespace {

QColor systemRed(bool d) { return d ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); }
QColor systemGreen(bool d) { return d ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59); }
QColor faintTint(bool d) { return d ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 8); } // 4 % / 3 %

void setTextColor(QLabel *l, const QColor &color) {
    // Changes a copy and sets it back, so the label's other palette colours are kept.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
}

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

void styleLine(ElidedLabel *l, const TextStyle &style) {
    l->setTextFont(style.font);
    l->setColor(style.color);
}

// A glyph button without padding whose colour follows the brightness. label
// says what it does; assistive technology reads it with the card's title.
QPushButton *glyphButton(const QString &glyph, int px, std::function<QColor()> color, int minSide,
                         const QString &label, std::function<void()> onPressed, QWidget *parent) {
    auto *b = new PushButton(parent);
    b->setFlat(true);
    b->setIcon(icon(glyph, std::move(color)));
    b->setIconSize(QSize(px, px));
    b->setMinimumSize(minSide, minSide);
    // Kept as a property so that DownloadCard::nameButtons() can put the card's title behind it,
    // also when the title changes later.
    b->setProperty("label", label);
    // The transparent border keeps the glyph in place when the keyboard ring shows.
    b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 6px; "
                                    "background: transparent; padding: 0px; } "
                                    "QPushButton[focusRing=\"true\"] { border-color: %1; }")
                         .arg(accent().name()));
    // The button is the context object, so the connection ends with it. onPressed must hold a
    // callable, since an empty std::function throws when called.
    QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(onPressed)] { fn(); });
    return b;
}

// A box with a one-pixel border in the line colour and radius 10.
void paintBox(QWidget *w, const QColor &fill) {
    // May only be called from w's own paintEvent(), because it opens a painter on the widget. The
    // half-pixel inset puts the middle of the one-pixel pen on pixel centres and keeps the border
    // sharp and inside.
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lineColor(dark()), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// A status glyph that tells assistive technology what it means.
class StatusGlyph : public IconLabel, public Accessible {
public:
    StatusGlyph(const QString &ligature, const QColor &color, const QString &meaning, QWidget *parent)
        : IconLabel(ligature, 20, color, parent) {
        installAccessibleFactory();
        setAccessibleName(meaning);
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
};

// True while the person holds a button down somewhere inside w.
bool holdsPress(QWidget *w) {
    // Null is allowed because a card may already be gone while its id is still in the map. w is
    // tested itself as well, since findChildren() returns descendants only.
    if (!w) return false;
    if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isDown()) return true;
    for (auto *b : w->findChildren<QAbstractButton *>())
        if (b->isDown()) return true;
    return false;
}

// A 4 high bar: accent track at 18 %, accent fill from the left.
class ProgressBar : public QWidget {
public:
    explicit ProgressBar(QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("progressBar"));
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFraction(0);
    }
    void setFraction(double fraction) {
        // The property is missing until the first call. Without that second test the constructor's
        // setFraction(0) would return here, as m_fraction is 0 from the start, and the property
        // would never be set for a bar that stays at 0.
        if (fraction == m_fraction && property("fraction").isValid()) return;
        m_fraction = fraction;
        setProperty("fraction", fraction);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(accent(0.18));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        // The fraction may exceed 1 when more bytes arrive than announced: 1.2 is drawn as a full
        // bar and not past the edge.
        const double f = std::clamp(m_fraction, 0.0, 1.0);
        if (f > 0) {
            p.setBrush(accent());
            p.drawRoundedRect(QRectF(0, 0, width() * f, height()), 2, 2);
        }
    }

private:
    double m_fraction = 0;
};

// The entry is taken by value so that the coroutine's frame shares ownership of it. It therefore
// stays valid until the call has finished, even if the download is removed from the list
// meanwhile. The manager is only referenced and has to outlive the task.
QCoro::Task<> openFileOf(DownloadManager &m, std::shared_ptr<DownloadEntry> e) { co_await m.openFile(*e); }
QCoro::Task<> openDirectoryOf(DownloadManager &m, std::shared_ptr<DownloadEntry> e) {
    co_await m.openDirectory(*e);
}

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text. "/data/Videos" gives
// "Videos", and a path ending in a slash gives an empty string.
QString lastSegment(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

namespace detail {

// One download: a tinted card built for the entry's status. Texts and
// progress are refreshed in place; a new status gets a new card.
class DownloadCard : public QWidget {
public:
    // The status is copied and stays fixed for the card's life, which lets rebuild() notice that
    // the entry has moved on. The build method for that status creates only the parts it needs and
    // leaves the other pointers null. restyle() and refresh() come last, because they fill in
    // whatever parts exist, including the names of the buttons.
    DownloadCard(DownloadManager &m, const std::shared_ptr<DownloadEntry> &e)
        : m_status(e->status) {
        setProperty("entryId", e->id);
        auto *content = new QVBoxLayout(this);
        content->setContentsMargins(14, 12, 12, 12);
        content->setSpacing(0);
        // Texts from the service are cut to the card: they never push the buttons away.
        m_title = new ElidedLabel(e->videoTitle, this);
        m_title->setObjectName(QStringLiteral("cardTitle"));
        // Cards of failed and cancelled downloads have no series line, so m_series stays null
        // there.
        if (e->seriesName && m_status != DownloadStatus::failed && m_status != DownloadStatus::cancelled) {
            m_series = new ElidedLabel(*e->seriesName, this);
            m_series->setObjectName(QStringLiteral("cardSeries"));
        }
        switch (m_status) {
        case DownloadStatus::downloading:
        case DownloadStatus::paused:
            buildRunning(m, *e, content);
            break;
        case DownloadStatus::done:
            buildDone(m, e, content);
            break;
        case DownloadStatus::failed:
        case DownloadStatus::cancelled:
            buildEnded(m, *e, content);
            break;
        }
        restyle();
        refresh(*e);
    }

    DownloadStatus status() const { return m_status; }

    // Expects an entry with the status the card was built for. Callers compare the two first,
    // since nothing here can change the layout or the set of buttons.
    void refresh(const DownloadEntry &e) {
        // m_named starts without a value, which differs from any title, so the first refresh
        // always names the buttons. Later ones do so only when the title has changed.
        if (m_named != e.videoTitle) nameButtons(e.videoTitle);
        m_title->setText(e.videoTitle);
        if (m_series && e.seriesName) m_series->setText(*e.seriesName);
        // A stream's progress is its position against the item's length.
        const bool stream = e.streamFraction >= 0;
        // A negative streamFraction marks a plain download, whose share is worked out from its
        // bytes.
        if (m_bar)
            m_bar->setFraction(stream ? e.streamFraction : progressFraction(e.receivedBytes, e.totalBytes));
        if (m_choice) {
            // The announced length wins over the expected size as soon as there is one.
            const QString choice = choiceLine(e.quality, e.totalBytes > 0 ? e.totalBytes : e.expectedBytes);
            if (m_choice->text() != choice) m_choice->setText(choice);
        }
        if (m_line) {
            // While it starts again by itself after a break, the card says so.
            QString line = !e.problem.isEmpty() ? e.problem
                           : stream             ? streamStatusLine(e.receivedBytes, e.streamFraction)
                                                : statusLine(e.receivedBytes, e.totalBytes);
            // The prefix goes before whichever text was chosen above, for example "Pausiert ·
            // 512.0 KB / 1.0 MB · 50%".
            if (e.status == DownloadStatus::paused) line = QStringLiteral("Pausiert \u00B7 ") + line;
            if (m_line->text() != line) m_line->setText(line);
        }
    }

    // The card's control called role (its object name); else, with
    // orAny, its first control; else nullptr.
    QPushButton *control(const QString &role, bool orAny) const {
        // Looks for the same control first. When the status has changed it may not exist: a
        // cancelled download has no "cancelButton", so with orAny the focus lands on its only
        // button, "removeButton", and a resumed one goes from "resumeButton" to "cancelButton".
        if (auto *b = findChild<QPushButton *>(role)) return b;
        const auto all = findChildren<QPushButton *>();
        return orAny && !all.isEmpty() ? all.first() : nullptr;
    }

    void restyle() {
        const bool d = dark();
        styleLine(m_title, bodyBold(d));
        if (m_series) styleLine(m_series, {styleFont(11, 400), secondaryColor(d)});
        if (m_line) setTextColor(m_line, secondaryColor(d));
        if (m_choice) styleLine(m_choice, {styleFont(11, 400), secondaryColor(d)});
        if (m_reason) setTextColor(m_reason, systemRed(d));
        // Only done, failed and cancelled cards have a glyph, so whatever is not done is red.
        if (m_glyph) m_glyph->setColor(m_status == DownloadStatus::done ? systemGreen(d) : systemRed(d));
        update();
    }

protected:
    // White (dark grey in dark mode) box with border and radius 10.
    void paintEvent(QPaintEvent *) override {
        paintBox(this, dark() ? QColor(0x2A, 0x2A, 0x2C) : QColor(Qt::white));
    }

private:
    // Running or paused: title and its controls, series, choice, progress bar and status line.
    void buildRunning(DownloadManager &m, const DownloadEntry &e, QVBoxLayout *content) {
        // The handlers run long after this call, so they capture a copy of the id and not the
        // entry. The manager is captured by reference and must outlive the card.
        const QString id = e.id;
        const bool paused = m_status == DownloadStatus::paused;
        setObjectName(paused ? QStringLiteral("pausedCard") : QStringLiteral("activeCard"));
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(m_title, 1);
        if (paused) {
            // Left off in an earlier run: goes on from its partial file.
            auto *resume = secondaryBtn(
                QStringLiteral("Fortsetzen"), [&m, id] { m.retryDownload(id); }, this);
            resume->setObjectName(QStringLiteral("resumeButton"));
            // Set by hand here because this button does not come from glyphButton(); nameButtons()
            // reads the property on every button of the card.
            resume->setProperty("label", resume->text());
            row->addWidget(resume);
            row->addWidget(removeButton(m, id));
        } else {
            row->addWidget(named(glyphButton(
                                     QStringLiteral("stop_circle"), 18, [] { return systemRed(dark()); }, 24,
                                     QStringLiteral("Abbrechen"), [&m, id] { m.cancelDownload(id); }, this),
                                 "cancelButton"));
        }
        content->addLayout(row);
        if (m_series) content->addWidget(m_series);
        addChoice(e, content);
        content->addSpacing(8);
        m_bar = new ProgressBar(this);
        content->addWidget(m_bar);
        content->addSpacing(5);
        // Left empty, since the constructor's closing refresh() writes the first text.
        m_line = plainLabel(QString(), styleFont(10.5, 400), this);
        m_line->setObjectName(QStringLiteral("statusLine"));
        content->addWidget(m_line);
    }

    // Done: a green tick, title and series, open, folder and remove.
    void buildDone(DownloadManager &m, const std::shared_ptr<DownloadEntry> &e, QVBoxLayout *content) {
        const QString id = e->id;
        setObjectName(QStringLiteral("doneCard"));
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        m_glyph = new StatusGlyph(QStringLiteral("check_circle"), systemGreen(dark()),
                                  QStringLiteral("Abgeschlossen"), this);
        m_glyph->setObjectName(QStringLiteral("doneGlyph"));
        row->addWidget(m_glyph);
        row->addSpacing(10);
        auto *col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(m_title);
        if (m_series) col->addWidget(m_series);
        row->addLayout(col, 1);
        // Unlike the other actions, open and folder need the entry itself. The captured shared
        // pointer keeps it alive for as long as the button exists.
        auto entry = e;
        const auto blue = [] { return accent(); };
        row->addWidget(named(glyphButton(
                                 QStringLiteral("play_circle"), 19, blue, 26, QStringLiteral("Öffnen"),
                                 [&m, entry] { openFileOf(m, entry); }, this),
                             "openButton"));
        row->addWidget(named(glyphButton(
                                 QStringLiteral("folder"), 18, blue, 26, QStringLiteral("Ordner öffnen"),
                                 [&m, entry] { openDirectoryOf(m, entry); }, this),
                             "folderButton"));
        row->addWidget(removeButton(m, id));
        content->addLayout(row);
    }

    // Failed or cancelled: the kind of end, why, the choice, retry (after a failure) and remove.
    void buildEnded(DownloadManager &m, const DownloadEntry &e, QVBoxLayout *content) {
        const QString id = e.id;
        const bool cancelled = m_status == DownloadStatus::cancelled;
        setObjectName(QStringLiteral("failCard"));
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        // The glyph reads as the kind of end, the line below says why.
        const QString kind = cancelled ? QStringLiteral("Abgebrochen") : QStringLiteral("Fehlgeschlagen");
        // A cancelled download shows its kind even if a problem was recorded; a failed one shows
        // its problem and falls back to "Fehlgeschlagen" when that is empty.
        const QString reason = cancelled || e.problem.isEmpty() ? kind : e.problem;
        m_glyph = new StatusGlyph(cancelled ? QStringLiteral("remove_circle") : QStringLiteral("error"),
                                  systemRed(dark()), kind, this);
        m_glyph->setObjectName(QStringLiteral("failGlyph"));
        row->addWidget(m_glyph);
        row->addSpacing(10);
        auto *col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(m_title);
        m_reason = plainLabel(reason, styleFont(11, 400), this);
        m_reason->setObjectName(QStringLiteral("failReason"));
        m_reason->setWordWrap(true);
        col->addWidget(m_reason);
        addChoice(e, col);
        row->addLayout(col, 1);
        // Only a failure offers another attempt; a cancelled card can merely be removed.
        if (!cancelled) {
            // Continues from the partial file where the server allows it.
            auto *retry = secondaryBtn(
                QStringLiteral("Erneut versuchen"), [&m, id] { m.retryDownload(id); }, this);
            retry->setObjectName(QStringLiteral("retryButton"));
            retry->setProperty("label", retry->text());
            row->addWidget(retry);
        }
        row->addWidget(removeButton(m, id));
        content->addLayout(row);
    }

    // Quality and size stay on the card, whatever became of the download.
    void addChoice(const DownloadEntry &e, QBoxLayout *into) {
        // The larger of the two sizes is enough to tell whether either is known. With neither a
        // size nor a quality no line is created, and m_choice stays null for this card.
        if (choiceLine(e.quality, std::max(e.totalBytes, e.expectedBytes)).isEmpty()) return;
        m_choice = new ElidedLabel(QString(), this);
        m_choice->setObjectName(QStringLiteral("cardChoice"));
        into->addWidget(m_choice);
    }
    static QPushButton *named(QPushButton *b, const char *role) {
        b->setObjectName(QString::fromLatin1(role));
        return b;
    }
    QPushButton *removeButton(DownloadManager &m, const QString &id) {
        return named(glyphButton(
                         QStringLiteral("clear"), 16, [] { return secondaryColor(dark()); }, 26,
                         QStringLiteral("Entfernen"), [&m, id] { m.removeDownload(id); }, this),
                     "removeButton");
    }
    // Every button reads as what it does and to which download: "Öffnen: <title>".
    void nameButtons(const QString &title) {
        m_named = title;
        // Covers the buttons that exist now, so it has to run after the build methods.
        for (auto *b : findChildren<QPushButton *>())
            b->setAccessibleName(b->property("label").toString() + QStringLiteral(": ") + title);
    }

    DownloadStatus m_status;
    std::optional<QString> m_named; // the title the buttons' names carry
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_series = nullptr;
    ProgressBar *m_bar = nullptr;
    QLabel *m_line = nullptr;
    ElidedLabel *m_choice = nullptr;
    IconLabel *m_glyph = nullptr;
    QLabel *m_reason = nullptr;
};

// The base folder in a tinted box with "Ändern…".
class FolderBanner : public QWidget {
public:
    explicit FolderBanner(std::function<void()> onChange) {
        setObjectName(QStringLiteral("folderBanner"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(0);
        m_glyph = new IconLabel(QStringLiteral("folder"), 15, secondaryColor(dark()), this);
        row->addWidget(m_glyph);
        row->addSpacing(8);
        m_path = new ElidedLabel(QString(), this);
        m_path->setObjectName(QStringLiteral("folderPath"));
        row->addWidget(m_path, 1);
        auto *change = secondaryBtn(QStringLiteral("Ändern\u2026"), std::move(onChange), this);
        change->setObjectName(QStringLiteral("bannerChange"));
        QFont f = change->font();
        f.setPointSizeF(12 * 0.75);
        change->setFont(f);
        // A font size from a style sheet takes precedence over setFont(), so the 9 points worked
        // out above (12 * 0.75) are repeated here.
        change->setStyleSheet(change->styleSheet() + QStringLiteral("QPushButton { font-size: 9pt; }"));
        listen(change, brightnessChanged(), [change] {
            change->setStyleSheet(change->styleSheet() + QStringLiteral("QPushButton { font-size: 9pt; }"));
        });
        row->addWidget(change);
        // Sets colours and font only. The path stays empty until the view's rebuild() calls
        // setPath().
        restyle();
    }
    void setPath(const QString &path) { m_path->setText(path); }
    void restyle() {
        const bool d = dark();
        m_glyph->setColor(secondaryColor(d));
        styleLine(m_path, body(d));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override { paintBox(this, faintTint(dark())); }

private:
    IconLabel *m_glyph;
    ElidedLabel *m_path;
};

} // namespace detail

DownloadsView::DownloadsView(QWidget *parent)
    : DownloadsView(DownloadManager::instance(), parent) {}

// The order matters: the actions, the empty page and the list are created first, because restyle()
// and rebuild() dereference them without a check. The first rebuild() runs directly, so the screen
// has its contents before it listens to the manager.
DownloadsView::DownloadsView(DownloadManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_mac(new Mac(this)) {
    setObjectName(QStringLiteral("downloadsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setTitle(QStringLiteral("Downloads"));
    m_mac->setLeading(back(this));
    auto &m = m_manager;
    // Both actions live as long as the screen; "Liste leeren" is only hidden.
    m_folderAction =
        tBtn(QStringLiteral("folder"), QStringLiteral("Zielordner ändern"), [&m] { m.pickBaseDir(); });
    m_clearAction =
        tBtn(QStringLiteral("clear"), QStringLiteral("Liste leeren"), [&m] { m.clearFinished(); });
    m_mac->setActions({m_folderAction, m_clearAction});

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_empty = buildEmpty();
    bodyLayout->addWidget(m_empty);
    bodyLayout->addWidget(buildList());
    m_mac->setBody(body);
    restyle();

    // Tries a postponed rebuild again. Nothing reports the release of the button, so rebuild()
    // starts this timer anew every 50 ms for as long as the press lasts.
    m_heldBack.setSingleShot(true);
    m_heldBack.setInterval(50);
    connect(&m_heldBack, &QTimer::timeout, this, [this] { rebuild(); });
    rebuild();
    // Changes are queued and not handled on the spot, so a card is not taken apart in the middle
    // of the click handler that caused the change.
    listen(this, m_manager, [this] { scheduleRebuild(); });
    listen(this, brightnessChanged(), [this] { restyle(); });
}

DownloadsView::~DownloadsView() = default;

// isHidden() asks whether the area itself was hidden. isVisible() would also be false while the
// whole screen is not on display yet.
QScrollArea *DownloadsView::scrollArea() const { return m_scroll->isHidden() ? nullptr : m_scroll; }

// Splits the list by status and keeps the manager's order within each group. Null entries are
// dropped here, which is why placeCards() can use every entry without a check.
DownloadsView::Groups DownloadsView::group(const Entries &downloads) {
    Groups g;
    for (const auto &e : downloads) {
        if (!e) continue;
        switch (e->status) {
        case DownloadStatus::downloading:
        case DownloadStatus::paused:
            g.active.push_back(e);
            break;
        case DownloadStatus::done:
            g.finished.push_back(e);
            break;
        case DownloadStatus::failed:
        case DownloadStatus::cancelled:
            g.failed.push_back(e);
            break;
        }
    }
    return g;
}

QString DownloadsView::folderButtonText(const QString &baseDir) {
    // "/data/Videos" gives "Zielordner: Videos/Kirondo".
    return QStringLiteral("Zielordner: ") + lastSegment(baseDir) + QStringLiteral("/Kirondo");
}

// Collapses a burst of changes into one rebuild: the first call sets the flag and starts a zero
// timer, and further calls return until that rebuild has run. Being the timer's context, the view
// takes a pending call with it when it is destroyed.
void DownloadsView::scheduleRebuild() {
    if (m_queued) return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        // rebuildNow() may have done the work already and cleared the flag.
        if (m_queued) rebuild();
    });
}

// Brings a queued rebuild forward, for callers that need the cards up to date at once; with none
// queued it does nothing.
void DownloadsView::rebuildNow() {
    if (m_queued) rebuild();
}

// Works in a fixed order: find the cards that must go, postpone if one of them is being pressed,
// note and release the focus, remove the old cards, place the rest, switch the pages, and set the
// focus again. The focus steps have to enclose the removal, because afterwards neither the old
// control nor its position can be found.
void DownloadsView::rebuild() {
    // Cleared first, so that a change reported while this runs queues another rebuild.
    m_queued = false;
    const Entries &all = m_manager.downloads();
    const Groups groups = group(all);
    const bool list = !all.empty();
    const bool clearable = !groups.finished.empty() || !groups.failed.empty();

    // Borrowed pointers, owned by the manager's list and used only within this call.
    QHash<QString, const DownloadEntry *> byId;
    for (const auto &e : all)
        if (e) byId.insert(e->id, e.get());
    QList<QString> going;
    // A card goes when its widget or its entry is gone or the status differs. Going from paused to
    // downloading counts too: the section stays the same, but the buttons do not.
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        const auto *e = byId.value(it.key());
        if (!it.value() || !e || e->status != it.value()->status()) going.append(it.key());
    }

    // The folder texts are set before the check for a held button, so they are current even when
    // the rest is put off.
    const QString base = m_manager._resolvedBaseDir();
    m_banner->setPath(base + QStringLiteral("/Kirondo"));
    m_emptyFolder->setText(folderButtonText(base));

    // A control under a pressed mouse button stays until the release, so the
    // click it is part of is not lost; the rest of the change waits for it.
    bool held = false;
    for (const auto &id : std::as_const(going))
        held = held || holdsPress(m_cards.value(id));
    // The first comparison is true only when the visible page is about to change; then the page
    // that would be hidden is checked. With entries present and the list still hidden, that is the
    // empty page.
    held = held || (list == m_scroll->isHidden() && holdsPress(list ? m_empty : m_scroll));
    held = held || (!clearable && m_clearAction->isDown());
    if (held) {
        // While waiting, cards whose status still fits go on showing progress. The others keep
        // their old look, since refresh() cannot turn them into another kind of card.
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
            if (const auto *e = byId.value(it.key()); e && it.value() && e->status == it.value()->status())
                it.value()->refresh(*e);
        m_heldBack.start();
        return;
    }

    // Focus on a control that goes away is handed on by hand: hiding it would
    // pass it down the focus chain, out of the screen.
    QWidget *focus = QApplication::focusWidget();
    // The card's id and the control's object name are all that is kept, because the widgets
    // themselves are about to be deleted.
    QString focusCard, focusRole;
    bool focusLeaves = false;
    if (focus && isAncestorOf(focus)) {
        for (const auto &id : std::as_const(going)) {
            auto *card = m_cards.value(id).data();
            if (card && card->isAncestorOf(focus)) {
                focusCard = id;
                focusRole = focus->objectName();
            }
        }
        // Besides a vanishing card, the focus can be lost on the clear action or on the page that
        // is not going to be shown.
        focusLeaves = !focusCard.isEmpty() || (focus == m_clearAction && !clearable) ||
                      (list ? m_empty->isAncestorOf(focus) : m_scroll->isAncestorOf(focus));
    }
    // The order has to be read while the old cards are still in their columns; focusAfter() uses
    // it to find the neighbours of a removed card.
    const QStringList before = focusLeaves ? shownOrder() : QStringList();
    if (focusLeaves) focus->clearFocus();

    for (const auto &id : std::as_const(going)) {
        // take() also removes the id from the map, so placeCards() builds a fresh card if the
        // entry still exists. Losing its parent takes the card out of the column at once, while
        // deleteLater() leaves the destruction to the event loop, when no handler of the card is
        // running any more.
        if (auto card = m_cards.take(id)) {
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
    }
    bool moved = false;
    // |= evaluates every call. With || the later groups would be skipped once one had moved.
    moved |= placeCards(m_groups[0], groups.active);
    moved |= placeCards(m_groups[1], groups.finished);
    moved |= placeCards(m_groups[2], groups.failed);
    if (moved) orderTabs();

    m_clearAction->setVisible(clearable);
    m_empty->setVisible(!list);
    m_scroll->setVisible(list);
    if (focusLeaves) {
        // No card is noted when the focus was on the clear action or the empty page; it then goes
        // straight to the folder action, which is always there.
        QWidget *next = focusCard.isEmpty() ? nullptr : focusAfter(focusCard, focusRole, before);
        if (!next) next = m_folderAction;
        next->setFocus(Qt::OtherFocusReason);
        // A new card has no final position until the layout has run, so scrolling waits for the
        // next turn of the event loop. If the control is gone by then, the call is dropped with
        // it.
        QTimer::singleShot(0, next, [this, next] {
            if (m_scroll->isAncestorOf(next)) m_scroll->ensureWidgetVisible(next, 0, 20);
        });
    }
}

// Ids as they appear on screen: the sections from top to bottom, and within each the cards in
// column order.
QStringList DownloadsView::shownOrder() const {
    QStringList ids;
    for (const auto &g : m_groups)
        for (int i = 0; i < g.cards->count(); ++i)
            if (auto *w = g.cards->itemAt(i)->widget()) ids << w->property("entryId").toString();
    return ids;
}

// Picks the control that takes over from one that went away. For the order A, B, C with B removed,
// it tries C, then A, and returns null if neither has a control of that name.
QWidget *DownloadsView::focusAfter(const QString &id, const QString &role, const QStringList &before) const {
    // A download that changed its status keeps the focus on its new card.
    if (auto card = m_cards.value(id)) return card->control(role, true);
    // Else the same control on the card that came next, or on the one before.
    const auto at = before.indexOf(id);
    // A card that was removed in the same pass, or one without this control, gives null and the
    // search moves on.
    auto sameOn = [&](qsizetype i) -> QWidget * {
        auto card = m_cards.value(before.at(i));
        return card ? card->control(role, false) : nullptr;
    };
    for (auto i = at + 1; i < before.size(); ++i)
        if (auto *w = sameOn(i)) return w;
    for (auto i = at - 1; i >= 0; --i)
        if (auto *w = sameOn(i)) return w;
    return nullptr;
}

// Makes the column match the entries in number and order, and tells whether a card was inserted or
// moved, so that the Tab order is renewed only then. Cards that do not belong here must have been
// removed before.
bool DownloadsView::placeCards(Group &group, const Entries &entries) {
    bool moved = false;
    for (int i = 0; i < int(entries.size()); ++i) {
        const auto &e = entries[std::size_t(i)];
        // The lookup adds a null pointer for an unknown id; being a reference, card then stores
        // the new widget directly in the map.
        auto &card = m_cards[e->id];
        if (!card) {
            card = new detail::DownloadCard(m_manager, e);
        } else {
            card->refresh(*e);
        }
        // Moving a card inside its column keeps the widget (and its hover and focus).
        if (group.cards->indexOf(card) != i) {
            // A new card has index -1 and also ends up here. Going upward keeps the places before
            // i settled: if A, B is to become C, A, B, only C is inserted, and A and B already
            // stand at 1 and 2.
            group.cards->removeWidget(card);
            group.cards->insertWidget(i, card);
            card->show();
            moved = true;
        }
    }
    group.heading->setText(QString::fromUtf8(group.title) + QStringLiteral(" (") +
                           QString::number(entries.size()) + QStringLiteral(")"));
    // Hides the heading along with its empty column.
    group.box->setVisible(!entries.empty());
    return moved;
}

// Chains the buttons one after another, starting at the folder banner. Needs the cards in their
// final places, as it follows shownOrder().
void DownloadsView::orderTabs() {
    // Cards are made as downloads start and change; Tab follows the screen from the top.
    QWidget *prev = m_banner->findChild<QPushButton *>(QStringLiteral("bannerChange"));
    for (const auto &id : shownOrder()) {
        auto card = m_cards.value(id);
        if (!card) continue;
        for (auto *b : card->findChildren<QPushButton *>()) {
            QWidget::setTabOrder(prev, b);
            prev = b;
        }
    }
}

// Renews the colours and fonts that were set as fixed values. It also runs once from the
// constructor, when there are no cards yet; cards made later style themselves.
void DownloadsView::restyle() {
    const bool d = dark();
    for (auto &g : m_groups)
        setTextColor(g.heading, secondaryColor(d));
    for (auto &card : m_cards)
        if (card) card->restyle();
    m_banner->restyle();
    m_emptyGlyph->setColor(secondaryColor(d));
    m_emptyTitle->setFont(title3(d).font);
    setTextColor(m_emptyTitle, title3(d).color);
    m_emptyHint->setFont(body(d).font);
    setTextColor(m_emptyHint, secondaryColor(d));
}

// Builds the scrolling page with the banner and the three sections, all still without cards. The
// order of the titles must match the indexes rebuild() uses: 0 active, 1 finished, 2 failed.
QWidget *DownloadsView::buildList() {
    auto &m = m_manager;
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("downloadsScroll"));
    // No Tab stop of its own (it would show no ring): keys reach it from the controls inside.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes on the width of the viewport, so long titles are cut to fit the card.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    detail::applyThinScrollBar(m_scroll);
    auto *holder = new QWidget;
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(20, 14, 20, 24);
    l->setSpacing(0);

    auto *list = new QWidget(holder);
    list->setObjectName(QStringLiteral("downloadsList"));
    auto *col = new QVBoxLayout(list);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_banner = new detail::FolderBanner([&m] { m.pickBaseDir(); });
    col->addWidget(m_banner);
    const char *titles[] = {"AKTIV", "ABGESCHLOSSEN", "FEHLGESCHLAGEN"};
    for (int i = 0; i < 3; ++i) {
        auto &g = m_groups[i];
        // Only the pointer is stored, which holds because string literals live as long as the
        // program. placeCards() adds the count to it.
        g.title = titles[i];
        g.box = new QWidget(list);
        auto *box = new QVBoxLayout(g.box);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        QFont f = styleFont(11, 700);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        g.heading = plainLabel(QString(), f, g.box);
        g.heading->setObjectName(QStringLiteral("sectionHeading"));
        g.heading->setContentsMargins(2, 18, 0, 8);
        box->addWidget(g.heading);
        g.cards = new QVBoxLayout;
        g.cards->setSpacing(8); // 8 below every card
        g.cards->setContentsMargins(0, 0, 0, 8);
        box->addLayout(g.cards);
        // Stays hidden until placeCards() finds entries for it.
        g.box->hide();
        col->addWidget(g.box);
    }
    l->addWidget(list);
    // Takes up the spare height, so a short list stays at the top instead of being spread out.
    l->addStretch(1);
    m_scroll->setWidget(holder);
    // The scroll area paints the holder in the window colour otherwise.
    holder->setAutoFillBackground(false);
    // rebuild() decides which page shows, and compares with this state to see whether the page
    // changes.
    m_scroll->hide();
    return m_scroll;
}

// Builds the page for an empty list, centred by equal stretches above and below. The folder button
// gets its text from rebuild(), because it contains the current base folder.
QWidget *DownloadsView::buildEmpty() {
    const bool d = dark();
    auto &m = m_manager;
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("downloadsEmpty"));
    auto *col = new QVBoxLayout(w);
    col->addStretch(1);
    m_emptyGlyph = new IconLabel(QStringLiteral("arrow_circle_down"), 46, secondaryColor(d), w);
    col->addWidget(m_emptyGlyph, 0, Qt::AlignHCenter);
    col->addSpacing(14);
    m_emptyTitle = plainLabel(QStringLiteral("Noch keine Downloads"), title3(d).font, w);
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    col->addWidget(m_emptyTitle);
    col->addSpacing(6);
    m_emptyHint =
        plainLabel(QStringLiteral("Öffne ein Video und wähle \u201EHerunterladen\"."), body(d).font, w);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignHCenter);
    // Lets the hint break into lines in a narrow window instead of forcing a minimum width.
    m_emptyHint->setWordWrap(true);
    col->addWidget(m_emptyHint);
    col->addSpacing(16);
    m_emptyFolder = secondaryBtn(
        QString(), [&m] { m.pickBaseDir(); }, w);
    m_emptyFolder->setObjectName(QStringLiteral("emptyFolderButton"));
    col->addWidget(m_emptyFolder, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return w;
}

} // namespace kirondo::ui
