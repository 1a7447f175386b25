// The write pipeline on the scriptable converter: which output a writer is
// asked for, the resolution it gets, every band layout, and that no failure or
// cancel at any point touches an existing target or leaves a "~qx" file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "ReadTestSupport.h"
#include "StaleTemporaries.h"
#include "Utf16.h"

using FormgateTest::Bytes;
using FormgateTest::ModuleTest;
using FormgateTest::RecordingProgress;
namespace fs = std::filesystem;

namespace {

// A source of any pixel type; rows by index from the bottom, generated.
class TestSource : public CAbstractWriteWA {
public:
    // Fills 256 palette entries of four bytes each; only the first three bytes are set and the
    // fourth stays zero. Entry i gets i, 255 - i and 3 * i cut to a byte, so entry 100 is 100,
    // 155, 44.
    TestSource(int type, int w, int h) : pixelType(type), width(w), height(h) {
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = static_cast<unsigned char>(i);
            palette[4 * i + 1] = static_cast<unsigned char>(255 - i);
            palette[4 * i + 2] = static_cast<unsigned char>(i * 3);
        }
    }
    int Reserved1(int) override { return 0; }
    int Reserved2(int, int) override { return 0; }
    // Returns 0 for success, the same convention GetFormat breaks by returning 1.
    int GetSize(int, int, int* w, int* h) override {
        *w = width, *h = height;
        return 0;
    }
    // With formatFails set, returns 1 and leaves *type unwritten.
    int GetFormat(int, int, int* type) override {
        if (formatFails)
            return 1;
        *type = pixelType;
        return 0;
    }
    // Copies all 1024 bytes, so the caller's buffer must hold 256 four-byte entries.
    int GetPalette(int, int, unsigned char* entries) override {
        std::memcpy(entries, palette, sizeof palette);
        return 0;
    }
    int GetResolution(int, int, int* x, int* y) override {
        *x = xDpi, *y = yDpi;
        return 0;
    }
    // A row outside 0..height-1 is counted but still served, because Row does no range check.
    // Every call counts. With rowFailsAt = n, calls 1 to n succeed and each later call returns 1;
    // rowFailsAt = 1 serves one row and fails the second.
    int GetRow(int, int, int row, void* buffer) override {
        if (row < 0 || row >= height)
            ++outOfRange;
        ++rowCalls;
        if (rowFailsAt >= 0 && rowCalls > rowFailsAt)
            return 1;
        const Bytes r = Row(row);
        std::memcpy(buffer, r.data(), r.size());
        return 0;
    }
    // Two alpha bytes per pixel for types 32 and 64, one otherwise. Byte i is 200 + row + i cut to
    // a byte, so row 0 of a 2-pixel image gives 200, 201.
    int GetAlphaRow(int, int, int row, void* buffer) override {
        const std::size_t bytes =
            static_cast<std::size_t>(width) * (pixelType == 32 || pixelType == 64 ? 2 : 1);
        for (std::size_t i = 0; i < bytes; ++i)
            static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>(200 + row + i);
        return 0;
    }
    // The writer sees alpha only when the test sets this field.
    int HasAlpha(int, int) override { return alpha; }
    int Reserved10(int, int, int, int, int) override { return 0; }

    // Bits per pixel by type: 1 gives 1, 2 gives 4, 16 gives 24, 32 gives 16, 64 gives 48, and any
    // other gives 8. The total is rounded up to whole bytes: type 1 with width 9 needs 2 bytes,
    // and type 16 with width 1000 needs 3000.
    std::size_t RowBytes() const {
        const int bits = pixelType == 1    ? 1
                         : pixelType == 2  ? 4
                         : pixelType == 16 ? 24
                         : pixelType == 32 ? 16
                         : pixelType == 64 ? 48
                                           : 8;
        return (static_cast<std::size_t>(width) * bits + 7) / 8;
    }
    // Row `row` from the bottom: bytes derived from the row and column.
    Bytes Row(int row) const {
        // Byte i is row * 13 + i * 7 + 1 cut to a byte, so row 1 begins 14, 21. Tests call Row
        // again to rebuild the exact bytes the writer should have stored.
        Bytes r(RowBytes());
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<std::uint8_t>(row * 13 + i * 7 + 1);
        return r;
    }

    int pixelType, width, height;
    unsigned char palette[1024] = {};
    int xDpi = 0, yDpi = 0;
    int alpha = 0;
    bool formatFails = false;
    // -1 keeps GetRow from ever failing.
    int rowFailsAt = -1;
    int rowCalls = 0;
    int outOfRange = 0;
};

// The keys and rows of a ".tcv" file written by the test converter.
struct Written {
    // Filled from the key=value lines between the header line and the "data" line.
    std::map<std::string, std::string> keys;
    Bytes data;
};

// Skips the first line, then parses key=value lines until a line reading exactly "data". A line
// without '=' becomes both key and value, because find returns npos and substr(npos + 1) wraps to
// 0.
Written ReadTcv(const std::string& path) {
    const std::string text = FormgateTest::ReadText(path);
    Written w;
    std::size_t pos = text.find('\n') + 1;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "data") {
            // Everything after "data\n" is row bytes and may contain newlines, so parsing stops
            // here rather than reading the bytes as keys.
            w.data.assign(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end());
            break;
        }
        const std::size_t eq = line.find('=');
        w.keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return w;
}

class WritePipeline : public ModuleTest {
protected:
    std::string Target() const { return dir_ / "t.tcv"; }
    // result starts at 5 so the expectation proves the call resets it to 0. An empty target means
    // Target(). Returns the call's success flag, which the tests compare with 1 and 0.
    int Write(TestSource& source, CProgress* progress = nullptr, const std::string& target = {}) {
        int result = 5;
        const int ok = ImExp_WriteFile(&source, Owner(), (target.empty() ? Target() : target).c_str(),
                                       &result, progress, nullptr, 0);
        EXPECT_EQ(result, 0) << "set to 0 on entry";
        return ok;
    }
    // rfind(prefix, 0) == 0 is a prefix test on each name in the test folder.
    bool AnyTemporaryFile() const {
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("~qx", 0) == 0)
                return true;
        return false;
    }
    // Returns what follows the prefix on the first matching log line, or "" when the converter was
    // never set up.
    std::string SetupLine() const {
        for (const auto& line : LogLines())
            if (line.rfind("conv_a.so WRSetupWriting ", 0) == 0)
                return line.substr(std::string("conv_a.so WRSetupWriting ").size());
        return {};
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : host_.messages)
            texts.push_back(m.caption + ": " + m.text);
        return texts;
    }
};

}  // namespace

TEST_F(WritePipeline, AsksTheWriterForTheFirstOutputItTakes) {
    struct Case {
        int pixelType;
        const char* mask;
        int alpha;
        const char* setup;  // colour and bits the writer is asked for
    };
    // Each case pairs a source pixel type, a converter Mask and an alpha flag with the colour and
    // bits the writer must be set up for. The same source can land on different outputs, as with
    // type 16 under mask 0xA00 with and without alpha.
    const Case cases[] = {
        {16, "0x200", 0, "colour=3 bits=24"},   {16, "0xA00", 1, "colour=5 bits=24"},
        {16, "0xA00", 0, "colour=3 bits=24"},   {16, "0x200", 1, "colour=3 bits=24"},
        {8, "0x220", 0, "colour=2 bits=8"},     {4, "0x60", 0, "colour=2 bits=8"},
        {1, "0x20", 0, "colour=2 bits=8"},      {1, "0x1", 0, "colour=0 bits=1"},
        {2, "0x10", 0, "colour=2 bits=4"},      {2, "0x200", 0, "colour=3 bits=24"},
        {32, "0x8000", 0, "colour=0 bits=16"},  {32, "0x10000", 0, "colour=3 bits=48"},
        {32, "0x28000", 1, "colour=4 bits=16"}, {64, "0x10000", 0, "colour=3 bits=48"},
        {8, "0x4", 0, "colour=0 bits=8"},       {8, "0x400", 1, "colour=2 bits=8"},
    };
    for (const Case& c : cases) {
        Start({"conv_a"}, std::string("[conv_a.so]\nFlags=3\nMask=") + c.mask + "\n");
        TestSource source(c.pixelType, 5, 3);
        source.alpha = c.alpha;
        const int ok = Write(source);
        // This case fails with ErrorNoWriter and skips the prefix check and the log reset.
        if (std::string(c.mask) == "0x400") {
            // Alpha alone is no output format of an 8-bit grey source.
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(formgate::LastReportedError(), ImExp::ErrorNoWriter);
            continue;
        }
        EXPECT_EQ(ok, 1) << c.pixelType << " " << c.mask;
        // Only the start of the setup line is compared, so any further fields it carries do not
        // matter.
        EXPECT_EQ(SetupLine().rfind(c.setup, 0), 0u) << c.pixelType << " " << c.mask << ": " << SetupLine();
        ClearLog();
        TheFormgateApp().ExitInstance();
    }
}

TEST_F(WritePipeline, ConvertsRowsForTheOutput) {
    {
        // One bit to 8-bit values 0 and 255.
        Start({"conv_a"}, "[conv_a.so]\nFlags=3\nMask=0x20\n");
        TestSource source(1, 9, 1);
        ASSERT_EQ(Write(source), 1);
        const Bytes row = source.Row(0);
        Bytes expected;
        for (int x = 0; x < 9; ++x)
            expected.push_back((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
        EXPECT_EQ(ReadTcv(Target()).data, expected);
        TheFormgateApp().ExitInstance();
    }
    {
        // 24-bit colour with alpha: red first, then the alpha byte from GetAlphaRow.
        Start({"conv_a"}, "[conv_a.so]\nFlags=3\nMask=0xA00\n");
        TestSource source(16, 2, 1);
        source.alpha = 1;
        ASSERT_EQ(Write(source), 1);
        const Bytes bgr = source.Row(0);
        const Written w = ReadTcv(Target());
        // Two pixels of three colour bytes plus one alpha byte each.
        EXPECT_EQ(w.keys.at("bpr"), "8");
        // Source rows hold blue, green, red; the writer gets red, green, blue with each pixel's
        // alpha byte after it.
        EXPECT_EQ(w.data, (Bytes{bgr[2], bgr[1], bgr[0], 200, bgr[5], bgr[4], bgr[3], 201}));
        TheFormgateApp().ExitInstance();
    }
    {
        // 16-bit grey to a 48-bit-only writer: each sample three times.
        Start({"conv_a"}, "[conv_a.so]\nFlags=3\nMask=0x10000\n");
        TestSource source(32, 2, 1);
        ASSERT_EQ(Write(source), 1);
        const Bytes g = source.Row(0);
        EXPECT_EQ(ReadTcv(Target()).data,
                  (Bytes{g[0], g[1], g[0], g[1], g[0], g[1], g[2], g[3], g[2], g[3], g[2], g[3]}));
        TheFormgateApp().ExitInstance();
    }
    {
        // A grey palette that is no ramp, written with 8 bits: indices become their grey levels.
        Start({"conv_a"}, "[conv_a.so]\nFlags=3\nMask=0x20\n");
        TestSource source(4, 4, 1);
        // Every palette entry i is the grey 255 - i / 2, so index 10 maps to 250, which is not a
        // ramp.
        for (int i = 0; i < 256; ++i)
            source.palette[4 * i] = source.palette[4 * i + 1] = source.palette[4 * i + 2] =
                static_cast<unsigned char>(255 - i / 2);
        ASSERT_EQ(Write(source), 1);
        Bytes expected;
        for (std::uint8_t index : source.Row(0))
            expected.push_back(static_cast<std::uint8_t>(255 - index / 2));
        EXPECT_EQ(ReadTcv(Target()).data, expected);
    }
}

TEST_F(WritePipeline, RefusesSourcesAndTypesWithoutAWriter) {
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\nMask=0x200\n");
    TestSource deep(64, 3, 3);
    // A 64-bit source with a 24-bit-only writer gives exactly one host message.
    EXPECT_EQ(Write(deep), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Converter Error: General Conversion Error"});

    host_.messages.clear();
    formgate::ClearLastReportedError();
    // An unknown pixel type and a failing GetFormat both make the write return 0, with no message
    // and no error code reported.
    TestSource unknown(7, 3, 3);
    EXPECT_EQ(Write(unknown), 0);
    TestSource silent(16, 3, 3);
    silent.formatFails = true;
    EXPECT_EQ(Write(silent), 0);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(formgate::LastReportedError(), 0);

    TestSource failing(16, 3, 3);
    // The second row fails, which reports ErrorSinkOrSource and leaves neither a target nor a
    // temporary.
    failing.rowFailsAt = 1;
    EXPECT_EQ(Write(failing), 0);
    EXPECT_EQ(formgate::LastReportedError(), ImExp::ErrorSinkOrSource);
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_FALSE(AnyTemporaryFile());
}

TEST_F(WritePipeline, PassesTheResolutionTheWriterAsksFor) {
    struct Case {
        const char* options;
        int dpi;
        const char* expected;
    };
    // With WriteOptions 0, a zero source resolution comes out as 72 in unit 2; with 8 it comes out
    // as 28 in unit 3. 0x10 gives 640 by 480 whatever the source holds, 1 gives zeros, and 0xC
    // passes 254 through in unit 2.
    for (const Case& c :
         {Case{"8", 0, "unit=3 xres=28 yres=28"}, Case{"4", 300, "unit=2 xres=300 yres=300"},
          Case{"0x10", 300, "unit=4 xres=640 yres=480"}, Case{"1", 300, "unit=0 xres=0 yres=0"},
          Case{"0", 0, "unit=2 xres=72 yres=72"}, Case{"0xC", 254, "unit=2 xres=254 yres=254"}}) {
        Start({"conv_a"}, std::string("[conv_a.so]\nFlags=3\nWriteOptions=") + c.options + "\n");
        TestSource source(16, 2, 2);
        source.xDpi = source.yDpi = c.dpi;
        ASSERT_EQ(Write(source), 1);
        // Searched anywhere in the setup line, not only at its start.
        EXPECT_NE(SetupLine().find(c.expected), std::string::npos) << c.options << ": " << SetupLine();
        ClearLog();
        TheFormgateApp().ExitInstance();
    }
}

// Every band layout writes every row once, in its place; Step counts each row.
TEST_F(WritePipeline, WritesEveryRowInEachBandLayout) {
    // Five band layouts made of access mode, rows per band and a fixed flag, each written in both
    // Write.order values. With Write.bluefirst=1 the bytes reach the file unchanged, unlike the
    // red-first swap tested above.
    for (const char* keys : {"Write.access=1\nWrite.rows=1\n", "Write.access=2\nWrite.rows=4\n",
                             "Write.access=0\nWrite.rows=3\n", "Write.access=3\nWrite.rows=2\n",
                             "Write.access=1\nWrite.rows=4\nWrite.fixed=1\n"})
        for (const char* order : {"1", "2"}) {
            Start({"conv_a"},
                  std::string("[conv_a.so]\nFlags=3\nWrite.bluefirst=1\nWrite.order=") + order + "\n" + keys);
            TestSource source(16, 3, 10);
            RecordingProgress progress;
            ASSERT_EQ(Write(source, &progress), 1) << keys << "order " << order;
            Bytes expected;
            // The file holds the top row first, and source rows count from the bottom, so rows 9
            // down to 0 are expected whatever order the converter uses.
            for (int row = 9; row >= 0; --row) {
                const Bytes r = source.Row(row);
                expected.insert(expected.end(), r.begin(), r.end());
            }
            EXPECT_EQ(ReadTcv(Target()).data, expected) << keys << "order " << order;
            // Exactly one Step per row, the first being (0, 10), one Begin and one End, and each
            // row fetched once with none out of range.
            EXPECT_EQ(progress.steps.size(), 10u);
            EXPECT_EQ(progress.steps.front(), std::make_pair(0, 10));
            EXPECT_EQ(progress.begins, 1);
            EXPECT_EQ(progress.ends, 1);
            EXPECT_EQ(source.outOfRange, 0);
            EXPECT_EQ(source.rowCalls, 10);
            TheFormgateApp().ExitInstance();
        }
}

// The heart of it: whatever stops a write, the old file stays as it was and
// no temporary file is left; the converter is cleaned up once and unloaded.
TEST_F(WritePipeline, FailureOrCancelAnywhereLeavesTheTargetAlone) {
    const std::string old = "the old file\n";
    std::vector<std::string> failures;
    // 12 rows in bands of 3 make four bands, so a failure is tried at each of them.
    for (int band = 1; band <= 4; ++band)
        failures.push_back("Fail.WRWriteBand=13@" + std::to_string(band));
    for (const char* entry :
         {"Fail.WRSetupWriting=14", "Fail.WRWriteHeader=14", "Fail.WREndWriting=14",
          "Throw.WRWriteBand=stream@2", "Throw.WRWriteBand=cpp@3", "Throw.WREndWriting=cpp", "Write.bpr=0",
          "Cancel@0", "Cancel@5", "Cancel@11", "Source@7"})
        failures.push_back(entry);
    for (const std::string& failure : failures) {
        Start({"conv_a"}, "[conv_a.so]\nFlags=3\nWrite.rows=3\n" + failure + "\n");
        FormgateTest::WriteText(Target(), old);
        ::chmod(Target().c_str(), 0640);
        TestSource source(16, 4, 12);
        RecordingProgress progress;
        // Cancel and Source entries act in the test's own objects, not in the converter. Both
        // prefixes are seven characters long, so substr(7) gives the number.
        if (failure.rfind("Cancel@", 0) == 0)
            progress.cancelAt = std::stoi(failure.substr(7));
        if (failure.rfind("Source@", 0) == 0)
            source.rowFailsAt = std::stoi(failure.substr(7));
        EXPECT_EQ(Write(source, &progress), 0) << failure;
        EXPECT_EQ(FormgateTest::ReadText(Target()), old) << failure;
        EXPECT_FALSE(AnyTemporaryFile()) << failure;
        EXPECT_FALSE(AnyConverterMapped()) << failure;
        // Begin and End still pair up when the write stops part way.
        EXPECT_EQ(progress.begins, progress.ends) << failure;
        EXPECT_EQ(LogCount("conv_a.so WRCleanUp"), 1) << failure;
        const bool cancelled = failure.rfind("Cancel@", 0) == 0;
        // A cancel shows no message; each other failure shows exactly one.
        EXPECT_EQ(host_.messages.size(), cancelled ? 0u : 1u) << failure;
        ClearLog();
        TheFormgateApp().ExitInstance();
    }
}

TEST_F(WritePipeline, ReplacesTheTargetOnlyWhenComplete) {
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\n");
    FormgateTest::WriteText(Target(), "old");
    ::chmod(Target().c_str(), 0640);
    TestSource source(16, 2, 2);
    ASSERT_EQ(Write(source), 1);
    EXPECT_EQ(ReadTcv(Target()).keys.at("width"), "2");
    struct stat info;
    ASSERT_EQ(::stat(Target().c_str(), &info), 0);
    // The replaced file keeps the old file's 0640 mode bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the old file's permissions";
    EXPECT_FALSE(AnyTemporaryFile());

    // A target folder that does not exist: the temporary file cannot be made.
    EXPECT_EQ(Write(source, nullptr, dir_ / "missing/t.tcv"), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Converter Error: Cannot open file t.tcv"});

    // A target that is a folder: refused before the converter is set up, the folder stays.
    host_.messages.clear();
    ClearLog();
    fs::create_directories(dir_.path() / "folder.tcv/inside");
    EXPECT_EQ(Write(source, nullptr, dir_ / "folder.tcv"), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Converter Error: Cannot open file folder.tcv"});
    // An empty setup line proves the converter was never set up for this target.
    EXPECT_EQ(SetupLine(), "");
    EXPECT_TRUE(fs::is_directory(dir_.path() / "folder.tcv/inside"));
    EXPECT_FALSE(AnyTemporaryFile());
}

TEST_F(WritePipeline, TemporariesOfKilledWritesGoBeforeTheNextWriteThere) {
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\n");
    char dead[32], alive[32];
    // The name is "~qx", a process id as eight hex digits, then "0000ABCD.tmp".
    std::snprintf(dead, sizeof dead, "~qx%08lX0000ABCD.tmp", TestData::ExitedProcessId());
    std::snprintf(alive, sizeof alive, "~qx%08X0000ABCD.tmp", 1u);  // init: always running
    const struct {
        std::string name;
        bool removed;
    } cases[] = {{dead, true}, {alive, false}, {"~qxABCD.tmp", false}, {"photo.tmp", false}};
    for (const auto& c : cases)
        FormgateTest::WriteText(dir_ / c.name, "part of a panorama");
    TestSource source(16, 2, 2);
    ASSERT_EQ(Write(source), 1);
    for (const auto& c : cases)
        EXPECT_NE(fs::exists(dir_.path() / c.name), c.removed) << c.name;
}

// While an export writes, a note in the per-user cache names its "~qx" file,
// so that a start after a kill removes it even if nothing is written to that
// folder again; a finished or failed write leaves neither.
TEST_F(WritePipeline, TheTemporaryIsNamedForTheNextStartWhileItExists) {
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\n");
    const std::string cache = dir_ / "cache";
    // The cache variable is saved here and restored at the end, so later tests see the environment
    // unchanged.
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string old = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string notes = Platform::ExportNotesFolder();
    // The notes folder has to lie inside the redirected cache for this test to observe it.
    ASSERT_EQ(notes.rfind(cache, 0), 0u) << notes;
    // Looks during the write, at the first row.
    class Looking : public CProgress {
    public:
        explicit Looking(std::string folder) : folder_(std::move(folder)) {}
        void Begin() override {}
        void End() override {}
        // Reads the notes on the first Step that finds any, and then no more. Returning 0 cancels
        // the write.
        int Step(int, int) override {
            if (named.empty())
                for (const auto& note : fs::directory_iterator(folder_))
                    named.push_back(FormgateTest::ReadText(note.path().string()));
            return cancel ? 0 : 1;
        }
        std::vector<std::string> named;
        bool cancel = false;

    private:
        std::string folder_;
    };
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "written");
        Looking looking(notes);
        looking.cancel = cancel;
        TestSource source(16, 2, 2);
        EXPECT_EQ(Write(source, &looking), cancel ? 0 : 1);
        // During the write exactly one note exists, and it names a "~qx" file in the target
        // folder. Afterwards, whether written or cancelled, no note and no temporary remain.
        ASSERT_EQ(looking.named.size(), 1u);
        const fs::path temporary = looking.named[0];
        EXPECT_EQ(temporary.parent_path(), fs::path(dir_.path()));
        EXPECT_EQ(temporary.filename().string().rfind("~qx", 0), 0u) << temporary;
        EXPECT_TRUE(fs::is_empty(notes));
        EXPECT_FALSE(AnyTemporaryFile());
    }
    // Unsets the variable if it was unset before; otherwise restores its old value.
    saved ? (void)::setenv("XDG_CACHE_HOME", old.c_str(), 1) : (void)::unsetenv("XDG_CACHE_HOME");
}

TEST_F(WritePipeline, RefusesBandsBeyondTheLimits) {
    // 3,000 rows of 3,000 bytes are more than one band may hold.
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\nWrite.fixed=1\nWrite.rows=3000\n");
    // A row of 1000 pixels is 3000 bytes, so a fixed band of 3000 rows would be 9,000,000 bytes.
    // It is refused even though the image has only 4 rows.
    TestSource wide(16, 1000, 4);
    EXPECT_EQ(Write(wide), 0);
    EXPECT_EQ(formgate::LastReportedError(), ImExp::ErrorFileTooBig);
    TheFormgateApp().ExitInstance();
    // A row length the converter cut below what the row holds.
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\nWrite.bpr=5\n");
    TestSource source(16, 4, 4);
    EXPECT_EQ(Write(source), 0);
    EXPECT_EQ(formgate::LastReportedError(), ImExp::ErrorFileTooBig);
    EXPECT_FALSE(AnyTemporaryFile());
}

// A converter-driven writer that announces a band outside the image gets an
// error, and the source is never asked for a row that does not exist.
TEST_F(WritePipeline, RefusesBandsTheConverterPlacesOutsideTheImage) {
    // Bands starting past the 10 rows or before row 0, or claiming 0 or 9 rows, are each caught
    // after the first band of 3. No row is ever requested outside the image.
    for (const char* lie : {"Write.liestart=40", "Write.liestart=-1", "Write.lierows=0", "Write.lierows=9"}) {
        Start({"conv_a"}, std::string("[conv_a.so]\nFlags=3\nWrite.access=0\nWrite.rows=3\n") + lie + "\n");
        TestSource source(16, 4, 10);
        EXPECT_EQ(Write(source), 0) << lie;
        EXPECT_EQ(formgate::LastReportedError(), ImExp::ErrorGeneral) << lie;
        EXPECT_EQ(source.outOfRange, 0) << lie;
        EXPECT_EQ(source.rowCalls, 3) << lie << ": the first band only";
        EXPECT_FALSE(AnyTemporaryFile());
        TheFormgateApp().ExitInstance();
    }
}

TEST_F(WritePipeline, WritesUnderAUtf16Name) {
    Start({"conv_a"}, "[conv_a.so]\nFlags=3\n");
    TestSource source(16, 2, 2);
    const std::u16string name = formgate::Utf16FromUtf8(dir_ / "bild-\xC3\xA4.tcv");
    int result = 5;
    // The UTF-16 entry point returns 1 and resets result like the narrow one. The file is then
    // read back through its UTF-8 path.
    EXPECT_EQ(ImExp_WriteFileW(&source, Owner(), name.c_str(), &result, nullptr, nullptr, 0), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadTcv(dir_ / "bild-\xC3\xA4.tcv").keys.at("height"), "2");
}
