// The program's one way to write PDF files: objects given in PDF syntax
// (numbers in the text written locale-proof by the caller), stream data
// written as given, objects copied from a read document, and the file's
// bytes with a correct cross-reference table. Backed by qpdf, whose headers
// stay inside pdf_writer.cpp.
//
// Nothing here throws: text that does not parse fails its call, and a
// writer with a failed call writes no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class PDFObject;
class PDFPage;
struct PDFRect;

class PDFWriter {
 public:
  PDFWriter();
  ~PDFWriter();
  PDFWriter(const PDFWriter&) = delete;
  PDFWriter& operator=(const PDFWriter&) = delete;

  // The number of a new object, given its value later with set() or
  // setStream(), so objects can refer to each other ("n 0 R") in any order.
  int reserve();
  // Gives object n (from reserve()) its value in PDF syntax.
  bool set(int n, std::string_view syntax);
  // Makes object n a stream: its dictionary in PDF syntax (Length is written
  // anew) and its data written as given, so coded data keeps the filters the
  // dictionary names.
  bool setStream(int n, std::string_view dict, std::string data);
  // reserve() and set() or setStream() at once; 0 when the text does not parse.
  int add(std::string_view syntax);
  int addStream(std::string_view dict, std::string data);
  // A copy of an object of a read document (an image, a form, a page's
  // resources) with everything it refers to, as an object of this file; a
  // direct value (a dictionary inside another, say) becomes an object of its
  // own. Copied once: the same object gives the same number. Stream data
  // stays as coded in its file; it is read now, so the document may close
  // before bytes(). 0 when it cannot be copied.
  int copy(const PDFObject& o);

  // Edits the dictionary of object n (a stream's own): entry `key` takes the
  // value `syntax`, or goes when `syntax` is empty.
  bool setEntry(int n, std::string_view key, std::string_view syntax);
  // Moves entry `from` of object n's dictionary to `to`.
  bool moveEntry(int n, std::string_view from, std::string_view to);
  // Rewrites the names in entry `key` of object n's dictionary, in arrays
  // and dictionaries inside it too (not through references): each name goes
  // to the value `to` gives for it in PDF syntax, or stays when it gives "".
  bool mapNames(int n, std::string_view key, const std::function<std::string(const std::string&)>& to);

  // A page drawing `content` (its content stream's data) with `resources`;
  // the media box, resources and any more page entries in PDF syntax. Pages
  // come in the order added. Its number, 0 when the text does not parse.
  int addPage(std::string_view mediaBox, std::string content, std::string_view resources, std::string_view extra = {});

  // A file of one page alone, drawing `content` with `resources` (as
  // addPage): only the objects the page reaches are written, so one writer
  // can make many such files that share objects given or copied once. Empty
  // when a call failed. With `largest`, what PDFPage::largestImage tells of
  // the file's page, found here without reading the file again.
  std::string onePage(std::string_view mediaBox, std::string content, std::string_view resources,
                      std::string_view extra = {}, int64_t* largest = nullptr);

  // A page of a read document as a form XObject that draws the page's
  // content in the page's own space, clipped to `bbox`: its content and
  // resources copied (one content stream as coded; several joined and
  // decoded, when together at most `contentLimit` bytes), its annotations,
  // rotation, boxes and transparency group left behind. 0 when it cannot be
  // copied.
  int addPageForm(const PDFPage& page, const PDFRect& bbox, size_t contentLimit);
  // A page of a read document as the next page: its content and resources
  // alone, with `entries` (the boxes, annotations ... in PDF syntax). Its
  // number, 0 when it cannot be copied.
  int addCopiedPage(const PDFPage& page, std::string_view entries);

  // PDF strings: bytes as they are, and text (UTF-8) as a text string,
  // PDFDocEncoding when it fits and UTF-16 otherwise.
  static std::string string(std::string_view bytes);
  static std::string textString(std::string_view utf8);

  struct Options {
    // Flate-codes streams that have no filter (the file gets smaller, the
    // writing slower); off, stream data goes out byte for byte.
    bool compress = false;
    // Encrypts (AES-256) when either is set.
    std::string userPassword{}, ownerPassword{};
    // With a password: AES-128 (revision 4) instead of AES-256.
    bool aes128 = false;
    // With a password, what the user may do: low-quality printing 1,
    // high-quality printing 2, changes 4, assembly 8, copying 16,
    // accessibility 32, annotations 64, filling forms 128.
    unsigned permissions = 255;
    // Flate-codes the streams that have no filter and keeps coded ones as
    // they are (without decoding them, unlike `compress`).
    bool compressPlain = false;
    bool linearize = false;
    // The trailer's document information: a dictionary in PDF syntax.
    std::string info{};
    // The version the file claims, exactly ("1.7"); empty: at least 1.7.
    std::string version{};
  };
  // The file whose catalog is object `root`; the same objects give the same
  // bytes. Empty when a call failed or the file cannot be written.
  std::string bytes(int root, const Options& options);
  std::string bytes(int root) { return bytes(root, Options{}); }
  // The file of the pages added, its catalog with `catalogExtra` entries too.
  std::string document(std::string_view catalogExtra, const Options& options);
  std::string document() { return document({}, Options{}); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
