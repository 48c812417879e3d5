#include "ui/app/boot.h"

#include "core/ads.h"
#include "core/cache.h"
#include "core/download_manager.h"
#include "core/error.h"
#include "core/local_service.h"
#include "core/platform/services.h"
#include "core/review_helper.h"
#include "ui/app/list_problem.h"
#include "ui/app/warm_up.h"
#include "ui/controls/app_error.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/controls/loading.h"
#include "ui/shell/shell.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <qcoro/qcorosignal.h>

namespace kirondo::ui {
namespace {

// Groups digits the German way whatever the system's locale is: 1234567 becomes "1.234.567".
QString count(qint64 n) { return QLocale(QLocale::German, QLocale::Germany).toString(n); }

// Whole megabytes (10^6 bytes), as download sizes are usually told.
QString megabytes(qint64 bytes) { return count((bytes + 500'000) / 1'000'000); }

// One line of progress: a text above a thin bar.
QWidget *progressRow(QLabel **text, QProgressBar **bar, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *l = new QVBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    *text = new QLabel(row);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setAlignment(Qt::AlignCenter);
    l->addWidget(*text);
    *bar = new QProgressBar(row);
    (*bar)->setTextVisible(false);
    (*bar)->setFixedSize(320, 6);
    l->addWidget(*bar, 0, Qt::AlignHCenter);
    row->hide();
    return row;
}

// Entries to read in all; the estimate can fall behind what is read near the end.
qint64 readingTotal(const LocalServiceStatus &s) {
    // With an estimate of 700,000 and 700,250 entries read this gives 700,250, so the line never
    // tells of more entries read than there are. The -1 for a missing estimate is what setBar()
    // and progressLines() take as "no total".
    return s.readEstimate > 0 ? std::max(s.readEstimate, s.readEntries) : -1;
}

void setBar(QProgressBar *bar, qint64 done, qint64 total) {
    if (total <= 0) {
        bar->setRange(0, 0); // no total known: the bar runs to and fro
        return;
    }
    // Per mille: the bar's range is an int.
    bar->setRange(0, 1000);
    // Multiplied before the integer division, which would otherwise give 0 until the end: 50 of
    // 200 gives 250. The clamp keeps a count beyond its total at a full bar.
    bar->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
}

} // namespace

// Each load is a function, so building the set starts nothing; init() decides when each one runs.
Boot::Loads Boot::Loads::standard() {
    return {[] { return Cache::init(); }, [] { return Ads::loadCfg(); },
            [] { return DownloadManager::instance().init(); }, [] { return loadPrefs(); },
            [] { return ReviewHelper::maybeRequestReview(); }};
}

Boot::Boot(QWidget *parent, Loads loads, LocalService *service)
    : QWidget(parent)
    , m_loads(std::move(loads))
    , m_service(service ? service : LocalService::current()) {
    // No fill of its own: the window below is filled with the same colour
    // (the application palette's), and a window of its own is filled anyway.
    m_stack = new QStackedLayout(this);

    m_loadingView = new QWidget(this);
    auto *col = new QVBoxLayout(m_loadingView);
    col->setSpacing(0);
    col->addStretch(1);
    m_logo = new KirondoLogo(84, textColor(dark()), m_loadingView);
    col->addWidget(m_logo, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    m_title = new QLabel(QStringLiteral("Kirondo"), m_loadingView);
    m_title->setTextFormat(Qt::PlainText);
    col->addWidget(m_title, 0, Qt::AlignHCenter);
    col->addSpacing(6);
    m_subtitle = new QLabel(QStringLiteral("Suchmaschine für Mediatheken"), m_loadingView);
    m_subtitle->setTextFormat(Qt::PlainText);
    col->addWidget(m_subtitle, 0, Qt::AlignHCenter);
    col->addSpacing(28);
    m_spinner = new Spinner(10, m_loadingView);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_downloadRow = progressRow(&m_downloadText, &m_downloadBar, m_loadingView);
    col->addWidget(m_downloadRow, 0, Qt::AlignHCenter);
    col->addSpacing(14);
    m_readingRow = progressRow(&m_readingText, &m_readingBar, m_loadingView);
    col->addWidget(m_readingRow, 0, Qt::AlignHCenter);
    col->addStretch(1);
    m_stack->addWidget(m_loadingView);

    // The error and no-list panels are built when first needed: the stack
    // measures every page it holds before the first frame.

    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
    if (m_service) connect(m_service, &LocalService::statusChanged, this, [this] { showProgress(); });
    // Started once the view is set up, not waited for: the loads' requests
    // go out before the window's first frame, so a quick answer can bring the
    // shell up before the boot screen was ever drawn.
    init();
}

QWidget *Boot::errorView() {
    if (!m_errorView) {
        m_errorView = new AppError(
            QStringLiteral("Keine Verbindung zum Server"), [this] { init(); }, this);
        m_stack->addWidget(m_errorView);
    }
    return m_errorView;
}

ListProblem *Boot::listProblem() {
    if (!m_problemView) {
        m_problemView = new ListProblem([this] { retryList(); }, [this] { pickListFile(); }, this);
        m_stack->addWidget(m_problemView);
    }
    return m_problemView;
}

int Boot::shownView() const {
    QWidget *w = m_stack->currentWidget();
    if (m_errorView && w == m_errorView) return 1;
    if (m_shell && w == m_shell) return 2;
    if (m_problemView && w == m_problemView) return 3;
    return 0;
}

// isHidden() tells the row's own state, as showProgress() set it, so the answer holds even while
// the window itself is not on screen.
QString Boot::downloadLine() const { return m_downloadRow->isHidden() ? QString() : m_downloadText->text(); }
QString Boot::readingLine() const { return m_readingRow->isHidden() ? QString() : m_readingText->text(); }

// Both lines can be filled at once, since a list may be read while it is still being downloaded.
// Example: 52,400,000 of 210,000,000 bytes reads "52 von 210 MB". Both stay empty as soon as an
// index is served.
ProgressLines progressLines(const LocalServiceStatus &s) {
    ProgressLines lines;
    if (!s.known || s.serving || s.state != QLatin1String("importing")) return lines;
    if (s.downloading && s.downloadFinished)
        lines.download = QStringLiteral("Filmliste geladen (%1 MB)").arg(megabytes(s.downloadDone));
    else if (s.downloading)
        lines.download = s.downloadTotal > 0 ? QStringLiteral("Filmliste wird geladen … %1 von %2 MB")
                                                   .arg(megabytes(s.downloadDone), megabytes(s.downloadTotal))
                                             : QStringLiteral("Filmliste wird geladen … %1 MB")
                                                   .arg(megabytes(s.downloadDone));
    if (s.reading) {
        const qint64 total = readingTotal(s);
        lines.reading = total > 0 ? QStringLiteral("Filmliste wird eingelesen … %1 von %2 Einträgen")
                                        .arg(count(s.readEntries), count(total))
                                  : QStringLiteral("Filmliste wird eingelesen … %1 Einträge")
                                        .arg(count(s.readEntries));
    }
    return lines;
}

void Boot::showProgress() {
    if (!m_service) return;
    const LocalServiceStatus &s = m_service->status();
    const ProgressLines lines = progressLines(s);
    if (!lines.download.isEmpty()) {
        m_downloadText->setText(lines.download);
        setBar(m_downloadBar, s.downloadDone, s.downloadTotal);
    }
    if (!lines.reading.isEmpty()) {
        m_readingText->setText(lines.reading);
        setBar(m_readingBar, s.readEntries, readingTotal(s));
    }
    m_downloadRow->setVisible(!lines.download.isEmpty());
    m_readingRow->setVisible(!lines.reading.isEmpty());
    // The spinner stands in whenever neither row has something to tell.
    m_spinner->setVisible(lines.download.isEmpty() && lines.reading.isEmpty());
}

void Boot::retryList() {
    if (!m_service) return;
    // The service comes first: init() looks at its status at once and would return to the problem
    // page on a failure still standing there.
    m_service->start();
    init();
}

void Boot::pickListFile() {
    if (!m_service) return;
    std::optional<QString> file;
    try {
        file = platform::folderChooser().chooseFile(QStringLiteral("Filmliste aus Datei"), QDir::homePath(),
                                                    QStringLiteral("Filmlisten (*.xz *.json);;Alle Dateien (*)"));
    } catch (...) {
        logCaught("choosing a film list file");
        return;
    }
    if (!file || file->isEmpty()) return;
    m_service->restart({*file});
    init();
}

void Boot::paintEvent(QPaintEvent *e) {
    QWidget::paintEvent(e);
    // Once the boot screen's first frame is out, prepare what the shell will
    // need while the loads wait for the network. A first frame that already
    // shows what follows the boot screen needs none of it.
    if (!WarmUp::started() && m_stack->currentWidget() == m_loadingView)
        QTimer::singleShot(0, this, [] { WarmUp::start(); });
}

void Boot::restyle() {
    const bool d = dark();
    QPalette p = palette();
    // The constructor's autoFillBackground paints the widget with this palette role.
    p.setColor(QPalette::Window, backgroundColor(d));
    setPalette(p);
    m_logo->setColor(textColor(d));
    m_title->setStyleSheet(css(largeTitle(d)));
    TextStyle sub = body(d);
    sub.color = secondaryColor(d);
    m_subtitle->setStyleSheet(css(sub));
}

void Boot::rebuild() {
    if (m_ready) {
        if (!m_shell) {
            m_shell = new Shell(this);
            m_stack->addWidget(m_shell);
        }
        m_stack->setCurrentWidget(m_shell);
    } else if (m_noList) {
        m_stack->setCurrentWidget(listProblem());
    } else {
        m_stack->setCurrentWidget(m_failed ? errorView() : m_loadingView);
    }
    if (m_stack->currentWidget() != m_loadingView) WarmUp::startLateAfterPaintOf(m_stack->currentWidget());
    Q_EMIT stateChanged();
}

QCoro::Task<> Boot::init() {
    QPointer<Boot> self(this);
    // A run already waiting for the service goes on with the new state.
    if (m_running) co_return;
    m_failed = false;
    m_noList = false;
    rebuild();
    showProgress();
    // The program's own service first has to serve a film list; an index
    // from an earlier run serves at once. A first import takes a while: the
    // person's appearance applies to the boot screen meanwhile.
    std::optional<QCoro::Task<>> earlyPrefs;
    if (m_service && !m_service->status().serving) earlyPrefs.emplace(m_loads.prefs());
    m_running = true;
    while (m_service && !m_service->status().serving) {
        const LocalServiceStatus &s = m_service->status();
        if (!m_service->endMessage().isEmpty() || s.failedWithoutIndex()) {
            const QString ended = m_service->endMessage();
            listProblem()->setMessage(listProblemMessage(s, ended),
                                      ended.isEmpty() && s.errorKind == QLatin1String("network"));
            m_noList = true;
            m_running = false;
            rebuild();
            // "Erneut versuchen" or a list from a file starts the service
            // anew and this run again.
            co_return;
        }
        co_await qCoro(m_service.get(), &LocalService::statusChanged);
        if (!self) co_return;
    }
    m_running = false;
    try {
        // All four start before any is waited for; each absorbs its own failures.
        auto cache = m_loads.cache();
        auto ads = m_loads.ads();
        auto downloads = m_loads.downloads();
        auto prefs = earlyPrefs ? std::move(*earlyPrefs) : m_loads.prefs();
        co_await cache;
        co_await ads;
        co_await downloads;
        co_await prefs;
        if (!self) co_return;
        m_ready = true;
        rebuild();
        // Not waited for: nothing it does reaches this screen.
        m_loads.review();
    } catch (...) {
        logCaught("the start-up loads");
        if (self && !m_ready) {
            m_failed = true;
            rebuild();
        }
    }
}

} // namespace kirondo::ui
