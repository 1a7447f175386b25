#pragma once
// OpenForReading for Qt's readers (QImageReader and the like), header-only so
// the platform library itself stays free of Qt. Only Qt users include it.

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <string>

#include "FileReading.h"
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
