#include "pictures/mini.h"

#include <cstdio>

#include "geometry/num.h"

namespace pictures::Pics {

using platform::PDFObject;

const std::map<std::string, std::string> Mini::KEYS = {{"BPC", "BitsPerComponent"},
                                                       {"CS", "ColorSpace"},
                                                       {"D", "Decode"},
                                                       {"DP", "DecodeParms"},
                                                       {"F", "Filter"},
                                                       {"H", "Height"},
                                                       {"IM", "ImageMask"},
                                                       {"I", "Interpolate"},
                                                       {"W", "Width"},
                                                       {"L", "Length"}};
const std::map<std::string, std::string> Mini::NAMES = {
    {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
const std::set<std::string> Mini::SKIP = {"Length",       "Filter",       "DecodeParms", "F",          "FFilter",
                                          "FDecodeParms", "DL",           "Metadata",    "Alternates", "OPI",
                                          "OC",           "StructParent", "PieceInfo"};

namespace {
std::string num(int64_t v) { return std::to_string(v); }
std::string ref(int n) { return num(n) + " 0 R"; }
}  // namespace

bool Mini::data(const PDFObject& s, std::string& out, Data& how) {
  auto d = s.data();
  if (!d) return false;
  out = std::move(d->bytes);
  if (s.get("Filter").isNull() && !s.get("F").isNull()) {
    // An inline image names its filters in short ("F"), which the reader
    // does not undo: its data is still coded.
    PDFObject f = s.get("F");
    std::vector<std::string> names;
    if (auto n = f.name()) names.push_back(*n);
    for (size_t i = 0; f.isArray() && i < f.size(); ++i)
      if (auto n = f.at(i).name()) names.push_back(*n);
    bool one = names.size() == 1;
    how = one && (names[0] == "DCT" || names[0] == "DCTDecode") ? Data::jpeg
          : one && names[0] == "JPXDecode"                      ? Data::jpeg2000
                                                                : Data::coded;
    return true;
  }
  how = d->format == PDFObject::Format::JPEG       ? Data::jpeg
        : d->format == PDFObject::Format::JPEG2000 ? Data::jpeg2000
                                                   : Data::decoded;
  return true;
}

// Filter names in full: inline images may use the short forms.
std::string Mini::filters(const PDFObject& f, int depth, bool inl) {
  static const std::map<std::string, std::string> SHORT = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
  auto one = [&](const PDFObject& n) {
    auto text = n.name();
    if (!text) return val(n, depth, inl);
    auto full = SHORT.find(*text);
    return platform::PDFContent::nameText(full == SHORT.end() ? *text : full->second);
  };
  if (!f.isArray()) return one(f);
  std::string out = "[";
  for (std::size_t i = 0, n = f.size(); i < n; ++i) out += (i ? " " : "") + one(f.at(i));
  return out + "]";
}

std::string Mini::val(const PDFObject& o, int depth, bool inl) {
  if (depth >= 33) {
    bad = true;
    return "null";
  }
  using K = PDFObject::Kind;
  switch (o.kind()) {
    case K::Bool: return o.boolean().value_or(false) ? "true" : "false";
    case K::Int: return num(o.integer().value_or(0));
    case K::Real: return geometry::fixed(o.number().value_or(0), 6);
    case K::Name: {
      std::string n = o.name().value_or("");
      if (inl) {
        auto full = NAMES.find(n);
        if (full != NAMES.end()) return platform::PDFContent::nameText(full->second);
        if (n.rfind("Device", 0) != 0 && n != "Pattern" && res) {
          if (PDFObject cs = res->resource("ColorSpace", n)) return val(cs, depth + 1, false);
        }
      }
      return platform::PDFContent::nameText(n);
    }
    case K::String: {
      auto s = o.bytes();
      if (!s) return "<>";
      std::string out = "<";
      for (unsigned char c : *s) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
      }
      return out + ">";
    }
    case K::Array: {
      std::string out = "[";
      for (std::size_t i = 0, n = o.size(); i < n; ++i) {
        if (i) out += " ";
        out += val(o.at(i), depth + 1, inl);
      }
      return out + "]";
    }
    case K::Dict: {
      // A dictionary of its own in the file (resources shared by many forms,
      // say) is copied once, as an object of its own, and referred to after.
      if (!o.indirect()) return dict(o, depth, false);
      if (auto it = seen.find(o.id()); it != seen.end()) return ref(it->second);
      int n = out.reserve();
      seen[o.id()] = n;
      if (!out.set(n, dict(o, depth, false))) {
        bad = true;
        return "null";
      }
      return ref(n);
    }
    case K::Stream: {
      auto n = stream(o, depth + 1, false, "");
      return n ? ref(*n) : "null";
    }
    default: return "null";
  }
}

std::string Mini::dict(const PDFObject& o, int depth, bool inl) {
  std::set<std::string> written;
  return dict(o, depth, inl, written);
}

// A key given twice (in short and in full, say) is written once, the first
// time it comes.
std::string Mini::dict(const PDFObject& o, int depth, bool inl, std::set<std::string>& written) {
  PDFObject d = o.dict();
  if (!d.isDict()) return "<<>>";
  std::string out = "<<";
  for (const std::string& rawKey : d.keys()) {
    std::string k = rawKey;
    if (inl) {
      auto full = KEYS.find(k);
      if (full != KEYS.end()) k = full->second;
    }
    if (SKIP.count(k) || !written.insert(k).second) continue;
    out += platform::PDFContent::nameText(k) + " " + val(d.get(rawKey), depth + 1, inl) + " ";
  }
  return out + ">>";
}

std::optional<int> Mini::stream(const PDFObject& s, int depth, bool inl, const std::string& extra) {
  if (s.isNull()) {
    bad = true;
    return std::nullopt;
  }
  uintptr_t id = s.id();
  if (auto it = seen.find(id); it != seen.end()) return it->second;
  std::string data;
  Data how = Data::decoded;
  if (!s.dict().isDict() || !Mini::data(s, data, how)) {
    bad = true;
    return std::nullopt;
  }
  int n = out.reserve();
  seen[id] = n;
  // An inline image gets its type from `extra`, never from its own keys.
  std::set<std::string> written;
  if (!extra.empty()) written = {"Type", "Subtype"};
  std::string d = dict(s, depth, inl, written);
  d.resize(d.size() - 2);  // without its final ">>"
  switch (how) {
    case Data::jpeg: d += "/Filter /DCTDecode "; break;
    case Data::jpeg2000: d += "/Filter /JPXDecode "; break;
    case Data::coded: {
      // Filters that cannot be undone here travel with the data for the
      // renderer to undo (CCITT fax, JBIG2 and the like).
      PDFObject f = s.get("Filter"), p = s.get("DecodeParms");
      if (!f && inl) f = s.get("F");
      if (!p && inl) p = s.get("DP");
      if (f) d += "/Filter " + filters(f, depth + 1, inl) + " ";
      if (p) d += "/DecodeParms " + val(p, depth + 1, inl) + " ";
      break;
    }
    case Data::decoded: break;
  }
  d += extra + ">>";
  if (!out.setStream(n, d, std::move(data))) {
    bad = true;
    return std::nullopt;
  }
  return n;
}

namespace {
// The entries of a transparency group whose colour space is `group`.
platform::PDFContent groupEntry(const std::string& group) {
  platform::PDFContent g;
  if (!group.empty())
    g.name("Group").beginDict().name("Type").name("Group").name("S").name("Transparency").name("CS").op(group).endDict();
  return g;
}
}  // namespace

std::string Mini::file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill,
                       const std::string& group) {
  platform::PDFContent body, xobj, box;
  if (fill) body.colour(*fill, "rg");
  body.op("q").integer(w).integer(0).integer(0).integer(h).integer(0).integer(0).op("cm").name("Im0").op("Do").op("Q");
  xobj.name("Im0").ref(image);
  box.beginArray().integer(0).integer(0).integer(w).integer(h).endArray();
  return finish(body, xobj, box, group, true);
}

std::string Mini::page(const std::string& content, const std::vector<std::string>& resources, int w, int h,
                       const std::string& group) {
  platform::PDFContent body, res, box;
  body.op(content);
  for (const std::string& r : resources) res.op(r);
  box.beginArray().integer(-20000).integer(-20000).integer(int64_t(w) + 20000).integer(int64_t(h) + 20000).endArray();
  return finish(body, res, box, group, false);
}

std::string Mini::finish(const platform::PDFContent& body, const platform::PDFContent& resources,
                         const platform::PDFContent& box, const std::string& group, bool xobjects) {
  platform::PDFContent groupText = groupEntry(group);
  platform::PDFContent res;
  if (xobjects) res.name("XObject").beginDict().add(resources).endDict();
  else res.add(resources);
  platform::PDFContent draw = body;
  if (!group.empty()) {
    platform::PDFContent form;
    form.beginDict().name("Type").name("XObject").name("Subtype").name("Form").name("BBox").add(box).add(groupText);
    form.name("Resources").beginDict().add(res).endDict().endDict();
    int f = out.addStream(form.text(), body.text());
    res = {};
    res.name("XObject").beginDict().name("Fk").ref(f).endDict();
    draw = {};
    draw.name("Fk").op("Do");
  }
  platform::PDFContent resDict;
  resDict.beginDict().add(res).endDict();
  std::string f = out.onePage(box.text(), draw.text(), resDict.text(), groupText.text());
  if (f.empty()) bad = true;
  return f;
}

}  // namespace pictures::Pics
