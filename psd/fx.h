#pragma once
// Layer effects: the effect records of a layer's style and the notes of what
// is not drawn, the layer's shape with a margin for its widest effect, each
// effect's mask over that shape, and the layer drawn with its effects.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psd/planes.h"

namespace psd {

// One layer effect to draw.
struct FX {
  std::string key;
  std::string mode = "norm";
  std::vector<float> color{};
  float op = 1, dx = 0, dy = 0, size = 0, spread = 0;
  std::string style{};
  bool precise = false, knock = true, center = false;
};
struct Effects {
  std::vector<FX> below, above;
};

// A layer's effects as two lists; adds the notes of what is not drawn to
// the job's.
Effects effects(const Layer& layer, Job& job);
// The notes of a layer's effects that are not drawn, for the report: the
// same reading as the picture's.
std::vector<std::string> fxLeft(const Layer& layer, const Doc& doc);

// Draws a layer's content with its effects: `draw` puts the content into the
// band it is given, in a mode and at an opacity.
using DrawStep = std::function<void(Planes& into, const std::string& mode, float op)>;
void withFX(const Layer& layer, const Effects& fx, Planes& into, Job& job, const std::string& mode, float op, bool atop,
            const DrawStep& draw);

// The descriptor's blend-mode enumerations as blend keys.
const std::map<std::string, std::string>& FXMODE();

// One effect's finished mask, one byte per sample, over the box of its
// samples that are not zero (empty when none is).
struct FxMask {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint8_t> v;
};

// A layer's alpha times its coverage over its rectangle widened by the
// reach of its effects, with the finished masks of its effects (below list
// under 0, 1, ..., above list under 100, 101, ...). The masks of every
// effect drawn are made with the shape, and the alpha is let go then.
struct Shape {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<float> a;
  std::map<int, FxMask> fx;
};

// The most the shapes and masks of one rendering hold: while a shape is
// made, four bytes a sample for its alpha and one for each mask; once made,
// the bytes of its masks.
inline constexpr int64_t FX_BUDGET = int64_t(1) << 30;
// Tests set a smaller budget; 0 restores FX_BUDGET.
void setFxBudget(int64_t bytes);

// The layer's shape with its masks, made on first use, one at a time (each
// uses every core); none when there is none, or when it would pass the
// budget.
std::shared_ptr<Shape> shape(const Layer& layer, Job& job);
std::vector<float> fxAlpha(const FX& effect, const Shape& s);
void drawFX(const FX& effect, int number, const Layer& layer, Planes& into, Job& job, float op, bool atop);

// Distance of every sample to the nearest true sample, and the blur of
// three box passes each way. Masks of a million samples and more are worked
// on every core, in strips of rows and of columns.
std::vector<float> edt(const std::vector<uint8_t>& in, int w, int h);
std::vector<float> blur(std::vector<float> m, int w, int h, float size, float outside = 0);
// One running box pass over n samples from start, stride apart, in place.
void box(float* m, std::size_t start, std::size_t stride, int n, int r, float outside, std::vector<float>& scratch);
std::vector<float> shift(const std::vector<float>& m, int w, int h, float dx, float dy, float outside = 0);
std::vector<float> grow(std::vector<float> m, int w, int h, float g);
std::vector<float> fade(std::vector<float> m, int w, int h, float r);

// Shapes built so far by this process (tests).
int64_t shapesBuilt();

}  // namespace psd
