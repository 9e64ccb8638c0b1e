#pragma once
// File-name extensions (lowercase, without the dot) by what the program
// reads the file as: one list each, and the lists built from them.
#include <array>
#include <cstddef>
#include <string_view>

namespace app::Exts {

// Pictures (Photoshop documents flattened).
inline constexpr std::array<std::string_view, 12> PICTURES{"png",  "jpg",  "jpeg", "gif",  "bmp", "tif",
                                                           "tiff", "heic", "heif", "webp", "psd", "psb"};
// Read as PDF pages.
inline constexpr std::array<std::string_view, 2> PDF_PAGES{"pdf", "ai"};
// Spreadsheets, in this order.
inline constexpr std::array<std::string_view, 5> SHEETS{"xlsx", "xlsm", "xls", "csv", "tsv"};

template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> joined(const std::array<std::string_view, A>& a,
                                                    const std::array<std::string_view, B>& b) {
  std::array<std::string_view, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

// Whether a list holds an extension (compared as it is: lowercase).
template <class List>
constexpr bool has(const List& list, std::string_view ext) {
  for (const auto& e : list)
    if (e == ext) return true;
  return false;
}

// Picture files a link may name: the pictures, then PDF pages.
inline constexpr auto LINKED_PICTURES = joined(PICTURES, PDF_PAGES);

}  // namespace app::Exts
