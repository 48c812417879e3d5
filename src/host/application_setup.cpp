#include "host/application_setup.h"

#include "host/app_identity.h"
#include "host/toolkit_translations.h"
#include "ui/app/app.h"
#include "ui/app/warm_up.h"
#include <QApplication>
#include <QNetworkProxyFactory>

namespace kirondo::host {

void prepareApplication(QApplication &app) {
    ui::prepareFontsAhead();
    setApplicationIdentity();
    ui::WarmUp::addLateStep([] { applyThemeWindowIcon(); });
    installToolkitTranslations(app);
    // The content service client takes the desktop's (and the environment's)
    // proxies, as the downloads do.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

} // namespace kirondo::host
