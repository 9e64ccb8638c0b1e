// What a run loads: command-line jobs never the window part of the program,
// and without that part only runs that make windows fail, saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;

namespace {
std::map<std::string, std::string> env(const std::string& tmp, int port) {
  return testing_support::unattendedEnv(port, tmp);
}
const std::string PDF = std::string(ZQ_FIXTURES) + "/pdf/colours.pdf";
const std::regex TOOLKIT(R"(file=lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk)[^ ]*)");
// Opened on first use only, which a conversion without PDF pictures never makes.
const std::regex LAZY(
    R"(file=lib(curl|poppler-glib|secret|heif|tiff|crypto|cairo|gdk_pixbuf|gio|gobject|xml2|plist|webp|gif|openjp2|harfbuzz|graphite2|glib-2\.0|pcre2)[^ ]*)");
}  // namespace

TEST(Start, ConvertLoadsNoToolkitButWindowedRunsDo) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test", false);
  std::string tmp = tempDir("start");
  // The loader names every library it opens, at start and later.
  auto traced = env(tmp, freePort());
  traced["LD_DEBUG"] = "files";
  Child conv = start(prog.exe(), {"--convert", PDF}, traced);
  ASSERT_TRUE(wait(conv, 60));
  EXPECT_EQ(conv.exitCode, 0) << conv.err;
  EXPECT_NE(conv.out.find("<svg"), std::string::npos);
  EXPECT_NE(conv.err.find("file=libqpdf"), std::string::npos) << "no loader trace";
  std::smatch m;
  EXPECT_FALSE(std::regex_search(conv.err, m, TOOLKIT)) << m.str();
  EXPECT_FALSE(std::regex_search(conv.err, m, LAZY)) << m.str();

  // A run that makes windows loads the module, and through it the toolkit.
  int port = freePort();
  traced = env(tmp, port);
  traced["LD_DEBUG"] = "files";
  Child run = start(prog.exe(), {}, traced);
  ASSERT_TRUE(waitForPort(port, 20));
  stop(run);
  EXPECT_NE(run.err.find("libnorvanta-windows.so"), std::string::npos);
  EXPECT_TRUE(std::regex_search(run.err, TOOLKIT));
}

TEST(Start, WithoutTheWindowModuleOnlyWindowedRunsFail) {
  struct Case {
    const char* name;
    const char* contents;  // none: the module is moved away
    const char* reason;    // what the sentence ends with
  };
  const Case cases[] = {
      {"missing", nullptr, "No such file or directory"},
      {"broken", "not a library\n", "file too short|invalid ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test", false);
    std::string tmp = tempDir("nomodule");
    // The module is a hard link to the built one: unlink before writing.
    std::filesystem::remove(prog.windowsModule());
    if (c.contents) std::ofstream(prog.windowsModule()) << c.contents;

    Child conv = start(prog.exe(), {"--convert", PDF}, env(tmp, freePort()));
    ASSERT_TRUE(wait(conv, 60));
    EXPECT_EQ(conv.exitCode, 0) << conv.err;
    EXPECT_NE(conv.out.find("<svg"), std::string::npos);
    EXPECT_EQ(conv.err.find("window part"), std::string::npos) << conv.err;

    int port = freePort();
    Child run = start(prog.exe(), {}, env(tmp, port));
    ASSERT_TRUE(wait(run, 20)) << "the program kept running";
    EXPECT_EQ(run.exitCode, 1);
    std::regex sentence("The window part of the program could not be loaded: [^\n]*(" + std::string(c.reason) +
                        ")[^\n]*\n");
    EXPECT_TRUE(std::regex_match(run.err, sentence)) << run.err;
    std::string log = readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log");
    EXPECT_TRUE(std::regex_search(log, sentence)) << log;
  }
}
