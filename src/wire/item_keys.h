#pragma once
// Member names of an item record, the JSON object the content API answers for
// one film: written by the service, read by the program.

namespace kirondo::item {

inline constexpr const char *kId = "id";
inline constexpr const char *kTitle = "title";
inline constexpr const char *kSeriesTitle = "series_title";
inline constexpr const char *kSeriesId = "series_id";
inline constexpr const char *kChannel = "channel";
inline constexpr const char *kDate = "date";
inline constexpr const char *kDuration = "duration";
inline constexpr const char *kExcerpt = "excerpt";
inline constexpr const char *kThumbnail = "thumbnail";
inline constexpr const char *kLinkMediathek = "link_mediathek";
inline constexpr const char *kLinksMedia = "links_media";
inline constexpr const char *kRating = "rating";
inline constexpr const char *kHits = "hits";
inline constexpr const char *kSize = "size";
inline constexpr const char *kSubtitle = "subtitle";
inline constexpr const char *kGeo = "geo";
inline constexpr const char *kBadges = "badges";
inline constexpr const char *kDateUnpublished = "date_unpublished";

} // namespace kirondo::item
