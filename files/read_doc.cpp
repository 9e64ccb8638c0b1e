#include "files/read_doc.h"

#include <sys/stat.h>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "files/doc_words.h"
#include "files/panels.h"
#include "files/regular_file.h"
#include "files/save.h"
#include "platform/docs/doc_text.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"

namespace files::Dialogs {

namespace {

// UTF-8 as it is, else Latin-1.
std::string plain(const std::string& bytes) {
  if (platform::Text::isValidUTF8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    if (b < 0x80) out += static_cast<char>(b);
    else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

using platform::DocText::Words;

// A Word 97 document's main text: our reader over its two streams. Bytes
// that are no compound file fall through to plain text (older programs
// wrote RTF and plain text under this name).
Words wordText(const std::string& bytes) {
  if (!platform::DocText::isCompound(bytes)) return {};
  const uint64_t max = static_cast<uint64_t>(app::G.MAX_BYTES);
  auto doc = platform::DocText::compoundStream(bytes, "WordDocument", max);
  if (!doc) return {Words::Is::unreadable, {}};
  auto table = platform::DocText::compoundStream(bytes, DocWords::wordTableIsOne(*doc) ? "1Table" : "0Table", max);
  if (!table) return {Words::Is::unreadable, {}};
  bool tooBig = false;
  auto text = DocWords::word(*doc, *table, platform::DocText::MAX_WORDS, tooBig);
  if (tooBig) return {Words::Is::tooBig, {}};
  if (!text) return {Words::Is::unreadable, {}};
  return {Words::Is::words, std::move(*text)};
}

Words some(std::optional<std::string> text) {
  if (!text) return {};
  return {Words::Is::words, std::move(*text)};
}

// The rich-text kinds through their readers. Bytes that are not of the
// kind fall through to plain text; a package of the kind that does not
// read is a failure, never its raw bytes as words.
Words richText(const std::string& ext, const std::string& bytes) {
  if (ext == "rtf") return some(DocWords::rtf(bytes));
  if (ext == "html" || ext == "htm") return some(platform::DocText::html(bytes));
  if (ext == "odt") return platform::DocText::odt(bytes);
  if (ext == "doc") return wordText(bytes);
  if (ext == "webarchive") {
    using Archive = platform::DocText::Archive;
    const Archive a = platform::DocText::webArchive(bytes);
    if (a.is == Archive::Is::notThisKind) return {};
    if (a.is == Archive::Is::unreadable) return {Words::Is::unreadable, {}};
    const auto& main = a.main;
    if (main.mime.find("html") == std::string::npos && !main.mime.empty()) return some(plain(main.data));
    auto text = platform::DocText::html(main.data, main.encoding);
    if (!text) return {Words::Is::unreadable, {}};
    return some(std::move(text));
  }
  // An RTFD is a folder, which never reaches here.
  return {};
}

// Nothing but white space and line ends, Unicode's included.
bool blank(const std::string& s) {
  return platform::Text::everyChar(platform::Text::validUTF8(s), [](char32_t c, platform::Text::CharKind k) {
    return k == platform::Text::CharKind::space || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  });
}
}  // namespace

app::Json readDocAt(const std::string& path) {
  const std::string name = platform::PathName::last(path);
  const std::string ext = platform::PathName::lowerExtension(name);
  // Only a regular file is read: a folder, FIFO or device answers at once.
  std::string why;
  auto file = RegularFile::open(path, why);
  if (!file) return server::failure({name + " could not be read."}, {{"done", true}});
  if (file->size() > static_cast<uint64_t>(app::G.MAX_BYTES))
    return server::failure({name + " is too big."}, {{"done", true}});
  auto held = file->read(why);
  file.reset();
  if (!held) return server::failure({name + " could not be read."}, {{"done", true}});
  const std::string& bytes = *held;
  app::Json out = {{"ok", true}, {"done", true}, {"name", name}, {"ext", ext}};
  if (ext == "docx" || ext == "pptx") {
    out["b64"] = platform::Text::base64(bytes);
  } else {
    std::optional<std::string> text;
    if (ext == "pdf") {
      text = platform::DocText::pdf(bytes).value_or("");
    } else {
      Words w = richText(ext, bytes);
      if (w.is == Words::Is::tooBig) return server::failure({name + " is too big."}, {{"done", true}});
      if (w.is == Words::Is::unreadable) return server::failure({name + " could not be read."}, {{"done", true}});
      if (w.is == Words::Is::words) text = std::move(w.text);
    }
    if (!text) text = plain(bytes);
    if (blank(*text)) {
      app::log("Read the words of " + logName(name) + " (" + std::to_string(bytes.size()) + " bytes).");
      return server::failure({name + ": no words could be read from it."}, {{"done", true}});
    }
    out["text"] = platform::Text::validUTF8(*text);
  }
  app::log("Read the words of " + logName(name) + " (" + std::to_string(bytes.size()) + " bytes).");
  return out;
}

std::string readDoc() {
  auto& d = app::Dialogs::shared();
  const std::string ticket = d.ticket();
  auto read = [ticket](std::string path) {
    platform::Global::async([ticket, path] { app::Dialogs::shared().finish(ticket, readDocAt(path)); });
  };
  if (app::G.TEST_PICK) {
    const std::string pick = *app::G.TEST_PICK;
    platform::Main::async([ticket, pick, read] {
      struct stat st {};
      if (::lstat(pick.c_str(), &st) != 0)
        return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
      read(pick);
    });
    return ticket;
  }
  present(true, [ticket, read] {
    auto chosen = pick(DOCS, "Choose a document - its words go into Design from Text", false);
    if (!chosen) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    read(*chosen);
  });
  return ticket;
}

}  // namespace files::Dialogs
