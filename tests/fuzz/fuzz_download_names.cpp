// Download file naming: whatever the title, series name and address, the file
// lies in its series folder right below "<base>/Kirondo", every name is a real
// one (not empty, not "." or "..") and fits the 255-byte limit of a name.
#include "core/download_manager.h"
#include "core/download_manager_p.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>

using namespace kirondo;

namespace {

const QString kBase = QStringLiteral("/srv/fuzz/home/Downloads");

void checkName(const QString &name, const QString &path) {
    FUZZ_CHECK(!name.isEmpty() && name != u"." && name != u"..", path);
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(QChar(0)), path);
    FUZZ_CHECK(QFile::encodeName(name).size() <= 255, path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        // The base folder when nothing else names one.
        qputenv("HOME", "/srv/fuzz/home");
        return true;
    }();
    (void)ready;
    static DownloadManager manager;

    const QList<QByteArray> parts = fuzz::pieces(fuzz::bytes(data, size));
    const QString title = fuzz::text(parts.value(0));
    const std::optional<QString> series =
        parts.size() > 1 && !parts[1].isEmpty() ? std::optional(fuzz::text(parts[1])) : std::nullopt;
    const QString address = QString::fromUtf8(parts.value(2));

    const QString clean = detail::sanitizeFileName(title);
    FUZZ_CHECK(!clean.isEmpty() && clean != u"." && clean != u".." && clean.size() <= 200, clean);
    FUZZ_CHECK(!clean.contains(u'/') && !clean.contains(u'\\'), clean);
    const QString ext = detail::videoExt(address);
    static const QStringList known = {".mp4", ".webm", ".mkv", ".mov", ".avi", ".ts", ".m4v"};
    FUZZ_CHECK(known.contains(ext), ext);

    const QString path = manager._buildSavePath(title, series, address);
    const QString prefix = kBase + QStringLiteral("/Kirondo/");
    FUZZ_CHECK(path.startsWith(prefix), path);
    FUZZ_CHECK(QDir::cleanPath(path) == path, path);
    const QStringList segments = path.mid(prefix.size()).split(u'/');
    FUZZ_CHECK(segments.size() == 2, path);
    for (const QString &s : segments)
        checkName(s, path);
    FUZZ_CHECK(segments[1].endsWith(ext), path);
    return 0;
}
