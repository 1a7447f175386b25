#pragma once
// OpenForReading for Qt's readers (QImageReader and the like), header-only so
// the platform library itself stays free of Qt. Only Qt users include it.

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <functional>
#include <string>

#include "FileReading.h"
#include "ImageFile.h"
#include "JpegLimits.h"

namespace Platform {

// Opens the file (a byte path, so any name the file system holds works) as
// OpenForReading does; false leaves the QFile closed.
inline bool OpenForReading(QFile& file, const std::string& path, std::uint64_t maxBytes) {
    const int fd = OpenForReading(path, maxBytes);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        return false;
    }
    // The descriptor is closed where it was opened, in this program's code, so
    // a checker of descriptors (ThreadSanitizer, which cannot see into the
    // system's Qt) sees it closed before another thread reuses its number.
    QObject::connect(&file, &QIODevice::aboutToClose, [fd] { ::close(fd); });
    return true;
}

// Whether the open file may go to the toolkit's readers: false for a JPEG
// whose decode would keep more coefficients than kReducedJpegMemory (or that
// is too short for its picture), which the toolkit's decoder would take
// whatever size is asked for (its allocation limit guards only the picture).
inline bool ToolkitMayRead(const QFile& file) {
    return JpegDecodeWithin(file.handle(), kReducedJpegMemory);
}

// An open file read through the toolkit, whose decoders cannot be
// cancelled, that gives up when asked: each read first asks goOn (with the
// bytes read so far and the file's size), and fails once it answers false,
// so the decoder stops at its next read instead of running on to the end of
// a large picture. A decoder may hand out what it had as a picture (the
// toolkit's JPEG reader does): a cancelled read is to be dropped.
class CancellableFile : public QIODevice {
public:
    CancellableFile(QIODevice& file, std::function<bool(qint64 done, qint64 total)> goOn)
        : file_(file), goOn_(std::move(goOn)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return file_.isSequential(); }
    qint64 size() const override { return file_.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && file_.seek(pos); }
    bool Cancelled() const { return cancelled_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (cancelled_ || (goOn_ && !goOn_(file_.pos(), file_.size()))) {
            cancelled_ = true;
            return -1;
        }
        return file_.read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& file_;
    std::function<bool(qint64, qint64)> goOn_;
    bool cancelled_ = false;
};

// Whether a picture of this size is decoded for a reduced copy (a thumbnail)
// at all: not one past what the program can stitch (DecodableSize), which the
// toolkit would decode whole, for seconds, to shrink. An unknown size is.
inline bool WorthAReducedCopy(QSize size) {
    return !size.isValid() ||
           DecodableSize(static_cast<std::uint64_t>(size.width()), static_cast<std::uint64_t>(size.height()));
}

// The name's extension as Qt's format hint, which it uses first as it does
// for a reader made from a file name; the content decides when it does not fit.
inline QByteArray ImageFormatHint(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return QByteArray::fromStdString(path.substr(dot + 1)).toLower();
}

// A picture Qt can read, from a regular file of at most maxBytes; null otherwise.
inline QImage ReadQImage(const std::string& path, std::uint64_t maxBytes) {
    QFile file;
    if (!OpenForReading(file, path, maxBytes) || !ToolkitMayRead(file))
        return {};
    QImageReader reader(&file, ImageFormatHint(path));
    return reader.read();
}

}  // namespace Platform
