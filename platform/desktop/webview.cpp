// The window module's web views (WebKitGTK).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/core/detail.h"
#include "platform/core/window.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace {
using Json = nlohmann::json;

// Decides whether callAsync may turn an argument's key into a JavaScript constant. Only ASCII
// letters, digits, _ and $ pass, with no digit in first place: "a1" is accepted, "1a" and "a-b"
// are not. The "__zq" prefix is refused because callAsync declares __zqArgs itself and receives
// __zqJSON, and a second declaration would make the script fail.
bool identifier(const std::string& k) {
  if (k.empty() || k.rfind("__zq", 0) == 0) return false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Returns JSON text for a script value, with "null" standing in for a missing value, undefined,
// and values that have no JSON form. The engine's string belongs to us, so it is copied and then
// freed.
std::string valueJson(JSCValue* v) {
  if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return "null";
  char* s = jsc_value_to_json(v, 0);
  std::string out = s ? s : "null";
  g_free(s);
  return out;
}

// Drops each underscore, so "_Copy" becomes "Copy"; a doubled underscore vanishes too. A null
// label gives an empty string.
std::string stripMnemonic(const char* label) {
  std::string out;
  for (const char* p = label ? label : ""; *p; ++p)
    if (*p != '_') out += *p;
  return out;
}

// Carries the completion callback through the C API's user pointer. evaluate and callAsync
// allocate it, and finishCall deletes it.
struct Call {
  WebView::Done done;
};

// The last drag's file URLs: written on the main thread, read by routes.
std::mutex g_dragLock;
// Replaced as a whole by each drag that carries URIs; a drag without any leaves the previous list
// in place. Hold g_dragLock for each access.
std::vector<std::string> g_drag;

// Common end of evaluate and callAsync. The async flag must match the call that was started, since
// each finish function accepts only the result of its own start function.
void finishCall(GObject* src, GAsyncResult* res, gpointer p, bool async) {
  // Takes ownership first, so the Call is freed however this function ends.
  std::unique_ptr<Call> call(static_cast<Call*>(p));
  GError* err = nullptr;
  JSCValue* v = async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err)
                      : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
  WebView::Result r;
  if (err) {
    r.error = err->message ? err->message : "script failed";
    g_error_free(err);
  } else {
    r.ok = true;
    r.json = valueJson(v);
  }
  if (v) g_object_unref(v);
  if (call->done) call->done(r);
}

// Owns the web view widget and its content manager. The signal handlers, the timer and the menu
// action all hold a raw pointer to this object, so the destructor has to detach every one of them.
// A load runs from load() through onLoad, onFailed or onTimeout, with committed and timeout as the
// shared state.
struct GtkView final : WebView::Impl {
  using ContextMenu = WebView::ContextMenu;
  GtkWidget* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::string handler;
  bool handlerOn = false;
  std::function<void(const std::string&)> messageFn;
  std::function<void(ContextMenu&)> willOpen;
  std::function<void(const std::string&)> chosen;
  GSimpleAction* special = nullptr;                           // the action of our menu items
  std::vector<std::pair<std::string, std::string>> lastMenu;  // title, represented ("\x01": not ours)
  guint timeout = 0;
  // False from the start of a load until the page commits; onFailed and onTimeout act only while
  // it is false.
  bool committed = false;
  std::function<void()> endedFn;
  std::function<void(const std::string&)> failedFn;

  explicit GtkView(const WebView::Config& c) {
    ucm = webkit_user_content_manager_new();
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    // A new widget starts with a floating reference. Sinking it makes the reference ours, so the
    // view survives being taken out of a window's box.
    g_object_ref_sink(view);
    if (!c.messageHandler.empty()) {
      handler = c.messageHandler;
      // The signal's detail is the handler name: for "app" the connection is to
      // "script-message-received::app". It is connected before the name is registered, so no
      // message can arrive without a listener.
      std::string sig = "script-message-received::" + c.messageHandler;
      g_signal_connect(ucm, sig.c_str(), G_CALLBACK(onScript), this);
      handlerOn = webkit_user_content_manager_register_script_message_handler(ucm, c.messageHandler.c_str());
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onEnded), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onFailed), this);
    // Connected handlers run before the view's own, so every drag that
    // reaches the page is seen, whatever the page then does with it.
    if (c.recordsDrags) g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragData), this);
    // One action serves all the added menu items; its string parameter, the item's represented
    // value, tells them apart.
    special = g_simple_action_new("special", G_VARIANT_TYPE_STRING);
    g_signal_connect(special, "activate", G_CALLBACK(onSpecial), this);
  }

  // The timer goes first because its callback would use this object. Signals are disconnected
  // before the references are dropped, since a container may still hold the widget and keep it
  // emitting.
  ~GtkView() override {
    stopTimer();
    if (ucm) {
      g_signal_handlers_disconnect_by_data(ucm, this);
      // Skipped when registration failed or removeMessageHandler has already undone it.
      if (handlerOn) webkit_user_content_manager_unregister_script_message_handler(ucm, handler.c_str());
      g_object_unref(ucm);
    }
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_object_unref(view);
    }
    if (special) {
      g_signal_handlers_disconnect_by_data(special, this);
      g_object_unref(special);
    }
  }

  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;  // null unless text/uri-list
    if (!uris) return;
    std::vector<std::string> got;
    for (gchar** u = uris; *u; ++u) got.emplace_back(*u);
    g_strfreev(uris);
    if (got.empty()) return;
    // The list is built before the lock is taken, so readers wait only for the move.
    std::lock_guard lk(g_dragLock);
    g_drag = std::move(got);
  }

  // Passes a page's message on as JSON text; without a callback the message is dropped.
  static void onScript(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    if (!self->messageFn) return;
    self->messageFn(valueJson(webkit_javascript_result_get_js_value(r)));
  }

  static void onLoad(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    // Finished is also sent after a failed load, so the timer is stopped in that case too.
    if (e == WEBKIT_LOAD_COMMITTED || e == WEBKIT_LOAD_FINISHED) {
      self->committed = true;
      self->stopTimer();
    }
  }

  static void onEnded(WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    // Ending it through the API is only ever our own doing.
    if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->endedFn) return;
    auto fn = self->endedFn;  // the handler may release this view
    fn();
  }

  // Reports only loads that fail before they commit; later failures stay silent here. A stop made
  // by onTimeout also arrives this way, as a cancelled load. Returning FALSE lets the engine go on
  // with its own handling.
  static gboolean onFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* err, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    if (!self->committed && self->failedFn) {
      auto fn = self->failedFn;
      fn(err && err->message ? err->message : "unknown error");
    }
    return FALSE;
  }

  // Both a click in the menu and chooseLastMenuItem end here, with the item's represented string
  // as the parameter.
  static void onSpecial(GSimpleAction*, GVariant* param, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    if (!param || !g_variant_is_of_type(param, G_VARIANT_TYPE_STRING) || !self->chosen) return;
    self->chosen(g_variant_get_string(param, nullptr));
  }

  // Builds one added item and records it in lastMenu, parents before their children. Nested titles
  // are recorded as paths: an item "B" in the submenu of "A" is listed as "A/B", though the menu
  // itself shows just "B". The "\x01" mark keeps separators and items without an action from being
  // chosen by title.
  WebKitContextMenuItem* build(const ContextMenu::Item& it, const std::string& prefix) {
    if (it.separator) {
      lastMenu.emplace_back("-", "\x01");
      return webkit_context_menu_item_new_separator();
    }
    lastMenu.emplace_back(prefix + it.title, it.action ? it.represented : std::string("\x01"));
    if (!it.submenu.empty()) {
      WebKitContextMenu* sub = webkit_context_menu_new();
      for (const auto& s : it.submenu) webkit_context_menu_append(sub, build(s, prefix + it.title + "/"));
      return webkit_context_menu_item_new_with_submenu(it.title.c_str(), sub);
    }
    return webkit_context_menu_item_new_from_gaction(G_ACTION(special), it.title.c_str(),
                                                     g_variant_new_string(it.represented.c_str()));
  }

  // Lists the engine's items for willOpen, then appends what it put in cm.added. Only cm.added is
  // read back, so changes to cm.items don't alter the menu. lastMenu is rebuilt each time, engine
  // items first.
  static gboolean onContext(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    self->lastMenu.clear();
    ContextMenu cm;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      ContextMenu::Existing e;
      if (webkit_context_menu_item_is_separator(item)) {
        e.title = "-";
      } else {
        // The label comes from the item's GtkAction, which GTK 3 marks as deprecated, hence the
        // silenced warnings. Paste is recognised by its stock action, so the test doesn't depend
        // on the label's language.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* a = webkit_context_menu_item_get_action(item);
        e.title = stripMnemonic(a ? gtk_action_get_label(a) : "");
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_PASTE) e.identifier = "paste";
      }
      self->lastMenu.emplace_back(e.title, "\x01");
      cm.items.push_back(std::move(e));
    }
    if (self->willOpen) self->willOpen(cm);
    for (const auto& it : cm.added) webkit_context_menu_append(menu, self->build(it, ""));
    return FALSE;  // let the engine show it
  }

  void stopTimer() {
    if (timeout) g_source_remove(timeout);
    timeout = 0;
  }
  static gboolean onTimeout(gpointer p) {
    auto* self = static_cast<GtkView*>(p);
    // Returning G_SOURCE_REMOVE ends the source, so its id is cleared here; otherwise stopTimer
    // would later try to remove a source that is gone.
    self->timeout = 0;
    if (!self->committed && self->view) webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(self->view));
    return G_SOURCE_REMOVE;
  }

  // Drops the earlier load's timer first, so it can't stop this one. The limit is given in seconds
  // and covers the time until the page commits: 2.5 becomes 2500 ms, and zero or less sets no
  // limit.
  void load(const std::string& url, double timeoutSeconds) override {
    stopTimer();
    committed = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    if (timeoutSeconds > 0) timeout = g_timeout_add(static_cast<guint>(timeoutSeconds * 1000), onTimeout, this);
  }

  void reload() override {
    // Lets a failure of the reload reach onFailed's callback even though an earlier load had
    // committed.
    committed = false;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
  }
  void onProcessEnded(std::function<void()> fn) override { endedFn = std::move(fn); }
  void onLoadFailed(std::function<void(const std::string&)> fn) override { failedFn = std::move(fn); }

  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    return u ? u : "";
  }
  bool isLoading() const override { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); }
  void setZoom(double z) override { webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), z); }
  double zoom() const override { return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)); }

  void evaluate(const std::string& script, WebView::Done done) override {
    // finishCall takes this over, so it must not be freed here.
    auto* call = new Call{std::move(done)};
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer p) { finishCall(s, r, p, false); }, call);
  }

  // Runs body as an async function with the JSON object's members as constants. Given
  // {"n":1,"a-b":2}, the text starts by defining n; "a-b" gets no constant but can still be read
  // from __zqArgs.
  void callAsync(const std::string& body, const std::string& argsJsonObject, WebView::Done done) override {
    // Parsing without exceptions yields a discarded value on bad input, which is then treated as
    // an empty object, as is any other non-object.
    Json args = Json::parse(argsJsonObject, nullptr, false);
    if (!args.is_object()) args = Json::object();
    // The engine passes only some value kinds as arguments (no Booleans, lists
    // or null), so the arguments travel as one JSON text and are unpacked into
    // constants of their names before the body runs.
    std::string full = "const __zqArgs = JSON.parse(__zqJSON);\n";
    for (auto it = args.begin(); it != args.end(); ++it)
      if (identifier(it.key())) full += "const " + it.key() + " = __zqArgs[" + Json(it.key()).dump() + "];\n";
    full += body;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The dump escapes everything outside ASCII and replaces invalid UTF-8, because
    // g_variant_new_string accepts only valid UTF-8.
    g_variant_builder_add(&b, "{sv}", "__zqJSON",
                          g_variant_new_string(args.dump(-1, ' ', true, Json::error_handler_t::replace).c_str()));
    auto* call = new Call{std::move(done)};
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), full.c_str(), static_cast<gssize>(full.size()), g_variant_builder_end(&b), nullptr,
        nullptr, nullptr, [](GObject* s, GAsyncResult* r, gpointer p) { finishCall(s, r, p, true); }, call);
  }

  void onMessage(std::function<void(const std::string&)> fn) override { messageFn = std::move(fn); }

  // May be called repeatedly; clearing handlerOn also keeps the destructor from unregistering a
  // second time.
  void removeMessageHandler() override {
    if (handlerOn) webkit_user_content_manager_unregister_script_message_handler(ucm, handler.c_str());
    handlerOn = false;
    messageFn = nullptr;
  }

  void onContextMenu(std::function<void(ContextMenu&)> open, std::function<void(const std::string&)> pick) override {
    willOpen = std::move(open);
    chosen = std::move(pick);
    // Removes a connection left by an earlier call, so onContext runs once per menu however often
    // the callbacks are replaced.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onContext), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContext), this);
  }

  std::vector<std::string> lastMenuTitles() const override {
    std::vector<std::string> out;
    for (const auto& [t, r] : lastMenu) out.push_back(t);
    return out;
  }

  // Takes the title as lastMenu holds it, such as "A/B", and activates the first match that
  // carries our action. False means that no such item was in the last menu.
  bool chooseLastMenuItem(const std::string& title) override {
    for (const auto& [t, r] : lastMenu)
      if (t == title && r != "\x01") {
        g_action_activate(G_ACTION(special), g_variant_new_string(r.c_str()));
        return true;
      }
    return false;
  }
};
}  // namespace

std::unique_ptr<WebView::Impl> gtk::makeWebView(const WebView::Config& c) { return std::make_unique<GtkView>(c); }

std::vector<std::string> gtk::lastDrag() {
  // Returns a copy made under the lock, so the caller can use it while another drag comes in.
  std::lock_guard lk(g_dragLock);
  return g_drag;
}

// The pointer is borrowed from the view. The cast relies on the Impl being a GtkView, as
// makeWebView creates.
void* gtk::webWidget(WebView& v) { return static_cast<GtkView*>(v.impl())->view; }

}  // namespace platform
