// PDF functions of one input: sampled (type 0), exponential (2), stitching
// (3), PostScript calculator (4) and arrays of functions, one per output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/calculator.h"
#include "platform/pdf/pdf_reader.h"

namespace pdf {

// An immutable value; copies share the read function.
class PDFFunc {
 public:
  enum class Kind { exponential, stitching, sampled, postscript, list };

  struct Node {
    Kind kind = Kind::exponential;
    std::vector<double> domain;
    // exponential
    std::vector<double> c0, c1;
    double n = 1;
    // stitching and list
    std::vector<PDFFunc> fns;
    std::vector<double> bounds, encode;
    // sampled
    int64_t size = 2;
    int bps = 8;
    std::string samples;
    std::vector<double> decode;
    // sampled and postscript
    int nOut = 1;
    // postscript
    std::vector<std::string> tokens;
    PS::Program prog;
  };

  // A function read from an array, dictionary or stream; nothing when the
  // object is not a usable function.
  static std::optional<PDFFunc> from(const platform::PDFObject& o);
  // The same, reading each object once: a page that names one large
  // function again and again pays for it once. Keys are object identities,
  // so a cache must not outlive its document.
  using Cache = std::unordered_map<uintptr_t, std::optional<PDFFunc>>;
  static std::optional<PDFFunc> from(const platform::PDFObject& o, Cache& cache);
  // Calculator runs draw on `budget` when given.
  std::vector<double> eval(double x, PS::Budget* budget = nullptr) const;
  // A PDF array as numbers, 0 for an element that is not one; [] for none.
  static std::vector<double> nums(const platform::PDFObject& array);
  // A type 2 function made here rather than read.
  static PDFFunc exponential(std::vector<double> c0, std::vector<double> c1, double n, std::vector<double> domain = {});

  Kind kind() const { return node_->kind; }
  const Node& node() const { return *node_; }

  // Functions nested inside functions (stitching members, arrays) deeper
  // than this are not read: references may loop.
  static constexpr int MAX_DEPTH = 16;

 private:
  explicit PDFFunc(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  static std::optional<PDFFunc> read(const platform::PDFObject& o, int depth);
  std::shared_ptr<const Node> node_;
};

}  // namespace pdf
