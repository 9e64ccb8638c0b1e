#include "platform/core/language.h"

#include <cld2/public/compact_lang_det.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/core/lazy_library.h"

namespace platform::Language {
namespace {
// CLD2 speaks C++ only: its functions are found by their mangled names and
// typed by the declarations of its header.
struct Cld2 {
  detail::LazyLibrary lib{ZQ_LIB_CLD2};
  decltype(&CLD2::DetectLanguage) detectLanguage =
      lib.get<decltype(CLD2::DetectLanguage)>("_ZN4CLD214DetectLanguageEPKcibPb");
  decltype(&CLD2::LanguageCode) languageCode = lib.get<decltype(CLD2::LanguageCode)>("_ZN4CLD212LanguageCodeENS_8LanguageE");
  std::array<const detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
}  // namespace

std::optional<std::string> detect(std::string_view text) {
  const Cld2* c = detail::openTable<Cld2>();
  if (!c || text.empty()) return std::nullopt;
  // The recogniser reads a prefix long enough to decide; an int holds its length.
  const int n = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
  bool reliable = false;
  const CLD2::Language lang = c->detectLanguage(text.data(), n, true, &reliable);
  if (!reliable || lang == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  const char* code = c->languageCode(lang);
  if (!code || !*code) return std::nullopt;
  return std::string(code);
}
}  // namespace platform::Language
