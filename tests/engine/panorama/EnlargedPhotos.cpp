/*
 * Turns engine pictures into top-row-first R G B arrays, recodes them with the sRGB curve,
 * enlarges them with a separable Mitchell cubic, and writes them as JPEG. Enlarged runs in two
 * passes: MakeTaps gives each output position four source positions and weights per axis, rows are
 * widened into a double buffer, then columns are resampled into bytes. PhotoFiles points the
 * global g_pDibManager at its own manager while it lives and restores the previous one when
 * destroyed, so nested instances must end in reverse order of creation.
 */
#include "EnlargedPhotos.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "PanoramaFixtures.h"

namespace EnlargedPhotos {
namespace {

// The kernel is 0 from distance 2 on; at distance 0 it gives (6 - 2B) / 6, about 0.889, so each
// output still mixes its neighbours even at factor 1.
double Mitchell(double x) {
    x = std::fabs(x);
    constexpr double B = 1.0 / 3, C = 1.0 / 3;
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

// Per output position along one axis, the four source positions and weights.
struct Taps {
    std::vector<int> first;
    std::vector<double> weights;  // four per output position
};

Taps MakeTaps(int in, int out) {
    Taps t;
    const double scale = double(out) / in;
    for (int o = 0; o < out; ++o) {
        // Maps the output pixel's centre back into input coordinates, e.g. in 2, out 4, o 0: u =
        // 0.25 - 0.5 = -0.25, floor -1, so taps start at f = -2; out-of-range taps are clamped by
        // the caller.
        const double u = (o + 0.5) / scale - 0.5;
        const int f = int(std::floor(u)) - 1;
        t.first.push_back(f);
        double sum = 0;
        // Dividing by the sum makes the four weights add to 1, so a flat picture stays flat.
        for (int k = 0; k < 4; ++k)
            sum += Mitchell(u - (f + k));
        for (int k = 0; k < 4; ++k)
            t.weights.push_back(Mitchell(u - (f + k)) / sum);
    }
    return t;
}

}  // namespace

Rgb FromElement(PanoramaLib::IPanoElement* e) {
    Rgb p{e->GetWidth(), e->GetHeight(), {}};
    p.bytes.resize(std::size_t(p.width) * p.height * 3);
    // With fewer than three channels every output channel reads the pixel's one byte; otherwise k
    // is reversed so B G R becomes R G B, and rows are flipped since the buffer starts at the
    // bottom.
    const int channels = e->GetBpp() / 8;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = e->GetBits() + std::ptrdiff_t(p.height - 1 - y) * e->GetStride();
        for (int x = 0; x < p.width; ++x)
            for (int k = 0; k < 3; ++k)  // B, G, R in the engine's buffers
                p.At(x, y)[k] = row[x * channels + (channels >= 3 ? 2 - k : 0)];
    }
    return p;
}

Rgb Brightened(Rgb p) {
    static const std::array<std::uint8_t, 256> coding = [] {
        std::array<std::uint8_t, 256> table{};
        for (int v = 0; v < 256; ++v) {
            const double u = v / 255.0;
            // The sRGB encoding curve: linear below 0.0031308, a 1/2.4 power above.
            const double s = u <= 0.0031308 ? 12.92 * u : 1.055 * std::pow(u, 1.0 / 2.4) - 0.055;
            table[std::size_t(v)] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
        return table;
    }();
    // One table for every byte, so channel and row order do not matter.
    for (std::uint8_t& b : p.bytes)
        b = coding[b];
    return p;
}

Rgb Enlarged(const Rgb& in, int factor) {
    // The cubic smooths even at the same size; ImageMagick's -resize 100%
    // leaves the picture as it is.
    if (factor == 1)
        return in;
    const int w = in.width * factor, h = in.height * factor;
    const Taps across = MakeTaps(in.width, w), down = MakeTaps(in.height, h);
    // The horizontal pass keeps doubles so the picture is rounded only once, after the vertical
    // pass.
    std::vector<double> rows(std::size_t(w) * in.height * 3);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += across.weights[std::size_t(x) * 4 + k] *
                         in.At(std::clamp(across.first[std::size_t(x)] + k, 0, in.width - 1), y)[c];
                rows[(std::size_t(y) * w + x) * 3 + c] = s;
            }
    Rgb out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += down.weights[std::size_t(y) * 4 + k] *
                         rows[(std::size_t(std::clamp(down.first[std::size_t(y)] + k, 0, in.height - 1)) * w +
                               x) *
                                  3 +
                              c];
                // Negative cubic lobes can overshoot past 0 or 255 beside sharp edges, hence the
                // clamp.
                out.At(x, y)[c] = std::uint8_t(std::clamp(std::lround(s), 0L, 255L));
            }
    return out;
}

void WriteJpeg(const Rgb& p, const std::string& path, int quality) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // On failure ASSERT_NE returns from this function, so nothing is written.
    ASSERT_NE(f, nullptr) << path;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = JDIMENSION(p.width);
    info.image_height = JDIMENSION(p.height);
    info.input_components = 3;
    // The bytes must be R G B, top row first, as FromElement gives them.
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(p.At(0, int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

PhotoFiles::PhotoFiles() : previous_(g_pDibManager) {
    g_pDibManager = &manager_;
}

PhotoFiles::~PhotoFiles() {
    ReleaseElementVector(list);
    g_pDibManager = previous_;
}

// The element is kept in the list even when Load fails, so the list has one entry per path and the
// destructor releases every one.
bool PhotoFiles::Add(const std::string& path, bool unload) {
    PanoramaLib::IPanoElement* e = CreatePanoElement(0);
    const bool opened = e->Load(PanoramaFixtures::W(path));
    if (unload)
        e->Unload();
    list.push_back(e);
    return opened;
}

}  // namespace EnlargedPhotos
