#pragma once
// Regular expressions (PCRE2, opened on first use) with bounded matching:
// a match that would need more than its limits fails instead of running
// long or deep.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Pattern {
 public:
  // Compiled once here; a pattern that does not compile (or a missing
  // library) never matches.
  explicit Pattern(const std::string& expression);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  // The first match at or after `from`: the whole match, then each group
  // (empty for a group that took no part). None when there is none, or the
  // limits were reached.
  std::optional<std::vector<std::string_view>> find(std::string_view text, size_t from = 0) const;
  // Every match, in order, none overlapping.
  std::vector<std::vector<std::string_view>> all(std::string_view text) const;

 private:
  void* code_ = nullptr;
};

}  // namespace platform
