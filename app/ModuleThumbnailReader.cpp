/*
 * Reads full pictures and thumbnails for the browser, through the toolkit's image reader where it
 * can and through the import/export module's ReadImageFile otherwise. ReadPictureThroughModule
 * chooses the route by extension and sends JPEG to the toolkit. ReadThumbnailThroughModule tries
 * the toolkit first and falls back to the module when that reader cannot read the file. The module
 * route always reads into LimitedReadSink, whose size check runs before the module allocates, and
 * its 24-bit rows are copied into a BGR888 QImage.
 */
#include "ModuleThumbnailReader.h"

#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "ImageFileBridge.h"
#include "QtFileReading.h"
#include "QtPhotoOrientation.h"

namespace {

// The library's sink held to the toolkit reader's allocation limit: a forged
// header of a few bytes cannot make the thumbnail reader ask for gigabytes,
// and a picture the toolkit refuses for its size is refused here too.
class LimitedReadSink : public CReadFilePlus {
public:
    // allocationLimit is in megabytes, and the shift turns it into bytes: a limit of 256 gives
    // 268,435,456. A 10000×10000 request needs 300,000,000 bytes at 3 per pixel, so it gets 1
    // without reaching the base. A limit of 0 checks nothing.
    int SetSize(int a, int b, int width, int height) override {
        const std::int64_t limit = static_cast<std::int64_t>(QImageReader::allocationLimit()) << 20;
        if (limit > 0 && static_cast<std::int64_t>(width) * height * 3 > limit)
            return 1;
        return CReadFilePlus::SetSize(a, b, width, height);
    }
};

}  // namespace

std::shared_ptr<QImage> ReadPictureThroughModule(const std::string& path, std::atomic<int>* cancel) {
    // Takes everything from the last dot on, or nothing when there is none: "dir/B.JPG" gives
    // ".JPG", which the loop lowers to ".jpg".
    std::string ext = path.substr(std::min(
        path.size(), path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.')));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") {
        QFile file;
        if (!Platform::OpenForReading(file, path, Platform::kMaxPhotoBytes) ||
            !Platform::ToolkitMayRead(file))
            return nullptr;
        QImageReader reader(&file, "jpeg");
        // Auto-transform is off so that orientation is applied exactly once, by ShownImage from
        // the file's own orientation.
        reader.setAutoTransform(false);
        auto image = std::make_shared<QImage>();
        if (!reader.read(image.get()) || image->isNull())
            return nullptr;
        *image = Platform::ShownImage(*image, Platform::OrientationOfFile(path));
        return image->isNull() ? nullptr : image;
    }
    LimitedReadSink sink;
    // Without a caller's counter, the progress watches this local one, which nothing sets.
    std::atomic<int> never{0};
    CReadProgress progress(cancel ? *cancel : never);
    // Any result other than 1 counts as failure, and the sink is aborted.
    if (ReadImageFile(&sink, nullptr, path.c_str(), ImExp::PixelRgb24, &progress, nullptr, 0, 0, 0) != 1) {
        sink.Abort();
        return nullptr;
    }
    const ReadBitmap bitmap = sink.TakeBitmap();
    // Only 24-bit bitmaps are taken. Rows are copied one at a time, width*3 bytes each, because a
    // QImage line is padded to 4 bytes: at width 5 that is 15 bytes into a 16-byte line.
    if (bitmap.bitsPerPixel != 24)
        return nullptr;
    auto image = std::make_shared<QImage>(bitmap.width, bitmap.height, QImage::Format_BGR888);
    if (image->isNull())
        return nullptr;
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(image->scanLine(y), bitmap.Line(y), static_cast<std::size_t>(bitmap.width) * 3);
    return image;
}

bool ReadThumbnailThroughModule(const std::string& path, QSize minimumSize, CProgress* progress,
                                ThumbnailPicture& out) {
    QFile file;
    if (!Platform::OpenForReading(file, path, Platform::kMaxPhotoBytes) || !Platform::ToolkitMayRead(file))
        return false;
    // The read gives up when the work is replaced or the program ends.
    Platform::CancellableFile device(file, [progress](qint64 done, qint64 total) {
        // Bytes are turned into kilobytes so the counts fit in int: 2,097,152 bytes give 2048. A
        // zero from Step makes the device's callback return false.
        return !progress || progress->Step(static_cast<int>(done >> 10), static_cast<int>(total >> 10)) != 0;
    });
    QImageReader reader(&device, Platform::ImageFormatHint(path));
    reader.setAutoTransform(false);
    if (reader.canRead()) {
        // The module's own road below turns in its converter; this one turns here.
        const int orientation = Platform::OrientationOfFile(path);
        const QSize size = reader.size();
        // A size that WorthAReducedCopy rejects refuses the thumbnail outright, without trying the
        // module.
        if (!Platform::WorthAReducedCopy(size))
            return false;
        // Example: a minimum of 160×120 makes wanted 320×240 (before ShownSize). A 4000×3000
        // source is read at 320×240 and a 4000×2000 one at 480×240, since expanding keeps both
        // sides at least as large as wanted. A source not larger in both sides is read at full
        // size.
        const QSize wanted = Platform::ShownSize(orientation, minimumSize * 2);
        if (size.isValid() && wanted.isValid() && size.width() > wanted.width() &&
            size.height() > wanted.height())
            reader.setScaledSize(size.scaled(wanted, Qt::KeepAspectRatioByExpanding));
        const bool read = reader.read(&out.image);
        // Cancellation is checked before success, so a cancelled read never fills out, even with a
        // partial image.
        if (device.Cancelled())
            return false;
        if (read && !out.image.isNull()) {
            out.image = Platform::ShownImage(out.image, orientation);
            if (out.image.isNull())
                return false;
            out.sourceSize =
                size.isValid() && !size.isEmpty() ? Platform::ShownSize(orientation, size) : out.image.size();
            // Depths of 24 and above report 24, so a 32-bit image reports 24 and an 8-bit image
            // keeps 8.
            out.bitsPerPixel = out.image.depth() >= 24 ? 24 : out.image.depth();
            return true;
        }
    }
    // Reached when the toolkit cannot read the file or its read failed without being cancelled.
    LimitedReadSink sink;
    if (ReadImageFile(&sink, nullptr, path.c_str(), ImExp::PixelRgb24 | ImExp::PixelRgb48, progress, nullptr,
                      0, 0, 0) != 1)
        return false;
    const ReadBitmap bitmap = sink.TakeBitmap();
    if (bitmap.bitsPerPixel != 24)
        return false;
    QImage image(bitmap.width, bitmap.height, QImage::Format_BGR888);
    if (image.isNull())
        return false;
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(image.scanLine(y), bitmap.Line(y), static_cast<std::size_t>(bitmap.width) * 3);
    out.image = std::move(image);
    out.sourceSize = out.image.size();
    // The taken bitmap is 24-bit, yet 48 is reported when the sink's pixel type was Rgb48.
    out.bitsPerPixel = sink.PixelType() == ImExp::PixelRgb48 ? 48 : 24;
    return true;
}
