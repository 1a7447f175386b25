/*
 * Checks CPanoElement, an image with a position (x, y) plus an optional 8-bit mask (255 covered,
 * 128 in between, 0 not), a saved copy of that mask and a 16-bit blend buffer. The fixture points
 * g_pDibManager at its own manager for each test and clears it afterwards. Elements come from Make
 * with bytes that encode their position, and SetMask masks them from rows of text. Tests cover
 * geometry, building from planes, copying, cloning and moving between elements, applying, clearing
 * and bounding masks, region extraction, the crop search, fills, the factory functions and a
 * random check of the bounds scan.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "DibManager.h"
#include "PanoElement.h"

using OrvexBase::Rect;
using OrvexBase::RefPtr;

namespace {

class PanoElementTest : public ::testing::Test {
protected:
    // The manager is a fixture member, so the global is set before each test and reset before the
    // member is destroyed, leaving no dangling pointer.
    void SetUp() override { g_pDibManager = &manager; }
    void TearDown() override { g_pDibManager = nullptr; }

    // A 24-bit element whose pixel bytes encode their own position.
    RefPtr<CPanoElement> Make(int w, int h, int bpp = 24, int x = 0, int y = 0) {
        RefPtr<CPanoElement> e(new CPanoElement(0));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_TRUE(e->Create(bpp, w, h));
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < w * bpp / 8; ++i)
                e->GetBits()[r * e->GetStride() + i] = static_cast<std::uint8_t>(r * 31 + i);
        e->x = x;
        e->y = y;
        return e;
    }

    // Builds a mask from rows of text, '#' = 255, '+' = 128, '.' = 0 (row 0 first).
    static void SetMask(CPanoElement* e, const std::vector<std::string>& rows) {
        // Only the given characters are written; mask row 0 is the row at the element's top y, as
        // the region tests below rely on.
        e->CreateMask(false);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                e->GetMask()[r * e->GetMaskStride() + c] = rows[r][c] == '#'   ? 255
                                                           : rows[r][c] == '+' ? 128
                                                                               : 0;
    }

    CDibManager manager;
};

}  // namespace

TEST_F(PanoElementTest, GeometryAndStrides) {
    // Mask rows are padded to a multiple of four bytes: widths 1, 4 and 5 give 4, 4 and 8.
    for (auto [w, stride] : {std::pair{1, 4}, std::pair{4, 4}, std::pair{5, 8}}) {
        auto e = Make(w, 2);
        EXPECT_EQ(e->GetMaskStride(), stride) << w;
    }
    auto e = Make(30, 40, 24, 10, 20);
    // Rect is left, top, right, bottom: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(e->GetRect(), Rect(10, 20, 40, 60));
    EXPECT_EQ(e->GetSize(), OrvexBase::Size(30, 40));
    EXPECT_EQ(e->scale, 1.0);
    // RefPtr took the new element, so its count is 1.
    EXPECT_EQ(e->GetRefCount(), 1);
}

TEST_F(PanoElementTest, PlanesBecomeImages) {
    // Each plane is 3 wide and 2 high, with a 4-byte stride whose last byte is padding.
    const std::uint8_t red[] = {1, 2, 3, 0, 4, 5, 6, 0};
    const std::uint8_t green[] = {11, 12, 13, 0, 14, 15, 16, 0};
    const std::uint8_t blue[] = {21, 22, 23, 0, 24, 25, 26, 0};
    RefPtr<CPanoElement> colour(new CPanoElement(0));
    // A null plane or a zero width is refused.
    EXPECT_FALSE(colour->SetFromPlanes(red, nullptr, blue, 3, 2, 4));
    EXPECT_FALSE(colour->SetFromPlanes(red, green, blue, 0, 2, 4));
    ASSERT_TRUE(colour->SetFromPlanes(red, green, blue, 3, 2, 4));
    const std::uint8_t* row1 = colour->GetBits() + colour->GetStride();
    // Row 1, column 0 comes from byte 4 of each plane and is stored blue, green, red: 24, 14, 4.
    EXPECT_EQ(row1[0], 24);  // blue first
    EXPECT_EQ(row1[1], 14);
    EXPECT_EQ(row1[2], 4);
    EXPECT_FALSE(colour->SetFromPlanes(red, green, blue, 3, 2, 4));  // already has pixels

    RefPtr<CPanoElement> grey(new CPanoElement(0));
    EXPECT_FALSE(grey->SetFromPlane(nullptr, 3, 2, 4));
    ASSERT_TRUE(grey->SetFromPlane(red, 3, 2, 4));
    EXPECT_EQ(grey->GetBpp(), 8);
    // Row 1, column 2 is red byte 4 + 2 = 6.
    EXPECT_EQ(grey->GetBits()[grey->GetStride() + 2], 6);
}

TEST_F(PanoElementTest, CopyToNeedsTheSameRectangleAndDepth) {
    auto src = Make(6, 4, 24, 2, 3);
    SetMask(src.Get(), {"######", "#....#", "######", "......"});

    // One column wider at the same position: refused, and its bytes are compared to prove nothing
    // was written.
    auto larger = Make(7, 4, 24, 2, 3);
    std::vector<std::uint8_t> before(larger->GetBits(), larger->GetBits() + larger->GetStride() * 4);
    EXPECT_FALSE(src->CopyTo(larger.Get()));
    EXPECT_EQ(std::memcmp(before.data(), larger->GetBits(), before.size()), 0);
    EXPECT_FALSE(src->CopyTo(nullptr));
    // Same rectangle but 8-bit: also refused.
    auto grey = Make(6, 4, 8, 2, 3);
    EXPECT_FALSE(src->CopyTo(grey.Get()));

    // A target created with the same size and position accepts the copy and receives a mask it did
    // not have.
    RefPtr<CPanoElement> target(new CPanoElement(0));
    ASSERT_TRUE(target->Create(24, 6, 4));
    target->x = 2;
    target->y = 3;
    ASSERT_TRUE(src->CopyTo(target.Get()));
    EXPECT_EQ(std::memcmp(src->GetBits(), target->GetBits(), src->GetStride() * 4), 0);
    ASSERT_NE(target->GetMask(), nullptr);
    EXPECT_EQ(std::memcmp(src->GetMask(), target->GetMask(), src->GetMaskStride() * 4), 0);
}

TEST_F(PanoElementTest, CloneAndInitFrom) {
    RefPtr<CPanoElement> empty(new CPanoElement(0));
    // An element with no pixels clones to null.
    EXPECT_EQ(empty->Clone(), nullptr);

    auto src = Make(5, 3, 24, -4, 9);
    SetMask(src.Get(), {"#####", "#.#.#", "....."});
    RefPtr<PanoramaLib::IPanoElement> copy(src->Clone());
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_EQ(copy->GetRect(), src->GetRect());
    EXPECT_EQ(std::memcmp(copy->GetBits(), src->GetBits(), src->GetStride() * 3), 0);
    EXPECT_EQ(std::memcmp(copy->GetMask(), src->GetMask(), src->GetMaskStride() * 3), 0);
    // A separate pixel buffer, not a shared one.
    EXPECT_NE(copy->GetBits(), src->GetBits());

    // Over an element with planes of another size: they are replaced, not overrun.
    auto big = Make(40, 30);
    // A full mask, then GetSavedMask and GetBlendBuffer build their planes at 40 by 30.
    big->CreateMask(true);
    ASSERT_NE(big->GetSavedMask(), nullptr);
    ASSERT_NE(big->GetBlendBuffer(), nullptr);
    ASSERT_TRUE(big->InitFrom(src.Get()));
    EXPECT_EQ(big->GetSize(), OrvexBase::Size(5, 3));
    EXPECT_EQ(std::memcmp(big->GetMask(), src->GetMask(), src->GetMaskStride() * 3), 0);
    // The saved mask of the old size does not survive InitFrom.
    EXPECT_EQ(big->GetSavedMaskIfAny(), nullptr);

    // A source without a mask leaves no stale mask behind.
    auto plain = Make(5, 3);
    ASSERT_TRUE(big->InitFrom(plain.Get()));
    EXPECT_EQ(big->GetMask(), nullptr);
}

TEST_F(PanoElementTest, TakeFromMovesThePictureOrLeavesBothAsTheyWere) {
    auto big = Make(40, 30, 24, 7, 8);
    big->CreateMask(true);
    ASSERT_NE(big->GetSavedMask(), nullptr);
    const std::vector<std::uint8_t> bigBits(big->GetBits(), big->GetBits() + big->GetStride() * 30);
    // Nothing to take, or itself: both stay.
    RefPtr<CPanoElement> empty(new CPanoElement(0));
    // An empty source, the element itself and null must all fail without touching rectangle,
    // pixels or mask.
    for (PanoramaLib::IPanoElement* source : {static_cast<PanoramaLib::IPanoElement*>(empty.Get()),
                                              static_cast<PanoramaLib::IPanoElement*>(big.Get()),
                                              static_cast<PanoramaLib::IPanoElement*>(nullptr)}) {
        EXPECT_FALSE(big->TakeFrom(source));
        EXPECT_EQ(big->GetRect(), Rect(7, 8, 47, 38));
        EXPECT_EQ(std::memcmp(bigBits.data(), big->GetBits(), bigBits.size()), 0);
        EXPECT_NE(big->GetMask(), nullptr);
    }

    auto small = Make(5, 3, 24, -4, 9);
    SetMask(small.Get(), {"#####", "#.#.#", "....."});
    const std::uint8_t* pixels = small->GetBits();
    const std::uint8_t* mask = small->GetMask();
    // The small element's buffers are taken over, so its pixel and mask pointers are compared for
    // identity.
    ASSERT_TRUE(big->TakeFrom(small.Get()));
    // -4 + 5 = 1 and 9 + 3 = 12.
    EXPECT_EQ(big->GetRect(), Rect(-4, 9, 1, 12));
    EXPECT_EQ(big->GetBits(), pixels) << "moved, not copied";
    EXPECT_EQ(big->GetMask(), mask);
    EXPECT_EQ(big->GetSavedMaskIfAny(), nullptr) << "planes of the old size go";
    // The source is left with no pixels and no mask.
    EXPECT_FALSE(small->IsValid());
    EXPECT_EQ(small->GetMask(), nullptr);
}

TEST_F(PanoElementTest, ApplyMaskWhitensUncoveredPixels) {
    for (int bpp : {24, 8}) {
        auto e = Make(3, 2, bpp);
        // Column 1 of row 0 and columns 0 and 1 of row 1 are uncovered.
        SetMask(e.Get(), {"#.#", "..#"});
        const std::uint8_t kept = e->GetBits()[0];
        e->ApplyMask();
        EXPECT_EQ(e->GetMask(), nullptr);
        const int bytes = bpp / 8;
        EXPECT_EQ(e->GetBits()[0], kept);
        for (int i = 0; i < bytes; ++i) {
            EXPECT_EQ(e->GetBits()[bytes + i], 255) << bpp;           // row 0, column 1
            EXPECT_EQ(e->GetBits()[e->GetStride() + i], 255) << bpp;  // row 1, column 0
        }
        // That byte holds Make's pattern, 31 + 6 = 37 at 24 bits and 31 + 2 = 33 at 8 bits, so it
        // cannot be 255 unless whitened.
        EXPECT_NE(e->GetBits()[e->GetStride() + 2 * bytes], 255) << bpp;  // row 1, column 2 kept
    }
}

TEST_F(PanoElementTest, MaskPlanesAndBounds) {
    auto e = Make(8, 5, 24, 100, 200);
    Rect bounds;
    e->GetMaskBounds(&bounds, nullptr);
    EXPECT_EQ(bounds, e->GetRect());  // no mask: the whole element

    SetMask(e.Get(), {"........", "..+#....", "...#.#..", "........", "........"});
    e->GetMaskBounds(&bounds, nullptr);
    // The nonzero pixels are (2, 1) at 128, (3, 1), (3, 2) and (5, 2), so the '+' counts: bounds
    // are 100+2, 200+1, 100+5+1, 200+2+1.
    EXPECT_EQ(bounds, Rect(102, 201, 106, 203));
    const Rect clip(104, 200, 120, 220);
    e->GetMaskBounds(&bounds, &clip);
    // The clip keeps x 104 and up, where only (5, 2) is set, giving 105, 202, 106, 203.
    EXPECT_EQ(bounds, Rect(105, 202, 106, 203));
    const Rect emptyClip(100, 204, 108, 205);
    e->GetMaskBounds(&bounds, &emptyClip);
    // The clip's single row 204 is mask row 4, which is empty, so the bounds come back inverted.
    EXPECT_GT(bounds.left, bounds.right);
    EXPECT_TRUE(bounds.IsEmpty());

    std::uint8_t* saved = e->GetSavedMask();
    ASSERT_NE(saved, nullptr);
    // Row 1, column 3 copies the mask's '#'.
    EXPECT_EQ(saved[e->GetMaskStride() + 3], 255);
    EXPECT_EQ(saved[0], 0);
    EXPECT_EQ(e->GetSavedMask(), saved);  // made once
    std::uint16_t* blend = e->GetBlendBuffer();
    ASSERT_NE(blend, nullptr);
    // The blend buffer holds one zeroed 16-bit value for every mask byte, stride times height.
    for (int i = 0; i < e->GetMaskStride() * 5; ++i)
        ASSERT_EQ(blend[i], 0);

    auto unmasked = Make(3, 3);
    // Index 4 is row 1, column 0 at stride 4; without a mask the saved plane is all 255.
    EXPECT_EQ(unmasked->GetSavedMask()[4], 255);  // no mask: all covered
}

TEST_F(PanoElementTest, ClearMaskRect) {
    auto e = Make(6, 4, 24, 10, 10);
    e->CreateMask(true);
    e->CreateMask(false);  // an existing mask stays
    EXPECT_EQ(e->GetMask()[0], 255);

    // Right and bottom are exclusive, so this rectangle ends exactly at the element's (10, 10)
    // corner and touches nothing; null clears nothing either.
    const Rect outside(0, 0, 10, 10);
    e->ClearMaskRect(&outside);
    e->ClearMaskRect(nullptr);
    for (int i = 0; i < e->GetMaskStride() * 4; ++i)
        ASSERT_EQ(e->GetMask()[i], 255);

    // Clipped to the element, this clears local columns 4 and 5 of rows 2 and 3 and nothing else.
    const Rect part(14, 12, 30, 30);
    e->ClearMaskRect(&part);
    const int ms = e->GetMaskStride();
    EXPECT_EQ(e->GetMask()[2 * ms + 3], 255);
    EXPECT_EQ(e->GetMask()[2 * ms + 4], 0);
    EXPECT_EQ(e->GetMask()[3 * ms + 5], 0);
    EXPECT_EQ(e->GetMask()[1 * ms + 5], 255);
}

TEST_F(PanoElementTest, ExtractRegions) {
    // The element spans (5, 6) to (15, 14).
    auto e = Make(10, 8, 24, 5, 6);
    SetMask(e.Get(), {"##########", "#........#", "#.######.#", "#.#....#.#", "#.#.##.#.#", "#.#....#.#",
                      "#.######.#", "##########"});
    EXPECT_EQ(e->ExtractRegion(true, Rect(5, 6, 16, 14)), nullptr);  // one pixel beyond
    EXPECT_EQ(e->ExtractRegion(true, Rect(7, 7, 7, 9)), nullptr);    // no width

    // Local column 2 and row 2, 4 wide and 3 high.
    RefPtr<CPanoElement> part(e->ExtractRegion(true, Rect(7, 8, 11, 11)));
    ASSERT_NE(part.Get(), nullptr);
    EXPECT_EQ(part->GetRect(), Rect(7, 8, 11, 11));
    for (int r = 0; r < 3; ++r) {
        // Pixel bytes start at 2 * 3 = 6 and run for 4 * 3 = 12.
        EXPECT_EQ(std::memcmp(part->GetBits() + r * part->GetStride(),
                              e->GetBits() + (r + 2) * e->GetStride() + 6, 12),
                  0);
        EXPECT_EQ(std::memcmp(part->GetMask() + r * part->GetMaskStride(),
                              e->GetMask() + (r + 2) * e->GetMaskStride() + 2, 4),
                  0);
    }
    // Without the flag the extracted part gets no mask.
    RefPtr<CPanoElement> noMask(e->ExtractRegion(false, Rect(7, 8, 11, 11)));
    EXPECT_EQ(noMask->GetMask(), nullptr);

    // The channel region reaches outside the element: zero there.
    RefPtr<CPanoElement> channel(e->ExtractChannelRegion(Rect(3, 4, 8, 9)));
    ASSERT_NE(channel.Get(), nullptr);
    // The result is an 8-bit plane placed at the origin, whatever rectangle was asked for.
    EXPECT_EQ(channel->GetBpp(), 8);
    EXPECT_EQ(channel->GetRect(), Rect(0, 0, 5, 5));
    EXPECT_EQ(channel->GetBits()[0], 0);                               // outside
    // Element pixel (0, 0) is absolute (5, 6), which lands at (5 - 3, 6 - 4) = (2, 2) in the
    // channel; its mask is '#', while (1, 1) is '.'.
    EXPECT_EQ(channel->GetBits()[2 * channel->GetStride() + 2], 255);  // element (0, 0)
    EXPECT_EQ(channel->GetBits()[3 * channel->GetStride() + 3], 0);    // element (1, 1)
    EXPECT_EQ(e->ExtractMaskRegion(Rect(3, 4, 8, 9)), nullptr);        // no saved mask yet
    // GetSavedMask builds the saved copy, after which the mask region matches the channel region
    // byte for byte.
    e->GetSavedMask();
    RefPtr<CPanoElement> saved(e->ExtractMaskRegion(Rect(3, 4, 8, 9)));
    ASSERT_NE(saved.Get(), nullptr);
    EXPECT_EQ(std::memcmp(saved->GetBits(), channel->GetBits(), channel->GetStride() * 5), 0);

    auto unmasked = Make(4, 4);
    // Without a mask there is no channel to extract.
    EXPECT_EQ(unmasked->ExtractChannelRegion(Rect(0, 0, 2, 2)), nullptr);
}

TEST_F(PanoElementTest, ComputeCropRectCases) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::string> mask;  // empty: no mask
        Rect expected;
    };
    // Rows 2 to 7 are covered in columns 3 to 16; row 4 reaches further, from 1 to 18, and the
    // crop ignores that.
    const std::vector<std::string> ragged = {
        "....................", "....................", "...##############...", "...##############...",
        ".##################.", "...##############...", "...##############...", "...##############...",
        "....................", "....................",
    };
    // With the hole the kept rows are 2 to 4, the three above it rather than the two below.
    std::vector<std::string> holed = ragged;
    holed[5][10] = '.';  // a hole in a column the other rows cover: that row is unusable
    // Crops found from the mask are in element-local coordinates, while the no-mask and fall-back
    // cases return GetRect, which carries Make's (3, 4) offset. A span only 2 pixels wide falls
    // back, a row of '+' at 128 is not fully covered and falls back, and a single '#' at column 0
    // is a valid crop. The tall case finds columns 1 and 2 over rows 1 to 10.
    const Case cases[] = {
        {"no mask", 7, 5, {}, Rect(3, 4, 10, 9)},
        {"full", 6, 4, {"######", "######", "######", "######"}, Rect(0, 0, 6, 4)},
        {"ragged wide", 20, 10, ragged, Rect(3, 2, 17, 8)},
        {"hole drops a row", 20, 10, holed, Rect(3, 2, 17, 5)},
        {"narrow span falls back",
         30,
         3,
         {"..............................", "..............##..............",
          ".............................."},
         Rect(3, 4, 33, 7)},
        {"nothing fully covered falls back", 5, 1, {"+++++"}, Rect(3, 4, 8, 5)},
        {"span at column 0 counts", 5, 1, {"#...."}, Rect(0, 0, 1, 1)},
        {"tall searches columns",
         4,
         12,
         {"....", ".##.", ".##.", ".##.", "###.", ".##.", ".##.", ".##.", ".##.", ".##.", ".##.", "...."},
         Rect(1, 1, 3, 11)},
    };
    for (const Case& c : cases) {
        auto e = Make(c.w, c.h, 24, 3, 4);
        if (!c.mask.empty())
            SetMask(e.Get(), c.mask);
        Rect crop;
        e->ComputeCropRect(&crop);
        EXPECT_EQ(crop, c.expected) << c.name << ": " << crop.left << "," << crop.top << "," << crop.right
                                    << "," << crop.bottom;
    }
}

TEST_F(PanoElementTest, FillsAndFactoryFunctions) {
    auto e = Make(5, 2);
    // Both fills cover the whole stride, padding included.
    e->FillImageWhite();
    for (int i = 0; i < e->GetStride() * 2; ++i)
        ASSERT_EQ(e->GetBits()[i], 255);
    e->FillImageGrey();
    for (int i = 0; i < e->GetStride() * 2; ++i)
        ASSERT_EQ(e->GetBits()[i], 128);

    std::vector<PanoramaLib::IPanoElement*> elements;
    for (int i = 0; i < 3; ++i)
        elements.push_back(CreatePanoElement(0));
    for (auto* el : elements)
        ASSERT_NE(el, nullptr);
    ReleaseElementVector(elements);
    EXPECT_TRUE(elements.empty());
    ReleasePanoElement(nullptr);

    // Destroy drops both pixels and mask.
    e->Destroy();
    EXPECT_FALSE(e->IsValid());
    EXPECT_EQ(e->GetMask(), nullptr);
}

// The bounds scan skips zero bytes eight at a time: against a byte-by-byte
// reference over widths around the word size, sparse and dense masks, and
// clips that cut into or miss the element.
TEST_F(PanoElementTest, MaskBoundsMatchAByteByByteScan) {
    // A fixed seed keeps the cases repeatable.
    std::mt19937 random(7);
    for (int w : {1, 7, 8, 9, 15, 16, 17, 31, 64, 70}) {
        for (double density : {0.0, 0.002, 0.05, 0.9}) {
            // An 8-bit element at (-3, 5), 9 rows high, so it spans x -3 to w - 3 and y 5 to 14.
            auto e = Make(w, 9, 8, -3, 5);
            e->CreateMask(false);
            std::uint8_t* m = e->GetMask();
            std::bernoulli_distribution on(density);
            for (int r = 0; r < 9; ++r)
                for (int c = 0; c < w; ++c)
                    m[r * e->GetMaskStride() + c] = on(random) ? 255 : 0;
            // Clip edges range from -6 to w + 2, reaching past both sides; each clip is at least
            // one column wide and covers rows 4 + k%4 up to 8 + k%9.
            std::uniform_int_distribution<int> edge(-6, w + 2);
            for (int k = 0; k < 12; ++k) {
                const int a = edge(random), b = edge(random);
                const Rect clip(std::min(a, b), 4 + k % 4, std::max(a, b) + 1, 8 + k % 9);
                const Rect region = e->GetRect().Intersect(clip);
                // Starts inverted, which is what GetMaskBounds reports when nothing is set, as at
                // density 0.
                Rect expected(region.right, region.bottom, region.left, region.top);
                bool any = false;
                for (int y = region.top; y < region.bottom; ++y)
                    for (int x = region.left; x < region.right; ++x)
                        if (m[(y - 5) * e->GetMaskStride() + (x + 3)]) {
                            if (!any)
                                expected = Rect(x, y, x + 1, y + 1);
                            any = true;
                            expected.left = std::min(expected.left, x);
                            expected.right = std::max(expected.right, x + 1);
                            expected.bottom = y + 1;
                        }
                Rect bounds;
                e->GetMaskBounds(&bounds, &clip);
                ASSERT_EQ(bounds, expected) << "width " << w << ", density " << density << ", clip " << k;
            }
        }
    }
}
