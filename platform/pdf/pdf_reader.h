// The PDF reader: documents, pages, objects, content streams and a content
// scanner (pdf_scanner.cpp). Backed by qpdf, whose headers stay inside the
// .cpp files of platform/.
//
// Nothing here throws: a damaged file gives what can be read, a missing entry
// answers an empty object, and qpdf's warnings are swallowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/geometry.h"

namespace platform {

struct PDFRect {
  double x = 0, y = 0, w = 0, h = 0;
};


class PDFDocument;

// Why a document did not open.
enum class PDFOpenFailure {
  none,
  password,  // needs a password other than the empty one
  damaged,   // a PDF, damaged beyond repair
  notPDF,    // no PDF at all
};

// One PDF object. A cheap handle: copies refer to the same object.
class PDFObject {
 public:
  enum class Kind { Null, Bool, Int, Real, Name, String, Array, Dict, Stream, Other };
  enum class Format { Raw, JPEG, JPEG2000 };
  struct Data {
    std::string bytes;
    Format format = Format::Raw;
  };

  PDFObject();
  PDFObject(const PDFObject&);
  PDFObject(PDFObject&&) noexcept;
  PDFObject& operator=(const PDFObject&);
  PDFObject& operator=(PDFObject&&) noexcept;
  ~PDFObject();

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  explicit operator bool() const { return !isNull(); }
  bool isDict() const { return kind() == Kind::Dict; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isStream() const { return kind() == Kind::Stream; }

  std::optional<bool> boolean() const;
  std::optional<long long> integer() const;
  // A number: integers count too.
  std::optional<double> number() const;
  std::optional<std::string> name() const;   // without the slash
  std::optional<std::string> bytes() const;  // a string's raw bytes
  std::optional<std::string> text() const;   // a text string as UTF-8

  // Arrays.
  size_t size() const;
  PDFObject at(size_t i) const;
  // Dictionaries; for a stream, its dictionary.
  PDFObject get(std::string_view key) const;
  std::vector<std::string> keys() const;
  PDFObject dict() const;  // a stream's dictionary, or the dictionary itself

  // A stream's decoded data, with JPEG and JPEG 2000 left encoded. Nothing
  // when it cannot be decoded or would be larger than `limit` bytes.
  std::optional<Data> data(size_t limit = size_t(1) << 30) const;

  // Identity within one document: the same object, however reached, gives
  // the same value. 0 for the null object.
  uintptr_t id() const;
  // Number and generation of an indirect object; nothing for a direct one.
  std::optional<std::pair<int, int>> objectNumber() const;
  // Whether the object is an object of its own in the file (reached by
  // reference), rather than written inside another.
  bool indirect() const;

  struct Impl;

 private:
  friend struct Impl;
  alignas(8) unsigned char raw_[16];
};

class PDFPage {
 public:
  enum class Box { Media, Crop };
  PDFRect box(Box which = Box::Crop) const;
  int rotation() const;  // 0, 90, 180 or 270
  double userUnit() const;
  // The box turned by the page's rotation and fitted into `into` (scaled down
  // only, centred, aspect ratio kept).
  geometry::Affine drawingTransform(PDFRect into, Box which = Box::Crop) const;
  PDFObject dict() const { return dict_; }
  PDFObject resources() const;
  PDFDocument* document() const { return doc_; }
  // The stored pixels of the largest image the page may draw, its masks
  // counted with it (forms, patterns, soft-mask groups and annotations'
  // appearances looked into; inline images are not):
  // what a renderer that decodes each image whole holds for it at once,
  // whatever size it is drawn at.
  int64_t largestImage() const;

 private:
  friend class PDFDocument;
  PDFObject dict_;
  PDFDocument* doc_ = nullptr;
};

class PDFDocument {
 public:
  // Bytes to a document, unlocked with the empty password; nothing when the
  // bytes are no PDF or the document needs a password, and then `why` says
  // which.
  static std::unique_ptr<PDFDocument> open(std::string_view bytes, PDFOpenFailure* why = nullptr);
  // The same over bytes the caller keeps, unchanged, for the document's
  // life: readers of one file on several threads share one copy.
  static std::unique_ptr<PDFDocument> borrow(std::string_view bytes, PDFOpenFailure* why = nullptr);
  ~PDFDocument();

  bool encrypted() const;
  int pageCount() const;
  // Pages count from 1; nothing for a page that cannot be delivered.
  std::optional<PDFPage> page(int n) const;
  PDFObject catalog() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  PDFDocument();
  static std::unique_ptr<PDFDocument> opened(std::string_view bytes, PDFOpenFailure* why, bool copy);
  std::unique_ptr<Impl> impl_;
};

// A content stream: the page's contents or a form's, with its resources and
// the stream it was met in as parent for resource lookups.
class PDFContentStream {
 public:
  explicit PDFContentStream(const PDFPage& page);
  PDFContentStream(PDFObject stream, PDFObject resources, const PDFContentStream* parent);

  // A resource by category ("XObject", "Properties" ...) and name, searched in
  // this stream and then its parents; null when missing.
  PDFObject resource(std::string_view category, std::string_view name) const;
  // Whether the stream is this content or that of a parent: a form being
  // drawn, which drawn again inside itself would multiply at every level.
  bool draws(const PDFObject& stream) const;
  PDFDocument* document() const { return doc_; }

 private:
  friend class PDFScanner;
  std::vector<PDFObject> streams_;  // the streams whose data is the content
  PDFObject resources_;
  const PDFContentStream* parent_ = nullptr;
  PDFDocument* doc_ = nullptr;
};

class PDFScanner;

// What a scanner hands the operators it reads to: the number the table
// gives the operator, with the scanner holding its operands.
class PDFOperatorSink {
 public:
  virtual void operate(int op, PDFScanner& s) = 0;

 protected:
  ~PDFOperatorSink() = default;
};

// Operator names to the sink's numbers (0 and up).
class PDFOperatorTable {
 public:
  void set(std::string_view op, int number);
  int find(std::string_view op) const;  // -1 for an operator outside the table

 private:
  // Open addressing over the operator's bytes packed into one word.
  static constexpr size_t SLOTS = 256;
  uint32_t keys_[SLOTS] = {};
  int numbers_[SLOTS] = {};
};

// Reads a content stream, pushes operands and hands the sink every operator
// the table knows. Operators outside the table are skipped. A pop of
// the wrong type or from an empty stack fails without harm.
class PDFScanner {
 public:
  struct Budget {
    // Shared by every scanner of one page so nested forms count together.
    long long ops = 0;
    long long maxOps = 50'000'000;
    size_t bytes = 0;
    size_t maxBytes = size_t(1) << 30;
    std::function<bool()> stop;  // asked every few thousand operators
    bool stopped = false;
    // Decoded content of streams read more than once (forms drawn again and
    // again), by object identity; small streams only, bounded in total.
    std::map<uintptr_t, std::shared_ptr<const std::string>> decoded;
    size_t decodedBytes = 0;
    bool exhausted() const { return stopped || ops > maxOps || bytes > maxBytes; }
  };

  PDFScanner(const PDFContentStream& cs, const PDFOperatorTable& table, PDFOperatorSink& sink, Budget* budget);
  ~PDFScanner();
  // Scans to the end (or until the budget runs out). False when the content
  // could not be read at all.
  bool scan();

  const PDFContentStream& contentStream() const { return cs_; }

  bool popNumber(double& out);
  bool popName(std::string& out);
  bool popString(std::string& out);
  bool popArray(PDFObject& out);
  bool popDict(PDFObject& out);
  bool popStream(PDFObject& out);
  bool popObject(PDFObject& out);
  size_t depth() const;

  struct Operand;

 private:
  // The content streams' data joined, within the budget; false when none
  // could be read.
  bool gather(std::string& data);
  // An inline image's dictionary (the operands since BI) and data (from p
  // to its EI) as a stream, handed to EI.
  void inlineImage(const char*& p, const char* end, size_t& biMark);
  void run(std::string_view op);
  const PDFContentStream& cs_;
  const PDFOperatorTable& table_;
  PDFOperatorSink& sink_;
  Budget* budget_;
  std::vector<Operand> stack_;
};

}  // namespace platform
