// The font service over loopback against the outside tools doing the same
// work: fc-list for the family list, hb-shape and hb-view for shaping and
// outlines. Prints medians and ratios.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/json.h"
#include "tests/support/http_client.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. An even count gives the upper of the two middle values: of four, the third.
// No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double timeOnce(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return ms(Clock::now() - t0);
}

double medianOf(int n, const std::function<void()>& fn) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(timeOnce(fn));
  return median(v);
}

// The command goes through a shell, so a timed call includes starting the shell and the tool. A
// failure is only printed; its time still counts.
void runQuiet(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long statusKb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The prefix must end in a colon, so a longer field name does not match. atol skips the blanks
  // and stops at the unit: "VmRSS:   1234 kB" gives 1234.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  // Also the answer when the process is gone and its status cannot be read.
  return 0;
}

// The font service in a process of its own, so that its memory holds no
// copy of what the client reads. It ends when the pipe to it closes.
struct Server {
  // hold is the write end of a pipe that carries no data; keeping it open is what keeps the child
  // running.
  int pid = -1, port = 0, hold = -1;
  Server() {
    int portPipe[2], holdPipe[2];
    if (::pipe(portPipe) || ::pipe(holdPipe)) std::abort();
    // The fork comes before the server starts: a fork copies only the calling thread, so threads
    // started earlier would be missing in the child.
    pid = ::fork();
    if (pid == 0) {
      ::close(portPipe[0]);
      ::close(holdPipe[1]);
      int p = startTestServer();
      if (::write(portPipe[1], &p, sizeof p) != sizeof p) ::_exit(1);
      char c;
      // Blocks until end of file, which comes once no write end is open. The child therefore had
      // to close its own copy of that end above, or it would wait for itself.
      while (::read(holdPipe[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(holdPipe[0]);
    hold = holdPipe[1];
    // Waits until the child has started its server and written the port. With the parent's write
    // end closed, a child that dies first gives a short read and an abort, not a hang.
    if (::read(portPipe[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(portPipe[0]);
  }
  // The pipe must close before the wait, as the child ends only on that close; the other order
  // would never return.
  ~Server() {
    ::close(hold);
    ::waitpid(pid, nullptr, 0);
  }
};

// The first number of /proc/loadavg is the average over one minute; 0 if it cannot be read.
double load1() {
  std::ifstream in("/proc/loadavg");
  double l = 0;
  in >> l;
  return l;
}

// Makes one shell word. Inside single quotes only the quote itself is special, so it closes, adds
// an escaped quote and opens again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Results by name. The names are plain strings shared with main, where a misspelt one would read
// as 0 instead of failing.
struct Round {
  std::map<std::string, double> v;
};

// One round on a fresh server process: each measurement of ours next to
// the outside tool's.
Round round() {
  Round out;
  auto& v = out.v;
  Server server;
  int port = server.port;
  // Taken before the first request, so it shows the server at rest.
  long idle = statusKb(server.pid, "VmRSS");
  auto post = [&](const std::string& path, const Json& body) { return get(port, path, {}, "POST", body.dump()); };

  // Must stay the first request to this process: any earlier one could warm what the cold figure
  // is meant to include.
  v["fonts cold"] = timeOnce([&] { get(port, "/fonts"); });
  v["fc-list"] = medianOf(3, [] { runQuiet("fc-list : family style postscriptname file"); });
  v["fonts warm"] = medianOf(50, [&] { get(port, "/fonts"); });

  // Asks the server which file holds a PostScript name, so that the hb tools are given that same
  // file.
  auto pathOf = [&](const std::string& ps) {
    return Json::parse(post("/fontinfo", {{"ps", {ps}}}).body)["fonts"][0].value("path", std::string());
  };
  std::string latin = "The quick brown fox jumps over the lazy dog while typesetting";  // 60 characters
  std::string arabic =
      "\xd9\x81\xd9\x8a \xd8\xa7\xd9\x84\xd8\xa8\xd8\xaf\xd8\xa7\xd9\x8a\xd8\xa9 \xd9\x83\xd8\xa7\xd9\x86 "
      "\xd8\xa7\xd9\x84\xd9\x83\xd9\x84\xd9\x85\xd8\xa9 \xd9\x88\xd8\xa7\xd9\x84\xd9\x83\xd9\x84\xd9\x85\xd8\xa9 "
      "\xd9\x83\xd8\xa7\xd9\x86\xd8\xaa \xd8\xb9\xd9\x86\xd8\xaf";  // 40 characters
  struct Line {
    const char* name;
    std::string ps, text;
  } lines[] = {{"Latin", "DejaVuSans", latin}, {"Arabic", "Amiri-Regular", arabic}};
  for (auto& l : lines) {
    Json body = {{"s", l.text}, {"ps", l.ps}, {"size", 24}};
    // One untimed request first, so the hundred that follow measure the warm path.
    post("/shape", body);
    v[std::string("shape ") + l.name] = medianOf(100, [&] { post("/shape", body); });
    std::string file = pathOf(l.ps);
    // One sample covers both tools, shaping and then drawing, and so two process starts.
    v[std::string("hb ") + l.name] = medianOf(5, [&] {
      runQuiet("hb-shape " + quote(file) + " " + quote(l.text));
      runQuiet("hb-view --output-format=svg -o /dev/null " + quote(file) + " " + quote(l.text));
    });
  }
  // One item of three lines: the whole text, its first 30 characters and the rest. hb-view below
  // draws only the whole text once.
  Json items = {
      {"items", {{{"lines", {latin, latin.substr(0, 30), latin.substr(30)}}, {"ps", "DejaVuSans"}, {"size", 24}}}}};
  post("/outline", items);
  v["outline"] = medianOf(30, [&] { post("/outline", items); });
  std::string dv = pathOf("DejaVuSans");
  v["hb-view"] =
      medianOf(5, [&] { runQuiet("hb-view --output-format=svg -o /dev/null " + quote(dv) + " " + quote(latin)); });
  // The first call is timed too, but a single slow run among five does not move the median.
  v["glyphalts"] = medianOf(5, [&] { post("/glyphalts", {{"family", "Amiri"}, {"ch", "\xd8\xa8"}}); });
  v["fontglyphs"] = medianOf(5, [&] { post("/fontglyphs", {{"ps", "DejaVuSans"}}); });

  // Files of 20 families: the server's peak memory above what it held
  // before, against their size. Writing 5 to clear_refs starts the peak
  // anew.
  Json fams = Json::parse(get(port, "/fonts").body)["families"];
  // Read after the requests above, so what they left in memory is not charged to the font files.
  long before = statusKb(server.pid, "VmRSS");
  // The temporary stream is closed at the end of this statement, so the 5 reaches the kernel
  // before the first file is asked for.
  std::ofstream(("/proc/" + std::to_string(server.pid) + "/clear_refs").c_str()) << "5";
  double bytes = 0, largest = 0;
  int served = 0;
  for (auto& f : fams) {
    // Counts files that were served, not families tried; a reply other than 200 is skipped and the
    // next family takes its place.
    if (served == 20) break;
    std::string ps = f["faces"][0]["ps"];
    Reply r = get(port, "/font/" + ps);
    if (r.status != 200) continue;
    bytes += double(r.body.size());
    largest = std::max(largest, double(r.body.size()));
    ++served;
  }
  long peak = statusKb(server.pid, "VmHWM"), after = statusKb(server.pid, "VmRSS");
  v["files MiB"] = bytes / 1048576;
  v["largest MiB"] = largest / 1048576;
  v["idle MiB"] = idle / 1024.0;
  // Status values are in KiB: 40960 before and a peak of 61440 give 20.0 MiB. The kept figure can
  // fall below zero if the server gives memory back.
  v["peak above MiB"] = (peak - before) / 1024.0;
  v["kept above MiB"] = (after - before) / 1024.0;
  v["load"] = load1();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one round; no argument means three.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<Round> all;
  for (int i = 0; i < rounds; ++i) all.push_back(round());
  // Each name gets its own median over the rounds, so a printed ratio divides two medians that may
  // come from different rounds.
  auto med = [&](const std::string& k) {
    std::vector<double> xs;
    for (auto& r : all) xs.push_back(r.v[k]);
    return median(xs);
  };
  std::printf("%d rounds, each on a fresh server process; medians; load average %.1f\n", rounds, med("load"));
  // This ratio is ours over the tool's, so below 1 means the server is quicker; the shape and
  // outline factors below are the other way round.
  std::printf("GET /fonts cold %.1f ms, fc-list %.1f ms (ratio %.2f); warm %.3f ms\n", med("fonts cold"),
              med("fc-list"), med("fonts cold") / med("fc-list"), med("fonts warm"));
  for (const char* l : {"Latin", "Arabic"})
    std::printf("POST /shape %s warm %.3f ms; hb-shape + hb-view %.1f ms (%.0fx)\n", l, med(std::string("shape ") + l),
                med(std::string("hb ") + l), med(std::string("hb ") + l) / med(std::string("shape ") + l));
  std::printf("POST /outline three lines %.2f ms; hb-view of one line %.1f ms (%.1fx)\n", med("outline"),
              med("hb-view"), med("hb-view") / med("outline"));
  std::printf("POST /glyphalts Amiri %.1f ms (bound 100); POST /fontglyphs DejaVu Sans %.1f ms (bound 20)\n",
              med("glyphalts"), med("fontglyphs"));
  // The ratios divide by the size of all the files together: 20 MiB of peak for 40 MiB of files
  // prints 0.50.
  std::printf(
      "20 families' files: %.1f MiB (largest %.1f); server idle %.1f MiB; its peak %.1f MiB above what it held "
      "before (ratio %.2f), %.1f MiB kept (ratio %.2f)\n",
      med("files MiB"), med("largest MiB"), med("idle MiB"), med("peak above MiB"),
      med("peak above MiB") / med("files MiB"), med("kept above MiB"), med("kept above MiB") / med("files MiB"));
  return 0;
}
