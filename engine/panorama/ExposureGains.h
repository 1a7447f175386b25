#pragma once
// One exposure gain per photo from the ratios of the levels two photos show
// at the same places. Photos a camera exposed on its own differ by a factor
// (up to 2 and more from one shot to the next); a factor, not a difference,
// and taken where both show a level: a burnt sky holds none, and a dark
// pixel's ratio is mostly noise. The median of a pair's ratios passes over
// what the two show differently (a near branch before the sky, a thing one
// photo shows beside the other).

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
void Table(double gain, std::uint8_t table[256]);

// What two overlapping photos' levels say: photo b shows e^logRatio times
// what photo a shows, from `weight` places.
struct PairRatio {
    int a = 0, b = 0;
    double logRatio = 0.0;
    double weight = 0.0;
};
// Per photo of n the gain that evens out the pairs in least squares, with
// the anchor's exposure (its gain 1), or without an anchor (-1) their
// typical one (the gains' geometric mean 1). Photos in no pair keep 1;
// gains stay within the reach.
std::vector<double> Solve(int n, const std::vector<PairRatio>& pairs, int anchor);

}  // namespace ExposureGains
