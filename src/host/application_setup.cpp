#include "host/application_setup.h"

#include "host/app_identity.h"
#include "host/main_window.h"
#include "host/toolkit_translations.h"
#include "ui/app/app.h"
#include "ui/app/warm_up.h"
#include <QApplication>
#include <QNetworkProxyFactory>
#include <QThreadPool>
#include <future>
#include <memory>

namespace kirondo::host {

namespace {
// The logo's pictures, drawn on a worker while the window is set up.
std::future<QList<QImage>> g_logo;
} // namespace

void prepareApplication(QApplication &app) {
    ui::prepareFontsAhead();
    setApplicationNames();
    // The window icon's pictures are drawn on a worker while the window is
    // set up (the main thread waits for the session bus there); the icon is
    // set with the window (showMainWindow).
    auto drawn = std::make_shared<std::promise<QList<QImage>>>();
    g_logo = drawn->get_future();
    QThreadPool::globalInstance()->start([drawn] { drawn->set_value(logoImages()); });
    ui::WarmUp::addLateStep([] { applyThemeWindowIcon(); });
    installToolkitTranslations(app);
    // The content service client takes the desktop's (and the environment's)
    // proxies, as the downloads do.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void showMainWindow(MainWindow &window) {
    window.applyFirstSize();
    // The drawn logo, which the installed icon files are drawn from, becomes
    // the program's icon once the native window exists: set before, the
    // 90,000 pixels of its sizes would go to the X server twice as the window
    // is created (from the window system integration and again from the
    // widget). The theme's icon replaces it once the first screen is out
    // (applyThemeWindowIcon), since finding it reads the theme's index.
    window.createNativeWindow();
    QApplication::setWindowIcon(g_logo.valid() ? iconFrom(g_logo.get()) : logoIcon());
    g_logo = {};
    window.show();
}

} // namespace kirondo::host
