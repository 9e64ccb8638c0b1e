#pragma once
// The extension lists under their former names, for the file loader until
// it reads app/exts.h itself.
#include "app/exts.h"

namespace links {

namespace PDFPic {
inline constexpr const auto& EXTS = app::Exts::PDF_PAGES;
}  // namespace PDFPic

namespace Sheets {
inline constexpr const auto& EXTS = app::Exts::SHEETS;
}  // namespace Sheets

}  // namespace links
