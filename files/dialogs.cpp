/*
 * Sorts one opened file by extension and content and packs it into the dictionary a page opens.
 * load() works as a ladder: size and read checks first, then colour swatches, PDFs that carry an
 * embedded document, native documents, pictures, plain PDFs, and formats passed on as raw bytes.
 * The first rung that matches returns, so moving a rung changes which reader a file gets. The head
 * dictionary gathers the common fields early, and a successful rung adds its kind and payload to
 * it.
 */
#include "files/dialogs.h"

#include <algorithm>

#include "app/blobs.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/exts.h"
#include "files/pdf_open.h"
#include "files/regular_file.h"
#include "files/vector_doc.h"
#include "pictures/img.h"
#include "platform/pictures/codecs.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "psd/render.h"
#include "server/routes.h"

namespace files::Dialogs {

namespace {
// Goes by content, so a Photoshop file under another picture extension is still noticed. The fixed
// header takes 26 bytes, and anything shorter is refused even when the signature matches.
bool isPSD(std::string_view b) { return b.size() >= 26 && b.substr(0, 4) == "8BPS"; }

}  // namespace

// Keeps a name with line breaks from splitting one log entry into several; the messages for the
// user keep the plain name.
std::string logName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

app::Json load(const std::string& path, const std::optional<std::string>& ticket, bool peek,
               const std::optional<std::vector<int>>& only) {
  const std::string name = platform::PathName::last(path);
  const std::string ext = platform::PathName::lowerExtension(name);
  const std::string logged = logName(name);
  app::Json head = {
      {"ok", true},  {"done", true}, {"name", name}, {"ext", ext}, {"folder", platform::PathName::folder(path)},
      {"path", path}};

  // 2. Only a regular file is read; anything else answers at once.
  std::string why;
  auto file = RegularFile::open(path, why);
  if (!file) return server::failure({"Could not read " + name + ": " + why}, {{"done", true}});
  // The limit is tested on the size alone, before read(), so an oversized file never takes up
  // memory.
  const uint64_t size = file->size();
  const auto max = static_cast<uint64_t>(app::G.MAX_BYTES);
  if (size > max)
    return server::failure({name + " is " + std::to_string(size >> 20) + " MB - Quill Bay opens files up to " +
                            std::to_string(max >> 20) + " MB."},
                           {{"done", true}});
  PagePick::Bytes held = file->read(why);
  file.reset();  // a long conversion keeps no descriptor open
  if (!held) return server::failure({"Could not read " + name + ": " + why}, {{"done", true}});
  // A reference into held, which therefore has to outlive each use of bytes below.
  const std::string& bytes = *held;
  const std::string count = std::to_string(bytes.size());
  // The marker may stand anywhere in the first 1024 bytes, so a PDF with a few stray bytes in
  // front still counts.
  const bool isPDF = std::string_view(bytes).substr(0, 1024).find("%PDF") != std::string_view::npos;

  if (ext == "ase") {
    head["kind"] = "ase";
    head["b64"] = platform::Text::base64(bytes);
    return head;
  }
  if (isPDF) {
    // Tried for a PDF under any extension except ase, which has returned by now. An embedded
    // document wins over converting the pages; without one the file goes on down the ladder.
    if (auto text = VectorDoc::read(bytes)) {
      // Logged before the move below, which leaves text's size unreliable.
      app::log("Opened " + logged + " (" + count + " bytes - a .vector: its NORVANTA document, " +
               std::to_string(text->size()) + " bytes).");
      head["kind"] = "quillbay";
      head["text"] = std::move(*text);
      head["vector"] = true;
      return head;
    }
  }
  if (isPDF && ext == "vector")
    app::log(logged + ": a .vector another app has changed (or without its NORVANTA document) - read as its PDF.");
  if (ext == "mirvo" || ext == "quillbay") {
    if (!platform::Text::isValidUTF8(bytes) || bytes.find("zar-quillbay") == std::string::npos)
      return server::failure({name + " is not a NORVANTA document."}, {{"done", true}});
    head["kind"] = "quillbay";
    head["text"] = bytes;
    app::log("Opened " + logged + " (" + count + " bytes).");
    return head;
  }
  if (app::Exts::has(IMAGES, ext)) {
    if (ext == "psd" || ext == "psb" || isPSD(bytes)) {
      if (ticket) app::Dialogs::shared().step(*ticket, 0.3, "Reading " + name + "\u2026");
      // A psd::Bad is turned into text here and does not leave load(). The text is kept in bad
      // because the failure is only final once the general decoder has had its turn.
      std::optional<psd::Page> page;
      std::string bad;
      try {
        page = psd::page(bytes, 6000, {});
      } catch (const psd::Bad& e) {
        bad = e.msg;
      }
      if (page) {
        const app::Json& info = page->info;
        // Both fields are type-checked before get(), so a missing or odd one logs as ? or 0 and
        // does not spoil a page that was drawn.
        std::string how = info.contains("how") && info["how"].is_string() ? info["how"].get<std::string>() : "?";
        long long ms = info.contains("ms") && info["ms"].is_number() ? info["ms"].get<long long>() : 0;
        head["kind"] = "image";
        head["psd"] = info;
        head["mime"] = "image/png";
        app::Blobs::carry(head, std::move(page->png));
        app::log("Opened " + logged + " (" + count + " bytes, PSD " + how + ", " + std::to_string(ms) + " ms).");
        return head;
      }
      // Bytes that Img::cg can decode fall through to the ordinary picture path, which helps, say,
      // a JPEG renamed to .psd. A psb gets no such second try.
      if (ext == "psb" || !pictures::Img::cg(bytes))
        return server::failure({name + " could not be read as a PSD (" + bad + ")."}, {{"done", true}});
    }
    auto forPage = pictures::Img::forPage(bytes, ext);
    if (!forPage) return server::failure({name + " could not be read as a picture."}, {{"done", true}});
    head["kind"] = "image";
    app::Blobs::carry(head, std::move(*forPage));
    if (auto dpi = platform::Codecs::dpi(bytes); dpi && *dpi > 1.0) head["dpi"] = *dpi;
    app::log("Opened " + logged + " (" + count + " bytes).");
    return head;
  }
  if (ext == "eps" && !isPDF)
    return server::failure(
        {name + " is a PostScript EPS, which NORVANTA can not read. In Illustrator: File > Save As > PDF, SVG or "
                "Illustrator with 'Create PDF Compatible File' ticked - then open that."},
        {{"done", true}});
  // 12.-13.
  if (app::Exts::has(app::Exts::PDF_PAGES, ext) || (isPDF && (ext == "eps" || ext == "vector"))) {
    if (!isPDF)
      return server::failure(
          {name + " is an old Illustrator file (PostScript, before Illustrator CS) that Quill Bay can not read. In "
                  "Illustrator: File > Save As > Illustrator with 'Create PDF Compatible File' ticked, or save it "
                  "as SVG or PDF."},
          {{"done", true}});
    // Last use of head, which is moved away here. An eps or vector file gets this far only with
    // PDF content.
    return openPDF({path, name, ext, std::move(head), held, ticket, peek, only});
  }
  static constexpr std::array<std::string_view, 7> EDITOR{"svg", "svgz", "idml", "pptx", "potx", "ppsx", "ppt"};
  if (app::Exts::has(EDITOR, ext) || app::Exts::has(app::Exts::SHEETS, ext)) {
    // The tests run from special to general, and what is left over (pptx, potx, ppsx, ppt) shares
    // the kind pptx.
    head["kind"] = ext == "svg" || ext == "svgz"   ? "svg"
                   : ext == "idml"                 ? "idml"
                   : app::Exts::has(app::Exts::SHEETS, ext) ? "sheet"
                                                   : "pptx";
    app::Blobs::carry(head, bytes);
    app::log("Opened " + logged + " (" + count + " bytes).");
    return head;
  }
  if (!ext.empty())
    return server::failure({"NORVANTA can not open ." + ext + " files (" + name + ")."}, {{"done", true}});
  return server::failure({name + " has no file extension, so NORVANTA can not tell what it is."}, {{"done", true}});
}

}  // namespace files::Dialogs
