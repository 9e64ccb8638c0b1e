/*
 * Wraps a WebKitGTK view: it loads pages with a time limit, runs scripts and returns their results
 * as JSON text, and adds items to the context menu. Signals arrive at the static functions of Impl
 * with the Impl as their data pointer and go on to the stored callbacks, so they must be
 * disconnected before Impl is freed. Script calls carry a heap-allocated Call instead, which
 * finishCall() takes over and frees, and their results arrive later through the main loop.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/detail.h"
#include "platform/window.h"

namespace platform {

namespace {
using Json = nlohmann::json;

// Whether k can be declared as a constant in callAsync(): "a1" can, "1a" and "a-b" cannot. Names
// starting with __zq are refused because they could collide with the constants that call declares
// itself.
bool identifier(const std::string& k) {
  if (k.empty() || k.rfind("__zq", 0) == 0) return false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Undefined, null and values with no JSON form all come out as "null", so the callers have a JSON
// text in each case. The value stays the caller's to release.
std::string valueJson(JSCValue* v) {
  if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return "null";
  char* s = jsc_value_to_json(v, 0);
  std::string out = s ? s : "null";
  g_free(s);
  return out;
}

// "_Copy" becomes "Copy". A doubled underscore is dropped as well, not turned into a single one.
std::string stripMnemonic(const char* label) {
  std::string out;
  for (const char* p = label ? label : ""; *p; ++p)
    if (*p != '_') out += *p;
  return out;
}

// Carries the callback through the C interface's untyped pointer; made by evaluate() and
// callAsync().
struct Call {
  WebView::Done done;
};
}  // namespace

struct WebView::Impl {
  GtkWidget* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::string handler;
  // Set only while the handler is registered, so that it is unregistered no more than once.
  bool handlerOn = false;
  std::function<void(const std::string&)> onMessage;
  std::function<void(ContextMenu&)> willOpen;
  std::function<void(const std::string&)> chosen;
  GSimpleAction* special = nullptr;  // the action of our menu items
  // Flat record of the latest context menu, parents before their submenu items; lastMenuTitles()
  // and chooseLastMenuItem() work from it.
  std::vector<std::pair<std::string, std::string>> lastMenu;  // title, represented ("\x01": not ours)
  // GLib source id of the running load timer, 0 for none.
  guint timeout = 0;
  bool committed = false;

  static void onScript(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (!self->onMessage) return;
    self->onMessage(valueJson(webkit_javascript_result_get_js_value(r)));
  }

  static void onLoad(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    // The time limit covers the wait until content starts to arrive, not the whole load. WebKit
    // also reports FINISHED after a failed load, so the timer does not outlast that either.
    if (e == WEBKIT_LOAD_COMMITTED || e == WEBKIT_LOAD_FINISHED) {
      self->committed = true;
      self->stopTimer();
    }
  }

  static void onSpecial(GSimpleAction*, GVariant* param, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (!param || !g_variant_is_of_type(param, G_VARIANT_TYPE_STRING) || !self->chosen) return;
    self->chosen(g_variant_get_string(param, nullptr));
  }

  // Builds one added item, and its submenu by recursion, recording each in lastMenu on the way.
  // The prefix turns nested titles into paths: "Mail" inside "Share" is recorded as "Share/Mail",
  // though the menu itself shows "Mail".
  WebKitContextMenuItem* build(const ContextMenu::Item& it, const std::string& prefix) {
    if (it.separator) {
      lastMenu.emplace_back("-", "\x01");
      return webkit_context_menu_item_new_separator();
    }
    lastMenu.emplace_back(prefix + it.title, it.action ? it.represented : std::string("\x01"));
    if (!it.submenu.empty()) {
      WebKitContextMenu* sub = webkit_context_menu_new();
      for (const auto& s : it.submenu)
        webkit_context_menu_append(sub, build(s, prefix + it.title + "/"));
      return webkit_context_menu_item_new_with_submenu(it.title.c_str(), sub);
    }
    // All such items share the one action and are told apart by their string target, which
    // onSpecial() receives as its parameter.
    return webkit_context_menu_item_new_from_gaction(
        G_ACTION(special), it.title.c_str(), g_variant_new_string(it.represented.c_str()));
  }

  // The engine's own entries are described to willOpen, and what it puts in `added` is appended
  // after them. Changes it makes to `items` do not reach the menu.
  static gboolean onContext(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                            WebKitHitTestResult*, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    self->lastMenu.clear();
    ContextMenu cm;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      ContextMenu::Existing e;
      if (webkit_context_menu_item_is_separator(item)) {
        e.title = "-";
      } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* a = webkit_context_menu_item_get_action(item);
        e.title = stripMnemonic(a ? gtk_action_get_label(a) : "");
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_PASTE)
          e.identifier = "paste";
      }
      // Marked as not ours, so chooseLastMenuItem() passes over it.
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
    auto* self = static_cast<Impl*>(p);
    // Cleared first because returning G_SOURCE_REMOVE destroys the source; stopTimer() would
    // otherwise later remove an id that no longer exists.
    self->timeout = 0;
    if (!self->committed && self->view) webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(self->view));
    return G_SOURCE_REMOVE;
  }
};

WebView::WebView() : d_(std::make_unique<Impl>()) {}

// The widget can outlive this object when a window still contains it, so handlers pointing at Impl
// are disconnected before our references are dropped.
WebView::~WebView() {
  d_->stopTimer();
  if (d_->ucm) {
    g_signal_handlers_disconnect_by_data(d_->ucm, d_.get());
    if (d_->handlerOn)
      webkit_user_content_manager_unregister_script_message_handler(d_->ucm, d_->handler.c_str());
    g_object_unref(d_->ucm);
  }
  if (d_->view) {
    g_signal_handlers_disconnect_by_data(d_->view, d_.get());
    g_object_unref(d_->view);
  }
  if (d_->special) {
    g_signal_handlers_disconnect_by_data(d_->special, d_.get());
    g_object_unref(d_->special);
  }
}

std::shared_ptr<WebView> WebView::make(const Config& c) {
  if (!detail::toolkitReady()) return nullptr;
  std::shared_ptr<WebView> v(new WebView());
  Impl* d = v->d_.get();
  d->ucm = webkit_user_content_manager_new();
  // The content manager can only be given to a view at construction.
  d->view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", d->ucm, nullptr));
  // A new widget's reference is floating; sinking it makes it ours, so the view survives being
  // taken out of a window.
  g_object_ref_sink(d->view);
  if (!c.messageHandler.empty()) {
    d->handler = c.messageHandler;
    // The part after "::" limits the signal to messages of this handler. It is connected before
    // the registration, so that no message can arrive unheard.
    std::string sig = "script-message-received::" + c.messageHandler;
    g_signal_connect(d->ucm, sig.c_str(), G_CALLBACK(Impl::onScript), d);
    d->handlerOn =
        webkit_user_content_manager_register_script_message_handler(d->ucm, c.messageHandler.c_str());
  }
  g_signal_connect(d->view, "load-changed", G_CALLBACK(Impl::onLoad), d);
  d->special = g_simple_action_new("special", G_VARIANT_TYPE_STRING);
  g_signal_connect(d->special, "activate", G_CALLBACK(Impl::onSpecial), d);
  return v;
}

void WebView::load(const std::string& url, double timeoutSeconds) {
  // The old timer goes and the flag is reset before the new load begins; otherwise the earlier
  // load's time limit could stop this one. A limit of 2.5 becomes 2500 ms, and zero or less means
  // no limit.
  d_->stopTimer();
  d_->committed = false;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d_->view), url.c_str());
  if (timeoutSeconds > 0)
    d_->timeout = g_timeout_add(static_cast<guint>(timeoutSeconds * 1000), Impl::onTimeout, d_.get());
}

std::string WebView::uri() const {
  // WebKit gives null as long as nothing has been loaded.
  const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(d_->view));
  return u ? u : "";
}
bool WebView::isLoading() const { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(d_->view)); }
void WebView::setZoom(double z) { webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(d_->view), z); }
double WebView::zoom() const { return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(d_->view)); }

namespace {
// Common end of both script calls; `async` must match the call that was started, as each has its
// own finish function. Exactly one of the result's `error` and `json` is filled in. `done` runs
// last, when the error and value are already released, and may be empty.
void finishCall(GObject* src, GAsyncResult* res, gpointer p, bool async) {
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
}  // namespace

void WebView::evaluate(const std::string& script, Done done) {
  auto* call = new Call{std::move(done)};
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(d_->view), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
      nullptr, [](GObject* s, GAsyncResult* r, gpointer p) { finishCall(s, r, p, false); }, call);
}

void WebView::callAsync(const std::string& body, const std::string& argsJsonObject, Done done) {
  // Parsing does not throw: text that is malformed or not an object counts as no arguments.
  Json args = Json::parse(argsJsonObject, nullptr, false);
  if (!args.is_object()) args = Json::object();
  // The engine passes only some value kinds as arguments (no Booleans, lists
  // or null), so the arguments travel as one JSON text and are unpacked into
  // constants of their names before the body runs.
  std::string full = "const __zqArgs = JSON.parse(__zqJSON);\n";
  // For {"n": 5, "a-b": 1} this adds const n = __zqArgs["n"]; and nothing for "a-b", which the
  // body can still reach through __zqArgs.
  for (auto it = args.begin(); it != args.end(); ++it)
    if (identifier(it.key()))
      full += "const " + it.key() + " = __zqArgs[" + Json(it.key()).dump() + "];\n";
  full += body;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // The text is escaped to plain ASCII and broken UTF-8 in it is replaced, since dump() would
  // otherwise throw and a GVariant string must be valid UTF-8.
  g_variant_builder_add(&b, "{sv}", "__zqJSON",
                        g_variant_new_string(args.dump(-1, ' ', true, Json::error_handler_t::replace).c_str()));
  auto* call = new Call{std::move(done)};
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(d_->view), full.c_str(), static_cast<gssize>(full.size()), g_variant_builder_end(&b),
      nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer p) { finishCall(s, r, p, true); }, call);
}

void WebView::onMessage(std::function<void(const std::string&)> fn) { d_->onMessage = std::move(fn); }

// The signal stays connected, but onScript() does nothing once the callback is empty.
void WebView::removeMessageHandler() {
  if (d_->handlerOn)
    webkit_user_content_manager_unregister_script_message_handler(d_->ucm, d_->handler.c_str());
  d_->handlerOn = false;
  d_->onMessage = nullptr;
}

void WebView::onContextMenu(std::function<void(ContextMenu&)> willOpen,
                            std::function<void(const std::string&)> chosen) {
  d_->willOpen = std::move(willOpen);
  d_->chosen = std::move(chosen);
  // Removes the connection of an earlier call; with two, each added item would appear twice.
  g_signal_handlers_disconnect_by_func(d_->view, reinterpret_cast<gpointer>(Impl::onContext), d_.get());
  g_signal_connect(d_->view, "context-menu", G_CALLBACK(Impl::onContext), d_.get());
}

std::vector<std::string> WebView::lastMenuTitles() const {
  std::vector<std::string> out;
  for (const auto& [t, r] : d_->lastMenu) out.push_back(t);
  return out;
}

// Takes the first of our items with that title, given as a path for nested ones, and activates the
// same action as a click. It returns straight after, so a callback that changes lastMenu does not
// disturb the loop.
bool WebView::chooseLastMenuItem(const std::string& title) {
  for (const auto& [t, r] : d_->lastMenu)
    if (t == title && r != "\x01") {
      g_action_activate(G_ACTION(d_->special), g_variant_new_string(r.c_str()));
      return true;
    }
  return false;
}

// Borrowed: the WebView keeps its reference to the widget.
void* detail::webWidget(WebView& v) { return v.impl()->view; }

}  // namespace platform
