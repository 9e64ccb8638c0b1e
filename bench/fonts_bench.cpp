// The font service over loopback against the outside tools doing the same
// work: fc-list for the family list, hb-shape and hb-view for shaping and
// outlines. Prints medians and ratios.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

void runQuiet(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

long rssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * 4;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main() {
  int port = startTestServer();
  long idle = peakKb();
  auto post = [&](const std::string& path, const Json& body) { return get(port, path, {}, "POST", body.dump()); };

  double cold = timeOnce([&] { get(port, "/fonts"); });
  double fc = medianOf(3, [] { runQuiet("fc-list : family style postscriptname file"); });
  double warm = medianOf(50, [&] { get(port, "/fonts"); });
  std::printf("GET /fonts cold %.1f ms, fc-list %.1f ms (ratio %.2f); warm %.3f ms\n", cold, fc, cold / fc, warm);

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
    post("/shape", body);
    double ours = medianOf(100, [&] { post("/shape", body); });
    std::string file = pathOf(l.ps);
    double tools = medianOf(5, [&] {
      runQuiet("hb-shape " + quote(file) + " " + quote(l.text));
      runQuiet("hb-view --output-format=svg -o /dev/null " + quote(file) + " " + quote(l.text));
    });
    std::printf("POST /shape %s warm %.3f ms; hb-shape + hb-view %.1f ms (%.0fx)\n", l.name, ours, tools, tools / ours);
  }
  Json items = {
      {"items", {{{"lines", {latin, latin.substr(0, 30), latin.substr(30)}}, {"ps", "DejaVuSans"}, {"size", 24}}}}};
  post("/outline", items);
  double outline = medianOf(30, [&] { post("/outline", items); });
  std::string dv = pathOf("DejaVuSans");
  double view =
      medianOf(5, [&] { runQuiet("hb-view --output-format=svg -o /dev/null " + quote(dv) + " " + quote(latin)); });
  std::printf("POST /outline three lines %.2f ms; hb-view of one line %.1f ms (%.1fx)\n", outline, view,
              view / outline);

  double alts = medianOf(5, [&] { post("/glyphalts", {{"family", "Amiri"}, {"ch", "\xd8\xa8"}}); });
  double glyphs = medianOf(5, [&] { post("/fontglyphs", {{"ps", "DejaVuSans"}}); });
  std::printf("POST /glyphalts Amiri %.1f ms (bound 100); POST /fontglyphs DejaVu Sans %.1f ms (bound 20)\n", alts,
              glyphs);

  // Files of 20 families: peak memory above idle against their size.
  Json fams = Json::parse(get(port, "/fonts").body)["families"];
  long before = peakKb(), rssBefore = rssKb();
  double bytes = 0;
  int served = 0;
  for (auto& f : fams) {
    if (served == 20) break;
    std::string ps = f["faces"][0]["ps"];
    Reply r = get(port, "/font/" + ps);
    if (r.status != 200) continue;
    bytes += double(r.body.size());
    ++served;
  }
  long after = peakKb(), rssAfter = rssKb();
  std::printf("%d families' files: %.1f MiB; peak memory %.1f MiB above idle (%.1f before serving) (ratio %.2f)\n",
              served, bytes / 1048576, (after - idle) / 1024.0, (before - idle) / 1024.0,
              (after - before) * 1024.0 / std::max(1.0, bytes));
  std::printf("resident memory grew %.1f MiB while serving them (ratio %.2f)\n", (rssAfter - rssBefore) / 1024.0,
              (rssAfter - rssBefore) * 1024.0 / std::max(1.0, bytes));
  return 0;
}
