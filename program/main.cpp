#include <csignal>
#include <cstdio>
#include <string>

#include "app/config.h"
#include "program/convert.h"
#include "program/wiring.h"
#include "platform/core/app.h"
#include "shell/app_delegate.h"
#include "windows/doc_windows.h"

int main(int argc, char** argv) {
  app::G = app::makeSettings(app::StartInput::fromProcess(argc, argv));
  const auto& args = app::G.args;
  if (args.size() >= 3 && args[1] == "--convert") app::convertCommand(args);
  // Everything below makes windows; their part of the program is loaded only now.
  if (std::string failed = platform::App::loadWindows(); !failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    app::log(failed);
    return 1;
  }

  std::signal(SIGPIPE, SIG_IGN);
  // Off-screen windows need absolute positions, which only X11 gives.
  if (app::G.TEST_PAGES) platform::App::useX11Only();
  // Without a display no window of this run could ever be seen, and a copy
  // left running would hold the port and the recovery copies for nothing.
  // Unattended runs go on without one (their callers use the server alone).
  if (!app::G.UNATTENDED && !platform::App::openDisplay()) {
    const std::string why = "There is no display here, so " + app::G.APP_NAME +
                            " cannot show its windows: start it in a desktop session "
                            "(norvanta --convert works without one).";
    std::fprintf(stderr, "%s\n", why.c_str());
    app::log(why);
    return 1;
  }
  // The first document controller made becomes the shared one and stays.
  new windows::KDocs();
  program::wire();
  shell::AppDelegate delegate;
  platform::App::setActivationPolicy(app::G.POLICY);
  delegate.applicationWillFinishLaunching();
  // A launch that handed its documents to the running copy ends here too.
  platform::App::run([&delegate] { delegate.applicationDidFinishLaunching(); });
  return 0;
}
