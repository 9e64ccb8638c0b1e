// GLib (with PCRE2) is opened when the program first calls it: runs that
// make windows at once, a conversion of PDF pages only when it draws a page
// with poppler. A GLib function the program starts to use is added here;
// the link fails until it is.
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <cstdarg>

#include "platform/lazy_library.h"

namespace {
// A function-local static is built on the first call, so a forwarder called from another file's
// static initialiser does not meet an unconstructed object.
platform::detail::LazyLibrary& glib() {
  static platform::detail::LazyLibrary lib(ZQ_LIB_GLIB);
  return lib;
}

// The length of a UTF-8 sequence by its first byte (1 for bytes that start
// none), as GLib's own table.
constexpr std::array<gchar, 256> utf8Skip() {
  std::array<gchar, 256> t{};
  // The counter is an int, since an unsigned char could never reach 256. Byte 0xC3 gives 2 and
  // 0xE2 gives 3; continuation bytes such as 0x80 give 1, so a walk over damaged text still moves
  // on.
  for (int b = 0; b < 256; ++b)
    t[b] = b >= 0xfe ? 1 : b >= 0xfc ? 6 : b >= 0xf8 ? 5 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  return t;
}
// Computed at compile time and of static lifetime, so g_utf8_skip, which points into it, is valid
// before any dynamic initialiser runs.
constexpr std::array<gchar, 256> UTF8_SKIP = utf8Skip();

// F is a function type, such as decltype of a GLib declaration. Nothing ties it to name: a name
// that does not match F still compiles, and the call then goes through the wrong signature.
template <class F>
F* fn(const char* name) {
  return platform::detail::required<F>(glib(), name);
}
}  // namespace

extern "C" {
// The table g_utf8_next_char reads: ours, so that the macro needs no library.
const gchar* const g_utf8_skip = UTF8_SKIP.data();

// clang-format off
ZQ_FORWARD(glib, GBytes*, g_bytes_new_static, (gconstpointer data, gsize size), (data, size))
ZQ_FORWARD(glib, void, g_bytes_unref, (GBytes* bytes), (bytes))
ZQ_FORWARD(glib, gchar*, g_canonicalize_filename, (const gchar* filename, const gchar* relative_to), (filename, relative_to))
ZQ_FORWARD(glib, gchar*, g_compute_checksum_for_string, (GChecksumType type, const gchar* str, gssize length), (type, str, length))
ZQ_FORWARD(glib, void, g_error_free, (GError* error), (error))
ZQ_FORWARD(glib, gchar*, g_filename_from_uri, (const gchar* uri, gchar** hostname, GError** error), (uri, hostname, error))
ZQ_FORWARD(glib, gchar*, g_filename_to_uri, (const gchar* filename, const gchar* hostname, GError** error), (filename, hostname, error))
ZQ_FORWARD(glib, void, g_free, (gpointer mem), (mem))
ZQ_FORWARD(glib, const gchar*, g_get_home_dir, (void), ())
ZQ_FORWARD(glib, const gchar*, g_getenv, (const gchar* variable), (variable))
ZQ_FORWARD(glib, GSource*, g_idle_source_new, (void), ())
ZQ_FORWARD(glib, gboolean, g_main_context_iteration, (GMainContext* context, gboolean may_block), (context, may_block))
ZQ_FORWARD(glib, GMainLoop*, g_main_loop_new, (GMainContext* context, gboolean is_running), (context, is_running))
ZQ_FORWARD(glib, void, g_main_loop_quit, (GMainLoop* loop), (loop))
ZQ_FORWARD(glib, void, g_main_loop_run, (GMainLoop* loop), (loop))
ZQ_FORWARD(glib, void, g_main_loop_unref, (GMainLoop* loop), (loop))
ZQ_FORWARD(glib, gint, g_mkdir_with_parents, (const gchar* pathname, gint mode), (pathname, mode))
ZQ_FORWARD(glib, guint, g_source_attach, (GSource* source, GMainContext* context), (source, context))
ZQ_FORWARD(glib, gboolean, g_source_remove, (guint tag), (tag))
ZQ_FORWARD(glib, void, g_source_set_callback, (GSource* source, GSourceFunc func, gpointer data, GDestroyNotify notify), (source, func, data, notify))
ZQ_FORWARD(glib, void, g_source_set_priority, (GSource* source, gint priority), (source, priority))
ZQ_FORWARD(glib, void, g_source_unref, (GSource* source), (source))
ZQ_FORWARD(glib, guint, g_timeout_add_full, (gint priority, guint interval, GSourceFunc function, gpointer data, GDestroyNotify notify), (priority, interval, function, data, notify))
ZQ_FORWARD(glib, GUnicodeType, g_unichar_type, (gunichar c), (c))
ZQ_FORWARD(glib, guint, g_unix_signal_add, (gint signum, GSourceFunc handler, gpointer user_data), (signum, handler, user_data))
ZQ_FORWARD(glib, gunichar, g_utf8_get_char, (const gchar* p), (p))
ZQ_FORWARD(glib, gunichar, g_utf8_get_char_validated, (const gchar* p, gssize max_len), (p, max_len))
ZQ_FORWARD(glib, gchar*, g_utf8_make_valid, (const gchar* str, gssize len), (str, len))
ZQ_FORWARD(glib, gboolean, g_utf8_validate, (const gchar* str, gssize max_len, const gchar** end), (str, max_len, end))
ZQ_FORWARD(glib, gboolean, g_utf8_validate_len, (const gchar* str, gsize max_len, const gchar** end), (str, max_len, end))
ZQ_FORWARD(glib, void, g_variant_builder_init, (GVariantBuilder* builder, const GVariantType* type), (builder, type))
ZQ_FORWARD(glib, gboolean, g_variant_is_of_type, (GVariant* value, const GVariantType* type), (value, type))
ZQ_FORWARD(glib, GVariant*, g_variant_new_string, (const gchar* string), (string))
ZQ_FORWARD(glib, const GVariantType*, g_variant_type_checked_, (const gchar* type), (type))
ZQ_FORWARD(glib, void, g_variant_unref, (GVariant* value), (value))
// clang-format on

// The variadic ones through their va_list forms, as GLib itself builds them.
GVariant*(g_variant_new)(const gchar* format, ...) {
  static auto* const newVa = fn<decltype(::g_variant_new_va)>("g_variant_new_va");
  std::va_list ap;
  va_start(ap, format);
  // The null end pointer makes GLib require that format be one complete type with nothing after
  // it: "(su)" takes a string and a guint32. The value comes back with a floating reference, which
  // the first owner to sink it takes over.
  GVariant* v = newVa(format, nullptr, &ap);
  va_end(ap);
  return v;
}

void(g_variant_get)(GVariant* value, const gchar* format, ...) {
  static auto* const getVa = fn<decltype(::g_variant_get_va)>("g_variant_get_va");
  std::va_list ap;
  va_start(ap, format);
  // The variable arguments are addresses to fill as format directs. With "s" the caller gets a
  // copy to free, with "&s" a pointer into value's own data.
  getVa(value, format, nullptr, &ap);
  va_end(ap);
}

void(g_variant_builder_add)(GVariantBuilder* builder, const gchar* format, ...) {
  static auto* const newVa = fn<decltype(::g_variant_new_va)>("g_variant_new_va");
  static auto* const addValue = fn<decltype(::g_variant_builder_add_value)>("g_variant_builder_add_value");
  std::va_list ap;
  va_start(ap, format);
  // Built as in g_variant_new(), but in place, because a variable argument list cannot be passed
  // on to another variadic function.
  GVariant* v = newVa(format, nullptr, &ap);
  va_end(ap);
  // v is still floating and the builder sinks it, so there is no unref here; one would release a
  // reference this function no longer holds.
  addValue(builder, v);
}

gboolean(g_variant_lookup)(GVariant* dictionary, const gchar* key, const gchar* format, ...) {
  // Exported, though no public header declares it.
  using ScanType = GVariantType*(const gchar* format, const gchar* limit, const gchar** end);
  static auto* const scanType = fn<ScanType>("g_variant_format_string_scan_type");
  static auto* const getData = fn<decltype(::g_variant_get_data)>("g_variant_get_data");
  static auto* const lookupValue = fn<decltype(::g_variant_lookup_value)>("g_variant_lookup_value");
  static auto* const typeFree = fn<decltype(::g_variant_type_free)>("g_variant_type_free");
  static auto* const getVa = fn<decltype(::g_variant_get_va)>("g_variant_get_va");
  static auto* const unref = fn<decltype(::g_variant_unref)>("g_variant_unref");
  getData(dictionary);  // serialised first, as GLib does, so that strings got below stay valid
  // Gives the type that format describes, in newly allocated memory: "&s" yields type s. A null
  // limit lets the scan run to the end of the string.
  GVariantType* type = scanType(format, nullptr, nullptr);
  // Null both when key is absent and when its value has another type. In an a{sv} dictionary the
  // value comes out of its variant wrapper first.
  GVariant* value = lookupValue(dictionary, key, type);
  // Freed before the test below, so that neither return leaks it.
  typeFree(type);
  // The caller's locations are untouched here, so defaults set beforehand survive.
  if (!value) return FALSE;
  std::va_list ap;
  va_start(ap, format);
  getVa(value, format, nullptr, &ap);
  va_end(ap);
  // Releases the reference lookupValue() gave. Pointers got with "&s" lead into the dictionary's
  // serialised data and stay valid as long as dictionary does.
  unref(value);
  return TRUE;
}
}
