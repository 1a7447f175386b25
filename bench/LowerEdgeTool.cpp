// Measures the lower edge of stitched pictures (see LowerEdge.h) and prints
// one line a picture:
//   <file>: lower_edge: size WxH gap D (S%) at X-X notch D (S%) at X-X widest gap W notch W uncovered N
// A JPEG is read row by row, so a result larger than the engine reads whole
// (photos enlarged 20 times) is measured too.

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ImageFile.h"
#include "LowerEdge.h"
#include "PanoElement.h"
#include "PlaneMemory.h"
#include "TextCodec.h"

namespace {

const char kUsage[] =
    "usage: lower_edge picture...\n"
    "\n"
    "Prints per picture the deepest run of empty canvas (white) between its lowest\n"
    "covered rows and its lower side (gap), the deepest rise of its lower edge above\n"
    "the level both sides reach (notch), each in rows and as a share of the height,\n"
    "with its columns, and the widest such runs in columns.\n"
    "Exit status: 0 measured, 2 malformed command line, 3 a picture cannot be read.\n";

struct JpegError {
    jpeg_error_mgr base;  // first: the library's pointer to it is one to this
    std::jmp_buf jump;
};

[[noreturn]] void LeaveJpeg(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Only here, so no C++ object lives in this frame across the longjmp; the
// profile is made once the header gives the size.
bool StreamJpeg(jpeg_decompress_struct* d, JpegError* error, std::FILE* file, LowerEdge::Profile* p,
                std::vector<std::uint8_t>* row) {
    if (setjmp(error->jump))
        return false;
    jpeg_stdio_src(d, file);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK)
        return false;
    d->out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(d);
    if (d->output_components != 3 || d->output_width > 1u << 20 || d->output_height > 1u << 20)
        return false;
    *p = LowerEdge::Profile(int(d->output_width), int(d->output_height));
    row->resize(3 * std::size_t(d->output_width));
    while (d->output_scanline < d->output_height) {
        const int y = static_cast<int>(d->output_scanline);
        JSAMPROW rows[1] = {row->data()};
        if (jpeg_read_scanlines(d, rows, 1) != 1)
            return false;
        p->AddRow(y, row->data(), 3);
    }
    jpeg_finish_decompress(d);
    return true;
}

bool ReadJpeg(const std::string& file, LowerEdge::Profile& p) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
    unsigned char magic[3] = {};
    if (!f || std::fread(magic, 1, 3, f.get()) != 3 || magic[0] != 0xFF || magic[1] != 0xD8 ||
        magic[2] != 0xFF || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    jpeg_decompress_struct d{};
    JpegError error{};
    d.err = jpeg_std_error(&error.base);
    error.base.error_exit = LeaveJpeg;
    jpeg_create_decompress(&d);
    std::vector<std::uint8_t> row;
    const bool ok = StreamJpeg(&d, &error, f.get(), &p, &row);
    jpeg_destroy_decompress(&d);
    return ok;
}

bool Read(const std::string& file, LowerEdge::Profile& p) {
    if (ReadJpeg(file, p))
        return true;
    PanoramaLib::IPanoElement* e = CreatePanoElement(0);
    const bool ok = e->Load(Platform::WideFromUtf8(file)) && e->IsValid() && e->GetBpp() >= 24;
    if (ok)
        p = LowerEdge::FromRows(e->GetBits(), e->GetWidth(), e->GetHeight(), e->GetStride(), e->GetBpp() / 8,
                                true);
    else
        std::fprintf(stderr, "lower_edge: cannot read %s: %s\n", file.c_str(),
                     Platform::Utf8FromWide(e->GetErrorText()).c_str());
    e->Release();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    PlaneMemory::TuneHeap();
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a.empty() || a[0] == '-') {
            std::fprintf(stderr, "lower_edge: bad option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
        pictures.push_back(a);
    }
    if (pictures.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int code = 0;
    for (const std::string& file : pictures) {
        LowerEdge::Profile p;
        if (!Read(file, p)) {
            code = 3;
            continue;
        }
        std::printf("%s: %s\n", file.c_str(), LowerEdge::Line(LowerEdge::Measured(p)).c_str());
    }
    return code;
}
