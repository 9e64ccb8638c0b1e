// One frame of a scene: the page picture at a scene time, its animated
// layers where their builds put them, placed movies, blend modes, paper,
// camera and background.
#include <algorithm>
#include <cmath>

#include "platform/core/path_name.h"
#include "platform/pictures/blend.h"
#include "video/film.h"

namespace video {

// Limits x to 0..1. The test is written as a negation so that NaN, which fails every comparison,
// gives 0.
double cl(double x) {
  if (!(x > 0)) return 0;
  return x > 1 ? 1 : x;
}
// The end is set by hand, because the formula reaches just 1 - 2^-10, about 0.999, at x = 1 and
// would leave a small jump.
double outExpo(double x) { return x >= 1 ? 1 : 1 - std::pow(2, -10 * std::max(x, 0.0)); }
// Both halves give 0.5 in the middle. The ends are set by hand, as the formula would give about
// 0.0005 at 0.
double inOutExpo(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return x < 0.5 ? std::pow(2, 20 * x - 10) / 2 : (2 - std::pow(2, 10 - 20 * x)) / 2;
}
double outCubic(double x) {
  double c = cl(x);
  return 1 - (1 - c) * (1 - c) * (1 - c);
}
double inCubic(double x) {
  double c = cl(x);
  return c * c * c;
}
double inOutCubic(double x) {
  if (!(x >= 0)) return 0;
  double c = std::min(x, 1.0);
  return c < 0.5 ? 4 * c * c * c : 1 - std::pow(2 - 2 * c, 3) / 2;
}
// Runs past its goal and comes back: 0 at x = 0, 1.05 at 0.5, a peak of about 1.07 near 0.61, and
// 1 at the end.
double outBack(double x) {
  double y = cl(x) - 1;
  return 1 + 2.4 * y * y * y + 1.4 * y * y;
}
// When a equals b the division gives an infinity or NaN, which cl turns into 1 or 0, so the curve
// becomes a step just above a.
double smooth(double a, double b, double x) {
  double c = cl((x - a) / (b - a));
  return c * c * (3 - 2 * c);
}

namespace {
// A build that covers at least 92% of the page both ways gets a gentler look; on a 1920 by 1080
// page that is 1766.4 by 993.6. A build without a box never counts.
bool fullPage(const Film& F, const Scene& s, const Build& b) {
  if (F.kind != "fadeup" && F.kind != "slide" && F.kind != "scale") return false;
  return !b.r.isNull && b.r.width() >= 0.92 * s.page.width() && b.r.height() >= 0.92 * s.page.height();
}
}  // namespace

// Depends on t and the build alone and keeps nothing between calls, which lets layer() ask for the
// frame before. The exit is looked at first and wins over the entry once it has begun.
Look Film::look(const Scene& s, const Build& b, double t) const {
  Look L;
  double x = 0;
  if (std::isfinite(b.x0)) {
    double q = (t - b.x0) / b.xd;
    x = q >= 0 ? std::min(q, 1.0) : 0;
  }
  const bool full = fullPage(*this, s, b);
  if (x > 0) {
    // The cube makes the exit start slowly: halfway through, c is 0.125 and a fading layer is
    // still 87.5% opaque.
    double c = x * x * x;
    if (full) L.a = 1 - c, L.s = 1 + 0.04 * c;
    else if (kind == "scale") L.a = 1 - c, L.s = 1 - 0.25 * c;
    else if (kind == "blur") L.a = 1 - c, L.blur = 24 * u * c, L.s = 1 + 0.04 * c;
    else if (kind == "slide") L.a = 1 - c, L.dx = -160 * u * dir * c;
    else if (kind == "reveal") L.hide = inOutCubic(x);
    else if (kind == "fadeup") L.a = 1 - c, L.dy = 50 * u * c;
    else L.a = 1 - c;
    return L;
  }
  // A scene that morphs in finds its layers already in place, so there is no entry. The exit above
  // still applies to it.
  if (s.morphIn || kind == "none") return L;
  double p = (t - b.t0) / std::max(b.d, 0.01), P = cl(p), e = outExpo(P);
  // Opacity is full at 70% of the build while the size goes on settling from 106% to 100%. The
  // kinds below also finish fading before they finish moving.
  if (full) L.a = outCubic(P / 0.7), L.s = 1.06 - 0.06 * e;
  else if (kind == "scale") L.a = outCubic(P / 0.45), L.s = 0.6 + 0.4 * outBack(P);
  else if (kind == "blur") L.a = outCubic(P / 0.7), L.s = 1.06 - 0.06 * e, L.blur = 28 * u * (1 - e);
  else if (kind == "slide") L.a = outCubic(P / 0.4), L.dx = 140 * u * dir * (1 - e);
  else if (kind == "reveal") {
    double R = outCubic(P);
    L.reveal = R, L.a = std::min(P / 0.1, 1.0), L.dx = -40 * u * dir * (1 - R);
  } else L.a = outCubic(P / 0.6), L.dy = -60 * u * (1 - e);
  return L;
}

// Wipes with a soft edge of width w. For R from 0 to 100, w is 22; at f = 0.5 the edge lies from
// 39 to 61. At f = 0 it ends at the near side of R and at 1 it starts at the far side, so both
// ends of the wipe are complete. Hiding swaps the two colours.
Picture Film::mask(const Picture& c, const Rect& R, const Look& look) const {
  const double w = std::max(0.22 * R.width(), 4.0);
  const bool hiding = look.hide > 0.001;
  const double f = hiding ? look.hide : look.reveal;
  double x0 = R.minX() - w + f * (R.width() + w), x1 = x0 + w;
  // Right to left mirrors both points about the middle of R: 39 and 61 become 61 and 39.
  if (rtl) x0 = R.minX() + R.maxX() - x0, x1 = R.minX() + R.maxX() - x1;
  Picture::RGBA white{1, 1, 1, 1}, clear{0, 0, 0, 0};
  Picture g = hiding ? Picture::linear({x0, 0}, {x1, 0}, clear, white) : Picture::linear({x0, 0}, {x1, 0}, white, clear);
  return c.alphaMask(g.cropped(c.extent()), Picture());
}

// The order matters: the mask is cut in the layer's resting place and then moves with it, and
// opacity comes last. Scaling is about the middle of the whole build's box r, so layers of one
// build stay together; fr serves when there is no such box.
Picture Film::apply(Picture c, const Look& look, const Rect& fr, const Rect& r) const {
  const Rect R = r.isNull ? fr : r;
  if (look.reveal < 0.999 || look.hide > 0.001) c = mask(c, R, look);
  if (std::fabs(look.s - 1) > 0.0005 || std::fabs(look.dx) > 0.01 || std::fabs(look.dy) > 0.01) {
    double cx = (R.minX() + R.maxX()) / 2, cy = (R.minY() + R.maxY()) / 2;
    c = c.transformed(Affine::translate(-cx, -cy)
                          .concat(Affine::scale(look.s, look.s))
                          .concat(Affine::translate(cx + look.dx, cy + look.dy)));
  }
  if (look.blur > 0.4) c = c.blurred(look.blur);
  double v = std::hypot(look.mx, look.my);
  // v is the movement in film pixels since the frame before. With u = 1, 50 pixels give 20 and 100
  // pixels are held at 26.
  if (v > 1.5) c = c.motionBlurred(std::min(0.4 * v, 26 * u), std::atan2(look.my, look.mx));
  return fade(c, look.a);
}

// The scene time at which a layer's movie begins to play: its build's start, but not before 0, as
// builds can start during the transition in.
double Film::start(const Scene& s, const Layer& l) const {
  if (!l.still && !s.morphIn && kind != "none" && std::size_t(l.b) < s.builds.size())
    return std::max(0.0, s.builds[std::size_t(l.b)].t0);
  return 0;
}

// Whenever the movie cannot give a frame, the layer's still picture is used, so nothing is
// returned just when that picture is missing.
std::optional<Picture> Film::content(Scene& s, Layer& l, double t) {
  if (!l.img) return std::nullopt;
  if (!l.mv.is_object()) return l.img;
  auto path = app::field<std::string>(l.mv, "path");
  if (!path) return l.img;
  if (!l.feed) {
    l.feed = platform::Feed::open(*path);
    if (!l.feed) {
      // Clearing mv keeps later frames from trying the file again. The name goes into lost, which
      // the export reports.
      l.mv = nullptr;
      lost.insert(platform::PathName::last(*path));
      return l.img;
    }
    // No place in the film shows more pixels than the film has.
    l.feed->limit(int(std::ceil(std::max(W, H))));
  }
  std::vector<double> m;
  if (auto it = l.mv.find("m"); it != l.mv.end() && it->is_array())
    for (const auto& e : *it) {
      if (!e.is_number()) {
        // One entry that is not a number empties the list, and the size check below then rejects
        // it.
        m.clear();
        break;
      }
      m.push_back(e.get<double>());
    }
  double w0 = 0, h0 = 0;
  if (auto v = app::field<double>(l.mv, "w0")) w0 = *v;
  if (auto v = app::field<double>(l.mv, "h0")) h0 = *v;
  const double dur = l.feed->dur();
  if (!(dur > 0) || m.size() != 6 || !(w0 > 0) || !(h0 > 0)) return l.img;
  // mt0, set by playOn, carries on a movie that ran in the scene before; otherwise time counts
  // from the layer's start.
  double mt = l.mt0 > 0 ? l.mt0 + t : t - start(s, l);
  mt = std::max(mt, 0.0);
  // A movie that does not loop stops 0.05 s before its end: with 10 s of movie, time 12 asks for
  // the frame at 9.95.
  if (app::field<bool>(l.mv, "loop").value_or(false))
    mt = std::fmod(mt, dur);
  else
    mt = std::min(mt, std::max(dur - 0.05, 0.0));
  auto bmp = l.feed->frame(mt);
  if (!bmp || bmp->width() <= 0 || bmp->height() <= 0) return l.img;
  const double fw = bmp->width(), fh = bmp->height();
  // Steps apply in reading order: frame pixels to w0 by h0, a vertical flip into the page's
  // downward y, the placement m, then fit, which flips back into film pixels.
  Affine place = Affine::scale(w0 / fw, h0 / fh)
                     .concat(Affine{1, 0, 0, -1, 0, h0})
                     .concat(Affine{m[0], m[1], m[2], m[3], m[4], m[5]})
                     .concat(l.fit);
  Picture M = Picture::bitmap(*bmp).transformed(place);
  if (!l.mask) return M.alphaMask(*l.img, *l.img);
  double op = app::field<double>(l.mv, "op").value_or(1);
  return fade(M, op).alphaMask(*l.mask, *l.img);
}

std::optional<Picture> Film::layer(Scene& s, Layer& l, double t) {
  if (l.still || std::size_t(l.b) >= s.builds.size()) return content(s, l, t);
  const Build& B = s.builds[std::size_t(l.b)];
  Look lk = look(s, B, t);
  // Leaving before content() means no movie frame is decoded for a layer that cannot be seen.
  if (lk.a <= 0.002) return std::nullopt;
  Look prev = look(s, B, t - 1 / fps);
  lk.mx = lk.dx - prev.dx;
  lk.my = lk.dy - prev.dy;
  auto C = content(s, l, t);
  if (!C) return std::nullopt;
  return apply(*C, lk, l.fr, B.r);
}

// Grows from 1 at the start of the transition in, where t is -Tin, to 1.06 at the scene's end.
double Film::camera(const Scene& s, double t) const {
  double Tin = double(s.tin) / fps;
  return 1 + 0.06 * cl((t + Tin) / std::max(double(s.nf) / fps + Tin, 0.01));
}

Affine Film::zoom(double z) const {
  return Affine::translate(-W / 2, -H / 2).concat(Affine::scale(z, z)).concat(Affine::translate(W / 2, H / 2));
}

Picture Film::paper(const Rect& r) const { return Picture::colour(1, 1, 1).cropped(r); }

// A blend name that is not known is painted like a normal layer.
Picture Film::put(const Picture& p, const Layer& l, const Picture& under) const {
  if (l.bl) {
    auto mode = platform::blendNamed(&platform::BlendName::css, *l.bl);
    if (mode && *mode != platform::Blend::normal) return p.blended(*mode, under);
  }
  return p.over(under);
}

// Layers are painted in list order, each over the picture so far, so blend modes see what lies
// beneath them. The scene must be loaded first, or the page is plain paper.
Picture Film::page(Scene& s, double t) {
  Picture pic = s.base ? *s.base : Picture();
  for (Layer& l : s.layers) {
    auto L = layer(s, l, t);
    if (!L) continue;
    pic = put(*L, l, pic);
  }
  // Cropping and paper come before the camera, so the page zooms as one sheet while the background
  // behind it stands still.
  pic = pic.cropped(s.page).over(paper(s.page));
  if (cam) pic = pic.transformed(zoom(camera(s, t)));
  return pic.cropped(ext).over(bg);
}

}  // namespace video
