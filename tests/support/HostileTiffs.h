#pragma once
// Tiny TIFF files whose tags ask a reader for far more memory than their
// pictures need: a reader that sizes its buffers from the tags alone takes
// gigabytes for a few pixels.

#include <cstdint>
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

}  // namespace HostileTiffs
