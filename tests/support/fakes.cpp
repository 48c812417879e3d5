/*
 * Scripted replacements for the platform services, which record calls and return or throw what the
 * test's public fields dictate. installFakes() registers one shared set and returns it, so a test
 * changes the same objects the program reaches through the registry. uninstallFakes() clears the
 * registrations.
 */
#include "support/fakes.h"

#include "core/error.h"

namespace kirondo::test {

QStringList FakePreferenceStore::writtenKeys() const {
    QStringList keys;
    for (const auto &w : m_writes)
        keys << w.key;
    return keys;
}

template <typename T> std::optional<T> FakePreferenceStore::read(const QString &key, const char *typeName) {
    // Counted before the failure checks, so a read that throws still shows up in reads().
    ++m_reads;
    if (failAll || failReads || failKeys.contains(key))
        throw Error(QStringLiteral("preference store unavailable (reading %1)").arg(key));
    auto it = values.constFind(key);
    if (it == values.constEnd()) return std::nullopt;
    // The stored type must match exactly, with no conversion: a qint64 1 read through getBool()
    // throws, while a missing key gives nullopt.
    if (const T *v = std::get_if<T>(&*it)) return *v;
    throw Error(QStringLiteral("preference %1 is not of type %2").arg(key, QLatin1String(typeName)));
}

void FakePreferenceStore::write(const QString &key, Value v) {
    if (failAll || failWrites || failKeys.contains(key))
        throw Error(QStringLiteral("preference store refused writing %1").arg(key));
    // Copy into the map first, then move into the log; the other order would store a moved-from
    // value. Writing one key twice leaves one map entry but two log entries.
    values.insert(key, v);
    m_writes.append({key, std::move(v)});
}

std::optional<QString> FakePreferenceStore::getString(const QString &key) {
    return read<QString>(key, "string");
}
std::optional<qint64> FakePreferenceStore::getInt(const QString &key) { return read<qint64>(key, "int"); }
std::optional<bool> FakePreferenceStore::getBool(const QString &key) { return read<bool>(key, "bool"); }
void FakePreferenceStore::setString(const QString &key, const QString &value) { write(key, value); }
void FakePreferenceStore::setInt(const QString &key, qint64 value) { write(key, value); }
void FakePreferenceStore::setBool(const QString &key, bool value) { write(key, value); }

bool FakeUrlOpener::open(const QUrl &url) {
    // Recorded before the failure check, so a throwing call is logged too.
    opened.append(url);
    if (fail) throw Error(QStringLiteral("URL opener failed"));
    return result;
}

std::optional<QString> FakeFolderChooser::chooseFolder(const QString &initialFolder) {
    initialFolders.append(initialFolder);
    // Runs before fail and answer are read, so the callback can still change this call's outcome.
    if (whileOpen) whileOpen();
    if (fail) throw Error(QStringLiteral("folder chooser failed"));
    return answer;
}

std::optional<QString> FakeFolderChooser::chooseFile(const QString &, const QString &,
                                                    const QString &nameFilter) {
    fileFilters.append(nameFilter);
    if (whileOpen) whileOpen();
    if (fail) throw Error(QStringLiteral("file chooser failed"));
    return fileAnswer;
}

void FakeShareSheet::share(const QString &text) {
    // Thrown before the append, so texts holds successful shares only.
    if (fail) throw Error(QStringLiteral("share sheet failed"));
    texts.append(text);
}

bool FakeStoreReview::isAvailable() {
    ++checks;
    if (failCheck) throw Error(QStringLiteral("store review check failed"));
    return available;
}

void FakeStoreReview::requestReview() {
    // Unlike checks, which counts failed calls too, requests stays unchanged when this throws.
    if (failRequest) throw Error(QStringLiteral("store review request failed"));
    ++requests;
}

std::optional<QString> FakeStandardFolders::downloadsFolder() {
    ++calls;
    if (fail) throw Error(QStringLiteral("standard folder lookup failed"));
    return folder;
}

Fakes installFakes() {
    Fakes f{std::make_shared<FakePreferenceStore>(), std::make_shared<FakeUrlOpener>(),
            std::make_shared<FakeFolderChooser>(),   std::make_shared<FakeShareSheet>(),
            std::make_shared<FakeStoreReview>(),     std::make_shared<FakeStandardFolders>()};
    platform::setPreferenceStore(f.prefs);
    platform::setUrlOpener(f.urlOpener);
    platform::setFolderChooser(f.folderChooser);
    platform::setShareSheet(f.shareSheet);
    platform::setStoreReview(f.storeReview);
    platform::setStandardFolders(f.standardFolders);
    // The caller shares ownership with the registry, so recorded calls stay readable after
    // uninstallFakes().
    return f;
}

void uninstallFakes() {
    platform::setPreferenceStore(nullptr);
    platform::setUrlOpener(nullptr);
    platform::setFolderChooser(nullptr);
    platform::setShareSheet(nullptr);
    platform::setStoreReview(nullptr);
    platform::setStandardFolders(nullptr);
}

} // namespace kirondo::test
