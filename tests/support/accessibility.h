// Reading a program's windows through assistive technology (AT-SPI), as a
// screen reader would.
#pragma once

#include <atspi/atspi.h>

#include <string>
#include <utility>

namespace testing_support {

inline std::string text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// An accessible held for the length of a scope.
struct Ax {
  AtspiAccessible* a = nullptr;
  explicit Ax(AtspiAccessible* p = nullptr) : a(p) {}
  Ax(const Ax&) = delete;
  Ax& operator=(const Ax&) = delete;
  Ax(Ax&& o) noexcept : a(o.a) { o.a = nullptr; }
  Ax& operator=(Ax&& o) noexcept {
    std::swap(a, o.a);
    return *this;
  }
  ~Ax() {
    if (a) g_object_unref(a);
  }
  explicit operator bool() const { return a != nullptr; }
  std::string name() const { return a ? text(atspi_accessible_get_name(a, nullptr)) : ""; }
  AtspiRole role() const { return a ? atspi_accessible_get_role(a, nullptr) : ATSPI_ROLE_INVALID; }
  int count() const { return a ? atspi_accessible_get_child_count(a, nullptr) : 0; }
  Ax child(int i) const { return Ax(a ? atspi_accessible_get_child_at_index(a, i, nullptr) : nullptr); }
  Ax parent() const { return Ax(a ? atspi_accessible_get_parent(a, nullptr) : nullptr); }
  Ax childNamed(const std::string& n) const {
    for (int i = 0; i < count(); ++i)
      if (Ax c = child(i); c.name() == n) return c;
    return Ax();
  }
  bool has(AtspiStateType s) const {
    if (!a) return false;
    AtspiStateSet* st = atspi_accessible_get_state_set(a);
    const bool on = st && atspi_state_set_contains(st, s);
    if (st) g_object_unref(st);
    return on;
  }
};

// The first accessible of the tree below a whose role is r.
inline Ax firstOfRole(const Ax& a, AtspiRole r, int depth = 0) {
  if (!a || depth > 10) return Ax();
  if (a.role() == r) return Ax(static_cast<AtspiAccessible*>(g_object_ref(a.a)));
  for (int i = 0; i < a.count(); ++i)
    if (Ax f = firstOfRole(a.child(i), r, depth + 1)) return f;
  return Ax();
}

// The accessible application of process pid, or none.
inline Ax appOf(int pid) {
  Ax desktop(atspi_get_desktop(0));
  for (int i = 0; i < desktop.count(); ++i)
    if (Ax app = desktop.child(i); app && static_cast<int>(atspi_accessible_get_process_id(app.a, nullptr)) == pid)
      return app;
  return Ax();
}

}  // namespace testing_support
