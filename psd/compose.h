#pragma once
// Compositing: a layer list drawn bottom first into a band, with clipping
// runs, isolated and pass-through groups, and every blend mode of the file
// format on premultiplied float planes in the document's own channels.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "psd/planes.h"

namespace psd {

// The blend keys of layer records (platform::BLEND_NAMES): the separable
// keys with their function numbers, the non-separable keys.
const std::map<std::string, int>& SEP();
const std::set<std::string>& NONSEP();

// A group's section mode when it has one, else the layer's own mode.
const std::string& modeOf(const Layer& layer);

// One separable function of backdrop b and source s (0 and unknown: s).
float sep(int f, float b, float s);

// The non-separable helpers on colour triples.
float lum(const float* c);
float sat(const float* c);
void clipC(float* c);
void setLum(float* c, float l);
void setSat(float* c, float s);
// The blended triple of backdrop b and source s for a non-separable key.
void nonSep(const std::string& key, const float* b, const float* s, float* out);

void composeList(const std::vector<std::shared_ptr<Layer>>& list, Planes& into, Job& job);
// mode and op default to the layer's own; atop clips to what `into` holds.
void node(const Layer& layer, Planes& into, Job& job, const std::optional<std::string>& mode,
          std::optional<float> op, bool atop, bool fx);
// Blends src onto dst; only the mask's alpha plane is read.
void blend(const Planes& src, const Planes* mask, Planes& dst, const std::string& mode, float op, bool atop,
           Job& job);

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

// The drawn adjustment keys and a layer's colour function (none when it is
// not drawn).
const std::set<std::string>& TONES();
using ToneFn = std::function<void(float& r, float& g, float& b)>;
std::optional<ToneFn> adjuster(const Layer& layer, Job& job);

// The effects only noted in the report, never drawn: the descriptor's key
// and the note.
struct NotDrawn {
  const char* key;
  const char* note;
};
inline constexpr std::array<NotDrawn, 5> FX_NOT_DRAWN{{{"ebbl", "Bevel and Emboss"},
                                                       {"ChFX", "Satin"},
                                                       {"GrFl", "Gradient Overlay"},
                                                       {"gradientFillMulti", "Gradient Overlay"},
                                                       {"patternFill", "Pattern Overlay"}}};

// A layer's effects as two lists; notes what is not drawn.
Effects effects(const Layer& layer, Job& job);
// Notes of the effects of a layer that are not drawn, for the report.
std::vector<std::string> fxLeft(const Layer& layer);
// Draws a layer's content with its effects: `draw` puts the content into the
// band it is given, in a mode and at an opacity.
using DrawStep = std::function<void(Planes& into, const std::string& mode, float op)>;
void withFX(const Layer& layer, const Effects& fx, Planes& into, Job& job, const std::string& mode, float op, bool atop,
            const DrawStep& draw);

}  // namespace psd
