// Text blocks: each finished text object leaves a placeholder in paint
// order; at the end of the page every run of adjacent placeholders becomes
// the lines laid out from their glyphs together.
#include <charconv>

#include "pdf/pdf_to_svg.h"

namespace pdf {

namespace {
// Nothing else written to a page begins with U+0001.
constexpr std::string_view MARK = "\x01T";
}  // namespace

namespace svg {

void Device::placeholder(int block) { out_.push_back(std::string(MARK) + std::to_string(block)); }

void Device::replacePlaceholders(const std::function<std::vector<std::string>(const std::vector<int>&)>& lines) {
  auto number = [](const std::string& e) -> std::optional<int> {
    if (e.size() <= MARK.size() || e.compare(0, MARK.size(), MARK) != 0) return std::nullopt;
    int n = 0;
    auto [end, ec] = std::from_chars(e.data() + MARK.size(), e.data() + e.size(), n);
    if (ec != std::errc() || end != e.data() + e.size() || n < 0) return std::nullopt;
    return n;
  };
  std::vector<std::string> done;
  done.reserve(out_.size());
  for (size_t i = 0; i < out_.size();) {
    if (!number(out_[i])) {
      done.push_back(std::move(out_[i++]));
      continue;
    }
    std::vector<int> run;
    while (i < out_.size())
      if (auto n = number(out_[i])) {
        run.push_back(*n);
        ++i;
      } else {
        break;
      }
    for (auto& l : lines(run)) done.push_back(std::move(l));
  }
  out_ = std::move(done);
}

}  // namespace svg

void PDFToSVG::flushText() {
  if (txt.tg.empty()) return;
  device.placeholder(int(txt.blocks.size()));
  txt.blocks.push_back(std::move(txt.tg));
  txt.tg.clear();
}

void PDFToSVG::texts() {
  device.replacePlaceholders([&](const std::vector<int>& run) {
    std::vector<TGlyph> glyphs;
    // A block laid out alone is taken whole.
    if (run.size() == 1 && size_t(run[0]) < txt.blocks.size()) {
      glyphs = std::move(txt.blocks[size_t(run[0])]);
      for (TGlyph& g : glyphs) g.blk = run[0];
      return lines(glyphs);
    }
    for (int n : run) {
      if (size_t(n) >= txt.blocks.size()) continue;
      for (TGlyph& g : txt.blocks[size_t(n)]) {
        glyphs.push_back(std::move(g));
        glyphs.back().blk = n;
      }
    }
    return lines(glyphs);
  });
  txt.blocks.clear();
}

}  // namespace pdf
