/*
 * Builds one-page PDFs around a single image or a run of drawing operators, with the objects they
 * need copied into `out`. A caller brings objects over with stream and value, then calls file or
 * page, which both end in finish. `res` has to be set before an inline image is handed to stream,
 * because its colour space may be named there. Failures collect in `bad`, and finish leaves the
 * size of the largest picture in `source` for the caller to read afterwards.
 */
#include "pictures/mini.h"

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
// Entries left out of a copied image. F is a file specification in a full stream dictionary; in an
// inline image it is turned into Filter before this set is asked, so it survives.
const std::set<std::string> Mini::SKIP = {"Length",       "Filter",       "DecodeParms", "F",          "FFilter",
                                          "FDecodeParms", "DL",           "Metadata",    "Alternates", "OPI",
                                          "OC",           "StructParent", "PieceInfo"};

// `how` tells which coding is still on the bytes, so that Jar::add can pass a JPEG on unchanged.
// On false, both `out` and `how` keep their old values.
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
    // Only a lone filter leaves a bare JPEG: [/DCT] gives jpeg, while [/A85 /DCT] is still wrapped
    // in ASCII85 and gives coded.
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

// Text that stands for o in the new file: a name is written directly, anything else is copied and
// referred to by number. A failed copy writes null, so the text stays well formed and `bad` is the
// only sign.
platform::PDFContent Mini::value(const PDFObject& o) {
  platform::PDFContent c;
  if (auto n = o.name()) return c.name(*n);
  int k = out.copy(o);
  if (!k) {
    bad = true;
    return c.op("null");
  }
  return c.ref(k);
}

// Returns the image's object number in `out`. XObjects are remembered by id, so one used
// repeatedly is copied once; failures are not remembered, but they do set `bad`.
std::optional<int> Mini::stream(const PDFObject& s, bool inl) {
  // An inline image lives only while it is drawn, so its address may come
  // back for the next one: inline images are never looked up by address.
  if (!inl)
    if (auto it = streams_.find(s.id()); it != streams_.end()) return it->second;
  // A stream whose data cannot be read is no picture.
  std::string data;
  Data how = Data::decoded;
  // The bytes read here only prove the stream readable; the copy is made from s itself. The local
  // `data` hides the method, hence the qualified call.
  int n = s.isStream() && s.dict().isDict() && Mini::data(s, data, how) ? out.copy(s) : 0;
  if (!n || (inl && !inlineNames(s, n))) {
    bad = true;
    return std::nullopt;
  }
  if (!inl) {
    for (const std::string& k : SKIP)
      if (k != "Length" && k != "Filter" && k != "DecodeParms" && !s.dict().get(k).isNull()) out.setEntry(n, k, {});
    streams_[s.id()] = n;
  }
  return n;
}

// An inline image names its keys, filters and colour spaces in short, and
// its colour space by a name of the content's resources.
bool Mini::inlineNames(const PDFObject& s, int n) {
  static const std::map<std::string, std::string> FILTERS = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
  // A key given twice (in short and in full, say) keeps the value that
  // comes first.
  std::set<std::string> written = {"Type", "Subtype", "Length"};
  // If W 10 comes before Width 20, W claims Width, the full entry is dropped, and W then moves
  // into its place with 10.
  std::vector<std::pair<std::string, std::string>> moves;
  bool ok = true;
  // Dropped keys go first: a key given in full may be where a short one goes.
  for (const std::string& k : s.dict().keys()) {
    auto full = KEYS.find(k);
    const std::string& to = full == KEYS.end() ? k : full->second;
    // The skip test comes before the insert, so a skipped key claims nothing. Type and Subtype are
    // claimed from the start: the image's own are dropped and set anew below.
    bool keep = (to == "Filter" || to == "DecodeParms" || !SKIP.count(to)) && written.insert(to).second;
    if (!keep) ok &= out.setEntry(n, k, {});
    else if (to != k) moves.emplace_back(k, to);
  }
  for (const auto& [from, to] : moves) ok &= out.moveEntry(n, from, to);
  platform::PDFContent xobject, image;
  xobject.name("XObject"), image.name("Image");
  // Do draws an XObject by its Subtype, which an inline image does not carry.
  ok &= out.setEntry(n, "Type", xobject.text()) && out.setEntry(n, "Subtype", image.text());
  ok &= out.mapNames(n, "Filter", [](const std::string& name) {
    auto full = FILTERS.find(name);
    return full == FILTERS.end() ? std::string() : platform::PDFContent::nameText(full->second);
  });
  for (const std::string& k : written) {
    if (k == "Filter" || k == "Type" || k == "Subtype" || k == "Length") continue;
    ok &= out.mapNames(n, k, [&](const std::string& name) {
      if (auto full = NAMES.find(name); full != NAMES.end()) return platform::PDFContent::nameText(full->second);
      // The short names above win over a resource of the same name. Device spaces and Pattern are
      // built in and need no lookup; others are copied over from the resources, if `res` is set.
      if (name.rfind("Device", 0) != 0 && name != "Pattern" && res)
        if (PDFObject cs = res->resource("ColorSpace", name)) return value(cs).text();
      return std::string();
    });
  }
  // A colour space that value could not copy shows only in `bad`, so `ok` alone is not enough.
  return ok && !bad;
}

namespace {
// The entries of a transparency group whose colour space is `group`.
platform::PDFContent groupEntry(const std::string& group) {
  platform::PDFContent g;
  if (!group.empty())
    g.name("Group")
        .beginDict()
        .name("Type")
        .name("Group")
        .name("S")
        .name("Transparency")
        .name("CS")
        .op(group)
        .endDict();
  return g;
}
}  // namespace

std::string Mini::file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill,
                       const std::string& group) {
  platform::PDFContent body, xobj, box;
  // An image mask is painted in the current fill colour, so this must precede Do.
  if (fill) body.colour(*fill, "rg");
  // PDF draws an image in the unit square, and cm stretches it: 200 x 100 gives "q 200 0 0 100 0 0
  // cm /Im0 Do Q".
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
  // For 300 x 200 the box is [-20000 -20000 20300 20200]. Widening to 64 bits first keeps the sums
  // from overflowing.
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
  // With a group, the body and its resources move into a form that carries the group entry, and
  // the page merely draws that form. `res` may be replaced only after the form has taken it in.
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
  // Cleared first, so that no count from an earlier file is carried over.
  source = 0;
  std::string f = out.onePage(box.text(), draw.text(), resDict.text(), groupText.text(), &source);
  if (f.empty()) bad = true;
  return f;
}

}  // namespace pictures::Pics
