#include "core/platform/system_standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kirondo::platform {

std::optional<QString> SystemStandardFolders::downloadsFolder() {
    // Without a home folder the toolkit builds its answer on "/" ("//Downloads"):
    // name none, so the caller's own fallback applies.
    if (qEnvironmentVariable("HOME").trimmed().isEmpty()) return std::nullopt;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.trimmed().isEmpty()) return std::nullopt;
    const QString clean = QDir::cleanPath(path);
    if (clean == QDir::cleanPath(QDir::homePath()) || clean == QLatin1String("/")) return std::nullopt;
    return clean;
}

} // namespace kirondo::platform
