/*
 * Fills G before anything reads it, then runs either the conversion command or the application.
 */
#include <csignal>

#include "app/config.h"
#include "app/convert.h"
#include "platform/app.h"
#include "shell/app_delegate.h"

int main(int argc, char** argv) {
  app::G = app::makeSettings(app::StartInput::fromProcess(argc, argv));
  const auto& args = app::G.args;
  if (args.size() >= 3 && args[1] == "--convert") app::convertCommand(args);

  // Writing to a closed connection now fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  shell::AppDelegate delegate;
  platform::App::setActivationPolicy(app::G.POLICY);
  platform::App::run([&delegate] { delegate.applicationDidFinishLaunching(); });
  return 0;
}
