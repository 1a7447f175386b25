/*
 * Finds the orientation value that a photo's EXIF data records, and turns pixels to match it. The
 * JPEG readers walk the segments before the first scan to the first APP1 segment whose payload
 * starts with the Exif signature. OrientationOfTiffBlock then reads the orientation entry from the
 * first directory of the TIFF block that follows; damage or absence at any step gives
 * kOrientationNormal. StoredPixelOf maps a shown pixel to its stored pixel for each orientation,
 * and TurnedRow and TurnPixels use it to copy a stored picture into its shown layout one row at a
 * time.
 */
#include "PhotoOrientation.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "FileReading.h"

namespace Platform {

namespace {

// The tag of the orientation entry. Types 3 and 4 are TIFF's 16-bit and 32-bit unsigned integers.
constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
// Segments walked before the frame's data at most: a damaged file that never
// reaches them must not be walked for ever.
constexpr int kMaxSegments = 256;

// Only values 1 to 8 name an orientation; anything else, including 0, counts as normal.
int Checked(std::uint32_t value) {
    return value >= 1 && value <= 8 ? static_cast<int>(value) : kOrientationNormal;
}

bool IsExifPayload(const std::uint8_t* data, std::size_t size) {
    return size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0;
}

class TiffBytes {
public:
    TiffBytes(const std::uint8_t* data, std::size_t size, bool bigEndian)
        : data_(data), size_(size), bigEndian_(bigEndian) {}

    // Comparing offset first and subtracting afterwards never wraps, even for huge offsets. With
    // size 20, Holds(18, 2) is true and Holds(20, 12) is false.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // The byte order set by the block's first two bytes applies to every multi-byte field: "MM" is
    // big-endian and "II" little-endian.
    std::uint16_t Word(std::size_t at) const {
        return bigEndian_ ? static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1])
                          : static_cast<std::uint16_t>(data_[at + 1] << 8 | data_[at]);
    }
    std::uint32_t Dword(std::size_t at) const {
        return bigEndian_ ? (std::uint32_t{Word(at)} << 16) | Word(at + 2)
                          : (std::uint32_t{Word(at + 2)} << 16) | Word(at);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool bigEndian_;
};

}  // namespace

// The block starts with its byte order, the number 42 and the offset of the first directory. Each
// directory is a 16-bit entry count followed by 12-byte entries of tag, type, count and value.
// Only the first directory is searched.
int OrientationOfTiffBlock(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 8)
        return kOrientationNormal;
    const bool little = data[0] == 'I' && data[1] == 'I';
    const bool big = data[0] == 'M' && data[1] == 'M';
    if (!little && !big)
        return kOrientationNormal;
    const TiffBytes tiff(data, size, big);
    if (tiff.Word(2) != 42)
        return kOrientationNormal;
    const std::uint32_t directory = tiff.Dword(4);
    if (!tiff.Holds(directory, 2))
        return kOrientationNormal;
    const std::uint16_t count = tiff.Word(directory);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that a directory offset near the 32-bit limit plus up to 65535
        // entries cannot wrap before Holds checks it.
        const std::uint64_t entry = std::uint64_t{directory} + 2 + 12 * std::uint64_t{i};
        if (!tiff.Holds(entry, 12))
            return kOrientationNormal;
        const std::size_t at = static_cast<std::size_t>(entry);
        if (tiff.Word(at) != kOrientationTag)
            continue;
        const std::uint16_t type = tiff.Word(at + 2);
        // An orientation entry must hold exactly one value; any other count gives normal.
        if (tiff.Dword(at + 4) != 1)
            return kOrientationNormal;
        // The value sits in the entry itself, left-aligned.
        if (type == kTypeShort)
            return Checked(tiff.Word(at + 8));
        if (type == kTypeLong)
            return Checked(tiff.Dword(at + 8));
        return kOrientationNormal;
    }
    return kOrientationNormal;
}

// Standalone markers carry no length and are stepped over by two bytes. A start of scan or end of
// image ends the search, since metadata segments come before the picture data.
int OrientationOfJpeg(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return kOrientationNormal;
    std::size_t at = 2;
    for (int segment = 0; segment < kMaxSegments && at + 4 <= size; ++segment) {
        if (data[at] != 0xFF)
            return kOrientationNormal;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return kOrientationNormal;
        // The length counts its own two bytes but not the marker, so the next segment starts 2 +
        // length bytes on. For example, FF E1 00 10 carries a 14-byte payload, and the next marker
        // is 18 bytes after this one.
        const std::size_t length = static_cast<std::size_t>(data[at + 2] << 8 | data[at + 3]);
        if (length < 2)
            return kOrientationNormal;
        const std::size_t payload = at + 4;
        const std::size_t payloadSize = length - 2;
        // The payload bound is checked before reading, and IsExifPayload demands at least six
        // bytes, so payloadSize - 6 cannot wrap.
        if (marker == 0xE1 && payload + payloadSize <= size && IsExifPayload(data + payload, payloadSize))
            return OrientationOfTiffBlock(data + payload + 6, payloadSize - 6);
        at += 2 + length;
    }
    return kOrientationNormal;
}

// Reads only segment headers and at most one APP1 payload through pread, not the whole file; once
// opened, the descriptor is closed on every path.
int OrientationOfFile(const std::string& utf8Path) {
    const int fd = OpenForReading(utf8Path, kMaxPhotoBytes);
    if (fd < 0)
        return kOrientationNormal;
    auto readAt = [fd](off_t offset, std::uint8_t* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    int orientation = kOrientationNormal;
    std::uint8_t head[4];
    off_t at = 2;
    if (readAt(0, head, 2) && head[0] == 0xFF && head[1] == 0xD8) {
        for (int segment = 0; segment < kMaxSegments && readAt(at, head, 4); ++segment) {
            if (head[0] != 0xFF)
                break;
            if (head[1] == 0xFF) {
                ++at;
                continue;
            }
            // Standalone markers (0x01, the restarts D0 to D7, and start of image D8) carry no
            // length.
            if (head[1] == 0x01 || (head[1] >= 0xD0 && head[1] <= 0xD8)) {
                at += 2;
                continue;
            }
            if (head[1] == 0xDA || head[1] == 0xD9)
                break;
            const std::size_t length = static_cast<std::size_t>(head[2] << 8 | head[3]);
            if (length < 2)
                break;
            // An APP1 segment shorter than 8 bytes cannot hold the six-byte Exif signature and is
            // skipped. The first APP1 that carries the signature ends the search, whatever
            // orientation it yields.
            if (head[1] == 0xE1 && length >= 8) {
                std::vector<std::uint8_t> payload(length - 2);
                if (!readAt(at + 4, payload.data(), payload.size()))
                    break;
                if (IsExifPayload(payload.data(), payload.size())) {
                    orientation = OrientationOfTiffBlock(payload.data() + 6, payload.size() - 6);
                    break;
                }
            }
            at += 2 + static_cast<off_t>(length);
        }
    }
    ::close(fd);
    return orientation;
}

// Example for orientation 6 with a stored size of 4 × 3: shown (0,0) comes from stored (0,2), and
// shown (1,0) comes from (0,1). Orientation 1 and every value outside 2 to 8 map each pixel to
// itself.
void StoredPixelOf(int orientation, int storedWidth, int storedHeight, int x, int y, int& storedX,
                   int& storedY) {
    const int w = storedWidth, h = storedHeight;
    switch (orientation) {
        case 2:
            storedX = w - 1 - x, storedY = y;
            return;
        case 3:
            storedX = w - 1 - x, storedY = h - 1 - y;
            return;
        case 4:
            storedX = x, storedY = h - 1 - y;
            return;
        case 5:
            storedX = y, storedY = x;
            return;
        case 6:
            storedX = y, storedY = h - 1 - x;
            return;
        case 7:
            storedX = w - 1 - y, storedY = h - 1 - x;
            return;
        case 8:
            storedX = w - 1 - y, storedY = x;
            return;
        default:
            storedX = x, storedY = y;
            return;
    }
}

// The stored pixels of one shown row lie on a straight line through the stored picture, so the
// first pixel and one step describe the whole row.
void TurnedRow(int orientation, const std::uint8_t* source, std::size_t sourceStride, int storedWidth,
               int storedHeight, int bytesPerPixel, int shownRow, std::uint8_t* target) {
    int shownWidth = storedWidth, shownHeight = storedHeight;
    ShownSize(orientation, shownWidth, shownHeight);
    const std::size_t pixel = static_cast<std::size_t>(bytesPerPixel);
    int sx, sy;
    StoredPixelOf(orientation, storedWidth, storedHeight, 0, shownRow, sx, sy);
    // Offsets, not pointers, walk backwards: no pointer before the buffer is made.
    std::ptrdiff_t from = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(sy) * sourceStride +
                                                      static_cast<std::size_t>(sx) * pixel);
    // A shown row runs through the stored picture along a row or a column,
    // forwards or backwards: the step between its first two pixels.
    std::ptrdiff_t step = static_cast<std::ptrdiff_t>(pixel);
    if (shownWidth > 1) {
        int nx, ny;
        StoredPixelOf(orientation, storedWidth, storedHeight, 1, shownRow, nx, ny);
        step = static_cast<std::ptrdiff_t>(nx - sx) * static_cast<std::ptrdiff_t>(pixel) +
               static_cast<std::ptrdiff_t>(ny - sy) * static_cast<std::ptrdiff_t>(sourceStride);
    }
    // A step of exactly one pixel means the row is a contiguous run of stored bytes, copied in one
    // call. This covers orientations 1 and 4 and any row one pixel wide.
    if (step == static_cast<std::ptrdiff_t>(pixel)) {
        std::memcpy(target, source + from, static_cast<std::size_t>(shownWidth) * pixel);
        return;
    }
    // Example for orientation 6 with a stored size of 4 × 3, 3 bytes a pixel and a stride of 12:
    // shown row 0 starts at offset 24 and steps by -12, moving up one stored row for each shown
    // pixel.
    for (int x = 0; x < shownWidth; ++x, target += pixel, from += step)
        std::memcpy(target, source + from, pixel);
}

// Shown row y is written at target + y × targetStride, so target must have room for every shown
// row at that stride.
void TurnPixels(int orientation, const std::uint8_t* source, std::size_t sourceStride, int storedWidth,
                int storedHeight, int bytesPerPixel, std::uint8_t* target, std::size_t targetStride) {
    int shownWidth = storedWidth, shownHeight = storedHeight;
    ShownSize(orientation, shownWidth, shownHeight);
    for (int y = 0; y < shownHeight; ++y)
        TurnedRow(orientation, source, sourceStride, storedWidth, storedHeight, bytesPerPixel, y,
                  target + static_cast<std::size_t>(y) * targetStride);
}

}  // namespace Platform
