#pragma once
// The few GLib and GObject calls that the GLib-based libraries opened on
// first use (poppler-glib, gdk-pixbuf, libgsf) need of their callers:
// freeing what they hand back. Opened with them. For .cpp files of
// platform/ only.
#include <glib-object.h>

#include <array>

#include "platform/core/lazy_library.h"

namespace platform::detail {

struct GLibFns {
  LazyLibrary glib{ZQ_LIB_GLIB};
  LazyLibrary gobject{ZQ_LIB_GOBJECT};
  ZQ_LAZY_MEMBER(glib, g_free);
  ZQ_LAZY_MEMBER(glib, g_bytes_new_static);
  ZQ_LAZY_MEMBER(glib, g_bytes_unref);
  ZQ_LAZY_MEMBER(gobject, g_object_ref);
  ZQ_LAZY_MEMBER(gobject, g_object_unref);
  std::array<const LazyLibrary*, 2> libs() const { return {&glib, &gobject}; }
};
// Null when GLib is missing.
inline const GLibFns* glibLib() { return openTable<GLibFns>(); }

}  // namespace platform::detail
