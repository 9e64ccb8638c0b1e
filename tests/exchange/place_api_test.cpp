// The gate and the file checks of the place and agent APIs, through the
// real frame of this process's server; no document window is open here, so
// a request that passes every check ends at "No drawing is open".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "exchange/place_api.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
namespace fs = std::filesystem;

namespace {

// A request with exactly these header lines (no Host unless given).
Reply raw(int port, const std::string& method, const std::string& path, const std::vector<std::string>& headers,
          const std::string& body = "") {
  // Built by hand so that a request can really lack a Host line. Content-Length is added only for
  // a body that is not empty.
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Qualified because the plain name would be ambiguous with the namespace exchange of
  // place_api.h.
  return testing_support::exchange(port, {req + "\r\n" + body});
}

// Refusals by the file, fit and box checks come with status 200 and a sentence in "error"; 403 is
// kept for the gate. So the status is checked here once for all callers.
Json placeReply(int port, const Json& body) {
  Reply r = get(port, "/api/place", {"Content-Type: application/json"}, "POST", body.dump());
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}

// An answer without "error" gives an empty string, which equals none of the expected sentences.
std::string error(int port, const Json& body) { return placeReply(port, body).value("error", ""); }
Json files(std::initializer_list<std::string> paths) { return {{"files", Json(std::vector<std::string>(paths))}}; }

struct Files {
  std::string dir = tempDir("place");
  std::string fixture(const char* name) { return std::string(ZQ_FIXTURES) + "/pictures/" + name; }
  // Overwrites, so a test may copy the same fixture to the same name twice, as the format loop
  // does with split.png.
  std::string copy(const std::string& from, const std::string& name) {
    fs::copy_file(from, dir + "/" + name, fs::copy_options::overwrite_existing);
    return dir + "/" + name;
  }
  // The body is written by its length, zero bytes included, so this also serves for the small
  // TIFFs below.
  std::string text(const std::string& name, const std::string& body) {
    std::ofstream(dir + "/" + name) << body;
    return dir + "/" + name;
  }
};

}  // namespace

TEST(PlaceAPI, GateTakesHostOriginMethodAndContentType) {
  const int port = startTestServer();
  const std::string p = std::to_string(port);
  const std::string own = "http://127.0.0.1:" + p;

  // Our own address in capitals passes; another port does not.
  Reply r = raw(port, "GET", "/api/place/info", {"Host: LOCALHOST:" + p});
  // 200 with "No drawing is open" means that the gate was passed; a refusal at the gate is 403.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", "No drawing is open"}}));
  r = raw(port, "GET", "/api/place/info", {"Host: localhost:9"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Json::parse(r.body)["error"],
            "Only programs on this computer may place pictures (Host localhost:9 refused)");
  // Without the cross-origin lines a browser does not let a page's script read the refusal either.
  EXPECT_EQ(r.raw.find("Access-Control"), std::string::npos);
  // The agent routes refuse a foreign Host in the same way but with a sentence of their own.
  r = raw(port, "GET", "/api/mirvo/status", {"Host: example.com"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Json::parse(r.body)["error"],
            "Only programs on this computer may use NORVANTA's actions (Host example.com refused)");

  // Neither Host nor Origin: served, and OPTIONS answered.
  r = raw(port, "GET", "/api/place/info", {});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["error"], "No drawing is open");
  r = raw(port, "OPTIONS", "/api/place", {});
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());

  // An allowed origin gets the cross-origin lines; another is refused.
  r = get(port, "/api/place/info", {"Origin: " + own});
  EXPECT_EQ(r.status, 200);
  // The origin is echoed exactly, not answered with a wildcard.
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), own);
  // The content type is right here, so the Origin alone causes the refusal.
  r = get(port, "/api/place", {"Origin: https://pages.example", "Content-Type: application/json"}, "POST", "{}");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Json::parse(r.body)["error"], "Not allowed from a web page (Origin https://pages.example)");
  EXPECT_EQ(r.raw.find("Access-Control"), std::string::npos);

  // The body's type and shape, and the methods.
  r = get(port, "/api/place", {"Content-Type: text/plain"}, "POST", "{\"files\": []}");
  // A browser lets a page post text/plain to another origin without asking first, while
  // application/json needs a preflight. Taking JSON only therefore closes that way in.
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Json::parse(r.body)["error"], "Send the request as JSON, with the header Content-Type: application/json");
  // The media type is compared without regard to case or parameters, so this passes the gate and
  // stops at the empty file list.
  r = get(port, "/api/place", {"Content-Type: Application/JSON; charset=utf-8"}, "POST", "{\"files\": []}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["error"],
            "files: the picture files to place, e.g. {\"files\": [\"/full/path/picture.jpg\"]}");
  // Valid JSON, but not an object: refused with its own sentence before "files" is looked for.
  r = get(port, "/api/place", {"Content-Type: application/json"}, "POST", "[1, 2]");
  EXPECT_EQ(Json::parse(r.body)["error"],
            "The request is not a JSON object - send {\"files\": [\"/full/path/picture.jpg\"]}");
  r = get(port, "/api/place", {"Content-Type: application/json"}, "PUT", "{}");
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", "Use GET /api/place/info or POST /api/place"}}));
  // The missing name is reported even though no document is open, so the request's shape is
  // checked first.
  r = get(port, "/api/mirvo/call", {"Content-Type: application/json"}, "POST", "{\"input\": {}}");
  EXPECT_EQ(Json::parse(r.body)["error"], "Send {\"name\": action, \"input\": {...}}");
  r = get(port, "/api/mirvo/call", {"Content-Type: text/plain"}, "POST", "{}");
  EXPECT_EQ(r.status, 403);
  r = get(port, "/api/mirvo/other");
  EXPECT_EQ(Json::parse(r.body)["error"], "Use GET /api/mirvo/tools, GET /api/mirvo/status or POST /api/mirvo/call");
  // Without a document the status says so, and actions need one.
  Json s = Json::parse(get(port, "/api/mirvo/status").body);
  // The whole object is compared, so a new field or another version number in the status needs a
  // change here.
  EXPECT_EQ(s, (Json{{"ok", true},
                     {"open", false},
                     {"version", "9.8"},
                     {"note", "No document is open - mirvo_new_document opens one."}}));
  // "input" is not an object, yet the answer is about the document: that check comes before the
  // input is judged.
  r = get(port, "/api/mirvo/call", {"Content-Type: application/json"}, "POST",
          R"({"name": "mirvo_place_picture", "input": "not an object"})");
  EXPECT_EQ(Json::parse(r.body)["error"], "No document is open in NORVANTA - mirvo_new_document opens one");
}

TEST(PlaceAPI, EveryFileIsCheckedBeforeAnyDrawingIsAsked) {
  const int port = startTestServer();
  Files f;
  const std::string png = f.copy(f.fixture("split.png"), "split.png");
  // The answer to a request whose files all passed; any other sentence means that a check refused
  // one.
  const std::string nothing = "No drawing is open";

  // Every format the API names, by its header; photo.JPG by its name.
  for (const char* name : {"split.png", "split.jpg", "split.gif", "split.bmp", "split.tif", "split.webp", "split.heic"})
    EXPECT_EQ(error(port, files({f.copy(f.fixture(name), name)})), nothing) << name;
  // A name ending in capitals counts like one in small letters.
  EXPECT_EQ(error(port, files({f.copy(f.fixture("split.jpg"), "photo.JPG")})), nothing);
  for (const char* name : {"gimp-rgb8.psd", "im-rgb8-big.psb"})
    EXPECT_EQ(error(port, files({f.copy(std::string(ZQ_FIXTURES) + "/psd/" + name, name)})), nothing) << name;

  // A TIFF whose directory follows its pixels is read where the header
  // points; one that points past its end is not a picture.
  auto le = [](uint32_t v, int n) {
    // The low n bytes of v, lowest first, as a TIFF marked "II" stores its numbers: le(256, 2)
    // gives the bytes 00 01.
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  // A TIFF directory of two entries, each made of tag, type, count and value: width (256) is 2 and
  // height (257) is 1. The closing zero says that no further directory follows.
  const std::string entries =
      le(2, 2) + le(256, 2) + le(3, 2) + le(1, 4) + le(2, 4) + le(257, 2) + le(3, 2) + le(1, 4) + le(1, 4) + le(0, 4);
  // The header's 4 + 4 bytes and 4 bytes of filler put the directory at offset 12, which is what
  // the header says. The length passed with "II*\0" keeps its zero byte; without it the string
  // would end after three.
  EXPECT_EQ(
      error(port, files({f.text("after.tif", std::string("II*\0", 4) + le(12, 4) + std::string(4, '\x7f') + entries)})),
      nothing);
  // The same 12 bytes of header and filler, but the directory is said to be at 1,048,576, far past
  // the end.
  const std::string nowhere = f.text("nowhere.tif", std::string("II*\0", 4) + le(1 << 20, 4) + std::string(4, '\x7f'));
  EXPECT_EQ(error(port, files({nowhere})), "Not a picture NORVANTA can read: " + nowhere);

  const std::string link = f.dir + "/a.png";
  // The link is followed, and JPEG bytes under a .png name pass: the name must be a picture's and
  // the header must be a picture's, but the two need not agree.
  fs::create_symlink(f.fixture("split.jpg"), link);
  EXPECT_EQ(error(port, files({link})), nothing);

  fs::create_directories(f.dir + "/folder.png");
  const std::string fifo = f.dir + "/f.png";
  // Opening a FIFO for reading blocks until someone writes, so it has to be turned away by its
  // file type, before it is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = f.dir + "/big.png";
  {
    int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte over 1024 MB (1,073,741,825), sparse, so it takes almost no disk. It holds only
    // zeros, yet the expected sentence is about size: that is checked before the header.
    ASSERT_EQ(::ftruncate(fd, (int64_t(1) << 30) + 1), 0);
    ::close(fd);
  }
  struct Case {
    std::string path, sentence;
  };
  const std::string notPicture = "Not a picture file (PNG, JPEG, GIF, BMP, TIFF, HEIC, WebP or PSD): ";
  // The path follows the sentence, so a caller learns which file was refused. png.txt holds real
  // PNG bytes and fails by its name; words.png and empty.jpg have good names and fail by their
  // content.
  const std::vector<Case> cases = {
      {"split.png", "Not a full path (it must start with /): "},
      {f.dir + "/missing.png", "No such file: "},
      {f.dir + "/folder.png", "A folder, not a picture file: "},
      {f.copy(f.fixture("split.png"), "png.txt"), notPicture},
      {f.text("words.png", "just some words\n"), "Not a picture NORVANTA can read: "},
      {f.text("empty.jpg", ""), "Not a picture NORVANTA can read: "},
      {fifo, notPicture},
      {sparse, "Too big (over 1024 MB): "},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    // The good file comes first, so this also shows that one bad file refuses the whole request.
    EXPECT_EQ(error(port, files({png, c.path})), c.sentence + c.path);
    // The bound catches a check that waits on the FIFO or reads through the big file.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.path;
  }
  // One entry that is not text spoils the list, whatever stands before it.
  EXPECT_EQ(error(port, {{"files", Json::array({png, 7})}}), "files: each one a full path (text)");
  EXPECT_EQ(error(port, {{"files", "x"}}),
            "files: the picture files to place, e.g. {\"files\": [\"/full/path/picture.jpg\"]}");

  // 200 files at most.
  EXPECT_EQ(error(port, {{"files", Json(std::vector<std::string>(200, png))}}), nothing);
  // The same path repeated counts each time; 200 pass and one more is refused, with the number
  // sent.
  EXPECT_EQ(error(port, {{"files", Json(std::vector<std::string>(201, png))}}),
            "files: at most 200 pictures in one call (201 sent)");
}

TEST(PlaceAPI, FitAndBoxesAreCheckedAsWritten) {
  const int port = startTestServer();
  Files f;
  // Both files are good, so any sentence other than "No drawing is open" comes from fit or boxes.
  const std::string a = f.copy(f.fixture("split.png"), "a.png"), b = f.copy(f.fixture("split.jpg"), "b.jpg");
  const std::string boxes = "boxes: [x, y, w, h] fractions 0-1 of the page (from its top left), one per file";
  const std::string nothing = "No drawing is open";
  struct Case {
    Json req;
    std::string error;
  };
  const Json two = Json::array({a, b});
  // fit is matched by exact case, and null counts as not given for fit and for boxes. One box for
  // two files is refused only when selected_first is exactly false; left out, true or the text
  // "no" lets it through, while three boxes for two files are refused. The bounds are wider than
  // the sentence says: x = -1, y = 2 and sizes of 3 pass, but x = -1.5, a width of 3.5 and a width
  // of 0 do not. A box needs four numbers; "0" as text is not one.
  const std::vector<Case> cases = {
      {{{"files", two}, {"fit", "Fill"}}, "fit: \"fill\" or \"fit\""},
      {{{"files", two}, {"fit", 1}}, "fit: \"fill\" or \"fit\""},
      {{{"files", two}, {"fit", nullptr}}, nothing},
      {{{"files", two}, {"fit", "fit"}}, nothing},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 1, 1}})}, {"selected_first", false}},
       "boxes: one per file (2 files, 1 boxes)"},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 1, 1}})}, {"selected_first", true}}, nothing},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 1, 1}})}}, nothing},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 1, 1}})}, {"selected_first", "no"}}, nothing},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 0, 1}})}}, boxes},
      {{{"files", two}, {"boxes", Json::array({{-1, 2, 3, 3}})}}, nothing},
      {{{"files", two}, {"boxes", Json::array({{-1.5, 0, 1, 1}})}}, boxes},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 3.5, 1}})}}, boxes},
      {{{"files", two}, {"boxes", Json::array({{0, 0, 1}})}}, boxes},
      {{{"files", two}, {"boxes", Json::array({{0, "0", 1, 1}})}}, boxes},
      {{{"files", two}, {"boxes", {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}}}, boxes},
      {{{"files", two}, {"boxes", Json::array()}}, boxes},
      {{{"files", two}, {"boxes", "all"}}, boxes},
      {{{"files", two}, {"boxes", nullptr}}, nothing},
  };
  // The request is printed on a failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(error(port, c.req), c.error) << c.req.dump();
}

TEST(PlaceAPI, TokensAreTakenOnce) {
  // offer keeps a path under a new token, and take hands the path out. No server is needed: the
  // calls are static and work within this process.
  const std::string t = exchange::PlaceAPI::offer("/x/a.png");
  // 36 characters of capital hex digits and hyphens, the length of a UUID in text form.
  EXPECT_EQ(t.size(), 36u);
  EXPECT_EQ(t.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(exchange::PlaceAPI::take(t), "/x/a.png");
  // The first take removed the token, so a second one finds nothing; an empty token finds nothing
  // either.
  EXPECT_FALSE(exchange::PlaceAPI::take(t));
  EXPECT_FALSE(exchange::PlaceAPI::take(""));
  const std::string u = exchange::PlaceAPI::offer("/x/b.png");
  // withdraw ends an offer that nobody has taken, and a later take then finds nothing.
  exchange::PlaceAPI::withdraw(u);
  EXPECT_FALSE(exchange::PlaceAPI::take(u));
}
