// Measures what a stitched picture shows where photos of other exposures
// meet, for comparing two builds of the engine on the same photos:
//   <file>: size WxH covered C% clipped R% photos P% step S at X,Y len L dir
// - clipped: the share of the covered pixels that are white (every channel
//   250 or more), against the share in the photos themselves (photos: the
//   pixels of every photo named with --photos, each photo counted alike).
//   A panorama clipped well beyond its photos burnt highlights they hold.
// - step: the largest straight step in even areas: along a column (or row),
//   over at least kRun consecutive places where the kSide pixels either side
//   are even and of one colour, the median difference of the two sides'
//   means. A photo's border or a seam left unblended shows as such a step;
//   the edge of a thing (a wall against the sky) changes colour across it
//   and is not counted.
// The picture is measured at the photos' scale: a picture of photos
// enlarged N times (--factor N) is shrunk N times first (block means), so
// the same seam reads alike at every size.
//
// Covered pixels: every pixel but the pure white ones joined to the
// picture's border through pure white ones (the empty canvas; a sky burnt to
// pure white where it meets the canvas is taken for canvas too, so compare
// clipped shares of pictures whose covered shares agree).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EmptyCanvas.h"
#include "ImageFile.h"
#include "PlaneMemory.h"

namespace {

const char kUsage[] =
    "usage: look_measure [--factor N] [--photos FOLDER] picture\n"
    "Prints the covered share, the share of white pixels against the photos' share,\n"
    "and the largest straight step in even areas, at the photos' scale.\n"
    "Exit status: 0 measured, 2 malformed command line, 3 a file cannot be read.\n";

// Even: each side's levels within this of its mean.
constexpr int kEven = 5;
// Pixels either side of a place that must be even.
constexpr int kSide = 6;
// Consecutive even places a straight step must run along.
constexpr int kRun = 24;
// Steps are of one colour when the sides' channel shares differ by less.
constexpr double kSameColour = 0.02;
// White: every channel from this level.
constexpr int kWhite = 250;

// A picture at the photos' scale, top row first, B G R as floats.
struct Picture {
    int width = 0, height = 0;
    std::vector<float> v;
    const float* At(int x, int y) const { return v.data() + 3 * (std::size_t(y) * width + x); }
};

// Holds the decoded picture (a reader may ask for every row before it
// fills any) and shrinks it afterwards.
class ShrinkSink : public Platform::IRgbSink {
public:
    explicit ShrinkSink(int factor) : factor_(std::max(1, factor)) {}
    bool Allocate(int width, int height) override {
        width_ = width;
        height_ = height;
        if (width / factor_ <= 0 || height / factor_ <= 0)
            return false;
        bits_.assign(3 * std::size_t(width) * std::size_t(height), 0);
        return true;
    }
    std::uint8_t* RowBgr(int pictureRow) override {
        return bits_.data() + 3 * std::size_t(pictureRow) * std::size_t(width_);
    }
    Picture Shrunk() const {
        Picture pic;
        pic.width = width_ / factor_;
        pic.height = height_ / factor_;
        pic.v.assign(3 * std::size_t(pic.width) * pic.height, 0.0f);
        const float norm = 1.0f / float(factor_ * factor_);
        for (int y = 0; y < pic.height * factor_; ++y) {
            const std::uint8_t* row = bits_.data() + 3 * std::size_t(y) * std::size_t(width_);
            float* out = pic.v.data() + 3 * std::size_t(y / factor_) * pic.width;
            for (int x = 0; x < pic.width * factor_; ++x)
                for (int k = 0; k < 3; ++k)
                    out[3 * (x / factor_) + k] += row[3 * std::size_t(x) + k] * norm;
        }
        return pic;
    }

private:
    int factor_ = 1, width_ = 0, height_ = 0;
    std::vector<std::uint8_t> bits_;
};

bool Read(const std::string& file, int factor, Picture& out) {
    ShrinkSink sink(factor);
    const Platform::ImageFileStatus status = Platform::DecodeRgb24(file, sink);
    if (status != Platform::ImageFileStatus::Ok) {
        std::fprintf(stderr, "look_measure: cannot read %s\n", file.c_str());
        return false;
    }
    out = sink.Shrunk();
    return true;
}

bool IsWhite(const float* p, int level) {
    return p[0] >= level && p[1] >= level && p[2] >= level;
}

// Empty canvas: white joined to the border through white.
std::vector<char> CanvasByWhite(const Picture& p) {
    return EmptyCanvas::Find(p.width, p.height, [&](int x, int y) { return IsWhite(p.At(x, y), 255); });
}

struct Step {
    double size = 0.0;
    int x = 0, y = 0, length = 0;
    bool vertical = true;
};

// The largest straight step along columns (vertical) or rows.
Step LargestStep(const Picture& p, const std::vector<char>& canvas, bool vertical) {
    const int along = vertical ? p.height : p.width;   // places along a line
    const int across = vertical ? p.width : p.height;  // lines
    auto pixel = [&](int line, int at, int offset) {
        return vertical ? p.At(line + offset, at) : p.At(at, line + offset);
    };
    auto covered = [&](int line, int at, int offset) {
        const int x = vertical ? line + offset : at, y = vertical ? at : line + offset;
        return !canvas[std::size_t(y) * p.width + x];
    };
    Step best;
    best.vertical = vertical;
    std::vector<double> steps;
    for (int line = kSide; line + kSide < across; ++line) {
        steps.clear();
        int start = 0;
        auto close = [&](int end) {
            if (int(steps.size()) >= kRun) {
                std::vector<double> sorted(steps);
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                const double median = sorted[sorted.size() / 2];
                if (std::abs(median) > std::abs(best.size)) {
                    best.size = median;
                    best.x = vertical ? line : start;
                    best.y = vertical ? start : line;
                    best.length = end - start;
                }
            }
            steps.clear();
        };
        for (int at = 0; at < along; ++at) {
            double mean[2][3] = {};
            bool even = true;
            for (int s = 0; s < 2 && even; ++s) {
                const int from = s == 0 ? -kSide : 1, to = s == 0 ? -1 : kSide;
                float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
                for (int o = from; o <= to && even; ++o) {
                    if (!covered(line, at, o)) {
                        even = false;
                        break;
                    }
                    const float* q = pixel(line, at, o);
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], q[k]);
                        hi[k] = std::max(hi[k], q[k]);
                        mean[s][k] += q[k] / kSide;
                    }
                }
                for (int k = 0; k < 3 && even; ++k)
                    even = hi[k] - lo[k] <= 2 * kEven;
            }
            if (even) {
                const double sumA = mean[0][0] + mean[0][1] + mean[0][2] + 1.0;
                const double sumB = mean[1][0] + mean[1][1] + mean[1][2] + 1.0;
                for (int k = 0; k < 3 && even; ++k)
                    even = std::abs(mean[0][k] / sumA - mean[1][k] / sumB) < kSameColour;
            }
            if (!even) {
                close(at);
                start = at + 1;
                continue;
            }
            steps.push_back(
                (mean[1][0] + 2 * mean[1][1] + mean[1][2] - mean[0][0] - 2 * mean[0][1] - mean[0][2]) / 4.0);
        }
        close(along);
    }
    return best;
}

// The share of white pixels over all photos in a folder, each counted alike.
bool PhotosWhiteShare(const std::string& folder, double& share) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    double sum = 0.0;
    int count = 0;
    for (const std::string& f : files) {
        Picture p;
        if (!Read(f, 1, p))
            continue;
        std::size_t white = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                white += IsWhite(p.At(x, y), kWhite);
        sum += double(white) / (double(p.width) * p.height);
        ++count;
    }
    if (count == 0)
        return false;
    share = sum / count;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    PlaneMemory::TuneHeap();
    int factor = 1;
    std::string photos, picture;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--factor" && hasValue) {
            factor = std::atoi(argv[++i]);
        } else if (a == "--photos" && hasValue) {
            photos = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (picture.empty() && !a.empty() && a[0] != '-') {
            picture = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (picture.empty() || factor < 1 || factor > 100) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Picture p;
    if (!Read(picture, factor, p))
        return 3;
    const std::vector<char> canvas = CanvasByWhite(p);
    std::size_t covered = 0, white = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (!canvas[std::size_t(y) * p.width + x]) {
                ++covered;
                white += IsWhite(p.At(x, y), kWhite);
            }
    const Step v = LargestStep(p, canvas, true), h = LargestStep(p, canvas, false);
    const Step& s = std::abs(v.size) >= std::abs(h.size) ? v : h;
    std::printf("%s: size %dx%d covered %.1f%% clipped %.1f%%", picture.c_str(), p.width * factor,
                p.height * factor, 100.0 * covered / (double(p.width) * p.height),
                covered ? 100.0 * white / covered : 0.0);
    double share = 0.0;
    if (!photos.empty() && PhotosWhiteShare(photos, share))
        std::printf(" photos %.1f%%", 100.0 * share);
    std::printf(" step %.1f at %d,%d len %d %s\n", std::abs(s.size), s.x * factor, s.y * factor,
                s.length * factor, s.vertical ? "vertical" : "horizontal");
    return 0;
}
