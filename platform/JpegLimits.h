#pragma once
// What a JPEG may ask of memory. A file that holds its picture in several
// scans (progressive, or one scan a colour) is decoded through a buffer of
// the whole picture's coefficients, two bytes a sample, however small the
// copy asked for: a frame header of a few bytes can claim gigabytes. Every
// reader of JPEGs goes through these limits; those that hand the file to
// another decoder (the toolkit's) ask JpegDecodeWithin first.

#include <cstdint>

namespace Platform {

// What libjpeg may keep for one picture's coefficients while a reduced copy
// (a thumbnail, a preview) is decoded from it.
inline constexpr std::uint64_t kReducedJpegMemory = std::uint64_t{512} << 20;

// False for a JPEG (by its first bytes) whose header cannot be read, whose
// file is too short to hold its picture's blocks, or whose coefficient buffer
// would take more than memoryLimit; true for anything else, which is no JPEG
// or one its decoder may go ahead with. Reads through fd without moving its
// file offset.
bool JpegDecodeWithin(int fd, std::uint64_t memoryLimit);

}  // namespace Platform
