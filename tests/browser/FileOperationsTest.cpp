// File operations: rename, copy, move and delete, their questions and
// failure reports, the trash, file sizes and clearing a folder.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <QApplication>
#include <QMessageBox>

#include <functional>

#include "BrowserFixture.h"
#include "BrowserHost.h"
#include "FileCopy.h"
#include "FileOperations.h"
#include "FolderFiles.h"
#include "FreedesktopTrash.h"
#include "PopupCloser.h"
#include "Screenshot.h"
#include "TestData.h"

namespace fs = std::filesystem;
using BrowserFixture::ReadText;
using BrowserFixture::SmallFileSystem;
using BrowserFixture::WriteText;

namespace {

// Answers the questions of file operations as told, and records them.
class ScriptedHost : public IBrowserHost {
public:
    // Records "delete N" with the number of paths asked about, and returns the scripted answer.
    bool ConfirmPermanentDelete(const std::vector<std::string>& paths) override {
        asked.push_back("delete " + std::to_string(paths.size()));
        return answer;
    }
    // Records the target's file name only, so expectations stay independent of the scratch
    // folder's path.
    bool ConfirmReplace(const std::string& target) override {
        asked.push_back("replace " + fs::path(target).filename().string());
        return answer;
    }
    // The file name goes to asked and the reason to reasons, at matching positions, so tests can
    // compare each list whole.
    void ReportFileOperationError(const std::string& path, const std::string& reason) override {
        asked.push_back("error " + fs::path(path).filename().string());
        reasons.push_back(reason);
    }
    // One asked entry and one reason per skipped file, in the order the report lists them.
    void ReportSkippedFiles(const std::vector<std::pair<std::string, std::string>>& skipped) override {
        for (const auto& [path, reason] : skipped) {
            asked.push_back("skipped " + fs::path(path).filename().string());
            reasons.push_back(reason);
        }
    }
    // Returned by both questions; false by default, so a test that scripts nothing gets a refusal.
    bool answer = false;
    std::vector<std::string> asked;
    std::vector<std::string> reasons;
};

// Installs a host for one test and sends the trash into the scratch folder.
class FileOps : public ::testing::Test {
protected:
    // TearDown sets the host back to null so later tests, which rely on the program's own host, do
    // not reach this one after it is destroyed.
    void SetUp() override { SetBrowserHost(&host); }
    void TearDown() override { SetBrowserHost(nullptr); }
    TestData::ScratchDir dir;
    ScriptedHost host;
    // Members are built in declaration order, so dir exists before trash points into it. They are
    // destroyed in reverse, so the trash redirection ends before the scratch folder goes.
    BrowserFixture::TrashIn trash{dir / "xdg"};
};

}  // namespace

// A new name without the old extension gets it appended ("sunset.png" becomes "sunset.png.jpg"),
// and name is rewritten to the full resulting path.
TEST_F(FileOps, RenameKeepsTheExtensionAndNeverReplaces) {
    WriteText(dir / "a.jpg", "A");
    WriteText(dir / "b.jpg", "B");
    std::string name = "sunset.png";
    ASSERT_TRUE(ShellRenameFile(dir / "a.jpg", name));
    EXPECT_EQ(name, dir / "sunset.png.jpg");
    EXPECT_EQ(ReadText(name), "A");

    name = "b";
    // A rename onto an existing name fails and both files keep their contents.
    EXPECT_FALSE(ShellRenameFile(dir / "sunset.png.jpg", name));
    EXPECT_EQ(ReadText(dir / "b.jpg"), "B");
    EXPECT_EQ(ReadText(dir / "sunset.png.jpg"), "A");

    // Names differing only in case are different names here.
    name = "B";
    EXPECT_TRUE(ShellRenameFile(dir / "b.jpg", name));
    EXPECT_TRUE(fs::exists(dir / "B.jpg"));
    // A name holding a folder separator is refused.
    name = "sub/x";
    EXPECT_FALSE(ShellRenameFile(dir / "B.jpg", name));
}

// Each row pairs an operation, the shift state and the two flags with the exact flag word
// expected. The streamed values identify the failing row.
TEST(FileOperationFlags, FollowTheTwoFlagsAndShift) {
    struct Case {
        unsigned op;
        bool shift, a, b;
        unsigned flags;
    } cases[] = {
        {FO_DELETE, false, false, false, 0x448}, {FO_DELETE, true, false, false, 0x408},
        {FO_COPY, true, false, false, 0x448},    {FO_COPY, false, true, false, 0x440},
        {FO_COPY, false, false, true, 0x48},     {FO_MOVE, false, true, true, 0x40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileOperationFlags(c.op, c.shift, c.a, c.b), c.flags) << c.op << c.shift << c.a << c.b;
}

TEST_F(FileOps, CopyAndMoveNeverOverwriteSilently) {
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    WriteText(dir / "src/a.jpg", "new");
    WriteText(dir / "dst/a.jpg", "old");

    // Renaming on collision: both stay.
    EXPECT_TRUE(RunFileOperation(FO_COPY, {dir / "src/a.jpg"}, dir / "dst", FOF_RENAMEONCOLLISION));
    EXPECT_EQ(ReadText(dir / "dst/a.jpg"), "old");
    EXPECT_EQ(ReadText(dir / "dst/a (2).jpg"), "new");
    EXPECT_TRUE(RunFileOperation(FO_COPY, {dir / "src/a.jpg"}, dir / "dst", FOF_RENAMEONCOLLISION));
    EXPECT_EQ(ReadText(dir / "dst/a (3).jpg"), "new");

    // Without renaming the user is asked; "no" leaves both files.
    host.answer = false;
    // FOF_NOERRORUI silences failure reports only; the replace question is still asked.
    EXPECT_FALSE(RunFileOperation(FO_MOVE, {dir / "src/a.jpg"}, dir / "dst", FOF_NOERRORUI));
    EXPECT_EQ(host.asked, std::vector<std::string>{"replace a.jpg"});
    EXPECT_EQ(ReadText(dir / "src/a.jpg"), "new");
    EXPECT_EQ(ReadText(dir / "dst/a.jpg"), "old");

    // "yes": the old file goes to the trash, the new one takes its place.
    host.answer = true;
    // The replaced file goes to the trash that TrashIn set up under the scratch folder.
    EXPECT_TRUE(RunFileOperation(FO_MOVE, {dir / "src/a.jpg"}, dir / "dst", FOF_NOERRORUI));
    EXPECT_FALSE(fs::exists(dir / "src/a.jpg"));
    EXPECT_EQ(ReadText(dir / "dst/a.jpg"), "new");
    EXPECT_EQ(ReadText(dir / "xdg/Trash/files/a.jpg"), "old");

    // Missing sources are dropped; with none left the operation fails.
    EXPECT_FALSE(RunFileOperation(FO_COPY, {dir / "src/gone.jpg"}, dir / "dst", FOF_NOERRORUI));
}

// Each target names outer or a place inside it: through a link, a doubled slash, a ".." step or a
// trailing slash. All of them must be recognised after the path is resolved.
TEST_F(FileOps, AFolderIsNeverCopiedOrMovedIntoItself) {
    fs::create_directories(dir / "outer/inner");
    WriteText(dir / "outer/a.jpg", "A");
    fs::create_directory_symlink(dir / "outer", dir / "link");
    for (const unsigned op : {FO_COPY, FO_MOVE})
        for (const std::string& target : {dir / "outer", dir / "outer/inner", dir / "link", dir / "link/inner",
                                          dir / "outer//inner", dir / "outer/../outer/inner/"}) {
            host.asked.clear();
            host.reasons.clear();
            // One error naming outer, with the invalid-argument reason, for every target and both
            // operations.
            EXPECT_FALSE(RunFileOperation(op, {dir / "outer"}, target, 0)) << op << target;
            // Refused at once, not after copying its own copy down to the
            // longest path the system takes.
            EXPECT_EQ(host.asked, std::vector<std::string>{"error outer"}) << op << target;
            EXPECT_EQ(host.reasons,
                      std::vector<std::string>{std::make_error_code(std::errc::invalid_argument).message()});
        }
    // Exactly two entries under outer after all twelve attempts shows that no nested copy was ever
    // started.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "outer"), {}), 2)
        << "inner and a.jpg only";
    EXPECT_EQ(ReadText(dir / "outer/a.jpg"), "A");
}

// Two missing sources among present ones: the operation still succeeds, and the missing names
// arrive in one skipped report, in source order, each with the no-such-file reason.
TEST_F(FileOps, SourcesGoneMeanwhileAreNamedWhenOthersRemain) {
    for (const unsigned op : {FO_COPY, FO_MOVE, FO_DELETE}) {
        SCOPED_TRACE(op);
        fs::remove_all(dir / "src");
        fs::remove_all(dir / "dst");
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "dst");
        WriteText(dir / "src/a.jpg", "A");
        WriteText(dir / "src/b.jpg", "B");
        host.asked.clear();
        host.reasons.clear();
        EXPECT_TRUE(RunFileOperation(op, {dir / "src/a.jpg", dir / "src/gone.jpg", dir / "src/b.jpg",
                                          dir / "src/lost.jpg"},
                                     op == FO_DELETE ? "" : dir / "dst", FOF_ALLOWUNDO));
        EXPECT_EQ(host.asked, (std::vector<std::string>{"skipped gone.jpg", "skipped lost.jpg"}));
        const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
        EXPECT_EQ(host.reasons, (std::vector<std::string>{reason, reason}));
        // b.jpg stays in src only for a copy, and reaches dst for everything but a delete.
        EXPECT_EQ(fs::exists(dir / "src/b.jpg"), op == FO_COPY);
        EXPECT_EQ(fs::exists(dir / "dst/b.jpg"), op != FO_DELETE);
    }
}

namespace {

// Writes past `bytes` fail with EFBIG in this process while the object lives.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the soft limit is lowered. Otherwise a write past the limit would
    // end the process instead of failing with EFBIG. The hard limit is kept as it was.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The saved limit is restored before the old signal handler, so no write can exceed the limit
    // while the handler is still the default.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

}  // namespace

TEST_F(FileOps, AWriteThatRunsOutOfRoomSaysWhy) {
    // A copy that fills the room mid-file: the reason is the system's, not
    // "Input/output error".
    WriteText(dir / "big.jpg", std::string(200 * 1024, 'b'));
    fs::create_directories(dir / "files");
    {
        // 64 KiB against a 200 KiB file makes the copy fail mid-file. The scope ends before the
        // checks, so ReadText and the scratch cleanup are not limited.
        const FileSizeLimit limit(64 * 1024);
        host.reasons.clear();
        EXPECT_FALSE(RunFileOperation(FO_COPY, {dir / "big.jpg"}, dir / "files", 0));
    }
    EXPECT_EQ(host.reasons, std::vector<std::string>{std::make_error_code(std::errc::file_too_large).message()});
    // The partial copy is removed on failure.
    EXPECT_TRUE(fs::is_empty(dir / "files")) << "no partial copy";

    // The skip comes after the size-limit half, so that half still runs where no file system can
    // be mounted.
    const SmallFileSystem small(dir / "small", "64k");
    if (!small.Mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    host.reasons.clear();
    EXPECT_FALSE(RunFileOperation(FO_COPY, {dir / "big.jpg"}, dir / "small", 0));
    EXPECT_EQ(host.reasons,
              std::vector<std::string>{std::make_error_code(std::errc::no_space_on_device).message()});
    EXPECT_TRUE(fs::is_empty(dir / "small"));
    EXPECT_EQ(ReadText(dir / "big.jpg").size(), 200u * 1024);
}

// The link resolves onto the other file system. The trash is made at that mount's top, not beside
// the file, and the recorded path is relative to the top.
TEST_F(FileOps, TrashThroughALinkIsAtTheTopOfTheFilesOwnMount) {
    const SmallFileSystem other(dir / "other", "1m");
    if (!other.Mounted())
        GTEST_SKIP() << "no second file system can be mounted here";
    fs::create_directories(dir / "other/sub");
    WriteText(dir / "other/sub/photo.jpg", "P");
    fs::create_directory_symlink(dir / "other/sub", dir / "link");
    ASSERT_EQ(MoveToTrash(dir / "link/photo.jpg"), 0);
    const std::string trash = dir / ("other/.Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(ReadText(trash + "/files/photo.jpg"), "P");
    EXPECT_NE(ReadText(trash + "/info/photo.jpg.trashinfo").find("\nPath=sub/photo.jpg\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "other/sub/.Trash-" + std::to_string(::getuid())));
}

namespace {

// A folder mounted a second time on the home's file system, as the trash
// meets it where no mount can be made: a rename between it and the rest
// fails with EXDEV, and it is the top of its mount.
class BoundFolder {
public:
    // The top is made canonical so it compares equal to resolved paths. The installed rename
    // returns EXDEV when exactly one of from and to lies inside the top; otherwise it renames
    // without replacing. Every path's mount top is reported as this top.
    explicit BoundFolder(const std::string& top) : m_top(fs::canonical(top).string()) {
        SetTrashMounts({[this](const std::string& from, const std::string& to) {
                            return Inside(from) != Inside(to) ? EXDEV : RenameNoReplace(from, to);
                        },
                        [this](const std::string&) { return m_top; }});
    }
    // Empty mount functions put the default behaviour back once the test is done.
    ~BoundFolder() { SetTrashMounts({}); }
    BoundFolder(const BoundFolder&) = delete;
    BoundFolder& operator=(const BoundFolder&) = delete;
    const std::string& Top() const { return m_top; }

private:
    // The trailing slash keeps the top itself and siblings sharing its prefix out: with top
    // /s/vol, "/s/vol2/x" is not inside.
    bool Inside(const std::string& path) const { return path.rfind(m_top + "/", 0) == 0; }
    std::string m_top;
};

}  // namespace

// Delete in such a folder: its own mount's trash as the freedesktop layout
// has it (the administrator's $top/.Trash/$uid when that passes its checks,
// else $top/.Trash-$uid), else the home trash by copy and removal.
TEST_F(FileOps, DeleteOnAnotherMountOfTheHomesFileSystemUsesATrash) {
    // Each case prepares the mount's top, names the trash expected under it ("home" for the home
    // trash), and says whether the folder or a file is deleted.
    const std::string uid = std::to_string(::getuid());
    const struct {
        const char* name;
        std::function<void(const std::string& top)> prepare;
        std::string trash;  // under the mount's top; "home" for the home trash
        bool folder;        // trash the folder sub rather than sub/photo.jpg
    } cases[] = {
        {"no trash there yet", [](const std::string&) {}, ".Trash-" + uid, false},
        {"the administrator's trash",
         [](const std::string& top) {
             fs::create_directory(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 01777);
         },
         ".Trash/" + uid, false},
        {"a shared trash without the sticky bit",
         [](const std::string& top) {
             fs::create_directory(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 0777);
         },
         ".Trash-" + uid, false},
        {"a shared trash that is a link",
         [](const std::string& top) {
             fs::create_directory(top + "/elsewhere");
             ::chmod((top + "/elsewhere").c_str(), 01777);
             fs::create_directory_symlink(top + "/elsewhere", top + "/.Trash");
         },
         ".Trash-" + uid, false},
        {"our folder in the shared trash is a link",
         [uid](const std::string& top) {
             fs::create_directories(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 01777);
             fs::create_directory(top + "/elsewhere");
             fs::create_directory_symlink(top + "/elsewhere", top + "/.Trash/" + uid);
         },
         ".Trash-" + uid, false},
        {"a folder, in the administrator's trash",
         [](const std::string& top) {
             fs::create_directory(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 01777);
         },
         ".Trash/" + uid, true},
        {"no trash can be made there",
         [uid](const std::string& top) { WriteText(top + "/.Trash-" + uid, "not a folder"); }, "home", false},
        {"a folder, no trash can be made there",
         [uid](const std::string& top) { WriteText(top + "/.Trash-" + uid, "not a folder"); }, "home", true},
    };
    // A counter gives every case its own volume folder, so one case's trash never serves another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = dir / ("volume" + std::to_string(++n));
        fs::create_directories(volume + "/sub");
        WriteText(volume + "/sub/photo.jpg", "P");
        WriteText(volume + "/sub/other.jpg", "O");
        // BoundFolder takes the canonical top, and prepare works on that same top, so the prepared
        // trash is where the delete looks.
        const BoundFolder bound(volume);
        c.prepare(bound.Top());
        const std::string victim = bound.Top() + (c.folder ? "/sub" : "/sub/photo.jpg");
        const std::string name = c.folder ? "sub" : "photo.jpg";

        // Every case must succeed without a failure report, whichever trash takes the file.
        EXPECT_TRUE(RunFileOperation(FO_DELETE, {victim}, "", FOF_ALLOWUNDO));
        EXPECT_EQ(host.reasons, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(victim));
        const bool home = c.trash == "home";
        const std::string trash = home ? dir / "xdg/Trash" : bound.Top() + "/" + c.trash;
        const std::string trashed = trash + "/files/" + name;
        EXPECT_EQ(ReadText(c.folder ? trashed + "/photo.jpg" : trashed), "P");
        if (c.folder) {
            EXPECT_EQ(ReadText(trashed + "/other.jpg"), "O");
        }
        // The home trash records the whole path, a mount's trash the path below its top.
        const std::string path = home ? victim : victim.substr(bound.Top().size() + 1);
        // The Path line is percent-encoded, with '/' left as is, and compared through Qt's
        // encoding.
        EXPECT_NE(ReadText(trash + "/info/" + name + ".trashinfo")
                      .find("\nPath=" + QByteArray::fromStdString(path).toPercentEncoding("/").toStdString() +
                            "\n"),
                  std::string::npos);
        // A linked trash must never be followed: nothing may be written into its target.
        EXPECT_FALSE(fs::exists(bound.Top() + "/elsewhere/files"));
        host.reasons.clear();
        // Each case's home trash starts empty.
        fs::remove_all(dir / "xdg/Trash");
    }
}

// The copy into the home trash stops at Cancel: the file stays, unrecorded.
TEST_F(FileOps, ACancelledCopyIntoTheTrashKeepsTheFile) {
    // A plain file where the mount's trash folder would go forces the home trash, reached by
    // copying. The observer cancels at once, so MoveToTrash returns ECANCELED, both files stay,
    // and no file or info record is left in the home trash.
    fs::create_directories(dir / "volume/sub");
    WriteText(dir / "volume/sub/a.jpg", "A");
    WriteText(dir / "volume/sub/b.jpg", "B");
    const BoundFolder bound(dir / "volume");
    WriteText(bound.Top() + "/.Trash-" + std::to_string(::getuid()), "not a folder");
    CopyObserver observer;
    observer.cancelled = [] { return true; };
    EXPECT_EQ(MoveToTrash(bound.Top() + "/sub", nullptr, &observer), ECANCELED);
    EXPECT_EQ(ReadText(bound.Top() + "/sub/a.jpg"), "A");
    EXPECT_EQ(ReadText(bound.Top() + "/sub/b.jpg"), "B");
    EXPECT_TRUE(fs::is_empty(dir / "xdg/Trash/files"));
    EXPECT_TRUE(fs::is_empty(dir / "xdg/Trash/info"));
}

// The same through a real bind mount, where one can be made: the trash at
// the top of the bind mount, found by its mount rather than its device.
TEST_F(FileOps, DeleteInABindMountedFolderOfTheHomeDisk) {
    // The same delete through a real bind mount: the trash is made at the bind mount's top.
    // Because bound and real are the same files, the original disappears from real too.
    fs::create_directories(dir / "real/sub");
    WriteText(dir / "real/sub/photo.jpg", "P");
    const BrowserFixture::BindMount bound(dir / "real", dir / "bound");
    if (!bound.Mounted())
        GTEST_SKIP() << "no bind mount can be made here";
    ASSERT_TRUE(RunFileOperation(FO_DELETE, {dir / "bound/sub/photo.jpg"}, "", FOF_ALLOWUNDO));
    EXPECT_EQ(host.reasons, std::vector<std::string>{});
    const std::string trash = dir / ("bound/.Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(ReadText(trash + "/files/photo.jpg"), "P");
    EXPECT_NE(ReadText(trash + "/info/photo.jpg.trashinfo").find("\nPath=sub/photo.jpg\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "real/sub/photo.jpg"));
}

// Before copying into dst, temporaries named after a process that has ended are removed, whether
// file or folder. Ones naming process 1, which is running, and ones naming no process stay. After
// sorting, exactly those two and the new copy remain.
TEST_F(FileOps, CopiesOfKilledMovesGoBeforeTheNextCopyThere) {
    fs::create_directories(dir / "dst");
    const std::string dead = std::to_string(TestData::ExitedProcessId());
    fs::create_directories(dir / ("dst/.ovh-copy-" + dead + "-folder/inside"));
    WriteText(dir / ("dst/.ovh-copy-" + dead + "-big-photo.jpg"), "half");
    WriteText(dir / "dst/.ovh-copy-1-running.jpg", "init's own");  // a process that runs
    WriteText(dir / "dst/.ovh-copy-x.jpg", "no writer named");
    WriteText(dir / "a.jpg", "A");
    ASSERT_TRUE(RunFileOperation(FO_COPY, {dir / "a.jpg"}, dir / "dst", 0));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "dst"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".ovh-copy-1-running.jpg", ".ovh-copy-x.jpg", "a.jpg"}));
}

// A plain file as destination makes both move and copy fail, each with one error naming the
// source.
TEST_F(FileOps, FailedOperationLeavesTheSourcesIntact) {
    // A destination that cannot take files: a plain file where a folder should be.
    WriteText(dir / "a.jpg", "A");
    WriteText(dir / "not-a-folder", "x");
    EXPECT_FALSE(RunFileOperation(FO_MOVE, {dir / "a.jpg"}, dir / "not-a-folder", 0));
    EXPECT_FALSE(RunFileOperation(FO_COPY, {dir / "a.jpg"}, dir / "not-a-folder", 0));
    EXPECT_EQ(ReadText(dir / "a.jpg"), "A");
    EXPECT_EQ(ReadText(dir / "not-a-folder"), "x");
    EXPECT_EQ(host.asked, (std::vector<std::string>{"error a.jpg", "error a.jpg"}));
    // Errors are silenced on request.
    EXPECT_FALSE(RunFileOperation(FO_COPY, {dir / "a.jpg"}, dir / "not-a-folder", FOF_NOERRORUI));
    EXPECT_EQ(host.asked.size(), 2u);
}

TEST_F(FileOps, FailuresAreReportedWithTheSystemsReasonAndLoseNothing) {
    // Each operation as the browser runs it (pastes, drops and deletes with
    // the browser's flags; renames as the editors do them).
    struct Case {
        const char* what;
        std::function<bool(const TestData::ScratchDir&)> run;
        std::string failed;  // the file named in the report
        std::errc reason;
        std::vector<std::pair<std::string, std::string>> after;  // file, content ("" = absent)
    };
    // after lists each file with its expected content; "" means the file must not exist.
    const Case cases[] = {
        {"copy into a read-only folder",
         [](auto& d) { return ShellFileOperation(FO_COPY, {d / "src/a.jpg"}, d / "locked", false, true); },
         "a.jpg",
         std::errc::permission_denied,
         {{"src/a.jpg", "A"}, {"locked/a.jpg", ""}}},
        {"move into a read-only folder",
         [](auto& d) { return ShellFileOperation(FO_MOVE, {d / "src/a.jpg"}, d / "locked", false, true); },
         "a.jpg",
         std::errc::permission_denied,
         {{"src/a.jpg", "A"}, {"locked/a.jpg", ""}}},
        {"move out of a read-only folder",
         [](auto& d) { return ShellFileOperation(FO_MOVE, {d / "locked/in.jpg"}, d / "src", false, true); },
         "in.jpg",
         std::errc::permission_denied,
         {{"locked/in.jpg", "I"}, {"src/in.jpg", ""}}},
        {"delete from a read-only folder",
         [](auto& d) { return ShellFileOperation(FO_DELETE, {d / "locked/in.jpg"}, "", false, true); },
         "in.jpg",
         std::errc::permission_denied,
         {{"locked/in.jpg", "I"}}},
        {"a source gone meanwhile",
         [](auto& d) { return ShellFileOperation(FO_COPY, {d / "src/gone.jpg"}, d / "dst", false, true); },
         "gone.jpg",
         std::errc::no_such_file_or_directory,
         {{"dst/gone.jpg", ""}}},
        {"rename onto an existing name",
         [](auto& d) {
             std::string name = "b";
             return ShellRenameFile(d / "src/a.jpg", name);
         },
         "a.jpg",
         std::errc::file_exists,
         {{"src/a.jpg", "A"}, {"src/b.jpg", "B"}}},
        {"rename of a file gone meanwhile",
         [](auto& d) {
             std::string name = "c";
             return ShellRenameFile(d / "src/gone.jpg", name);
         },
         "gone.jpg",
         std::errc::no_such_file_or_directory,
         {{"src/c.jpg", ""}}},
        // Several files: the operation stops at the first failure, and what
        // was done before it stays done.
        {"the second of three fails",
         [](auto& d) {
             return ShellFileOperation(FO_MOVE, {d / "src/a.jpg", d / "locked/in.jpg", d / "src/b.jpg"},
                                       d / "dst", false, true);
         },
         "in.jpg",
         std::errc::permission_denied,
         {{"dst/a.jpg", "A"},
          {"src/a.jpg", ""},
          {"locked/in.jpg", "I"},
          {"src/b.jpg", "B"},
          {"dst/b.jpg", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from fresh src, dst and locked folders with the same three files.
        for (const char* sub : {"src", "dst", "locked"}) {
            fs::remove_all(dir / sub);
            fs::create_directories(dir / sub);
        }
        WriteText(dir / "src/a.jpg", "A");
        WriteText(dir / "src/b.jpg", "B");
        WriteText(dir / "locked/in.jpg", "I");
        host.asked.clear();
        host.reasons.clear();
        bool ok = true;
        {
            // The read-only lock is scoped to the run, so locked is writable again before checks
            // and before the next case's remove_all.
            BrowserFixture::ReadOnlyFolder locked(dir / "locked");
            ok = c.run(dir);
        }
        EXPECT_FALSE(ok);
        // Exactly one report per case, naming the failed file, with the system's own reason.
        EXPECT_EQ(host.asked, std::vector<std::string>{"error " + c.failed});
        EXPECT_EQ(host.reasons, std::vector<std::string>{std::make_error_code(c.reason).message()});
        for (const auto& [file, content] : c.after) {
            if (content.empty())
                EXPECT_FALSE(fs::exists(dir / file)) << file;
            else
                EXPECT_EQ(ReadText(dir / file), content) << file;
        }
    }
}

// A move to another file system copies first; a source that cannot be
// removed must not leave that copy behind too. Each file ends in exactly one
// place, with its bytes.
TEST_F(FileOps, AMoveOutOfAFolderItCannotLeaveIsWholeOrNothingPerFile) {
    // source is a path under the card. locked, when not empty, names a card folder made read-only
    // for the run.
    struct Case {
        const char* what;
        std::string source;  // under the card
        std::errc reason;
        bool readOnlyMount;
        const char* locked;  // a folder under the card made read-only, or ""
    };
    const Case cases[] = {
        {"a file on a read-only card", "a.jpg", std::errc::read_only_file_system, true, ""},
        {"a folder on a read-only card", "album", std::errc::read_only_file_system, true, ""},
        {"a file in a read-only folder", "album/locked/in.jpg", std::errc::permission_denied, false,
         "album/locked"},
        {"a folder holding a read-only folder", "album", std::errc::permission_denied, false, "album/locked"},
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.jpg", "A"}, {"album/free.jpg", "F"}, {"album/locked/in.jpg", "I"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "dst");
        fs::create_directories(dir / "dst");
        // A new card is mounted for each case, so a read-only mount from one case never carries
        // into the next.
        const SmallFileSystem card(dir / "card", "1m");
        if (!card.Mounted())
            GTEST_SKIP() << "no second file system can be mounted here";
        fs::create_directories(dir / "card/album/locked");
        for (const auto& [file, content] : files)
            WriteText(dir / ("card/" + file), content);
        if (c.readOnlyMount) {
            ASSERT_TRUE(card.MakeReadOnly());
        }
        host.asked.clear();
        host.reasons.clear();
        bool ok = true;
        {
            // The lock is made only when locked is non-empty; testing its first character checks
            // for the empty string.
            std::unique_ptr<BrowserFixture::ReadOnlyFolder> locked;
            if (*c.locked)
                locked =
                    std::make_unique<BrowserFixture::ReadOnlyFolder>(dir / ("card/" + std::string(c.locked)));
            ok = RunFileOperation(FO_MOVE, {dir / ("card/" + c.source)}, dir / "dst", 0);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(host.reasons, std::vector<std::string>{std::make_error_code(c.reason).message()});
        // The source's parent is stripped from each file to find its moved place. Source "a.jpg"
        // has parent "", giving dst/a.jpg. Source "album/locked/in.jpg" has parent "album/locked",
        // giving dst/in.jpg. Source "album" gives dst/album/free.jpg.
        const std::string top = fs::path(c.source).parent_path().string();
        for (const auto& [file, content] : files) {
            // Only files under the moved source are checked; the others were never part of the
            // move.
            if (file.rfind(c.source, 0) != 0)
                continue;
            // Where the file lands when moved: the source's name under dst.
            const std::string moved = dir / ("dst/" + (top.empty() ? file : file.substr(top.size() + 1)));
            const bool atSource = fs::exists(dir / ("card/" + file)), atTarget = fs::exists(moved);
            // In exactly one place: never lost, never duplicated. Its content is checked wherever
            // it ended up.
            EXPECT_NE(atSource, atTarget) << file << " is in exactly one place";
            EXPECT_EQ(ReadText(atSource ? dir / ("card/" + file) : moved), content) << file;
        }
        // in.jpg is on a read-only mount or in a read-only folder in every case, so it can never
        // leave.
        EXPECT_TRUE(fs::exists(dir / "card/album/locked/in.jpg")) << "a file that could not leave stays";
        // No temporary copy may survive anywhere under dst, however deep.
        for (const auto& entry : fs::recursive_directory_iterator(dir / "dst"))
            EXPECT_EQ(entry.path().filename().string().rfind(".ovh-copy-", 0), std::string::npos)
                << entry.path();
    }
}

// Only the case differs, yet the rename happens without a question and the old name is gone.
TEST_F(FileOps, ACaseChangeIsARealRename) {
    WriteText(dir / "photo.jpg", "P");
    std::string name = "Photo";
    ASSERT_TRUE(ShellRenameFile(dir / "photo.jpg", name));
    EXPECT_EQ(name, dir / "Photo.jpg");
    EXPECT_EQ(ReadText(dir / "Photo.jpg"), "P");
    EXPECT_FALSE(fs::exists(dir / "photo.jpg"));
    EXPECT_TRUE(host.asked.empty());
}

// With no host installed, the program's own host shows a message box. The closer reads its
// properties and closes it.
TEST(FileOperationErrors, AreShownInAWarningBoxInPlainText) {
    // The program's own host: a message box owned by the main window.
    SetBrowserHost(nullptr);
    QString text, caption;
    bool warning = false, plain = false;
    TestSupport::PopupCloser closer(TestSupport::ActiveModal, [&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_TRUE(box);
        text = box->text();
        caption = box->windowTitle();
        warning = box->icon() == QMessageBox::Warning;
        plain = box->textFormat() == Qt::PlainText;
        SaveScreenshot(box, "file-operation-error");
    });
    // The path contains markup-like text, which must appear literally in a plain-text box.
    EXPECT_FALSE(RunFileOperation(FO_COPY, {"/no/such/<b>photo</b>.jpg"}, "/tmp", FOF_ALLOWUNDO));
    EXPECT_TRUE(closer.Shown());
    EXPECT_EQ(closer.Count(), 1);
    EXPECT_TRUE(warning);
    EXPECT_TRUE(plain) << "a file name is never markup";
    EXPECT_EQ(caption, QApplication::applicationName());
    EXPECT_EQ(text, QString("The operation failed for \"/no/such/<b>photo</b>.jpg\":\n") +
                        QString::fromStdString(
                            std::make_error_code(std::errc::no_such_file_or_directory).message()));
    // Silenced errors show nothing.
    EXPECT_FALSE(RunFileOperation(FO_COPY, {"/no/such/photo.jpg"}, "/tmp", FOF_NOERRORUI));
    // Events are processed so that a box, had one been shown, would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(closer.Count(), 1);
}

// Two missing sources around a present one: one box lists both, one line each in source order, and
// the operation still succeeds.
TEST(FileOperationErrors, SkippedFilesAreListedInOneBox) {
    SetBrowserHost(nullptr);
    TestData::ScratchDir dir;
    WriteText(dir / "a.jpg", "A");
    fs::create_directories(dir / "dst");
    QString text;
    TestSupport::PopupCloser closer(TestSupport::ActiveModal, [&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_TRUE(box);
        text = box->text();
        SaveScreenshot(box, "file-operation-skipped");
    });
    EXPECT_TRUE(RunFileOperation(FO_COPY, {dir / "gone.jpg", dir / "a.jpg", dir / "lost.jpg"}, dir / "dst", 0));
    EXPECT_EQ(closer.Count(), 1);
    const QString reason =
        QString::fromStdString(std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(text, "These files were skipped:\n" + QString::fromStdString(dir / "gone.jpg") + ": " + reason +
                        "\n" + QString::fromStdString(dir / "lost.jpg") + ": " + reason);
    EXPECT_TRUE(fs::exists(dir / "dst/a.jpg"));
}

TEST_F(FileOps, DeleteGoesToTheTrashUnlessPermanent) {
    WriteText(dir / "photo one.jpg", "1");
    // With FOF_ALLOWUNDO the file goes to the home trash with an info record. The path in the
    // record is percent-encoded, so the space appears as %20.
    ASSERT_TRUE(RunFileOperation(FO_DELETE, {dir / "photo one.jpg"}, "", FOF_ALLOWUNDO));
    EXPECT_FALSE(fs::exists(dir / "photo one.jpg"));
    const std::string trashed = dir / "xdg/Trash/files/photo one.jpg";
    EXPECT_EQ(ReadText(trashed), "1");
    const std::string info = ReadText(dir / "xdg/Trash/info/photo one.jpg.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("photo%20one.jpg\nDeletionDate="), std::string::npos) << info;
    // A second file of the same name gets a name of its own in the trash.
    WriteText(dir / "photo one.jpg", "2");
    // A second file of the same name gets ".2" inserted before its extension in the trash.
    ASSERT_TRUE(RunFileOperation(FO_DELETE, {dir / "photo one.jpg"}, "", FOF_ALLOWUNDO));
    EXPECT_EQ(ReadText(dir / "xdg/Trash/files/photo one.2.jpg"), "2");
    // Restoring is moving back to the recorded place.
    fs::rename(trashed, dir / "photo one.jpg");
    EXPECT_EQ(ReadText(dir / "photo one.jpg"), "1");

    // Without FOF_ALLOWUNDO the delete is permanent and asks first; "no" leaves the file.
    host.answer = false;
    EXPECT_FALSE(RunFileOperation(FO_DELETE, {dir / "photo one.jpg"}, "", FOF_NOERRORUI));
    EXPECT_TRUE(fs::exists(dir / "photo one.jpg"));
    host.answer = true;
    EXPECT_TRUE(RunFileOperation(FO_DELETE, {dir / "photo one.jpg"}, "", FOF_NOERRORUI));
    EXPECT_FALSE(fs::exists(dir / "photo one.jpg"));
    // Each permanent delete asked once, about one file.
    EXPECT_EQ(host.asked, (std::vector<std::string>{"delete 1", "delete 1"}));
}

TEST_F(FileOps, SizesAndFolderClearing) {
    WriteText(dir / "five.bin", "12345");
    EXPECT_EQ(GetFileSizeByName(dir / "five.bin"), 5u);
    // A missing file reports size 0, not an error.
    EXPECT_EQ(GetFileSizeByName(dir / "missing.bin"), 0u);
    fs::create_directories(dir / "sub");
    WriteText(dir / "sub/keep.txt", "k");
    WriteText(dir / "ro.txt", "r");
    ::chmod((dir / "ro.txt").c_str(), 0400);
    // Files directly in the folder go, the read-only one included; the subfolder and its contents
    // stay.
    DeleteFolderFiles(dir.path().string());
    EXPECT_FALSE(fs::exists(dir / "five.bin"));
    EXPECT_FALSE(fs::exists(dir / "ro.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub/keep.txt"));
}
