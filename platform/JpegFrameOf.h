#pragma once
// The frame a libjpeg decoder read, for JpegScansHoldFrame; only libjpeg's
// users include it. Valid once jpeg_read_header has returned.

#include <cstdio>

#include <jpeglib.h>

#include "JpegLimits.h"

namespace Platform {

inline JpegFrame JpegFrameOf(const jpeg_decompress_struct& info) {
    JpegFrame frame;
    frame.width = info.image_width;
    frame.height = info.image_height;
    frame.arithmetic = info.arith_code != 0;
    for (int c = 0; c < info.num_components; ++c)
        frame.blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return frame;
}

}  // namespace Platform
