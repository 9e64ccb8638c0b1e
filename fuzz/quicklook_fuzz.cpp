// A saved document's first bytes through the preview reader (copying, and
// in place as the thumbnailer reads a file, with a JPEG reduction) and through the gdk-pixbuf
// loader module's incremental path, fed in pieces as a stream arrives. The
// first byte picks the piece size; with bit 7 clear the preview head is put
// before the rest, so the search starts past it.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "quicklook/preview.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {
void sized(gint*, gint*, gpointer) {}
void prepared(GdkPixbuf* p, GdkPixbufAnimation*, gpointer) {
  // Touch every byte the module wrote.
  const guchar* px = gdk_pixbuf_read_pixels(p);
  std::size_t n = gdk_pixbuf_get_byte_length(p);
  volatile unsigned sum = 0;
  for (std::size_t i = 0; i < n; i += 97) sum = sum + px[i];
}
void updated(GdkPixbuf*, int, int, int, int, gpointer) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + (data[0] & 0x7f) * 61u;
  std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(data[0] & 0x80)) doc.insert(0, quicklook::MIRVOPreview::head());

  quicklook::MIRVOPreview::imageIn(doc, data[0] & 0x3f);
  std::string over = doc;
  quicklook::MIRVOPreview::imageOver(over, data[0] & 0x3f);

  static GdkPixbufModule module = [] {
    GdkPixbufModule m{};
    fill_vtable(&m);
    return m;
  }();
  GError* error = nullptr;
  gpointer context = module.begin_load(sized, prepared, updated, nullptr, &error);
  bool ok = context != nullptr;
  for (std::size_t at = 0; ok && at < doc.size(); at += piece)
    ok = module.load_increment(context, reinterpret_cast<const guchar*>(doc.data() + at),
                               static_cast<guint>(std::min(piece, doc.size() - at)), &error);
  if (context) module.stop_load(context, ok ? &error : nullptr);
  if (error) g_error_free(error);
  return 0;
}
