#pragma once
// Shared pieces of the fuzz programs: a check that stops the run with a
// message, and ways to turn the fuzzer's bytes into text.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                   \
            kirondo::fuzz::describe(__VA_ARGS__);                                                            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace kirondo::fuzz {

inline void describe() {}
inline void describe(const QString &what) { std::fprintf(stderr, "  %s\n", qUtf8Printable(what)); }
inline void describe(const QString &what, const QString &more) {
    describe(what);
    describe(more);
}

inline QByteArray bytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Text from the bytes: UTF-8 when the first byte is even, otherwise raw UTF-16
// code units, so that lone surrogates and every other code unit come up too.
inline QString text(const QByteArray &b) {
    if (b.isEmpty()) return {};
    const QByteArray rest = b.mid(1);
    if ((uchar(b[0]) & 1) == 0) return QString::fromUtf8(rest);
    QString out(rest.size() / 2, Qt::Uninitialized);
    std::memcpy(out.data(), rest.constData(), size_t(out.size()) * 2);
    return out;
}

// The bytes cut into pieces: a backslash followed by anything but a second
// backslash ends a piece, two backslashes stand for one (as libFuzzer's
// FuzzedDataProvider reads strings), so pieces may hold any byte.
inline QList<QByteArray> pieces(const QByteArray &b) {
    QList<QByteArray> out{QByteArray()};
    for (qsizetype i = 0; i < b.size(); ++i) {
        if (b[i] == '\\' && i + 1 < b.size()) {
            ++i;
            if (b[i] != '\\') {
                out.append(QByteArray());
                continue;
            }
        }
        out.last().append(b[i]);
    }
    return out;
}

} // namespace kirondo::fuzz
