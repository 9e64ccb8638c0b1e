#pragma once
// A film made of a document's pages: one scene per page, with builds of its
// animated layers, placed movies, transitions or a morph between pages, a
// camera zoom and a background. Film pixels: origin at the bottom left, y
// up, the frame being ext = (0, 0, W, H).
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json.h"
#include "geometry/geometry.h"
#include "platform/pictures/picture.h"
#include "platform/video/feed.h"

namespace video {

using geometry::Affine;
using geometry::Point;
using geometry::Rect;
using platform::Picture;

// The export's failure: one user sentence.
struct Fail {
  std::string errorDescription;
};

struct Build {
  Rect r = Rect::null();  // union of the boxes of its layers, film pixels
  double t0 = 0;          // entrance start, scene seconds
  double d = 0.8;         // entrance duration
  double x0 = std::numeric_limits<double>::infinity();  // exit start; infinite: no exit
  double xd = 0.45;       // exit duration
};

struct Layer {
  explicit Layer(const app::Json& desc);
  std::optional<std::string> png, mk;  // decoded bytes
  Rect r;                              // page-picture pixels, y down
  int b = 0;
  std::optional<std::string> bl;
  app::Json pic;  // null when none
  bool still = false;
  app::Json mv;   // null when none (or dropped)
  // While the scene is loaded:
  std::optional<Picture> img, mask;
  Rect fr = Rect::make(0, 0, 0, 0);
  Affine fit;
  std::unique_ptr<platform::Feed> feed;
  double mt0 = 0;
  // The whole-picture and visible rectangles of a placed picture, film pixels.
  std::optional<std::pair<Rect, Rect>> picRects() const;
};

using Pair = std::array<long long, 2>;

struct Scene {
  Scene(std::string png, const app::Json* desc);
  std::string png;
  std::vector<Layer> layers;
  std::vector<Build> builds;
  std::vector<Pair> morph, keep;
  std::optional<Picture> base;
  Rect page = Rect::make(0, 0, 0, 0);
  long long nf = 1, tin = 0, tout = 0;
  bool last = false, morphIn = false, morphOut = false;
  std::string kin, kout;

  void time(const std::string& kind, bool exit, double fps);
  // Throws Fail "a page picture could not be read".
  void load(double W, double H);
  void unload();
};

// The animated state of a build at one time.
struct Look {
  double a = 1, dx = 0, dy = 0, s = 1, blur = 0, reveal = 1, hide = 0, mx = 0, my = 0;
};

// Transitions that move pictures across the frame.
const std::set<std::string>& MOVES();

// Easing.
double cl(double x);
double outExpo(double x);
double inOutExpo(double x);
double outCubic(double x);
double inCubic(double x);
double inOutCubic(double x);
double outBack(double x);
double smooth(double a, double b, double x);

class Film {
 public:
  Film(double W, double H, double fps, std::string kind, bool cam, bool rtl, std::array<double, 3> bgC);
  double W, H;
  Rect ext;
  double fps;
  std::string kind;
  bool cam, rtl;
  std::array<double, 3> bgC;
  Picture bg;
  double u, dir;
  std::set<std::string> lost;
  std::map<std::string, Picture> pics;

  // Where pictures are worked out: the frame and a margin for moves and blurs.
  platform::Space space() const;

  Picture page(Scene& s, double t);
  std::optional<Picture> layer(Scene& s, Layer& l, double t);
  std::optional<Picture> content(Scene& s, Layer& l, double t);
  Look look(const Scene& s, const Build& b, double t) const;
  Picture apply(Picture c, const Look& look, const Rect& fr, const Rect& r) const;
  Picture mask(const Picture& c, const Rect& R, const Look& look) const;
  double start(const Scene& s, const Layer& l) const;
  double camera(const Scene& s, double t) const;
  Affine zoom(double z) const;
  Picture paper(const Rect& r) const;
  Picture put(const Picture& p, const Layer& l, const Picture& under) const;

  Picture blend(const std::string& name, const Picture& a, const Picture& b, double p, double step) const;
  Picture morph(Scene& o, Scene& n, double p, double to, double ti, double step);
};

struct Made {
  std::unique_ptr<Film> F;
  std::vector<Scene> scenes;
  int w = 0, h = 0, fps = 0;
};
// The film of the page pictures and options; never fails.
Made film(const std::vector<std::string>& pages, const app::Json& options);
// Movie time at time 0 of layers whose movie plays on from the page before.
void playOn(const Film& F, std::vector<Scene>& scenes);
// The first picture in the bytes, decoded at once, not turned; none when the
// bytes are not a picture or it passes the decoding cap.
std::optional<Picture> pic(std::string_view bytes);

// The transitions between two pages by name. Every name the table does not
// list ("fade" among them) is the plain dissolve with the eased time.
struct Transitions {
  // Progress p (0 to 1) of the window from page a to page b; step, the
  // progress from one frame to the next.
  using Drawing = Picture (*)(const Film& F, const Picture& a, const Picture& b, double p, double step);
  std::map<std::string, Drawing, std::less<>> byName;
  Drawing otherwise;
  Drawing of(std::string_view name) const;
};
const Transitions& TRANSITIONS();

Picture dissolve(const Picture& a, const Picture& b, double x);
Picture fade(const Picture& p, double alpha);
Rect mix(const Rect& r1, const Rect& r2, double t);
Picture move(const Picture& p, const Rect& from, const Rect& to);
// Where frame e of scene i stands: inside the transition window into the
// next scene or not; the progress p, the next scene's time tn and the step
// between two frames' progress.
struct Choice {
  bool window = false;
  double t = 0, p = 0, tn = 0, step = 0;
};
Choice choose(const Film& F, const std::vector<Scene>& scenes, std::size_t i, long long e);
// The picture of frame e of scene i (not yet cropped to ext).
Picture frame(Film& F, std::vector<Scene>& scenes, std::size_t i, long long e);
// The harness route's answer.
app::Json testFrames(const app::Json& body);

}  // namespace video
