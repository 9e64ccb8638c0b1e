#pragma once
// The slide picture trace: the add-in's copy macro runs inside PowerPoint
// (a call on the session bus), its picture is taken from the general
// pasteboard (preferably the Office drawing package, its crop applied),
// the user's pasteboard is put back, and the picture opens in a new
// document window with the shape's place on the slide.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json.h"
#include "platform/core/pasteboard.h"
#include "platform/core/shell.h"
#include "platform/pictures/codecs.h"

namespace exchange {

// The general pasteboard as it was: one entry per item (one item on X11),
// each the (target, bytes) pairs that gave data.
struct PBSnapshot {
  std::vector<platform::Pasteboard::Targets> items;
  static PBSnapshot take();
  // Owns the general pasteboard again with the kept bytes (empty when the
  // snapshot is).
  void restore() const;
};

namespace SlidePic {

// The type under which PowerPoint puts a drawing as a zip package.
inline constexpr const char* GVML = "com.microsoft.Art--GVML-ClipFormat";

// The macro's host on the session bus.
inline constexpr const char* BUS_NAME = "com.microsoft.Powerpoint";
inline constexpr const char* BUS_OBJECT = "/com/microsoft/Powerpoint";
inline constexpr const char* BUS_INTERFACE = "com.microsoft.Powerpoint.Scripting";
inline constexpr const char* BUS_METHOD = "RunVBMacro";
inline constexpr const char* MACRO_PREFIX = "ZAR_QuillBay.ppam!ZQuill.";

struct Unpacked {
  std::string bytes;
  std::string kind;              // "svg", else the part's extension in lower case
  std::array<double, 4> crop{};  // l, t, r, b in 1/100000 of the picture's side
};

// The macro's answer text for a bus reply ("ERR|..." for every failure).
std::string answerOf(const platform::Bus::Reply& reply);
// Runs a macro of the add-in with text arguments; done gets its answer on
// the main loop, which the call never blocks.
void run(const std::string& macro, const std::vector<std::string>& args, std::function<void(std::string)> done);

// The picture of a drawing package; none for anything unreadable, a target
// outside the package, a link, an entry or package past the limits, or when
// unpacking takes longer than 5 s.
std::optional<Unpacked> unpack(std::string_view package);
// Page 1 of a PDF on a transparent bitmap whose longer side is 2000 pixels,
// as PNG; none when it cannot be drawn.
std::optional<std::string> renderPDF(std::string_view pdf);
// The rectangle, in pixels of a W x H picture, that a crop (l, t, r, b)
// keeps: at least a pixel a side, before widening to whole pixels and
// clipping to the picture; null for no crop.
geometry::Rect cropRect(int W, int H, const std::array<double, 4>& crop);
// The image cut by its crop; the image itself for no crop or nothing to cut.
platform::Bitmap cropped(const platform::Bitmap& image, const std::array<double, 4>& crop);
// The picture in the bytes, upright and cut by its crop, decoding no more
// of it than the format needs; none when it does not decode.
std::optional<platform::Bitmap> picture(std::string_view bytes, const std::array<double, 4>& crop);

// The origin record of a macro's "OK|" answer with nine fields or more; none
// with fewer.
std::optional<app::Json> origin(const std::string& answer, const std::string& slide, const std::string& shape);
// The kept picture's file name: "/" as "-", the first 80 characters, the
// extension.
std::string fileName(const std::string& name, const std::string& ext);

// Starts a trace and returns at once; one runs at a time (another request
// meanwhile is logged and dropped).
void trace(const std::string& slide, const std::string& shape);

// The document windows, which lie above this area; set by the program's
// start-up wiring.
struct Seams {
  std::function<void(const std::string& path, app::Json extra)> open;
  std::function<void(const std::string& message)> alert;
};
Seams& seams();

}  // namespace SlidePic
}  // namespace exchange
