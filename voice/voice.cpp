#include "voice/voice.h"

#include <chrono>
#include <thread>

#include "app/config.h"
#include "app/prefs.h"
#include "platform/core/audio.h"
#include "platform/core/panels.h"
#include "platform/core/text.h"
#include "platform/core/process.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "platform/core/workspace.h"
#include "platform/fonts/unicode_text.h"
#include "server/routes.h"

namespace voice {

namespace {
std::mutex lock;  // guards cur and fetching
std::shared_ptr<Session> cur;
std::map<std::string, Fetching> fetching;

std::shared_ptr<Session> current() {
  std::lock_guard<std::mutex> g(lock);
  return cur;
}

app::Json unknownReply() {
  return {{"ok", true},      {"on", false},    {"state", "done"}, {"finals", app::Json::array()},
          {"partial", ""},   {"level", 0},     {"need", ""},      {"msg", ""},
          {"lang", ""},      {"still", 0}};
}
}  // namespace

const std::map<std::string, std::string>& LOCALE() {
  static const std::map<std::string, std::string> m{{"en", "en_US"}, {"ar", "ar_SA"}};
  return m;
}

bool testMode() {
  static const bool t = app::G.NO_WINDOW;
  return t;
}

std::string firstCharacters(const std::string& text, std::size_t n) {
  std::u16string u = platform::Unicode::utf16(text);
  std::vector<std::size_t> starts = platform::Unicode::graphemes(u);
  // Starts of the clusters and the end: more than n + 1 means it is longer.
  if (starts.size() <= n + 1) return text;
  std::size_t cut16 = starts[n];
  // Walk the UTF-8 text by code points up to that many UTF-16 units.
  std::size_t units = 0, i = 0;
  while (i < text.size() && units < cut16) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return text.substr(0, i);
}

namespace {
// The program holds the focus: the window the desktop calls active is one
// of ours; where no window manager names one, one of our windows has the
// toolkit's focus. Main thread.
bool programActive() {
  const platform::Panels::Front front = platform::Panels::front();
  return front.window != 0 ? front.ours : platform::Shell::anyWindowActive();
}
}  // namespace

app::Json start(const app::Json& body) {
  std::string lang = app::field<std::string>(body, "lang").value_or("") == "ar" ? "ar" : "en";
  bool command = app::field<bool>(body, "command").value_or(false);
  std::vector<std::string> words;
  if (auto w = app::field<std::vector<std::string>>(body, "words")) {
    for (std::size_t i = 0; i < w->size() && i < 300; ++i) words.push_back(firstCharacters((*w)[i], 60));
  }
  auto s = std::make_shared<Session>(lang, command);
  std::shared_ptr<Session> previous;
  {
    std::lock_guard<std::mutex> g(lock);
    previous = std::move(cur);
    cur = s;
  }
  if (previous) previous->stop(true);
  app::Json reply{{"ok", true}, {"t", s->id}};

  if (testMode()) {
    auto t = body.is_object() ? body.find("test") : body.end();
    test(s, t != body.end() && t->is_object() ? *t : app::Json::object(), words);
    return reply;
  }
  // No usage entry exists here: the check always passes.
  platform::Audio::Source src = platform::Audio::defaultSource();
  if (src == platform::Audio::Source::missing) {
    s->end("nomic", Need::NOMIC_SAY);
    return reply;
  }
  if (app::G.STUDIO) {
    bool active = false;
    platform::Main::sync([&] { active = programActive(); });
    if (!active) {
      s->end("err", Need::FRONT_SAY);
      return reply;
    }
  }
  app::log(std::string("Voice: listening (") + lang + (command ? ", commands" : "") + ").");
  if (src == platform::Audio::Source::refused) {
    s->end("mic", Need::MIC_SAY);
    return reply;
  }
  auto mic = std::make_shared<VoiceMic>();
  platform::Global::async([s, words, mic] { run(s, words, mic); });
  return reply;
}

void run(const std::shared_ptr<Session>& s, const std::vector<std::string>& words,
         const std::shared_ptr<VoiceSource>& source) {
  if (s->isEnding()) {
    s->end();
    return;
  }
  // No speech permission exists here: it counts as granted.
  recognize(s, words, source);
}

app::Json poll(const std::string& t, long long n) {
  std::shared_ptr<Session> s = current();
  if (s && s->id == t) return s->answer(n);
  return unknownReply();
}

void stop(const std::string& t, bool cancel) {
  std::shared_ptr<Session> s = current();
  if (s && s->id == t) s->stop(cancel);
}

std::map<std::string, bool> readyNow() {
  std::map<std::string, bool> out;
  for (const auto& [lang, locale] : LOCALE())
    out[lang] = locale == "en_US" && platform::Speech::readable(platform::Speech::usEnglish());
  return out;
}

std::string keyboard() {
  std::string layout;
  platform::Main::sync([&] { layout = platform::Keyboard::layout(); });
  if (layout.empty()) return "";
  return layout.rfind("ar", 0) == 0 ? "ar" : "en";
}

app::Json status() {
  std::map<std::string, bool> ready = readyNow();
  // The page asks before it offers listening: the decoder loads meanwhile,
  // so that the first session listens at once too.
  static std::once_flag warm;
  if (ready["en"]) std::call_once(warm, [] { platform::Global::async([] { loadDecoder(); }); });
  app::Json langs = app::Json::object();
  {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& [lang, locale] : LOCALE()) {
      auto f = fetching.find(lang);
      bool has = f != fetching.end();
      langs[lang] = {{"ready", ready.count(lang) ? ready[lang] : false},
                     {"fetching", has && !f->second.done},
                     {"p", has ? app::Json(f->second.p) : app::Json(0)},
                     {"err", has ? f->second.err : std::string()}};
    }
  }
  return {{"ok", true},     {"voice", 1},          {"mics", app::Prefs::mics()}, {"onDevice", onDevice},
          {"langs", langs}, {"kb", keyboard()},    {"test", testMode()}};
}

app::Json getModel(const std::string& lang) {
  if (!LOCALE().count(lang)) return server::failure({"No such language."});
  if (testMode()) {
    std::lock_guard<std::mutex> g(lock);
    fetching[lang] = {1, true, ""};
    return {{"ok", true}, {"test", true}};
  }
  // Nothing is fetched here: the English model comes with its Debian
  // package, and this engine has no Arabic model at all.
  if (lang == "ar") return server::failure({"Arabic speech recognition is not available on this computer."});
  if (!readyNow()["en"])
    return server::failure({"English speech recognition needs its model: install the package pocketsphinx-en-us."});
  return server::failure({"Not needed on this computer."});
}

app::Json privacy(const std::string&) {
  if (testMode()) return {{"ok", true}, {"test", true}};
  // No privacy pane for the microphone exists here: GNOME Settings' sound
  // panel, where the input device is chosen, when it is installed.
  platform::Main::async([] {
    if (!platform::Workspace::installed("org.gnome.Settings")) return;
    platform::Process::Spec spec;
    spec.program = "gnome-control-center";
    spec.args = {"sound"};
    spec.in = spec.out = platform::Process::Stream::null;
    // Left running on its own once started.
    platform::Process::Child::start(spec, {});
  });
  return {{"ok", true}};
}

void test(const std::shared_ptr<Session>& s, const app::Json& t, const std::vector<std::string>& words) {
  if (auto sound = app::field<std::string>(t, "sound")) {
    std::string bytes;
    if (platform::Text::unbase64(*sound, bytes)) {
      auto source = std::make_shared<VoiceSound>(std::move(bytes));
      platform::Global::async([s, words, source] { run(s, words, source); });
      return;
    }
  }
  app::Json script = t.contains("script") && t["script"].is_array() ? t["script"] : app::Json::array();
  std::optional<std::string> last = app::field<std::string>(t, "last");
  s->go("listening");
  s->stops([](bool) {});
  platform::Global::async([s, script, last] {
    for (const app::Json& e : script) {
      double after = e.is_object() ? app::field<double>(e, "after").value_or(0) : 0;
      // Waits beyond an hour are the page's mistake, not a plan.
      if (!(after > 0)) after = 0;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(after, 3.6e6)));
      if (s->isEnding()) break;
      s->loud(0.5);
      if (!e.is_object()) continue;
      if (auto p = app::field<std::string>(e, "partial")) s->heard(*p, false);
      if (auto f = app::field<std::string>(e, "final")) s->heard(*f, true);
      if (auto n = app::field<std::string>(e, "need")) s->end(*n, app::field<std::string>(e, "err").value_or(""));
    }
    while (!s->isEnding()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (s->left()) s->stop(true);
    }
    if (s->state() == "ending") {
      if (last) s->heard(*last, true);
      s->end();
    }
  });
}

}  // namespace voice
