#pragma once
// Secrets in the desktop's Secret Service (gnome-keyring, KWallet...): one
// item per (service, account).
// Code: platform/desktop/secrets.cpp (the session module: loaded at its first call, never by a conversion).
#include <string>

namespace platform::Secrets {

enum class Status { found, notFound, unavailable };

struct Lookup {
  Status status = Status::unavailable;
  std::string value;
};

Lookup lookup(const std::string& service, const std::string& account);
// Stores or replaces the item; false (with a reason for the log) when no
// Secret Service took it.
bool store(const std::string& service, const std::string& account, const std::string& label, const std::string& value,
           std::string* reason = nullptr);
// Deletes the item; true also when there was none.
bool remove(const std::string& service, const std::string& account, std::string* reason = nullptr);

}  // namespace platform::Secrets
