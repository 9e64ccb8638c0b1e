// PDF import: the page interpreter that turns each page of a PDF into flat SVG.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/colour_space.h"
#include "pdf/geometry.h"
#include "pdf/gradients.h"
#include "pdf/graphics_state.h"
#include "pdf/operators.h"
#include "pdf/page_state.h"
#include "pdf/svg_device.h"
#include "platform/pdf/pdf_content.h"
#include "platform/pdf/pdf_reader.h"

namespace pdf {

// The page interpreter. The scanner hands it each operator by its number in
// the operator table (pdf/operators.cpp).
class PDFToSVG final : public platform::PDFOperatorSink, private PageState {
 public:
  using Result = nlohmann::json;
  using HideMap = std::map<std::string, bool>;

  using GS = GraphicsState;

  // PDF bytes to one result per converted page. Never throws.
  static std::vector<Result> convert(const std::string& data, int maxPages, pictures::Pics::Jar* jar = nullptr,
                                     const std::optional<std::vector<int>>& only = std::nullopt,
                                     const std::function<bool()>& stop = nullptr, const HideMap& hide = {},
                                     const std::function<void(int, int)>& progress = nullptr);

  // Cores that convert pages at once, for every later conversion of the
  // process: 0 (the start) for every core, 1 for one page after another.
  // The answer is the same either way.
  static void useCores(unsigned n);

  PDFToSVG();
  Result run(const platform::PDFPage& page);
  void operate(int op, platform::PDFScanner& s) override;

  // Shared operations.
  Point dev(double x, double y) const;
  double ctmScale() const;
  void closeSub();
  // The path under construction with its close written, once a paint or a
  // clip takes it.
  Path& built();
  void finishPath();
  void paint(bool fill, bool stroke, bool evenOdd);
  void charge(double work);  // costly geometry counts against the page budget
  void chargeBoolean(double n);
  svg::Look look(const std::optional<std::string>& fillPaint, const std::optional<std::string>& strokePaint,
                 bool evenOdd) const;
  static std::vector<double> nums(platform::PDFScanner& s, int n);
  static std::vector<platform::PDFObject> popAll(platform::PDFScanner& s);
  static std::vector<double> reals(const platform::PDFObject& array);

  // Clips.
  void addClip(const Path& subs, bool evenOdd);
  std::vector<ClipRef> cutting(const Rect& box) const;
  const Path& region(const std::vector<ClipRef>& list);
  static Path rectSub(const Rect& r);
  Path quad(const std::vector<double>& r, const Affine& m) const;
  // With `work`, the cost of the cut is added there and the cut stops once
  // it passes `limit`.
  static Path linesInside(const Path& stroked, const Path& region, double* work = nullptr, double limit = INFINITY);

  // Colour spaces and colours.
  CSpace space(std::string_view name, const platform::PDFContentStream& cs, int depth);
  CSpace space(const platform::PDFObject& o, const platform::PDFContentStream& cs, int depth);
  static std::vector<double> initial(const CSpace& s);
  std::optional<std::string> hex(const CSpace& s, const std::vector<double>& values);
  std::string kHex(char letter, const std::vector<double>& values);
  void colour(bool stroke, const CSpace& s, std::optional<std::vector<double>> values);
  void setColour(platform::PDFScanner& s, bool stroke);
  void recolour();

  // Transparency.
  void extGState(platform::PDFScanner& s);
  static bool pageBlends(const platform::PDFObject& page);
  static std::optional<KGroup> cmykGroup(const platform::PDFObject& dict);
  static bool blends(const platform::PDFObject& form, int depth);
  void enterGroup(const platform::PDFObject& form);

  // Marked content and forms.
  void beginMarked(platform::PDFScanner& s);
  void beginMarkedPlain();
  void endMarked();
  void doXObject(platform::PDFScanner& s);
  // Images (pdf/images.cpp).
  void image(const platform::PDFObject& stream, platform::PDFScanner& s, bool inl);
  void enterForm(const platform::PDFObject& form);
  void push();
  void pop();

  // Gradients (pdf/gradients.cpp): shading to sampled gradient in page space.
  std::optional<Grad> grad(const platform::PDFObject& shading, platform::PDFScanner& s, const Affine& space,
                           bool exact);
  std::optional<std::string> gradient(const platform::PDFObject& shading, platform::PDFScanner& s, const Affine& space);
  static std::vector<Grad::Stop> lean(const std::vector<Grad::Stop>& stops);
  static std::optional<Grad> joined(const Grad& A, const Grad& B);
  std::string gradDef(const Grad& g, const std::string& id, const std::optional<Rect>& over) const;
  // Shadings (pdf/shadings.cpp).
  void shading(platform::PDFScanner& s);
  void shade(const platform::PDFObject& shading, const platform::PDFObject& dict, platform::PDFScanner& s);
  std::optional<Grad> maskedGrad(const Grad& g, const Rect& rect, const Path& inside);
  // The raster fallback (pdf/raster.cpp): `res` holds resource entries and
  // `body` draws, given the matrix from page space into picture pixels.
  bool raster(const Path& area, pictures::Pics::Mini& mini, const platform::PDFContent& res,
              const std::function<void(const Affine&, platform::PDFContent&)>& body, bool inPage,
              const std::string& name, bool own);
  // Takes room for one picture of `pixels` from the page's raster bound;
  // false (and one log line for the page) once the bound is reached.
  bool rasterRoom(long long pixels);
  // Soft masks (pdf/soft_masks.cpp).
  bool softPaint(bool fill, bool stroke, bool evenOdd);
  bool softForm(const platform::PDFObject& form, const platform::PDFObject& dict);
  bool softImage(const platform::PDFObject& image);

  // Text (pdf/text_*.cpp): showing strings as glyph records, text blocks,
  // lines, logical order and the text elements.
  void nextLine();
  PDFFont* font(platform::PDFScanner& s, const std::string& name);
  void show(std::string_view bytes);
  void flushText();
  void texts();
  std::vector<std::string> lines(std::vector<TGlyph>& glyphs);
  std::optional<std::string> line(const std::vector<TGlyph>& glyphs, const std::vector<int>& indices);
  std::optional<std::string> outlines(const std::vector<TGlyph>& glyphs, const std::vector<int>& indices,
                                      const TGlyph& first);
  static std::vector<int> logical(const std::vector<int>& visual, const std::vector<TGlyph>& glyphs);

  pictures::Pics::Mini& pieceWriter();

  // The page state, for tests to set up and read.
  PageState& state() { return *this; }
  const PageState& state() const { return *this; }

  static constexpr int MAX_RASTER_PICS = 256;
  static constexpr long long MAX_RASTER_PIXELS = 256'000'000;

  static constexpr size_t MAX_SAVED = 10000;  // saved states kept; deeper q/Q pairs only count
  static constexpr int MAX_FORM_DEPTH = 11;
  // A page's work is bounded whatever its content: forms drawn, operators
  // run and content bytes read.
  static constexpr long long MAX_FORMS = 50000;
  static constexpr long long MAX_OPS = 20'000'000;
  static constexpr size_t MAX_CONTENT = size_t(256) << 20;
  // Paths larger than this (in segments, a cubic counting 16) are kept away
  // from path booleans: a clip acts as its box, a fill is written uncut.
  static constexpr double MAX_BOOL = 20000;
};

// A page's /UserUnit: the number when positive and finite, else 1.
double pdfUserUnit(const platform::PDFPage& page);

}  // namespace pdf
