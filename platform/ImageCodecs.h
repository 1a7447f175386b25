#pragma once
// The per-format readers and writers behind ImageFile.h. Private to platform_core.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ImageFile.h"

namespace Platform::Codec {

// A picture being decoded: packed B, G, R rows, top row first. Its rows are
// the caller's sink's own when the picture arrives as it is shown, so a large
// picture is held once; a picture to be turned is held here and handed over
// turned. A failed decode may leave rows written in the sink.
struct Picture {
    IRgbSink* sink = nullptr;  // set by the caller
    bool inSink = false;
    std::unique_ptr<std::uint8_t[]> pixels;  // when held here
    int width = 0;
    int height = 0;
    int orientation = 1;  // how the stored pixels are to be shown (PhotoOrientation.h)

    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * 3; }
    std::uint8_t* Row(int y) {
        return inSink ? sink->RowBgr(y) : pixels.get() + static_cast<std::size_t>(y) * RowBytes();
    }
};

enum class DecodeResult { Ok, Unsupported, OutOfMemory };

// False for empty sizes and for sizes whose 24-bit pixels would pass 2^31 bytes:
// such headers are damaged or hostile, and are refused before anything is allocated.
bool AcceptableSize(std::uint64_t width, std::uint64_t height);

// Gives the picture its rows: the sink's when it is shown as stored, else
// width * height * 3 bytes of its own. False (memory running out) when the
// sink refuses, or when the rows, the sink's copy of a turned picture and
// the decoder's own `workingBytes` pass what the system can give
// (AvailableMemory.h): such a picture is too large for this machine, and
// asking for it anyway would have the system end this program or another.
bool AllocatePicture(Picture& picture, int width, int height, std::uint64_t workingBytes = 0);

// Each reader gets the file positioned at its first byte.
DecodeResult DecodeJpeg(std::FILE* file, Picture& picture);
DecodeResult DecodePng(std::FILE* file, Picture& picture);
DecodeResult DecodeTiff(int fd, Picture& picture);
DecodeResult DecodeBmp(std::FILE* file, Picture& picture);

// The memory row that holds picture row y (views are stored bottom-up).
inline const std::uint8_t* PictureRow(const ImageView& view, int y) {
    return view.bits + static_cast<std::size_t>(view.height - 1 - y) * view.stride;
}

// Each writer writes the whole file through `fd`, which stays open, and returns 0 or the
// errno that explains the failure (EIO when nothing more precise is known).
int EncodeJpeg(int fd, const ImageView& view);
int EncodePng(int fd, const ImageView& view);
int EncodeTiff(int fd, const ImageView& view);
int EncodeBmp(int fd, const ImageView& view);

// A stdio stream over a duplicate of `fd`, so closing it leaves `fd` open.
struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;
Stream OpenWriteStream(int fd);
// Flushes and closes the stream; 0 or the errno of the failure.
int CloseWriteStream(Stream& stream);

// errno as it stands, or EIO when the failing call left it unset.
int CurrentError();

}  // namespace Platform::Codec
