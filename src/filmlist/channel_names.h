#pragma once
// Channels under the names people know them by. The film list spells some
// channels several ways ("rbtv", "RBTV") and others as its crawler does
// ("3Sat", "ARTE.DE", "SRF.Podcast"); the index stores one display name per
// channel and gives all its spellings one id.
#include <string>
#include <string_view>
#include <vector>

namespace kirondo::filmlist {

// The display name for a name from the list (or one stored earlier).
std::string channelDisplayName(std::string_view listName);
// The same key for every spelling of one channel.
std::string channelKey(std::string_view listName);
// The list's spellings of a channel with this display name (lower case), the
// display name's own among them: what a channel search may name it by.
std::vector<std::string> channelSpellings(std::string_view displayName);

} // namespace kirondo::filmlist
