#include "platform/video/feed.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/text.h"
#include "platform/video/ffmpeg_lib.h"

namespace platform {

using detail::ffmpegLib;

int turnOf(double a, double b, double c, double d) {
  if (b > 0.5 && c < -0.5) return 6;
  if (b < -0.5 && c > 0.5) return 8;
  if (a < -0.5 && d < -0.5) return 3;
  return 1;
}

namespace {
// The picture turned upright.
std::optional<Bitmap> turned(const Bitmap& src, int turn) {
  if (turn == 1) return src;
  const int w = src.width(), h = src.height();
  const bool quarter = turn == 6 || turn == 8;
  auto out = Bitmap::make(quarter ? h : w, quarter ? w : h, true);
  if (!out) return std::nullopt;
  const uint8_t* s = src.data();
  uint8_t* d = out->data();
  const int ss = src.stride(), ds = out->stride();
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(s + std::size_t(y) * ss);
    for (int x = 0; x < w; ++x) {
      int dx, dy;
      if (turn == 6) dx = h - 1 - y, dy = x;          // clockwise
      else if (turn == 8) dx = y, dy = w - 1 - x;     // counter-clockwise
      else dx = w - 1 - x, dy = h - 1 - y;            // half turn
      reinterpret_cast<uint32_t*>(d + std::size_t(dy) * ds)[dx] = row[x];
    }
  }
  out->changed();
  return out;
}
}  // namespace

struct Feed::State {
  const detail::FFmpeg* F = nullptr;
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* held = nullptr;  // decoded, after the time last asked for
  bool hasHeld = false;
  AVFrame* cur = nullptr;   // the picture last handed out, not yet converted
  bool hasCur = false;
  AVFrame* rgb = nullptr;   // the scaler's output: FFmpeg's aligned, padded rows
  int most = 0;             // longest side of converted pictures; 0: any
  std::optional<Bitmap> curPic;  // cur converted
  double curT = -1;
  int stream = -1;
  AVRational tb{1, 1};
  double dur = 0;
  int turn = 1;
  bool dead = false;
  bool reading = false;
  bool drained = false;  // the decoder has given its last picture
  long decoded = 0, starts = 0;

  ~State() {
    closeReader();
    if (fmt) F->avformat_close_input(&fmt);
    if (pkt) F->av_packet_free(&pkt);
    if (held) F->av_frame_free(&held);
    if (cur) F->av_frame_free(&cur);
    if (rgb) F->av_frame_free(&rgb);
    if (sws) F->sws_freeContext(sws);
  }
  void closeReader() {
    if (dec) F->avcodec_free_context(&dec);
    reading = false;
    drained = false;
  }

  // The next decoded picture of the track; false at its end or on failure.
  bool next(AVFrame* out) {
    for (;;) {
      int r = F->avcodec_receive_frame(dec, out);
      if (r == 0) {
        ++decoded;
        return true;
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (drained) return false;
      bool sent = false;
      while (!sent) {
        int rr = F->av_read_frame(fmt, pkt);
        if (rr < 0) {
          F->avcodec_send_packet(dec, nullptr);
          drained = true;
          sent = true;
          break;
        }
        if (pkt->stream_index == stream) {
          int s = F->avcodec_send_packet(dec, pkt);
          if (s < 0 && s != AVERROR(EAGAIN)) {
            F->av_packet_unref(pkt);
            return false;
          }
          sent = true;
        }
        F->av_packet_unref(pkt);
      }
    }
  }
  // The decoded picture as BGRA, within `most` on its longer side, upright.
  // The scaler writes whole SIMD blocks past a row's end, so it writes into
  // a frame of FFmpeg's own (rows aligned, padded), never into the bitmap.
  std::optional<Bitmap> picture(const AVFrame* f) {
    if (f->width <= 0 || f->height <= 0 || int64_t(f->width) * f->height > Codecs::MAX_DECODE_PIXELS) return std::nullopt;
    int ow = f->width, oh = f->height;
    if (most > 0 && std::max(ow, oh) > most) {
      const double k = double(most) / std::max(ow, oh);
      ow = std::max(1, int(std::lround(ow * k)));
      oh = std::max(1, int(std::lround(oh * k)));
    }
    sws = F->sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), ow, oh, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    if (!rgb) rgb = F->av_frame_alloc();
    if (!rgb) return std::nullopt;
    if (rgb->width != ow || rgb->height != oh || !rgb->data[0]) {
      F->av_frame_unref(rgb);
      rgb->format = AV_PIX_FMT_BGRA;
      rgb->width = ow;
      rgb->height = oh;
      if (F->av_frame_get_buffer(rgb, 64) < 0) return std::nullopt;
    }
    if (F->sws_scale(sws, f->data, f->linesize, 0, f->height, rgb->data, rgb->linesize) != oh) return std::nullopt;
    auto bmp = Bitmap::make(ow, oh, true);
    if (!bmp) return std::nullopt;
    for (int y = 0; y < oh; ++y)
      std::memcpy(bmp->data() + std::size_t(y) * bmp->stride(), rgb->data[0] + std::size_t(y) * rgb->linesize[0],
                  std::size_t(ow) * 4);
    bmp->changed();
    return turned(*bmp, turn);
  }
  double timeOf(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (ts == AV_NOPTS_VALUE) return 0;
    return double(ts) * tb.num / tb.den;
  }
};

Feed::Feed() : s_(std::make_unique<State>()) {}
Feed::~Feed() = default;

std::unique_ptr<Feed> Feed::open(const std::string& path) {
  if (path.empty() || path[0] != '/') return nullptr;
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || dot < slash) return nullptr;
  const std::string ext = Text::lower(path.substr(dot + 1));
  if (ext != "mp4" && ext != "mov" && ext != "m4v") return nullptr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const detail::FFmpeg* F = ffmpegLib();
  if (!F) return nullptr;

  std::unique_ptr<Feed> feed(new Feed());
  State& s = *feed->s_;
  s.F = F;
  s.path = path;
  s.fmt = F->avformat_alloc_context();
  if (!s.fmt) return nullptr;
  // Local files through the QuickTime/MP4 reader only: no other protocol or
  // format, and no data references to other files.
  AVDictionary* opts = nullptr;
  F->av_dict_set(&opts, "protocol_whitelist", "file", 0);
  F->av_dict_set(&opts, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
  F->av_dict_set(&opts, "enable_drefs", "0", 0);
  F->av_dict_set(&opts, "use_absolute_path", "0", 0);
  const AVInputFormat* mov = F->av_find_input_format("mov");
  const std::string url = "file:" + path;
  int r = F->avformat_open_input(&s.fmt, url.c_str(), mov, &opts);
  F->av_dict_free(&opts);
  if (r < 0) {
    s.fmt = nullptr;  // freed by the failed open
    return nullptr;
  }
  // The size the container declares, before FFmpeg decodes anything to
  // learn the rest: a movie past the cap is refused at no cost.
  auto tooLarge = [&](int stream) {
    const AVCodecParameters* p = s.fmt->streams[stream]->codecpar;
    return int64_t(p->width) * p->height > Codecs::MAX_DECODE_PIXELS;
  };
  s.stream = F->av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s.stream >= 0 && tooLarge(s.stream)) return nullptr;
  if (F->avformat_find_stream_info(s.fmt, nullptr) < 0) return nullptr;
  s.stream = F->av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s.stream < 0) return nullptr;
  AVStream* vs = s.fmt->streams[s.stream];
  const AVCodecParameters* par = vs->codecpar;
  if (par->width <= 0 || par->height <= 0 || tooLarge(s.stream)) return nullptr;
  if (!F->avcodec_find_decoder(par->codec_id)) return nullptr;
  s.tb = vs->time_base;
  double d = 0;
  if (s.fmt->duration > 0) d = double(s.fmt->duration) / AV_TIME_BASE;
  else if (vs->duration > 0) d = double(vs->duration) * s.tb.num / s.tb.den;
  s.dur = std::isfinite(d) && d > 0 ? d : 0;
  size_t size = 0;
  const uint8_t* m = F->av_stream_get_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (m && size >= 9 * sizeof(int32_t)) {
    int32_t v[9];
    std::memcpy(v, m, sizeof v);
    s.turn = turnOf(v[0] / 65536.0, v[1] / 65536.0, v[3] / 65536.0, v[4] / 65536.0);
  }
  s.pkt = F->av_packet_alloc();
  s.held = F->av_frame_alloc();
  s.cur = F->av_frame_alloc();
  if (!s.pkt || !s.held || !s.cur) return nullptr;
  // A track that yields no picture (its samples in another file, which is
  // never opened, or broken) cannot serve: its first picture is decoded now
  // and held for the first frame asked for.
  feed->start(0);
  if (!s.reading || !s.next(s.held)) return nullptr;
  s.hasHeld = true;
  return feed;
}

double Feed::dur() const { return s_->dur; }
void Feed::limit(int side) {
  if (side < 0) side = 0;
  if (side == s_->most) return;
  s_->most = side;
  s_->curPic.reset();
}
int Feed::turn() const { return s_->turn; }
long Feed::decoded() const { return s_->decoded; }
long Feed::starts() const { return s_->starts; }

void Feed::stop() {
  State& s = *s_;
  s.closeReader();
  if (s.hasHeld) s.F->av_frame_unref(s.held);
  if (s.hasCur) s.F->av_frame_unref(s.cur);
  s.hasHeld = s.hasCur = false;
  s.curPic.reset();
  s.curT = -1;
}

void Feed::start(double t) {
  stop();
  State& s = *s_;
  if (s.dead) return;
  const detail::FFmpeg* F = s.F;
  const AVCodecParameters* par = s.fmt->streams[s.stream]->codecpar;
  const AVCodec* codec = F->avcodec_find_decoder(par->codec_id);
  s.dec = codec ? F->avcodec_alloc_context3(codec) : nullptr;
  if (!s.dec || F->avcodec_parameters_to_context(s.dec, par) < 0 || F->avcodec_open2(s.dec, codec, nullptr) < 0) {
    s.dead = true;
    s.closeReader();
    return;
  }
  int64_t ts = int64_t(std::max(t, 0.0) * s.tb.den / s.tb.num);
  if (F->av_seek_frame(s.fmt, s.stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      F->av_seek_frame(s.fmt, s.stream, 0, AVSEEK_FLAG_BACKWARD) < 0) {
    s.dead = true;
    s.closeReader();
    return;
  }
  s.reading = true;
  ++s.starts;
}


std::optional<Bitmap> Feed::frame(double t) {
  State& s = *s_;
  if (s.dead) return std::nullopt;
  if (!std::isfinite(t)) t = 0;
  // The first picture read on opening serves a first time near it; one
  // further on is sought, not read up to.
  const bool far = !s.hasCur && s.hasHeld && t > s.timeOf(s.held) + 0.5;
  if (!s.reading || t < s.curT - 0.001 || far) start(t);
  if (!s.reading) return std::nullopt;
  const double target = t + 0.0005;
  for (;;) {
    AVFrame* f = s.held;
    if (!s.hasHeld) {
      if (!s.next(s.held)) break;
      s.hasHeld = true;
    }
    if (s.hasCur && s.timeOf(f) > target) break;
    // The held picture becomes the current one.
    if (s.hasCur) s.F->av_frame_unref(s.cur);
    s.F->av_frame_move_ref(s.cur, s.held);
    s.hasCur = true;
    s.hasHeld = false;
    s.curPic.reset();
    s.curT = s.timeOf(s.cur);
  }
  if (!s.hasCur) return std::nullopt;
  if (!s.curPic) s.curPic = s.picture(s.cur);
  return s.curPic;
}

}  // namespace platform
