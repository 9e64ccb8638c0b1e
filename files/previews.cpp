/*
 * Splices a JPEG into a document's text without parsing it, and makes file thumbnails in the
 * background.
 */
#include "files/previews.h"

#include "platform/pictures/codecs.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pictures/thumbnails.h"

namespace files {

std::string Previews::embed(std::string_view doc, const std::optional<std::string>& thumb) {
  if (!thumb || thumb->empty() || doc.substr(0, HEAD.size()) != HEAD) return std::string(doc);
  auto picture = platform::Codecs::decode(*thumb, {.maxSide = 0, .orient = true});
  if (!picture) return std::string(doc);
  auto jpeg = platform::Codecs::jpeg(picture->image, 0.82);
  if (!jpeg) return std::string(doc);
  std::string out;
  // Base64 turns 3 bytes into 4, so a JPEG of 3000 bytes needs 4000; the 64 cover the member's
  // name, prefix and closing quote.
  out.reserve(doc.size() + jpeg->size() * 4 / 3 + 64);
  out += HEAD;
  out += R"("preview":"data:image/jpeg;base64,)";
  out += platform::Text::base64(*jpeg);
  out += "\",";
  // HEAD ends in a comma, so the new member, bringing its own comma, fits between it and the rest.
  out += doc.substr(HEAD.size());
  return out;
}

void Covers::set(const std::string& path, std::string picture) {
  platform::Global::async([path, picture = std::move(picture)] {
    auto decoded = platform::Codecs::decode(picture, {});
    if (!decoded) return;
    auto card = platform::Thumbnails::card(decoded->image);
    if (card) platform::Thumbnails::store(path, *card);
  });
}

}  // namespace files
