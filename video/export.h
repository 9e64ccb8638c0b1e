#pragma once
// The video export job: the film's frames in order into an H.264 movie,
// with music beside them, progress and the stop mark on the job's ticket.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "video/film.h"

namespace platform {
class MovieWriter;
class SoundReader;
}  // namespace platform

namespace video {

// The page stopped the job.
struct Stopped {};

// Extensions accepted for music, lower case.
const std::vector<std::string>& AUDIO();

// The music of one job: the sound file read from 0 to the video's end,
// faded in and out, written a little ahead of the pictures.
class Music {
 public:
  // Nothing unless the path is absolute with a music extension and names a
  // readable file whose sound yields samples.
  static std::unique_ptr<Music> make(const std::string& path, double videoLength);
  ~Music();
  // Writes sound up to time x (seconds) into the writer.
  void pump(platform::MovieWriter& w, double x);
  // Writes the rest.
  void finish(platform::MovieWriter& w);
  bool done() const { return done_; }
  double t() const { return t_; }
  // The volume at time t (seconds).
  double gain(double t) const;
  double len, fadeIn, fadeOut;

 private:
  Music() = default;
  std::unique_ptr<platform::SoundReader> rd_;
  std::vector<int16_t> first_;  // the first sound read, not yet written
  double end_ = 0;  // seconds read at most
  long long taken_ = 0;
  bool done_ = false;
  double t_ = 0;
};

// Writes the movie of the pages to path (QuickTime for a .mov, in any case;
// MPEG-4 otherwise). The job's result: music, lost and, when the music
// could not be used, musicLost. Throws Fail, or Stopped when the ticket
// was stopped.
app::Json make(const std::string& ticket, const std::string& path, const std::vector<std::string>& pages,
               const app::Json& opts);

// The facts of a picked sound file, or why it cannot serve.
app::Json audioInfo(const std::string& path);

}  // namespace video
