#include "core/platform/json_preference_store.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <limits>

namespace kirondo::platform {
namespace {

// Far above anything the program stores; a bigger file is not ours.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

Error unavailable(const QString &path, const QString &why) {
    return Error(QStringLiteral("preference store unavailable: %1 %2").arg(path, why));
}

bool hasType(const Json &value, const char *type) {
    const std::string t = type;
    if (t == "string") return value.is_string();
    if (t == "bool") return value.is_boolean();
    if (t == "int")
        return value.is_number_integer() &&
               (!value.is_number_unsigned() ||
                value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
    return false;
}

Json typed(const char *type, Json value) {
    Json e = Json::object();
    e["type"] = type;
    e["value"] = std::move(value);
    return e;
}

} // namespace

JsonPreferenceStore::JsonPreferenceStore(std::optional<QString> path)
    : m_path(path ? *path : defaultPath()) {}

QString JsonPreferenceStore::defaultPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return {};
    return config + QStringLiteral("/Kirondo/preferences.json");
}

Json JsonPreferenceStore::load() const {
    if (m_path.isEmpty())
        throw unavailable(QStringLiteral("(no config folder)"), QStringLiteral("has no location"));
    QFile f(m_path);
    if (!f.exists()) return Json::object();
    if (!f.open(QIODevice::ReadOnly))
        throw unavailable(m_path, QStringLiteral("cannot be read: ") + f.errorString());
    if (f.size() > kMaxFileBytes) throw unavailable(m_path, QStringLiteral("is too big"));
    const QByteArray bytes = f.read(kMaxFileBytes + 1);
    if (f.error() != QFileDevice::NoError)
        throw unavailable(m_path, QStringLiteral("cannot be read: ") + f.errorString());
    Json all = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (all.is_discarded() || !all.is_object()) throw unavailable(m_path, QStringLiteral("is damaged"));
    return all;
}

const Json *JsonPreferenceStore::entry(const Json &all, const QString &key, const char *type) const {
    const auto it = all.find(key.toStdString());
    if (it == all.end()) return nullptr;
    const Json &e = *it;
    if (!e.is_object() || !e.contains("type") || !e.contains("value") || !e["type"].is_string() ||
        e["type"].get<std::string>() != type || !hasType(e["value"], type))
        throw Error(QStringLiteral("preference %1 is not stored as %2").arg(key, QLatin1String(type)));
    return &e["value"];
}

std::optional<QString> JsonPreferenceStore::getString(const QString &key) {
    const Json all = load();
    const Json *v = entry(all, key, "string");
    if (!v) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<qint64> JsonPreferenceStore::getInt(const QString &key) {
    const Json all = load();
    const Json *v = entry(all, key, "int");
    if (!v) return std::nullopt;
    return v->get<qint64>();
}

std::optional<bool> JsonPreferenceStore::getBool(const QString &key) {
    const Json all = load();
    const Json *v = entry(all, key, "bool");
    if (!v) return std::nullopt;
    return v->get<bool>();
}

void JsonPreferenceStore::setString(const QString &key, const QString &value) {
    store(key, typed("string", value.toStdString()));
}
void JsonPreferenceStore::setInt(const QString &key, qint64 value) { store(key, typed("int", value)); }
void JsonPreferenceStore::setBool(const QString &key, bool value) { store(key, typed("bool", value)); }

void JsonPreferenceStore::store(const QString &key, Json typedValue) {
    Json all;
    try {
        all = load();
    } catch (const Error &) {
        // Unreadable or damaged: its values are lost either way; start afresh
        // rather than refuse every write from now on.
        all = Json::object();
    }
    all[key.toStdString()] = std::move(typedValue);
    QByteArray bytes;
    try {
        bytes = QByteArray::fromStdString(all.dump(2)) + '\n';
    } catch (const Json::exception &e) {
        throw Error(
            QStringLiteral("preference %1 cannot be stored: %2").arg(key, QString::fromUtf8(e.what())));
    }

    if (m_path.isEmpty())
        throw unavailable(QStringLiteral("(no config folder)"), QStringLiteral("has no location"));
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir)) throw Error(QStringLiteral("cannot create the folder %1").arg(dir));
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("cannot write %1: %2").arg(m_path, f.errorString()));
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        throw Error(QStringLiteral("cannot write %1: %2").arg(m_path, f.errorString()));
    }
    if (m_failNextCommit) {
        m_failNextCommit = false;
        f.cancelWriting();
    }
    if (!f.commit()) throw Error(QStringLiteral("cannot write %1: %2").arg(m_path, f.errorString()));
}

} // namespace kirondo::platform
