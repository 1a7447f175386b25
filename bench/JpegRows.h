// Reads a JPEG one row at a time, top first, B, G, R: a result of photos
// enlarged 20 times is larger than the engine reads a picture whole, and the
// bench tools that measure such results only need its rows in turn.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace JpegRows {

// Called once the size is known; false stops the read (a size the caller
// cannot take).
using Start = std::function<bool(int width, int height)>;
// Called for each row, y counted from the top.
using Row = std::function<void(int y, const std::uint8_t* bgr)>;

namespace detail {

struct Error {
    jpeg_error_mgr base;  // first: the library's pointer to it is one to this
    std::jmp_buf jump;
};

[[noreturn]] inline void Leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Error*>(info->err)->jump, 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Only here, so no C++ object lives in this frame across the longjmp: the
// row buffer and the callbacks belong to the caller.
inline bool Stream(jpeg_decompress_struct* d, Error* error, std::FILE* file, const Start* start, const Row* row,
                   std::vector<std::uint8_t>* buffer) {
    if (setjmp(error->jump))
        return false;
    jpeg_stdio_src(d, file);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK)
        return false;
    d->out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(d);
    if (d->output_components != 3 || d->output_width > 1u << 20 || d->output_height > 1u << 20 ||
        !(*start)(int(d->output_width), int(d->output_height)))
        return false;
    buffer->resize(3 * std::size_t(d->output_width));
    while (d->output_scanline < d->output_height) {
        const int y = static_cast<int>(d->output_scanline);
        JSAMPROW rows[1] = {buffer->data()};
        if (jpeg_read_scanlines(d, rows, 1) != 1)
            return false;
        (*row)(y, buffer->data());
    }
    jpeg_finish_decompress(d);
    return true;
}

}  // namespace detail

// Whether the file starts as a JPEG does.
inline bool IsJpeg(const std::string& file) {
    std::unique_ptr<std::FILE, detail::FileCloser> f(std::fopen(file.c_str(), "rb"));
    unsigned char magic[3] = {};
    return f && std::fread(magic, 1, 3, f.get()) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 &&
           magic[2] == 0xFF;
}

// False for a file that is not a JPEG of three components, one damaged, or
// one whose size `start` refuses.
inline bool Read(const std::string& file, const Start& start, const Row& row) {
    if (!IsJpeg(file))
        return false;
    std::unique_ptr<std::FILE, detail::FileCloser> f(std::fopen(file.c_str(), "rb"));
    if (!f)
        return false;
    jpeg_decompress_struct d{};
    detail::Error error{};
    d.err = jpeg_std_error(&error.base);
    error.base.error_exit = detail::Leave;
    jpeg_create_decompress(&d);
    std::vector<std::uint8_t> buffer;
    const bool ok = detail::Stream(&d, &error, f.get(), &start, &row, &buffer);
    jpeg_destroy_decompress(&d);
    return ok;
}

}  // namespace JpegRows
