#pragma once
#include "core/json.h"
#include "core/platform/services.h"

#include <optional>

namespace kirondo::platform {

// The preference store of the desktop: one JSON file
// ($XDG_CONFIG_HOME/Kirondo/preferences.json, else ~/.config/Kirondo/...)
// holding every value with its type:
//   {"grid_mode": {"type": "bool", "value": true}, "ts": {"type": "int", "value": 17}}
// The file is read on every access (it is small) and replaced atomically on
// every write, so a crash never leaves half a file. A file that cannot be read
// or is not such JSON makes reads fail; the next write starts afresh, since
// the old content is lost anyway.
class JsonPreferenceStore : public PreferenceStore {
public:
    // path: the file; none for the default location.
    explicit JsonPreferenceStore(std::optional<QString> path = std::nullopt);

    // The default file, or an empty text when the system names no config folder.
    static QString defaultPath();
    QString path() const { return m_path; }

    std::optional<QString> getString(const QString &key) override;
    std::optional<qint64> getInt(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    void setString(const QString &key, const QString &value) override;
    void setInt(const QString &key, qint64 value) override;
    void setBool(const QString &key, bool value) override;

    // Makes the next write fail after the new file was written but before it
    // replaces the old one, as a crash or full disk would.
    void failNextCommitForTesting() { m_failNextCommit = true; }

private:
    Json load() const; // the whole map; throws when unreadable (a missing file is empty)
    const Json *entry(const Json &all, const QString &key, const char *type) const;
    void store(const QString &key, Json typedValue);

    QString m_path;
    bool m_failNextCommit = false;
};

} // namespace kirondo::platform
