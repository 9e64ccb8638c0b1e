// psd_layers FILE [--side N] [--fast] [--out DIR]
// psd_layers FILE --page OUT.png [--side N] [--shown JSON] [--layers]
// psd_layers FILE --toggle [--side N]
// psd_layers MASK.png --edt | --blur SIZE
// Reads a Photoshop document and prints one JSON report of its structure.
// With --page it renders the flattened picture as the program does (--layers
// composites the layers even when the stored merged image could serve),
// writes it as PNG and prints the rendering's note.
// --toggle previews the file three times with one kept cache, as a held
// document does: as saved, with its top layer hidden, then with the next
// one hidden instead; and prints the three times.
// --edt and --blur run the distance transform or the blur of layer effects
// over a picture's alpha (or grey, without alpha) and print the time.
// Without --out it decodes every layer, mask and the composite band by band
// and writes nothing (the benchmark); with it, merged.png, layer-<i>.png and
// mask-<i>.png go into DIR.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/pictures/codecs.h"
#include "psd/content.h"
#include "psd/fx.h"
#include "psd/planes.h"
#include "psd/render.h"

using nlohmann::json;

namespace {

json maskJSON(const psd::Mask& m) {
  return {{"t", m.t},     {"l", m.l},     {"b", m.b},         {"r", m.r},
          {"def", m.def}, {"off", m.off}, {"drawn", m.drawn}, {"density", m.density}};
}

json layerJSON(const psd::Layer& ly) {
  json j = {{"i", ly.i},
            {"id", ly.id},
            {"key", ly.key()},
            {"name", ly.name},
            {"t", ly.t},
            {"l", ly.l},
            {"b", ly.b},
            {"r", ly.r},
            {"blend", ly.blend},
            {"opacity", ly.opacity},
            {"fill", ly.fill},
            {"clip", ly.clip},
            {"hidden", ly.hidden},
            {"section", ly.section},
            {"vdensity", ly.vdensity},
            {"kind", ly.kind},
            {"fx", ly.fx},
            {"adjKey", ly.adjKey},
            {"adjAt", ly.adjAt},
            {"adjLen", ly.adjLen},
            {"effects", ly.effects.has_value()}};
  j["chans"] = json::array();
  for (const auto& c : ly.chans) j["chans"].push_back({{"id", c.id}, {"off", c.off}, {"len", c.len}});
  j["secBlend"] = ly.secBlend ? json(*ly.secBlend) : json();
  j["mask"] = ly.mask ? maskJSON(*ly.mask) : json();
  j["real"] = ly.real ? maskJSON(*ly.real) : json();
  if (ly.vmask) {
    json subs = json::array();
    for (const auto& s : ly.vmask->subs) {
      json pts = json::array();
      for (const auto& [x, y] : s.pts) pts.push_back({x, y});
      subs.push_back({{"closed", s.closed}, {"op", s.op}, {"pts", pts}});
    }
    j["vmask"] = {{"subs", subs}, {"invert", ly.vmask->invert}, {"off", ly.vmask->off}, {"all", ly.vmask->all}};
  } else {
    j["vmask"] = json();
  }
  j["adj"] = ly.adj ? json(*ly.adj) : json();
  j["solid"] = ly.solid ? json(*ly.solid) : json();
  j["fillKind"] = ly.fillKind ? json(*ly.fillKind) : json();
  if (ly.stroke) {
    const psd::Stroke& st = *ly.stroke;
    j["stroke"] = {{"on", st.on},
                   {"fill", st.fill},
                   {"width", st.width},
                   {"align", static_cast<int>(st.align)},
                   {"cap", static_cast<int>(st.cap)},
                   {"join", static_cast<int>(st.join)},
                   {"miterLimit", st.miterLimit},
                   {"dashes", st.dashes},
                   {"dashOffset", st.dashOffset},
                   {"colour", st.colour ? json(*st.colour) : json()},
                   {"opacity", st.opacity},
                   {"mode", st.mode}};
  }
  json comps = json::object();
  for (const auto& [id, on] : ly.comps) comps[std::to_string(id)] = on;
  j["comps"] = comps;
  return j;
}

json treeJSON(const std::vector<std::shared_ptr<psd::Layer>>& list) {
  json a = json::array();
  for (const auto& ly : list) a.push_back({{"key", ly->key()}, {"kids", treeJSON(ly->kids)}});
  return a;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Planes of a band placed into a full-width RGBA picture.
void place(const psd::Planes& pl, const psd::Doc& d, const psd::Space* sp, std::vector<uint8_t>& out, int W2) {
  std::vector<uint8_t> tmp(static_cast<std::size_t>(std::max(pl.w * pl.h, 1)) * 4);
  psd::emit(pl, d, sp, tmp.data());
  for (int i = 0; i < pl.h; ++i)
    std::memcpy(out.data() + (static_cast<std::size_t>(pl.y0 + i) * W2 + pl.x0) * 4,
                tmp.data() + static_cast<std::size_t>(i) * pl.w * 4, static_cast<std::size_t>(pl.w) * 4);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, outDir, pageOut, shownText;
  int64_t side = 0;
  bool fast = false, layers = false, toggle = false, edt = false;
  double blurSize = 0;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "--side" && k + 1 < argc) side = std::atoll(argv[++k]);
    else if (a == "--fast") fast = true;
    else if (a == "--out" && k + 1 < argc) outDir = argv[++k];
    else if (a == "--page" && k + 1 < argc) pageOut = argv[++k];
    else if (a == "--shown" && k + 1 < argc) shownText = argv[++k];
    else if (a == "--layers") layers = true;
    else if (a == "--toggle") toggle = true;
    else if (a == "--edt") edt = true;
    else if (a == "--blur" && k + 1 < argc) blurSize = std::atof(argv[++k]);
    else file = a;
  }
  if (file.empty()) {
    std::cerr << "usage: psd_layers FILE [--side N] [--fast] [--out DIR]\n";
    return 2;
  }
  if (edt || blurSize > 0) {
    // A binary PGM (P5, 8 bits), or any picture: its green, premultiplied.
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    std::string bytes(f ? static_cast<std::size_t>(std::max<std::streamoff>(f.tellg(), 0)) : 0, '\0');
    f.seekg(0);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(f.gcount(), 0)));
    int w = 0, h = 0;
    std::vector<float> m;
    // The distance transform reads the samples at least half as true or
    // not: straight from a PGM's bytes.
    std::vector<uint8_t> in;
    if (bytes.compare(0, 2, "P5") == 0) {
      // "P5", width, height, 255, one white space, then the samples.
      std::size_t at = 2;
      int most = 0;
      auto number = [&]() {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        long v = 0;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && v < 1000000)
          v = v * 10 + (bytes[at++] - '0');
        return static_cast<int>(v);
      };
      w = number(), h = number(), most = number();
      ++at;
      if (most != 255 || w <= 0 || h <= 0 || bytes.size() < at + static_cast<std::size_t>(w) * h) {
        std::cout << json{{"bad", "the mask cannot be read"}}.dump() << "\n";
        return 1;
      }
      const uint8_t* q = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
      if (edt) {
        in.resize(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = q[i] / 255.0f >= 0.5f;
      } else {
        m.resize(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = q[i] / 255.0f;
      }
    } else {
      auto dec = platform::Codecs::decode(bytes, {});
      if (!dec) {
        std::cout << json{{"bad", "the mask cannot be read"}}.dump() << "\n";
        return 1;
      }
      const auto& im = dec->image;
      w = im.width(), h = im.height();
      m.resize(static_cast<std::size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          m[static_cast<std::size_t>(y) * w + x] = im.data()[static_cast<std::size_t>(y) * im.stride() + x * 4 + 1] / 255.0f;
    }
    const auto t0 = std::chrono::steady_clock::now();
    double sum = 0;
    if (edt) {
      if (in.empty()) {
        in.resize(m.size());
        for (std::size_t i = 0; i < m.size(); ++i) in[i] = m[i] >= 0.5f;
      }
      for (float v : psd::edt(in, w, h)) sum += v;
    } else {
      for (float v : psd::blur(std::move(m), w, h, static_cast<float>(blurSize))) sum += v;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << json{{"w", w}, {"h", h}, {"ms", ms}, {"sum", sum}}.dump() << "\n";
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  // Band planes come and go by the tens of megabytes: kept in the heap
  // rather than mapped afresh, each new band costs a clear instead of page
  // faults.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  int fd = open(file.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::cout << json{{"bad", "the file cannot be read"}}.dump() << "\n";
    return 1;
  }
  const int64_t n = st.st_size;
  static const uint8_t empty = 0;
  const uint8_t* p = &empty;
  void* map = nullptr;
  if (n > 0) {
    map = mmap(nullptr, static_cast<std::size_t>(n), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      std::cout << json{{"bad", "the file cannot be read"}}.dump() << "\n";
      return 1;
    }
    p = static_cast<const uint8_t*>(map);
  }
  close(fd);

  if (toggle) {
    try {
      const psd::Doc d = psd::parse(p, n);
      psd::Keep keep;
      const int64_t px = side > 0 ? side : 800;
      auto timed = [&](const psd::Shown& shown) {
        const auto t0 = std::chrono::steady_clock::now();
        psd::picture(p, n, px, shown, &d, &keep, false, true);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      };
      // The file's own visibility (its merged image serves), then the top
      // layer hidden (every layer composited and kept), then the next one.
      const auto first = timed({});
      std::vector<std::string> keys;
      for (const auto& ly : d.flat)
        if (ly->kind != "end" && ly->kind != "group") keys.push_back(ly->key());
      const auto a = keys.empty() ? 0 : timed({{keys.back(), false}});
      const auto b = keys.size() < 2 ? 0 : timed({{keys[keys.size() - 2], false}});
      std::cout << json{{"first", first}, {"hideTop", a}, {"hideNext", b}, {"keepMB", keep.bytes >> 20}}.dump() << "\n";
    } catch (const psd::Bad& b) {
      std::cout << json{{"bad", b.msg}}.dump() << "\n";
      return 1;
    }
    return 0;
  }

  if (!pageOut.empty()) {
    const psd::Shown shown = psd::shown(json::parse(shownText.empty() ? "{}" : shownText, nullptr, false));
    try {
      const auto t0 = std::chrono::steady_clock::now();
      psd::Pic pic = psd::picture(p, n, side > 0 ? side : 1 << 30, shown, nullptr, nullptr, layers, fast);
      pic.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      auto png = psd::png(pic);
      if (!png || !writeFile(pageOut, *png)) {
        std::cout << json{{"bad", "its picture could not be written"}}.dump() << "\n";
        return 3;
      }
      std::cout << psd::note(pic, shown).dump() << "\n";
    } catch (const psd::Bad& b) {
      std::cout << json{{"bad", b.msg}}.dump() << "\n";
      return 1;
    }
    if (map) munmap(map, static_cast<std::size_t>(n));
    return 0;
  }

  psd::Doc d;
  try {
    d = psd::parse(p, n);
  } catch (const psd::Bad& b) {
    std::cout << json{{"bad", b.msg}}.dump() << "\n";
    return 1;
  }
  if (side == 0) side = std::max(d.W, d.H);
  const double s = std::min(1.0, static_cast<double>(std::max<int64_t>(side, 1)) / std::max(d.W, d.H));
  const int W2 = std::max(1, static_cast<int>(std::llround(d.W * s)));
  const int H2 = std::max(1, static_cast<int>(std::llround(d.H * s)));
  // Planes of each band come and go: freed ones are reused, as in a rendering.
  const psd::Reuse reuse;
  psd::Job job(d, p, psd::Grid(d.W, d.H, W2, H2, fast), [](const psd::Layer&) { return true; });
  try {
    psd::drawable(job);
  } catch (const psd::Bad& b) {
    std::cout << json{{"bad", b.msg}}.dump() << "\n";
    return 1;
  }
  const int band = std::min(H2, std::max(16, 4000000 / std::max(W2, 1)));
  const psd::SpacePtr sp = psd::space(d);
  const bool out = !outDir.empty();
  const std::size_t pictureBytes = static_cast<std::size_t>(W2) * H2 * 4;

  std::vector<uint8_t> pic;
  // The composite.
  if (out) pic.assign(pictureBytes, 0);
  for (int y0 = 0; y0 < H2; y0 += band) {
    const int y1 = std::min(H2, y0 + band);
    if (psd::Src* m = job.merged())
      if (auto pl = psd::pixels(*m, job, y0, y1); pl && out) place(*pl, d, sp.get(), pic, W2);
  }
  if (out && !writeFile(outDir + "/merged.png", platform::Codecs::pngRGBA(pic.data(), W2, H2, W2 * 4).value_or("")))
    return 3;
  // Every layer and its masks.
  for (const auto& ly : d.flat) {
    std::vector<uint8_t> mask;
    bool hasMask = false;
    if (out) pic.assign(pictureBytes, 0);
    for (int y0 = 0; y0 < H2; y0 += band) {
      const int y1 = std::min(H2, y0 + band);
      auto pl = psd::layerPixels(*ly, job, y0, y1);
      auto cov = psd::coverage(*ly, job, y0, y1);
      if (!out) continue;
      if (pl) place(*pl, d, sp.get(), pic, W2);
      if (cov) {
        if (!hasMask) mask.assign(pictureBytes, 0);
        hasMask = true;
        psd::Planes grey(cov->w, cov->h, 1, cov->x0, cov->y0);
        grey.c[0] = cov->a;
        std::fill(grey.a.begin(), grey.a.end(), 1.0f);
        place(grey, d, nullptr, mask, W2);
      }
    }
    if (!out) continue;
    const std::string i = std::to_string(ly->i);
    writeFile(outDir + "/layer-" + i + ".png", platform::Codecs::pngRGBA(pic.data(), W2, H2, W2 * 4).value_or(""));
    if (hasMask)
      writeFile(outDir + "/mask-" + i + ".png", platform::Codecs::pngRGBA(mask.data(), W2, H2, W2 * 4).value_or(""));
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  json r = {{"psb", d.psb},
            {"nch", d.nch},
            {"W", d.W},
            {"H", d.H},
            {"depth", d.depth},
            {"mode", d.mode},
            {"realMerged", d.realMerged},
            {"transIdx", d.transIdx},
            {"angle", d.angle},
            {"mergedAlpha", d.mergedAlpha},
            {"W2", W2},
            {"H2", H2},
            {"ms", ms}};
  r["comps"] = json::array();
  for (const auto& c : d.comps) r["comps"].push_back({{"id", c.id}, {"name", c.name}});
  r["flat"] = json::array();
  for (const auto& ly : d.flat) r["flat"].push_back(layerJSON(*ly));
  r["tree"] = treeJSON(d.tree);
  std::cout << r.dump() << "\n";
  if (map) munmap(map, static_cast<std::size_t>(n));
  return 0;
}
