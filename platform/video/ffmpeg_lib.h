#pragma once
// FFmpeg's demuxers, decoders, encoders, muxers, scaler and resampler (and
// the hundred-odd libraries they pull in) are opened when a film first reads
// or writes a movie; runs without video never map them. For .cpp files of
// platform/ only.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <array>

#include "platform/core/lazy_library.h"

namespace platform::detail {

struct FFmpeg {
  LazyLibrary util{ZQ_LIB_AVUTIL};
  LazyLibrary codec{ZQ_LIB_AVCODEC};
  LazyLibrary format{ZQ_LIB_AVFORMAT};
  LazyLibrary scale{ZQ_LIB_SWSCALE};
  ZQ_LAZY_MEMBER(util, av_frame_alloc);
  ZQ_LAZY_MEMBER(util, av_frame_free);
  ZQ_LAZY_MEMBER(util, av_frame_unref);
  ZQ_LAZY_MEMBER(util, av_frame_move_ref);
  ZQ_LAZY_MEMBER(util, av_dict_set);
  ZQ_LAZY_MEMBER(util, av_dict_free);
  ZQ_LAZY_MEMBER(util, av_frame_get_buffer);
  ZQ_LAZY_MEMBER(util, av_frame_make_writable);
  ZQ_LAZY_MEMBER(util, av_strerror);
  ZQ_LAZY_MEMBER(util, av_opt_set);
  ZQ_LAZY_MEMBER(util, av_channel_layout_default);
  ZQ_LAZY_MEMBER(util, av_channel_layout_uninit);
  ZQ_LAZY_MEMBER(util, av_channel_layout_copy);
  ZQ_LAZY_MEMBER(codec, avcodec_find_decoder);
  ZQ_LAZY_MEMBER(codec, avcodec_alloc_context3);
  ZQ_LAZY_MEMBER(codec, avcodec_parameters_to_context);
  ZQ_LAZY_MEMBER(codec, avcodec_open2);
  ZQ_LAZY_MEMBER(codec, avcodec_send_packet);
  ZQ_LAZY_MEMBER(codec, avcodec_receive_frame);
  ZQ_LAZY_MEMBER(codec, avcodec_free_context);
  ZQ_LAZY_MEMBER(codec, av_packet_alloc);
  ZQ_LAZY_MEMBER(codec, av_packet_free);
  ZQ_LAZY_MEMBER(codec, av_packet_unref);
  ZQ_LAZY_MEMBER(codec, avcodec_find_encoder_by_name);
  ZQ_LAZY_MEMBER(codec, avcodec_send_frame);
  ZQ_LAZY_MEMBER(codec, avcodec_receive_packet);
  ZQ_LAZY_MEMBER(codec, avcodec_parameters_from_context);
  ZQ_LAZY_MEMBER(codec, av_packet_rescale_ts);
  ZQ_LAZY_MEMBER(format, avformat_alloc_context);
  ZQ_LAZY_MEMBER(format, avformat_open_input);
  ZQ_LAZY_MEMBER(format, avformat_find_stream_info);
  ZQ_LAZY_MEMBER(format, avformat_close_input);
  ZQ_LAZY_MEMBER(format, av_find_input_format);
  ZQ_LAZY_MEMBER(format, av_find_best_stream);
  ZQ_LAZY_MEMBER(format, av_read_frame);
  ZQ_LAZY_MEMBER(format, av_seek_frame);
  ZQ_LAZY_MEMBER(format, av_stream_get_side_data);
  ZQ_LAZY_MEMBER(format, avformat_alloc_output_context2);
  ZQ_LAZY_MEMBER(format, avformat_new_stream);
  ZQ_LAZY_MEMBER(format, avformat_write_header);
  ZQ_LAZY_MEMBER(format, av_interleaved_write_frame);
  ZQ_LAZY_MEMBER(format, av_write_trailer);
  ZQ_LAZY_MEMBER(format, avformat_free_context);
  ZQ_LAZY_MEMBER(format, avio_open);
  ZQ_LAZY_MEMBER(format, avio_closep);
  ZQ_LAZY_MEMBER(scale, sws_getCachedContext);
  ZQ_LAZY_MEMBER(scale, sws_scale);
  ZQ_LAZY_MEMBER(scale, sws_freeContext);
  ZQ_LAZY_MEMBER(scale, sws_getContext);
  ZQ_LAZY_MEMBER(scale, sws_setColorspaceDetails);
  ZQ_LAZY_MEMBER(scale, sws_getCoefficients);
  std::array<const LazyLibrary*, 4> libs() const { return {&util, &codec, &format, &scale}; }
};
// Null when FFmpeg is missing: then no movie opens.
inline const FFmpeg* ffmpegLib() { return openTable<FFmpeg>(); }

// The resampler of sound read for music; a table of its own so that
// reading movies needs none of it.
struct Resampler {
  LazyLibrary lib{ZQ_LIB_SWRESAMPLE};
  ZQ_LAZY_MEMBER(lib, swr_alloc_set_opts2);
  ZQ_LAZY_MEMBER(lib, swr_init);
  ZQ_LAZY_MEMBER(lib, swr_convert);
  ZQ_LAZY_MEMBER(lib, swr_free);
  std::array<const LazyLibrary*, 1> libs() const { return {&lib}; }
};
inline const Resampler* resamplerLib() { return openTable<Resampler>(); }

}  // namespace platform::detail
