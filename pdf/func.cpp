/*
 * Reading turns a PDF object into an immutable tree of nodes, and eval walks that tree from one
 * number to a vector of outputs. Both from() overloads start read() at depth 0; it calls itself
 * for members of arrays and stitching functions, and the depth limit ends loops. The limits eval
 * relies on are settled while reading: a list or stitching node has at least one member, and a
 * sampled node has a size of at least 1 and 1 to 32 bits. Calculator programs are compiled once
 * during reading, then run on each evaluation against the caller's budget.
 */
#include "pdf/func.h"

#include <algorithm>
#include <cmath>

namespace pdf {

using platform::PDFObject;

namespace {

// Sizes beyond this cannot be indexed exactly through doubles.
constexpr double MAX_SIZE = 9007199254740992.0;  // 2^53

// An entry that is not an array gives an empty vector, which the code below takes as absent and
// replaces with defaults.
std::vector<double> arrOf(const PDFObject& dict, const char* key) {
  PDFObject a = dict.get(key);
  return a.isArray() ? PDFFunc::nums(a) : std::vector<double>{};
}

// Range holds a low and a high number per output, so six numbers mean three outputs.
int outputsOf(const std::vector<double>& range) { return range.size() < 2 ? 1 : int(range.size() / 2); }

// The lower bound is applied first, so a reversed domain such as 1 0 turns an input of 0.5 into 0.
double clampTo(const std::vector<double>& domain, double x) {
  if (domain.size() >= 2) x = std::min(domain[1], std::max(domain[0], x));
  return x;
}

// PostScript text to tokens: braces stand alone, runs of blanks separate.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    // A moved-from string has no promised content, so it is cleared before the next token starts.
    cur.clear();
  };
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      flush();
    } else if (ch == '{' || ch == '}') {
      flush();
      out.emplace_back(1, ch);
    } else {
      cur += ch;
    }
  }
  flush();
  // The braces around the whole program are dropped: "{ 2 mul }" becomes the tokens 2 and mul.
  // Inner braces stay, since they delimit blocks.
  if (!out.empty() && out.front() == "{") {
    out.erase(out.begin());
    if (!out.empty() && out.back() == "}") out.pop_back();
  }
  return out;
}

// Sample n of `bps` bits, most significant bit first; 0 outside the data.
double sample(const std::string& data, int bps, uint64_t n) {
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Dividing first keeps n * bps from overflowing. The second test catches the sample that starts
  // at or near the end: in 3 bytes of 8-bit samples, n = 3 passes here but would need bits 24 to
  // 31.
  if (n > bits / uint64_t(bps)) return 0;
  const uint64_t start = n * uint64_t(bps);
  if (start + uint64_t(bps) > bits) return 0;
  uint64_t v = 0;
  for (int b = 0; b < bps; ++b) {
    // Samples may straddle bytes, so bits are gathered one by one. With 4 bits and the byte 0xA5,
    // sample 1 starts at bit 4 and gives 5.
    uint64_t bit = start + uint64_t(b);
    unsigned char byte = static_cast<unsigned char>(data[size_t(bit / 8)]);
    v = (v << 1) | ((byte >> (7 - bit % 8)) & 1u);
  }
  return double(v);
}

}  // namespace

std::vector<double> PDFFunc::nums(const PDFObject& array) {
  std::vector<double> out;
  if (!array.isArray()) return out;
  const size_t n = array.size();
  out.reserve(n);
  // A bad element keeps its place as 0, so later numbers do not slip out of their pairs.
  for (size_t i = 0; i < n; ++i) out.push_back(array.at(i).number().value_or(0));
  return out;
}

// No defaults are filled in here, unlike in read(): an empty c0 or c1 makes eval return no
// outputs.
PDFFunc PDFFunc::exponential(std::vector<double> c0, std::vector<double> c1, double n, std::vector<double> domain) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::exponential;
  node->c0 = std::move(c0);
  node->c1 = std::move(c1);
  node->n = n;
  node->domain = std::move(domain);
  return PDFFunc(node);
}

std::optional<PDFFunc> PDFFunc::from(const PDFObject& o) { return read(o, 0); }

std::optional<PDFFunc> PDFFunc::from(const PDFObject& o, Cache& cache) {
  const uintptr_t key = o.id();
  // An id of 0 cannot tell objects apart, so it is never used as a key.
  if (key == 0) return std::nullopt;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto f = read(o, 0);
  // Failures are stored as well, so an unusable object is not read again.
  cache.emplace(key, f);
  return f;
}

std::optional<PDFFunc> PDFFunc::read(const PDFObject& o, int depth) {
  // An array whose sole member is itself stops here; its innermost list is then empty and fails,
  // and that failure passes back up.
  if (depth > MAX_DEPTH) return std::nullopt;
  if (o.isArray()) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::list;
    for (size_t i = 0, n = o.size(); i < n; ++i)
      if (auto f = read(o.at(i), depth + 1)) node->fns.push_back(*f);
    if (node->fns.empty()) return std::nullopt;
    return PDFFunc(node);
  }
  if (!o.isDict() && !o.isStream()) return std::nullopt;
  PDFObject dict = o.dict();
  auto node = std::make_shared<Node>();
  node->domain = arrOf(dict, "Domain");
  const long long type = dict.get("FunctionType").integer().value_or(-1);
  switch (type) {
    case 0: {
      if (!o.isStream()) return std::nullopt;
      auto data = o.data();
      if (!data || data->format != PDFObject::Format::Raw) return std::nullopt;
      node->kind = Kind::sampled;
      std::vector<double> size = arrOf(dict, "Size");
      double s = size.empty() ? 2 : std::trunc(size[0]);
      // Tested before the cast, because converting a NaN or an oversized double to an integer is
      // undefined. A size of 0 or less then becomes 1.
      if (!std::isfinite(s) || s > MAX_SIZE) return std::nullopt;
      node->size = std::max<int64_t>(1, int64_t(std::max(s, 0.0)));
      auto bps = dict.get("BitsPerSample").integer();
      // Clamping comes before narrowing to int, or 4294967304 could wrap to a valid 8.
      node->bps = bps ? int(std::clamp<long long>(*bps, 0, 64)) : 8;
      if (node->bps < 1 || node->bps > 32) return std::nullopt;
      std::vector<double> range = arrOf(dict, "Range");
      node->nOut = outputsOf(range);
      node->samples = std::move(data->bytes);
      node->encode = arrOf(dict, "Encode");
      node->decode = arrOf(dict, "Decode");
      // Without Decode, samples are spread over Range itself.
      if (node->decode.empty()) node->decode = range;
      break;
    }
    case 2: {
      node->kind = Kind::exponential;
      node->n = dict.get("N").number().value_or(1);
      node->c0 = arrOf(dict, "C0");
      node->c1 = arrOf(dict, "C1");
      if (node->c0.empty()) node->c0 = {0};
      if (node->c1.empty()) node->c1 = {1};
      break;
    }
    case 3: {
      node->kind = Kind::stitching;
      PDFObject fns = dict.get("Functions");
      for (size_t i = 0, n = fns.isArray() ? fns.size() : 0; i < n; ++i)
        if (auto f = read(fns.at(i), depth + 1)) node->fns.push_back(*f);
      // eval picks a member with fns.size() - 1, which would wrap around on an empty list.
      if (node->fns.empty()) return std::nullopt;
      node->bounds = arrOf(dict, "Bounds");
      node->encode = arrOf(dict, "Encode");
      break;
    }
    case 4: {
      if (!o.isStream()) return std::nullopt;
      auto data = o.data();
      if (!data) return std::nullopt;
      node->kind = Kind::postscript;
      // Bytes that are not UTF-8 fall between tokens' characters harmlessly:
      // only ASCII separators and braces split the text.
      node->tokens = tokens(data->bytes);
      node->prog = PS::compile(node->tokens);
      node->nOut = outputsOf(arrOf(dict, "Range"));
      break;
    }
    default: return std::nullopt;
  }
  return PDFFunc(node);
}

// The same budget pointer goes down to nested functions, so a whole tree draws on one allowance.
std::vector<double> PDFFunc::eval(double x, PS::Budget* budget) const {
  const Node& f = *node_;
  if (std::isnan(x)) x = 0;
  switch (f.kind) {
    case Kind::exponential: {
      x = clampTo(f.domain, x);
      // A negative base with a fractional exponent would give NaN, so inputs below 0 count as 0.
      if (f.n != 1) x = std::pow(std::max(x, 0.0), f.n);
      const size_t k = std::min(f.c0.size(), f.c1.size());
      std::vector<double> out(k);
      for (size_t i = 0; i < k; ++i) out[i] = f.c0[i] + x * (f.c1[i] - f.c0[i]);
      return out;
    }
    case Kind::stitching: {
      x = clampTo(f.domain, x);
      // An input equal to a bound belongs to the piece after it: with the bound 0.5, x = 0.5 gives
      // k = 1. The clamp below covers files with more bounds than members.
      size_t k = 0;
      while (k < f.bounds.size() && x >= f.bounds[k]) ++k;
      k = std::min(k, f.fns.size() - 1);
      double lo, hi;
      if (k > 0) lo = f.bounds[k - 1];
      else lo = f.domain.empty() ? 0 : f.domain[0];
      if (k < f.bounds.size()) hi = f.bounds[k];
      else hi = f.domain.size() >= 2 ? f.domain[1] : 1;
      double e0 = 0, e1 = 1;
      if (f.encode.size() >= 2 * k + 2) {
        e0 = f.encode[2 * k];
        e1 = f.encode[2 * k + 1];
      }
      // Encode can run a member backwards: on the piece 0.5 to 1 with encode 1 0, x = 0.6 gives
      // 0.8. A piece of no width uses e0 instead of dividing by zero.
      double u = hi == lo ? e0 : e0 + (x - lo) * (e1 - e0) / (hi - lo);
      return f.fns[k].eval(u, budget);
    }
    case Kind::sampled: {
      x = clampTo(f.domain, x);
      const double d0 = f.domain.empty() ? 0 : f.domain[0];
      const double d1 = f.domain.size() >= 2 ? f.domain[1] : 1;
      const double last = double(f.size - 1);
      const double e0 = f.encode.empty() ? 0 : f.encode[0];
      const double e1 = f.encode.size() >= 2 ? f.encode[1] : last;
      double p = d1 == d0 ? e0 : e0 + (x - d0) * (e1 - e0) / (d1 - d0);
      if (!(p >= 0)) p = 0;  // NaN too
      if (p > last) p = last;
      // With 5 samples over the domain 0 1, x = 0.3 gives p = 1.2, so samples 1 and 2 are mixed
      // with fr = 0.2. At x = 1 both indices are 4.
      const int64_t i0 = int64_t(std::floor(p));
      const int64_t i1 = std::min<int64_t>(i0 + 1, f.size - 1);
      const double fr = p - double(i0);
      const double full = std::ldexp(1.0, f.bps) - 1;
      std::vector<double> out(size_t(std::max(f.nOut, 0)));
      // Outputs of one point lie side by side: with three outputs, output 1 of point 2 is sample
      // 7. The index is formed in doubles, so a huge size cannot overflow it.
      for (int j = 0; j < f.nOut; ++j) {
        // Indices past 2^53 samples can never lie in the data.
        const double n0 = double(i0) * f.nOut + j, n1 = double(i1) * f.nOut + j;
        double s0 = n0 < MAX_SIZE ? sample(f.samples, f.bps, uint64_t(n0)) : 0;
        double s1 = n1 < MAX_SIZE ? sample(f.samples, f.bps, uint64_t(n1)) : 0;
        double lo = 0, hi = 1;
        if (f.decode.size() >= size_t(2 * j + 2)) {
          lo = f.decode[size_t(2 * j)];
          hi = f.decode[size_t(2 * j + 1)];
        }
        // For 8 bits full is 255, so s0 = 0, s1 = 255 and fr = 0.2 land a fifth of the way from lo
        // to hi.
        out[size_t(j)] = lo + (hi - lo) * (s0 * (1 - fr) + s1 * fr) / full;
      }
      return out;
    }
    case Kind::postscript: {
      std::vector<double> st{clampTo(f.domain, x)};
      PS::run(f.prog, st, budget);
      // Results are the top of the stack: 1 2 3 4 with three outputs returns 2 3 4. A run that
      // leaves fewer values returns fewer.
      const size_t k = std::min(st.size(), size_t(std::max(f.nOut, 0)));
      return std::vector<double>(st.end() - long(k), st.end());
    }
    case Kind::list: {
      std::vector<double> out;
      out.reserve(f.fns.size());
      for (const PDFFunc& m : f.fns) {
        auto v = m.eval(x, budget);
        // Each member supplies one output, and 0 stands in for an empty result so the later
        // outputs keep their positions.
        out.push_back(v.empty() ? 0 : v[0]);
      }
      return out;
    }
  }
  return {};
}

}  // namespace pdf
