/*
 * Finds the base64 text of the picture at a document's start, turns it into image bytes, then
 * pixels, and fits those to a thumbnail. The decoding paths share pictureText(), which settles
 * where the text lies. thumbnail() goes through image() and imageOver(), which overwrite their own
 * buffer, while imageIn() leaves its input alone. Failures come back as an empty optional.
 */
#include "quicklook/preview.h"

#include <algorithm>
#include <cmath>

#include "platform/core/base64.h"
#include "platform/core/files.h"

namespace quicklook {

namespace MIRVOPreview {

const std::string& head() {
  static const std::string h = std::string(files::Previews::HEAD) + R"("preview":"data:image/)";
  return h;
}

namespace {

struct Span {
  std::size_t from, to;
};

// Where the picture's base64 text lies in a document's first bytes.
std::optional<Span> pictureText(std::string_view data) {
  const std::string& h = head();
  // Cut first, so a closing quote beyond the limit is not found even when the caller passes more.
  data = data.substr(0, MAX_READ);
  if (data.size() <= h.size() || data.substr(0, h.size()) != h) return std::nullopt;
  constexpr std::string_view SEP = ";base64,";
  const std::size_t sep = data.substr(h.size(), TYPE_WINDOW).find(SEP);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::size_t from = h.size() + sep + SEP.size();
  const std::size_t quote = data.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return Span{from, quote};
}

std::optional<platform::Codecs::Decoded> decode(std::string_view picture, int cover) {
  // A preview is the program's own picture: damage in it stops the decode.
  return platform::Codecs::decode(picture,
                                  {.maxSide = std::max(0, cover), .fit = false, .orient = false, .strict = true});
}

}  // namespace

std::optional<std::string> pictureBytes(std::string_view data) {
  auto t = pictureText(data);
  std::string out;
  if (!t || !platform::Text::unbase64(data.substr(t->from, t->to - t->from), out)) return std::nullopt;
  return out;
}

std::optional<platform::Codecs::Decoded> imageIn(std::string_view start, int cover) {
  auto bytes = pictureBytes(start);
  if (!bytes) return std::nullopt;
  return decode(*bytes, cover);
}

std::optional<platform::Codecs::Decoded> imageOver(std::string& data, int cover) {
  // Decoded where the text lies: a thumbnail per process, hundreds in a
  // row, and no second buffer of a megabyte to fault in.
  auto t = pictureText(data);
  if (!t) return std::nullopt;
  // The decoded bytes replace the text from t->from on, so the view below must use n, not the
  // text's length.
  auto n = platform::Text::unbase64InPlace(data.data() + t->from, t->to - t->from);
  if (!n) return std::nullopt;
  return decode(std::string_view(data).substr(t->from, *n), cover);
}

std::optional<platform::Codecs::Decoded> image(const std::string& path, int cover) {
  std::string data;
  if (!platform::Files::readHead(path, data, MAX_READ)) return std::nullopt;
  return imageOver(data, cover);
}

}  // namespace MIRVOPreview

// 400 x 300 into 128 x 128 scales by 0.32 to 128 x 96. w and h are divisors and must not be 0.
Size fitted(int w, int h, int W, int H) {
  const double s = std::min(static_cast<double>(W) / w, static_cast<double>(H) / h);
  return {std::max(1, static_cast<int>(std::lround(w * s))), std::max(1, static_cast<int>(std::lround(h * s)))};
}

std::optional<platform::Bitmap> thumbnail(const std::string& path, int size) {
  size = std::clamp(size, 0, MAX_THUMBNAIL);
  // A size of 0 asks for cover 1, because 0 would lift the limit and decode at full size.
  auto picture = MIRVOPreview::image(path, std::max(size, 1));
  if (!picture || picture->srcW <= 0 || picture->srcH <= 0) return std::nullopt;
  // Fitted from the stored size, as a reduced decode may have rounded its sides.
  const Size t = fitted(picture->srcW, picture->srcH, size, size);
  const platform::Bitmap& got = picture->image;
  if (got.width() == t.w && got.height() == t.h) return got;
  return platform::Codecs::scaled(got, t.w, t.h, platform::Canvas::Quality::best);
}

}  // namespace quicklook
