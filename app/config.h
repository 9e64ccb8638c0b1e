#pragma once
// The global settings, written once by main before any other thread runs
// and only read afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace app {

struct Settings {
  bool STUDIO = false;
  std::string APP_NAME;
  uint16_t PORT = 0;
  std::string VERSION;
  std::string SUPPORT;
  std::string MAIN_APP;
  double MAX_PAGE_PT = 283464.5669291339;
  std::set<std::string> ORIGINS;
  std::optional<std::string> TEST_PICK;
  int64_t MAX_BYTES = 1073741824;
  std::string LOG_FILE;
  bool TEST_PAGES = false;
  // The switches of unattended runs, read only by makeSettings. UNATTENDED:
  // the test port switch is present (the port itself is PORT); NO_WINDOW:
  // the no-window switch is present (any value); CLAUDE_URL, GEMINI_URL,
  // TRANSLATE_URL: stand-ins for the Claude, Gemini and Google translation
  // services, exactly as set (the services check them before sending a key).
  bool UNATTENDED = false;
  bool NO_WINDOW = false;
  std::optional<std::string> CLAUDE_URL;
  std::optional<std::string> GEMINI_URL;
  std::optional<std::string> TRANSLATE_URL;
  // The slide-design engine's port (MOSAICRY_PORT, decimal 1-65535); 0: unset.
  uint16_t MOSAICRY_PORT = 0;
  // Unattended runs: a file of text/uri-list lines that stands in for the
  // last drag's files.
  std::optional<std::string> TEST_DRAGBOARD;
  // Unattended runs: the X selection that stands in for the general
  // pasteboard (ZQUILL_FILES_TEST_PASTEBOARD), so that tests never touch the
  // user's; never CLIPBOARD or PRIMARY. Empty: none.
  std::string TEST_PASTEBOARD;
  // Seconds after which a copy's promised PDF that has not come is given
  // up; unattended runs may shorten it (ZQUILL_FILES_TEST_CLIPWAIT).
  double CLIP_DEADLINE = 120.0;
  // Seconds without a request after which the companion quits; unattended
  // runs may shorten it (ZQUILL_FILES_TEST_IDLE) so that tests need not wait.
  double IDLE_QUIT = 60.0;
  // Seconds a connection may take no byte of its answer before it is
  // closed and the answer freed; unattended runs may shorten it
  // (ZQUILL_FILES_TEST_SENDWAIT).
  double SEND_WAIT = 60.0;
  // The user's logos folder when the environment or an unattended run
  // chooses it; empty: the one in the support folder.
  std::string LOGOS_DIR;
  // Flag roots the environment adds (a USB stick's, a bundled set's).
  std::optional<std::string> FLAGS_USB, FLAGS_BUNDLED;
  std::vector<std::string> args;
  // The activation policy the application starts with.
  platform::App::Policy POLICY = platform::App::Policy::regular;
};

// The four identifiers the program knows (build settings).
struct Identifiers {
  std::string norvanta, studio, studioTest, mainApp;
};
const Identifiers& identifiers();

// What start-up reads: the bundle, the environment, the arguments and the
// folders the log may live in.
struct StartInput {
  std::optional<std::string> identifier;
  std::optional<std::string> shortVersion;
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  std::string tempDir;
  std::string logsDir;
  static StartInput fromProcess(int argc, char** argv);
};

Settings makeSettings(const StartInput& in);

extern Settings G;

// Appends one line to the log; never fails.
void log(const std::string& message);
// The address of an editor page.
std::string pageURL(const std::string& page, const std::string& query);
// Seconds since 1970 (with fraction).
double now();

}  // namespace app
