// The BMP, JPEG, PNG and TIFF converter modules on their own, driven through
// their entry points the way the library drives them: what they declare, what
// they write and read back, what the codec libraries make of their files and
// they of the libraries' files, and how they fail on damaged input.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "DamagedFiles.h"
#include "HostileJpegs.h"
#include "LibraryFiles.h"
#include "PluginHarness.h"
#include "TestData.h"

using PluginTest::MemoryStream;
using PluginTest::Picture;
using PluginTest::Plugin;
using PluginTest::ReadThrough;
using PluginTest::WriteThrough;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A picture of random content; paletted pictures get a random palette, grey
// ones the ramp the library hands to writers; bits past the row's last pixel stay 0.
Picture MakePicture(int colourType, int bits, int width, int height, unsigned seed) {
    // Fields are set before rows are sized, since BytesPerRow, SampleBits and SamplesPerPixel
    // below are read from the picture itself.
    Picture p;
    p.width = width;
    p.height = height;
    p.colourType = colourType;
    p.bits = bits;
    // Seeding with the caller's value makes each picture repeatable; rows draw from the generator
    // first and the palette after, so the same seed always gives the same rows.
    std::mt19937 random(seed);
    p.rows.resize(p.BytesPerRow() * static_cast<std::size_t>(height));
    for (auto& b : p.rows)
        b = static_cast<std::uint8_t>(random());
    // These are the bits a row really uses; a 37-pixel one-bit row uses 37, which leaves 37 % 8 =
    // 5 bits in its last byte.
    const std::size_t usedBits = static_cast<std::size_t>(width) * p.SampleBits() * p.SamplesPerPixel();
    // Only rows that end mid-byte are masked: with 5 bits used, 0xFF << 3 keeps the top five bits
    // (0xF8) and clears the three past the last pixel, so byte-for-byte comparisons are not thrown
    // off by random padding.
    if (usedBits % 8)
        for (int y = 0; y < height; ++y)
            p.Row(y)[p.BytesPerRow() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - usedBits % 8));
    // Only depths of 8 bits or fewer get a palette, stored as three planes of 256 entries; only
    // the first 1 << bits entries of each plane are filled.
    if (bits <= 8) {
        const int entries = 1 << bits;
        for (int i = 0; i < entries; ++i) {
            // Ramp value for entry i: with 4 bits there are 16 entries, so entry 1 is 255 / 15 =
            // 17 and entry 15 is 255; with 1 bit the two entries are 0 and 255.
            const auto grey = static_cast<std::uint8_t>(i * 255 / (entries - 1));
            for (int plane = 0; plane < 3; ++plane)
                p.palette[plane * 256 + i] =
                    colourType == ImExp::ColourColorPaletted ? static_cast<std::uint8_t>(random()) : grey;
        }
    }
    return p;
}

// Loads the converter afresh for each call and writes into memory; the bytes come back only when
// the write returned 0, otherwise an empty vector, and the code reaches the caller only when a
// pointer is given.
Bytes Encode(const std::string& converter, const Picture& p, int* code = nullptr) {
    Plugin plugin(converter);
    MemoryStream stream;
    const int result = WriteThrough(plugin, stream, p);
    if (code)
        *code = result;
    return result == 0 ? stream.Bytes() : Bytes();
}

// Reads the file from memory through a freshly loaded converter; imageIndex picks the page in a
// file that holds more than one, as the TIFF tests do.
PluginTest::ReadResult Decode(const std::string& converter, const Bytes& file, int imageIndex = 0) {
    Plugin plugin(converter);
    MemoryStream stream(file);
    return ReadThrough(plugin, stream, imageIndex);
}

// Peak signal-to-noise ratio over raw bytes, and a must not be longer than b. Identical bytes give
// 99 in place of infinity; the threshold of 35 used by the tests allows a mean squared error of
// about 65025 / 10^3.5 ≈ 20.6.
double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A smooth picture (JPEG's kind of content), red first.
Picture Gradient(int colourType, int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.colourType = colourType;
    // Colour gets three 8-bit samples, 24 bits in all; grey and paletted pictures get one 8-bit
    // sample.
    p.bits = colourType == ImExp::ColourRgb ? 24 : 8;
    p.rows.resize(p.BytesPerRow() * static_cast<std::size_t>(height));
    const int samples = p.SamplesPerPixel();
    // Values rise with x, with y and with the sample index: pixel (0, 0) of an RGB picture holds
    // 20, 40, 60, and at x = 48 of 97 the x term is 48 * 150 / 97 = 74.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s)
                p.Row(y)[x * samples + s] =
                    static_cast<std::uint8_t>(20 + x * 150 / width + y * 60 / height + s * 20);
    // An identity palette in all three planes, so a paletted reading of the gradient shows the
    // same levels as grey.
    for (int i = 0; i < 256; ++i)
        p.palette[i] = p.palette[256 + i] = p.palette[512 + i] = static_cast<std::uint8_t>(i);
    return p;
}

// The order matches the numbered entries expected in CONVERT.INI at the end of the declaration
// test.
const char* const kConverters[] = {"conv_bmp", "conv_jpeg", "conv_tiff", "conv_png"};

}  // namespace

TEST(ConverterPlugins, DeclareThemselvesAndAreListedBesideTheLibrary) {
    std::string patterns;
    for (const char* name : kConverters) {
        Plugin plugin(name);
        // Each Plugin loads its module by name; when loading fails, the dynamic loader's message
        // is printed with the failure.
        ASSERT_TRUE(plugin.Loaded()) << name << ": " << dlerror();
        const int version = PLUGIN_ENTRY(plugin, ConvGetVersion)();
        // The low 16 bits must be at least 0x300, and both bits of 0x30000 must be set, not just
        // one.
        EXPECT_GE(version & 0xFFFF, 0x300) << name;
        EXPECT_EQ(version & 0x30000, 0x30000) << name << " imports and exports";
        ConverterRecord record{};
        PLUGIN_ENTRY(plugin, ConvGetDllInfo)(&record, "CONVERT.INI");
        // All three bits of 0x13 must be set together.
        EXPECT_EQ(record.flags & 0x13, 0x13u) << name << ": read, write, content check";
        EXPECT_NE(record.subformatMask & 0x200, 0u) << name << " writes 24-bit colour";
        EXPECT_GT(std::strlen(record.name), 0u);
        EXPECT_GT(std::strlen(record.filterDescription), 0u);
        EXPECT_TRUE(PLUGIN_ENTRY(plugin, RDCheckFile) && PLUGIN_ENTRY(plugin, ConvGetErrorString)) << name;
        // A ';' after each converter's patterns lets the search below find an extension that ends
        // a list, the last list included.
        patterns += std::string(record.patterns) + ";";
    }
    for (const char* ext : {".bmp;", ".jpg;", ".tif;", ".png;"})
        EXPECT_NE(patterns.find(ext), std::string::npos) << ext;
    // The library frees its converter after every operation: that must unmap it.
    std::ifstream maps("/proc/self/maps");
    // Every Plugin above has been destroyed by now, so any line of the process's memory map that
    // still names a converter's path fails the test.
    for (std::string line; std::getline(maps, line);)
        for (const char* name : kConverters)
            EXPECT_EQ(line.find(PluginTest::ConverterPath(name)), std::string::npos) << line;

    // The settings file lies one directory above CONVERTER_DIR and must hold exactly this text,
    // numbered in the order of kConverters, with its trailing newline.
    std::ifstream ini(std::string(CONVERTER_DIR) + "/../CONVERT.INI");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_EQ(text.str(),
              "[Converters]\n0=converters/conv_bmp.so\n1=converters/conv_jpeg.so\n2=converters/conv_tiff.so\n"
              "3=converters/conv_png.so\n");
}

namespace {

// One lossless case: the converter, the colour type and depth written, and the colour type
// expected back.
struct RoundTrip {
    const char* converter;
    int colourType;
    int bits;
    int colourTypeBack;  // grey may come back as a ramp palette, a ramp palette as grey
};

// Lets gtest print a failing parameter as converter, colour type and depth instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const RoundTrip& c) {
    return os << c.converter << " colour type " << c.colourType << ", " << c.bits << " bits";
}

class ConverterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

}  // namespace

// Odd sizes, more rows than one band, every pixel back as written.
TEST_P(ConverterRoundTrip, GivesBackEveryPixel) {
    const RoundTrip c = GetParam();
    // Three sizes: an odd width with many rows, a single pixel, and a wide two-row strip; the seed
    // differs with size and depth.
    for (auto [width, height] : {std::pair{37, 71}, std::pair{1, 1}, std::pair{203, 2}}) {
        Picture p =
            MakePicture(c.colourType, c.bits, width, height, static_cast<unsigned>(width * 7 + c.bits));
        // Resolution is part of the round trip: 300 dots per inch for TIFF, 118 dots per
        // centimetre for BMP and PNG.
        p.unit = ImExp::UnitDotsPerInch;
        p.xResolution = p.yResolution = 300;
        if (std::string(c.converter) == "conv_bmp" || std::string(c.converter) == "conv_png") {
            p.unit = ImExp::UnitDotsPerCentimetre;  // what their write option asks for
            p.xResolution = p.yResolution = 118;
        }
        int code = 0;
        const Bytes file = Encode(c.converter, p, &code);
        ASSERT_EQ(code, 0) << width << "x" << height;
        const auto back = Decode(c.converter, file);
        ASSERT_EQ(back.code, 0) << width << "x" << height;
        const Picture& q = back.picture;
        EXPECT_EQ(q.width, width);
        EXPECT_EQ(q.height, height);
        // The colour type may change, as colourTypeBack allows, but the depth must not.
        EXPECT_EQ(q.colourType, c.colourTypeBack);
        EXPECT_EQ(q.bits, c.bits);
        // Rows compare byte for byte, padding bits included, which is why MakePicture clears them.
        EXPECT_EQ(q.rows, p.rows) << width << "x" << height;
        EXPECT_EQ(q.unit, p.unit);
        EXPECT_EQ(q.xResolution, p.xResolution);
        EXPECT_EQ(q.yResolution, p.yResolution);
        // Palettes are checked only when a paletted picture comes back, and only over the 1 <<
        // bits entries its depth can reach.
        if (c.colourTypeBack == ImExp::ColourColorPaletted) {
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_EQ(0, std::memcmp(q.palette + 256 * plane, p.palette + 256 * plane, 1u << c.bits));
        }
    }
}

// Colour types are given as numbers; the two conv_bmp cases that write type 0 expect type 2 back,
// and every other case expects the type it wrote.
INSTANTIATE_TEST_SUITE_P(Lossless, ConverterRoundTrip,
                         ::testing::Values(RoundTrip{"conv_bmp", 2, 1, 2}, RoundTrip{"conv_bmp", 2, 4, 2},
                                           RoundTrip{"conv_bmp", 2, 8, 2}, RoundTrip{"conv_bmp", 0, 8, 2},
                                           RoundTrip{"conv_bmp", 0, 1, 2}, RoundTrip{"conv_bmp", 3, 24, 3},
                                           RoundTrip{"conv_png", 0, 1, 0}, RoundTrip{"conv_png", 0, 4, 0},
                                           RoundTrip{"conv_png", 0, 8, 0}, RoundTrip{"conv_png", 0, 16, 0},
                                           RoundTrip{"conv_png", 2, 4, 2}, RoundTrip{"conv_png", 2, 8, 2},
                                           RoundTrip{"conv_png", 3, 24, 3}, RoundTrip{"conv_png", 3, 48, 3},
                                           RoundTrip{"conv_png", 4, 8, 4}, RoundTrip{"conv_png", 4, 16, 4},
                                           RoundTrip{"conv_png", 5, 24, 5}, RoundTrip{"conv_png", 5, 48, 5},
                                           RoundTrip{"conv_tiff", 0, 1, 0}, RoundTrip{"conv_tiff", 0, 4, 0},
                                           RoundTrip{"conv_tiff", 0, 8, 0}, RoundTrip{"conv_tiff", 0, 16, 0},
                                           RoundTrip{"conv_tiff", 2, 1, 2}, RoundTrip{"conv_tiff", 2, 4, 2},
                                           RoundTrip{"conv_tiff", 2, 8, 2}, RoundTrip{"conv_tiff", 3, 24, 3},
                                           RoundTrip{"conv_tiff", 3, 48, 3}, RoundTrip{"conv_tiff", 4, 8, 4},
                                           RoundTrip{"conv_tiff", 4, 16, 4}, RoundTrip{"conv_tiff", 5, 24, 5},
                                           RoundTrip{"conv_tiff", 5, 48, 5}));

// JPEG loses detail, so only closeness is checked for the pixels; 97 by 45 is a multiple of 8 on
// neither side, yet size, colour type and resolution must come back exact.
TEST(ConverterPlugins, JpegRoundTripIsClose) {
    for (int colourType : {ImExp::ColourGrayScale, ImExp::ColourRgb}) {
        Picture p = Gradient(colourType, 97, 45);
        p.unit = ImExp::UnitDotsPerInch;
        p.xResolution = p.yResolution = 240;
        int code = 0;
        const Bytes file = Encode("conv_jpeg", p, &code);
        ASSERT_EQ(code, 0);
        const auto back = Decode("conv_jpeg", file);
        ASSERT_EQ(back.code, 0);
        EXPECT_EQ(back.picture.colourType, colourType);
        EXPECT_EQ(back.picture.width, 97);
        EXPECT_EQ(back.picture.height, 45);
        EXPECT_EQ(back.picture.unit, ImExp::UnitDotsPerInch);
        EXPECT_EQ(back.picture.xResolution, 240);
        // The sizes are asserted equal first, since Psnr reads b at every index of a.
        ASSERT_EQ(back.picture.rows.size(), p.rows.size());
        EXPECT_GT(Psnr(back.picture.rows, p.rows), 35.0) << "colour type " << colourType;
    }
}

TEST(ConverterPlugins, RefuseOutputTheyCannotWrite) {
    // Each case pairs a converter with a colour type or depth it cannot write; every picture is 4
    // by 4 from seed 1.
    const std::pair<const char*, Picture> cases[] = {
        {"conv_bmp", MakePicture(ImExp::ColourRgb, 48, 4, 4, 1)},
        {"conv_bmp", MakePicture(ImExp::ColourRgbAlpha, 24, 4, 4, 1)},
        {"conv_jpeg", MakePicture(ImExp::ColourColorPaletted, 8, 4, 4, 1)},
        {"conv_jpeg", MakePicture(ImExp::ColourRgb, 48, 4, 4, 1)},
        {"conv_png", MakePicture(ImExp::ColourCmyk, 32, 4, 4, 1)},
        {"conv_tiff", MakePicture(ImExp::ColourLab, 24, 4, 4, 1)},
    };
    for (const auto& [converter, picture] : cases) {
        int code = 0;
        // The returned bytes are dropped; only the code is checked.
        Encode(converter, picture, &code);
        EXPECT_EQ(code, ImExp::ErrorUnsupportedSubformat)
            << converter << " colour type " << picture.colourType;
    }
}

// A panorama may be 65536 pixels on a side: JPEG's frame holds at most
// 65500, and a wider picture is refused as too big, before anything is
// written; the other formats take it.
TEST(ConverterPlugins, JpegRefusesSidesPastItsLimitAsTooBig) {
    // Sizes around the limit: 65500 wide is the largest JPEG takes, while one more pixel of width
    // or a height of 65536 is refused, and the other three formats take 65536 wide.
    const struct {
        const char* converter;
        int width, height, code;
    } cases[] = {{"conv_jpeg", 65500, 1, 0},
                 {"conv_jpeg", 65501, 1, ImExp::ErrorFileTooBig},
                 {"conv_jpeg", 1, 65536, ImExp::ErrorFileTooBig},
                 {"conv_png", 65536, 1, 0},
                 {"conv_tiff", 65536, 1, 0},
                 {"conv_bmp", 65536, 1, 0}};
    for (const auto& c : cases) {
        // Starting at -1 means a code the write never set shows up as a failure.
        int code = -1;
        const Bytes file = Encode(c.converter, Gradient(ImExp::ColourRgb, c.width, c.height), &code);
        EXPECT_EQ(code, c.code) << c.converter << " " << c.width << "x" << c.height;
        // Encode returns bytes only on success, so a refusal must leave nothing and a success must
        // leave a file that is not empty.
        EXPECT_EQ(file.empty(), c.code != 0) << c.converter;
    }
}

// A JPEG whose scans cannot hold the picture its frame claims is refused
// before the library takes the whole picture's coefficients, whatever its
// coding, and whatever padding lies outside its scans; a real one padded
// after its end is read.
TEST(ConverterPlugins, JpegFramesTheirScansCannotHoldAreRefused) {
    // A genuine progressive 512 by 384 file with 600000 zero bytes appended after its end; it must
    // still read with code 0.
    Bytes real = HostileJpegs::Progressive(512, 384, false);
    real.resize(real.size() + 600000, 0);
    const struct {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"arithmetic, claiming 18000", HostileJpegs::ArithmeticClaiming18000(), ImExp::ErrorUnexpectedEnd},
        {"padded segments, claiming 9200", HostileJpegs::PaddedClaiming9200(false),
         ImExp::ErrorUnexpectedEnd},
        {"padded after the end, claiming 9200", HostileJpegs::PaddedClaiming9200(true),
         ImExp::ErrorUnexpectedEnd},
        {"real, padded after the end", real, 0}};
    // Each hostile file must fail with the unexpected-end code instead of being decoded to the
    // size its frame claims.
    for (const auto& c : cases)
        EXPECT_EQ(Decode("conv_jpeg", c.file).code, c.code) << c.name;
}

// The libraries' own readers take what the converters write.
TEST(ConverterPlugins, WrittenFilesOpenInTheLibrariesReaders) {
    // One random 29 by 17 RGB picture is written by PNG and by TIFF and compared pixel by pixel.
    const Picture rgb = MakePicture(ImExp::ColourRgb, 24, 29, 17, 5);
    {
        const Bytes file = Encode("conv_png", rgb);
        int w = 0, h = 0;
        Bytes rgba;
        ASSERT_TRUE(LibraryFiles::PngDecodeRgba(file, w, h, rgba));
        ASSERT_EQ(w * h, 29 * 17);
        // Each decoded pixel is four bytes and each written one three, so pixel i is compared at 4
        // * i against 3 * i; this relies on the rows being packed with no padding between them.
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(0, std::memcmp(&rgba[4 * i], &rgb.rows[3 * i], 3)) << "pixel " << i;
    }
    {
        TestData::ScratchDir dir;
        const Bytes file = Encode("conv_tiff", rgb);
        // TiffDecodeRgba reads from a path, so the file is first written to the scratch directory.
        std::ofstream(dir / "x.tif", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        int w = 0, h = 0;
        Bytes rgba;
        ASSERT_TRUE(LibraryFiles::TiffDecodeRgba(dir / "x.tif", w, h, rgba));
        ASSERT_EQ(w * h, 29 * 17);
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(0, std::memcmp(&rgba[4 * i], &rgb.rows[3 * i], 3)) << "pixel " << i;
    }
    {
        // JPEG gets the smooth gradient and is judged by PSNR against it, as in its round trip.
        const Picture smooth = Gradient(ImExp::ColourRgb, 64, 48);
        const Bytes file = Encode("conv_jpeg", smooth);
        int w = 0, h = 0, components = 0;
        Bytes rows;
        ASSERT_TRUE(LibraryFiles::JpegDecode(file, w, h, components, rows));
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_EQ(components, 3);
        EXPECT_GT(Psnr(rows, smooth.rows), 35.0);
    }
    {
        // BMP: no library here; the layout is checked field by field.
        const Picture grey = MakePicture(ImExp::ColourColorPaletted, 8, 5, 3, 2);
        // The picture is 8-bit paletted despite its name, so the file carries a full 256-entry
        // palette.
        const Bytes file = Encode("conv_bmp", grey);
        const std::size_t stride = 8;  // 5 bytes padded to 4
        // The 14-byte file header, the 40-byte info header, 256 entries of 4 bytes and 3 rows of 8
        // make 14 + 40 + 1024 + 24 = 1102 bytes.
        ASSERT_EQ(file.size(), 14 + 40 + 256 * 4 + stride * 3);
        // Reads a little-endian 32-bit field at the given offset.
        auto u32 = [&](std::size_t at) {
            return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24;
        };
        // Offset 2 holds the file size, 10 the offset of the pixels, 18 the width and 22 the
        // height.
        EXPECT_EQ(u32(2), static_cast<int>(file.size()));
        EXPECT_EQ(u32(10), 14 + 40 + 1024);
        EXPECT_EQ(u32(18), 5);
        EXPECT_EQ(u32(22), 3);
        // Bottom row first, padding zero.
        EXPECT_EQ(0, std::memcmp(&file[u32(10)], grey.Row(2), 5));
        // Byte 5 of the first stored row is the first of its three padding bytes.
        EXPECT_EQ(file[u32(10) + 5], 0);
        // The last stored row, two strides in, is the picture's top row.
        EXPECT_EQ(0, std::memcmp(&file[u32(10) + 2 * stride], grey.Row(0), 5));
        // Entry 7 begins at 54 + 28, and its byte 2 is red, which is compared with plane 0 of the
        // palette.
        EXPECT_EQ(file[54 + 4 * 7 + 2], grey.palette[7]) << "entries blue, green, red, 0";
    }
}

// And the converters take the libraries' files, in the forms only a library makes.
TEST(ConverterPlugins, ReadPngFilesOfEveryKind) {
    using LibraryFiles::PngLayout;
    {
        // Two-bit grey comes one pixel to a byte, values 0 to 3.
        PngLayout layout{5, 2, PNG_COLOR_TYPE_GRAY, 2, false, {0x1B, 0xC0, 0xE4, 0x40}, {}, {}};
        // Rows of 5 pixels at 2 bits take 10 bits, so 2 bytes each; the picture read back keeps
        // depth 2 and exactly the bytes packed into the file.
        const auto r = Decode("conv_png", LibraryFiles::PngEncode(layout));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.bits, 2);
        EXPECT_EQ(r.picture.rows, (Bytes{0x1B, 0xC0, 0xE4, 0x40}));
    }
    {
        // A palette with transparency becomes colour with alpha.
        PngLayout layout{
            3,       1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2}, {10, 20, 30, 40, 50, 60, 70, 80, 90},
            {0, 128}};
        // Three entries, with transparency given for the first two only: entry 0 gets alpha 0,
        // entry 1 alpha 128 and entry 2 the opaque 255, and each pixel expands to red, green,
        // blue, alpha.
        const auto r = Decode("conv_png", LibraryFiles::PngEncode(layout));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.colourType, ImExp::ColourRgbAlpha);
        EXPECT_EQ(r.picture.rows, (Bytes{10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}));
    }
    {
        // Sixteen-bit samples arrive in host order.
        PngLayout layout{2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0x12, 0xAB, 0xFF, 0x01}, {}, {}};
        // The file stores 0x12, 0xAB most significant byte first; copying the row's first two
        // bytes into a uint16_t must give 0x12AB on this host.
        const auto r = Decode("conv_png", LibraryFiles::PngEncode(layout));
        ASSERT_EQ(r.code, 0);
        std::uint16_t values[2];
        std::memcpy(values, r.picture.rows.data(), 4);
        EXPECT_EQ(values[0], 0x12AB);
        EXPECT_EQ(values[1], 0xFF01);
    }
    {
        // Interlaced files come whole.
        const Picture p = MakePicture(ImExp::ColourRgb, 24, 19, 13, 9);
        // The fifth field asks for an interlaced file; the rows must come back identical to the
        // random ones encoded.
        PngLayout layout{19, 13, PNG_COLOR_TYPE_RGB, 8, true, p.rows, {}, {}};
        const auto r = Decode("conv_png", LibraryFiles::PngEncode(layout));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.rows, p.rows);
    }
}

// The converter is compared with the library's own decode of the same file, not with the source
// gradient, so it must match the library exactly for one and three components, baseline and
// progressive.
TEST(ConverterPlugins, ReadJpegFilesOfTheLibrary) {
    for (bool progressive : {false, true})
        for (int components : {1, 3}) {
            const Picture p = Gradient(components == 3 ? ImExp::ColourRgb : ImExp::ColourGrayScale, 50, 39);
            const Bytes file = LibraryFiles::JpegEncode(50, 39, components, p.rows, 85, progressive);
            int w = 0, h = 0, c = 0;
            Bytes expected;
            ASSERT_TRUE(LibraryFiles::JpegDecode(file, w, h, c, expected));
            const auto r = Decode("conv_jpeg", file);
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.picture.rows, expected) << "the library's own decode, progressive " << progressive;
        }
    // A four-component JPEG, every sample 100, is made by the library but refused by the converter
    // as a subformat it does not take.
    const Bytes cmyk = LibraryFiles::JpegEncode(8, 8, 4, Bytes(8 * 8 * 4, 100), 85, false);
    EXPECT_EQ(Decode("conv_jpeg", cmyk).code, ImExp::ErrorUnsupportedSubformat);
}

TEST(ConverterPlugins, ReadTiffFilesOfEveryKind) {
    using LibraryFiles::TiffPage;
    TestData::ScratchDir dir;
    const std::string path = dir / "x.tif";
    // Writes the pages to the one scratch path, reads the file back as bytes and decodes the given
    // page; each call overwrites the previous file.
    auto read = [&](const std::vector<TiffPage>& pages, int index = 0) {
        EXPECT_TRUE(LibraryFiles::TiffWrite(path, pages));
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Decode("conv_tiff", file, index);
    };
    const Picture rgb = MakePicture(ImExp::ColourRgb, 24, 21, 18, 3);
    // All four combinations of planar and tiled layout, compressed with LZW, must give back the
    // same interleaved rows.
    for (bool planar : {false, true})
        for (bool tiled : {false, true}) {
            TiffPage page{21, 18, 3, 8, PHOTOMETRIC_RGB, planar, tiled, false, COMPRESSION_LZW, {}, rgb.rows};
            const auto r = read({page});
            ASSERT_EQ(r.code, 0) << "planar " << planar << " tiled " << tiled;
            EXPECT_EQ(r.picture.rows, rgb.rows) << "planar " << planar << " tiled " << tiled;
        }
    {
        // One-bit white-is-zero: the flag goes to the library, which turns it round.
        TiffPage page{
            9, 1, 1, 1, PHOTOMETRIC_MINISWHITE, false, false, false, COMPRESSION_PACKBITS, {}, {0xA5, 0x80}};
        // Nine 1-bit pixels fill 2 bytes; the bytes come back unchanged with inverted set to 1,
        // which leaves the flip to whoever reads the picture.
        const auto r = read({page});
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.inverted, 1);
        EXPECT_EQ(r.picture.rows, (Bytes{0xA5, 0x80}));
    }
    {
        // Eight-bit white-is-zero comes turned round already.
        TiffPage page{
            3, 1, 1, 8, PHOTOMETRIC_MINISWHITE, false, false, false, COMPRESSION_NONE, {}, {0, 100, 255}};
        // Each value comes back as 255 minus itself: 0, 100 and 255 become 255, 155 and 0, and
        // inverted stays 0.
        const auto r = read({page});
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.inverted, 0);
        EXPECT_EQ(r.picture.rows, (Bytes{255, 155, 0}));
    }
    {
        TiffPage page{4,  1,           1, 4, PHOTOMETRIC_PALETTE, false, false, false, COMPRESSION_NONE,
                      {}, {0x01, 0xF2}};
        // The colour map is 3 planes of 16 entries of 16 bits: red i * 4096, green 0, blue 0xFFFF.
        page.colourMap.assign(48, 0);
        for (int i = 0; i < 16; ++i)
            page.colourMap[i] = static_cast<std::uint16_t>(i * 4096), page.colourMap[32 + i] = 0xFFFF;
        const auto r = read({page});
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.colourType, ImExp::ColourColorPaletted);
        // The 8-bit palette takes the high byte of each 16-bit entry: red entry 15 is 15 * 4096 =
        // 0xF000, which gives 0xF0, and blue 0xFFFF gives 0xFF.
        EXPECT_EQ(r.picture.palette[15], 0xF0);
        EXPECT_EQ(r.picture.palette[512 + 3], 0xFF);
        // The four 4-bit pixels stay packed as the two bytes written.
        EXPECT_EQ(r.picture.rows, (Bytes{0x01, 0xF2}));
    }
    {
        const Picture rgba = MakePicture(ImExp::ColourRgbAlpha, 24, 7, 6, 4);
        const Picture grey16 = MakePicture(ImExp::ColourGrayScale, 16, 5, 4, 8);
        // The first page has four 8-bit samples, with the eighth field set, and Deflate
        // compression; the second page is 16-bit grey with LZW.
        TiffPage first{7,  6,        4, 8, PHOTOMETRIC_RGB, false, false, true, COMPRESSION_ADOBE_DEFLATE,
                       {}, rgba.rows};
        TiffPage second{5,  4,          1, 16, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_LZW,
                        {}, grey16.rows};
        auto r = read({first, second}, 0);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.colourType, ImExp::ColourRgbAlpha);
        EXPECT_EQ(r.picture.rows, rgba.rows);
        // Index 1 selects the second page of the same file.
        r = read({first, second}, 1);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.bits, 16);
        EXPECT_EQ(r.picture.rows, grey16.rows);

        // The file at path still holds both pages from the last call to read.
        Plugin plugin("conv_tiff");
        std::ifstream in(path, std::ios::binary);
        MemoryStream stream(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        // chooses starts at 1, so the call must actually clear it to pass.
        int count = 0, chooses = 1;
        EXPECT_EQ(PLUGIN_ENTRY(plugin, RDGetImageCount)(&stream, "CONVERT.INI", &count, &chooses), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(chooses, 0);
        CONVIMAGEINFO info{};
        // The info for page 1 must report that page's compression, width and depth, along with the
        // number of pages in the file.
        EXPECT_EQ(PLUGIN_ENTRY(plugin, RDGetImageInfo)(&stream, 1, "CONVERT.INI", &info), 0);
        EXPECT_STREQ(info.formatName, "TIFF");
        EXPECT_STREQ(info.compression, "LZW");
        EXPECT_EQ(info.imageCount, 2);
        EXPECT_EQ(info.width, 5u);
        EXPECT_EQ(info.bitsPerPixel, 16);
    }
}

TEST(ConverterPlugins, ReadBmpFilesOfEveryLayout) {
    // Hand-made files: header, optional masks and palette, rows padded to 4 bytes.
    auto bmp = [](int width, int height, int bits, std::uint32_t compression, const Bytes& extra,
                  const Bytes& pixels, std::uint32_t used = 0) {
        // 54 zero bytes: a 14-byte file header followed by a 40-byte info header.
        Bytes f(54, 0);
        // Writes a 32-bit value little-endian at the given offset.
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        f[0] = 'B', f[1] = 'M';
        // The pixels begin right after the header and any extra bytes, masks or palette, that
        // follow it.
        put(10, static_cast<std::uint32_t>(54 + extra.size()));
        put(14, 40);
        put(18, static_cast<std::uint32_t>(width));
        put(22, static_cast<std::uint32_t>(height));
        // Offset 26 is the plane count and 28 the depth; 30 holds the compression and 46 the
        // number of palette entries used, 0 by default.
        f[26] = 1, f[28] = static_cast<std::uint8_t>(bits);
        put(30, compression);
        put(46, used);
        f.insert(f.end(), extra.begin(), extra.end());
        f.insert(f.end(), pixels.begin(), pixels.end());
        // The file size is written last, once the extra bytes and the pixels are appended.
        put(2, static_cast<std::uint32_t>(f.size()));
        return f;
    };
    {
        // Top-down 24-bit: rows in file order.
        const auto r = Decode("conv_bmp", bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.rows, (Bytes{3, 2, 1, 6, 5, 4}));
    }
    {
        // 32 bits, the fourth byte dropped; bottom-up.
        const auto r = Decode("conv_bmp", bmp(2, 1, 32, 0, {}, {1, 2, 3, 9, 4, 5, 6, 9}));
        ASSERT_EQ(r.code, 0);
        // Two 4-byte pixels with 9 in the fourth byte read as plain RGB, with that byte gone.
        EXPECT_EQ(r.picture.colourType, ImExp::ColourRgb);
        EXPECT_EQ(r.picture.rows, (Bytes{3, 2, 1, 6, 5, 4}));
    }
    {
        // 16 bits 5-6-5 through bit fields: white and pure red.
        const Bytes masks{0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
        // The masks, stored little-endian, are red 0xF800, green 0x07E0 and blue 0x001F; pixel
        // 0xFFFF is white and 0xF800 pure red, each field widened so that its all-ones value
        // becomes 255.
        const auto r = Decode("conv_bmp", bmp(2, 1, 16, 3, masks, {0xFF, 0xFF, 0x00, 0xF8}));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.rows, (Bytes{255, 255, 255, 255, 0, 0}));
    }
    {
        // 32 bits whose red mask covers the whole pixel: its top byte is red.
        const Bytes masks{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
        // Pixel 0x44332211 with red mask 0xFFFFFFFF: red takes the top byte, 0x44, while green and
        // blue have empty masks and read 0.
        const auto r = Decode("conv_bmp", bmp(1, 1, 32, 3, masks, {0x11, 0x22, 0x33, 0x44}));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.rows, (Bytes{0x44, 0, 0}));
    }
    {
        // Eight bits with three palette entries.
        const Bytes palette{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
        // Entries are in blue, green, red, 0 order, so entry 0 is red, 1 green and 2 blue, with 3
        // given as the count used; the row is 3 bytes plus 1 of padding.
        const auto r = Decode("conv_bmp", bmp(3, 1, 8, 0, palette, {2, 1, 0, 0}, 3));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.picture.rows, (Bytes{2, 1, 0}));
        EXPECT_EQ(r.picture.palette[0], 255);
        // The blue plane starts at 512, so this is entry 2's blue.
        EXPECT_EQ(r.picture.palette[512 + 2], 255);
    }
    // A palette larger than the depth allows, a pixel offset past the end, run-length data.
    EXPECT_EQ(Decode("conv_bmp", bmp(1, 1, 8, 0, Bytes(1024, 0), {0, 0, 0, 0}, 300)).code,
              ImExp::ErrorInvalidFile);
    // This file is 58 bytes long, so pointing the pixels at offset 200 puts them past its end.
    Bytes pastEnd = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    pastEnd[10] = 200;
    EXPECT_EQ(Decode("conv_bmp", pastEnd).code, ImExp::ErrorInvalidFile);
    // Compression 1, the BMP format's 8-bit run-length coding, is not taken.
    EXPECT_EQ(Decode("conv_bmp", bmp(2, 1, 8, 1, Bytes(1024, 0), {0, 0})).code,
              ImExp::ErrorUnsupportedSubformat);
}

namespace {

// A good file of each format, made by the converter itself, for the damage corpus.
Bytes GoodFile(const std::string& converter) {
    // JPEG gets the gradient and the others random RGB from seed 11, all 120 by 90.
    const Picture p = converter == "conv_jpeg" ? Gradient(ImExp::ColourRgb, 120, 90)
                                               : MakePicture(ImExp::ColourRgb, 24, 120, 90, 11);
    return Encode(converter, p);
}

struct Damage {
    const char* name;
    const char* converter;
    // Builds the damaged file from its own copy of the good one.
    Bytes (*make)(Bytes good);
    int code;
};

std::ostream& operator<<(std::ostream& os, const Damage& d) {
    return os << d.converter << ": " << d.name;
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

}  // namespace

// Every damaged file fails with its code, never a crash or a success of grey.
TEST_P(DamagedFile, FailsWithItsCode) {
    const Damage d = GetParam();
    const Bytes good = GoodFile(d.converter);
    ASSERT_FALSE(good.empty());
    // The good file must decode first, so a failure below comes from the damage alone.
    ASSERT_EQ(Decode(d.converter, good).code, 0);
    const auto r = Decode(d.converter, d.make(good));
    EXPECT_EQ(r.code, d.code);
}

// Fourteen cases across the four converters: a cut file gives the unexpected-end code, broken
// compressed data the decompressor code, and impossible header or directory values the
// invalid-file code.
INSTANTIATE_TEST_SUITE_P(
    Corpus, DamagedFile,
    ::testing::Values(
        Damage{"cut in half", "conv_bmp", DamagedFiles::CutInHalf, ImExp::ErrorUnexpectedEnd},
        Damage{"cut in header", "conv_bmp", DamagedFiles::CutInHeader, ImExp::ErrorUnexpectedEnd},
        Damage{"palette over 256", "conv_bmp", DamagedFiles::BmpHugePalette, ImExp::ErrorInvalidFile},
        Damage{"huge width", "conv_bmp", DamagedFiles::BmpHugeWidth, ImExp::ErrorInvalidFile},
        Damage{"cut in half", "conv_jpeg", DamagedFiles::CutInHalf, ImExp::ErrorUnexpectedEnd},
        Damage{"cut in header", "conv_jpeg", DamagedFiles::CutInHeader, ImExp::ErrorUnexpectedEnd},
        Damage{"marker in scan", "conv_jpeg", DamagedFiles::JpegMarkerInScan, ImExp::ErrorDecompressor},
        Damage{"cut in half", "conv_png", DamagedFiles::CutInHalf, ImExp::ErrorUnexpectedEnd},
        Damage{"cut in header", "conv_png", DamagedFiles::CutInHeader, ImExp::ErrorUnexpectedEnd},
        Damage{"garbage in data", "conv_png", DamagedFiles::PngGarbageInData, ImExp::ErrorDecompressor},
        Damage{"huge width", "conv_png", DamagedFiles::PngHugeWidth, ImExp::ErrorInvalidFile},
        Damage{"cut in half", "conv_tiff", DamagedFiles::CutInHalf, ImExp::ErrorUnexpectedEnd},
        Damage{"garbage in strip", "conv_tiff", DamagedFiles::TiffGarbageInStrip, ImExp::ErrorDecompressor},
        Damage{"empty directory", "conv_tiff", DamagedFiles::TiffEmptyDirectory, ImExp::ErrorInvalidFile}));

TEST(ConverterPlugins, ContentCheckTakesOnlyItsOwnFormat) {
    // The good file of each converter, keyed by the converter's name, joined below by 500 bytes of
    // noise and an empty file.
    std::map<std::string, Bytes> files;
    for (const char* name : kConverters)
        files[name] = GoodFile(name);
    std::mt19937 random(3);
    Bytes noise(500);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    files["noise"] = noise;
    files["empty"] = {};
    for (const char* name : kConverters) {
        Plugin plugin(name);
        // Each converter checks every file and must take only its own, never the noise, the empty
        // file or another format.
        for (const auto& [kind, bytes] : files) {
            MemoryStream stream(bytes);
            stream.Seek(3, 0, nullptr);  // wherever the previous check left it
            EXPECT_EQ(PLUGIN_ENTRY(plugin, RDCheckFile)(&stream, "CONVERT.INI") != 0, kind == name)
                << name << " on " << kind;
        }
    }
}

// A full disk at any point of a write is code 13 from the entry point, and
// whatever the codec library was doing ends there.
TEST(ConverterPlugins, FullDiskAtAnyPointIsReported) {
    // A 300 by 200 RGB picture per converter; its full size is measured first by a write with no
    // limit.
    for (const char* name : kConverters) {
        const Picture p = MakePicture(ImExp::ColourRgb, 24, 300, 200, 6);
        const std::size_t size = Encode(name, p).size();
        ASSERT_GT(size, 0u);
        // Every capacity falls short of the full file, from nothing at all to one byte short, so
        // each write must fail.
        for (std::size_t capacity : {std::size_t{0}, std::size_t{10}, size / 3, size - 1}) {
            Plugin plugin(name);
            MemoryStream stream;
            stream.capacity = capacity;
            EXPECT_EQ(WriteThrough(plugin, stream, p), ImExp::ErrorDiskFull) << name << " at " << capacity;
        }
    }
}

// Stopped at any band, every writer lets go of its state in WRCleanUp (the
// sanitizer build finds what would leak).
TEST(ConverterPlugins, WritersCleanUpAfterAStopAtAnyBand) {
    for (const char* name : kConverters) {
        // 300 rows of 40 pixels, so the write spans several bands.
        const Picture p = MakePicture(ImExp::ColourRgb, 24, 40, 300, 6);
        for (int band = 0; band < 4; ++band) {
            Plugin plugin(name);
            MemoryStream stream;
            // The braced value is the band to stop at; the stop must surface as -1, and whatever
            // the writer held must be freed by its clean-up.
            EXPECT_EQ(WriteThrough(plugin, stream, p, {band}), -1) << name;
        }
    }
}

// A height the file cannot hold is refused with the header, before anyone
// makes room for the rows; the file as written reads.
TEST(ConverterPlugins, BmpRowsBeyondTheFileAreRefusedWithTheHeader) {
    const Bytes good = GoodFile("conv_bmp");
    // The height field at offset 22 must lie inside the file.
    ASSERT_GT(good.size(), 26u);
    struct Case {
        const char* name;
        std::int32_t height;  // 0: as written
        int code;
    } cases[] = {{"as written", 0, 0},
                 {"bottom-up, a million rows", 1 << 20, ImExp::ErrorUnexpectedEnd},
                 {"top-down, a million rows", -(1 << 20), ImExp::ErrorUnexpectedEnd}};
    for (const Case& c : cases) {
        Bytes file = good;
        // Writes the height little-endian; the cast to uint32_t carries a negative top-down height
        // as its two's-complement bytes, so -(1 << 20) is written as 0xFFF00000.
        if (c.height)
            for (int i = 0; i < 4; ++i)
                file[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.height) >> (8 * i));
        Plugin plugin("conv_bmp");
        MemoryStream stream(file);
        // The context is set up by hand: the stream, the settings path, its palette pointing at
        // its own buffer, and one image.
        ConverterContext ctx{};
        ctx.stream = &stream;
        ctx.settingsPath = "CONVERT.INI";
        ctx.palette = ctx.paletteData;
        ctx.imageCount = 1;
        // The header read alone, with no rows requested, must refuse a million rows that the file
        // cannot hold.
        EXPECT_EQ(PLUGIN_ENTRY(plugin, RDReadHeader)(&ctx, nullptr, 0), c.code) << c.name;
        // Clean-up must succeed whether or not the header was refused.
        EXPECT_EQ(PLUGIN_ENTRY(plugin, RDCleanUp)(&ctx), 0);
    }
}

TEST(ConverterPlugins, BandsOutOfOrderAreRefused) {
    for (const char* name : kConverters) {
        Plugin plugin(name);
        MemoryStream stream(GoodFile(name));
        ConverterContext ctx{};
        ctx.stream = &stream;
        ctx.settingsPath = "CONVERT.INI";
        ctx.palette = ctx.paletteData;
        ctx.imageCount = 1;
        ASSERT_EQ(PLUGIN_ENTRY(plugin, RDReadHeader)(&ctx, nullptr, 0), 0);
        // The access mode and one row per band are set before setup reads them; setup then
        // supplies the row size and row order used below.
        ctx.accessModeInForce = 1;
        ctx.rowsPerBand = 1;
        ASSERT_EQ(PLUGIN_ENTRY(plugin, RDSetupReading)(&ctx), 0);
        // Room for four rows, more than any band requested below.
        std::vector<std::uint8_t> band(ctx.bytesPerPlaneRow * 4);
        ctx.rowsInBand = 1;
        // A band that starts five rows past the last row must be refused.
        ctx.bandStartRow = static_cast<std::int32_t>(ctx.height) + 5;
        EXPECT_NE(PLUGIN_ENTRY(plugin, RDReadBand)(&ctx, band.data()), 0) << name << " below the image";
        // The start row is 3 when rowOrder is 2 and 0 otherwise, with no rows in the band: an
        // empty band must be refused too.
        ctx.bandStartRow = ctx.rowOrder == 2 ? 3 : 0;
        ctx.rowsInBand = 0;
        EXPECT_NE(PLUGIN_ENTRY(plugin, RDReadBand)(&ctx, band.data()), 0) << name << " empty band";
        EXPECT_EQ(PLUGIN_ENTRY(plugin, RDCleanUp)(&ctx), 0);
    }
}

TEST(ConverterPlugins, LibraryMessagesReachTheErrorString) {
    // Loaded before Decode and held past it, so the query below goes to the same converter that
    // reported the failure.
    Plugin plugin("conv_png");
    const auto r = Decode("conv_png", DamagedFiles::PngGarbageInData(GoodFile("conv_png")));
    ASSERT_EQ(r.code, ImExp::ErrorDecompressor);
    // The code of the library's own words; the message of the failure above.
    char text[260] = {};
    // Code 16 asks for the library's own message; the file name and settings path go in, and the
    // text buffer is filled.
    PLUGIN_ENTRY(plugin, ConvGetErrorString)(16, "x.png", "CONVERT.INI", text);
    // An rfind from position 0 is a starts-with test: the text must open with the prefix naming
    // the file, and must carry more after it.
    EXPECT_EQ(std::string(text).rfind("PNG error in x.png: ", 0), 0u) << text;
    EXPECT_GT(std::strlen(text), std::strlen("PNG error in x.png: ")) << text;
}
