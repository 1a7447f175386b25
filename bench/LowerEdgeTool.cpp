// Measures the lower edge of stitched pictures (see LowerEdge.h) and prints
// one line a picture:
//   <file>: lower_edge: size WxH gap D (S%) at X-X notch D (S%) at X-X widest gap W notch W uncovered N
// A JPEG is read row by row, so a result larger than the engine reads whole
// (photos enlarged 20 times) is measured too.

#include <cstdio>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "JpegRows.h"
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

bool ReadJpeg(const std::string& file, LowerEdge::Profile& p) {
    return JpegRows::Read(
        file,
        [&p](int width, int height) {
            p = LowerEdge::Profile(width, height);
            return true;
        },
        [&p](int y, const std::uint8_t* bgr) { p.AddRow(y, bgr, 3); });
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
