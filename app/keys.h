#pragma once
// Keys: the settings of the online AI services. The three API keys live in
// the desktop's keyring (Secret Service), never in a settings file; model
// choices live in the AI settings suite.
#include <map>
#include <optional>
#include <string>

#include "app/error.h"

namespace platform {
class PrefStore;
}

namespace app::Keys {

// The AI settings suite (the test suite in unattended runs).
platform::PrefStore& d();

// Model id to display name.
extern const std::map<std::string, std::string> CLAUDE_MODELS;

// The API keys; empty when none is stored (or no keyring answers and none
// was ever kept in the suite).
std::string google();
std::string gemini();
std::string claude();

std::string geminiModel();
std::string geminiText();
std::string claudeModel();
std::string claudeModelName();
std::string claudeEffort();

// Stores one AI setting (trimmed; empty removes). Fails with a sentence for
// the page when an API key could not be saved or removed.
Status set(const std::string& name, const std::string& value);

// The keyring service name the API keys are kept under.
std::string service();

}  // namespace app::Keys
