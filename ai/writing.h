#pragma once
// On-device picture analyses: text recognition and picture labels, as
// ticketed jobs.
#include <string>
#include <vector>

namespace ai::Writing {

// Queues the jobs; each finishes its ticket.
void ocr(std::string bytes, std::string ticket);
void caption(std::string bytes, std::string ticket);

// The recognition languages asked for, of those the page wants ("ar-SA",
// "ar", "en-US") whose models are installed, as the engine names them.
std::vector<std::string> wantedLanguages();

}  // namespace ai::Writing
