/*
 * Exercises the image file layer: choosing a format by extension, encoding 8- and 24-bit pictures
 * to BMP, JPEG, PNG and TIFF, decoding 24-bit colour into an IRgbSink, and replacing a target file
 * through a temporary and a rename. Fixtures are written and read back with libpng, libjpeg and
 * libtiff directly (BMP by hand), so encoder and decoder are each judged against the libraries
 * rather than against each other. Replacement array operators record the largest new[] request,
 * letting a test show that a refused header never asked for picture memory. Sink counts Allocate
 * calls, so refusals can be shown to come before the sink is touched. Save tests list the scratch
 * folder with Entries to prove that failures leave the old target byte for byte and no stray file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "AvailableMemory.h"
#include "HostileJpegs.h"
#include "HostileTiffs.h"
#include "ImageFile.h"
#include "JpegLimits.h"
#include "SyncProbe.h"
#include "TestData.h"

using Platform::DecodeRgb24;
using Platform::EncodeImage;
using Platform::FormatFromExtension;
using Platform::ImageFileFormat;
using Platform::ImageFileStatus;
using Platform::ImageView;
using Bytes = std::vector<std::uint8_t>;

// The codec takes its pixel memory with new[]; these replacements note the largest
// request so a test can tell that a refused header asked for nothing.
static std::size_t g_largestArray = 0;
// Zero-size requests become 1 byte so a distinct non-null pointer comes back, and failure throws
// bad_alloc like the standard form.
void* operator new[](std::size_t size) {
    g_largestArray = std::max(g_largestArray, size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Same bookkeeping as above, but failure returns null instead of throwing.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    g_largestArray = std::max(g_largestArray, size);
    return std::malloc(size ? size : 1);
}
// Every array delete form releases with free, pairing with the malloc in the new[] replacements.
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

// A missing or unreadable file yields an empty vector, since the stream then produces no
// characters.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so a shorter file fully replaces a longer one written earlier at the same path.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names are sorted so comparisons do not depend on directory order; hidden dot-files are listed
// too, which is how the save tests catch a leftover temporary.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Records what the decoder hands over; rows top-down, B, G, R.
class Sink : public Platform::IRgbSink {
public:
    // Counts every call, a refused one included, so tests can tell whether the decoder reached the
    // sink at all; with failAllocate set it returns false before touching the buffer, and the
    // tests expect the decoder to report that as OutOfMemory.
    bool Allocate(int width, int height) override {
        ++allocations;
        if (failAllocate)
            return false;
        this->width = width;
        this->height = height;
        // Three bytes a pixel with no row padding; e.g. 37 x 23 gives 2553 bytes, all zero until
        // the decoder writes them.
        pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
        return true;
    }
    // Row y starts y * width * 3 bytes in, top row first; the decoder writes B, G, R into it.
    std::uint8_t* RowBgr(int y) override { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
    const std::uint8_t* Pixel(int x, int y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }

    bool failAllocate = false;
    int allocations = 0;
    int width = 0;
    int height = 0;
    Bytes pixels;
};

// An engine-style picture: rows bottom-up, padded to 4 bytes; the padding holds junk so
// a writer that copies it shows up.
struct Image {
    // stride rounds depth * w bits up to a multiple of 32: for 37 pixels at 24 bpp, (888 + 31) /
    // 32 * 4 = 112 bytes, one past the 111 used; at 8 bpp it is 40 bytes for 37 used. Every byte
    // starts at 0xA5, so padding keeps that value.
    Image(int w, int h, int depth)
        : width(w),
          height(h),
          bpp(depth),
          stride(static_cast<std::size_t>((depth * w + 31) / 32 * 4)),
          bits(stride * h, 0xA5) {}
    // Row 0 is the picture's top but is stored last, hence index height - 1 - y; with height 23,
    // row 0 sits at 22 * stride.
    std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(height - 1 - y) * stride; }
    const std::uint8_t* Row(int y) const {
        return bits.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    }
    // The view points into bits, so the Image must outlive any ImageView taken from it.
    ImageView View() const { return ImageView{bits.data(), width, height, bpp, stride}; }
    // 1 for 8 bpp and 3 for 24 bpp; other depths are not built here.
    int Channels() const { return bpp / 8; }

    int width, height, bpp;
    std::size_t stride;
    Bytes bits;
};

// Different multipliers for x, y and channel plus an x * y term, wrapped modulo 256 by the cast,
// so swapping x with y or one channel with another gives different bytes.
std::uint8_t PatternByte(int x, int y, int c) {
    return static_cast<std::uint8_t>(x * 37 + y * 101 + c * 59 + x * y);
}

// Sharp, asymmetric content: any flip, shift or channel swap changes it.
Image Pattern(int w, int h, int bpp) {
    Image image(w, h, bpp);
    // Written through Row, so storage is bottom-up and the padding bytes keep their fill value.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < image.Channels(); ++c)
                image.Row(y)[x * image.Channels() + c] = PatternByte(x, y, c);
    return image;
}

// Photo-like gradients for the lossy format.
Image Smooth(int w, int h, int bpp) {
    Image image(w, h, bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Horizontal, vertical and diagonal ramps from 0 to 255; e.g. with w = 256, x = 255
            // gives 255. Grey pictures take the mean of the first two. w and h must be at least 2
            // for the divisions.
            const int v[3] = {x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2)};
            for (int c = 0; c < image.Channels(); ++c)
                image.Row(y)[x * image.Channels() + c] =
                    static_cast<std::uint8_t>(bpp == 8 ? (v[0] + v[1]) / 2 : v[c]);
        }
    return image;
}

// Mean absolute difference between decoded B, G, R rows and a 24-bit image.
double MeanError(const Sink& sink, const Image& image) {
    // Expects the sink to be at least the image's size; the result is the average absolute
    // difference over all width * height * 3 samples, which the lossy tests hold to 4 or less.
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * 3; ++x)
            sum += std::abs(sink.pixels[y * image.width * 3 + x] - image.Row(y)[x]);
    return sum / (image.width * image.height * 3.0);
}

// Compares only the width * 3 pixel bytes of each row, so the image's padding is never compared; a
// failed ASSERT returns from this helper at the first differing row.
void ExpectSamePicture(const Sink& sink, const Image& image) {
    ASSERT_EQ(sink.width, image.width);
    ASSERT_EQ(sink.height, image.height);
    for (int y = 0; y < image.height; ++y)
        ASSERT_EQ(0, std::memcmp(sink.pixels.data() + y * image.width * 3, image.Row(y), image.width * 3))
            << "row " << y;
}

// ---- Fixture writers and readers on the libraries themselves, independent of our code.

// Rows of raw samples as the file stores them, top row first.
using RowFill = std::function<void(int y, std::uint8_t* row)>;

// The byte index stands in for x, so each byte of a file row gets its own value whatever the
// sample layout or depth.
void FillPattern(int y, std::uint8_t* row, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        row[i] = PatternByte(static_cast<int>(i), y, 0);
}

// Defaults describe 8-bit RGB, not interlaced, without transparency.
struct PngOptions {
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool transparentColour = false;
    bool interlaced = false;
};

// Without a fill, each row gets FillPattern bytes sized by png_get_rowbytes, so the same call
// serves every colour type and depth.
void WritePng(const std::string& path, int w, int h, const PngOptions& o, const RowFill& fill = {}) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, o.depth, o.colorType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A full 256-entry palette is set only for palette images, so any index byte the pattern
    // writes is in range.
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = png_color{static_cast<png_byte>(i), 0, static_cast<png_byte>(255 - i)};
    if (o.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 256);
    // A tRNS colour makes an otherwise plain 8-bit RGB file carry transparency, which the decoder
    // is expected to refuse.
    png_color_16 transparent{};
    transparent.red = 7;
    if (o.transparentColour)
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    png_write_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    Bytes rows(rowBytes * h);
    for (int y = 0; y < h; ++y)
        fill ? fill(y, &rows[y * rowBytes]) : FillPattern(y, &rows[y * rowBytes], rowBytes);
    // png_set_interlace_handling returns 7 for Adam7 and 1 otherwise; on each pass every full row
    // is handed over again and libpng picks the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y)
            png_write_row(png, &rows[y * rowBytes]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// input is the colour space of the rows handed in and coded the one stored in the file; components
// must match input.
struct JpegOptions {
    J_COLOR_SPACE input = JCS_RGB;
    int components = 3;
    J_COLOR_SPACE coded = JCS_YCbCr;
    bool progressive = false;
    bool arithmetic = false;
};

// Rows are fed one at a time at next_scanline, so fill sees each y once, top row first, at quality
// 95.
void WriteJpeg(const std::string& path, int w, int h, const JpegOptions& o, const RowFill& fill = {}) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = w;
    info.image_height = h;
    info.input_components = o.components;
    info.in_color_space = o.input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, o.coded);
    jpeg_set_quality(&info, 95, TRUE);
    if (o.progressive)
        jpeg_simple_progression(&info);
    // Set after jpeg_set_defaults, which would otherwise reset it to Huffman coding.
    info.arith_code = o.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    Bytes row(static_cast<std::size_t>(w) * o.components);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        fill ? fill(y, row.data()) : FillPattern(y, row.data(), row.size());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Header facts read back: lumaSampling holds the first component's horizontal and vertical
// sampling factors, firstLumaQuant the first entry of quantisation table 0.
struct JpegFile {
    int components = 0;
    bool jfif = false;
    int lumaSampling[2] = {0, 0};
    int firstLumaQuant = 0;
    int width = 0, height = 0;
    Bytes samples;  // top-down, as coded (R, G, B or grey)
};

// Uses libjpeg's standard error manager, whose error exit ends the process, so it is only handed
// files that WriteJpeg or the encoder produced.
JpegFile ReadJpeg(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    JpegFile result;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    result.components = info.num_components;
    result.jfif = info.saw_JFIF_marker;
    result.lumaSampling[0] = info.comp_info[0].h_samp_factor;
    result.lumaSampling[1] = info.comp_info[0].v_samp_factor;
    // A table that was never defined leaves a null pointer, which gives 0.
    result.firstLumaQuant = info.quant_tbl_ptrs[0] ? info.quant_tbl_ptrs[0]->quantval[0] : 0;
    jpeg_start_decompress(&info);
    result.width = info.output_width;
    result.height = info.output_height;
    const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * info.output_components;
    result.samples.resize(rowBytes * info.output_height);
    // Each row is read straight into its place in samples, so samples end up top row first in the
    // decoder's output colour space.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = result.samples.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return result;
}

// samples counts any extra alpha sample; bits is per sample.
struct TiffOptions {
    int samples = 3;
    int bits = 8;
    int photometric = PHOTOMETRIC_RGB;
    int compression = COMPRESSION_NONE;
    int planar = PLANARCONFIG_CONTIG;
    bool extraAlpha = false;
    int rowsPerStrip = 0;  // 0: one strip
    int tileSide = 0;      // a multiple of 16 for tiles; 0: strips
    int orientation = ORIENTATION_TOPLEFT;
};

// Every tag is set before any data is written, as libtiff needs the layout fixed first. Strip
// files go through TIFFWriteScanline; tiled files take a separate path that cuts filled rows into
// tileSide squares.
void WriteTiff(const std::string& path, int w, int h, const TiffOptions& o, const RowFill& fill = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
    if (o.tileSide) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, o.tileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, o.tileSide);
    } else {
        // A rowsPerStrip of 0 means one strip holding the whole picture.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip ? o.rowsPerStrip : h);
    }
    if (o.extraAlpha) {
        // Marks the fourth sample as unassociated alpha.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // JPEGCOLORMODE_RGB lets rows be handed in as RGB while libtiff converts them for the YCbCr
    // file.
    if (o.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const bool separate = o.planar == PLANARCONFIG_SEPARATE;
    // With separate planes a scanline holds one sample per pixel: 37 pixels at 8 bits give 37
    // bytes, against 111 when contiguous.
    const std::size_t rowBytes = static_cast<std::size_t>(w) * (separate ? 1 : o.samples) * o.bits / 8;
    Bytes row(rowBytes);
    if (o.tileSide) {
        // The rows first, then cut into tiles (edge tiles padded with zeros).
        const std::size_t pixelBytes = static_cast<std::size_t>(o.samples) * o.bits / 8;
        std::vector<Bytes> rows(h, Bytes(static_cast<std::size_t>(w) * pixelBytes));
        for (int y = 0; y < h; ++y) {
            if (fill)
                fill(y, rows[y].data());
            else
                FillPattern(y, rows[y].data(), rows[y].size());
        }
        const std::size_t side = static_cast<std::size_t>(o.tileSide);
        Bytes tile(side * side * pixelBytes);
        for (int top = 0; top < h; top += o.tileSide)
            for (int left = 0; left < w; left += o.tileSide) {
                std::fill(tile.begin(), tile.end(), 0);
                // The bounds on r and c leave edge tiles zero-padded; a 37 x 23 picture in
                // 16-pixel tiles is 3 x 2 tiles, the right column 5 pixels wide and the bottom row
                // 7 rows high.
                for (int r = 0; r < o.tileSide && top + r < h; ++r)
                    for (int c = 0; c < o.tileSide && left + c < w; ++c)
                        std::memcpy(&tile[(r * side + c) * pixelBytes],
                                    &rows[top + r][(left + c) * pixelBytes], pixelBytes);
                // TIFFWriteTile returns the bytes written or -1, so only -1 fails the check.
                ASSERT_GE(TIFFWriteTile(tif, tile.data(), left, top, 0, 0), 0);
            }
        TIFFClose(tif);
        return;
    }
    // Separate planes are written whole, one after another, s being the plane; the default fill
    // shifts y by 31 per plane so the planes differ.
    for (int s = 0; s < (separate ? o.samples : 1); ++s)
        for (int y = 0; y < h; ++y) {
            if (fill) {
                fill(y, row.data());
            } else {
                FillPattern(y + 31 * s, row.data(), row.size());
            }
            // TIFFWriteScanline returns 1 on success and -1 on error.
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(s)), 1);
        }
    TIFFClose(tif);
}

struct TiffFile {
    int samples = 0, bits = 0, photometric = 0, compression = 0, planar = 0;
    Bytes samplesTopDown;
};

// Returns an empty TiffFile when the open fails. Only plane 0 is read, with TIFFReadScanline, so
// it suits strip files in top-left order like the encoder's output.
TiffFile ReadTiff(const std::string& path) {
    TiffFile result;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return result;
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 0, bps = 0, photometric = 0, compression = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted getters supply TIFF's defaults for tags a file may omit; width, height and
    // photometric have none, so they stay 0 when absent.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    result = TiffFile{spp, bps, photometric, compression, planar, {}};
    // TIFFScanlineSize gives the bytes of one stored row, so the buffer is rowBytes * h with no
    // padding.
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    result.samplesTopDown.resize(static_cast<std::size_t>(rowBytes) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        TIFFReadScanline(tif, &result.samplesTopDown[y * rowBytes], y, 0);
    TIFFClose(tif);
    return result;
}

// compression 0 is uncompressed RGB; infoSize is the info header length, 40 by default, with 12
// and 124 also tried below.
struct BmpOptions {
    int bitCount = 24;
    std::uint32_t compression = 0;
    bool topDown = false;
    std::uint32_t infoSize = 40;
};

// Little-endian, as every BMP header field is.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    // Only the top byte is cast to uint32: promoted to int, b[at + 3] << 24 could overflow, while
    // the lower shifts fit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A BMP made by hand; `fill` gives file-order pixel bytes (B, G, R[, X]) for picture row y.
Bytes MakeBmp(int w, int h, const BmpOptions& o, const RowFill& fill = {}) {
    // Rows are padded to 4 bytes: 9 pixels at 24 bits are 27 bytes, padded to 28.
    const std::size_t rowBytes = (static_cast<std::size_t>(o.bitCount) * w + 31) / 32 * 4;
    // Pixels start right after the 14-byte file header and the info header; no palette is written.
    const std::size_t offset = 14 + o.infoSize;
    // Zero-filled, so padding and header fields not set below stay 0.
    Bytes b(offset + rowBytes * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, static_cast<std::uint32_t>(offset));
    Put32(b, 14, o.infoSize);
    Put32(b, 18, static_cast<std::uint32_t>(w));
    // A negative height marks top-down storage.
    Put32(b, 22, static_cast<std::uint32_t>(o.topDown ? -h : h));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<std::uint16_t>(o.bitCount));
    Put32(b, 30, o.compression);
    Put32(b, 34, static_cast<std::uint32_t>(rowBytes * h));
    for (int y = 0; y < h; ++y) {
        // fill is called with picture row y; fileRow puts that row last in the file for bottom-up
        // storage.
        const int fileRow = o.topDown ? y : h - 1 - y;
        std::uint8_t* row = &b[offset + fileRow * rowBytes];
        // The default fill covers only w * bitCount / 8 bytes, leaving the padding zero.
        fill ? fill(y, row) : FillPattern(y, row, static_cast<std::size_t>(w) * o.bitCount / 8);
    }
    return b;
}

// A file of our writers read back by the libraries (or, for BMP, by hand): its depth
// and its pixels, top row first, B, G, R for colour.
struct LosslessFile {
    // 0 means the file could not be read as 8- or 24-bit.
    int bpp = 0;
    Bytes pixels;
};

// Reads the encoder's lossless output without the decoder under test, and checks along the way
// that the file carries only what the encoder is meant to write.
LosslessFile ReadLossless(const std::string& path, ImageFileFormat format, int w, int h) {
    LosslessFile result;
    if (format == ImageFileFormat::Png) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            return result;
        // Only grey or RGB without alpha count; anything else leaves bpp at 0.
        if (image.format != PNG_FORMAT_GRAY && image.format != PNG_FORMAT_RGB) {
            png_image_free(&image);
            return result;
        }
        result.bpp = image.format == PNG_FORMAT_GRAY ? 8 : 24;
        // Asking libpng for BGR swaps the channels to match the Image layout.
        image.format = image.format == PNG_FORMAT_GRAY ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
        result.pixels.resize(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, top row first; a failed read resets bpp to
        // 0.
        if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr))
            result.bpp = 0;
    } else if (format == ImageFileFormat::Tiff) {
        TiffFile tiff = ReadTiff(path);
        EXPECT_EQ(tiff.bits, 8);
        EXPECT_EQ(tiff.compression, COMPRESSION_LZW);
        EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
        // RGB is swapped in place to B, G, R, the loop bound keeping the last triple inside; grey
        // needs no change.
        if (tiff.samples == 3 && tiff.photometric == PHOTOMETRIC_RGB) {
            result.bpp = 24;
            for (std::size_t i = 0; i + 2 < tiff.samplesTopDown.size(); i += 3)
                std::swap(tiff.samplesTopDown[i], tiff.samplesTopDown[i + 2]);
        } else if (tiff.samples == 1 && tiff.photometric == PHOTOMETRIC_MINISBLACK) {
            result.bpp = 8;
        }
        result.pixels = tiff.samplesTopDown;
    } else if (format == ImageFileFormat::Bmp) {
        const Bytes b = ReadBytes(path);
        // 54 bytes are the 14-byte file header plus the 40-byte info header.
        if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
            return result;
        // The bit count is read from the low byte of its 16-bit field.
        const int bpp = b[28];
        EXPECT_EQ(Get32(b, 2), b.size());
        EXPECT_EQ(Get32(b, 14), 40u);                  // info header size
        EXPECT_EQ(static_cast<int>(Get32(b, 22)), h);  // positive: bottom-up
        EXPECT_EQ(Get32(b, 30), 0u);                   // BI_RGB
        EXPECT_EQ(Get32(b, 38) | Get32(b, 42), 0u);    // resolution 0
        const std::size_t paletteEntries = bpp == 8 ? 256 : 0;
        // An 8-bit file must carry a full 256-entry grey palette, entry i holding i in each of B,
        // G and R with the fourth byte 0; a 24-bit file carries none.
        EXPECT_EQ(Get32(b, 46), paletteEntries);
        for (std::size_t i = 0; i < paletteEntries; ++i)
            EXPECT_EQ(Get32(b, 54 + 4 * i), static_cast<std::uint32_t>(i * 0x010101))
                << "palette entry " << i;
        const std::size_t offset = Get32(b, 10);
        EXPECT_EQ(offset, 54 + 4 * paletteEntries);
        const std::size_t rowBytes = (static_cast<std::size_t>(bpp) * w + 31) / 32 * 4;
        const std::size_t packed = static_cast<std::size_t>(w) * bpp / 8;
        // The file must be exactly header, palette and padded rows, with nothing more.
        if (b.size() != offset + rowBytes * h)
            return result;
        // Bottom-up: picture row y is file row h - 1 - y; the packed bytes are kept and every
        // padding byte must be zero.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = &b[offset + (h - 1 - y) * rowBytes];
            result.pixels.insert(result.pixels.end(), row, row + packed);
            for (std::size_t p = packed; p < rowBytes; ++p)
                EXPECT_EQ(row[p], 0) << "padding of row " << y;
        }
        result.bpp = bpp;
    }
    return result;
}

// The extension each format is saved under; the final return covers values outside the enum.
const char* Name(ImageFileFormat format) {
    switch (format) {
        case ImageFileFormat::Bmp:
            return "bmp";
        case ImageFileFormat::Jpeg:
            return "jpg";
        case ImageFileFormat::Png:
            return "png";
        case ImageFileFormat::Tiff:
            return "tif";
    }
    return "?";
}

constexpr ImageFileFormat kLossless[] = {ImageFileFormat::Bmp, ImageFileFormat::Png, ImageFileFormat::Tiff};
constexpr ImageFileFormat kAllFormats[] = {ImageFileFormat::Bmp, ImageFileFormat::Jpeg, ImageFileFormat::Png,
                                           ImageFileFormat::Tiff};

// A valid 24-bit file of each format, written by our encoder.
Bytes EncodedFile(const TestData::ScratchDir& dir, ImageFileFormat format, const Image& image) {
    // The file is removed after reading so the scratch folder holds only what each test writes
    // itself.
    const std::string path = dir / (std::string("encoded.") + Name(format));
    EXPECT_EQ(EncodeImage(path, format, image.View()), ImageFileStatus::Ok);
    Bytes bytes = ReadBytes(path);
    std::filesystem::remove(path);
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TEST(ImageFileFormat, ExtensionOfTheLastComponentPicksTheEncoder) {
    // Only the text after the last dot of the last path component counts, in any letter case; a
    // trailing dot, an empty path, a dot only in a folder name or a further suffix all give no
    // format.
    const struct {
        const char* path;
        std::optional<ImageFileFormat> format;
    } cases[] = {
        {"a.bmp", ImageFileFormat::Bmp},
        {"A.BMP", ImageFileFormat::Bmp},
        {"x/photo.JPG", ImageFileFormat::Jpeg},
        {"photo.final.jpeg", ImageFileFormat::Jpeg},
        {"p.Png", ImageFileFormat::Png},
        {"scan.TIFF", ImageFileFormat::Tiff},
        {"scan.tif", ImageFileFormat::Tiff},
        {"anim.gif", std::nullopt},
        {"noextension", std::nullopt},
        {"folder.jpg/noextension", std::nullopt},
        {"photo.jpg.txt", std::nullopt},
        {"trailing.", std::nullopt},
        {"", std::nullopt},
        {"a.jpgx", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFromExtension(c.path), c.format) << c.path;
}

TEST(ImageFileSave, UpperCaseExtensionsWriteTheirOwnFormat) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    const struct {
        const char* name;
        Bytes magic;
    } cases[] = {
        {"a.JPG", {0xFF, 0xD8, 0xFF}}, {"b.JPEG", {0xFF, 0xD8, 0xFF}},   {"c.TIFF", {'I', 'I', 42, 0}},
        {"d.TIF", {'I', 'I', 42, 0}},  {"e.PNG", {0x89, 'P', 'N', 'G'}}, {"f.BMP", {'B', 'M'}},
    };
    // Each file's first bytes must be its format's signature, so the extension picked the encoder
    // whatever its case; TIFF is expected in little-endian byte order.
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        const auto format = FormatFromExtension(path);
        ASSERT_TRUE(format.has_value()) << c.name;
        ASSERT_EQ(EncodeImage(path, *format, image.View()), ImageFileStatus::Ok) << c.name;
        const Bytes bytes = ReadBytes(path);
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.name;
    }
}

TEST(ImageFileRoundTrip, LosslessFormatsKeepEveryByteOf24BitPictures) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);  // odd width: rows need padding
    for (const ImageFileFormat format : kLossless) {
        SCOPED_TRACE(Name(format));
        const std::string path = dir / (std::string("rgb.") + Name(format));
        ASSERT_EQ(EncodeImage(path, format, image.View()), ImageFileStatus::Ok);

        // Read back with the libraries, so the bytes on disk are checked, not just what the
        // decoder makes of them.
        const LosslessFile file = ReadLossless(path, format, image.width, image.height);
        ASSERT_EQ(file.bpp, 24);
        for (int y = 0; y < image.height; ++y)
            ASSERT_EQ(0, std::memcmp(&file.pixels[y * image.width * 3], image.Row(y), image.width * 3))
                << "row " << y;

        Sink sink;
        ASSERT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Ok);
        // The decoder asks the sink for memory exactly once.
        EXPECT_EQ(sink.allocations, 1);
        ExpectSamePicture(sink, image);
    }
    // No temporary is left beside the three outputs.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"rgb.bmp", "rgb.png", "rgb.tif"}));
}

TEST(ImageFileRoundTrip, LosslessFormatsKeepEveryByteOf8BitPictures) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 8);
    for (const ImageFileFormat format : kLossless) {
        SCOPED_TRACE(Name(format));
        const std::string path = dir / (std::string("grey.") + Name(format));
        ASSERT_EQ(EncodeImage(path, format, image.View()), ImageFileStatus::Ok);
        // The 8-bit files must read back as one byte a pixel, grey for PNG and TIFF,
        // palette-indexed for BMP.
        const LosslessFile file = ReadLossless(path, format, image.width, image.height);
        ASSERT_EQ(file.bpp, 8);
        for (int y = 0; y < image.height; ++y)
            ASSERT_EQ(0, std::memcmp(&file.pixels[y * image.width], image.Row(y), image.width))
                << "row " << y;
        // Grey files are not 24-bit colour, so the reader turns them down.
        Sink sink;
        EXPECT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Unsupported);
        // Refused before Allocate is reached.
        EXPECT_EQ(sink.allocations, 0);
    }
}

TEST(ImageFileRoundTrip, JpegIsJfifAtQuality75AndStaysClose) {
    TestData::ScratchDir dir;
    const Image colour = Smooth(256, 192, 24);
    const std::string colourPath = dir / "colour.jpg";
    ASSERT_EQ(EncodeImage(colourPath, ImageFileFormat::Jpeg, colour.View()), ImageFileStatus::Ok);
    const JpegFile colourFile = ReadJpeg(colourPath);
    EXPECT_EQ(colourFile.components, 3);
    EXPECT_TRUE(colourFile.jfif);
    EXPECT_EQ(colourFile.lumaSampling[0], 2);  // 4:2:0
    EXPECT_EQ(colourFile.lumaSampling[1], 2);
    EXPECT_EQ(colourFile.firstLumaQuant, 8);  // 16 scaled to quality 75
    Sink sink;
    ASSERT_EQ(DecodeRgb24(colourPath, sink), ImageFileStatus::Ok);
    ASSERT_EQ(sink.width, 256);
    ASSERT_EQ(sink.height, 192);
    // Smooth gradients keep the mean error within 4 a sample at this quality.
    EXPECT_LE(MeanError(sink, colour), 4.0);

    const Image grey = Smooth(256, 192, 8);
    const std::string greyPath = dir / "grey.jpg";
    ASSERT_EQ(EncodeImage(greyPath, ImageFileFormat::Jpeg, grey.View()), ImageFileStatus::Ok);
    const JpegFile greyFile = ReadJpeg(greyPath);
    EXPECT_EQ(greyFile.components, 1);
    EXPECT_TRUE(greyFile.jfif);
    // One byte a pixel: the grey picture stayed one component rather than being expanded to
    // colour.
    ASSERT_EQ(greyFile.samples.size(), 256u * 192u);
    double sum = 0;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            sum += std::abs(greyFile.samples[y * 256 + x] - grey.Row(y)[x]);
    EXPECT_LE(sum / (256 * 192), 4.0);
}

// Files made by the libraries with red on top and blue below must arrive with row 0 red.
TEST(ImageFileDecode, TopRowOfTheFileIsRowZero) {
    TestData::ScratchDir dir;
    const int w = 16, h = 16;
    const auto redOverBlueRgb = [](int y, std::uint8_t* row) {
        for (int x = 0; x < w; ++x) {
            row[3 * x + 0] = y < h / 2 ? 255 : 0;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = y < h / 2 ? 0 : 255;
        }
    };
    // BMP rows are stored B, G, R, so this is the same picture with the first and third byte of
    // each pixel swapped.
    const auto redOverBlueBgr = [&](int y, std::uint8_t* row) {
        redOverBlueRgb(y, row);
        for (int x = 0; x < w; ++x)
            std::swap(row[3 * x], row[3 * x + 2]);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> write;
    } cases[] = {
        {"top.png", [&](const std::string& p) { WritePng(p, w, h, {}, redOverBlueRgb); }},
        {"top.jpg", [&](const std::string& p) { WriteJpeg(p, w, h, {}, redOverBlueRgb); }},
        {"top.tif", [&](const std::string& p) { WriteTiff(p, w, h, {}, redOverBlueRgb); }},
        {"bottomleft.tif",
         [&](const std::string& p) {
             // Stored from the bottom: the file's first row is the picture's last.
             WriteTiff(p, w, h, {.orientation = ORIENTATION_BOTLEFT},
                       [&](int y, std::uint8_t* row) { redOverBlueRgb(h - 1 - y, row); });
         }},
        {"tiled.tif",
         [&](const std::string& p) {
             WriteTiff(p, w, h, {.compression = COMPRESSION_ADOBE_DEFLATE, .tileSide = 16}, redOverBlueRgb);
         }},
        {"bottomup.bmp", [&](const std::string& p) { WriteBytes(p, MakeBmp(w, h, {}, redOverBlueBgr)); }},
        {"topdown.bmp",
         [&](const std::string& p) { WriteBytes(p, MakeBmp(w, h, {.topDown = true}, redOverBlueBgr)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        c.write(path);
        Sink sink;
        ASSERT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Ok);
        ASSERT_EQ(sink.height, h);
        // The middle pixel of the first and last row is checked, with a tolerance of 8 to allow
        // for JPEG.
        for (const int y : {0, h - 1}) {
            const std::uint8_t* p = sink.Pixel(w / 2, y);
            const bool red = y == 0;
            EXPECT_NEAR(p[2], red ? 255 : 0, 8) << "R of row " << y;
            EXPECT_NEAR(p[1], 0, 8) << "G of row " << y;
            EXPECT_NEAR(p[0], red ? 0 : 255, 8) << "B of row " << y;
        }
    }
}

TEST(ImageFileDecode, AcceptsOtherCodingsOf24BitColour) {
    TestData::ScratchDir dir;
    const int w = 37, h = 23;
    const Image sharp = Pattern(w, h, 24);
    const Image smooth = Smooth(w, h, 24);  // lossy codings with subsampled colour need it
    // File-order R, G, B rows of a picture.
    const auto rgbOf = [](const Image& image) {
        return [&image](int y, std::uint8_t* row) {
            for (int i = 0; i < image.width * 3; ++i)
                row[i] = image.Row(y)[i / 3 * 3 + 2 - i % 3];
        };
    };
    // libtiff may be built without its JPEG codec; the YCbCr case then writes nothing and the loop
    // skips it.
    const bool tiffJpeg = TIFFIsCODECConfigured(COMPRESSION_JPEG);
    const struct {
        const char* name;
        std::function<void(const std::string&)> write;
        const Image& expected;
        bool exact;
    } cases[] = {
        {"interlaced.png",
         [&](const std::string& p) { WritePng(p, w, h, {.interlaced = true}, rgbOf(sharp)); }, sharp, true},
        {"v5header.bmp",
         [&](const std::string& p) {
             // A 124-byte info header; Image rows are already B, G, R, so each is copied as is,
             // its 111 bytes filling a 112-byte padded row.
             WriteBytes(p, MakeBmp(w, h, {.infoSize = 124},
                                   [&](int y, std::uint8_t* row) { std::memcpy(row, sharp.Row(y), w * 3); }));
         },
         sharp, true},
        {"lzw.tif",
         [&](const std::string& p) { WriteTiff(p, w, h, {.compression = COMPRESSION_LZW}, rgbOf(sharp)); },
         sharp, true},
        {"deflate-strips.tif",
         [&](const std::string& p) {
             WriteTiff(p, w, h, {.compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 5}, rgbOf(sharp));
         },
         sharp, true},
        {"packbits-tiles.tif",
         [&](const std::string& p) {
             WriteTiff(p, w, h, {.compression = COMPRESSION_PACKBITS, .tileSide = 16}, rgbOf(sharp));
         },
         sharp, true},
        {"planes.tif",
         [&](const std::string& p) {
             // Separate planes hold R, G and B rows one plane after the other.
             int calls = 0;
             WriteTiff(p, w, h,
                       {.compression = COMPRESSION_LZW, .planar = PLANARCONFIG_SEPARATE, .rowsPerStrip = 4},
                       [&](int y, std::uint8_t* row) {
                           // WriteTiff calls the fill h times per plane, so calls / h is the plane
                           // 0, 1 or 2, which takes R, G and B in turn from the B, G, R row.
                           const int plane = calls++ / h;
                           for (int x = 0; x < w; ++x)
                               row[x] = sharp.Row(y)[3 * x + 2 - plane];
                       });
         },
         sharp, true},
        {"progressive.jpg",
         [&](const std::string& p) { WriteJpeg(p, w, h, {.progressive = true}, rgbOf(smooth)); }, smooth,
         false},
        {"rgbcoded.jpg", [&](const std::string& p) { WriteJpeg(p, w, h, {.coded = JCS_RGB}, rgbOf(smooth)); },
         smooth, false},
        {"ycbcr-jpeg.tif",
         [&](const std::string& p) {
             if (tiffJpeg)
                 WriteTiff(p, w, h, {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG},
                           rgbOf(smooth));
         },
         smooth, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        c.write(path);
        if (!std::filesystem::exists(path))
            continue;  // codec not built into libtiff
        Sink sink;
        ASSERT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Ok);
        // Lossless codings must match byte for byte; lossy ones only on size and mean error.
        if (c.exact) {
            ExpectSamePicture(sink, c.expected);
        } else {
            ASSERT_EQ(sink.width, w);
            ASSERT_EQ(sink.height, h);
            EXPECT_LE(MeanError(sink, c.expected), 4.0);
        }
    }
}

TEST(ImageFileDecode, RefusesEverythingButThreeByEightBitColour) {
    TestData::ScratchDir dir;
    const Image grey = Pattern(37, 23, 8);
    const Image colour = Pattern(37, 23, 24);
    // The encoder's own 8-bit output in each format, which the decoder must still refuse.
    const auto ours = [&](ImageFileFormat format) {
        return [&, format](const std::string& p) {
            ASSERT_EQ(EncodeImage(p, format, grey.View()), ImageFileStatus::Ok);
        };
    };
    // Keeps only the first two thirds of a valid 24-bit file.
    const auto cut = [&](ImageFileFormat format) {
        return [&, format](const std::string& p) {
            Bytes bytes = EncodedFile(dir, format, colour);
            bytes.resize(bytes.size() * 2 / 3);
            WriteBytes(p, bytes);
        };
    };
    // Every case must give Unsupported: other channel counts, depths, transparency or colour
    // models, other BMP headers and compressions, the encoder's grey files, non-images behind an
    // image extension, empty, cut, missing and folder paths.
    const struct {
        const char* name;
        std::function<void(const std::string&)> write;
    } cases[] = {
        {"rgba.png", [](const std::string& p) { WritePng(p, 9, 7, {.colorType = PNG_COLOR_TYPE_RGBA}); }},
        {"grey.png", [](const std::string& p) { WritePng(p, 9, 7, {.colorType = PNG_COLOR_TYPE_GRAY}); }},
        {"greyalpha.png",
         [](const std::string& p) { WritePng(p, 9, 7, {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA}); }},
        {"palette.png",
         [](const std::string& p) { WritePng(p, 9, 7, {.colorType = PNG_COLOR_TYPE_PALETTE}); }},
        {"rgb16.png", [](const std::string& p) { WritePng(p, 9, 7, {.depth = 16}); }},
        {"transparent.png", [](const std::string& p) { WritePng(p, 9, 7, {.transparentColour = true}); }},
        {"grey.jpg",
         [](const std::string& p) {
             WriteJpeg(p, 9, 7, {.input = JCS_GRAYSCALE, .components = 1, .coded = JCS_GRAYSCALE});
         }},
        {"cmyk.jpg",
         [](const std::string& p) {
             WriteJpeg(p, 9, 7, {.input = JCS_CMYK, .components = 4, .coded = JCS_CMYK});
         }},
        {"ycck.jpg",
         [](const std::string& p) {
             WriteJpeg(p, 9, 7, {.input = JCS_CMYK, .components = 4, .coded = JCS_YCCK});
         }},
        {"grey.tif",
         [](const std::string& p) {
             WriteTiff(p, 9, 7, {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK});
         }},
        {"rgba.tif", [](const std::string& p) { WriteTiff(p, 9, 7, {.samples = 4, .extraAlpha = true}); }},
        {"rgb16.tif", [](const std::string& p) { WriteTiff(p, 9, 7, {.bits = 16}); }},
        {"cmyk.tif",
         [](const std::string& p) {
             WriteTiff(p, 9, 7, {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED});
         }},
        {"32bit.bmp", [](const std::string& p) { WriteBytes(p, MakeBmp(9, 7, {.bitCount = 32})); }},
        {"bitfields.bmp", [](const std::string& p) { WriteBytes(p, MakeBmp(9, 7, {.compression = 3})); }},
        {"coreheader.bmp", [](const std::string& p) { WriteBytes(p, MakeBmp(9, 7, {.infoSize = 12})); }},
        {"ours8.bmp", ours(ImageFileFormat::Bmp)},
        {"ours8.png", ours(ImageFileFormat::Png)},
        {"ours8.tif", ours(ImageFileFormat::Tiff)},
        {"ours8.jpg", ours(ImageFileFormat::Jpeg)},
        {"header.gif",
         [](const std::string& p) {
             WriteBytes(p, Bytes{'G', 'I', 'F', '8', '9', 'a', 9, 0, 7, 0, 0, 0, 0, ';'});
         }},
        {"text.jpg",
         [](const std::string& p) {
             WriteBytes(p, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'});
         }},
        {"empty.png", [](const std::string& p) { WriteBytes(p, Bytes{}); }},
        {"cut.jpg", cut(ImageFileFormat::Jpeg)},
        {"cut.png", cut(ImageFileFormat::Png)},
        {"cut.bmp", cut(ImageFileFormat::Bmp)},
        {"cut.tif", cut(ImageFileFormat::Tiff)},
        {"missing.jpg", [](const std::string&) {}},
        {"folder.png", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        c.write(path);
        Sink sink;
        EXPECT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Unsupported);
        // A file cut after its header may have had rows decoded into the sink
        // before its end was found; the caller drops them.
        if (std::string(c.name).rfind("cut.", 0) == 0)
            EXPECT_LE(sink.allocations, 1);
        else
            EXPECT_EQ(sink.allocations, 0);
    }
}

// Every way of cutting a file short is refused: rows decoded before the cut
// may be in the sink, which the caller drops.
TEST(ImageFileDecode, RefusesFilesCutAnywhere) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    for (const ImageFileFormat format : kAllFormats) {
        SCOPED_TRACE(Name(format));
        const Bytes whole = EncodedFile(dir, format, image);
        const std::string path = dir / "cut";
        // About 200 cut points per format, starting at zero bytes; e.g. a 3000-byte file is cut
        // every 15 bytes.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 200);
        for (std::size_t length = 0; length < whole.size(); length += step) {
            WriteBytes(path, Bytes(whole.begin(), whole.begin() + length));
            Sink sink;
            EXPECT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Unsupported)
                << "cut at " << length << " of " << whole.size();
            EXPECT_LE(sink.allocations, 1);
        }
    }
}

// Damaged bytes anywhere in a file give either a picture of the declared size or a
// refusal; never a crash (the sanitizer build checks the reads).
TEST(ImageFileDecode, SurvivesDamagedBytes) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    // A fixed seed makes the damage the same on every run.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // A linear congruential step; the low 8 bits, the least random, are dropped.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const ImageFileFormat format : kAllFormats) {
        SCOPED_TRACE(Name(format));
        const Bytes whole = EncodedFile(dir, format, image);
        const std::string path = dir / "damaged";
        for (int trial = 0; trial < 300; ++trial) {
            Bytes bytes = whole;
            // One to four damaged bytes per trial.
            const int hits = 1 + static_cast<int>(next() % 4);
            // Most damage goes to the first bytes, where the headers are.
            for (int i = 0; i < hits; ++i) {
                // Half the hits land within the first 256 bytes.
                const std::size_t span = next() % 2 ? std::min<std::size_t>(bytes.size(), 256) : bytes.size();
                bytes[next() % span] = static_cast<std::uint8_t>(next());
            }
            WriteBytes(path, bytes);
            Sink sink;
            const ImageFileStatus status = DecodeRgb24(path, sink);
            if (status == ImageFileStatus::Ok) {
                EXPECT_EQ(sink.allocations, 1);
                // An accepted file must have filled a buffer of exactly its declared size.
                EXPECT_EQ(sink.pixels.size(), static_cast<std::size_t>(sink.width) * sink.height * 3);
            } else {
                EXPECT_EQ(status, ImageFileStatus::Unsupported) << "trial " << trial;
                EXPECT_LE(sink.allocations, 1);
            }
        }
    }
}

// Headers that claim enormous pictures are refused before any memory is asked for (the
// sanitizer build would fail on the attempt).
TEST(ImageFileDecode, RefusesAbsurdSizesWithoutAllocating) {
    TestData::ScratchDir dir;
    Bytes bmp = MakeBmp(4, 4, {});
    // 100000 x 100000 pixels, 30 gigabytes at three bytes a pixel, claimed by a 102-byte file.
    Put32(bmp, 18, 100000);
    Put32(bmp, 22, 100000);
    WriteBytes(dir / "huge.bmp", bmp);

    Bytes topDown = MakeBmp(4, 4, {});
    Put32(topDown, 22, 0x80000000u);  // the most negative height
    WriteBytes(dir / "mostnegative.bmp", topDown);

    Bytes jpeg = EncodedFile(dir, ImageFileFormat::Jpeg, Pattern(16, 16, 24));
    bool patched = false;
    // Finds the baseline frame marker, which the encoder's 16 x 16 file must contain.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, width at +5
            // The same big-endian value goes into both height and width.
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            patched = true;
            break;
        }
    ASSERT_TRUE(patched);
    WriteBytes(dir / "huge.jpg", jpeg);

    // A valid 1 x 1 PNG from libpng whose header is then rewritten.
    WritePng(dir / "huge.png", 1, 1, {});
    Bytes png = ReadBytes(dir / "huge.png");
    // IHDR width and height at 16 and 20, then the chunk's CRC (big-endian) over type and data.
    const auto putBig = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // 65536 x 65536 pixels, nearly 13 gigabytes at three bytes a pixel.
    putBig(16, 65536);
    putBig(20, 65536);
    // The CRC covers the 4 type bytes at 12 and the 13 data bytes, 17 in all, and sits right after
    // them at 29; it must match, or the file would be refused before its size was ever judged.
    putBig(29, static_cast<std::uint32_t>(crc32(0, &png[12], 17)));
    WriteBytes(dir / "huge.png", png);

    for (const char* name : {"huge.bmp", "mostnegative.bmp", "huge.jpg", "huge.png"}) {
        Sink sink;
        g_largestArray = 0;
        EXPECT_EQ(DecodeRgb24(dir / name, sink), ImageFileStatus::Unsupported) << name;
        // Under 1 MiB: small buffers for headers are allowed, a buffer for the pixels is not.
        EXPECT_LT(g_largestArray, 1u << 20) << name;
        EXPECT_EQ(sink.allocations, 0) << name;
    }
}

// A few bytes whose header claims a picture of gigabytes, which the file
// cannot hold at the largest ratio its compression allows: refused before
// memory is asked for the picture (or, for a progressive JPEG, for the
// coefficients of the whole picture, two bytes a sample).
TEST(ImageFileDecode, FewBytesClaimingAHugePictureAreRefusedBeforeItsMemoryIsTaken) {
    TestData::ScratchDir dir;
    WriteJpeg(dir / "small.jpg", 64, 48, {.progressive = true});
    Bytes jpeg = ReadBytes(dir / "small.jpg");
    bool patched = false;
    // The !patched test stops at the first progressive frame marker.
    for (std::size_t i = 0; i + 9 < jpeg.size() && !patched; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {  // progressive frame: height, width at +5
            jpeg[i + 5] = jpeg[i + 7] = 0x46;          // 18000
            jpeg[i + 6] = jpeg[i + 8] = 0x50;
            patched = true;
        }
    ASSERT_TRUE(patched);
    WriteBytes(dir / "progressive18000.jpg", jpeg);

    WriteBytes(dir / "lzw.tif", HostileTiffs::OneTinyStrip(26000, COMPRESSION_LZW));
    WriteBytes(dir / "deflate.tif", HostileTiffs::OneTinyStrip(26000, COMPRESSION_ADOBE_DEFLATE));
    WriteBytes(dir / "compression0.tif", HostileTiffs::OneTinyStrip(26000, 0));
    WriteBytes(dir / "tiles.tif", HostileTiffs::TilesOfNoCompression());
    WriteBytes(dir / "arithmetic18000.jpg", HostileJpegs::ArithmeticClaiming18000());

    for (const char* name : {"progressive18000.jpg", "lzw.tif", "deflate.tif", "compression0.tif",
                             "tiles.tif", "arithmetic18000.jpg"}) {
        Sink sink;
        g_largestArray = 0;
        // Each of these small files must be refused with neither a large array nor an Allocate
        // call.
        EXPECT_EQ(DecodeRgb24(dir / name, sink), ImageFileStatus::Unsupported) << name;
        EXPECT_LT(g_largestArray, 1u << 20) << name;
        EXPECT_EQ(sink.allocations, 0) << name;
    }
}

// Readers that hand a file to another decoder ask first: a JPEG of several
// scans goes on only when its coefficients fit the limit, one too short for
// its picture never, anything else always; the file's offset stays put.
TEST(JpegLimits, AJpegIsHandedOnOnlyWhenItsCoefficientsFitTheLimit) {
    TestData::ScratchDir dir;
    WriteJpeg(dir / "progressive.jpg", 64, 48, {.progressive = true});
    WriteJpeg(dir / "baseline.jpg", 64, 48, {});
    Bytes huge = ReadBytes(dir / "progressive.jpg");
    for (std::size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
            huge[i + 5] = huge[i + 7] = 0x46;  // 18000 x 18000
            huge[i + 6] = huge[i + 8] = 0x50;
            break;
        }
    WriteBytes(dir / "huge.jpg", huge);
    WritePng(dir / "picture.png", 64, 48, {});
    // A limit of 0 still hands on a baseline JPEG and a PNG, as the check applies only to JPEGs of
    // several scans; the 18000 x 18000 file is too short for its picture even under a limit of 2
    // to the 40th.
    const struct {
        const char* name;
        std::uint64_t limit;
        bool handedOn;
    } cases[] = {
        {"progressive.jpg", 1u << 20, true},
        {"progressive.jpg", 1000, false},
        {"baseline.jpg", 0, true},
        {"huge.jpg", std::uint64_t{1} << 40, false},
        {"picture.png", 0, true},
    };
    for (const auto& c : cases) {
        const int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The descriptor is moved to offset 5 first so the next check can prove the call puts the
        // offset back.
        ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
        EXPECT_EQ(Platform::JpegDecodeWithin(fd, c.limit), c.handedOn) << c.name << " within " << c.limit;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << c.name;
        ::close(fd);
    }
}

// Only the entropy-coded bytes of the scans count for the picture a frame
// claims: padding in APPn and COM segments or after the end marker does not.
// A Huffman-coded file needs a bit a block; an arithmetic-coded one needs
// nothing up to kUnprovenJpegPixels (a flat picture of any size codes in a
// few hundred bytes), and past them what a photo holds in either coding.
TEST(JpegLimits, TheScansMustHoldThePictureTheFrameClaims) {
    TestData::ScratchDir dir;
    Bytes padded = HostileJpegs::Progressive(512, 384, false);
    // 600000 zero bytes after the end marker must not count as scan data; the real picture still
    // passes.
    padded.resize(padded.size() + 600000, 0);
    WriteBytes(dir / "real, padded after the end.jpg", padded);
    WriteBytes(dir / "padded segments, claiming 9200.jpg", HostileJpegs::PaddedClaiming9200(false));
    WriteBytes(dir / "padded after the end, claiming 9200.jpg", HostileJpegs::PaddedClaiming9200(true));
    WriteBytes(dir / "arithmetic, claiming 18000.jpg", HostileJpegs::ArithmeticClaiming18000());
    // Every row is mid-grey over its full 4096 * 3 bytes.
    const RowFill grey = [](int, std::uint8_t* row) { std::memset(row, 128, 4096 * 3); };
    WriteJpeg(dir / "arithmetic, flat.jpg", 4096, 4096, {.progressive = true, .arithmetic = true}, grey);
    WriteJpeg(dir / "arithmetic, past the unproven size.jpg", 4200, 4200,
              {.progressive = true, .arithmetic = true});
    // Both asserts check the cases' premises: the flat file really is tiny, and 4200 x 4200 really
    // is past kUnprovenJpegPixels.
    ASSERT_LT(std::filesystem::file_size(dir / "arithmetic, flat.jpg"), 1000u);
    ASSERT_GT(4200u * 4200u, Platform::kUnprovenJpegPixels);
    const struct {
        const char* name;
        bool held;
    } cases[] = {
        {"real, padded after the end.jpg", true},
        {"padded segments, claiming 9200.jpg", false},
        {"padded after the end, claiming 9200.jpg", false},
        {"arithmetic, claiming 18000.jpg", false},
        {"arithmetic, flat.jpg", true},
        {"arithmetic, past the unproven size.jpg", true},
    };
    for (const auto& c : cases) {
        const int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Platform::JpegDecodeWithin(fd, std::uint64_t{1} << 40), c.held) << c.name;
        ::close(fd);
    }
}

// The rows are decoded straight into the sink: no second copy of the picture
// is taken on the way, so a large picture is held once.
TEST(ImageFileDecode, RowsAreDecodedStraightIntoTheSink) {
    TestData::ScratchDir dir;
    const int w = 300, h = 200;
    const Image image = Pattern(w, h, 24);
    for (const ImageFileFormat format : kAllFormats) {
        SCOPED_TRACE(Name(format));
        const std::string path = dir / (std::string("picture.") + Name(format));
        ASSERT_EQ(EncodeImage(path, format, image.View()), ImageFileStatus::Ok);
        Sink sink;
        g_largestArray = 0;
        ASSERT_EQ(DecodeRgb24(path, sink), ImageFileStatus::Ok);
        // Less than w * h bytes, a third of the 180000-byte picture, rules out any buffer holding
        // the whole decoded image.
        EXPECT_LT(g_largestArray, static_cast<std::size_t>(w) * h) << "a copy of the picture was taken";
        // JPEG is lossy, so only the lossless formats are compared byte for byte.
        if (format != ImageFileFormat::Jpeg)
            ExpectSamePicture(sink, image);
    }
}

// A picture whose rows would take more memory than the system can give is
// refused as memory running out, before anything is asked of the sink.
TEST(ImageFileDecode, APictureTooLargeForTheMemoryThereIsIsRefusedBeforeItIsRead) {
    TestData::ScratchDir dir;
    const int w = 300, h = 200;
    const std::uint64_t pictureBytes = std::uint64_t{w} * h * 3;
    // Resets the override on every way out of the test, including an early return from a failed
    // ASSERT.
    struct Restore {
        ~Restore() { Platform::SetAvailableMemoryForTests(0); }
    } restore;
    for (const ImageFileFormat format : kAllFormats) {
        SCOPED_TRACE(Name(format));
        const std::string path = dir / (std::string("picture.") + Name(format));
        ASSERT_EQ(EncodeImage(path, format, Pattern(w, h, 24).View()), ImageFileStatus::Ok);
        // One byte short of the 180000 bytes of rows.
        Platform::SetAvailableMemoryForTests(pictureBytes - 1);
        Sink refused;
        EXPECT_EQ(DecodeRgb24(path, refused), ImageFileStatus::OutOfMemory);
        EXPECT_EQ(refused.allocations, 0);
        // A MiB of room above the rows lets the decode go through.
        Platform::SetAvailableMemoryForTests(pictureBytes + (1u << 20));
        Sink read;
        EXPECT_EQ(DecodeRgb24(path, read), ImageFileStatus::Ok);
    }
}

// A FIFO or a device named like a photo is refused at once: opening a FIFO with no
// writer would otherwise wait for ever.
TEST(ImageFileDecode, RefusesFifosAndDevicesWithoutWaiting) {
    TestData::ScratchDir dir;
    const std::string fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Character devices under photo names: /dev/zero never ends and /dev/null is empty.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.jpg");
    std::filesystem::create_symlink("/dev/null", dir / "null.png");
    for (const char* name : {"pipe.jpg", "zero.jpg", "null.png"}) {
        Sink sink;
        const std::string path = dir / name;
        // Decoding runs on its own thread so a blocking open can be timed out.
        auto decode = std::async(std::launch::async, [&] { return DecodeRgb24(path, sink); });
        if (decode.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go, so the test fails instead of hanging.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            decode.wait();
            ADD_FAILURE() << name << " was waited on";
            continue;
        }
        EXPECT_EQ(decode.get(), ImageFileStatus::Unsupported) << name;
        EXPECT_EQ(sink.allocations, 0) << name;
    }
}

TEST(ImageFileDecode, SinkThatCannotAllocateGivesOutOfMemory) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    for (const ImageFileFormat format : kAllFormats) {
        const std::string path = dir / (std::string("ok.") + Name(format));
        ASSERT_EQ(EncodeImage(path, format, image.View()), ImageFileStatus::Ok);
        Sink sink;
        sink.failAllocate = true;
        EXPECT_EQ(DecodeRgb24(path, sink), ImageFileStatus::OutOfMemory) << Name(format);
        // Allocate is asked exactly once and its refusal maps to OutOfMemory in every format.
        EXPECT_EQ(sink.allocations, 1);
    }
}

TEST(ImageFileDecode, RealPhotosColourDecodesGreyIsRefused) {
    OVH_REQUIRE_PHOTOS();
    Sink sink;
    ASSERT_EQ(DecodeRgb24(TestData::Photo("apartment-ring/small-01.jpg").string(), sink),
              ImageFileStatus::Ok);
    EXPECT_EQ(sink.width, 600);
    EXPECT_EQ(sink.height, 398);
    const auto [low, high] = std::minmax_element(sink.pixels.begin(), sink.pixels.end());
    EXPECT_GT(*high - *low, 100);  // a photo, not a blank

    // The map scans are grey JPEGs: not 24-bit colour.
    Sink grey;
    EXPECT_EQ(DecodeRgb24(TestData::Photo("map-scans/budapest1.jpg").string(), grey),
              ImageFileStatus::Unsupported);
    EXPECT_EQ(grey.allocations, 0);
}

// ---------------------------------------------------------------------------------------

TEST(ImageFileSave, UnknownFormatWritesNothing) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    EXPECT_FALSE(FormatFromExtension(dir / "a.gif").has_value());
    // A value outside the enum is refused and nothing is created, not even a temporary.
    EXPECT_EQ(EncodeImage(dir / "a.gif", static_cast<ImageFileFormat>(99), image.View()),
              ImageFileStatus::UnknownImageFormat);
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(ImageFileSave, BadPicturesLeaveAnExistingTargetUntouched) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    const std::string target = dir / "keep.png";
    const Bytes before{'o', 'l', 'd'};
    WriteBytes(target, before);
    // Copies a valid view and applies one change, so each case breaks exactly one field.
    const auto with = [&](auto change) {
        ImageView view = image.View();
        change(view);
        return view;
    };
    // The stride case gives 110 bytes, one short of the 111 a 37-pixel 24-bit row needs.
    const struct {
        const char* what;
        ImageView view;
    } cases[] = {
        {"no bits", with([](ImageView& v) { v.bits = nullptr; })},
        {"16 bpp", with([](ImageView& v) { v.bpp = 16; })},
        {"32 bpp", with([](ImageView& v) { v.bpp = 32; })},
        {"zero width", with([](ImageView& v) { v.width = 0; })},
        {"negative height", with([](ImageView& v) { v.height = -23; })},
        {"short stride", with([](ImageView& v) { v.stride = 37 * 3 - 1; })},
    };
    for (const auto& c : cases)
        for (const ImageFileFormat format : kAllFormats) {
            EXPECT_EQ(EncodeImage(target, format, c.view), ImageFileStatus::Other)
                << c.what << ", " << Name(format);
            // The old contents must survive every bad view in every format.
            EXPECT_EQ(ReadBytes(target), before) << c.what;
        }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"keep.png"});
}

TEST(ImageFileSave, MissingFolderIsFileNotFound) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    WriteBytes(dir / "plainfile", Bytes{1});
    // A missing folder and a path through a regular file both count as FileNotFound.
    for (const char* target : {"nosuchfolder/a.png", "plainfile/a.png"})
        EXPECT_EQ(EncodeImage(dir / target, ImageFileFormat::Png, image.View()),
                  ImageFileStatus::FileNotFound)
            << target;
}

TEST(ImageFileSave, ReadOnlyFolderIsAccessDenied) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    const std::string folder = dir / "locked";
    std::filesystem::create_directory(folder);
    WriteBytes(folder + "/a.bmp", Bytes{'o', 'l', 'd'});
    ::chmod(folder.c_str(), 0555);
    // With the folder at 0555 no temporary can be created beside the target; once the mode is
    // restored, the old file and nothing else must be there.
    EXPECT_EQ(EncodeImage(folder + "/a.bmp", ImageFileFormat::Bmp, image.View()),
              ImageFileStatus::AccessDenied);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadBytes(folder + "/a.bmp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"a.bmp"});
}

// A write that fails half-way (here: the file-size limit) must leave the old file whole
// and no temporary file behind.
TEST(ImageFileSave, FailureWhileWritingKeepsTheOldFile) {
    TestData::ScratchDir dir;
    const Image image = Pattern(200, 100, 24);
    const Bytes before(100, 'x');
    struct rlimit original;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // Past the limit SIGXFSZ would end the process; ignoring it turns the overrun into a failed
    // write.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const ImageFileFormat format : kAllFormats) {
        const std::string target = dir / (std::string("old.") + Name(format));
        WriteBytes(target, before);
        struct rlimit limited = original;
        limited.rlim_cur = 1000;
        // The limit is lowered only around the encode and put back at once, so the test's own
        // writes are not cut.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const ImageFileStatus status = EncodeImage(target, format, image.View());
        ::setrlimit(RLIMIT_FSIZE, &original);
        EXPECT_EQ(status, ImageFileStatus::Other) << Name(format);
        EXPECT_EQ(ReadBytes(target), before) << Name(format);
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"old.bmp", "old.jpg", "old.png", "old.tif"}));
}

// A folder, or a link to one, is refused before anything is written: no file is
// flushed or renamed, and the folder stays as it was.
TEST(ImageFileSave, TargetThatIsAFolderIsRefusedBeforeEncoding) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    std::filesystem::create_directory(dir / "taken.png");
    std::filesystem::create_directory_symlink("taken.png", dir / "link.png");
    // A trailing slash must be refused like the folder itself.
    for (const char* target : {"taken.png", "link.png", "taken.png/"}) {
        SyncProbe::Recorder probe;
        EXPECT_EQ(EncodeImage(dir / target, ImageFileFormat::Png, image.View()),
                  ImageFileStatus::AccessDenied)
            << target;
        // No sync or rename was recorded.
        EXPECT_TRUE(probe.Events().empty()) << target;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.png"));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link.png", "taken.png"}));
}

// The new file is flushed before it replaces the old one, and the folder after.
TEST(ImageFileSave, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    for (const ImageFileFormat format : kAllFormats) {
        const std::string target = dir / (std::string("out.") + Name(format));
        WriteBytes(target, Bytes{'o', 'l', 'd'});
        SyncProbe::Recorder probe;
        ASSERT_EQ(EncodeImage(target, format, image.View()), ImageFileStatus::Ok);
        const auto events = probe.Events();
        ASSERT_EQ(events.size(), 3u) << Name(format);
        // After the rename the target's inode is the new file's, so it identifies what was flushed
        // and renamed.
        const ino_t written = SyncProbe::InodeOf(target);
        EXPECT_EQ(events[0].kind, SyncProbe::Event::SyncFile);
        EXPECT_EQ(events[0].inode, written);
        EXPECT_EQ(events[1].kind, SyncProbe::Event::Rename);
        EXPECT_EQ(events[1].inode, written);
        EXPECT_EQ(events[1].to, target);
        EXPECT_EQ(events[2].kind, SyncProbe::Event::SyncFolder);
        EXPECT_EQ(events[2].inode, SyncProbe::InodeOf(dir.path()));
    }
}

// A save through a symbolic link replaces the file it points to (following a chain,
// relative or absolute, or creating the file a dangling link names) and keeps the link.
TEST(ImageFileSave, SymbolicLinkTargetReplacesTheFileAndKeepsTheLink) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    namespace fs = std::filesystem;
    fs::create_directory(dir / "real");
    WriteBytes(dir / "real/photo.png", Bytes{'o', 'l', 'd'});
    fs::create_symlink("real/photo.png", dir / "relative.png");
    fs::create_symlink(dir / "real/photo.png", dir / "absolute.png");
    fs::create_symlink("relative.png", dir / "chain.png");
    fs::create_symlink("real/new.png", dir / "dangling.png");
    const struct {
        const char* link;
        const char* file;
    } cases[] = {{"relative.png", "real/photo.png"},
                 {"absolute.png", "real/photo.png"},
                 {"chain.png", "real/photo.png"},
                 {"dangling.png", "real/new.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path before = fs::read_symlink(dir / c.link);
        // The width varies with the link name, so each save writes a different picture.
        const Image picture = Pattern(20 + static_cast<int>(std::strlen(c.link)), 11, 24);
        ASSERT_EQ(EncodeImage(dir / c.link, ImageFileFormat::Png, picture.View()), ImageFileStatus::Ok);
        EXPECT_TRUE(fs::is_symlink(dir / c.link));
        // The link itself is untouched, its text unchanged.
        EXPECT_EQ(fs::read_symlink(dir / c.link), before);
        Sink sink;
        ASSERT_EQ(DecodeRgb24(dir / c.file, sink), ImageFileStatus::Ok);
        ExpectSamePicture(sink, picture);
    }
    // The dangling link's save created real/new.png.
    EXPECT_EQ(Entries(dir / "real"), (std::vector<std::string>{"new.png", "photo.png"}));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"absolute.png", "chain.png", "dangling.png",
                                                             "real", "relative.png"}));

    // Links that never end are refused and create nothing.
    fs::create_symlink("loop-b.png", dir / "loop-a.png");
    fs::create_symlink("loop-a.png", dir / "loop-b.png");
    EXPECT_EQ(EncodeImage(dir / "loop-a.png", ImageFileFormat::Png, image.View()), ImageFileStatus::Other);
    // Seven entries: the five listed above plus the two loop links, so neither a temporary nor a
    // target was left.
    EXPECT_EQ(Entries(dir.path()).size(), 7u);
}

// A rename that fails leaves the old file byte for byte and no temporary file, and says why.
TEST(ImageFileSave, FailedRenameKeepsTheTargetAndGivesTheMatchingStatus) {
    TestData::ScratchDir dir;
    const Image image = Pattern(37, 23, 24);
    const Bytes before{'o', 'l', 'd'};
    const struct {
        int error;
        ImageFileStatus status;
    } cases[] = {{EACCES, ImageFileStatus::AccessDenied},
                 {EROFS, ImageFileStatus::AccessDenied},
                 {ENOENT, ImageFileStatus::FileNotFound},
                 {ENOSPC, ImageFileStatus::Other},
                 {EXDEV, ImageFileStatus::Other}};
    for (const auto& c : cases)
        for (const ImageFileFormat format : kAllFormats) {
            const std::string target = dir / (std::string("keep.") + Name(format));
            WriteBytes(target, before);
            // The recorder is given the error number; each errno must map to the listed status,
            // with the old file kept.
            SyncProbe::Recorder probe(c.error);
            EXPECT_EQ(EncodeImage(target, format, image.View()), c.status) << std::strerror(c.error);
            EXPECT_EQ(ReadBytes(target), before);
        }
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{"keep.bmp", "keep.jpg", "keep.png", "keep.tif"}));
}

TEST(ImageFileSave, ReplacingKeepsPermissionsAndNewFilesFollowTheUmask) {
    TestData::ScratchDir dir;
    const Image first = Pattern(37, 23, 24);
    const Image second = Smooth(37, 23, 24);
    const std::string existing = dir / "existing.bmp";
    ASSERT_EQ(EncodeImage(existing, ImageFileFormat::Bmp, first.View()), ImageFileStatus::Ok);
    ::chmod(existing.c_str(), 0640);
    // Replacing keeps the 0640 of the old file rather than giving the new file a mode of its own.
    ASSERT_EQ(EncodeImage(existing, ImageFileFormat::Bmp, second.View()), ImageFileStatus::Ok);
    Sink sink;
    ASSERT_EQ(DecodeRgb24(existing, sink), ImageFileStatus::Ok);
    ExpectSamePicture(sink, second);
    struct stat info;
    ASSERT_EQ(::stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Under umask 022 the expected 0644 is 0666 with group and other write masked.
    const mode_t oldMask = ::umask(022);
    ASSERT_EQ(EncodeImage(dir / "fresh.png", ImageFileFormat::Png, first.View()), ImageFileStatus::Ok);
    ::umask(oldMask);
    ASSERT_EQ(::stat((dir / "fresh.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"existing.bmp", "fresh.png"}));
}

TEST(FileReplacement, TemporariesOfKilledWritersGoBeforeTheNextWriteThere) {
    TestData::ScratchDir dir;
    // Temporary names follow .<target>.tmp-<process id>-<six characters>; only those whose writer
    // is no longer running are removed.
    const std::string dead = std::to_string(TestData::ExitedProcessId());
    const std::string alive = "1";  // init: always running
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    // Kept: a running or the current process's id, no id at all, four characters instead of six,
    // and a name without the leading dot; a dead writer's temporary goes even when it belongs to
    // another target.
    const Case cases[] = {
        {".result.png.tmp-" + dead + "-a1B2c3", true},
        {".other.ini.tmp-" + dead + "-zzzzzz", true},  // another file's, in the same folder
        {".result.png.tmp-" + alive + "-a1B2c3", false},
        {".result.png.tmp-" + self + "-a1B2c3", false},  // a write of this process
        {".result.png.tmp-a1B2c3", false},               // no writer named: not ours to judge
        {".result.png.tmp-" + dead + "-a1B2", false},
        {"result.png.tmp-" + dead + "-a1B2c3", false},
        {"notes.txt", false},
    };
    for (const Case& c : cases)
        std::ofstream(dir / c.name) << "x";
    Platform::FileReplacement file;
    // Begin returns 0 on success; the folder's leftovers are checked after it.
    ASSERT_EQ(file.Begin(dir / "result.png"), 0);
    // rfind from position 0 tests for a prefix: this process's own temporary, named after the
    // target.
    EXPECT_EQ(file.TemporaryPath().rfind(dir / (".result.png.tmp-" + self + "-"), 0), 0u)
        << file.TemporaryPath();
    for (const Case& c : cases)
        EXPECT_NE(std::filesystem::exists(dir / c.name), c.removed) << c.name;
    file.Abandon();
}
