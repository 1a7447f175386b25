// The start-up sweep of the program's own folders: what writers killed
// half-way left goes, what running writers and the user have stays.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StaleTemporaries.h"
#include "TestData.h"

namespace fs = std::filesystem;

namespace {

std::string ExportName(long pid) {
    char name[40];
    std::snprintf(name, sizeof name, "~qx%08X%08X.tmp", static_cast<unsigned>(pid), 0x1234ABCDu);
    return name;
}

}  // namespace

TEST(StaleTemporaries, AStartSweepsTheProgramFoldersOfKilledWritersOnly) {
    TestData::ScratchDir dir;
    const long deadPid = TestData::ExitedProcessId();
    const std::string dead = std::to_string(deadPid), self = std::to_string(::getpid());
    struct Case {
        const char* folder;
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        // The settings' and printers' replacements, the thumbnail cache's archive and index.
        {"settings", ".OvHorizel.ini.tmp-" + dead + "-a1B2c3", true},
        {"cache", ".HRZLRPRINTERS.DAT.tmp-" + dead + "-zzzzzz", true},
        {"cache/thumbs", ".FLD3.tmp.tmp-" + dead + "-Q9w8E7", true},
        {"cache/thumbs", ".OVIMGBRWS.IND.tmp-" + dead + "-Q9w8E7", true},
        // A panorama written for upload through the export.
        {"uploads", ExportName(deadPid), true},
        // Running writers: this process, init.
        {"settings", ".OvHorizel.ini.tmp-" + self + "-a1B2c3", false},
        {"uploads", ExportName(1), false},
        {"cache", ".HRZLRPRINTERS.DAT.tmp-1-a1B2c3", false},
        // The files themselves and names that only look alike.
        {"settings", "OvHorizel.ini", false},
        {"cache/thumbs", "FLD3.tmp", false},
        {"uploads", "Panorama1.jpg", false},
        {"uploads", ".Panorama1.jpg.tmp-a1B2c3", false},
        {"uploads", "~qx" + dead + ".tmp", false},
    };
    for (const Case& c : cases) {
        fs::create_directories(dir / c.folder);
        std::ofstream(dir / (std::string(c.folder) + "/" + c.name)) << "x";
    }
    // The names the program makes carry their writer: made here, read back
    // as this process's; the same name of a writer that is gone is swept.
    std::string made = Platform::TemporaryTemplate("FLD1.tmp");
    EXPECT_EQ(made, ".FLD1.tmp.tmp-" + self + "-XXXXXX");
    made.replace(made.size() - 6, 6, "aZ09xY");
    EXPECT_EQ(Platform::ReplacementTemporaryOwner(made), ::getpid());
    const std::string deadOne = ".FLD1.tmp.tmp-" + dead + "-aZ09xY";
    std::ofstream(dir / ("cache/thumbs/" + deadOne)) << "half";

    Platform::RemoveKilledWritersTemporaries(
        {dir / "settings", dir / "cache", dir / "cache/thumbs", dir / "uploads", dir / "missing", ""});
    for (const Case& c : cases)
        EXPECT_NE(fs::exists(dir / (std::string(c.folder) + "/" + c.name)), c.removed)
            << c.folder << "/" << c.name;
    EXPECT_FALSE(fs::exists(dir / ("cache/thumbs/" + deadOne)));
}
