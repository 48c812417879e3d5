#pragma once
#include "core/platform/services.h"
#include "wire/json.h"

#include <memory>
#include <optional>

namespace kirondo::platform {

// The preference store of the desktop: one JSON file
// ($XDG_CONFIG_HOME/Kirondo/preferences.json, else ~/.config/Kirondo/...)
// holding every value with its type:
//   {"grid_mode": {"type": "bool", "value": true}, "ts": {"type": "int", "value": 17}}
//
// Reads go to the file on every access (it is small), seen through the writes
// still waiting. Writes return at once and reach the disk on a worker thread of
// the store, in the order of the calls, so a slow disk never holds up the
// window. Each write takes the file's lock (preferences.json.lock), reads the
// file afresh, changes its keys and replaces the file atomically: a crash never
// leaves half a file, and two running programs keep each other's keys.
// A file that cannot be read, or is too big to be ours, is never replaced (the
// write fails); only a file that is no such JSON at all is, and its damaged
// content is kept beside it as preferences.json.bad.
class JsonPreferenceStore : public PreferenceStore {
public:
    // path: the file; none for the default location.
    explicit JsonPreferenceStore(std::optional<QString> path = std::nullopt);
    // Waits until every write asked for is done.
    ~JsonPreferenceStore() override;

    // The default file, or an empty text when the system names no config folder.
    static QString defaultPath();
    QString path() const { return m_path; }

    std::optional<QString> getString(const QString &key) override;
    std::optional<qint64> getInt(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    // Throw only when the store has no location; a write that fails on the
    // disk later is dropped (waitForWrites tells of it).
    void setString(const QString &key, const QString &value) override;
    void setInt(const QString &key, qint64 value) override;
    void setBool(const QString &key, bool value) override;

    // Blocks until every write asked for so far is done; throws kirondo::Error
    // with the first failure since the last call.
    void waitForWrites();

    // Makes the next write fail after the new file was written but before it
    // replaces the old one, as a crash or full disk would.
    void failNextCommitForTesting();
    // How long a write waits for another program's lock (default 10 s).
    void setLockTimeoutMsForTesting(int ms);

private:
    struct Writer;

    Json load() const; // the whole map; throws when unreadable (a missing file is empty)
    Json view() const; // load() with the waiting writes applied
    const Json *entry(const Json &all, const QString &key, const char *type) const;
    void store(const QString &key, Json typedValue);

    QString m_path;
    std::unique_ptr<Writer> m_writer;
};

} // namespace kirondo::platform
