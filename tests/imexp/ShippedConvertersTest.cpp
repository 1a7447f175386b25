// The module with the converters it ships (the "CONVERT.INI" beside the built
// library): images written and read back through ImExp_WriteFile and
// ImExp_ReadFile, files exchanged with the codec libraries, a write stopped
// at every band, and a corpus of damaged files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "../converters/DamagedFiles.h"
#include "../converters/LibraryFiles.h"
#include "ConverterInterface.h"
#include "HostileTiffs.h"
#include "PhotoOrientation.h"
#include "ReadTestSupport.h"
#include "SyncProbe.h"
#include "TurnedJpeg.h"

using FormgateTest::Bytes;
using FormgateTest::RecordingHost;
using FormgateTest::RecordingProgress;
using FormgateTest::RecordingSink;
namespace fs = std::filesystem;

namespace {

// A source of rows held in memory, by index from the bottom.
class PictureSource : public CAbstractWriteWA {
public:
    // An empty source: rows, alpha rows and the palette are filled by the caller after
    // construction.
    PictureSource(int type, int w, int h) : pixelType(type), width(w), height(h) {}
    int Reserved1(int) override { return 0; }
    int Reserved2(int, int) override { return 0; }
    // The first two arguments are ignored here and by every other getter; the source has one
    // image.
    int GetSize(int, int, int* w, int* h) override {
        *w = width, *h = height;
        return 0;
    }
    // The comma expression stores the type and then returns 0, the success code.
    int GetFormat(int, int, int* type) override { return *type = pixelType, 0; }
    // The whole 1024-byte table is copied, 256 entries of 4 bytes, whatever the pixel type.
    int GetPalette(int, int, unsigned char* entries) override {
        std::memcpy(entries, palette, sizeof palette);
        return 0;
    }
    int GetResolution(int, int, int* x, int* y) override { return *x = *y = 0, 0; }
    // rowCalls counts every call. Once it passes rowFailsAt, when that is 0 or more, this call and
    // every later one returns 1. With rowFailsAt 9, calls 1 to 9 succeed and the 10th fails. With
    // rowFailsAt 0, the first call already fails.
    int GetRow(int, int, int row, void* buffer) override {
        if (++rowCalls > rowFailsAt && rowFailsAt >= 0)
            return 1;
        std::memcpy(buffer, rows[static_cast<std::size_t>(row)].data(),
                    rows[static_cast<std::size_t>(row)].size());
        return 0;
    }
    // Alpha rows never fail, so a failing source stops the write only through GetRow.
    int GetAlphaRow(int, int, int row, void* buffer) override {
        std::memcpy(buffer, alphaRows[static_cast<std::size_t>(row)].data(),
                    alphaRows[static_cast<std::size_t>(row)].size());
        return 0;
    }
    // Alpha is reported exactly when alpha rows were added.
    int HasAlpha(int, int) override { return alphaRows.empty() ? 0 : 1; }
    int Reserved10(int, int, int, int, int) override { return 0; }

    int pixelType, width, height;
    std::vector<Bytes> rows;
    std::vector<Bytes> alphaRows;
    // Every byte starts at 0, including the fourth byte of each entry, which RandomSource never
    // sets.
    unsigned char palette[1024] = {};
    // -1 means no row ever fails.
    int rowFailsAt = -1;
    int rowCalls = 0;
};

// Bits per pixel for each pixel type. Types 2 and 1 are the 16- and 2-colour palette types. Type
// 16 is 24-bit colour, 32 is 16-bit grey and 64 is 48-bit colour. Types 8 and 4, and any other
// type, are 8 bits.
int Bits(int pixelType) {
    switch (pixelType) {
        case 1:
            return 1;
        case 2:
            return 4;
        case 16:
            return 24;
        case 32:
            return 16;
        case 64:
            return 48;
        default:
            return 8;
    }
}

// Random rows (bits past the last pixel left 0), a colour palette, alpha when asked.
PictureSource RandomSource(int type, int w, int h, bool alpha, unsigned seed) {
    // The same type, size and seed always give the same rows, so a failing case can be repeated.
    PictureSource s(type, w, h);
    std::uint32_t x = seed * 2654435761u + 1;
    // Each call advances the state and returns its top byte.
    auto next = [&] { return static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24); };
    // The row length is rounded up to whole bytes. At 37 pixels of type 1, the row has 37 bits, so
    // 5 bytes. The last byte holds 5 pixels, so it is masked with 0xFF << 3, which is 0xF8 once
    // cut to 8 bits, and its 3 spare bits stay 0.
    const std::size_t bits = static_cast<std::size_t>(w) * Bits(type);
    for (int r = 0; r < h; ++r) {
        Bytes row((bits + 7) / 8);
        for (auto& b : row)
            b = next();
        if (bits % 8)
            row.back() &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
        s.rows.push_back(row);
        if (alpha) {
            // Types 32 and 64 have 16-bit samples, so their alpha takes 2 bytes a pixel; the other
            // types take 1.
            Bytes a(static_cast<std::size_t>(w) * (type == 32 || type == 64 ? 2 : 1));
            for (auto& b : a)
                b = next();
            s.alphaRows.push_back(a);
        }
    }
    // Only the first three bytes of each entry are random; the round trip compares just those
    // three.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            s.palette[4 * i + c] = next();
    return s;
}

// Smooth rows for JPEG: blue, green, red or grey.
PictureSource SmoothSource(int type, int w, int h) {
    // Type 16 has three bytes a pixel and every other type one. Values rise along x and y and each
    // channel is offset by 20, which keeps the picture smooth enough for JPEG.
    PictureSource s(type, w, h);
    const int samples = type == 16 ? 3 : 1;
    for (int r = 0; r < h; ++r) {
        Bytes row(static_cast<std::size_t>(w * samples));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < samples; ++c)
                row[static_cast<std::size_t>(x * samples + c)] =
                    static_cast<std::uint8_t>(30 + x * 150 / w + r * 50 / h + c * 20);
        s.rows.push_back(row);
    }
    return s;
}

// A file that cannot be opened gives an empty vector, since both iterators then start at end of
// stream.
Bytes Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes are promoted to int, so a negative difference squares correctly. Identical input gives 99
// in place of an infinite ratio. If every byte is off by 1, sum equals the size and the result is
// 10·log10(65025), about 48.1 dB.
double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

class ShippedConverters : public ::testing::Test {
protected:
    // The converters load from the folder holding the built library. Exactly four must register,
    // and the recording host then receives every message the module shows.
    void SetUp() override {
        ASSERT_TRUE(TheFormgateApp().InitInstanceIn(fs::path(FORMGATE_LIBRARY).parent_path().string()));
        ASSERT_EQ(TheFormgateApp().Registry()->Count(), 4);
        TheFormgateApp().SetHost(&host_);
    }
    void TearDown() override {
        TheFormgateApp().ExitInstance();
        TheFormgateApp().SetHost(nullptr);
    }
    // The address of the int is all the module gets as owner.
    void* Owner() { return &owner_; }
    // The result out-parameter is not checked. The tests take 1 from ImExp_WriteFile as success
    // and 0 as failure.
    int Write(PictureSource& source, const std::string& path, CProgress* progress = nullptr) {
        int result = 0;
        return ImExp_WriteFile(&source, Owner(), path.c_str(), &result, progress, nullptr, 0);
    }
    // accepted is the pixel type the caller asks the reader to deliver.
    int Read(RecordingSink& sink, const std::string& path, int accepted) {
        return ImExp_ReadFile(&sink, Owner(), path.c_str(), accepted, nullptr, nullptr, 0);
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : host_.messages)
            texts.push_back(m.caption + ": " + m.text);
        return texts;
    }
    // Only the top of the scratch folder is searched; rfind with position 0 is a prefix test for
    // "~qx".
    bool AnyTemporaryFile() const {
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("~qx", 0) == 0)
                return true;
        return false;
    }

    TestData::ScratchDir dir_;
    RecordingHost host_;
    int owner_ = 0;
};

}  // namespace

// The program asks for the readable list and turns it into "|"-separated
// lower-case text; its default extensions must all be there.
TEST_F(ShippedConverters, ReadFormatListCoversTheProgramsDefaultExtensions) {
    // A null buffer asks only for the size the list needs.
    const int size = ImExp_FillReadFormatsInfo(nullptr, 0);
    ASSERT_GT(size, 0);
    // The two extra zero bytes are past the copied text and never read.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 2, 0);
    ImExp_FillReadFormatsInfo(buffer.data(), static_cast<unsigned>(size));
    std::string text(buffer.data(), static_cast<std::size_t>(size));
    // The NUL separators become "|" and letters are lowered, so ".JPG" and ".jpg" both match.
    for (char& c : text)
        c = c == '\0' ? '|' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Positions must rise strictly: ".bmp" before ".jpg", before ".tif", before ".png".
    std::size_t previous = 0;
    for (const char* extension : {".bmp", ".jpg", ".tif", ".png"}) {
        const std::size_t at = text.find(extension);
        ASSERT_NE(at, std::string::npos) << extension << " in " << text;
        EXPECT_GT(at, previous) << "registry order";
        previous = at;
    }
}

namespace {

struct Trip {
    const char* extension;
    int pixelType;
    bool alpha;
};

// gtest prints this for a failing parameter, such as ".png type 16 with alpha".
std::ostream& operator<<(std::ostream& os, const Trip& t) {
    return os << t.extension << " type " << t.pixelType << (t.alpha ? " with alpha" : "");
}

class ModuleRoundTrip : public ShippedConverters, public ::testing::WithParamInterface<Trip> {};

}  // namespace

// Three sizes per format: an odd 37x23, a single pixel, and a strip of 130x3 whose width leaves
// spare bits in packed rows. The seed mixes width and type, so each case gets its own rows.
TEST_P(ModuleRoundTrip, GivesBackTheImage) {
    const Trip t = GetParam();
    for (auto [w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{130, 3}}) {
        PictureSource source =
            RandomSource(t.pixelType, w, h, t.alpha, static_cast<unsigned>(w + t.pixelType));
        const std::string path = dir_ / (std::string("image") + t.extension);
        ASSERT_EQ(Write(source, path), 1) << w << "x" << h << ": " << ::testing::PrintToString(Messages());
        RecordingSink sink;
        // The reader is asked for the same type, so rows come back with no conversion and can be
        // compared byte for byte.
        ASSERT_EQ(Read(sink, path, t.pixelType), 1)
            << w << "x" << h << ": " << ::testing::PrintToString(Messages());
        EXPECT_EQ(sink.pixelType, t.pixelType);
        EXPECT_EQ(sink.width, w);
        ASSERT_EQ(sink.height, h);
        for (int r = 0; r < h; ++r) {
            ASSERT_EQ(sink.rows[r], source.rows[static_cast<std::size_t>(r)])
                << w << "x" << h << " row " << r;
            if (t.alpha) {
                ASSERT_EQ(sink.alphaRows[r], source.alphaRows[static_cast<std::size_t>(r)])
                    << "alpha row " << r;
            }
        }
        // Type 4 carries a 256-entry palette and type 2 a 16-entry one. Only the three colour
        // bytes of each entry are compared.
        if (t.pixelType == 4 || t.pixelType == 2) {
            const int entries = t.pixelType == 4 ? 256 : 16;
            ASSERT_EQ(sink.palette.size(), static_cast<std::size_t>(4 * entries));
            for (int i = 0; i < entries; ++i)
                ASSERT_EQ(0, std::memcmp(&sink.palette[4 * i], &source.palette[4 * i], 3)) << "entry " << i;
        }
    }
    // A clean round trip shows no message and leaves no temporary file.
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_FALSE(AnyTemporaryFile());
}

// JPEG is not listed, being lossy; JpegRoundTripIsClose covers it.
INSTANTIATE_TEST_SUITE_P(
    ShippedConverters, ModuleRoundTrip,
    ::testing::Values(Trip{".bmp", 16, false}, Trip{".bmp", 8, false}, Trip{".bmp", 4, false},
                      Trip{".bmp", 2, false}, Trip{".bmp", 1, false}, Trip{".png", 16, false},
                      Trip{".png", 8, false}, Trip{".png", 4, false}, Trip{".png", 1, false},
                      Trip{".png", 32, false}, Trip{".png", 64, false}, Trip{".png", 16, true},
                      Trip{".png", 8, true}, Trip{".png", 64, true}, Trip{".tif", 16, false},
                      Trip{".tif", 8, false}, Trip{".tif", 4, false}, Trip{".tif", 2, false},
                      Trip{".tif", 1, false}, Trip{".tif", 32, false}, Trip{".tif", 64, false},
                      Trip{".tif", 16, true}, Trip{".tif", 32, true}));

// JPEG loses detail, so the check is a PSNR above 35 dB and not equality.
TEST_F(ShippedConverters, JpegRoundTripIsClose) {
    for (int type : {16, 8}) {
        PictureSource source = SmoothSource(type, 77, 41);
        const std::string path = dir_ / "image.jpg";
        ASSERT_EQ(Write(source, path), 1) << ::testing::PrintToString(Messages());
        // Grey sources are written through the 24-bit output the writer mask leaves them.
        RecordingSink sink;
        ASSERT_EQ(Read(sink, path, 16), 1) << ::testing::PrintToString(Messages());
        ASSERT_EQ(sink.height, 41);
        Bytes written, read;
        for (int r = 0; r < 41; ++r) {
            for (std::uint8_t v : source.rows[static_cast<std::size_t>(r)])
                written.insert(written.end(), type == 8 ? 3 : 1, v);
            read.insert(read.end(), sink.rows[r].begin(), sink.rows[r].end());
        }
        EXPECT_GT(Psnr(written, read), 35.0) << "pixel type " << type;
    }
}

// A photo the camera turned reads through the module as it is shown, at the
// size the file information gives before any pixel is read; the JPEG the
// module writes carries no EXIF segment, so no viewer turns it again.
TEST_F(ShippedConverters, TurnedJpegsReadAsShown) {
    OVH_REQUIRE_PHOTOS();
    const TurnedJpeg::Picture shown =
        TurnedJpeg::Decode(TurnedJpeg::ReadFile(TestData::Photo("boat-row/boat3.jpg")));
    // All eight EXIF orientation tags are tried on the same shown picture.
    for (int tag = 1; tag <= 8; ++tag) {
        const std::string path = dir_ / ("turned" + std::to_string(tag) + ".jpg");
        TurnedJpeg::WriteFile(path, TurnedJpeg::TurnedPhoto(shown, tag, tag % 2 == 1));
        // The file information must already give the shown size, before any row is read.
        CONVIMAGEINFO info{};
        ASSERT_EQ(ImExp_GetFileInfo(&info, path.c_str(), 0), 1) << tag;
        EXPECT_EQ(info.width, static_cast<std::uint32_t>(shown.width)) << tag;
        EXPECT_EQ(info.height, static_cast<std::uint32_t>(shown.height)) << tag;
        RecordingSink sink;
        ASSERT_EQ(Read(sink, path, 16), 1) << tag << ": " << ::testing::PrintToString(Messages());
        ASSERT_EQ(sink.width, shown.width) << tag;
        ASSERT_EQ(sink.height, shown.height) << tag;
        // Sink rows count from the bottom and hold B, G, R.
        TurnedJpeg::Picture got{sink.width, sink.height, Bytes(shown.rgb.size())};
        // This turns sink rows into the top-down RGB layout of the picture. With a height of 24, y
        // = 0 is sink row 23, and channel c is taken from byte 2 - c of the pixel.
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                for (int c = 0; c < 3; ++c)
                    got.At(x, y)[c] = sink.rows[got.height - 1 - y][static_cast<std::size_t>(3 * x + 2 - c)];
        EXPECT_LE(TurnedJpeg::MaxDifference(got, shown), 4) << "tag " << tag;
    }
    // The module's own JPEG is checked for the "Exif\0\0" signature and for the orientation the
    // platform reports.
    PictureSource source = SmoothSource(16, 40, 24);
    const std::string written = dir_ / "panorama.jpg";
    ASSERT_EQ(Write(source, written), 1);
    const Bytes bytes = Load(written);
    const std::string exif("Exif\0\0", 6);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), exif.begin(), exif.end()), bytes.end());
    EXPECT_EQ(Platform::OrientationOfFile(written), Platform::kOrientationNormal);
}

// Files the module writes open in the codec libraries' own readers, and the
// libraries' files open through the module.
TEST_F(ShippedConverters, ExchangesFilesWithTheCodecLibraries) {
    PictureSource source = RandomSource(16, 33, 21, false, 4);
    // Top row first, red first: how the libraries hand rows out.
    Bytes rgb;
    // The source rows are bottom first and B, G, R. Reading rows 20 down to 0 and channels 2 down
    // to 0 gives top-first RGB.
    for (int r = 20; r >= 0; --r)
        for (int x = 0; x < 33; ++x)
            for (int c = 2; c >= 0; --c)
                rgb.push_back(source.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(3 * x + c)]);
    int w = 0, h = 0;
    Bytes rgba;
    ASSERT_EQ(Write(source, dir_ / "a.png"), 1);
    // The library decodes to RGBA, 4 bytes a pixel; only the 3 colour bytes are compared with the
    // 3-byte rgb.
    ASSERT_TRUE(LibraryFiles::PngDecodeRgba(Load(dir_ / "a.png"), w, h, rgba));
    ASSERT_EQ(w * h, 33 * 21);
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(
            0, std::memcmp(&rgba[4 * static_cast<std::size_t>(i)], &rgb[3 * static_cast<std::size_t>(i)], 3));
    ASSERT_EQ(Write(source, dir_ / "a.tif"), 1);
    ASSERT_TRUE(LibraryFiles::TiffDecodeRgba(dir_ / "a.tif", w, h, rgba));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(
            0, std::memcmp(&rgba[4 * static_cast<std::size_t>(i)], &rgb[3 * static_cast<std::size_t>(i)], 3));
    // The module's JPEG is only checked to decode, with three components, since its pixels are
    // lossy.
    PictureSource smooth = SmoothSource(16, 64, 32);
    ASSERT_EQ(Write(smooth, dir_ / "a.jpg"), 1);
    int components = 0;
    Bytes decoded;
    ASSERT_TRUE(LibraryFiles::JpegDecode(Load(dir_ / "a.jpg"), w, h, components, decoded));
    EXPECT_EQ(components, 3);

    // And back: every library file through the module, as 24-bit rows bottom first.
    auto moduleRgb = [&](const std::string& path) {
        RecordingSink sink;
        EXPECT_EQ(Read(sink, path, 16), 1) << path;
        Bytes out;
        for (int r = sink.height - 1; r >= 0; --r)
            for (int x = 0; x < sink.width; ++x)
                for (int c = 2; c >= 0; --c)
                    out.push_back(sink.rows[r][static_cast<std::size_t>(3 * x + c)]);
        return out;
    };
    Save(dir_ / "b.png", LibraryFiles::PngEncode({33, 21, 2 /* RGB */, 8, true, rgb, {}, {}}));
    EXPECT_EQ(moduleRgb(dir_ / "b.png"), rgb);
    LibraryFiles::TiffPage page{33, 21, 3, 8, 2 /* RGB */, true, false, false, 5 /* LZW */, {}, rgb};
    ASSERT_TRUE(LibraryFiles::TiffWrite(dir_ / "b.tif", {page}));
    EXPECT_EQ(moduleRgb(dir_ / "b.tif"), rgb);
    // The library's JPEG is lossy, so the module's pixels are compared with the library's own
    // decode of the same bytes.
    const Bytes jpeg = LibraryFiles::JpegEncode(33, 21, 3, rgb, 80, true);
    Save(dir_ / "b.jpg", jpeg);
    ASSERT_TRUE(LibraryFiles::JpegDecode(jpeg, w, h, components, decoded));
    EXPECT_EQ(moduleRgb(dir_ / "b.jpg"), decoded);
}

// Cancel, or a source that fails, at rows spread over every band of the
// write: the old file stays byte for byte and no "~qx" file is left.
TEST_F(ShippedConverters, WriteStoppedAnywhereLeavesTheOldFile) {
    for (const char* extension : {".bmp", ".png", ".tif", ".jpg"}) {
        const std::string path = dir_ / (std::string("old") + extension);
        const Bytes old{'o', 'l', 'd'};
        Save(path, old);
        // Rows 0, 9, …, 198 are 23 stopping points across the 200-row picture, each tried once
        // cancelled and once with a failing source.
        for (int row = 0; row < 200; row += 9) {
            for (bool cancel : {true, false}) {
                PictureSource source = SmoothSource(16, 50, 200);
                RecordingProgress progress;
                if (cancel)
                    progress.cancelAt = row;
                else
                    source.rowFailsAt = row;
                EXPECT_EQ(Write(source, path, &progress), 0) << extension << " row " << row;
                EXPECT_EQ(Load(path), old) << extension << " row " << row;
                EXPECT_FALSE(AnyTemporaryFile()) << extension << " row " << row;
                // Every progress begin must be closed by an end, even when the write stops.
                EXPECT_EQ(progress.begins, progress.ends);
            }
        }
        // Cancels are silent; each failing source is reported once.
        EXPECT_EQ(host_.messages.size(), 23u) << extension;
        host_.messages.clear();
    }
}

constexpr const char* kExtensions[] = {".bmp", ".png", ".tif", ".jpg"};

// A folder (or a link to one) as the target is refused before the converter sees a
// row, with "Cannot open file", and nothing is created.
TEST_F(ShippedConverters, FolderTargetIsRefusedBeforeEncoding) {
    for (const char* extension : kExtensions) {
        const std::string folder = dir_ / (std::string("taken") + extension);
        const std::string link = dir_ / (std::string("link") + extension);
        fs::create_directory(folder);
        // A link to the folder must be refused just as the folder is.
        fs::create_directory_symlink(folder, link);
        for (const std::string& target : {folder, link}) {
            PictureSource source = SmoothSource(16, 20, 10);
            RecordingProgress progress;
            EXPECT_EQ(Write(source, target, &progress), 0) << target;
            // No row was asked for and no progress begun, so the refusal came before encoding.
            EXPECT_EQ(source.rowCalls, 0) << target;
            EXPECT_EQ(progress.begins, 0) << target;
        }
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{
                      "Converter Error: Cannot open file " + fs::path(folder).filename().string(),
                      "Converter Error: Cannot open file " + fs::path(link).filename().string()}));
        host_.messages.clear();
    }
    EXPECT_FALSE(AnyTemporaryFile());
}

// Writing through a symbolic link replaces the file it points to and keeps the
// link; the file is flushed before the rename and its folder after.
TEST_F(ShippedConverters, SymbolicLinkTargetIsReplacedAtItsFileAndFlushed) {
    // The link target is the relative "real/photo.ext", resolved from the scratch folder where the
    // link sits.
    fs::create_directory(dir_ / "real");
    for (const char* extension : kExtensions) {
        const std::string file = dir_ / (std::string("real/photo") + extension);
        const std::string link = dir_ / (std::string("link") + extension);
        Save(file, Bytes{'o', 'l', 'd'});
        fs::create_symlink(std::string("real/photo") + extension, link);
        PictureSource source = SmoothSource(16, 40, 30);
        SyncProbe::Recorder probe;
        ASSERT_EQ(Write(source, link), 1) << extension << ": " << ::testing::PrintToString(Messages());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), std::string("real/photo") + extension);
        RecordingSink sink;
        ASSERT_EQ(Read(sink, file, 16), 1) << extension;
        EXPECT_EQ(sink.width, 40);
        EXPECT_EQ(sink.height, 30);

        // File syncs of other inodes are dropped. The temporary file keeps its inode through the
        // rename, so its sync matches the target file's inode.
        std::vector<SyncProbe::Event> events;
        for (const auto& e : probe.Events())
            if (e.kind != SyncProbe::Event::SyncFile || e.inode == SyncProbe::InodeOf(file))
                events.push_back(e);
        // Exactly three events, in order: sync the file, rename it over the target, then sync the
        // target's folder.
        ASSERT_EQ(events.size(), 3u) << extension;
        EXPECT_EQ(events[0].kind, SyncProbe::Event::SyncFile);
        EXPECT_EQ(events[1].kind, SyncProbe::Event::Rename);
        EXPECT_EQ(events[1].to, file);
        // The temporary file is made in the folder that holds the real file, not beside the link.
        EXPECT_EQ(events[1].from.rfind(dir_ / "real/~qx", 0), 0u) << events[1].from;
        EXPECT_EQ(events[2].kind, SyncProbe::Event::SyncFolder);
        EXPECT_EQ(events[2].inode, SyncProbe::InodeOf(dir_ / "real"));
    }
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_FALSE(AnyTemporaryFile());
    // AnyTemporaryFile looks only at the top folder, so "real" is checked here as well.
    for (const auto& entry : fs::directory_iterator(dir_ / "real"))
        EXPECT_EQ(entry.path().filename().string().rfind("~qx", 0), std::string::npos) << entry.path();
}

// A rename that fails keeps the old file byte for byte, leaves no "~qx" file, and
// is reported with its own code: a full disk only when space ran out.
TEST_F(ShippedConverters, FailedRenameKeepsTheTargetWithTheMatchingError) {
    const Bytes old{'o', 'l', 'd'};
    // Only ENOSPC and EDQUOT are reported as a full disk; every other error reads as "Cannot open
    // file".
    const struct {
        int error;
        const char* message;
    } cases[] = {{ENOSPC, "Disk full writing "}, {EDQUOT, "Disk full writing "},
                 {EACCES, "Cannot open file "},  {EROFS, "Cannot open file "},
                 {EXDEV, "Cannot open file "},   {EBUSY, "Cannot open file "}};
    for (const auto& c : cases)
        for (const char* extension : kExtensions) {
            const std::string path = dir_ / (std::string("keep") + extension);
            Save(path, old);
            PictureSource source = SmoothSource(16, 40, 30);
            {
                // The inner scope ends the probe before the old file and the messages are checked.
                SyncProbe::Recorder probe(c.error);
                EXPECT_EQ(Write(source, path), 0) << extension;
            }
            EXPECT_EQ(Load(path), old) << extension;
            EXPECT_FALSE(AnyTemporaryFile()) << extension;
            EXPECT_EQ(Messages(), std::vector<std::string>{std::string("Converter Error: ") + c.message +
                                                           "keep" + extension})
                << std::strerror(c.error);
            host_.messages.clear();
        }
}

// A FIFO, a device or a folder named like a photo is refused at once when read.
TEST_F(ShippedConverters, ReadsOnlyRegularFilesWithoutWaiting) {
    const std::string fifo = dir_ / "pipe.jpg";
    // Opening a FIFO for reading blocks until a writer appears, so the read runs on its own thread
    // with a 10-second limit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.bmp");
    fs::create_directory(dir_ / "folder.png");
    for (const char* name : {"pipe.jpg", "zero.bmp", "folder.png"}) {
        RecordingSink sink;
        const std::string path = dir_ / name;
        auto read = std::async(std::launch::async, [&] { return Read(sink, path, 16); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go, so the test fails instead of hanging.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            read.wait();
            ADD_FAILURE() << name << " was waited on";
            continue;
        }
        EXPECT_EQ(read.get(), 0) << name;
        // The size was never reported, so each file was refused before any decoding.
        EXPECT_EQ(sink.sizeCalls, 0) << name;
    }
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Converter Error: Cannot open file pipe.jpg",
                                                    "Converter Error: Cannot open file zero.bmp",
                                                    "Converter Error: Cannot open file folder.png"}));
}

namespace {

struct Corrupt {
    const char* name;  // the damaged file's name
    // Each damage function takes a good file's bytes and returns the file to save under the case's
    // name.
    Bytes (*damage)(Bytes good);
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const Corrupt& c) {
    return os << c.name;
}

class DamagedThroughTheModule : public ShippedConverters, public ::testing::WithParamInterface<Corrupt> {};

// Files whose tags ask for gigabytes for a few pixels: refused with why.
Bytes HugeTile(Bytes) {
    return HostileTiffs::HugeTile();
}
Bytes ManySamples(Bytes) {
    return HostileTiffs::ManySamples();
}

// The length is kept and each byte depends only on its index, so every run writes the same file.
Bytes Noise(Bytes good) {
    for (std::size_t i = 0; i < good.size(); ++i)
        good[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return good;
}

}  // namespace

// A corpus of truncated and corrupt files made here from good ones: each read
// fails with its own code and message, never a crash.
TEST_P(DamagedThroughTheModule, ReportsItsError) {
    const Corrupt c = GetParam();
    const std::string extension = fs::path(c.name).extension().string();
    // JPEG gets the smooth picture; the other formats get random 120x90 rows.
    PictureSource source =
        extension == ".jpg" ? SmoothSource(16, 120, 90) : RandomSource(16, 120, 90, false, 8);
    const std::string good = dir_ / ("good" + extension);
    ASSERT_EQ(Write(source, good), 1);
    Save(dir_ / c.name, c.damage(Load(good)));
    RecordingSink sink;
    // The read must fail and give exactly one message, the case's own.
    EXPECT_EQ(Read(sink, dir_ / c.name, 16), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{std::string("Converter Error: ") + c.message});
}

INSTANTIATE_TEST_SUITE_P(
    ShippedConverters, DamagedThroughTheModule,
    ::testing::Values(
        Corrupt{"cut.bmp", DamagedFiles::CutInHalf, "Unexpected end of file cut.bmp"},
        Corrupt{"cut.jpg", DamagedFiles::CutInHalf, "Unexpected end of file cut.jpg"},
        Corrupt{"cut.png", DamagedFiles::CutInHalf, "Unexpected end of file cut.png"},
        Corrupt{"cut.tif", DamagedFiles::CutInHalf, "Unexpected end of file cut.tif"},
        Corrupt{"head.png", DamagedFiles::CutInHeader, "Unexpected end of file head.png"},
        Corrupt{"palette.bmp", DamagedFiles::BmpHugePalette, "Invalid Image File palette.bmp"},
        Corrupt{"marker.jpg", DamagedFiles::JpegMarkerInScan, "Decompressor Error marker.jpg"},
        Corrupt{"garbage.png", DamagedFiles::PngGarbageInData, "Decompressor Error garbage.png"},
        Corrupt{"wide.png", DamagedFiles::PngHugeWidth, "Invalid Image File wide.png"},
        Corrupt{"garbage.tif", DamagedFiles::TiffGarbageInStrip, "Decompressor Error garbage.tif"},
        Corrupt{"empty.tif", DamagedFiles::TiffEmptyDirectory, "Invalid Image File empty.tif"},
        Corrupt{"tile3g.tif", HugeTile,
                "TIFF error in tile3g.tif: a tile of 32768 x 32768 pixels for a picture of 16 x 16"},
        Corrupt{"fuzz188.tif", ManySamples,
                "TIFF error in fuzz188.tif: 32257 samples per pixel (at most 16 are read)"},
        Corrupt{"noise.png", Noise, "Unknown image file format noise.png"},
        Corrupt{"noise.jpg", Noise, "Unknown image file format noise.jpg"}));

// A file of a few bytes whose one tile claims a picture of nearly 2 GB (as
// much as a picture may take) fails having touched little of it: each read
// runs in a child process, which answers with its peak.
TEST_F(ShippedConverters, AFewBytesClaimingAHugeTileFailWithLittleMemory) {
    // Threadsafe style runs the child as a fresh run of the test binary, so the peak measured is
    // the read's alone and not the parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    // The picture claimed is about 2.03e9 bytes at 26000×26000×3, and about 2.12e9 at
    // 23008×23008×4; the limits are a small part of that.
    const long limitKb = 700 * 1024;  // the sanitizer's shadow of the claimed picture included
#else
    const long limitKb = 300 * 1024;
#endif
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {{"rgb.tif", HostileTiffs::OneHugeTile(26000, 3)},
                 {"rgba.tif", HostileTiffs::OneHugeTile(23008, 4)}};
    for (const auto& f : files) {
        const std::string path = dir_ / f.name;
        Save(path, f.bytes);
        // The child exits 0 only when the read fails and its peak resident size, in kilobytes,
        // stays under the limit.
        EXPECT_EXIT(
            {
                RecordingSink sink;
                const int read = Read(sink, path, 16);
                rusage usage{};
                ::getrusage(RUSAGE_SELF, &usage);
                // _Exit skips the child's destructors: its own scratch folder goes by hand.
                std::error_code ec;
                fs::remove_all(dir_.path(), ec);
                std::_Exit(read == 0 && usage.ru_maxrss < limitKb ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << f.name;
    }
}

// Grey stored white-is-zero comes out the right way round, never as a negative.
TEST_F(ShippedConverters, WhiteIsZeroTiffIsNoNegative) {
    // 1 bit: pixels white, black, white, black, white, white, white, white (bits 0 1 0 1 0 0 0 0).
    LibraryFiles::TiffPage bilevel{8, 1, 1, 1, 0 /* MinIsWhite */, false, false, false, 1, {}, {0x50}};
    ASSERT_TRUE(LibraryFiles::TiffWrite(dir_ / "bilevel.tif", {bilevel}));
    RecordingSink colour;
    ASSERT_EQ(Read(colour, dir_ / "bilevel.tif", 16), 1);
    EXPECT_EQ(colour.rows[0], (Bytes{255, 255, 255, 0,   0,   0,   255, 255, 255, 0,   0,   0,
                                     255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // 8 bits: 0 is white.
    LibraryFiles::TiffPage grey{3, 1, 1, 8, 0 /* MinIsWhite */, false, false, false, 1, {}, {0, 55, 255}};
    ASSERT_TRUE(LibraryFiles::TiffWrite(dir_ / "grey.tif", {grey}));
    RecordingSink sink;
    ASSERT_EQ(Read(sink, dir_ / "grey.tif", 8), 1);
    EXPECT_EQ(sink.rows[0], (Bytes{255, 200, 0}));
}
