#pragma once
// Subtitles as SRT, the form nearly every player reads beside a video. The
// broadcasters publish WebVTT or TTML (EBU-TT); which one is told by the
// content, not by the address's ending.
#include <QByteArray>
#include <optional>

namespace kirondo {

enum class SubtitleFormat { unknown, webVtt, ttml, srt };

SubtitleFormat subtitleFormat(const QByteArray &data);

// The subtitles as SRT (UTF-8); none when the data is neither format or holds
// no cue. SRT comes back as it is.
std::optional<QByteArray> toSrt(const QByteArray &data);

} // namespace kirondo
