#include "ai/writing.h"

#include <algorithm>
#include <thread>

#include "ai/ai.h"
#include "app/dialogs.h"
#include "app/json.h"
#include "pictures/img.h"
#include "platform/core/queues.h"
#include "platform/pictures/ocr.h"

namespace ai::Writing {

namespace {

// As many jobs run at once as there are cores (each holds its bitmap and a
// recognition engine); the rest wait their turn.
platform::WorkQueue& jobs() {
  static platform::WorkQueue q(std::max(1u, std::thread::hardware_concurrency()));
  return q;
}

// One job: decode the picture once, then the work.
void run(std::string bytes, std::string ticket, app::Json (*work)(const platform::Bitmap&, double)) {
  jobs().async([bytes = std::move(bytes), ticket = std::move(ticket), work] {
    const auto image = pictures::Img::cg(bytes);
    app::Dialogs::shared().finish(
        ticket, image ? work(*image, platform::Codecs::dpi(bytes).value_or(0)) : failed("That picture could not be read."));
  });
}

app::Json readText(const platform::Bitmap& image, double dpi) {
  const auto langs = wantedLanguages();
  if (langs.empty()) return failed("Could not read its words: no text recognition models are installed.");
  std::string why;
  const auto lines = platform::Ocr::read(image, langs, dpi, &why);
  if (!lines) return failed("Could not read its words: " + why + ".");
  const double W = image.width(), H = image.height();
  app::Json out = app::Json::array();
  for (const auto& l : *lines)
    out.push_back({{"s", l.text}, {"x", l.left / W}, {"y", l.top / H}, {"w", l.width / W}, {"h", l.height / H}});
  const bool arabic = std::find(langs.begin(), langs.end(), "ara") != langs.end();
  return {{"ok", true}, {"done", true}, {"lines", out}, {"w", image.width()}, {"h", image.height()}, {"arabic", arabic}};
}

app::Json labels(const platform::Bitmap&, double) {
  // No classifier can be had here; the job says so rather than find nothing.
  return failed("Could not look at it: picture labels are not available on Linux.");
}

}  // namespace

std::vector<std::string> wantedLanguages() {
  const auto have = platform::Ocr::languages();
  auto has = [&](const char* l) { return std::find(have.begin(), have.end(), l) != have.end(); };
  // "ar-SA" and "ar" are both Arabic: one model.
  std::vector<std::string> out;
  if (has("ara")) out.push_back("ara");
  if (has("eng")) out.push_back("eng");
  return out;
}

void ocr(std::string bytes, std::string ticket) { run(std::move(bytes), std::move(ticket), readText); }
void caption(std::string bytes, std::string ticket) { run(std::move(bytes), std::move(ticket), labels); }

}  // namespace ai::Writing
