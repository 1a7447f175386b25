#pragma once
// What a JPEG may ask of memory. A file that holds its picture in several
// scans (progressive, or one scan a colour) is decoded through a buffer of
// the whole picture's coefficients, two bytes a sample, however small the
// copy asked for: a frame header of a few bytes can claim gigabytes. Every
// reader of JPEGs goes through these limits; those that hand the file to
// another decoder (the toolkit's) ask JpegDecodeWithin first.

#include <cstddef>
#include <cstdint>

namespace Platform {

// What libjpeg may keep for one picture's coefficients while a reduced copy
// (a thumbnail, a preview) is decoded from it.
inline constexpr std::uint64_t kReducedJpegMemory = std::uint64_t{512} << 20;

// The largest arithmetic-coded picture read whatever its scans hold: its
// decode takes at most 9 bytes a pixel (the picture and, for a file of
// several scans, its coefficients), about 150 MB.
inline constexpr std::uint64_t kUnprovenJpegPixels = std::uint64_t{16} << 20;

// What a JPEG's frame header claims, as its decoder read it.
struct JpegFrame {
    std::uint64_t width = 0, height = 0;
    std::uint64_t blocks = 0;  // 8 x 8 blocks of all components
    bool arithmetic = false;
};

// Whether the file's scans can hold the frame. Only the entropy-coded bytes
// of its scans count: a large APPn or COM segment, or bytes after the end
// marker, hold no picture. Reads through fd without moving its file offset.
bool JpegScansHoldFrame(int fd, const JpegFrame& frame);
bool JpegScansHoldFrame(const std::uint8_t* data, std::size_t size, const JpegFrame& frame);

// False for a JPEG (by its first bytes) whose header cannot be read, whose
// scans cannot hold its picture (JpegScansHoldFrame), or whose coefficient
// buffer would take more than memoryLimit; true for anything else, which is
// no JPEG or one its decoder may go ahead with. Reads through fd without
// moving its file offset.
bool JpegDecodeWithin(int fd, std::uint64_t memoryLimit);

}  // namespace Platform
