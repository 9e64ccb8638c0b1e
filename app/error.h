#pragma once
// How a failure travels from a library call to a route's answer: a small
// value holding the sentence the user sees. The route turns it into its
// reply (server::failure: ok false, the sentence in msg); nothing between
// throws or logs it on the way.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace app {

struct Error {
  std::string msg;  // one whole, user-facing sentence
};

// A value, or the Error that kept it from being made.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Done, or the Error that kept it from being done.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};
using Status = Result<void>;

}  // namespace app
