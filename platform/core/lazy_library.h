#pragma once
// System libraries that most runs never call are opened on first use, from
// the file the program was built against (never through the search path),
// so that they and what they pull in cost nothing at start.
//
// The one way to reach such a library is a typed table: a struct holding a
// LazyLibrary and one ZQ_LAZY_MEMBER per function, opened once through
// openTable, which hands back null (and why) when the library or any of its
// functions is missing, so that the caller fails with a clear error.
#include <dlfcn.h>

#include <array>
#include <cstdio>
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

// The table T (a struct whose libs() lists its LazyLibrary members), made
// once, also across threads; null, with `why` set, when a library or a
// function of it is missing.
template <class T>
const T* openTable(std::string* why = nullptr) {
  static const T table;
  static const std::string error = [] {
    for (const LazyLibrary* lib : table.libs()) {
      if (lib->ok()) continue;
      // Said once; each caller then fails the way it fails for bad input.
      std::fprintf(stderr, "norvanta: %s\n", lib->error().c_str());
      return lib->error();
    }
    return std::string();
  }();
  if (error.empty()) return &table;
  if (why) *why = error;
  return nullptr;
}

}  // namespace platform::detail

// The function `fn` of `lib`, with the type its header declares.
#define ZQ_LAZY(lib, fn) (lib).get<decltype(fn)>(#fn)
// A member named after the function, holding it.
#define ZQ_LAZY_MEMBER(lib, fn) decltype(&::fn) fn = (lib).get<decltype(::fn)>(#fn)
