#pragma once
// An H.264 movie (x264, High profile, average bit rate) with an optional
// AAC track, in a QuickTime or MPEG-4 file. Pictures come as BGRA and are
// stored as BT.709 limited-range 4:2:0, tagged so, so that players show
// the page's colours.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MovieWriter {
 public:
  struct Setup {
    int w = 0, h = 0, fps = 30;
    int64_t bitRate = 2000000;  // bits per second, the average
    bool quicktime = false;     // else MPEG-4
    bool audio = false;         // an AAC track: 44.1 kHz stereo, 192 kb/s
  };
  // Sound given to audio(): 44.1 kHz, two channels, 16-bit, interleaved.
  static constexpr int RATE = 44100;

  // The writer of a new file at path, or nothing with `error` set (the
  // encoder's or the file's own words).
  static std::unique_ptr<MovieWriter> open(const std::string& path, const Setup& s, std::string& error);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Appends the next picture, already made 4:2:0 by toYUV(), at frame
  // number frames(); false with `error` set on failure.
  bool frameYUV(const uint8_t* yuv, std::string& error);
  // A w x h BGRA picture (rows 4 w bytes apart) in px turned into the
  // stored form: planes Y (w x h), U and V (w/2 x h/2), BT.709 limited
  // range, each row yuvStride(its width) bytes apart. Any thread, several
  // at once: the pictures can be converted where they are drawn. False
  // when the scaler is missing.
  static bool toYUV(std::vector<uint8_t>& px, int w, int h);
  // Bytes from one row of a plane of toYUV() to the next.
  static std::size_t yuvStride(int width);
  long long frames() const;
  // Appends sound; false when the writer refused it (the sound ends there).
  bool audio(const int16_t* samples, std::size_t count, std::string& error);
  // Seconds of sound appended so far.
  double audioTime() const;
  // Whether the file holds any sound (a sound track with packets in it).
  bool wroteSound() const;
  // Flushes the encoders and completes the file.
  bool finish(std::string& error);
  // Stops writing: the file is left as it is, incomplete.
  void cancel();

  struct State;

 private:
  MovieWriter();
  std::unique_ptr<State> s_;
};

// The average bit rate of a w x h movie at fps.
int64_t movieBitRate(int w, int h, int fps);

}  // namespace platform
