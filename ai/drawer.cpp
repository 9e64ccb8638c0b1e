/*
 * Draws pictures from words with one generator process that is kept between jobs and driven by
 * JSON lines. draw() notes the ticket and puts job() on a serial queue; job() checks problem(),
 * gets a process from ensure(), installs an event handler, sends the command and blocks until an
 * answer or the time limit. The process's callbacks reach that handler only while their generation
 * number is current. One mutex guards the process, the flags and the ticket sets, and it is
 * released before handlers run or commands are written. idle() shuts the input of an unused
 * process, and the next job starts another.
 */
#include "ai/drawer.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "ai/ai.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"

namespace fs = std::filesystem;
using platform::Process::Child;

namespace ai {

namespace {
// A model folder is usable only with a file for each of these roles; the names also serve as keys
// of the engine's configuration.
constexpr const char* ROLES[] = {"diffusion_model", "llm", "vae"};
// The same answer serves a ticket cancelled in the queue and one stopped while drawing.
const app::Json CANCELLED = app::Dialogs::cancelled();

// The prompt without white space or line breaks at either end.
std::string trimmed(std::string s) {
  // Repeats until a round removes nothing, because spaces and line breaks can alternate: " \n a"
  // loses a space and the break in the first round, and the next space in the second.
  for (;;) {
    const std::size_t before = s.size();
    s = platform::Text::trimSpaces(s);
    while (!s.empty() && std::string_view("\n\r\t\v\f").find(s.back()) != std::string_view::npos) s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && std::string_view("\n\r\t\v\f").find(s[lead]) != std::string_view::npos) ++lead;
    s.erase(0, lead);
    if (s.size() == before) return s;
  }
}

// A number is cut to a whole one, so 12.9 gives 12. A missing or out-of-range seed is replaced by
// a random one.
long long seedOf(const app::Json& request) {
  if (auto v = app::field<double>(request, "seed")) {
    const double t = std::trunc(*v);
    // Both bounds lie inside the range of long long, so the cast is defined; NaN fails the
    // comparisons and gets a random seed.
    if (t >= -9.2e18 && t <= 9.2e18) return static_cast<long long>(t);
  }
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard g(m);
  return std::uniform_int_distribution<long long>(1, 2147483646)(rng);
}
}  // namespace

// Kept apart from Drawer under a shared pointer: queued jobs hold it strongly, so they can finish
// after the Drawer is gone, while engine callbacks hold it weakly.
struct Drawer::Core {
  // Being serial, it runs one job() at a time, so current, busy and onEvent describe a single
  // drawing.
  platform::SerialQueue q;
  std::function<double()> clock;

  mutable std::mutex lock;
  std::shared_ptr<Child> proc;
  bool input = false;  // proc's input is open: commands reach it
  uint64_t gen = 0;    // which process the events are from
  // Set only while a job waits for its answer; events that come between drawings find it empty and
  // are dropped.
  std::function<void(const app::Json&)> onEvent;
  std::optional<std::string> current;
  std::set<std::string> queued;     // asked for, not begun
  std::set<std::string> cancelled;  // only queued or current tickets
  double lastUse = 0;
  bool busy = false;
  // Set by the engine's "ready" event and cleared whenever the process is replaced or ends.
  bool loaded = false;

  void send(const app::Json& command) {
    std::shared_ptr<Child> to;
    {
      std::lock_guard g(lock);
      // The pointer is copied under the lock and written to outside it, so a slow write does not
      // block status calls or callbacks. With the input shut the command is dropped.
      if (input) to = proc;
    }
    if (!to) return;
    try {
      to->write(app::SafeJSON::data(command) + "\n");
    } catch (const app::SafeJSON::Invalid&) {
    }
  }

  // Makes sure an engine runs; the sentence when it cannot.
  std::optional<std::string> ensure(const std::shared_ptr<Core>& self) {
    std::shared_ptr<Child> old;
    uint64_t mine;
    {
      std::lock_guard g(lock);
      if (proc && input && proc->running()) return std::nullopt;
      // An engine told to close (its input shut) may still be ending: a new one takes over.
      old = std::move(proc);
      input = false;
      loaded = false;
      // Makes the callbacks of earlier processes stale. If process 1 exits late while gen is 2,
      // its callback returns at the gen check and leaves process 2 alone.
      mine = ++gen;
    }
    // Released outside the lock, which the exit callback takes as well.
    old.reset();
    // Read from disk at each start, so a model folder changed in the meantime counts from the next
    // start.
    const auto cfg = config();
    std::string text;
    try {
      if (cfg) text = app::SafeJSON::data(*cfg);
    } catch (const app::SafeJSON::Invalid&) {
    }
    if (text.empty()) return "The drawing model's files are not complete.";

    // The callbacks are handed to a process that Core itself owns; a strong pointer in them could
    // keep both alive for ever.
    std::weak_ptr<Core> weak = self;
    platform::Process::Events ev;
    ev.line = [weak, mine](std::string_view line) {
      auto c = weak.lock();
      if (!c) return;
      const app::Json e = app::SafeJSON::read(line);
      if (!e.is_object()) return;
      std::function<void(const app::Json&)> handler;
      {
        std::lock_guard g(c->lock);
        if (c->gen != mine) return;
        if (app::field<std::string>(e, "ev") == "ready") {
          c->loaded = true;
          // The time is only logged, so its form is not checked: text and numbers are both taken,
          // and "?" stands for a missing or null value.
          std::string ms = "?";
          if (auto it = e.find("ms"); it != e.end() && !it->is_null())
            ms = it->is_string() ? it->get<std::string>() : it->dump();
          app::log("AI Vector: drawing model ready (" + ms + " ms)");
        }
        // Copied here and called after the lock is released, since job() may clear onEvent in the
        // meantime.
        handler = c->onEvent;
      }
      if (handler) handler(e);
    };
    ev.exit = [weak, mine](const platform::Process::Exit&) {
      auto c = weak.lock();
      if (!c) return;
      std::function<void(const app::Json&)> handler;
      std::shared_ptr<Child> gone;
      {
        std::lock_guard g(c->lock);
        if (c->gen != mine) return;
        handler = c->onEvent;
        gone = std::move(c->proc);
        c->input = false;
        c->loaded = false;
      }
      // This event has no id, so the handler takes it for whichever drawing is waiting, and the
      // job ends now instead of at its time limit.
      if (handler) handler({{"ev", "error"}, {"msg", "The drawing engine stopped."}});
    };
    platform::Process::Spec spec;
    spec.program = AI::engine();
    spec.args = {"--config", text};
    std::string why;
    std::shared_ptr<Child> child = Child::start(spec, std::move(ev), &why);
    if (!child) return "The AI engine could not start: " + why;
    {
      std::lock_guard g(lock);
      if (gen == mine) {
        proc = child;
        input = true;
      }
    }
    app::log("AI Vector: drawing engine started");
    return std::nullopt;
  }

  // Each way out finishes the ticket once: directly while there is no folder yet, and through
  // end() afterwards.
  void job(const std::shared_ptr<Core>& self, const app::Json& request, const std::string& ticket) {
    auto& D = app::Dialogs::shared();
    bool wasCancelled, isLoaded;
    {
      std::lock_guard g(lock);
      queued.erase(ticket);
      // Clears the mark along with reading it. A ticket cancelled in the queue is answered below
      // before any engine is started for it.
      wasCancelled = cancelled.erase(ticket) > 0;
      isLoaded = proc && loaded;
    }
    if (wasCancelled) return D.finish(ticket, CANCELLED);
    if (auto why = problem(isLoaded)) return D.finish(ticket, failed(*why));
    if (auto why = ensure(self)) return D.finish(ticket, failed(*why));

    const std::string folder = AI::work() + "/draw-" + ticket;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string out = folder + "/out.png";
    const int w = side(request, "w"), h = side(request, "h");
    // Settled before the command is built, so the reply can name the seed used even when it was
    // random.
    const long long seed = seedOf(request);
    const std::string prompt = trimmed(app::field<std::string>(request, "prompt").value_or(""));
    auto end = [&](app::Json result) {
      // Gone before the page can see the result.
      fs::remove_all(folder, ec);
      D.finish(ticket, std::move(result));
    };
    if (prompt.empty()) return end(failed("No words to draw."));

    struct Holder {
      std::mutex m;
      std::condition_variable cv;
      std::optional<app::Json> result;
    };
    // Shared with the handler, because a callback may have copied onEvent just before it is
    // cleared and still call it after this job has returned.
    auto hold = std::make_shared<Holder>();
    std::string stage;
    {
      std::lock_guard g(lock);
      current = ticket;
      busy = true;
      // Maps the engine's stages onto one bar: loading up to 0.12, steps from 0.14 to 0.86,
      // finishing up to 0.98. Step 2 of 4 gives 0.14 + 0.72 * 2 / 4 = 0.5. The max() keeps a step
      // count of 0 from dividing by zero.
      onEvent = [hold, ticket](const app::Json& e) {
        auto& D = app::Dialogs::shared();
        const auto kind = app::field<std::string>(e, "ev").value_or("");
        auto num = [&](const char* k) { return app::field<double>(e, k); };
        if (kind == "load") D.step(ticket, 0.12 * num("p").value_or(0), "Loading the drawing model");
        else if (kind == "ready") D.step(ticket, 0.12, "Drawing");
        else if (kind == "start") D.step(ticket, 0.14, "Drawing");
        else if (kind == "step")
          D.step(ticket, 0.14 + 0.72 * num("i").value_or(0) / std::max(1.0, num("n").value_or(4)), "Drawing");
        else if (kind == "work") D.step(ticket, num("p") ? 0.86 + 0.12 * *num("p") : 0.86, "Finishing");
        else if (kind == "done" || kind == "error") {
          // A late answer to an earlier drawing carries that ticket's id and is ignored. An answer
          // without an id is accepted.
          if (auto id = app::field<std::string>(e, "id"); id && *id != ticket) return;
          std::lock_guard g(hold->m);
          if (kind == "done") hold->result = app::Json{{"ok", true}};
          else
            hold->result = server::failure({app::field<std::string>(e, "msg").value_or("The drawing stopped.")});
          hold->cv.notify_all();
        }
      };
      stage = loaded ? "Drawing" : "Loading the drawing model";
    }
    D.step(ticket, 0.01, stage);
    const auto started = std::chrono::steady_clock::now();
    // Sent only after onEvent is in place, so no event of this drawing can come before its
    // handler.
    send({{"id", ticket},
          {"prompt", prompt},
          {"no_init", true},
          {"w", w},
          {"h", h},
          {"out", out},
          {"seed", seed},
          {"steps", 4},
          {"cfg", 1.0},
          {"sampler", "euler"}});
    bool answered;
    std::optional<app::Json> result;
    {
      std::unique_lock g(hold->m);
      // The limit includes the loading of the model when the engine has just been started.
      answered = hold->cv.wait_for(g, std::chrono::duration<double>(LIMIT), [&] { return hold->result.has_value(); });
      result = hold->result;
    }
    {
      std::lock_guard g(lock);
      onEvent = nullptr;
      current.reset();
      busy = false;
      // Idle time counts from the end of a drawing, so a long one does not use up the allowance.
      lastUse = clock();
      wasCancelled = cancelled.erase(ticket) > 0;
    }
    // The engine is asked to stop but is kept for the next job. This must come before the lines
    // below, which read *result.
    if (!answered) {
      send({{"op", "cancel"}});
      return end(failed("The drawing took too long and was stopped."));
    }
    // The mark wins even over a finished picture: a ticket cancelled at the last moment still ends
    // as cancelled.
    if (wasCancelled || app::field<std::string>(*result, "msg") == "stopped") return end(CANCELLED);
    std::string png;
    if (app::field<bool>(*result, "ok") == true && platform::Files::readRegular(out, png, uint64_t(app::G.MAX_BYTES)) &&
        !png.empty()) {
      char line[96];
      std::snprintf(line, sizeof line, "AI Vector: %dx%d drawn in %.1f s", w, h,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      app::log(line);
      return end(
          {{"ok", true}, {"done", true}, {"png", platform::Text::base64(png)}, {"seed", seed}, {"w", w}, {"h", h}});
    }
    end(failed(app::field<std::string>(*result, "msg").value_or("The drawing engine gave no picture.")));
  }
};

Drawer& Drawer::shared() {
  static Drawer* d = new Drawer();  // lives until the program ends
  return *d;
}

Drawer::Drawer(std::function<double()> clock) : c_(std::make_shared<Core>()) {
  c_->clock = clock ? std::move(clock) : std::function<double()>(app::now);
  c_->lastUse = c_->clock();
}

// The process is taken out under the lock and released after it. A job that still holds Core then
// finds the input shut, and its commands are dropped.
Drawer::~Drawer() {
  std::shared_ptr<Child> proc;
  {
    std::lock_guard g(c_->lock);
    proc = std::move(c_->proc);
    c_->input = false;
  }
  // Its input closes with it: the tool ends at end of input.
}

void Drawer::draw(app::Json request, std::string ticket) {
  {
    std::lock_guard g(c_->lock);
    // Must come before the job is queued: a cancel() right after draw() has to find the ticket,
    // and job() has to be able to erase it.
    c_->queued.insert(ticket);
  }
  c_->q.async([c = c_, request = std::move(request), ticket = std::move(ticket)] { c->job(c, request, ticket); });
}

void Drawer::cancel(const std::string& ticket) {
  bool now;
  {
    std::lock_guard g(c_->lock);
    // Only tickets that are still to come here are kept: a page cannot grow the set for ever.
    if (!c_->queued.count(ticket) && c_->current != ticket) return;
    // For a waiting ticket the mark is all that is needed, as job() looks for it first. For the
    // current one the engine is also told to stop, which ends the wait early.
    c_->cancelled.insert(ticket);
    now = c_->current == ticket;
  }
  // Sent after the lock is released, because send() takes the same mutex and would deadlock.
  if (now) c_->send({{"op", "cancel"}});
}

void Drawer::idle() {
  std::shared_ptr<Child> closing;
  {
    std::lock_guard g(c_->lock);
    // With the last use at 1000 s, the engine is kept at 1300 and closed at 1301. proc stays set
    // until the exit callback or the next ensure() takes it; the shut input alone tells ensure()
    // not to reuse it.
    if (c_->proc && c_->input && !c_->busy && c_->clock() - c_->lastUse > IDLE) {
      closing = c_->proc;
      c_->input = false;
    }
  }
  if (!closing) return;
  closing->closeInput();
  app::log("AI Vector: drawing engine closed (idle)");
}

bool Drawer::busy() const {
  std::lock_guard g(c_->lock);
  return c_->busy;
}

app::Json Drawer::statusOf() const {
  bool loaded;
  {
    std::lock_guard g(c_->lock);
    // Copied so that the lock is free while problem() looks through the model folders on disk.
    loaded = c_->proc && c_->loaded;
  }
  if (auto why = problem(loaded)) return server::failure({*why}, {}, "why");
  return {{"ok", true}, {"loaded", loaded}};
}

app::Json Drawer::status() { return shared().statusOf(); }

std::optional<std::string> Drawer::problem(bool loaded) {
  if (!AI::executable(AI::engine())) return "AI Vector draws with SELKORA's AI engine - install SELKORA.";
  if (!config())
    return "AI Vector uses SELKORA's drawing model, which is not on this computer yet (in SELKORA: Generative Fill "
           "with words copies it from the USB).";
  // A loaded engine already holds its model in memory, so the memory check applies only before
  // loading.
  if (loaded) return std::nullopt;
  if (auto g = AI::gpu(); g && g->used + 1.1e10 > g->limit)
    return "The graphics memory is nearly full - close other heavy apps, then try again.";
  return std::nullopt;
}

std::vector<std::string> Drawer::dirs() { return AI::modelDirs("text-to-image"); }

// The first folder that holds the whole set wins; cfg starts empty for each, so files from two
// folders are not mixed.
std::optional<app::Json> Drawer::config() {
  for (const auto& dir : dirs()) {
    const auto m = AI::modelList(dir);
    if (!m) continue;
    bool usable = true;
    app::Json cfg = app::Json::object();
    for (const auto& f : m->at("files")) {
      const auto role = app::field<std::string>(f, "role");
      // Entries with other roles are passed over, and their files may be missing without spoiling
      // the folder.
      if (!role || std::find(std::begin(ROLES), std::end(ROLES), *role) == std::end(ROLES)) continue;
      const auto path = AI::modelFile(dir, f);
      if (!path) {
        usable = false;
        break;
      }
      cfg[*role] = *path;
    }
    if (!usable) continue;
    bool complete = true;
    for (const char* r : ROLES) complete = complete && cfg.contains(r);
    if (!complete) continue;
    // Copied last, so a setting with the same key as a role replaces the path found above.
    if (auto e = m->find("engine"); e != m->end() && e->is_object())
      for (auto it = e->begin(); it != e->end(); ++it) cfg[it.key()] = it.value();
    return cfg;
  }
  return std::nullopt;
}

int Drawer::side(const app::Json& request, const char* key) {
  const auto v = app::field<double>(request, key);
  if (!v) return 768;
  const double t = std::trunc(std::clamp(*v, -1e6, 1e6));
  // Integer division rounds towards zero to a multiple of 16: 1000 gives 62 * 16 = 992. Then 100
  // becomes 96 and is raised to 256, while 2000 is lowered to 1536. Both limits are multiples of
  // 16 themselves.
  const long long n = static_cast<long long>(t) / 16 * 16;
  return static_cast<int>(std::clamp<long long>(n, 256, 1536));
}

}  // namespace ai
