/*
 * Lists the fonts of the system by family, opens shaping faces for requested names, and writes
 * single-face sfnt files. A request is resolved by PostScript name, then through the family list,
 * then by fixed fallbacks, and variation settings are applied to the face that was found. The list
 * and the built files are cached behind one lock, but built outside it, and handed out as shared
 * pointers that outlive a cleared cache. Office faces take part only after offerOffice, which
 * should come before the first list, because a cached list stays as it is until clearList.
 */
#include "fonts/font_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/json.h"
#include "app/safe_json.h"
#include "fonts/office.h"
#include "platform/core/queues.h"
#include "platform/fonts/font_face.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"

namespace fonts {

namespace Fonts {

namespace {

using Json = nlohmann::json;

// Guards the family list and the font-file cache; nothing is built under it.
std::mutex lock;
// The family list with its JSON text, written once with it.
struct Listed {
  // Kept beside the text because ctFont searches it for families.
  Json list;
  std::string text;  // empty when the writer refused it
};
// Points to const data, so a reader may go on using its list without the lock after clearList
// drops it here.
std::shared_ptr<const Listed> listCache;
// By PostScript name. Only successful builds are stored, and clearList leaves them in place.
std::map<std::string, std::shared_ptr<const std::string>> dataCache;

std::atomic<bool> officeOffered{false};

// Every Office family the system lacks is lent once, before the first list
// or face.
void restoreOffice() {
  if (officeOffered) Office::restored();
}

// A font file lent to this process from Office's folder (listed with "web"
// true).
bool lentByOffice(const std::vector<OfficeFace>& office, const std::string& file) {
  for (const OfficeFace& f : office)
    if (f.file == file) return true;
  return false;
}

// Lends the Office face of that PostScript name; false when Office has none.
bool useOffice(const std::string& ps) {
  if (!officeOffered) return false;
  for (const OfficeFace& f : Office::all())
    if (f.ps == ps) {
      Office::use(ps);
      return true;
    }
  return false;
}

// substr shortens itself to what s has, so an s shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Bytes of a file at an offset; nothing when it ends before them.
using ReadAt = std::function<std::optional<std::string>(uint64_t at, size_t n)>;

// The reader holds the stream by reference, so the stream must outlive it.
ReadAt streamReader(std::ifstream& in) {
  return [&in](uint64_t at, size_t n) -> std::optional<std::string> {
    std::string b(n, '\0');
    // An earlier read past the end leaves the stream failed, and without this the seek would fail
    // too.
    in.clear();
    in.seekg(std::streamoff(at));
    if (!in.read(b.data(), std::streamsize(n))) return std::nullopt;
    return b;
  };
}

// Where each table of an sfnt file (or of one face of a collection) lies,
// by tag; empty for anything else (WOFF, say), which FreeType unpacks. The
// header and the table directory are read in one piece each.
std::map<uint32_t, std::pair<uint64_t, uint64_t>> tableSpans(const ReadAt& bytes, int index) {
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> out;
  auto be32 = [](const std::string& b, size_t at) {
    auto u = [&](size_t k) { return uint32_t(static_cast<unsigned char>(b[at + k])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
  };
  auto head = bytes(0, 12);
  if (!head) return out;
  uint32_t tag = be32(*head, 0);
  uint64_t base = 0;
  if (tag == 0x74746366) {  // "ttcf"
    uint32_t n = be32(*head, 8);
    // The low 16 bits are the face's number in the collection; FreeType keeps a named instance in
    // the bits above.
    int i = index & 0xFFFF;
    if (uint32_t(i) >= n) return out;
    auto off = bytes(12 + 4 * uint64_t(i), 4);
    if (!off) return out;
    base = be32(*off, 0);
    // From here on the header is that of the chosen face, and its directory follows at base + 12.
    head = bytes(base, 12);
    if (!head) return out;
    tag = be32(*head, 0);
  }
  if (tag != 0x00010000 && tag != 0x4F54544F && tag != 0x74727565) return out;  // 1.0, "OTTO", "true"
  // The table count is the upper half of the word at offset 4.
  unsigned count = be32(*head, 4) >> 16;
  auto dir = bytes(base + 12, 16 * size_t(count));
  if (!dir) return {};
  for (unsigned t = 0; t < count; ++t) {
    size_t rec = 16 * size_t(t);
    // A record is tag, checksum, offset and length, four bytes each. Offsets count from the start
    // of the file even in a collection, so base is not added. A repeated tag keeps its first
    // record.
    out.emplace(be32(*dir, rec), std::make_pair(uint64_t(be32(*dir, rec + 8)), uint64_t(be32(*dir, rec + 12))));
  }
  return out;
}

// OS/2 sFamilyClass of a face; nothing for files without one. The font
// list asks this of hundreds of files: the first 4 KiB, which mostly hold
// the header and the table directory, come in one read, without a stream.
std::optional<int> familyClass(const std::string& file, int index) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_CLOEXEC keeps the descriptor out
  // of programs started meanwhile.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string first(4096, '\0');
  ssize_t got = ::pread(fd, first.data(), first.size(), 0);
  // A failed read leaves an empty buffer, and requests then go to the file itself.
  first.resize(got > 0 ? size_t(got) : 0);
  ReadAt bytes = [&](uint64_t at, size_t n) -> std::optional<std::string> {
    // Compared by subtraction, so that at + n cannot wrap around.
    if (at <= first.size() && n <= first.size() - at) return first.substr(size_t(at), n);
    std::string b(n, '\0');
    if (at > uint64_t(std::numeric_limits<off_t>::max()) || ::pread(fd, b.data(), n, off_t(at)) != ssize_t(n))
      return std::nullopt;
    return b;
  };
  std::optional<int> out;
  auto spans = tableSpans(bytes, index);
  auto os2 = spans.find(0x4F532F32);  // "OS/2"
  // The class is the signed 16-bit value in bytes 30 and 31, so a table shorter than 32 bytes has
  // none.
  if (os2 != spans.end() && os2->second.second >= 32)
    if (auto b = bytes(os2->second.first + 30, 2))
      out = int(int16_t(uint16_t(static_cast<unsigned char>((*b)[0])) << 8 | static_cast<unsigned char>((*b)[1])));
  ::close(fd);
  return out;
}

// The high byte is the class and the low byte, the subclass, is ignored: 0x0805 gives 8, "sans". A
// file without a class arrives as 0 and gives an empty string, as do the classes not named here.
std::string classOf(int sFamilyClass) {
  int c = (sFamilyClass >> 8) & 0xFF;
  if (c >= 1 && c <= 7) return "serif";
  if (c == 8) return "sans";
  if (c == 9) return "display";
  if (c == 10) return "script";
  if (c == 12) return "symbol";
  return "";
}

// faces is never empty: families creates an entry only to add a face, and build relies on that
// when it takes the front one.
struct Family {
  std::string name;
  std::vector<platform::ListedFont> faces;
};

std::vector<Family> families() {
  std::map<std::string, Family> fams;  // by lower-case name
  for (auto& f : platform::listFonts()) {
    const std::string& name = f.font.family;
    if (name.empty() || name[0] == '.' || startsWith(name, "LastResort")) continue;
    // The key sorts without regard to case, yet families whose names differ only in case stay
    // apart, next to each other.
    auto& fam = fams[platform::Text::lower(name) + '\n' + name];
    // The name has to be copied before the move below, since it refers into f.
    fam.name = name;
    fam.faces.push_back(std::move(f));
  }
  std::vector<Family> out;
  for (auto& [k, fam] : fams) {
    // The order matters beyond display: the front face, the lightest and upright where that weight
    // has one, decides the family's class and its "vary" flag in build.
    std::stable_sort(fam.faces.begin(), fam.faces.end(), [](const auto& a, const auto& b) {
      // Weights go through the same conversion as in the listed records, so the order agrees with
      // the numbers shown.
      int wa = css(managerWeight(a.otWeight)), wb = css(managerWeight(b.otWeight));
      if (wa != wb) return wa < wb;
      if (a.font.italic != b.font.italic) return !a.font.italic;
      // Normal widths before condensed and expanded faces of one family.
      if (std::abs(a.width - 100) != std::abs(b.width - 100)) return std::abs(a.width - 100) < std::abs(b.width - 100);
      if (a.style != b.style) return a.style < b.style;
      return a.font.ps < b.font.ps;
    });
    out.push_back(std::move(fam));
  }
  return out;
}

Json build() {
  std::vector<Family> fams = families();
  Json list = Json::array();
  auto records = [&] {
    const std::vector<OfficeFace> office = officeOffered ? Office::all() : std::vector<OfficeFace>{};
    for (auto& fam : fams) {
      // Fields put in place: a braced list copies every value once more.
      Json faces = Json::array();
      // Unset means the family has no upright face; the front face's answer is used then.
      std::optional<bool> uprightArabic;
      for (auto& f : fam.faces) {
        Json face = Json::object();
        face.emplace("ps", f.font.ps);
        face.emplace("style", f.style);
        face.emplace("weight", css(managerWeight(f.otWeight)));
        face.emplace("italic", f.font.italic);
        face.emplace("web", lentByOffice(office, f.font.file));
        faces.push_back(std::move(face));
        // Upright faces are tried until one draws the letters.
        if (!f.font.italic && uprightArabic != true) uprightArabic = f.arabic;
      }
      const auto& first = fam.faces.front();
      Json record = Json::object();
      record.emplace("name", fam.name);
      record.emplace("faces", std::move(faces));
      record.emplace("arabic", uprightArabic.value_or(first.arabic));
      record.emplace("vary", first.variable);
      list.push_back(std::move(record));
    }
  };
  // A family's class is read from its first face's file: hundreds of files,
  // read on every core while this thread writes the records. The promise
  // lives as long as the task that keeps it.
  std::vector<std::string> classes(fams.size());
  auto read = std::make_shared<std::promise<void>>();
  std::future<void> classesRead = read->get_future();
  // The task refers to fams and classes in this frame, so build must not leave by any path before
  // the promise is kept.
  platform::Global::async([&fams, &classes, read] {
    try {
      platform::parallelFor(fams.size(), [&](size_t i) {
        const auto& first = fams[i].faces.front();
        // Each index writes its own slot, so no lock is needed. Monospaced faces are settled
        // without opening the file.
        classes[i] = first.mono ? "mono" : classOf(familyClass(first.font.file, first.font.index).value_or(0));
      });
      read->set_value();
    } catch (...) {
      // Hands the failure to classesRead.get() in the waiting thread; without it the promise would
      // never be kept and build would wait forever.
      read->set_exception(std::current_exception());
    }
  });
  try {
    records();
  } catch (...) {
    classesRead.wait();  // the task still uses this frame
    throw;
  }
  classesRead.get();
  // records pushed one entry per family in the order of fams, so the same index fits both. The
  // classes are added here because the list is being written while they are read.
  for (size_t i = 0; i < fams.size(); ++i) list[i]["cls"] = std::move(classes[i]);
  return list;
}

// Accepts only the exact name, as the lookup may answer with another face. When nothing is found,
// Office may lend the face, and the lookup is repeated.
std::optional<platform::InstalledFont> byName(const std::string& ps) {
  auto f = platform::installedFont(ps);
  if (!f && useOffice(ps)) f = platform::installedFont(ps);
  if (f && f->ps != ps) return std::nullopt;
  return f;
}

// The face may come back null when the file cannot be opened, so callers test it before use.
Font openFont(const platform::InstalledFont& f, double size) {
  Font out;
  out.inst = f;
  out.size = size;
  out.face = platform::ShapingFace::open(f.file, f.index);
  return out;
}

}  // namespace

// Turns a weight on the 0 to 11 scale into a CSS weight: 5 gives 400 and 9 gives 700. Larger
// values give 900, negative ones 400.
int css(int w) {
  static const int table[12] = {100, 100, 100, 200, 300, 400, 500, 500, 600, 700, 800, 900};
  if (w >= 12) return 900;
  if (w < 0) return 400;
  return table[w];
}

// Rounds to hundreds, halves upward, then looks up the step: 450 becomes 5, then 6, which css
// turns into 500. Whole hundreds from 100 to 900 come back unchanged through css; 1000 is held at
// 900.
int managerWeight(int ot) {
  static const int classes[10] = {2, 2, 3, 4, 5, 6, 8, 9, 10, 11};  // by hundreds, 0 to 900
  int h = std::clamp(int(std::lround(ot / 100.0)), 0, 9);
  return classes[h];
}

namespace {
// Builds without the lock, so two first callers may both build; each gets a complete list, and the
// later one stays cached.
std::shared_ptr<const Listed> sharedList() {
  restoreOffice();
  {
    std::lock_guard<std::mutex> l(lock);
    if (listCache) return listCache;
  }
  auto built = std::make_shared<Listed>();
  built->list = build();
  // When the writer refuses the list, the text stays empty: listText then returns null while list
  // still works.
  try {
    built->text = app::SafeJSON::data(built->list);
  } catch (const app::SafeJSON::Invalid&) {
  }
  std::lock_guard<std::mutex> l(lock);
  listCache = built;
  return built;
}
}  // namespace

Json list() { return sharedList()->list; }

std::shared_ptr<const std::string> listText() {
  auto listed = sharedList();
  if (listed->text.empty()) return nullptr;
  // Shares ownership of the whole Listed while pointing at its text, so nothing is copied and the
  // text survives clearList.
  return std::shared_ptr<const std::string>(listed, &listed->text);
}

void clearList() {
  std::lock_guard<std::mutex> l(lock);
  listCache.reset();
}

void offerOffice() { officeOffered = true; }

// Entries that are not strings, or are empty, are skipped, so the result can be shorter than
// names; match records by "ps" and not by position.
Json info(const Json& names) {
  Json out = Json::array();
  if (!names.is_array()) return out;
  for (auto& n : names) {
    if (!n.is_string()) continue;
    std::string ps = n.get<std::string>();
    if (ps.empty()) continue;
    auto f = byName(ps);
    if (!f || f->file.empty()) {
      out.push_back({{"ps", ps}, {"kind", "missing"}});
      continue;
    }
    std::string kind = "user";
    // The kind is judged from the file's path alone; whatever fits no known folder stays "user".
    if (startsWith(f->file, "/usr/share/fonts/") || startsWith(f->file, "/usr/local/share/fonts/")) kind = "system";
    else if (f->file.find("/CoreSync/") != std::string::npos || f->file.find("/livetype/") != std::string::npos ||
             f->file.find("Adobe/Fonts") != std::string::npos)
      kind = "adobe";
    out.push_back({{"ps", ps},
                   {"kind", kind},
                   {"path", f->file},
                   {"file", platform::PathName::last(f->file)},
                   {"family", f->family},
                   {"style", f->style}});
  }
  return out;
}

// Each stage falls through to the next when its file cannot be opened, not only when the name is
// unknown. It throws once the last fallback fails, so a returned font has a face.
Font ctFont(const std::optional<std::string>& ps, const std::optional<std::string>& family, int weight, bool italic,
            double size) {
  restoreOffice();
  if (ps && !ps->empty()) {
    if (auto f = byName(*ps)) {
      Font font = openFont(*f, size);
      if (font.face) return font;
    }
  }
  if (family && !family->empty()) {
    // Held for the whole search, because hit and best point into this list and another thread may
    // clear the cache.
    auto listed = sharedList();
    const Json& fams = listed->list;
    const Json* hit = nullptr;
    for (auto& fam : fams)
      if (fam["name"] == *family) hit = &fam;
    // Case is ignored only when no exact name fits. If several families then match, the last in
    // the list is taken.
    if (!hit) {
      std::string want = platform::Text::lower(*family);
      for (auto& fam : fams)
        if (platform::Text::lower(fam["name"].get<std::string>()) == want) hit = &fam;
    }
    if (hit) {
      const Json* best = nullptr;
      int bestCost = 0;
      for (auto& m : (*hit)["faces"]) {
        // A wrong slant costs 1000, more than any gap between weights from 100 to 900. For 600
        // italic, a 700 italic costs 100 and a 600 upright 1000.
        int cost = std::abs(m["weight"].get<int>() - weight) + (m["italic"].get<bool>() != italic ? 1000 : 0);
        // On a tie the earlier, lighter face stays: for 450, faces of 400 and 500 both cost 50 and
        // 400 is used.
        if (!best || cost < bestCost) best = &m, bestCost = cost;
      }
      if (best)
        if (auto f = byName((*best)["ps"].get<std::string>())) {
          Font font = openFont(*f, size);
          if (font.face) return font;
        }
    }
  }
  // The fallbacks are matched at weight 400 and upright, whatever was asked for.
  for (const char* last : {"Helvetica", "DejaVu Sans", "sans-serif"}) {
    auto m = platform::matchFamily(last, 400, false);
    if (!m) continue;
    // fontconfig may pick a Type 1 file of the face; its sfnt file serves.
    auto f = platform::installedFont(m->ps);
    Font font = openFont(f ? *f : *m, size);
    if (font.face) return font;
  }
  throw std::runtime_error("no installed font can be read");
}

Font face(const Json& request, double size) {
  int weight = 400;
  bool italic = false;
  if (request.is_object()) {
    auto w = request.find("weight");
    if (w != request.end() && w->is_number()) {
      double d = w->get<double>();
      // Clamped before the conversion, since turning a double beyond int's range into an int is
      // undefined; infinities and NaN give 400.
      weight = std::isfinite(d) ? int(std::clamp(d, -1e6, 1e6)) : 400;
    }
    auto i = request.find("italic");
    if (i != request.end() && i->is_boolean()) italic = i->get<bool>();
  }
  Font f =
      ctFont(app::field<std::string>(request, "ps"), app::field<std::string>(request, "family"), weight, italic, size);
  if (request.is_object() && request.contains("var")) return varied(f, request["var"]);
  return f;
}

// Merges the settings over those the font already has: a tag given again takes the new value and
// the others stay. Keys that are not four bytes long and values that are not finite numbers are
// skipped.
Font varied(const Font& font, const Json& settings) {
  if (!settings.is_object() || settings.empty()) return font;
  platform::Variation var = font.var;
  for (auto& [k, v] : settings.items()) {
    auto tag = tagNum(k);
    if (!tag || !v.is_number()) continue;
    double d = v.get<double>();
    if (!std::isfinite(d)) continue;
    auto it = std::find_if(var.begin(), var.end(), [&](auto& e) { return e.first == *tag; });
    if (it != var.end()) it->second = d;
    else var.emplace_back(*tag, d);
  }
  // Sorted by tag, so the same settings give the same list whatever order they arrived in.
  std::sort(var.begin(), var.end());
  Font out = font;
  out.var = var;
  if (auto f = platform::ShapingFace::open(font.inst.file, font.inst.index, var)) out.face = f;
  return out;
}

namespace {

// directory writes offset and length as 32 bits, so a file built from these records must stay
// under 4 GiB.
struct TableRecord {
  uint32_t tag = 0, sum = 0;
  uint64_t offset = 0, length = 0;
};

// Adds the bytes as big-endian 32-bit words, wrapping on overflow, with zeros filling a short last
// word: 00 00 00 01 02 gives 0x02000001. The padding written after a table therefore does not
// change its sum.
uint32_t checksum(std::string_view bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    sum += w;
  }
  return sum;
}

// The header and table records of an sfnt file holding these tables.
std::string directory(const std::vector<TableRecord>& recs, bool cff) {
  std::string out;
  out.reserve(12 + 16 * recs.size());
  auto u16 = [&](uint32_t v) {
    out += char(v >> 8);
    out += char(v);
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  uint32_t n = uint32_t(recs.size());
  // e ends as the power of the largest power of two not above n. For 10 tables e is 3, range is
  // 128 and the last field is 160 - 128 = 32.
  uint32_t e = 0;
  while (n && (2u << e) <= n) ++e;
  uint32_t range = n ? 16u << e : 0;
  u32(cff ? 0x4F54544F : 0x00010000);
  u16(n);
  u16(range);
  u16(e);
  u16(16 * n - range);
  for (auto& r : recs) {
    u32(r.tag);
    u32(r.sum);
    u32(uint32_t(r.offset));
    u32(uint32_t(r.length));
  }
  return out;
}

// Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay.
size_t padded(size_t n) { return (n + 3) & ~size_t(3); }


}  // namespace

// Rebuilds the named face as an sfnt file of its own, so a collection member or an unpacked web
// font comes out as a plain font. Failures return null and are not cached, so a later call tries
// again.
std::shared_ptr<const std::string> data(const std::string& ps) {
  {
    std::lock_guard<std::mutex> l(lock);
    auto it = dataCache.find(ps);
    if (it != dataCache.end()) return it->second;
  }
  if (ps.empty() || ps.find('\0') != std::string::npos) return nullptr;
  auto f = byName(ps);
  if (!f) return nullptr;
  auto face = platform::FontFace::fromFile(f->file, f->index);
  if (!face) return nullptr;
  std::vector<std::pair<uint32_t, std::string>> tags;
  bool cff = false;
  for (auto& t : face->tableTags()) {
    if (t == "CFF " || t == "CFF2") cff = true;
    if (auto num = tagNum(t)) tags.emplace_back(*num, t);
  }
  if (tags.empty()) return nullptr;
  // Readers may search the directory by halves, which needs the records in tag order.
  std::stable_sort(tags.begin(), tags.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // The directory's size goes into 16-bit fields: 16 * 4095 is 65520, while one more table would
  // make 65536 and overflow.
  if (tags.size() > 4095) tags.resize(4095);

  // The file is written in one buffer, each table read straight into its
  // place, so that building it costs no more than the file itself. The
  // room beyond the file's own size is never touched.
  std::ifstream in(f->file, std::ios::binary);
  auto spans = tableSpans(streamReader(in), f->index);
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(f->file, ec);
  std::string out;
  // Twenty bytes per table cover its 16-byte record and up to 3 bytes of padding. An unknown file
  // size just means the buffer grows as it goes.
  out.reserve(size_t(ec ? 0 : size) + 20 * tags.size() + 12);
  // Leaves room for the header and one record per tag; the tables follow, and the header is filled
  // in at the end.
  out.resize(12 + 16 * tags.size());
  std::vector<TableRecord> recs;
  for (auto& [num, t] : tags) {
    size_t at = out.size();
    auto span = spans.find(num);
    bool read = false;
    // Tables over 1 GiB, and files without spans such as WOFF, go through face->table below.
    if (span != spans.end() && span->second.second <= (uint64_t(1) << 30)) {
      out.resize(at + size_t(span->second.second));
      in.clear();
      in.seekg(std::streamoff(span->second.first));
      read = bool(in.read(out.data() + at, std::streamsize(span->second.second)));
      // Drops the half-read bytes so that the second attempt starts at the same place.
      if (!read) out.resize(at);
    }
    if (!read) {
      auto bytes = face->table(t);
      if (!bytes) continue;
      out += *bytes;
    }
    uint64_t len = out.size() - at;
    recs.push_back({num, checksum(std::string_view(out).substr(at)), at, len});
    // Keeps the next table on a multiple of four, as the room for the header does for the first.
    out.append(padded(len) - len, '\0');
  }
  if (recs.empty()) return nullptr;
  // Tables that would not load leave their records' room unused.
  size_t unused = 16 * (tags.size() - recs.size());
  if (unused) {
    out.erase(12 + 16 * recs.size(), unused);
    for (auto& r : recs) r.offset -= unused;
  }
  std::string head = directory(recs, cff);
  // The header is exactly as long as the room left for it, so the tables do not move and their
  // offsets hold.
  out.replace(0, head.size(), head);
  auto bytes = std::make_shared<const std::string>(std::move(out));
  std::lock_guard<std::mutex> l(lock);
  dataCache[ps] = bytes;
  return bytes;
}

// Builds a file from tables in memory. The list is taken by value because it is sorted and may be
// cut.
std::string sfnt(std::vector<std::pair<uint32_t, std::string>> tables, bool cff) {
  std::stable_sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // The header's 16-bit fields describe at most 4095 tables.
  if (tables.size() > 4095) tables.resize(4095);
  std::vector<TableRecord> recs;
  // The first table begins right after the directory, at 28 when there is one table. The offsets
  // count the same padding that the loop below writes.
  uint64_t offset = 12 + 16 * uint64_t(tables.size());
  for (auto& [tag, bytes] : tables) {
    recs.push_back({tag, checksum(bytes), offset, bytes.size()});
    offset += padded(bytes.size());
  }
  std::string out = directory(recs, cff);
  out.reserve(size_t(offset));
  for (auto& t : tables) {
    out += t.second;
    out.append(padded(t.second.size()) - t.second.size(), '\0');
  }
  return out;
}

// "OTTO" marks an sfnt file with CFF outlines; four bytes with nothing after them do not count.
bool isCFF(std::string_view b) { return b.size() > 4 && b.substr(0, 4) == "OTTO"; }

// Packs the four bytes with the first one highest, so "OS/2" gives 0x4F532F32 and numeric order
// equals byte order.
std::optional<uint32_t> tagNum(std::string_view t) {
  if (t.size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

// Undoes tagNum for ASCII tags, reading the low 32 bits. A byte of 0x80 or more gives an empty
// string, though tagNum accepts such bytes.
std::string tagStr(int64_t tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned b = unsigned((tag >> shift) & 0xFF);
    if (b >= 0x80) return "";
    s += char(b);
  }
  return s;
}

}  // namespace Fonts
}  // namespace fonts
