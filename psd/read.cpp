// The bounded reader, the document frame and the layer records.
#include <algorithm>
#include <cstring>

#include "platform/core/encodings.h"
#include "psd/model.h"

namespace psd {

namespace {

[[noreturn]] void fail(const char* msg) { throw Bad{msg}; }

// The range test comes before memcmp, so callers may probe an offset near or past the end and get
// false instead of a throw.
bool sigAt(const Rd& r, int64_t at, const char* s) {
  return at >= 0 && at <= r.n - 4 && std::memcmp(r.p + at, s, 4) == 0;
}

bool blockSig(const Rd& r, int64_t at) { return sigAt(r, at, "8BIM") || sigAt(r, at, "8B64"); }

}  // namespace

// ---------------------------------------------------------------- reader

void Rd::need(int64_t k) const {
  if (!has(k)) fail("the file is cut short");
}

void Rd::skip(int64_t k) {
  need(k);
  o += k;
}

unsigned Rd::u8() {
  need(1);
  return p[o++];
}

unsigned Rd::u16() {
  need(2);
  // The bytes are joined by shifts, high byte first, so the result does not depend on the
  // machine's byte order.
  unsigned v = unsigned(p[o]) << 8 | p[o + 1];
  o += 2;
  return v;
}

int Rd::i16() { return static_cast<int16_t>(u16()); }

uint32_t Rd::u32() {
  need(4);
  uint32_t v = uint32_t(p[o]) << 24 | uint32_t(p[o + 1]) << 16 | uint32_t(p[o + 2]) << 8 | p[o + 3];
  o += 4;
  return v;
}

int32_t Rd::i32() { return static_cast<int32_t>(u32()); }

uint64_t Rd::u64() {
  need(8);
  // The high word is read in a statement of its own, because C++ sets no order for the two
  // operands of the | below. Asking for all 8 bytes first means a short file throws before the
  // offset moves.
  uint64_t hi = u32();
  return hi << 32 | u32();
}

int64_t Rd::len(bool big) {
  if (!big) return u32();
  uint64_t v = u64();
  // The cap of 2^40 keeps the cast from turning negative and lets callers add a length to an
  // offset without overflowing int64_t.
  if (v >= (uint64_t(1) << 40)) fail("a length past any file");
  return static_cast<int64_t>(v);
}

double Rd::f64() {
  uint64_t v = u64();
  double d;
  // Copies the bit pattern; a cast of the value would convert the integer instead.
  std::memcpy(&d, &v, 8);
  return d;
}

std::string Rd::key() {
  need(4);
  // Bytes of 0x80 and up become two UTF-8 bytes each, so a key can be longer than four chars.
  // ASCII keys compare as they stand.
  std::string s = latin1(std::string_view(reinterpret_cast<const char*>(p + o), 4));
  o += 4;
  return s;
}

std::string Rd::pascal(int pad) {
  const int64_t s = o;
  const unsigned L = u8();
  need(L);
  auto text = platform::Encodings::macRoman(std::string_view(reinterpret_cast<const char*>(p + o), L));
  // The length byte counts towards the padding: with pad 4 and L 5, (1 + 5 + 3) / 4 * 4 gives 8
  // bytes from the start s. The min lets a last string go without its padding at the end of the
  // data. The offset moves on even when the text cannot be decoded and comes back empty.
  o = std::min<int64_t>(s + (1 + L + pad - 1) / pad * pad, n);
  return text ? *text : std::string();
}

std::string Rd::uni() {
  const int64_t k = u32();
  // The count is in 16-bit units, so twice as many bytes must be there. Trailing zero units are
  // dropped from the text, but the offset still passes all of them.
  need(2 * k);
  std::size_t units = static_cast<std::size_t>(k);
  while (units > 0 && p[o + 2 * int64_t(units) - 2] == 0 && p[o + 2 * int64_t(units) - 1] == 0) --units;
  std::string s = utf16be(p + o, units);
  o += 2 * k;
  return s;
}

std::string Rd::id() {
  int64_t L = u32();
  // A zero length stands for a plain four-byte key, with no other length given.
  if (L == 0) L = 4;
  need(L);
  std::string s = latin1(std::string_view(reinterpret_cast<const char*>(p + o), static_cast<std::size_t>(L)));
  o += L;
  return s;
}

// ---------------------------------------------------------------- text

std::string latin1(std::string_view b) {
  std::string s;
  s.reserve(b.size());
  for (unsigned char c : b) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      // Latin-1 values are code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3 0xA9.
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

namespace {
// Expects a code point up to 0x10FFFF that is not a surrogate; utf16be() sees to both before it
// calls.
void putUTF8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string utf16be(const uint8_t* p, std::size_t units) {
  std::string s;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = char32_t(p[2 * i]) << 8 | p[2 * i + 1];
    // A high surrogate joins the next unit only if there is one and it is a low surrogate. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i passes the second
    // unit.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t v = char32_t(p[2 * i + 2]) << 8 | p[2 * i + 3];
      if (v >= 0xDC00 && v < 0xE000) {
        putUTF8(s, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, so the output stays valid UTF-8. The unit
    // after it is then read on its own.
    putUTF8(s, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return s;
}

// ---------------------------------------------------------------- model

std::string Layer::key() const { return id >= 0 ? "i" + std::to_string(id) : "x" + std::to_string(i); }

const Chan* Layer::chan(int want) const {
  for (const Chan& c : chans)
    if (c.id == want) return &c;
  return nullptr;
}

// True needs a rectangle with some area and a colour channel longer than its two-byte compression
// code. Negative channel ids, transparency and masks, do not count.
bool Layer::pixels() const {
  if (!(l < r && t < b)) return false;
  for (const Chan& c : chans)
    if (c.id >= 0 && c.len > 2) return true;
  return false;
}

int Doc::colours() const { return mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1; }

// Differs from colours() for mode 2 alone: an indexed picture stores one channel of indices but is
// drawn in three planes.
int Doc::planes() const { return mode == 2 || mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1; }

const std::set<std::string>& EXTS() {
  static const std::set<std::string> t{"psd", "psb"};
  return t;
}

const std::map<int, std::string>& MODES() {
  static const std::map<int, std::string> t{{0, "Bitmap"}, {1, "Grayscale"},    {2, "Indexed"}, {3, "RGB"},
                                            {4, "CMYK"},   {7, "Multichannel"}, {8, "Duotone"}, {9, "Lab"}};
  return t;
}

// Keys whose block length takes 8 bytes in a PSB. A wrong entry here would misread the length and
// lose every block after it.
const std::set<std::string>& LONG() {
  static const std::set<std::string> t{"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
  return t;
}

const std::map<std::string, std::string>& ADJ() {
  static const std::map<std::string, std::string> t{
      {"levl", "Levels"},          {"curv", "Curves"},         {"brit", "Brightness/Contrast"},
      {"blnc", "Color Balance"},   {"hue ", "Hue/Saturation"}, {"hue2", "Hue/Saturation"},
      {"selc", "Selective Color"}, {"mixr", "Channel Mixer"},  {"grdm", "Gradient Map"},
      {"phfl", "Photo Filter"},    {"expA", "Exposure"},       {"vibA", "Vibrance"},
      {"thrs", "Threshold"},       {"nvrt", "Invert"},         {"post", "Posterize"},
      {"clrL", "Color Lookup"},    {"blwh", "Black & White"}};
  return t;
}

bool isPSD(std::string_view b) { return b.size() >= 26 && b.substr(0, 4) == "8BPS"; }

// Looks 0 to 3 bytes ahead for the next block signature, since blocks may be followed by padding
// their length leaves out. With none found the offset stays, and the caller's own signature test
// ends its loop.
void align(Rd& r, int64_t bound) {
  for (int64_t k = 0; k < 4; ++k) {
    const int64_t at = r.o + k;
    if (at + 4 <= bound && blockSig(r, at)) {
      r.o = at;
      return;
    }
  }
}

// ---------------------------------------------------------------- records

namespace {

Mask rect(Rd& r) {
  Mask m;
  m.t = r.i32();
  m.l = r.i32();
  m.b = r.i32();
  m.r = r.i32();
  return m;
}

// One tagged block of a layer record, read over its data alone.
void block(Rd& dr, const std::string& key, int64_t L, Doc& d, Layer& ly, bool& objectFx) {
  if (key == "luni") {
    std::string s = dr.uni();
    if (!s.empty()) ly.name = s;
  } else if (key == "lyid") {
    // The reset comes first because a read that throws never reaches its assignment: a repeated
    // block cut short then leaves -1, not the earlier id. The section, stroke and vector mask are
    // cleared for the same reason.
    ly.id = -1;
    ly.id = dr.u32();
  } else if (key == "lsct" || key == "lsdk") {
    ly.section = 0;
    ly.section = dr.u32();
    // 12 is the section type, a signature and a blend key, 4 bytes each; shorter blocks carry no
    // blend mode for the group.
    if (L >= 12) {
      dr.need(4);
      if (std::memcmp(dr.p + dr.o, "8BIM", 4) == 0) {
        dr.o += 4;
        ly.secBlend = dr.key();
      }
    }
  } else if (key == "iOpa") {
    ly.fill = L == 0 ? 1.0f : dr.u8() / 255.0f;
  } else if (key == "TySh" || key == "tySh") {
    ly.kind = "type";
  } else if (key == "SoLd" || key == "PlLd" || key == "SoLE") {
    ly.kind = "smart";
  } else if (key == "SoCo") {
    ly.kind = "fill";
    if (dr.u32() == 16) ly.solid = colour(desc(dr, 0), d);
  } else if (key == "GdFl") {
    ly.kind = "fill";
    ly.fillKind = "gradient";
  } else if (key == "PtFl") {
    ly.kind = "fill";
    ly.fillKind = "pattern";
  } else if (key == "vscg") {
    ly.kind = "shape";
    std::string k = dr.key();
    if (dr.u32() == 16) {
      Dict de = desc(dr, 0);
      if (k == "SoCo") ly.solid = colour(de, d);
      else ly.fillKind = k == "GdFl" ? "gradient" : "pattern";
    }
  } else if (key == "vstk") {
    ly.stroke.reset();
    if (dr.u32() == 16) ly.stroke = stroke(desc(dr, 0), d);
  } else if (key == "vmsk" || key == "vsms") {
    ly.vmask.reset();
    ly.vmask = vector(dr);
  } else if (key == "lfx2" || key == "lmfx") {
    // Object-based effects win over the older lrFX block whichever comes first. Once one
    // descriptor has been read, objectFx stops lrFX from touching fx. If the descriptor fails or
    // has another version, and none was read before, fx is still set, so the layer counts as
    // having effects though their settings are unknown.
    bool read = false;
    try {
      dr.u32();
      if (dr.u32() == 16) {
        Dict de = desc(dr, 0);
        read = true;
        objectFx = true;
        ly.fx = effectsOn(de);
        if (ly.fx) ly.effects = std::move(de);
        else ly.effects.reset();
      }
    } catch (const Bad&) {
    }
    if (!read && !objectFx) ly.fx = true;
  } else if (key == "lrFX") {
    if (!objectFx) ly.fx = true;
  } else if (key == "shmd") {
    compsOf(dr, ly);
  } else if (auto a = ADJ().find(key); a != ADJ().end()) {
    ly.kind = "adjust";
    ly.adj = a->second;
    ly.adjKey = key;
    // The block reader shares the file's base pointer, so this is an offset into the whole file,
    // and the settings can be parsed later from there.
    ly.adjAt = dr.o;
    ly.adjLen = L;
  }
}

}  // namespace

std::shared_ptr<Layer> record(Rd& r, Doc& d, int index) {
  auto ly = std::make_shared<Layer>();
  ly->i = index;
  ly->t = r.i32();
  ly->l = r.i32();
  ly->b = r.i32();
  ly->r = r.i32();
  // An inverted or oversized rectangle is collapsed to nothing. The record still loads and keeps
  // its place in the list, but pixels() is then false.
  if (ly->r < ly->l || ly->b < ly->t || ly->r - ly->l > 300000 || ly->b - ly->t > 300000) {
    ly->r = ly->l;
    ly->b = ly->t;
  }
  const unsigned nc = r.u16();
  if (nc > 64) fail("a damaged layer");
  ly->chans.reserve(nc);
  for (unsigned k = 0; k < nc; ++k) {
    Chan c;
    c.id = r.i16();
    // Only the lengths stand here; the channel data follows after the last record, and layerInfo()
    // works out the offsets.
    c.len = r.len(d.psb);
    ly->chans.push_back(c);
  }
  r.need(4);
  if (std::memcmp(r.p + r.o, "8BIM", 4) != 0) fail("a damaged layer");
  r.o += 4;
  ly->blend = r.key();
  ly->opacity = r.u8() / 255.0f;
  ly->clip = r.u8() == 1;
  ly->hidden = (r.u8() & 2) != 0;
  r.u8();
  const int64_t X = r.u32();
  const int64_t E = r.o + X;
  if (E > r.n) fail("a damaged layer");
  const int64_t K = r.u32();
  const int64_t Q = r.o + K;
  if (Q > E) fail("a damaged layer mask");
  // 18 bytes are the rectangle (16), the default colour and the flags. Anything shorter leaves the
  // layer without a mask.
  if (K >= 18) {
    Mask m = rect(r);
    m.def = r.u8() / 255.0f;
    const unsigned F = r.u8();
    m.off = (F & 2) != 0;
    m.drawn = (F & 8) != 0;
    if ((F & 16) && r.o < Q) {
      // Each set bit adds one field, in this order, so the two 8-byte fields have to be skipped
      // for the later ones to be read from the right place.
      const unsigned P = r.u8();
      if (P & 1) m.density = r.u8() / 255.0f;
      if (P & 2) r.skip(8);
      if (P & 4) ly->vdensity = r.u8() / 255.0f;
      if (P & 8) r.skip(8);
    }
    ly->mask = m;
    // A second mask needs 18 more bytes. A 36-byte block has them after the first 18; a 20-byte
    // one has just 2 bytes of padding left.
    if (Q - r.o >= 18) {
      const unsigned RF = r.u8();
      const unsigned RD = r.u8();
      Mask real = rect(r);
      real.def = RD / 255.0f;
      real.off = (RF & 2) != 0;
      ly->real = real;
    }
  }
  // Goes to the stated end of the mask data, however much of it was read. The blending ranges come
  // next and are passed over by their own length.
  r.o = Q;
  r.skip(r.u32());
  ly->name = r.pascal(4);
  bool objectFx = false;
  // 12 bytes are the least a block takes: signature, key and a 4-byte length. A "luni" block found
  // here replaces the name just read.
  while (E >= r.o + 12) {
    if (!blockSig(r, r.o)) break;
    r.o += 4;
    std::string key = r.key();
    const int64_t L = r.len(d.psb && LONG().count(key));
    const int64_t end = r.o + L;
    if (end > E) break;
    // The reader ends where the block does, so a damaged block throws instead of reading into its
    // neighbour. The catch drops what is left of that block only, and the offset is set from the
    // length either way.
    Rd dr{r.p, end, r.o};
    try {
      block(dr, key, L, d, *ly, objectFx);
    } catch (const Bad&) {
    }
    r.o = end;
    align(r, E);
  }
  // The next record starts here even if the loop stopped early at an unknown signature.
  r.o = E;
  return ly;
}

void layerInfo(Rd& r, Doc& d) {
  int count = r.i16();
  // The sign is a flag: -3 means three layers, with the merged picture's first extra channel
  // holding its transparency.
  if (count < 0) {
    d.mergedAlpha = true;
    count = -count;
  }
  std::vector<std::shared_ptr<Layer>> layers;
  for (int k = 0; k < count; ++k) layers.push_back(record(r, d, k));
  // Channel data lies in the order of the records, channel by channel, so a running sum gives
  // every offset. Testing c.len against what remains before adding keeps P within r.n.
  int64_t P = r.o;
  for (auto& ly : layers)
    for (Chan& c : ly->chans) {
      c.off = P;
      if (c.len > r.n - P) fail("its layers are cut short");
      P += c.len;
    }
  // Set only once every record and length has held, so a throw leaves no half-read list behind.
  d.flat = std::move(layers);
}

void tree(Doc& d) {
  // The file lists layers from the bottom up, so a group's end marker (section 3) comes before its
  // contents and its own record (1 or 2) after them. The marker opens a list and the record takes
  // it as its kids. For marker, A, group, B the root gets the group, holding A, and then B.
  std::vector<std::vector<std::shared_ptr<Layer>>> stack(1);
  for (auto& ly : d.flat) {
    if (ly->section == 3) ly->kind = "end";
    else if (ly->section == 1 || ly->section == 2) ly->kind = "group";
    if (d.deep) continue;
    if (ly->section == 3) {
      if (static_cast<int>(stack.size()) > NEST_MOST) {
        // Deeper than any drawing goes: no tree at all, so nothing walks
        // (or frees) one a level at a time past that depth.
        d.deep = true;
        continue;
      }
      stack.emplace_back();
    } else if (ly->section == 1 || ly->section == 2) {
      // A group record with no open list has lost its marker. It is kept with no kids, and the
      // root list is never popped.
      if (stack.size() > 1) {
        ly->kids = std::move(stack.back());
        stack.pop_back();
      }
      stack.back().push_back(ly);
    } else {
      stack.back().push_back(ly);
    }
  }
  if (d.deep) return;
  // Lists still open had no group record to close them. Their layers move to the list below in the
  // same order, so none is lost.
  while (stack.size() > 1) {
    auto top = std::move(stack.back());
    stack.pop_back();
    for (auto& ly : top) stack.back().push_back(ly);
  }
  d.tree = std::move(stack[0]);
}

// ---------------------------------------------------------------- frame

namespace {

void resource(Rd& dr, unsigned id, int64_t S, Doc& d) {
  switch (id) {
    case 1006:
      if (dr.pascal(1) == "Transparency") d.named = true;
      break;
    case 1037: d.angle = static_cast<float>(dr.i32()); break;
    // parse() has already checked that S bytes lie within the section, so the copy needs no check
    // of its own.
    case 1039: d.icc = std::string(reinterpret_cast<const char*>(dr.p + dr.o), static_cast<std::size_t>(S)); break;
    case 1045:
      if (dr.uni() == "Transparency") d.named = true;
      break;
    case 1047:
      d.transIdx = -1;
      d.transIdx = static_cast<int>(dr.u16());
      break;
    case 1057:
      if (S >= 5) {
        dr.u32();
        d.realMerged = dr.u8() != 0;
      }
      break;
    case 1065:
      if (dr.u32() == 16) {
        Dict de = desc(dr, 0);
        if (const List* list = listAt(de, "list"))
          for (const Value& v : *list) {
            const Dict* c = std::get_if<Dict>(&v.v);
            if (!c) continue;
            auto cid = intAt(*c, "compID");
            if (!cid) continue;
            const std::string* nm = textAt(*c, "Nm  ");
            // A comp without a name is numbered by those kept so far: the third one kept becomes
            // "Layer Comp 3".
            d.comps.push_back({*cid, nm ? *nm : "Layer Comp " + std::to_string(d.comps.size() + 1)});
          }
      }
      break;
    default: break;
  }
}

}  // namespace

Doc parse(const uint8_t* p, int64_t n) {
  Doc d;
  d.n = n;
  // The length is tested first, so memcmp and the header reads after it stay within the data.
  if (n < 26 || std::memcmp(p, "8BPS", 4) != 0) fail("not a PSD");
  Rd r{p, n, 4};
  const unsigned version = r.u16();
  if (version != 1 && version != 2)
    throw Bad{"a PSD of a version NORVANTA does not know (" + std::to_string(version) + ")"};
  d.psb = version == 2;
  r.skip(6);
  d.nch = static_cast<int>(r.u16());
  // Clamped before the cast, so a value above the int range stays large and fails the limit below
  // instead of turning negative.
  d.H = static_cast<int>(std::min<uint32_t>(r.u32(), 0x7fffffff));
  d.W = static_cast<int>(std::min<uint32_t>(r.u32(), 0x7fffffff));
  d.depth = static_cast<int>(r.u16());
  d.mode = static_cast<int>(r.u16());
  if (d.W < 1 || d.W > 300000 || d.H < 1 || d.H > 300000 || d.nch < 1 || d.nch > 56 ||
      (d.depth != 1 && d.depth != 8 && d.depth != 16 && d.depth != 32) || !MODES().count(d.mode))
    fail("its size, channels or depth are not ones a PSD has");

  // Colour mode data.
  const int64_t cm = r.u32();
  r.need(cm);
  // The palette is 768 bytes, 256 entries in three planes; any bytes after them are passed over.
  if (d.mode == 2 && cm >= 768) d.palette.assign(reinterpret_cast<const char*>(p + r.o), 768);
  r.o += cm;

  // Image resources.
  {
    const int64_t L = r.u32();
    const int64_t E = r.o + L;
    if (E > n) fail("the file is cut short");
    while (E >= r.o + 12) {
      static const char* sigs[] = {"8BIM", "MeSa", "AgHg", "PHUT", "DCSR"};
      bool known = false;
      for (const char* s : sigs) known = known || sigAt(r, r.o, s);
      if (!known) break;
      r.o += 4;
      const unsigned id = r.u16();
      r.pascal(2);
      const int64_t S = r.u32();
      // Compared with what remains, which also stops the loop when the name has run past E and the
      // difference is negative.
      if (S > E - r.o) break;
      Rd dr{p, r.o + S, r.o};
      try {
        resource(dr, id, S, d);
      } catch (const Bad&) {
      }
      // Resource data is padded to an even size, which S leaves out: 5 bytes take up 6.
      r.o += S + (S & 1);
    }
    r.o = E;
  }

  // Layer and mask information.
  {
    const int64_t M = r.len(d.psb);
    const int64_t F = r.o + M;
    if (F > n) fail("the file is cut short");
    if (M > 0) {
      const int64_t Li = r.len(d.psb);
      const int64_t end = r.o + Li;
      // A layer section longer than its parent is not read. The offset then lies past F, so both
      // steps below are passed over too, and the document keeps no layers.
      if (Li > 0 && end <= F) {
        Rd lr{p, end, r.o};
        layerInfo(lr, d);
      }
      r.o = end;
      if (F - r.o >= 4) {
        const int64_t G = r.u32();
        r.o += G;
      }
      while (F >= r.o + 12) {
        if (!blockSig(r, r.o)) break;
        r.o += 4;
        std::string key = r.key();
        const int64_t L = r.len(d.psb && LONG().count(key));
        const int64_t bend = r.o + L;
        if (bend > F) break;
        // Files of 16 and 32 bits a channel can keep their layers in one of these blocks and leave
        // the usual section empty. The first that yields layers is used. A throw from layerInfo()
        // is not caught here and fails the whole parse.
        if ((key == "Lr16" || key == "Lr32" || key == "Layr") && d.flat.empty() && L > 0) {
          Rd lr{p, bend, r.o};
          layerInfo(lr, d);
        }
        r.o = bend;
        align(r, F);
      }
    }
    // The merged picture starts right after this section, wherever the reading above stopped.
    d.imgOff = F;
  }

  // A channel named "Transparency" counts only if the file has one beyond its colours: 4 for RGB
  // and Lab, 5 for CMYK, 2 for the other modes.
  if (d.named) {
    const bool three = d.mode == 3 || d.mode == 9;
    if ((three && d.nch >= 4) || (d.mode == 4 && d.nch >= 5) || (!three && d.mode != 4 && d.nch >= 2))
      d.mergedAlpha = true;
  }
  // Comes last because it needs the finished flat list and each layer's section, which the blocks
  // have set.
  tree(d);
  return d;
}

}  // namespace psd
