/*
 * Turns PDF data from a request, or from the clipboard when the request brings none, into a new
 * file of the objects folder, and answers with the picture of its first page. The data is checked
 * before the folder is made, so a refused request leaves nothing on disk. Failures are answered as
 * replies with "done" set, not thrown.
 */
#include "links/pdf_objects.h"

#include <filesystem>
#include <mutex>

#include "app/config.h"
#include "exchange/clipboard.h"
#include "links/pdf_pic.h"
#include "platform/core/base64.h"
#include "platform/core/folders.h"
#include "platform/core/keep_write.h"
#include "server/routes.h"

namespace links::PDFObjects {

namespace {

// Cut to at most n Unicode scalars.
std::string firstScalars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = s[i];
    // The lead byte of a UTF-8 character tells its length, so the cut never falls inside one. A
    // last character that promises more bytes than there are is bounded by the min below.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

// " a/b:c " becomes "a-b-c". Replacing comes before trimming, so a leading tab turns into a dash
// and stays.
std::string fileName(const app::Json& request) {
  std::string raw = app::field<std::string>(request, "name").value_or("");
  std::string name;
  for (unsigned char c : raw) {
    // Folder separators, and NUL and control characters, never reach a file name.
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) name += '-';
    else name += char(c);
  }
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!name.empty() && space(name.back())) name.pop_back();
  std::size_t lead = 0;
  while (lead < name.size() && space(name[lead])) ++lead;
  name.erase(0, lead);
  name = firstScalars(name, 50);
  // "." and ".." name folders, not files.
  if (name.empty() || name == "." || name == "..") return "PDF object";
  return name;
}

app::Json cannotKeep(const std::string& why) {
  return server::failure({"the PDF could not be kept (" + why + ")."}, {{"done", true}});
}

}  // namespace

std::string dir() {
  // Test and unattended runs keep their files in the temporary folder, apart from the user's own.
  if (app::G.TEST_PICK || app::G.UNATTENDED) return platform::Folders::temp() + "/mirvo-pdfobjects-test";
  return platform::Folders::support() + "/" + app::G.SUPPORT + "/PDF Objects";
}

app::Json make(const app::Json& request) {
  const bool clip = app::field<bool>(request, "clip").value_or(false);
  std::optional<std::string> bytes;
  if (auto b64 = app::field<std::string>(request, "b64")) {
    std::string out;
    // Text that does not decode leaves bytes unset, so a request with "clip" goes on to the
    // clipboard.
    if (platform::Text::unbase64(*b64, out)) bytes = std::move(out);
  }
  if (!bytes && clip) {
    // Held while the board is found and read, and released before any file work.
    std::lock_guard lk(exchange::Clipboard::lock());
    if (platform::Pasteboard* pb = exchange::Clipboard::board())
      bytes = pb->data(exchange::Clipboard::PDF, uint64_t(app::G.MAX_BYTES), 2.0);
  }
  // The marker may stand anywhere in the first 1024 bytes, since PDF files can have other bytes
  // before it.
  if (!bytes || bytes->size() <= 8 || bytes->substr(0, 1024).find("%PDF") == std::string::npos) {
    return server::failure({clip ? "the clipboard holds no PDF - copy a vector first (here, or in Illustrator, "
                                   "InDesign, PowerPoint\u2026)."
                                 : "no PDF was made."},
                           {{"done", true}});
  }
  const std::string name = fileName(request);
  const std::string folder = dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return cannotKeep(ec.message());
  // The name is claimed and written in one step: two objects never share a file.
  std::string path, error;
  if (!platform::Files::writeFirstFree(
          folder, [&](int n) { return name + (n == 1 ? "" : " " + std::to_string(n)) + ".pdf"; }, *bytes, path,
          error))
    return cannotKeep(error);
  app::log("PDF object: " + path + " (" + std::to_string(bytes->size()) + " bytes).");
  // If the drawing fails, its failure is the answer and the kept file stays.
  return PDFPic::render(path, 1);
}

}  // namespace links::PDFObjects
