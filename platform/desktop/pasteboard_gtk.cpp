// The pasteboards in the window module: one X selection each. Taking a
// selection and serving it is GtkClipboard's work on the main thread; the
// bytes it serves sit in a table of ours behind its own lock, so writing a
// declared type needs no main thread. Two connections of our own, each
// behind its own lock, never the toolkit's: one watches owners (XFixes) and
// keeps the change count, one reads other programs' selections with a time
// and size bound, so a stalled or flooding owner holds up nothing else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/pasteboard_module.h"

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// The type identifiers inside, the targets at the X11 edge.
struct TypeRow {
  const char* id;
  std::vector<const char*> offered;  // what we declare, in order
  std::vector<const char*> read;     // what we ask another owner for, in order
};
const std::vector<TypeRow>& typeRows() {
  static const std::vector<TypeRow> rows = {
      {"public.utf8-plain-text",
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"},
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}},
      {"public.html", {"text/html"}, {"text/html"}},
      {"public.rtf", {"text/rtf"}, {"text/rtf"}},
      {"com.adobe.pdf", {"application/pdf"}, {"application/pdf"}},
      {"public.svg-image", {"image/svg+xml"}, {"image/svg+xml"}},
      {"image/svg+xml", {"image/svg+xml"}, {"image/svg+xml"}},
      {"public.png", {"image/png"}, {"image/png"}},
      {"public.jpeg", {"image/jpeg"}, {"image/jpeg"}},
      {"public.tiff", {"image/tiff"}, {"image/tiff"}},
      {"public.heic", {"image/heic"}, {"image/heic"}},
      {"public.file-url", {"text/uri-list"}, {"text/uri-list", "x-special/gnome-copied-files"}},
  };
  return rows;
}
const TypeRow* rowOf(const std::string& id) {
  for (const auto& r : typeRows())
    if (id == r.id) return &r;
  return nullptr;
}
std::vector<std::string> offeredTargets(const std::string& id) {
  if (const TypeRow* r = rowOf(id)) return {r->offered.begin(), r->offered.end()};
  return {id};
}
std::vector<std::string> readTargets(const std::string& id) {
  if (const TypeRow* r = rowOf(id)) return {r->read.begin(), r->read.end()};
  return {id};
}
// A target another owner offers as our identifier; empty for the
// selection machinery's own targets.
std::string idOfTarget(const std::string& target) {
  for (const char* own : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
    if (target == own) return {};
  for (const auto& r : typeRows()) {
    if (std::string(r.id) == "image/svg+xml") continue;  // image/svg+xml reads as public.svg-image
    for (const char* t : r.read)
      if (target == t) return r.id;
  }
  return target;
}

// Latin-1 (the STRING target) as UTF-8.
std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A target's bytes as the type that reads it.
std::string fromTarget(const std::string& target, const std::string& got) {
  if (target == "STRING") return latin1ToUtf8(got);
  if (target == "x-special/gnome-copied-files") {
    // "copy" or "cut", then one URI a line: the URIs as text/uri-list.
    auto nl = got.find('\n');
    return nl == std::string::npos ? std::string() : got.substr(nl + 1);
  }
  return got;
}

// One connection of ours, used by one thread at a time.
struct Conn {
  std::mutex m;
  Display* d = nullptr;
  Window win = 0;
};

bool waitEvent(Display* d, XEvent& ev, const std::function<bool(const XEvent&)>& want, Clock::time_point deadline) {
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &ev);
      if (want(ev)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

// The property's value, deleted as it is read; false when there is none.
// Format-32 values come from Xlib as longs and are packed to 4 bytes.
bool takeProperty(Display* d, Window w, Atom prop, Atom& type, int& format, std::string& out, uint64_t maxBytes) {
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const long want = static_cast<long>(std::min<uint64_t>(maxBytes / 4 + 1, LONG_MAX / 8));
  if (XGetWindowProperty(d, w, prop, 0, want, True, AnyPropertyType, &type, &format, &n, &after, &data) != Success)
    return false;
  out.clear();
  if (data) {
    if (format == 32) {
      const long* l = reinterpret_cast<const long*>(data);
      out.resize(n * 4);
      for (unsigned long i = 0; i < n; ++i) {
        uint32_t v = static_cast<uint32_t>(l[i]);
        std::memcpy(&out[i * 4], &v, 4);
      }
    } else {
      out.assign(reinterpret_cast<const char*>(data), n * static_cast<unsigned long>(format / 8));
    }
    XFree(data);
  }
  // Longer than allowed: nothing, never a buffer of that size.
  if (after > 0 || out.size() > maxBytes) return false;
  return type != None;
}

// One selection.
struct Sel {
  std::string name;
  Atom atom = None;
  GtkClipboard* clip = nullptr;  // main thread

  // The table we serve; under m.
  std::mutex m;
  std::vector<std::string> types;
  std::map<std::string, std::string> bytes;
  Pasteboard::Keeper keeper;
  // A restored snapshot: types and bytes are keyed by raw targets.
  bool raw = false;

  // Under the watch connection's lock.
  int64_t count = 0;
  Window owner = None;
  Window ourWindow = None;
  int64_t ourCount = -1;

  // Another owner's targets, kept for one change count; under the read lock.
  int64_t targetsAt = -1;
  std::vector<std::string> targets;
};

class Module final : public detail::PasteboardModule {
 public:
  int64_t changeCount(const std::string& name) override {
    Sel* s = sel(name);
    if (!s) return -1;
    std::lock_guard<std::mutex> g(watch_.m);
    return refresh(*s);
  }

  int64_t declare(const std::string& name, const std::vector<std::string>& types, Pasteboard::Keeper keeper) override {
    Sel* s = sel(name);
    if (!s) return -1;
    if (!s->clip)
      s->clip = gtk_clipboard_get_for_display(gdk_display_get_default(), gdk_atom_intern(name.c_str(), FALSE));
    std::vector<std::string> names;
    std::vector<GtkTargetEntry> entries;
    for (size_t i = 0; i < types.size(); ++i)
      for (const auto& t : offeredTargets(types[i]))
        if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t), entries.push_back({nullptr, 0, guint(i)});
    for (size_t i = 0; i < entries.size(); ++i) entries[i].target = const_cast<gchar*>(names[i].c_str());
    {
      std::lock_guard<std::mutex> g(s->m);
      s->types = types;
      s->bytes.clear();
      s->keeper = std::move(keeper);
      s->raw = false;
    }
    return take(*s, entries);
  }

  int64_t restore(const std::string& name, Pasteboard::Targets targets) override {
    Sel* s = sel(name);
    if (!s) return -1;
    if (!s->clip)
      s->clip = gtk_clipboard_get_for_display(gdk_display_get_default(), gdk_atom_intern(name.c_str(), FALSE));
    std::vector<std::string> names;
    std::map<std::string, std::string> bytes;
    for (auto& [t, b] : targets)
      if (!bytes.count(t)) names.push_back(t), bytes[t] = std::move(b);
    {
      std::lock_guard<std::mutex> g(s->m);
      s->types = names;
      s->bytes = std::move(bytes);
      s->keeper = nullptr;
      s->raw = true;
    }
    std::vector<GtkTargetEntry> entries;
    {
      std::lock_guard<std::mutex> g(s->m);
      for (size_t i = 0; i < s->types.size(); ++i)
        entries.push_back({const_cast<gchar*>(s->types[i].c_str()), 0, guint(i)});
    }
    return take(*s, entries);
  }

  Pasteboard::Targets snapshot(const std::string& name, uint64_t maxBytes, double seconds) override {
    Sel* s = sel(name);
    if (!s) return {};
    Pasteboard::Targets out;
    if (ours(name)) {
      std::lock_guard<std::mutex> g(s->m);
      for (const auto& t : s->types) {
        auto it = s->bytes.find(t);
        if (it == s->bytes.end()) continue;
        for (const auto& x : s->raw ? std::vector<std::string>{t} : offeredTargets(t))
          if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == x; }))
            out.emplace_back(x, it->second);
      }
      return out;
    }
    const auto wait = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (const auto& t : remoteTargets(*s, Clock::now() + wait)) {
      if (idOfTarget(t).empty()) continue;
      std::lock_guard<std::mutex> g(read_.m);
      if (auto got = convert(s->atom, t, maxBytes, Clock::now() + wait)) out.emplace_back(t, std::move(*got));
    }
    return out;
  }

  bool setData(const std::string& name, const std::string& type, std::string bytes) override {
    Sel* s = sel(name);
    if (!s) return false;
    std::lock_guard<std::mutex> g(s->m);
    if (std::find(s->types.begin(), s->types.end(), type) == s->types.end()) return false;
    s->bytes[type] = std::move(bytes);
    return true;
  }

  bool ours(const std::string& name) override {
    Sel* s = sel(name);
    if (!s) return false;
    std::lock_guard<std::mutex> g(watch_.m);
    refresh(*s);
    return oursNow(*s);
  }

  std::vector<std::string> types(const std::string& name) override {
    Sel* s = sel(name);
    if (!s) return {};
    if (ours(name)) {
      std::lock_guard<std::mutex> g(s->m);
      if (!s->raw) return s->types;
      std::vector<std::string> out;
      for (const auto& t : s->types) {
        std::string id = idOfTarget(t);
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
      }
      return out;
    }
    std::vector<std::string> out;
    for (const auto& t : remoteTargets(*s)) {
      std::string id = idOfTarget(t);
      if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    return out;
  }

  std::optional<std::string> data(const std::string& name, const std::string& type, uint64_t maxBytes,
                                  double seconds) override {
    Sel* s = sel(name);
    if (!s) return std::nullopt;
    if (ours(name)) {
      std::lock_guard<std::mutex> g(s->m);
      if (s->raw) {
        for (const auto& t : readTargets(type))
          if (auto it = s->bytes.find(t); it != s->bytes.end()) return fromTarget(t, it->second);
        return std::nullopt;
      }
      auto it = s->bytes.find(type);
      if (it == s->bytes.end()) return std::nullopt;
      return it->second;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    const std::vector<std::string> offered = remoteTargets(*s, deadline);
    for (const auto& t : readTargets(type)) {
      if (std::find(offered.begin(), offered.end(), t) == offered.end()) continue;
      std::lock_guard<std::mutex> g(read_.m);
      auto got = convert(s->atom, t, maxBytes, deadline);
      if (!got) return std::nullopt;  // the bound is the type's, not each target's
      return fromTarget(t, *got);
    }
    return std::nullopt;
  }

  void handToManager(const std::string& name) override {
    Sel* s = sel(name);
    if (!s || !s->clip || !ours(name)) return;
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> g(s->m);
      for (const auto& t : s->types)
        if (s->bytes.count(t))
          for (const auto& x : s->raw ? std::vector<std::string>{t} : offeredTargets(t))
            if (std::find(names.begin(), names.end(), x) == names.end()) names.push_back(x);
    }
    std::vector<GtkTargetEntry> entries;
    for (auto& n : names) entries.push_back({const_cast<gchar*>(n.c_str()), 0, 0});
    if (entries.empty()) return;
    gtk_clipboard_set_can_store(s->clip, entries.data(), gint(entries.size()));
    gtk_clipboard_store(s->clip);
  }

 private:
  Conn watch_, read_;
  int fixesEvent_ = 0;
  bool opened_ = false, usable_ = false;
  std::mutex selsLock_;
  std::map<std::string, std::unique_ptr<Sel>> sels_;

  bool open() {
    // Under selsLock_.
    if (opened_) return usable_;
    opened_ = true;
    const char* where = gdk_display_get_name(gdk_display_get_default());
    watch_.d = XOpenDisplay(where);
    read_.d = XOpenDisplay(where);
    int err = 0;
    if (!watch_.d || !read_.d || !XFixesQueryExtension(watch_.d, &fixesEvent_, &err)) return false;
    int major = 0, minor = 0;
    XFixesQueryVersion(watch_.d, &major, &minor);
    read_.win = XCreateSimpleWindow(read_.d, DefaultRootWindow(read_.d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(read_.d, read_.win, PropertyChangeMask);
    XSync(read_.d, False);
    usable_ = true;
    return true;
  }

  Sel* sel(const std::string& name) {
    std::lock_guard<std::mutex> g(selsLock_);
    if (!open()) return nullptr;
    if (auto it = sels_.find(name); it != sels_.end()) return it->second.get();
    // The map changes only under both locks, so refresh() may walk it under
    // the watch lock alone.
    auto s = std::make_unique<Sel>();
    s->name = name;
    std::lock_guard<std::mutex> w(watch_.m);
    s->atom = XInternAtom(watch_.d, name.c_str(), False);
    XFixesSelectSelectionInput(watch_.d, DefaultRootWindow(watch_.d), s->atom,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    s->owner = XGetSelectionOwner(watch_.d, s->atom);
    return (sels_[name] = std::move(s)).get();
  }

  // Under the watch lock: asks the server who owns the selection (a round
  // trip, so every owner change before it is queued here by then), counts
  // the changes queued, and answers the count.
  int64_t refresh(Sel& s) {
    Window owner = XGetSelectionOwner(watch_.d, s.atom);
    while (XPending(watch_.d) > 0) {
      XEvent ev;
      XNextEvent(watch_.d, &ev);
      if (ev.type != fixesEvent_ + XFixesSelectionNotify) continue;
      auto* n = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
      for (auto& [k, other] : sels_)
        if (other && other->atom == n->selection) ++other->count;
    }
    s.owner = owner;
    return s.count;
  }

  // Main thread: owns the selection with these entries (none: owned and
  // empty); the new change count.
  int64_t take(Sel& s, const std::vector<GtkTargetEntry>& entries) {
    static GtkTargetEntry none{const_cast<gchar*>("TARGETS"), 0, 0};
    if (!gtk_clipboard_set_with_data(s.clip, entries.empty() ? &none : entries.data(), guint(entries.size()), serve,
                                     cleared, &s))
      return -1;
    // The toolkit has asked the server for the owner, so the owner change
    // is on its way to our watch by now.
    std::lock_guard<std::mutex> g(watch_.m);
    int64_t c = refresh(s);
    s.ourWindow = s.owner;
    s.ourCount = c;
    return c;
  }

  bool oursNow(const Sel& s) const { return s.ourWindow != None && s.owner == s.ourWindow && s.count == s.ourCount; }

  std::vector<std::string> remoteTargets(Sel& s, Clock::time_point deadline = Clock::now() + std::chrono::seconds(2)) {
    int64_t now = changeCount(s.name);
    std::lock_guard<std::mutex> g(read_.m);
    if (s.targetsAt == now && now >= 0) return s.targets;
    s.targets.clear();
    s.targetsAt = -1;
    auto got = convert(s.atom, "TARGETS", 1 << 20, deadline);
    if (!got) return {};
    std::vector<Atom> atoms;
    for (size_t i = 0; i + 4 <= got->size(); i += 4) {
      uint32_t v = 0;
      std::memcpy(&v, got->data() + i, 4);
      if (v != None) atoms.push_back(v);
    }
    if (!atoms.empty()) {
      std::vector<char*> names(atoms.size(), nullptr);
      if (XGetAtomNames(read_.d, atoms.data(), int(atoms.size()), names.data())) {
        for (char* n : names) {
          if (n) s.targets.emplace_back(n);
          if (n) XFree(n);
        }
      }
    }
    s.targetsAt = now;
    return s.targets;
  }

  // Under the read lock: asks the selection's owner for a target, with
  // the incremental protocol for large values; none past the deadline or
  // past maxBytes.
  std::optional<std::string> convert(Atom selection, const std::string& target, uint64_t maxBytes,
                                     Clock::time_point deadline) {
    Display* d = read_.d;
    const Atom prop = XInternAtom(d, "NORVANTA_PASTE", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom want = XInternAtom(d, target.c_str(), False);
    // Whatever an abandoned transfer left behind goes first.
    XDeleteProperty(d, read_.win, prop);
    XSync(d, False);
    XEvent ev;
    while (XPending(d) > 0) XNextEvent(d, &ev);
    XConvertSelection(d, selection, want, prop, read_.win, CurrentTime);
    XFlush(d);
    bool came = waitEvent(
        d, ev,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.selection == selection && e.xselection.target == want;
        },
        deadline);
    if (!came || ev.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    std::string out;
    if (!takeProperty(d, read_.win, prop, type, format, out, maxBytes)) return std::nullopt;
    if (type != incr) return out;
    // Incremental: each deleted chunk brings the next; an empty one ends it.
    out.clear();
    for (;;) {
      bool next = waitEvent(
          d, ev,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == read_.win && e.xproperty.atom == prop &&
                   e.xproperty.state == PropertyNewValue;
          },
          deadline);
      if (!next) return std::nullopt;
      std::string chunk;
      if (!takeProperty(d, read_.win, prop, type, format, chunk, maxBytes)) return std::nullopt;
      if (chunk.empty()) return out;
      if (out.size() + chunk.size() > maxBytes) {
        XDeleteProperty(d, read_.win, prop);
        XFlush(d);
        return std::nullopt;
      }
      out += chunk;
    }
  }

  // The toolkit asks for a target of ours (main thread).
  static void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    Sel* s = static_cast<Sel*>(user);
    std::string type;
    std::optional<std::string> bytes;
    Pasteboard::Keeper keeper;
    {
      std::lock_guard<std::mutex> g(s->m);
      if (info >= s->types.size()) return;
      type = s->types[info];
      if (auto it = s->bytes.find(type); it != s->bytes.end()) bytes = it->second;
      else keeper = s->keeper;
    }
    if (!bytes && keeper) bytes = keeper(type);
    if (!bytes) return;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(bytes->data()), gint(bytes->size()));
  }
  // Losing the selection needs nothing: who owns it is asked of the server.
  static void cleared(GtkClipboard*, gpointer) {}
};

}  // namespace
}  // namespace platform::gtk

extern "C" __attribute__((visibility("default"))) platform::detail::PasteboardModule* norvanta_pasteboard_module(
    int version) {
  static platform::gtk::Module module;
  return version == platform::detail::PASTEBOARD_MODULE_VERSION ? &module : nullptr;
}
