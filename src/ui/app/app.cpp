#include "ui/app/app.h"

#include "core/download_manager.h"
#include "ui/app/boot.h"
#include "ui/theme/desktop_appearance.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/theme/toolkit_style.h"
#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace kirondo::ui {

KirondoMacApp::KirondoMacApp(QWidget *parent)
    : QWidget(parent) {
    // The appearance override: dark() answers with the user's choice (or the
    // desktop's for "System"), and the application palette follows it, so
    // every screen below sees the same brightness.
    applyAppPalette();
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_boot = new Boot(this);
    l->addWidget(m_boot);
}

App::App(QWidget *parent)
    : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_frame = new KirondoMacApp(this);
    l->addWidget(m_frame);
}

void prepareToolkit() {
    static bool done = false;
    if (done) return;
    done = true;
    // First, while the palette is still the desktop's own.
    DesktopAppearance::instance().start();
    // One look on every desktop; the palette supplies light and dark.
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new ToolkitStyle(fusion));
    applyAppPalette();
}

void prepareFontsAhead() {
    static bool done = false;
    if (done) return;
    done = true;
    // The font database guards itself with a lock; this only fills it (the
    // desktop's font configuration and list, and the icon font, which the
    // first screen after the boot screen draws with) on another core. The
    // program waits for the global pool before its application object goes.
    QThreadPool::globalInstance()->start([] {
        QFontDatabase::families();
        iconFontFamily();
    });
}

QCoro::Task<App *> runApp(QWidget *container) {
    QPointer<QWidget> host(container);
    prepareToolkit();
    co_await DownloadManager::instance().init();
    if (!host) co_return nullptr;
    if (!host->layout()) {
        auto *l = new QVBoxLayout(host);
        l->setContentsMargins(0, 0, 0, 0);
    }
    auto *app = new App(host);
    host->layout()->addWidget(app);
    app->show();
    co_return app;
}

} // namespace kirondo::ui
