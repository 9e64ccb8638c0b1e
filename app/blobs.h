#pragma once
// One-shot byte store: the page fetches each blob once through /blob/<id>.
#include <optional>
#include <string>

#include "app/json.h"

namespace app::Blobs {
std::string put(std::string bytes);  // returns "/blob/<id>"
std::optional<std::string> take(const std::string& id);
// Payloads up to this size travel as base64 in `b64`, larger ones as `blob`.
constexpr std::size_t B64_LIMIT = 16777216;
// Puts bytes into reply under `b64` or `blob` by that rule.
void carry(Json& reply, std::string bytes);
}  // namespace app::Blobs
