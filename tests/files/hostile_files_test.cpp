// Hostile files through the real program: documents that inflate far past
// anything real, headers that lie about sizes, XML nested or entity-laden
// past reason, recovery copies no drawing can be, and a package that names
// FIFOs, devices and a file too large to read. Each is built here from
// readable parts; each must answer soon, in bounded memory, with one of the
// program's own sentences, and leave nothing half-written behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/doc_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Generous bounds: the figures themselves are printed and are far lower.
// A sanitizer's shadow memory and quarantine count in a process's peak, so
// under one only the time is held to its bound.
constexpr double MAX_SECONDS = 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr double MAX_MIB = 1e9;
#else
constexpr double MAX_MIB = 300;
#endif

// Peak resident memory of a process so far, in MiB.
double peakMiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// CPU seconds a process has used so far (user and system).
double cpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (stat.rfind(')') == std::string::npos) return -1;
  // After the command's closing parenthesis, utime and stime are the 12th
  // and 13th fields.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::stod(field);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

std::string write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One run of the program in unattended mode, all its folders in tmp.
struct ProgramRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("hostile");
  int port = freePort();
  Child child;
  std::chrono::steady_clock::time_point started;
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  void start(const std::map<std::string, std::string>& extra) {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    started = std::chrono::steady_clock::now();
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  }
  Json post(const std::string& path, const Json& body = Json::object()) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  // A ticketed route's final answer, and the seconds from request to it.
  Json ticketed(const std::string& path, const Json& body, double& seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    Json t = post(path, body);
    Json r;
    until(
        [&] {
          r = Json::parse(get(port, "/result?t=" + t.value("ticket", "")).body, nullptr, false);
          return r.is_object() && r.value("done", false);
        },
        60);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
  ~ProgramRun() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      wait(child, 10);
    }
  }
};

// An answer with its words cut short, so a failure never prints a bomb.
Json brief(Json a) {
  if (a.contains("text") && a["text"].is_string() && a["text"].get<std::string>().size() > 120)
    a["text"] = a["text"].get<std::string>().substr(0, 120) + "...";
  return a;
}

void report(const std::string& row, double seconds, double mib) {
  std::printf("[ hostile  ] %-34s %6.2f s %7.1f MiB\n", row.c_str(), seconds, mib);
  std::fflush(stdout);
}

struct DocRow {
  std::string name;
  std::function<std::string()> bytes;
  std::string msg;   // after the name: the sentence of the answer
  std::string text{};  // or, when set, the words that are the answer
};

// The head and tail of an OpenDocument content part, for rows that fill
// its middle.
const std::string HEAD = fixture::odtContent("\x01").substr(0, fixture::odtContent("\x01").find('\x01'));
const std::string TAIL = fixture::odtContent("\x01").substr(fixture::odtContent("\x01").find('\x01') + 1);

std::string content(std::string data, std::string fill, uint64_t times, std::string tail,
                    std::optional<uint32_t> claimed = std::nullopt) {
  fixture::ZipMember m{"content.xml", std::move(data), true, std::move(fill), times, std::move(tail), claimed};
  return fixture::odt(m);
}

std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<text:span>", close += "</text:span>";
  return fixture::odt(fixture::ZipMember{"content.xml", fixture::odtContent("<text:p>" + open + "deep" + close + "</text:p>"),
                                         true});
}

// Ten entities, each ten of the one before: a billion "lol" if expanded.
std::string laughs() {
  std::string dtd = "<!DOCTYPE office:document-content [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&lol" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  std::string xml = fixture::odtContent("<text:p>&lol9;</text:p>");
  xml.insert(xml.find("?>") + 2, dtd);
  return fixture::odt(fixture::ZipMember{"content.xml", xml, true});
}

TEST(HostileFiles, DocumentsAnswerSoonInBoundedMemoryWithTheirSentence) {
  const std::vector<DocRow> rows = {
      // 900 MB of zeros deflated to under a megabyte: not XML at its first byte.
      {"zeros.odt", [] { return content("", std::string(1 << 20, '\0'), 900, ""); }, " could not be read."},
      // 900 MB of paragraphs: well-formed XML whose words pass any document's.
      {"letters.odt",
       [] { return content(HEAD, "<text:p>" + std::string(1000, 'a') + "</text:p>", 900000, TAIL); },
       " is too big."},
      // 900 MB of annotations, which hold no words of the text.
      {"notes.odt",
       [] {
         return content(HEAD, "<office:annotation><text:p>" + std::string(1000, 'a') + "</text:p></office:annotation>",
                        900000, TAIL);
       },
       " is too big."},
      // One text node of 900 MB: past what the XML parser takes.
      {"one-node.odt",
       [] { return content(HEAD + "<text:p>", std::string(1 << 20, 'a'), 900, "</text:p>" + TAIL); },
       " could not be read."},
      // A megabyte of space elements that would make 40 MB of spaces.
      {"spaces.odt",
       [] { return content(HEAD + "<text:p>", "<text:s text:c=\"1000\"/>", 40000, "x</text:p>" + TAIL); },
       " is too big."},
      // A few hundred bytes whose headers claim a gigabyte: read for what
      // they hold.
      {"lying.odt", [] { return content(fixture::odtContent("<text:p>small</text:p>"), "", 0, "", 1u << 30); }, "",
       "small\n"},
      {"deep.odt", [] { return nested(100000); }, " could not be read."},
      {"laughs.odt", laughs, " could not be read."},
      // A Word document whose directory claims a stream near a gigabyte.
      {"lying.doc", [] { return fixture::wordDoc("Hello\r", 0x3FFFFFF0u); }, " could not be read."},
  };
  for (const DocRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = tempDir("hostile-doc");
    const std::string path = write(dir + "/" + row.name, row.bytes());
    ProgramRun r;
    r.start({{"ZQUILL_FILES_TEST", path}});
    const auto before = listing(r.tmp);
    double seconds = 0;
    Json a = r.ticketed("/readdoc", Json::object(), seconds);
    const double mib = peakMiB(r.child.pid);
    report(row.name + " (" + std::to_string(fs::file_size(path)) + " bytes)", seconds, mib);
    if (row.text.empty())
      EXPECT_EQ(brief(a), (Json{{"ok", false}, {"done", true}, {"msg", row.name + row.msg}}));
    else
      EXPECT_EQ(brief(a), (Json{{"ok", true}, {"done", true}, {"name", row.name}, {"ext", "odt"}, {"text", row.text}}));
    EXPECT_LT(seconds, MAX_SECONDS);
    EXPECT_LT(mib, MAX_MIB);
    // Nothing made beside the document, nor in the program's folders.
    EXPECT_EQ(listing(dir), std::set<std::string>{row.name});
    for (const auto& f : listing(r.tmp)) EXPECT_TRUE(before.count(f) || f.find(".log") != std::string::npos) << f;
  }
}

// Binary property lists, written object by object: 4-byte offsets and
// references, the first object at the top unless the trailer says else.
namespace bplist {
std::string be(uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string sized(unsigned kind, std::size_t n) {
  if (n < 15) return std::string(1, static_cast<char>(kind << 4 | n));
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x12" + be(n, 4);
}
std::string ascii(const std::string& s) { return sized(0x5, s.size()) + s; }
std::string utf16(const std::u16string& s) {
  std::string out = sized(0x6, s.size());
  for (char16_t c : s) out += be(c, 2);
  return out;
}
std::string data(const std::string& d) { return sized(0x4, d.size()) + d; }
std::string refs(const std::vector<uint32_t>& r) {
  std::string out;
  for (uint32_t i : r) out += be(i, 4);
  return out;
}
std::string array(const std::vector<uint32_t>& items) { return sized(0xA, items.size()) + refs(items); }
std::string dict(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values) {
  return sized(0xD, keys.size()) + refs(keys) + refs(values);
}
std::string file(const std::vector<std::string>& objects, std::optional<uint64_t> count = std::nullopt) {
  std::string out = "bplist00", table;
  for (const std::string& o : objects) {
    table += be(out.size(), 4);
    out += o;
  }
  const uint64_t at = out.size();
  return out + table + std::string(6, '\0') + "\x04\x04" + be(count.value_or(objects.size()), 8) + be(0, 8) +
         be(at, 8);
}
// A web archive whose main resource has this MIME type and encoding name,
// and whose subresources are these objects (the first at 10).
std::string archive(const std::string& mime, const std::string& encoding,
                    const std::vector<std::string>& subresources = {}) {
  std::vector<std::string> objects = {dict({1}, {2}),
                                      ascii("WebMainResource"),
                                      dict({3, 5, 7}, {4, 6, 8}),
                                      ascii("WebResourceData"),
                                      data("<html><body><p>From the web</p></body></html>"),
                                      ascii("WebResourceMIMEType"),
                                      mime,
                                      ascii("WebResourceTextEncodingName"),
                                      encoding};
  if (subresources.empty()) return file(objects);
  objects[0] = dict({1, 9}, {2, 10});
  objects.push_back(ascii("WebSubresources"));
  objects.insert(objects.end(), subresources.begin(), subresources.end());
  return file(objects);
}
// Arrays that each refer to the next twice, `levels` deep, from object
// `first` on, ending in `last`: a graph of a few hundred bytes that is
// 2^levels objects as a tree.
std::vector<std::string> doubling(uint32_t first, int levels, const std::string& last) {
  std::vector<std::string> out;
  for (int i = 0; i < levels; ++i) out.push_back(array({first + i + 1, first + i + 1}));
  out.push_back(last);
  return out;
}
}  // namespace bplist

std::string xmlArchive(const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>WebMainResource</key><dict>" +
         inside + "</dict></dict></plist>";
}

std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out + "</plist>";
}

TEST(HostileFiles, DamagedWebArchivesCouldNotBeReadAndTheProgramLives) {
  using namespace bplist;
  const std::string good = archive(ascii("text/html"), ascii("UTF-8"));
  std::vector<std::string> deep;
  for (uint32_t i = 0; i + 1 < 100000; ++i) deep.push_back(array({i + 1}));
  deep.push_back(array({}));
  const std::vector<std::pair<std::string, std::string>> rows = {
      // The library asserts that a text holds no NUL when asked for it as C text.
      {"a NUL inside the MIME type", archive(utf16(std::u16string(u"text/h\0tml", 10)), ascii("UTF-8"))},
      {"a NUL inside the encoding name", archive(ascii("text/html"), utf16(std::u16string(u"UTF-8\0x", 7)))},
      {"a NUL character reference", xmlArchive("<key>WebResourceData</key><data>PGI+aGk8L2I+</data>"
                                               "<key>WebResourceMIMEType</key><string>text/h&#0;tml</string>")},
      // The library's readers recurse once a level.
      {"arrays 100000 deep, binary", file(deep)},
      {"arrays 100000 deep, XML", nested("<array>", "</array>", 100000)},
      {"dictionaries 100000 deep, XML", nested("<dict><key>k</key>", "</dict>", 100000)},
      {"an array holding itself", file({array({0})})},
      // Shared references: the library copies an object for each.
      {"one array referred to twice at each of 32 levels",
       archive(ascii("text/html"), ascii("UTF-8"), doubling(10, 32, array({})))},
      {"a megabyte of data referred to 2^8 times",
       archive(ascii("text/html"), ascii("UTF-8"), doubling(10, 8, data(std::string(1 << 20, 'x'))))},
      {"a reference past the objects", file({dict({1}, {9}), ascii("WebMainResource")})},
      {"cut short", good.substr(0, good.size() / 2)},
      {"a trailer claiming 2^60 objects", file({dict({1}, {2}), ascii("WebMainResource"), array({})}, 1ull << 60)},
      {"no main resource", file({dict({1}, {2}), ascii("WebSubresources"), array({})})},
      {"data given as text", xmlArchive("<key>WebResourceData</key><string>not data</string>")},
      {"XML never closed", xmlArchive("<key>WebResourceData</key><data>PGI+").substr(0, 150)},
  };
  ProgramRun r;
  const std::string dir = tempDir("hostile-web");
  const std::string path = dir + "/damaged.webarchive";
  write(path, good);
  r.start({{"ZQUILL_FILES_TEST", path}});
  auto alive = [&] {
    int status = 0;
    return ::waitpid(r.child.pid, &status, WNOHANG) == 0;
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    write(path, bytes);
    double seconds = 0;
    Json a = r.ticketed("/readdoc", Json::object(), seconds);
    const double mib = peakMiB(r.child.pid);
    report("web archive: " + name, seconds, mib);
    EXPECT_EQ(a, (Json{{"ok", false}, {"done", true}, {"msg", "damaged.webarchive could not be read."}}));
    EXPECT_LT(seconds, MAX_SECONDS);
    EXPECT_LT(mib, MAX_MIB);
    ASSERT_TRUE(alive()) << r.log();
  }
  // Still serving, and a sound archive, binary or XML, still reads, also
  // with subresources that share their objects as real ones do.
  const std::string shared = archive(ascii("text/html"), ascii("UTF-8"),
                                     {array({11, 11, 11}), dict({12, 13}, {14, 15}), ascii("WebResourceMIMEType"),
                                      ascii("WebResourceData"), ascii("image/png"), data("png")});
  for (const std::string& bytes :
       {good, shared, xmlArchive("<key>WebResourceData</key><data>PGh0bWw+PGJvZHk+PHA+RnJvbSB0aGUgd2ViPC9wPjwvYm9keT48L2h0bWw+"
                         "</data><key>WebResourceMIMEType</key><string>text/html</string>")}) {
    write(path, bytes);
    double seconds = 0;
    EXPECT_EQ(r.ticketed("/readdoc", Json::object(), seconds),
              (Json{{"ok", true}, {"done", true}, {"name", "damaged.webarchive"}, {"ext", "webarchive"},
                    {"text", "From the web\n"}}));
  }
  EXPECT_TRUE(alive());
}

// A deck name the program cannot use as it stands, twice: each answered with
// the file it wrote, and nothing left running after.
TEST(HostileFiles, DeckNamesWithANulAreKeptUnderNamesAFileCanHold) {
  ProgramRun r;
  r.start({});
  const std::string folder = r.tmp + "/mirvo-decks-test-" + std::to_string(r.port);
  const std::string deck = "PK\x03\x04 deck";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a%00b", "a-b.pptx"}, {"a%00b", "a-b 2.pptx"}, {"%00", "-.pptx"}, {"%00", "- 2.pptx"}};
  std::set<std::string> written;
  for (const auto& [name, file] : rows) {
    SCOPED_TRACE(name);
    const auto t0 = std::chrono::steady_clock::now();
    const Reply reply =
        get(r.port, "/ppt/newdeck?name=" + name, {"Content-Type: application/octet-stream"}, "POST", deck);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report("deck named " + name, seconds, peakMiB(r.child.pid));
    EXPECT_EQ(Json::parse(reply.body, nullptr, false),
              (Json{{"ok", true}, {"path", folder + "/" + file}, {"name", file}, {"opened", false}}));
    EXPECT_EQ(readFile(folder + "/" + file), deck);
    EXPECT_LT(seconds, MAX_SECONDS);
    written.insert(file);
  }
  EXPECT_EQ(listing(folder), written);
  // No core left spinning: the program's CPU time stays flat while it idles.
  const double before = cpuSeconds(r.child.pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double spent = cpuSeconds(r.child.pid) - before;
  std::printf("[ hostile  ] CPU seconds in 2 s after the decks: %.2f\n", spent);
  EXPECT_GE(before, 0);
  EXPECT_LT(spent, 0.5);
  int status = 0;
  EXPECT_EQ(::waitpid(r.child.pid, &status, WNOHANG), 0) << r.log();
}

// PDFs whose forms draw themselves, directly or through another, through
// the command line: each form is drawn once in itself, and a chain of
// forms that multiplies stops at the page's bounds.
TEST(HostileFiles, FormsThatDrawThemselvesConvertSoonInBoundedMemory) {
  std::string paths, colours;
  for (int i = 0; i < 2000; ++i) paths += "0 0 1 1 re f\n";
  for (int i = 0; i < 700; ++i)
    colours += std::to_string(i % 10 / 10.0) + " 0.5 " + std::to_string(i % 7 / 7.0) + " rg 0 0 1 1 re f\n";
  const std::string half = paths.substr(0, paths.size() / 2);
  const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>";
  struct Row {
    std::string name;
    fixture::Doc doc;
    int paths;
  };
  std::vector<Row> rows;
  {
    // Without resources of its own the form finds itself in the page's.
    fixture::Doc d;
    d.objects["F"] = {form, paths + "/F Do /F Do"};
    d.pages.push_back({"/F Do", "<< /XObject << /F @F >> >>", "", 200, 200});
    rows.push_back({"a form drawing itself twice", d, 2000});
  }
  {
    fixture::Doc d;
    d.objects["F"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /ExtGState << /E << "
                      "/ca 0.5 >> >> >> >>",
                      "/E gs " + colours + "/F Do /F Do"};
    d.pages.push_back({"/F Do", "<< /XObject << /F @F >> >>", "", 200, 200});
    rows.push_back({"colours in a form drawing itself", d, 700});
  }
  {
    fixture::Doc d;
    d.objects["A"] = {form, half + "/B Do /B Do"};
    d.objects["B"] = {form, half + "/A Do /A Do"};
    d.pages.push_back({"/A Do", "<< /XObject << /A @A /B @B >> >>", "", 200, 200});
    rows.push_back({"two forms drawing each other", d, 3000});
  }
  {
    // Twelve forms, each drawing the next four times: 5.6 million unbounded.
    fixture::Doc d;
    for (int i = 0; i < 12; ++i)
      d.objects["F" + std::to_string(i)] = {
          i == 11 ? std::string("<< /Type /XObject /Subtype /Form >>")
                  : "<< /Type /XObject /Subtype /Form /Resources << /XObject << /N @F" + std::to_string(i + 1) +
                        " >> >> >>",
          i == 11 ? std::string("0 0 1 1 re f") : "0 0 1 1 re f /N Do /N Do /N Do /N Do"};
    d.pages.push_back({"/N Do", "<< /XObject << /N @F0 >> >>", "", 200, 200});
    rows.push_back({"forms multiplying by four", d, 50000});
  }
  ProgramDir prog(ZQ_ID_STUDIO, false);
  const std::string dir = tempDir("hostile-forms");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pdf = write(dir + "/forms.pdf", fixture::pdf(row.doc));
    const auto t0 = std::chrono::steady_clock::now();
    Child c = start(prog.exe(), {"--convert", pdf}, {{"TMPDIR", dir}, {"XDG_STATE_HOME", dir + "/state"}});
    ASSERT_TRUE(wait(c, 60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(row.name + " (" + std::to_string(fs::file_size(pdf)) + " bytes)", seconds, c.peakMiB);
    EXPECT_EQ(c.exitCode, 0) << c.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.err, m, std::regex("^pages 1 paths (\\d+) "))) << c.err;
    EXPECT_EQ(std::stoi(m[1]), row.paths);
    EXPECT_LT(seconds, MAX_SECONDS);
    EXPECT_LT(c.peakMiB, MAX_MIB);
  }
  fs::remove_all(dir);
}

// A copy folder with a drawing.json of size bytes: sparse, so nothing is
// written but its head, when given.
std::string sparseCopy(const std::string& rec, uint64_t size, const std::string& head) {
  const std::string id = "0F0E0D0C-0B0A-4909-8807-060504030201";
  fs::create_directories(rec + "/" + id + "/pics");
  const std::string file = rec + "/" + id + "/drawing.json";
  write(file, head);
  EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  return id;
}

TEST(HostileFiles, RecoveryCopiesNoDrawingCanBeAreSetAsideUnread) {
  struct Row {
    std::string name;
    uint64_t size;
    std::string head;
  };
  const std::vector<Row> rows = {
      {"sparse copy of 3 GB", 3ull << 30, "{\"info\":{\"name\":\"Big\"}\n,\"doc\":{"},
      {"sparse copy of 900 MB, zeros", 900ull << 20, ""},
      {"sparse copy of 900 MB, true head", 900ull << 20, "{\"info\":{\"name\":\"Big\"}\n,\"doc\":{"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramRun r;
    const std::string rec = r.tmp + "/Recovery";
    const std::string id = sparseCopy(rec, row.size, row.head);
    r.start({{"ZQUILL_RECOVERY_DIR", rec}});
    const std::string said = "Recovery: " + id + " could not be read - set aside in " + rec + "/Damaged.";
    ASSERT_TRUE(until([&] { return r.log().find(said) != std::string::npos; }, 60)) << r.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
    const double mib = peakMiB(r.child.pid);
    report(row.name, seconds, mib);
    EXPECT_LT(seconds, MAX_SECONDS);
    EXPECT_LT(mib, MAX_MIB);
    // Moved whole, nothing left in its place.
    EXPECT_FALSE(fs::exists(rec + "/" + id));
    EXPECT_EQ(fs::file_size(rec + "/Damaged/" + id + "/drawing.json"), row.size);
    // The copies are the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(rec.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((rec + "/Damaged").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// The page may name any file the user can read; what is no regular file (a
// FIFO that would block, a device that never ends, a folder) or is larger
// than the program reads at all is never copied, links resolved or not.
TEST(HostileFiles, APackageCopiesRegularFilesAlone) {
  ProgramRun r;
  const std::string out = r.tmp + "/out";
  fs::create_directories(out);
  const std::string own = write(r.tmp + "/elsewhere/photo.png", "the user's picture");
  ASSERT_EQ(::mkfifo((r.tmp + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(r.tmp + "/fifo", r.tmp + "/fifo-link.png");
  fs::create_symlink("/dev/urandom", r.tmp + "/random-link.png");
  const std::string huge = write(r.tmp + "/huge.tif", "");
  fs::resize_file(huge, (uint64_t(1) << 30) + 1);  // sparse, above the 1 GiB the program reads
  r.start({{"ZQUILL_FILES_TEST", out}});
  double seconds = 0;
  Json a = r.ticketed("/package",
                      {{"name", "Doc"},
                       {"files",
                        {{{"path", "Links/photo.png"}, {"src", own}},
                         {{"path", "Links/fifo.png"}, {"src", r.tmp + "/fifo"}},
                         {{"path", "Links/fifo-link.png"}, {"src", r.tmp + "/fifo-link.png"}},
                         {{"path", "Links/zero.png"}, {"src", "/dev/zero"}},
                         {{"path", "Links/random-link.png"}, {"src", r.tmp + "/random-link.png"}},
                         {{"path", "Links/folder.png"}, {"src", r.tmp}},
                         {{"path", "Links/huge.tif"}, {"src", huge}},
                         {{"path", "Doc.mirvo"}, {"data", "e30="}}}}},
                      seconds);
  const double mib = peakMiB(r.child.pid);
  report("package naming FIFOs and devices", seconds, mib);
  EXPECT_LT(seconds, MAX_SECONDS);
  EXPECT_LT(mib, MAX_MIB);
  EXPECT_EQ(a.value("ok", false), true) << a;
  EXPECT_EQ(a["written"], 2);
  EXPECT_EQ(a["missing"], Json({"Links/fifo.png", "Links/fifo-link.png", "Links/zero.png", "Links/random-link.png",
                                "Links/folder.png", "Links/huge.tif"}));
  EXPECT_EQ(listing(out + "/Doc Folder"), (std::set<std::string>{"Doc.mirvo", "Links", "Links/photo.png"}));
  EXPECT_EQ(readFile(out + "/Doc Folder/Links/photo.png"), "the user's picture");
  fs::remove(huge);
}

}  // namespace
