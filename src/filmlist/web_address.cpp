#include "filmlist/web_address.h"

#include <QString>
#include <QUrl>
#include <algorithm>

namespace kirondo::filmlist {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

bool isWebAddress(QStringView url) {
    if (url.isEmpty()) return false;
    const QUrl u(url.toString(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool isWebAddress(std::string_view utf8) {
    if (utf8.empty()) return false;
    return isWebAddress(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

bool pathEndsWith(std::string_view url, std::initializer_list<std::string_view> suffixes) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::size_t begin = url.find_first_of("/?#", scheme + 3);
    if (begin == std::string_view::npos || url[begin] != '/') return false; // no path
    const std::size_t end = std::min(url.find_first_of("?#", begin), url.size());
    // The last characters of the path as QUrl reads it: escapes of unreserved
    // characters stand for the character itself, others stay as written
    // (and can never be part of a suffix, which starts with a dot).
    constexpr std::size_t kTail = 16;
    char tail[kTail];
    std::size_t have = 0;
    const auto push = [&](char c) {
        if (have == kTail) {
            std::copy(tail + 1, tail + kTail, tail);
            --have;
        }
        tail[have++] = c;
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (url[i] == '%' && i + 2 < end) {
            const int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
            if (hi >= 0 && lo >= 0 && unreserved(char(hi * 16 + lo))) {
                push(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        push(url[i]);
    }
    for (const std::string_view suffix : suffixes) {
        if (suffix.size() > have) continue;
        bool same = true;
        for (std::size_t k = 0; k < suffix.size() && same; ++k)
            same = lower(tail[have - suffix.size() + k]) == suffix[k];
        if (same) return true;
    }
    return false;
}

bool containsNoCase(std::string_view text, std::span<const std::string_view> needles) {
    for (const std::string_view needle : needles) {
        if (needle.empty() || needle.size() > text.size()) continue;
        const std::size_t last = text.size() - needle.size();
        for (std::size_t i = 0; i <= last; ++i) {
            if (lower(text[i]) != needle[0]) continue;
            std::size_t k = 1;
            while (k < needle.size() && lower(text[i + k]) == needle[k])
                ++k;
            if (k == needle.size()) return true;
        }
    }
    return false;
}

} // namespace kirondo::filmlist
