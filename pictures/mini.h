#pragma once
// Small standalone one-page PDF files written by hand: objects copied out of
// an open PDF (an image with its masks and colour spaces, or the resources
// of a piece of vector drawing) and a page that draws them.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pdf_reader.h"

namespace pictures::Pics {

class Mini {
 public:
  // Inline-image abbreviations of keys and of colour space names.
  static const std::map<std::string, std::string> KEYS;
  static const std::map<std::string, std::string> NAMES;
  // Keys never copied (length and filters are written anew).
  static const std::set<std::string> SKIP;

  // How a stream's data comes: decoded, still JPEG or JPEG 2000 coded, or
  // still coded with filters that cannot be undone here (then the stream's
  // own Filter and DecodeParms entries are written with it).
  enum class Data { decoded, jpeg, jpeg2000, coded };

  std::vector<std::string> objs;  // object n is objs[n - 1], complete with "endobj\n"
  std::map<uintptr_t, int> seen;  // source stream identity -> object number here
  bool bad = false;               // something could not be copied
  // Resolves the named colour spaces of an inline image; it outlives the copy.
  const platform::PDFContentStream* res = nullptr;

  // A stream's data and its form; false when it cannot be read.
  static bool data(const platform::PDFObject& s, std::string& out, Data& how);

  // The written form of a name ("/" and escapes).
  static std::string name(const std::string& text);
  std::string val(const platform::PDFObject& o, int depth, bool inl);
  std::string dict(const platform::PDFObject& o, int depth, bool inl);
  // Copies a stream as a new object; its number, or none (with bad set).
  std::optional<int> stream(const platform::PDFObject& s, int depth, bool inl, const std::string& extra);
  // A page of w x h units filled by the image object (painted in `fill` when
  // it is a mask); group: the transparency group's colour space text or "".
  std::string file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill,
                   const std::string& group);
  // A page whose user space shows 0...w by 0...h, drawing `content` with the
  // resource entries `resources`, reaching 20000 units beyond on every side.
  std::string page(const std::string& content, const std::vector<std::string>& resources, int w, int h,
                   const std::string& group);

 private:
  std::string filters(const platform::PDFObject& f, int depth, bool inl);
  std::string assemble(int root) const;
  void append(const std::string& obj) { objs.push_back(obj); }
};

}  // namespace pictures::Pics
