#include "host/desktop_services.h"

#include "core/platform/json_preference_store.h"
#include "core/platform/system_standard_folders.h"
#include "ui/controls/focus_ring.h"
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMenu>
#include <QTimer>

namespace kirondo::host {

bool DesktopUrlOpener::open(const QUrl &url) { return QDesktopServices::openUrl(url); }

std::optional<QString> DesktopFolderChooser::chooseFolder(const QString &initialFolder) {
    const QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                          QStringLiteral("Zielordner wählen"), initialFolder);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

std::optional<QString> DesktopFolderChooser::chooseFile(const QString &title, const QString &initialFolder,
                                                       const QString &nameFilter) {
    const QString file = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, initialFolder,
                                                      nameFilter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

QByteArray portalThemeFor(const QProcessEnvironment &env, bool portalPluginInstalled) {
    if (!portalPluginInstalled || !env.value(QStringLiteral("QT_QPA_PLATFORMTHEME")).isEmpty()) return {};
    // Only on a desktop: offscreen and the like have no one to show a dialog.
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland")))
        return {};
    if (env.value(QStringLiteral("DISPLAY")).isEmpty() && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return {};
    // Without a session bus there is no portal to ask.
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty() &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return {};
    // The portal's theme keeps the desktop's own theme for everything but the
    // dialogs, and falls back to it when the desktop has no file chooser portal.
    return QByteArrayLiteral("xdgdesktopportal");
}

bool portalThemeInstalled() {
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/platformthemes/libqxdgdesktopportal.so"));
}

QUrl mailtoUrl(const QString &text) {
    // Built by hand: QUrl would leave '&' and '+' in a query unencoded.
    const QByteArray body = QUrl::toPercentEncoding(text);
    return QUrl(QStringLiteral("mailto:?body=") + QString::fromLatin1(body), QUrl::StrictMode);
}

void MenuShareSheet::share(const QString &text) {
    QMenu menu(QApplication::activeWindow());
    QAction *copy = menu.addAction(QStringLiteral("Link kopieren"));
    QAction *mail = menu.addAction(QStringLiteral("Per E-Mail teilen"));
    // The menu opens below the control that asked (it has focus after a click
    // or a key), not wherever the pointer rests.
    QPoint at = QCursor::pos();
    if (QWidget *anchor = QApplication::focusWidget(); anchor && anchor->isVisible())
        at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    // Opened by key: the first entry is current, so arrows and Return work at
    // once and assistive technology hears an entry, not silence.
    if (ui::keyboardInput()) QTimer::singleShot(0, &menu, [&menu, copy] { menu.setActiveAction(copy); });
    QAction *chosen = menu.exec(at);
    if (chosen == copy)
        QGuiApplication::clipboard()->setText(text);
    else if (chosen == mail)
        QDesktopServices::openUrl(mailtoUrl(text));
}

void registerDesktopServices() {
    platform::setFolderChooser(std::make_shared<DesktopFolderChooser>());
    platform::setStoreReview(std::make_shared<NoStoreReview>());
    platform::setShareSheet(std::make_shared<MenuShareSheet>());
    platform::setPreferenceStore(std::make_shared<platform::JsonPreferenceStore>());
    platform::setUrlOpener(std::make_shared<DesktopUrlOpener>());
    platform::setStandardFolders(std::make_shared<platform::SystemStandardFolders>());
}

} // namespace kirondo::host
