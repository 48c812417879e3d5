/*
 * Holds one registered implementation for each service interface and hands it out by reference.
 * Setters and accessors meet in a static pointer chosen by the interface type, so registration has
 * to come before the first access.
 */
#include "core/platform/services.h"

#include "core/error.h"

namespace kirondo::platform {
namespace {
// Each T gets its own static pointer, empty until a setter fills it.
template <typename T>
std::shared_ptr<T> &slot() {
    static std::shared_ptr<T> s;
    return s;
}
// The reference does not share ownership: registering another service or nullptr may destroy the
// old one, so fetch it anew for each use.
template <typename T>
T &get(const char *name) {
    auto &s = slot<T>();
    if (!s) throw Error(QStringLiteral("service not available: %1").arg(QLatin1String(name)));
    return *s;
}
} // namespace

void setPreferenceStore(std::shared_ptr<PreferenceStore> s) { slot<PreferenceStore>() = std::move(s); }
void setUrlOpener(std::shared_ptr<UrlOpener> s) { slot<UrlOpener>() = std::move(s); }
void setFolderChooser(std::shared_ptr<FolderChooser> s) { slot<FolderChooser>() = std::move(s); }
void setShareSheet(std::shared_ptr<ShareSheet> s) { slot<ShareSheet>() = std::move(s); }
void setStoreReview(std::shared_ptr<StoreReview> s) { slot<StoreReview>() = std::move(s); }
void setStandardFolders(std::shared_ptr<StandardFolders> s) { slot<StandardFolders>() = std::move(s); }

PreferenceStore &preferenceStore() { return get<PreferenceStore>("preference store"); }
UrlOpener &urlOpener() { return get<UrlOpener>("URL opener"); }
FolderChooser &folderChooser() { return get<FolderChooser>("folder chooser"); }
ShareSheet &shareSheet() { return get<ShareSheet>("share sheet"); }
StoreReview &storeReview() { return get<StoreReview>("store review"); }
StandardFolders &standardFolders() { return get<StandardFolders>("standard folders"); }

} // namespace kirondo::platform
