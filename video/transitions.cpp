// The frame choice, the transitions between two pages and the morph of
// their layers, and the harness route that renders chosen frames.
#include <algorithm>
#include <cmath>

#include "pictures/img.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "video/film.h"

namespace video {

// Values of x outside 0 to 1 are allowed: at or past either end the picture itself is returned and
// nothing is blended.
Picture dissolve(const Picture& a, const Picture& b, double x) {
  if (x <= 0) return a;
  if (x >= 1) return b;
  return a.dissolved(b, x);
}

// From 0.999 up the picture is returned as it is; a negative alpha counts as 0.
Picture fade(const Picture& p, double alpha) {
  if (alpha >= 0.999) return p;
  return p.faded(std::max(alpha, 0.0));
}

Rect mix(const Rect& r1, const Rect& r2, double t) {
  auto at = [&](double a, double b) { return a + (b - a) * t; };
  return Rect::make(at(r1.minX(), r2.minX()), at(r1.minY(), r2.minY()), at(r1.width(), r2.width()),
                    at(r1.height(), r2.height()));
}

// Maps from onto to, stretching each axis on its own. The corner must reach the origin before the
// scaling, or the scale would shift the picture too. The 0.01 floor keeps an empty from out of the
// division.
Picture move(const Picture& p, const Rect& from, const Rect& to) {
  return p.transformed(Affine::translate(-from.minX(), -from.minY())
                           .concat(Affine::scale(to.width() / std::max(from.width(), 0.01),
                                                 to.height() / std::max(from.height(), 0.01)))
                           .concat(Affine::translate(to.minX(), to.minY())));
}

namespace {
// Scales by z with the middle of the W by H area held in place.
Affine aboutCentre(double z, double W, double H) {
  return Affine::translate(-W / 2, -H / 2).concat(Affine::scale(z, z)).concat(Affine::translate(W / 2, H / 2));
}
const Picture::RGBA WHITE{1, 1, 1, 1}, BLACK{0, 0, 0, 1};

// The drawings of the transitions: progress p (0 to 1) of the window from
// page a to page b; step, the progress from one frame to the next.
Picture slideOrWhip(const Film& F, const Picture& a, const Picture& b, double p, double step, bool whip) {
  const double W = F.W, H = F.H;
  auto ease = [&](double x) { return whip ? inOutExpo(x) : inOutCubic(x); };
  // v is the distance covered since the previous frame, taken from the same ease, so the blur
  // below follows the real speed.
  const double e = ease(p), v = std::fabs(e - ease(p - step)) * W;
  // Page b starts one full W away on the side given by F.dir, and both pages shift by the same x,
  // so they stay edge to edge. At e 0.5 each is half a W from its place.
  const double off = F.dir * W, x = e * off;
  const double z = whip ? 1 + 0.05 * std::sin(M_PI * p) : 1, cap = whip ? 0.06 : 0.03, k = whip ? 0.8 : 0.45;
  Picture A = a.transformed(aboutCentre(z, W, H).concat(Affine::translate(-x, 0)));
  Picture B = b.transformed(aboutCentre(z, W, H).concat(Affine::translate(off - x, 0)));
  Picture pic = B.over(A);
  // The blur grows with speed up to a cap. For a slide with W 1920, v 100 gives 45, while v 200
  // would give 90 and is held at 57.6. A radius of 1 or less is skipped.
  const double r = std::min(v * k, cap * W);
  if (r > 1) pic = pic.clamped().motionBlurred(r, 0);
  return pic.cropped(F.ext);
}

Picture slide(const Film& F, const Picture& a, const Picture& b, double p, double step) {
  return slideOrWhip(F, a, b, p, step, false);
}

// A slide with a faster ease, a slight zoom and a longer blur.
Picture whip(const Film& F, const Picture& a, const Picture& b, double p, double step) {
  return slideOrWhip(F, a, b, p, step, true);
}

// One scale serves both pages: it climbs from 1 to 1.6 at p 0.5 and falls back to 1, the two
// halves mirroring each other (p 0.25 and p 0.75 both give 1.075). The pages are exchanged only
// around that peak, where the zoom blur is strongest.
Picture zoomThrough(const Film& F, const Picture& a, const Picture& b, double p, double) {
  const double W = F.W, H = F.H;
  double z;
  if (p < 0.5) {
    double c = std::clamp(2 * p, 0.0, 1.0);
    z = 1 + 0.6 * c * c * c;
  } else {
    double c = std::clamp(2 * (p - 0.5), 0.0, 1.0);
    z = 1.6 - 0.6 * (1 - std::pow(1 - c, 3));
  }
  const double A = 30 * F.u * std::pow(std::sin(M_PI * p), 2);
  const double m = smooth(0.4, 0.6, p);
  auto zz = [&](const Picture& pic) {
    Picture q = pic.transformed(aboutCentre(z, W, H));
    if (A > 0.5) q = q.clamped().zoomBlurred({W / 2, H / 2}, A);
    return q.cropped(F.ext);
  };
  // Outside the exchange only one page is scaled and blurred, which spares the work for the other.
  if (m <= 0) return zz(a);
  if (m >= 1) return zz(b);
  return dissolve(zz(a), zz(b), m);
}

// Page a grows to 1.03 while b shrinks from 1.03 to its own size. The blur of a builds up until p
// 0.65 and that of b starts to clear at p 0.35, so around the middle both are soft.
Picture blur(const Film& F, const Picture& a, const Picture& b, double p, double) {
  const double e = inOutCubic(p), m = 26 * F.u, d = 0.03 * e;
  auto bl = [&](const Picture& pic, double scale, double sigma) {
    Picture q = pic.transformed(aboutCentre(scale, F.W, F.H));
    if (sigma > 0.3) q = q.clamped().blurred(sigma);
    return q.cropped(F.ext);
  };
  return dissolve(bl(a, 1 + d, smooth(0, 0.65, p) * m), bl(b, 1.03 - d, (1 - smooth(0.35, 1, p)) * m), e);
}

Picture wipe(const Film& F, const Picture& a, const Picture& b, double p, double) {
  const double W = F.W;
  // The soft edge is s wide and has to start and end wholly outside the frame. With W 1000, s is
  // 200 and q runs from -200 to 1000: at first the frame is all black in the mask and shows a, at
  // the end all white and shows b. Right to left mirrors both ends.
  const double e = inOutCubic(p), s = 0.2 * W, q = (W + s) * e - s;
  const double x0 = F.rtl ? W - q : q, x1 = F.rtl ? W - q - s : q + s;
  Picture mask = Picture::linear({x0, 0}, {x1, 0}, WHITE, BLACK).cropped(F.ext);
  // The offset shrinks to zero with e, so b ends exactly in place.
  Picture drift = b.clamped().transformed(Affine::translate((1 - e) * W * F.dir * -0.04, 0)).cropped(F.ext);
  return drift.lumaMask(mask, a).cropped(F.ext);
}

Picture circle(const Film& F, const Picture& a, const Picture& b, double p, double) {
  const double W = F.W, H = F.H;
  // The extra s lets the inner radius reach the corners at the end. For 1600 by 1200 the half
  // diagonal is 1000 and s is 96, so R ends at 1096 and R - s at 1000. The floors on the next line
  // keep the outer radius above the inner one while R is still near 0.
  const double e = inOutCubic(p), s = 0.06 * W, R = (std::hypot(W, H) / 2 + s) * e;
  Picture mask = Picture::radial({W / 2, H / 2}, std::max(R - s, 0.0), std::max(R, 0.5), WHITE, BLACK);
  Picture scaled = b.transformed(aboutCentre(1.08 - 0.08 * e, W, H)).cropped(F.ext);
  return scaled.lumaMask(mask.cropped(F.ext), a).cropped(F.ext);
}

// Through the background colour, not black.
Picture dip(const Film& F, const Picture& a, const Picture& b, double p, double) {
  Picture c = Picture::colour(F.bgC[0], F.bgC[1], F.bgC[2]).cropped(F.ext);
  // Both halves meet on the plain colour at p 0.5, so there is no jump between them.
  if (p < 0.5) return dissolve(a, c, smooth(0, 0.5, p));
  return dissolve(c, b, smooth(0.5, 1, p));
}

// The drawings below move by the eased time over the frame's extent.
double eased(double t) { return t * t * (3 - 2 * t); }

// Both pages move by the same distance, d * W apart throughout, so no gap opens between them.
Picture push(const Film& F, const Picture& a, const Picture& b, double t, double) {
  const double W = F.ext.width(), s = eased(t), d = F.rtl ? -1 : 1;
  return b.transformed(Affine::translate((1 - s) * W * d, 0))
      .over(a.transformed(Affine::translate(-d * W * s, 0)))
      .cropped(F.ext);
}

// Only a is enlarged, up to 1.12; b stays at its own size and is returned alone once s reaches 1.
Picture zoom(const Film& F, const Picture& a, const Picture& b, double t, double) {
  const double s = eased(t);
  return dissolve(a.transformed(aboutCentre(1 + 0.12 * s, F.ext.width(), F.ext.height())).cropped(F.ext), b, s);
}

Picture pageCurl(const Film& F, const Picture& a, const Picture& b, double t, double) {
  const Rect& r = F.ext;
  return a.pageCurl(b, t, r, F.rtl ? 0 : M_PI, std::min(r.width(), r.height()) / 6,
                    Picture::colour(1, 1, 1, 0.6).cropped(r));
}

Picture bars(const Film& F, const Picture& a, const Picture& b, double t, double) {
  return a.barsSwipe(b, t, F.rtl ? 0 : M_PI, F.ext.width() / 24, 10);
}

// The two angles are the other way round here than in pageCurl and bars.
Picture copyMachine(const Film& F, const Picture& a, const Picture& b, double t, double) {
  return a.copyMachine(b, t, F.ext, F.rtl ? M_PI : 0, F.ext.width() * 0.125);
}

Picture flash(const Film& F, const Picture& a, const Picture& b, double t, double) {
  return a.flash(b, t, F.ext, {F.ext.width() / 2, F.ext.height() / 2});
}

Picture plainDissolve(const Film&, const Picture& a, const Picture& b, double t, double) {
  return dissolve(a, b, eased(t));
}
}  // namespace

// The table is built on the first call and shared afterwards. A drawing is reachable only through
// its name here; the last entry is the fallback.
const Transitions& TRANSITIONS() {
  static const Transitions table{{{"slide", &slide},
                                  {"whip", &whip},
                                  {"zoomthrough", &zoomThrough},
                                  {"blur", &blur},
                                  {"wipe", &wipe},
                                  {"circle", &circle},
                                  {"dip", &dip},
                                  {"push", &push},
                                  {"zoom", &zoom},
                                  {"pagecurl", &pageCurl},
                                  {"bars", &bars},
                                  {"copymachine", &copyMachine},
                                  {"flash", &flash}},
                                 &plainDissolve};
  return table;
}

// An unknown name is no error: it gets the plain dissolve.
Transitions::Drawing Transitions::of(std::string_view name) const {
  auto it = byName.find(name);
  return it == byName.end() ? otherwise : it->second;
}

// Only slide and whip use step; the other drawings ignore it.
Picture Film::blend(const std::string& name, const Picture& a, const Picture& b, double p, double step) const {
  return TRANSITIONS().of(name)(*this, a, b, p, step);
}

// Paints from the back forward: the bases dissolved, the old layers without a partner fading out,
// then the new layers in their own order, each travelling from its partner or fading in. The page
// crop, camera zoom and background come last. to and ti are the times within the old and the new
// scene; e0 is the eased progress one frame earlier.
Picture Film::morph(Scene& o, Scene& n, double p, double to, double ti, double step) {
  const double e = inOutCubic(p), e0 = inOutCubic(p - step);
  Picture pic = o.base ? *o.base : Picture();
  if (n.base) pic = dissolve(pic, *n.base, e);
  // Kept pairs are handled like morph pairs. Morph pairs come first, so they win when both lists
  // name the same new layer.
  std::vector<Pair> list = n.morph;
  list.insert(list.end(), n.keep.begin(), n.keep.end());
  auto pairedOut = [&](long long i) {
    return std::any_of(list.begin(), list.end(), [&](const Pair& q) { return q[0] == i; });
  };
  auto rectOf = [&](const Scene& s, const Layer& l) {
    // The cast turns a negative l.b into a huge number, so it fails the range check and the
    // layer's own rectangle is used.
    if (!l.still && std::size_t(l.b) < s.builds.size() && !s.builds[std::size_t(l.b)].r.isNull)
      return s.builds[std::size_t(l.b)].r;
    return l.fr;
  };
  auto scaledAbout = [](const Picture& c, const Rect& r, double s) {
    if (std::fabs(s - 1) <= 0.0005) return c;
    double cx = (r.minX() + r.maxX()) / 2, cy = (r.minY() + r.maxY()) / 2;
    return c.transformed(Affine::translate(-cx, -cy).concat(Affine::scale(s, s)).concat(Affine::translate(cx, cy)));
  };
  for (std::size_t i = 0; i < o.layers.size(); ++i) {
    if (pairedOut((long long)i)) continue;
    Layer& l = o.layers[i];
    // A still layer fades over the whole window; others are gone by p 0.55, shrinking by up to 4
    // percent. At k 0.5 such a layer has scale 0.98 and opacity 0.5.
    double k = l.still ? e : smooth(0, 0.55, p);
    if (k >= 0.999) continue;
    auto c = content(o, l, to);
    if (!c) continue;
    Picture q = scaledAbout(*c, rectOf(o, l), l.still ? 1 : 1 - 0.04 * k);
    pic = put(fade(q, 1 - k), l, pic);
  }
  for (std::size_t j = 0; j < n.layers.size(); ++j) {
    Layer& nl = n.layers[j];
    const Pair* partner = nullptr;
    for (const Pair& q : list)
      if (q[1] == (long long)j) {
        partner = &q;
        break;
      }
    std::optional<Picture> oc, nc;
    Layer* ol = nullptr;
    // A partner index outside the old layers counts as no partner, and the new layer then fades
    // in.
    if (partner && (*partner)[0] >= 0 && (*partner)[0] < (long long)o.layers.size()) {
      ol = &o.layers[std::size_t((*partner)[0])];
      oc = content(o, *ol, to);
      if (oc) nc = content(n, nl, ti);
    }
    if (ol && oc && nc) {
      Picture lp;
      Rect R, R0;
      auto idA = ol->pic.is_object() ? app::field<std::string>(ol->pic, "id") : std::nullopt;
      auto idB = nl.pic.is_object() ? app::field<std::string>(nl.pic, "id") : std::nullopt;
      auto ra = ol->picRects(), rb = nl.picRects();
      // When both layers show the same loaded picture, that one picture is moved and its crop
      // interpolated, with no dissolve between two cropped copies.
      auto whole = idA && idB && *idA == *idB ? pics.find(*idA) : pics.end();
      if (whole != pics.end() && ra && rb) {
        R = mix(ra->first, rb->first, e);
        R0 = mix(ra->first, rb->first, e0);
        Rect V = mix(ra->second, rb->second, e);
        lp = move(whole->second, whole->second.extent(), R).cropped(V);
      } else {
        // Otherwise both contents are stretched onto the same travelling rectangle and exchanged
        // between p 0.2 and 0.8.
        R = mix(ol->fr, nl.fr, e);
        R0 = mix(ol->fr, nl.fr, e0);
        lp = dissolve(move(*oc, ol->fr, R), move(*nc, nl.fr, R), smooth(0.2, 0.8, p));
      }
      // The centre's shift since the previous frame sets the blur's length and direction. A shift
      // of 30 by 40 gives v 50 and a radius of 17.5, unless 24 * u is smaller.
      double dx = (R.minX() + R.maxX()) / 2 - (R0.minX() + R0.maxX()) / 2;
      double dy = (R.minY() + R.maxY()) / 2 - (R0.minY() + R0.maxY()) / 2;
      double v = std::hypot(dx, dy);
      if (v > 1.5) lp = lp.motionBlurred(std::min(24 * u, 0.35 * v), std::atan2(dy, dx));
      pic = put(lp, nl, pic);
      continue;
    }
    // The counterpart of the fade out: starting at p 0.45, a layer that is not still grows from
    // 0.96 to full size.
    double S = nl.still ? e : smooth(0.45, 1, p);
    if (S <= 0.001) continue;
    auto c = nc ? nc : content(n, nl, ti);
    if (!c) continue;
    Picture q = scaledAbout(*c, rectOf(n, nl), nl.still ? 1 : 0.96 + 0.04 * outCubic(S));
    pic = put(fade(q, S), nl, pic);
  }
  const Rect P = mix(o.page, n.page, e);
  // The crop comes before the paper is laid under, so layers reaching past the interpolated page
  // are cut at its edge.
  pic = pic.cropped(P).over(paper(P));
  if (cam) {
    double z = (1 - e) * camera(o, to) + e * camera(n, ti);
    pic = pic.transformed(aboutCentre(z, W, H));
  }
  return pic.cropped(ext).over(bg);
}

// The window is the last tout frames of a scene that has a successor. With nf 100 and tout 9 it
// opens at e 91 with p 0.1 and ends at e 99 with p 0.9, so neither page is ever shown pure inside
// it. tn is negative, counting up to the next scene's start: -9 / fps at e 91, -1 / fps at e 99.
Choice choose(const Film& F, const std::vector<Scene>& scenes, std::size_t i, long long e) {
  const Scene& S = scenes[i];
  Choice c;
  c.t = double(e) / F.fps;
  if (i + 1 < scenes.size() && S.tout > 0 && e >= S.nf - S.tout) {
    const long long k = e - (S.nf - S.tout);
    c.window = true;
    c.p = double(k + 1) / double(S.tout + 1);
    c.tn = -double(S.nf - e) / F.fps;
    c.step = 1.0 / double(S.tout + 1);
  }
  return c;
}

Picture frame(Film& F, std::vector<Scene>& scenes, std::size_t i, long long e) {
  Scene& S = scenes[i];
  const Choice c = choose(F, scenes, i, e);
  if (!c.window) return F.page(S, c.t);
  // In range, since choose opens a window only when a next scene exists.
  Scene& N = scenes[i + 1];
  if (S.morphOut) return F.morph(S, N, c.p, c.t, c.tn, c.step);
  Picture A = F.page(S, c.t);
  Picture B = F.page(N, c.tn);
  return F.blend(S.kout, A, B, c.p, c.step);
}

// Returns one string per requested entry, in order; an entry that cannot be drawn gives an empty
// string, so the positions still match the request.
app::Json testFrames(const app::Json& body) {
  std::vector<std::string> pages;
  if (auto list = app::field<std::vector<std::string>>(body, "pages"))
    for (const std::string& t : *list) {
      std::string bytes;
      if (platform::Text::unbase64(t, bytes)) pages.push_back(std::move(bytes));
    }
  if (pages.empty()) return server::failure({"no pages"});
  Made m = film(pages, body);
  Film& F = *m.F;
  std::vector<std::pair<bool, std::pair<double, double>>> entries;
  app::Json frames = app::Json::array();
  const app::Json* list = nullptr;
  // A single entry that is not an array of finite numbers discards the whole list, and the reply
  // then has no frames.
  if (auto it = body.find("frames"); it != body.end() && it->is_array() &&
                                     std::all_of(it->begin(), it->end(), [](const app::Json& e) {
                                       return e.is_array() && std::all_of(e.begin(), e.end(), [](const app::Json& n) {
                                                return n.is_number() && std::isfinite(n.get<double>());
                                              });
                                     }))
    list = &*it;
  if (list)
    for (const auto& entry : *list) {
      std::string out;
      if (entry.size() == 2) {
        double sd = std::trunc(entry[0].get<double>());
        // Compared while still a double, because converting an out-of-range double to an integer
        // is undefined.
        if (sd >= 0 && sd < double(m.scenes.size())) {
          std::size_t s = std::size_t(sd);
          Scene& S = m.scenes[s];
          // With nf 100, a request for 250 draws frame 99 and a negative one draws frame 0.
          double fd = std::min(entry[1].get<double>(), double(S.nf - 1));
          long long f = fd < 1 ? 0 : (long long)fd;
          try {
            S.load(F.W, F.H);
            // The frame may lie in the transition window, which draws the next scene as well.
            if (s + 1 < m.scenes.size()) m.scenes[s + 1].load(F.W, F.H);
            Picture pic = frame(F, m.scenes, s, f).cropped(F.ext).over(F.bg);
            if (auto bmp = pic.render(F.space()))
              if (auto png = pictures::Img::png(*bmp)) out = platform::Text::base64(*png);
          } catch (const Fail&) {
          }
        }
      }
      frames.push_back(out);
    }
  app::Json nf = app::Json::array();
  for (const Scene& s : m.scenes) nf.push_back(s.nf);
  return app::Json{{"ok", true}, {"frames", frames}, {"nf", nf}, {"w", m.w}, {"h", m.h}};
}

}  // namespace video
