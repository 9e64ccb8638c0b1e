// Compiles a PCRE2 expression once and runs it over text under fixed limits. The constructor
// leaves `code_` null when the library or the compile fails, and find() then answers none. all()
// calls find() again and again, moving the start forward. The views returned point into the
// caller's text, so that text must outlive them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/docs/pattern.h"

#include <pcre2.h>

#include <array>

#include "platform/core/lazy_library.h"

namespace platform {

namespace {
// The 8-bit functions by their own names (pcre2.h names them through macros).
struct Pcre2 {
  detail::LazyLibrary lib{ZQ_LIB_PCRE2};
  ZQ_LAZY_MEMBER(lib, pcre2_compile_8);
  ZQ_LAZY_MEMBER(lib, pcre2_code_free_8);
  ZQ_LAZY_MEMBER(lib, pcre2_match_8);
  ZQ_LAZY_MEMBER(lib, pcre2_match_data_create_from_pattern_8);
  ZQ_LAZY_MEMBER(lib, pcre2_match_data_free_8);
  ZQ_LAZY_MEMBER(lib, pcre2_get_ovector_pointer_8);
  ZQ_LAZY_MEMBER(lib, pcre2_get_ovector_count_8);
  ZQ_LAZY_MEMBER(lib, pcre2_match_context_create_8);
  ZQ_LAZY_MEMBER(lib, pcre2_set_match_limit_8);
  ZQ_LAZY_MEMBER(lib, pcre2_set_depth_limit_8);
  std::array<const detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
const Pcre2* pcre() { return detail::openTable<Pcre2>(); }

// Enough for any sound document; a crafted one fails the match instead.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
constexpr uint32_t DEPTH_LIMIT = 10'000;

// One match context for the process, given its limits on first use. When it can't be made it stays
// null, and find() then refuses to match rather than run under PCRE2's own defaults.
pcre2_match_context_8* context() {
  static pcre2_match_context_8* c = [] {
    const Pcre2* p = pcre();
    pcre2_match_context_8* m = p ? p->pcre2_match_context_create_8(nullptr) : nullptr;
    if (m) {
      p->pcre2_set_match_limit_8(m, MATCH_LIMIT);
      p->pcre2_set_depth_limit_8(m, DEPTH_LIMIT);
    }
    return m;
  }();
  return c;
}
}  // namespace

Pattern::Pattern(const std::string& expression) {
  const Pcre2* p = pcre();
  if (!p) return;
  int code = 0;
  PCRE2_SIZE offset = 0;
  code_ = p->pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(expression.data()), expression.size(), 0, &code, &offset,
                             nullptr);
}

Pattern::~Pattern() {
  if (code_) pcre()->pcre2_code_free_8(static_cast<pcre2_code_8*>(code_));
}

std::optional<std::vector<std::string_view>> Pattern::find(std::string_view text, size_t from) const {
  const Pcre2* p = pcre();
  if (!p || !code_ || from > text.size() || !context()) return std::nullopt;
  auto* code = static_cast<pcre2_code_8*>(code_);
  pcre2_match_data_8* md = p->pcre2_match_data_create_from_pattern_8(code, nullptr);
  if (!md) return std::nullopt;
  const int rc =
      p->pcre2_match_8(code, reinterpret_cast<PCRE2_SPTR8>(text.data()), text.size(), from, 0, md, context());
  std::optional<std::vector<std::string_view>> out;
  if (rc > 0) {
    const PCRE2_SIZE* ov = p->pcre2_get_ovector_pointer_8(md);
    const uint32_t n = p->pcre2_get_ovector_count_8(md);
    out.emplace();
    for (uint32_t i = 0; i < n; ++i) {
      // `rc` is one more than the highest group that took part. For (a)|(b) on "a" it is 2 while
      // `n` is 3, so group 2 lies past `rc` and comes back empty; on "b" it is 3 and group 1 is
      // PCRE2_UNSET.
      if (i >= static_cast<uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) out->emplace_back();
      else out->push_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  p->pcre2_match_data_free_8(md);
  return out;
}

std::vector<std::vector<std::string_view>> Pattern::all(std::string_view text) const {
  std::vector<std::vector<std::string_view>> out;
  size_t from = 0;
  while (from <= text.size()) {
    auto m = find(text, from);
    if (!m) break;
    const size_t start = static_cast<size_t>((*m)[0].data() - text.data());
    const size_t end = start + (*m)[0].size();
    out.push_back(std::move(*m));
    // An empty match steps one byte on, or the same place would match for ever: x* on "ab" matches
    // empty at 0, 1 and 2, then `from` is 3 and the loop ends.
    from = end > start ? end : end + 1;
  }
  return out;
}

}  // namespace platform
