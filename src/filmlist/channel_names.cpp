/*
 * Maps the many spellings of a channel to one display name, and that name to a lower-case key or
 * back to its known spellings. A name is trimmed and lower-cased, then looked up in a fixed table;
 * one that is not there is kept with its dots turned into spaces. The key is built from the
 * display name, so the two cannot disagree.
 */
#include "filmlist/channel_names.h"

#include <algorithm>
#include <utility>

namespace kirondo::filmlist {

namespace {

// Only A to Z change, whatever the locale, so the UTF-8 bytes of a letter such as "ç" pass through
// untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

// The result points into the caller's text and must not outlive it; a name of blanks alone becomes
// empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Spellings in the list (compared ignoring case) and the name to show.
constexpr std::pair<std::string_view, std::string_view> kNames[] = {
    {"3sat", "3sat"},
    {"ard", "ARD"},
    {"das erste", "ARD"},
    {"ard-alpha", "ARD alpha"},
    {"ard alpha", "ARD alpha"},
    {"arte.de", "ARTE"},
    {"arte", "ARTE"},
    {"arte.fr", "ARTE (français)"},
    {"arte.en", "ARTE (English)"},
    {"arte.es", "ARTE (español)"},
    {"arte.it", "ARTE (italiano)"},
    {"arte.pl", "ARTE (polski)"},
    {"br", "BR"},
    {"dw", "DW"},
    {"funk.net", "funk"},
    {"funk", "funk"},
    {"hr", "hr"},
    {"kika", "KiKA"},
    {"mdr", "MDR"},
    {"ndr", "NDR"},
    {"ndr.fernsehen", "NDR Fernsehen"},
    {"one", "ONE"},
    {"orf", "ORF"},
    {"phoenix", "phoenix"},
    {"phoenix.doku", "phoenix Doku"},
    {"radio bremen tv", "Radio Bremen"},
    {"radio bremen", "Radio Bremen"},
    {"radiobremen", "Radio Bremen"},
    {"rbtv", "Radio Bremen"},
    {"rbb", "rbb"},
    {"sr", "SR"},
    {"srf", "SRF"},
    {"srf.podcast", "SRF Podcast"},
    {"swr", "SWR"},
    {"tagesschau24", "tagesschau24"},
    {"wdr", "WDR"},
    {"zdf", "ZDF"},
    {"zdf-tivi", "ZDFtivi"},
    {"zdftivi", "ZDFtivi"},
    {"zdfinfo", "ZDFinfo"},
    {"zdfneo", "ZDFneo"},
};

} // namespace

std::string channelDisplayName(std::string_view listName) {
    const std::string_view name = trimmed(listName);
    const std::string key = lower(name);
    for (const auto &[spelling, display] : kNames)
        if (key == spelling) return std::string(display);
    // Not in the table: the crawler's dots read as spaces ("NDR.Fernsehen").
    std::string out(name);
    std::replace(out.begin(), out.end(), '.', ' ');
    return out;
}

// "rbtv" and "Radio Bremen TV" both become "Radio Bremen" and so share the key "radio bremen".
std::string channelKey(std::string_view listName) { return lower(channelDisplayName(listName)); }

std::vector<std::string> channelSpellings(std::string_view displayName) {
    // The table is matched against the exact display name, case included: "ARD" gives "ard" and
    // "das erste", with the table's own "ard" left out as a duplicate.
    std::vector<std::string> out{lower(displayName)};
    for (const auto &[spelling, display] : kNames)
        if (display == displayName && std::find(out.begin(), out.end(), spelling) == out.end())
            out.emplace_back(spelling);
    return out;
}

} // namespace kirondo::filmlist
