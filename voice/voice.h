#pragma once
// Voice input: dictation and short voice commands for the editor page. One
// session at a time; the page learns everything by polling it.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/json.h"
#include "voice/session.h"
#include "voice/sources.h"

namespace voice {

// The voice languages and their locales.
const std::map<std::string, std::string>& LOCALE();
// Unattended runs without windows: scripted input, nothing opened.
bool testMode();
// The system's newer on-device engine; never on this system.
inline constexpr bool onDevice = false;

struct Fetching {
  double p = 0;
  bool done = false;
  std::string err;
};

app::Json status();
app::Json start(const app::Json& body);
app::Json poll(const std::string& t, long long n);
void stop(const std::string& t, bool cancel);
app::Json getModel(const std::string& lang);
app::Json privacy(const std::string& what);
// "ar" or "en" from the keyboard's layout; empty when none is known.
std::string keyboard();
std::map<std::string, bool> readyNow();
void run(const std::shared_ptr<Session>& s, const std::vector<std::string>& words,
         const std::shared_ptr<VoiceSource>& source);
void test(const std::shared_ptr<Session>& s, const app::Json& test, const std::vector<std::string>& words);
// The recogniser engine (engine.cpp).
void recognize(const std::shared_ptr<Session>& s, const std::vector<std::string>& words,
               const std::shared_ptr<VoiceSource>& source);
// Loads the kept decoder when it is not loaded yet (about a second, once
// per process); false when it cannot be.
bool loadDecoder();
// The first n user-perceived characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t n);

}  // namespace voice
