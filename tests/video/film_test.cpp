// The film model's rules as tables: option clamps, scene timing, build
// times, movies that play on, placement, easing, looks, camera and the
// frame choice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pictures/img.h"
#include "platform/core/text.h"
#include "tests/video/video_support.h"
#include "video/film.h"

using app::Json;
using namespace video;

// An option counts only if its JSON type fits: true, "720", 1280.5 and 24.5 fall back to the
// defaults 1920, 1080 and 30, while 1280.0 passes as whole. Accepted numbers are clamped, to
// 16..7680 by 16..4320 and 1..60 fps, and an odd size drops to the even number below, so 1921 x
// 1079 becomes 1920 x 1078.
TEST(Film, OptionsAreTypedAndClamped) {
  struct Row {
    Json opts;
    int w, h, fps;
  };
  const Row rows[] = {
      {Json::object(), 1920, 1080, 30},
      {{{"w", 1921}, {"h", 1079}}, 1920, 1078, 30},
      {{{"w", 10}}, 16, 1080, 30},
      {{{"w", 10000}, {"h", 99999}}, 7680, 4320, 30},
      {{{"w", 1280.5}}, 1920, 1080, 30},
      {{{"w", 1280.0}}, 1280, 1080, 30},
      {{{"w", true}, {"h", "720"}}, 1920, 1080, 30},
      {{{"w", -7}}, 16, 1080, 30},
      {{{"w", 1e300}, {"h", -1e300}}, 7680, 16, 30},
      {{{"fps", 0}}, 1920, 1080, 1},
      {{{"fps", 1}}, 1920, 1080, 1},
      {{{"fps", -5}}, 1920, 1080, 1},
      {{{"fps", 120}}, 1920, 1080, 60},
      {{{"fps", 24.5}}, 1920, 1080, 30},
  };
  for (const Row& r : rows) {
    // No pages are needed here: the options are read even when the film has no scenes.
    Made m = film({}, r.opts);
    EXPECT_EQ(m.w, r.w) << r.opts.dump();
    EXPECT_EQ(m.h, r.h) << r.opts.dump();
    EXPECT_EQ(m.fps, r.fps) << r.opts.dump();
    EXPECT_TRUE(m.scenes.empty());
  }
}

// The digits after # are read as one number, not by their count, so "#fff" is 0x000fff and gives
// 0, 15, 255. A sign is accepted, and -1 sets every bit, hence white. Text without # and a number
// too large to hold both give black.
TEST(Film, BackgroundIsReadAsHex) {
  struct Row {
    const char* bg;
    int r, g, b;
  };
  const Row rows[] = {{"#ffffff", 255, 255, 255}, {"#ff0000", 255, 0, 0}, {"#ff8000", 255, 128, 0},
                      {"#fff", 0, 15, 255},       {"navy", 0, 0, 0},      {"#000000", 0, 0, 0},
                      {"", 0, 0, 0},              {"#", 0, 0, 0},         {"#-1", 255, 255, 255},
                      {"#+ff", 0, 0, 255},        {"#ffffffffffffffffff", 0, 0, 0}};
  for (const Row& r : rows) {
    Made m = film({}, {{"bg", r.bg}});
    EXPECT_NEAR(m.F->bgC[0] * 255, r.r, 1e-9) << r.bg;
    EXPECT_NEAR(m.F->bgC[1] * 255, r.g, 1e-9) << r.bg;
    EXPECT_NEAR(m.F->bgC[2] * 255, r.b, 1e-9) << r.bg;
  }
}

// A scene defaults to 3 s, 90 frames at 30 fps, and a transition to 0.8 s, 24 frames. Durations
// are held between 6 frames at 30 fps (from 0.1 s) and one day (from 1e308). The outgoing window
// stays below the scene's own length: 6 frames allow 5, and a single frame allows 0. Morph without
// paired layers becomes fade, but an unknown name such as "Slide" is kept as written.
TEST(Film, SceneTiming) {
  const std::vector<std::string> three(3, "x");
  struct Row {
    Json opts;
    std::vector<long long> nf, tout;
    std::vector<std::string> kout;
  };
  const Row rows[] = {
      {Json::object(), {90, 90, 90}, {24, 24, 0}, {"fade", "fade", ""}},
      {{{"tdur", 0.05}}, {90, 90, 90}, {3, 3, 0}, {"fade", "fade", ""}},
      {{{"transition", "none"}}, {90, 90, 90}, {0, 0, 0}, {"none", "none", ""}},
      {{{"durs", {0.1, "x", 1e308}}, {"fps", 30}}, {6, 90, 86400LL * 30}, {5, 24, 0}, {"fade", "fade", ""}},
      {{{"durs", Json::array({1})}, {"fps", 1}}, {1, 3, 3}, {0, 1, 0}, {"fade", "fade", ""}},
      {{{"transition", "morph"}}, {90, 90, 90}, {24, 24, 0}, {"fade", "fade", ""}},
      {{{"transition", "Slide"}}, {90, 90, 90}, {24, 24, 0}, {"Slide", "Slide", ""}},
  };
  for (const Row& r : rows) {
    Made m = film(three, r.opts);
    ASSERT_EQ(m.scenes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(m.scenes[i].nf, r.nf[i]) << r.opts.dump() << " scene " << i;
      EXPECT_EQ(m.scenes[i].tout, r.tout[i]) << r.opts.dump() << " scene " << i;
      EXPECT_EQ(m.scenes[i].kout, r.kout[i]) << r.opts.dump() << " scene " << i;
      // Neighbours share one window: what a scene brings in must equal, in length and kind, what
      // the scene before it sends out. The first scene brings in nothing.
      EXPECT_EQ(m.scenes[i].tin, i ? m.scenes[i - 1].tout : 0);
      EXPECT_EQ(m.scenes[i].kin, i ? m.scenes[i - 1].kout : "");
      EXPECT_FALSE(m.scenes[i].morphOut);
    }
    EXPECT_TRUE(m.scenes[2].last);
  }
}

TEST(Film, BuildTimes) {
  // 3 s scene at 30 fps, three builds, an outgoing transition of 0.8 s.
  Json layer = {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}};
  Json l0 = layer, l1 = layer, l2 = layer;
  l1["b"] = 1, l2["b"] = 2;
  Json o = {{"build", "fadeup"}, {"scenes", {{{"layers", {l0, l1, l2}}}}}};
  // Two pages are needed, as the last scene has no outgoing transition. Only the first has an
  // entry under scenes.
  Made m = film({"a", "b"}, o);
  const auto& B = m.scenes[0].builds;
  ASSERT_EQ(B.size(), 3u);
  // Builds start at 0.2 s and follow each other by 0.13 s. With no exit option, x0 stays infinite,
  // so a build never leaves.
  const double starts[] = {0.2, 0.33, 0.46};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(B[i].t0, starts[i], 1e-9);
    EXPECT_NEAR(B[i].d, 0.8, 1e-9);
    EXPECT_TRUE(std::isinf(B[i].x0));
  }
  // b 0, 0 and 2: three builds; still layers build nothing; a bad list of
  // layers is no layers.
  Json s0 = layer, s2 = layer, st = layer;
  s2["b"] = 2, st["still"] = true, st["b"] = 9;
  // One entry that is no object (the 5) discards its whole list, the valid s0 beside it included.
  Made m2 = film({"a", "b", "c"}, {{"scenes", {{{"layers", {s0, s0, s2}}}, {{"layers", {st}}}, {{"layers", {s0, 5}}}}}});
  EXPECT_EQ(m2.scenes[0].builds.size(), 3u);
  EXPECT_EQ(m2.scenes[1].builds.size(), 0u);
  EXPECT_EQ(m2.scenes[2].layers.size(), 0u);
  // A scene brought in by a moving transition starts its builds 90% ahead.
  Made m3 = film({"a", "b"}, {{"transition", "slide"}, {"scenes", {Json::object(), {{"layers", {s0}}}}}});
  EXPECT_NEAR(m3.scenes[1].builds[0].t0, -0.9 * 0.8, 1e-9);
  Made m4 = film({"a", "b"}, {{"transition", "dip"}, {"scenes", {Json::object(), {{"layers", {s0}}}}}});
  EXPECT_NEAR(m4.scenes[1].builds[0].t0, -0.6 * 0.8, 1e-9);
}

// mt0 is how long the movie has already played when its scene starts. It adds up along the chain
// of kept layers, so the third scene's value rests on the second's: 3.8 + 4 = 7.8. The keep pair
// {7, 0} names a layer that does not exist and must change nothing.
TEST(Film, MoviesPlayOnAcrossKeptLayers) {
  Json mv = {{"path", "/x/movie.mp4"}};
  Json first = {{"w", 10}, {"h", 10}, {"mv", mv}}, other = first;
  Json o = {{"build", "fadeup"}, {"durs", {4, 4, 4}}, {"transition", "none"},
            {"scenes", {{{"layers", {first}}}, {{"layers", {other}}, {"keep", {{0, 0}}}}, {{"layers", {other}}, {"keep", {{0, 0}, {7, 0}}}}}}};
  Made m = film({"a", "b", "c"}, o);
  // The first layer's build starts at 0.2 s (no transition): 4 - 0.2.
  EXPECT_NEAR(m.scenes[1].layers[0].mt0, 3.8, 1e-9);
  EXPECT_NEAR(m.scenes[2].layers[0].mt0, 7.8, 1e-9);
  // With the build at 0.5 s: 3.5 and then 7.5.
  Made m2 = film({"a", "b", "c"}, o);
  m2.scenes[0].builds[0].t0 = 0.5;
  // film() has already filled these in, so they are cleared to make sure the values checked below
  // come from playOn.
  m2.scenes[1].layers[0].mt0 = m2.scenes[2].layers[0].mt0 = 0;
  playOn(*m2.F, m2.scenes);
  EXPECT_NEAR(m2.scenes[1].layers[0].mt0, 3.5, 1e-9);
  EXPECT_NEAR(m2.scenes[2].layers[0].mt0, 7.5, 1e-9);
  Json o3 = o;
  // Without builds the movie runs from the scene's first moment, so the full 4 s count.
  o3["build"] = "none";
  Made m3 = film({"a", "b", "c"}, o3);
  EXPECT_NEAR(m3.scenes[1].layers[0].mt0, 4, 1e-9);
  EXPECT_NEAR(m3.scenes[2].layers[0].mt0, 8, 1e-9);
}

TEST(Film, PagesArePlacedWholeAndCentred) {
  struct Row {
    int pw, ph;
    double x, y, w, h;
  };
  // The first page scales by 1.92 to 1920 x 960, leaving 120 rows, 60 on each side. The second
  // would need less than 1% of enlargement, so it keeps its size, and its margin of 2.5 rows lands
  // on the whole pixel 2.
  const Row rows[] = {{1000, 500, 0, 60, 1920, 960}, {1910, 1075, 5, 2, 1910, 1075}, {1920, 1080, 0, 0, 1920, 1080}};
  for (const Row& r : rows) {
    Made m = film({testing_video::pngOf(r.pw, r.ph, 0xffff0000)}, Json::object());
    m.scenes[0].load(m.F->W, m.F->H);
    const Rect& p = m.scenes[0].page;
    EXPECT_NEAR(p.minX(), r.x, 1e-9);
    EXPECT_NEAR(p.minY(), r.y, 1e-9);
    EXPECT_NEAR(p.width(), r.w, 1e-9);
    EXPECT_NEAR(p.height(), r.h, 1e-9);
  }
  // film() takes any bytes as a page; they are decoded only in load(), which is where the failure
  // shows. That is why other tests can pass "a" as a page.
  Made bad = film({"not a picture"}, Json::object());
  try {
    bad.scenes[0].load(1920, 1080);
    ADD_FAILURE() << "loaded";
  } catch (const Fail& f) {
    EXPECT_EQ(f.errorDescription, "a page picture could not be read");
  }
}

TEST(Film, Easing) {
  struct Row {
    double (*f)(double);
    double x, want;
  };
  // Input outside 0..1 is clamped first and NAN counts as 0, so a bad time cannot spread into
  // positions or alphas.
  const Row rows[] = {
      {cl, -1, 0},           {cl, NAN, 0},           {cl, 2, 1},          {cl, 0.3, 0.3},
      {outExpo, 1, 1},       {outExpo, 0.5, 1 - std::pow(2, -5)},         {outExpo, -1, 0},
      {inOutExpo, 0, 0},     {inOutExpo, 1, 1},      {inOutExpo, 0.25, std::pow(2, -5) / 2},
      {outCubic, 0.5, 0.875}, {inCubic, 0.5, 0.125}, {inOutCubic, NAN, 0}, {inOutCubic, 0.25, 0.0625},
      {inOutCubic, 0.75, 0.9375}, {inOutCubic, 2, 1}, {outBack, 1, 1},     {outBack, -3, 0},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_NEAR(rows[i].f(rows[i].x), rows[i].want, 1e-9) << i;
  EXPECT_NEAR(outBack(11.0 / 18), 1.0706, 1e-4);  // the overshoot
  EXPECT_NEAR(smooth(0, 1, 0.5), 0.5, 1e-12);
  EXPECT_EQ(smooth(0.4, 0.6, 0.3), 0);
  EXPECT_EQ(smooth(0.4, 0.6, 0.7), 1);
}

TEST(Film, LooksOfBuilds) {
  Made m = film({"a"}, {{"build", "fadeup"}, {"h", 1080}});
  Scene& s = m.scenes[0];
  // The page "a" cannot be loaded, so the page rectangle that look() measures against is set by
  // hand.
  s.page = Rect::make(0, 0, 1920, 1080);
  Build b;
  b.t0 = 0.2, b.d = 0.8, b.r = Rect::make(100, 100, 200, 200);
  EXPECT_EQ(m.F->look(s, b, 0.2).a, 0);
  // Halfway through the build, outExpo(0.5) leaves 1/32 of the way to go, and 60 / 32 = 1.875.
  Look at6 = m.F->look(s, b, 0.6);
  EXPECT_NEAR(at6.a, 0.9954, 1e-4);
  EXPECT_NEAR(at6.dy, -1.875, 1e-9);
  Look at1 = m.F->look(s, b, 1.0);
  EXPECT_NEAR(at1.a, 1, 1e-12);
  EXPECT_NEAR(at1.dy, 0, 1e-12);
  m.F->kind = "scale";
  // This is the moment outBack peaks, at 11/18 of the build. The scale runs from 0.6 to 1, so it
  // briefly reaches about 1.028.
  EXPECT_NEAR(m.F->look(s, b, 0.2 + 0.8 * 11 / 18).s, 0.6 + 0.4 * 1.0706, 1e-3);
  // A full-page slide fades and settles instead of sliding.
  m.F->kind = "slide";
  b.r = Rect::make(0, 0, 0.95 * 1920, 0.95 * 1080);
  Look full = m.F->look(s, b, 0.3);
  EXPECT_EQ(full.dx, 0);
  EXPECT_GT(full.s, 1);
  // Exits: a slide leaves left, right to left it leaves right.
  b.r = Rect::make(0, 0, 100, 100);
  // The exit starts at 2 s and lasts 0.45 s, so 2.45 is its end, where the full 160 of travel is
  // reached.
  b.x0 = 2, b.xd = 0.45;
  EXPECT_NEAR(m.F->look(s, b, 2.45).dx, -160, 1e-9);
  m.F->dir = -1;
  EXPECT_NEAR(m.F->look(s, b, 2.45).dx, 160, 1e-9);
}

TEST(Film, CameraAndFrameChoice) {
  Made m = film({"a", "b"}, {{"camera", true}});
  EXPECT_NEAR(m.F->camera(m.scenes[0], 0), 1, 1e-12);
  // The second scene is already on screen during the 0.8 s transition before its own time 0, so
  // 0.8 of its 3.8 s in view, and that share of the 0.06 zoom, has passed.
  EXPECT_NEAR(m.F->camera(m.scenes[1], 0), 1 + 0.06 * 0.8 / 3.8, 1e-12);
  EXPECT_NEAR(m.F->camera(m.scenes[1], 0), 1.0126, 1e-4);
  // The window is the last 24 of 90 frames, 66 to 89. Progress is counted in 25ths, from 1/25 to
  // 24/25, so no window frame shows a bare end state. tn is the next scene's clock, negative until
  // that scene begins.
  Choice c = choose(*m.F, m.scenes, 0, 90 - 24);
  EXPECT_TRUE(c.window);
  EXPECT_NEAR(c.p, 1.0 / 25, 1e-12);
  EXPECT_NEAR(c.tn, -0.8, 1e-12);
  Choice last = choose(*m.F, m.scenes, 0, 89);
  EXPECT_NEAR(last.p, 24.0 / 25, 1e-12);
  EXPECT_NEAR(last.tn, -1.0 / 30, 1e-12);
  EXPECT_FALSE(choose(*m.F, m.scenes, 0, 65).window);
  EXPECT_FALSE(choose(*m.F, m.scenes, 1, 89).window);
}

TEST(Film, ShapesOfSmallOperations) {
  Rect r = mix(Rect::make(0, 0, 10, 10), Rect::make(10, 20, 30, 40), 0.5);
  EXPECT_EQ(r, Rect::make(5, 10, 20, 25));
  Picture p = Picture::colour(1, 0, 0).cropped(Rect::make(0, 0, 10, 10));
  // A source rectangle of zero width must not divide by zero: the width is taken as 0.01, so 5 /
  // 0.01 stretches by 500.
  EXPECT_EQ(move(p, Rect::make(0, 0, 0, 10), Rect::make(0, 0, 5, 10)).extent().width(), 10 * 500);
  EXPECT_TRUE(fade(p, -1).empty());
  // Comparing nodes, not pixels, shows that a nearly full fade and a dissolve at 0 hand back the
  // same picture without adding a step to draw.
  EXPECT_EQ(fade(p, 0.9995).node(), p.node());
  EXPECT_EQ(dissolve(p, Picture(), 0).node(), p.node());
}

// Modes cairo has no operator for draw as plain over; cairo's own differ.
TEST(Film, BlendModesOutsideCairosDrawOver) {
  const Rect r = Rect::make(0, 0, 4, 4);
  Picture top = Picture::colour(0.9, 0.2, 0.1, 0.6).cropped(r), under = Picture::colour(0.1, 0.3, 0.8).cropped(r);
  auto pixels = [&](const Picture& p) {
    std::vector<uint8_t> px(4 * 4 * 4, 0);
    EXPECT_TRUE(p.renderInto({4, 4, 0}, px.data(), 16));
    return px;
  };
  const auto over = pixels(top.over(under));
  // Multiply has to differ from over; otherwise the equalities below would also hold if blended()
  // ignored its mode.
  EXPECT_NE(pixels(top.blended(Picture::Mode::multiply, under)), over);
  for (auto m : {Picture::Mode::normal, Picture::Mode::linearBurn, Picture::Mode::lighterColor})
    EXPECT_EQ(pixels(top.blended(m, under)), over) << int(m);
}
