// The page's panels in unattended runs: placing and opening files, reading
// the words of documents, saving drawings and packages, over a real
// loopback server with real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "program/wiring.h"
#include "files/package.h"
#include "files/previews.h"
#include "files/save.h"
#include "platform/pictures/codecs.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pictures/thumbnails.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/doc_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/program.h"
#include "windows/doc_windows.h"

using namespace testing_support;
using app::Json;

namespace {

// These three are filled once by SetUpTestSuite and shared by the whole suite. The tests run in
// one process against one server, so grants, the log and the canned answers outlast the test that
// made them. What keeps tests apart is that each works in a folder of its own name below g_dir.
int g_port = 0;
std::unique_ptr<server::Server> g_server;
std::string g_dir;

// Read afresh at each call, so lines added since the last look are seen. The log is shared by the
// suite, so the checks search it for a line with the test's own file names instead of comparing
// the whole.
std::string log() { return readFile(app::G.LOG_FILE); }

// Whatever an earlier call left under this name is removed first. The path comes back without a
// trailing slash, which the tests need when they compare paths built as dir + "/" + name.
std::string folder(const std::string& name) {
  std::string p = g_dir + "/" + name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// An existing file is truncated and keeps its mode. Binary mode and the explicit size carry NUL
// bytes through unchanged. The parent folder must exist. The path is returned so that a call can
// stand where a path is wanted.
std::string write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A request answered while the main queue keeps running here (routes that
// wait for the main thread).
Json http(const std::string& method, const std::string& path, const Json& body = Json::object()) {
  // A blocking request made on this thread would leave nobody to run the main queue, and a route
  // waiting for it would never answer. The lambda borrows the arguments by reference, which holds
  // because f.get() below ends the task before they go.
  auto f = std::async(std::launch::async, [&] {
    return get(g_port, path, {"Content-Type: application/json"}, method, method == "GET" ? "" : body.dump());
  });
  // Waiting zero seconds only asks whether the reply is there, so the queue gets its turn between
  // looks.
  pump([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  Reply r = f.get();
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw, and
  // contains() on it is false.
  return Json::parse(r.body, nullptr, false);
}

// Asks for the ticket again and again while the main queue runs. r keeps the latest answer, so a
// caller whose wait ran out sees the last unfinished one in its failure message.
Json result(const std::string& ticket) {
  Json r;
  pump([&] {
    r = app::Dialogs::shared().result(ticket);
    return r.value("done", false);
  });
  return r;
}

// The ticket's result, with the canned choice.
Json run(const std::string& pick, const std::string& path, const Json& body = Json::object()) {
  // Set before the request goes out, because the route may take its choice as soon as it runs. The
  // value stays until the next test sets another.
  app::G.TEST_PICK = pick;
  Json t = http("POST", path, body);
  // An answer without a ticket is already final, such as a refusal, and goes back as it came.
  if (!t.contains("ticket")) return t;
  return result(t["ticket"]);
}

// Seeds 0 to 6 give seven different fills; from 7 on they repeat, as 7 % 7 is 0 again. Seed 3
// gives 3 / 7.0, about 0.43, as the first colour value.
std::string png(int w, int h, int seed = 0) {
  auto b = platform::Bitmap::make(w, h, false);
  platform::Canvas(*b).fill((seed % 7) / 7.0, 0.5, 0.8);
  return *platform::Codecs::png(*b);
}

// A picture file above the size that travels as base64: a small PNG
// carrying a large private chunk, which readers skip.
std::string bigPNG() {
  // The chunk is built by hand as PNG wants it: length, type, data, checksum. The lower-case first
  // letter of the type marks it as one a reader may skip, so the picture still decodes as 20 by
  // 10.
  std::string p = png(20, 10, 3);
  const std::string type = "prVt", data(17u << 20, '\0');
  std::string chunk;
  // The length counts the data alone, without the type or the checksum: 17 << 20 is 17825792
  // bytes. It is written highest byte first, as the checksum is below.
  const uint32_t n = data.size();
  chunk += char(n >> 24), chunk += char(n >> 16), chunk += char(n >> 8), chunk += char(n);
  // The checksum covers type and data together but not the length, so these two are joined before
  // it is taken.
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  chunk += body;
  chunk += char(crc >> 24), chunk += char(crc >> 16), chunk += char(crc >> 8), chunk += char(crc);
  // IEND has no data, so it takes 12 bytes at the end: 4 for the length, 4 for the type and 4 for
  // the checksum. Put after it, the new chunk would lie beyond the end of the picture.
  p.insert(p.size() - 12, chunk);  // before IEND
  return p;
}

std::string jpeg(int w, int h) {
  auto b = platform::Bitmap::make(w, h, false);
  platform::Canvas(*b).fill(0.2, 0.5, 0.8);
  return *platform::Codecs::jpeg(*b, 0.9);
}

std::string b64(const std::string& s) { return platform::Text::base64(s); }

using fixture::odt;
using fixture::wordDoc;

// A property list in XML carries bytes as base64, so the page goes in encoded and its markup
// cannot disturb the XML around it.
std::string webArchive(const std::string& html) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>WebMainResource</key><dict>
<key>WebResourceData</key><data>)" +
         b64(html) + R"(</data>
<key>WebResourceMIMEType</key><string>text/html</string>
<key>WebResourceTextEncodingName</key><string>UTF-8</string>
<key>WebResourceURL</key><string>https://example.com/</string>
</dict></dict></plist>)";
}

// The words go unescaped into a PDF string, so they must hold no backslash and no unbalanced
// parenthesis. The /F1 in the content must match the name in the font resources, or the text has
// no font.
std::string textPDF(const std::string& words) {
  return fixture::pdf("BT /F1 24 Tf 72 700 Td (" + words + ") Tj ET",
                      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
}

class FilesPanels : public ::testing::Test {
 protected:
  // Runs once before the first test. Order matters: the environment and settings come first, then
  // the main thread, the wiring and the routes, and the server starts last so that no request
  // meets a half-built program.
  static void SetUpTestSuite() {
    g_dir = tempDir("filespanels");
    // Both folders are moved below g_dir, so that settings and thumbnail cards land there and not
    // in the home of whoever runs the tests.
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_dir + "/cache").c_str(), 1);
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = g_dir;
    // The server's port and the test switches travel through this map and not through the process
    // environment. g_port is the same number the requests use later.
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)},
              {"ZQUILL_FILES_TEST_NOWINDOW", "1"},
              {"ZQUILL_FILES_TEST_PAGES", "1"},
              {"ZQUILL_FILES_TEST", g_dir}};
    app::G = app::makeSettings(in);
    // Stops the suite here if the switch did not arrive, instead of letting each test fail for a
    // reason that is harder to see.
    ASSERT_TRUE(app::G.TEST_PAGES);
    // From here on this thread counts as the main one, which is why pump() and drain() called from
    // the tests can run the queued work.
    platform::Main::adoptCurrentThread();
    program::wire();
    server::installRoutes();
    g_server = std::make_unique<server::Server>();
    g_server->start();
    ASSERT_TRUE(waitForPort(g_port, 5));
  }
};

// ---------------------------------------------------------------- saving

TEST_F(FilesPanels, SaveRefusesNothingAndCleansNames) {
  const std::string dir = folder("save1");
  // An extension that was given but has nothing usable left is refused, and so is data that is not
  // base64. Empty data is not the reason for the third refusal: the table below saves an empty
  // file with the extension "svg".
  for (const Json& body : {Json{{"ext", "."}, {"data", b64("x")}}, Json{{"ext", "svg"}, {"data", "%%%"}},
                           Json{{"ext", "--"}, {"data", ""}}}) {
    app::G.TEST_PICK = dir;
    // Plain http() and not run(), because the refusal comes at once. The exact comparison also
    // shows that no ticket was handed out.
    Json r = http("POST", "/save", body);
    EXPECT_EQ(r, Json({{"ok", false}, {"msg", "Nothing to save."}})) << body.dump();
  }
  struct Row {
    Json body;
    std::string file, bytes;
  };
  // Each row ends in the name the file gets in the picked folder. The slash in "a/b" becomes a
  // dash, giving "a-b"; a name that is absent, or is only "..", falls back to "Drawing". The
  // extension is not added to the name, and leaving it out altogether is accepted.
  for (const Row& row : std::vector<Row>{
           {{{"name", "a/b"}, {"ext", ".S v-g"}, {"data", b64("<svg/>")}}, "a-b", "<svg/>"},
           {{{"ext", "svg"}, {"data", ""}}, "Drawing", ""},
           {{{"name", ".."}, {"data", b64("z")}}, "Drawing", "z"},
       }) {
    Json r = run(dir, "/save", row.body);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["path"], dir + "/" + row.file);
    EXPECT_EQ(readFile(dir + "/" + row.file), row.bytes);
  }
  // A path that was saved to counts as granted afterwards.
  EXPECT_TRUE(app::Dialogs::shared().isGranted(dir + "/a-b"));
}

TEST_F(FilesPanels, SavedDocumentGetsItsHeadAndItsCard) {
  const std::string dir = folder("save2");
  // The document has to begin with exactly HEAD, since the preview is put in straight after it and
  // before the pages.
  const std::string doc = std::string(files::Previews::HEAD) + R"("pages":[]})";
  const std::string thumb = jpeg(300, 200);
  Json r = run(dir, "/save", {{"name", "Doc.mirvo"}, {"ext", "mirvo"}, {"data", b64(doc)}, {"thumb", b64(thumb)}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string saved = readFile(dir + "/Doc.mirvo");
  EXPECT_EQ(saved, files::Previews::embed(doc, thumb));
  // rfind with position 0 can match only at the very start, so this is a "begins with" test. It
  // pins the preview to the front of the file, which the comparison with embed() alone would not
  // show.
  EXPECT_EQ(saved.rfind(std::string(files::Previews::HEAD) + R"("preview":"data:image/jpeg;base64,)", 0), 0u);
  // The logged size is that of the file with its preview, larger than the data that was sent.
  EXPECT_NE(log().find("Saved " + dir + "/Doc.mirvo (" + std::to_string(saved.size()) + " bytes)."), std::string::npos);
  const std::string card = platform::Thumbnails::cachePath(dir + "/Doc.mirvo", "large");
  // The card may appear after the save has been answered, hence the wait.
  EXPECT_TRUE(until([&] { return std::filesystem::exists(card); }, 10)) << card;
}

TEST_F(FilesPanels, ReplacingAsksFirstAndKeepsModeAndTags) {
  const std::string dir = folder("save3");
  const std::string target = write(dir + "/Plan.svg", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // Needs a file system that takes user attributes; elsewhere the test stops here.
  ASSERT_EQ(::setxattr(target.c_str(), "user.xdg.tags", "red", 3, 0), 0);

  // The answer given here stays in force for later saves until another is set.
  EXPECT_EQ(http("POST", "/testreplace", {{"answer", "cancel"}})["answer"], "cancel");
  Json r = run(dir, "/save", {{"name", "Plan.svg"}, {"data", b64("new")}});
  // Cancelling is not a failure: ok stays true, and the page learns of it from the two other
  // fields.
  EXPECT_EQ(r, Json({{"ok", true}, {"done", true}, {"cancelled", true}, {"replace", "cancelled"}}));
  EXPECT_EQ(readFile(target), "old");
  // Each call hands over the names asked about since the previous one and empties the list, so the
  // next call finds none. An unknown answer such as "maybe" is ignored and "replace" stays.
  Json asked = http("POST", "/testreplace", {{"answer", "replace"}});
  EXPECT_EQ(asked["asked"], Json({"Plan.svg"}));
  EXPECT_EQ(asked["answer"], "replace");
  EXPECT_EQ(http("POST", "/testreplace", {{"answer", "maybe"}}),
            Json({{"ok", true}, {"asked", Json::array()}, {"answer", "replace"}}));

  r = run(dir, "/save", {{"name", "Plan.svg"}, {"data", b64("new")}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(readFile(target), "new");
  // The saved file must look like the old one in all but its content. The mask 07777 drops the
  // file type bits, which st_mode holds beside the permissions.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // getxattr adds no closing NUL; the zeroed array provides it for the string comparison.
  char tag[16] = {};
  EXPECT_EQ(::getxattr(target.c_str(), "user.xdg.tags", tag, sizeof tag), 3);
  EXPECT_STREQ(tag, "red");
  // Without an answer in the body the call only collects the names.
  EXPECT_EQ(http("POST", "/testreplace")["asked"], Json({"Plan.svg"}));

  // A link is written through: the link stays, its file changes.
  const std::string link = dir + "/Link.svg";
  // The link's target is relative, so it is looked up from the link's own folder and means
  // Plan.svg beside it. Renaming a new file over the link would turn it into a plain file and
  // leave Plan.svg as it was.
  ASSERT_EQ(::symlink("Plan.svg", link.c_str()), 0);
  ASSERT_EQ(run(dir, "/save", {{"name", "Link.svg"}, {"data", b64("via link")}})["ok"], true);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "via link");
}

TEST_F(FilesPanels, SideFilesAreNamedAfterTheTarget) {
  const std::string dir = folder("save4");
  write(dir + "/Deck-1.svg", "old");
  // A side file's name is the target's stem, the suffix and the extension. Slash, colon and
  // backslash become dashes, so "a/b:c\d" gives Decka-b-c-d.svg. The entry whose data is not
  // base64 is left out without failing the others.
  Json r = run(dir, "/save",
               {{"name", "Deck.svg"},
                {"files",
                 {{{"suffix", "-1"}, {"data", b64("one")}},
                  {{"suffix", "a/b:c\\d"}, {"data", b64("two")}},
                  {{"suffix", "-bad"}, {"data", "%%"}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["names"], Json({"Deck-1.svg", "Decka-b-c-d.svg"}));
  EXPECT_EQ(r["name"], "Deck-1.svg");
  EXPECT_EQ(r["folder"], dir);
  EXPECT_EQ(readFile(dir + "/Deck-1.svg"), "one");
  EXPECT_EQ(readFile(dir + "/Decka-b-c-d.svg"), "two");
  // The request has no data for Deck.svg itself, so only the side files are written.
  EXPECT_FALSE(std::filesystem::exists(dir + "/Deck.svg"));
  // Only Deck-1.svg was there before, so only that name is asked about.
  EXPECT_EQ(http("POST", "/testreplace")["asked"], Json({"Deck-1.svg"}));

  // A granted path with side files never written here asks about them.
  write(dir + "/Other-x.svg", "keep");
  // The grant lets the request name its path itself. It covers Other.svg, but that does not make
  // Other-x.svg one to overwrite unasked.
  app::Dialogs::shared().grant(dir + "/Other.svg");
  http("POST", "/testreplace", {{"answer", "cancel"}});
  r = run(dir, "/save", {{"path", dir + "/Other.svg"}, {"files", {{{"suffix", "-x"}, {"data", b64("new")}}}}});
  EXPECT_EQ(r["cancelled"], true) << r.dump();
  EXPECT_EQ(readFile(dir + "/Other-x.svg"), "keep");
  // Also puts "replace" back, because the canned answer would otherwise stay at "cancel" for the
  // tests that follow.
  EXPECT_EQ(http("POST", "/testreplace", {{"answer", "replace"}})["asked"], Json({"Other-x.svg"}));
}

TEST_F(FilesPanels, AFailedSaveLeavesTheOldFileWhole) {
  const std::string dir = folder("save5");
  const std::string old = std::string(4000, 'o');
  const std::string target = write(dir + "/Big.svg", old);
  // The size limit stands in for a full disk: a write beyond it fails partway. It holds for the
  // whole process, log included, so it is lifted again before anything is checked. The system also
  // sends SIGXFSZ, which ends a process that neither ignores nor handles it.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // True only when the folder holds Big.svg and nothing else, so a temporary file left behind by a
  // failed save shows up.
  auto onlyTarget = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    return names == std::vector<std::string>{"Big.svg"};
  };
  rlimit small = was;
  // Only the soft limit is lowered, so it can be raised again without special rights. 10000 lies
  // above the old 4000 bytes and below the new 50000, so the save starts and then fails.
  small.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Json r = run(dir, "/save", {{"name", "Big.svg"}, {"data", b64(std::string(50000, 'n'))}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"].get<std::string>().rfind("Could not save Big.svg: ", 0), 0u) << r.dump();
  EXPECT_EQ(readFile(target), old);
  EXPECT_TRUE(onlyTarget());

  // A file large enough to go to the disk directly: the same under the
  // limit; without it, byte for byte with the old mode.
  const std::string big = std::string((4u << 20) + 5, 'n') + "tail";
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  // 100 bytes above 1 MiB, so part of the file fits before the write fails.
  small.rlim_cur = (1u << 20) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Called directly, without a request, to reach the writing step alone with a size of its own.
  app::Status st = files::Dialogs::keepWrite(big, target);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  EXPECT_FALSE(st);
  EXPECT_EQ(readFile(target), old);
  EXPECT_TRUE(onlyTarget());
  EXPECT_TRUE(files::Dialogs::keepWrite(big, target));
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(readFile(target) == big);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_TRUE(onlyTarget());
  write(target, old);

  // No right to create in the folder: the same, and nothing written over it.
  if (::geteuid() != 0) {
    // The owner may still list and enter the folder but not create in it. Big.svg itself stays
    // writable, so writing straight into it would succeed; the check below shows that this is not
    // done. Root is left out because these permissions do not bind it.
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    r = run(dir, "/save", {{"name", "Big.svg"}, {"data", b64("x")}});
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(r["msg"].get<std::string>().rfind("Could not save Big.svg: ", 0), 0u) << r.dump();
    EXPECT_EQ(readFile(target), old);
  }
}

// Run as another user, the program cannot give root's file's owner and
// unreadable tag to the new file: the save still lands whole, and says so.
TEST_F(FilesPanels, WhatCannotBeKeptIsLoggedAndTheSaveLands) {
  // Only root can give files away and start a program as another user.
  if (::geteuid() != 0 || sh("command -v setpriv").empty())
    GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  const uid_t nobody = 65534;
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  const std::string tmp = tempDir("unkept");
  const std::string dir = tmp + "/out";
  std::filesystem::create_directories(dir);
  // The other user must be able to enter both folders to run the program and reach its files.
  for (const std::string& p : {prog.dir(), tmp}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  // The folders change owner before Plan.svg is made, so the file stays root's inside a folder the
  // program may write in. The echo runs only if chown succeeded, which is how its failure is
  // noticed.
  ASSERT_EQ(sh("chown -R 65534:65534 '" + tmp + "' && echo ok"), "ok\n");
  const std::string target = write(dir + "/Plan.svg", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(target.c_str(), "user.xdg.tags", "red", 3, 0), 0);

  const int port = freePort();
  auto env = unattendedEnv(port, tmp);
  env["ZQUILL_FILES_TEST"] = dir;
  env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
  env["ZQUILL_FILES_TEST_PAGES"] = "1";
  env["HOME"] = tmp;
  env["DISPLAY"] = "";
  // Root's extra groups are dropped too, or the program would keep rights through them. The bare
  // "--" ends setpriv's own options.
  Child c = start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", prog.exe()}, env);
  ASSERT_TRUE(waitForPort(port, 20)) << readFile(c.err);
  // No pumping is needed here: the program runs as its own process with its own main thread, so
  // this thread can simply block.
  auto post = [&](const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  };
  Json t = post("/save", {{"name", "Plan.svg"}, {"data", b64("new")}});
  Json r;
  until(
      [&] {
        // A reply that does not parse gives a discarded value, on which value() would throw, so
        // its kind is checked first.
        r = Json::parse(get(port, "/result?t=" + t.value("ticket", "")).body, nullptr, false);
        return r.is_object() && r.value("done", false);
      },
      20);
  // Stopped before the checks, so that an assertion ending the test early cannot leave the program
  // running.
  stop(c);
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(readFile(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The owner changed to the program's user, one of the two losses the log line names; the mode
  // was kept.
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log")
                .find("Save: Plan.svg could not be replaced keeping its tags and dates (owner, user.xdg.tags not "
                      "kept) - written over it."),
            std::string::npos);
}

// ---------------------------------------------------------------- reading words

TEST_F(FilesPanels, ReadDocTakesTheWordsOfEachKind) {
  const std::string dir = folder("read");
  // This page only draws a line, so there are no words in it to find.
  const std::string scanned = fixture::pdf("0 0 m 100 100 l S");
  struct Row {
    std::string name, bytes;
    std::string text;  // expected words; empty: a failure with msg
    std::string msg;
  };
  std::vector<Row> rows = {
      {"notes.md", "# Title\n\n- one\n", "# Title\n\n- one\n", ""},
      {"latin.txt", "caf\xE9 cr\xE8me", "caf\u00e9 cr\u00e8me", ""},
      {"NOTES.TXT", "shout", "shout", ""},
      {"a.rtf", R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Helvetica;}}{\*\generator x;}caf\'e9\par \uc1\u8364? euro})",
       "caf\u00e9\n\u20ac euro", ""},
      {"bad.rtf", R"({\rtf1 open and never closed)", R"({\rtf1 open and never closed)", ""},
      {"page.html",
       "<html><head><title>T</title><style>p{}</style><script>var x;</script></head>"
       "<body><h1>Head</h1><p>One <b>two</b></p><div>three</div><img src='http://example.com/x.png'></body></html>",
       "Head\nOne two\nthree\n", ""},
      {"doc.odt", odt("<text:h>Title</text:h><text:p>a<text:s text:c=\"2\"/>b<text:tab/>c</text:p>"),
       "Title\na  b\tc\n", ""},
      {"old.doc", wordDoc("Hello\rWorld\r"), "Hello\nWorld\n", ""},
      {"saved.webarchive", webArchive("<html><body><p>From the web</p></body></html>"), "From the web\n", ""},
      {"words.pdf", textPDF("Hello PDF"), "Hello PDF", ""},
      {"scan.pdf", scanned, "", "scan.pdf: no words could be read from it."},
      {"blank.txt", " \n\t\n\u00a0", "", "blank.txt: no words could be read from it."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = write(dir + "/" + row.name, row.bytes);
    Json r = run(path, "/readdoc");
    if (row.text.empty()) {
      // The whole answer is compared, so a failure must not carry a name or any text.
      EXPECT_EQ(r, Json({{"ok", false}, {"done", true}, {"msg", row.msg}}));
      continue;
    }
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The answer's extension is in lower case while the name keeps its own: NOTES.TXT gives "txt".
    std::string ext = row.name.substr(row.name.rfind('.') + 1);
    EXPECT_EQ(r["ext"], platform::Text::lower(ext));
    EXPECT_EQ(r["name"], row.name);
    // Text taken from a PDF may have extra white space around it, so the words need only be
    // contained.
    if (row.name == "words.pdf") EXPECT_NE(r["text"].get<std::string>().find(row.text), std::string::npos);
    else EXPECT_EQ(r["text"], row.text);
  }
  // The page takes docx apart itself: the bytes, also when empty.
  write(dir + "/a.docx", "PK whatever");
  EXPECT_EQ(run(dir + "/a.docx", "/readdoc"),
            Json({{"ok", true}, {"done", true}, {"name", "a.docx"}, {"ext", "docx"}, {"b64", b64("PK whatever")}}));
  write(dir + "/empty.docx", "");
  EXPECT_EQ(run(dir + "/empty.docx", "/readdoc")["b64"], "");
  // A folder, a FIFO and nothing at all.
  EXPECT_EQ(run(dir, "/readdoc"), Json({{"ok", false}, {"done", true}, {"msg", "read could not be read."}}));
  EXPECT_EQ(run(dir + "/", "/readdoc")["msg"], "read could not be read.");  // named without its slash
  // Opening a FIFO for reading waits until somebody writes to it. An attempt to read this one
  // would hang the request.
  ASSERT_EQ(::mkfifo((dir + "/pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(run(dir + "/pipe.txt", "/readdoc")["msg"], "pipe.txt could not be read.");
  // A pick that does not exist counts as a cancelled dialog, not as a failure.
  EXPECT_EQ(run(dir + "/none.txt", "/readdoc"), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  // The size is that of the file: 8 bytes for the heading line, 1 for the empty line and 6 for the
  // last make 15.
  EXPECT_NE(log().find("Read the words of notes.md (15 bytes)."), std::string::npos);
}

// ---------------------------------------------------------------- opening

TEST_F(FilesPanels, PlacingReadsThePicturesOfAFolder) {
  const std::string dir = folder("place");
  // The folder mixes what is taken with what is passed over: an upper-case extension and a hidden
  // file count, while a damaged picture and a text file drop out without failing the rest.
  write(dir + "/b.png", png(20, 10));
  write(dir + "/a.PNG", png(20, 10, 1));
  write(dir + "/.c.png", png(20, 10, 2));
  write(dir + "/.png", png(20, 10, 3));  // a leading dot starts no extension
  write(dir + "/damaged.png", "\x89PNG broken");
  write(dir + "/d.txt", "text");
  write(dir + "/e.png", bigPNG());
  Json r = run(dir, "/openmany");
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::vector<std::string> names;
  for (const Json& f : r["files"]) {
    names.push_back(f["name"]);
    if (f["name"] == "e.png") {
      // The large file comes as an address to fetch it from, in place of its bytes.
      EXPECT_EQ(f["blob"].get<std::string>().rfind("/blob/", 0), 0u);
      EXPECT_FALSE(f.contains("mime"));
      EXPECT_FALSE(f.contains("b64"));
      continue;
    }
    EXPECT_TRUE(f["mime"].is_string());  // the loader's, empty when it names none
    EXPECT_EQ(f["path"], dir + "/" + f["name"].get<std::string>());
    EXPECT_TRUE(f.contains("b64"));
  }
  // Sorted by byte value, which puts the dot before the letters. The files named .png, damaged.png
  // and d.txt are absent.
  EXPECT_EQ(names, (std::vector<std::string>{".c.png", "a.PNG", "b.png", "e.png"}));
  EXPECT_EQ(r["files"][1]["ext"], "png");

  const std::string none = folder("place-none");
  write(none + "/x.txt", "x");
  EXPECT_EQ(run(none, "/openmany"),
            Json({{"ok", false}, {"done", true}, {"msg", "None of those could be read as pictures."}}));
  // Picking the text file itself counts as cancelled, unlike picking a folder in which nothing is
  // a picture.
  EXPECT_EQ(run(none + "/x.txt", "/openmany"), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
}

TEST_F(FilesPanels, PlacingReadsSixtyAtMost) {
  const std::string dir = folder("sixty");
  // One more than is taken. The two-digit numbers make the order by name the order by number, so
  // the file left out is p60.png.
  for (int i = 0; i < 61; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.png", i);
    write(dir + "/" + name, png(1600, 1200, i));  // each takes a moment to read
  }
  // Written out and not left to run(), which would return only the final answer and lose those on
  // the way.
  app::G.TEST_PICK = dir;
  Json t = http("POST", "/openmany");
  std::string last;
  double most = 0;
  Json r;
  // Watched without pause, so that the last stage is seen.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    // Runs what is queued and returns at once, leaving no pause in which a stage could pass
    // unseen.
    platform::Main::drain();
    r = app::Dialogs::shared().result(t["ticket"]);
    if (r.contains("s")) last = r["s"];
    if (r.contains("p")) most = std::max(most, r["p"].get<double>());
    if (r.value("done", false)) break;
  }
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["files"].size(), 60u);
  EXPECT_EQ(r["files"][59]["name"], "p59.png");
  EXPECT_EQ(last, "Reading picture 60 of 60");
  // The final answer is included, as the values are taken before the loop looks at done.
  EXPECT_LT(most, 1.0);
}

std::string threePages() {
  fixture::Doc d;
  for (int i = 0; i < 3; ++i) d.pages.push_back({"0 0 m 50 50 l S", "<< >>", "", 100, 200});
  return fixture::pdf(d);
}

TEST_F(FilesPanels, OpeningOneFileForThePageOrAWindow) {
  const std::string dir = folder("open");
  write(dir + "/b.png", png(20, 10));
  write(dir + "/a.PNG", png(20, 10, 1));
  write(dir + "/.c.png", png(20, 10, 2));
  write(dir + "/d.txt", "x");
  // A folder opens its pictures in order of name. Unlike placing, this passes over the hidden
  // .c.png, so a.PNG comes first and is the one answered.
  Json r = run(dir, "/open", {{"window", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["window"], true);
  EXPECT_EQ(r["name"], "a.PNG");
  auto& reg = windows::DocWindows::shared();
  ASSERT_TRUE(reg.doc(r["id"]));
  EXPECT_EQ((*reg.doc(r["id"]))["name"], "a.PNG");
  // B.png opens after the answer for a.PNG has come, so the queue has to keep running until the
  // log names it.
  EXPECT_TRUE(pump([&] { return log().find("Opened b.png") != std::string::npos; }, 20));

  // A picture of page 1 of an Illustrator file.
  const std::string pdf = fixture::pdf("1 0 0 rg 0 0 50 50 re f", "<< >>", 100, 80);
  write(dir + "/art.ai", pdf);
  r = run(dir + "/art.ai", "/open", {{"picture", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["kind"], "image");
  EXPECT_EQ(r["page"], 1);
  EXPECT_EQ(r["pages"], 1);
  EXPECT_EQ(r["pdf"], true);
  EXPECT_EQ(r["path"], dir + "/art.ai");
  EXPECT_EQ(r["box"], Json({0.0, 0.0, 100.0, 80.0}));
  // Zero to begin with, so bytes that are no picture fail the two checks below.
  int w = 0, h = 0;
  std::string bytes;
  ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), bytes));
  platform::Codecs::size(bytes, w, h);
  // The page is 100 by 80 points: 100 * 12 = 1200 and 80 * 12 = 960.
  EXPECT_EQ(w, 1200);  // 12 pixels a point at most
  EXPECT_EQ(h, 960);

  // A three-page PDF answers with its pages to pick from.
  write(dir + "/three.pdf", threePages());
  r = run(dir + "/three.pdf", "/open");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["count"], 3);
  EXPECT_FALSE(r.contains("options"));
  // Fetched with get(), as the reply is a picture and not JSON. This thread blocks meanwhile, so
  // the route must answer without the main queue.
  Reply raw = get(g_port, "/pick/thumb?t=" + r["pick"].get<std::string>() + "&n=2");
  EXPECT_EQ(raw.status, 200);

  // Import options only when asked for and ticked.
  setenv("ZQUILL_FILES_TEST_IMPORTOPTS", "1", 1);
  EXPECT_EQ(run(dir + "/b.png", "/open", {{"options", true}})["options"], true);
  // Reading an absent key of a non-const object adds a null, which is not a boolean either.
  EXPECT_FALSE(run(dir + "/b.png", "/open")["options"].is_boolean());
  unsetenv("ZQUILL_FILES_TEST_IMPORTOPTS");
  EXPECT_FALSE(run(dir + "/b.png", "/open", {{"options", true}}).contains("options"));
  EXPECT_EQ(run(dir + "/nothing.png", "/open"), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
}

// ---------------------------------------------------------------- packages and videos

TEST_F(FilesPanels, PackagesStayInsideTheirFolder) {
  const std::string dir = folder("pack");
  const std::string pkg = dir + "/Doc Folder";
  // The package "Doc" goes into "Doc Folder". That folder exists here already, with a file to
  // replace, one to leave alone and, below, a link that leads out.
  std::filesystem::create_directories(pkg + "/Links");
  write(pkg + "/Links/a.png", "old picture");
  write(pkg + "/keep.txt", "kept");
  const std::string outside = folder("pack-outside");
  ASSERT_EQ(::symlink(outside.c_str(), (pkg + "/Out").c_str()), 0);
  const std::string src = write(dir + "/source.png", "new picture");
  // A source is any regular file, links resolved; never a FIFO, device or
  // folder, nor a name with a NUL, which cut there would name another file.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(src.c_str(), (dir + "/ln.png").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/fifo").c_str(), (dir + "/ln-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/ln-zero").c_str()), 0);
  // Above the size the program reads at all (sparse: no room taken).
  const std::string huge = write(dir + "/huge.tif", "");
  // One byte above the limit, the smallest size that must be refused.
  std::filesystem::resize_file(huge, uint64_t(app::G.MAX_BYTES) + 1);
  Json files = {
      {{"path", "Links/a.png"}, {"src", src}},
      {{"path", "Links/via-link.png"}, {"src", dir + "/ln.png"}},
      {{"path", "Again/keep.txt"}, {"src", pkg + "/keep.txt"}},
      {{"path", "Doc.mirvo"}, {"data", b64("doc")}},
      {{"path", "/etc/x"}, {"data", b64("x")}},
      {{"path", "../x"}, {"data", b64("x")}},
      {{"path", "Links/../../x"}, {"data", b64("x")}},
      {{"path", "Out/x.png"}, {"data", b64("x")}},
      {{"path", "Fonts/gone.ttf"}, {"src", dir + "/gone.ttf"}},
      {{"path", "Fonts/dir.ttf"}, {"src", dir}},
      {{"path", "Fonts/fifo.ttf"}, {"src", dir + "/fifo"}},
      {{"path", "Fonts/ln-fifo.ttf"}, {"src", dir + "/ln-fifo"}},
      {{"path", "Fonts/zero.ttf"}, {"src", "/dev/zero"}},
      {{"path", "Fonts/ln-zero.ttf"}, {"src", dir + "/ln-zero"}},
      {{"path", "Fonts/nul.png"}, {"src", src + std::string("\0.ttf", 5)}},
      {{"path", "Links/huge.tif"}, {"src", huge}},
      {{"path", ""}, {"data", b64("x")}},
  };
  // The list has 17 entries. Four are written; eight have a source that cannot be taken and are
  // reported as missing. The other five, with an absolute, climbing, linked-out or empty
  // destination, are dropped without being reported. The source with a NUL needs its length of 5
  // spelled out, or the literal would end at once.
  Json r = run(dir, "/package", {{"name", "Doc"}, {"files", files}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], pkg);
  EXPECT_EQ(r["name"], "Doc Folder");
  EXPECT_EQ(r["written"], 4);
  EXPECT_EQ(r["missing"], Json({"Fonts/gone.ttf", "Fonts/dir.ttf", "Fonts/fifo.ttf", "Fonts/ln-fifo.ttf",
                                "Fonts/zero.ttf", "Fonts/ln-zero.ttf", "Fonts/nul.png", "Links/huge.tif"}));
  EXPECT_EQ(readFile(pkg + "/Links/a.png"), "new picture");
  EXPECT_EQ(readFile(pkg + "/Links/via-link.png"), "new picture");
  EXPECT_FALSE(std::filesystem::is_symlink(pkg + "/Links/via-link.png"));
  EXPECT_EQ(readFile(pkg + "/Again/keep.txt"), "kept");
  for (const char* none : {"/Fonts/fifo.ttf", "/Fonts/zero.ttf", "/Fonts/ln-zero.ttf", "/Fonts/nul.png", "/Links/huge.tif"})
    EXPECT_FALSE(std::filesystem::exists(pkg + none)) << none;
  EXPECT_EQ(readFile(pkg + "/Doc.mirvo"), "doc");
  // Not in the list, and still there: an existing package folder is added to, not emptied.
  EXPECT_EQ(readFile(pkg + "/keep.txt"), "kept");
  // Both climbing paths would have landed here, one level above the package.
  EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
  EXPECT_FALSE(std::filesystem::exists(outside + "/x.png"));
  EXPECT_NE(log().find("Packaged " + pkg + " (4 files)."), std::string::npos);
  std::filesystem::remove(huge);

  // A destination that is a folder fails the package.
  r = run(dir, "/package", {{"name", "Doc"}, {"files", {{{"path", "Links"}, {"data", b64("x")}}}}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"].get<std::string>().rfind("Could not make the package: ", 0), 0u);
  // No files: an empty folder.
  r = run(dir, "/package", {{"name", "a/b"}});
  EXPECT_EQ(r["written"], 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/a-b Folder"));
}

// A document's linked pictures live in the user's picture folder and its
// fonts in the font folders, none of them opened in this run: the package
// takes them all.
TEST_F(FilesPanels, PackagesTakePicturesAndFontsFromWhereTheyLive) {
  const std::string dir = folder("pack-home");
  const std::string pictures = dir + "/home/Pictures/Trip", fonts = dir + "/home/.local/share/fonts";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(fonts);
  const std::string photo = write(pictures + "/beach 1.png", png(40, 30, 2));
  // An installed font as the font folders hold it, and the user's own.
  const std::string installed = sh("fc-match -f '%{file}' 'DejaVu Sans'");
  ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << installed;
  const std::string own = fonts + "/Brand.ttf";
  std::filesystem::copy_file(installed, own);
  // Makes sure the result below owes nothing to a grant left by an earlier test.
  for (const std::string& p : {photo, installed, own}) ASSERT_FALSE(app::Dialogs::shared().isGranted(p)) << p;
  Json files = {{{"path", "Doc.mirvo"}, {"data", b64("doc")}},
                {{"path", "Links/beach 1.png"}, {"src", photo}},
                {{"path", "Fonts/" + std::filesystem::path(installed).filename().string()}, {"src", installed}},
                {{"path", "Fonts/Brand.ttf"}, {"src", own}}};
  Json r = run(dir, "/package", {{"name", "Trip"}, {"files", files}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["written"], 4);
  EXPECT_EQ(r["missing"], Json::array());
  const std::string pkg = dir + "/Trip Folder";
  EXPECT_TRUE(readFile(pkg + "/Links/beach 1.png") == readFile(photo));
  EXPECT_TRUE(readFile(pkg + "/Fonts/" + std::filesystem::path(installed).filename().string()) == readFile(installed));
  EXPECT_TRUE(readFile(pkg + "/Fonts/Brand.ttf") == readFile(own));
  int w = 0, h = 0;
  // The size is read from the copy's own bytes, showing that it still is a picture.
  EXPECT_TRUE(platform::Codecs::size(readFile(pkg + "/Links/beach 1.png"), w, h));
  EXPECT_EQ(w, 40);
  // The copies are the package's own files, not links back.
  EXPECT_FALSE(std::filesystem::is_symlink(pkg + "/Fonts/Brand.ttf"));
}

TEST_F(FilesPanels, PackagePathsWithANulAreRefused) {
  const std::string dir = folder("pack-nul");
  const std::string pkg = dir + "/Doc Folder";
  // The package folder exists beforehand, with the file that a path cut short would hit. In the
  // list below, 13 is the full length in both cases: 8 + 1 + 4 and 5 + 1 + 7.
  std::filesystem::create_directories(pkg);
  write(pkg + "/keep.txt", "kept");
  // Cut at the NUL, the name would be another file's.
  Json files = {{{"path", std::string("keep.txt\0.png", 13)}, {"data", b64("replaced")}},
                {{"path", std::string("Links\0x/a.png", 13)}, {"data", b64("x")}},
                {{"path", "new.txt"}, {"data", b64("new")}}};
  Json r = run(dir, "/package", {{"name", "Doc"}, {"files", files}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The two refused paths do not fail the package; only new.txt is counted.
  EXPECT_EQ(r["written"], 1);
  EXPECT_EQ(readFile(pkg + "/keep.txt"), "kept");
  // Not even the part before the NUL was made into a folder.
  EXPECT_FALSE(std::filesystem::exists(pkg + "/Links"));
  EXPECT_EQ(readFile(pkg + "/new.txt"), "new");
}

}  // namespace
