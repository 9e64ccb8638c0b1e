/*
 * Opens local media files through FFmpeg, reports what tracks they hold, and decodes their sound
 * into one mixed 44.1 kHz stereo stream. Both jobs start in openMedia(), which ties a file's
 * extension to a single demuxer. When sound is read, a packet goes to the decoder of its track,
 * the decoded frames go through that track's resampler onto its own queue, and read() adds the
 * queues together. The tracks share one packet, one frame and one scratch buffer, so a reader
 * serves one caller at a time.
 */
#include "platform/video/sound.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "platform/video/feed.h"
#include "platform/video/ffmpeg_lib.h"
#include "platform/video/media_open.h"

namespace platform {

using detail::FFmpeg;

namespace {
// Sound declared at more samples a second than any recorder makes (768 kHz)
// is not sound this program can resample: such a track counts as none.
bool usableSound(const AVCodecParameters* p) {
  // Zero rates and channel counts are turned away as well, since a resampler has no ratio or
  // layout to work from with them.
  return p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->sample_rate <= 768000 &&
         p->ch_layout.nb_channels > 0;
}
}  // namespace

namespace detail {

// Gives a context the caller must close with avformat_close_input(), or null without a reason. The
// path must be absolute, and a null F (no FFmpeg library) is accepted and gives null, so callers
// need not test it first.
AVFormatContext* openMedia(const FFmpeg* F, const std::string& path) {
  if (!F || path.empty() || path[0] != '/') return nullptr;
  const std::string ext = PathName::lowerExtension(path);
  const char* reader = nullptr;
  const char* allowed = nullptr;
  // The demuxer is looked up by one short name, while the whitelist carries the whole list of
  // names it goes by.
  if (ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "m4a") reader = "mov", allowed = "mov,mp4,m4a,3gp,3g2,mj2";
  else if (ext == "mp3") reader = allowed = "mp3";
  else if (ext == "wav") reader = allowed = "wav";
  else if (ext == "aif" || ext == "aiff") reader = allowed = "aiff";
  else if (ext == "aac") reader = allowed = "aac";
  else if (ext == "caf") reader = allowed = "caf";
  if (!reader) return nullptr;
  // A regular file only: a FIFO or a device would block or never end.
  struct stat st;
  // stat() follows symbolic links, so a link counts as what it points to.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const AVInputFormat* fmt = F->av_find_input_format(reader);
  if (!fmt) return nullptr;
  AVFormatContext* ctx = F->avformat_alloc_context();
  if (!ctx) return nullptr;
  AVDictionary* opts = nullptr;
  // These options hold the demuxer to the file protocol and its own format, and keep a movie's
  // data references from being followed.
  F->av_dict_set(&opts, "protocol_whitelist", "file", 0);
  F->av_dict_set(&opts, "format_whitelist", allowed, 0);
  F->av_dict_set(&opts, "enable_drefs", "0", 0);
  F->av_dict_set(&opts, "use_absolute_path", "0", 0);
  const std::string url = "file:" + path;
  // The open takes out the options it knows and may leave others behind, so the dictionary is
  // freed whether or not it worked.
  int r = F->avformat_open_input(&ctx, url.c_str(), fmt, &opts);
  F->av_dict_free(&opts);
  if (r < 0) return nullptr;  // freed by the failed open
  // A movie's container declares its pictures' size: one past the decoding
  // cap is described from that alone, without FFmpeg decoding a picture of
  // it to learn the rest.
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    // The product is taken in 64 bits because 65536 x 65536 already exceeds an int. A context
    // returned from here has only what the container's header declared.
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && int64_t(p->width) * p->height > Codecs::MAX_DECODE_PIXELS) return ctx;
  }
  if (F->avformat_find_stream_info(ctx, nullptr) < 0) {
    F->avformat_close_input(&ctx);
    return nullptr;
  }
  return ctx;
}

// Prefers the container's duration, counted in microseconds, and falls back on the longest stream:
// 441000 units of 1/44100 s make 10 seconds. An unset duration is negative in FFmpeg, so it takes
// the fallback too.
double durationOf(const AVFormatContext* ctx) {
  double d = ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE : 0;
  if (d <= 0)
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->duration > 0) d = std::max(d, double(st->duration) * st->time_base.num / st->time_base.den);
    }
  // A zero denominator in a time base yields infinity above, which becomes 0 here.
  return std::isfinite(d) && d > 0 ? d : 0;
}

}  // namespace detail

MediaFacts mediaFacts(const std::string& path) {
  MediaFacts out;
  const FFmpeg* F = detail::ffmpegLib();
  AVFormatContext* ctx = detail::openMedia(F, path);
  if (!ctx) return out;
  out.opened = true;
  out.dur = detail::durationOf(ctx);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (usableSound(p)) ++out.audioTracks;
    // Cover art in a sound file appears as a video stream; without the disposition test such a
    // file would be counted as a movie.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0 &&
        !(ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (out.videoTracks++ == 0) {
        out.w = p->width;
        out.h = p->height;
        size_t size = 0;
        const uint8_t* m = F->av_stream_get_side_data(ctx->streams[i], AV_PKT_DATA_DISPLAYMATRIX, &size);
        // The side data is nine 32-bit numbers, copied out so that its alignment does not matter.
        // The four used are 16.16 fixed point, so 65536 stands for 1.0. For turns 6 and 8 the
        // sides trade places: a stored 1920 x 1080 is reported as 1080 x 1920.
        if (m && size >= 9 * sizeof(int32_t)) {
          int32_t v[9];
          std::memcpy(v, m, sizeof v);
          const int turn = turnOf(v[0] / 65536.0, v[1] / 65536.0, v[3] / 65536.0, v[4] / 65536.0);
          if (turn == 6 || turn == 8) std::swap(out.w, out.h);
        }
      }
    }
  }
  F->avformat_close_input(&ctx);
  return out;
}

struct SoundReader::State {
  const FFmpeg* F = nullptr;
  const detail::Resampler* R = nullptr;
  AVFormatContext* fmt = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  // A Track has no destructor. Until it is in `tracks`, whose entries ~State() frees, its maker
  // must release the decoder and resampler.
  struct Track {
    int index = -1;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    int format = -1, rate = 0, channels = 0;  // what swr takes
    std::deque<int16_t> q;  // interleaved stereo, resampled
    bool ended = false;
  };
  std::vector<Track> tracks;
  bool eof = false;
  double dur = 0;
  // Scratch for take() and drain(); its contents last only until the next of those calls.
  std::vector<int16_t> buf;

  // open() can give up after any step, so each pointer may still be null here.
  ~State() {
    for (Track& t : tracks) {
      if (t.swr) R->swr_free(&t.swr);
      if (t.dec) F->avcodec_free_context(&t.dec);
    }
    if (frame) F->av_frame_free(&frame);
    if (pkt) F->av_packet_free(&pkt);
    if (fmt) F->avformat_close_input(&fmt);
  }

  // A resampler from this format, rate and layout to the writer's stereo;
  // false (the old one kept) when it cannot be made.
  bool resampler(Track& t, int format, int rate, const AVChannelLayout& layout) {
    if (rate <= 0 || layout.nb_channels <= 0) return false;
    AVChannelLayout in, stereo;
    std::memset(&in, 0, sizeof in);
    // A channel count without named positions gets FFmpeg's default layout for that many channels.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) F->av_channel_layout_default(&in, layout.nb_channels);
    else if (F->av_channel_layout_copy(&in, &layout) < 0) return false;
    F->av_channel_layout_default(&stereo, 2);
    SwrContext* swr = nullptr;
    const int r = R->swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, MovieWriter_RATE, &in,
                                         AVSampleFormat(format), rate, 0, nullptr);
    F->av_channel_layout_uninit(&in);
    F->av_channel_layout_uninit(&stereo);
    // The new resampler is fully set up before the old one is touched, which is what lets a
    // failure keep the old one.
    if (r < 0 || !swr || R->swr_init(swr) < 0) {
      if (swr) R->swr_free(&swr);
      return false;
    }
    // Samples still inside the old resampler come before those of the next frame, so they are
    // queued before it is freed.
    if (t.swr) {
      drain(t);
      R->swr_free(&t.swr);
    }
    t.swr = swr;
    t.format = format, t.rate = rate, t.channels = layout.nb_channels;
    return true;
  }
  // What the resampler still holds, onto the queue.
  void drain(Track& t) {
    buf.resize(4096 * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
    // Null input asks swr_convert() for what it has buffered. The count it returns is per channel,
    // hence the doubling.
    int n = R->swr_convert(t.swr, out, 4096, nullptr, 0);
    if (n > 0) t.q.insert(t.q.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n) * 2);
  }

  // Decoded pictures of the track's last packet, resampled onto its queue.
  void take(Track& t) {
    // One packet may yield no frame, one or several, so frames are fetched until the decoder has
    // none ready.
    while (F->avcodec_receive_frame(t.dec, frame) == 0) {
      // A stream may change its layout or rate midway (a damaged one claims
      // to): the resampler reads as many planes as it was made for, so it
      // is made anew, or the frame is dropped.
      if ((frame->format != t.format || frame->sample_rate != t.rate ||
           frame->ch_layout.nb_channels != t.channels) &&
          !resampler(t, frame->format, frame->sample_rate, frame->ch_layout)) {
        F->av_frame_unref(frame);
        continue;
      }
      const int in = frame->nb_samples;
      // Room for the resampled frame plus a margin for rounding and samples held back earlier:
      // 1152 samples at 48000 Hz give 1058 + 256 = 1314. In 32 bits the product would overflow for
      // frames above 48695 samples.
      const int room = int(int64_t(in) * MovieWriter_RATE / std::max(1, frame->sample_rate)) + 256;
      buf.resize(std::size_t(room) * 2);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
      int n = R->swr_convert(t.swr, out, room, const_cast<const uint8_t**>(frame->extended_data), in);
      if (n > 0) t.q.insert(t.q.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n) * 2);
      F->av_frame_unref(frame);
    }
  }
  static constexpr int MovieWriter_RATE = 44100;

  // Reads on until every track has `count` samples waiting or has ended.
  void fill(std::size_t count) {
    // `count` is per channel and the queues are interleaved, hence count * 2. Tracks end only with
    // the file, so a short track makes the loop read to the end while the others' samples wait on
    // their queues.
    auto enough = [&] {
      for (const Track& t : tracks)
        if (!t.ended && t.q.size() < count * 2) return false;
      return true;
    };
    while (!enough()) {
      if (eof) break;
      int r = F->av_read_frame(fmt, pkt);
      // A read error counts as the end of the file. The order matters: the null packet makes the
      // decoder release its delayed frames, take() resamples them, and only then is the resampler
      // emptied.
      if (r < 0) {
        eof = true;
        for (Track& t : tracks) {
          F->avcodec_send_packet(t.dec, nullptr);
          take(t);
          drain(t);
          t.ended = true;
        }
        break;
      }
      for (Track& t : tracks)
        if (!t.ended && pkt->stream_index == t.index) {
          // A broken packet is skipped; the rest of the track plays.
          if (F->avcodec_send_packet(t.dec, pkt) >= 0) take(t);
        }
      // Packets of other streams are dropped here too; each successful read hands over a reference
      // that must be released.
      F->av_packet_unref(pkt);
    }
  }
};

SoundReader::SoundReader() : s_(std::make_unique<State>()) {}
SoundReader::~SoundReader() = default;

// A track without a working decoder or resampler is left out, and the open fails only if none
// remains. On an early return the destructor of State frees what was made so far.
std::unique_ptr<SoundReader> SoundReader::open(const std::string& path) {
  const FFmpeg* F = detail::ffmpegLib();
  const detail::Resampler* R = detail::resamplerLib();
  if (!F || !R) return nullptr;
  std::unique_ptr<SoundReader> sr(new SoundReader());
  State& s = *sr->s_;
  s.F = F;
  s.R = R;
  s.fmt = detail::openMedia(F, path);
  if (!s.fmt) return nullptr;
  s.dur = detail::durationOf(s.fmt);
  for (unsigned i = 0; i < s.fmt->nb_streams; ++i) {
    const AVCodecParameters* p = s.fmt->streams[i]->codecpar;
    if (!usableSound(p)) continue;
    const AVCodec* codec = F->avcodec_find_decoder(p->codec_id);
    if (!codec) continue;
    State::Track t;
    t.index = int(i);
    t.dec = F->avcodec_alloc_context3(codec);
    if (!t.dec || F->avcodec_parameters_to_context(t.dec, p) < 0 || F->avcodec_open2(t.dec, codec, nullptr) < 0) {
      if (t.dec) F->avcodec_free_context(&t.dec);
      continue;
    }
    if (!s.resampler(t, t.dec->sample_fmt, t.dec->sample_rate, t.dec->ch_layout)) {
      F->avcodec_free_context(&t.dec);
      continue;
    }
    s.tracks.push_back(std::move(t));
  }
  if (s.tracks.empty()) return nullptr;
  s.pkt = F->av_packet_alloc();
  s.frame = F->av_frame_alloc();
  if (!s.pkt || !s.frame) return nullptr;
  return sr;
}

double SoundReader::dur() const { return s_->dur; }

std::size_t SoundReader::read(int16_t* out, std::size_t count) {
  State& s = *s_;
  s.fill(count);
  std::size_t n = count;
  bool allEnded = true;
  // While tracks still run, fill() has made sure of `count` samples in each. After the end the
  // longest queue decides: with 300 and 500 samples left and 1024 asked for, 500 are returned and
  // the shorter track adds nothing past its 300. Once the queues are empty the result is 0.
  for (const State::Track& t : s.tracks) allEnded = allEnded && t.ended;
  if (allEnded) {
    std::size_t most = 0;
    for (const State::Track& t : s.tracks) most = std::max(most, t.q.size() / 2);
    n = std::min(n, most);
  }
  for (std::size_t i = 0; i < n * 2; ++i) {
    // Added as int, then clipped: 20000 + 20000 gives 32767 instead of wrapping round to a
    // negative value.
    int sum = 0;
    for (const State::Track& t : s.tracks)
      if (i < t.q.size()) sum += t.q[i];
    out[i] = int16_t(std::clamp(sum, -32768, 32767));
  }
  // The same stretch leaves each queue, which keeps the tracks in step for the next call.
  for (State::Track& t : s.tracks) t.q.erase(t.q.begin(), t.q.begin() + std::ptrdiff_t(std::min(t.q.size(), n * 2)));
  return n;
}

}  // namespace platform
