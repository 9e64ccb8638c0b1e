/*
 * Checks how tasks are handed to threads: to a main loop, a growing pool, a serial queue and a
 * queue of limited width. Shorter tests of ids, folders and text follow. The queue tests hold
 * tasks back with sleeps or a release flag and count in atomics how many run at once.
 * MainLoopThread supplies the main loop for the one test that needs it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "platform/core/folders.h"
#include "platform/core/ids.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"

using namespace platform;

namespace {
// Runs a main loop on a thread of its own for the test's life.
struct MainLoopThread {
  std::thread t;
  MainLoopThread() {
    // The task below writes to this local by reference, so the constructor does not return before
    // the loop has run it. From then on the loop is known to be going.
    std::atomic<bool> up{false};
    t = std::thread([&] {
      Main::async([&] { up = true; });
      Main::run();
    });
    while (!up) std::this_thread::yield();
  }
  ~MainLoopThread() {
    // Ending the loop lets the thread finish. A thread that is still joinable when destroyed would
    // end the program.
    Main::quit();
    t.join();
  }
};
}  // namespace

TEST(Queues, MainQueueHopsAndTimers) {
  MainLoopThread loop;
  std::thread::id mainId;
  // sync returns only after the task has run, so writing to a local by reference is fine.
  Main::sync([&] { mainId = std::this_thread::get_id(); });
  EXPECT_NE(mainId, std::this_thread::get_id());
  // Inline when already on the main thread (no deadlock).
  bool inner = false;
  Main::sync([&] { Main::sync([&] { inner = Main::isMain(); }); });
  EXPECT_TRUE(inner);
  // A time limit that passes answers false; the task still runs later.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // Keeps the main thread busy for 300 ms, so the limit of 50 ms below passes first.
  Main::async([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  EXPECT_FALSE(Main::syncFor([ran] { *ran = true; }, 0.05));
  // Tasks run in the order they came, so when this one is done the late one before it has run as
  // well.
  EXPECT_TRUE(Main::syncFor([] {}, 5));
  EXPECT_TRUE(*ran);
  // Timers fire on the main thread, in order of their delays; a repeating
  // timer runs until it answers false.
  std::vector<int> order;
  std::atomic<int> fired{0}, ticks{0};
  std::atomic<bool> onMain{true};
  Main::async([&] {
    // The longer delay is set first, so the order {1, 2} can only come from the delays. The list
    // has no lock because only the main thread touches it, even for the check at the end.
    Main::after(0.5, [&] {
      order.push_back(2);
      ++fired;
    });
    Main::after(0.05, [&] {
      order.push_back(1);
      ++fired;
    });
    Main::every(0.01, [&] {
      onMain = onMain && Main::isMain();
      // Ticks 1 and 2 ask for another round, and the third answers false and ends the timer.
      if (++ticks < 3) return true;
      ++fired;
      return false;
    });
  });
  while (fired < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A timer that had not stopped would tick about five more times in these 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Main::sync([&] { EXPECT_EQ(order, (std::vector<int>{1, 2})); });
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(onMain);
}

TEST(Queues, GlobalPoolGrowsWhenEveryWorkerBlocks) {
  // More blocked tasks than cores: each still gets a thread.
  const int n = 64;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < n; ++i)
    Global::async([&] {
      // The count rises before the task blocks, so it reaches 64 only if all of them hold a thread
      // at the same time.
      ++started;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started, n);
  EXPECT_GE(Global::threads(), static_cast<std::size_t>(n));
  release = true;
}

TEST(Queues, SerialQueueKeepsOrderAndParallelForCoversAll) {
  SerialQueue q;
  std::vector<int> seen;
  std::atomic<int> concurrent{0}, worst{0};
  for (int i = 0; i < 200; ++i)
    q.async([&, i] {
      int c = ++concurrent;
      worst = std::max(worst.load(), c);
      // A plain vector without a lock works here because the queue runs one task at a time and
      // hands on what the last one wrote.
      seen.push_back(i);
      --concurrent;
    });
  // An empty task queued last: when it is done, so are the 200 before it.
  q.sync([] {});
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(worst, 1);

  std::vector<std::atomic<int>> hits(10000);
  parallelFor(hits.size(), [&](std::size_t i) { ++hits[i]; });
  // Each index must be visited exactly once, neither skipped nor given to two threads.
  for (auto& h : hits) EXPECT_EQ(h, 1);
  // With a count of zero the body is never called.
  parallelFor(0, [](std::size_t) { FAIL(); });
}

TEST(Queues, WorkQueueRunsAtMostItsWidthAndTheRestInTurn) {
  WorkQueue q(3);
  const int n = 24;
  std::atomic<int> concurrent{0}, worst{0}, done{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < n; ++i)
    q.async([&] {
      const int c = ++concurrent;
      // Raises worst to c unless another task has already set it higher. A failed exchange loads
      // the current value into w, and the loop compares again.
      for (int w = worst; c > w && !worst.compare_exchange_weak(w, c);) {
      }
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --concurrent;
      ++done;
    });
  // Three start; the others wait without a thread of their own.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (concurrent < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Gives a fourth task time to start if the queue would let it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(concurrent, 3);
  release = true;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(done, n);
  EXPECT_EQ(worst, 3);
}

TEST(Ids, RandomUUIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = uuid();
    // The pattern asks for upper-case hex with the fixed marks of a random UUID: a 4 at the start
    // of the third group, and 8, 9, A or B at the start of the fourth.
    ASSERT_TRUE(std::regex_match(u, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Folders, XdgMapping) {
  setenv("XDG_STATE_HOME", "/x/state", 1);
  // A relative path is not valid in these variables, so it is ignored and the folder under HOME is
  // used, just as for the unset one below.
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/t", 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Folders::logs(), "/x/state");
  EXPECT_EQ(Folders::caches(), "/home/t/.cache");
  EXPECT_EQ(Folders::support(), "/home/t/.local/share");
}

TEST(Text, ValidUTF8AcrossAsciiRuns) {
  const std::string ascii16 = "abcdefghijklmnop";
  struct Case {
    std::string text;
    bool valid;
  };
  // Sixteen ASCII bytes stand before or after the odd ones, so errors must be found on either side
  // of a plain run. Refused are sequences that are cut short, overlong (C0 AF), surrogates (ED A0
  // 80) and values past U+10FFFF (F4 90 80 80). A zero byte alone is valid, but it cannot continue
  // a sequence.
  for (const Case& c : {Case{"", true}, Case{std::string("a\0b", 3), true}, Case{ascii16 + "\xC3\xA9" + ascii16, true},
                        Case{"\xF0\x9F\x98\x80" + ascii16, true}, Case{ascii16 + "\xC3", false},
                        Case{"\xC3" + ascii16, false}, Case{std::string("\xC3\0", 2), false},
                        Case{ascii16 + "\xFF", false}, Case{"\xC0\xAF", false}, Case{"\xED\xA0\x80", false},
                        Case{"\xF4\x90\x80\x80", false}, Case{ascii16 + "\xE2\x82" + ascii16, false}})
    EXPECT_EQ(Text::isValidUTF8(c.text), c.valid) << c.text;
}

TEST(Text, Base64RoundTripAndStrictness) {
  std::string out;
  for (std::string s :
       {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x10 binary", 10)}) {
    ASSERT_TRUE(Text::unbase64(Text::base64(s), out));
    EXPECT_EQ(out, s);
  }
  // Every length and every byte value, through the whole-group loop and each tail.
  std::string all;
  // 37 is odd, so any 256 steps in a row give every byte value once.
  for (int i = 0; i < 700; ++i) all += static_cast<char>(i * 37 % 256);
  // Steps of 7 give lengths that leave 0, 1 and 2 over when divided by 3, so each kind of padding
  // comes up.
  for (std::size_t n = 0; n <= all.size(); n += 7) {
    ASSERT_TRUE(Text::unbase64(Text::base64(all.substr(0, n)), out)) << n;
    EXPECT_EQ(out, all.substr(0, n)) << n;
    // The same decoder over the text's own bytes.
    std::string text = Text::base64(all.substr(0, n));
    // Four characters become three bytes, so the output never overtakes the text still to be read.
    // The answer is the decoded length, and what lies behind it is leftover text.
    auto got = Text::unbase64InPlace(text.data(), text.size());
    ASSERT_TRUE(got) << n;
    EXPECT_EQ(text.substr(0, *got), all.substr(0, n)) << n;
  }
  // "foo" fills one group, "Zm9v", and the single "b" left over becomes "Yg==".
  EXPECT_EQ(Text::base64("foob"), "Zm9vYg==");
  EXPECT_EQ(Text::base64("foobar"), "Zm9vYmFy");
  // These bytes give both "+" and "/", which the URL variant of the alphabet would write
  // differently.
  EXPECT_EQ(Text::base64("\xfb\xff"), "+/8=");
  // Refused are wrong lengths, foreign characters and spaces, and padding anywhere but at the very
  // end or in too great a number.
  for (const char* bad : {"Zm9", "Zm=v", "Z!9v", "=Zm9", "Zg==Zg==", "Zm9v!mFy", "Zm9v====", "Zm9vY===", "Zm9v Zg="}) {
    EXPECT_FALSE(Text::unbase64(bad, out)) << bad;
    // A failure empties the output, so neither an earlier result nor the part decoded so far
    // remains.
    EXPECT_EQ(out, "") << bad;
    std::string text = bad;
    EXPECT_FALSE(Text::unbase64InPlace(text.data(), text.size())) << bad;
  }
}
