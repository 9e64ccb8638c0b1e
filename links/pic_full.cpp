/*
 * Answers two requests: read() gives a linked picture file's size, or its bytes at a wanted size,
 * and encode() writes picture data anew as PNG or JPEG with a chosen colour, density and profile.
 * read() checks the path and hands over to one of three helpers for PDF pages, layered documents
 * and plain pictures, which all answer a probe before any pixel is decoded. encode() decodes on
 * one thread while others convert finished rows in bands, sharing its local state under one mutex.
 * The finished bytes leave through answer().
 */
#include "links/pic_full.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/blobs.h"
#include "app/config.h"
#include "app/exts.h"
#include "links/pdf_pic.h"
#include "pictures/jar.h"
#include "platform/core/colour.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/pdf_render.h"
#include "psd/render.h"
#include "server/routes.h"

namespace links::PicFull {

namespace {

using platform::Bitmap;
namespace Codecs = platform::Codecs;

// A JSON number truncated toward zero, within +-1e9; 0 for anything else.
double whole(const app::Json& req, const char* key) {
  // Bounded before it is truncated, so that later casts to int stay in range.
  auto v = app::field<double>(req, key);
  return v ? std::trunc(std::clamp(*v, -1e9, 1e9)) : 0.0;
}

long roundAway(double v) { return std::lround(v); }  // halves away from zero

// Reads past the end give 0, so a document with a cut header reports a side of 0 instead of
// reading beyond its bytes.
uint32_t be32(std::string_view b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool isPSD(std::string_view b) { return b.size() >= 4 && b.substr(0, 4) == "8BPS"; }

app::Json fail(const std::string& name, const char* why) { return server::failure({name + why}); }

app::Json pdfPage(const std::string& file, const std::string& name, int page, bool probe, double side, double S,
                  bool want, int cw, int ch) {
  std::string bytes;
  if (!platform::Files::readRegular(file, bytes, uint64_t(app::G.MAX_BYTES)))
    return fail(name, " could not be read as a PDF.");
  auto doc = platform::PDFDocument::open(bytes);
  const int pages = doc ? doc->pageCount() : 0;
  if (pages < 1) return fail(name, " could not be read as a PDF.");
  const int L = std::clamp(page, 1, pages);
  auto p = doc->page(L);
  if (!p) return fail(name, " could not be read as a PDF.");
  const platform::PDFRect crop = p->box(platform::PDFPage::Box::Crop);
  const bool turned = p->rotation() % 180 != 0;
  const double pw = std::abs(turned ? crop.h : crop.w), ph = std::abs(turned ? crop.w : crop.h);
  const long fw = roundAway(pw), fh = roundAway(ph);
  // A probe reports the page's size in points, rounded, before any room is claimed.
  if (probe) return {{"ok", true}, {"fw", fw}, {"fh", fh}, {"vector", true}};
  const double Lside = side > 0 ? S : 3000.0;
  // With a side of 1684, a page of 595 by 842 points gets k = 2 and becomes 1190 by 1684. The 1.0
  // keeps an empty box from dividing by zero.
  const double k = std::min(16000.0, Lside) / std::max({pw, ph, 1.0});
  int W, H;
  // An asked width and height are taken as they are, even when their proportions differ from the
  // page's.
  if (want) {
    W = cw;
    H = ch;
  } else {
    W = int(std::max(1L, roundAway(pw * k)));
    H = int(std::max(1L, roundAway(ph * k)));
  }
  // The renderer decodes each of the page's pictures whole beside the bitmap.
  pictures::Pics::Jar::Hold room(int64_t(W) * H + p->largestImage());
  if (!room.ok) return fail(name, ": no room to draw it.");
  auto bm = platform::PdfRender::pagePictureOf(bytes, L, W, H);
  // A one-pixel trial picks the sentence: if even that cannot be made, memory is the cause.
  if (!bm) return fail(name, Bitmap::make(1, 1, true) ? " could not be drawn." : ": no room to draw it.");
  auto enc = jpegOrPNG(*bm, opaque(*bm), want ? 1.0 : 0.97);
  if (!enc) return fail(name, " could not be drawn.");
  return answer(std::move(enc->first),
                {{"mime", enc->second}, {"w", W}, {"h", H}, {"fw", fw}, {"fh", fh}, {"vector", true}});
}

app::Json photoshop(std::string bytes, const std::string& name, bool probe, double side, double S,
                    const app::Json& req) {
  // The document's header holds its height at byte 14 and its width at byte 18, big-endian.
  const uint32_t fh = be32(bytes, 14), fw = be32(bytes, 18);
  if (probe) return {{"ok", true}, {"fw", fw}, {"fh", fh}};
  // Without an asked side the document is flattened at its own size, but
  // never beyond the largest side an export asks for.
  const int s = side > 0 ? int(S) : int(std::min<uint32_t>(30000, std::max({fw, fh, 1u})));
  auto it = req.find("psd");
  // Only psd::Bad becomes a failed reply; other exceptions go on to the caller.
  try {
    psd::Page page = psd::page(bytes, s, psd::shown(it != req.end() ? *it : app::Json()));
    return answer(std::move(page.png), {{"mime", "image/png"}, {"fw", fw}, {"fh", fh}});
  } catch (const psd::Bad&) {
    return fail(name, " could not be read.");
  }
}

app::Json picture(std::string bytes, const std::string& name, const std::string& ext, bool probe, double side,
                  double S, bool up, bool want, int cw, int ch) {
  auto info = Codecs::info(bytes);
  if (!info) return fail(name, " could not be read.");
  // Orientations 5 to 8 include a quarter turn, so the sides are swapped to those the user sees.
  const bool turned = info->orientation >= 5;
  const int fw = turned ? info->h : info->w, fh = turned ? info->w : info->h;
  if (probe) return {{"ok", true}, {"fw", fw}, {"fh", fh}};
  const double M = std::max(fw, fh);
  // T is the longer side of the result. Without an asked side it is the picture's own; without
  // "up" a picture is never enlarged.
  double T = M;
  if (side > 0 && !up) {
    T = std::min(S, M);
  } else if (side > 0) {
    // The longer side at which the picture would hold 120 million pixels, its proportions kept.
    // For 1000 by 500 that is 15491, so four times the own size, 4000, is the limit that counts;
    // an asked side of 3000 is then met in full. max(M, e) keeps a picture already above that many
    // pixels from being reduced for it.
    const double e = std::trunc(std::sqrt(M * 120000000.0 / std::max(1, std::min(fw, fh))));
    const double E = std::min({16000.0, 4 * M, std::max(M, e)});
    T = std::min(S, E);
  }
  // An asked size of more than four times either side is not followed; the size then comes from T.
  const bool exact = want && cw <= 4.0 * fw && ch <= 4.0 * fh;
  // A JPEG or PNG already at the wanted size goes out byte for byte, which costs no decoding and
  // no loss of quality. CMYK pictures are always encoded anew.
  if (((exact && cw == fw && ch == fh) || (!exact && T == M)) && (ext == "jpg" || ext == "jpeg" || ext == "png") &&
      !info->cmyk) {
    return answer(std::move(bytes), {{"mime", ext == "png" ? "image/png" : "image/jpeg"},
                                     {"w", fw},
                                     {"h", fh},
                                     {"fw", fw},
                                     {"fh", fh}});
  }
  int W, H;
  if (exact) {
    W = cw;
    H = ch;
  } else {
    // One factor for both sides keeps the proportions: 2000 by 1001 with T = 1000 gives 1000 by
    // 501, since 500.5 rounds up.
    const double s = M > 0 ? T / M : T;
    W = int(std::max(1L, roundAway(fw * s)));
    H = int(std::max(1L, roundAway(fh * s)));
  }
  // Decoded no larger than the result needs: a JPEG reduces while it decodes.
  Codecs::Options opt;
  // The larger of the two ratios, so that neither side decodes smaller than the result. From 4000
  // by 3000 to 1000 by 900 the ratios are 0.25 and 0.3, and the decoder is asked for a longer side
  // of 1200.
  const double need = std::max(fw > 0 ? double(W) / fw : 1.0, fh > 0 ? double(H) / fh : 1.0);
  if (need < 1.0) {
    opt.maxSide = std::max(1, int(std::ceil(M * need)));
    opt.fit = false;
  }
  // Only a JPEG decodes reduced; other formats come whole and are scaled.
  const double decodeScale = info->type == "public.jpeg" ? std::min(1.0, need) : 1.0;
  // With a ratio of 0.3, a JPEG of 4000 by 3000 is counted as 1208 by 908 pixels; a PNG is counted
  // at full size.
  const int64_t decoded = int64_t(std::ceil(fw * decodeScale) + 8) * int64_t(std::ceil(fh * decodeScale) + 8);
  pictures::Pics::Jar::Hold room(decoded + int64_t(W) * H);
  if (!room.ok) return fail(name, ": no room to draw it.");
  Codecs::Fail why = Codecs::Fail::none;
  auto d = Codecs::decode(bytes, opt, &why);
  if (!d) return fail(name, " could not be read.");
  // The file's bytes are done with once decoded. clear() alone would keep the memory, so it is
  // asked back before the scaler needs room.
  bytes.clear();
  bytes.shrink_to_fit();
  // Taken here because the decoded picture is let go before encoding.
  const bool isOpaque = opaque(d->image);
  std::optional<Bitmap> out;
  if (d->image.width() == W && d->image.height() == H) out = d->image;
  else out = Codecs::scaled(d->image, W, H);
  if (!out) return fail(name, ": no room to draw it.");
  d.reset();
  auto enc = jpegOrPNG(*out, isOpaque, exact ? 1.0 : 0.97);
  if (!enc) return fail(name, " could not be drawn.");
  return answer(std::move(enc->first), {{"mime", enc->second}, {"w", W}, {"h", H}, {"fw", fw}, {"fh", fh}});
}

}  // namespace

// Expects the finished bytes and the fields that describe them. A reply that is not an object is
// replaced by an empty one.
app::Json answer(std::string data, app::Json reply) {
  if (!reply.is_object()) reply = app::Json::object();
  reply["ok"] = true;
  // The size must be read before the data is moved away.
  reply["bytes"] = data.size();
  app::Blobs::carry(reply, std::move(data));
  return reply;
}

// Looks at every third pixel of every third row, and one sampled alpha below 255 is enough for
// false. Unreadable pixels also give false, which leads to PNG, the format that can hold alpha.
bool opaque(const Bitmap& image) {
  if (!image.alpha()) return true;
  const uint8_t* px = image.data();
  if (!px) return false;
  for (int y = 0; y < image.height(); y += 3) {
    const auto* row = reinterpret_cast<const uint32_t*>(px + std::size_t(y) * image.stride());
    for (int x = 0; x < image.width(); x += 3)
      if ((row[x] >> 24) != 255) return false;
  }
  return true;
}

// JPEG has no alpha, so only an opaque picture goes there; q has no effect on a PNG.
std::optional<std::pair<std::string, std::string>> jpegOrPNG(const Bitmap& image, bool isOpaque, double q) {
  auto bytes = isOpaque ? Codecs::jpeg(image, q) : Codecs::png(image);
  if (!bytes) return std::nullopt;
  return std::pair{std::move(*bytes), std::string(isOpaque ? "image/jpeg" : "image/png")};
}

app::Json read(const app::Json& req) {
  const double side = whole(req, "side");
  const double S = std::min(30000.0, std::max(0.0, side));
  const double rw = whole(req, "w"), rh = whole(req, "h");
  const int cw = int(std::clamp(rw, 0.0, 16000.0)), ch = int(std::clamp(rh, 0.0, 16000.0));
  // Both sides must be asked for and hold at most 160 million pixels together: 16000 by 10000
  // passes, 16000 by 16000 does not. Otherwise "side" decides the size.
  const bool want = rw > 0 && rh > 0 && double(cw) * double(ch) <= 160000000.0;
  const bool probe = app::field<bool>(req, "probe").value_or(false);
  const bool up = app::field<bool>(req, "up").value_or(false);
  auto [file, page] = PDFPic::split(app::field<std::string>(req, "path").value_or(""));
  const std::string ext = platform::PathName::lowerExtension(file);
  const std::string name = platform::PathName::last(file);
  // Only a full path with one of the listed extensions is looked up on disk.
  if (file.empty() || file[0] != '/' || !app::Exts::has(app::Exts::LINKED_PICTURES, ext) ||
      !platform::Files::exists(file))
    return fail(name, " is not there.");
  // Branches off before the file is read, because pdfPage() reads it itself.
  if (app::Exts::has(app::Exts::PDF_PAGES, ext)) return pdfPage(file, name, page, probe, side, S, want, cw, ch);
  // Read whole, never mapped: a file cut short under a mapping kills the reader.
  std::string bytes;
  if (!platform::Files::readRegular(file, bytes, uint64_t(app::G.MAX_BYTES))) return fail(name, " could not be read.");
  // The signature is tested as well as the extension, so a layered document under another
  // picture's extension still goes to the right reader.
  if (ext == "psd" || ext == "psb" || isPSD(bytes)) return photoshop(std::move(bytes), name, probe, side, S, req);
  return picture(std::move(bytes), name, ext, probe, side, S, up, want, cw, ch);
}

// ---------------------------------------------------------------- encoding

namespace {

// A decimal number written whole; none for anything else.
std::optional<double> number(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return std::nullopt;
  const std::string& s = it->second;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "72" is a number, "72dpi" is none. from_chars also accepts
  // "inf" and "nan", which the last test turns away.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string value(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

// Premultiplied BGRA to straight, in place; the alpha of each pixel kept.
void unpremultiply(uint8_t* row, int w) {
  for (int x = 0; x < w; ++x, row += 4) {
    unsigned a = row[3];
    // With alpha 0 there is no colour to bring back, and dividing would fail; with 255 both forms
    // are equal.
    if (a == 0 || a == 255) continue;
    // Adding half the alpha rounds to the nearest: a value of 64 at alpha 128 becomes 128. The min
    // holds a colour larger than its alpha at 255.
    for (int k = 0; k < 3; ++k) row[k] = uint8_t(std::min(255u, (row[k] * 255u + a / 2) / a));
  }
}

// Premultiplied BGRA over white, opaque.
void overWhite(uint8_t* row, int w) {
  for (int x = 0; x < w; ++x, row += 4) {
    unsigned a = row[3];
    // Premultiplied colour needs only the white that shows through added: 64 at alpha 128 becomes
    // 64 + 127 = 191, and a fully clear pixel becomes white.
    for (int k = 0; k < 3; ++k) row[k] = uint8_t(std::min(255u, row[k] + 255u - a));
    row[3] = 255;
  }
}

// The profile's file is preferred, then the bytes of the opened profile. When both fail the result
// is empty and the JPEG carries no profile.
std::string cmykProfileBytes() {
  std::string bytes;
  if (platform::Files::readRegular(platform::Colour::Profile::cmykFile(), bytes, 64u << 20)) return bytes;
  auto p = platform::Colour::Profile::cmyk();
  return p ? p->bytes() : std::string();
}

}  // namespace

app::Json encode(std::string_view data, const std::map<std::string, std::string>& q) {
  namespace C = platform::Colour;
  using Kind = Codecs::Pixels::Kind;
  // Any format but "png" means JPEG. Alpha is kept for PNG only and progressive writing for JPEG
  // only, so the other format's options are ignored.
  const bool png = value(q, "fmt") == "png";
  const bool alpha = png && value(q, "alpha") == "1";
  const bool progressive = !png && value(q, "prog") == "1";
  const bool noProfile = value(q, "icc") == "0";
  // A missing or malformed density counts as 72, and the result is held between 1 and 9600.
  const double r = std::max(1.0, std::min(number(q, "ppi").value_or(72), 9600.0));
  const double quality = std::max(0.05, std::min(number(q, "q").value_or(1), 1.0));
  const std::string cs = value(q, "cs");
  int W = 0, H = 0;
  // Gives the size before any pixel is decoded, so that the room can be claimed first.
  if (!Codecs::size(data, W, H)) return server::failure({"The picture could not be read."});
  // The decoded picture and one output plane of its size.
  pictures::Pics::Jar::Hold room(int64_t(W) * H * 2);
  if (!room.ok) return server::failure({"No room for a picture that big."});
  // The colour of the result, chosen before any pixel comes.
  enum class Out { cmyk, gray, rgb } to = Out::rgb;
  std::optional<C::Transform> t;
  std::optional<C::Profile> gray;
  // PNG has no CMYK form. There, or when the profile or the transform cannot be had, the result
  // stays sRGB, and the reply's "profile" tells which it became.
  if (cs == "cmyk" && !png) {
    auto cmyk = C::Profile::cmyk();
    if (cmyk)
      t = C::Transform::make(C::Profile::sRGB(), C::Layout::bgra8, *cmyk, C::Layout::cmyk8Inverse,
                             C::Intent::relativeBlackPoint);
    if (t) to = Out::cmyk;
  }
  if (to == Out::rgb && cs == "gray") {
    gray = C::Profile::gray(2.2);
    if (gray)
      t = C::Transform::make(C::Profile::sRGB(), C::Layout::bgra8, *gray, C::Layout::gray8, C::Intent::relative);
    if (t) to = Out::gray;
  }
  Codecs::PngOptions po;
  Codecs::JpegOptions jo;
  std::string icc, profile;
  if (to == Out::cmyk) {
    profile = "GenericCMYK";
    if (!noProfile) icc = cmykProfileBytes();
  } else if (to == Out::gray) {
    profile = "GenericGrayGamma2_2";
    // gray holds a profile here, because Out::gray is chosen only after a transform was made from
    // it.
    if (!noProfile) icc = gray->bytes();
  } else {
    profile = "SRGB";
    if (!noProfile) icc = C::Profile::sRGB().bytes();
  }
  if (png) {
    // PNG counts pixels per metre and an inch is 0.0254 m, so 72 per inch becomes 2835.
    po.pixelsPerMetre = uint32_t(roundAway(r / 0.0254));
    po.icc = icc;
  } else {
    jo.quality = quality;
    jo.progressive = progressive;
    jo.dpi = int(roundAway(r));
  }

  // Rows are converted and written in bands, on every core, as the decoder
  // gives them: the work on the first rows runs while the last are read.
  // The plane and the writer are made when the first rows come, once the
  // picture tells whether it has alpha.
  std::mutex m;
  // Wakes the workers when rows arrive, when decoding ends and when something fails.
  std::condition_variable cv;
  // ready counts the rows decoded so far; next is the first band no worker has taken. Both are
  // read and changed under m.
  int ready = 0, next = 0;
  // over means decoding has ended and decoded that it gave a picture. failed stops all workers,
  // and shortOfMemory picks the sentence of the reply.
  bool over = false, decoded = false, failed = false, shortOfMemory = false;
  platform::Bitmap image;
  const uint8_t* source = nullptr;  // the picture's rows, asked once of the drawing library
  std::size_t sourceStride = 0;
  bool hasAlpha = false;
  std::unique_ptr<uint8_t[]> plane;  // left unwritten here: the cores that fill it touch it first
  Codecs::Pixels px;
  std::optional<Codecs::Bands> bands;
  // Runs once, under m, when the first rows arrive. What it sets is not changed while bands are
  // converted, so convert() can read it without the lock.
  auto start = [&](const platform::Bitmap& b) {
    image = b;
    source = b.data();
    sourceStride = std::size_t(b.stride());
    hasAlpha = b.alpha();
    // The decoded picture's own size replaces the one read from the header.
    W = b.width();
    H = b.height();
    const bool keepAlpha = alpha && hasAlpha;
    const Kind kind = to == Out::cmyk   ? Kind::cmyk
                      : to == Out::gray ? (keepAlpha ? Kind::grayAlpha : Kind::gray)
                                        : (keepAlpha ? Kind::rgba : Kind::rgb);
    // Bytes per pixel: one for gray, two with alpha, three for RGB, and four for RGBA and CMYK.
    const std::size_t n = kind == Kind::gray ? 1 : kind == Kind::grayAlpha ? 2 : kind == Kind::rgb ? 3 : 4;
    plane = std::make_unique_for_overwrite<uint8_t[]>(std::size_t(W) * H * n);
    px = {plane.get(), W, H, std::size_t(W) * n, kind};
    if (png) bands.emplace(px, po);
    else bands.emplace(px, jo);
  };
  Codecs::Options opt;
  opt.orient = false;       // the stored pixels, as they are
  opt.matchColour = false;  // an RGB picture's numbers, labelled sRGB
  opt.rowsDone = [&](const platform::Bitmap& b, int rows) {
    std::lock_guard lk(m);
    try {
      // Once failed is set, later rows do not try the allocation again. The exception is caught
      // here so that it does not pass up through the decoder.
      if (!bands && !failed) start(b);
    } catch (const std::bad_alloc&) {
      failed = shortOfMemory = true;
    }
    ready = rows;
    cv.notify_all();
  };
  // Band i of the source into the plane, then written.
  auto convert = [&](int i, uint8_t* line, uint8_t* g) {
    const bool keepAlpha = alpha && hasAlpha;
    const std::size_t w4 = std::size_t(W) * 4;
    // The last band may be shorter: with 64 rows a band and 150 rows, band 2 covers rows 128 to
    // 149.
    const int y0 = i * bands->rows(), y1 = std::min(H, y0 + bands->rows());
    for (int y = y0; y < y1; ++y) {
      // Worked on in a copy, because the next steps change the pixels in place and the source must
      // stay as decoded.
      std::memcpy(line, source + std::size_t(y) * sourceStride, w4);
      uint8_t* out = plane.get() + std::size_t(y) * px.stride;
      if (to == Out::cmyk) {
        // CMYK has no alpha here, so see-through parts are laid over white before the conversion.
        if (hasAlpha) overWhite(line, W);
        t->run(line, out, std::size_t(W));
      } else if (to == Out::gray) {
        if (keepAlpha) unpremultiply(line, W);
        else if (hasAlpha) overWhite(line, W);
        // The transform writes one gray byte a pixel. With alpha kept they go to g first, and the
        // loop below pairs each with the alpha byte of its source pixel.
        t->run(line, keepAlpha ? g : out, std::size_t(W));
        if (keepAlpha)
          for (int x = 0; x < W; ++x) out[2 * x] = g[x], out[2 * x + 1] = line[std::size_t(x) * 4 + 3];
      } else {
        if (keepAlpha) unpremultiply(line, W);
        else if (hasAlpha) overWhite(line, W);
        const int n = keepAlpha ? 4 : 3;
        for (int x = 0; x < W; ++x, out += n) {
          const uint8_t* p = line + std::size_t(x) * 4;
          // The source is in BGRA order and the writer takes RGB, so the first and third bytes
          // change places.
          out[0] = p[2], out[1] = p[1], out[2] = p[0];
          if (keepAlpha) out[3] = p[3];
        }
      }
    }
    return bands->put(i, plane.get() + std::size_t(y0) * px.stride, px.stride);
  };
  // Takes bands as their rows are ready until none is left (or it failed).
  auto work = [&] {
    std::vector<uint8_t> scratch;
    for (;;) {
      int i;
      {
        std::unique_lock lk(m);
        // The rows that must be there before the next band can start: with 64 a band and 150 in
        // all, band 1 needs 128 and band 2 needs 150.
        auto due = [&] { return std::min(H, (next + 1) * bands->rows()); };
        // bands is tested before next and due() because both use it, and it is empty until the
        // first rows come.
        cv.wait(lk,
                [&] { return failed || (over && !decoded) || (bands && (next >= bands->count() || ready >= due())); });
        if (failed || !bands || next >= bands->count() || ready < due()) return;
        // Taken under the lock, so no two workers get the same band; the conversion then runs
        // without it.
        i = next++;
      }
      bool ok = false, oom = false;
      try {
        // Four bytes a pixel for the copied row and one for the gray values behind it. Later bands
        // reuse the same memory.
        scratch.resize(std::size_t(W) * 5);
        ok = convert(i, scratch.data(), scratch.data() + std::size_t(W) * 4);
      } catch (const std::bad_alloc&) {
        oom = true;
      }
      // One failed band makes the whole picture fail, so the others are woken to stop.
      if (!ok) {
        std::lock_guard lk(m);
        failed = true;
        shortOfMemory = shortOfMemory || oom;
        cv.notify_all();
      }
    }
  };
  Codecs::Fail why = Codecs::Fail::none;
  std::optional<Codecs::Decoded> d;
  // Index 0 decodes and then takes bands as well; the others take bands from the start. They must
  // run side by side, since the workers wait for rows that index 0 brings.
  platform::parallelFor(std::max(2u, std::thread::hardware_concurrency()), [&](std::size_t k) {
    if (k > 0) return work();
    try {
      d = Codecs::decode(data, opt, &why);
    } catch (const std::bad_alloc&) {
      d.reset();
      why = Codecs::Fail::tooLarge;
    }
    {
      std::lock_guard lk(m);
      over = true;
      decoded = d.has_value();
      cv.notify_all();
    }
    work();
  });
  if (!decoded) {
    if (why == Codecs::Fail::tooLarge) return server::failure({"No room for a picture that big."});
    return server::failure({"The picture could not be read."});
  }
  if (shortOfMemory) return server::failure({"No room for a picture that big."});
  // The decoded picture is let go before the bands are joined, which needs room for the whole
  // output.
  d.reset();
  image = {};
  std::optional<std::string> bytes;
  if (!failed && bands) {
    try {
      bytes = bands->joined();
    } catch (const std::bad_alloc&) {
      return server::failure({"No room for a picture that big."});
    }
  }
  // The writer goes before the plane its pixels point into.
  bands.reset();
  plane.reset();
  if (bytes && png && noProfile) *bytes = noICCPNG(*bytes);
  // Done for every JPEG, even with an empty profile: it also sets the density unit and drops any
  // profile already in the file.
  if (bytes && !png) *bytes = jpegHead(*bytes, icc);
  if (!bytes) return server::failure({"The picture could not be written."});
  return answer(std::move(*bytes), {{"w", W}, {"h", H}, {"profile", noProfile ? "" : profile}});
}

std::string jpegHead(std::string_view b, std::string_view icc) {
  const std::size_t n = b.size();
  auto* q = reinterpret_cast<const uint8_t*>(b.data());
  // Bytes too short or without a JPEG start are given back unchanged.
  if (n <= 20 || q[0] != 0xFF || q[1] != 0xD8) return std::string(b);
  // A JFIF head without density units says inches; the bytes are read and
  // copied as if that one byte were set, the rest never copied twice.
  constexpr std::size_t UNITS = 13;
  // The unit byte is at 13: two bytes of start marker, two of segment marker, two of length, five
  // of "JFIF" with its NUL and two of version come before it.
  const bool inches = q[2] == 0xFF && q[3] == 0xE0 && std::memcmp(q + 6, "JFIF\0", 5) == 0 && q[UNITS] == 0;
  auto byteAt = [&](std::size_t i) -> uint8_t { return inches && i == UNITS ? 1 : q[i]; };
  // Copies a stretch and sets the unit byte if it lies inside. For bytes 2 to 20 the copy is 18
  // long, and the byte lands at 18 - 7 = 11, which is 13 - 2.
  auto take = [&](std::string& to, std::size_t from, std::size_t end) {
    to.append(b.data() + from, end - from);
    if (inches && from <= UNITS && UNITS < end) to[to.size() - (end - UNITS)] = 1;
  };
  std::string head, rest;
  std::size_t at = 2;
  while (at + 4 <= n) {
    if (byteAt(at) != 0xFF) break;
    const uint8_t m = byteAt(at + 1);
    // Stops at the end marker, at the start of the scan or at a fill byte; from there on the rest
    // is copied as it is.
    if (m == 0xD9 || m == 0xDA || m == 0xFF) break;
    const std::size_t len = std::size_t(byteAt(at + 2)) << 8 | byteAt(at + 3);
    // The length counts its own two bytes but not the marker's. A segment that claims more than
    // the file holds ends with the file.
    const std::size_t e = std::min(at + 2 + len, n);
    // JFIF and Exif segments stay in front of the new profile and the others follow it. Old
    // profile segments are left out by the empty branch.
    if (m == 0xE0 || m == 0xE1) take(head, at, e);
    else if (m == 0xE2 && e - at >= 16 && std::memcmp(q + at + 4, "ICC_PROFILE", 11) == 0) {
    } else take(rest, at, e);
    at = e;
  }
  // A segment's length field reaches 65535; less its own 2 bytes, the 12 of the signature and the
  // 2 of numbering, 65519 are left for the profile.
  const std::size_t CHUNK = 65519;
  // Rounded up: a profile of 150000 bytes takes three segments. The count is stored in one byte,
  // hence at most 255.
  const std::size_t count = icc.empty() ? 0 : std::min<std::size_t>(255, (icc.size() + CHUNK - 1) / CHUNK);
  std::string out;
  out.reserve(2 + head.size() + count * 18 + std::min(icc.size(), count * CHUNK) + rest.size() + (n - at));
  out = "\xFF\xD8";
  out += head;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view part = icc.substr(i * CHUNK, CHUNK);
    const std::size_t len = 16 + part.size();
    out += "\xFF\xE2";
    out += char(len >> 8);
    out += char(len & 0xFF);
    // The explicit length makes the closing NUL part of the signature.
    out.append("ICC_PROFILE\0", 12);
    // Segments are numbered from 1, so readers can put the parts in order.
    out += char(i + 1);
    out += char(count);
    out += part;
  }
  out += rest;
  take(out, at, n);
  return out;
}

// Copies a PNG chunk by chunk and leaves out the two that name its colour space. Data too short to
// hold a chunk is given back unchanged.
std::string noICCPNG(std::string_view b) {
  if (b.size() <= 8) return std::string(b);
  auto* p = reinterpret_cast<const uint8_t*>(b.data());
  std::string out(b.substr(0, 8));
  std::size_t at = 8;
  // A chunk is 12 bytes besides its data: length, type and checksum. An sRGB chunk with one byte
  // of data is thus skipped as 13.
  while (at + 12 <= b.size()) {
    const std::size_t len = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    const std::size_t e = std::min(at + 12 + len, b.size());
    std::string_view type = b.substr(at + 4, 4);
    // Kept chunks are copied with their checksums, so none has to be worked out again.
    if (type != "iCCP" && type != "sRGB") out += b.substr(at, e - at);
    at = e;
  }
  return out;
}

}  // namespace links::PicFull
