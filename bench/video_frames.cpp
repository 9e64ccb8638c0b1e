// Composes every frame of a film made of PNG pages into BGRA, without
// encoding: the work a movie writer asks of the composer. Process start,
// reading and decoding the pages are included, as they are for ffmpeg.
//
//   bench_video_frames [--one-core] TRANSITION SECONDS PAGE.png...
//   bench_video_frames --per-step PAGE.png PAGE.png [DIR]
//
// --one-core composes frame after frame on this thread only. --per-step
// prints the one-core milliseconds per 1080p frame of every transition and
// build; with DIR it also writes every sixth frame there as raw BGRA
// (NAME-FRAME.bgra), to compare the output of two builds. BENCH_ONLY=a,b
// limits it to those steps (builds as build-NAME); BENCH_FRAMES=1 prints
// the CPU milliseconds of every transition frame.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "video/film.h"
#include "video/frames.h"

namespace {
std::string readAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
double cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
bool wanted(const char* name) {
  const char* only = std::getenv("BENCH_ONLY");
  if (!only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void dump(const char* dir, const char* name, long long e, const std::vector<uint8_t>& px) {
  if (!dir || e % 6) return;
  std::ofstream(std::string(dir) + "/" + name + "-" + std::to_string(e) + ".bgra", std::ios::binary)
      .write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
}

int perStep(const std::string& a, const std::string& b, const char* dir) {
  const char* names[] = {"fade", "slide", "whip", "push", "zoomthrough", "blur", "wipe", "circle", "dip", "zoom",
                         "pagecurl", "bars", "copymachine", "flash"};
  std::vector<uint8_t> px(1920 * 1080 * 4);
  for (const char* name : names) {
    if (!wanted(name)) continue;
    video::Made m = video::film({a, b}, {{"transition", name}, {"durs", {1, 1}}});
    m.scenes[0].load(m.F->W, m.F->H);
    m.scenes[1].load(m.F->W, m.F->H);
    const long long from = m.scenes[0].nf - m.scenes[0].tout;
    double t0 = now(), c0 = cpu();
    double wasted = 0;
    for (long long e = from; e < m.scenes[0].nf; ++e) {
      double q0 = cpu();
      video::frame(*m.F, m.scenes, 0, e).cropped(m.F->ext).over(m.F->bg).renderInto(m.F->space(), px.data(), 1920 * 4);
      if (std::getenv("BENCH_FRAMES")) std::printf("  %lld %.1f\n", e, (cpu() - q0) * 1000);
      double t1 = now();
      dump(dir, name, e, px);
      wasted += now() - t1;
    }
    t0 += wasted, c0 += wasted;
    std::printf("transition %-12s %6.1f ms per frame (%.1f ms cpu)\n", name, (now() - t0) * 1000 / double(m.scenes[0].tout),
                (cpu() - c0) * 1000 / double(m.scenes[0].tout));
  }
  // Builds: eight half-page layers of the page entering and leaving.
  const char* kinds[] = {"fadeup", "scale", "slide", "blur", "reveal"};
  app::Json layers = app::Json::array();
  const std::string b64 = [&] {
    std::string out;
    static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < b.size(); i += 3) {
      uint32_t v = uint8_t(b[i]) << 16 | (i + 1 < b.size() ? uint8_t(b[i + 1]) << 8 : 0) | (i + 2 < b.size() ? uint8_t(b[i + 2]) : 0);
      out += T[v >> 18 & 63], out += T[v >> 12 & 63];
      out += i + 1 < b.size() ? T[v >> 6 & 63] : '=';
      out += i + 2 < b.size() ? T[v & 63] : '=';
    }
    return out;
  }();
  for (int i = 0; i < 8; ++i)
    layers.push_back({{"png", b64}, {"x", (i % 4) * 480}, {"y", (i / 4) * 540}, {"w", 480}, {"h", 540}, {"b", i}});
  for (const char* kind : kinds) {
    if (!wanted((std::string("build-") + kind).c_str())) continue;
    video::Made m = video::film({a, a}, {{"build", kind}, {"exit", true}, {"durs", {4, 1}},
                                         {"scenes", {{{"layers", layers}}}}});
    m.scenes[0].load(m.F->W, m.F->H);
    m.scenes[1].load(m.F->W, m.F->H);
    const long long n = m.scenes[0].nf - m.scenes[0].tout;
    double t0 = now(), c0 = cpu();
    double wasted = 0;
    for (long long e = 0; e < n; ++e) {
      video::frame(*m.F, m.scenes, 0, e).cropped(m.F->ext).over(m.F->bg).renderInto(m.F->space(), px.data(), 1920 * 4);
      double t1 = now();
      dump(dir, (std::string("build-") + kind).c_str(), e, px);
      wasted += now() - t1;
    }
    t0 += wasted, c0 += wasted;
    std::printf("build      %-12s %6.1f ms per frame (%.1f ms cpu)\n", kind, (now() - t0) * 1000 / double(n),
                (cpu() - c0) * 1000 / double(n));
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if ((argc == 4 || argc == 5) && !std::strcmp(argv[1], "--per-step"))
    return perStep(readAll(argv[2]), readAll(argv[3]), argc == 5 ? argv[4] : nullptr);
  bool one = false;
  if (at < argc && !std::strcmp(argv[at], "--one-core")) one = true, ++at;
  if (argc - at < 3) {
    std::fprintf(stderr, "usage: bench_video_frames [--one-core] TRANSITION SECONDS PAGE.png...\n");
    return 2;
  }
  const std::string transition = argv[at++];
  const double secs = std::atof(argv[at++]);
  std::vector<std::string> pages;
  app::Json durs = app::Json::array();
  for (; at < argc; ++at) pages.push_back(readAll(argv[at])), durs.push_back(secs);
  video::Made m = video::film(pages, {{"transition", transition}, {"durs", durs}});
  const double t0 = now();
  long long frames = 0;
  unsigned sum = 0;
  if (one) {
    std::vector<uint8_t> px(std::size_t(m.w) * m.h * 4);
    for (std::size_t i = 0; i < m.scenes.size(); ++i) {
      m.scenes[i].load(m.F->W, m.F->H);
      if (i + 1 < m.scenes.size()) m.scenes[i + 1].load(m.F->W, m.F->H);
      for (long long e = 0; e < m.scenes[i].nf; ++e, ++frames) {
        video::frame(*m.F, m.scenes, i, e).cropped(m.F->ext).over(m.F->bg).renderInto(m.F->space(), px.data(), m.w * 4);
        sum += px[px.size() / 2];
      }
      m.scenes[i].unload();
    }
  } else {
    video::FrameSource src(*m.F, m.scenes);
    std::vector<uint8_t> px;
    while (src.next(px)) ++frames, sum += px[px.size() / 2];
  }
  const double dt = now() - t0;
  std::printf("%lld frames in %.2f s (%.2f ms per frame) [%u]\n", frames, dt, dt * 1000 / double(frames), sum & 1);
  return 0;
}
