#include "platform/video/feed.h"

#include <sys/stat.h>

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
  if (F->avformat_find_stream_info(s.fmt, nullptr) < 0) return nullptr;
  s.stream = F->av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s.stream < 0) return nullptr;
  AVStream* vs = s.fmt->streams[s.stream];
  const AVCodecParameters* par = vs->codecpar;
  if (par->width <= 0 || par->height <= 0 ||
      int64_t(par->width) * par->height > Codecs::MAX_DECODE_PIXELS)
    return nullptr;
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
  return feed;
}

double Feed::dur() const { return s_->dur; }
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

std::optional<Bitmap> Feed::frame(double t) {
  State& s = *s_;
  if (s.dead) return std::nullopt;
  if (!std::isfinite(t)) t = 0;
  if (!s.reading || t < s.curT - 0.001) start(t);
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
  if (!s.curPic) {
    const AVFrame* f = s.cur;
    if (f->width <= 0 || f->height <= 0 || int64_t(f->width) * f->height > Codecs::MAX_DECODE_PIXELS)
      return std::nullopt;
    s.sws = s.F->sws_getCachedContext(s.sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                      AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    auto bmp = Bitmap::make(f->width, f->height, true);
    if (!s.sws || !bmp) return std::nullopt;
    uint8_t* dst[4] = {bmp->data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {bmp->stride(), 0, 0, 0};
    s.F->sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    bmp->changed();
    s.curPic = turned(*bmp, s.turn);
  }
  return s.curPic;
}

}  // namespace platform
