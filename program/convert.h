#pragma once
#include <string>
#include <vector>

namespace app {
// The --convert command line; ends the process.
[[noreturn]] void convertCommand(const std::vector<std::string>& args);
}  // namespace app
