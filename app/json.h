#pragma once
#include <nlohmann/json.hpp>

namespace app {
using Json = nlohmann::json;
}
