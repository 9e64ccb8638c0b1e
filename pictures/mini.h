#pragma once
// Small standalone one-page PDF files: objects copied out of an open PDF (an
// image with its masks and colour spaces, or the resources of a piece of
// vector drawing) and a page that draws them, written with the PDF writer.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pdf/pdf_content.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pdf/pdf_writer.h"

namespace pictures::Pics {

// One Mini makes one-page files; what is copied into it once serves every
// file it makes after (each file holds only what its page reaches).
class Mini {
 public:
  // Inline-image abbreviations of keys and of colour space names.
  static const std::map<std::string, std::string> KEYS;
  static const std::map<std::string, std::string> NAMES;
  // Keys an image's copy goes without.
  static const std::set<std::string> SKIP;

  // How the reader gives a stream's data: decoded, still JPEG or JPEG 2000
  // coded, or still coded with filters it cannot undo.
  enum class Data { decoded, jpeg, jpeg2000, coded };

  platform::PDFWriter out;  // the file being made
  bool bad = false;         // something could not be copied
  // The stored pixels of the largest picture the last file made draws (as
  // PDFPage::largestImage tells of its page).
  int64_t source = 0;
  // Resolves the named colour spaces of an inline image; it outlives the copy.
  const platform::PDFContentStream* res = nullptr;

  // A stream's data and its form; false when it cannot be read.
  static bool data(const platform::PDFObject& s, std::string& out, Data& how);

  // A value of the read document for the content builder: a name as
  // itself, anything else a reference to its copy in `out` ("null", with
  // bad set, when it cannot be copied).
  platform::PDFContent value(const platform::PDFObject& o);
  // Copies an image's stream into `out`, its data as coded in its file; an
  // inline image gets its keys and names in full and the type of an image
  // XObject. Its number, or none (with bad set) when the stream cannot be
  // read.
  std::optional<int> stream(const platform::PDFObject& s, bool inl);
  // A page of w x h units filled by the image object (painted in `fill` when
  // it is a mask); group: the transparency group's colour space text or "".
  // Empty when the file cannot be written.
  std::string file(int image, int w, int h, const std::optional<std::array<double, 3>>& fill, const std::string& group);
  // A page whose user space shows 0...w by 0...h, drawing `content` with the
  // resource entries `resources`, reaching 20000 units beyond on every side.
  std::string page(const std::string& content, const std::vector<std::string>& resources, int w, int h,
                   const std::string& group);

 private:
  std::map<uintptr_t, int> streams_;  // source stream identity -> object number in `out`
  bool inlineNames(const platform::PDFObject& s, int n);
  // The page drawing `body` with the resource entries `resources` (inside
  // an XObject dictionary when `xobjects`) over `box`, and the file.
  std::string finish(const platform::PDFContent& body, const platform::PDFContent& resources,
                     const platform::PDFContent& box, const std::string& group, bool xobjects);
};

}  // namespace pictures::Pics
