// Recovery copies, closing windows and crashed pages, through the real
// program: its loopback routes, its recovery folder on disk, its windows
// under the test session's X display and its log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Matches upper-case hex alone and holds no group of its own, so in newDoc's pattern group 1 is
// the whole id.
const std::string UUID = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// The process name in stat stands in parentheses and may itself hold ")" or spaces, so the search
// runs from the end. Two characters past the last ")" is the state letter. A zombie (Z) counts as
// dead: it has ended and waits to be reaped. Text without ")" gives false.
bool alive(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// X windows of a process whose title matches the pattern exactly.
std::vector<std::string> windowsOf(int pid, const std::string& title) {
  // The title is a regular expression inside single quotes: callers escape "*" and parentheses,
  // and an apostrophe would end the shell string. The anchors keep "Untitled-1" from matching
  // "*Untitled-1", the title of an unsaved drawing.
  return lines(sh("xdotool search --all --pid " + std::to_string(pid) + " --name '^" + title + "$'"));
}

std::string file(const std::string& path) { return readFile(path); }
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// Sets access and modification time back, so 31 days means 2,678,400 seconds ago. Call it on a
// folder after its files are in place, since adding an entry renews the folder's modification
// time.
void age(const std::string& path, double days) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = time(nullptr) - static_cast<time_t>(days * 86400);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  utimes(path.c_str(), tv);
}
// If stat fails, the zeroed struct leaves the time at 1970 and the age comes out at many thousands
// of days. A check for a small age then fails instead of passing by accident.
double ageDays(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return (time(nullptr) - st.st_mtime) / 86400.0;
}

// A sealed copy as the writer lays it out.
std::string sealed(const Json& info, const std::string& doc, long long endCount) {
  // dump() without an indent writes info on one line, so the first newline ends it. endCount
  // should be the byte length of doc, as 7 for {"x":1}; the tests pass a wrong count to make a
  // damaged copy.
  return "{\"info\":" + info.dump() + "\n,\"doc\":" + doc + "\n,\"end\":" + std::to_string(endCount) + "}";
}

// One program at a time over one recovery folder: each start gets a new port.
struct RecRun {
  ProgramDir prog;
  std::string tmp = tempDir("rec");
  // Computed once from tmp, so tmp must be declared first, and a test that changes tmp afterwards
  // has to set rec as well.
  std::string rec = tmp + "/Recovery";
  std::map<std::string, std::string> env;
  int port = 0;
  Child child;

  // std::nullopt hands ProgramDir no identifier; CompanionModeKeepsNoCopies starts the program
  // that way.
  explicit RecRun(std::optional<std::string> ident = std::string(ZQ_ID_STUDIO) + ".test") : prog(std::move(ident)) {}
  // The port is part of the name, so after a restart logHas and newDoc read the new run's log and
  // an older run's lines can't satisfy them.
  std::string logPath() const { return tmp + "/mirvo-test-" + std::to_string(port) + ".log"; }
  std::string log() const { return readFile(logPath()); }
  // Each try reads the whole log again, so a line written before the call counts too. To wait for
  // a repeated line, compare numbers of occurrences instead.
  bool logHas(const std::string& s, double seconds = 20) const {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  // Can be called again after the program has ended; tmp and rec stay, which is how the tests
  // launch over an earlier run's copies. extra is applied last and so wins over the other
  // settings. A failed ASSERT here leaves this method, not the test that called it.
  void start(std::map<std::string, std::string> extra = {}, bool recovery = true) {
    port = freePort();
    env = unattendedEnv(port, tmp);
    if (recovery) env["ZQUILL_RECOVERY_DIR"] = rec;
    for (auto& [k, v] : extra) env[k] = v;
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  // SIGKILL can't be caught, so the program gets no chance to tidy its folder. The wait collects
  // the process before a test looks at the disk or starts the next one.
  void kill9() {
    ::kill(child.pid, SIGKILL);
    wait(child, 5);
  }
  // With exceptions off, an answer that isn't JSON becomes a discarded value rather than a throw
  // from parse.
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  Json raw(const std::string& target, const std::string& bytes, const std::string& type = "application/octet-stream") {
    return Json::parse(get(port, target, {"Content-Type: " + type}, "POST", bytes).body, nullptr, false);
  }
  Json getJ(const std::string& target) { return Json::parse(get(port, target).body, nullptr, false); }
  // The id of the n-th new document, from the log.
  std::string newDoc(int n = 1, const Json& body = Json::object()) {
    // n is a position in the current run's log, not a count of calls: the second document needs
    // newDoc(2), because the first id is still in the log. Either of two log lines can report an
    // id.
    post("/new", body);
    std::regex re("(?:test: new drawing |page loaded /web/doc\\.html\\?id=)(" + UUID + ")");
    std::vector<std::string> ids;
    until(
        [&] {
          // The log is read from its start on each try, so the list is rebuilt. An id is taken at
          // its first appearance, which keeps a reloaded page from counting as another document.
          // After 30 seconds without enough ids the result is an empty string.
          ids.clear();
          std::string l = log();
          for (std::sregex_iterator it(l.begin(), l.end(), re), e; it != e; ++it)
            if (std::find(ids.begin(), ids.end(), (*it)[1]) == ids.end()) ids.push_back((*it)[1]);
          return static_cast<int>(ids.size()) >= n;
        },
        30);
    return static_cast<int>(ids.size()) >= n ? ids[n - 1] : "";
  }
  // One whole writing: begin, the needed pictures, the parts, end.
  Json writeCopy(const std::string& id, const Json& info, const std::vector<std::string>& parts,
                 const std::map<std::string, std::string>& pics = {}) {
    // Starting from an explicit array keeps pics a JSON list even when there are no pictures.
    Json pl = Json::array();
    for (auto& [k, v] : pics) pl.push_back(k);
    Json b = post("/recovery/begin", {{"id", id}, {"pics", pl}, {"info", info}});
    // A refused begin is handed back as the result, so the caller sees the reason. Answers to the
    // pictures and parts are not looked at here; the caller judges by the answer to end.
    if (b.value("ok", false) != true) return b;
    // t stands for this one writing. It must go with each later request, and the program refuses
    // it after end or after another begin for the same document.
    const std::string t = b["t"];
    for (const auto& n : b["need"])
      raw("/recovery/pic?id=" + id + "&t=" + t + "&pic=" + n.get<std::string>(), pics.at(n), "image/png");
    for (const auto& p : parts) raw("/recovery/part?id=" + id + "&t=" + t, p);
    return post("/recovery/end?id=" + id + "&t=" + t, Json::object());
  }
  ~RecRun() {
    // The pid is checked first because kill with zero or a negative number addresses process
    // groups. A program that a test has already seen end is left alone.
    if (child.pid > 0 && alive(child.pid)) kill9();
  }
};

}  // namespace

// The page processes of a program (also of the window tests in this binary).
std::vector<int> webProcesses(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename();
    // Only the entries of /proc that are pure digits are processes.
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string st = readFile(e.path().string() + "/stat");
    auto close = st.rfind(')');
    int ppid = 0;
    char s = 0;
    // The kernel cuts a process name to 15 characters, so "WebKitWebProcess" appears without its
    // last letter. The two fields after the ")" are the state and the parent's pid, so this finds
    // direct children, not grandchildren.
    if (close != std::string::npos && sscanf(st.c_str() + close + 1, " %c %d", &s, &ppid) == 2 && ppid == pid &&
        readFile(e.path().string() + "/comm").rfind("WebKitWebProces", 0) == 0)
      out.push_back(std::stoi(n));
  }
  return out;
}

namespace {

// Moves on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The answer to a t that is no longer current, whether its writing was ended or replaced by a
// newer begin, and also to a part sent for something that is not an id.
const Json STOPPED = {{"ok", false}, {"msg", "That recovery copy has stopped."}};

}  // namespace

TEST(Recovery, TheWriterStreamsSealsAndRefuses) {
  RecRun r;
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
  const std::string id = r.newDoc();
  ASSERT_FALSE(id.empty());
  const std::string f = r.rec + "/" + id;
  // Names on either side of the length limit: 80 characters are accepted, 81 are not.
  const std::string n80(80, 'p'), n81(81, 'p');

  // Names: each once, sorted, and only those of the rule.
  Json b = r.post("/recovery/begin",
                  {{"id", id},
                   {"pics", {"b", "a", "a", "x.y", "\xC3\xA9", n81, n80}},
                   {"info", {{"name", "Poster"}, {"orig", {{"path", "/nowhere/P.mirvo"}, {"ch", {{"k", 1}}}}}}}});
  ASSERT_EQ(b["ok"], true) << b;
  // Seven names went in. The second "a", the one with a dot, the non-ASCII one and the one of 81
  // characters drop out, which leaves three in sorted order.
  EXPECT_EQ(b["need"], (Json{"a", "b", n80}));
  std::string t = b["t"];
  // Types map through the table, whatever their case and parameters.
  EXPECT_EQ(r.raw("/recovery/pic?id=" + id + "&t=" + t + "&pic=a", "AAA", "IMAGE/JPEG; q=1"), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::exists(f + "/pics/a.jpg"));
  EXPECT_EQ(r.raw("/recovery/pic?id=" + id + "&t=" + t + "&pic=b", "BBB", "text/plain"), (Json{{"ok", true}}));
  // A type that is no picture type is not refused; the picture is stored as .png.
  EXPECT_TRUE(fs::exists(f + "/pics/b.png"));
  const Json noPic = {{"ok", false}, {"msg", "Recovery copy: no picture."}};
  for (const std::string& q : {"&pic=" + n81, std::string("&pic=x.y"), std::string("&pic=")})
    EXPECT_EQ(r.raw("/recovery/pic?id=" + id + "&t=" + t + q, "X"), noPic) << q;
  // "c" keeps the naming rule, but it was not listed at begin and its body is empty; the answer is
  // the same as for a bad name.
  EXPECT_EQ(r.raw("/recovery/pic?id=" + id + "&t=" + t + "&pic=c", ""), noPic);

  // A line break inside the JSON, an empty part and a raw three-byte character show that the parts
  // are joined untouched. Their lengths are 8, 0 and 10, so end must report 18 bytes, not 16
  // characters.
  const std::vector<std::string> parts = {"{\"a\":\n1,", "", "\"b\":\"\xE2\x80\xA8\"}"};
  std::size_t sum = 0;
  for (const auto& p : parts) {
    EXPECT_EQ(r.raw("/recovery/part?id=" + id + "&t=" + t, p), (Json{{"ok", true}}));
    sum += p.size();
  }
  Json e = r.post("/recovery/end?id=" + id + "&t=" + t, Json::object());
  ASSERT_EQ(e["ok"], true) << e;
  EXPECT_EQ(e["bytes"], sum);
  EXPECT_TRUE(std::regex_match(e["at"].get<std::string>(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_FALSE(fs::exists(f + "/drawing.part"));
  // The sealed copy: the info as the program kept it, the parts byte for
  // byte, and the count of their bytes.
  std::string copy = file(f + "/drawing.json");
  std::size_t nl = copy.find('\n');
  // The opening {"info": is 8 characters long. The line break inside the first part comes later,
  // so the first newline in the file is still the end of info.
  Json info = Json::parse(copy.substr(8, nl - 8));
  EXPECT_EQ(info["name"], "Poster");
  // Neither v nor pics was in the info sent with begin; the program adds them to what it stores.
  EXPECT_EQ(info["v"], "1.2.3");
  EXPECT_EQ(info["pics"], (Json{"a", "b", n80}));
  EXPECT_EQ(info["orig"], (Json{{"path", "/nowhere/P.mirvo"}}));  // an ungranted path loses ch
  EXPECT_EQ(copy.substr(nl),
            "\n,\"doc\":" + parts[0] + parts[1] + parts[2] + "\n,\"end\":" + std::to_string(sum) + "}");
  // A successful end uses up its t, so sending it again does not seal a second time.
  EXPECT_EQ(r.post("/recovery/end?id=" + id + "&t=" + t, Json::object()), STOPPED);

  // need lists only what is missing; a second begin stops the first.
  Json b1 = r.post("/recovery/begin", {{"id", id}, {"pics", {"a", "z"}}});
  Json b2 = r.post("/recovery/begin", {{"id", id}, {"pics", {"a", "z"}}});
  EXPECT_EQ(b1["need"], (Json{"z"}));
  ASSERT_NE(b1["t"], b2["t"]);
  const std::string old = b1["t"];
  EXPECT_EQ(r.raw("/recovery/part?id=" + id + "&t=" + old, "{}"), STOPPED);
  EXPECT_EQ(r.raw("/recovery/pic?id=" + id + "&t=" + old + "&pic=z", "Z"), STOPPED);
  EXPECT_EQ(r.post("/recovery/end?id=" + id + "&t=" + old, Json::object()), STOPPED);
  // The marker is 8 bytes long, so finding it 8 bytes from the end means that nothing follows it:
  // the refused "{}" sent with the old t did not reach the new writing's file.
  EXPECT_EQ(file(f + "/drawing.part").find("\n,\"doc\":"), file(f + "/drawing.part").size() - 8);
  EXPECT_EQ(file(f + "/drawing.json"), copy);  // still the complete copy
  // end prunes what the writing no longer lists, and left-overs of
  // interrupted picture writes.
  put(f + "/pics/.a-interrupted", "half");
  // No part was sent for this writing and picture z never arrived, yet end still answers, with a
  // count of 0. a.jpg stays because this writing lists it; b is no longer listed.
  Json e2 = r.post("/recovery/end?id=" + id + "&t=" + b2["t"].get<std::string>(), Json::object());
  EXPECT_EQ(e2["bytes"], 0);
  EXPECT_TRUE(fs::exists(f + "/pics/a.jpg"));
  EXPECT_FALSE(fs::exists(f + "/pics/b.png"));
  EXPECT_FALSE(fs::exists(f + "/pics/.a-interrupted"));

  // Ids that are not open, or not ids.
  EXPECT_EQ(r.post("/recovery/begin", {{"id", "11111111-2222-3333-4444-555555555555"}}),
            (Json{{"ok", false}, {"msg", "This drawing is no longer open."}}));
  // Anything that isn't an id, a number or a missing field included, gets the "off" answer. A
  // well-formed id that isn't open gets a different message, and end with a bad id answers without
  // "off".
  const Json off = {{"ok", false}, {"off", true}, {"msg", "No recovery copies here."}};
  for (const Json& body : {Json{{"id", "nope"}}, Json{{"id", 7}}, Json::object()})
    EXPECT_EQ(r.post("/recovery/begin", body), off) << body;
  EXPECT_EQ(r.post("/recovery/end?id=nope&t=x", Json::object()),
            (Json{{"ok", false}, {"msg", "No recovery copies here."}}));
  EXPECT_EQ(r.raw("/recovery/part?id=nope&t=x", "{}"), STOPPED);

  // drop without gone lets a new writing begin; the harness close does not.
  EXPECT_EQ(r.post("/recovery/drop", {{"id", id}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(r.post("/recovery/begin", {{"id", id}})["ok"], true);
  Json docs = r.getJ("/testdocs");
  ASSERT_EQ(docs["docs"].size(), 1u);
  EXPECT_EQ(docs["docs"][0], (Json{{"id", id}, {"kind", "new"}, {"name", "Untitled-1"}, {"recovered", false}}));
  EXPECT_EQ(r.post("/recovery/drop", {{"id", id}, {"gone", true}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(f));
  // The document is still open at this point, but a drop with gone has marked it as closing. A
  // late begin from its page can therefore not bring the folder back. After the close below, the
  // message changes to "no longer open".
  EXPECT_EQ(r.post("/recovery/begin", {{"id", id}}), (Json{{"ok", false}, {"msg", "This drawing is closing."}}));
  EXPECT_EQ(r.post("/testclose", {{"id", id}}), (Json{{"ok", true}}));
  EXPECT_EQ(r.getJ("/testdocs")["docs"], Json::array());
  EXPECT_EQ(r.post("/recovery/begin", {{"id", id}}), (Json{{"ok", false}, {"msg", "This drawing is no longer open."}}));

  // POST /testquit: the answer first, then the program ends.
  std::string other = r.newDoc(2);
  ASSERT_EQ(r.writeCopy(other, {{"name", "Q"}}, {"{}"})["ok"], true);
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(r.post("/testquit", Json::object()), (Json{{"ok", true}}));
  ASSERT_TRUE(wait(r.child, 10));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(r.child.exitCode, 0);
  // The program goes on for at least a quarter of a second after it is asked, which leaves time
  // for the answer to get out.
  EXPECT_GE(took, 0.25);
  EXPECT_FALSE(fs::exists(r.rec + "/" + other));
}

TEST(Recovery, CompanionModeKeepsNoCopies) {
  RecRun r(std::nullopt);
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
  const std::string id = r.newDoc();
  // The id belongs to an open document, so the refusal comes from the mode and not from the id.
  // The recovery folder is set in the environment as in the other tests, yet it must not even be
  // created.
  EXPECT_EQ(r.post("/recovery/begin", {{"id", id}}),
            (Json{{"ok", false}, {"off", true}, {"msg", "No recovery copies here."}}));
  EXPECT_FALSE(fs::exists(r.rec));
}

TEST(Recovery, LaunchReopensSetsAsideAndPrunes) {
  RecRun r;
  // A sorts before B by name, but its copy is a month younger, so the order of reopening shows
  // whether the date in info decides. B's folder name is partly lower case.
  const std::string A = "0A000000-0000-4000-8000-000000000001", B = "0b000000-0000-4000-8000-000000000002",
                    C = "0C000000-0000-4000-8000-000000000003", D = "0D000000-0000-4000-8000-000000000004";
  put(r.rec + "/" + A + "/drawing.json", sealed({{"name", "Alpha"}, {"at", "2026-02-01T00:00:00Z"}}, "{\"x\":1}", 7));
  // Has no name, so it opens as "Drawing", and lists two pictures of which one is on disk, which
  // gives "missing" 1 below.
  put(r.rec + "/" + B + "/drawing.json",
      sealed({{"at", "2026-01-01T00:00:00Z"}, {"pics", {"p1", "p2"}}, {"orig", {{"path", "/a/b/B.mirvo"}}}}, "{}", 2));
  put(r.rec + "/" + B + "/pics/p1.jpeg", "JJ");
  put(r.rec + "/" + C + "/drawing.json", sealed({{"name", "Gamma"}}, "{\"c\":3}", 6));  // one short
  put(r.rec + "/" + D + "/drawing.part", "{\"info\":{}\n,\"doc\":{");
  put(r.rec + "/Damaged/E/x", "old");
  put(r.rec + "/Damaged/F/x", "young");
  // The two ages lie on either side of the limit for set-aside copies: 31 days is pruned, 29
  // stays. The ages are set after the files are written, because writing would renew them.
  age(r.rec + "/Damaged/E", 31);
  age(r.rec + "/Damaged/F", 29);
  // Moving a folder keeps its modification time. If the program did not renew it when setting C
  // aside, C would already be older than E and be pruned as well.
  age(r.rec + "/" + C, 40);
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});

  EXPECT_TRUE(r.logHas("Recovery: Alpha opens again (" + A + ")."));
  EXPECT_TRUE(r.logHas("Recovery: Drawing opens again (" + B + ")."));
  EXPECT_TRUE(r.logHas("Recovery: " + C + " could not be read - set aside in " + r.rec + "/Damaged."));
  EXPECT_TRUE(r.logHas("Recovery: " + D + " had no complete copy."));
  // Read after the waits above, so both lines are in the same text and their positions can be
  // compared.
  std::string log = r.log();
  EXPECT_LT(log.find("(" + B + ")"), log.find("(" + A + ")"));  // oldest first
  EXPECT_FALSE(fs::exists(r.rec + "/" + D));
  EXPECT_TRUE(fs::exists(r.rec + "/Damaged/" + C + "/drawing.json"));
  EXPECT_LT(ageDays(r.rec + "/Damaged/" + C), 1);  // set aside now, not 40 days ago
  EXPECT_FALSE(fs::exists(r.rec + "/Damaged/E"));
  EXPECT_TRUE(fs::exists(r.rec + "/Damaged/F"));

  Json b = r.getJ("/doc?id=" + B);
  EXPECT_EQ(b["text"], "{}");
  // The two bytes "JJ" are "Sko=" in base64. The picture is found under .jpeg and handed over as
  // image/png.
  EXPECT_EQ(b["images"], (Json{{"p1", "data:image/png;base64,Sko="}}));
  EXPECT_EQ(b["folder"], "/a/b");
  EXPECT_EQ(b["recovered"], (Json{{"at", "2026-01-01T00:00:00Z"},
                                  {"name", "Drawing"},
                                  {"missing", 1},
                                  {"orig", {{"path", "/a/b/B.mirvo"}}},
                                  {"skipped", 1}}));
  Json a = r.getJ("/doc?id=" + A);
  EXPECT_EQ(a["kind"], "quillbay");
  EXPECT_EQ(a["ext"], "mirvo");
  EXPECT_EQ(a["path"], "");
  // B, which opened first, carries the "skipped" count; A does not repeat it.
  EXPECT_FALSE(a["recovered"].contains("skipped"));
  EXPECT_EQ(r.getJ("/testdocs")["docs"].size(), 2u);

  // A second program keeps its hands off the folder.
  {
    RecRun second;
    // Both paths are replaced before start, since rec was already built from the second run's own
    // folder. The logs don't clash because the ports differ. At the end of the block the
    // destructor kills this program, while the first goes on running.
    second.tmp = r.tmp;
    second.rec = r.rec;
    second.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
    EXPECT_TRUE(second.logHas("Recovery: another NORVANTA holds " + r.rec + "."));
    EXPECT_TRUE(second.logHas("started"));
    EXPECT_TRUE(fs::exists(r.rec + "/" + A + "/drawing.json"));
    EXPECT_TRUE(fs::exists(r.rec + "/Damaged/F"));
  }

  // A normal quit takes the copies with it; what was set aside stays.
  r.post("/testquit", Json::object());
  ASSERT_TRUE(wait(r.child, 10));
  EXPECT_FALSE(fs::exists(r.rec + "/" + A));
  EXPECT_FALSE(fs::exists(r.rec + "/" + B));
  EXPECT_TRUE(fs::exists(r.rec + "/Damaged/" + C));

  // It stays there at the next launch.
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
  EXPECT_TRUE(r.logHas("started"));
  EXPECT_TRUE(fs::exists(r.rec + "/Damaged/" + C));
}

TEST(Recovery, KillDuringAnUploadKeepsThePreviousCopy) {
  RecRun r;
  r.start();
  const std::string id = r.newDoc(1, {{"name", "Poster"}});
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(r.writeCopy(id, {{"name", "Poster"}}, {"{\"v\":", "1}"}, {{"p", "PNG"}})["ok"], true);
  const std::string before = file(r.rec + "/" + id + "/drawing.json");
  // The copy is the user's alone.
  for (const std::string& f : {r.rec, r.rec + "/" + id, r.rec + "/" + id + "/pics", r.rec + "/" + id + "/drawing.json",
                               r.rec + "/" + id + "/pics/p.png", r.rec + "/.lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    // The mask drops the file type bits. Folders need the execute bit to be entered, hence 0700
    // for them and 0600 for files, the lock file included.
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << f;
  }

  // A 20 MB part, half sent, when the program is killed.
  Json b = r.post("/recovery/begin", {{"id", id}, {"pics", {"p"}}, {"info", {{"name", "Poster"}}}});
  ASSERT_EQ(b["ok"], true);
  // A bare socket, because the test has to announce the full length and then stop halfway:
  // 20,971,520 bytes declared, 10,485,760 sent.
  int fd = connectTo(r.port);
  ASSERT_GE(fd, 0);
  const std::size_t size = 20 << 20;
  std::string head = "POST /recovery/part?id=" + id + "&t=" + b["t"].get<std::string>() +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) +
                     "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  std::string half(size / 2, 'x');
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::size_t sent = 0;
  // send may take fewer bytes than it is given, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a closed connection into an error return, which the assertion reports,
  // instead of a SIGPIPE that would end the test binary.
  while (sent < half.size()) {
    // A refused request would end the connection: the half must arrive.
    ssize_t n = ::send(fd, half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "the program closed the upload after " << sent << " bytes";
    sent += static_cast<std::size_t>(n);
  }
  // The kill comes before the socket is closed, so the program dies in the middle of the upload
  // and never sees it merely broken off.
  r.kill9();
  ::close(fd);
  EXPECT_EQ(file(r.rec + "/" + id + "/drawing.json"), before);

  // The next launch shows it again, unsaved.
  r.start();
  EXPECT_TRUE(r.logHas("Recovery: Poster opens again (" + id + ")."));
  // The leading star marks the reopened drawing as unsaved. Star and parentheses are escaped
  // because windowsOf takes a pattern.
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Poster \\(Recovered\\)").size() == 1; }, 30));
  Json d = r.getJ("/doc?id=" + id);
  EXPECT_EQ(d["text"], "{\"v\":1}");
  EXPECT_EQ(d["images"], (Json{{"p", "data:image/png;base64,UE5H"}}));
  EXPECT_TRUE(r.logHas("page doc {\"name\":\"Poster\",\"recovered\":true,\"why\":\"\"}"));
}

TEST(Recovery, KilledAtRandomMomentsReopensWholeCopiesOnly) {
  RecRun r;
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
  const std::string id = r.newDoc();
  // One complete copy exists before the first kill, so even a round in which no writing finishes
  // has something to reopen.
  ASSERT_EQ(r.writeCopy(id, {{"name", "R"}}, {"{\"n\":0}"})["ok"], true);
  // The fixed seed repeats the same series of delays on each run, though the request they hit
  // still depends on timing.
  std::mt19937 rnd(12345);
  // {"n":<digits>,"pad":"yyy…"} (std::regex recurses once a character)
  auto whole = [](const std::string& t) {
    // {"n": is 5 characters and ,"pad":" is 8, so the digits lie between 5 and pad, and the y's
    // from pad + 8 up to the closing two characters. In {"n":1001,"pad":"yy"} pad is 9. A document
    // cut short lacks the ending, and a mixture of two shows a character other than y.
    std::size_t pad = t.find(",\"pad\":\"");
    if (t.rfind("{\"n\":", 0) != 0 || pad == std::string::npos || pad == 5 || t.size() < pad + 10) return false;
    if (t.substr(5, pad - 5).find_first_not_of("0123456789") != std::string::npos) return false;
    if (t.substr(t.size() - 2) != "\"}") return false;
    return t.substr(pad + 8, t.size() - 2 - (pad + 8)).find_first_not_of('y') == std::string::npos;
  };
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> stop{false};
    const int port = r.port;
    std::thread writer([&r, &stop, id, port, round] {
      for (int k = 1; !stop; ++k) {
        // The number tells the writings apart: round 3, k 5 gives 3005. The padding grows by 3000
        // a turn and wraps at 200,000, so k 66 has 198,000 and k 67 has 1000. From k 3 on most
        // documents take several parts, and the kill can fall between them.
        std::string doc =
            "{\"n\":" + std::to_string(round * 1000 + k) + ",\"pad\":\"" + std::string(k * 3000 % 200000, 'y') + "\"}";
        Json b = Json::parse(get(port, "/recovery/begin", {"Content-Type: application/json"}, "POST",
                                 Json{{"id", id}, {"pics", {"q"}}, {"info", {{"name", "R"}}}}.dump())
                                 .body,
                             nullptr, false);
        // The writer ends here once the killed program no longer answers properly. is_object comes
        // first because value() throws on other types, and an exception leaving a thread would end
        // the whole test binary.
        if (!b.is_object() || b.value("ok", false) != true) return;
        const std::string t = b["t"];
        get(port, "/recovery/pic?id=" + id + "&t=" + t + "&pic=q", {"Content-Type: image/png"}, "POST", "QQ");
        for (std::size_t a = 0; a < doc.size(); a += 7000)
          get(port, "/recovery/part?id=" + id + "&t=" + t, {}, "POST", doc.substr(a, 7000));
        get(port, "/recovery/end?id=" + id + "&t=" + t, {}, "POST", "");
      }
      (void)r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(rnd)));
    r.kill9();
    // The kill comes first so that it hits a writer at work. The join must come before the
    // assertions below: returning from the test with the thread still joinable would terminate the
    // process, and the thread uses stop by reference.
    stop = true;
    writer.join();
    r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
    ASSERT_TRUE(r.logHas("Recovery: R opens again (" + id + ").", 10)) << "round " << round << "\n" << r.log();
    EXPECT_EQ(r.log().find("could not be read"), std::string::npos) << "round " << round;
    Json d = r.getJ("/doc?id=" + id);
    std::string text = d.value("text", "");
    // The first copy is still a right answer if no later writing was sealed. What must not appear
    // is part of a document.
    ASSERT_TRUE(text == "{\"n\":0}" || whole(text)) << "round " << round << ": " << text.substr(0, 80);
  }
}

TEST(Recovery, ACrashedPageComesBackFromItsCopy) {
  RecRun r;
  r.start();
  const std::string id = r.newDoc();
  ASSERT_TRUE(r.logHas("page doc {\"name\":\"Untitled-1\",\"recovered\":false,\"why\":\"\"}"));
  auto webKids = [&] { return webProcesses(r.child.pid); };

  // Without a copy the page reloads with the document it had.
  std::vector<int> kids = webKids();
  ASSERT_EQ(kids.size(), 1u);
  ::kill(kids[0], SIGKILL);
  EXPECT_TRUE(r.logHas("A drawing window's page stopped - reloading it."));
  EXPECT_TRUE(until(
      [&] {
        std::string l = r.log();
        std::size_t first = l.find("page doc {\"name\":\"Untitled-1\"");
        return first != std::string::npos &&
               l.find("page doc {\"name\":\"Untitled-1\"", first + 1) != std::string::npos;
      },
      30))
      << r.log();
  EXPECT_EQ(windowsOf(r.child.pid, "Untitled-1").size(), 1u);

  // With one, the page gets the copy, and the window says so.
  ASSERT_EQ(r.writeCopy(id, {{"name", "Poster"}}, {"{\"k\":2}"})["ok"], true);
  // The killed process is replaced by a new one with another pid, so the list is taken afresh
  // before the second kill.
  ASSERT_TRUE(until([&] { return webKids().size() == 1; }, 20));
  ::kill(webKids()[0], SIGKILL);
  EXPECT_TRUE(r.logHas("Recovery: the page of " + id + " stopped - it comes back from its copy."));
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "Poster \\(Recovered\\)").size() == 1; }, 20));
  // "why" is "page" when a crashed page brought the copy back; after a new launch it is empty.
  EXPECT_TRUE(r.logHas("page doc {\"name\":\"Poster\",\"recovered\":true,\"why\":\"page\"}"));
  Json d = r.getJ("/doc?id=" + id);
  EXPECT_EQ(d["recovered"]["why"], "page");
  EXPECT_EQ(d["text"], "{\"k\":2}");
}

TEST(Recovery, SigtermKeepsTheCopiesOfUnsavedDocumentsOnly) {
  RecRun r;
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << R"([{"type":"dirty","on":true}])";
  r.start();
  const std::string dirty = r.newDoc();
  // The first page must have taken its steps before the file is emptied, or it would not be marked
  // unsaved. The star in the title shows that it has.
  ASSERT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-1").size() == 1; }, 30));
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << "[]";
  const std::string clean = r.newDoc(2);
  ASSERT_TRUE(r.logHas("page loaded /web/doc.html?id=" + clean));
  ASSERT_EQ(r.writeCopy(dirty, {{"name", "D"}}, {"{}"})["ok"], true);
  ASSERT_EQ(r.writeCopy(clean, {{"name", "C"}}, {"{}"})["ok"], true);
  ::kill(r.child.pid, SIGTERM);
  ASSERT_TRUE(wait(r.child, 15));
  EXPECT_EQ(r.child.exitCode, 0);
  // Both documents had a complete copy, so what decides is whether the document was unsaved when
  // the signal came.
  EXPECT_TRUE(fs::exists(r.rec + "/" + dirty + "/drawing.json"));
  EXPECT_FALSE(fs::exists(r.rec + "/" + clean));
}

namespace {
// A window manager on the test display, so windows close as a user closes
// them and keys reach the focused window.
struct WindowManager {
  Child wm;
  bool ok = false;
  WindowManager() {
    // Without either tool ok stays false, and the tests that need a window manager skip
    // themselves.
    if (sh("command -v openbox").empty() || sh("command -v wmctrl").empty()) return;
    wm = testing_support::start("/usr/bin/openbox", {"--sm-disable"}, {});
    // wmctrl -m prints something only once a window manager is running, so this waits for openbox
    // to be ready and not merely started.
    ok = until([] { return !sh("wmctrl -m").empty(); }, 10);
  }
  ~WindowManager() {
    if (wm.pid > 0) stop(wm);
  }
};

}  // namespace

TEST(Closing, UnsavedWindowsAskThroughTheirSheet) {
  // Declared before the RecRun, so it is destroyed after it: the program ends while its window
  // manager is still there.
  WindowManager wm;
  if (!wm.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  RecRun r;
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << R"([{"afterSave":"close"},{"type":"dirty","on":true}])";
  // Each document in a window of its own, closed by the window manager.
  fs::create_directories(r.tmp + "/config/norvanta");
  // Written before the start, so the program finds the setting when it launches.
  std::ofstream(r.tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", false}}.dump();
  r.start();
  std::vector<std::string> ids;
  for (int n = 1; n <= 3; ++n) {
    ids.push_back(r.newDoc(n));
    ASSERT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-" + std::to_string(n)).size() == 1; }, 30));
    ASSERT_EQ(r.writeCopy(ids.back(), {{"name", "U"}}, {"{}"})["ok"], true);
  }
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << "[]";
  const std::string clean = r.newDoc(4);
  ASSERT_TRUE(r.logHas("page loaded /web/doc.html?id=" + clean));

  // The title exactly, as the user's close button would.
  auto closeByWM = [&](const std::string& title) { sh("wmctrl -F -c '" + title + "'"); };

  // The sheet naming the document, typographic quotes and all.
  auto sheetFor = [&](const std::string& name) {
    const std::string title = "Do you want to save the changes you made to \u201C" + name + "\u201D?";
    std::vector<std::string> s;
    until([&] { return (s = managed(title)).size() == 1; }, 10);
    // xdotool sends keys to the focused window, so the sheet is brought forward and given a moment
    // to take the focus. If no sheet appeared, the list comes back without a single match and the
    // caller's assertion reports it.
    if (s.size() == 1) sh("wmctrl -i -a " + s[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return s;
  };

  auto gone = [&](const std::string& id) {
    return r.getJ("/doc?id=" + id) == Json{{"ok", false}, {"msg", "This drawing is no longer open."}} &&
           !fs::exists(r.rec + "/" + id);
  };

  // "d" alone: Don't Save, with no call to the page; Ctrl+Shift+D: nothing.
  closeByWM("*Untitled-1");
  ASSERT_EQ(sheetFor("Untitled-1").size(), 1u);
  sh("xdotool key --clearmodifiers ctrl+shift+d");
  // The key should have no effect, so there is nothing to wait for; the pause gives a wrong
  // reaction time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(windowsOf(r.child.pid, "\\*Untitled-1").size(), 1u);
  EXPECT_EQ(sheetFor("Untitled-1").size(), 1u);
  sh("xdotool key --clearmodifiers d");
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-1").empty(); }, 10));
  EXPECT_TRUE(until([&] { return gone(ids[0]); }, 10));

  // Ctrl+D alone: Don't Save too.
  closeByWM("*Untitled-2");
  ASSERT_EQ(sheetFor("Untitled-2").size(), 1u);
  sh("xdotool key --clearmodifiers ctrl+d");
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-2").empty(); }, 10));
  EXPECT_TRUE(until([&] { return gone(ids[1]); }, 10));
  // Has to be checked before the Return case below, which writes this very line to the log.
  EXPECT_EQ(r.log().find("page saveThenClose"), std::string::npos);

  // Return: Save, the default; the page saves, then closes its window.
  closeByWM("*Untitled-3");
  ASSERT_EQ(sheetFor("Untitled-3").size(), 1u);
  sh("xdotool key --clearmodifiers Return");
  EXPECT_TRUE(r.logHas("page saveThenClose false"));
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-3").empty(); }, 10));
  EXPECT_TRUE(until([&] { return gone(ids[2]); }, 10));

  // A clean window closes at once; as the last one it brings the start window.
  closeByWM("Untitled-4");
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "Untitled-4").empty(); }, 10));
  EXPECT_TRUE(windowsOf(r.child.pid, "Do you want.*").empty());
  EXPECT_TRUE(until([&] { return managed("NORVANTA").size() == 1; }, 10)) << sh("wmctrl -l");
}

TEST(Recovery, NothingToReopenAlertsThenShowsTheStartWindow) {
  WindowManager wm;
  if (!wm.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  RecRun r;
  const std::string C = "0C000000-0000-4000-8000-000000000003";
  put(r.rec + "/" + C + "/drawing.json", sealed({{"name", "Gamma"}}, "{\"c\":3}", 6));  // one short
  r.start();
  EXPECT_TRUE(r.logHas("Recovery: " + C + " could not be read - set aside in " + r.rec + "/Damaged."));
  std::vector<std::string> alert;
  ASSERT_TRUE(until([&] { return (alert = managed("NORVANTA")).size() == 1; }, 20));
  // The alert and the start window have the same title. The window type tells that this one is the
  // dialog, and further down a different window id tells that the start window has replaced it.
  EXPECT_NE(sh("xprop -id " + alert[0] + " _NET_WM_WINDOW_TYPE").find("DIALOG"), std::string::npos);
  sh("wmctrl -i -a " + alert[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sh("xdotool key --clearmodifiers Return");
  std::vector<std::string> start;
  EXPECT_TRUE(until([&] { return (start = managed("NORVANTA")).size() == 1 && start[0] != alert[0]; }, 20));
  EXPECT_TRUE(fs::exists(r.rec + "/Damaged/" + C));
}

TEST(Recovery, APageThatKeepsStoppingWaitsLongerEachTime) {
  RecRun r;
  r.start();
  r.newDoc();
  ASSERT_TRUE(r.logHas("page doc {"));
  // Each quick end after a reload waits twice as long: none, 1 s, 2 s.
  const double least[] = {0, 0.9, 1.9};
  for (int round = 0; round < 3; ++round) {
    std::vector<int> kids;
    ASSERT_TRUE(until([&] { return (kids = webProcesses(r.child.pid)).size() == 1; }, 20));
    // Counted before the kill, so the wait below ends on a new load and not on one already in the
    // log.
    const std::size_t loads = count(r.log(), "page doc {");
    auto killed = std::chrono::steady_clock::now();
    ::kill(kids[0], SIGKILL);
    ASSERT_TRUE(until([&] { return count(r.log(), "page doc {") > loads; }, 30)) << "round " << round;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    // The lower bounds leave a tenth of a second for inexact timing. In the last round the page
    // must be back no sooner than 1.9 s and before 9.9 s.
    EXPECT_GE(took, least[round]) << "round " << round;
    EXPECT_LT(took, least[round] + 8) << "round " << round;
  }
  EXPECT_EQ(count(r.log(), "A drawing window's page stopped - reloading it."), 3u);
}

// The save question belongs to the window it asks about, tabbed or not: the
// window manager sees it as a modal dialog transient for that window.
TEST(Closing, TheSaveQuestionIsTransientForItsWindow) {
  WindowManager wm;
  if (!wm.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  // Each turn has a RecRun of its own, because the setting is written before the program starts.
  for (bool tabs : {true, false}) {
    SCOPED_TRACE(tabs ? "tabbed" : "single");
    RecRun r;
    std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << R"([{"type":"dirty","on":true}])";
    fs::create_directories(r.tmp + "/config/norvanta");
    std::ofstream(r.tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", tabs}}.dump();
    r.start();
    const int docs = tabs ? 2 : 1;
    for (int n = 1; n <= docs; ++n) ASSERT_FALSE(r.newDoc(n).empty());
    if (tabs) {
      ASSERT_TRUE(r.logHas("Opened Untitled-2 as a tab (2 tabs in its window)."));
    }
    // The window the user closes: with tabs the group's, showing the last.
    const std::string title = "*Untitled-" + std::to_string(docs);
    std::vector<std::string> w;
    ASSERT_TRUE(until([&] { return (w = managed(title)).size() == 1; }, 30)) << sh("wmctrl -l");
    sh("wmctrl -i -c " + w[0]);
    std::vector<std::string> q;
    ASSERT_TRUE(until(
        [&] {
          // With two unsaved tabs the question may name either one first. Each call overwrites q,
          // so q holds the sheet that matched.
          return (q = managed("Do you want to save the changes you made to \u201CUntitled-1\u201D?")).size() == 1 ||
                 (q = managed("Do you want to save the changes you made to \u201CUntitled-2\u201D?")).size() == 1;
        },
        20))
        << sh("wmctrl -l");
    std::smatch m;
    const std::string transient = sh("xprop -id " + q[0] + " WM_TRANSIENT_FOR");
    ASSERT_TRUE(std::regex_search(transient, m, std::regex("window id # (0x[0-9a-fA-F]+)"))) << transient;
    // The tools may print the same window id with different zero padding, such as 0x01a00003 and
    // 0x1a00003, so the ids are compared as numbers.
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), std::stoul(w[0], nullptr, 16));
    EXPECT_NE(sh("xprop -id " + q[0] + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);
  }
}
