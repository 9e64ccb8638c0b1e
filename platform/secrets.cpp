/*
 * Keeps secrets in the Secret Service through libsecret's blocking calls, each filed under a
 * service and account pair. lookup, store and remove share one schema and hold g_lock for the
 * whole call, so they run one at a time and a slow service holds up other callers. Errors arrive
 * as a GError, which is freed before the function returns.
 */
#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <mutex>

namespace platform::Secrets {

namespace {

// With DONT_MATCH_NAME, searches go by the two attributes alone and not by the schema's name.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.zarquill.norvanta.Key",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// One conversation with the service at a time.
std::mutex g_lock;

// Copies the message before freeing the error, so err must not be used afterwards.
std::string take(GError* err) {
  std::string why = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return why;
}

}  // namespace

Lookup lookup(const std::string& service, const std::string& account) {
  std::lock_guard lk(g_lock);
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(),
                                          "account", account.c_str(), nullptr);
  Lookup r;
  if (err) {
    g_error_free(err);
    r.status = Status::unavailable;
  } else if (!pw) {
    // No error and no password means the service answered and found no such item.
    r.status = Status::notFound;
  } else {
    r.status = Status::found;
    r.value = pw;
  }
  if (pw) secret_password_free(pw);
  return r;
}

bool store(const std::string& service, const std::string& account, const std::string& label,
           const std::string& value, std::string* reason) {
  std::lock_guard lk(g_lock);
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.c_str(), nullptr, &err, "service",
                                           service.c_str(), "account", account.c_str(), nullptr);
  if (err) {
    std::string why = take(err);
    if (reason) *reason = why;
    return false;
  }
  if (!ok && reason) *reason = "the Secret Service refused the item";
  return ok;
}

bool remove(const std::string& service, const std::string& account, std::string* reason) {
  std::lock_guard lk(g_lock);
  GError* err = nullptr;
  // The return value is passed over: it is false when nothing matched, and removing an absent item
  // counts as success here.
  secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (err) {
    std::string why = take(err);
    if (reason) *reason = why;
    return false;
  }
  return true;
}

}  // namespace platform::Secrets
