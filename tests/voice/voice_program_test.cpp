// Voice sessions through the real program in unattended runs: the routes,
// the script driver and the real engine fed by test sounds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/text.h"
#include "tests/voice/voice_support.h"

using namespace voice_test;
using namespace testing_support;

namespace {
// VoiceRun lays these entries over the unattended environment, so one here wins over an entry of
// the same name there.
std::map<std::string, std::string> testMode() { return {{"ZQUILL_FILES_TEST_NOWINDOW", "1"}}; }
// The whole reply to a poll for a session the program does not know, compared field by field, so a
// field added to the route has to be added here too. It says ok and done rather than failing, and
// a session replaced by a newer start answers the same.
const Json UNKNOWN = {{"ok", true}, {"on", false}, {"state", "done"}, {"finals", Json::array()},
                      {"partial", ""}, {"level", 0}, {"need", ""}, {"msg", ""}, {"lang", ""}, {"still", 0}};
std::string b64(const std::string& bytes) { return platform::Text::base64(bytes); }
}  // namespace

TEST(VoiceProgram, TheRoutesAnswerAsThePageExpects) {
  VoiceRun r(testMode());
  // A start without an Origin header is refused and starts nothing.
  Reply bare = get(r.port, "/voice/start", {"Content-Type: application/json"}, "POST", "{}");
  EXPECT_EQ(bare.status, 403);
  EXPECT_EQ(Json::parse(bare.body), (Json{{"ok", false}, {"msg", "not allowed"}}));
  // An unknown session with a count that is no number, no session at all, and a count of twenty
  // digits, which no 64-bit integer holds, all have to give the same plain reply.
  for (const char* target : {"/voice/poll?t=stale&n=abc", "/voice/poll", "/voice/poll?t=x&n=-99999999999999999999"})
    EXPECT_EQ(r.get(target), UNKNOWN) << target;

  Json s = r.get("/voice/status");
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["voice"], 1);
  EXPECT_EQ(s["onDevice"], false);
  EXPECT_EQ(s["test"], true);
  EXPECT_EQ(s["mics"], true);
  EXPECT_EQ(s["langs"]["en"], (Json{{"ready", true}, {"fetching", false}, {"p", 0}, {"err", ""}}));
  EXPECT_EQ(s["langs"]["ar"], (Json{{"ready", false}, {"fetching", false}, {"p", 0}, {"err", ""}}));

  EXPECT_EQ(r.post("/voice/model", {{"lang", "fr"}}), (Json{{"ok", false}, {"msg", "No such language."}}));
  EXPECT_EQ(r.post("/voice/model", {{"lang", "ar"}}), (Json{{"ok", true}, {"test", true}}));
  // In test mode the model request is answered without fetching anything. It leaves p at 1 while
  // ready stays false, so p alone does not say that a language can be used.
  EXPECT_EQ(r.get("/voice/status")["langs"]["ar"], (Json{{"ready", false}, {"fetching", false}, {"p", 1}, {"err", ""}}));
  EXPECT_EQ(r.post("/voice/privacy", {{"what", "speech"}}), (Json{{"ok", true}, {"test", true}}));
  // Stopping a session that does not exist is no error.
  EXPECT_EQ(r.post("/voice/stop", {{"t", "nobody"}}), (Json{{"ok", true}}));

  // Anything but "ar" is English; a new start cancels the one before.
  Json a = r.post("/voice/start", {{"lang", "AR"}});
  ASSERT_EQ(a["ok"], true);
  std::string first = a["t"];
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(r.poll(first)["lang"], "en");
  EXPECT_EQ(r.poll(first)["state"], "listening");
  Json b = r.post("/voice/start", {{"lang", "ar"}, {"command", true}});
  EXPECT_EQ(r.poll(first), UNKNOWN);
  EXPECT_EQ(r.poll(b["t"])["lang"], "ar");
}

TEST(VoiceProgram, AScriptShowsThePartialThenTheFinal) {
  struct Case {
    const char* name;
    bool cancel;
    Json finals;
  };
  // Braces around a single string make a one-element array in this JSON library, so the second
  // case expects ["hello"] and not the text itself.
  for (const Case& c : {Case{"stop adds the last words", false, Json{"hello", "bye"}},
                        Case{"cancel adds nothing", true, Json{"hello"}}}) {
    SCOPED_TRACE(c.name);
    VoiceRun r(testMode());
    // The library turns a list of pairs that begin with a string into an object, so this is an
    // array of two steps, each with its own wait.
    Json script = {{{"after", 500}, {"partial", "hel"}}, {{"after", 500}, {"final", "hello"}}};
    std::string t = r.post("/voice/start", {{"test", {{"script", script}, {"last", "bye"}}}})["t"];
    // A final also ends the wait, so a partial that was missed fails at the next line and not
    // after the whole timeout.
    Json p = r.pollUntil(t, [](const Json& j) { return j["partial"] == "hel" || !j["finals"].empty(); });
    EXPECT_EQ(p["partial"], "hel");
    EXPECT_EQ(p["finals"], Json::array());
    EXPECT_EQ(p["level"], 0.5);
    Json f = r.pollUntil(t, [](const Json& j) { return !j["finals"].empty(); });
    EXPECT_EQ(f["finals"], Json::array({"hello"}));
    EXPECT_EQ(f["partial"], "");
    EXPECT_EQ(f["state"], "listening");
    // The count says how many finals the caller already has. With 1 the reply leaves out "hello",
    // while the polls through pollUntil pass 0 and get the full list each time.
    EXPECT_EQ(r.poll(t, 1)["finals"], Json::array());
    r.post("/voice/stop", {{"t", t}, {"cancel", c.cancel}});
    Json d = r.pollUntil(t, [](const Json& j) { return j["state"] == "done"; });
    EXPECT_EQ(d["finals"], c.finals);
    EXPECT_EQ(d["on"], false);
    EXPECT_EQ(d["need"], "");
  }
}

TEST(VoiceProgram, AScriptNeedEndsItAndSilenceCancelsIt) {
  VoiceRun r(testMode());
  // The first step ends the session, so the final of the second must not appear even though its
  // wait is 0.
  Json script = {{{"need", "mic"}, {"err", "No microphone here."}}, {{"after", 0}, {"final", "never"}}};
  std::string t = r.post("/voice/start", {{"test", {{"script", script}}}})["t"];
  Json d = r.pollUntil(t, [](const Json& j) { return j["state"] == "done"; });
  EXPECT_EQ(d["need"], "mic");
  EXPECT_EQ(d["msg"], "No microphone here.");
  EXPECT_EQ(d["finals"], Json::array());

  // A script that never ends keeps listening while polled, and is cancelled
  // once more than 5 s pass without a poll.
  std::string u = r.post("/voice/start", {{"test", {{"script", Json::array()}, {"last", "x"}}}})["t"];
  EXPECT_EQ(r.poll(u)["state"], "listening");
  // Nothing may poll during this sleep, since a poll keeps the session alive. Eight seconds leave
  // three over the limit.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  Json gone = r.poll(u);
  EXPECT_EQ(gone["state"], "done");
  // The script's last words "x" are missing because silence cancels the session; a stop would have
  // added them.
  EXPECT_EQ(gone["finals"], Json::array());
}

TEST(VoiceProgram, TheEngineHearsTestSounds) {
  const std::vector<int16_t> said = goforward();
  std::vector<int16_t> padded = said;
  padded.resize(said.size() + 16000, 0);  // a second of silence after it
  struct Case {
    const char* name;
    std::string sound;
  };
  // Both files hold the same speech, so the second checks that another rate and a second channel
  // still lead to the same words.
  const Case cases[] = {{"16 kHz mono", wav(padded, 16000, 1)}, {"48 kHz stereo", wav(stereo48k(padded), 48000, 2)}};
  VoiceRun r(testMode());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = r.post("/voice/start", {{"test", {{"sound", b64(c.sound)}}}})["t"];
    bool loud = false;
    Json p = r.pollUntil(t, [&](const Json& j) {
      loud = loud || j["level"].get<double>() > 0;
      return j["partial"] == SAID || j["state"] == "done";
    });
    EXPECT_TRUE(loud);
    EXPECT_EQ(p["partial"], SAID);
    EXPECT_EQ(p["state"], "listening");
    // Dictation keeps its partial until the page stops.
    Json later = r.pollUntil(t, [](const Json& j) { return j["still"].get<double>() > 1.5; });
    // The partial has stood still for twice the 0.75 s that makes a command's partial final, and
    // dictation still has no final.
    EXPECT_EQ(later["finals"], Json::array());
    r.post("/voice/stop", {{"t", t}});
    Json d = r.pollUntil(t, [](const Json& j) { return j["state"] == "done"; });
    EXPECT_EQ(d["finals"], Json::array({SAID}));
    EXPECT_EQ(d["need"], "");
  }

  // A command's partial that stays for 0.75 s becomes a final while it
  // still listens.
  std::string t = r.post("/voice/start", {{"command", true}, {"test", {{"sound", b64(cases[0].sound)}}}})["t"];
  Json f = r.pollUntil(t, [](const Json& j) { return !j["finals"].empty() || j["state"] == "done"; });
  EXPECT_EQ(f["finals"], Json::array({SAID}));
  EXPECT_EQ(f["state"], "listening");
  r.post("/voice/stop", {{"t", t}, {"cancel", true}});

  struct Failing {
    const char* name;
    Json body;
    const char* need;
    const char* msg;
  };
  // The last case is 1801 * 1000 samples at 1000 Hz, so 1801 s against a limit of 1800 s, in about
  // 3.6 MB before base64.
  const Failing failing[] = {
      {"Arabic", {{"lang", "ar"}, {"test", {{"sound", b64(cases[0].sound)}}}}, "lang",
       "Speech recognition for that language is not available on this computer now."},
      {"no sound", {{"test", {{"sound", b64("these bytes are no sound at all")}}}}, "err",
       "That sound could not be read."},
      // Past 30 minutes (at a low rate, so that the file stays small).
      {"too long", {{"test", {{"sound", b64(wav(std::vector<int16_t>(1801 * 1000, 0), 1000, 1))}}}}, "err",
       "That sound could not be read."},
  };
  for (const Failing& c : failing) {
    SCOPED_TRACE(c.name);
    // The start hands out a session even for input that cannot work; the reason arrives with a
    // later poll.
    std::string u = r.post("/voice/start", c.body)["t"];
    Json d = r.pollUntil(u, [](const Json& j) { return j["state"] == "done"; });
    EXPECT_EQ(d["need"], c.need);
    EXPECT_EQ(d["msg"], c.msg);
  }
}
