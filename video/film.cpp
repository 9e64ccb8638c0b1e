// The film model: options, scenes and layers as the page sends them, their
// timing, and loading a scene's pictures into film pixels.
#include "video/film.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"

namespace video {

namespace {

// A finite number (booleans are not numbers); none otherwise.
std::optional<double> num(const app::Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}
// A number without a fraction.
std::optional<double> whole(const app::Json& o, const char* key) {
  auto v = num(o, key);
  // 30.0 passes and 29.97 does not; the caller then uses its default and does not round.
  if (!v || std::floor(*v) != *v) return std::nullopt;
  return v;
}
// A double made an integer within the range the film can use.
long long toInt(double v, double lo = -1e15, double hi = 1e15) {
  // Converting a double that does not fit into an integer is undefined in C++, so NaN and
  // infinities become 0 and the rest is clamped first. The default limits lie below 2^53, where
  // doubles still hold each integer exactly.
  if (!std::isfinite(v)) return 0;
  return (long long)std::clamp(v, lo, hi);
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
long long roundAway(double v) { return toInt(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

template <class T>
T value(const app::Json& o, const char* key, T fallback) {
  return app::field<T>(o, key).value_or(fallback);
}

// A list whose every entry is a list of numbers, read as pairs; an entry
// that is not exactly two numbers is skipped. None when the list is not
// such a list.
std::vector<Pair> pairs(const app::Json& o, const char* key) {
  std::vector<Pair> out;
  if (!o.is_object()) return out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  // The whole list is checked before a pair is taken. [[0,1],[2,3,4]] gives the one pair 0,1,
  // while [[0,1],"x"] gives none at all.
  for (const auto& e : *it) {
    if (!e.is_array()) return {};
    for (const auto& n : e)
      if (!n.is_number() || !std::isfinite(n.get<double>())) return {};
  }
  for (const auto& e : *it) {
    if (e.size() != 2) continue;
    // Fractions are cut towards zero. The values are not yet known to be valid layer numbers;
    // playOn checks them against the scenes.
    out.push_back({toInt(std::trunc(e[0].get<double>()), -2e9, 2e9), toInt(std::trunc(e[1].get<double>()), -2e9, 2e9)});
  }
  return out;
}

// Missing text and text that is not base64 both give none.
std::optional<std::string> unb64(const app::Json& o, const char* key) {
  auto t = app::field<std::string>(o, key);
  if (!t) return std::nullopt;
  std::string out;
  if (!platform::Text::unbase64(*t, out)) return std::nullopt;
  return out;
}

// `bg`: everything after its first character as a signed base-16 64-bit
// number; 0 when that fails. Red, green and blue are its low three bytes.
std::array<double, 3> hex(const std::string& bg) {
  // "#FF8000" reads as 0xFF8000 and gives 1, about 0.502 and 0. Text that does not parse leaves v
  // at 0, which is black.
  long long v = 0;
  if (bg.size() > 1) {
    std::string_view rest(bg);
    rest.remove_prefix(1);
    bool neg = false;
    // The sign is taken off by hand, because from_chars does not accept a plus, nor a minus for an
    // unsigned type. A second sign therefore makes the parse fail.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      neg = rest[0] == '-';
      rest.remove_prefix(1);
    }
    unsigned long long mag = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), mag, 16);
    // The negative side reaches one further than the positive, as in any signed 64-bit number.
    const unsigned long long limit = neg ? (1ULL << 63) : (1ULL << 63) - 1;
    if (!rest.empty() && ec == std::errc() && end == rest.data() + rest.size() && mag <= limit)
      v = neg ? (long long)(0 - mag) : (long long)mag;
  }
  auto byte = [&](int shift) { return double((static_cast<unsigned long long>(v) >> shift) & 255) / 255.0; };
  return {byte(16), byte(8), byte(0)};
}

}  // namespace

Layer::Layer(const app::Json& d) {
  png = unb64(d, "png");
  mk = unb64(d, "mask");
  double x = num(d, "x").value_or(0), y = num(d, "y").value_or(0);
  // At least one pixel each way, so a layer's box is never empty.
  double w = std::max(num(d, "w").value_or(0), 1.0), h = std::max(num(d, "h").value_or(0), 1.0);
  r = Rect::make(x, y, w, h);
  // Cut to an integer and held between 0 and 1000000: 2.9 gives 2 and -5 gives 0. Scene sizes its
  // builds by the highest b, so the upper limit also bounds that allocation.
  b = int(std::max<long long>(toInt(std::trunc(num(d, "b").value_or(0)), -1, 1e6), 0));
  bl = app::field<std::string>(d, "bl");
  if (auto it = d.find("pic"); it != d.end() && it->is_object()) pic = *it;
  if (auto it = d.find("mv"); it != d.end() && it->is_object()) mv = *it;
  still = value<bool>(d, "still", false);
}

// The boxes, in film pixels, of the whole picture and of its visible part. It relies on fit, which
// Scene::load sets, and gives none when one of the four entries is missing or malformed.
std::optional<std::pair<Rect, Rect>> Layer::picRects() const {
  if (!pic.is_object()) return std::nullopt;
  auto list = [&](const char* key, std::size_t n) -> std::optional<std::vector<double>> {
    auto it = pic.find(key);
    if (it == pic.end() || !it->is_array() || it->size() != n) return std::nullopt;
    std::vector<double> v;
    for (const auto& e : *it) {
      if (!e.is_number() || !std::isfinite(e.get<double>())) return std::nullopt;
      v.push_back(e.get<double>());
    }
    return v;
  };
  auto m = list("m", 6), f = list("f", 4);
  auto w0 = num(pic, "w0"), h0 = num(pic, "h0");
  if (!m || !f || !w0 || !h0) return std::nullopt;
  auto mapped = [&](const Rect& r) {
    Rect out = Rect::null();
    // All four corners are mapped and collected, so the box comes out right even though fit turns
    // y over.
    for (Point p : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) out.add(fit.apply(p));
    return out;
  };
  // Of m, the two scales and the offset are used: with 2 and 2, offset 10,20 and a picture of 100
  // by 50, the box runs from 10,20 to 210,120.
  Rect whole = Rect::fromPoints({(*m)[4], (*m)[5]}, {(*m)[4] + *w0 * (*m)[0], (*m)[5] + *h0 * (*m)[3]});
  Rect vis = Rect::fromPoints({(*f)[0], (*f)[1]}, {(*f)[0] + (*f)[2], (*f)[1] + (*f)[3]});
  return std::make_pair(mapped(whole), mapped(vis));
}

Scene::Scene(std::string bytes, const app::Json* d) : png(std::move(bytes)) {
  if (d && d->is_object()) {
    // One entry that is not an object leaves the scene without layers. Skipping it alone would
    // shift the layer numbers that morph and keep refer to.
    if (auto it = d->find("layers"); it != d->end() && it->is_array() &&
                                     std::all_of(it->begin(), it->end(), [](const app::Json& e) { return e.is_object(); }))
      for (const auto& e : *it) layers.emplace_back(e);
    morph = pairs(*d, "morph");
    keep = pairs(*d, "keep");
  }
  int n = 0;
  // One build for each number up to the highest in use. Layers at 0 and 3 make four builds, and
  // the two unused ones still take their turn in the timing. Still layers do not count.
  for (const Layer& l : layers)
    if (!l.still) n = std::max(n, l.b + 1);
  builds.assign(std::size_t(n), Build{});
}

// Reads nf, tin, tout, kin, last and morphOut, so film() must have set them all. Three fadeup
// builds in a 3 s scene without transitions start at 0.2, 0.33 and 0.46 s and last 0.8 s each.
void Scene::time(const std::string& kind, bool exit, double fps) {
  const std::size_t n = builds.size();
  if (n == 0) return;
  const double D = double(nf) / fps, Tin = double(tin) / fps, Tout = double(tout) / fps;
  double lead = 0.2;
  // With a transition in, the first build starts before scene time 0, while the scene is still
  // arriving, and earlier for the moving transitions.
  if (tin > 0) lead = MOVES().count(kin) ? -0.9 * Tin : -0.6 * Tin;
  // The exits of all builds start within 0.6 s, at most 0.07 s apart: 3 builds use 0.07, 21 builds
  // 0.03.
  const double g = n == 1 ? 0 : std::min(0.6 / double(n - 1), 0.07);
  // The last scene has nothing to leave for, and a scene that morphs out needs its layers in
  // place.
  const bool E = exit && !last && !morphOut;
  // X is where the exits end, S their whole span and A the moment the entries must be over. With D
  // = 3, Tout = 0.8 and three builds, X is 2.44 and S 0.59, so the exits start at 1.85, 1.92 and
  // 1.99.
  const double X = D - 0.7 * Tout;
  const double S = E ? double(n - 1) * g + 0.45 : 0;
  const double A = E ? X - S : D - Tout;
  const double avail = A - std::max(0.2 * D, 0.5) - lead;
  double dur = 0.8;
  if (kind == "scale") dur = 0.7;
  else if (kind == "blur" || kind == "reveal") dur = 0.9;
  else if (kind == "slide") dur = 0.75;
  double step = 0.13;
  // When time is short the gaps shrink first, down to 0.04 s. With 21 builds and 2.2 s available,
  // the step falls from 0.13 to 0.07.
  if (n > 1 && double(n - 1) * 0.13 + dur > avail) step = std::max((avail - dur) / double(n - 1), 0.04);
  double d = dur;
  // Only when smaller gaps are not enough do the builds themselves get shorter, down to 0.3 s.
  // Both have floors, so in a very short scene builds can run past the time available.
  if (avail < dur + double(n - 1) * step) d = std::max(avail - double(n - 1) * step, 0.3);
  for (std::size_t i = 0; i < n; ++i) {
    builds[i].t0 = lead + double(i) * step;
    builds[i].d = d;
    if (E) {
      builds[i].x0 = X - S + double(i) * g;
      builds[i].xd = 0.45;
    }
  }
}

namespace {
platform::Space spaceOf(double W, double H) {
  double u = std::min(W, H) / 1080;
  return {int(W), int(H), int(std::ceil(200 * u))};
}
// The picture stretched exactly onto `to`, worked out once.
std::optional<Picture> stretched(const std::string& bytes, const Rect& to, const platform::Space& sp) {
  auto p = pic(bytes);
  if (!p) return std::nullopt;
  const Rect e = p->extent();
  // Moved to the origin first, because scaling works from there; otherwise the picture's own
  // offset would be scaled too.
  Affine m = Affine::translate(-e.minX(), -e.minY())
                 .concat(Affine::scale(to.width() / std::max(e.width(), 0.01), to.height() / std::max(e.height(), 0.01)))
                 .concat(Affine::translate(to.minX(), to.minY()));
  return p->transformed(m).flattened(sp);
}
}  // namespace

void Scene::load(double W, double H) {
  // base doubles as the mark that the scene is loaded. A second call does nothing until unload()
  // has cleared it.
  if (base) return;
  auto p = pic(png);
  if (!p) throw Fail{"a page picture could not be read"};
  const double ew = p->extent().width(), eh = p->extent().height();
  double k = std::min(W / ew, H / eh);
  // A factor within 1% of 1 counts as 1, which leaves the pixels as they are and avoids a slight
  // blur. A 1912 by 1075 page in a 1920 by 1080 film stays that size and is placed at 4,2.
  if (std::fabs(k - 1) < 0.01) k = 1;
  const double sw = k * ew, sh = k * eh;
  // Whole pixels, so an unscaled page is not smeared between neighbours by a half-pixel offset.
  const Point o{std::floor((W - sw) / 2), std::floor((H - sh) / 2)};
  const platform::Space sp = spaceOf(W, H);
  base = k == 1 ? p->transformed(Affine::translate(o.x, o.y)) :
                  p->transformed(Affine::scale(k, k).concat(Affine::translate(o.x, o.y))).flattened(sp);
  page = Rect::make(o.x, o.y, sw, sh);
  // From page units with y downwards to film pixels with y upwards: page y = 0 lands on the top
  // edge, o.y + sh.
  const Affine G{k, 0, 0, -k, o.x, o.y + sh};
  for (Layer& l : layers) {
    Rect fr = Rect::null();
    // Two opposite corners are enough, since G scales and flips but does not turn.
    for (Point q : {Point{l.r.x0, l.r.y0}, Point{l.r.x1, l.r.y1}}) fr.add(G.apply(q));
    l.fr = fr;
    l.fit = G;
    l.img = l.png ? stretched(*l.png, fr, sp) : std::nullopt;
    l.mask = l.mk ? stretched(*l.mk, fr, sp) : std::nullopt;
    // A build's box grows to hold all its layers. Film::apply scales about its middle, and
    // fullPage compares it with the page. Loading again adds the same boxes and changes nothing.
    if (!l.still && std::size_t(l.b) < builds.size()) builds[std::size_t(l.b)].r = builds[std::size_t(l.b)].r.united(fr);
  }
}

void Scene::unload() {
  base.reset();
  for (Layer& l : layers) {
    l.img.reset();
    l.mask.reset();
    // The feed is stopped before it is let go. content() opens it again when the scene is next
    // drawn after a load.
    if (l.feed) l.feed->stop();
    l.feed.reset();
  }
}

std::optional<Picture> pic(std::string_view bytes) {
  platform::Codecs::Options opt;
  // The pixels are taken as stored, without turning them by an orientation tag in the file.
  opt.orient = false;
  auto d = platform::Codecs::decode(bytes, opt);
  if (!d || !d->image || d->image.width() <= 0 || d->image.height() <= 0) return std::nullopt;
  return Picture::bitmap(d->image, 0, 0);
}

const std::set<std::string>& MOVES() {
  static const std::set<std::string> m{"slide", "whip", "push", "zoomthrough"};
  return m;
}

// Lengths in the looks are written for a film whose shorter side is 1080 and multiplied by u: at
// 3840 by 2160 u is 2. dir turns sideways movement round for right-to-left films.
Film::Film(double W_, double H_, double fps_, std::string kind_, bool cam_, bool rtl_, std::array<double, 3> c)
    : W(W_), H(H_), ext(Rect::make(0, 0, W_, H_)), fps(fps_), kind(std::move(kind_)), cam(cam_), rtl(rtl_), bgC(c),
      bg(Picture::colour(c[0], c[1], c[2]).cropped(ext)), u(std::min(W_, H_) / 1080), dir(rtl_ ? -1 : 1) {}

platform::Space Film::space() const { return spaceOf(W, H); }

// Lets a movie that is shown in two neighbouring scenes play on across the cut. Scenes are taken
// in order, because a movie running through three scenes needs the second one's mt0 to work out
// the third's.
void playOn(const Film& F, std::vector<Scene>& S) {
  for (std::size_t j = 1; j < S.size(); ++j) {
    Scene& P = S[j - 1];
    Scene& N = S[j];
    std::vector<Pair> list;
    // Morph pairs count just when the scene really morphs in; keep pairs count with any
    // transition.
    if (N.morphIn) list = N.morph;
    list.insert(list.end(), N.keep.begin(), N.keep.end());
    for (const Pair& pr : list) {
      // Each pair names a layer of the scene before and a layer of this one. The numbers come from
      // the options, so they are checked before they are used as indexes.
      if (pr[0] < 0 || pr[0] >= (long long)P.layers.size() || pr[1] < 0 || pr[1] >= (long long)N.layers.size()) continue;
      Layer& a = P.layers[std::size_t(pr[0])];
      Layer& b = N.layers[std::size_t(pr[1])];
      auto pa = a.mv.is_object() ? app::field<std::string>(a.mv, "path") : std::nullopt;
      auto pb = b.mv.is_object() ? app::field<std::string>(b.mv, "path") : std::nullopt;
      if (!pa || !pb || *pa != *pb) continue;
      const double Pd = double(P.nf) / F.fps;
      // A movie that starts 0.5 s into a 3 s scene gives the next one mt0 = 2.5; if that lasts 4
      // s, the scene after gets 6.5. Zero means that nothing is carried on.
      if (a.mt0 > 0)
        b.mt0 = std::max(0.0, Pd + a.mt0);
      else
        b.mt0 = std::max(0.0, Pd - F.start(P, a));
    }
  }
}

Made film(const std::vector<std::string>& pages, const app::Json& o) {
  auto dim = [&](const char* key, double fallback, long long hi) {
    long long v = toInt(whole(o, key).value_or(fallback), -1e9, 1e9);
    // Sides are made even and at least 16: 1081 gives 1080, and 0 or a negative size gives 16. The
    // export relies on this when it halves them for the colour planes.
    v -= v % 2;
    if (v < 17) v = 16;
    if (v > hi) v = hi;
    return int(v);
  };
  const int w = dim("w", 1920, 7680), h = dim("h", 1080, 4320);
  long long fps = toInt(whole(o, "fps").value_or(30), -1e9, 1e9);
  if (fps > 60) fps = 60;
  if (fps < 2) fps = 1;
  std::vector<std::optional<double>> durs;
  // A bad entry keeps its place as none, so the durations after it stay with their own scenes.
  if (auto it = o.find("durs"); o.is_object() && it != o.end() && it->is_array())
    for (const auto& e : *it)
      durs.push_back(e.is_number() && std::isfinite(e.get<double>()) ? std::optional<double>(e.get<double>()) : std::nullopt);
  const std::string transition = value<std::string>(o, "transition", "fade");
  const double tdur = std::max(num(o, "tdur").value_or(0.8), 0.1);
  const bool rtl = value<bool>(o, "rtl", false);
  const std::string build = value<std::string>(o, "build", "none");
  const bool camera = value<bool>(o, "camera", false), exit = value<bool>(o, "exit", false);

  Made out;
  out.w = w, out.h = h, out.fps = int(fps);
  out.F = std::make_unique<Film>(w, h, double(fps), build, camera, rtl, hex(value<std::string>(o, "bg", "#000000")));
  Film& F = *out.F;
  if (auto it = o.find("pics"); o.is_object() && it != o.end() && it->is_object() &&
                                std::all_of(it->begin(), it->end(), [](const app::Json& v) { return v.is_string(); }))
    for (auto e = it->begin(); e != it->end(); ++e) {
      std::string bytes;
      // A picture that cannot be decoded is left out without failing the film.
      if (!platform::Text::unbase64(e.value().get<std::string>(), bytes)) continue;
      if (auto p = pic(bytes)) F.pics[e.key()] = *p;
    }
  const app::Json* scenes = nullptr;
  if (auto it = o.find("scenes"); o.is_object() && it != o.end() && it->is_array() &&
                                  std::all_of(it->begin(), it->end(), [](const app::Json& e) { return e.is_object(); }))
    scenes = &*it;
  // A page beyond the scenes list gets no description and so has no layers; surplus descriptions
  // are ignored.
  for (std::size_t i = 0; i < pages.size(); ++i)
    out.scenes.emplace_back(pages[i], scenes && i < scenes->size() ? &(*scenes)[i] : nullptr);
  auto& S = out.scenes;
  if (S.empty()) return out;

  // The transition in frames: 0.8 s at 30 frames a second gives 24.
  const long long T = transition == "none" ? 0 : std::min(roundAway(tdur * double(fps)), 100000000LL);
  for (std::size_t i = 0; i < S.size(); ++i) {
    // Three seconds when no duration is given, and never under 0.2 s.
    double d = i < durs.size() && durs[i] ? std::max(*durs[i], 0.2) : 3;
    // Beyond a day a scene gains nothing; the count stays an integer.
    d = std::min(d, 86400.0);
    S[i].nf = std::max(roundAway(d * double(fps)), 1LL);
    S[i].last = i + 1 == S.size();
    // At most one frame fewer than the scene has: 0.2 s at 30 frames a second is 6 frames, so the
    // transition out takes 5 at most.
    S[i].tout = S[i].last ? 0 : std::min(S[i].nf - 1, T);
    if (i >= 1) {
      // The frames in which one scene goes out are the same ones in which the next comes in, so
      // both counts must agree.
      S[i].tin = S[i - 1].tout;
      // Both sides are marked together, as Scene::time reads morphOut on the one and Film::look
      // reads morphIn on the other.
      if (transition == "morph" && S[i].tin > 0 && !S[i].morph.empty()) S[i].morphIn = S[i - 1].morphOut = true;
    }
  }
  for (std::size_t i = 0; i + 1 < S.size(); ++i) {
    // A morph without pairs or frames to work with becomes a fade.
    S[i].kout = S[i].morphOut ? "morph" : transition == "morph" ? "fade" : transition;
    S[i + 1].kin = S[i].kout;
  }
  // Timing comes after the loops above, whose results it reads, and before playOn, which needs the
  // build starts through Film::start.
  for (Scene& s : S) s.time(build, exit, double(fps));
  playOn(F, S);
  return out;
}

}  // namespace video
