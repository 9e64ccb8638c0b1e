// Other applications through the session module, against stand-in desktop
// entries in folders of the test's own and a file manager on a private bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/file_manager.h"
#include "platform/core/workspace.h"
#include "tests/support/program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The folders and the bus are set before the module's first call: GLib reads
// them once.
struct Desk {
  std::string root = processTempDir("workspace");  // kept by desk() for every test
  // Built from root, so it must stay declared after it.
  std::string out = root + "/out";
  PrivateBus bus;

  Desk() {
    fs::create_directories(root + "/data/applications");
    fs::create_directories(root + "/config");
    fs::create_directories(out);
    // A stand-in that writes each argument on a line of a file named by its first.
    const std::string standin = root + "/stand-in";
    // The script takes its first argument as the file's name and shifts it off, and printf repeats
    // its format for each one left. Writing to a .tmp file and renaming it means that a reader who
    // finds the file finds it whole.
    std::ofstream(standin) << "#!/bin/sh\nname=$1; shift\nprintf '%s\\n' \"$@\" > \"" << out << "/$name.tmp\"\nmv \""
                           << out << "/$name.tmp\" \"" << out << "/$name\"\n";
    fs::permissions(standin, fs::perms::owner_all);
    // %U accepts addresses as well as files, %F files only, so the viewer is the one entry to
    // launch with a URI. It also takes folders, which the file manager test relies on.
    entry("zqtest-viewer", "Zeta Viewer", standin + " viewer %U", "image/png;inode/directory;", "ZetaWin");
    entry("zqtest-alpha", "alpha Paint", standin + " alpha %F", "image/png;", "");
    entry("zqtest-sheet", "Sheet Tool", standin + " sheet %F", "text/csv;", "");
    // What update-desktop-database writes: GIO finds entries by type there.
    std::ofstream(root + "/data/applications/mimeinfo.cache")
        << "[MIME Cache]\nimage/png=zqtest-viewer.desktop;zqtest-alpha.desktop;\n"
           "inode/directory=zqtest-viewer.desktop;\ntext/csv=zqtest-sheet.desktop;\n";
    std::ofstream(root + "/config/mimeapps.list")
        << "[Default Applications]\nimage/png=zqtest-viewer.desktop\ninode/directory=zqtest-viewer.desktop\n";
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // The system's folder stays in the search, so its own applications can turn up in the lists;
    // ours() filters them out.
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  void entry(const std::string& id, const std::string& name, const std::string& exec, const std::string& types,
             const std::string& wmClass) {
    std::ofstream f(root + "/data/applications/" + id + ".desktop");
    f << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\nMimeType=" << types << "\n";
    if (!wmClass.empty()) f << "StartupWMClass=" << wmClass << "\n";
  }
  // The lines the stand-in `name` was given, once it ran.
  std::vector<std::string> args(const std::string& name) {
    return standInLines(out + "/" + name);
  }
};

// Built on the first call and kept for the whole process. Each test calls it before it touches the
// module, so the tests also work when run singly or in another order.
Desk& desk() {
  static Desk d;
  return d;
}

// Keeps the order of the list and marks the default with a star, so one comparison covers both. An
// application installed on the machine cannot upset it.
std::vector<std::string> ours(const std::vector<platform::Workspace::App>& apps) {
  std::vector<std::string> r;
  for (const auto& a : apps)
    if (a.id.rfind("zqtest-", 0) == 0) r.push_back(a.id + (a.isDefault ? "*" : ""));
  return r;
}

}  // namespace

TEST(Workspace, EntriesByTheirDesktopFileId) {
  // Called only for its effect: it writes the entries and sets the environment.
  desk();
  auto a = platform::Workspace::app("zqtest-viewer");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->id, "zqtest-viewer.desktop");
  EXPECT_EQ(a->name, "Zeta Viewer");
  EXPECT_TRUE(platform::Workspace::installed("zqtest-alpha.desktop"));
  EXPECT_EQ(platform::Workspace::startupWMClass("zqtest-viewer.desktop"), "ZetaWin");
  // entry() leaves the StartupWMClass line out when the class is empty, and the module answers
  // with an empty string.
  EXPECT_EQ(platform::Workspace::startupWMClass("zqtest-alpha"), "");
  EXPECT_FALSE(platform::Workspace::app("zqtest-nothing").has_value());
  EXPECT_FALSE(platform::Workspace::installed(""));
}

TEST(Workspace, ApplicationsForAFileAndForAnExtensionDefaultFirst) {
  Desk& d = desk();
  const std::string png = d.root + "/p.png";
  std::ofstream(png) << "\x89PNG\r\n\x1a\n";
  // The viewer leads because mimeapps.list names it the default; by name alone, alpha would come
  // first.
  const std::vector<std::string> want = {"zqtest-viewer.desktop*", "zqtest-alpha.desktop"};
  EXPECT_EQ(ours(platform::Workspace::appsForFile(png)), want);
  EXPECT_EQ(ours(platform::Workspace::appsForExtension("png")), want);
  // mimeapps.list names no default for CSV, yet the one application that takes it is marked as
  // default.
  EXPECT_EQ(ours(platform::Workspace::appsForExtension("csv")), std::vector<std::string>{"zqtest-sheet.desktop*"});
  // A PNG's bytes under another name are still a PNG.
  const std::string named = d.root + "/p.data";
  fs::copy_file(png, named);
  EXPECT_EQ(ours(platform::Workspace::appsForFile(named)), want);
  EXPECT_TRUE(platform::Workspace::appsForExtension("zq-unknown-ext").empty());
  EXPECT_TRUE(platform::Workspace::appsForExtension("").empty());
}

TEST(Workspace, LaunchesWithFilesAndAddressesWithoutAShell) {
  Desk& d = desk();
  // In a shell the spaces would split this name, the $( ) would create zq-pwned in the working
  // folder and the semicolon would end the command. Handed over as one argument, it comes back as
  // a single line.
  const std::string odd = d.root + "/a b $(touch zq-pwned) ;.png";
  std::ofstream(odd) << "x";
  std::string why;
  ASSERT_TRUE(platform::Workspace::launch("zqtest-alpha.desktop", {odd}, {}, &why)) << why;
  EXPECT_EQ(d.args("alpha"), std::vector<std::string>{odd});
  EXPECT_FALSE(fs::exists("zq-pwned"));
  // The & and the %2F must arrive as written, neither cut nor decoded.
  const std::string uri = "zarlumen://quillbay?file=%2Ftmp%2Fx.png&doc=the%20drawing";
  ASSERT_TRUE(platform::Workspace::launch("zqtest-viewer", {}, {uri}, &why)) << why;
  EXPECT_EQ(d.args("viewer"), std::vector<std::string>{uri});
  EXPECT_FALSE(platform::Workspace::launch("zqtest-nothing", {odd}, {}, &why));
  EXPECT_FALSE(why.empty());
  // The default application of a file.
  ASSERT_TRUE(platform::Workspace::openFile(odd, &why)) << why;
  // The viewer has already run once in this test, so this counts on args() having used up that
  // earlier record.
  auto got = d.args("viewer");
  // An assertion and not an expectation, since got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], odd);
}

TEST(Workspace, FileManagerShowsSeveralFilesInOneCallElseOpensTheFolder) {
  Desk& d = desk();
  ASSERT_FALSE(d.bus.address().empty());
  const std::string a = d.root + "/one.png", b = d.root + "/two words.png";
  std::ofstream(a) << "1";
  std::ofstream(b) << "2";
  // No file manager on the bus: the first file's folder opens instead.
  platform::FileManager::showItems({a, b});
  // The folder opens in the viewer, the default for inode/directory, and it opens once though two
  // files were asked for.
  EXPECT_EQ(d.args("viewer"), std::vector<std::string>{d.root});

  const std::string script = std::string(ZQ_FIXTURES) + "/file_manager.py", shown = d.root + "/shown";
  // The check above needs no Python and has run by now; only the part with a real file manager
  // service is skipped.
  if (std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) GTEST_SKIP() << "python3-gi is missing";
  // The trailing & lets system return at once with the shell's own status, which tells nothing
  // about the script. The .ready file awaited next does that.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + shown + " &").c_str()), 0);
  ASSERT_TRUE(until([&] { return fs::exists(shown + ".ready"); }, GENEROUS_SECONDS));
  platform::FileManager::showItems({a, b});
  ASSERT_TRUE(until([&] { return fs::exists(shown); }, GENEROUS_SECONDS));
  // Leaves time for a second call or a needless folder launch to show itself, since the next two
  // lines claim that neither happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One line with both addresses joined by a bar means that one call carried both files. The space
  // travels as %20.
  EXPECT_EQ(readFile(shown), "file://" + a + "|file://" + d.root + "/two%20words.png\n");
  EXPECT_FALSE(fs::exists(d.out + "/viewer"));
}
