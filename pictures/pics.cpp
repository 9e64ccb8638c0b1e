/*
 * Turns picture bytes into page-ready JPEG or PNG and remembers the results in one process-wide
 * map behind a mutex. convert() hashes the input and answers from the map when it can; otherwise
 * it tries Photoshop flattening, then a row-by-row JPEG pass, then a full decode, and stores the
 * first result. Failures are not stored, so the same bytes are tried afresh next time. The lock is
 * held only for map access, not during a conversion.
 */
#include "pictures/pics.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "pictures/img.h"
#include "platform/core/ids.h"
#include "platform/core/text.h"
#include "psd/render.h"
#include "server/routes.h"

namespace pictures::Pics {

namespace {
// held is the sum of data.size() over pics, without keys or map overhead; both change together
// under lock.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, Pic> pics;
  int64_t held = 0;
};
Cache& cache() {
  static Cache* c = new Cache;  // lives for the whole process
  return *c;
}

// Formats whose pictures count as photos (encoded as JPEG when opaque).
bool photoType(const std::string& t) {
  static const std::unordered_set<std::string> PHOTO = {"public.jpeg",     "public.jpeg-2000", "public.heic",
                                                        "public.heif",     "public.avif",      "public.jpeg-xl",
                                                        "public.mpo-image"};
  return PHOTO.count(t) > 0;
}

}  // namespace

std::string key(std::string_view bytes) {
  std::string digest = platform::Text::sha256(bytes);
  const auto* d = reinterpret_cast<const unsigned char*>(digest.data());
  static const char* HEX = "0123456789abcdef";
  std::string out(24, '0');
  for (int i = 0; i < 12; ++i) {
    auto b = static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
    // High half first: byte 0x3f gives "3" then "f".
    out[2 * i] = HEX[b >> 4];
    out[2 * i + 1] = HEX[b & 15];
  }
  return out;
}

std::optional<Pic> cached(const std::string& cacheKey) {
  Cache& c = cache();
  std::lock_guard lk(c.lock);
  auto it = c.pics.find(cacheKey);
  if (it == c.pics.end()) return std::nullopt;
  // The copy is made while the lock is held, so a later clear cannot touch what the caller got.
  return it->second;
}

void keep(const std::string& cacheKey, const Pic& pic) {
  Cache& c = cache();
  std::lock_guard lk(c.lock);
  // The test looks at the total before the insert. With 314,572,000 bytes held, a picture of
  // 5,000,000 still goes in, and the next keep() empties the map first.
  if (c.held > CACHE_LIMIT) {
    c.pics.clear();
    c.held = 0;
  }
  // Two threads can miss on the same key and both convert; the later result is dropped, so held
  // does not count it twice.
  if (c.pics.count(cacheKey)) return;
  c.pics.emplace(cacheKey, pic);
  c.held += static_cast<int64_t>(pic.data.size());
}

int64_t held() {
  Cache& c = cache();
  std::lock_guard lk(c.lock);
  return c.held;
}

app::Json json(const Pic& pic) {
  return app::Json{{"b64", platform::Text::base64(pic.data)}, {"mime", pic.mime}, {"w", pic.w}, {"h", pic.h}};
}

std::optional<platform::Bitmap> pixels(int w, int h, bool alpha, const std::function<void(platform::Canvas&)>& draw) {
  auto b = platform::Bitmap::make(w, h, alpha);
  if (!b) return std::nullopt;
  platform::Canvas c(*b);
  if (!c.ok()) return std::nullopt;
  if (!alpha) c.fill(1, 1, 1);
  draw(c);
  return b;
}

std::optional<std::string> encode(const platform::Bitmap& image, bool jpeg) {
  return jpeg ? platform::Codecs::jpeg(image, 0.9) : Img::png(image);
}

bool photoLike(const platform::Bitmap& image) {
  // The product is taken in 64 bits, since two int sides could overflow.
  if (!image || static_cast<int64_t>(image.width()) * image.height() <= 4000000) return false;
  // Whatever its shape, the picture is squeezed to 64 x 64, so 4096 samples are looked at.
  auto small =
      pixels(64, 64, false, [&](platform::Canvas& c) { c.draw(image, 0, 0, 64, 64, platform::Canvas::Quality::none); });
  if (!small) return false;
  std::vector<bool> seen(1 << 15);
  int distinct = 0;
  const uint8_t* d = small->data();
  for (int y = 0; y < 64; ++y) {
    const uint8_t* p = d + static_cast<std::size_t>(y) * small->stride();
    for (int x = 0; x < 64; ++x, p += 4) {
      // Keeps the top five bits of each channel, so near-equal shades count as one colour. Bytes
      // 255, 128, 0 in p[2], p[1], p[0] give 31744 + 512 + 0 = 32256, within the 32768 slots of
      // seen.
      unsigned v = (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3);
      if (!seen[v]) seen[v] = true, ++distinct;
    }
  }
  return distinct >= 400;
}

app::Json convert(std::string_view data) {
  // The prefix sets these entries apart from ones stored under the bare key() of the same bytes.
  std::string ck = "c" + key(data);
  if (auto hit = cached(ck)) {
    app::Json r = json(*hit);
    r["ok"] = true;
    return r;
  }
  // A Photoshop document is flattened; one that cannot be goes on as any
  // other picture.
  if (psd::isPSD(data)) {
    try {
      psd::Page page = psd::page(data, 8000);
      auto whole = [&](const char* k) {
        auto v = app::field<long long>(page.info, k);
        return v ? static_cast<int>(*v) : 1;
      };
      Pic pic{std::move(page.png), "image/png", whole("w"), whole("h")};
      keep(ck, pic);
      app::Json r = json(pic);
      r["ok"] = true;
      r["from"] = "com.adobe.photoshop-image";
      // info is moved out last because whole() reads w and h from it above.
      r["psd"] = std::move(page.info);
      return r;
    } catch (const psd::Bad&) {
    }
  }
  int W = 0, H = 0;
  if (platform::Codecs::sniff(data).empty() || !platform::Codecs::size(data, W, H))
    return server::failure({"not a picture this computer can read"});
  // The limit is the picture's own longer side, held within 1 to 8000: 12000 x 3000 gives 8000,
  // 640 x 480 gives 640.
  int maxSide = std::max(1, std::min(8000, std::max(W, H)));
  platform::Codecs::Fail why = platform::Codecs::Fail::none;
  // A plain JPEG goes through row by row, never held whole.
  if (auto again = platform::Codecs::jpegAgain(data, maxSide, 0.9, &why)) {
    Pic pic{std::move(again->bytes), "image/jpeg", again->w, again->h};
    keep(ck, pic);
    app::Json r = json(pic);
    r["ok"] = true;
    r["from"] = "public.jpeg";
    return r;
  }
  // Only this reason ends the attempt; after any other, the full decode below gets its turn.
  if (why == platform::Codecs::Fail::notPicture) return server::failure({"not a picture this computer can read"});
  auto d = platform::Codecs::decode(data, {.maxSide = maxSide, .orient = true}, &why);
  if (!d) {
    return server::failure(
        {why == platform::Codecs::Fail::notPicture ? "not a picture this computer can read" : "it could not be drawn"});
  }
  // Decoding already gives 8-bit sRGB in the drawing library's layout, with
  // opaque pictures free of alpha, so no redraw is needed before encoding.
  const platform::Bitmap& img = d->image;
  bool opaque = !img.alpha();
  // TIFF holds both photos and line art, so size decides: 500 x 500 stays PNG, 501 x 500 becomes
  // JPEG.
  bool photo =
      photoType(d->type) || (d->type == "public.tiff" && static_cast<int64_t>(img.width()) * img.height() >= 250001);
  // JPEG cannot store transparency, so a photo with alpha goes out as PNG.
  bool asJPEG = opaque && photo;
  auto bytes = encode(img, asJPEG);
  if (!bytes) return server::failure({"it could not be drawn"});
  // The size is the decoded bitmap's, as W and H were read before any shrinking.
  Pic pic{std::move(*bytes), asJPEG ? "image/jpeg" : "image/png", img.width(), img.height()};
  keep(ck, pic);
  app::Json r = json(pic);
  r["ok"] = true;
  r["from"] = d->type;
  return r;
}

}  // namespace pictures::Pics
