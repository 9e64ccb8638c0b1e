#pragma once
// Photoshop documents built byte by byte for tests: big-endian numbers,
// the file's sections, layer records, tagged blocks and descriptors.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psdtest {

struct Bytes {
  std::string b;
  Bytes& u8(unsigned v) { return put(v, 1); }
  Bytes& u16(unsigned v) { return put(v, 2); }
  Bytes& u32(uint64_t v) { return put(v, 4); }
  Bytes& u64(uint64_t v) { return put(v, 8); }
  Bytes& len(uint64_t v, bool big) { return put(v, big ? 8 : 4); }
  Bytes& f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return put(v, 8);
  }
  Bytes& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return put(v, 4);
  }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.append(n, '\0');
    return *this;
  }
  // Pascal string padded so that length byte and text fill a multiple of pad.
  Bytes& pascal(const std::string& s, int pad) {
    u8(static_cast<unsigned>(s.size())).raw(s);
    const std::size_t n = 1 + s.size();
    return zeros((n + pad - 1) / pad * pad - n);
  }
  // UTF-16 text from ASCII.
  Bytes& uni(const std::string& s) {
    u32(s.size());
    for (char c : s) u16(static_cast<unsigned char>(c));
    return *this;
  }
  // A length and the bytes, length 0 when the text is four characters and
  // `zeroForFour` asks for it.
  Bytes& id(const std::string& s, bool zeroForFour = true) {
    if (zeroForFour && s.size() == 4) return u32(0).raw(s);
    return u32(s.size()).raw(s);
  }
  std::size_t size() const { return b.size(); }

 private:
  Bytes& put(uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) b += static_cast<char>(v >> (8 * k) & 0xFF);
    return *this;
  }
};

inline std::string be32(uint64_t v) { return Bytes().u32(v).b; }

// A descriptor: class id and items (key, four-letter type, value bytes).
struct Desc {
  std::string cls = "null";
  std::vector<std::string> items;
  std::size_t count = 0;
  Desc& item(const std::string& key, const std::string& type, const std::string& value) {
    items.push_back(Bytes().id(key).raw(type).raw(value).b);
    ++count;
    return *this;
  }
  Desc& lng(const std::string& k, int32_t v) { return item(k, "long", Bytes().u32(static_cast<uint32_t>(v)).b); }
  Desc& dbl(const std::string& k, double v) { return item(k, "doub", Bytes().f64(v).b); }
  Desc& unt(const std::string& k, double v) { return item(k, "UntF", Bytes().raw("#Pxl").f64(v).b); }
  Desc& flag(const std::string& k, bool v) { return item(k, "bool", Bytes().u8(v).b); }
  Desc& text(const std::string& k, const std::string& v) { return item(k, "TEXT", Bytes().uni(v).b); }
  Desc& enm(const std::string& k, const std::string& type, const std::string& v) {
    return item(k, "enum", Bytes().id(type).id(v).b);
  }
  Desc& obj(const std::string& k, const Desc& d) { return item(k, "Objc", d.bytes()); }
  std::string bytes() const {
    Bytes o;
    o.uni("").id(cls).u32(count);
    for (const auto& i : items) o.raw(i);
    return o.b;
  }
};

// A value list: type and value bytes per element.
inline std::string list(const std::vector<std::pair<std::string, std::string>>& vals) {
  Bytes o;
  o.u32(vals.size());
  for (const auto& [t, v] : vals) o.raw(t).raw(v);
  return o.b;
}

// A tagged block of a layer record or the global blocks.
inline std::string block(const std::string& key, const std::string& data, bool big = false,
                         const std::string& sig = "8BIM") {
  return Bytes().raw(sig).raw(key).len(data.size(), big).raw(data).b;
}

// An image resource block.
inline std::string resource(unsigned id, const std::string& data, const std::string& sig = "8BIM") {
  Bytes o;
  o.raw(sig).u16(id).pascal("", 2).u32(data.size()).raw(data);
  if (data.size() & 1) o.u8(0);
  return o.b;
}

struct Chan {
  int id;
  uint64_t len;
};

struct Record {
  int32_t t = 0, l = 0, b = 0, r = 0;
  std::vector<Chan> chans;
  std::string sig = "8BIM";
  std::string blend = "norm";
  unsigned opacity = 255, clip = 0, flags = 0;
  std::string mask;  // mask data, without its length
  std::string name = "L";
  std::string blocks;
  bool big = false;
  std::string bytes() const {
    Bytes o;
    o.u32(static_cast<uint32_t>(t))
        .u32(static_cast<uint32_t>(l))
        .u32(static_cast<uint32_t>(b))
        .u32(static_cast<uint32_t>(r));
    o.u16(chans.size());
    for (const auto& c : chans) o.u16(static_cast<uint16_t>(c.id)).len(c.len, big);
    o.raw(sig).raw(blend).u8(opacity).u8(clip).u8(flags).u8(0);
    Bytes extra;
    extra.u32(mask.size()).raw(mask).u32(0).pascal(name, 4).raw(blocks);
    o.u32(extra.size()).raw(extra.b);
    return o.b;
  }
};

// The layer info: count, records, then the channel data.
inline std::string layerInfo(int count, const std::vector<Record>& recs, const std::string& data) {
  Bytes o;
  o.u16(static_cast<uint16_t>(count));
  for (const auto& r : recs) o.raw(r.bytes());
  return o.raw(data).b;
}

struct Doc {
  unsigned version = 1;
  unsigned nch = 3;
  uint32_t W = 4, H = 4;
  unsigned depth = 8, mode = 3;
  std::string colourData, resources;
  // The layer and mask section's contents; when `layers` is set it is made
  // from a layer info, an empty global mask and the global blocks.
  std::string layerSection;
  bool hasLayers = false;
  std::string layers, globalBlocks;
  std::string image;  // merged image data, compression code first
  std::string bytes() const {
    const bool big = version == 2;
    Bytes o;
    o.raw("8BPS").u16(version).zeros(6).u16(nch).u32(H).u32(W).u16(depth).u16(mode);
    o.u32(colourData.size()).raw(colourData);
    o.u32(resources.size()).raw(resources);
    std::string sec = layerSection;
    if (hasLayers) sec = Bytes().len(layers.size(), big).raw(layers).u32(0).raw(globalBlocks).b;
    o.len(sec.size(), big).raw(sec);
    return o.raw(image).b;
  }
};

// PackBits of one row: literal runs of up to 128 bytes.
inline std::string packbits(const std::string& row) {
  std::string o;
  for (std::size_t i = 0; i < row.size(); i += 128) {
    const std::size_t n = std::min<std::size_t>(128, row.size() - i);
    o += static_cast<char>(n - 1);
    o += row.substr(i, n);
  }
  return o;
}

}  // namespace psdtest
