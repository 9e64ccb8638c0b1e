// The session's state machine and the sound level, in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/support/program.h"
#include "voice/session.h"
#include "voice/sources.h"
#include "voice/voice.h"

using namespace voice;
using platform::Audio::Format;
using platform::Audio::Sample;

// Each row drives a fresh session through its steps, then compares the final state and how often
// the stop action ran.
TEST(VoiceSession, StatesMoveOnlyAsTheRulesSay) {
  struct Case {
    const char* name;
    bool withAction;
    std::vector<std::string> steps;  // "stop", "cancel", "end", "go"
    const char* state;
    int actionCalls;
  };
  // With an action installed, a plain stop calls it and waits in "ending"; a second stop or a
  // cancel goes straight to "done". The action runs once at most: {"stop", "stop"} still counts 1,
  // and after an end it is not called at all.
  const Case cases[] = {
      {"stop without an action is done at once", false, {"stop"}, "done", 0},
      {"stop with an action is ending", true, {"stop"}, "ending", 1},
      {"a second stop while ending finishes", true, {"stop", "stop"}, "done", 1},
      {"cancel is done at once", true, {"cancel"}, "done", 1},
      {"go after ending changes nothing", true, {"stop", "go"}, "ending", 1},
      {"go while asking listens", true, {"go"}, "listening", 0},
      {"end then stop stays done", true, {"end", "stop", "cancel"}, "done", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s("en", false);
    EXPECT_EQ(s.state(), "asking");
    int calls = 0;
    // Has to come before the steps, because an action installed on a finished session runs at once
    // and would spoil the count.
    if (c.withAction) s.stops([&](bool) { ++calls; });
    for (const std::string& step : c.steps) {
      if (step == "stop") s.stop(false);
      if (step == "cancel") s.stop(true);
      if (step == "end") s.end();
      if (step == "go") s.go("listening");
    }
    EXPECT_EQ(s.state(), c.state);
    EXPECT_EQ(calls, c.actionCalls);
  }
}

TEST(VoiceSession, FinalsPartialsLevelsAndTheFirstEndWin) {
  Session s("ar", true);
  s.heard("hel", false);
  s.heard("hello", true);
  s.heard("", true);  // clears the partial, adds nothing
  s.heard("wor", false);
  s.heard("", true);
  s.loud(1.0);
  s.loud(0.2);
  app::Json a = s.answer(0);
  EXPECT_EQ(a["finals"], app::Json::array({"hello"}));
  EXPECT_EQ(a["partial"], "");
  // A quieter reading lowers the level gradually: after 1.0, a reading of 0.2 gives 1.0 * 0.7 =
  // 0.7, and the next 0.7 * 0.7 = 0.49.
  EXPECT_DOUBLE_EQ(a["level"].get<double>(), 0.7);
  s.loud(0.2);
  EXPECT_NEAR(s.answer(0)["level"].get<double>(), 0.49, 1e-12);
  s.heard("again", true);
  // The argument is the index of the first final wanted. With "hello" and "again" held, 1 gives
  // only "again"; a negative index gives both, and one at or past the end gives an empty array.
  EXPECT_EQ(s.answer(-3)["finals"].size(), 2u);
  EXPECT_EQ(s.answer(1)["finals"], app::Json::array({"again"}));
  EXPECT_EQ(s.answer(2)["finals"], app::Json::array());
  EXPECT_EQ(s.answer(99)["finals"], app::Json::array());

  bool called = false;
  s.stops([&](bool cancel) { called = cancel; });
  s.end("mic", "first");
  s.end("err", "second");
  app::Json done = s.answer(0);
  EXPECT_EQ(done["need"], "mic");
  EXPECT_EQ(done["msg"], "first");
  EXPECT_EQ(done["on"], false);
  EXPECT_EQ(done["lang"], "ar");
  // Pins the number of keys in the answer, so adding or removing one must be matched here.
  EXPECT_EQ(done.size(), 10u);
  // An action installed on a finished session runs at once, cancelling.
  s.stops([&](bool cancel) { called = cancel; });
  EXPECT_TRUE(called);
}

TEST(VoiceSession, APartialTurnsQuietAfterThreeQuartersOfASecond) {
  Session s("en", true);
  EXPECT_FALSE(s.quiet());  // no partial
  s.heard("go forward", false);
  EXPECT_FALSE(s.quiet());
  EXPECT_TRUE(testing_support::until([&] { return s.quiet(); }, 60));
  // Restarts the wait without changing the partial's text.
  s.touched();
  EXPECT_FALSE(s.quiet());
  s.heard("", true);
  // Sleeps past the limit so that only the missing partial, not too short a wait, can keep quiet()
  // false.
  std::this_thread::sleep_for(Session::QUIET_AFTER + std::chrono::milliseconds(100));
  EXPECT_FALSE(s.quiet());  // no partial left
}

TEST(VoiceSession, AnUnpolledSessionIsLeftAfterFiveSeconds) {
  Session s("en", false);
  EXPECT_FALSE(s.left());
  EXPECT_TRUE(testing_support::until([&] { return s.left(); }, 60));
  // Asking for an answer counts as a poll and restarts the time.
  s.answer(0);
  EXPECT_FALSE(s.left());
}

namespace {
// Wraps interleaved samples as a full buffer. Frames are samples divided by channels, so {0.0316,
// 1.0} in stereo is one frame.
Pcm floats(std::vector<float> v, double rate = 16000, int channels = 1) {
  Pcm b(Format{rate, channels, Sample::F32}, v.size() / static_cast<std::size_t>(channels));
  b.frames = b.capacity;
  b.f32 = std::move(v);
  return b;
}
}  // namespace

TEST(VoicePipe, TheLevelFormula) {
  std::vector<float> square(1600);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? 1.0f : -1.0f;
  Pcm ints(Format{16000, 1, Sample::S16}, 1600);
  ints.frames = 1600;
  for (std::size_t i = 0; i < 1600; ++i) ints.s16[i] = (i / 8) % 2 ? 32767 : -32768;
  struct Case {
    const char* name;
    Pcm b;
    double level;
  };
  // 0.0316 is about 10^(-30/20), hence -30 dBFS. In the short rows the samples that must be
  // skipped are 1.0, so reading even one would lift the level well above 0.5.
  const std::vector<Case> cases = {
      {"silence", floats(std::vector<float>(1600, 0.0f)), 0},
      {"a full-scale square wave", floats(square), 1},
      {"16-bit full scale", ints, 1},
      {"about -30 dBFS", floats(std::vector<float>(1600, 0.0316f)), 0.5},
      {"no frames", floats({}), 0},
      // 3 frames divide by 1: only sample 0 counts.
      {"3 frames", floats({0.0316f, 1.0f, 1.0f}), 0.5},
      // 8 frames divide by 2: samples 0 and 4.
      {"8 frames", floats({0.0316f, 1, 1, 1, 0.0316f, 1, 1, 1}), 0.5},
      // Channel 0 only.
      {"stereo", floats({0.0316f, 1.0f}, 16000, 2), 0.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(VoicePipe::loud(c.b), c.level, 0.002) << c.name;
}

TEST(VoicePipe, FortyEightKilohertzStereoBecomesTheEnginesFormat) {
  std::vector<Pcm> outs;
  std::vector<double> levels;
  VoicePipe pipe(Format{16000, 1, Sample::F32}, [&](double l) { levels.push_back(l); },
                 [&](const Pcm& b) { outs.push_back(b); });
  // A tenth of a second at 48 kHz: 4800 frames in, about 1600 out, in a buffer with room for 1664.
  const std::size_t n = 4800;
  std::vector<float> tone(n * 2);
  for (std::size_t i = 0; i < n; ++i) tone[2 * i] = tone[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 440 * i / 48000.0);
  for (int k = 0; k < 3; ++k) pipe.take(floats(tone, 48000, 2));
  ASSERT_EQ(outs.size(), 3u);
  for (const Pcm& o : outs) {
    EXPECT_EQ(o.fmt, (Format{16000, 1, Sample::F32}));
    EXPECT_EQ(o.capacity, n / 3 + 64);
    EXPECT_NEAR(static_cast<double>(o.frames), n / 3.0, 40);
  }
  // The tone's RMS is 0.5 / sqrt(2), about -9 dBFS. This check precedes the silent buffer below,
  // whose level would fail it.
  for (double l : levels) EXPECT_GT(l, 0.8);
  // The engine's own format passes through as it is.
  pipe.take(floats(std::vector<float>(160, 0.0f)));
  ASSERT_EQ(outs.size(), 4u);
  EXPECT_EQ(outs.back().frames, 160u);
}

TEST(VoiceWords, AreCutAtSixtyCharactersNeverInsideOne) {
  std::string e = "e\xCC\x81";  // e and a combining acute: one character
  std::string long61, long60;
  for (int i = 0; i < 61; ++i) long61 += e;
  for (int i = 0; i < 60; ++i) long60 += e;
  // Counts whole characters, not bytes or code points: 61 pairs of three bytes are cut to 60
  // pairs, 180 bytes, with no accent parted from its letter.
  EXPECT_EQ(firstCharacters(long61, 60), long60);
  EXPECT_EQ(firstCharacters(long60, 60), long60);
  std::string arabic;
  for (int i = 0; i < 70; ++i) arabic += "\xD8\xB3";  // س
  // Two bytes a letter, so 60 letters are 120 bytes; the four-byte emoji below give 240.
  EXPECT_EQ(firstCharacters(arabic, 60).size(), 120u);
  std::string emoji;
  for (int i = 0; i < 61; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(firstCharacters(emoji, 60).size(), 240u);
  EXPECT_EQ(firstCharacters("short", 60), "short");
}
