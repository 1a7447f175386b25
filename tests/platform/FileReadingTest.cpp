/*
 * Checks the platform file helpers: opening and whole-file reading accept only regular files up to
 * a byte cap and refuse a final link when asked. They must not block on a FIFO or an endless
 * device, an empty file must read as empty, and WriteAll must push a large buffer through a pipe
 * and report a failed write through errno. Each case runs OpenForReading and ReadWholeFile on the
 * same path and expects both to give the same error number.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "FileReading.h"
#include "HostileFiles.h"
#include "TestData.h"

using Platform::FinalLink;

TEST(FileReading, OpensOnlyRegularFilesWithoutWaiting) {
    TestData::ScratchDir dir;
    std::ofstream(dir / "plain") << "0123456789";
    ::symlink((dir / "plain").c_str(), (dir / "link").c_str());
    ::symlink((dir / "gone").c_str(), (dir / "dangling").c_str());
    const std::string fifo = TestData::MakeFifo(dir / "fifo");

    struct Case {
        std::string path;
        FinalLink link;
        std::uint64_t cap;
        int error;  // 0: opens and reads the ten bytes
    };
    // The cap is inclusive: ten bytes open under a cap of 10 but give EFBIG under 9. A dangling
    // link fails like a missing file, with ENOENT, and a directory gives EISDIR rather than
    // EINVAL.
    const Case cases[] = {
        {dir / "plain", FinalLink::Follow, 10, 0},
        {dir / "plain", FinalLink::Follow, 9, EFBIG},
        {dir / "link", FinalLink::Follow, 100, 0},
        {dir / "link", FinalLink::Refuse, 100, ELOOP},
        {dir / "dangling", FinalLink::Follow, 100, ENOENT},
        {dir / "missing", FinalLink::Follow, 100, ENOENT},
        {fifo, FinalLink::Follow, 100, EINVAL},
        {TestData::kEndlessDevice, FinalLink::Follow, 100, EINVAL},
        {dir.path().string(), FinalLink::Follow, 100, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // readError starts at -1, which no case expects, so the checks fail if the lambda never
        // ran.
        int fd = -2, error = 0;
        std::string bytes;
        int readError = -1;
        ASSERT_TRUE(TestData::ReturnsWithoutWaiting(fifo, [&] {
            fd = Platform::OpenForReading(c.path, c.cap, c.link);
            // errno is read straight after the open, before ReadWholeFile can overwrite it.
            error = fd < 0 ? errno : 0;
            readError = Platform::ReadWholeFile(c.path, c.cap, bytes, c.link);
        }));
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(readError, c.error);
        if (fd >= 0) {
            // Blocking again, so a later read waits for data as any file read does.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        }
        // A failing read must not leave partial bytes in the string.
        EXPECT_EQ(bytes, c.error == 0 ? "0123456789" : "");
    }
}

TEST(FileReading, EmptyFileReadsAsEmpty) {
    TestData::ScratchDir dir;
    std::ofstream(dir / "empty");
    std::vector<std::uint8_t> bytes{1, 2};
    // A cap of 0 still admits a zero-byte file, and the vector's earlier {1, 2} must be replaced,
    // not appended to.
    EXPECT_EQ(Platform::ReadWholeFile(dir / "empty", 0, bytes), 0);
    EXPECT_TRUE(bytes.empty());
}

TEST(FileReading, WriteAllWritesEveryByteOrSaysWhyNot) {
    // More than a pipe holds, so the writes go out in pieces as it is read.
    std::string data(size_t(1) << 20, '\0');
    // i * 7 steps through byte values with a stride coprime to 256, so a dropped or reordered
    // piece changes the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string read;
    // The reader needs its own thread because WriteAll blocks while the pipe is full; its loop
    // ends only at end of file, which comes once the write end is closed after WriteAll returns.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_TRUE(Platform::WriteAll(fds[1], data.data(), data.size()));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(read, data);

    TestData::ScratchDir dir;
    std::ofstream(dir / "plain") << "x";
    const int readOnly = ::open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // errno is cleared so the check sees what WriteAll left, not an earlier value; a read-only
    // descriptor makes write fail with EBADF.
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(readOnly, "abc", 3));
    EXPECT_EQ(errno, EBADF);
    ::close(readOnly);
}
