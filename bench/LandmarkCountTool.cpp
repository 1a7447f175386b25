// Counts how often a landmark appears in stitched pictures: by default
// Sugarloaf, cut from bay-51 of the shared bay sweep, in a result of that
// sweep. Prints, per picture, every correlation peak from the floor score up
// (score, the centre at the photos' scale, the template's scale) and a
// summary line:
//   <file>: size WxH found N best S second S verdict once|missing|spoiled|twice
// found: peaks from the low score; once: one peak from the high score and
// no other from the low one; spoiled: the best peak below the high score;
// twice: a second peak from the low score.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "JpegRows.h"
#include "LandmarkCount.h"
#include "PanoElement.h"
#include "PlaneMemory.h"
#include "TextCodec.h"

namespace {

const char kUsage[] =
    "usage: landmark_count [--factor N] [--photo FILE] [--box WxH+X+Y] [--high S] [--low S]\n"
    "                      [--floor S] [--band FINE,COARSE] [--crop WxH+X+Y FILE]... picture...\n"
    "\n"
    "Searches each picture for the landmark cut from the photo (default: Sugarloaf,\n"
    "90x60+15+70 of bay-51 of the shared bay sweep). --factor N: the picture is made of\n"
    "photos enlarged N times (1 to 100), and is searched shrunk N times. A landmark is\n"
    "found once and clean when one peak scores from --high (default 0.85) and no other\n"
    "from --low (default 0.65); peaks from --floor (default 0.3) are listed. --band: the\n"
    "two blurs' sigmas in pixels of the photos' scale (default 1.5,4). --crop saves that\n"
    "part of the picture at full size (one picture only), to look at.\n"
    "Exit status: 0 every picture shows it once and clean, 1 some does not,\n"
    "2 malformed command line, 3 a picture or the photo cannot be read.\n";

// Accepts "WxH+X+Y" only when all four integers are read, with width and height above zero and
// offsets not negative; "90x60+15+70" gives w 90, h 60, x 15, y 70. On a failed parse the box may
// already be partly written, but main then exits with status 2.
bool ParseBox(const char* text, Landmark::Box& box) {
    return text && std::sscanf(text, "%dx%d+%d+%d", &box.w, &box.h, &box.x, &box.y) == 4 && box.w > 0 &&
           box.h > 0 && box.x >= 0 && box.y >= 0;
}

bool ParseScore(const char* text, double& out) {
    if (!text)
        return false;
    char* end = nullptr;
    out = std::strtod(text, &end);
    // The whole text must be one number, with nothing after it, in the range above -1 up to 1. So
    // "0.85" passes, while "", "-1", "1.5" and "0.8x" fail.
    return *text && *end == '\0' && out > -1 && out <= 1;
}

// A box in full-size picture pixels, with the file its pixels are saved to.
struct Crop {
    Landmark::Box box;
    std::string out;
};

// Saves a part of the picture at full size: a result of photos enlarged 20
// times is larger than ImageMagick's usual limits allow.
void SaveCrop(CPanoElement* e, const Crop& crop) {
    const Landmark::Box& b = crop.box;
    // The box is checked in top-down picture coordinates; a crop that does not fit is reported and
    // skipped.
    if (b.x + b.w > e->GetWidth() || b.y + b.h > e->GetHeight()) {
        std::fprintf(stderr, "landmark_count: the crop lies outside the picture\n");
        return;
    }
    // The element's rows run bottom-up, as the file's picture is read in.
    const int bottom = e->GetHeight() - b.y;
    CPanoElement* part = e->ExtractRegion(false, OrvexBase::Rect(b.x, bottom - b.h, b.x + b.w, bottom));
    if (!part || !part->Save(Platform::WideFromUtf8(crop.out)))
        std::fprintf(stderr, "landmark_count: cannot save %s\n", crop.out.c_str());
    // The part is released whether or not it was saved.
    if (part)
        part->Release();
}

// A JPEG the engine does not read whole, as Read makes it, row by row. The
// crops' parts go into elements of their own.
Landmark::Grey ReadLargeJpeg(const std::string& file, int factor, int& width, int& height,
                             const std::vector<Crop>& crops) {
    Landmark::Grey g;
    std::vector<std::uint32_t> sum;
    std::vector<CPanoElement*> parts(crops.size(), nullptr);
    // Each shrunk pixel sums factor×factor pixels of three channels each, so this scale turns the
    // sum into a mean grey. With factor 2 there are 12 values, and norm is 1/12.
    const float norm = 1.0f / float(3 * factor * factor);
    // Called with the full picture size before any row. Integer division drops the columns and
    // rows past the last whole block. Each crop that fits gets its own 24-bit element; a crop
    // whose element cannot be created stays null and is skipped.
    const auto start = [&](int w, int h) {
        width = w;
        height = h;
        g = Landmark::Grey(w / factor, h / factor);
        sum.assign(std::size_t(g.width), 0u);
        for (std::size_t i = 0; i < crops.size(); ++i) {
            const Landmark::Box& b = crops[i].box;
            if (b.x + b.w > w || b.y + b.h > h) {
                std::fprintf(stderr, "landmark_count: the crop lies outside the picture\n");
                continue;
            }
            parts[i] = new CPanoElement(0);
            if (!parts[i]->Create(24, b.w, b.h)) {
                parts[i]->Release();
                parts[i] = nullptr;
            }
        }
        return true;
    };
    // Called once per picture row, top first. Rows sum into `sum` until the last row of a block (y
    // % factor == factor - 1), which writes grey row y / factor and clears the sums. With factor
    // 3, rows 0 to 2 fill grey row 0 at y 2. Rows past the last whole block are ignored.
    const auto row = [&](int y, const std::uint8_t* bgr) {
        if (y / factor < g.height) {
            const std::uint8_t* p = bgr;
            for (int x = 0; x < g.width; ++x)
                for (int c = 0; c < factor; ++c, p += 3)
                    sum[std::size_t(x)] += std::uint32_t(p[0]) + p[1] + p[2];
            if (y % factor == factor - 1) {
                float* q = g.Row(y / factor);
                for (int x = 0; x < g.width; ++x)
                    q[x] = float(sum[std::size_t(x)]) * norm;
                std::fill(sum.begin(), sum.end(), 0u);
            }
        }
        for (std::size_t i = 0; i < crops.size(); ++i) {
            const Landmark::Box& b = crops[i].box;
            // Picture row y goes to element row b.y + b.h - 1 - y. The crop's top row therefore
            // lands last, matching the bottom-up rows described at SaveCrop.
            if (parts[i] && y >= b.y && y < b.y + b.h)
                std::memcpy(parts[i]->GetBits() + std::ptrdiff_t(b.y + b.h - 1 - y) * parts[i]->GetStride(),
                            bgr + 3 * std::size_t(b.x), 3 * std::size_t(b.w));
        }
    };
    const bool ok = JpegRows::Read(file, start, row);
    for (std::size_t i = 0; i < crops.size(); ++i) {
        if (!parts[i])
            continue;
        // Crops are saved only when the whole file decoded, and every part is released either way.
        if (ok && !parts[i]->Save(Platform::WideFromUtf8(crops[i].out)))
            std::fprintf(stderr, "landmark_count: cannot save %s\n", crops[i].out.c_str());
        parts[i]->Release();
    }
    if (!ok)
        return {};
    return g;
}

// The picture as a grey plane shrunk `factor` times, or an empty one.
Landmark::Grey Read(const std::string& file, int factor, int& width, int& height,
                    const std::vector<Crop>& crops = {}) {
    PanoramaLib::IPanoElement* e = CreatePanoElement(0);
    Landmark::Grey g;
    // The general loader is tried first. The row-by-row JPEG path is used only when that load
    // fails and the file is a JPEG. width and height stay at full size, while the plane is shrunk
    // by factor.
    if (e->Load(Platform::WideFromUtf8(file)) && e->IsValid()) {
        width = e->GetWidth();
        height = e->GetHeight();
        g = Landmark::FromRows(e->GetBits(), width, height, e->GetStride(), e->GetBpp() / 8, true, factor);
        for (const Crop& c : crops)
            SaveCrop(static_cast<CPanoElement*>(e), c);
    } else if (JpegRows::IsJpeg(file) && !(g = ReadLargeJpeg(file, factor, width, height, crops)).v.empty()) {
        // Read row by row.
    } else {
        // The message carries the loader's error text, even when the JPEG fallback was the read
        // that failed.
        std::fprintf(stderr, "landmark_count: cannot read %s: %s\n", file.c_str(),
                     Platform::Utf8FromWide(e->GetErrorText()).c_str());
    }
    // Released on every path; the plane returned holds no reference to the element.
    e->Release();
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    PlaneMemory::TuneHeap();
    int factor = 1;
    std::string photo = std::string(OVH_SHARED_DATA) + "/photos/bay-sweep/bay-51.png";
    // Brace order is x, y, w, h, which is the usage's default 90x60+15+70.
    Landmark::Box box{15, 70, 90, 60};
    double high = Landmark::kFoundScore, low = Landmark::kCleanScore;
    Landmark::Options options;
    std::vector<std::string> pictures;
    std::vector<Crop> crops;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // v is null after the last argument. Options that take a value then fail, so the ++i past
        // the end does no harm.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--factor") {
            char* end = nullptr;
            // A missing value leaves factor 0, so the range check rejects it. strtol must consume
            // the whole text.
            factor = v ? int(std::strtol(v, &end, 10)) : 0;
            ok = v && *end == '\0' && factor >= 1 && factor <= 100;
            ++i;
        } else if (a == "--photo") {
            ok = v != nullptr;
            photo = v ? v : "";
            ++i;
        } else if (a == "--box") {
            ok = ParseBox(v, box);
            ++i;
        } else if (a == "--high") {
            ok = ParseScore(v, high);
            ++i;
        } else if (a == "--low") {
            ok = ParseScore(v, low);
            ++i;
        } else if (a == "--band") {
            // Both sigmas must be read, the fine one positive and the coarse one strictly larger:
            // "1.5,4" passes, "4,1.5" fails.
            ok = v && std::sscanf(v, "%lf,%lf", &options.fineSigma, &options.coarseSigma) == 2 &&
                 options.fineSigma > 0 && options.coarseSigma > options.fineSigma;
            ++i;
        } else if (a == "--crop") {
            Crop c;
            // --crop takes a box and an output file whose extension must name a known format. An
            // invalid crop is still pushed, but the error exit follows at once.
            ok = ParseBox(v, c.box) && i + 2 < argc && Platform::FormatFromExtension(argv[i + 2]);
            if (ok)
                c.out = argv[i + 2];
            crops.push_back(c);
            i += 2;
        } else if (a == "--floor") {
            ok = ParseScore(v, options.floor);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            ok = false;
        } else {
            pictures.push_back(a);
        }
        if (!ok) {
            std::fprintf(stderr, "landmark_count: bad option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Crops are allowed with one picture only, since each picture would write the same crop files.
    if (pictures.empty() || (!crops.empty() && pictures.size() > 1)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int w = 0, h = 0;
    // The photo is read unshrunk because the box is in photo pixels.
    const Landmark::Grey source = Read(photo, 1, w, h);
    if (source.v.empty())
        return 3;
    if (box.x + box.w > source.width || box.y + box.h > source.height) {
        std::fprintf(stderr, "landmark_count: the box lies outside %s\n", photo.c_str());
        return 2;
    }
    const Landmark::Finder finder(source, box, options);
    int code = 0;
    for (const std::string& file : pictures) {
        const Landmark::Grey picture = Read(file, factor, w, h, crops);
        // An unreadable picture sets status 3 and the rest are still searched. The check before
        // setting 1 keeps a 3 from being lowered.
        if (picture.v.empty()) {
            code = 3;
            continue;
        }
        const std::vector<Landmark::Peak> peaks = finder.Find(picture);
        for (const Landmark::Peak& p : peaks)
            std::printf("peak %.3f at %.0f,%.0f scale %.3f\n", p.score, p.CentreX(), p.CentreY(), p.scale);
        const Landmark::Verdict v = Landmark::Judge(peaks, high, low);
        // "once" is tested first. Otherwise no weak peak is "missing", more than one is "twice",
        // and a single weak peak that failed the clean test is "spoiled".
        const char* verdict = v.OnceAndClean() ? "once"
                              : v.weak == 0    ? "missing"
                              : v.weak > 1     ? "twice"
                                               : "spoiled";
        // w and h are the picture's full-size dimensions, not the shrunk plane's.
        std::printf("%s: size %dx%d found %d best %.3f second %.3f verdict %s\n", file.c_str(), w, h, v.weak,
                    v.best, v.second, verdict);
        if (!v.OnceAndClean() && code == 0)
            code = 1;
    }
    return code;
}
