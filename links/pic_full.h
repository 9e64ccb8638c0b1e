#pragma once
// The source pictures of links for export: at full or an asked size
// (POST /picture/full), and picture bytes written again in the format,
// colour and resolution an export asks for (POST /picture/encode).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.h"
#include "platform/pictures/codecs.h"

namespace links::PicFull {

// The reply of /picture/full for its JSON body. Never throws.
app::Json read(const app::Json& request);
// The reply with ok true, bytes, and b64 or blob.
app::Json answer(std::string data, app::Json reply);
// Whether a bitmap may be stored without alpha (one pixel in nine looked at).
bool opaque(const platform::Bitmap& image);
// JPEG at quality q when opaque, else PNG; with its MIME type.
std::optional<std::pair<std::string, std::string>> jpegOrPNG(const platform::Bitmap& image, bool opaque,
                                                             double q = 0.97);

// The reply of /picture/encode for picture bytes and the query.
app::Json encode(std::string_view data, const std::map<std::string, std::string>& query);
// A JPEG with a known head: JFIF density in inches, and exactly the given
// profile (none when empty) as ICC_PROFILE APP2 segments. Other bytes come
// back unchanged.
std::string jpegHead(std::string_view jpeg, std::string_view icc);
// A PNG without iCCP and sRGB chunks.
std::string noICCPNG(std::string_view png);

}  // namespace links::PicFull
