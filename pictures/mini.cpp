#include "pictures/mini.h"

#include <cstdio>

#include "pdf/num.h"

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
    return name(full == SHORT.end() ? *text : full->second);
  };
  if (!f.isArray()) return one(f);
  std::string out = "[";
  for (std::size_t i = 0, n = f.size(); i < n; ++i) out += (i ? " " : "") + one(f.at(i));
  return out + "]";
}

std::string Mini::name(const std::string& text) {
  static const std::string DELIMS = "()<>[]{}/%#";
  std::string out = "/";
  for (unsigned char c : text) {
    if (c >= 33 && c <= 126 && DELIMS.find(static_cast<char>(c)) == std::string::npos) {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "#%02X", c);
      out += b;
    }
  }
  return out;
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
    case K::Real: return pdf::fixed(o.number().value_or(0), 6);
    case K::Name: {
      std::string n = o.name().value_or("");
      if (inl) {
        auto full = NAMES.find(n);
        if (full != NAMES.end()) return name(full->second);
        if (n.rfind("Device", 0) != 0 && n != "Pattern" && res) {
          if (PDFObject cs = res->resource("ColorSpace", n)) return val(cs, depth + 1, false);
        }
      }
      return name(n);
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
    out += name(k) + " " + val(d.get(rawKey), depth + 1, inl) + " ";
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

std::string Mini::file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill,
                       const std::string& group) {
  std::string fillText;
  if (fill)
    fillText = pdf::fixed((*fill)[0], 4) + " " + pdf::fixed((*fill)[1], 4) + " " + pdf::fixed((*fill)[2], 4) + " rg ";
  std::string body = fillText + "q " + num(w) + " 0 0 " + num(h) + " 0 0 cm /Im0 Do Q";
  std::string xobj = "/Im0 " + ref(image);
  std::string groupText;
  std::string box = "[0 0 " + num(w) + " " + num(h) + "]";
  if (!group.empty()) {
    groupText = "/Group <</Type /Group /S /Transparency /CS " + group + ">> ";
    int f = out.addStream(
        "<</Type /XObject /Subtype /Form /BBox " + box + " " + groupText + "/Resources <</XObject <<" + xobj + ">>>>>>",
        body);
    xobj = "/Fk " + ref(f);
    body = "/Fk Do";
  }
  return finish(std::move(body), box, groupText, "/XObject <<" + xobj + ">>");
}

std::string Mini::page(const std::string& content, const std::vector<std::string>& resources, int w, int h,
                       const std::string& group) {
  std::string body = content;
  std::string res;
  for (std::size_t i = 0; i < resources.size(); ++i) res += (i ? " " : "") + resources[i];
  std::string groupText;
  std::string box = "[-20000 -20000 " + num(int64_t(w) + 20000) + " " + num(int64_t(h) + 20000) + "]";
  if (!group.empty()) {
    groupText = "/Group <</Type /Group /S /Transparency /CS " + group + ">> ";
    int f = out.addStream(
        "<</Type /XObject /Subtype /Form /BBox " + box + " " + groupText + "/Resources <<" + res + ">>>>", body);
    res = "/XObject << /Fk " + ref(f) + " >>";
    body = "/Fk Do";
  }
  return finish(std::move(body), box, groupText, res);
}

std::string Mini::finish(std::string body, const std::string& box, const std::string& group,
                         const std::string& resources) {
  std::string f = out.onePage(box, std::move(body), "<<" + resources + ">>", group);
  if (f.empty()) bad = true;
  return f;
}

}  // namespace pictures::Pics
