#include "ui/screens/downloads/downloads_view.h"

#include "ui/controls/buttons.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/mac.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/thin_scroll_bar.h"
#include "ui/screens/downloads/download_format.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kirondo::ui {

namespace {

QColor systemRed(bool d) { return d ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); }
QColor systemGreen(bool d) { return d ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59); }
QColor faintTint(bool d) { return d ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 8); } // 4 % / 3 %

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

ElidedLabel *oneLine(const QString &text, const TextStyle &style, QWidget *parent) {
    auto *l = new ElidedLabel(text, parent);
    l->setTextFont(style.font);
    l->setColor(style.color);
    return l;
}

// A glyph button without padding; name is for assistive technology and tests.
QPushButton *glyphButton(const QString &glyph, int px, const QColor &color, int minSide, const QString &name,
                         std::function<void()> onPressed, QWidget *parent) {
    auto *b = new PushButton(parent);
    b->setFlat(true);
    b->setIcon(icon(glyph, color));
    b->setIconSize(QSize(px, px));
    b->setMinimumSize(minSide, minSide);
    b->setAccessibleName(name);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; }"));
    QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(onPressed)] { fn(); });
    return b;
}

// A card: tinted box with border, radius 10, padding 14 left and 12 elsewhere.
class CardShell : public QWidget {
public:
    explicit CardShell(QWidget *parent = nullptr)
        : QWidget(parent) {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(14, 12, 12, 12);
        l->setSpacing(0);
    }
    QVBoxLayout *content() const { return static_cast<QVBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override {
        const bool d = dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(lineColor(d), 1));
        p.setBrush(d ? QColor(0x2A, 0x2A, 0x2C) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// A 4 high bar: accent track at 18 %, accent fill from the left.
class ProgressBar : public QWidget {
public:
    ProgressBar(double fraction, QWidget *parent)
        : QWidget(parent)
        , m_fraction(fraction) {
        setObjectName(QStringLiteral("progressBar"));
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setProperty("fraction", fraction);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(accent(0.18));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        const double f = std::clamp(m_fraction, 0.0, 1.0);
        if (f > 0) {
            p.setBrush(accent());
            p.drawRoundedRect(QRectF(0, 0, width() * f, height()), 2, 2);
        }
    }

private:
    double m_fraction;
};

QCoro::Task<> openFileOf(DownloadManager &m, std::shared_ptr<DownloadEntry> e) { co_await m.openFile(*e); }
QCoro::Task<> openDirectoryOf(DownloadManager &m, std::shared_ptr<DownloadEntry> e) {
    co_await m.openDirectory(*e);
}

// Title (and an optional second line) in a column that takes the free width.
QVBoxLayout *titleColumn(const DownloadEntry &e, QWidget *card, bool d) {
    auto *col = new QVBoxLayout;
    col->setSpacing(0);
    auto *title = oneLine(e.videoTitle, bodyBold(d), card);
    title->setObjectName(QStringLiteral("cardTitle"));
    col->addWidget(title);
    return col;
}

QWidget *activeCard(DownloadManager &m, const std::shared_ptr<DownloadEntry> &e, bool d) {
    auto *card = new CardShell;
    card->setObjectName(QStringLiteral("activeCard"));
    card->setProperty("entryId", e->id);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *title = oneLine(e->videoTitle, bodyBold(d), card);
    title->setObjectName(QStringLiteral("cardTitle"));
    row->addWidget(title, 1);
    const QString id = e->id;
    row->addWidget(glyphButton(
        QStringLiteral("stop_circle"), 18, systemRed(d), 24, QStringLiteral("Abbrechen"),
        [&m, id] { m.cancelDownload(id); }, card));
    card->content()->addLayout(row);
    if (e->seriesName) {
        auto *series = plainLabel(*e->seriesName, styleFont(11, 400), secondaryColor(d), card);
        series->setObjectName(QStringLiteral("cardSeries"));
        card->content()->addWidget(series);
    }
    card->content()->addSpacing(8);
    card->content()->addWidget(
        new ProgressBar(detail::progressFraction(e->receivedBytes, e->totalBytes), card));
    card->content()->addSpacing(5);
    auto *status = plainLabel(detail::statusLine(e->receivedBytes, e->totalBytes), styleFont(10.5, 400),
                              secondaryColor(d), card);
    status->setObjectName(QStringLiteral("statusLine"));
    card->content()->addWidget(status);
    return card;
}

QWidget *doneCard(DownloadManager &m, const std::shared_ptr<DownloadEntry> &e, bool d) {
    auto *card = new CardShell;
    card->setObjectName(QStringLiteral("doneCard"));
    card->setProperty("entryId", e->id);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new IconLabel(QStringLiteral("check_circle"), 20, systemGreen(d), card));
    row->addSpacing(10);
    auto *col = titleColumn(*e, card, d);
    if (e->seriesName) {
        auto *series = plainLabel(*e->seriesName, styleFont(11, 400), secondaryColor(d), card);
        series->setObjectName(QStringLiteral("cardSeries"));
        col->addWidget(series);
    }
    row->addLayout(col, 1);
    auto entry = e;
    const QString id = e->id;
    row->addWidget(glyphButton(
        QStringLiteral("play_circle"), 19, accent(), 26, QStringLiteral("Öffnen"),
        [&m, entry] { openFileOf(m, entry); }, card));
    row->addWidget(glyphButton(
        QStringLiteral("folder"), 18, accent(), 26, QStringLiteral("Ordner öffnen"),
        [&m, entry] { openDirectoryOf(m, entry); }, card));
    row->addWidget(glyphButton(
        QStringLiteral("clear"), 16, secondaryColor(d), 26, QStringLiteral("Entfernen"),
        [&m, id] { m.removeDownload(id); }, card));
    card->content()->addLayout(row);
    return card;
}

QWidget *failCard(DownloadManager &m, const std::shared_ptr<DownloadEntry> &e, bool d) {
    const bool cancelled = e->status == DownloadStatus::cancelled;
    auto *card = new CardShell;
    card->setObjectName(QStringLiteral("failCard"));
    card->setProperty("entryId", e->id);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    auto *glyph = new IconLabel(cancelled ? QStringLiteral("remove_circle") : QStringLiteral("error"), 20,
                                systemRed(d), card);
    glyph->setObjectName(QStringLiteral("failGlyph"));
    row->addWidget(glyph);
    row->addSpacing(10);
    auto *col = titleColumn(*e, card, d);
    auto *why = plainLabel(cancelled ? QStringLiteral("Abgebrochen") : QStringLiteral("Fehlgeschlagen"),
                           styleFont(11, 400), systemRed(d), card);
    why->setObjectName(QStringLiteral("failReason"));
    col->addWidget(why);
    row->addLayout(col, 1);
    const QString id = e->id;
    row->addWidget(glyphButton(
        QStringLiteral("clear"), 16, secondaryColor(d), 26, QStringLiteral("Entfernen"),
        [&m, id] { m.removeDownload(id); }, card));
    card->content()->addLayout(row);
    return card;
}

QLabel *sectionHeading(const QString &text, bool d) {
    QFont f = styleFont(11, 700);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto *l = plainLabel(text, f, secondaryColor(d), nullptr);
    l->setObjectName(QStringLiteral("sectionHeading"));
    l->setContentsMargins(2, 18, 0, 8);
    return l;
}

// The base folder in a tinted box with "Ändern…".
class FolderBanner : public QWidget {
public:
    FolderBanner(const QString &path, std::function<void()> onChange, bool d) {
        setObjectName(QStringLiteral("folderBanner"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(0);
        row->addWidget(new IconLabel(QStringLiteral("folder"), 15, secondaryColor(d), this));
        row->addSpacing(8);
        auto *label = oneLine(path, body(d), this);
        label->setObjectName(QStringLiteral("folderPath"));
        row->addWidget(label, 1);
        auto *change = secondaryBtn(QStringLiteral("Ändern\u2026"), std::move(onChange), this);
        QFont f = change->font();
        f.setPointSizeF(12 * 0.75);
        change->setFont(f);
        change->setStyleSheet(change->styleSheet() + QStringLiteral("QPushButton { font-size: 9pt; }"));
        row->addWidget(change);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const bool d = dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(lineColor(d), 1));
        p.setBrush(faintTint(d));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QString lastSegment(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

DownloadsView::DownloadsView(QWidget *parent)
    : DownloadsView(DownloadManager::instance(), parent) {}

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
    rebuild();
    listen(this, m_manager, [this] { scheduleRebuild(); });
    listen(this, brightnessChanged(), [this] { scheduleRebuild(); });
}

DownloadsView::~DownloadsView() = default;

QScrollArea *DownloadsView::scrollArea() const { return m_scroll; }

DownloadsView::Groups DownloadsView::group(const Entries &downloads) {
    Groups g;
    for (const auto &e : downloads) {
        if (!e) continue;
        switch (e->status) {
        case DownloadStatus::downloading:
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
    return QStringLiteral("Zielordner: ") + lastSegment(baseDir) + QStringLiteral("/Kirondo");
}

void DownloadsView::scheduleRebuild() {
    if (m_queued) return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_queued) rebuild();
    });
}

void DownloadsView::rebuildNow() {
    if (m_queued) rebuild();
}

void DownloadsView::rebuild() {
    m_queued = false;
    const Groups groups = group(m_manager.downloads());
    auto &m = m_manager;
    QList<QWidget *> actions{
        tBtn(QStringLiteral("folder"), QStringLiteral("Zielordner ändern"), [&m] { m.pickBaseDir(); })};
    if (!groups.finished.empty() || !groups.failed.empty())
        actions.append(
            tBtn(QStringLiteral("clear"), QStringLiteral("Liste leeren"), [&m] { m.clearFinished(); }));
    // Replacing widgets here is safe: rebuilds run from the event loop, never
    // inside the press of a button they remove.
    m_mac->setActions(actions);

    if (m_manager.downloads().empty()) {
        m_scroll = nullptr;
        m_mac->setBody(buildEmpty());
        return;
    }
    if (!m_scroll) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("downloadsScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        detail::applyThinScrollBar(scroll);
        auto *holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto *l = new QVBoxLayout(holder);
        l->setContentsMargins(20, 14, 20, 24);
        l->setSpacing(0);
        l->addStretch(1);
        scroll->setWidget(holder);
        m_scroll = scroll;
        m_mac->setBody(scroll);
    }
    // The holder stays, so the scroll position survives the rebuild.
    auto *holderLayout = static_cast<QVBoxLayout *>(m_scroll->widget()->layout());
    if (holderLayout->count() > 1) {
        auto *item = holderLayout->takeAt(0);
        if (auto *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    holderLayout->insertWidget(0, buildList(groups));
}

QWidget *DownloadsView::buildList(const Groups &g) {
    const bool d = dark();
    auto &m = m_manager;
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("downloadsList"));
    auto *col = new QVBoxLayout(list);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new FolderBanner(
        m_manager._resolvedBaseDir() + QStringLiteral("/Kirondo"), [&m] { m.pickBaseDir(); }, d));
    auto addGroup = [&](const char *heading, const Entries &entries, auto makeCard) {
        if (entries.empty()) return;
        col->addWidget(sectionHeading(QString::fromUtf8(heading) + QStringLiteral(" (") +
                                          QString::number(entries.size()) + QStringLiteral(")"),
                                      d));
        for (const auto &e : entries) {
            col->addWidget(makeCard(m, e, d));
            col->addSpacing(8);
        }
    };
    addGroup("AKTIV", g.active, activeCard);
    addGroup("ABGESCHLOSSEN", g.finished, doneCard);
    addGroup("FEHLGESCHLAGEN", g.failed, failCard);
    return list;
}

QWidget *DownloadsView::buildEmpty() {
    const bool d = dark();
    auto &m = m_manager;
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("downloadsEmpty"));
    auto *col = new QVBoxLayout(w);
    col->addStretch(1);
    col->addWidget(new IconLabel(QStringLiteral("arrow_circle_down"), 46, secondaryColor(d), w), 0,
                   Qt::AlignHCenter);
    col->addSpacing(14);
    auto *title = plainLabel(QStringLiteral("Noch keine Downloads"), title3(d).font, title3(d).color, w);
    title->setAlignment(Qt::AlignHCenter);
    col->addWidget(title);
    col->addSpacing(6);
    auto *hint = plainLabel(QStringLiteral("Öffne ein Video und wähle \u201EHerunterladen\"."), body(d).font,
                            secondaryColor(d), w);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setWordWrap(true);
    col->addWidget(hint);
    col->addSpacing(16);
    auto *folder = secondaryBtn(
        folderButtonText(m_manager._resolvedBaseDir()), [&m] { m.pickBaseDir(); }, w);
    folder->setObjectName(QStringLiteral("emptyFolderButton"));
    col->addWidget(folder, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return w;
}

} // namespace kirondo::ui
