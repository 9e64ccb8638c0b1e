/*
 * Locates the generator tool and the model files, tells the page which picture tools can run, and
 * runs each upscale in a child process of its own. upscale() queues a job that checks
 * upscaleProblem(), makes a folder named after the ticket and calls upscaleIn(), which writes the
 * picture there, sends one JSON command and waits for the child's events. The event callbacks and
 * the waiting job share only a Holder, guarded by its mutex. Answers go back through Dialogs under
 * the ticket, after the folder is removed. The drawing code uses the same engine(), work() and
 * model lookups.
 */
#include "ai/ai.h"

#include <cmath>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ai/drawer.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "pictures/img.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/process.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/workspace.h"

namespace fs = std::filesystem;

namespace ai::AI {

namespace {

// The command line's one setting: the tile side.
constexpr const char* UPSCALE_CONFIG = R"({"upscale_tile":512})";
// Counts from the moment the wait begins, so it covers loading the model as well as the upscaling
// itself.
constexpr auto UPSCALE_LIMIT = std::chrono::seconds(600);

// Only the first entry counts: "/opt/share/:/usr/share" gives "/opt/share". An unset or empty
// variable gives "/usr/local/share".
std::string firstDataDir() {
  const char* v = std::getenv("XDG_DATA_DIRS");
  std::string dirs = v && *v ? v : "/usr/local/share:/usr/share";
  std::string first = dirs.substr(0, dirs.find(':'));
  // A list that starts with a colon or a relative path falls back to the default; its later
  // entries are not tried.
  if (first.empty() || first[0] != '/') first = "/usr/local/share";
  while (first.size() > 1 && first.back() == '/') first.pop_back();
  return first;
}

// The first directory with a match wins, and an empty string means that none had one.
std::string onPath(const std::string& name) {
  const char* v = std::getenv("PATH");
  std::string path = v ? v : "/usr/local/bin:/usr/bin:/bin";
  std::size_t at = 0;
  // The <= allows a last round with at equal to the size, which sees an empty entry; at then
  // becomes size + 1 and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    // Empty and relative entries are skipped, so the result does not depend on the working
    // directory.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (executable(candidate)) return candidate;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

// Directories usually carry the execute permission too, so access() alone would accept them.
bool executable(const std::string& path) {
  return platform::Files::isRegular(path) && ::access(path.c_str(), X_OK) == 0;
}

// The choice is fixed at the first call. Callers still test executable(engine()) each time, so a
// tool that later appears at the stored path is noticed, but one at another candidate path is not.
const std::string& engine() {
  static const std::string found = [] {
    std::vector<std::string> candidates;
    if (std::string lumen = platform::Workspace::executable("com.zar.lumen"); !lumen.empty())
      candidates.push_back(fs::path(lumen).parent_path().string() + "/zarl-gen");
    // This may add an empty string; access() fails on it, so the loop below passes over it.
    candidates.push_back(onPath("zarl-gen"));
    const std::string ours = platform::Bundle::executableDir() + "/norvanta-engine";
    candidates.push_back(ours);
    for (const auto& c : candidates)
      if (executable(c)) return c;
    return ours;
  }();
  return found;
}

const std::string& work() {
  static const std::string folder = platform::Folders::caches() + "/ZAR Quill Bay";
  return folder;
}

std::optional<Gpu> gpu() { return std::nullopt; }

// Callers take the first folder that serves, so the user's own models come before the system-wide
// ones, and the bundled upscaler comes last.
std::vector<std::string> modelDirs(const std::string& kind) {
  const std::string tail = "/ZAR/ZAR Lumen/models/" + kind;
  std::vector<std::string> out{platform::Folders::support() + tail, firstDataDir() + tail};
  if (kind == "upscale") out.push_back(platform::Bundle::resources() + "/models/upscale");
  return out;
}

std::optional<app::Json> modelList(const std::string& dir) {
  std::string text;
  // The file may hold at most 1 MiB (1 << 20 bytes). Callers rely on the checks below when they
  // use at("files") and read its entries as objects.
  if (!platform::Files::readRegular(dir + "/model.json", text, 1 << 20)) return std::nullopt;
  app::Json m = app::SafeJSON::read(text);
  if (!m.is_object()) return std::nullopt;
  auto files = m.find("files");
  if (files == m.end() || !files->is_array()) return std::nullopt;
  for (const auto& f : *files)
    if (!f.is_object()) return std::nullopt;
  return m;
}

std::optional<std::string> modelFile(const std::string& dir, const app::Json& entry) {
  const auto name = app::field<std::string>(entry, "name");
  const auto bytes = app::field<double>(entry, "bytes");
  // Written as !(x < 9e18) so that NaN is refused too. The bound lies inside the range of long
  // long, which keeps the casts below defined.
  if (!name || name->find('/') != std::string::npos || !bytes || !(std::fabs(*bytes) < 9e18)) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(dir + "/" + *name, ec);
  // ec comes first because size means nothing after an error. The first comparison refuses
  // fractions: 10.5 is cast to 10, and 10.0 differs from 10.5.
  if (ec || *bytes != static_cast<double>(static_cast<long long>(*bytes)) ||
      static_cast<long long>(*bytes) != static_cast<long long>(size))
    return std::nullopt;
  return dir + "/" + *name;
}

// A file that is missing or has the wrong size only moves the search on to the next entry or
// folder.
std::optional<std::string> model() {
  for (const auto& dir : modelDirs("upscale")) {
    const auto m = modelList(dir);
    if (!m) continue;
    for (const auto& f : m->at("files")) {
      if (app::field<std::string>(f, "role") != "upscale4") continue;
      if (auto path = modelFile(dir, f)) return path;
    }
  }
  return std::nullopt;
}

// The checks run from the most basic need upward, and the first one that fails gives the sentence.
// The memory check is skipped while gpu() has no figures.
std::optional<std::string> upscaleProblem() {
  if (!executable(engine())) return "AI Enhance uses SELKORA's AI engine - install SELKORA.";
  if (!model())
    return "AI Enhance uses SELKORA's upscaler, which is not on this computer yet (SELKORA: Image > Generative Upscale "
           "copies it).";
  if (auto g = gpu(); g && g->used + 2e9 > g->limit)
    return "The graphics memory is nearly full - close SELKORA's drawing or other heavy apps, then try again.";
  return std::nullopt;
}

// The outer ok only says that a status was given; each tool inside carries its own ok, or a
// sentence under "why".
app::Json status() {
  app::Json up = app::Json::object();
  if (auto why = upscaleProblem()) {
    up = server::failure({*why}, {}, "why");
  } else {
    up["ok"] = true;
    up["secsPerMP"] = 96;
  }
  return {{"ok", true},
          {"upscale", up},
          {"cutout", server::failure({CUTOUT_MISSING}, {}, "why")},
          {"draw", Drawer::status()}};
}

std::optional<platform::Bitmap> flatten(const platform::Bitmap& image) {
  if (!image) return std::nullopt;
  auto out = platform::Bitmap::make(image.width(), image.height(), false);
  if (!out) return std::nullopt;
  platform::Canvas c(*out);
  if (!c.ok()) return std::nullopt;
  // White goes down first so that it shows through wherever the picture is transparent. The
  // picture is then drawn at its own size, so nothing needs resampling.
  c.fill(1, 1, 1, 1);
  c.draw(image, 0, 0, image.width(), image.height(), platform::Canvas::Quality::none);
  return out;
}

namespace {

// One upscale, with the job's folder already made.
app::Json upscaleIn(const std::string& bytes, const std::string& ticket, const std::string& folder) {
  // A picture of 4000 by 3000 would become 16000 by 12000, or 192 million pixels. The check below
  // multiplies in 64 bits, since large sides would overflow an int.
  const auto image = pictures::Img::cg(bytes);
  // The four-times result must stay under the decoding cap as well.
  if (!image || int64_t(image->width()) * 4 * int64_t(image->height()) * 4 > platform::Codecs::MAX_DECODE_PIXELS)
    return failed("Could not prepare the picture.");
  const int w = image->width(), h = image->height();
  const auto flat = flatten(*image);
  const auto png = flat ? pictures::Img::png(*flat) : std::nullopt;
  const std::string in = folder + "/in.png", out = folder + "/out.png";
  {
    // The inner block closes the file before the child is told to read it, and flush() brings out
    // write errors while the job can still report them.
    std::ofstream f(in, std::ios::binary);
    if (!png || !(f << *png) || !f.flush()) return failed("Could not prepare the picture.");
  }

  struct Holder {
    std::mutex m;
    std::condition_variable cv;
    std::optional<app::Json> result;
    bool ended = false;
  };
  // Shared with both callbacks, so it stays valid if one of them is called after this function has
  // returned.
  auto hold = std::make_shared<Holder>();
  platform::Process::Events ev;
  ev.line = [hold, ticket](std::string_view line) {
    const app::Json e = app::SafeJSON::read(line);
    if (!e.is_object()) return;
    const auto kind = app::field<std::string>(e, "ev");
    if (kind == "work") {
      app::Dialogs::shared().step(ticket, app::field<double>(e, "p").value_or(0.0));
    } else if (kind == "done" || kind == "error") {
      // "done" only records the tool's word; the picture itself is checked after the wait.
      std::lock_guard g(hold->m);
      if (kind == "done") hold->result = app::Json{{"ok", true}};
      else
        hold->result = server::failure({app::field<std::string>(e, "msg").value_or("The upscaler stopped.")});
      hold->ended = true;
      hold->cv.notify_all();
    }
  };
  // A child that dies without an answer wakes the job at once instead of after the full limit. A
  // result stored earlier is kept.
  ev.exit = [hold](const platform::Process::Exit&) {
    std::lock_guard g(hold->m);
    hold->ended = true;
    hold->cv.notify_all();
  };
  platform::Process::Spec spec;
  spec.program = engine();
  spec.args = {"--config", UPSCALE_CONFIG};
  std::string why;
  auto child = platform::Process::Child::start(spec, std::move(ev), &why);
  if (!child) return failed("The AI engine could not start: " + why);
  // Looked up again because the file may have gone since upscaleProblem() ran. The child is
  // already running by now, so this exit has to end it.
  const auto file = model();
  if (!file) {
    child->closeInput();
    child->terminate();
    return failed("The upscaler model is no longer there.");
  }
  // A fixed id is enough, since each child gets a single command.
  const app::Json command{{"id", "t"}, {"op", "upscale"}, {"init", in}, {"out", out}, {"model", *file}};
  try {
    child->write(app::SafeJSON::data(command) + "\n");
  } catch (const app::SafeJSON::Invalid&) {
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<app::Json> result;
  {
    std::unique_lock g(hold->m);
    // The predicate covers an event that came before the wait began, and spurious wake-ups. After
    // a timeout result stays empty and the job ends with the last sentence below.
    hold->cv.wait_for(g, UPSCALE_LIMIT, [&] { return hold->ended; });
    result = hold->result;
  }
  child->closeInput();
  if (child->running()) child->terminate();
  child.reset();

  std::string picture;
  // Success needs both the "done" event and a readable, non-empty file of at most MAX_BYTES.
  if (result && app::field<bool>(*result, "ok") == true &&
      platform::Files::readRegular(out, picture, uint64_t(app::G.MAX_BYTES)) && !picture.empty()) {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[96];
    std::snprintf(line, sizeof line, "AI Enhance: %dx%d x4 in %.1f s", w, h, secs);
    app::log(line);
    return {{"ok", true}, {"done", true}, {"png", platform::Text::base64(picture)}};
  }
  // A "done" result has no msg, so a missing picture after "done" falls through to the general
  // sentence.
  if (result) {
    if (auto msg = app::field<std::string>(*result, "msg")) return failed(*msg);
  }
  return failed("The upscaler gave no picture.");
}

}  // namespace

void upscale(std::string bytes, std::string ticket) {
  platform::Global::async([bytes = std::move(bytes), ticket = std::move(ticket)] {
    if (auto why = upscaleProblem()) return app::Dialogs::shared().finish(ticket, failed(*why));
    // A folder for each ticket keeps the in.png and out.png of jobs running at the same time
    // apart.
    const std::string folder = work() + "/up-" + ticket;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return app::Dialogs::shared().finish(ticket, failed(ec.message()));
    app::Json result = upscaleIn(bytes, ticket, folder);
    // Gone before the page can see the result.
    fs::remove_all(folder, ec);
    app::Dialogs::shared().finish(ticket, std::move(result));
  });
}

void cutout(std::string bytes, std::string ticket) {
  // No segmentation model can be had here; the job says so.
  platform::Global::async([ticket = std::move(ticket), bytes = std::move(bytes)] {
    app::Dialogs::shared().finish(ticket, failed(CUTOUT_MISSING));
  });
}

}  // namespace ai::AI
