// Thumbnail items: fitting, the quick and full loads, and the JPEG block.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CPaletteItem.h"
#include "ExifFixture.h"
#include "ExifThumbnail.h"
#include "RecordArchive.h"
#include "TestData.h"
#include "ThumbnailImageReader.h"
#include "TurnedCamera.h"
#include "TurnedJpeg.h"

using namespace Fixture;

// The thumbnail box is 220x165, and one side of the box is always filled. 3000x2000 gives 220 ×
// 2000 / 3000 = 146.67, cut to 146. 2000x3000 gives 165 × 2000 / 3000 = 110. 100x50 is scaled up
// to 220x110. A zero or negative size gives 10x10. In the 2147483647x1 case the height stays 1
// instead of 0, and the product 220 × 1 does not overflow.
TEST(CPaletteItem, FitToBoxFillsTheBoxOneWay) {
    CPaletteItemImg item;
    struct Case {
        int w, h, cx, cy;
    } cases[] = {{3000, 2000, 220, 146}, {2000, 3000, 110, 165}, {100, 50, 220, 110},
                 {0, 0, 10, 10},         {-5, 10, 10, 10},       {2147483647, 1, 220, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(item.FitToBox(c.w, c.h), QSize(c.cx, c.cy)) << c.w << "x" << c.h;
}

// A zero-length block is refused with this exact message. Copy keeps the source's size.
TEST(CPaletteItem, ByteBlocksAreNeverEmpty) {
    EXPECT_THROW(CByteBlock::Make(0), std::invalid_argument);
    try {
        CByteBlock::Make(0);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid num_bytes argument");
    }
    auto block = CByteBlock::Make(3);
    EXPECT_EQ(CByteBlock::Copy(*block)->Size(), 3u);
}

// Two quick loads (false) of the same camera file: one without and one with a JPEG in the maker
// note. m_final ends up 1 only in the maker-note case. The source size is the main picture's
// 64x48, and the thumbnail fills the box: 220 × 48 / 64 = 165.
TEST(CPaletteItem, QuickLoadTakesTheEmbeddedPreview) {
    TestData::ScratchDir dir;
    struct Case {
        bool makerNoteJpeg;
        int final;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
        CameraOptions o;
        o.makerNoteJpeg = c.makerNoteJpeg;
        const std::string path = dir / "IMG_0001.JPG";
        WriteFile(path, CameraJpeg(o));
        CPaletteItemImg item;
        ASSERT_EQ(item.Load(path, false, nullptr), 1);
        EXPECT_EQ(item.m_final, c.final);
        EXPECT_EQ(item.m_sourceWidth, 64);
        EXPECT_EQ(item.m_sourceHeight, 48);
        EXPECT_EQ(item.m_bitsPerPixel, 24);
        EXPECT_EQ(QSize(item.m_thumbWidth, item.m_thumbHeight), QSize(220, 165));
        ASSERT_TRUE(item.Bitmap());
        EXPECT_EQ(item.Bitmap()->Width(), 220);
        EXPECT_TRUE(item.Jpeg());  // compressed for the cache
        EXPECT_EQ(item.m_description, "Harbour at dawn");
    }
}

// A full load (true) of a 300x200 PNG gives a final item with a 220x146 thumbnail (220 × 200 / 300
// = 146.67). Byte 1 of the first pixel is green in both RGB and BGR order.
TEST(CPaletteItem, FullLoadDecodesAndAFinalItemKeepsItsPixels) {
    TestData::ScratchDir dir;
    const std::string path = dir / "photo.png";
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(path)));

    CPaletteItemImg item;
    ASSERT_EQ(item.Load(path, true, nullptr), 1);
    EXPECT_EQ(item.m_final, 1);
    EXPECT_EQ(QSize(item.m_sourceWidth, item.m_sourceHeight), QSize(300, 200));
    EXPECT_EQ(QSize(item.m_thumbWidth, item.m_thumbHeight), QSize(220, 146));
    const auto pixels = item.Bitmap();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->Width(), 220);
    EXPECT_NEAR(pixels->Bits()[1], 200, 2);  // green

    // Final and refine allowed: the file is decoded, the thumbnail stays.
    ASSERT_EQ(item.Load(path, true, nullptr), 1);
    // Comparing the shared pointers shows that the second load kept the same bitmap object and did
    // not replace it.
    EXPECT_EQ(item.Bitmap(), pixels);

    // Files the browser does not read, or that do not decode, give 0.
    WriteFile(dir / "notes.txt", {'x'});
    WriteFile(dir / "broken.jpg", {0xFF, 0xD8, 0xFF});
    CPaletteItemImg other;
    EXPECT_EQ(other.Load(dir / "notes.txt", false, nullptr), 0);
    // Both files return 0 and leave no thumbnail: one is text, the other is only the start of a
    // JPEG.
    EXPECT_EQ(other.Load(dir / "broken.jpg", false, nullptr), 0);
    EXPECT_FALSE(other.HasThumbnail());
}

// The count's low byte sits at offset 20 and reads 8, so the directory is little-endian. Writing
// 0xFF and 0x7F makes it 0x7FFF = 32767 entries of 12 bytes each. The quick load then falls back
// to decoding the main picture, which gives a final item.
TEST(CPaletteItem, DamagedPreviewFallsBackToTheWholePicture) {
    TestData::ScratchDir dir;
    CameraOptions o;
    o.makerNoteJpeg = false;
    Bytes file = CameraJpeg(o);
    // The first directory's count (after SOI, APP1 header, "Exif" and the
    // 8-byte TIFF header) jumps far past the block: the preview reader
    // fails, the main picture still decodes.
    ASSERT_EQ(file[20], 8);
    file[20] = 0xFF;
    file[21] = 0x7F;
    const std::string path = dir / "IMG_0002.JPG";
    WriteFile(path, file);
    CPaletteItemImg item;
    EXPECT_EQ(item.Load(path, false, nullptr), 1);
    EXPECT_EQ(item.m_final, 1);
    EXPECT_EQ(QSize(item.m_sourceWidth, item.m_sourceHeight), QSize(64, 48));
}

// In the bottom-up 24-bit buffer, the first 24 rows in memory have blue 230 and red 10, and the
// last 24 rows have the reverse. The bitmap is cleared before Decompress, so the pixels that come
// back must come from the compressed block.
TEST(CPaletteItem, JpegBlockGivesTheBufferBackAsItLay) {
    auto dib = std::make_shared<CDibBuffer>();
    dib->Create(64, 48, 24, nullptr);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = dib->Bits() + y * dib->Stride() + 3 * x;
            p[0] = y < 24 ? 230 : 10;  // first byte (blue) high in the bottom half
            p[1] = 40;
            p[2] = y < 24 ? 10 : 230;
        }
    CPaletteItemImg item;
    item.m_thumbWidth = 64;
    item.m_thumbHeight = 48;
    item.SetBitmap(dib);
    item.Compress();
    ASSERT_TRUE(item.Jpeg());
    item.SetBitmap(nullptr);
    const auto back = item.Decompress();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width(), 64);
    EXPECT_EQ(back->Height(), 48);
    // 2835 pixels per metre is about 72 dots per inch.
    EXPECT_EQ(back->Header()->biXPelsPerMeter, 2835);
    EXPECT_NEAR(back->Bits()[0], 230, 12);
    // Row 47 is the buffer's last row, where red (byte 2) is high, so the order of the rows
    // survived the round trip.
    EXPECT_NEAR(back->Bits()[47 * back->Stride() + 2], 230, 12);

    // The block is upside down with red and blue exchanged: a plain decoder
    // sees the buffer's first row at the top and its blue as red.
    const CByteBlock& block = *item.Jpeg();
    const QImage plain = QImage::fromData(block.Data(), int(block.Size()), "JPG");
    ASSERT_FALSE(plain.isNull());
    // Pixel (5, 2) is in the plain image's top rows, which hold the buffer's first rows. Their
    // high blue byte is decoded as red.
    EXPECT_GT(qRed(plain.pixel(5, 2)), 180);
    EXPECT_LT(qBlue(plain.pixel(5, 2)), 60);
}

namespace {

// Serialises the item into an in-memory writer and returns the bytes written.
std::vector<uint8_t> Stored(CPaletteItemImg& item) {
    RecordTest::Writer w;
    item.StoreRecord(w);
    return w.bytes;
}

}  // namespace

TEST(CPaletteItemRecord, RoundTripKeepsEveryStoredValue) {
    CPaletteItemImg item;
    item.m_fileTime = 1234567890123;
    item.m_thumbWidth = 220;
    item.m_thumbHeight = 124;
    item.SetBitmap([] {
        auto dib = std::make_shared<CDibBuffer>();
        dib->Create(220, 124, 24, nullptr);
        std::memset(dib->Bits(), 90, dib->Stride() * 124);
        return dib;
    }());
    item.m_sourceWidth = 4000;
    item.m_bitsPerPixel = 24;
    item.m_final = 1;
    item.m_exposure = "1/250";
    item.m_fNumber = "2.8";
    item.m_lastUse = -1;
    item.m_stored[0] = -1;
    item.m_stored[5] = 77;
    item.m_rating = 3;
    item.m_refineAllowed = 0;
    // Edges at the ends of the range read and write back unchanged.
    item.m_rects = {{1, 2, 4, 6}, {INT_MIN, INT_MAX, INT_MIN, INT_MAX}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}};
    // Besides the bytes, this call leaves a compressed block on the item, which the next assertion
    // checks.
    const std::vector<uint8_t> bytes = Stored(item);
    ASSERT_TRUE(item.Jpeg());  // storing compressed the bitmap first
    // The block's length is given back, and its bytes lie where said.
    RecordTest::Writer again;
    // StoreRecord returns the JPEG block's length. A second store gives the same length as the
    // block kept on the item.
    EXPECT_EQ(item.StoreRecord(again), item.Jpeg()->Size());
    // The block's bytes start at the fixed offset kBlockInRecord within the record.
    ASSERT_GE(bytes.size(), CPaletteItemImg::kBlockInRecord + item.Jpeg()->Size());
    EXPECT_TRUE(std::equal(item.Jpeg()->Data(), item.Jpeg()->Data() + item.Jpeg()->Size(),
                           bytes.begin() + CPaletteItemImg::kBlockInRecord));

    CPaletteItemImg back;
    RecordTest::Reader r(bytes);
    back.LoadRecord(r);
    // The reader consumes the record exactly, with no bytes left over.
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(back.m_fileTime, item.m_fileTime);
    EXPECT_EQ(QSize(back.m_thumbWidth, back.m_thumbHeight), QSize(220, 124));
    EXPECT_EQ(back.m_sourceWidth, 4000);
    EXPECT_EQ(back.m_final, 1);
    EXPECT_EQ(back.m_exposure, "1/250");
    EXPECT_EQ(back.m_fNumber, "2.8");
    EXPECT_EQ(back.m_lastUse, -1);
    EXPECT_EQ(back.m_stored[0], -1);
    EXPECT_EQ(back.m_stored[5], 77);
    EXPECT_EQ(back.m_rating, 3);
    EXPECT_EQ(back.m_refineAllowed, 0);
    EXPECT_EQ(back.m_rects, item.m_rects);
    // Storing the reloaded item again reproduces the original bytes exactly.
    EXPECT_EQ(Stored(back), bytes);
    ASSERT_TRUE(back.Jpeg());
    EXPECT_EQ(back.Jpeg()->Size(), item.Jpeg()->Size());
    const auto pixels = back.Decompress();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->Width(), 220);
    EXPECT_EQ(pixels->Height(), 124);

    // Without pixels: has-pixels 0 and no length (file time 8, size 8, flag 4).
    CPaletteItemImg empty;
    const std::vector<uint8_t> none = Stored(empty);
    // Byte 16 is the has-pixels flag, which follows the 8-byte file time and the 8-byte size.
    EXPECT_EQ(none[16], 0);
    // 8 + 8 + 4 + 24 + 2 + 8 + 28 + 1 + 2 = 85 bytes in all.
    EXPECT_EQ(none.size(), 8u + 8 + 4 + 24 + 2 + 8 + 28 + 1 + 2);
    RecordTest::Writer noBlock;
    EXPECT_EQ(empty.StoreRecord(noBlock), 0u);
}

// 220x124 and 150x165 each fill one side of the 220x165 box and load. 200x150 fills neither side,
// 220x0x7FFFFFFF overruns the height, and 0x165 has no width, so each of these throws
// CFileException with invalidFile.
TEST(CPaletteItemRecord, RecordsForAnotherBoxOrDamagedAreRefused) {
    struct Case {
        int w, h;
        bool loads;
    } cases[] = {
        {220, 124, true}, {150, 165, true}, {200, 150, false}, {220, 0x7FFFFFFF, false}, {0, 165, false}};
    for (const Case& c : cases) {
        CPaletteItemImg item;
        item.m_thumbWidth = c.w;
        item.m_thumbHeight = c.h;
        const std::vector<uint8_t> bytes = Stored(item);
        CPaletteItemImg back;
        RecordTest::Reader r(bytes);
        if (c.loads) {
            EXPECT_NO_THROW(back.LoadRecord(r)) << c.w << "x" << c.h;
        } else {
            try {
                back.LoadRecord(r);
                ADD_FAILURE() << c.w << "x" << c.h;
            } catch (const CFileException& e) {
                EXPECT_EQ(e.m_cause, CFileException::invalidFile);
            }
        }
    }
    // A JPEG length of 0xFFFFFFFF, and every truncation, end cleanly.
    CPaletteItemImg item;
    item.m_thumbWidth = 22;
    item.m_thumbHeight = 165;
    item.SetBitmap([] {
        auto dib = std::make_shared<CDibBuffer>();
        dib->Create(22, 165, 24, nullptr);
        std::memset(dib->Bits(), 1, dib->Stride() * 165);
        return dib;
    }());
    std::vector<uint8_t> bytes = Stored(item);
    std::vector<uint8_t> huge = bytes;
    // Bytes 20 to 23 follow the file time, size and flag, so this sets the stored JPEG length to
    // 0xFFFFFFFF. LoadRecord must throw instead of loading.
    huge[20] = huge[21] = huge[22] = huge[23] = 0xFF;
    CPaletteItemImg back;
    RecordTest::Reader r(huge);
    EXPECT_THROW(back.LoadRecord(r), CFileException);
    // Every prefix shorter than the record must stop with the reader's ShortData or with
    // CFileException. Loading successfully counts as a failure.
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        CPaletteItemImg partial;
        RecordTest::Reader rc(cut);
        try {
            partial.LoadRecord(rc);
            ADD_FAILURE() << "prefix " << n << " loaded";
        } catch (const RecordTest::ShortData&) {
        } catch (const CFileException&) {
        }
    }
}

namespace {

// The colour at a fraction of a bottom-up 24-bit buffer's width and height (from the top).
QRgb At(const CDibBuffer& dib, double fx, double fy) {
    // Turns the fractions into pixel coordinates. The row is counted from the bottom because the
    // buffer is bottom-up, and the bytes are read in reverse (p[2] first) to build the RGB value.
    const int x = static_cast<int>(fx * dib.Width()), y = static_cast<int>(fy * dib.Height());
    const std::uint8_t* p =
        dib.Bits() + static_cast<std::size_t>(dib.Height() - 1 - y) * dib.Stride() + 3 * x;
    return qRgb(p[2], p[1], p[0]);
}

// Allows a difference of up to 40 in each channel, which absorbs JPEG loss around the quarter
// colours.
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

}  // namespace

// A photo the camera turned shows as the camera meant on every road of the
// thumbnail maker: the whole picture through the picture reader, at the
// photo's own pixels, and the embedded preview, which the camera stores
// turned like the main picture; the item's source size is the shown size.
TEST(CPaletteItem, TurnedPhotosShowAsTheCameraMeant) {
    OVH_REQUIRE_PHOTOS();
    TestData::ScratchDir dir;
    const TurnedJpeg::Picture photo =
        TurnedJpeg::Decode(TurnedJpeg::ReadFile(TestData::Photo("boat-row/boat3.jpg")));
    const TurnedJpeg::Picture quarters = TurnedJpeg::Quarters(96, 64);
    const QRgb red = qRgb(220, 30, 20), green = qRgb(20, 200, 40), blue = qRgb(20, 30, 220),
               yellow = qRgb(230, 220, 20);
    // Runs all eight orientation tags: the whole picture read through the picture reader, a full
    // Load of the same file, and a quick Load of a camera file with an embedded preview.
    for (int tag = 1; tag <= 8; ++tag) {
        const std::string whole = dir / ("whole" + std::to_string(tag) + ".jpg");
        TurnedJpeg::WriteFile(whole, TurnedJpeg::TurnedPhoto(photo, tag, tag > 4));
        ThumbnailPicture picture;
        ASSERT_TRUE(ReadThumbnailPicture(whole, QSize(photo.width, photo.height), nullptr, picture)) << tag;
        EXPECT_EQ(picture.sourceSize, QSize(photo.width, photo.height)) << tag;
        const QImage rgb = picture.image.convertToFormat(QImage::Format_RGB888);
        TurnedJpeg::Picture got{rgb.width(), rgb.height(),
                                TurnedJpeg::Bytes(static_cast<std::size_t>(rgb.width()) * rgb.height() * 3)};
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(got.At(0, y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
        // After reading, the picture must match the unturned photo within 4 per byte, so the
        // reader has undone the tag's turn.
        EXPECT_LE(TurnedJpeg::MaxDifference(got, photo), 4) << "whole picture, tag " << tag;

        CPaletteItemImg full;
        ASSERT_EQ(full.Load(whole, true, nullptr), 1) << tag;
        // The full load reports the photo's upright size as its source size, whatever the tag, and
        // fits it to 220x146.
        EXPECT_EQ(QSize(full.m_sourceWidth, full.m_sourceHeight), QSize(photo.width, photo.height)) << tag;
        EXPECT_EQ(QSize(full.m_thumbWidth, full.m_thumbHeight), QSize(220, 146)) << tag;

        const std::string camera = dir / ("IMG_000" + std::to_string(tag) + ".JPG");
        WriteFile(camera, TurnedCameraJpeg(tag, quarters, TurnedJpeg::Quarters(48, 32)));
        CPaletteItemImg quick;
        ASSERT_EQ(quick.Load(camera, false, nullptr), 1) << tag;
        // The main picture is 96x64 upright, and the quick load reports that size for every tag.
        // The preview must come out wider than tall, with each quarter's colour in its own corner.
        EXPECT_EQ(QSize(quick.m_sourceWidth, quick.m_sourceHeight), QSize(96, 64)) << tag;
        ASSERT_TRUE(quick.Bitmap()) << tag;
        const CDibBuffer& preview = *quick.Bitmap();
        EXPECT_GT(preview.Width(), preview.Height()) << tag;
        EXPECT_TRUE(Near(At(preview, 0.25, 0.25), red)) << "tag " << tag;
        EXPECT_TRUE(Near(At(preview, 0.75, 0.25), green)) << "tag " << tag;
        EXPECT_TRUE(Near(At(preview, 0.25, 0.75), blue)) << "tag " << tag;
        EXPECT_TRUE(Near(At(preview, 0.75, 0.75), yellow)) << "tag " << tag;
    }
}
