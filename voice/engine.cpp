// The recogniser engine: pocketsphinx, fed from a queue on a worker thread
// of its own, never in the audio callback. One utterance per session, its
// growing hypothesis the partial, its end the final.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/config.h"
#include "platform/core/audio.h"
#include "platform/core/queues.h"
#include "voice/voice.h"

namespace voice {

namespace {

constexpr double RATE = 16000;
// An utterance is closed as a final after this much audio, so that the
// decoder's memory stays bounded.
constexpr std::size_t UTTERANCE_SAMPLES = static_cast<std::size_t>(60 * RATE);

// The decoder is loaded once per process and kept; a session's worker holds
// it for the whole session.
std::mutex decoderLock;
std::unique_ptr<platform::Speech::Decoder> decoder;

}  // namespace

bool loadDecoder() {
  std::lock_guard<std::mutex> g(decoderLock);
  if (!decoder) {
    std::string why;
    decoder = platform::Speech::decoder(platform::Speech::usEnglish(), &why);
    if (!decoder) app::log("Voice: " + why);
  }
  return decoder != nullptr;
}

namespace {

struct Work {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<int16_t>> q;
  bool endAudio = false;
  bool cancel = false;
};

void decode(const std::shared_ptr<Session>& s, const std::shared_ptr<Work>& w,
            const std::shared_ptr<VoiceSource>& source) {
  std::lock_guard<std::mutex> dl(decoderLock);
  platform::Speech::Decoder& d = *decoder;
  d.begin();
  std::string hyp;
  std::size_t samples = 0;
  auto finalise = [&] {
    std::string f = d.end();
    if (!s->isDone()) s->heard(f, true);
    hyp.clear();
    samples = 0;
  };
  for (;;) {
    std::vector<int16_t> buf;
    bool end = false;
    {
      std::unique_lock<std::mutex> g(w->m);
      // Woken at least every 0.12 s, so that a quiet partial is noticed
      // also when no buffer comes.
      w->cv.wait_for(g, std::chrono::milliseconds(120), [&] { return !w->q.empty() || w->endAudio || w->cancel; });
      if (w->cancel) {
        d.end();
        return;
      }
      if (!w->q.empty()) {
        buf = std::move(w->q.front());
        w->q.pop_front();
      } else {
        end = w->endAudio;
      }
    }
    if (!buf.empty()) {
      d.feed(buf.data(), buf.size());
      samples += buf.size();
      std::string h = d.hypothesis();
      if (h != hyp) {
        hyp = h;
        if (!s->isDone()) s->heard(h, false);
      }
      if (samples >= UTTERANCE_SAMPLES) {
        finalise();
        d.begin();
      }
    }
    // Commands: a partial unchanged for a while is taken as said.
    if (s->command && s->quiet()) {
      s->touched();
      finalise();
      d.begin();
    }
    if (end) {
      finalise();
      source->stop();
      s->end();
      return;
    }
  }
}

}  // namespace

void recognize(const std::shared_ptr<Session>& s, const std::vector<std::string>&,
               const std::shared_ptr<VoiceSource>& source) {
  auto it = LOCALE().find(s->lang);
  std::string locale = it == LOCALE().end() ? "en_US" : it->second;
  if (locale != "en_US" || !platform::Speech::readable(platform::Speech::usEnglish()) || !loadDecoder()) {
    s->end("lang", Need::LANG_SAY);
    return;
  }
  auto w = std::make_shared<Work>();
  std::weak_ptr<Session> ws = s;
  s->stops([source, w, ws](bool cancel) {
    source->stop();
    {
      std::lock_guard<std::mutex> g(w->m);
      w->endAudio = true;
      if (cancel) w->cancel = true;
    }
    w->cv.notify_all();
    if (cancel) {
      if (auto s = ws.lock()) s->end();
      return;
    }
    // The final normally comes at once; the session ends 3 s later at
    // the latest.
    platform::Global::async([ws] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      if (auto s = ws.lock()) s->end();
    });
  });
  if (s->isEnding()) return;

  std::thread([s, w, source] { decode(s, w, source); }).detach();

  std::weak_ptr<Work> ww = w;
  app::Status started = source->start(
      platform::Audio::Format{RATE, 1, platform::Audio::Sample::F32},
      [ws](double level) {
        if (auto s = ws.lock()) s->loud(level);
      },
      [ww] {
        if (auto w = ww.lock()) {
          {
            std::lock_guard<std::mutex> g(w->m);
            w->endAudio = true;
          }
          w->cv.notify_all();
        }
      },
      [ws, ww](const Pcm& b) {
        auto w = ww.lock();
        auto s = ws.lock();
        if (!w || !s) return;
        std::vector<int16_t> v(b.frames);
        for (std::size_t i = 0; i < b.frames; ++i)
          v[i] = static_cast<int16_t>(std::lround(std::clamp(b.f32[i], -1.0f, 1.0f) * 32767.0f));
        {
          std::lock_guard<std::mutex> g(w->m);
          w->q.push_back(std::move(v));
        }
        w->cv.notify_all();
        if (s->left()) s->stop(true);
      });
  if (started) {
    s->go("listening");
    return;
  }
  {
    std::lock_guard<std::mutex> g(w->m);
    w->cancel = true;
  }
  w->cv.notify_all();
  s->end("err", started.error().msg);
}

}  // namespace voice
