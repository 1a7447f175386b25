#pragma once
// Small JPEG files whose frames claim far larger pictures than their scans
// hold: a reader that trusts the frame takes gigabytes (a progressive file's
// coefficients, then the picture) for a few kilobytes of data.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace HostileJpegs {

using Bytes = std::vector<std::uint8_t>;

// A progressive picture of width x height, a gradient with noise as a photo
// has, in full-resolution colour; coded arithmetically or by Huffman.
inline Bytes Progressive(int width, int height, bool arithmetic) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    for (int c = 0; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    std::uint32_t noise = 12345;
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1103515245u + 12345u;
                row[static_cast<std::size_t>(x) * 3 + c] =
                    static_cast<JSAMPLE>((x * (c + 1) + y * (3 - c)) / 4 % 200 + (noise >> 27));
            }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes bytes(data, data + size);
    jpeg_destroy_compress(&info);
    std::free(data);
    return bytes;
}

// The frame header made to claim side x side pixels.
inline Bytes Claiming(Bytes bytes, std::uint16_t side) {
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xCF && bytes[i + 1] != 0xC4 &&
            bytes[i + 1] != 0xC8 && bytes[i + 1] != 0xCC) {
            bytes[i + 5] = bytes[i + 7] = static_cast<std::uint8_t>(side >> 8);
            bytes[i + 6] = bytes[i + 8] = static_cast<std::uint8_t>(side);
            break;
        }
    return bytes;
}

// The arithmetic-coded picture of 512 x 384 claiming 18000 x 18000: its
// coefficients alone would take 1.9 GB, and arithmetic coding's decoder goes
// on with zeros where the data ends.
inline Bytes ArithmeticClaiming18000() {
    return Claiming(Progressive(512, 384, true), 18000);
}

// A Huffman-coded picture of 512 x 384 claiming 9200 x 9200 (508 MB of
// coefficients), with more than a byte for every eight of its blocks added in
// APPn and COM segments after the start marker, or after the end marker: the
// file is long enough for the picture, its scans are not.
inline Bytes PaddedClaiming9200(bool afterTheEnd) {
    Bytes bytes = Claiming(Progressive(512, 384, false), 9200);
    constexpr std::size_t kSegment = 60000, kSegments = 9;
    if (afterTheEnd) {
        bytes.resize(bytes.size() + kSegment * kSegments, 0);
        return bytes;
    }
    Bytes padding;
    for (std::size_t s = 0; s < kSegments; ++s) {
        const std::uint16_t length = kSegment + 2;
        const std::uint8_t marker = s % 2 ? 0xFE : 0xEF;  // COM, APP15
        padding.insert(padding.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)});
        padding.resize(padding.size() + kSegment, 0x20);
    }
    bytes.insert(bytes.begin() + 2, padding.begin(), padding.end());
    return bytes;
}

}  // namespace HostileJpegs
