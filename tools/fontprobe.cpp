// fontprobe pdf FILE [PAGE|all] [--codes N,N...] [--brief]
//   what PDF import reads from every font of a page's resources;
// fontprobe catalogue PS | --file FONT [--index N]
//   the glyph catalogue of an installed or Office face, or of a file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/pdf_font.h"
#include "fonts/glyph_ref.h"
#include "fonts/office.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"

using nlohmann::json;
using platform::PDFObject;

namespace {

// Status 2 marks a bad command line, while a file, page or face that cannot be had ends with 1, so
// a calling script can tell the two apart.
int usage() {
  std::fprintf(stderr,
               "usage: fontprobe pdf FILE [PAGE|all] [--codes N,N...] [--brief]\n"
               "       fontprobe catalogue PS | --file FONT [--index N]\n");
  return 2;
}

// Works on a map whose keys convert to int. The codes turn into decimal text because a JSON object
// takes nothing but strings as keys.
template <class M>
json byCode(const M& m) {
  std::vector<int> codes;
  for (auto& [k, v] : m) codes.push_back(k);
  std::sort(codes.begin(), codes.end());
  json o = json::object();
  for (int k : codes) o[std::to_string(k)] = m.at(k);
  return o;
}

// Builds the report of one font resource. What the font lacks is written as null and not left out,
// so a reader finds the same keys for each font; the three tables that brief drops are the
// exception.
json font(const std::string& res, const PDFObject& d, const std::vector<int>& codes, bool brief) {
  auto f = pdf::PDFFont::make(d);
  json j;
  j["res"] = res;
  // The two parts of the object number are joined with a space, as in "12 0". A dictionary without
  // an object number gives null.
  if (auto n = d.objectNumber()) j["obj"] = std::to_string(n->first) + " " + std::to_string(n->second);
  else j["obj"] = nullptr;
  if (auto s = d.get("Subtype").name()) j["subtype"] = *s;
  else j["subtype"] = nullptr;
  j["ps"] = f->ps;
  j["family"] = f->family;
  j["weight"] = f->weight;
  j["italic"] = f->italic;
  j["known"] = f->known;
  j["twoByte"] = f->twoByte;
  j["dw"] = f->dw;
  j["gidIdentity"] = f->gidIdentity;
  j["hasMap"] = f->hasMap;
  j["arabicMap"] = f->arabicMap;
  // Brief drops the per-code tables, but their sizes are still written below as nWidths and
  // nToUni.
  if (!brief) {
    j["widths"] = byCode(f->widths);
    j["toUni"] = byCode(f->toUni);
    // Copied and sorted so that the order of the output does not depend on the order in which the
    // container is walked.
    std::vector<int> t(f->uniTrusted.begin(), f->uniTrusted.end());
    std::sort(t.begin(), t.end());
    j["trusted"] = t;
  }
  j["nWidths"] = f->widths.size();
  j["nToUni"] = f->toUni.size();
  if (const auto* p = f->program())
    j["program"] = {{"format", p->face->format()}, {"glyphs", p->face->glyphCount()}, {"upem", p->upem}};
  else j["program"] = nullptr;
  if (const auto* r = f->reference()) j["ref"] = {{"ps", r->ps}, {"family", r->family}, {"office", r->office}};
  else j["ref"] = nullptr;
  json looks = json::object();
  // Without --codes the list is empty and looks stays an empty object. A code given twice ends as
  // one entry, because both write the same key.
  for (int c : codes) {
    const auto& l = f->look(c);
    json lj;
    lj["u"] = l.u;
    lj["known"] = l.known;
    lj["dots"] = l.dots;
    // Zero is written as null. Other values go out as text, since a JSON reader that holds numbers
    // as doubles would round integers above 2^53.
    if (l.h) lj["h"] = std::to_string(l.h);
    else lj["h"] = nullptr;
    // The four numbers are a corner and a size, not two corners.
    if (l.ink) lj["ink"] = {l.ink->minX(), l.ink->minY(), l.ink->width(), l.ink->height()};
    else lj["ink"] = nullptr;
    // This tests whether there is a glyph number, not its value, so glyph 0 is written as 0 and
    // not as null.
    if (auto g = f->gid(c)) lj["gid"] = *g;
    else lj["gid"] = nullptr;
    looks[std::to_string(c)] = lj;
  }
  j["looks"] = looks;
  return j;
}

// A page without a Font dictionary gives an empty array, not an error. Entries that are not
// dictionaries are skipped.
json pageFonts(const platform::PDFPage& page, const std::vector<int>& codes, bool brief) {
  json list = json::array();
  PDFObject fonts = page.resources().get("Font");
  if (!fonts.isDict()) return list;
  for (const std::string& k : fonts.keys()) {
    PDFObject d = fonts.get(k);
    if (d.isDict()) list.push_back(font(k, d, codes, brief));
  }
  return list;
}

// Hashes as decimal texts, keys in ascending order.
int catalogue(int argc, char** argv) {
  std::string file, ps;
  int index = 0;
  bool office = false;
  // Starts behind the program name and the word catalogue. An option whose value is missing
  // matches none of the branches, because a bare name may not start with two dashes, and so ends
  // in the usage text.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--file" && i + 1 < argc) file = argv[++i];
    else if (a == "--index" && i + 1 < argc) index = std::atoi(argv[++i]);
    else if (ps.empty() && file.empty() && a.rfind("--", 0) != 0) ps = a;
    else return usage();
  }
  std::unique_ptr<platform::FontFace> face;
  fonts::GlyphRef::Identity id;
  if (!file.empty()) {
    face = platform::FontFace::fromFile(file, index);
    if (face) id = fonts::GlyphRef::identity(*face);
  } else if (!ps.empty()) {
    // The name found must equal the name asked for. Any other answer from the system counts as not
    // installed, and the Office faces are tried next.
    if (auto f = platform::installedFont(ps); f && f->ps == ps) {
      face = platform::FontFace::fromFile(f->file, f->index);
      // Here the identity comes from the system's record of the font; in the other two cases it is
      // read from the opened face.
      id = {f->ps, f->family, f->weight, f->italic};
    } else if ((face = fonts::Office::font(ps))) {
      id = fonts::GlyphRef::identity(*face);
      office = true;
    }
  } else {
    return usage();
  }
  if (!face) {
    std::fprintf(stderr, "fontprobe: no face %s\n", file.empty() ? ps.c_str() : file.c_str());
    return 1;
  }
  // The clock covers the analysis alone, not finding or opening the face. A steady clock is not
  // moved by changes to the system time.
  auto t0 = std::chrono::steady_clock::now();
  auto ref = fonts::GlyphRef::analyse(*face, id);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The analysis gets just the face and its identity, so where the face came from has to be noted
  // on the result afterwards.
  ref->office = office;
  json text = json::object(), dots = json::object(), compose = json::object(), marksOn = json::object();
  std::vector<std::pair<uint64_t, std::string>> rows;
  // The text is copied out of the view, so nothing here depends on the view lasting beyond the
  // callback.
  ref->text.each([&](uint64_t h, std::string_view s) { rows.emplace_back(h, std::string(s)); });
  for (auto& [h, s] : rows) text[std::to_string(h)] = s;
  std::map<uint64_t, int> d(ref->dots.begin(), ref->dots.end());
  for (auto& [h, n] : d) dots[std::to_string(h)] = n;
  for (auto& [k, v] : ref->compose) compose[k] = v;
  for (auto& [body, hs] : ref->marksOn) {
    json list = json::array();
    for (uint64_t h : hs) list.push_back(std::to_string(h));
    marksOn[body] = list;
  }
  json out{{"ps", ref->ps},
           {"family", ref->family},
           {"weight", ref->weight},
           {"italic", ref->italic},
           {"office", ref->office},
           {"glyphs", face->glyphCount()},
           {"text", text},
           {"dots", dots},
           {"compose", compose},
           {"marksOn", marksOn},
           {"ms", ms},
           {"bytes", ref->bytes()}};
  // One line, with non-ASCII text left as UTF-8. The replace handler puts a replacement character
  // for bytes that are not valid UTF-8; the default handler would throw and lose the whole report.
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the argument count, so that catalogue without a name reaches its own check.
  if (argc >= 2 && std::string(argv[1]) == "catalogue") return catalogue(argc, argv);
  if (argc < 3 || std::string(argv[1]) != "pdf") return usage();
  std::string file = argv[2], which = "1";
  std::vector<int> codes;
  bool brief = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--brief") {
      brief = true;
    } else if (a == "--codes" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      // Empty parts are skipped: "65,,66" gives 65 and 66.
      for (std::string n; std::getline(ss, n, ',');)
        if (!n.empty()) codes.push_back(std::atoi(n.c_str()));
    } else if (i == 3) {
      // The page is accepted directly after the file and nowhere else: "a.pdf all --brief" works,
      // "a.pdf --brief all" gives the usage text.
      which = a;
    } else {
      return usage();
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fontprobe: cannot read %s\n", file.c_str());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc) {
    std::fprintf(stderr, "fontprobe: %s is no readable PDF\n", file.c_str());
    return 1;
  }
  json out;
  if (which == "all") {
    json pages = json::array();
    for (int n = 1; n <= doc->pageCount(); ++n) {
      auto page = doc->page(n);
      // With "all", a page that cannot be opened keeps its entry with an empty font list. A single
      // page asked for by number ends the run with status 1 instead.
      pages.push_back({{"page", n}, {"fonts", page ? pageFonts(*page, codes, brief) : json::array()}});
    }
    out["pages"] = pages;
  } else {
    int n = std::atoi(which.c_str());
    auto page = doc->page(n);
    if (!page) {
      std::fprintf(stderr, "fontprobe: no page %s\n", which.c_str());
      return 1;
    }
    out["fonts"] = pageFonts(*page, codes, brief);
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}
