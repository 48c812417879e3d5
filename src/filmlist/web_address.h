#pragma once
// Which addresses of a film list entry may be offered at all: checked once
// when the list is imported, so that answers can pass stored addresses on as
// they are and only look at their paths.
#include <QStringView>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kirondo::filmlist {

// http or https with a host, valid in QUrl's strict mode.
bool isWebAddress(QStringView url);
bool isWebAddress(std::string_view utf8);

// Whether the path of an address that passed isWebAddress() ends with one of
// the suffixes (lower-case ASCII, compared ignoring case), the path taken as
// QUrl::path() gives it: percent-encoded unreserved characters decoded, query
// and fragment left out. Plain string work, no parsing into a QUrl.
bool pathEndsWith(std::string_view checkedUrl, std::initializer_list<std::string_view> suffixes);
// The same, telling which: the position of the first suffix the path ends
// with, -1 for none.
int pathSuffixIndex(std::string_view checkedUrl, std::initializer_list<std::string_view> suffixes);

// Whether text holds one of the needles (lower-case ASCII), ignoring the case
// of ASCII letters.
bool containsNoCase(std::string_view text, std::span<const std::string_view> needles);
inline bool containsNoCase(std::string_view text, std::initializer_list<std::string_view> needles) {
    return containsNoCase(text, std::span<const std::string_view>(needles.begin(), needles.size()));
}

} // namespace kirondo::filmlist
