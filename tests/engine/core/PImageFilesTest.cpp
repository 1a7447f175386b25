/*
 * Checks that PImage writes and reads picture files. Lossless formats return every byte, JPEG
 * stays within a small mean error, and memory rows run bottom-up in B, G, R order. Failed loads or
 * saves leave the image, its file name and any existing target as they were. Unload and Reload,
 * and camera-turned JPEGs loaded as shown, are covered too. Each test writes into the fixture's
 * scratch directory, builds sources with Made and FillPattern, and compares with SamePixels or
 * with an independent top-down decode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DibManager.h"
#include "ImageFile.h"
#include "ImageTestHelpers.h"
#include "PImage.h"
#include "TestData.h"
#include "TurnedJpeg.h"

using PanoramaLib::IDib;
using PanoramaLib::PImage;
using namespace ImageTest;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Widens each char to one wchar_t with no decoding, which is right for ASCII paths only.
std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Top row first, R, G, B: the test's picture of an engine image.
TurnedJpeg::Picture AsPicture(IDib* image) {
    // Memory is bottom-up with B, G, R bytes, so picture row y comes from memory row height-1-y
    // and channel c from byte 2-c; for a height of 4, picture row 0 is memory row 3. Rows are
    // stepped by GetStride, which can exceed width * 3.
    TurnedJpeg::Picture p{image->GetWidth(), image->GetHeight(), {}};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row =
            image->GetBits() + static_cast<std::size_t>(p.height - 1 - y) * image->GetStride();
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.At(x, y)[c] = row[3 * x + 2 - c];
    }
    return p;
}

}  // namespace

// Each test gets its own scratch directory; dir / name gives a path string inside it.
class PImageFiles : public ::testing::Test {
protected:
    TestData::ScratchDir dir;
};

TEST_F(PImageFiles, LosslessRoundTripsKeepEveryByte) {
    // Rows of 111, 108 and 3 bytes: only 108 is a multiple of four, so rows with and without a
    // padded tail are both saved and read back.
    for (int width : {37, 36, 1}) {
        ImagePtr src = Made(24, width, 23);
        FillPattern(src.Get());
        // The upper-case, four-letter .TIFF checks that the format is picked from the extension
        // regardless of case.
        for (const char* ext : {".bmp", ".png", ".tif", ".TIFF"}) {
            const std::string path = dir / ("rt" + std::to_string(width) + ext);
            // Seeded with text so the next check proves a successful save clears the error.
            std::wstring error = L"stale";
            ASSERT_TRUE(src->SaveToFile(W(path), &error)) << path;
            EXPECT_EQ(error, L"");
            EXPECT_EQ(src->GetFileName(), W(path));
            // A fresh image each time, since loading over existing pixels is refused.
            ImagePtr back(new PImage());
            ASSERT_TRUE(back->LoadFromFile(W(path), &error)) << path;
            EXPECT_TRUE(SamePixels(src.Get(), back.Get())) << path;
            EXPECT_EQ(back->GetFileName(), W(path));
        }
    }
}

TEST_F(PImageFiles, JpegRoundTripStaysClose) {
    ImagePtr src = Made(24, 129, 67);
    for (int r = 0; r < 67; ++r)
        for (int c = 0; c < 129; ++c) {
            std::uint8_t* p = src->GetBits() + r * src->GetStride() + 3 * c;
            // Smooth gradients keep JPEG loss small; the largest values, 60+128, 40+66*2 and
            // 100+194/3, are 188, 172 and 164, so nothing wraps.
            p[0] = static_cast<std::uint8_t>(60 + c);
            p[1] = static_cast<std::uint8_t>(40 + r * 2);
            p[2] = static_cast<std::uint8_t>(100 + (r + c) / 3);
        }
    const std::string path = dir / "smooth.JPG";
    ASSERT_TRUE(src->SaveToFile(W(path), nullptr));
    // The JPEG start-of-image marker, showing that the .JPG extension chose the JPEG writer.
    EXPECT_EQ(ReadAll(path).substr(0, 3), "\xFF\xD8\xFF");
    ImagePtr back(new PImage());
    ASSERT_TRUE(back->LoadFromFile(W(path), nullptr));
    ASSERT_EQ(back->GetWidth(), 129);
    double sum = 0;
    // Mean absolute difference over the 129*3 pixel bytes of each row, skipping stride padding.
    for (int r = 0; r < 67; ++r)
        for (int i = 0; i < 129 * 3; ++i)
            sum += std::abs(src->GetBits()[r * src->GetStride() + i] -
                            back->GetBits()[r * back->GetStride() + i]);
    EXPECT_LT(sum / (67 * 129 * 3), 4.0);
}

TEST_F(PImageFiles, RowsAreBottomUpInMemory) {
    // Top half red, bottom half blue in the picture.
    ImagePtr src = Made(24, 8, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            std::uint8_t* p = src->GetBits() + r * src->GetStride() + 3 * c;
            const bool bottomHalf = r < 4;  // memory row 0 is the bottom row
            // Byte 0 is blue and byte 2 red, so the bottom half gets blue and the top half red.
            p[0] = bottomHalf ? 255 : 0;
            p[2] = bottomHalf ? 0 : 255;
        }
    const std::string path = dir / "halves.png";
    ASSERT_TRUE(src->SaveToFile(W(path), nullptr));
    // An independent decoder sees red at the top of the picture.
    TopDownSink sink;
    // The sink holds rows top first with no padding, its bytes in the same B, G, R order as engine
    // memory.
    ASSERT_EQ(Platform::DecodeRgb24(path, sink), Platform::ImageFileStatus::Ok);
    EXPECT_EQ(sink.data[2], 255);  // top-left pixel: R
    EXPECT_EQ(sink.data[0], 0);
    EXPECT_EQ(sink.data[sink.data.size() - 3], 255);  // bottom-right: B
}

TEST_F(PImageFiles, RealPhotoMatchesAnIndependentDecode) {
    OVH_REQUIRE_PHOTOS();
    const std::string path = TestData::Photo("boat-row/boat1.jpg").string();
    ImagePtr img(new PImage());
    std::wstring error;
    ASSERT_TRUE(img->LoadFromFile(W(path), &error)) << TestData::Photo("boat-row/boat1.jpg");
    EXPECT_EQ(img->GetWidth(), 600);
    EXPECT_EQ(img->GetHeight(), 400);
    EXPECT_EQ(img->GetBpp(), 24);
    // Compare a few pixels with a top-down decode of the same file.
    TopDownSink sink;
    ASSERT_EQ(Platform::DecodeRgb24(path, sink), Platform::ImageFileStatus::Ok);
    for (auto [px, py] : {std::pair{0, 0}, std::pair{599, 0}, std::pair{300, 200}, std::pair{17, 399}}) {
        // Picture row py lives in memory row 399 - py; for (17, 399) that is memory row 0.
        const std::uint8_t* mem = img->GetBits() + (399 - py) * img->GetStride() + 3 * px;
        // The reference has no row padding: (300, 200) starts at byte (200*600 + 300)*3 = 360900.
        const std::uint8_t* ref = sink.data.data() + (static_cast<std::size_t>(py) * 600 + px) * 3;
        EXPECT_EQ(std::memcmp(mem, ref, 3), 0) << px << "," << py;
    }
    // Saves and reloads unchanged as a lossless format, odd width included.
    const std::string out = dir / "boat.tif";
    ASSERT_TRUE(img->SaveToFile(W(out), &error));
    ImagePtr back(new PImage());
    ASSERT_TRUE(back->LoadFromFile(W(out), &error));
    EXPECT_TRUE(SamePixels(img.Get(), back.Get()));
}

TEST_F(PImageFiles, RejectedInputsLeaveTheImageUntouched) {
    const std::string text = dir / "notes.jpg";
    std::ofstream(text) << "not a picture at all";
    ImagePtr grey = Made(8, 5, 5);
    const std::string greyPng = dir / "grey.png";
    ASSERT_TRUE(grey->SaveToFile(W(greyPng), nullptr));
    ImagePtr colour = Made(24, 40, 30);
    FillPattern(colour.Get());
    const std::string full = dir / "full.jpg";
    ASSERT_TRUE(colour->SaveToFile(W(full), nullptr));
    const std::string truncated = dir / "cut.jpg";
    const std::string bytes = ReadAll(full);
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);

    // Five rejections: text named .jpg, an 8-bit grey PNG, the first third of a JPEG, a missing
    // file and the scratch directory itself.
    for (const std::string& path : {text, greyPng, truncated, dir / "missing.png", dir.path().string()}) {
        PImage img;
        // Every case must then report the same error text and keep the 3 by 2 size and an empty
        // file name.
        ASSERT_TRUE(img.Create(24, 3, 2, false));
        std::wstring error;
        EXPECT_FALSE(img.LoadFromFile(W(path), &error)) << path;
        EXPECT_EQ(error, L"Unsupported file format.") << path;
        EXPECT_FALSE(img.IsValid());
        EXPECT_EQ(img.GetWidth(), 3);
        EXPECT_EQ(img.GetHeight(), 2);
        EXPECT_EQ(img.GetFileName(), L"");
    }

    // An image that already has pixels refuses to load over them.
    ImagePtr busy = Made(24, 2, 2);
    // A marker byte that must survive the refused load.
    busy->GetBits()[0] = 9;
    EXPECT_FALSE(busy->LoadFromFile(W(full), nullptr));
    EXPECT_EQ(busy->GetBits()[0], 9);
    EXPECT_EQ(busy->GetWidth(), 2);
}

TEST_F(PImageFiles, FailedSavesKeepTheTargetAndThePath) {
    ImagePtr img = Made(24, 6, 6);
    FillPattern(img.Get());
    const std::string existing = dir / "keep.bmp";
    std::ofstream(existing, std::ios::binary) << "precious";
    // A known file name, checked after the failed saves below.
    img->SetFileName(L"/original/path.png");

    std::wstring error;
    // GIF is not accepted for saving, and a missing folder gives a different error; neither
    // failure changes the file name.
    EXPECT_FALSE(img->SaveToFile(W(dir / "x.gif"), &error));
    EXPECT_EQ(error, L"Unknown image format");
    EXPECT_FALSE(img->SaveToFile(W(dir / "no/such/folder/x.png"), &error));
    EXPECT_EQ(error, L"File not found");
    EXPECT_EQ(img->GetFileName(), L"/original/path.png");

    PImage empty;
    ASSERT_TRUE(empty.Create(24, 6, 6, false));
    // This save fails, and the existing file must keep its bytes, so a failed save does not
    // truncate its target.
    EXPECT_FALSE(empty.SaveToFile(W(existing), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(existing), "precious");
}

TEST_F(PImageFiles, UnloadAndReload) {
    ImagePtr img = Made(24, 11, 7);
    FillPattern(img.Get());
    const std::string path = dir / "u.png";
    ASSERT_TRUE(img->SaveToFile(W(path), nullptr));
    // A copy made while pixels are present, the reference for the reload.
    ImagePtr copy(new PImage(*img));

    // Unload drops the pixels but keeps geometry and file name, which Reload uses to read the file
    // again.
    img->Unload();
    EXPECT_FALSE(img->IsValid());
    EXPECT_TRUE(img->IsUnloaded());
    EXPECT_EQ(img->GetWidth(), 11);
    EXPECT_EQ(img->GetFileName(), W(path));
    img->Reload();
    EXPECT_FALSE(img->IsUnloaded());
    ASSERT_TRUE(img->IsValid());
    EXPECT_TRUE(SamePixels(img.Get(), copy.Get()));

    // The file is gone: Reload leaves no pixels, clears the flag, and says so.
    img->Unload();
    std::filesystem::remove(path);
    // With the file removed, Reload still clears the unloaded flag; only LastReloadSucceeded
    // reports the failure.
    img->Reload();
    EXPECT_FALSE(img->IsValid());
    EXPECT_FALSE(img->IsUnloaded());
    EXPECT_FALSE(static_cast<PImage*>(img.Get())->LastReloadSucceeded());
}

// A photo the camera turned loads as it is shown, and so again when its pixels
// were dropped and are read back, as the full-size render reads them.
TEST_F(PImageFiles, TurnedPhotosLoadAsShown) {
    OVH_REQUIRE_PHOTOS();
    const TurnedJpeg::Picture shown =
        TurnedJpeg::Decode(TurnedJpeg::ReadFile(TestData::Photo("boat-row/boat3.jpg")));
    // Tags 1 to 8 are the EXIF orientation values; each file stores the shown picture turned for
    // its tag.
    for (int tag = 1; tag <= 8; ++tag) {
        const std::string path = dir / ("turned" + std::to_string(tag) + ".jpg");
        TurnedJpeg::WriteFile(path, TurnedJpeg::TurnedPhoto(shown, tag, tag % 2 == 0));
        ImagePtr image(new PImage());
        ASSERT_TRUE(image->LoadFromFile(W(path), nullptr)) << tag;
        // Quality 100 leaves rounding only; a wrong turn is off by far more.
        EXPECT_LE(TurnedJpeg::MaxDifference(AsPicture(image.Get()), shown), 4) << "tag " << tag;
        // Dropping and reloading must apply the same turn as the first load.
        image->Unload();
        image->Reload();
        ASSERT_TRUE(image->IsValid()) << tag;
        EXPECT_LE(TurnedJpeg::MaxDifference(AsPicture(image.Get()), shown), 4) << "reloaded, tag " << tag;
    }
    // What the engine writes is the picture as shown, with no EXIF segment to turn it again.
    ImagePtr turned(new PImage());
    ASSERT_TRUE(turned->LoadFromFile(W(dir / "turned6.jpg"), nullptr));
    const std::string saved = dir / "saved.jpg";
    ASSERT_TRUE(turned->SaveToFile(W(saved), nullptr));
    const std::string bytes = ReadAll(saved);
    // No Exif APP1 identifier in the output, so no reader turns the stored pixels again.
    EXPECT_EQ(bytes.find(std::string("Exif\0\0", 6)), std::string::npos);
    ImagePtr again(new PImage());
    ASSERT_TRUE(again->LoadFromFile(W(saved), nullptr));
    // Tag 6 is an EXIF orientation that swaps width and height, so matching the shown size shows
    // the turn stayed in the pixels.
    EXPECT_EQ(again->GetWidth(), shown.width);
    EXPECT_EQ(again->GetHeight(), shown.height);
}
