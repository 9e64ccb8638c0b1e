// Blend modes against their formulas, and the layer walk: clipping runs,
// isolated and pass-through groups, notes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "psd/blending.h"
#include "psd/compose.h"

namespace {

using psd::Layer;
using psd::Planes;

// The formulas, written out again in double precision.
double refSep(const std::string& k, double b, double s) {
  auto dodge = [](double b, double s) { return b <= 0 ? 0.0 : s >= 1 ? 1.0 : std::min(1.0, b / (1 - s)); };
  auto burn = [](double b, double s) { return b >= 1 ? 1.0 : s <= 0 ? 0.0 : 1 - std::min(1.0, (1 - b) / s); };
  static const std::map<std::string, std::function<double(double, double)>> F = {
      {"mul ", [](double b, double s) { return b * s; }},
      {"scrn", [](double b, double s) { return b + s - b * s; }},
      {"over", [](double b, double s) { return b <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }},
      {"dark", [](double b, double s) { return std::min(b, s); }},
      {"lite", [](double b, double s) { return std::max(b, s); }},
      {"div ", dodge},
      {"idiv", burn},
      {"hLit", [](double b, double s) { return s <= 0.5 ? 2 * b * s : (2 * s - 1) + b - (2 * s - 1) * b; }},
      {"sLit", [](double b, double s) {
         return s <= 0.5 ? (1 - 2 * s) * b * b + 2 * b * s : (2 * s - 1) * std::sqrt(b) + 2 * b * (1 - s);
       }},
      {"diff", [](double b, double s) { return std::abs(b - s); }},
      {"smud", [](double b, double s) { return b + s - 2 * b * s; }},
      {"lbrn", [](double b, double s) { return std::max(0.0, b + s - 1); }},
      {"lddg", [](double b, double s) { return std::min(1.0, b + s); }},
      {"vLit", [=](double b, double s) { return s <= 0.5 ? burn(b, 2 * s) : dodge(b, 2 * (s - 0.5)); }},
      {"lLit", [](double b, double s) { return std::clamp(b + 2 * s - 1, 0.0, 1.0); }},
      {"pLit", [](double b, double s) { return s <= 0.5 ? std::min(b, 2 * s) : std::max(b, 2 * s - 1); }},
      {"hMix", [](double b, double s) { return b + s >= 1 ? 1.0 : 0.0; }},
      {"fsub", [](double b, double s) { return std::max(0.0, b - s); }},
      {"fdiv", [](double b, double s) { return s <= 0 ? (b > 0 ? 1.0 : 0.0) : std::min(1.0, b / s); }},
  };
  auto it = F.find(k);
  return it == F.end() ? s : it->second(b, s);
}

using C3 = std::array<double, 3>;
double L(const C3& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
double S(const C3& c) { return *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()); }
C3 clip(C3 c) {
  const double l = L(c), n = *std::min_element(c.begin(), c.end()), x = *std::max_element(c.begin(), c.end());
  if (n < 0)
    for (auto& v : c) v = l + (v - l) * l / std::max(l - n, 1e-6);
  if (x > 1)
    for (auto& v : c) v = l + (v - l) * (1 - l) / std::max(x - l, 1e-6);
  return c;
}
C3 setL(C3 c, double l) {
  const double d = l - L(c);
  for (auto& v : c) v += d;
  return clip(c);
}
C3 setS(C3 c, double s) {
  std::array<int, 3> i = {0, 1, 2};
  std::sort(i.begin(), i.end(), [&](int a, int b) { return c[a] < c[b]; });
  if (c[i[2]] > c[i[0]]) {
    c[i[1]] = (c[i[1]] - c[i[0]]) * s / (c[i[2]] - c[i[0]]);
    c[i[2]] = s;
  } else {
    c[i[1]] = c[i[2]] = 0;
  }
  c[i[0]] = 0;
  return c;
}
C3 refNonSep(const std::string& k, const C3& b, const C3& s) {
  if (k == "hue ") return setL(setS(s, S(b)), L(b));
  if (k == "sat ") return setL(setS(b, S(s)), L(b));
  if (k == "colr") return setL(s, L(b));
  if (k == "lum ") return setL(b, L(s));
  const double sb = b[0] + b[1] + b[2], ss = s[0] + s[1] + s[2];
  if (k == "dkCl") return sb <= ss ? b : s;
  return sb >= ss ? b : s;
}

struct Fixture {
  psd::Doc doc;
  std::unique_ptr<psd::Job> job;
  explicit Fixture(int mode = 3, int W = 4, int H = 1) {
    doc.mode = mode, doc.W = W, doc.H = H, doc.nch = mode == 3 ? 3 : 1;
    job = std::make_unique<psd::Job>(doc, nullptr, psd::Grid(W, H, W, H, false),
                                     [](const Layer& l) { return !l.hidden; });
  }
};

// Straight colours and alphas into a premultiplied band.
Planes band(int n, const std::vector<std::vector<float>>& straight, const std::vector<float>& alpha) {
  Planes p(static_cast<int>(alpha.size()), 1, n, 0, 0);
  for (std::size_t x = 0; x < alpha.size(); ++x) {
    p.a[x] = alpha[x];
    for (int k = 0; k < n; ++k) p.c[k][x] = straight[x][k] * alpha[x];
  }
  return p;
}

const std::vector<std::vector<float>> BACK = {{0.2f, 0.5f, 0.9f}, {0.8f, 0.1f, 0.4f}, {0, 1, 0.5f}, {0.45f, 0.55f, 0.7f}};
const std::vector<std::vector<float>> FRONT = {{0.7f, 0.3f, 0.15f}, {0.25f, 0.85f, 0.6f}, {1, 0, 0.35f}, {0.5f, 0.5f, 0.2f}};
const std::vector<float> BACK_A = {0.5f, 0.5f, 0.25f, 1.0f};
const std::vector<float> FRONT_A = {1.0f, 0.6f, 0.5f, 0.8f};

TEST(PsdBlend, EveryKeyAtThreeOpacitiesAgainstTheFormulas) {
  std::vector<std::string> keys;
  for (const auto& [k, f] : psd::SEP()) keys.push_back(k);
  for (const auto& k : psd::NONSEP()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 28u);
  for (const std::string& key : keys)
    for (float op : {0.3f, 0.65f, 1.0f})
      for (bool atop : {false, true}) {
        SCOPED_TRACE("'" + key + "' op " + std::to_string(op) + (atop ? " atop" : ""));
        Fixture f;
        Planes dst = band(3, BACK, BACK_A);
        const Planes src = band(3, FRONT, FRONT_A);
        psd::blend(src, nullptr, dst, key, op, atop, *f.job);
        const bool nonsep = psd::NONSEP().count(key) > 0;
        for (std::size_t x = 0; x < BACK_A.size(); ++x) {
          const double K = FRONT_A[x] * op, Lb = BACK_A[x];
          C3 b{}, s{}, B{};
          for (int k = 0; k < 3; ++k) b[k] = BACK[x][k], s[k] = FRONT[x][k];
          if (nonsep) B = refNonSep(key, b, s);
          else
            for (int k = 0; k < 3; ++k) B[k] = refSep(key, b[k], s[k]);
          for (int k = 0; k < 3; ++k) {
            const double d = b[k] * Lb;
            const double want = d * (1 - K) + B[k] * K * Lb + (atop ? 0 : s[k] * K * (1 - Lb));
            EXPECT_NEAR(dst.c[k][x], want, 2e-5) << "pixel " << x << " plane " << k;
          }
          EXPECT_NEAR(dst.a[x], atop ? Lb : K + Lb * (1 - K), 1e-6);
        }
      }
}

TEST(PsdBlend, FunctionEdges) {
  struct Case {
    int f;
    float b, s, want;
  } cases[] = {
      {6, 0.5f, 1, 1}, {6, 0, 1, 0},  {7, 1, 0, 1},  {7, 0.5f, 0, 0}, {19, 0.5f, 0, 1},
      {19, 0, 0, 0},   {17, 0.4f, 0.6f, 1}, {17, 0.4f, 0.5f, 0}, {0, 0.3f, 0.8f, 0.8f}, {42, 0.3f, 0.8f, 0.8f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(psd::sep(c.f, c.b, c.s), c.want) << "function " << c.f;
  const float b[3] = {0.2f, 0.4f, 0.6f}, s[3] = {0.6f, 0.4f, 0.2f};  // equal sums
  float out[3];
  psd::nonSep("dkCl", b, s, out);
  EXPECT_EQ(out[0], b[0]);
  psd::nonSep("lgCl", b, s, out);
  EXPECT_EQ(out[0], b[0]);
}

TEST(PsdBlend, OtherColourModesAndNotes) {
  // Lab: multiply is normal. Grey: hue changes nothing, luminosity is normal,
  // darker colour is darken.
  struct Case {
    int mode;
    std::string key;
    float want;  // plane 0 of an opaque 0.2 over a half-transparent 0.6
  } cases[] = {{9, "mul ", 0.2f}, {1, "hue ", 0.6f * 0.5f}, {1, "lum ", 0.2f}, {1, "dkCl", 0.2f},
               {1, "lgCl", 0.4f}, {1, "mul ", 0.16f},       {1, "what", 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " in mode " + std::to_string(c.mode));
    Fixture f(c.mode, 1, 1);
    const int n = c.mode == 9 ? 3 : 1;
    Planes dst = band(n, {{0.6f, 0.6f, 0.6f}}, {0.5f});
    const Planes src = band(n, {{0.2f, 0.2f, 0.2f}}, {1.0f});
    psd::blend(src, nullptr, dst, c.key, 1, false, *f.job);
    EXPECT_NEAR(dst.c[0][0], c.want, 1e-6);
    EXPECT_NEAR(dst.a[0], c.key == "hue " ? 0.5f : 1.0f, 1e-6);
  }
  Fixture f;
  Planes dst = band(3, BACK, BACK_A);
  const Planes src = band(3, FRONT, FRONT_A);
  psd::blend(src, nullptr, dst, "diss", 0, false, *f.job);
  EXPECT_TRUE(f.job->left.empty());
  psd::blend(src, nullptr, dst, "diss", 0.5f, false, *f.job);
  psd::blend(src, nullptr, dst, "diss", 0.5f, false, *f.job);
  EXPECT_EQ(f.job->left, std::set<std::string>{"Dissolve (drawn as Normal)"});
}

TEST(PsdBlend, MaskScalesAndAtopNeverRaisesAlpha) {
  Fixture f;
  Planes dst = band(3, BACK, {0, 0.5f, 1, 0});
  const Planes src = band(3, FRONT, {1, 1, 1, 1});
  Planes mask(4, 1, 0, 0, 0);
  mask.a[0] = 1, mask.a[1] = 0.5f, mask.a[2] = 0, mask.a[3] = 1;
  Planes atop = dst.copy();
  psd::blend(src, &mask, dst, "norm", 1, false, *f.job);
  EXPECT_NEAR(dst.a[1], 0.5f + 0.5f * 0.5f, 1e-6);
  EXPECT_NEAR(dst.c[0][1], BACK[1][0] * 0.5f * 0.5f + FRONT[1][0] * 0.5f, 1e-6);
  EXPECT_NEAR(dst.a[2], 1, 1e-6);
  EXPECT_NEAR(dst.c[0][2], BACK[2][0], 1e-6);
  psd::blend(src, nullptr, atop, "norm", 1, true, *f.job);
  EXPECT_EQ(atop.a[0], 0);
  EXPECT_EQ(atop.c[0][0], 0);
  EXPECT_EQ(atop.a[3], 0);
  EXPECT_NEAR(atop.c[0][1], FRONT[1][0] * 0.5f, 1e-6);
}

// Layers of one solid colour over the whole document.
std::shared_ptr<Layer> solid(float r, float g, float b, std::string mode = "norm", float op = 1) {
  static int next = 0;
  auto ly = std::make_shared<Layer>();
  ly->i = next++;
  ly->kind = "fill";
  ly->solid = std::vector<float>{r, g, b};
  ly->blend = std::move(mode);
  ly->opacity = op;
  return ly;
}
std::shared_ptr<Layer> group(std::vector<std::shared_ptr<Layer>> kids, std::string mode, float op = 1) {
  auto g = solid(0, 0, 0);
  g->solid.reset();
  g->kind = "group";
  g->blend = mode;
  g->secBlend = mode;
  g->opacity = op;
  g->kids = std::move(kids);
  return g;
}

std::array<float, 4> draw(const std::vector<std::shared_ptr<Layer>>& list, Planes* start = nullptr) {
  Fixture f(3, 1, 1);
  Planes p = start ? start->copy() : Planes(1, 1, 3, 0, 0);
  psd::composeList(list, p, *f.job);
  return {p.c[0][0], p.c[1][0], p.c[2][0], p.a[0]};
}

TEST(PsdCompose, ClippingRuns) {
  auto base = solid(0.2f, 0.2f, 0.2f), clipped = solid(0.9f, 0.1f, 0.1f);
  clipped->clip = true;
  EXPECT_NEAR(draw({base, clipped})[0], 0.9f, 1e-6);
  base->hidden = true;  // a hidden base hides its run
  EXPECT_EQ(draw({base, clipped})[3], 0);
  base->hidden = false, clipped->hidden = true;
  EXPECT_NEAR(draw({base, clipped})[0], 0.2f, 1e-6);
  // A clipped layer shows only where its base is, at the base's alpha.
  clipped->hidden = false;
  base->opacity = 0.5f;
  auto r = draw({base, clipped});
  EXPECT_NEAR(r[3], 0.5f, 1e-6);
  EXPECT_NEAR(r[0], 0.45f, 1e-6);
}

TEST(PsdCompose, IsolatedAndPassThroughGroups) {
  auto back = solid(0.5f, 0.5f, 0.5f);
  // Isolated: the multiply layer only meets the group's own layers (none).
  EXPECT_NEAR(draw({back, group({solid(0.4f, 0.4f, 0.4f, "mul ")}, "norm")})[0], 0.4f, 1e-6);
  // Pass-through: it multiplies with what lies under the group.
  EXPECT_NEAR(draw({back, group({solid(0.4f, 0.4f, 0.4f, "mul ")}, "pass")})[0], 0.2f, 1e-6);
  // At 50 % it ends halfway between before and after, alpha included.
  Planes start(1, 1, 3, 0, 0);
  start.a[0] = 0.5f;
  for (int k = 0; k < 3; ++k) start.c[k][0] = 0.25f;
  auto r = draw({group({solid(0.9f, 0.9f, 0.9f)}, "pass", 0.5f)}, &start);
  EXPECT_NEAR(r[3], 0.75f, 1e-6);
  EXPECT_NEAR(r[0], (0.25f + 0.9f) / 2, 1e-6);
}

TEST(PsdCompose, NotesOfWhatIsNotDrawn) {
  Fixture f(3, 1, 1);
  auto adj = solid(0, 0, 0);
  adj->solid.reset();
  adj->kind = "adjust";
  adj->adj = "Curves";
  auto anon = solid(0, 0, 0);
  anon->solid.reset();
  anon->kind = "adjust";
  auto grad = solid(0, 0, 0);
  grad->solid.reset();
  grad->fillKind = "GdFl";
  Planes p(1, 1, 3, 0, 0);
  psd::composeList({adj, anon, grad}, p, *f.job);
  EXPECT_EQ(f.job->left,
            (std::set<std::string>{"Curves adjustment layers", "some adjustment layers", "gradient and pattern fills"}));
  EXPECT_EQ(p.a[0], 0);
}

namespace more {

// The same drawing in double precision: layers laid over, normal groups
// drawn apart, pass-through groups eased between before and after.
struct Px {
  double c[3] = {0, 0, 0}, a = 0;
};
Px refList(const std::vector<std::shared_ptr<Layer>>& list, Px d) {
  for (const auto& ly : list) {
    if (ly->kind == "group") {
      if (*ly->secBlend == "pass") {
        const Px after = refList(ly->kids, d);
        for (int k = 0; k < 3; ++k) d.c[k] += (after.c[k] - d.c[k]) * ly->opacity;
        d.a += (after.a - d.a) * ly->opacity;
        continue;
      }
      const Px t = refList(ly->kids, Px{});
      for (int k = 0; k < 3; ++k) d.c[k] = t.c[k] * ly->opacity + d.c[k] * (1 - t.a * ly->opacity);
      d.a = t.a * ly->opacity + d.a * (1 - t.a * ly->opacity);
      continue;
    }
    const double A = ly->opacity;
    for (int k = 0; k < 3; ++k) d.c[k] = (*ly->solid)[k] * A + d.c[k] * (1 - A);
    d.a = A + d.a * (1 - A);
  }
  return d;
}

}  // namespace more

TEST(PsdCompose, NestedGroupsOfNormalLayersAtAnyDepth) {
  struct Case {
    std::string mode;
    float op;
    int depth;
  } cases[] = {{"norm", 1, 8}, {"norm", 0.5f, 8}, {"pass", 1, 8}, {"pass", 0.5f, 8}, {"norm", 1, 500},
               {"pass", 1, 500}, {"pass", 0.9f, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.op) + " " + std::to_string(c.depth));
    std::vector<std::shared_ptr<Layer>> list = {solid(0.1f, 0.7f, 0.3f, "norm", 0.6f)};
    for (int k = 0; k < c.depth; ++k)
      list = {group({solid(0.05f * (k % 20), 0.5f, 1 - 0.04f * (k % 25), "norm", 0.3f), list[0]}, c.mode, c.op)};
    Planes start(1, 1, 3, 0, 0);
    start.a[0] = 0.5f;
    for (int k = 0; k < 3; ++k) start.c[k][0] = 0.1f * (k + 1);
    more::Px back;
    back.a = 0.5;
    for (int k = 0; k < 3; ++k) back.c[k] = 0.1 * (k + 1);
    const more::Px want = more::refList(list, back);
    const auto got = draw(list, &start);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want.c[k], 1e-4);
    EXPECT_NEAR(got[3], want.a, 1e-4);
  }
  // A multiply layer inside a normal group still meets only the group's own
  // layers, however deep the group lies.
  auto inner = group({solid(0.4f, 0.4f, 0.4f, "mul ")}, "norm");
  std::vector<std::shared_ptr<Layer>> chain = {inner};
  for (int k = 0; k < 50; ++k) chain = {group({chain[0]}, k % 2 ? "pass" : "norm")};
  EXPECT_NEAR(draw({solid(0.5f, 0.5f, 0.5f), chain[0]})[0], 0.4f, 1e-6);
}

TEST(PsdCompose, WorkingBandsOfGroupsStayWithinTheBudget) {
  // Groups at half opacity each need a band of their own: 4096 x 4096
  // pixels of four planes each, mapped but never written here.
  Fixture f(3, 4096, 4096);
  std::vector<std::shared_ptr<Layer>> list = {group({}, "norm")};
  for (int k = 0; k < 40; ++k) list = {group({list[0]}, "norm", 0.5f)};
  Planes p(4096, 4096, 3, 0, 0);
  try {
    psd::composeList(list, p, *f.job);
    ADD_FAILURE() << "drawn past the budget";
  } catch (const psd::Bad& b) {
    EXPECT_EQ(b.msg, "it could not be drawn");
  }
  EXPECT_EQ(f.job->scratch->load(), 0);  // every band given back
  // Within the budget the same groups are drawn.
  list = {group({}, "norm")};
  for (int k = 0; k < 3; ++k) list = {group({list[0]}, "norm", 0.5f)};
  EXPECT_NO_THROW(psd::composeList(list, p, *f.job));
}

}  // namespace
