// What PDF import keeps while it draws one page: the graphics state and its
// stack, the path under construction, marked content, the SVG device, the
// page's budgets and its gradient and raster work. The interpreter holds it
// privately and hands it to the operator handlers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/calculator.h"
#include "pdf/func.h"
#include "pdf/geometry.h"
#include "pdf/gradients.h"
#include "pdf/graphics_state.h"
#include "pdf/svg_device.h"
#include "pdf/text_state.h"
#include "platform/pdf_reader.h"

namespace pictures::Pics {
class Mini;
class Jar;  // the picture sink of one import; images and raster pieces go there
}  // namespace pictures::Pics

namespace pdf {

struct PageState {
  GraphicsState gs;
  std::vector<GraphicsState> stack;
  size_t stackFloor = 0;  // a form's content never restores below its entry
  long long stackOverflow = 0;
  // The path under construction. An h closes the subpath only when the next
  // one starts or the path is used: segments that follow it join the same,
  // closed subpath.
  Path path;
  bool closing = false;
  Point cur;
  bool pendingClip = false;
  bool pendingEO = false;
  svg::Device device;
  int clipN = 0;
  std::set<int> masked;
  Rect pageBox;
  Affine flip;
  std::set<uintptr_t> hiddenOCG;
  int hiddenDepth = 0;
  int mcDepth = 0;
  std::vector<int> mvg;
  int depth = 0;
  pictures::Pics::Jar* jar = nullptr;
  int pics = 0;
  int rough = 0;
  std::unordered_map<std::string, std::string> colorCache;
  PDFFunc::Cache funcs;  // tint transforms read on this page
  PS::Budget calc;       // calculator steps left to this page
  std::map<std::vector<int>, Path> regions;
  platform::PDFScanner::Budget budget;

  long long forms = 0;  // form XObjects drawn on this page
  PageText txt;

  // Gradients and shadings.
  int gradN = 0;
  std::map<std::string, Grad> gradOf;
  std::optional<Shade> lastShade;
  bool softAny = false;  // this one paint may go to the raster fallback with its gradient
  // Raster work of this page, bounded: pictures and pixels handed out.
  int rasterPics = 0;
  long long rasterPixels = 0;
  bool rasterFull = false;
  // The raster pieces of a page share one writer, so that what they draw
  // from the document (one soft mask under every piece, say) is copied once.
  std::shared_ptr<pictures::Pics::Mini> pieceMini;
  int pageNumber = 0;  // for log lines
};

}  // namespace pdf
