// The window module's tab host: windows of one identifier as tabs of a
// GtkNotebook in a window of ours, their labels, menu bar and key window.
// Full screen and the unattended-run calls are in tab_full_screen.cpp and
// tab_harness.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/tab_host_private.h"

namespace platform::gtk {
namespace tabhost {

// Shows windows that share an identifier as tabs of one GtkNotebook toplevel. What is known of a
// window sits in its Slot, a notebook window is a Group, and Slot::group ties the two together.
// Joining, leaving and dragging all move the window's view widget between containers; the
// notebook's page-added, page-removed and switch-page signals then bring slots, menu bar, titles
// and key window up to date. Slots and groups hold plain Window pointers, so tabForget has to run
// before a window's memory goes.
std::map<const Window*, Slot>& slots() {
  static std::map<const Window*, Slot> m;
  return m;
}
Slot* find(const Window& w) {
  auto it = slots().find(&w);
  return it == slots().end() ? nullptr : &it->second;
}
// Makes the entry on first use, where find leaves the map alone. Map references stay valid when
// other entries are added, so callers may hold a Slot& while further slots are made.
Slot& slot(const Window& w) {
  auto [it, made] = slots().try_emplace(&w);
  if (made) it->second.w = const_cast<Window*>(&w);
  return it->second;
}
std::vector<Group*>& groups() {
  static std::vector<Group*> g;
  return g;
}

GtkWidget* viewOf(const Window& w) {
  if (auto v = w.impl()->content()) return static_cast<GtkWidget*>(webWidget(*v));
  Slot& s = slot(w);
  // The slot holds a reference of its own, so the box outlives its removal from a notebook;
  // tabForget gives it up.
  if (!s.blank) s.blank = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  return s.blank;
}
Window* windowOf(GtkWidget* page) {
  // movePage puts the window under this key before it inserts the page; a page without it yields
  // null and the signal handlers pass it over.
  return page ? static_cast<Window*>(g_object_get_data(G_OBJECT(page), WINDOW_KEY)) : nullptr;
}

std::vector<Window*> members(const Group* g) {
  std::vector<Window*> out;
  if (!g || !g->nb) return out;
  int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(g->nb));
  for (int i = 0; i < n; ++i)
    if (Window* w = windowOf(gtk_notebook_get_nth_page(GTK_NOTEBOOK(g->nb), i))) out.push_back(w);
  return out;
}
Window* current(const Group* g) {
  if (!g || !g->nb) return nullptr;
  int i = gtk_notebook_get_current_page(GTK_NOTEBOOK(g->nb));
  return i < 0 ? nullptr : windowOf(gtk_notebook_get_nth_page(GTK_NOTEBOOK(g->nb), i));
}

GtkWidget* topOf(const Window& w) {
  // The group's window comes first, because a window's own toplevel is hidden while it is a tab.
  Slot* s = find(w);
  if (s && s->group) return s->group->top;
  return s && s->own ? s->own : static_cast<GtkWidget*>(ownToplevel(const_cast<Window&>(w)));
}
bool stateHas(GtkWidget* top, GdkWindowState bit) {
  // Before the toplevel is realized there is no GdkWindow to ask, and the answer is false.
  GdkWindow* gdkw = top ? gtk_widget_get_window(top) : nullptr;
  return gdkw && (gdk_window_get_state(gdkw) & bit);
}

namespace {

std::function<std::vector<Tabs::MenuItem>(Window&)>& menuItems() {
  static std::function<std::vector<Tabs::MenuItem>(Window&)> f;
  return f;
}

Rect frameOf(GtkWidget* top) {
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(top), &x, &y);
  gtk_window_get_size(GTK_WINDOW(top), &w, &h);
  return {double(x), double(y), double(w), double(h)};
}

// ---- looks -------------------------------------------------------------------------------

void styleSlot(Slot& s, bool selected) {
  // Without a tab there is nothing to draw yet; the look waits in the slot until onPageAdded
  // restyles the group.
  if (!s.tab) return;
  const std::string text = s.hasLook ? s.look.title : s.w->impl()->title();
  gtk_label_set_text(GTK_LABEL(s.title), text.c_str());
  // Room for the whole title up to a point; longer ones end in an ellipsis.
  gtk_label_set_width_chars(GTK_LABEL(s.title), static_cast<int>(std::min<glong>(g_utf8_strlen(text.c_str(), -1), 20)));
  PangoAttrList* attrs = pango_attr_list_new();
  if (selected) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(s.title), attrs);
  pango_attr_list_unref(attrs);
  GtkStyleContext* sc = gtk_widget_get_style_context(s.title);
  if (selected) gtk_style_context_remove_class(sc, "dim-label");
  else gtk_style_context_add_class(sc, "dim-label");
  gtk_widget_set_tooltip_text(s.tab, s.hasLook && !s.look.tooltip.empty() ? s.look.tooltip.c_str() : text.c_str());
  // Accessibility tools name a tab by its title (the label is no plain label).
  if (s.group)
    if (int i = gtk_notebook_page_num(GTK_NOTEBOOK(s.group->nb), viewOf(*s.w)); i >= 0)
      if (AtkObject* page = atk_object_ref_accessible_child(gtk_widget_get_accessible(s.group->nb), i)) {
        atk_object_set_name(page, text.c_str());
        g_object_unref(page);
      }
  if (!s.hasLook || s.look.badge.empty()) {
    gtk_widget_hide(s.badge);
    return;
  }
  gtk_label_set_text(GTK_LABEL(s.badge), s.look.badge.c_str());
  // Turns a 0 to 1 colour part into 0 to 255 with rounding: 0.5 gives 127.5 + 0.5 = 128, and 1.2
  // is held at 255.
  auto c = [](double v) { return std::clamp(static_cast<int>(v * 255 + 0.5), 0, 255); };
  char css[256];
  std::snprintf(css, sizeof css,
                "label { background-color: rgb(%d,%d,%d); color: #ffffff; font-weight: bold; font-size: 9pt;"
                " border-radius: 4px; padding: 0 4px; min-width: 18px; min-height: 15px; }",
                c(s.look.red), c(s.look.green), c(s.look.blue));
  // Loading replaces what the provider held before, so one provider per slot serves every change
  // of colour.
  gtk_css_provider_load_from_data(s.badgeCss, css, -1, nullptr);
  gtk_widget_show(s.badge);
}

// A bar's open menu closes before the bar moves: moved, it would stay on
// the screen holding the pointer and keys, with nothing left to close it.
void closeMenus(GtkWidget* bar) {
  if (bar && GTK_IS_MENU_SHELL(bar)) gtk_menu_shell_cancel(GTK_MENU_SHELL(bar));
}

// The bar of the window shown (sel) goes into the group's slot; the one
// there before goes back to its window (or away, when that window closed).
void placeBar(Group* g, Window* sel) {
  // A probe group has no bar slot and a dead one is about to go. Treating the selection as none
  // still lets the code below return a bar the group holds.
  if (!g->barSlot || g->dead) sel = nullptr;
  // The same owner is not enough to stop here: a window may have got a new menu bar since, and
  // then the old one has to be swapped out.
  if (sel == g->barOwner && (!sel || g->bar == menuBarOf(*sel))) return;
  if (GtkWidget* old = g->bar) {
    closeMenus(old);
    Window* owner = g->barOwner;
    g->bar = nullptr;
    g->barOwner = nullptr;
    // An owner without a slot has been forgotten, so its bar has no box to return to and is
    // destroyed below.
    auto* box = owner && find(*owner) ? static_cast<GtkWidget*>(contentBox(*owner)) : nullptr;
    // Taking the bar out of its parent drops the parent's reference; this one keeps it alive until
    // it is packed again.
    g_object_ref(old);
    if (GtkWidget* parent = gtk_widget_get_parent(old)) gtk_container_remove(GTK_CONTAINER(parent), old);
    if (box) {
      gtk_box_pack_start(GTK_BOX(box), old, FALSE, FALSE, 0);
      // pack_start puts the bar after the content already in the box, so it is moved back to the
      // top.
      gtk_box_reorder_child(GTK_BOX(box), old, 0);
    } else {
      gtk_widget_destroy(old);
    }
    g_object_unref(old);
  }
  auto* bar = sel ? static_cast<GtkWidget*>(menuBarOf(*sel)) : nullptr;
  if (!bar) return;
  closeMenus(bar);
  g_object_ref(bar);
  if (GtkWidget* parent = gtk_widget_get_parent(bar)) gtk_container_remove(GTK_CONTAINER(parent), bar);
  gtk_box_pack_start(GTK_BOX(g->barSlot), bar, FALSE, FALSE, 0);
  g_object_unref(bar);
  gtk_widget_show(bar);
  g->bar = bar;
  g->barOwner = sel;
}

void restyleGroup(Group* g) {
  Window* sel = current(g);
  // The bar moves first, then the labels follow: the selected tab turns bold and the others are
  // dimmed.
  placeBar(g, sel);
  for (Window* m : members(g))
    if (Slot* s = find(*m)) styleSlot(*s, m == sel);
  if (sel)
    gtk_window_set_title(GTK_WINDOW(g->top), ((sel->impl()->edited() ? "*" : "") + sel->impl()->title()).c_str());
}

// ---- key window ----------------------------------------------------------------------------

void updateKey(Group* g) {
  if (g->dead) return;
  // A group has a key member just while its toplevel is active, and that is the selected tab.
  // Going from tab A to B in an active window tells A it resigned, then B it became key; when the
  // window loses focus, A alone is told.
  Window* now = gtk_window_is_active(GTK_WINDOW(g->top)) ? current(g) : nullptr;
  if (now == g->keyed) return;
  Window* old = g->keyed;
  // The new state is stored before the delegates run, so a call back into updateKey from one of
  // them finds it settled and does not tell it twice.
  g->keyed = now;
  if (old && find(*old))
    if (auto* d = delegateOf(*old)) d->windowDidResignKey(*old);
  if (now) {
    noteFront(*now);
    if (auto* d = delegateOf(*now)) d->windowDidBecomeKey(*now);
  }
}
// ---- groups ---------------------------------------------------------------------------------

void destroyGroup(Group* g) {
  if (g->dead) return;
  // Marks the group at once, so lookups and later signals pass it by, and leaves the freeing to an
  // idle call: this runs inside the notebook's own page-removed signal, which still needs the
  // widget.
  g->dead = true;
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* g = static_cast<Group*>(p);
        auto& v = groups();
        v.erase(std::remove(v.begin(), v.end(), g), v.end());
        endPending(g->top);
        // The handlers carry g as their data, so they come off before the widgets are destroyed;
        // destroying would otherwise call back into the group.
        g_signal_handlers_disconnect_by_data(g->top, g);
        g_signal_handlers_disconnect_by_data(g->nb, g);
        gtk_widget_destroy(g->top);
        // Gives up the reference makeGroup took.
        g_object_unref(g->top);
        delete g;
        return G_SOURCE_REMOVE;
      },
      g);
}

Group* makeGroup(Rect frame, const std::string& ident, bool probe);

GtkWidget* makeTab(Slot& s);

void onPageAdded(GtkNotebook* nb, GtkWidget* page, guint, gpointer p) {
  // Runs for pages put in by movePage and for tabs dropped by dragging, so this is where a slot
  // learns its group.
  auto* g = static_cast<Group*>(p);
  Window* w = windowOf(page);
  if (!w) return;
  Slot& s = slot(*w);
  s.group = g;
  gtk_notebook_set_tab_reorderable(nb, page, TRUE);
  // A probe's tabs cannot be pulled out into a window.
  gtk_notebook_set_tab_detachable(nb, page, !g->probe);
  if (s.own) gtk_widget_hide(s.own);
  restyleGroup(g);
}

void onPageRemoved(GtkNotebook* nb, GtkWidget* page, guint, gpointer p) {
  auto* g = static_cast<Group*>(p);
  Window* w = windowOf(page);
  // The slot is cleared while it still names this group; a slot that already points to another one
  // is left as it is.
  if (w)
    if (Slot* s = find(*w); s && s->group == g) s->group = nullptr;
  // Forgets the key member without telling its delegate, so updateKey will not send it a resign
  // call later.
  if (g->keyed == w) g->keyed = nullptr;
  if (gtk_notebook_get_n_pages(nb) == 0) {
    // The bar goes home before the group is torn down; left in the slot it would be destroyed
    // together with the toplevel.
    placeBar(g, nullptr);
    destroyGroup(g);
  } else {
    restyleGroup(g);
  }
}

void onSwitch(GtkNotebook*, GtkWidget* page, guint, gpointer p) {
  auto* g = static_cast<Group*>(p);
  // The handler runs before the notebook has changed its current page, so current(g) would still
  // give the old tab; the page passed in is the new one.
  placeBar(g, windowOf(page));
  // After the switch is done.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* g = static_cast<Group*>(p);
        // The group may have been freed while this call waited, so its pointer is looked up in the
        // list before anything is read through it.
        if (std::find(groups().begin(), groups().end(), g) == groups().end() || g->dead) return G_SOURCE_REMOVE;
        restyleGroup(g);
        updateKey(g);
        return G_SOURCE_REMOVE;
      },
      g);
}

// Whether a point of the screen lies on the group's tab strip.
bool onTabStrip(Group* g, int x, int y) {
  GdkWindow* gdkw = gtk_widget_get_window(g->top);
  Window* sel = current(g);
  Slot* s = sel ? find(*sel) : nullptr;
  // The selected tab's label serves as the measure of the strip, so it has to be mapped; an
  // unmapped one has no usable position.
  if (!gdkw || !s || !s->tab || !gtk_widget_get_visible(g->top) || !gtk_widget_get_mapped(s->tab)) return false;
  int ox = 0, oy = 0, nx = 0, ny = 0, tx = 0, ty = 0;
  gdk_window_get_origin(gdkw, &ox, &oy);
  if (!gtk_widget_translate_coordinates(g->nb, g->top, 0, 0, &nx, &ny) ||
      !gtk_widget_translate_coordinates(s->tab, g->top, 0, 0, &tx, &ty))
    return false;
  // The strip is a little taller than a tab's label.
  constexpr int MARGIN = 8;
  // A label 24 high gives a strip of 24 + 2 * 8 = 40, starting 8 above the label. Left and right
  // come from the notebook, so the empty part of the strip counts too.
  const int left = ox + nx, top = oy + ty - MARGIN;
  return x >= left && x < left + gtk_widget_get_allocated_width(g->nb) && y >= top &&
         y < top + gtk_widget_get_allocated_height(s->tab) + 2 * MARGIN;
}

// A tab dropped on the tab strip of another group of its identifier joins
// it; dropped away from every tab bar it becomes a window there. (The strip
// of another window is looked for here too: not every display hands the
// drop to the notebook under it.)
GtkNotebook* onCreateWindow(GtkNotebook*, GtkWidget* page, gint x, gint y, gpointer p) {
  auto* g = static_cast<Group*>(p);
  Window* w = windowOf(page);
  if (!w) return nullptr;
  for (Group* other : groups())
    if (other != g && !other->dead && !other->probe && other->ident == g->ident && onTabStrip(other, x, y))
      return GTK_NOTEBOOK(other->nb);
  // The new window opens at the drop point with the old one's size. GTK moves the page into the
  // notebook returned, and page-added does the rest.
  Rect f = frameOf(g->top);
  Group* fresh = makeGroup({double(x), double(y), f.w, f.h}, g->ident, g->probe);
  gtk_widget_show(fresh->top);
  return GTK_NOTEBOOK(fresh->nb);
}

// The window manager's close: the tabs close one by one; one that stays
// (its question was cancelled) stops the rest.
gboolean onGroupDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* g = static_cast<Group*>(p);
  // members returns a list of its own, so tabs may vanish during the loop. A window can also go
  // along with an earlier one, hence the find before it is touched.
  for (Window* w : members(g)) {
    if (!find(*w)) continue;
    w->impl()->performClose();
    if (find(*w) && !w->impl()->isClosed()) break;
  }
  // TRUE keeps GTK from destroying the toplevel itself; the group goes when its last page is
  // removed.
  return TRUE;
}

void onGroupActive(GObject*, GParamSpec*, gpointer p) { updateKey(static_cast<Group*>(p)); }

gboolean onKey(GtkWidget* top, GdkEventKey* e, gpointer p);

Group* makeGroup(Rect frame, const std::string& ident, bool probe) {
  auto* g = new Group;
  g->ident = ident;
  g->probe = probe;
  g->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Keeps the pointer valid until destroyGroup's idle call has finished with the window.
  g_object_ref(g->top);
  GtkWindow* gw = GTK_WINDOW(g->top);
  gtk_window_set_gravity(gw, GDK_GRAVITY_NORTH_WEST);
  // A frame may be empty, as when adopt finds no toplevel to measure; a size of 0 is raised to 1.
  gtk_window_set_default_size(gw, std::max(1, px(frame.w)), std::max(1, px(frame.h)));
  gtk_window_move(gw, px(frame.x), px(frame.y));
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
    gtk_window_set_application(gw, GTK_APPLICATION(app));
  // The group's toplevel is a new window, so the hiding makeProbe did on the window's own has to
  // be done again here.
  if (probe) {
    gtk_window_set_decorated(gw, FALSE);
    gtk_widget_set_opacity(g->top, 0);
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(g->top, none);
    cairo_region_destroy(none);
  }
  g->nb = gtk_notebook_new();
  GtkNotebook* nb = GTK_NOTEBOOK(g->nb);
  gtk_notebook_set_scrollable(nb, TRUE);
  gtk_notebook_set_show_border(nb, FALSE);
  // Tabs move by dragging only between bars of the same identifier.
  gtk_notebook_set_group_name(nb, ident.empty() ? "zq-tabs" : ident.c_str());
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Without a bar slot placeBar takes no bar, so a probe's menu bars stay in their own windows.
  if (!probe) {
    g->barSlot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), g->barSlot, FALSE, FALSE, 0);
    gtk_widget_show(g->barSlot);
  }
  gtk_widget_set_vexpand(g->nb, TRUE);
  gtk_box_pack_start(GTK_BOX(column), g->nb, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(g->top), column);
  gtk_widget_show(column);
  gtk_widget_show(g->nb);
  // These are connected before the first page goes in, because page-added is what sets the slot's
  // group.
  g_signal_connect(g->nb, "page-added", G_CALLBACK(onPageAdded), g);
  g_signal_connect(g->nb, "page-removed", G_CALLBACK(onPageRemoved), g);
  g_signal_connect(g->nb, "switch-page", G_CALLBACK(onSwitch), g);
  g_signal_connect(g->nb, "create-window", G_CALLBACK(onCreateWindow), g);
  g_signal_connect(g->top, "delete-event", G_CALLBACK(onGroupDelete), g);
  g_signal_connect(g->top, "notify::is-active", G_CALLBACK(onGroupActive), g);
  g_signal_connect(g->top, "window-state-event", G_CALLBACK(onState), nullptr);
  // The menu bar's keys first, as in a window of its own: an item's F11
  // wins over the full-screen key.
  if (!probe) menuKeys(g->top);
  // GTK runs handlers in the order they were connected, so this one sees the keys the menu bar
  // left over.
  g_signal_connect(g->top, "key-press-event", G_CALLBACK(onKey), g);
  groups().push_back(g);
  return g;
}

void closeFromTab(GtkButton*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  // Closing can destroy the tab and with it this button, which is still sending its signal, so it
  // waits for the idle call. By then the window may be gone; find compares just the address.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Window*>(p);
        if (find(*w)) w->impl()->performClose();
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean onTabPress(GtkWidget*, GdkEventButton* e, gpointer p) {
  // Other buttons return FALSE and go on to the notebook, which needs them to select and drag
  // tabs.
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_SECONDARY || !menuItems()) return FALSE;
  auto* w = static_cast<Window*>(p);
  GtkWidget* menu = gtk_menu_new();
  for (auto& it : menuItems()(*w)) {
    GtkWidget* item = gtk_menu_item_new_with_label(it.title.c_str());
    // The item list is gone by the time an item is chosen, so the item gets a copy, deleted with
    // its signal handler whether or not it ever ran.
    auto* run = new std::function<void()>(it.run);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer f) {
          auto* fn = static_cast<std::function<void()>*>(f);
          if (*fn) (*fn)();
        }),
        run, [](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     // GTK sends deactivate before the chosen item's activate; destroying the menu
                     // right here would lose the choice.
                     g_idle_add(
                         [](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

GtkWidget* makeTab(Slot& s) {
  GtkWidget* box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  s.title = gtk_label_new(s.w->impl()->title().c_str());
  gtk_label_set_ellipsize(GTK_LABEL(s.title), PANGO_ELLIPSIZE_END);
  // A title of 50 characters asks for the width of 20 in styleSlot and for no more than 28 here;
  // one of 12 asks for 12.
  gtk_label_set_max_width_chars(GTK_LABEL(s.title), 28);
  s.badge = gtk_label_new("");
  gtk_widget_set_valign(s.badge, GTK_ALIGN_CENTER);
  // A window that returns to a group gets new labels but keeps its provider, so there is one
  // reference for tabForget to drop.
  if (!s.badgeCss) s.badgeCss = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.badge), GTK_STYLE_PROVIDER(s.badgeCss),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(close, FALSE);
  gtk_widget_set_tooltip_text(close, "Close Tab");
  g_signal_connect(close, "clicked", G_CALLBACK(closeFromTab), s.w);
  gtk_box_pack_start(GTK_BOX(row), s.badge, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), s.title, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(box), row);
  gtk_widget_show_all(box);
  g_signal_connect(box, "button-press-event", G_CALLBACK(onTabPress), s.w);
  s.tab = box;
  return box;
}

// Moves w's web view into g at pos (-1: the end); the page keeps running.
void movePage(Window& w, Group* g, int pos) {
  GtkWidget* view = viewOf(w);
  if (!view) return;
  Slot& s = slot(w);
  // The menu bar may move once the page does, so an open menu closes first.
  closeMenus(static_cast<GtkWidget*>(menuBarOf(w)));
  // Has to be set before the insertion, since onPageAdded finds the window through it.
  g_object_set_data(G_OBJECT(view), WINDOW_KEY, &w);
  g_object_ref(view);
  // If the view sits in another group's notebook, this fires that group's page-removed, which
  // clears the slot's group and ends the group when it was the last page. The reference above
  // keeps the view alive meanwhile.
  if (GtkWidget* parent = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(parent), view);
  gtk_notebook_insert_page(GTK_NOTEBOOK(g->nb), view, makeTab(s), pos);
  g_object_unref(view);
  // A notebook refuses to switch to a hidden page, so the view has to be visible before selectIn
  // is called.
  gtk_widget_show(view);
}

int pageOf(Group* g, Window& w) {
  GtkWidget* view = viewOf(w);
  return view ? gtk_notebook_page_num(GTK_NOTEBOOK(g->nb), view) : -1;
}

// A lone window becomes a group of one, in place.
Group* adopt(Window& w) {
  Slot& s = slot(w);
  if (s.group) return s.group;
  GtkWidget* own = static_cast<GtkWidget*>(ownToplevel(w));
  // Visibility and frame are read before the move, because onPageAdded hides the window's own
  // toplevel.
  bool shown = own && gtk_widget_get_visible(own);
  Rect f = own ? frameOf(own) : Rect{};
  Group* g = makeGroup(f, s.ident, s.probe);
  movePage(w, g, -1);
  if (shown) gtk_widget_show(g->top);
  return g;
}

void selectIn(Group* g, Window& w) {
  int i = pageOf(g, w);
  if (i >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(g->nb), i);
}

gboolean onKey(GtkWidget* top, GdkEventKey* e, gpointer p) {
  auto* g = static_cast<Group*>(p);
  // The mask drops Caps Lock and Num Lock, so the keys below work with either of them on.
  guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  if (e->keyval == GDK_KEY_F11 && mods == 0) {
    toggleFullOf(top);
    return TRUE;
  }
  // g is null for a window's own toplevel, which has F11 but no tabs to step through.
  if (g && mods == GDK_CONTROL_MASK && (e->keyval == GDK_KEY_Page_Up || e->keyval == GDK_KEY_Page_Down)) {
    GtkNotebook* nb = GTK_NOTEBOOK(g->nb);
    int n = gtk_notebook_get_n_pages(nb), i = gtk_notebook_get_current_page(nb);
    // Wraps at both ends: with 3 tabs, Page Up from 0 gives (0 + 2) % 3 = 2 and Page Down from 2
    // gives 3 % 3 = 0.
    if (n > 1) gtk_notebook_set_current_page(nb, (i + (e->keyval == GDK_KEY_Page_Up ? n - 1 : 1)) % n);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

// ---- the module's tab calls -----------------------------------------------------------------

void Module::setMode(Window& w, Tabs::Mode m) { slot(w).mode = m; }
// Asking goes through find and makes no slot; a window never set up counts as automatic.
Tabs::Mode Module::mode(const Window& w) {
  Slot* s = find(w);
  return s ? s->mode : Tabs::Mode::automatic;
}
void Module::setIdentifier(Window& w, const std::string& id) { slot(w).ident = id; }
std::string Module::identifier(const Window& w) {
  Slot* s = find(w);
  return s ? s->ident : std::string();
}
std::vector<Window*> Module::group(const Window& w) {
  Slot* s = find(w);
  // A window that is no tab gives an empty list, not a list of itself.
  return s && s->group ? members(s->group) : std::vector<Window*>{};
}
Window* Module::selected(const Window& w) {
  Slot* s = find(w);
  return s && s->group ? current(s->group) : nullptr;
}
bool Module::add(Window& host, Window& w) {
  if (&host == &w || !viewOf(w) || !viewOf(host)) return false;
  Slot& hs = slot(host);
  Slot& ws = slot(w);
  // Windows of different identifiers never share a group through this call, which matches the
  // notebook's group name for dragging.
  if (hs.ident != ws.ident) return false;
  Group* g = adopt(host);
  // Already together counts as success, but the tab is neither moved nor selected.
  if (ws.group == g) return true;
  // The new tab goes right after its host: with the host at 2 it is inserted at 3. The index is
  // taken after adopt, which may just have made the host a page.
  int at = pageOf(g, host);
  movePage(w, g, at < 0 ? -1 : at + 1);
  if (ws.own) gtk_widget_hide(ws.own);
  selectIn(g, w);
  return true;
}
void Module::select(Window& w) {
  if (Slot* s = find(w); s && s->group) selectIn(s->group, w);
}
void Module::moveOut(Window& w) {
  Slot* s = find(w);
  if (!s || !s->group) return;
  Group* g = s->group;
  // Frame and visibility are taken while the page is still in; removing the last one starts the
  // group's end.
  Rect f = frameOf(g->top);
  bool shown = gtk_widget_get_visible(g->top);
  GtkWidget* view = viewOf(w);
  GtkWidget* own = static_cast<GtkWidget*>(ownToplevel(w));
  // Checked before anything is moved, so a window that cannot stand alone stays a tab.
  if (!view || !own) return;
  g_object_ref(view);
  // Runs onPageRemoved before it returns, which also sends the menu bar back to its window when
  // this tab owned it.
  gtk_container_remove(GTK_CONTAINER(g->nb), view);
  s = find(w);
  if (s) {
    s->group = nullptr;
    // The label widgets went with the page; the pointers are cleared so that styleSlot and
    // shownTitle do not reach for them.
    s->tab = s->title = s->badge = nullptr;
  }
  gtk_container_add(GTK_CONTAINER(contentBox(w)), view);
  g_object_unref(view);
  gtk_widget_show(view);
  gtk_window_move(GTK_WINDOW(own), px(f.x), px(f.y));
  gtk_window_resize(GTK_WINDOW(own), std::max(1, px(f.w)), std::max(1, px(f.h)));
  if (shown) gtk_widget_show(own);
}
void Module::mergeAll(Window& w) {
  Slot& s = slot(w);
  if (s.mode == Tabs::Mode::disallowed) return;
  // The windows are collected first and moved afterwards. They come in the map's order, by
  // address, and are appended in that order, not as they lie on the screen.
  std::vector<Window*> others;
  for (auto& [k, o] : slots()) {
    if (o.w == &w || o.ident != s.ident || o.mode == Tabs::Mode::disallowed || !viewOf(*o.w)) continue;
    // Hidden windows stay out. A background tab counts as visible, since topOf gives its group's
    // toplevel.
    GtkWidget* top = topOf(*o.w);
    if (top && gtk_widget_get_visible(top)) others.push_back(o.w);
  }
  // Leaves before adopt, so a window with nothing to merge keeps its own toplevel.
  if (others.empty()) return;
  Group* g = adopt(w);
  for (Window* o : others) {
    // Tabs already in this group were collected as well and keep their places.
    if (slot(*o).group == g) continue;
    movePage(*o, g, -1);
  }
  selectIn(g, w);
}
bool Module::barShown(const Window& w) {
  Slot* s = find(w);
  return s && s->group && gtk_notebook_get_show_tabs(GTK_NOTEBOOK(s->group->nb));
}
void Module::showBar(Window& w) {
  Slot& s = slot(w);
  // adopt sets s.group through page-added before it returns, so the next line can rely on it.
  if (!s.group) adopt(w);
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(s.group->nb), TRUE);
}
void Module::setLook(Window& w, const Tabs::Look& look) {
  Slot& s = slot(w);
  s.look = look;
  s.hasLook = true;
  // Bold follows the look's own flag here; the next restyleGroup goes by the notebook's current
  // page.
  styleSlot(s, look.selected);
  if (s.group && current(s.group) == &w)
    gtk_window_set_title(GTK_WINDOW(s.group->top), ((w.impl()->edited() ? "*" : "") + w.impl()->title()).c_str());
}
void Module::showAll(Window& w) {
  Slot* s = find(w);
  if (!s || !s->group) return;
  Group* g = s->group;
  GtkWidget* menu = gtk_menu_new();
  for (Window* m : members(g)) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(m->impl()->title().c_str());
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    // Set before the handler is connected: a change of state sends activate, which would bring the
    // window to the front while the menu is being built.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m == current(g));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                       auto* w = static_cast<Window*>(p);
                       if (find(*w)) w->impl()->makeKeyAndOrderFront();
                     }),
                     m);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_widget(GTK_MENU(menu), g->nb, GDK_GRAVITY_NORTH, GDK_GRAVITY_NORTH, nullptr);
}
void Module::setMenu(std::function<std::vector<Tabs::MenuItem>(Window&)> items) { menuItems() = std::move(items); }
std::vector<std::string> Module::menuTitles(Window& w) {
  std::vector<std::string> out;
  if (menuItems())
    for (auto& it : menuItems()(w)) out.push_back(it.title);
  return out;
}
bool Module::runMenuItem(Window& w, const std::string& title) {
  if (!menuItems()) return false;
  // Asks for a fresh list on each call. Of several items with one title the first that has
  // something to run wins; a title whose items have none gives false.
  for (auto& it : menuItems()(w))
    if (it.title == title && it.run) {
      it.run();
      return true;
    }
  return false;
}
std::string Module::shownTitle(const Window& w) {
  Slot* s = find(w);
  return s && s->group && s->title ? gtk_label_get_text(GTK_LABEL(s->title)) : "";
}

}  // namespace tabhost

using namespace tabhost;

detail::TabModule& tabModule() {
  static Module m;
  return m;
}

void* tabTop(const Window& w) {
  Slot* s = find(w);
  // Null tells the caller that the window still stands in its own toplevel.
  return s && s->group ? s->group->top : nullptr;
}

bool tabSelected(const Window& w) {
  Slot* s = find(w);
  return s && s->group && current(s->group) == &w;
}

void tabWatch(Window& w, void* toplevel) {
  auto* own = static_cast<GtkWidget*>(toplevel);
  slot(w).own = own;
  g_signal_connect(own, "window-state-event", G_CALLBACK(onState), nullptr);
  // The null data is what tells onKey there is no group, leaving F11 as the one key it handles
  // here.
  g_signal_connect(own, "key-press-event", G_CALLBACK(onKey), nullptr);
}

void tabTitleChanged(Window& w) {
  Slot* s = find(w);
  if (!s || !s->group) return;
  // A label set through setLook keeps its look's title; the toplevel's title below follows the
  // window either way.
  if (!s->hasLook && s->title) gtk_label_set_text(GTK_LABEL(s->title), w.impl()->title().c_str());
  if (current(s->group) == &w)
    gtk_window_set_title(GTK_WINDOW(s->group->top), ((w.impl()->edited() ? "*" : "") + w.impl()->title()).c_str());
}

void tabForget(Window& w) {
  Slot* s = find(w);
  if (!s) return;
  if (s->own) endPending(s->own);
  Group* g = s->group;
  if (g) {
    // Cleared first, so updateKey does not call the delegate of a window on its way out.
    if (g->keyed == &w) g->keyed = nullptr;
    if (GtkWidget* view = viewOf(w)) {
      int i = gtk_notebook_page_num(GTK_NOTEBOOK(g->nb), view);
      g_object_ref(view);
      // Fires onPageRemoved, which ends the group if this was the last page. The slot still exists
      // at this point, so placeBar can return the bar to its window.
      if (i >= 0) gtk_notebook_remove_page(GTK_NOTEBOOK(g->nb), i);
      gtk_widget_destroy(view);  // its page goes, as with a window of its own
      g_object_unref(view);
    }
  }
  // Looked up again because the signal handlers have run in between.
  s = find(w);
  if (s && s->badgeCss) g_object_unref(s->badgeCss);
  if (s && s->blank) g_object_unref(s->blank);
  // Last of all, since the steps above need the slot. From here find misses the window, and an
  // idle or menu call still waiting for it does nothing.
  slots().erase(&w);
}

}  // namespace platform::gtk
