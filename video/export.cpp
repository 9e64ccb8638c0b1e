/*
 * Turns a list of page pictures and options into a movie file, with optional music. The pages
 * become a film whose frames a frame source hands out already converted, and a loop passes them to
 * the writer while the music is pumped a little ahead. The writer's frame count drives the loop,
 * the music and the progress. Music that fails is dropped and named in the result, whereas a
 * picture that fails ends the job. The sound must be finished before the writer is, since
 * finishing closes the job's work on the movie.
 */
#include "video/export.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/dialogs.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/video/movie_writer.h"
#include "platform/video/sound.h"
#include "server/routes.h"
#include "video/frames.h"

namespace video {

const std::vector<std::string>& AUDIO() {
  static const std::vector<std::string> exts = {"m4a", "mp3", "wav", "aif", "aiff", "aac", "caf"};
  return exts;
}

namespace {
bool musicPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  const auto& a = AUDIO();
  return std::find(a.begin(), a.end(), platform::PathName::lowerExtension(path)) != a.end();
}
}  // namespace

std::unique_ptr<Music> Music::make(const std::string& path, double videoLength) {
  if (!musicPath(path)) return nullptr;
  auto rd = platform::SoundReader::open(path);
  if (!rd) return nullptr;
  std::unique_ptr<Music> m(new Music());
  // A file that states no length is taken to be as long as the video. Four seconds of music fade
  // in over 1 s and out over 1.33 s.
  const double musicLen = rd->dur() > 0 ? rd->dur() : videoLength;
  m->len = std::min(musicLen, videoLength);
  m->fadeIn = std::min(0.25 * m->len, 1.5);
  m->fadeOut = std::min(m->len / 3, 2.5);
  m->end_ = videoLength;
  // A file can declare sound that gives nothing when read: it is no music.
  m->first_.resize(1024 * 2);
  // These samples are kept in first_, because the reader has already moved past them; pump()
  // writes them before it reads more. A count is of stereo pairs, hence the factor 2.
  const std::size_t n = rd->read(m->first_.data(), 1024);
  if (n == 0) return nullptr;
  m->first_.resize(n * 2);
  m->rd_ = std::move(rd);
  return m;
}

Music::~Music() = default;

double Music::gain(double t) const {
  double g = 1;
  if (fadeIn > 0 && t < fadeIn) g = std::max(0.0, t / fadeIn);
  // Silent from len on, even if the file gives more samples than its stated length.
  if (t >= len) return 0;
  if (fadeOut > 0 && t > len - fadeOut) g = std::min(g, (len - t) / fadeOut);
  return std::clamp(g, 0.0, 1.0);
}

// Writes chunks until the sound reaches x or ends. Calls may repeat or overlap: t_ remembers how
// far the sound has got, and an x already passed does nothing.
void Music::pump(platform::MovieWriter& w, double x) {
  constexpr std::size_t CHUNK = 1024;
  int16_t buf[CHUNK * 2];
  const long long last = std::llround(end_ * platform::MovieWriter::RATE);
  while (!done_ && x > t_) {
    // Never more than is left before the video's end. Once that is reached want is 0, so n stays 0
    // and the music is done.
    const std::size_t want = std::size_t(std::min<long long>(CHUNK, last - taken_));
    std::size_t n = 0;
    if (want && !first_.empty()) {
      n = std::min(want, first_.size() / 2);
      std::copy(first_.begin(), first_.begin() + std::ptrdiff_t(n * 2), buf);
      first_.erase(first_.begin(), first_.begin() + std::ptrdiff_t(n * 2));
    } else if (want) {
      n = rd_->read(buf, want);
    }
    if (n == 0) {
      done_ = true;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The gain is worked out for each stereo pair from its place in the whole sound, so fades
      // run on evenly across chunk borders.
      const double g = gain(double(taken_ + (long long)i) / platform::MovieWriter::RATE);
      buf[2 * i] = int16_t(std::lround(buf[2 * i] * g));
      buf[2 * i + 1] = int16_t(std::lround(buf[2 * i + 1] * g));
    }
    taken_ += (long long)n;
    t_ = double(taken_) / platform::MovieWriter::RATE;
    std::string error;
    // A refusal by the writer ends the music without an error to the caller; the pictures carry
    // on.
    if (!w.audio(buf, n, error)) {
      done_ = true;
      return;
    }
  }
}

// No time reaches infinity, so the loop ends through done_ alone.
void Music::finish(platform::MovieWriter& w) { pump(w, std::numeric_limits<double>::infinity()); }

app::Json make(const std::string& ticket, const std::string& path, const std::vector<std::string>& pages,
               const app::Json& opts) {
  Made m = film(pages, opts);
  Film& F = *m.F;
  playOn(F, m.scenes);
  // Colours are converted to the movie's form where the frames are drawn,
  // on every core, not on this thread.
  const int fw = m.w, fh = m.h;
  FrameSource src(F, m.scenes, 0, [fw, fh](std::vector<uint8_t>& px) { return platform::MovieWriter::toYUV(px, fw, fh); });
  const long long N = src.total();
  const double length = double(N) / m.fps;

  // Whatever is at the path goes; a failure to remove it shows when the
  // writer opens it.
  ::unlink(path.c_str());

  std::string musicText;
  if (auto it = opts.find("music"); opts.is_object() && it != opts.end() && it->is_string())
    musicText = it->get<std::string>();
  std::unique_ptr<Music> music;
  if (!musicText.empty()) music = Music::make(musicText, length);

  platform::MovieWriter::Setup su;
  su.w = m.w;
  su.h = m.h;
  su.fps = m.fps;
  su.bitRate = platform::movieBitRate(m.w, m.h, m.fps);
  su.quicktime = platform::PathName::lowerExtension(path) == "mov";
  su.audio = bool(music);
  std::string error;
  auto w = platform::MovieWriter::open(path, su, error);
  if (!w && music) {
    // Music the writer refuses is left out; the pictures still go.
    music.reset();
    su.audio = false;
    // Opened again from the start with the audio setting off. If this fails too, the error text of
    // this second try is the one reported.
    w = platform::MovieWriter::open(path, su, error);
  }
  if (!w) throw Fail{error.empty() ? "the video could not start" : error};

  auto& d = app::Dialogs::shared();
  std::vector<uint8_t> px;
  // One full plane and two planes of half the width and height. film() makes both sides even, so
  // the halves are exact. A smaller buffer is refused before the writer reads from it.
  const std::size_t size = platform::MovieWriter::yuvStride(m.w) * m.h + 2 * platform::MovieWriter::yuvStride(m.w / 2) * (m.h / 2);
  while (w->frames() < N) {
    // The sound is kept up to a second ahead of the next frame, so the writer has both at hand.
    if (music) music->pump(*w, double(w->frames()) / m.fps + 1.0);
    if (!src.next(px) || px.size() < size) throw Fail{"a frame could not be written"};
    if (!w->frameYUV(px.data(), error)) throw Fail{error.empty() ? "a frame could not be written" : error};
    const long long n = w->frames();
    if (music) music->pump(*w, double(n) / m.fps + 0.5);
    // Progress and the stop mark are looked at on each eighth frame; at 30 frames a second of
    // film, a stop takes effect within 8 frames.
    if (n % 8 == 0) {
      d.step(ticket, double(n) / double(std::max(N, 1LL)), "Frame " + std::to_string(n) + " of " + std::to_string(N));
      if (d.isStopped(ticket)) {
        // The writer is cancelled before the throw, so the unfinished movie is not completed.
        w->cancel();
        throw Stopped{};
      }
    }
  }
  if (music) music->finish(*w);
  if (!w->finish(error)) throw Fail{error.empty() ? "the video was not finished" : error};

  app::Json lost = app::Json::array();
  for (const std::string& name : F.lost) lost.push_back(name);  // a set: sorted
  // Music counts only when the movie holds its sound.
  const bool sound = music && w->wroteSound();
  app::Json out = {{"music", sound}, {"lost", lost}};
  // Covers each way of losing the music: a file that could not be used, a writer that refused it,
  // or a movie that ended up without sound.
  if (!musicText.empty() && !sound) out["musicLost"] = platform::PathName::last(musicText);
  return out;
}

app::Json audioInfo(const std::string& path) {
  const std::string name = platform::PathName::last(path);
  const auto& a = AUDIO();
  const bool known =
      std::find(a.begin(), a.end(), platform::PathName::lowerExtension(path)) != a.end();
  // The name is checked before the disk is touched. A file that passes but has no sound track gets
  // its own message; the rest share the last one.
  if (known && !path.empty() && path[0] == '/' && ::access(path.c_str(), F_OK) == 0) {
    platform::MediaFacts f = platform::mediaFacts(path);
    // An unknown length is given as 0.
    if (f.audioTracks > 0)
      return {{"ok", true}, {"done", true}, {"path", path}, {"name", name}, {"dur", f.dur > 0 ? app::Json(f.dur) : app::Json(0)}};
    return server::failure({"Music: " + name + " has no sound in it."}, {{"done", true}});
  }
  return server::failure({"Music: " + name + " is not a sound file NORVANTA can use (M4A, MP3, WAV, AIFF)."},
                         {{"done", true}});
}

}  // namespace video
