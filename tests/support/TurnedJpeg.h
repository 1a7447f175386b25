#pragma once
// Photos as a camera held sideways stores them, made at test time: a picture
// is turned by the test's own code (from the EXIF definition of each code,
// independent of the program's turning helper), encoded as a JPEG, and given
// a small EXIF APP1 segment whose first directory holds the Orientation tag.
// Decoding here ignores the tag, so a test sees the stored pixels when it wants.

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace TurnedJpeg {

using Bytes = std::vector<std::uint8_t>;

// Top row first, three bytes a pixel (R, G, B).
struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgb;

    const std::uint8_t* At(int x, int y) const { return rgb.data() + (std::size_t(y) * width + x) * 3; }
    std::uint8_t* At(int x, int y) { return rgb.data() + (std::size_t(y) * width + x) * 3; }
};

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stored pixels, whatever tag the file carries.
inline Picture Decode(const Bytes& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Picture p;
    p.width = static_cast<int>(info.output_width);
    p.height = static_cast<int>(info.output_height);
    p.rgb.resize(std::size_t(p.width) * p.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = p.At(0, static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return p;
}

// Quality 100 without chroma subsampling: the turned copies differ from the
// untouched picture by the codec's rounding only.
inline Bytes Encode(const Picture& p) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(p.width);
    info.image_height = static_cast<JDIMENSION>(p.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    for (int c = 0; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.At(0, static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Where the EXIF definition puts stored pixel (x, y) of a w x h picture when
// it is shown: codes 1-4 keep the sides (2 mirrors left-right, 3 turns by
// 180 degrees, 4 mirrors top-bottom); for 5-8 the stored rows become shown
// columns (5: row 0 is the left column, top down; 6: row 0 is the right
// column, top down; 7: row 0 the right column, bottom up; 8: row 0 the left
// column, bottom up).
inline void ShownPlace(int tag, int w, int h, int x, int y, int& sx, int& sy) {
    switch (tag) {
        case 2:
            sx = w - 1 - x, sy = y;
            break;
        case 3:
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case 4:
            sx = x, sy = h - 1 - y;
            break;
        case 5:
            sx = y, sy = x;
            break;
        case 6:
            sx = h - 1 - y, sy = x;
            break;
        case 7:
            sx = h - 1 - y, sy = w - 1 - x;
            break;
        case 8:
            sx = y, sy = w - 1 - x;
            break;
        default:
            sx = x, sy = y;
            break;
    }
}

// The stored picture whose showing under `tag` is `shown`.
inline Picture StoredFor(const Picture& shown, int tag) {
    Picture stored;
    const bool swaps = tag >= 5 && tag <= 8;
    stored.width = swaps ? shown.height : shown.width;
    stored.height = swaps ? shown.width : shown.height;
    stored.rgb.resize(shown.rgb.size());
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            int sx, sy;
            ShownPlace(tag, stored.width, stored.height, x, y, sx, sy);
            std::copy_n(shown.At(sx, sy), 3, stored.At(x, y));
        }
    return stored;
}

// An EXIF APP1 segment whose first directory holds Orientation (274) as one
// SHORT, and a second entry after it so the tag is not simply the last one.
inline Bytes ExifSegment(int tag, bool bigEndian) {
    Bytes tiff;
    auto u16 = [&](unsigned v) {
        if (bigEndian)
            tiff.insert(tiff.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else
            tiff.insert(tiff.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    auto u32 = [&](unsigned v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    tiff.insert(tiff.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'}
                                      : std::initializer_list<std::uint8_t>{'I', 'I'});
    u16(42);
    u32(8);
    u16(2);  // entries
    u16(274), u16(3), u32(1), u16(static_cast<unsigned>(tag)), u16(0);
    u16(296), u16(3), u32(1), u16(2), u16(0);  // resolution unit: inches
    u32(0);                                    // no further directory
    const std::uint8_t head[10] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    Bytes segment(sizeof head + tiff.size());
    std::copy_n(head, sizeof head, segment.begin());
    std::copy(tiff.begin(), tiff.end(), segment.begin() + sizeof head);
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    return segment;
}

// The JPEG with the segment put after its JFIF header (where cameras put it).
inline Bytes WithExif(const Bytes& jpeg, const Bytes& segment) {
    std::size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        at = 4 + (std::size_t(jpeg[4]) << 8 | jpeg[5]);
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

// What a camera writes for `shown` held as `tag` says.
inline Bytes TurnedPhoto(const Picture& shown, int tag, bool bigEndian = false) {
    return WithExif(Encode(StoredFor(shown, tag)), ExifSegment(tag, bigEndian));
}

// Four coloured quarters, so any turn or mirror shows: red top left, green
// top right, blue bottom left, yellow bottom right.
inline Picture Quarters(int w, int h) {
    static const std::uint8_t kColours[4][3] = {{220, 30, 20}, {20, 200, 40}, {20, 30, 220}, {230, 220, 20}};
    Picture p{w, h, Bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(kColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)], 3, p.At(x, y));
    return p;
}

// The largest difference of any sample of two pictures of one size; 256 when the sizes differ.
inline int MaxDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return worst;
}

}  // namespace TurnedJpeg
