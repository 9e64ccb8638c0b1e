/*
 * Lets gdk-pixbuf load pictures through the decode function of the Format that format() returns. A
 * whole file goes through loadFile; a stream goes through beginLoad, loadIncrement for its pieces
 * and stopLoad, with a Load as the context that carries callbacks and bytes from call to call.
 * Both ways end in decodeAll, which runs decode and hands the bitmap to toPixbuf. Nothing is
 * decoded while a stream still arrives, so its callbacks fire in stopLoad.
 */
#include "platform/pictures/pixbuf_module.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace platform::PixbufModule {
namespace {

struct Load {
  GdkPixbufModuleSizeFunc size;
  GdkPixbufModulePreparedFunc prepared;
  GdkPixbufModuleUpdatedFunc updated;
  gpointer data;
  std::string bytes;
};

void fail(GError** error, GdkPixbufError code, const std::string& sentence) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, sentence.c_str());
}

// cairo's premultiplied BGRA (or BGRx) to straight RGBA (or RGB).
GdkPixbuf* toPixbuf(const Bitmap& b) {
  const bool alpha = b.alpha();
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, b.width(), b.height());
  if (!p) return nullptr;
  guchar* out = gdk_pixbuf_get_pixels(p);
  const std::size_t rowOut = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(p));
  const int n = gdk_pixbuf_get_n_channels(p);
  const uint8_t* in = b.data();
  for (int y = 0; y < b.height(); ++y) {
    const uint8_t* s = in + static_cast<std::size_t>(y) * b.stride();
    guchar* d = out + y * rowOut;
    for (int x = 0; x < b.width(); ++x, s += 4, d += n) {
      const unsigned a = alpha ? s[3] : 255;
      // Zero alpha would divide by zero below and full alpha needs no scaling, so both skip the
      // division.
      if (a == 255 || a == 0) {
        d[0] = a ? s[2] : 0;
        d[1] = a ? s[1] : 0;
        d[2] = a ? s[0] : 0;
      } else {
        // Undoes the premultiplying with rounding: a stored 64 at alpha 128 gives (16320 + 64) /
        // 128 = 128. The cap at 255 covers a colour byte larger than its alpha, which would wrap
        // in the cast.
        d[0] = static_cast<guchar>(std::min(255u, (s[2] * 255u + a / 2) / a));
        d[1] = static_cast<guchar>(std::min(255u, (s[1] * 255u + a / 2) / a));
        d[2] = static_cast<guchar>(std::min(255u, (s[0] * 255u + a / 2) / a));
      }
      if (alpha) d[3] = static_cast<guchar>(a);
    }
  }
  return p;
}

// A nullptr from here comes with error filled in, which the callers rely on when they pass the
// failure on.
GdkPixbuf* decodeAll(std::string_view bytes, GError** error) {
  const Format& f = format();
  std::optional<Bitmap> b;
  try {
    b = f.decode(bytes);
  } catch (const std::bad_alloc&) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load the picture.");
    return nullptr;
  }
  if (!b) {
    fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, f.noPicture);
    return nullptr;
  }
  GdkPixbuf* p = toPixbuf(*b);
  if (!p) fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load the picture.");
  return p;
}

GdkPixbuf* loadFile(FILE* file, GError** error) {
  try {
    std::string bytes(format().keep, '\0');
    // Shrinks the buffer to what was read, so a file shorter than keep leaves no zero padding for
    // decode to see.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    return decodeAll(bytes, error);
  } catch (const std::bad_alloc&) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load the picture.");
    return nullptr;
  }
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer data, GError** error) {
  auto* l = new (std::nothrow) Load{size, prepared, updated, data, {}};
  if (!l) fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load the picture.");
  return l;
}

// A stream keeps its first bytes only: the picture lies within them.
gboolean loadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
  auto* l = static_cast<Load*>(context);
  // The inner min keeps the unsigned subtraction from wrapping. With keep at 100 and 90 bytes
  // held, room is 10, and a piece of 64 adds its first 10.
  const std::size_t room = format().keep - std::min(format().keep, l->bytes.size());
  try {
    l->bytes.append(reinterpret_cast<const char*>(buf), std::min<std::size_t>(size, room));
  } catch (const std::bad_alloc&) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load the picture.");
    return FALSE;
  }
  return TRUE;
}

gboolean stopLoad(gpointer context, GError** error) {
  // Takes ownership, so the context is freed on failure as well.
  std::unique_ptr<Load> l(static_cast<Load*>(context));
  GdkPixbuf* p = decodeAll(l->bytes, error);
  if (!p) return FALSE;
  const int w0 = gdk_pixbuf_get_width(p), h0 = gdk_pixbuf_get_height(p);
  int w = w0, h = h0;
  // The callback may change w and h, but they only decide whether the picture is handed over; it
  // goes out at its decoded size.
  if (l->size) l->size(&w, &h, l->data);
  // A zero size asks for the size alone.
  if (w != 0 && h != 0) {
    if (l->prepared) l->prepared(p, nullptr, l->data);
    if (l->updated) l->updated(p, 0, 0, w0, h0, l->data);
  }
  g_object_unref(p);
  return TRUE;
}

// gdk-pixbuf keeps the pointers for the life of the process.
std::vector<gchar*> cStrings(const std::vector<std::string>& v) {
  std::vector<gchar*> out;
  for (const auto& s : v) out.push_back(g_strdup(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace
}  // namespace platform::PixbufModule

extern "C" G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  using namespace platform::PixbufModule;
  module->load = loadFile;
  module->begin_load = beginLoad;
  module->load_increment = loadIncrement;
  module->stop_load = stopLoad;
}

extern "C" G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  using namespace platform::PixbufModule;
  const Format& f = format();
  // Static, because info is given pointers into these arrays, which must outlive the call.
  static std::vector<gchar*> mimeTypes = cStrings(f.mimeTypes), extensions = cStrings(f.extensions);
  // A null mask asks for an exact match of the prefix, and 100 is the highest relevance; the null
  // entry ends the list.
  static GdkPixbufModulePattern signature[] = {{g_strdup(f.signature.c_str()), nullptr, 100}, {nullptr, nullptr, 0}};
  info->name = g_strdup(f.name.c_str());
  info->signature = signature;
  info->description = g_strdup(f.description.c_str());
  info->mime_types = mimeTypes.data();
  info->extensions = extensions.data();
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = g_strdup(f.license.c_str());
}
