#pragma once
// Tiny TIFF files whose tags ask a reader for far more memory than their
// pictures need: a reader that sizes its buffers from the tags alone takes
// gigabytes for a few pixels.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace HostileTiffs {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    std::uint16_t tag, type;  // type 3: 16 bits, 4: 32 bits
    std::uint32_t value;
};

// An uncompressed TIFF of one directory whose entries are given in tag
// order, with 16 bytes where the picture's data would be.
inline Bytes Tiny(const std::vector<Entry>& entries) {
    Bytes b = {'I', 'I', 42, 0, 24, 0, 0, 0};
    b.resize(24, 0);
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3)
            put(0, 2);
    }
    put(0, 4);  // no next directory
    return b;
}

// 162 bytes: a 16 x 16 RGB picture in one tile that claims to be
// 32,768 x 32,768 pixels (3 GB of samples).
inline Bytes HugeTile() {
    return Tiny({{256, 3, 16},
                 {257, 3, 16},
                 {258, 3, 8},
                 {259, 3, 1},
                 {262, 3, 2},
                 {277, 3, 3},
                 {284, 3, 1},
                 {322, 3, 32768},
                 {323, 3, 32768},
                 {324, 4, 8},
                 {325, 4, 16}});
}

// A square picture of side pixels and samples per pixel (3 or 4) in one
// tile, within the 2 GB a whole picture may take, but with 16 bytes of data.
inline Bytes OneHugeTile(std::uint16_t side, std::uint16_t samples) {
    std::vector<Entry> entries = {{256, 3, side}, {257, 3, side},    {258, 3, 8}, {259, 3, 1},
                                  {262, 3, 2},    {277, 3, samples}, {284, 3, 1}, {322, 3, side},
                                  {323, 3, side}, {324, 4, 8},       {325, 4, 16}};
    if (samples == 4)
        entries.push_back({338, 3, 2});  // the fourth is unassociated alpha
    return Tiny(entries);
}

// 188 bytes, found by the converters' fuzzer: 7 x 5 pixels of 32,257 samples
// each, LZW, a tile width of 1,793 and no tile length (67.7 GB for one tile).
inline Bytes ManySamples() {
    const std::string hex =
        "49492a0032000000800004a4a37a5172de018a09a724baf1c20615940ea9a5fb90122e299e13ac27383062563da818aea8"
        "080b000001030001000000070000000101030001000000050000000201030001000000080000000301030001000000050000"
        "000601030001000000010000001101040001000000080000001200030001000100010000001501030001000000017e000016"
        "010300010000009204000017010400010000002a00000042010300010000000107000000000000";
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// 139 bytes: a picture of side x side RGB pixels in one strip of 5 bytes (LZW's
// Clear, 0, End), under the given compression (5 LZW, 8 deflate, 0 none at all).
inline Bytes OneTinyStrip(std::uint32_t side, std::uint16_t compression) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint32_t entries[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 8}, {259, 3, compression},
                                        {262, 3, 2},    {273, 4, 134},  {277, 3, 3}, {278, 4, side},
                                        {279, 4, 5},    {284, 3, 1}};
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(std::size(entries)), 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(1, 4);
        put(e[2], 4);
    }
    put(0, 4);
    for (const std::uint8_t c : {0x80, 0x00, 0x20, 0x20, 0x00})
        b.push_back(c);
    return b;
}

// 162 bytes, found by fuzzing the picture readers: 26000 x 26000 RGB in tiles
// of 161 x 25749 pixels, compression 0, 16 bytes of data.
inline Bytes TilesOfNoCompression() {
    const std::string hex =
        "49492a0018000000000000000000000000000000000000000b00000103000100000090650000010103000100000090650000"
        "0201030001000000080000000301030001000000000000000601030001000000020000001501030001000000030000001c01"
        "030001000000010000004201030001000000a100000043010300010000009565000044010400010000000800000045010400"
        "010000001000000000000089";
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

}  // namespace HostileTiffs
