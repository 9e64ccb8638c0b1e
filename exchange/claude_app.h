#pragma once
// The Claude desktop application and this program's connector for it: its
// desktop entry, the connector file among the resources, whether Claude's
// extension folder holds the connector, and handing text and the connector
// over (POST /connector/open, POST /claude/app).
#include <optional>
#include <string>

#include "app/json.h"

namespace exchange::ClaudeApp {

inline constexpr const char* ID = "com.anthropic.claudefordesktop";
inline constexpr const char* DOWNLOAD = "https://claude.ai/download";
inline constexpr const char* CONNECTOR = "NORVANTA Connector.mcpb";

// Whether Claude's desktop entry is installed.
bool app();
// The connector file's path, or none.
std::optional<std::string> connector();
// Why the connector cannot be used, or none.
std::optional<std::string> problem();
// Claude's extension folder ($XDG_CONFIG_HOME/Claude/Claude Extensions).
std::string extensionFolder();
// The word an extension's folder name holds for this program's connector.
std::string word();
// Main thread: starts Claude; hands it the connector file.
void open();
void installConnector();
// Whether an entry of the extension folder is the connector.
bool connectorInstalled();

// The routes' bodies.
app::Json openConnector();
app::Json toClaude(const app::Json& body);

}  // namespace exchange::ClaudeApp
