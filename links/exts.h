#pragma once
// Extensions the linked-files area reads, shared with the file loader and
// the PDF routes.
#include <array>
#include <string_view>

namespace links {

namespace PDFPic {
// Read as PDF pages.
inline constexpr std::array<std::string_view, 2> EXTS{"pdf", "ai"};
}  // namespace PDFPic

namespace PicLinks {
// Picture files a link may name.
inline constexpr std::array<std::string_view, 14> IMG_EXT{"png", "jpg",  "jpeg", "gif", "bmp", "tif", "tiff",
                                                          "heic", "heif", "webp", "psd", "psb", "pdf", "ai"};
}  // namespace PicLinks

namespace Sheets {
// Spreadsheets, in this order.
inline constexpr std::array<std::string_view, 5> EXTS{"xlsx", "xlsm", "xls", "csv", "tsv"};
}  // namespace Sheets

}  // namespace links
