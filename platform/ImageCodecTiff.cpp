// TIFF through libtiff, on our own file descriptor procedures so that we, not the
// library, open and close the file, and with per-file message handlers so that nothing
// is printed and nothing global is changed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "ImageCodecs.h"

namespace Platform::Codec {

namespace {

struct Channel {
    int fd = -1;
    int writeErrno = 0;  // first failed write, so a full disk is reported as such
    bool errorReported = false;
};

Channel& ChannelOf(thandle_t handle) {
    return *static_cast<Channel*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    if (size < 0)
        return -1;
    auto* bytes = static_cast<char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(ChannelOf(handle).fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    Channel& channel = ChannelOf(handle);
    if (size < 0)
        return -1;
    const auto* bytes = static_cast<const char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(channel.fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (channel.writeErrno == 0)
                channel.writeErrno = CurrentError();
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    const off_t result = ::lseek(ChannelOf(handle).fd, static_cast<off_t>(offset), whence);
    return result < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(result);
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    struct stat info;
    if (::fstat(ChannelOf(handle).fd, &info) != 0)
        return 0;
    return static_cast<toff_t>(info.st_size);
}

int NoMap(thandle_t, void**, toff_t*) {
    return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<Channel*>(user)->errorReported = true;
    return 1;  // handled: keeps the library's default printer quiet
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Opens `channel` as TIFF; null on failure (reported through channel.errorReported).
Tiff Open(Channel& channel, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &channel);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &channel);
    // "m": no memory mapping, so a file shortened while we read it cannot raise SIGBUS.
    const std::string fullMode = std::string(mode) + "m";
    return Tiff(TIFFClientOpenExt("image", fullMode.c_str(), &channel, ReadProc, WriteProc, SeekProc,
                                  CloseProc, SizeProc, NoMap, NoUnmap, options.get()));
}

bool IsThreeByEightBitColour(TIFF* tif) {
    std::uint16_t samples = 0, bits = 0, photometric = 0, format = 0, extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    return samples == 3 && bits == 8 && format == SAMPLEFORMAT_UINT && extraCount == 0 &&
           (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR);
}

// The most bytes one stored byte gives back under each compression the
// reader takes: a byte itself; PackBits two bytes for 128; LZW's longest
// string of 4096 bytes per code; deflate 1032; JPEG, a bit or more for each
// 8 x 8 block of each component; a zstd run of 128 KiB in a 4-byte block;
// LZMA and WebP can describe a picture of one colour in next to nothing. 0
// for any other (including the 0 no file should hold), which is refused.
std::uint64_t LargestRatio(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_JPEG:
            return 1024;
        case COMPRESSION_ZSTD:
            return 32768;
        case COMPRESSION_LZMA:
        case COMPRESSION_WEBP:
            return 65536;
        default:
            return 0;
    }
}

// Whether the stored strips or tiles can hold the picture at the largest
// ratio their compression allows. A strip's count is taken at most as the
// file's size, and strips that share their bytes count each time, so a real
// file of one colour passes while a few bytes claiming gigabytes are refused
// before memory is taken for the picture.
bool StoredBytesCanHold(TIFF* tif, std::uint64_t pictureBytes, std::uint64_t fileBytes) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t ratio = LargestRatio(compression);
    if (ratio == 0)
        return false;
    const std::uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < pieces && stored * ratio < pictureBytes; ++i) {
        int error = 0;
        stored += std::min(TIFFGetStrileByteCountWithErr(tif, i, &error), fileBytes);
        if (error)
            return false;
    }
    return stored * ratio >= pictureBytes;
}

// Where stored row y and column x land: a file may say it was stored from
// another corner (the library's picture reader turned such files the same way).
struct Layout {
    int width = 0;
    int height = 0;
    bool flipRows = false;
    bool flipColumns = false;

    int TargetRow(std::uint32_t y) const {
        return flipRows ? height - 1 - static_cast<int>(y) : static_cast<int>(y);
    }
};

// Copies `count` stored pixels of one sample plane (step 1) or of all three
// (step 3, R, G, B) into the picture's B, G, R row from column x on.
void PlaceSamples(const Layout& layout, std::uint8_t* row, std::uint32_t x, const std::uint8_t* samples,
                  std::uint32_t count, int plane) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t column = x + i;
        const std::size_t target =
            3 * static_cast<std::size_t>(layout.flipColumns ? layout.width - 1 - static_cast<int>(column)
                                                            : column);
        if (plane < 0) {
            row[target + 0] = samples[3 * i + 2];
            row[target + 1] = samples[3 * i + 1];
            row[target + 2] = samples[3 * i + 0];
        } else {
            row[target + 2 - plane] = samples[i];
        }
    }
}

bool ReadStrips(TIFF* tif, const Layout& layout, bool separate, Picture& picture) {
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    const std::uint64_t expected = static_cast<std::uint64_t>(layout.width) * (separate ? 1 : 3);
    if (rowBytes != expected)
        return false;
    std::unique_ptr<std::uint8_t[]> samples(new (std::nothrow) std::uint8_t[rowBytes]);
    if (!samples)
        return false;
    const std::uint32_t width = static_cast<std::uint32_t>(layout.width);
    for (int plane = separate ? 0 : -1; plane < (separate ? 3 : 0); ++plane) {
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(layout.height); ++y) {
            if (TIFFReadScanline(tif, samples.get(), y, static_cast<std::uint16_t>(plane < 0 ? 0 : plane)) <
                0)
                return false;
            PlaceSamples(layout, picture.Row(layout.TargetRow(y)), 0, samples.get(), width, plane);
        }
    }
    return true;
}

bool ReadTiles(TIFF* tif, const Layout& layout, bool separate, Picture& picture) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileBytes = TIFFTileSize64(tif);
    const int step = separate ? 1 : 3;
    if (tileWidth == 0 || tileHeight == 0 ||
        tileBytes != std::uint64_t{tileWidth} * tileHeight * static_cast<std::uint64_t>(step))
        return false;
    std::unique_ptr<std::uint8_t[]> tile(new (std::nothrow) std::uint8_t[tileBytes]);
    if (!tile)
        return false;
    const auto width = static_cast<std::uint32_t>(layout.width);
    const auto height = static_cast<std::uint32_t>(layout.height);
    for (int plane = separate ? 0 : -1; plane < (separate ? 3 : 0); ++plane) {
        const auto sample = static_cast<std::uint16_t>(plane < 0 ? 0 : plane);
        for (std::uint32_t top = 0; top < height; top += tileHeight) {
            for (std::uint32_t left = 0; left < width; left += tileWidth) {
                if (TIFFReadTile(tif, tile.get(), left, top, 0, sample) < 0)
                    return false;
                const std::uint32_t columns = std::min(tileWidth, width - left);
                const std::uint32_t rows = std::min(tileHeight, height - top);
                for (std::uint32_t r = 0; r < rows; ++r)
                    PlaceSamples(layout, picture.Row(layout.TargetRow(top + r)), left,
                                 tile.get() + std::size_t{r} * tileWidth * static_cast<std::size_t>(step),
                                 columns, plane);
            }
        }
    }
    return true;
}

}  // namespace

DecodeResult DecodeTiff(int fd, Picture& picture) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return DecodeResult::Unsupported;
    Channel channel;
    channel.fd = fd;
    Tiff tif = Open(channel, "r");
    if (!tif || channel.errorReported)
        return DecodeResult::Unsupported;
    if (!IsThreeByEightBitColour(tif.get()))
        return DecodeResult::Unsupported;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (!AcceptableSize(width, height))
        return DecodeResult::Unsupported;

    const std::uint64_t pictureBytes = std::uint64_t{width} * height * 3;
    struct stat file;
    if (::fstat(fd, &file) != 0 ||
        !StoredBytesCanHold(tif.get(), pictureBytes, static_cast<std::uint64_t>(file.st_size)))
        return DecodeResult::Unsupported;

    // Colour stored as YCbCr is read as RGB where the JPEG codec converts it;
    // subsampled YCbCr of any other compression is not read.
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (photometric == PHOTOMETRIC_YCBCR) {
        if (compression != COMPRESSION_JPEG ||
            !TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return DecodeResult::Unsupported;
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    if (separate && photometric == PHOTOMETRIC_YCBCR)
        return DecodeResult::Unsupported;

    // A tile is read whole into memory of its size, which the file alone
    // gives: a tile far larger than the picture is refused.
    std::uint64_t working = TIFFScanlineSize64(tif.get());
    if (TIFFIsTiled(tif.get())) {
        constexpr std::uint64_t kTileAllowance = std::uint64_t{16} << 20;
        const std::uint64_t tile = TIFFTileSize64(tif.get());
        if (tile == 0 || tile > std::max(pictureBytes, kTileAllowance))
            return DecodeResult::Unsupported;
        working = tile;
    }
    Layout layout;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    // As the library's picture reader turned a file to top-left: the corner
    // it was stored from, its rows and columns taken as stored.
    layout.flipColumns = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                         orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    layout.flipRows = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                      orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    if (!AllocatePicture(picture, layout.width, layout.height, working))
        return DecodeResult::OutOfMemory;
    const bool read = TIFFIsTiled(tif.get()) ? ReadTiles(tif.get(), layout, separate, picture)
                                             : ReadStrips(tif.get(), layout, separate, picture);
    return read && !channel.errorReported ? DecodeResult::Ok : DecodeResult::Unsupported;
}

int EncodeTiff(int fd, const ImageView& view) {
    Channel channel;
    channel.fd = fd;
    Tiff tif = Open(channel, "w");
    if (!tif)
        return channel.writeErrno ? channel.writeErrno : CurrentError();
    const bool colour = view.bpp == 24;
    const std::uint16_t samples = colour ? 3 : 1;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(view.width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(view.height));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));

    const std::size_t rowBytes = static_cast<std::size_t>(view.width) * samples;
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[rowBytes]);
    if (!row)
        return ENOMEM;
    bool ok = !channel.errorReported;
    for (int y = 0; ok && y < view.height; ++y) {
        const std::uint8_t* source = PictureRow(view, y);
        if (colour) {
            for (int x = 0; x < view.width; ++x) {
                row[3 * x + 0] = source[3 * x + 2];
                row[3 * x + 1] = source[3 * x + 1];
                row[3 * x + 2] = source[3 * x + 0];
            }
        } else {
            std::memcpy(row.get(), source, rowBytes);
        }
        ok = TIFFWriteScanline(tif.get(), row.get(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // TIFFClose cannot report a failure, so the last strip and the directory are
    // written and checked here first.
    ok = ok && TIFFWriteDirectory(tif.get()) == 1 && !channel.errorReported;
    tif.reset();
    if (!ok || channel.errorReported || channel.writeErrno)
        return channel.writeErrno ? channel.writeErrno : EIO;
    return 0;
}

}  // namespace Platform::Codec
