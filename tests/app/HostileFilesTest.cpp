// The program's own readers on what is no ordinary file: a FIFO (an ordinary
// open waits on it for ever) and an endless device, each refused at once; and
// on photos whose headers claim more memory than their files can fill.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include <QTreeWidget>

#include "AspectData.h"
#include "AvailableMemory.h"
#include "CDlgFilesToUpload.h"
#include "HostileFiles.h"
#include "HostileJpegs.h"
#include "HostileTiffs.h"
#include "LargePng.h"
#include "MarkerBitmap.h"
#include "ModuleThumbnailReader.h"
#include "PanoramaLib.h"
#include "PhotoElements.h"
#include "Screenshot.h"
#include "SkinFile.h"
#include "TestData.h"
#include "ThumbnailImageReader.h"

TEST(HostileFiles, ProgramReadersRefuseFifosAndDevicesAtOnce) {
    TestData::ScratchDir dir;
    const std::string fifo = TestData::MakeFifo(dir / "file.bmp");
    const struct {
        const char* reader;
        std::function<bool(const std::string&)> reads;
    } readers[] = {
        {"marker bitmap",
         [](const std::string& p) { return Markers::LoadPremultipliedBitmap(p) != nullptr; }},
        {"thumbnail through the module",
         [](const std::string& p) {
             ThumbnailPicture picture;
             return ReadThumbnailThroughModule(p, QSize(220, 165), nullptr, picture);
         }},
        {"aspect text",
         [](const std::string& p) {
             std::string text;
             return ReadTextFile(p, text) >= 0;
         }},
        {"skin file",
         [](const std::string& p) {
             CSkinFile skin;
             skin.SetPath(p);
             return !skin.GetSkinString("MAIN", "XBUTTON", "").empty();
         }},
    };
    for (const auto& r : readers) {
        for (const std::string& path : {fifo, TestData::kEndlessDevice}) {
            SCOPED_TRACE(std::string(r.reader) + " on " + path);
            bool took = true;
            ASSERT_TRUE(TestData::ReturnsWithoutWaiting(fifo, [&] { took = r.reads(path); }));
            EXPECT_FALSE(took);
        }
    }
}

namespace {

using Bytes = std::vector<std::uint8_t>;

void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small progressive JPEG whose frame then claims 18000 x 18000 pixels: the
// whole picture's coefficients would take 1.9 GB.
Bytes ProgressiveClaiming18000() {
    return HostileJpegs::Claiming(HostileJpegs::Progressive(64, 48, false), 18000);
}

// The program's readers of a photo: the browser's thumbnail and picture, the
// project's, which refuses with a reason, and the upload list's preview.
struct PhotoReader {
    const char* name;
    std::function<bool(const std::string&, std::string&)> reads;
};

const PhotoReader kPhotoReaders[] = {
    {"thumbnail",
     [](const std::string& p, std::string&) {
         ThumbnailPicture picture;
         return ReadThumbnailThroughModule(p, QSize(220, 165), nullptr, picture);
     }},
    {"browser's picture",
     [](const std::string& p, std::string&) { return ReadPictureThroughModule(p) != nullptr; }},
    {"project",
     [](const std::string& p, std::string& refusal) {
         PanoramaLib::IPanoElement* element = CPhotoElements().LoadOne(p, &refusal, nullptr);
         if (element)
             element->Release();
         return element != nullptr;
     }},
    {"upload preview",
     [](const std::string& p, std::string&) {
         std::vector<std::string> files = {p};
         NetPrint::PhotoUpload::CDlgFilesToUpload dialog(files);
         auto* list =
             dialog.findChild<QTreeWidget*>(QString::number(NetPrint::PhotoUpload::CDlgFilesToUpload::kTree));
         list->setCurrentItem(list->topLevelItem(0));
         SaveScreenshot(&dialog, "hostile_upload_preview");
         return !dialog.Preview()->Image().isNull();
     }},
};

long PeakKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// Photos of a few kilobytes whose headers claim pictures of gigabytes fail in
// every reader of the program having taken little memory, whatever their
// coding and however much padding lies outside their scans: each read runs
// in a child process, which answers with what its peak grew by.
TEST(HostileFiles, PhotosClaimingHugePicturesFailWithLittleMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const long limitKb = 700 * 1024;  // the sanitizer's shadow of what is claimed included
#else
    const long limitKb = 300 * 1024;
#endif
    TestData::ScratchDir dir;
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {{"progressive.jpg", ProgressiveClaiming18000()},
                 {"lzw.tif", HostileTiffs::OneTinyStrip(26000, 5)},
                 {"nocompression.tif", HostileTiffs::OneTinyStrip(26000, 0)},
                 {"tiles.tif", HostileTiffs::TilesOfNoCompression()},
                 {"arithmetic.jpg", HostileJpegs::ArithmeticClaiming18000()},
                 {"padded segments.jpg", HostileJpegs::PaddedClaiming9200(false)},
                 {"padded after the end.jpg", HostileJpegs::PaddedClaiming9200(true)}};
    for (const auto& f : files) {
        const std::string path = dir / f.name;
        Save(path, f.bytes);
        for (const PhotoReader& r : kPhotoReaders) {
            EXPECT_EXIT(
                {
                    const long start = PeakKb();
                    std::string refusal;
                    const bool read = r.reads(path, refusal);
                    const bool small = PeakKb() - start < limitKb;
                    // _Exit skips the child's destructors: its own scratch folder goes by hand.
                    std::error_code ec;
                    std::filesystem::remove_all(dir.path(), ec);
                    std::_Exit(!read && small ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "")
                << r.name << " on " << f.name;
        }
    }
}

// A real picture of one colour, large for its file, is read by the project
// holding its rows once (at most 1.2 times its 24-bit size above the start);
// when the memory there is cannot hold it, it is refused and told as too large.
TEST(HostileFiles, ALargePictureIsHeldOnceOrRefusedAsTooLarge) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestData::ScratchDir dir;
    constexpr int kSide = 6000;
    constexpr long kPictureKb = long{kSide} * kSide * 3 / 1024;
    const std::vector<std::uint8_t> black(std::size_t{kSide} * 3, 0);
    const auto tiff = [&](const std::string& path, std::uint16_t compression, int tile) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        if (tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            const std::vector<std::uint8_t> tileBytes(std::size_t(tile) * tile * 3, 0);
            for (int y = 0; y < kSide; y += tile)
                for (int x = 0; x < kSide; x += tile)
                    ASSERT_GE(TIFFWriteTile(tif, const_cast<std::uint8_t*>(tileBytes.data()), x, y, 0, 0), 0);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
            for (int y = 0; y < kSide; ++y)
                ASSERT_EQ(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(black.data()), y, 0), 1);
        }
        TIFFClose(tif);
    };
    const auto png = [&](const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(write);
        png_init_io(write, file);
        png_set_IHDR(write, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(write, info);
        const int passes = png_set_interlace_handling(write);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < kSide; ++y)
                png_write_row(write, black.data());
        png_write_end(write, nullptr);
        png_destroy_write_struct(&write, &info);
        std::fclose(file);
    };
    tiff(dir / "deflate.tif", COMPRESSION_ADOBE_DEFLATE, 0);
    if (TIFFIsCODECConfigured(COMPRESSION_ZSTD))
        tiff(dir / "zstd-tiles.tif", COMPRESSION_ZSTD, 256);
    png(dir / "interlaced.png");
    for (const char* name : {"deflate.tif", "zstd-tiles.tif", "interlaced.png"}) {
        const std::string path = dir / name;
        if (!std::filesystem::exists(path))
            continue;
        SCOPED_TRACE(name);
        // The sanitizers' shadow memory grows with what is read: the peak
        // is the plain build's to hold.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_EXIT(
            {
                const long start = PeakKb();
                std::string refusal;
                const bool read = kPhotoReaders[2].reads(path, refusal);
                const bool held = PeakKb() - start <= kPictureKb * 12 / 10;
                std::error_code ec;
                std::filesystem::remove_all(dir.path(), ec);
                std::_Exit(read && held ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
#endif
        struct Restore {
            ~Restore() { Platform::SetAvailableMemoryForTests(0); }
        } restore;
        Platform::SetAvailableMemoryForTests(std::uint64_t{kPictureKb} * 1024);
        std::string refusal;
        EXPECT_FALSE(kPhotoReaders[2].reads(path, refusal));
        EXPECT_EQ(refusal, "The picture is too large for the memory there is (6000 x 6000 pixels).");
    }
}

// A real picture past what the engine's buffers can hold (its rows would pass
// 2 GB) is told too large to stitch, with its size, not damaged; nor is it
// decoded for a thumbnail, which would take the toolkit seconds.
TEST(HostileFiles, APicturePastTheEnginesLimitIsToldTooLargeToStitch) {
    TestData::ScratchDir dir;
    const std::string path = dir / "black.png";
    ASSERT_TRUE(TestData::WriteBlackPng(path, 60000, 60000));
    std::string refusal;
    EXPECT_FALSE(kPhotoReaders[2].reads(path, refusal));
    EXPECT_EQ(refusal, "The picture is too large to stitch (60000 x 60000 pixels).");
    EXPECT_FALSE(kPhotoReaders[0].reads(path, refusal));
}
