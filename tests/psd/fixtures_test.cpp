// Real Photoshop files (ImageMagick, GIMP, Krita, psd-tools and Photoshop itself):
// their structure as psd-tools reads it, their pictures as ImageMagick does.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/pictures/codecs.h"
#include "psd/content.h"
#include "psd/planes.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each document here has a .json of the same stem beside it with the expected structure; the
// reference pictures are in the ref folder.
const fs::path DIR = fs::path(ZQ_FIXTURES) / "psd";

// A file that cannot be opened gives an empty string and no error here; it shows up later, when
// the JSON, the document or the picture is parsed.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::vector<fs::path> documents() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(DIR))
    if (e.path().extension() == ".psd" || e.path().extension() == ".psb") out.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the output the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Callers keep the string beside the Doc, since the Job in render() is given the same bytes to
// read channels from.
psd::Doc parse(const std::string& b) { return psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

// Reduces the tree to names and nesting. The arrays keep sibling order, so layers in the wrong
// order also fail the comparison.
json treeOf(const std::vector<std::shared_ptr<psd::Layer>>& list) {
  json a = json::array();
  for (const auto& ly : list) a.push_back({{"name", ly->name}, {"kids", treeOf(ly->kids)}});
  return a;
}

TEST(PsdFixtures, StructureAsPsdTools) {
  const auto docs = documents();
  // Without a minimum, an empty or misplaced fixture folder would let the loop below pass without
  // checking a file.
  ASSERT_GE(docs.size(), 10u);
  for (const auto& f : docs) {
    SCOPED_TRACE(f.filename().string());
    // replace_extension changes the path it is called on, so it works on a copy.
    const json want = json::parse(slurp(fs::path(f).replace_extension(".json")));
    const std::string bytes = slurp(f);
    psd::Doc d = parse(bytes);
    EXPECT_EQ(d.psb, want["psb"].get<bool>());
    EXPECT_EQ(d.nch, want["nch"].get<int>());
    EXPECT_EQ(d.W, want["W"].get<int>());
    EXPECT_EQ(d.H, want["H"].get<int>());
    EXPECT_EQ(d.depth, want["depth"].get<int>());
    EXPECT_EQ(d.mode, want["mode"].get<int>());
    // Stops the test on a mismatch, because the loop indexes the expected list by the positions of
    // ours.
    ASSERT_EQ(d.flat.size(), want["flat"].size());
    for (std::size_t k = 0; k < d.flat.size(); ++k) {
      const psd::Layer& ly = *d.flat[k];
      const json& w = want["flat"][k];
      SCOPED_TRACE(ly.name);
      EXPECT_EQ(ly.name, w["name"].get<std::string>());
      EXPECT_EQ((std::vector<int64_t>{ly.t, ly.l, ly.b, ly.r}), (std::vector<int64_t>{w["t"], w["l"], w["b"], w["r"]}));
      EXPECT_EQ(ly.blend, w["blend"].get<std::string>());
      // The reader keeps opacity from 0 to 1 and the JSON keeps the byte, so it is scaled back and
      // rounded.
      EXPECT_EQ(std::lround(ly.opacity * 255), w["opacity"].get<int>());
      EXPECT_EQ(ly.clip, w["clip"].get<bool>());
      EXPECT_EQ(ly.hidden, w["hidden"].get<bool>());
      json chans = json::array();
      for (const auto& c : ly.chans) chans.push_back({c.id, c.len});
      EXPECT_EQ(chans, w["chans"]);
      // The JSON leaves out a missing id and a section of 0, so these defaults must match what the
      // reader gives for such layers.
      EXPECT_EQ(ly.id, w.value("id", -1));
      EXPECT_EQ(ly.section, w.value("section", 0));
      if (w.contains("mask")) {
        ASSERT_TRUE(ly.mask);
        EXPECT_EQ((json{ly.mask->t, ly.mask->l, ly.mask->b, ly.mask->r, std::lround(ly.mask->def * 255)}), w["mask"]);
      } else {
        // A mask without width is as good as none here, as the JSON does not list it.
        EXPECT_FALSE(ly.mask && (ly.mask->r > ly.mask->l));
      }
    }
    EXPECT_EQ(treeOf(d.tree), want["tree"]);
  }
}

// Straight RGBA of the composite (layer < 0) or of one layer on the canvas.
std::vector<uint8_t> render(const psd::Doc& d, const std::string& bytes, int layer) {
  // Source and target sizes are equal, so the grid does no downscaling and pixels can be compared
  // one to one.
  psd::Job job(d, reinterpret_cast<const uint8_t*>(bytes.data()), psd::Grid(d.W, d.H, d.W, d.H, false),
               [](const psd::Layer&) { return true; });
  // Starts fully transparent: what the layer does not cover stays that way, and so does the whole
  // picture when there are no pixels.
  std::vector<uint8_t> out(static_cast<std::size_t>(d.W) * d.H * 4, 0);
  psd::PlanesPtr pl;
  if (layer < 0) {
    if (psd::Src* m = job.merged()) pl = psd::pixels(*m, job, 0, d.H);
  } else {
    pl = psd::layerPixels(*d.flat[layer], job, 0, d.H);
  }
  if (!pl) return out;
  if (layer >= 0) {
    // ImageMagick's layers come with their opacity and masks applied.
    const psd::Layer& ly = *d.flat[layer];
    auto cov = psd::coverage(ly, job, 0, d.H);
    for (int i = 0; i < pl->h; ++i)
      for (int j = 0; j < pl->w; ++j) {
        const std::size_t at = static_cast<std::size_t>(i) * pl->w + j;
        // No coverage means fully covered. Coverage columns are counted from the canvas edge and
        // the layer's own from x0, hence the shift.
        float f = ly.opacity * (cov ? cov->a[static_cast<std::size_t>(i) * cov->w + pl->x0 + j] : 1.0f);
        pl->a[at] *= f;
        // Colour is scaled along with alpha because the planes are premultiplied; scaling alpha
        // alone would brighten the straight colour that emit writes.
        for (auto& c : pl->c) c[at] *= f;
      }
  }
  std::vector<uint8_t> tmp(static_cast<std::size_t>(pl->w) * pl->h * 4);
  const auto sp = psd::space(d);
  psd::emit(*pl, d, sp.get(), tmp.data());
  // Places the block on the canvas row by row. With W = 10, x0 = 2 and y0 = 1, the first row
  // starts at byte (1 * 10 + 2) * 4 = 48.
  for (int i = 0; i < pl->h; ++i)
    std::copy_n(tmp.begin() + static_cast<std::ptrdiff_t>(i) * pl->w * 4, pl->w * 4,
                out.begin() + (static_cast<std::ptrdiff_t>(pl->y0 + i) * d.W + pl->x0) * 4);
  return out;
}

// max covers colour and alpha in levels of 0 to 255; mean covers colour only.
struct Distance {
  int max = 0;
  double mean = 0;
};

// ImageMagick takes grey samples as sRGB; the reader takes them in the
// grey space of gamma 2.2. The reference goes through that space here.
void greyAsGamma22(platform::Bitmap& ref) {
  for (int y = 0; y < ref.height(); ++y)
    for (int x = 0; x < ref.width(); ++x) {
      uint8_t* r = ref.data() + y * ref.stride() + x * 4;
      const int a = ref.alpha() ? r[3] : 255;
      // Nothing to convert in a transparent pixel, and the division below needs a nonzero alpha.
      if (!a) continue;
      for (int k = 0; k < 3; ++k) {
        // Undoes the premultiplication, decodes with gamma 2.2, encodes as sRGB and multiplies by
        // alpha again. An opaque 20 becomes about 0.0037 linear and ends as 12.
        const double lin = std::pow(std::min(1.0, r[k] / double(a)), 2.2);
        const double s = lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
        r[k] = static_cast<uint8_t>(std::lround(s * a));
      }
    }
}

// Compared premultiplied, as the decoded reference is.
Distance distance(const std::vector<uint8_t>& ours, const platform::Bitmap& ref, int W, int H) {
  Distance d;
  double sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* r = ref.data() + y * ref.stride() + x * 4;  // B, G, R, A premultiplied
      const uint8_t* o = ours.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      const int a = ref.alpha() ? r[3] : 255;
      // Ours is R, G, B, A, so it is read backwards to line up with B, G, R. Adding 127 rounds to
      // nearest: 201 at alpha 128 gives 101, where plain division would give 100.
      const int pre[3] = {(o[2] * o[3] + 127) / 255, (o[1] * o[3] + 127) / 255, (o[0] * o[3] + 127) / 255};
      for (int k = 0; k < 3; ++k) {
        const int dk = std::abs(pre[k] - r[k]);
        d.max = std::max(d.max, dk);
        sum += dk;
      }
      d.max = std::max(d.max, std::abs(o[3] - a));
    }
  d.mean = sum / (3.0 * W * H);
  return d;
}

TEST(PsdFixtures, PicturesAsImageMagick) {
  int compared = 0;
  for (const auto& f : documents()) {
    const std::string name = f.stem().string();
    const std::string bytes = slurp(f);
    psd::Doc d = parse(bytes);
    // ImageMagick's frames after the first are the layers that are not
    // group markers, in file order.
    std::vector<int> drawn;
    // Keeps the layer's index in the file, which render() uses to look it up in flat; the
    // reference names count only the drawn layers.
    for (const auto& ly : d.flat)
      if (ly->section == 0) drawn.push_back(ly->i);
    std::vector<std::pair<std::string, int>> pictures{{"merged", -1}};
    for (std::size_t k = 0; k < drawn.size(); ++k) pictures.push_back({"layer-" + std::to_string(k), drawn[k]});
    // Grey and RGB need no colour profile, so they may differ by rounding only, at most 2 levels.
    const bool exact = d.mode == 1 || d.mode == 3;
    for (const auto& [what, layer] : pictures) {
      const fs::path ref = DIR / "ref" / (name + "-" + what + ".png");
      // Not every picture has a reference. The count checked at the end keeps these skips from
      // emptying the test.
      if (!fs::exists(ref)) continue;
      auto dec = platform::Codecs::decode(slurp(ref), {});
      ASSERT_TRUE(dec) << ref;
      // distance() walks the reference by the document's size, so the sizes must agree before it
      // runs.
      ASSERT_EQ(dec->image.width(), d.W);
      ASSERT_EQ(dec->image.height(), d.H);
      if (d.mode == 1) greyAsGamma22(dec->image);
      const Distance dist = distance(render(d, bytes, layer), dec->image, d.W, d.H);
      ++compared;
      if (exact) {
        EXPECT_LE(dist.max, 2) << name << " " << what;
      } else {
        // CMYK through the same profile from 8-bit samples, Lab by
        // ImageMagick's own formulas: near, not equal.
        std::cout << name << " " << what << ": distance max " << dist.max << ", mean " << dist.mean << "\n";
        EXPECT_LE(dist.mean, 3) << name << " " << what;
      }
    }
  }
  EXPECT_GE(compared, 20);
}

}  // namespace
