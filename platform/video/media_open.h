#pragma once
// Opening a local media file by its extension's reader; platform/video only.
#include <string>

#include "platform/video/ffmpeg_lib.h"

namespace platform::detail {
// The file open and its streams read, or null: see mediaFacts (sound.h).
AVFormatContext* openMedia(const FFmpeg* F, const std::string& path);
// Seconds; 0 when not known.
double durationOf(const AVFormatContext* ctx);
}  // namespace platform::detail
