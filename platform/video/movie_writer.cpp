/*
 * Encodes pictures as H.264 and, if asked, stereo sound as AAC into one MP4 or QuickTime file.
 * Pixels go through toYUV, which needs no writer and keeps its scaler per thread, then through
 * frameYUV to the video encoder; audio collects samples until they fill an encoder frame. Both
 * paths end in State::drain, which hands packets to the muxer. The order is open, then pictures
 * and sound, then finish or cancel, after which further input is refused. Only finish writes the
 * trailer; destroying a writer just releases its resources.
 */
#include "platform/video/movie_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/video/ffmpeg_lib.h"

namespace platform {

using detail::FFmpeg;

int64_t movieBitRate(int w, int h, int fps) {
  // Five bits per pixel and second, multiplied by whole steps of 30 fps: 1920x1080 gives
  // 10,368,000 at 30 or 45 fps and 20,736,000 at 60. Small pictures get the floor of 2,000,000.
  // Widening w first keeps the product from overflowing int.
  return std::max<int64_t>(2000000, int64_t(w) * h * 5 * std::max(1, fps / 30));
}

namespace {
SwsContext* bt709Scaler(const FFmpeg* F, int w, int h);
}  // namespace

// Owns the FFmpeg objects, except that the two streams belong to oc and go with it. F must be set
// before any other pointer, since the destructor frees through it. Without sound, as, aenc and af
// stay null.
struct MovieWriter::State {
  const FFmpeg* F = nullptr;
  AVFormatContext* oc = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVFrame* vf = nullptr;
  AVFrame* af = nullptr;
  AVPacket* pkt = nullptr;
  bool headerWritten = false, ended = false;
  // Also the timestamp of the next picture, as the video encoder's time base is one frame.
  long long frames = 0;
  long long soundPackets = 0;    // sound packets in the file
  int64_t samples = 0;           // sound samples (per channel) appended
  int64_t audioPts = 0;          // samples (per channel) handed to the encoder
  std::vector<int16_t> pending;  // interleaved, less than one encoder frame
  int w = 0, h = 0;

  ~State() {
    if (vf) F->av_frame_free(&vf);
    if (af) F->av_frame_free(&af);
    if (pkt) F->av_packet_free(&pkt);
    if (venc) F->avcodec_free_context(&venc);
    if (aenc) F->avcodec_free_context(&aenc);
    if (oc) {
      // Freeing the format context does not close its file, so that comes first. After finish or
      // cancel pb is already null.
      if (oc->pb) F->avio_closep(&oc->pb);
      F->avformat_free_context(oc);
    }
  }

  std::string why(int err) const {
    char buf[256] = {0};
    if (F->av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
    return buf;
  }

  // Every packet the encoder has ready, into the file.
  int drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = F->avcodec_receive_packet(enc, pkt);
      // EAGAIN means the encoder wants more input, EOF that it has been flushed and emptied; both
      // are the normal end here.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Encoders count in frames or samples, but the muxer may choose another unit for the stream
      // when the header is written. At 30 fps with a stream unit of 1/15360 s, picture 1 becomes
      // tick 512.
      F->av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (st == as) ++soundPackets;
      // The muxer keeps the two tracks interleaved by time.
      r = F->av_interleaved_write_frame(oc, pkt);
      // The muxer takes over the packet's data and leaves pkt blank, so it can be reused without
      // an unref.
      if (r < 0) return r;
    }
  }

  // A null frame flushes the encoder, which then accepts no more input. Draining after each frame
  // keeps room for the next one.
  int encode(AVCodecContext* enc, AVStream* st, AVFrame* f) {
    int r = F->avcodec_send_frame(enc, f);
    if (r < 0) return r;
    return drain(enc, st);
  }

  // One encoder frame of sound from `pending` (count samples per channel,
  // padded with silence when fewer are left).
  int encodeAudio(int count) {
    // The encoder may still hold a reference to the last frame's buffer; writing into it directly
    // could change sound not yet encoded.
    int r = F->av_frame_make_writable(af);
    if (r < 0) return r;
    // count must not exceed the size the buffer was allocated for. A short count also lowers the
    // size that audio() reads, so it is used only from finish, once audio() is refused.
    af->nb_samples = count;
    float* L = reinterpret_cast<float*>(af->data[0]);
    float* R = reinterpret_cast<float*>(af->data[1]);
    const int have = int(pending.size() / 2);
    for (int i = 0; i < count; ++i) {
      // Interleaved 16-bit samples become two float planes: -32768 maps to -1.0 and 16384 to 0.5.
      L[i] = i < have ? pending[2 * i] / 32768.0f : 0.0f;
      R[i] = i < have ? pending[2 * i + 1] / 32768.0f : 0.0f;
    }
    pending.erase(pending.begin(), pending.begin() + std::min<std::size_t>(pending.size(), std::size_t(count) * 2));
    af->pts = audioPts;
    audioPts += count;
    return encode(aenc, as, af);
  }
};

MovieWriter::MovieWriter() : s_(std::make_unique<State>()) {}
MovieWriter::~MovieWriter() = default;

// On failure error is set and null returned, and the State destructor frees whatever was made so
// far. The output file is opened only near the end, so a refused size or an absent encoder does
// not touch an existing file.
std::unique_ptr<MovieWriter> MovieWriter::open(const std::string& path, const Setup& su, std::string& error) {
  const FFmpeg* F = detail::ffmpegLib();
  if (!F) {
    error = "the video could not start";
    return nullptr;
  }
  // Even sides are required because 4:2:0 colour planes have half the width and height.
  if (su.w < 16 || su.h < 16 || su.w % 2 || su.h % 2 || su.fps < 1) {
    error = "this video size can not be written";
    return nullptr;
  }
  std::unique_ptr<MovieWriter> mw(new MovieWriter());
  State& s = *mw->s_;
  s.F = F;
  s.w = su.w;
  s.h = su.h;
  // The prefix keeps a colon in the path from being read as a protocol name.
  const std::string url = "file:" + path;
  int r = F->avformat_alloc_output_context2(&s.oc, nullptr, su.quicktime ? "mov" : "mp4", url.c_str());
  if (r < 0 || !s.oc) {
    error = r < 0 ? s.why(r) : "the video could not start";
    return nullptr;
  }
  const bool globalHeader = s.oc->oformat->flags & AVFMT_GLOBALHEADER;

  const AVCodec* x264 = F->avcodec_find_encoder_by_name("libx264");
  if (!x264) {
    error = "this video size can not be written";
    return nullptr;
  }
  s.vs = F->avformat_new_stream(s.oc, nullptr);
  s.venc = F->avcodec_alloc_context3(x264);
  if (!s.vs || !s.venc) {
    error = "this video size can not be written";
    return nullptr;
  }
  AVCodecContext* v = s.venc;
  v->width = su.w;
  v->height = su.h;
  // One tick per picture, which lets frameYUV use the picture's number as its timestamp.
  v->time_base = AVRational{1, su.fps};
  v->framerate = AVRational{su.fps, 1};
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->bit_rate = su.bitRate;
  // Every core; above 4K x264's frame threads each hold frames of hundreds
  // of MB, and four of them keep up with the drawing.
  v->thread_count = int64_t(su.w) * su.h > int64_t(3840) * 2160 ? 4 : 0;
  // These tags must match the conversion in bt709Scaler; otherwise players would decode with the
  // wrong matrix or range and show shifted colours.
  v->color_primaries = AVCOL_PRI_BT709;
  v->color_trc = AVCOL_TRC_BT709;
  v->colorspace = AVCOL_SPC_BT709;
  v->color_range = AVCOL_RANGE_MPEG;
  // Containers with this flag keep codec headers in the file header, not in the packets. It must
  // be set before the encoder is opened.
  if (globalHeader) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  F->av_opt_set(v->priv_data, "profile", "high", 0);
  F->av_opt_set(v->priv_data, "preset", "veryfast", 0);
  r = F->avcodec_open2(v, x264, nullptr);
  if (r < 0) {
    error = "this video size can not be written";
    return nullptr;
  }
  // Copied only after opening, because that is when the encoder produces its header data.
  r = F->avcodec_parameters_from_context(s.vs->codecpar, v);
  if (r < 0) {
    error = s.why(r);
    return nullptr;
  }
  s.vs->time_base = v->time_base;
  s.vs->avg_frame_rate = v->framerate;

  if (su.audio) {
    const AVCodec* aac = F->avcodec_find_encoder_by_name("aac");
    s.as = aac ? F->avformat_new_stream(s.oc, nullptr) : nullptr;
    s.aenc = s.as ? F->avcodec_alloc_context3(aac) : nullptr;
    if (!s.aenc) {
      error = "the music could not be added";
      return nullptr;
    }
    AVCodecContext* a = s.aenc;
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = RATE;
    F->av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, RATE};
    if (globalHeader) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = F->avcodec_open2(a, aac, nullptr);
    if (r >= 0) r = F->avcodec_parameters_from_context(s.as->codecpar, a);
    if (r < 0) {
      error = s.why(r);
      return nullptr;
    }
    s.as->time_base = a->time_base;
    s.af = F->av_frame_alloc();
    if (!s.af) {
      error = "the music could not be added";
      return nullptr;
    }
    s.af->format = AV_SAMPLE_FMT_FLTP;
    s.af->sample_rate = RATE;
    F->av_channel_layout_copy(&s.af->ch_layout, &a->ch_layout);
    // Opening the encoder sets its frame size; 1024 serves when it names none. The buffer
    // allocated below takes its size from these fields.
    s.af->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    if ((r = F->av_frame_get_buffer(s.af, 0)) < 0) {
      error = s.why(r);
      return nullptr;
    }
  }

  s.vf = F->av_frame_alloc();
  s.pkt = F->av_packet_alloc();
  if (!s.vf || !s.pkt) {
    error = "no picture buffers";
    return nullptr;
  }
  s.vf->format = AV_PIX_FMT_YUV420P;
  s.vf->width = su.w;
  s.vf->height = su.h;
  s.vf->color_primaries = AVCOL_PRI_BT709;
  s.vf->color_trc = AVCOL_TRC_BT709;
  s.vf->colorspace = AVCOL_SPC_BT709;
  s.vf->color_range = AVCOL_RANGE_MPEG;
  if ((r = F->av_frame_get_buffer(s.vf, 0)) < 0) {
    error = "no picture buffers";
    return nullptr;
  }
  if ((r = F->avio_open(&s.oc->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = s.why(r);
    return nullptr;
  }
  // Both streams must exist by now, as the header describes them and none can be added later.
  if ((r = F->avformat_write_header(s.oc, nullptr)) < 0) {
    error = s.why(r);
    return nullptr;
  }
  s.headerWritten = true;
  return mw;
}

// Rounds up to a multiple of 64: 854 becomes 896 and 427 becomes 448. toYUV and frameYUV both lay
// out planes by this, so they must change together.
std::size_t MovieWriter::yuvStride(int width) { return (std::size_t(std::max(width, 0)) + 63) / 64 * 64; }

long long MovieWriter::frames() const { return s_->frames; }
// Counts samples accepted by audio(), including those still waiting in pending.
double MovieWriter::audioTime() const { return double(s_->samples) / RATE; }
bool MovieWriter::wroteSound() const { return s_->soundPackets > 0; }

// yuv holds the Y, U and V planes back to back, rows yuvStride apart, at the size given to open.
// For 854x480 that is 896 * 480 = 430,080 bytes, then twice 448 * 240 = 107,520.
bool MovieWriter::frameYUV(const uint8_t* yuv, std::string& error) {
  State& s = *s_;
  if (s.ended || s.F->av_frame_make_writable(s.vf) < 0) {
    error = s.ended ? "a frame could not be written" : "no picture buffer";
    return false;
  }
  const int cw = s.w / 2, ch = s.h / 2;
  const uint8_t* plane = yuv;
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? cw : s.w, ph = p ? ch : s.h;
    const std::size_t stride = yuvStride(pw);
    // Copied row by row because FFmpeg's frame may have a different stride.
    for (int y = 0; y < ph; ++y) std::memcpy(s.vf->data[p] + std::size_t(y) * s.vf->linesize[p], plane + y * stride, pw);
    plane += stride * ph;
  }
  s.vf->pts = s.frames;
  int r = s.encode(s.venc, s.vs, s.vf);
  if (r < 0) {
    error = s.why(r);
    return false;
  }
  ++s.frames;
  return true;
}

namespace {
// One scaler per thread and size: a scaler serves one caller at a time.
struct ThreadScaler {
  // Kept for the destructor, which runs when the thread ends.
  const FFmpeg* F = nullptr;
  SwsContext* sws = nullptr;
  int w = 0, h = 0;
  std::vector<uint8_t> out;
  ~ThreadScaler() {
    if (sws) F->sws_freeContext(sws);
  }
};
SwsContext* bt709Scaler(const FFmpeg* F, int w, int h) {
  SwsContext* sws = F->sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND,
                                      nullptr, nullptr, nullptr);
  if (!sws) return nullptr;
  // Full-range sRGB in, the BT.709 matrix in limited range out.
  const int* bt709 = F->sws_getCoefficients(SWS_CS_ITU709);
  // 1 marks the input as full range and 0 the output as limited; brightness stays 0, and contrast
  // and saturation are 1.0 in 16.16 fixed point.
  F->sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  return sws;
}
}  // namespace

// px goes in as tightly packed BGRA and comes out as the planes frameYUV reads. On false it is
// unchanged.
bool MovieWriter::toYUV(std::vector<uint8_t>& px, int w, int h) {
  const FFmpeg* F = detail::ffmpegLib();
  if (!F || w % 2 || h % 2 || px.size() < std::size_t(w) * h * 4) return false;
  thread_local ThreadScaler t;
  // The scaler is reused while the size stays the same. If making one fails, sws is null and the
  // next call tries again.
  if (!t.sws || t.w != w || t.h != h) {
    if (t.sws) t.F->sws_freeContext(t.sws);
    t.F = F;
    t.w = w;
    t.h = h;
    t.sws = bt709Scaler(F, w, h);
    if (!t.sws) return false;
  }
  // Rows padded as FFmpeg pads its own: the scaler writes whole blocks.
  const std::size_t yw = yuvStride(w), cw = yuvStride(w / 2);
  const std::size_t ys = yw * h, cs = cw * (h / 2);
  t.out.resize(ys + 2 * cs + 64);
  const uint8_t* src[4] = {px.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w * 4, 0, 0, 0};
  uint8_t* dst[4] = {t.out.data(), t.out.data() + ys, t.out.data() + ys + cs, nullptr};
  const int dstStride[4] = {int(yw), int(cw), int(cw), 0};
  F->sws_scale(t.sws, src, srcStride, 0, h, dst, dstStride);
  // The picture's buffer becomes this thread's next output buffer, unless it
  // is large: every thread keeping a 4320p picture's would cost gigabytes.
  px.swap(t.out);
  // The limit is 64 MiB: a 3840x2160 BGRA buffer (33,177,600 bytes) is kept, a 7680x4320 one
  // (132,710,400) is not. Swapping with an empty vector releases the memory, which clear() would
  // not.
  if (t.out.capacity() > (std::size_t(64) << 20)) std::vector<uint8_t>().swap(t.out);
  return true;
}

// count is per channel, so samples holds twice as many values. Without a sound track or after the
// end it returns false and leaves error alone.
bool MovieWriter::audio(const int16_t* samples, std::size_t count, std::string& error) {
  State& s = *s_;
  if (!s.aenc || s.ended) return false;
  s.pending.insert(s.pending.end(), samples, samples + count * 2);
  s.samples += int64_t(count);
  const int size = s.af->nb_samples;
  // The encoder gets full frames only; the rest waits. With a size of 1024, a first call with 1500
  // samples encodes one frame and leaves 476.
  while (s.pending.size() >= std::size_t(size) * 2) {
    int r = s.encodeAudio(size);
    if (r < 0) {
      error = s.why(r);
      return false;
    }
  }
  return true;
}

bool MovieWriter::finish(std::string& error) {
  State& s = *s_;
  if (s.ended) {
    error = "the video was not finished";
    return false;
  }
  // Set before any work, so a failed finish cannot be repeated.
  s.ended = true;
  int r = 0;
  if (s.aenc) {
    // The remainder goes in as a short last frame, before the null frame that flushes the encoder.
    if (!s.pending.empty()) r = s.encodeAudio(int(s.pending.size() / 2));
    if (r >= 0) r = s.encode(s.aenc, s.as, nullptr);
  }
  if (r >= 0) r = s.encode(s.venc, s.vs, nullptr);
  // The trailer indexes the packets, so both encoders must be flushed first. Each step runs only
  // if those before it succeeded.
  if (r >= 0) r = s.F->av_write_trailer(s.oc);
  if (r >= 0) r = s.F->avio_closep(&s.oc->pb);
  if (r < 0) {
    error = s.why(r);
    return false;
  }
  return true;
}

// Closes the file without a trailer and leaves it on disk. Calling it again, or after finish, is
// harmless because closing sets pb to null.
void MovieWriter::cancel() {
  State& s = *s_;
  s.ended = true;
  if (s.oc && s.oc->pb) s.F->avio_closep(&s.oc->pb);
}

}  // namespace platform
