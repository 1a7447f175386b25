// The start-up sweep of the program's own folders: what writers killed
// half-way left goes, what running writers and the user have stays.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// An export's "~qx" file lies in the user's folder, which no start sweeps:
// its note in the program's cache names it. A start removes what the notes
// of killed writers name, and nothing a running writer or the user has.
TEST(StaleTemporaries, AStartRemovesTheTemporariesThatKilledWritersNotesName) {
    TestData::ScratchDir dir;
    const long deadPid = TestData::ExitedProcessId();
    const std::string dead = std::to_string(deadPid), self = std::to_string(::getpid());
    const std::string notes = dir / "notes", photos = dir / "photos";
    fs::create_directories(notes);
    fs::create_directories(photos);
    struct Case {
        const char* what;
        std::string note;       // the note's name
        std::string temporary;  // the file it names, in the photos folder
        bool removed;           // the file, and the note with it
    };
    const Case cases[] = {
        {"a killed export", "note-" + dead + "-1", ExportName(deadPid), true},
        {"a running export (this process)", "note-" + self + "-1", ExportName(::getpid()), false},
        {"a running export (init)", "note-1-1", ExportName(1), false},
        // A note of a killed writer that names what it did not write: the file stays.
        {"another writer's temporary", "note-" + dead + "-2", ExportName(1), false},
        {"the user's photo", "note-" + dead + "-3", "Panorama.jpg", false},
    };
    for (const Case& c : cases) {
        std::ofstream(photos + "/" + c.temporary) << "half";
        std::ofstream(notes + "/" + c.note) << photos + "/" + c.temporary;
    }
    Platform::RemoveNotedTemporaries(notes, Platform::ExportTemporaryOwner);
    for (const Case& c : cases) {
        EXPECT_NE(fs::exists(photos + "/" + c.temporary), c.removed) << c.what;
        const bool writerGone = c.note.find(dead) != std::string::npos;
        EXPECT_NE(fs::exists(notes + "/" + c.note), writerGone) << c.what << ": the note";
    }
    // A note lives as long as its object, with the absolute path of what it names.
    {
        const Platform::TemporaryNote note(notes + "/new", photos + "/" + ExportName(::getpid()));
        ASSERT_EQ(std::distance(fs::directory_iterator(notes + "/new"), fs::directory_iterator()), 1);
        const fs::path written = fs::directory_iterator(notes + "/new")->path();
        std::ifstream in(written);
        const std::string named((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(named, photos + "/" + ExportName(::getpid()));
    }
    EXPECT_TRUE(fs::is_empty(notes + "/new"));
}
