#pragma once
// Desktop services the program registers at start and the tests replace with
// fakes. Every accessor throws kirondo::Error when nothing is registered, so
// callers treat a missing service like a failed one.
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace kirondo::platform {

// Per-user key-value store with text, integer and boolean values.
// Getters give nullopt for a missing key and throw kirondo::Error when the
// stored value has another type or the store cannot be read. Setters throw
// when the value cannot be stored.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> getString(const QString &key) = 0;
    virtual std::optional<qint64> getInt(const QString &key) = 0;
    virtual std::optional<bool> getBool(const QString &key) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void setBool(const QString &key, bool value) = 0;
};

// Opens a web address in the browser, or a file or folder in its default
// application. Returns false when the desktop refused.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
};

// Asks the user for a folder, or for a file to open; nullopt when the user
// cancelled.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    virtual std::optional<QString> chooseFolder(const QString &initialFolder) = 0;
    // nameFilter in the dialog's form: "Filmlisten (*.xz *.json)".
    virtual std::optional<QString> chooseFile(const QString &title, const QString &initialFolder,
                                              const QString &nameFilter) = 0;
};

// Offers one text to other applications.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual void share(const QString &text) = 0;
};

// The app store's rating prompt.
class StoreReview {
public:
    virtual ~StoreReview() = default;
    virtual bool isAvailable() = 0;
    virtual void requestReview() = 0;
};

// The user's standard Downloads folder; nullopt when the desktop names none.
class StandardFolders {
public:
    virtual ~StandardFolders() = default;
    virtual std::optional<QString> downloadsFolder() = 0;
};

// Registry. Register with a shared pointer; nullptr unregisters.
void setPreferenceStore(std::shared_ptr<PreferenceStore> s);
void setUrlOpener(std::shared_ptr<UrlOpener> s);
void setFolderChooser(std::shared_ptr<FolderChooser> s);
void setShareSheet(std::shared_ptr<ShareSheet> s);
void setStoreReview(std::shared_ptr<StoreReview> s);
void setStandardFolders(std::shared_ptr<StandardFolders> s);

PreferenceStore &preferenceStore();
UrlOpener &urlOpener();
FolderChooser &folderChooser();
ShareSheet &shareSheet();
StoreReview &storeReview();
StandardFolders &standardFolders();

} // namespace kirondo::platform
