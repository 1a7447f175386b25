// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so every setjmp sits in a
// small function whose frame holds no C++ object to unwind; ownership lives in the callers.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h: its configuration decides which message codes exist.
#include <jerror.h>

#include "ImageCodecs.h"
#include "JpegFrameOf.h"
#include "JpegLimits.h"
#include "PhotoOrientation.h"

namespace Platform::Codec {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first, so the library's pointer to it is a pointer to us
    std::jmp_buf jump;
    int savedErrno;
    bool outOfMemory;
};

ErrorManager& Errors(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void LeaveOnError(j_common_ptr info) {
    ErrorManager& errors = Errors(info);
    errors.savedErrno = CurrentError();
    errors.outOfMemory = info->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(errors.jump, 1);
}

// Warnings that mean picture data are missing or damaged end the decode; the rest
// (unknown JFIF revision, stray bytes between markers...) leave a whole picture.
void OnMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            LeaveOnError(info);
        default:
            return;
    }
}

void Silent(j_common_ptr) {}

void InstallErrors(ErrorManager& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = LeaveOnError;
    errors.base.emit_message = OnMessage;
    errors.base.output_message = Silent;
    errors.savedErrno = 0;
    errors.outOfMemory = false;
}

// The coefficient buffer the library keeps for a file of several scans (its
// first scan holds fewer components than the picture, or it is progressive):
// each component's blocks, rounded up to its sampling, of 64 two-byte samples.
std::uint64_t WholeImageBytes(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components)
        return 0;
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const std::uint64_t h = static_cast<std::uint64_t>(std::max(1, component.h_samp_factor));
        const std::uint64_t v = static_cast<std::uint64_t>(std::max(1, component.v_samp_factor));
        bytes += (component.width_in_blocks + h - 1) / h * h *
                 ((component.height_in_blocks + v - 1) / v * v) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// Caps what the library may take besides the picture's rows: its coefficient
// buffer and a margin for row buffers and tables. Past it the library fails
// (it has no backing store) instead of asking the system.
void CapMemory(jpeg_decompress_struct& info) {
    constexpr std::uint64_t kMargin = std::uint64_t{64} << 20;
    info.mem->max_memory_to_use = static_cast<long>(WholeImageBytes(info) + kMargin);
}

// Reads the file through pread from its start, so the descriptor's offset,
// which another reader relies on, stays where it is.
struct PreadSource {
    jpeg_source_mgr base;  // first, so the library's pointer to it is a pointer to us
    int fd;
    off_t offset;
    JOCTET buffer[4096];
};

void NoSourceStep(j_decompress_ptr) {}

boolean FillFromFile(j_decompress_ptr info) {
    auto* source = reinterpret_cast<PreadSource*>(info->src);
    ssize_t n;
    do
        n = ::pread(source->fd, source->buffer, sizeof source->buffer, source->offset);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // As the library's own sources do: a warning (an error to us) and an end marker.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        source->offset += n;
    }
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = static_cast<std::size_t>(n);
    return TRUE;
}

void SkipInFile(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<PreadSource*>(info->src);
    if (count <= 0)
        return;
    if (static_cast<std::size_t>(count) <= source->base.bytes_in_buffer) {
        source->base.next_input_byte += count;
        source->base.bytes_in_buffer -= static_cast<std::size_t>(count);
        return;
    }
    source->offset += static_cast<off_t>(static_cast<std::size_t>(count) - source->base.bytes_in_buffer);
    source->base.bytes_in_buffer = 0;
}

struct HeaderProbe {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    PreadSource source{};
    bool created = false;

    HeaderProbe() { info.err = &errors.base; }
    ~HeaderProbe() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

bool ProbeHeader(HeaderProbe* p) {
    if (setjmp(p->errors.jump))
        return false;
    p->created = true;
    jpeg_create_decompress(&p->info);
    p->source.base.init_source = NoSourceStep;
    p->source.base.fill_input_buffer = FillFromFile;
    p->source.base.skip_input_data = SkipInFile;
    p->source.base.resync_to_restart = jpeg_resync_to_restart;
    p->source.base.term_source = NoSourceStep;
    p->info.src = &p->source.base;
    return jpeg_read_header(&p->info, TRUE) == JPEG_HEADER_OK;
}

struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;
    std::FILE* file = nullptr;
    Picture* picture = nullptr;

    Decompressor() { info.err = &errors.base; }
    ~Decompressor() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

bool ReadHeader(Decompressor* d) {
    if (setjmp(d->errors.jump))
        return false;
    d->created = true;
    jpeg_create_decompress(&d->info);
    jpeg_stdio_src(&d->info, d->file);
    // The EXIF segment, for the orientation the camera wrote.
    jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&d->info, TRUE) == JPEG_HEADER_OK;
}

bool ReadPixels(Decompressor* d) {
    if (setjmp(d->errors.jump))
        return false;
    d->info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d->info);
    if (d->info.output_width != static_cast<JDIMENSION>(d->picture->width) ||
        d->info.output_height != static_cast<JDIMENSION>(d->picture->height) ||
        d->info.output_components != 3)
        return false;
    while (d->info.output_scanline < d->info.output_height) {
        JSAMPROW row = d->picture->Row(static_cast<int>(d->info.output_scanline));
        if (jpeg_read_scanlines(&d->info, &row, 1) != 1)
            return false;
    }
    return jpeg_finish_decompress(&d->info) == TRUE;
}

struct Compressor {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    bool created = false;
    std::FILE* file = nullptr;
    const ImageView* view = nullptr;

    Compressor() { info.err = &errors.base; }
    ~Compressor() {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

bool WriteAll(Compressor* c) {
    if (setjmp(c->errors.jump))
        return false;
    c->created = true;
    jpeg_create_compress(&c->info);
    jpeg_stdio_dest(&c->info, c->file);
    const ImageView& view = *c->view;
    c->info.image_width = static_cast<JDIMENSION>(view.width);
    c->info.image_height = static_cast<JDIMENSION>(view.height);
    c->info.input_components = view.bpp == 24 ? 3 : 1;
    c->info.in_color_space = view.bpp == 24 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&c->info);  // JFIF, YCbCr 4:2:0 for colour
    jpeg_set_quality(&c->info, 75, TRUE);
    jpeg_start_compress(&c->info, TRUE);
    while (c->info.next_scanline < c->info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(PictureRow(view, static_cast<int>(c->info.next_scanline)));
        jpeg_write_scanlines(&c->info, &row, 1);
    }
    jpeg_finish_compress(&c->info);
    return true;
}

}  // namespace

DecodeResult DecodeJpeg(std::FILE* file, Picture& picture) {
    Decompressor d;
    InstallErrors(d.errors);
    d.file = file;
    if (!ReadHeader(&d))
        return d.errors.outOfMemory ? DecodeResult::OutOfMemory : DecodeResult::Unsupported;
    // Three components in YCbCr or RGB; grey, CMYK and YCCK are not 24-bit colour.
    if (d.info.num_components != 3 ||
        (d.info.jpeg_color_space != JCS_YCbCr && d.info.jpeg_color_space != JCS_RGB))
        return DecodeResult::Unsupported;
    if (!AcceptableSize(d.info.image_width, d.info.image_height))
        return DecodeResult::Unsupported;
    if (!JpegScansHoldFrame(::fileno(file), JpegFrameOf(d.info)))
        return DecodeResult::Unsupported;
    CapMemory(d.info);
    const int width = static_cast<int>(d.info.image_width);
    const int height = static_cast<int>(d.info.image_height);
    for (jpeg_saved_marker_ptr m = d.info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            picture.orientation = OrientationOfTiffBlock(m->data + 6, m->data_length - 6);
            break;
        }
    }
    if (!AllocatePicture(picture, width, height, WholeImageBytes(d.info)))
        return DecodeResult::OutOfMemory;
    d.picture = &picture;
    if (!ReadPixels(&d))
        return d.errors.outOfMemory ? DecodeResult::OutOfMemory : DecodeResult::Unsupported;
    return DecodeResult::Ok;
}

}  // namespace Platform::Codec

namespace Platform {

bool JpegDecodeWithin(int fd, std::uint64_t memoryLimit) {
    unsigned char magic[2] = {};
    if (::pread(fd, magic, 2, 0) != 2 || magic[0] != 0xFF || magic[1] != 0xD8)
        return true;
    Codec::HeaderProbe probe;
    Codec::InstallErrors(probe.errors);
    probe.source.fd = fd;
    if (!Codec::ProbeHeader(&probe))
        return false;
    return Codec::WholeImageBytes(probe.info) <= memoryLimit &&
           JpegScansHoldFrame(fd, JpegFrameOf(probe.info));
}

}  // namespace Platform

namespace Platform::Codec {

int EncodeJpeg(int fd, const ImageView& view) {
    Stream stream = OpenWriteStream(fd);
    if (!stream)
        return CurrentError();
    Compressor c;
    InstallErrors(c.errors);
    c.file = stream.get();
    c.view = &view;
    if (!WriteAll(&c))
        return c.errors.outOfMemory ? ENOMEM : c.errors.savedErrno;
    return CloseWriteStream(stream);
}

}  // namespace Platform::Codec
