// The preference file: any bytes on disk. Reads fail cleanly or give values of
// the asked type; a write keeps every key of a readable file, replaces only a
// damaged one and keeps that one's bytes beside it.
#include "core/error.h"
#include "core/json_read.h"
#include "core/platform/json_preference_store.h"
#include "fuzz_support.h"
#include "wire/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kirondo;
using platform::JsonPreferenceStore;

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file as the store reads it: an object, or nothing when damaged.
std::optional<Json> parsed(const QByteArray &b) {
    try {
        Json v = readJson(std::string_view(b.constData(), std::size_t(b.size())));
        if (v.is_object()) return v;
    } catch (const Error &) {
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir dir; // one folder for the whole run
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".bad"));
    const QByteArray content = fuzz::bytes(data, size);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write(content);
    }
    const std::optional<Json> before = parsed(content);

    JsonPreferenceStore store(path);
    for (const char *key : {"app_theme", "grid_mode", "ts", "ch", "launch_count", ""}) {
        const QString k = QString::fromLatin1(key);
        try {
            store.getString(k);
        } catch (const Error &) {
        }
        try {
            store.getInt(k);
        } catch (const Error &) {
        }
        try {
            store.getBool(k);
        } catch (const Error &) {
        }
    }
    // A key named by the input itself, when it reads as an object.
    if (before)
        for (const auto &[key, value] : before->items()) {
            try {
                store.getString(QString::fromStdString(key));
            } catch (const Error &) {
            }
            break;
        }

    store.setInt(QStringLiteral("launch_count"), 7);
    bool failed = false;
    try {
        store.waitForWrites();
    } catch (const Error &) {
        failed = true;
    }
    FUZZ_CHECK(!failed); // a file that fits is always readable or damaged, never in the way

    const std::optional<Json> after = parsed(readAll(path));
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK((*after)["launch_count"] == Json::parse(R"({"type":"int","value":7})"));
    if (before) {
        // Every other key is kept as it was.
        for (const auto &[key, value] : before->items())
            if (key != "launch_count") FUZZ_CHECK(after->contains(key) && (*after)[key] == value);
        FUZZ_CHECK(!QFile::exists(path + QStringLiteral(".bad")));
    } else {
        FUZZ_CHECK(after->size() == 1);
        FUZZ_CHECK(readAll(path + QStringLiteral(".bad")) == content);
    }
    return 0;
}
