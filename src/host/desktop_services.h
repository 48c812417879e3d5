#pragma once
// The desktop's side of the platform services on Linux.
#include "core/platform/services.h"
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace kirondo::host {

// Opens addresses with the desktop's default application.
class DesktopUrlOpener : public platform::UrlOpener {
public:
    bool open(const QUrl &url) override;
};

// The toolkit's folder dialog.
class DesktopFolderChooser : public platform::FolderChooser {
public:
    std::optional<QString> chooseFolder(const QString &initialFolder) override;
    std::optional<QString> chooseFile(const QString &title, const QString &initialFolder,
                                      const QString &nameFilter) override;
};

// A small menu at the pointer: "Link kopieren" and "Per E-Mail teilen".
class MenuShareSheet : public platform::ShareSheet {
public:
    void share(const QString &text) override;
};

// Linux has no app store prompt.
class NoStoreReview : public platform::StoreReview {
public:
    bool isAvailable() override { return false; }
    void requestReview() override {}
};

// mailto: address with the text as the message body, percent-encoded.
QUrl mailtoUrl(const QString &text);

// The platform theme that makes the folder chooser the desktop's own: the
// desktop portal's, when its theme plugin is installed, a session bus is there
// and nobody chose a theme. Empty: leave the toolkit's choice alone. Read
// before the application object exists, from the environment and the plugin
// folder.
QByteArray portalThemeFor(const QProcessEnvironment &env, bool portalPluginInstalled);
bool portalThemeInstalled();

// Registers every desktop service: the JSON preference store in the user's
// configuration folder, the system's standard folders and the ones above.
void registerDesktopServices();

} // namespace kirondo::host
