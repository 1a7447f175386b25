// The orientation a camera writes into a photo's EXIF segment, and the turn
// that shows the stored pixels as the camera meant.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ImageFile.h"
#include "PhotoOrientation.h"
#include "TestData.h"
#include "TurnedJpeg.h"

using TurnedJpeg::Bytes;

namespace {

// A directory of the given entries, each (tag, type, count, value as stored).
struct RawEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

Bytes LittleTiff(const std::vector<RawEntry>& entries, std::uint16_t declaredCount) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(declaredCount);
    for (const RawEntry& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count);
        if (e.type == 3)
            u16(e.value), u16(0);
        else
            u32(e.value);
    }
    u32(0);
    return b;
}

}  // namespace

TEST(PhotoOrientation, TagOfTheFirstDirectory) {
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        int declaredExtra;  // entries the count claims beyond those present
        int expected;
    };
    const Case cases[] = {
        {"short 6", {{274, 3, 1, 6}}, 0, 6},
        {"after another tag", {{256, 4, 1, 600}, {274, 3, 1, 8}}, 0, 8},
        {"long 3", {{274, 4, 1, 3}}, 0, 3},
        {"missing", {{256, 4, 1, 600}}, 0, 1},
        {"zero", {{274, 3, 1, 0}}, 0, 1},
        {"nine", {{274, 3, 1, 9}}, 0, 1},
        {"65535", {{274, 3, 1, 65535}}, 0, 1},
        {"ascii", {{274, 2, 1, 6}}, 0, 1},
        {"two values", {{274, 3, 2, 6}}, 0, 1},
        {"count past the end", {{256, 4, 1, 600}}, 40, 1},
    };
    for (const Case& c : cases) {
        const Bytes tiff =
            LittleTiff(c.entries, static_cast<std::uint16_t>(c.entries.size() + c.declaredExtra));
        EXPECT_EQ(Platform::OrientationOfTiffBlock(tiff.data(), tiff.size()), c.expected) << c.what;
        // Every shorter block is damaged, never read past its end.
        for (std::size_t cut = 0; cut < tiff.size(); ++cut) {
            const Bytes part(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(cut));
            const int o = Platform::OrientationOfTiffBlock(part.data(), part.size());
            EXPECT_TRUE(o == 1 || o == c.expected) << c.what << " cut " << cut;
        }
    }
    // Both byte orders, from the test's own segment.
    for (bool bigEndian : {false, true})
        for (int tag = 1; tag <= 8; ++tag) {
            const Bytes segment = TurnedJpeg::ExifSegment(tag, bigEndian);
            EXPECT_EQ(Platform::OrientationOfTiffBlock(segment.data() + 10, segment.size() - 10), tag);
        }
}

TEST(PhotoOrientation, TagOfAJpegFile) {
    TestData::ScratchDir dir;
    TurnedJpeg::Picture tiny{16, 8, Bytes(16 * 8 * 3, 90)};
    const Bytes plain = TurnedJpeg::Encode(tiny);
    const Bytes tagged = TurnedJpeg::WithExif(plain, TurnedJpeg::ExifSegment(6, true));
    // An APP1 segment of another kind (XMP) before the EXIF one is passed over.
    Bytes xmp = {0xFF, 0xE1, 0, 12, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.'};
    const Bytes behindXmp =
        TurnedJpeg::WithExif(TurnedJpeg::WithExif(plain, TurnedJpeg::ExifSegment(8, false)), xmp);
    // A segment that claims more bytes than the file has.
    Bytes cutShort = TurnedJpeg::WithExif(plain, TurnedJpeg::ExifSegment(6, false));
    cutShort.resize(30);
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {{"plain.jpg", plain, 1},
                          {"tagged.jpg", tagged, 6},
                          {"xmp.jpg", behindXmp, 8},
                          {"short.jpg", cutShort, 1},
                          {"not.jpg", Bytes{'B', 'M', 0, 0}, 1},
                          {"empty.jpg", Bytes{}, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::OrientationOfJpeg(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
        TurnedJpeg::WriteFile(dir / c.name, c.bytes);
        EXPECT_EQ(Platform::OrientationOfFile(dir / c.name), c.expected) << c.name;
    }
    EXPECT_EQ(Platform::OrientationOfFile(dir / "missing.jpg"), 1);
    // A FIFO is refused at once, not waited on.
    const std::string fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Platform::OrientationOfFile(fifo), 1);
}

// The turn against the test's own reading of the EXIF definition, on random
// pixels of 1, 3 and 4 bytes (grey, colour, colour with a fourth byte), for
// pictures one pixel thin too, with padded rows on both sides.
TEST(PhotoOrientation, TurnShowsWhatTheCameraMeant) {
    std::mt19937 random(7);
    for (auto [w, h] : {std::pair{5, 3}, std::pair{1, 4}, std::pair{6, 1}, std::pair{1, 1}})
        for (int bytes : {1, 3, 4})
            for (int tag = 0; tag <= 9; ++tag) {
                const std::size_t storedStride = static_cast<std::size_t>(w) * bytes + 3;
                Bytes stored(storedStride * h);
                for (auto& v : stored)
                    v = static_cast<std::uint8_t>(random());
                int sw = w, sh = h;
                Platform::ShownSize(tag, sw, sh);
                const std::size_t shownStride = static_cast<std::size_t>(sw) * bytes + 1;
                Bytes shown(shownStride * sh, 0xEE);
                Platform::TurnPixels(tag, stored.data(), storedStride, w, h, bytes, shown.data(),
                                     shownStride);
                const int mapped = tag >= 1 && tag <= 8 ? tag : 1;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        int sx, sy;
                        TurnedJpeg::ShownPlace(mapped, w, h, x, y, sx, sy);
                        ASSERT_EQ(0, std::memcmp(&shown[sy * shownStride + sx * bytes],
                                                 &stored[y * storedStride + x * bytes],
                                                 static_cast<std::size_t>(bytes)))
                            << w << "x" << h << " bytes " << bytes << " tag " << tag << " at " << x << ","
                            << y;
                    }
                // The row padding is left alone.
                for (int y = 0; y < sh; ++y)
                    ASSERT_EQ(shown[y * shownStride + shownStride - 1], 0xEE) << "tag " << tag;
            }
}

// The engine's decoder hands a tagged JPEG over as shown, at the shown size.
TEST(PhotoOrientation, DecodedPixelsAreShown) {
    TestData::ScratchDir dir;
    TurnedJpeg::Picture shown{24, 16, Bytes(24 * 16 * 3)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            std::uint8_t* p = shown.At(x, y);
            p[0] = static_cast<std::uint8_t>(x * 10), p[1] = static_cast<std::uint8_t>(y * 15), p[2] = 128;
        }
    struct Sink : Platform::IRgbSink {
        TurnedJpeg::Picture picture;
        bool Allocate(int w, int h) override {
            picture = {w, h, Bytes(static_cast<std::size_t>(w) * h * 3)};
            return true;
        }
        std::uint8_t* RowBgr(int row) override { return picture.At(0, row); }
    };
    for (int tag = 0; tag <= 9; ++tag) {
        const std::string path = dir / ("tag" + std::to_string(tag) + ".jpg");
        // Out-of-range tags leave the stored pixels: written here from the 6's turn.
        const TurnedJpeg::Picture stored = TurnedJpeg::StoredFor(shown, tag >= 1 && tag <= 8 ? tag : 6);
        TurnedJpeg::WriteFile(
            path, TurnedJpeg::WithExif(TurnedJpeg::Encode(stored), TurnedJpeg::ExifSegment(tag, tag % 2)));
        Sink sink;
        ASSERT_EQ(Platform::DecodeRgb24(path, sink), Platform::ImageFileStatus::Ok) << tag;
        // The sink is B, G, R; the pictures are R, G, B.
        TurnedJpeg::Picture got = sink.picture;
        for (std::size_t i = 0; i < got.rgb.size(); i += 3)
            std::swap(got.rgb[i], got.rgb[i + 2]);
        const TurnedJpeg::Picture& expected = tag >= 1 && tag <= 8 ? shown : stored;
        EXPECT_LE(TurnedJpeg::MaxDifference(got, expected), 3) << "tag " << tag;
    }
}
