#pragma once
// System libraries that most runs never call are opened on first use, from
// the file the program was built against (never through the search path),
// so that they and what they pull in cost nothing at start.
#include <dlfcn.h>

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
