#pragma once
// FFmpeg's demuxers, decoders and scaler (and the hundred-odd libraries
// they pull in) are opened when a film first reads a placed movie; runs
// without video never map them. For .cpp files of platform/ only.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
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
  ZQ_LAZY_MEMBER(format, avformat_alloc_context);
  ZQ_LAZY_MEMBER(format, avformat_open_input);
  ZQ_LAZY_MEMBER(format, avformat_find_stream_info);
  ZQ_LAZY_MEMBER(format, avformat_close_input);
  ZQ_LAZY_MEMBER(format, av_find_input_format);
  ZQ_LAZY_MEMBER(format, av_find_best_stream);
  ZQ_LAZY_MEMBER(format, av_read_frame);
  ZQ_LAZY_MEMBER(format, av_seek_frame);
  ZQ_LAZY_MEMBER(format, av_stream_get_side_data);
  ZQ_LAZY_MEMBER(scale, sws_getCachedContext);
  ZQ_LAZY_MEMBER(scale, sws_scale);
  ZQ_LAZY_MEMBER(scale, sws_freeContext);
  std::array<const LazyLibrary*, 4> libs() const { return {&util, &codec, &format, &scale}; }
};
// Null when FFmpeg is missing: then no movie opens.
inline const FFmpeg* ffmpegLib() { return openTable<FFmpeg>(); }

}  // namespace platform::detail
