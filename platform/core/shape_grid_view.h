#pragma once
// The Convert Shape grid's views: the window module draws the grid, takes
// its pointer and keys inside an open menu and offers it to assistive
// technology; the grid itself (its cells, layout and rules) is the
// program's. No toolkit types here. Main thread only.
// The views' code: platform/desktop/shape_grid_gtk.cpp (the window module, loaded only by runs that make windows).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform::GridView {

// A cell's picture: premultiplied native-endian ARGB, the drawing library's
// layout, drawn stretched into the cell's icon box.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
};

struct Cell {
  std::string k;  // sent to the page when the cell fires
  std::string name;
  int own = -1;  // an outline of the program's own, or -1
  std::shared_ptr<const Picture> img;
  Rect r;
};

struct Group {
  std::string title;
  Rect cap;
  std::vector<Cell> cells;
};

// What every view shows and asks: implemented by the grid.
struct Source {
  virtual const std::vector<Group>& groups() const = 0;
  virtual double width() const = 0;
  virtual double height() const = 0;
  virtual int hot() const = 0;
  virtual void setHot(int i) = 0;
  virtual int cellAt(double x, double y) const = 0;
  // A key of the grid's own codes; true when used.
  virtual bool key(uint16_t code) = 0;
  // Fires a cell; true when it answered a key.
  virtual bool press(int i) = 0;

 protected:
  ~Source() = default;
};

// The views' side of the module.
struct Views {
  // From now on menus ask for "shapeGrid" views of the source.
  virtual void attach(Source* source) = 0;
  // Every view draws again.
  virtual void changed() = 0;
  // Assistive technology hears of the highlighted cell.
  virtual void announce() = 0;
  // Every open menu holding a view closes, up to its bar.
  virtual void closeMenus() = 0;
  // The grid's pixel size at `scale`; 0 x 0 when it cannot be drawn.
  virtual void drawSize(double scale, int& w, int& h) = 0;
  // The grid drawn at `scale` over the menu's background, light or dark,
  // into premultiplied ARGB rows of w * 4 bytes (w x h as drawSize gives).
  virtual bool draw(double scale, bool dark, uint32_t* px, int w, int h) = 0;
  // The accessibility tree of a view, as JSON text: {"role","label",
  // "kids":[{"role","label","help","parent"}...]} (kids: every cell).
  virtual std::string axTree() = 0;
  // Presses cell i through its accessible; the press's answer.
  virtual bool axPress(int i) = 0;

 protected:
  ~Views() = default;
};

inline constexpr int VIEWS_VERSION = 1;
inline constexpr const char* VIEWS_ENTRY = "norvanta_grid_views";
using ViewsEntry = Views* (*)(int version);

// The module's views; null without the window module.
Views* views();

// Key codes the grid understands.
namespace Key {
inline constexpr uint16_t left = 123, right = 124, down = 125, up = 126, home = 115, end = 119, ret = 36, enter = 76,
                          space = 49, escape = 53;
}

}  // namespace platform::GridView
