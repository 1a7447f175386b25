/*
 * Reads a picture for a thumbnail. A reader installed through SetThumbnailImageReader takes over;
 * otherwise Qt's image reader decodes the file, reduced when it is large, turned by its
 * orientation, and reports its shown size and bit depth. Each read copies the installed reader
 * under the lock and calls it outside, so decoding never holds the lock.
 */
#include "ThumbnailImageReader.h"

#include <QImageReader>

#include "Formgate.h"
#include "QtFileReading.h"
#include "QtPhotoOrientation.h"

#include <mutex>

namespace {

// Guards g_reader; an empty reader leaves every read to PlainReader.
std::mutex g_readerLock;
ThumbnailImageReader g_reader;

// Taken as a number: on a damaged header a codec plug-in may report a format
// it never set, a value outside the enumeration.
int DepthOf(int format) {
    // Anything not listed, including a value outside the enumeration, counts as 24 bits.
    switch (format) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            return 1;
        case QImage::Format_Indexed8:
        case QImage::Format_Grayscale8:
        case QImage::Format_Alpha8:
            return 8;
        case QImage::Format_Grayscale16:
        case QImage::Format_RGB555:
        case QImage::Format_RGB16:
            return 16;
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied:
            return 48;
        default:
            return 24;
    }
}

// False when the file cannot be opened or read, is not worth a reduced copy, is cancelled, or does
// not decode.
bool PlainReader(const std::string& path, QSize minimumSize, CProgress* progress, ThumbnailPicture& out) {
    QFile file;
    if (!Platform::OpenForReading(file, path, Platform::kMaxPhotoBytes) || !Platform::ToolkitMayRead(file))
        return false;
    const int orientation = Platform::OrientationOfFile(path);
    // The read gives up when the work is replaced or the program ends.
    Platform::CancellableFile device(file, [progress](qint64 done, qint64 total) {
        // Both counts are shifted to kilobytes so large files fit the int progress steps.
        return !progress || progress->Step(static_cast<int>(done >> 10), static_cast<int>(total >> 10)) != 0;
    });
    QImageReader reader(&device, Platform::ImageFormatHint(path));
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!Platform::WorthAReducedCopy(size))
        return false;
    if (size.isValid() && !size.isEmpty()) {
        out.sourceSize = Platform::ShownSize(orientation, size);
        // Large pictures are decoded reduced where the codec can (JPEG
        // scales in its transform), to twice the thumbnail's size.
        const QSize wanted = Platform::ShownSize(orientation, minimumSize * 2);
        // Only shrinks: with minimumSize 220 x 165 the wanted size is 440 x 330, so 6000 x 3000 is
        // decoded at 660 x 330, which still covers both sides.
        if (wanted.isValid() && size.width() > wanted.width() && size.height() > wanted.height())
            reader.setScaledSize(size.scaled(wanted, Qt::KeepAspectRatioByExpanding));
    }
    // The depth comes from the header, before the pixels are decoded.
    out.bitsPerPixel = DepthOf(static_cast<int>(reader.imageFormat()));
    if (!reader.read(&out.image) || device.Cancelled() || out.image.isNull())
        return false;
    out.image = Platform::ShownImage(out.image, orientation);
    if (out.image.isNull())
        return false;
    // A header without a usable size falls back to the decoded image's.
    if (!out.sourceSize.isValid() || out.sourceSize.isEmpty())
        out.sourceSize = out.image.size();
    return true;
}

}  // namespace

bool ReadThumbnailPicture(const std::string& path, QSize minimumSize, CProgress* progress,
                          ThumbnailPicture& out) {
    ThumbnailImageReader reader;
    {
        std::lock_guard<std::mutex> lock(g_readerLock);
        // The copy lets another thread replace the reader during a long read.
        reader = g_reader;
    }
    return reader ? reader(path, minimumSize, progress, out) : PlainReader(path, minimumSize, progress, out);
}

void SetThumbnailImageReader(ThumbnailImageReader reader) {
    std::lock_guard<std::mutex> lock(g_readerLock);
    g_reader = std::move(reader);
}
