#pragma once
// A folder of a fuzz target's own ("<name>-XXXXXX" in base, else in the
// temporary folder), removed when the process exits; empty when it cannot
// be made.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzing {

inline std::string scratch(const std::string& name, const char* base = nullptr) {
  namespace fs = std::filesystem;
  static std::vector<std::string>* made = nullptr;
  std::error_code ec;
  const fs::path in = base ? fs::path(base) : fs::temp_directory_path(ec);
  std::string tmpl = (in / (name + "-XXXXXX")).string();
  if (ec || !::mkdtemp(tmpl.data())) return {};
  if (!made) {
    made = new std::vector<std::string>;
    std::atexit([] {
      std::error_code e;
      for (const auto& p : *made) fs::remove_all(p, e);
    });
  }
  made->push_back(tmpl);
  return tmpl;
}

}  // namespace fuzzing
