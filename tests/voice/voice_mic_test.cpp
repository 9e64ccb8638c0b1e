// The microphone and the keyboard through the real program under the test
// display: a private PulseAudio server whose default source is a pipe fed
// with speech at speaking pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/voice/voice_support.h"

using namespace voice_test;
using namespace testing_support;

namespace {

// pulseaudio with one pipe source, on a socket of its own; a thread writes
// silence into the pipe, and the recording once when asked.
class SoundServer {
 public:
  SoundServer() {
    dir_ = tempDir("pulse");
    // The pipe source makes the pipe itself.
    std::string fifo = dir_ + "/fifo";
    std::ofstream(dir_ + "/pa.pa") << "load-module module-native-protocol-unix socket=" << dir_
                                   << "/native auth-anonymous=1\n"
                                   << "load-module module-pipe-source source_name=voicepipe file=" << fifo
                                   << " format=s16le rate=16000 channels=1\n"
                                   << "set-default-source voicepipe\n";
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      int out = open((dir_ + "/pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execlp("pulseaudio", "pulseaudio", "-n", "-F", (dir_ + "/pa.pa").c_str(), "--daemonize=no",
             "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", static_cast<char*>(nullptr));
      _exit(127);
    }
    writer_ = std::thread([this, fifo] {
      // Read and write: opening never waits for a reader, and a write that
      // finds the pipe full drops its chunk instead of blocking.
      int fd = -1;
      while (!done_ && (fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (fd < 0) return;
      const std::vector<int16_t> said = goforward();
      std::size_t at = said.size();
      auto next = std::chrono::steady_clock::now();
      std::vector<int16_t> chunk(1600);
      while (!done_) {
        if (speak_.exchange(false)) at = 0;
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = at < said.size() ? said[at++] : 0;
        if (write(fd, chunk.data(), chunk.size() * 2) < 0 && errno != EAGAIN) break;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
      close(fd);
    });
    until([&] { return !pactl("list short sources").empty(); }, 30);
  }
  ~SoundServer() {
    done_ = true;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (writer_.joinable()) writer_.join();
  }
  std::string log() const { return readFile(dir_ + "/pulse.log"); }
  std::string address() const { return "unix:" + dir_ + "/native"; }
  std::string pactl(const std::string& args) const { return sh("PULSE_SERVER=" + address() + " pactl " + args); }
  void speak() { speak_ = true; }

 private:
  std::string dir_;
  int pid_ = -1;
  std::thread writer_;
  std::atomic<bool> done_{false}, speak_{false};
};

std::string onlyWindow(int pid) {
  std::vector<std::string> ids;
  until(
      [&] {
        ids = lines(sh("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Untitled-1$'"));
        return !ids.empty();
      },
      30);
  return ids.empty() ? std::string() : ids[0];
}

}  // namespace

TEST(VoiceMic, AFocusedWindowListensToTheDefaultSource) {
  SoundServer pulse;
  ASSERT_FALSE(pulse.pactl("list short sources").empty()) << "the private sound server did not start: " << pulse.log();
  VoiceRun r({{"PULSE_SERVER", pulse.address()}});

  // Studio mode with no window of the program in front.
  std::string t = r.post("/voice/start", Json::object())["t"];
  Json d = r.pollUntil(t, [](const Json& j) { return j["state"] == "done"; });
  EXPECT_EQ(d["need"], "err");
  EXPECT_EQ(d["msg"], "NORVANTA listens only while it is in front.");

  ASSERT_EQ(r.post("/new", Json::object())["ok"], true);
  std::string win = onlyWindow(r.child.pid);
  ASSERT_FALSE(win.empty());
  sh("xdotool windowfocus --sync " + win);
  Json started;
  std::string u;
  // Focus reaches the toolkit a moment after the window manager.
  until(
      [&] {
        u = r.post("/voice/start", Json::object())["t"];
        started = r.pollUntil(u, [](const Json& j) { return j["state"] != "asking"; });
        return started["state"] == "listening";
      },
      30);
  ASSERT_EQ(started["state"], "listening") << started.dump();
  EXPECT_NE(pulse.pactl("list short source-outputs"), "");
  pulse.speak();
  bool loud = false;
  Json p = r.pollUntil(u, [&](const Json& j) {
    loud = loud || j["level"].get<double>() > 0.3;
    return j["partial"] == SAID || j["state"] == "done";
  });
  EXPECT_EQ(p["partial"], SAID);
  EXPECT_TRUE(loud);
  r.post("/voice/stop", {{"t", u}});
  Json f = r.pollUntil(u, [](const Json& j) { return j["state"] == "done"; });
  EXPECT_EQ(f["finals"], Json::array({SAID}));
  EXPECT_EQ(f["need"], "");
  EXPECT_NE(r.log().find("Voice: listening (en)."), std::string::npos);
  EXPECT_TRUE(until([&] { return pulse.pactl("list short source-outputs").empty(); }, 30));

  // A page that stops polling lets the microphone go.
  std::string v = r.post("/voice/start", {{"command", true}})["t"];
  EXPECT_EQ(r.pollUntil(v, [](const Json& j) { return j["state"] != "asking"; })["state"], "listening");
  EXPECT_NE(pulse.pactl("list short source-outputs"), "");
  EXPECT_TRUE(until([&] { return pulse.pactl("list short source-outputs").empty(); }, 60));
  EXPECT_EQ(r.poll(v)["state"], "done");

  EXPECT_NE(r.log().find("Voice: listening (en, commands)."), std::string::npos);

  // A source that goes away ends the session as a stop would: what was
  // heard stays.
  std::string w = r.post("/voice/start", Json::object())["t"];
  EXPECT_EQ(r.pollUntil(w, [](const Json& j) { return j["state"] != "asking"; })["state"], "listening");
  pulse.speak();
  EXPECT_EQ(r.pollUntil(w, [](const Json& j) { return j["partial"] == SAID || j["state"] == "done"; })["partial"], SAID);
  pulse.pactl("unload-module module-pipe-source");
  Json gone = r.pollUntil(w, [](const Json& j) { return j["state"] == "done"; });
  EXPECT_EQ(gone["state"], "done");
  EXPECT_EQ(gone["finals"], Json::array({SAID}));
  EXPECT_EQ(gone["need"], "");
}

// Studio mode listens while the program holds the focus, through whichever
// of its windows (the start window too), and not while another program's
// window is active, though a document window is still the last one it had.
TEST(VoiceMic, ListensOnlyWhileTheProgramHoldsTheFocus) {
  if (sh("command -v openbox").empty() || sh("command -v xmessage").empty())
    GTEST_SKIP() << "needs openbox and xmessage";
  SoundServer pulse;
  ASSERT_FALSE(pulse.pactl("list short sources").empty()) << pulse.log();
  Child wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
  VoiceRun r({{"PULSE_SERVER", pulse.address()}});
  // Brings the window that `search` (xdotool's search arguments) finds to
  // the front. Asked again until it is the active one: the window manager
  // may keep the focus at first, and a document window moves into a window
  // of tabs once made.
  auto activate = [&](const std::string& search) {
    return until(
        [&] {
          const std::vector<std::string> ids = lines(sh("xdotool search --onlyvisible " + search));
          if (ids.empty()) return false;
          sh("xdotool windowactivate " + ids[0]);
          return sh("xdotool getactivewindow") == ids[0] + "\n";
        },
        30);
  };
  const std::string ours = "--pid " + std::to_string(r.child.pid) + " --name ";
  // A start, then the state it settles in; the session is cancelled.
  auto startAndSettle = [&] {
    const std::string t = r.post("/voice/start", Json::object())["t"];
    Json j = r.pollUntil(t, [](const Json& p) { return p["state"] != "asking"; });
    r.post("/voice/stop", {{"t", t}, {"cancel", true}});
    return j;
  };
  // Focus reaches the toolkit a moment after the window manager.
  auto settlesAs = [&](const std::string& state) {
    Json j;
    until([&] { return (j = startAndSettle())["state"] == state; }, 30);
    return j;
  };

  ASSERT_TRUE(activate(ours + "'^NORVANTA$'")) << "no start window";
  Json j = settlesAs("listening");
  EXPECT_EQ(j["state"], "listening") << j.dump();

  ASSERT_EQ(r.post("/new", Json::object())["ok"], true);
  ASSERT_TRUE(activate(ours + "'^Untitled-1$'"));
  j = settlesAs("listening");
  EXPECT_EQ(j["state"], "listening") << j.dump();

  Child other = start("/usr/bin/xmessage", {"-name", "OtherProgram", "another program"}, {});
  ASSERT_TRUE(activate("--classname OtherProgram"));
  j = settlesAs("done");
  EXPECT_EQ(j["state"], "done") << j.dump();
  EXPECT_EQ(j["need"], "err");
  EXPECT_EQ(j["msg"], "NORVANTA listens only while it is in front.");

  ASSERT_TRUE(activate(ours + "'^Untitled-1$'"));
  j = settlesAs("listening");
  EXPECT_EQ(j["state"], "listening") << j.dump();
  stop(other);
  stop(wm);
}

TEST(VoiceMic, WithoutASoundServerThereIsNoMicrophone) {
  std::string none = tempDir("nopulse");
  VoiceRun r({{"PULSE_SERVER", "unix:" + none + "/native"}});
  std::string t = r.post("/voice/start", Json::object())["t"];
  Json d = r.pollUntil(t, [](const Json& j) { return j["state"] == "done"; });
  EXPECT_EQ(d["need"], "nomic");
  EXPECT_EQ(d["msg"], "No microphone was found on this computer.");
}

// Outside test mode nothing is downloaded: Arabic has no model here, and
// English has its package's (installed on this machine).
TEST(VoiceModel, NoDownloadIsOfferedWhereNoneExists) {
  VoiceRun r({});
  EXPECT_EQ(r.post("/voice/model", {{"lang", "ar"}}),
            (Json{{"ok", false}, {"msg", "Arabic speech recognition is not available on this computer."}}));
  EXPECT_EQ(r.post("/voice/model", {{"lang", "en"}}), (Json{{"ok", false}, {"msg", "Not needed on this computer."}}));
  EXPECT_EQ(r.get("/voice/status")["langs"]["ar"]["ready"], false);
}

TEST(VoiceKeyboard, TheLayoutOfTheDisplayGivesTheLanguage) {
  VoiceRun r({});
  struct Case {
    const char* layout;
    const char* kb;
  };
  for (const Case& c : {Case{"ara", "ar"}, Case{"us", "en"}}) {
    sh(std::string("setxkbmap ") + c.layout);
    EXPECT_EQ(r.get("/voice/status")["kb"], c.kb) << c.layout;
  }
}
