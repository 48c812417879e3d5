#include "ui/app/boot.h"

#include "core/ads.h"
#include "core/cache.h"
#include "core/download_manager.h"
#include "core/review_helper.h"
#include "ui/controls/app_error.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/controls/loading.h"
#include "ui/shell/shell.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace kirondo::ui {

Boot::Loads Boot::Loads::standard() {
    return {[] { return Cache::init(); }, [] { return Ads::loadCfg(); },
            [] { return DownloadManager::instance().init(); }, [] { return loadPrefs(); },
            [] { return ReviewHelper::maybeRequestReview(); }};
}

Boot::Boot(QWidget *parent, Loads loads)
    : QWidget(parent)
    , m_loads(std::move(loads)) {
    setAutoFillBackground(true);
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
    col->addWidget(new Spinner(10, m_loadingView), 0, Qt::AlignHCenter);
    col->addStretch(1);
    m_stack->addWidget(m_loadingView);

    m_errorView = new AppError(
        QStringLiteral("Keine Verbindung zum Server"), [this] { init(); }, this);
    m_stack->addWidget(m_errorView);

    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
    // Started once the view is set up, not waited for.
    QTimer::singleShot(0, this, [this] { init(); });
}

int Boot::shownView() const { return m_stack->currentIndex(); }

void Boot::restyle() {
    const bool d = dark();
    QPalette p = palette();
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
    } else {
        m_stack->setCurrentWidget(m_failed ? m_errorView : m_loadingView);
    }
    Q_EMIT stateChanged();
}

QCoro::Task<> Boot::init() {
    QPointer<Boot> self(this);
    m_failed = false;
    rebuild();
    try {
        // All four start before any is waited for; each absorbs its own failures.
        auto cache = m_loads.cache();
        auto ads = m_loads.ads();
        auto downloads = m_loads.downloads();
        auto prefs = m_loads.prefs();
        co_await cache;
        co_await ads;
        co_await downloads;
        co_await prefs;
        if (!self) co_return;
        m_ready = true;
        rebuild();
        // Not waited for: nothing it does reaches this screen.
        m_loads.review();
    } catch (const std::exception &) {
        if (self && !m_ready) {
            m_failed = true;
            rebuild();
        }
    }
}

} // namespace kirondo::ui
