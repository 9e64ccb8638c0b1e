/*
 * Keeps passwords in the desktop's Secret Service through libsecret, each item found again by its
 * service and account. lookup, store and remove share one path: take g_lock, get the function
 * table from secret(), make one blocking libsecret call with schema(), and turn a GError into a
 * status or a reason. Without the library they return early, as unavailable or false. Since the
 * calls block, a slow keyring also holds up other threads waiting for g_lock.
 */
#include "platform/core/secrets.h"

#include <libsecret/secret.h>

#include <mutex>

#include "platform/core/lazy_library.h"

// In the session module.
namespace platform::session::Secrets {
using platform::Secrets::Lookup;
using platform::Secrets::Status;

namespace {

// libsecret and libgcrypt are opened with the first use of the keyring,
// which most runs never make.
struct Secret {
  detail::LazyLibrary lib{ZQ_LIB_SECRET};
  // Members are initialised in order of declaration, so lib has to stay above the pointers
  // resolved from it.
  decltype(&secret_password_lookup_sync) lookup = ZQ_LAZY(lib, secret_password_lookup_sync);
  decltype(&secret_password_store_sync) store = ZQ_LAZY(lib, secret_password_store_sync);
  decltype(&secret_password_clear_sync) clear = ZQ_LAZY(lib, secret_password_clear_sync);
  decltype(&secret_password_free) password_free = ZQ_LAZY(lib, secret_password_free);
};
// Null (with why) when libsecret could not be opened.
const Secret* secret(std::string* why = nullptr) {
  static const Secret s;  // once, also across threads
  if (s.lib.ok()) return &s;
  if (why) *why = s.lib.error();
  return nullptr;
}

// The attribute names here must agree with those passed in each call; the null entry ends the
// list. DONT_MATCH_NAME makes searches go by attributes alone.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.zarquill.norvanta.Key",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// One conversation with the service at a time.
std::mutex g_lock;

// Frees err, so the caller's pointer is dead afterwards; a null err gives the fallback text.
std::string take(GError* err) {
  std::string why = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return why;
}

}  // namespace

Lookup lookup(const std::string& service, const std::string& account) {
  std::lock_guard lk(g_lock);
  const Secret* sec = secret();
  if (!sec) return Lookup{Status::unavailable, {}};
  GError* err = nullptr;
  gchar* pw = sec->lookup(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(), nullptr);
  Lookup r;
  if (err) {
    g_error_free(err);
    r.status = Status::unavailable;
  } else if (!pw) {
    r.status = Status::notFound;
  } else {
    r.status = Status::found;
    r.value = pw;
  }
  // r.value has its own copy by now; libsecret's buffer has to go back through its own free
  // function.
  if (pw) sec->password_free(pw);
  return r;
}

bool store(const std::string& service, const std::string& account, const std::string& label, const std::string& value,
           std::string* reason) {
  std::lock_guard lk(g_lock);
  std::string missing;
  const Secret* sec = secret(&missing);
  if (!sec) {
    if (reason) *reason = missing;
    return false;
  }
  GError* err = nullptr;
  gboolean ok = sec->store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &err, "service",
                           service.c_str(), "account", account.c_str(), nullptr);
  if (err) {
    std::string why = take(err);
    if (reason) *reason = why;
    return false;
  }
  // A refusal can come without a GError, so ok is checked apart from err.
  if (!ok && reason) *reason = "the Secret Service refused the item";
  return ok;
}

bool remove(const std::string& service, const std::string& account, std::string* reason) {
  std::lock_guard lk(g_lock);
  std::string missing;
  const Secret* sec = secret(&missing);
  if (!sec) {
    if (reason) *reason = missing;
    return false;
  }
  GError* err = nullptr;
  sec->clear(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(), nullptr);
  // The result of clear is not read: with no matching item it is false without an error, and that
  // counts as removed.
  if (err) {
    std::string why = take(err);
    if (reason) *reason = why;
    return false;
  }
  return true;
}

}  // namespace platform::session::Secrets
