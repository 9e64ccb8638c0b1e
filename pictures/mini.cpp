#include "pictures/mini.h"

#include <cstdio>

namespace pictures::Pics {

const std::map<std::string, std::string> Mini::KEYS = {
    {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"}, {"DP", "DecodeParms"},
    {"F", "Filter"},             {"H", "Height"},      {"IM", "ImageMask"}, {"I", "Interpolate"},
    {"W", "Width"},              {"L", "Length"}};
const std::map<std::string, std::string> Mini::NAMES = {
    {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
const std::set<std::string> Mini::SKIP = {"Length", "Filter", "DecodeParms", "F",  "FFilter", "FDecodeParms", "DL",
                                          "Metadata", "Alternates", "OPI", "OC", "StructParent", "PieceInfo"};

namespace {
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string num(int64_t v) { return std::to_string(v); }
}  // namespace

// Filter names in full: inline images may use the short forms.
std::string Mini::filters(const PdfRef& f, int depth, bool inl) {
  static const std::map<std::string, std::string> SHORT = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},  {"DCT", "DCTDecode"}};
  auto one = [&](const PdfRef& n) {
    if (!n || !n->is(PdfObject::Kind::name)) return val(n, depth, inl);
    auto full = SHORT.find(n->name());
    return name(full == SHORT.end() ? n->name() : full->second);
  };
  if (!f->is(PdfObject::Kind::array)) return one(f);
  auto items = f->items();
  if (!items) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items->size(); ++i) out += (i ? " " : "") + one((*items)[i]);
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

std::string Mini::val(const PdfRef& o, int depth, bool inl) {
  if (depth >= 33) {
    bad = true;
    return "null";
  }
  if (!o) return "null";
  using K = PdfObject::Kind;
  switch (o->kind()) {
    case K::boolean: return o->boolean() ? "true" : "false";
    case K::integer: return num(o->integer());
    case K::real: return fmt("%.6f", o->real());
    case K::name: {
      std::string n = o->name();
      if (inl) {
        auto full = NAMES.find(n);
        if (full != NAMES.end()) return name(full->second);
        if (n.rfind("Device", 0) != 0 && n != "Pattern" && res) {
          if (PdfRef cs = res->colorSpace(n)) return val(cs, depth + 1, false);
        }
      }
      return name(n);
    }
    case K::string: {
      auto s = o->string();
      if (!s) return "<>";
      std::string out = "<";
      for (unsigned char c : *s) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
      }
      return out + ">";
    }
    case K::array: {
      auto items = o->items();
      if (!items) return "[]";
      std::string out = "[";
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (i) out += " ";
        out += (*items)[i] ? val((*items)[i], depth + 1, inl) : "null";
      }
      return out + "]";
    }
    case K::dictionary: return dict(o, depth, false);
    case K::stream: {
      auto n = stream(o, depth + 1, false, "");
      return n ? num(*n) + " 0 R" : "null";
    }
    default: return "null";
  }
}

std::string Mini::dict(const PdfRef& o, int depth, bool inl) {
  auto entries = o ? o->entries() : std::nullopt;
  if (!entries) return "<<>>";
  std::string out = "<<";
  for (const auto& [rawKey, value] : *entries) {
    std::string k = rawKey;
    if (inl) {
      auto full = KEYS.find(k);
      if (full != KEYS.end()) k = full->second;
    }
    if (SKIP.count(k)) continue;
    out += name(k) + " " + val(value, depth + 1, inl) + " ";
  }
  return out + ">>";
}

std::optional<int> Mini::stream(const PdfRef& s, int depth, bool inl, const std::string& extra) {
  if (!s) {
    bad = true;
    return std::nullopt;
  }
  uint64_t id = s->identity();
  if (auto it = seen.find(id); it != seen.end()) return it->second;
  std::string data;
  PdfObject::Data how = PdfObject::Data::decoded;
  if (!s->entries() || !s->data(data, how)) {
    bad = true;
    return std::nullopt;
  }
  append("");
  int n = static_cast<int>(objs.size());
  seen[id] = n;
  std::string d = dict(s, depth, inl);
  d.resize(d.size() - 2);  // without its final ">>"
  switch (how) {
    case PdfObject::Data::jpeg: d += "/Filter /DCTDecode "; break;
    case PdfObject::Data::jpeg2000: d += "/Filter /JPXDecode "; break;
    case PdfObject::Data::coded: {
      // Filters that cannot be undone here travel with the data for the
      // renderer to undo (CCITT fax, JBIG2 and the like).
      PdfRef f = s->get("Filter"), p = s->get("DecodeParms");
      if (!f && inl) f = s->get("F");
      if (!p && inl) p = s->get("DP");
      if (f) d += "/Filter " + filters(f, depth + 1, inl) + " ";
      if (p) d += "/DecodeParms " + val(p, depth + 1, inl) + " ";
      break;
    }
    case PdfObject::Data::decoded: break;
  }
  d += extra + "/Length " + num(static_cast<int64_t>(data.size())) + ">>";
  objs[static_cast<std::size_t>(n - 1)] = num(n) + " 0 obj\n" + d + "\nstream\n" + data + "\nendstream\nendobj\n";
  return n;
}

std::string Mini::file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill,
                       const std::string& group) {
  std::string fillText;
  if (fill) {
    char b[96];
    std::snprintf(b, sizeof b, "%.4f %.4f %.4f rg ", (*fill)[0], (*fill)[1], (*fill)[2]);
    fillText = b;
  }
  std::string body = fillText + "q " + num(w) + " 0 0 " + num(h) + " 0 0 cm /Im0 Do Q";
  std::string xobj = "/Im0 " + num(image) + " 0 R";
  std::string groupText;
  if (!group.empty()) {
    groupText = "/Group <</Type /Group /S /Transparency /CS " + group + ">> ";
    int f = static_cast<int>(objs.size()) + 1;
    append(num(f) + " 0 obj\n<</Type /XObject /Subtype /Form /BBox [0 0 " + num(w) + " " + num(h) + "] " + groupText +
           "/Resources <</XObject <<" + xobj + ">>>> /Length " + num(static_cast<int64_t>(body.size())) +
           ">>\nstream\n" + body + "\nendstream\nendobj\n");
    xobj = "/Fk " + num(f) + " 0 R";
    body = "/Fk Do";
  }
  int c = static_cast<int>(objs.size());
  append(num(c + 1) + " 0 obj\n<</Length " + num(static_cast<int64_t>(body.size())) + ">>\nstream\n" + body +
         "\nendstream\nendobj\n");
  append(num(c + 2) + " 0 obj\n<</Type /Page /Parent " + num(c + 3) + " 0 R /MediaBox [0 0 " + num(w) + " " + num(h) +
         "] " + groupText + "/Contents " + num(c + 1) + " 0 R /Resources <</XObject <<" + xobj + ">>>>>>\nendobj\n");
  append(num(c + 3) + " 0 obj\n<</Type /Pages /Kids [" + num(c + 2) + " 0 R] /Count 1>>\nendobj\n");
  append(num(c + 4) + " 0 obj\n<</Type /Catalog /Pages " + num(c + 3) + " 0 R>>\nendobj\n");
  return assemble(c + 4);
}

std::string Mini::page(const std::string& content, const std::vector<std::string>& resources, int w, int h,
                       const std::string& group) {
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
    return out;
  };
  std::string body = content;
  std::vector<std::string> res = resources;
  std::string groupText;
  std::string box = "[-20000 -20000 " + num(int64_t(w) + 20000) + " " + num(int64_t(h) + 20000) + "]";
  if (!group.empty()) {
    groupText = "/Group <</Type /Group /S /Transparency /CS " + group + ">> ";
    int f = static_cast<int>(objs.size()) + 1;
    append(num(f) + " 0 obj\n<</Type /XObject /Subtype /Form /BBox " + box + " " + groupText + "/Resources <<" +
           join(res) + ">> /Length " + num(static_cast<int64_t>(body.size())) + ">>\nstream\n" + body +
           "\nendstream\nendobj\n");
    res = {"/XObject << /Fk " + num(f) + " 0 R >>"};
    body = "/Fk Do";
  }
  int c = static_cast<int>(objs.size());
  append(num(c + 1) + " 0 obj\n<</Length " + num(static_cast<int64_t>(body.size())) + ">>\nstream\n" + body +
         "\nendstream\nendobj\n");
  append(num(c + 2) + " 0 obj\n<</Type /Page /Parent " + num(c + 3) + " 0 R /MediaBox " + box + " " + groupText +
         "/Contents " + num(c + 1) + " 0 R /Resources <<" + join(res) + ">>>>\nendobj\n");
  append(num(c + 3) + " 0 obj\n<</Type /Pages /Kids [" + num(c + 2) + " 0 R] /Count 1>>\nendobj\n");
  append(num(c + 4) + " 0 obj\n<</Type /Catalog /Pages " + num(c + 3) + " 0 R>>\nendobj\n");
  return assemble(c + 4);
}

std::string Mini::assemble(int root) const {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(objs.size());
  for (const std::string& o : objs) {
    offsets.push_back(out.size());
    out += o;
  }
  std::size_t x = out.size();
  out += "xref\n0 " + num(static_cast<int64_t>(objs.size()) + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", off);
    out += b;
  }
  out += "trailer\n<</Size " + num(static_cast<int64_t>(objs.size()) + 1) + " /Root " + num(root) +
         " 0 R>>\nstartxref\n" + num(static_cast<int64_t>(x)) + "\n%%EOF\n";
  return out;
}

}  // namespace pictures::Pics
