// RTF to HTML by unrtf, a child process: the bytes on its input, an empty
// working folder of its own (--nopict: it writes no pictures there either),
// no shell, and a time limit.
#include "exchange/rtf_html.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "app/config.h"
#include "platform/core/process.h"

namespace exchange {

namespace {
constexpr std::chrono::milliseconds UNRTF_LIMIT{5000};
constexpr std::size_t MAX_HTML = std::size_t(64) << 20;
}  // namespace

std::optional<std::string> rtfToHTML(const std::string& rtf) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/norvanta-unrtf-XXXXXX";
  if (!::mkdtemp(folder.data())) return std::nullopt;
  platform::Process::Spec spec;
  spec.program = "unrtf";
  spec.args = {"--html", "--nopict"};
  spec.folder = folder;
  platform::Process::Outcome o = platform::Process::run(spec, rtf, UNRTF_LIMIT, MAX_HTML);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!o.started) {
    app::log("Paste: RTF could not be read (" + o.why + ")");
    return std::nullopt;
  }
  if (o.timedOut || o.overflow || !o.exit.ok() || o.out.empty()) return std::nullopt;
  return o.out;
}

}  // namespace exchange
