/*
 * Fetches a picture from a PowerPoint slide and opens it in the program as a file to trace or
 * edit. trace snapshots the pasteboard on a thread of its own, runs a macro over the session bus
 * and waits for its answer; finish then reads what the macro put on the board and restores the
 * snapshot. That order must hold, since the macro's data is gone after the restore. An SVG from
 * the copied package is preferred, then the package's cropped picture, then the board's plain
 * picture. g_tracing admits one trace at a time.
 */
#include "exchange/slide_pic.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "ai/ai.h"
#include "app/config.h"
#include "pictures/img.h"
#include "platform/core/folders.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/docs/package.h"
#include "platform/docs/pattern.h"
#include "platform/fonts/unicode_text.h"
#include "platform/pictures/pdf_render.h"

namespace exchange {

namespace {
platform::Pasteboard* general() { return platform::Pasteboard::named(platform::Pasteboard::GENERAL); }
// A kept target: no more than the program takes of a file, each within 2 s.
constexpr double READ_SECONDS = 2;
}  // namespace

// Holds at most one entry, and none when there is no pasteboard to read.
PBSnapshot PBSnapshot::take() {
  PBSnapshot s;
  if (platform::Pasteboard* pb = general())
    s.items.push_back(pb->snapshot(static_cast<uint64_t>(app::G.MAX_BYTES), READ_SECONDS));
  return s;
}

void PBSnapshot::restore() const {
  platform::Pasteboard* pb = general();
  if (!pb) return;
  // X11 holds one item: the first kept one (none leaves the board empty).
  pb->restore(items.empty() ? platform::Pasteboard::Targets{} : items.front());
}

namespace SlidePic {

namespace {
// Texts starting with "ERR|" take the same path as the macro's own failures: finish drops those
// four characters and shows the rest.
const char* NO_ANSWER = "ERR|PowerPoint did not answer. (0)";
// The session bus refused the call (its policy, or a sandbox around either side).
const char* AUTOMATION =
    "ERR|This computer is blocking ZAR Quill Bay Ambrel from asking PowerPoint for the picture: allow \"ZAR Quill "
    "Bay Ambrel\" to call Microsoft PowerPoint (com.microsoft.Powerpoint) in the session bus's policy.";
// Has no "ERR|" because it goes straight to alert, which shows its text whole.
const char* NO_PICTURE = "PowerPoint did not hand over this picture.";
// The macro's own limit.
constexpr int MACRO_MS = 60000;

// A relationship target inside the package: the drawing part's folder, the
// target, "." and ".." steps resolved; none when it leaves the package.
std::optional<std::string> resolve(const std::string& folder, const std::string& target) {
  // Folder and target share one stack, so ".." in the target climbs out of the folder:
  // "ppt/drawings" with "../media/image1.png" gives "ppt/media/image1.png". A ".." on an empty
  // stack gives none.
  std::vector<std::string> parts;
  auto add = [&](const std::string& path) {
    size_t i = 0;
    // After the last step i becomes size + 1, which ends the loop. An empty path gives a single
    // empty step, which is skipped.
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      std::string step = path.substr(i, j - i);
      if (step == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!step.empty() && step != ".") {
        parts.push_back(step);
      }
      i = j + 1;
    }
    return true;
  };
  if (!add(folder) || !add(target) || parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::optional<std::string> firstCapture(const platform::Pattern& p, std::string_view text) {
  auto m = p.find(text);
  // A pattern without a group has nothing to capture and counts as no match.
  if (!m || m->size() < 2) return std::nullopt;
  return std::string((*m)[1]);
}

// Decimal as written; 0 when it does not read as one.
double number(const std::string& field) {
  // strtod would skip leading spaces and stop quietly at trailing letters, so both are ruled out
  // here: "12.5" reads as 12.5, while " 12" and "12pt" give 0. Infinity and NaN give 0 as well.
  if (field.empty() || std::isspace(static_cast<unsigned char>(field[0]))) return 0;
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  if (end != field.c_str() + field.size() || !std::isfinite(v)) return 0;
  return v;
}

// True from the moment trace accepts a picture until its thread has finished with the pasteboard.
std::atomic<bool> g_tracing{false};
}  // namespace

// One set for the whole program, made on first use. The code here tests a seam before calling it,
// so an unset one is no error.
Seams& seams() {
  static Seams s;
  return s;
}

// Brings every outcome of the bus call into the macro's text form, so finish has one kind of
// answer to read. A failure with the text "No reply" becomes "ERR|No reply (0)".
std::string answerOf(const platform::Bus::Reply& reply) {
  using Is = platform::Bus::Reply::Is;
  switch (reply.is) {
    case Is::answered: return reply.text;
    case Is::denied: return AUTOMATION;
    case Is::silent: return NO_ANSWER;
    case Is::failed:
      return "ERR|" + (reply.text.empty() ? std::string("PowerPoint did not answer.") : reply.text) + " (0)";
  }
  return NO_ANSWER;
}

void run(const std::string& macro, const std::vector<std::string>& args, std::function<void(std::string)> done) {
  platform::Bus::callText(BUS_NAME, BUS_OBJECT, BUS_INTERFACE, BUS_METHOD, MACRO_PREFIX + macro, args, MACRO_MS,
                          [done = std::move(done)](platform::Bus::Reply r) { done(answerOf(r)); });
}

// Finds the drawing, its crop and the picture it embeds. None means that no picture could be read,
// and finish then falls back to the board's plain picture.
std::optional<Unpacked> unpack(std::string_view package) {
  auto pkg = platform::Package::open(package);
  if (!pkg) return std::nullopt;
  std::string part;
  // The first matching name wins: "clipboard/drawings/drawing1.xml" qualifies, while its
  // relationships file under "_rels" does not.
  for (const auto& n : pkg->names())
    if (n.find("drawings/") != std::string::npos && n.size() >= 4 && n.compare(n.size() - 4, 4, ".xml") == 0 &&
        n.find("_rels") == std::string::npos) {
      part = n;
      break;
    }
  if (part.empty()) return std::nullopt;
  const auto drawing = pkg->read(part);
  if (!drawing) return std::nullopt;
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  // Relationships sit in "_rels" beside the part, under its name plus ".rels". Without them no id
  // can be resolved, and unpack ends with none.
  const std::string rels = pkg->read(folder + "/_rels/" + file + ".rels").value_or("");

  Unpacked out;
  static const platform::Pattern cropTag(R"rx((<a:srcRect\b[^>]*>))rx");
  // The sides are looked for only inside this tag, because attributes as short as l or t could
  // match elsewhere in the drawing.
  if (auto tag = firstCapture(cropTag, *drawing)) {
    static const platform::Pattern keys[4] = {
        platform::Pattern(R"rx(\bl="(-?\d+)")rx"), platform::Pattern(R"rx(\bt="(-?\d+)")rx"),
        platform::Pattern(R"rx(\br="(-?\d+)")rx"), platform::Pattern(R"rx(\bb="(-?\d+)")rx")};
    // The order left, top, right, bottom is the one cropRect reads; a side the tag leaves out
    // keeps its initial value.
    for (int i = 0; i < 4; ++i)
      if (auto v = firstCapture(keys[i], *tag)) out.crop[i] = std::strtod(v->c_str(), nullptr);
  }

  // Turns a relationship id into the bytes it points to and, on success, sets out.kind to the
  // file's extension. A target outside the package ends the search with none.
  auto target = [&](const std::string& id) -> std::optional<std::string> {
    static const platform::Pattern rel(R"rx(<Relationship\b[^>]*>)rx"), idOf(R"rx(Id="([^"]+)")rx"),
        targetOf(R"rx(Target="([^"]+)")rx");
    for (const auto& m : rel.all(rels)) {
      if (firstCapture(idOf, m[0]) != id) continue;
      auto t = firstCapture(targetOf, m[0]);
      if (!t) continue;
      auto path = resolve(folder, *t);
      if (!path) return std::nullopt;
      auto bytes = pkg->read(*path);
      if (bytes) out.kind = platform::PathName::lowerExtension(*path);
      return bytes;
    }
    return std::nullopt;
  };

  static const platform::Pattern svgA(R"rx(<asvg:svgBlip\b[^>]*r:embed="([^"]+)")rx"),
      svgB(R"rx(svgBlip\b[^>]*r:embed="([^"]+)")rx"), blip(R"rx(<a:blip\b[^>]*r:embed="([^"]+)")rx");
  // The SVG is tried first because Office keeps a raster copy in a:blip beside it. If its bytes
  // cannot be read, the raster copy is used.
  auto svgId = firstCapture(svgA, *drawing);
  if (!svgId) svgId = firstCapture(svgB, *drawing);
  if (svgId) {
    if (auto bytes = target(*svgId)) {
      out.bytes = std::move(*bytes);
      out.kind = "svg";
      return out;
    }
  }
  if (pkg->timedOut()) return std::nullopt;
  if (auto id = firstCapture(blip, *drawing)) {
    if (auto bytes = target(*id)) {
      out.bytes = std::move(*bytes);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> renderPDF(std::string_view pdf) {
  auto bm = platform::PdfRender::clearPage(pdf, 1, 2000);
  if (!bm) return std::nullopt;
  return pictures::Img::png(*bm);
}

// Crops are in 1/100000 of a side. For a 400 by 200 picture, left and right of 25000 give x = 100
// and w = (0.75 - 0.25) * 400 = 200, with the full height. A negative side, which reaches beyond
// the picture, counts as 0. Crops that meet or overlap still leave one pixel, and four zeros give
// the null rectangle.
geometry::Rect cropRect(int W, int H, const std::array<double, 4>& crop) {
  if (crop[0] == 0 && crop[1] == 0 && crop[2] == 0 && crop[3] == 0) return geometry::Rect::null();
  const double l = crop[0] / 100000, t = crop[1] / 100000, r = crop[2] / 100000, b = crop[3] / 100000;
  const double x = l < 0 ? 0 : l * W, y = t < 0 ? 0 : t * H;
  const double w = std::max(1.0, ((l < 0 ? 1 : 1 - l) - std::max(r, 0.0)) * W);
  const double h = std::max(1.0, ((t < 0 ? 1 : 1 - t) - std::max(b, 0.0)) * H);
  return geometry::Rect::make(x, y, w, h);
}

platform::Bitmap cropped(const platform::Bitmap& image, const std::array<double, 4>& crop) {
  // When nothing can be cut, the whole picture is returned instead.
  return platform::Codecs::cut(image, cropRect(image.width(), image.height(), crop)).value_or(image);
}

std::optional<platform::Bitmap> picture(std::string_view bytes, const std::array<double, 4>& crop) {
  // Upright, so that a picture kept from here does not lose its turn; only
  // the crop's pixels are decoded where the format allows.
  auto d = platform::Codecs::decode(
      bytes, {.maxSide = 0, .orient = true, .part = [&crop](int w, int h) { return cropRect(w, h, crop); }});
  if (!d) return std::nullopt;
  return d->image;
}

// Expects an answer already known to start with "OK|". "OK|10|20|300|200|0|0|1|Logo|" splits into
// nine fields, the last one empty: position 10, 20, size 300 by 200, no rotation, fv true and the
// name "Logo". Without the closing bar there are only eight fields, and the result is none.
std::optional<app::Json> origin(const std::string& answer, const std::string& slide, const std::string& shape) {
  std::vector<std::string> f;
  const std::string rest = answer.substr(std::min<size_t>(3, answer.size()));
  size_t i = 0;
  for (;;) {
    size_t j = rest.find('|', i);
    f.push_back(rest.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (f.size() < 9) return std::nullopt;
  return app::Json{{"slide", slide},    {"shape", shape},      {"name", f[7].empty() ? "Picture" : f[7]},
                   {"l", number(f[0])}, {"t", number(f[1])},   {"w", number(f[2])},
                   {"h", number(f[3])}, {"rot", number(f[4])}, {"fh", f[5] == "1"},
                   {"fv", f[6] == "1"}};
}

// A slash would turn the name into a path. The extension is added after the cut to 80 graphemes,
// so a long name cannot lose it.
std::string fileName(const std::string& name, const std::string& ext) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '/', '-');
  return platform::Unicode::firstGraphemes(n, 80) + "." + ext;
}

namespace {
// Called from the trace's thread, so the message is passed to the main thread, where the seam is
// looked up.
void alert(const std::string& message) {
  platform::Main::async([message] {
    if (auto& a = seams().alert) a(message);
    else app::log("test: alert not shown - " + message);
  });
}

// The trace's steps after the macro answered; the pasteboard still holds
// what the macro put there.
void finish(const std::string& answer, const std::string& slide, const std::string& shape, const PBSnapshot& before) {
  std::optional<Unpacked> unpacked;
  std::optional<std::string> board;
  // The package and the plain picture are both read now, because the package may prove unusable
  // only after the board has been restored.
  if (answer.rfind("OK|", 0) == 0) {
    if (platform::Pasteboard* pb = general()) {
      const auto max = static_cast<uint64_t>(app::G.MAX_BYTES);
      if (auto g = pb->data(GVML, max, READ_SECONDS)) unpacked = unpack(*g);
      if (auto png = pb->data("public.png", max, READ_SECONDS)) board = std::move(png);
      else if (auto tiff = pb->data("public.tiff", max, READ_SECONDS)) board = std::move(tiff);
      else if (auto pdf = pb->data("com.adobe.pdf", max, READ_SECONDS)) board = renderPDF(*pdf);
    }
  }
  // Comes before the first return, so the user's pasteboard is put back on failures too.
  before.restore();
  if (answer.rfind("OK|", 0) != 0) return alert(answer.substr(std::min<size_t>(4, answer.size())));
  auto record = origin(answer, slide, shape);
  if (!record) return alert("PowerPoint answered: " + platform::Unicode::firstGraphemes(answer, 120));
  const std::string name = (*record)["name"].get<std::string>();

  std::string bytes, ext;
  bool graphic = false;
  if (unpacked && unpacked->kind == "svg") {
    bytes = std::move(unpacked->bytes);
    ext = "svg";
    graphic = true;
    (*record)["graphic"] = true;
  } else if (unpacked) {
    // A picture that does not decode leaves ext empty, which sends the code on to the board's
    // picture below.
    if (auto image = picture(unpacked->bytes, unpacked->crop)) {
      auto png = pictures::Img::png(*image);
      if (!png) return alert(NO_PICTURE);
      bytes = std::move(*png);
      ext = "png";
    }
  }
  if (ext.empty()) {
    if (!board) return alert(NO_PICTURE);
    bytes = std::move(*board);
    ext = "png";
  }

  const std::string folder = ai::AI::work() + "/trace";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + fileName(name, ext);
  std::string error;
  if (!platform::Files::writeWhole(path, bytes, error)) return alert("Could not keep the picture: " + error);
  app::log("Image Trace: " + name + " from slide " + slide + " (" + ext + ", " + std::to_string(bytes.size()) +
           " bytes)");
  // An SVG opens for editing, as "Edit - Logo" with trace false; other pictures open as "Trace
  // Picture - Logo" with trace true.
  app::Json extra{
      {"origin", *record}, {"title", (graphic ? "Edit - " : "Trace Picture - ") + name}, {"trace", !graphic}};
  // Path and record are captured by value because this thread may have ended before the main
  // thread gets to them.
  platform::Main::async([path, extra] {
    if (auto& open = seams().open) open(path, extra);
  });
}
}  // namespace

void trace(const std::string& slide, const std::string& shape) {
  // exchange tests and sets in one step, so two calls at once cannot both pass. The later call is
  // logged and starts nothing.
  if (g_tracing.exchange(true)) {
    app::log("Image Trace: a picture is already on its way from PowerPoint; slide " + slide + " waits for it.");
    return;
  }
  // Off the main loop: reading other programs' selections waits on them,
  // and the loop serves our own selections meanwhile.
  std::thread([slide, shape] {
    // Must come before the macro runs, since the macro puts its copy on the same pasteboard.
    PBSnapshot before = PBSnapshot::take();
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    run("ZQuill_CopyPic", {slide, shape},
        [p = std::make_shared<std::promise<std::string>>(std::move(answered))](std::string a) {
          p->set_value(std::move(a));
        });
    // Blocks until the bus callback delivers an answer, so this thread relies on that callback
    // running exactly once, for failures too.
    finish(answer.get(), slide, shape, before);
    // Cleared last: a trace accepted earlier could take the macro's picture for the user's own
    // pasteboard.
    g_tracing = false;
  }).detach();
}

}  // namespace SlidePic
}  // namespace exchange
