// The menu bar's part of the window module (GTK): one GtkMenuBar per
// window made from the program's model. Each item's enabled state and tick
// live in one action of one action group that every window with a bar
// carries, so one update reaches every bar (and what accessibility tools
// report). Keys are taken at the window before its page sees them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/core/detail.h"
#include "platform/core/menu_bar_module.h"
#include "platform/core/menu_views.h"
#include "platform/core/windows_module.h"

namespace platform::gtk {
namespace {

using MenuBar::Entry;
using MenuBar::Item;

// The one state behind all bars. Module::install() fills it once; attachTo() then builds each
// window's bar from menus, and the signal handlers read h at the moment they run.
struct State {
  bool installed = false;
  std::vector<Item> menus;
  std::string searchMenu;
  MenuBar::Handlers h;
  GSimpleActionGroup* group = nullptr;
  // Borrowed pointers: the group holds the references, so an entry is good for as long as the
  // group keeps its action.
  std::map<int, GSimpleAction*> actions;
  std::map<int, std::vector<GtkWidget*>> checks;  // check items by id, in every bar
  std::vector<std::weak_ptr<Window>> windows;     // in the order they got a bar
};
State& st() {
  static State s;
  return s;
}

// The box of a window stores its bar under this key. It serves both to find the bar again and to
// refuse a second one.
const char* BAR_KEY = "zq-menu-bar";

// Id 12 gives "a12". Menu items name it "m.a12", because the group is inserted under the prefix
// "m".
std::string actionName(int id) { return "a" + std::to_string(id); }

// The model writes function keys as 0xF704 to 0xF726, for F1 to F35: 0xF70F is 11 above the start
// and gives F12. keyOf() does the reverse, so both ranges must change together.
guint keyvalOf(char32_t key) {
  if (key >= 0xF704 && key <= 0xF726) return GDK_KEY_F1 + (key - 0xF704);
  if (key == '\r') return GDK_KEY_Return;
  if (key == '\t') return GDK_KEY_Tab;
  if (key == 0x1B) return GDK_KEY_Escape;
  return gdk_unicode_to_keyval(key);
}
GdkModifierType modsOf(unsigned m) {
  namespace K = MenuBar::Key;
  unsigned g = 0;
  if (m & K::Ctrl) g |= GDK_CONTROL_MASK;
  if (m & K::Alt) g |= GDK_MOD1_MASK;
  if (m & K::Super) g |= GDK_SUPER_MASK;
  if (m & K::Shift) g |= GDK_SHIFT_MASK;
  return static_cast<GdkModifierType>(g);
}

// Walks the menus depth first and makes one action for each command id. An id that occurs twice
// keeps its first action, and an item with a submenu gets none of its own, only its children do.
// Check items get a boolean state that starts unticked; setState() later relies on that state to
// tell them from plain commands.
void makeActions(const std::vector<Item>& items) {
  State& s = st();
  for (const Item& it : items) {
    if (it.hasSubmenu) {
      makeActions(it.submenu);
      continue;
    }
    if (it.separator || it.id < 0 || !it.view.empty() || s.actions.count(it.id)) continue;
    const std::string name = actionName(it.id);
    GSimpleAction* a = it.check ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE))
                                : g_simple_action_new(name.c_str(), nullptr);
    // The id travels inside the pointer itself, so there is nothing to free.
    g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                       if (st().h.activate) st().h.activate(GPOINTER_TO_INT(p));
                     }),
                     GINT_TO_POINTER(it.id));
    g_action_map_add_action(G_ACTION_MAP(s.group), G_ACTION(a));
    s.actions[it.id] = a;
    g_object_unref(a);  // the group keeps it
  }
}

// ---- lists filled on opening ----------------------------------------------------------

struct Dynamic {
  // Tells the program which list is meant, in both fill and pick.
  std::string name;
  // The rows of the last filling, kept so that the next one removes these and leaves the menu's
  // fixed items alone.
  std::vector<GtkWidget*> added;
};

// Rebuilds the list each time the menu shows: the old rows go first, then the new ones are
// appended below the fixed items. Without a fill handler the list stays empty.
void onDynamicShow(GtkWidget* menu, gpointer p) {
  auto* d = static_cast<Dynamic*>(p);
  for (GtkWidget* w : d->added) gtk_widget_destroy(w);
  d->added.clear();
  if (!st().h.fill) return;
  std::vector<Entry> entries = st().h.fill(d->name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    GtkWidget* w;
    if (e.separator) {
      w = gtk_separator_menu_item_new();
    } else {
      w = e.checked ? gtk_check_menu_item_new_with_label(e.title.c_str())
                    : gtk_menu_item_new_with_label(e.title.c_str());
      // Done before the handler is connected: setting the tick emits "activate", which would
      // otherwise report a pick while the menu is still being filled.
      if (e.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
      gtk_widget_set_sensitive(w, e.enabled);
      if (!e.toolTip.empty()) gtk_widget_set_tooltip_text(w, e.toolTip.c_str());
      // The index counts separators too, so it matches the place in what fill returned: in A,
      // separator, B, choosing B reports 2.
      g_object_set_data(G_OBJECT(w), "zq-index", GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer p) {
                         auto* dyn = static_cast<Dynamic*>(p);
                         int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "zq-index"));
                         if (st().h.pick) st().h.pick(dyn->name, index);
                       }),
                       d);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
    d->added.push_back(w);
  }
}

// ---- the search field ------------------------------------------------------------------

struct Search {
  GtkWidget* menu = nullptr;
  GtkWidget* entry = nullptr;
  std::vector<GtkWidget*> results;
};

// The menu is attached to its item, and the parent of that item is the bar. Deactivating the bar
// ends the whole menu session; a menu without such a parent is closed by itself.
void deactivateBar(GtkWidget* menu) {
  GtkWidget* att = gtk_menu_get_attach_widget(GTK_MENU(menu));
  GtkWidget* shell = att ? gtk_widget_get_parent(att) : nullptr;
  if (shell && GTK_IS_MENU_SHELL(shell)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(shell));
  else gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
}

// Replaces the result rows with the matches for the field's present text. With an empty text it
// only removes the old rows, which is how the callers clear the list.
void showMatches(Search* s) {
  for (GtkWidget* w : s->results) gtk_widget_destroy(w);
  s->results.clear();
  const std::string text = gtk_entry_get_text(GTK_ENTRY(s->entry));
  if (text.empty() || !st().h.search) return;
  std::vector<Entry> found = st().h.search(text);
  for (std::size_t i = 0; i < found.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* path = gtk_label_new(found[i].title.c_str());
    // For a match, toolTip is not shown as a tooltip but as the text at the right end of the row.
    GtkWidget* key = gtk_label_new(found[i].toolTip.c_str());
    gtk_widget_set_halign(path, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), path, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), key, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(item), row);
    gtk_widget_set_sensitive(item, found[i].enabled);
    g_object_set_data(G_OBJECT(item), "zq-index", GINT_TO_POINTER(static_cast<int>(i)));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                       auto* sr = static_cast<Search*>(p);
                       int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "zq-index"));
                       std::string t = gtk_entry_get_text(GTK_ENTRY(sr->entry));
                       if (st().h.runMatch) st().h.runMatch(t, index);
                     }),
                     s);
    // The search field is at position 0, so match 0 goes to 1, match 1 to 2, and the menu's fixed
    // items move down behind them.
    gtk_menu_shell_insert(GTK_MENU_SHELL(s->menu), item, static_cast<gint>(1 + i));
    gtk_widget_show_all(item);
    s->results.push_back(item);
  }
}

// Edits the field by hand from the keys the menu receives, since the field itself cannot take
// focus. Returning FALSE leaves a key to the menu, so arrows and Escape still work there; TRUE
// means the key was used up.
gboolean onSearchKey(GtkWidget* menu, GdkEventKey* e, gpointer p) {
  auto* s = static_cast<Search*>(p);
  std::string text = gtk_entry_get_text(GTK_ENTRY(s->entry));
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  // Shift is allowed because it only changes the character; with Ctrl, Alt or the like the key is
  // no typing.
  if ((mods & ~GDK_SHIFT_MASK) != 0) return FALSE;
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter) {
    if (text.empty()) return FALSE;
    // text is a copy, so it survives the clearing. The rows go and the menus close before the
    // command runs, and -1 stands where a chosen row would give its index.
    gtk_entry_set_text(GTK_ENTRY(s->entry), "");
    showMatches(s);
    deactivateBar(menu);
    if (st().h.runMatch) st().h.runMatch(text, -1);
    return TRUE;
  }
  if (e->keyval == GDK_KEY_BackSpace) {
    if (text.empty()) return TRUE;
    // Steps back one whole character, not one byte: "né" takes 3 bytes, the last character starts
    // at offset 1, and "n" is left.
    gchar* end = g_utf8_find_prev_char(text.c_str(), text.c_str() + text.size());
    text.resize(end ? static_cast<std::size_t>(end - text.c_str()) : 0);
  } else {
    gunichar c = gdk_keyval_to_unicode(e->keyval);
    // Keys without a character, such as the arrows, and control characters go back to the menu.
    if (!c || g_unichar_iscntrl(c)) return FALSE;
    // g_unichar_to_utf8() writes no ending NUL; the zeroed buffer supplies it, as a character
    // takes at most 6 of the 8 bytes.
    char buf[8] = {};
    g_unichar_to_utf8(c, buf);
    text += buf;
  }
  gtk_entry_set_text(GTK_ENTRY(s->entry), text.c_str());
  showMatches(s);
  return TRUE;
}

// Has to run before fill() on the same menu, because showMatches() counts on the field being the
// first item.
void addSearch(GtkWidget* menu) {
  auto* s = new Search;
  s->menu = menu;
  GtkWidget* item = gtk_menu_item_new();
  s->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(s->entry), "Search the menus");
  // Keeps the keyboard with the menu, so that onSearchKey() sees the typing.
  gtk_widget_set_can_focus(s->entry, FALSE);
  gtk_container_add(GTK_CONTAINER(item), s->entry);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(item);
  g_signal_connect(menu, "key-press-event", G_CALLBACK(onSearchKey), s);
  // A closed menu forgets its search.
  g_signal_connect(menu, "hide", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* sr = static_cast<Search*>(p);
                     gtk_entry_set_text(GTK_ENTRY(sr->entry), "");
                     showMatches(sr);
                   }),
                   s);
  // The menu owns the Search and frees it with its own data, so the signal handlers can use the
  // bare pointer.
  g_object_set_data_full(G_OBJECT(menu), "zq-search", s, [](gpointer p) { delete static_cast<Search*>(p); });
}

// ---- building ------------------------------------------------------------------------------

void fill(GtkWidget* menu, const std::vector<Item>& items);

// The order of the tests decides what an item becomes: separator first, then custom view, submenu,
// and last a command. The result can be null, which fill() skips.
GtkWidget* makeItem(const Item& it) {
  State& s = st();
  if (it.separator) return gtk_separator_menu_item_new();
  if (!it.view.empty()) return detail::makeMenuView(it.view);
  if (it.hasSubmenu) {
    GtkWidget* w = gtk_menu_item_new_with_label(it.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    fill(sub, it.submenu);
    if (!it.dynamic.empty()) {
      auto* d = new Dynamic{it.dynamic, {}};
      g_signal_connect(sub, "show", G_CALLBACK(onDynamicShow), d);
      g_object_set_data_full(G_OBJECT(sub), "zq-dynamic", d, [](gpointer p) { delete static_cast<Dynamic*>(p); });
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
    return w;
  }
  GtkWidget* w =
      it.check ? gtk_check_menu_item_new_with_label(it.title.c_str()) : gtk_menu_item_new_with_label(it.title.c_str());
  // Ties the item to the shared action, which gives it its enabled state. A negative id stays
  // without an action.
  if (it.id >= 0) gtk_actionable_set_action_name(GTK_ACTIONABLE(w), ("m." + actionName(it.id)).c_str());
  if (it.key) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
    // This only draws the shortcut beside the title; the key press itself is handled in
    // onWindowKey().
    if (label && GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyvalOf(it.key), modsOf(it.mods));
  }
  if (!it.toolTip.empty()) gtk_widget_set_tooltip_text(w, it.toolTip.c_str());
  if (it.check && it.id >= 0) {
    s.checks[it.id].push_back(w);
    // Takes the widget out of the list when its bar goes away; otherwise setState() would touch a
    // destroyed item.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer p) {
                       auto& v = st().checks[GPOINTER_TO_INT(p)];
                       v.erase(std::remove(v.begin(), v.end(), gone), v.end());
                     }),
                     GINT_TO_POINTER(it.id));
    // A bar made after setState() has already ticked the command must start with that tick, not
    // unticked.
    if (auto a = s.actions.find(it.id); a != s.actions.end()) {
      GVariant* state = g_action_get_state(G_ACTION(a->second));
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), g_variant_get_boolean(state));
      g_variant_unref(state);
    }
  }
  return w;
}

void fill(GtkWidget* menu, const std::vector<Item>& items) {
  for (const Item& it : items) {
    GtkWidget* w = makeItem(it);
    if (!w) continue;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    // Widgets start out hidden, and this flag keeps a later gtk_widget_show_all() on a parent from
    // revealing the item.
    if (it.hidden) gtk_widget_set_no_show_all(w, TRUE);
    else gtk_widget_show_all(w);
  }
}

// Keys as the model names them: the key without Shift's change, lower case.
char32_t keyOf(GdkEventKey* e) {
  // Translates the hardware key again with no modifiers, so on a US layout Shift+1 gives '1' and
  // not '!'. If that fails, the event's own key value is used. Shift is still reported separately,
  // by onWindowKey().
  guint kv = e->keyval;
  GdkKeymap* km = gdk_keymap_get_for_display(gdk_display_get_default());
  guint base = 0;
  if (km && gdk_keymap_translate_keyboard_state(km, e->hardware_keycode, static_cast<GdkModifierType>(0), e->group,
                                                &base, nullptr, nullptr, nullptr))
    kv = base;
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F35) return 0xF704 + (kv - GDK_KEY_F1);
  if (kv == GDK_KEY_Return || kv == GDK_KEY_KP_Enter || kv == GDK_KEY_ISO_Enter) return '\r';
  // Shift+Tab can arrive as ISO_Left_Tab, which must count as Tab too.
  if (kv == GDK_KEY_Tab || kv == GDK_KEY_ISO_Left_Tab) return '\t';
  if (kv == GDK_KEY_Escape) return 0x1B;
  return gdk_keyval_to_unicode(gdk_keyval_to_lower(kv));
}

// Offers the key to the program's handler; TRUE stops the event before the focused page gets it.
// Keys without a model value, such as a lone modifier, pass on. The widget and data arguments are
// unused, so menuKeyFor() can pass null for them.
gboolean onWindowKey(GtkWidget*, GdkEventKey* e, gpointer) {
  if (!st().h.key) return FALSE;
  const char32_t key = keyOf(e);
  if (!key) return FALSE;
  namespace K = MenuBar::Key;
  unsigned mods = 0;
  if (e->state & GDK_CONTROL_MASK) mods |= K::Ctrl;
  if (e->state & GDK_MOD1_MASK) mods |= K::Alt;
  // Key events often carry the Super key only as Mod4, so either bit counts.
  if (e->state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) mods |= K::Super;
  if (e->state & GDK_SHIFT_MASK) mods |= K::Shift;
  return st().h.key(key, mods) ? TRUE : FALSE;
}

// A bar at the start of box, the window's actions and keys; false when
// there is no bar to give or it has one.
bool attachTo(GtkWidget* win, GtkWidget* box) {
  State& s = st();
  if (!s.installed || !box || !win || g_object_get_data(G_OBJECT(box), BAR_KEY)) return false;
  GtkWidget* bar = gtk_menu_bar_new();
  for (std::size_t i = 0; i < s.menus.size(); ++i) {
    const Item& top = s.menus[i];
    GtkWidget* item = gtk_menu_item_new_with_label(top.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    // The searchable menu is recognised by its title, so searchMenu has to equal the title in the
    // model exactly.
    if (top.title == s.searchMenu) addSearch(menu);
    fill(menu, top.submenu);
    if (!top.dynamic.empty()) {
      auto* d = new Dynamic{top.dynamic, {}};
      g_signal_connect(menu, "show", G_CALLBACK(onDynamicShow), d);
      g_object_set_data_full(G_OBJECT(menu), "zq-dynamic", d, [](gpointer p) { delete static_cast<Dynamic*>(p); });
    }
    // Connected after the dynamic filling, and handlers run in that order, so willOpen finds the
    // new rows in place. It gets the position in the bar: 2 for the third menu.
    g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       if (st().h.willOpen) st().h.willOpen(GPOINTER_TO_INT(p));
                     }),
                     GINT_TO_POINTER(static_cast<int>(i)));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    gtk_widget_show(item);
  }
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Packing puts the bar behind the box's earlier children; this moves it to the top.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show(bar);
  g_object_set_data(G_OBJECT(box), BAR_KEY, bar);
  gtk_widget_insert_action_group(win, "m", G_ACTION_GROUP(s.group));
  // The bar carries them too: a tab group shows its selected window's bar.
  gtk_widget_insert_action_group(bar, "m", G_ACTION_GROUP(s.group));
  return true;
}

struct Module final : detail::MenuBarModule {
  // Only the first call counts; later ones change nothing. It must come before attach(), which
  // gives no bar until then, and the actions are made here so that makeItem() can read their
  // ticks.
  void install(const std::vector<Item>& menus, const std::string& searchMenu, MenuBar::Handlers handlers) override {
    State& s = st();
    if (s.installed) return;
    s.installed = true;
    s.menus = menus;
    s.searchMenu = searchMenu;
    s.h = std::move(handlers);
    s.group = g_simple_action_group_new();
    makeActions(s.menus);
  }

  void attach(Window& w) override {
    auto* box = static_cast<GtkWidget*>(contentBox(w));
    auto* win = static_cast<GtkWidget*>(windowWidget(w));
    // Noted only when a bar was really added, so a window appears once. The weak pointer leaves
    // the window's lifetime to its owners.
    if (attachTo(win, box)) st().windows.push_back(w.weak_from_this());
  }

  // Brings one command up to date in all bars; an unknown id is ignored. Values are compared
  // first, so an unchanged state sends no signals.
  void setState(int id, bool enabled, bool checked) override {
    State& s = st();
    auto a = s.actions.find(id);
    if (a == s.actions.end()) return;
    GSimpleAction* action = a->second;
    if (g_action_get_enabled(G_ACTION(action)) != static_cast<gboolean>(enabled))
      g_simple_action_set_enabled(action, enabled);
    // Plain commands have no state, so for them only the enabled part applies.
    if (!g_action_get_state_type(G_ACTION(action))) return;
    GVariant* now = g_action_get_state(G_ACTION(action));
    const bool was = g_variant_get_boolean(now);
    g_variant_unref(now);
    if (was != checked) g_simple_action_set_state(action, g_variant_new_boolean(checked));
    for (GtkWidget* w : s.checks[id])
      if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != static_cast<gboolean>(checked))
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
  }

  bool currentEventIsKey() override {
    GdkEvent* e = gtk_get_current_event();
    if (!e) return false;
    const bool key = e->type == GDK_KEY_PRESS;
    // gtk_get_current_event() hands out a copy, which the caller has to free.
    gdk_event_free(e);
    return key;
  }

  // Acts on the focused widget of the active window and does nothing when there is none. Any name
  // other than "cut" or "copy" pastes.
  void editCommand(const std::string& name) override {
    GtkWidget* focus = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (gtk_window_is_active(GTK_WINDOW(l->data))) focus = gtk_window_get_focus(GTK_WINDOW(l->data));
    // Frees the list only; the windows in it still belong to GTK.
    g_list_free(tops);
    if (!focus) return;
    if (WEBKIT_IS_WEB_VIEW(focus)) {
      const char* cmd = name == "cut"    ? WEBKIT_EDITING_COMMAND_CUT
                        : name == "copy" ? WEBKIT_EDITING_COMMAND_COPY
                                         : WEBKIT_EDITING_COMMAND_PASTE;
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), cmd);
    } else if (GTK_IS_EDITABLE(focus)) {
      if (name == "cut") gtk_editable_cut_clipboard(GTK_EDITABLE(focus));
      else if (name == "copy") gtk_editable_copy_clipboard(GTK_EDITABLE(focus));
      else gtk_editable_paste_clipboard(GTK_EDITABLE(focus));
    }
  }

  // Drops windows that are gone or closed, then returns the rest in the order they got a bar. The
  // raw pointers hold nothing, so callers must not keep them beyond the window's life.
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    auto& list = st().windows;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::weak_ptr<Window>& w) {
                                auto p = w.lock();
                                return !p || p->impl()->isClosed();
                              }),
               list.end());
    for (auto& w : list)
      if (auto p = w.lock()) out.push_back(p.get());
    return out;
  }

  // Reads the titles from the bar's widgets, not from the model, so a window without a bar gives
  // an empty list.
  std::vector<std::string> titles(Window& w) override {
    std::vector<std::string> out;
    auto* box = static_cast<GtkWidget*>(contentBox(w));
    auto* bar = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), BAR_KEY)) : nullptr;
    if (!bar) return out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* l = kids; l; l = l->next) out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(kids);
    return out;
  }
};

}  // namespace

// Connects the key handler for a toplevel. The action group is added only if install() has already
// run, since the group does not exist before.
void menuKeys(void* toplevel) {
  auto* top = static_cast<GtkWidget*>(toplevel);
  g_signal_connect(top, "key-press-event", G_CALLBACK(onWindowKey), nullptr);
  // A bar moved into this toplevel (a tab group's) keeps its items working:
  // on a move the toolkit tells the items only which actions the new place
  // offers, not the ones the bar itself carries.
  if (st().group) gtk_widget_insert_action_group(top, "m", G_ACTION_GROUP(st().group));
}

void* menuBarOf(Window& w) {
  auto* box = static_cast<GtkWidget*>(contentBox(w));
  return box ? g_object_get_data(G_OBJECT(box), BAR_KEY) : nullptr;
}

// For key events that reach the program by another way than the toplevel's signal. A window
// without a bar takes no menu keys, even if the handler would know them.
bool menuKeyFor(Window& w, void* keyEvent) {
  if (!menuBarOf(w) || !keyEvent) return false;
  return onWindowKey(nullptr, static_cast<GdkEventKey*>(keyEvent), nullptr);
}

}  // namespace platform::gtk

extern "C" __attribute__((visibility("default"))) platform::detail::MenuBarModule* norvanta_menu_bar_module(
    int version) {
  // One object serves the whole process; another version number gets null, so a caller built
  // against a different interface never uses it.
  static platform::gtk::Module module;
  return version == platform::detail::MENU_BAR_MODULE_VERSION ? &module : nullptr;
}
