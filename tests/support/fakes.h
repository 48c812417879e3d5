#pragma once
// In-memory stand-ins for the desktop services, so tests can script answers
// and failures and check what the program asked for.
#include "core/platform/services.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kirondo::test {

class FakePreferenceStore : public platform::PreferenceStore {
public:
    using Value = std::variant<QString, qint64, bool>;
    struct Write {
        QString key;
        Value value;
        bool operator==(const Write &) const = default;
    };

    // Stored values; tests may seed them directly (no write is logged then).
    QMap<QString, Value> values;
    bool failAll = false;    // every read and write throws ("store unavailable")
    bool failReads = false;  // every read throws
    bool failWrites = false; // every write throws and stores nothing
    QSet<QString> failKeys;  // reads and writes of these keys throw

    // Every successful write, in order.
    const QList<Write> &writes() const { return m_writes; }
    QStringList writtenKeys() const;
    void clearWrites() { m_writes.clear(); }
    int reads() const { return m_reads; } // read attempts, failed ones included

    void put(const QString &key, Value v) { values.insert(key, std::move(v)); }
    bool contains(const QString &key) const { return values.contains(key); }

    std::optional<QString> getString(const QString &key) override;
    std::optional<qint64> getInt(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    void setString(const QString &key, const QString &value) override;
    void setInt(const QString &key, qint64 value) override;
    void setBool(const QString &key, bool value) override;

private:
    template <typename T> std::optional<T> read(const QString &key, const char *typeName);
    void write(const QString &key, Value v);

    QList<Write> m_writes;
    int m_reads = 0;
};

class FakeUrlOpener : public platform::UrlOpener {
public:
    QList<QUrl> opened; // every address asked for, also refused ones
    bool result = true; // what open() answers
    bool fail = false;  // open() throws
    bool open(const QUrl &url) override;
};

class FakeFolderChooser : public platform::FolderChooser {
public:
    std::optional<QString> answer; // nullopt: the user cancels
    bool fail = false;             // chooseFolder() throws
    QStringList initialFolders;    // the initial folder of every call
    // Runs inside chooseFolder, where a real dialog spins its own event loop.
    std::function<void()> whileOpen;
    std::optional<QString> chooseFolder(const QString &initialFolder) override;
    std::optional<QString> fileAnswer; // what chooseFile gives; nullopt: cancelled
    QStringList fileFilters;           // the name filter of every chooseFile call
    std::optional<QString> chooseFile(const QString &title, const QString &initialFolder,
                                      const QString &nameFilter) override;
};

class FakeShareSheet : public platform::ShareSheet {
public:
    QStringList texts; // every shared text
    bool fail = false;
    void share(const QString &text) override;
};

class FakeStoreReview : public platform::StoreReview {
public:
    bool available = true;
    bool failCheck = false;   // isAvailable() throws
    bool failRequest = false; // requestReview() throws
    int checks = 0;           // isAvailable() calls
    int requests = 0;         // successful requestReview() calls
    bool isAvailable() override;
    void requestReview() override;
};

class FakeStandardFolders : public platform::StandardFolders {
public:
    std::optional<QString> folder; // nullopt: the desktop names none
    bool fail = false;             // downloadsFolder() throws
    int calls = 0;
    std::optional<QString> downloadsFolder() override;
};

struct Fakes {
    std::shared_ptr<FakePreferenceStore> prefs;
    std::shared_ptr<FakeUrlOpener> urlOpener;
    std::shared_ptr<FakeFolderChooser> folderChooser;
    std::shared_ptr<FakeShareSheet> shareSheet;
    std::shared_ptr<FakeStoreReview> storeReview;
    std::shared_ptr<FakeStandardFolders> standardFolders;
};

// Fresh fakes for all six services, registered in the platform registry
// (replacing whatever was registered).
Fakes installFakes();
// Empties the registry: every service accessor throws afterwards.
void uninstallFakes();

} // namespace kirondo::test
