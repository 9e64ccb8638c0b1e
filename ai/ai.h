#pragma once
// The local AI engine's environment and the picture tools that run on this
// machine: AI Enhance (four-times upscaling through the generator tool, a
// child process per job), AI Cut-out, and the status the page asks for.
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/pictures/codecs.h"
#include "server/routes.h"

namespace ai {
// The answer of a job that ended without its result.
inline app::Json failed(const std::string& msg) { return server::failure({msg}, {{"done", true}}); }
}  // namespace ai

namespace ai::AI {

// The generator tool: the first executable of "zarl-gen" beside the program
// of the desktop entry com.zar.lumen, "zarl-gen" on PATH, and our
// "norvanta-engine" beside our executable (the last also when none is one).
// Worked out once.
const std::string& engine();
// Jobs make their sub-folders here and remove them when they end. Once.
const std::string& work();
struct Gpu {
  double used = 0, limit = 0;
};
// Graphics memory figures; none here.
std::optional<Gpu> gpu();
// The model folders of a kind ("text-to-image", "upscale"), in search order.
std::vector<std::string> modelDirs(const std::string& kind);
// A model folder's model.json whose "files" are all objects; none otherwise.
std::optional<app::Json> modelList(const std::string& dir);
// The path of one entry of "files" when its plain name holds exactly its
// "bytes"; none otherwise.
std::optional<std::string> modelFile(const std::string& dir, const app::Json& entry);
// Whether path is an executable regular file.
bool executable(const std::string& path);

// The upscaler model file ("upscale4"), or none.
std::optional<std::string> model();
std::optional<std::string> upscaleProblem();
// GET /ai/status.
app::Json status();
// An opaque copy on white, or none.
std::optional<platform::Bitmap> flatten(const platform::Bitmap& image);
// The jobs: queued at once, finished through the ticket.
void upscale(std::string bytes, std::string ticket);
void cutout(std::string bytes, std::string ticket);

inline constexpr const char* CUTOUT_MISSING =
    "AI Cut-out is not available on Linux - try Background: Transparent instead.";

}  // namespace ai::AI
