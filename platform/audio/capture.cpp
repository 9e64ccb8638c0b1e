// Recording with PulseAudio's asynchronous API on a threaded main loop
// (PipeWire desktops answer through pipewire-pulse). No server is ever
// started: without one there is no source.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/voice_parts.h"

namespace platform::audio {

namespace {

// A context on a running threaded loop, connected or failed.
struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  int error = 0;  // PA_ERR_* when the connection failed

  bool open() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "NORVANTA");
    if (!ctx) return false;
    pa_context_set_state_callback(
        ctx, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_context_errno(ctx);
      return false;
    }
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    pa_threaded_mainloop_lock(loop);
    for (;;) {
      pa_context_state_t s = pa_context_get_state(ctx);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) {
        error = pa_context_errno(ctx);
        pa_threaded_mainloop_unlock(loop);
        return false;
      }
      pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
    return true;
  }
  // Loop locked: waits for an operation to finish.
  void await(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }
  struct SourceInfo {
    std::string name;
    pa_sample_spec spec{};
    bool found = false;
  };
  // Loop locked: the default source, when there is one.
  SourceInfo defaultSource() {
    struct Ask {
      Connection* c;
      SourceInfo info;
    } ask{this, {}};
    await(pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* a = static_cast<Ask*>(u);
          if (i && i->default_source_name) a->info.name = i->default_source_name;
          pa_threaded_mainloop_signal(a->c->loop, 0);
        },
        &ask));
    if (ask.info.name.empty()) return ask.info;
    await(pa_context_get_source_info_by_name(
        ctx, ask.info.name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* a = static_cast<Ask*>(u);
          if (i && !eol) {
            a->info.spec = i->sample_spec;
            a->info.found = true;
          }
          pa_threaded_mainloop_signal(a->c->loop, 0);
        },
        &ask));
    return ask.info;
  }
  void close() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (ctx) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    if (loop) pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

// The recording's state, shared with the thread that ends it when a buffer
// asked for the end: the loop cannot be stopped from inside itself, and the
// last owner may let go on the loop's own thread.
class Core : public std::enable_shared_from_this<Core> {
 public:
  bool start(std::function<void(const Audio::Buffer&)> data, std::function<void()> ended, std::string* why) {
    auto fail = [&](const char* s) {
      if (why) *why = s;
      stop();
      return false;
    };
    if (off_) return fail("stopped");
    data_ = std::move(data);
    ended_ = std::move(ended);
    if (!c_.open()) return fail("no sound server");
    pa_threaded_mainloop_lock(c_.loop);
    Connection::SourceInfo src = c_.defaultSource();
    if (!src.found) {
      pa_threaded_mainloop_unlock(c_.loop);
      return fail("no source");
    }
    // The source's own rate and channels; its samples as 16-bit integers
    // when they are that, else as floats.
    pa_sample_spec spec = src.spec;
    spec.format = spec.format == PA_SAMPLE_S16LE ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    fmt_ = {static_cast<double>(spec.rate), spec.channels,
            spec.format == PA_SAMPLE_S16LE ? Audio::Sample::S16 : Audio::Sample::F32};
    frameBytes_ = pa_frame_size(&spec);
    st_ = pa_stream_new(c_.ctx, "Voice input", &spec, nullptr);
    if (!st_) {
      pa_threaded_mainloop_unlock(c_.loop);
      return fail("no stream");
    }
    pa_stream_set_state_callback(st_, &Core::onState, this);
    pa_stream_set_read_callback(st_, &Core::onRead, this);
    pa_stream_set_suspended_callback(st_, &Core::onSuspended, this);
    pa_context_set_state_callback(c_.ctx, &Core::onContext, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
    // Never moved to another source: when this one goes, the stream fails.
    if (pa_stream_connect_record(st_, src.name.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      pa_threaded_mainloop_unlock(c_.loop);
      return fail("the stream was refused");
    }
    for (;;) {
      pa_stream_state_t s = pa_stream_get_state(st_);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) {
        pa_threaded_mainloop_unlock(c_.loop);
        return fail("the stream did not start");
      }
      pa_threaded_mainloop_wait(c_.loop);
    }
    started_ = true;
    pa_threaded_mainloop_unlock(c_.loop);
    return true;
  }

  void stop() {
    if (off_.exchange(true)) return;
    if (c_.loop && pa_threaded_mainloop_in_thread(c_.loop)) {
      // Called from a buffer: the buffers already see `off`; the loop ends
      // on a thread of its own.
      std::thread([keep = shared_from_this()] { keep->close(); }).detach();
      return;
    }
    close();
  }

 private:
  void close() {
    if (c_.loop && st_) {
      pa_threaded_mainloop_lock(c_.loop);
      pa_stream_set_state_callback(st_, nullptr, nullptr);
      pa_stream_set_read_callback(st_, nullptr, nullptr);
      pa_stream_set_suspended_callback(st_, nullptr, nullptr);
      pa_context_set_state_callback(c_.ctx, nullptr, nullptr);
      pa_stream_disconnect(st_);
      pa_stream_unref(st_);
      st_ = nullptr;
      pa_threaded_mainloop_unlock(c_.loop);
    } else if (c_.loop && c_.ctx) {
      pa_threaded_mainloop_lock(c_.loop);
      pa_context_set_state_callback(c_.ctx, nullptr, nullptr);
      pa_threaded_mainloop_unlock(c_.loop);
    }
    c_.close();
  }
  // The stream or the server went away: stop, then say so, once, on a
  // thread of its own.
  void finish() {
    if (!started_ || off_ || endedSaid_.exchange(true)) return;
    stop();
    if (ended_) std::thread(ended_).detach();
  }
  static void onState(pa_stream* s, void* u) {
    auto* self = static_cast<Core*>(u);
    pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) self->finish();
    pa_threaded_mainloop_signal(self->c_.loop, 0);
  }
  static void onContext(pa_context* c, void* u) {
    auto* self = static_cast<Core*>(u);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->finish();
    pa_threaded_mainloop_signal(self->c_.loop, 0);
  }
  static void onSuspended(pa_stream* s, void* u) {
    if (pa_stream_is_suspended(s) == 1) static_cast<Core*>(u)->finish();
  }
  static void onRead(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<Core*>(u);
    const void* p = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &p, &n) < 0) return;
      if (n == 0) return;
      if (p && !self->off_) {
        std::size_t frames = n / self->frameBytes_;
        Audio::Buffer b(self->fmt_, frames);
        b.frames = frames;
        if (self->fmt_.sample == Audio::Sample::S16)
          std::memcpy(b.s16.data(), p, frames * self->frameBytes_);
        else
          std::memcpy(b.f32.data(), p, frames * self->frameBytes_);
        self->data_(b);
      }
      pa_stream_drop(s);
    }
  }

  Connection c_;
  pa_stream* st_ = nullptr;
  Audio::Format fmt_;
  std::size_t frameBytes_ = 1;
  std::function<void(const Audio::Buffer&)> data_;
  std::function<void()> ended_;
  std::atomic<bool> off_{false}, endedSaid_{false};
  bool started_ = false;
};

class Pulse final : public Audio::Capture {
 public:
  ~Pulse() override { core_->stop(); }
  bool start(std::function<void(const Audio::Buffer&)> data, std::function<void()> ended, std::string* why) override {
    return core_->start(std::move(data), std::move(ended), why);
  }
  void stop() override { core_->stop(); }

 private:
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace

Audio::Source probeSource() {
  Connection c;
  Audio::Source out = Audio::Source::missing;
  if (c.open()) {
    pa_threaded_mainloop_lock(c.loop);
    out = c.defaultSource().found ? Audio::Source::ready : Audio::Source::missing;
    pa_threaded_mainloop_unlock(c.loop);
  } else if (c.error == PA_ERR_ACCESS) {
    out = Audio::Source::refused;
  }
  c.close();
  return out;
}

std::unique_ptr<Audio::Capture> makeCapture() { return std::make_unique<Pulse>(); }

}  // namespace platform::audio
