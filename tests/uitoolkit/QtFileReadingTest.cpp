// A checked file handed to Qt's readers: its descriptor is closed exactly once,
// when the file closes, and never again after its number is reused.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <fstream>
#include <memory>

#include "QtFileReading.h"
#include "TestData.h"

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

TEST(QtFileReading, TheDescriptorIsClosedOnceWithTheFile) {
    TestData::ScratchDir dir;
    const std::string path = dir / "picture.bin";
    std::ofstream(path) << "pixels";
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed while open");
        auto file = std::make_unique<QFile>();
        ASSERT_TRUE(Platform::OpenForReading(*file, path, 100));
        const int fd = file->handle();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(file->readAll(), QByteArray("pixels"));
        int reused = -1;
        if (closeFirst) {
            file->close();
            EXPECT_FALSE(IsOpen(fd));
            // The next descriptor takes the freed number; the file's end must leave it alone.
            reused = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reused, 0);
        }
        file.reset();
        if (reused >= 0) {
            EXPECT_TRUE(IsOpen(reused));
            ::close(reused);
        } else {
            EXPECT_FALSE(IsOpen(fd));
        }
    }
}
