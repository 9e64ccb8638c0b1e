#pragma once
// System libraries that most runs never call are opened on first use, from
// the file the program was built against (never through the search path),
// so that they and what they pull in cost nothing at start.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::detail {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* path) : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      const char* why = dlerror();
      error_ = why ? why : path_ + ": not loadable";
    }
  }
  // The function `name`, typed as its declaration F; null when missing
  // (error() then says why).
  template <class F>
  F* get(const char* name) {
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    if (!p && error_.empty()) error_ = path_ + ": no " + name;
    return reinterpret_cast<F*>(p);
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform::detail

// The function `fn` of `lib`, with the type its header declares.
#define ZQ_LAZY(lib, fn) (lib).get<decltype(fn)>(#fn)
// A member named after the function, holding it.
#define ZQ_LAZY_MEMBER(lib, fn) decltype(&::fn) fn = (lib).get<decltype(::fn)>(#fn)

namespace platform::detail {
// The function of a library the program was built against: a missing one
// is a broken installation, not something a caller could handle.
template <class F>
F* required(LazyLibrary& lib, const char* name) {
  F* f = lib.get<F>(name);
  if (!f) {
    std::fprintf(stderr, "norvanta: %s\n", lib.error().c_str());
    std::abort();
  }
  return f;
}
}  // namespace platform::detail

// Defines the library function `fn` itself, forwarding to the library opened
// on first use; callers use the library's own header unchanged. The name is
// in parentheses so that function-like macros of the same name stay out.
#define ZQ_FORWARD(lib, R, fn, params, args)                                                  \
  R(fn) params {                                                                              \
    static auto* const zq_fn = ::platform::detail::required<decltype(::fn)>(lib(), #fn);      \
    return zq_fn args;                                                                        \
  }
