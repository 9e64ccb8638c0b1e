// The Convert Shape grid's views in the window module: a menu item holding
// a drawing area that draws the grid with cairo and Pango in the menu's
// colours, takes the pointer and the menu's keys, and offers one
// accessible per cell.
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/core/menu_views.h"
#include "platform/core/shape_grid_view.h"

namespace platform::gtk::grid {
namespace {

namespace GV = platform::GridView;

// One for the whole module, reached through state(). src is null until Views::attach, and the
// event handlers check for that. The two sets hold bare pointers, so areaDispose and the menu's
// destroy handler have to erase entries before the widgets go.
struct State {
  GV::Source* src = nullptr;
  std::set<GtkWidget*> areas;  // every live drawing area
  GtkWidget* spare = nullptr;  // a view outside any window, for the test hooks
  std::set<GtkWidget*> menus;  // menus whose keys we look at
};
State& state() {
  static State s;
  return s;
}

// ---- colours and drawing ----------------------------------------------------------------

struct Palette {
  GdkRGBA label{0, 0, 0, 1}, dim{0, 0, 0, 0.55}, accent{0.2, 0.4, 0.9, 1}, selText{1, 1, 1, 1}, back{1, 1, 1, 1};
  std::string family = "Sans";
};

GdkRGBA background(GtkStyleContext* ctx, GtkStateFlags st) {
  GdkRGBA* c = nullptr;
  gtk_style_context_get(ctx, st, "background-color", &c, nullptr);
  GdkRGBA out = c ? *c : GdkRGBA{0, 0, 0, 0};
  if (c) gdk_rgba_free(c);
  return out;
}

// The menu's colours in the theme's default or dark variant.
Palette paletteFor(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* theme = nullptr;
  if (settings) g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const std::string name = theme ? theme : "Adwaita";
  g_free(theme);
  // Keyed by theme name and variant, so a theme switch gives a new key and no entry has to be
  // dropped.
  static std::map<std::pair<std::string, bool>, Palette> cache;
  auto key = std::make_pair(name, dark);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  // The colours are read from bare style contexts with no widgets behind them, so the dark variant
  // can be asked for while the desktop uses the light one.
  GtkCssProvider* provider = gtk_css_provider_get_named(name.c_str(), dark ? "dark" : nullptr);
  if (!provider) provider = gtk_css_provider_get_named("Adwaita", dark ? "dark" : nullptr);
  GtkWidgetPath* path = gtk_widget_path_new();
  // Each call lengthens the one shared path, so the order window, menu, menuitem matters: theme
  // selectors for a menuitem inside a menu would not match otherwise.
  auto context = [&](GType type, const char* node, const char* cls, GtkStyleContext* parent) {
    int at = gtk_widget_path_append_type(path, type);
    gtk_widget_path_iter_set_object_name(path, at, node);
    if (cls) gtk_widget_path_iter_add_class(path, at, cls);
    GtkStyleContext* ctx = gtk_style_context_new();
    gtk_style_context_set_path(ctx, path);
    if (parent) gtk_style_context_set_parent(ctx, parent);
    if (provider)
      gtk_style_context_add_provider(ctx, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
    return ctx;
  };
  GtkStyleContext* win = context(GTK_TYPE_WINDOW, "window", "background", nullptr);
  GtkStyleContext* menu = context(GTK_TYPE_MENU, "menu", nullptr, win);
  GtkStyleContext* item = context(GTK_TYPE_MENU_ITEM, "menuitem", nullptr, menu);

  Palette p;
  p.back = background(menu, GTK_STATE_FLAG_NORMAL);
  // A see-through menu takes the window's colour, if that has any alpha. The result is forced
  // opaque because Views::draw fills its picture with it; with both transparent, the menu's own
  // red, green and blue are used at alpha 1.
  if (p.back.alpha < 1) {
    GdkRGBA w = background(win, GTK_STATE_FLAG_NORMAL);
    if (w.alpha > 0) p.back = w;
    p.back.alpha = 1;
  }
  gtk_style_context_get_color(item, GTK_STATE_FLAG_NORMAL, &p.label);
  p.dim = p.label;
  // Dim text is the label colour at 55% of its alpha: 1 becomes 0.55, and 0.8 becomes 0.44.
  p.dim.alpha *= 0.55;
  gtk_style_context_set_state(item, GTK_STATE_FLAG_PRELIGHT);
  gtk_style_context_get_color(item, GTK_STATE_FLAG_PRELIGHT, &p.selText);
  p.accent = background(item, GTK_STATE_FLAG_PRELIGHT);
  // A highlight without a background colour would leave the hot cell unfilled, so a fixed blue
  // stands in.
  if (p.accent.alpha == 0) p.accent = GdkRGBA{0.21, 0.52, 0.89, 1};
  PangoFontDescription* font = nullptr;
  gtk_style_context_get(item, GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_FONT, &font, nullptr);
  if (font && pango_font_description_get_family(font)) p.family = pango_font_description_get_family(font);
  if (font) pango_font_description_free(font);
  g_object_unref(item);
  g_object_unref(menu);
  g_object_unref(win);
  gtk_widget_path_unref(path);
  cache[key] = p;
  return p;
}

bool preferDark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void source(cairo_t* cr, const GdkRGBA& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Angles grow clockwise as y points down, so the arcs run top right, bottom right, bottom left,
// top left, and cairo joins them with the straight sides. new_sub_path prevents a line from the
// previous point to the first arc.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> pts) {
  bool first = true;
  for (auto [x, y] : pts) {
    if (first) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_close_path(cr);
}

// An own shape's outline in its 24 x 24 design box.
void ownPath(cairo_t* cr, int own) {
  // Only builds the path; drawCell strokes it. Numbers above 6 all take the star in default.
  switch (own) {
    case 0: cairo_rectangle(cr, 4, 6, 16, 12); break;
    case 1: roundedRect(cr, 4, 6, 16, 12, 3.5); break;
    case 2:
      polygon(cr, {{7.5, 6}, {16.5, 6}, {20, 9.5}, {20, 14.5}, {16.5, 18}, {7.5, 18}, {4, 14.5}, {4, 9.5}});
      break;
    case 3:
      // Corners cut inwards by quarter circles of radius 3 centred on the box corners. The control
      // points lie 0.5523 x 3 = 1.6569 along the tangents, so the first curve goes from (17, 6) by
      // way of (17, 7.6569) and (18.3431, 9) to (20, 9).
      cairo_move_to(cr, 7, 6);
      cairo_line_to(cr, 17, 6);
      cairo_curve_to(cr, 17, 7.6569, 18.3431, 9, 20, 9);
      cairo_line_to(cr, 20, 15);
      cairo_curve_to(cr, 18.3431, 15, 17, 16.3431, 17, 18);
      cairo_line_to(cr, 7, 18);
      cairo_curve_to(cr, 7, 16.3431, 5.6569, 15, 4, 15);
      cairo_line_to(cr, 4, 9);
      cairo_curve_to(cr, 5.6569, 9, 7, 7.6569, 7, 6);
      cairo_close_path(cr);
      break;
    case 4:
      // A unit circle scaled to half-axes 8 and 6 around (12, 12), spanning 4 to 20 across and 6
      // to 18 down. The scale is undone before drawCell strokes the path, so the line keeps an
      // even width.
      cairo_save(cr);
      cairo_translate(cr, 12, 12);
      cairo_scale(cr, 8, 6);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_close_path(cr);
      cairo_restore(cr);
      break;
    case 5: polygon(cr, {{12, 5}, {20, 19}, {4, 19}}); break;
    case 6: polygon(cr, {{12, 4}, {19, 8}, {19, 16}, {12, 20}, {5, 16}, {5, 8}}); break;
    default:
      polygon(cr, {{12, 4},
                   {14.4, 9},
                   {19.8, 9.6},
                   {15.8, 13.3},
                   {16.9, 18.7},
                   {12, 16},
                   {7.1, 18.7},
                   {8.2, 13.3},
                   {4.2, 9.6},
                   {9.6, 9}});
  }
}

// Draws one of three icons: an own shape by number, a template picture, or a small outlined box
// when there is neither or the picture is unusable. on marks the hot cell, which gets a filled
// background and the matching text colour.
void drawCell(cairo_t* cr, const GV::Cell& c, bool on, const Palette& p) {
  const GdkRGBA& fg = on ? p.selText : p.label;
  if (on) {
    roundedRect(cr, c.r.x, c.r.y, c.r.w, c.r.h, 5);
    source(cr, p.accent);
    cairo_fill(cr);
  }
  // Centres an 18 x 18 icon box: a cell at x 10 and 28 wide gives bx = 10 + 14 - 9 = 15.
  const double bx = c.r.x + c.r.w / 2 - 9, by = c.r.y + c.r.h / 2 - 9;
  if (c.own >= 0) {
    cairo_save(cr);
    cairo_translate(cr, bx, by);
    // 0.75 turns the 24-unit design box into 18 units. The finished path keeps its place after the
    // restore, while the line width set later stays 1.25 and is not scaled.
    cairo_scale(cr, 0.75, 0.75);
    cairo_new_path(cr);
    ownPath(cr, c.own);
    cairo_restore(cr);
    source(cr, fg);
    cairo_set_line_width(cr, 1.25);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    return;
  }
  if (c.img && c.img->w > 0 && c.img->h > 0 &&
      c.img->argb.size() == static_cast<std::size_t>(c.img->w) * static_cast<std::size_t>(c.img->h)) {
    // The surface borrows the vector's pixels without copying, which is why their number is
    // checked above. The const_cast only serves cairo's signature: the surface is a source here
    // and is not drawn to.
    cairo_surface_t* pic =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(c.img->argb.data())),
                                            CAIRO_FORMAT_ARGB32, c.img->w, c.img->h, c.img->w * 4);
    if (cairo_surface_status(pic) == CAIRO_STATUS_SUCCESS) {
      cairo_save(cr);
      // The layer covers the icon box only.
      cairo_rectangle(cr, bx, by, 18, 18);
      cairo_clip(cr);
      // The group is a transparent layer, so ATOP recolours only what the picture painted. Drawn
      // straight onto the opaque menu, the same fill would cover the entire box.
      cairo_push_group(cr);
      cairo_save(cr);
      cairo_translate(cr, bx, by);
      cairo_scale(cr, 18.0 / c.img->w, 18.0 / c.img->h);
      cairo_set_source_surface(cr, pic, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      // A template picture: its opaque pixels take the foreground colour.
      cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
      source(cr, fg);
      cairo_rectangle(cr, bx, by, 18, 18);
      cairo_fill(cr);
      cairo_pop_group_to_source(cr);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(pic);
      return;
    }
    cairo_surface_destroy(pic);
  }
  roundedRect(cr, bx + 2, by + 3, 14, 12, 2);
  source(cr, fg);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The whole grid, in view coordinates.
void drawGrid(cairo_t* cr, const GV::Source& src, const Palette& p) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // At 72 dots per inch one point equals one view unit, so 11 point text keeps its size in the
  // grid whatever the screen's font resolution. The layout has to be told that its context
  // changed.
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  PangoFontDescription* caption = pango_font_description_new();
  pango_font_description_set_family(caption, p.family.c_str());
  pango_font_description_set_size(caption, 11 * PANGO_SCALE);
  PangoFontDescription* hover = pango_font_description_copy(caption);
  pango_font_description_set_weight(hover, PANGO_WEIGHT_MEDIUM);

  const int hot = src.hot();
  // m is the index of the group's first cell, as hot counts through all groups: with groups of 8
  // and 12 cells, hot 10 falls in the second, where m is 8, and names its cell 2.
  int m = 0;
  for (const GV::Group& g : src.groups()) {
    const int n = static_cast<int>(g.cells.size());
    pango_layout_set_font_description(layout, caption);
    // One layout serves titles and hover names, so the width, ellipsis and alignment left by the
    // previous name are reset here.
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, g.title.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double w = static_cast<double>(logical.width) / PANGO_SCALE;
    cairo_move_to(cr, g.cap.x, g.cap.y + 1);
    source(cr, p.dim);
    pango_cairo_show_layout(cr, layout);
    if (hot >= m && hot < m + n) {
      // Room for the hot cell's name to the right of the title, with a gap of 12: a caption 200
      // wide with a title of 60 leaves 128. When nothing is left, the name is not drawn.
      const double room = g.cap.w - w - 12;
      if (room > 0) {
        pango_layout_set_font_description(layout, hover);
        pango_layout_set_text(layout, g.cells[hot - m].name.c_str(), -1);
        pango_layout_set_width(layout, static_cast<int>(room * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        cairo_move_to(cr, g.cap.x + w + 12, g.cap.y + 1);
        source(cr, p.label);
        pango_cairo_show_layout(cr, layout);
      }
    }
    for (int j = 0; j < n; ++j) drawCell(cr, g.cells[j], m + j == hot, p);
    m += n;
  }
  pango_font_description_free(hover);
  pango_font_description_free(caption);
  g_object_unref(layout);
}

// ---- the views: a menu item holding a drawing area ---------------------------------------

struct NvGridArea {
  GtkDrawingArea parent;
  int pointerCell;  // the cell the pointer is in, -1 outside
};
struct NvGridAreaClass {
  GtkDrawingAreaClass parent_class;
};
struct NvGridItem {
  GtkMenuItem parent;
};
struct NvGridItemClass {
  GtkMenuItemClass parent_class;
};

// The grid's accessible and one per cell.
struct NvGridAcc {
  GtkWidgetAccessible parent;
  // A pointer, since GObject hands out zeroed memory and runs no C++ constructors;
  // nv_grid_acc_init makes the vector and gridAccFinalize deletes it.
  std::vector<AtkObject*>* cells;
  // Index of the cell last announced as focused, -1 for none.
  int focused;
};
struct NvGridAccClass {
  GtkWidgetAccessibleClass parent_class;
};
struct NvCellAcc {
  AtkObject parent;
  NvGridAcc* grid;  // weak: cleared when the grid's list goes
  int i;
};
struct NvCellAccClass {
  AtkObjectClass parent_class;
};
struct NvItemAcc {
  GtkMenuItemAccessible parent;
};
struct NvItemAccClass {
  GtkMenuItemAccessibleClass parent_class;
};

GType nv_grid_area_get_type();
GType nv_grid_item_get_type();
GType nv_grid_acc_get_type();
GType nv_cell_acc_get_type();
GType nv_item_acc_get_type();

GV::Source* src() { return state().src; }
int cellCount() {
  if (!src()) return 0;
  int n = 0;
  for (const auto& g : src()->groups()) n += static_cast<int>(g.cells.size());
  return n;
}
// Turns an index through all groups into a cell by taking off the size of each group passed: with
// groups of 8 and 12, index 10 becomes 2 in the second. Gives null before attach and for an index
// out of range, and leaves help untouched then. The cell belongs to the source, so use the pointer
// at once and do not keep it.
const GV::Cell* cellAt(int i, std::string* help = nullptr) {
  if (!src() || i < 0) return nullptr;
  for (const auto& g : src()->groups()) {
    if (i < static_cast<int>(g.cells.size())) {
      if (help) *help = g.title;
      return &g.cells[i];
    }
    i -= static_cast<int>(g.cells.size());
  }
  return nullptr;
}

// ---- cell accessibles

void cellForget(NvGridAcc* g) {
  if (!g->cells) return;
  // A client may still hold a reference to a cell after this. With its grid pointer cleared, the
  // cell reports itself as defunct and cannot reach a freed grid.
  for (AtkObject* c : *g->cells) {
    reinterpret_cast<NvCellAcc*>(c)->grid = nullptr;
    g_object_unref(c);
  }
  g->cells->clear();
}

// Returns the cell accessibles, rebuilt only when the number of cells has changed. Each holds just
// an index and reads its name, help and state from the source when asked, so other changes need no
// rebuild. focused is reset because its index belonged to the old list.
std::vector<AtkObject*>& cellsOf(NvGridAcc* g) {
  const int n = cellCount();
  if (static_cast<int>(g->cells->size()) != n) {
    cellForget(g);
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<NvCellAcc*>(g_object_new(nv_cell_acc_get_type(), nullptr));
      c->grid = g;
      c->i = i;
      atk_object_set_parent(ATK_OBJECT(c), ATK_OBJECT(g));
      ATK_OBJECT(c)->role = ATK_ROLE_PUSH_BUTTON;
      g->cells->push_back(ATK_OBJECT(c));
    }
    g->focused = -1;
  }
  return *g->cells;
}

GtkWidget* cellWidget(NvCellAcc* c) { return c->grid ? gtk_accessible_get_widget(GTK_ACCESSIBLE(c->grid)) : nullptr; }

// The caller does not free this string. Interned strings live as long as the process, so the
// pointer stays valid after the cell's name changes.
const gchar* cellName(AtkObject* o) {
  auto* c = reinterpret_cast<NvCellAcc*>(o);
  if (!c->grid) return nullptr;
  const GV::Cell* cell = cellAt(c->i);
  return cell ? g_intern_string(cell->name.c_str()) : nullptr;
}
const gchar* cellHelp(AtkObject* o) {
  auto* c = reinterpret_cast<NvCellAcc*>(o);
  std::string help;
  if (!c->grid || !cellAt(c->i, &help)) return nullptr;
  return g_intern_string(help.c_str());
}
AtkObject* cellParent(AtkObject* o) {
  auto* c = reinterpret_cast<NvCellAcc*>(o);
  return c->grid ? ATK_OBJECT(c->grid) : nullptr;
}
gint cellIndex(AtkObject* o) { return reinterpret_cast<NvCellAcc*>(o)->i; }
// The caller owns the returned set. A cell that lost its grid, or whose index no longer has a
// cell, is only defunct. SHOWING needs a mapped area, and FOCUSED follows the source's hot cell,
// not GTK's keyboard focus.
AtkStateSet* cellStates(AtkObject* o) {
  AtkStateSet* s = atk_state_set_new();
  auto* c = reinterpret_cast<NvCellAcc*>(o);
  if (!c->grid || !cellAt(c->i)) {
    atk_state_set_add_state(s, ATK_STATE_DEFUNCT);
    return s;
  }
  for (AtkStateType t : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE})
    atk_state_set_add_state(s, t);
  GtkWidget* w = cellWidget(c);
  if (w && gtk_widget_get_mapped(w)) atk_state_set_add_state(s, ATK_STATE_SHOWING);
  if (src()->hot() == c->i) atk_state_set_add_state(s, ATK_STATE_FOCUSED);
  return s;
}

// Gives zeros unless the cell exists and its area is mapped. Positions start from the area's
// origin on the screen; for ATK_XY_WINDOW the toplevel's origin is taken off. An area at 300 in a
// toplevel at 280 puts a cell with x 12 at 312 on the screen and 32 in the window.
void cellExtents(AtkComponent* comp, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  *x = *y = *w = *h = 0;
  auto* c = reinterpret_cast<NvCellAcc*>(comp);
  const GV::Cell* cell = c->grid ? cellAt(c->i) : nullptr;
  GtkWidget* widget = cellWidget(c);
  if (!cell || !widget) return;
  GdkWindow* win = gtk_widget_get_window(widget);
  if (!win || !gtk_widget_get_mapped(widget)) return;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(win, &ox, &oy);
  // A widget without a window of its own shares its parent's, so its offset there has to be added.
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    ox += a.x;
    oy += a.y;
  }
  if (type == ATK_XY_WINDOW) {
    gint tx = 0, ty = 0;
    gdk_window_get_origin(gdk_window_get_toplevel(win), &tx, &ty);
    ox -= tx;
    oy -= ty;
  }
  *x = ox + static_cast<gint>(cell->r.x);
  *y = oy + static_cast<gint>(cell->r.y);
  *w = static_cast<gint>(cell->r.w);
  *h = static_cast<gint>(cell->r.h);
}

// There is a single action, number 0; the source carries out the press and its answer is passed
// back.
gboolean cellPress(AtkAction* a, gint i) {
  auto* c = reinterpret_cast<NvCellAcc*>(a);
  if (i != 0 || !c->grid || !src()) return FALSE;
  return src()->press(c->i);
}

void cellComponentInit(AtkComponentIface* iface) { iface->get_extents = cellExtents; }
void cellActionInit(AtkActionIface* iface) {
  iface->do_action = cellPress;
  iface->get_n_actions = [](AtkAction*) -> gint { return 1; };
  iface->get_name = [](AtkAction*, gint i) -> const gchar* { return i == 0 ? "press" : nullptr; };
}

G_DEFINE_TYPE_WITH_CODE(NvCellAcc, nv_cell_acc, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, cellComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, cellActionInit))

void nv_cell_acc_init(NvCellAcc* c) {
  c->grid = nullptr;
  c->i = -1;
}
void nv_cell_acc_class_init(NvCellAccClass* k) {
  AtkObjectClass* a = ATK_OBJECT_CLASS(k);
  a->get_name = cellName;
  a->get_description = cellHelp;
  a->get_parent = cellParent;
  a->get_index_in_parent = cellIndex;
  a->ref_state_set = cellStates;
}

// ---- the grid's accessible

G_DEFINE_TYPE(NvGridAcc, nv_grid_acc, GTK_TYPE_WIDGET_ACCESSIBLE)

void nv_grid_acc_init(NvGridAcc* g) {
  g->cells = new std::vector<AtkObject*>();
  g->focused = -1;
}
void gridAccFinalize(GObject* o) {
  auto* g = reinterpret_cast<NvGridAcc*>(o);
  // cellForget walks the vector, so it runs before the delete; the parent's finalize releases the
  // instance's own parts and comes last.
  cellForget(g);
  delete g->cells;
  g->cells = nullptr;
  G_OBJECT_CLASS(nv_grid_acc_parent_class)->finalize(o);
}
void gridAccInitialize(AtkObject* o, gpointer data) {
  ATK_OBJECT_CLASS(nv_grid_acc_parent_class)->initialize(o, data);
  o->role = ATK_ROLE_PANEL;
}
void nv_grid_acc_class_init(NvGridAccClass* k) {
  G_OBJECT_CLASS(k)->finalize = gridAccFinalize;
  AtkObjectClass* a = ATK_OBJECT_CLASS(k);
  a->initialize = gridAccInitialize;
  a->get_name = [](AtkObject*) -> const gchar* { return "Convert Shape"; };
  // Goes through cellsOf, so asking for the count also brings the list up to date.
  a->get_n_children = [](AtkObject* o) -> gint {
    return static_cast<gint>(cellsOf(reinterpret_cast<NvGridAcc*>(o)).size());
  };
  a->ref_child = [](AtkObject* o, gint i) -> AtkObject* {
    auto& cells = cellsOf(reinterpret_cast<NvGridAcc*>(o));
    if (i < 0 || i >= static_cast<gint>(cells.size())) return nullptr;
    return ATK_OBJECT(g_object_ref(cells[i]));
  };
}

// ---- the item's accessible: the grid is its one child

G_DEFINE_TYPE(NvItemAcc, nv_item_acc, GTK_TYPE_MENU_ITEM_ACCESSIBLE)

void nv_item_acc_init(NvItemAcc*) {}
GtkWidget* itemChild(AtkObject* o) {
  GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(o));
  return item ? gtk_bin_get_child(GTK_BIN(item)) : nullptr;
}
void nv_item_acc_class_init(NvItemAccClass* k) {
  AtkObjectClass* a = ATK_OBJECT_CLASS(k);
  a->get_name = [](AtkObject*) -> const gchar* { return "Shapes"; };
  a->get_n_children = [](AtkObject* o) -> gint { return itemChild(o) ? 1 : 0; };
  a->ref_child = [](AtkObject* o, gint i) -> AtkObject* {
    GtkWidget* child = itemChild(o);
    if (i != 0 || !child) return nullptr;
    return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(child)));
  };
}

// ---- the drawing area

GtkMenuShell* menuOf(GtkWidget* area) {
  GtkWidget* item = gtk_widget_get_parent(area);
  GtkWidget* menu = item ? gtk_widget_get_parent(item) : nullptr;
  return menu && GTK_IS_MENU_SHELL(menu) ? GTK_MENU_SHELL(menu) : nullptr;
}

gboolean areaDraw(GtkWidget*, cairo_t* cr) {
  if (!src()) return FALSE;
  drawGrid(cr, *src(), paletteFor(preferDark()));
  return TRUE;
}

void pointerTo(GtkWidget* w, double x, double y) {
  auto* a = reinterpret_cast<NvGridArea*>(w);
  const int c = src()->cellAt(x, y);
  if (c != a->pointerCell) {
    // Leaving a cell the keyboard moved away from keeps its highlight.
    if (a->pointerCell >= 0 && src()->hot() == a->pointerCell) src()->setHot(-1);
    if (c >= 0) src()->setHot(c);
    a->pointerCell = c;
  }
  src()->setHot(c);
}

// Motion goes on to the menu too, which selects our item for its keys.
gboolean areaMotion(GtkWidget* w, GdkEventMotion* e) {
  if (src()) pointerTo(w, e->x, e->y);
  return FALSE;
}
gboolean areaEnter(GtkWidget* w, GdkEventCrossing* e) {
  // Crossings caused by a grab or ungrab have another mode and do not mean that the pointer moved.
  if (src() && e->mode == GDK_CROSSING_NORMAL) pointerTo(w, e->x, e->y);
  return FALSE;
}
gboolean areaLeave(GtkWidget* w, GdkEventCrossing* e) {
  if (!src() || e->mode != GDK_CROSSING_NORMAL) return FALSE;
  reinterpret_cast<NvGridArea*>(w)->pointerCell = -1;
  src()->setHot(-1);
  return FALSE;
}
gboolean areaPress(GtkWidget* w, GdkEventButton* e) {
  if (src()) pointerTo(w, e->x, e->y);
  return TRUE;
}
// Acts on the cell under the pointer at release, which may differ from the one pressed. TRUE keeps
// the event from the menu, which would otherwise activate the item itself and close.
gboolean areaRelease(GtkWidget*, GdkEventButton* e) {
  if (!src()) return TRUE;
  const int c = src()->cellAt(e->x, e->y);
  if (c >= 0) src()->press(c);
  return TRUE;
}
gboolean areaTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip) {
  if (!src() || keyboard) return FALSE;
  const int c = src()->cellAt(x, y);
  const GV::Cell* cell = cellAt(c);
  if (!cell) return FALSE;
  gtk_tooltip_set_text(tip, cell->name.c_str());
  GdkRectangle r{static_cast<int>(cell->r.x), static_cast<int>(cell->r.y), static_cast<int>(cell->r.w),
                 static_cast<int>(cell->r.h)};
  // With the cell as tip area, moving on to a neighbour makes GTK ask again and show that cell's
  // name.
  gtk_tooltip_set_tip_area(tip, &r);
  return TRUE;
}

// Rounded up so that a fractional size is not cut off: 240.5 asks for 241.
void sizeArea(GtkWidget* w) {
  if (!src()) return;
  gtk_widget_set_size_request(w, static_cast<int>(std::ceil(src()->width())),
                              static_cast<int>(std::ceil(src()->height())));
}

// Keypad keys count as their plain counterparts, except keypad Enter, which has a code of its own.
// 0xffff marks a key the grid has no use for, and menuKey leaves it to the menu.
uint16_t codeOf(guint keyval) {
  namespace K = GV::Key;
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return K::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return K::right;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return K::down;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return K::up;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return K::home;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return K::end;
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter: return K::ret;
    case GDK_KEY_KP_Enter: return K::enter;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return K::space;
    case GDK_KEY_Escape: return K::escape;
    default: return 0xffff;
  }
}

// The open menu holds the keyboard: while our item is its selected one,
// its key presses reach the grid first.
gboolean menuKey(GtkWidget* menu, GdkEventKey* e, gpointer) {
  if (!src()) return FALSE;
  GtkWidget* sel = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
  if (!sel || !G_TYPE_CHECK_INSTANCE_TYPE(sel, nv_grid_item_get_type())) return FALSE;
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  const uint16_t code = codeOf(e->keyval);
  if (code == 0xffff) return FALSE;
  // A key the source declines goes on to the menu's own handler, which runs after this one; a key
  // it takes stops here.
  return src()->key(code);
}

// Runs on each change of parent, also on removal, when the new parent is null. A menu is hooked
// only once: a second handler would offer declined keys to the grid twice.
void itemParentSet(GtkWidget* item, GtkWidget*, gpointer) {
  GtkWidget* menu = gtk_widget_get_parent(item);
  if (!menu || !GTK_IS_MENU_SHELL(menu) || state().menus.count(menu)) return;
  state().menus.insert(menu);
  g_signal_connect(menu, "key-press-event", G_CALLBACK(menuKey), nullptr);
  // Forgetting the menu on destroy lets a new one at the same address be hooked again.
  g_signal_connect(menu, "destroy", G_CALLBACK(+[](GtkWidget* m, gpointer) { state().menus.erase(m); }), nullptr);
}

G_DEFINE_TYPE(NvGridArea, nv_grid_area, GTK_TYPE_DRAWING_AREA)

void areaMap(GtkWidget* w) {
  GTK_WIDGET_CLASS(nv_grid_area_parent_class)->map(w);
  // Each opening starts without a hot cell, whatever was left from the last one.
  reinterpret_cast<NvGridArea*>(w)->pointerCell = -1;
  if (src()) src()->setHot(-1);
}

// Dispose can run more than once; erasing an absent entry does nothing.
void areaDispose(GObject* o) {
  state().areas.erase(GTK_WIDGET(o));
  G_OBJECT_CLASS(nv_grid_area_parent_class)->dispose(o);
}

// The area joins state().areas, through which changed(), announce() and closeMenus() reach it. The
// event mask has to be widened because a drawing area gets no pointer events by default.
void nv_grid_area_init(NvGridArea* a) {
  a->pointerCell = -1;
  GtkWidget* w = GTK_WIDGET(a);
  gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                               GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_has_tooltip(w, TRUE);
  state().areas.insert(w);
  sizeArea(w);
}
void nv_grid_area_class_init(NvGridAreaClass* k) {
  G_OBJECT_CLASS(k)->dispose = areaDispose;
  GtkWidgetClass* w = GTK_WIDGET_CLASS(k);
  w->draw = areaDraw;
  w->motion_notify_event = areaMotion;
  w->enter_notify_event = areaEnter;
  w->leave_notify_event = areaLeave;
  w->button_press_event = areaPress;
  w->button_release_event = areaRelease;
  w->query_tooltip = areaTooltip;
  w->map = areaMap;
  // GTK creates an NvGridAcc for the area because of this, and announce() relies on it when it
  // casts the accessible.
  gtk_widget_class_set_accessible_type(w, nv_grid_acc_get_type());
}

// The item draws only the grid: no highlight of its own.
gboolean itemDraw(GtkWidget* w, cairo_t* cr) {
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_container_propagate_draw(GTK_CONTAINER(w), child, cr);
  return FALSE;
}

G_DEFINE_TYPE(NvGridItem, nv_grid_item, GTK_TYPE_MENU_ITEM)

// The item's own input window lies over its child once shown; the grid's
// window goes above it, so the pointer reaches the cells.
void itemMap(GtkWidget* w) {
  GTK_WIDGET_CLASS(nv_grid_item_parent_class)->map(w);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  if (child && gtk_widget_get_has_window(child) && gtk_widget_get_window(child))
    gdk_window_raise(gtk_widget_get_window(child));
}

void nv_grid_item_init(NvGridItem* item) {
  g_signal_connect(item, "parent-set", G_CALLBACK(itemParentSet), nullptr);
  GtkWidget* area = GTK_WIDGET(g_object_new(nv_grid_area_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(item), area);
  gtk_widget_show(area);
}
void nv_grid_item_class_init(NvGridItemClass* k) {
  GtkWidgetClass* w = GTK_WIDGET_CLASS(k);
  w->draw = itemDraw;
  w->map = itemMap;
  gtk_widget_class_set_accessible_type(w, nv_item_acc_get_type());
}

// The new item carries a floating reference, which the container it is added to takes over.
GtkWidget* makeItem() {
  GtkWidget* item = GTK_WIDGET(g_object_new(nv_grid_item_get_type(), nullptr));
  gtk_widget_show(item);
  return item;
}

// A view to report on: a shown one first, else any, else the spare.
GtkWidget* someArea() {
  GtkWidget* any = nullptr;
  for (GtkWidget* a : state().areas) {
    if (gtk_widget_get_mapped(a)) return a;
    if (!any) any = a;
  }
  if (any) return any;
  // ref_sink keeps the spare alive, as no container owns it. Its area adds itself to
  // state().areas, so later calls already find it in the loop above.
  if (!state().spare) state().spare = GTK_WIDGET(g_object_ref_sink(makeItem()));
  return gtk_bin_get_child(GTK_BIN(state().spare));
}

const char* roleName(AtkObject* o) { return atk_role_get_name(atk_object_get_role(o)); }
std::string text(const gchar* s) { return s ? s : ""; }

// Works on the source given to attach; until then the drawing and accessibility methods return
// zeros, false or an empty JSON object.
struct Views final : GV::Views {
  void attach(GV::Source* s) override {
    state().src = s;
    detail::registerMenuView("shapeGrid", [] { return makeItem(); });
  }
  void changed() override {
    for (GtkWidget* a : state().areas) {
      sizeArea(a);
      gtk_widget_queue_draw(a);
    }
  }
  // Tells assistive technology about the hot cell: the cell announced before loses the focused
  // state, the new one gains it and is named as the active descendant. Only mapped areas take
  // part, and nothing is sent when no cell is hot.
  void announce() override {
    if (!src() || src()->hot() < 0) return;
    for (GtkWidget* a : state().areas) {
      if (!gtk_widget_get_mapped(a)) continue;
      auto* g = reinterpret_cast<NvGridAcc*>(gtk_widget_get_accessible(a));
      auto& cells = cellsOf(g);
      const int hot = src()->hot();
      if (hot >= static_cast<int>(cells.size())) continue;
      if (g->focused >= 0 && g->focused < static_cast<int>(cells.size()) && g->focused != hot)
        atk_object_notify_state_change(cells[g->focused], ATK_STATE_FOCUSED, FALSE);
      g->focused = hot;
      atk_object_notify_state_change(cells[hot], ATK_STATE_FOCUSED, TRUE);
      g_signal_emit_by_name(g, "active-descendant-changed", cells[hot]);
    }
  }
  void closeMenus() override {
    // A set, as several grids can hang under one top menu, which is then cancelled once.
    // Cancelling waits until the loop over the areas is done.
    std::set<GtkMenuShell*> tops;
    for (GtkWidget* a : state().areas) {
      GtkMenuShell* shell = menuOf(a);
      if (!shell) continue;
      // A press through assistive technology may come while only a menu
      // above the grid's own is open: that one closes too.
      bool open = false;
      // Climbs from a submenu to the widget it is attached to and on to the menu around that one.
      // It ends at a menu bar or at a menu with no menu above it, so shell is then the topmost.
      while (GTK_IS_MENU(shell)) {
        open = open || gtk_widget_get_mapped(GTK_WIDGET(shell));
        GtkWidget* attach = gtk_menu_get_attach_widget(GTK_MENU(shell));
        GtkWidget* up = attach ? gtk_widget_get_parent(attach) : nullptr;
        if (!up || !GTK_IS_MENU_SHELL(up)) break;
        shell = GTK_MENU_SHELL(up);
      }
      if (open) tops.insert(shell);
    }
    for (GtkMenuShell* s : tops) gtk_menu_shell_cancel(s);
  }
  // Gives the pixel size that draw() demands: a width of 240.5 at scale 2 gives 481. Zeros mean
  // that nothing can be drawn. The negated test on scale also turns away NaN, for which both
  // comparisons are false.
  void drawSize(double scale, int& w, int& h) override {
    w = h = 0;
    if (!src() || !gdk_display_get_default() || !(scale > 0 && scale <= 8)) return;
    const double pw = std::ceil(src()->width() * scale), ph = std::ceil(src()->height() * scale);
    if (pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384) return;
    w = static_cast<int>(pw);
    h = static_cast<int>(ph);
  }
  bool draw(double scale, bool dark, uint32_t* px, int w, int h) override {
    int ew = 0, eh = 0;
    drawSize(scale, ew, eh);
    // px must hold w * h pixels in rows without padding, so only the exact size from drawSize is
    // accepted.
    if (!px || ew == 0 || w != ew || h != eh) return false;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* cr = cairo_create(s);
    const Palette p = paletteFor(dark);
    // SOURCE replaces whatever px held instead of blending with it; OVER is set again for the grid
    // itself.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    source(cr, p.back);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    drawGrid(cr, *src(), p);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    return ok;
  }
  // Describes the grid as JSON through the same Atk calls an assistive client makes, so names,
  // help and parents come from the handlers above. Without a source or a display the result is {}.
  std::string axTree() override {
    nlohmann::json out = nlohmann::json::object();
    if (!src() || !gdk_display_get_default()) return out.dump();
    AtkObject* grid = gtk_widget_get_accessible(someArea());
    out["role"] = text(roleName(grid));
    out["label"] = text(atk_object_get_name(grid));
    nlohmann::json kids = nlohmann::json::array();
    const int n = atk_object_get_n_accessible_children(grid);
    for (int i = 0; i < n; ++i) {
      AtkObject* c = atk_object_ref_accessible_child(grid, i);
      if (!c) continue;
      kids.push_back({{"role", text(roleName(c))},
                      {"label", text(atk_object_get_name(c))},
                      {"help", text(atk_object_get_description(c))},
                      {"parent", atk_object_get_parent(c) == grid}});
      g_object_unref(c);
    }
    out["kids"] = kids;
    return out.dump();
  }
  // Presses cell i by its Atk action, so the call goes through cellPress to the source's press().
  // An index out of range finds no child and gives false.
  bool axPress(int i) override {
    if (!src() || !gdk_display_get_default()) return false;
    AtkObject* grid = gtk_widget_get_accessible(someArea());
    AtkObject* c = atk_object_ref_accessible_child(grid, i);
    if (!c) return false;
    const bool ok = ATK_IS_ACTION(c) && atk_action_do_action(ATK_ACTION(c), 0);
    g_object_unref(c);
    return ok;
  }
};

}  // namespace
}  // namespace platform::gtk::grid

// Only an exact version match gets the views. They are a static shared by all callers, who must
// not delete them.
extern "C" __attribute__((visibility("default"))) platform::GridView::Views* norvanta_grid_views(int version) {
  static platform::gtk::grid::Views views;
  return version == platform::GridView::VIEWS_VERSION ? &views : nullptr;
}
