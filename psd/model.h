#pragma once
// Photoshop documents (PSD and PSB) read in place: the bounded reader, the
// document model, and the readers of the frame, layer records and action
// descriptors. Nothing here decodes pixels.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace psd {

// The one failure of Photoshop import: a lower-case phrase without a full
// stop, which callers build into a sentence naming the file.
struct Bad {
  std::string msg;
};

// The bounded reader. Positions are file positions; no read goes at or past
// n. Copies read on independently.
struct Rd {
  const uint8_t* p = nullptr;
  int64_t n = 0;
  int64_t o = 0;

  bool has(int64_t k) const { return k >= 0 && o >= 0 && o <= n && k <= n - o; }
  void need(int64_t k) const;
  void skip(int64_t k);
  unsigned u8();
  unsigned u16();
  int i16();
  uint32_t u32();
  int32_t i32();
  uint64_t u64();
  int64_t len(bool big);
  double f64();
  std::string key();
  std::string pascal(int pad);
  std::string uni();
  std::string id();
};

// Text decoders into UTF-8.
std::string latin1(std::string_view b);
std::string utf16be(const uint8_t* p, std::size_t units);

// Descriptor values.
struct Value;
using Dict = std::map<std::string, Value>;
using List = std::vector<Value>;
struct Value {
  std::variant<Dict, List, double, std::vector<double>, std::string, int64_t, bool> v;
};
// Look-ups by key and kind; another kind counts as missing.
const Dict* dictAt(const Dict& d, const std::string& k);
const List* listAt(const Dict& d, const std::string& k);
// The dictionary under `one`, else those of the list under `many`.
std::vector<const Dict*> instances(const Dict& d, const std::string& one, const std::string& many);
const std::string* textAt(const Dict& d, const std::string& k);
std::optional<bool> flagAt(const Dict& d, const std::string& k);
std::optional<int64_t> intAt(const Dict& d, const std::string& k);
// A Double, or an Int taken as one.
std::optional<double> numAt(const Dict& d, const std::string& k);

struct Chan {
  int id = 0;
  int64_t off = 0;
  int64_t len = 0;
};

struct Mask {
  int64_t t = 0, l = 0, b = 0, r = 0;
  float def = 0;
  bool off = false;
  bool drawn = false;
  float density = 1;
};

struct Sub {
  bool closed = true;
  int op = 1;
  std::vector<std::pair<double, double>> pts;  // before, anchor, after per knot
};

struct VMask {
  std::vector<Sub> subs;
  bool invert = false;
  bool off = false;
  bool all = false;
};

// A shape layer's fill and stroke settings (its vector stroke block).
struct Stroke {
  bool on = false;   // the stroke is drawn
  bool fill = true;  // the fill is drawn
  double width = 1;  // document pixels
  enum class Align { inside, centre, outside } align = Align::centre;
  enum class Cap { butt, round, square } cap = Cap::butt;
  enum class Join { miter, round, bevel } join = Join::miter;
  double miterLimit = 100;
  std::vector<double> dashes;  // in widths, on and off
  double dashOffset = 0;       // in widths
  // The paint, when a solid colour in the document's channels; none for a
  // gradient or pattern.
  std::optional<std::vector<float>> colour;
  float opacity = 1;
  std::string mode = "Nrml";  // the descriptor's blend mode
};

struct Layer {
  int i = 0;
  int64_t id = -1;
  std::string name;
  int64_t t = 0, l = 0, b = 0, r = 0;
  std::vector<Chan> chans;
  std::string blend = "norm";
  float opacity = 1;
  float fill = 1;
  bool clip = false;
  bool hidden = false;
  int64_t section = 0;
  std::optional<std::string> secBlend;
  std::optional<Mask> mask;
  std::optional<Mask> real;
  std::optional<VMask> vmask;
  float vdensity = 1;
  std::string kind = "pixel";
  std::optional<std::string> adj;
  std::optional<std::vector<float>> solid;
  std::optional<std::string> fillKind;
  std::optional<Stroke> stroke;
  bool fx = false;
  std::string adjKey;
  int64_t adjAt = 0;
  int64_t adjLen = 0;
  std::optional<Dict> effects;
  std::map<int64_t, bool> comps;
  std::vector<std::shared_ptr<Layer>> kids;

  std::string key() const;
  const Chan* chan(int id) const;
  bool pixels() const;
};

struct Comp {
  int64_t id = 0;
  std::string name;
};

struct Doc {
  bool psb = false;
  int nch = 0;
  int W = 0;
  int H = 0;
  int depth = 8;
  int mode = 3;
  std::string palette;
  std::optional<std::string> icc;
  bool realMerged = true;
  int transIdx = -1;
  bool named = false;
  float angle = 120;
  std::vector<std::shared_ptr<Layer>> flat;
  std::vector<std::shared_ptr<Layer>> tree;
  bool mergedAlpha = false;
  int64_t imgOff = 0;
  int64_t n = 0;
  std::vector<Comp> comps;
  // More groups inside one another than NEST_MOST: `tree` is left empty,
  // and only the merged image can be drawn.
  bool deep = false;

  int colours() const;  // colour channels of a layer
  int planes() const;   // colour planes of the output
};

// The most groups inside one another that are drawn and reported (a
// document made by hand nests a handful); the walks over the layer tree
// stay this deep.
inline constexpr int NEST_MOST = 500;
inline constexpr const char* TOO_DEEP = "it has more nested groups than NORVANTA can draw";

// Constant tables.
const std::set<std::string>& EXTS();
const std::map<int, std::string>& MODES();
const std::set<std::string>& LONG();
const std::map<std::string, std::string>& ADJ();

bool isPSD(std::string_view bytes);
// Throws Bad. The bytes must stay in place while the document is used.
Doc parse(const uint8_t* p, int64_t n);
void layerInfo(Rd& r, Doc& d);
std::shared_ptr<Layer> record(Rd& r, Doc& d, int index);
void tree(Doc& d);
void align(Rd& r, int64_t bound);

// Action descriptors and layer data.
Dict desc(Rd& r, int depth);
Value value(Rd& r, const std::string& type, int depth);
std::optional<std::vector<float>> colour(const Dict& descriptor, const Doc& d);
VMask vector(Rd& r);
// The settings of a vector stroke block's descriptor.
Stroke stroke(const Dict& descriptor, const Doc& d);
void compsOf(Rd r, Layer& layer);
bool effectsOn(const Dict& effects);

}  // namespace psd
