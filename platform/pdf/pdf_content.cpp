/*
 * Builds PDF syntax by appending tokens to one string, s_. Each appending method goes through
 * next(), directly or by way of another, and returns the object so that calls chain. PDF is
 * postfix, so operands are written first and the operator last, as colour(), matrix() and rect()
 * do. Balancing brackets and ordering operators is left to the caller.
 */
#include "platform/pdf/pdf_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/num.h"

namespace platform {

// Separates before a token, not after it, so the text never starts with a space of its own making.
std::string& PDFContent::next() {
  if (!s_.empty()) s_ += ' ';
  return s_;
}

PDFContent& PDFContent::op(std::string_view token) {
  next() += token;
  return *this;
}

namespace {
// `digits` significant digits in plain decimal form, trailing zeros dropped.
std::string plain(double v, int digits) {
  // PDF has no NaN or infinity, and log10 below needs a finite value.
  if (!std::isfinite(v)) v = 0;
  // The decimal exponent sets the places: 0.00125 with 9 digits has e = -3, so 9 - 1 + 3 = 11
  // places, and trimming leaves 0.00125.
  int e = v == 0 ? 0 : int(std::floor(std::log10(std::fabs(v))));
  std::string t = geometry::fixed(v, std::clamp(digits - 1 - e, 0, 12));
  // Zeros are trimmed only after a point; otherwise 100 would become 1.
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  // A tiny negative value can round to nothing and keep its sign.
  if (t == "-0") t = "0";
  return t;
}
}  // namespace

PDFContent& PDFContent::add(const PDFContent& more) {
  if (!more.empty()) next() += more.s_;
  return *this;
}

PDFContent& PDFContent::fixed(double v, int decimals) {
  next() += geometry::fixed(v, decimals);
  return *this;
}

PDFContent& PDFContent::general(double v, int digits) {
  // PDF has no exponent form: 1e-07 would read as the number 1 and an
  // operator "e-07".
  std::string t = geometry::general(v, digits);
  next() += t.find('e') == std::string::npos ? t : plain(v, digits);
  return *this;
}

PDFContent& PDFContent::integer(int64_t v) {
  next() += std::to_string(v);
  return *this;
}

PDFContent& PDFContent::name(std::string_view text) {
  next() += nameText(text);
  return *this;
}

PDFContent& PDFContent::ref(int object) { return integer(object).integer(0).op("R"); }

PDFContent& PDFContent::array(const std::vector<double>& values, int decimals) {
  // The elements are appended to s directly, as next() would put a space after the bracket.
  std::string& s = next();
  s += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ' ';
    s += geometry::fixed(values[i], decimals);
  }
  s += ']';
  return *this;
}

PDFContent& PDFContent::colour(const std::array<double, 3>& c, std::string_view op) {
  return fixed(c[0], 4).fixed(c[1], 4).fixed(c[2], 4).op(op);
}

PDFContent& PDFContent::concat(const geometry::Affine& m) {
  // Six significant digits, as the pieces were always drawn.
  return general(m.a, 6).general(m.b, 6).general(m.c, 6).general(m.d, 6).general(m.tx, 6).general(m.ty, 6).op("cm");
}

PDFContent& PDFContent::real(double v) {
  next() += plain(v, 9);
  return *this;
}

PDFContent& PDFContent::matrix(const geometry::Affine& m) {
  return real(m.a).real(m.b).real(m.c).real(m.d).real(m.tx).real(m.ty).op("cm");
}

PDFContent& PDFContent::rect(double x, double y, double w, double h) {
  return real(x).real(y).real(w).real(h).op("re");
}

PDFContent& PDFContent::path(const geometry::Path& p, const geometry::Affine& m) {
  using Op = geometry::Path::Op;
  auto point = [&](geometry::Point q) {
    geometry::Point d = m.apply(q);
    fixed(d.x, 3).fixed(d.y, 3);
  };
  geometry::Point cur;
  for (const auto& e : p.elements()) {
    switch (e.op) {
      case Op::move:
        point(e.pts[0]), op("m");
        cur = e.pts[0];
        break;
      case Op::line:
        point(e.pts[0]), op("l");
        cur = e.pts[0];
        break;
      case Op::quad: {
        geometry::Point q = e.pts[0], end = e.pts[1];
        // Raises the quadratic to a cubic before m is applied: from (0,0) with control (3,3) to
        // (6,0), the controls become (2,2) and (4,2).
        point(cur + (q - cur) * (2.0 / 3)), point(end + (q - end) * (2.0 / 3)), point(end), op("c");
        cur = end;
        break;
      }
      case Op::cubic:
        point(e.pts[0]), point(e.pts[1]), point(e.pts[2]), op("c");
        cur = e.pts[2];
        break;
      case Op::close: op("h"); break;
    }
  }
  return *this;
}

std::string PDFContent::nameText(std::string_view text) {
  static constexpr std::string_view DELIMS = "()<>[]{}/%#";
  std::string out = "/";
  // Unsigned, so that bytes above 127 print as two hex digits: "A B" becomes /A#20B.
  for (unsigned char c : text) {
    if (c >= 33 && c <= 126 && DELIMS.find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "#%02X", c);
      out += b;
    }
  }
  return out;
}

}  // namespace platform
