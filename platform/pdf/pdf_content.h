// PDF syntax for the content the program draws into the files it writes
// with PDFWriter: operators and their operands, and the small dictionaries
// and arrays around them (resources, a form's entries). Tokens are joined
// by single spaces; numbers are written by geometry/num.h, names escaped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/path.h"

namespace platform {

class PDFContent {
 public:
  // An operator ("re", "Do") or a token already in PDF syntax (an object as
  // written elsewhere).
  PDFContent& op(std::string_view token);
  PDFContent& add(const PDFContent& more);
  PDFContent& beginDict() { return op("<<"); }
  PDFContent& endDict() { return op(">>"); }
  PDFContent& beginArray() { return op("["); }
  PDFContent& endArray() { return op("]"); }
  // Numbers: `decimals` places after the point, `digits` significant ones.
  PDFContent& fixed(double v, int decimals);
  PDFContent& general(double v, int digits);
  PDFContent& integer(int64_t v);
  PDFContent& name(std::string_view text);
  PDFContent& ref(int object);
  // An array of numbers with `decimals` places.
  PDFContent& array(const std::vector<double>& values, int decimals);
  // Three components in 0...1 and their colour operator ("rg", "RG").
  PDFContent& colour(const std::array<double, 3>& rgb, std::string_view op);
  // The matrix and "cm".
  PDFContent& concat(const geometry::Affine& m);
  // A number with nine significant digits in plain decimal form, trailing
  // zeros dropped: transforms whose scale is tiny keep it (0.00125 stays).
  PDFContent& real(double v);
  // The matrix in real()s and "cm"; a rectangle in real()s and "re".
  PDFContent& matrix(const geometry::Affine& m);
  PDFContent& rect(double x, double y, double w, double h);
  // The path, transformed by m, as m, l, c and h (quadratic pieces as cubics).
  PDFContent& path(const geometry::Path& p, const geometry::Affine& m);

  const std::string& text() const { return s_; }
  bool empty() const { return s_.empty(); }

  // A name's written form: "/" and everything outside plain ASCII or a
  // delimiter as #XX.
  static std::string nameText(std::string_view text);

 private:
  std::string& next();
  std::string s_;
};

}  // namespace platform
