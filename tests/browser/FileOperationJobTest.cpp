// File operations as jobs on their own thread: questions on the
// user-interface thread, the progress window, cancel between files with
// nothing lost, and a window that goes on answering meanwhile.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BrowserFixture.h"
#include "BrowserHost.h"
#include "EventLoopWait.h"
#include "FileCopy.h"
#include "FileOperations.h"
#include "TestData.h"

namespace fs = std::filesystem;
using BrowserFixture::ReadText;
using BrowserFixture::WriteText;

namespace {

bool OnUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Entries of a folder whose names start with a copy's temporary prefix.
int Temporaries(const std::string& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().filename().string().rfind(".ovh-copy-", 0) == 0;
    return n;
}

// Records the questions and the progress window's calls with the thread
// they came on; says yes to a replace, and cancels the job while asked.
class CancellingHost : public IBrowserHost {
public:
    bool ConfirmReplace(const std::string& target) override {
        calls.push_back((OnUiThread() ? "replace " : "replace off the UI thread ") +
                        fs::path(target).filename().string());
        if (job)
            job->Cancel();
        return true;
    }
    void ReportFileOperationError(const std::string& path, const std::string&) override {
        calls.push_back("error " + fs::path(path).filename().string());
    }
    void BeginFileOperation(unsigned operation) override {
        calls.push_back(OnUiThread() ? "begin " + std::to_string(operation) : "begin off the UI thread");
    }
    bool FileOperationProgressed(const FileOperationProgress& progress) override {
        filesTotal = std::max(filesTotal, progress.filesTotal);
        if (!OnUiThread())
            calls.push_back("progress off the UI thread");
        return false;
    }
    void EndFileOperation() override { calls.push_back(OnUiThread() ? "end" : "end off the UI thread"); }
    CFileOperationJob* job = nullptr;
    std::vector<std::string> calls;
    size_t filesTotal = 0;
};

}  // namespace

TEST(FileOperationJobs, ACancelStopsAfterTheFileInHandAndLosesNothing) {
    TestData::ScratchDir dir;
    BrowserFixture::TrashIn trash(dir / "xdg");
    CancellingHost host;
    SetBrowserHost(&host);
    SetFileOperationProgressDelay(0);
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteText(dir / (std::string("src/") + name), std::string("new ") + name);
    WriteText(dir / "dst/b.jpg", "old");

    auto job = std::make_shared<CFileOperationJob>(
        FO_COPY, std::vector<std::string>{dir / "src/a.jpg", dir / "src/b.jpg", dir / "src/c.jpg"},
        dir / "dst", 0u);
    host.job = job.get();
    bool ended = false;
    bool result = true;
    StartFileOperation(job, [&](bool ok) {
        ended = true;
        result = ok;
    });
    EXPECT_FALSE(ended) << "the job runs on after the call";
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return ended; }, 10000));
    SetFileOperationProgressDelay(300);
    SetBrowserHost(nullptr);

    EXPECT_FALSE(result) << "a cancelled operation is no success";
    // The window showed first; the question came on the user-interface
    // thread; no failure was reported for the cancel.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin 2", "replace b.jpg", "end"}));
    EXPECT_EQ(host.filesTotal, 3u);
    // The file in hand was finished (the replaced one is in the trash), the
    // next never started, and every source is as it was.
    EXPECT_EQ(ReadText(dir / "dst/a.jpg"), "new a.jpg");
    EXPECT_EQ(ReadText(dir / "dst/b.jpg"), "new b.jpg");
    EXPECT_EQ(ReadText(dir / "xdg/Trash/files/b.jpg"), "old");
    EXPECT_FALSE(fs::exists(dir / "dst/c.jpg"));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_EQ(ReadText(dir / (std::string("src/") + name)), std::string("new ") + name);
    EXPECT_EQ(Temporaries(dir / "dst"), 0);
}

TEST(FileOperationJobs, ACancelledFolderCopyLeavesNoPartOfItBehind) {
    TestData::ScratchDir dir;
    fs::create_directories(dir / "src/album/inner");
    fs::create_directories(dir / "dst");
    for (const char* name : {"album/1.jpg", "album/2.jpg", "album/inner/3.jpg"})
        WriteText(dir / (std::string("src/") + name), std::string(100000, 'x'));
    int written = 0;
    CopyObserver observer;
    observer.written = [&](uint64_t) { ++written; };
    observer.cancelled = [&] { return written > 0; };
    EXPECT_EQ(CopyNoReplace(dir / "src/album", dir / "dst/album", &observer), std::errc::operation_canceled);
    EXPECT_GT(written, 0);
    EXPECT_FALSE(fs::exists(dir / "dst/album"));
    EXPECT_EQ(Temporaries(dir / "dst"), 0);
    for (const char* name : {"album/1.jpg", "album/2.jpg", "album/inner/3.jpg"})
        EXPECT_EQ(fs::file_size(dir / (std::string("src/") + name)), 100000u) << name;
}

// A single large file: Cancel stops it within the block in hand, removes
// the partial copy and leaves the source whole, for a copy and for a move
// to another file system (which copies first).
TEST(FileOperationJobs, ACancelStopsALargeFileWithinItsBlock) {
    TestData::ScratchDir dir;
    const BrowserFixture::SmallFileSystem card(dir / "card", "64m");
    const uint64_t size = 24u << 20;
    for (const unsigned op : {FO_COPY, FO_MOVE}) {
        SCOPED_TRACE(op);
        // A move on one file system is a rename, so it goes to another one.
        const std::string from = op == FO_MOVE ? dir / "card" : dir / "src";
        if (op == FO_MOVE && !card.Mounted())
            GTEST_SKIP() << "no second file system can be mounted here";
        fs::remove_all(dir / "dst");
        fs::create_directories(dir / "dst");
        fs::create_directories(from);
        WriteText(from + "/big.jpg", std::string(size, 'b'));
        CancellingHost host;
        CFileOperationJob job(op, {from + "/big.jpg"}, dir / "dst", 0u);
        job.onProgress = [&] {
            if (job.Progress().bytesDone > 0)
                job.Cancel();
        };
        EXPECT_FALSE(job.Run(host));
        EXPECT_LE(job.Progress().bytesDone, 2u << 20) << "stopped within a block of the file";
        EXPECT_TRUE(host.calls.empty()) << "a cancel is not reported as a failure";
        EXPECT_FALSE(fs::exists(dir / "dst/big.jpg"));
        EXPECT_EQ(Temporaries(dir / "dst"), 0);
        EXPECT_EQ(fs::file_size(from + "/big.jpg"), size);
    }
}

// A paste killed half-way leaves its hidden partial copy in a folder the
// program may never copy into again; the note it kept in the program's own
// cache folder lets the next start remove it, and nothing else.
TEST(FileOperationJobs, AKilledPasteIsRemovedAtTheNextStart) {
    TestData::ScratchDir dir;
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", (dir / "xdg-cache").c_str(), 1);
    const std::string notes = CopyNotesFolder();
    ASSERT_EQ(notes.rfind(dir / "xdg-cache/", 0), 0u) << notes;
    fs::create_directories(dir / "dst");
    fs::create_directories(dir / "src");
    WriteText(dir / "src/big.jpg", std::string(3u << 20, 'b'));

    // While a copy runs its note names its temporary; after it, no note is left.
    std::vector<std::string> named;
    CopyObserver observer;
    observer.written = [&](uint64_t) {
        for (const auto& entry : fs::directory_iterator(notes))
            named.push_back(ReadText(entry.path()));
    };
    ASSERT_FALSE(CopyNoReplace(dir / "src/big.jpg", dir / "dst/big.jpg", &observer));
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.front(), dir / ("dst/.ovh-copy-" + std::to_string(::getpid()) + "-big.jpg"));
    EXPECT_TRUE(fs::is_empty(notes));

    // What a killed paste leaves: its temporary and its note; beside them a
    // note of a running writer and a note naming a file that is no copy.
    const std::string dead = std::to_string(TestData::ExitedProcessId());
    const std::string partial = dir / ("dst/.ovh-copy-" + dead + "-photo.jpg");
    WriteText(partial, "half");
    WriteText(notes + "/.ovh-copy-" + dead + "-1", partial);
    WriteText(notes + "/.ovh-copy-" + dead + "-2", dir / "src/big.jpg");
    WriteText(notes + "/.ovh-copy-1-1", dir / "dst/.ovh-copy-1-other.jpg");
    WriteText(dir / "dst/.ovh-copy-1-other.jpg", "init's own");
    RemoveKilledCopies();
    if (old)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(fs::file_size(dir / "src/big.jpg"), 3u << 20) << "a note naming a file that is no copy";
    EXPECT_TRUE(fs::exists(dir / "dst/.ovh-copy-1-other.jpg")) << "a running writer's copy";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(notes))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".ovh-copy-1-1"});
}

TEST(FileOperationJobs, TheWindowGoesOnAnsweringWhileACopyRuns) {
    TestData::ScratchDir dir;
    BrowserFixture::RecordingHost host;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    std::vector<std::string> files;
    const std::string block(4 << 20, 'p');
    for (int i = 0; i < 16; ++i) {
        files.push_back(dir / ("src/" + std::to_string(i) + ".jpg"));
        WriteText(files.back(), block);
    }
    // A timer of the user-interface thread keeps firing during the copy.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(1);
    EXPECT_TRUE(ShellFileOperation(FO_COPY, files, dir / "dst", false, true));
    const int during = ticks;
    probe.stop();
    EXPECT_GT(during, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fs::file_size(dir / ("dst/" + std::to_string(i) + ".jpg")), block.size()) << i;
    EXPECT_TRUE(host.Errors().empty());
}
