#pragma once
// One exposure gain per photo from the ratios of the levels two photos show
// at the same places. Photos a camera exposed on its own differ by a factor
// (up to 2 and more from one shot to the next); a factor, not a difference,
// and taken where both show a level: a burnt sky holds none, and a dark
// pixel's ratio is mostly noise. The median of a pair's ratios passes over
// what the two show differently (a near branch before the sky, a thing one
// photo shows beside the other).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ExposureGains {

// Ratios are counted within a factor of e^kReach (4) either way, in kBins
// bins of their logarithm.
constexpr int kBins = 1024;
constexpr double kReach = 1.3862943611198906;
// A byte from this level on may be burnt: the pixel holds no level.
constexpr int kBurnt = 250;
// Below this level (B + 2G + R; a grey of 16) a ratio is mostly noise.
constexpr int kDarkest = 64;
// Fewer places than this say nothing of a pair.
constexpr std::uint32_t kLeastCounted = 100;

// Whether three bytes show a level: none burnt. (Darkness is Bin's.)
inline bool Unburnt(const std::uint8_t* p) {
    return p[0] < kBurnt && p[1] < kBurnt && p[2] < kBurnt;
}
inline int Level(const std::uint8_t* p) {
    return p[0] + 2 * p[1] + p[2];
}
// The bin of log(b / a) for two levels, or -1 when it is not counted: too
// dark, or beyond the reach.
int Bin(int a, int b);
// The median of a histogram of bins (the centre of the bin the running sum
// passes half in), false with fewer than kLeastCounted counted.
bool MedianLog(const std::uint32_t hist[kBins], std::uint32_t counted, double& logRatio);

// The byte table of a gain. A camera crowds its brightest levels below
// white, and a burnt pixel holds only a floor: lowered by the factor of the
// middle levels, a sky one photo shows at 230 came out far darker than the
// same sky in another, and a burnt one as a flat grey. So a gain below 1
// holds up to kKnee and from there rises straight to white.
constexpr int kKnee = 192;
// With holdLifted, a gain above 1 lifts up to kHeld, and from there what
// the photo holds below kBurnt stays below it: lifted straight, a bright
// thing a darker frame holds (an ice floe the seam leaves whole in that
// frame) went flat white. Burnt levels stay as they are.
constexpr int kHeld = 240;
void Table(double gain, std::uint8_t table[256], bool holdLifted = false);

// What two overlapping photos' levels say: photo b shows e^logRatio times
// what photo a shows, from `weight` places.
struct PairRatio {
    int a = 0, b = 0;
    double logRatio = 0.0;
    double weight = 0.0;
};

// What a photo itself brings to the solve.
struct PhotoSay {
    // Its share of the view (any unit, alike for all photos): a photo that
    // shows more of the panorama keeps more of its own exposure.
    double share = 1.0;
    // The largest gain it may be drawn with (Headroom).
    double limit = std::exp(kReach);
};

// A photo's pull towards its own exposure, against its pairs, per unit of
// share: the photos' exposures are evened out where they meet, where a seam
// or a block would show them, while across many photos the panorama may
// drift from one exposure to another as the camera's did (a sweep from a
// shaded tree to a bright sky): one exposure for all of them lifted the sky
// photos' clouds to white or sank the shade.
constexpr double kOwnExposure = 0.02;

// Of a photo's pixels, this share may be lifted to white that was not.
constexpr double kLiftedToWhite = 0.003;
// A lift this small is always allowed: it burns no more than the top sliver
// of what a frame holds, where a photo held lower shows as a block.
constexpr double kFreeLift = 1.1;
// The largest gain a photo may be drawn with from the histogram of its
// pixels' brightest channels: a camera darkens a frame to hold its
// highlights, and lifted past them the frame throws away what only it
// holds. At least kFreeLift.
double Headroom(const std::uint32_t brightest[256]);
// The same of a photo's 24-bit rows, about `samples` of its pixels read.
double PhotoHeadroom(const std::uint8_t* bits, int width, int height, std::ptrdiff_t stride, double samples);

// Per photo of n the gain that evens out the pairs in least squares, each
// photo pulled towards its own exposure by its share (kOwnExposure) and
// never lifted past its limit; the panorama at the exposure most of the
// view was taken with, where no limit keeps it lower. Photos in no pair
// keep 1; gains stay within the reach.
std::vector<double> Solve(int n, const std::vector<PairRatio>& pairs, const std::vector<PhotoSay>& photos);

}  // namespace ExposureGains
