// How much picture a JPEG's scans can hold, counted from their entropy-coded
// bytes alone.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "JpegLimits.h"

namespace Platform {

namespace {

// The file's bytes in order, from a descriptor (through pread, so its offset
// stays where it is) or from memory.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), end_(size) {}
    explicit ByteSource(int fd) : fd_(fd) {}

    // The next byte, or -1 at the end of the file.
    int Next() {
        if (at_ == end_ && !Fill())
            return -1;
        return data_[at_++];
    }

    void Skip(std::uint64_t count) {
        const std::uint64_t here = end_ - at_;
        if (count <= here) {
            at_ += static_cast<std::size_t>(count);
            return;
        }
        at_ = end_;
        offset_ += count - here;
    }

private:
    bool Fill() {
        if (fd_ < 0)
            return false;
        ssize_t n;
        do
            n = ::pread(fd_, buffer_, sizeof buffer_, static_cast<off_t>(offset_));
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        offset_ += static_cast<std::uint64_t>(n);
        data_ = buffer_;
        at_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }

    int fd_ = -1;
    std::uint64_t offset_ = 0;  // of the byte after the buffer's, for a descriptor
    const std::uint8_t* data_ = nullptr;
    std::size_t at_ = 0, end_ = 0;
    std::uint8_t buffer_[1 << 14];
};

bool IsRestart(int marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// The entropy-coded bytes of every scan up to the end marker, a stuffed zero
// not counted, restart markers neither; counting stops at `enough`. Segments
// are skipped by their lengths, so an APPn or COM segment counts for
// nothing, nor do bytes after the end marker.
std::uint64_t ScanBytes(ByteSource& bytes, std::uint64_t enough) {
    if (bytes.Next() != 0xFF || bytes.Next() != 0xD8)
        return 0;
    std::uint64_t count = 0;
    int marker = -1;  // one that ended a scan, still to be handled
    while (count < enough) {
        if (marker < 0) {
            int b;
            do  // the decoder passes over stray bytes before a marker as well
                b = bytes.Next();
            while (b >= 0 && b != 0xFF);
            do
                b = bytes.Next();
            while (b == 0xFF);
            if (b < 0)
                return count;
            marker = b;
        }
        const int code = marker;
        marker = -1;
        if (code == 0xD9)
            return count;
        if (code == 0x00 || code == 0x01 || IsRestart(code) || code == 0xD8)
            continue;  // no length follows
        const int high = bytes.Next();
        const int low = bytes.Next();
        if (low < 0)
            return count;
        const int length = high << 8 | low;
        if (length < 2)
            return count;
        bytes.Skip(static_cast<std::uint64_t>(length - 2));
        if (code != 0xDA)
            continue;
        while (count < enough) {
            int b = bytes.Next();
            if (b < 0)
                return count;
            if (b != 0xFF) {
                ++count;
                continue;
            }
            do
                b = bytes.Next();
            while (b == 0xFF);
            if (b < 0)
                return count;
            if (b == 0x00) {
                ++count;  // an FF data byte
            } else if (!IsRestart(b)) {
                marker = b;
                break;
            }
        }
    }
    return count;
}

// Huffman coding: the first scan holding a component codes every one of its
// blocks with at least its DC difference, and a Huffman code is at least a
// bit long, so the scans hold at least a bit a block.
//
// Arithmetic coding has no such floor. A decision costs as little as 2^-15
// bit (the smallest probability estimate, 1, against an interval of at least
// 2^15), and the coder leaves out its trailing zero bytes, which the decoder
// supplies: a picture of one grey takes a few hundred bytes at any size. Its
// scans cannot show that the picture is there, so past kUnprovenJpegPixels
// it is held to Huffman's floor, which a photo's noise passes many times
// over in either coding; only a picture flat over most of its blocks, or
// one whose frame claims more than its data, falls under it.
bool ScansHoldFrame(ByteSource& bytes, const JpegFrame& frame) {
    if (frame.arithmetic && frame.width * frame.height <= kUnprovenJpegPixels)
        return true;
    const std::uint64_t needed = (frame.blocks + 7) / 8;
    return ScanBytes(bytes, needed) >= needed;
}

}  // namespace

bool JpegScansHoldFrame(int fd, const JpegFrame& frame) {
    ByteSource bytes(fd);
    return ScansHoldFrame(bytes, frame);
}

bool JpegScansHoldFrame(const std::uint8_t* data, std::size_t size, const JpegFrame& frame) {
    ByteSource bytes(data, size);
    return ScansHoldFrame(bytes, frame);
}

}  // namespace Platform
