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

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool startsNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != prefix[i]) return false;
    return true;
}

// Characters of path, query and fragment that a URL holds as they are:
// unreserved, sub-delimiters, ':', '@', '/' and '?'.
bool plainUrlChar(char c) {
    if (unreserved(c)) return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '@': case '/': case '?':
        return true;
    default:
        return false;
    }
}

// The shape nearly every address of a list has, recognised without QUrl
// (which costs the import more than reading the list): http or https, a
// host name of dotted labels of lower-case letters, digits and single
// hyphens, neither port nor user, then characters a URL may hold as they are
// or percent escapes. Anything else is left to QUrl, so this only ever
// answers yes where QUrl does.
bool plainWebAddress(std::string_view u) {
    std::size_t i = 0;
    if (startsNoCase(u, "https://"))
        i = 8;
    else if (startsNoCase(u, "http://"))
        i = 7;
    else
        return false;
    const std::size_t host = i;
    bool digitsOnly = true;
    for (;;) {
        const std::size_t label = i;
        digitsOnly = true;
        while (i < u.size() && (lowerAlnum(u[i]) || u[i] == '-')) {
            if (u[i] < '0' || u[i] > '9') digitsOnly = false;
            ++i;
        }
        const std::string_view l = u.substr(label, i - label);
        // Punycode and doubled hyphens go through QUrl's own checks.
        if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-' ||
            l.find("--") != std::string_view::npos)
            return false;
        if (i < u.size() && u[i] == '.') {
            ++i;
            continue;
        }
        break;
    }
    // A last label of digits only may be read as an IPv4 address.
    if (i - host > 253 || digitsOnly) return false;
    if (i < u.size() && u[i] != '/' && u[i] != '?' && u[i] != '#') return false;
    bool fragment = false;
    for (; i < u.size(); ++i) {
        const char c = u[i];
        if (c == '%') {
            if (i + 2 >= u.size() || hexValue(u[i + 1]) < 0 || hexValue(u[i + 2]) < 0) return false;
            i += 2;
        } else if (c == '#') {
            if (fragment) return false;
            fragment = true;
        } else if (!plainUrlChar(c)) {
            return false;
        }
    }
    return true;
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
    if (plainWebAddress(utf8)) return true;
    return isWebAddress(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

bool pathEndsWith(std::string_view url, std::initializer_list<std::string_view> suffixes) {
    return pathSuffixIndex(url, suffixes) >= 0;
}

int pathSuffixIndex(std::string_view url, std::initializer_list<std::string_view> suffixes) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return -1;
    // Plain loops: find_first_of asks memchr once per character, and every
    // media address of every answer comes through here.
    std::size_t begin = scheme + 3;
    while (begin < url.size() && url[begin] != '/' && url[begin] != '?' && url[begin] != '#')
        ++begin;
    if (begin == url.size() || url[begin] != '/') return -1; // no path
    std::size_t end = begin;
    while (end < url.size() && url[end] != '?' && url[end] != '#')
        ++end;
    // The last characters of the path as QUrl reads it: escapes of unreserved
    // characters stand for the character itself, others stay as written
    // (and can never be part of a suffix, which starts with a dot). A suffix
    // is at most kTail characters, which come from at most 3 * kTail bytes;
    // a start inside an escape moves back to its '%' (never an escape's digit).
    constexpr std::size_t kTail = 16;
    std::size_t from = end - begin > 3 * kTail ? end - 3 * kTail : begin;
    if (from > begin && url[from - 1] == '%')
        from -= 1;
    else if (from > begin + 1 && url[from - 2] == '%')
        from -= 2;
    char tail[3 * kTail + 2];
    std::size_t have = 0;
    for (std::size_t i = from; i < end; ++i) {
        if (url[i] == '%' && i + 2 < end) {
            const int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
            if (hi >= 0 && lo >= 0 && unreserved(char(hi * 16 + lo))) {
                tail[have++] = char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        tail[have++] = url[i];
    }
    int index = 0;
    for (const std::string_view suffix : suffixes) {
        bool same = suffix.size() <= kTail && suffix.size() <= have;
        for (std::size_t k = 0; k < suffix.size() && same; ++k)
            same = lower(tail[have - suffix.size() + k]) == suffix[k];
        if (same) return index;
        ++index;
    }
    return -1;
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
