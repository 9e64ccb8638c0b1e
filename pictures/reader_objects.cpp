/*
 * Shows objects of the platform PDF reader as PdfObject views. view() wraps a reader object in
 * Obj, whose children pass through view() again only when asked for, so nothing is walked ahead of
 * need. A content stream is wrapped in Content instead, which serves just to look up colour spaces
 * by resource name.
 */
#include "pictures/reader_objects.h"

namespace pictures::Pics {

namespace {

class Obj final : public PdfObject {
 public:
  explicit Obj(platform::PDFObject o) : o_(std::move(o)) {}
  Kind kind() const override {
    using P = platform::PDFObject::Kind;
    switch (o_.kind()) {
      case P::Bool: return Kind::boolean;
      case P::Int: return Kind::integer;
      case P::Real: return Kind::real;
      case P::Name: return Kind::name;
      case P::String: return Kind::string;
      case P::Array: return Kind::array;
      case P::Dict: return Kind::dictionary;
      case P::Stream: return Kind::stream;
      // Any reader kind not listed above reads as null.
      default: return Kind::null;
    }
  }
  bool boolean() const override { return o_.boolean().value_or(false); }
  int64_t integer() const override { return o_.integer().value_or(0); }
  double real() const override { return o_.number().value_or(0); }
  std::string name() const override { return o_.name().value_or(""); }
  std::optional<std::string> string() const override { return o_.bytes(); }
  std::optional<std::vector<PdfRef>> items() const override {
    if (!o_.isArray()) return std::nullopt;
    std::vector<PdfRef> out;
    for (size_t i = 0, n = o_.size(); i < n; ++i) out.push_back(view(o_.at(i)));
    return out;
  }
  std::optional<std::vector<std::pair<std::string, PdfRef>>> entries() const override {
    platform::PDFObject d = o_.dict();
    // An object without a dictionary gives none, which callers can tell from an empty dictionary.
    if (!d.isDict()) return std::nullopt;
    std::vector<std::pair<std::string, PdfRef>> out;
    for (const std::string& k : d.keys()) out.emplace_back(k, view(d.get(k)));
    return out;
  }
  PdfRef get(const std::string& key) const override {
    platform::PDFObject v = o_.get(key);
    // A missing entry and a null one look the same to the caller.
    return v.isNull() ? nullptr : view(v);
  }
  bool data(std::string& out, Data& how) const override {
    auto d = o_.data();
    if (!d) return false;
    out = std::move(d->bytes);
    // A full Filter entry takes precedence; F counts as a filter only without one, since in an
    // ordinary stream F names an external file.
    if (o_.get("Filter").isNull() && !o_.get("F").isNull()) {
      // An inline image names its filters in short ("F"), which the reader
      // does not undo: its data is still coded.
      platform::PDFObject f = o_.get("F");
      std::vector<std::string> names;
      if (auto n = f.name()) names.push_back(*n);
      // A single name was taken above; this loop runs only for an array.
      for (size_t i = 0; f.isArray() && i < f.size(); ++i)
        if (auto n = f.at(i).name()) names.push_back(*n);
      // The data is a plain JPEG only under a sole filter: "DCT" gives jpeg, while ["A85", "DCT"]
      // gives coded because the ASCII layer is still around it.
      bool one = names.size() == 1;
      how = one && (names[0] == "DCT" || names[0] == "DCTDecode")   ? Data::jpeg
            : one && names[0] == "JPXDecode"                        ? Data::jpeg2000
                                                                    : Data::coded;
      return true;
    }
    how = d->format == platform::PDFObject::Format::JPEG       ? Data::jpeg
          : d->format == platform::PDFObject::Format::JPEG2000 ? Data::jpeg2000
                                                               : Data::decoded;
    return true;
  }
  uint64_t identity() const override { return o_.id(); }

 private:
  platform::PDFObject o_;
};

// Calls itself a dictionary, yet get() and entries() keep the base class answers, nullptr and
// none; only colorSpace() finds anything.
class Content final : public PdfObject {
 public:
  explicit Content(const platform::PDFContentStream& cs) : cs_(cs) {}
  Kind kind() const override { return Kind::dictionary; }
  PdfRef colorSpace(const std::string& n) const override {
    platform::PDFObject cs = cs_.resource("ColorSpace", n);
    return cs.isNull() ? nullptr : view(cs);
  }

 private:
  const platform::PDFContentStream& cs_;
};

}  // namespace

// Obj keeps its own PDFObject, whereas Content below holds just a reference to the caller's
// stream.
PdfRef view(const platform::PDFObject& o) { return std::make_shared<Obj>(o); }
PdfRef view(const platform::PDFContentStream& cs) { return std::make_shared<Content>(cs); }

}  // namespace pictures::Pics
