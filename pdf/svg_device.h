// The SVG output of PDF import. Every element of a page is written here:
// the interpreter and the parts to come (shadings, soft masks, the raster
// fallback, text) describe what to draw and the device writes the markup,
// escapes text from the file and counts what it wrote.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/geometry.h"

namespace pdf::svg {

// Text from the file in an attribute value: markup characters as entities,
// control characters as spaces.
std::string attr(std::string_view s);

// Text from the file as element content: markup characters as entities.
// Both escapers drop what XML cannot hold (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, malformed bytes).
std::string content(std::string_view s);
// UTF-8 text without what XML cannot hold.
std::string xmlSafe(std::string_view s);

// A paint that names a definition of the page (a gradient, a pattern).
std::string reference(std::string_view id);

// How a path is painted. Paints are "#RRGGBB" or a reference to a
// definition; no paint leaves that side unpainted.
struct Look {
  std::optional<std::string> fill, stroke;
  bool evenOdd = false;
  double fillOpacity = 1, strokeOpacity = 1;  // written below 1
  double strokeWidth = 1;
  int cap = 0, join = 0;             // PDF's numbers: 1 round, 2 square or bevel
  std::vector<double> dash;          // in page units; written when not empty
  std::optional<std::string> blend;  // a CSS blend keyword
};
// The attributes of a look, each with its leading space.
std::string attributes(const Look& look);

// A placed picture of the page's picture jar.
struct Image {
  std::string key;            // the jar's content key; empty when the jar refused it
  int width = 1, height = 1;  // pixels
  Affine transform;           // pixel space to page space
  double opacity = 1;         // written below 1
  std::optional<std::string> blend;
  std::optional<Rect> clipBox;  // the clip region's box, when a clip cuts it
  std::optional<Path> clip;     // the clip region, when it is no rectangle
  // What a raster piece stands for ("Soft mask", "Gradient", "Blended art"),
  // from the import's own list; written as data-name after data-pic.
  std::optional<std::string> name;
};

// One stop of a gradient definition: offset in 0...1, colour on the 0...255
// scale, and an opacity when it has one.
struct Stop {
  double offset = 0;
  std::array<double, 3> colour{};
  std::optional<double> opacity;
};
// One line of text as laid out: where its baseline starts, how it is
// turned, its font and paint, and its characters in logical order.
struct TextLine {
  Point at;
  double degrees = 0;  // rotation about `at`, written beyond 0.01 either way
  std::string family, ps;
  double size = 0;
  int weight = 400;
  bool italic = false;
  std::string fill;  // "#RRGGBB"
  double opacity = 1;  // written below 1
  std::optional<double> track;  // the tracking the whole line shares, in 1/1000 em
  double width = 0;  // of the visible characters
  bool rtl = false, known = false;
  std::string text;
};

// A gradient definition for <defs>, in page units.
std::string linearGradient(std::string_view id, Point p1, Point p2, const std::vector<Stop>& stops);
std::string radialGradient(std::string_view id, Point centre, double r, const std::vector<Stop>& stops);

class Device {
 public:
  // What the page drew, for the import's summary.
  struct Counts {
    int paths = 0, text = 0, images = 0, words = 0;
  };
  const Counts& counts() const { return counts_; }

  void path(const Path& p, const Look& look);
  void path(std::string_view d, const Look& look);  // path data already written
  void image(const Image& im);
  // An image of the page's content, whether an element shows it or not.
  void countImage() { ++counts_.images; }
  // The element of a line of text and of the glyph outlines that stand for
  // one, for replacePlaceholders; each is counted here.
  std::string text(const TextLine& line);
  std::string outlines(const Path& glyphs, const Look& look);
  // A line of text that shows nothing.
  void emptyText() { ++counts_.text; }
  // Definitions (gradients) of the page, by their place in <defs>.
  size_t addDef(std::string def);
  void setDef(size_t i, std::string def);
  // Elements written so far.
  size_t size() const { return out_.size(); }
  // Groups as marked in the file's content (the editor's own groups).
  void beginGroup();
  void endGroup();
  int openGroups() const { return groups_; }
  // Text blocks wait as placeholders in paint order until the page's text
  // is laid out; `lines` gets the numbers of each run of adjacent ones and
  // answers what replaces the run.
  void placeholder(int block);
  void replacePlaceholders(const std::function<std::vector<std::string>(const std::vector<int>&)>& lines);

  // The whole page: width and height in points (after the user unit), the
  // view box in page units.
  std::string page(double w, double h, double viewW, double viewH) const;

 private:
  static std::string pathElement(std::string_view d, const Look& look);

  Counts counts_;
  std::vector<std::string> out_;
  std::vector<std::string> defs_;  // shadings and masks put their definitions here
  int groups_ = 0;
};

}  // namespace pdf::svg
