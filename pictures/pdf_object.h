#pragma once
// What the picture jar and the one-page PDF writer need of the objects of an
// open PDF. PDF import hands its images and resources in through this view;
// pictures/reader_objects.h gives one over the platform PDF reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pictures::Pics {

class PdfObject;
using PdfRef = std::shared_ptr<const PdfObject>;

class PdfObject {
 public:
  enum class Kind { null, boolean, integer, real, name, string, array, dictionary, stream };
  // How stream data comes: decoded, still JPEG or JPEG 2000 coded, or still
  // coded with filters that cannot be undone here (then `filter` holds the
  // stream's own Filter and DecodeParms entries to write with it).
  enum class Data { decoded, jpeg, jpeg2000, coded };

  virtual ~PdfObject() = default;
  virtual Kind kind() const = 0;
  virtual bool boolean() const { return false; }
  virtual int64_t integer() const { return 0; }
  virtual double real() const { return 0; }
  // A name's text, without the slash.
  virtual std::string name() const { return {}; }
  // A string's bytes; none when they cannot be had.
  virtual std::optional<std::string> string() const { return std::nullopt; }
  // An array's elements (nullptr for one that cannot be read); none when the
  // array cannot be had.
  virtual std::optional<std::vector<PdfRef>> items() const { return std::nullopt; }
  // A dictionary's entries, or a stream's dictionary entries, in the order
  // the file has them; none when they cannot be had.
  virtual std::optional<std::vector<std::pair<std::string, PdfRef>>> entries() const { return std::nullopt; }
  // One entry of a dictionary or of a stream's dictionary; nullptr when absent.
  virtual PdfRef get(const std::string& key) const {
    (void)key;
    return nullptr;
  }
  // A stream's data and its form; false when it cannot be read.
  virtual bool data(std::string& out, Data& how) const {
    (void)out, (void)how;
    return false;
  }
  // The same number for every view of one stream object of one document.
  virtual uint64_t identity() const { return 0; }
  // For a content stream: the colour space its resources define under a
  // name; nullptr when there is none.
  virtual PdfRef colorSpace(const std::string& resourceName) const {
    (void)resourceName;
    return nullptr;
  }

  bool is(Kind k) const { return kind() == k; }
  bool isNumber() const { return is(Kind::integer) || is(Kind::real); }
};

}  // namespace pictures::Pics
