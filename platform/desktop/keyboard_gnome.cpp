// The keyboard's entry in the session module: GNOME's current input source
// ("xkb", "ara" gives "ara"), when its settings are installed.
#include <gio/gio.h>

#include <string>

#include "platform/core/voice_module.h"

namespace {

struct GnomeKeyboard final : platform::detail::KeyboardModule {
  std::string layout() override {
    const char* id = "org.gnome.desktop.input-sources";
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, id, TRUE) : nullptr;
    if (!schema) return {};
    bool mru = g_settings_schema_has_key(schema, "mru-sources");
    bool current = g_settings_schema_has_key(schema, "current") && g_settings_schema_has_key(schema, "sources");
    g_settings_schema_unref(schema);
    GSettings* s = g_settings_new(id);
    std::string out;
    // The most recently used source is the current one; older desktops
    // keep an index into the list instead.
    auto pick = [&](GVariant* list, gsize at) {
      if (list && at < g_variant_n_children(list)) {
        const char* type = nullptr;
        const char* name = nullptr;
        g_variant_get_child(list, at, "(&s&s)", &type, &name);
        if (name) out = name;
      }
    };
    if (mru) {
      GVariant* v = g_settings_get_value(s, "mru-sources");
      pick(v, 0);
      g_variant_unref(v);
    }
    if (out.empty() && current) {
      GVariant* v = g_settings_get_value(s, "sources");
      pick(v, g_settings_get_uint(s, "current"));
      g_variant_unref(v);
    }
    g_object_unref(s);
    return out;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::detail::KeyboardModule* norvanta_keyboard_module(int version) {
  static GnomeKeyboard k;
  return version == platform::detail::KEYBOARD_MODULE_VERSION ? &k : nullptr;
}
