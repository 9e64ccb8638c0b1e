// The keyboard's entry in the window module: the layout of the current XKB
// group, from the layout list the server was given (setxkbmap and the
// desktops write it to the root window's _XKB_RULES_NAMES).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "platform/core/voice_module.h"

namespace {

struct X11Keyboard final : platform::detail::KeyboardModule {
  std::string layout() override {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return {};
    Display* d = gdk_x11_display_get_xdisplay(gd);
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return {};
    Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
    if (names == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                           &data) != Success || !data)
      return {};
    // Rules, model, layouts, variants, options: texts ended by NUL.
    std::vector<std::string> parts;
    std::string cur;
    for (unsigned long i = 0; i < count; ++i) {
      if (data[i] == 0) {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(data[i]);
      }
    }
    if (!cur.empty()) parts.push_back(cur);
    XFree(data);
    if (parts.size() < 3) return {};
    // The layouts of the groups, apart by commas.
    std::vector<std::string> layouts;
    std::string one;
    for (char c : parts[2] + ",") {
      if (c == ',') {
        layouts.push_back(one);
        one.clear();
      } else {
        one += c;
      }
    }
    std::size_t group = static_cast<std::size_t>(state.group);
    return group < layouts.size() ? layouts[group] : std::string();
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::detail::KeyboardModule* norvanta_keyboard_module(int version) {
  static X11Keyboard k;
  return version == platform::detail::KEYBOARD_MODULE_VERSION ? &k : nullptr;
}
