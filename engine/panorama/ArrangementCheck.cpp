// The check of a planar arrangement against its pairs' matched points, and
// the joint least-squares solve of the placements.

#include "ArrangementCheck.h"
#include "Matrix3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

using match_graph::CEdge;
using match_graph::CGraph;

namespace arrangement_check {

namespace {

using Matrix3::Identity;
using Matrix3::Inverse;
using Matrix3::Multiply;

struct Point {
    double x, y;
};

Point Map(const Matrix& m, const Point& p) {
    return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

// The keypoints of the edge's matches, in its first and second photo; false
// when the edge has none that can be read.
bool MatchedPoints(const Input& input, const CEdge& e, std::vector<Point>& first,
                   std::vector<Point>& second) {
    first.clear();
    second.clear();
    const auto setOf = [&](int photo) -> const CKeypointSet* {
        return photo >= 0 && photo < static_cast<int>(input.keypoints.size()) ? input.keypoints[photo]
                                                                              : nullptr;
    };
    const CKeypointSet* a = setOf(e.firstImage);
    const CKeypointSet* b = setOf(e.secondImage);
    if (!a || !b)
        return false;
    const std::size_t n = std::min(e.inliers1.size(), e.inliers2.size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t i = e.inliers1[k], j = e.inliers2[k];
        if (i < 0 || j < 0 || i >= static_cast<std::int32_t>(a->keypoints.size()) ||
            j >= static_cast<std::int32_t>(b->keypoints.size()) || !a->keypoints[i] || !b->keypoints[j])
            continue;
        first.push_back({a->keypoints[i]->x, a->keypoints[i]->y});
        second.push_back({b->keypoints[j]->x, b->keypoints[j]->y});
    }
    return !first.empty();
}

double Diagonal(const Input& input, int photo) {
    if (photo < 0 || photo >= static_cast<int>(input.sizes.size()))
        return 0.0;
    const OrvexBase::Size& s = input.sizes[photo];
    return std::hypot(static_cast<double>(s.cx), static_cast<double>(s.cy));
}

bool IsPlaced(const Placement& placement, int photo) {
    return photo >= 0 && photo < static_cast<int>(placement.placed.size()) && placement.placed[photo] &&
           photo < static_cast<int>(placement.toPanorama.size());
}

// The median of some values (not empty); reorders them.
template <typename T>
double Median(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? double(values[half]) : 0.5 * (double(values[half - 1]) + double(values[half]));
}

// In which photo's pixels a pair's distances are measured.
enum class In { Both, First, Second };

// The median distance of a pair's matched points at two photos' placements:
// per point the mean of its distance in either photo (see Measure), or its
// distance in one of them.
double MedianDistance(const Matrix& ga, const Matrix& gb, const std::vector<Point>& first,
                      const std::vector<Point>& second, std::vector<double>& distances, In in = In::Both) {
    const Matrix aToB = Multiply(Inverse(gb), ga);
    const Matrix bToA = Multiply(Inverse(ga), gb);
    distances.resize(first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        const Point inB = Map(aToB, first[k]), inA = Map(bToA, second[k]);
        const double bx = inB.x - second[k].x, by = inB.y - second[k].y;
        const double ax = inA.x - first[k].x, ay = inA.y - first[k].y;
        const double da = std::sqrt(ax * ax + ay * ay), db = std::sqrt(bx * bx + by * by);
        const double d = in == In::First ? da : in == In::Second ? db : 0.5 * (da + db);
        // A point mapped to nowhere counts as infinitely far.
        distances[k] = std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
    }
    const std::size_t n = distances.size(), middle = n / 2;
    std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(middle), distances.end());
    const double upper = distances[middle];
    if (n % 2)
        return upper;
    const double lower = *std::max_element(distances.begin(), distances.begin() + std::ptrdiff_t(middle));
    return 0.5 * (lower + upper);
}

// The longer side of the box the placed photos cover, in panorama pixels;
// infinite when it cannot be measured.
double StripLength(const Input& input, const Placement& placement) {
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (std::size_t i = 0; i < input.sizes.size(); ++i) {
        if (!IsPlaced(placement, static_cast<int>(i)))
            continue;
        const double w = input.sizes[i].cx, h = input.sizes[i].cy;
        for (const Point& corner : {Point{0, 0}, Point{w, 0}, Point{0, h}, Point{w, h}}) {
            const Point p = Map(placement.toPanorama[i], corner);
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    }
    const double length = std::max(maxX - minX, maxY - minY);
    return std::isfinite(length) && length > 0 ? length : std::numeric_limits<double>::infinity();
}

// The photos joined to the reference by kept pairs, flagged per photo.
std::vector<char> GroupOf(const CGraph& graph, int reference, const std::vector<char>& kept,
                          std::size_t photos) {
    std::vector<char> in(photos, 0);
    if (reference < 0 || reference >= static_cast<int>(photos))
        return in;
    in[reference] = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t k = 0; k < graph.Edges().size(); ++k) {
            const CEdge* e = graph.Edges()[k];
            if (!kept[k] || e->firstImage < 0 || e->secondImage < 0 || e->firstImage >= int(photos) ||
                e->secondImage >= int(photos) || in[e->firstImage] == in[e->secondImage])
                continue;
            in[e->firstImage] = in[e->secondImage] = 1;
            grew = true;
        }
    }
    return in;
}

// Passes of the robust solve of one round at most, and the largest change
// of a pair's weight that counts as settled.
constexpr int kRobustPasses = 12;
constexpr double kSettled = 0.01;
// Matched points of a pair the solve's rounds measure at most.
constexpr std::size_t kMeasured = 64;
// The smallest fit residual a pair's weight counts, in photo pixels: matched
// keypoints are placed to about a pixel, so a closer fit is chance.
constexpr double kResidualFloor = 1.0;
// How many times as finely as the other a photo of a pair samples the
// scene at least for the solve to measure the pair in the coarser photo's
// pixels (the compositing counts such a photo as much finer too).
constexpr double kUnlikeDetail = 1.75;
// How many times more inliers a photo's pair with a contested photo must
// carry than the pairs around it, for the contest to carry over to it (see
// Contested): photos of one zoomed series share several times more matches
// with each other than with the wide photos around them.
constexpr double kCarriedTie = 3.0;
// How many times as loosely as the pairs of its other place (their median
// fit residual) the pairs that gave a contested photo its place must fit,
// for that place to count as one on a near thing (see Contested): leaves at
// several depths fit one transform about twice as loosely as the far scene.
constexpr double kLooserFit = 1.5;

// How far a photo's scale in a solution may lie from the scale most of its
// pairs give it, as the logarithm of their ratio (a fifth): see
// MinorityPairs. A scale-only fit through a lens warp is off by a few
// hundredths; a pair on a near thing by a quarter or more.
const double kScaleMajority = std::log(1.2);

double Limit(const Input& input, const CEdge& e) {
    return kAgreement * 0.5 * (Diagonal(input, e.firstImage) + Diagonal(input, e.secondImage));
}

// The linear part of a map, row-major 2 x 2.
using Linear = std::array<double, 4>;

double ScaleOf(const Linear& l) {
    return std::sqrt(std::abs(l[0] * l[3] - l[1] * l[2]));
}

// What the joint solve reads of one pair: the linear part of its transform
// (first photo's pixels to the second's), its number of matched points and
// their sums in either photo, and its weight.
//
// The weight is the inverse square of the pair's fit residual. Matches on
// the far scene agree closely with one transform; matches on something close
// by that the photographer stepped past (a tree crown, whose leaves lie at
// several depths) agree loosely, and such a pair's transform places its
// photos wrongly for the far scene. The number of matches is left out: a
// close, finely textured thing gives many, and a hazy far scene few.
//
// The solve's rounds measure how far a pair disagrees as the check does
// (see Measure), but a pair of a zoomed photo and a wide one (one samples
// the scene kUnlikeDetail times as finely or more) in the wide photo's
// pixels, against kAgreement of its diagonal. Such a pair places its photos
// no closer than the wide photo's pixels allow, and that photo's own errors
// are in its pixels: its lens warp, which moves its edges a few of its
// pixels against the model, counts several times over in the zoomed
// photo's pixels, and the mean of both would drop pairs that agree as well
// as the wide photo can.
struct EdgeData {
    Linear linear{};
    double weight = 1.0;
    In measuredIn = In::Both;
    double limit = 0.0;
    double count = 0.0;
    Point sumFirst{0, 0}, sumSecond{0, 0};
    std::vector<Point> first, second;

    bool Read(const Input& input, const CEdge& e) {
        linear = {e.transform[0], e.transform[1], e.transform[3], e.transform[4]};
        const double scale = ScaleOf(linear);
        if (!(scale > 0) || !std::isfinite(scale) || !MatchedPoints(input, e, first, second))
            return false;
        const double residual =
            std::isfinite(e.residual) ? std::max(e.residual, kResidualFloor) : kResidualFloor;
        weight = 1.0 / (residual * residual);
        // The transform's scale is the second photo's pixels per pixel of
        // the first: the second is the coarser below 1.
        measuredIn = scale * kUnlikeDetail <= 1.0 ? In::Second
                     : scale >= kUnlikeDetail     ? In::First
                                                  : In::Both;
        limit = measuredIn == In::Both    ? Limit(input, e)
                : measuredIn == In::First ? kAgreement * Diagonal(input, e.firstImage)
                                          : kAgreement * Diagonal(input, e.secondImage);
        count = static_cast<double>(first.size());
        for (std::size_t k = 0; k < first.size(); ++k) {
            sumFirst.x += first[k].x, sumFirst.y += first[k].y;
            sumSecond.x += second[k].x, sumSecond.y += second[k].y;
        }
        // The solve's rounds measure the pair on at most kMeasured of its
        // points, evenly spread over its list (a median needs no more).
        if (first.size() > kMeasured) {
            std::vector<Point> a, b;
            for (std::size_t j = 0; j < kMeasured; ++j) {
                const std::size_t k = j * first.size() / kMeasured;
                a.push_back(first[k]);
                b.push_back(second[k]);
            }
            first.swap(a);
            second.swap(b);
        }
        return true;
    }
};

// The normal equations of a least-squares problem over the photos of a
// group, `per` unknowns to a photo, the reference's held; a photo's block
// starts at column[photo] (-1: held).
class NormalEquations {
public:
    NormalEquations(const std::vector<int>& column, int unknowns, int per)
        : column_(column), per_(per), n_(unknowns * per), a_(std::size_t(n_) * n_, 0.0) {}

    // Adds w |ua - B ub - c|^2 for the photos' unknown vectors ua, ub (B is
    // per x per, row-major; null for the identity); `held` gives a held
    // photo's vector. Several right-hand sides of one system each add their
    // c to their own rhs, the matrix only once (withMatrix).
    void AddPair(int pa, int pb, double w, const double* bm, const double* c, const double* held,
                 std::vector<double>& rhs, bool withMatrix = true) {
        const int ca = column_[pa] < 0 ? -1 : column_[pa] * per_;
        const int cb = column_[pb] < 0 ? -1 : column_[pb] * per_;
        auto bAt = [&](int i, int j) { return bm ? bm[i * per_ + j] : (i == j ? 1.0 : 0.0); };
        // residual r = ua - B ub - c; d r / d ua = I, d r / d ub = -B.
        double fixed[6] = {};  // the residual's held part: -c, + ua if held, - B ub if held
        for (int i = 0; i < per_; ++i) {
            fixed[i] = -(c ? c[i] : 0.0);
            if (ca < 0)
                fixed[i] += held[i];
            if (cb < 0)
                for (int j = 0; j < per_; ++j)
                    fixed[i] -= bAt(i, j) * held[j];
        }
        auto add = [&](int row, int col, double v) {
            if (withMatrix)
                a_[std::size_t(row) * n_ + col] += v;
        };
        for (int i = 0; i < per_; ++i) {
            // Row i of the residual: ua[i] - sum_j B(i,j) ub[j] + fixed[i].
            for (int u = 0; u < per_; ++u) {
                const double da = (u == i) ? 1.0 : 0.0;
                const double db = -bAt(i, u);
                if (ca >= 0 && da != 0.0) {
                    rhs[std::size_t(ca + u)] -= w * da * fixed[i];
                    for (int v = 0; v < per_; ++v) {
                        if (v == i)
                            add(ca + u, ca + v, w * da);
                        if (cb >= 0)
                            add(ca + u, cb + v, w * da * -bAt(i, v));
                    }
                }
                if (cb >= 0 && db != 0.0) {
                    rhs[std::size_t(cb + u)] -= w * db * fixed[i];
                    for (int v = 0; v < per_; ++v) {
                        if (ca >= 0 && v == i)
                            add(cb + u, ca + v, w * db);
                        if (bAt(i, v) != 0.0)
                            add(cb + u, cb + v, w * db * -bAt(i, v));
                    }
                }
            }
        }
    }

    // Solves for one or more right-hand sides, each overwritten by its
    // solution; false when the system is singular.
    bool Solve(std::vector<std::vector<double>*> rhs) {
        if (n_ == 0)
            return true;
        if (!Factor())
            return false;
        for (std::vector<double>* b : rhs)
            Substitute(*b);
        for (const std::vector<double>* b : rhs)
            for (double v : *b)
                if (!std::isfinite(v))
                    return false;
        return true;
    }
    std::vector<double> Rhs() const { return std::vector<double>(std::size_t(n_), 0.0); }

private:
    bool Factor() {
        double largest = 0.0;
        for (int i = 0; i < n_; ++i)
            largest = std::max(largest, std::abs(a_[std::size_t(i) * n_ + i]));
        const double floor = largest * 1e-12;
        for (int j = 0; j < n_; ++j) {
            double d = a_[std::size_t(j) * n_ + j];
            for (int k = 0; k < j; ++k)
                d -= a_[std::size_t(j) * n_ + k] * a_[std::size_t(j) * n_ + k];
            if (!(d > floor))
                return false;
            d = std::sqrt(d);
            a_[std::size_t(j) * n_ + j] = d;
            for (int i = j + 1; i < n_; ++i) {
                double s = a_[std::size_t(i) * n_ + j];
                for (int k = 0; k < j; ++k)
                    s -= a_[std::size_t(i) * n_ + k] * a_[std::size_t(j) * n_ + k];
                a_[std::size_t(i) * n_ + j] = s / d;
            }
        }
        return true;
    }
    void Substitute(std::vector<double>& b) const {
        for (int i = 0; i < n_; ++i) {
            double s = b[i];
            for (int k = 0; k < i; ++k)
                s -= a_[std::size_t(i) * n_ + k] * b[k];
            b[i] = s / a_[std::size_t(i) * n_ + i];
        }
        for (int i = n_ - 1; i >= 0; --i) {
            double s = b[i];
            for (int k = i + 1; k < n_; ++k)
                s -= a_[std::size_t(k) * n_ + i] * b[k];
            b[i] = s / a_[std::size_t(i) * n_ + i];
        }
    }

    const std::vector<int>& column_;
    int per_;
    int n_;
    std::vector<double> a_;
};

// The joint solution of the group's placements from the pairs in use, in two
// linear steps. First the linear parts: each pair's transform fixes the
// ratio of its photos' scales and the difference of their turns, and the
// logarithms of the scales and the turns are solved so (an affine model's
// remaining shape as a further linear system). Then, those held, the
// translations from every matched point, each weighted so that its distance
// counts in photo pixels. Solving the scales apart keeps the solution from
// the shrinking that a least-squares fit of panorama distances prefers (the
// photos drawn smaller, all distances between them shrink with them).
bool SolvePlacement(const CGraph& graph, const std::vector<EdgeData>& data, const std::vector<double>& trust,
                    const std::vector<char>& use, const std::vector<char>& group, int reference,
                    int motionModel, Placement& out) {
    const auto& edges = graph.Edges();
    const std::size_t photos = group.size();
    std::vector<int> column(photos, -1);
    int unknowns = 0;
    for (std::size_t i = 0; i < photos; ++i)
        if (group[i] && static_cast<int>(i) != reference)
            column[i] = unknowns++;
    auto inUse = [&](std::size_t k) { return use[k] && group[edges[k]->firstImage]; };

    // Scales and turns: log s_a - log s_b = log s_ab, t_a - t_b = t_ab.
    std::vector<double> logScale(photos, 0.0), turn(photos, 0.0);
    {
        NormalEquations normal(column, unknowns, 1);
        std::vector<double> bs = normal.Rhs(), bt = normal.Rhs();
        const double zero = 0.0;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!inUse(k))
                continue;
            const Linear& l = data[k].linear;
            const double s = std::log(ScaleOf(l));
            const double t = motionModel == 1 ? std::atan2(l[2] - l[1], l[0] + l[3]) : 0.0;
            const double one = 1.0;
            const double w = trust[k];
            normal.AddPair(edges[k]->firstImage, edges[k]->secondImage, w, &one, &s, &zero, bs);
            normal.AddPair(edges[k]->firstImage, edges[k]->secondImage, w, &one, &t, &zero, bt, false);
        }
        if (!normal.Solve({&bs, &bt}))
            return false;
        for (std::size_t i = 0; i < photos; ++i)
            if (column[i] >= 0)
                logScale[i] = bs[std::size_t(column[i])], turn[i] = bt[std::size_t(column[i])];
    }
    std::vector<Linear> linear(photos, Linear{1, 0, 0, 1});
    for (std::size_t i = 0; i < photos; ++i) {
        const double s = std::exp(logScale[i]);
        linear[i] = {s * std::cos(turn[i]), -s * std::sin(turn[i]), s * std::sin(turn[i]),
                     s * std::cos(turn[i])};
    }
    if (motionModel == 0) {
        // The shape of unit scale: N_a = N_b A, A the pair's linear part at
        // unit scale, row by row of N (u_a = A^T u_b for the row vectors).
        NormalEquations normal(column, unknowns, 2);
        std::vector<double> rows[2] = {normal.Rhs(), normal.Rhs()};
        const double held[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!inUse(k))
                continue;
            const Linear& l = data[k].linear;
            const double s = ScaleOf(l);
            const double bt[4] = {l[0] / s, l[2] / s, l[1] / s, l[3] / s};  // A^T
            for (int r = 0; r < 2; ++r)
                normal.AddPair(edges[k]->firstImage, edges[k]->secondImage, trust[k], bt, nullptr, held[r],
                               rows[r], r == 0);
        }
        if (!normal.Solve({&rows[0], &rows[1]}))
            return false;
        for (std::size_t i = 0; i < photos; ++i) {
            if (column[i] < 0)
                continue;
            const std::size_t c = std::size_t(column[i]) * 2;  // two unknowns a photo
            Linear n = {rows[0][c], rows[0][c + 1], rows[1][c], rows[1][c + 1]};
            const double ns = ScaleOf(n);
            if (!(ns > 0) || !std::isfinite(ns))
                return false;
            const double s = std::exp(logScale[i]) / ns;
            linear[i] = {n[0] * s, n[1] * s, n[2] * s, n[3] * s};
        }
    }

    // Translations, the linear parts held: the mean of L_a p - L_b q + t_a -
    // t_b over a pair's points is to vanish, each point weighted by
    // 2 / (s_a^2 + s_b^2).
    std::vector<Point> shift(photos, Point{0, 0});
    {
        NormalEquations normal(column, unknowns, 1);
        std::vector<double> bx = normal.Rhs(), by = normal.Rhs();
        const double zero = 0.0, one = 1.0;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!inUse(k))
                continue;
            const int a = edges[k]->firstImage, b = edges[k]->secondImage;
            const Linear& la = linear[a];
            const Linear& lb = linear[b];
            const double sa = ScaleOf(la), sb = ScaleOf(lb);
            const double w = trust[k] * 2.0 / (sa * sa + sb * sb);
            const Point& p = data[k].sumFirst;
            const Point& q = data[k].sumSecond;
            const double cx = -((la[0] * p.x + la[1] * p.y) - (lb[0] * q.x + lb[1] * q.y)) / data[k].count;
            const double cy = -((la[2] * p.x + la[3] * p.y) - (lb[2] * q.x + lb[3] * q.y)) / data[k].count;
            normal.AddPair(a, b, w, &one, &cx, &zero, bx);
            normal.AddPair(a, b, w, &one, &cy, &zero, by, false);
        }
        if (!normal.Solve({&bx, &by}))
            return false;
        for (std::size_t i = 0; i < photos; ++i)
            if (column[i] >= 0)
                shift[i] = {bx[std::size_t(column[i])], by[std::size_t(column[i])]};
    }

    out.toPanorama.assign(photos, Identity());
    out.placed.assign(photos, 0);
    for (std::size_t i = 0; i < photos; ++i) {
        if (!group[i])
            continue;
        out.placed[i] = 1;
        if (column[i] >= 0)
            out.toPanorama[i] = {
                linear[i][0], linear[i][1], shift[i].x, linear[i][2], linear[i][3], shift[i].y, 0, 0, 1};
    }
    return true;
}

// The pairs that hold a photo at a scale most of its pairs disagree with.
// A pair whose matches lie on a near thing (a tree crown seen from two
// spots) carries a scale the far scene does not share; its matches cover a
// small part of the photos, so a solution meets it at that wrong scale with
// hardly a pixel of disagreement, and where the photo's other pairs fit
// loosely (a wide lens's warp against a scale-only fit) the one tight pair
// can win: the photo is drawn a quarter too small, its neighbours follow
// and the pairs that show the far scene are the ones dropped. Each pair,
// read with its other photo at its solved place, gives the photo a scale;
// the median of those (three pairs at least) is the far scene's. A photo,
// the reference aside, that the solution places more than kScaleMajority
// from that median is placed by a minority: the pairs in use that give the
// solved scale and not the median's are that minority.
std::vector<std::size_t> MinorityPairs(const CGraph& graph, const std::vector<EdgeData>& data,
                                       const std::vector<char>& candidate, const std::vector<char>& use,
                                       const std::vector<char>& group, int reference,
                                       const Placement& solved) {
    const auto& edges = graph.Edges();
    const std::size_t photos = group.size();
    std::vector<double> own(photos, 0.0);
    for (std::size_t i = 0; i < photos; ++i)
        if (group[i]) {
            const Matrix& m = solved.toPanorama[i];
            own[i] = std::log(ScaleOf({m[0], m[1], m[3], m[4]}));
        }
    // Per photo, the logarithm of the scale each of its pairs gives it.
    std::vector<std::vector<std::pair<double, std::size_t>>> given(photos);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const int a = edges[k]->firstImage, b = edges[k]->secondImage;
        if (!candidate[k] || !group[a] || !group[b])
            continue;
        // The pair maps a's pixels into b's: a's scale is b's times the pair's.
        const double s = std::log(ScaleOf(data[k].linear));
        given[std::size_t(a)].push_back({own[b] + s, k});
        given[std::size_t(b)].push_back({own[a] - s, k});
    }
    std::vector<std::size_t> minority;
    for (std::size_t i = 0; i < photos; ++i) {
        if (static_cast<int>(i) == reference || given[i].size() < 3)
            continue;
        std::vector<double> scales;
        for (const auto& g : given[i])
            scales.push_back(g.first);
        const double most = Median(scales);
        if (!(std::abs(own[i] - most) > kScaleMajority))
            continue;
        for (const auto& [scale, k] : given[i])
            if (use[k] && std::abs(scale - own[i]) <= kScaleMajority &&
                std::abs(scale - most) > kScaleMajority)
                minority.push_back(k);
    }
    return minority;
}

}  // namespace

Placement FromStar(const CGraph& star, std::size_t photoCount) {
    Placement p;
    p.toPanorama.assign(photoCount, Identity());
    p.placed.assign(photoCount, 0);
    if (star.Nodes().empty())
        return p;
    const int reference = star.Nodes().front()->imageIndex;
    if (reference >= 0 && reference < static_cast<int>(photoCount))
        p.placed[reference] = 1;
    for (const CEdge* e : star.Edges()) {
        const int o = e->secondImage;
        if (e->firstImage != reference || o < 0 || o >= static_cast<int>(photoCount) || o == reference)
            continue;
        Matrix t;
        std::copy(e->transform, e->transform + 9, t.begin());
        p.toPanorama[o] = Inverse(t);
        p.placed[o] = 1;
    }
    return p;
}

std::vector<EdgeMeasure> Measure(const Input& input, const Placement& placement) {
    std::vector<EdgeMeasure> out;
    if (!input.matches)
        return out;
    std::vector<Point> first, second;
    std::vector<double> distances;
    const auto& edges = input.matches->Edges();
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const CEdge& e = *edges[k];
        if (!IsPlaced(placement, e.firstImage) || !IsPlaced(placement, e.secondImage) ||
            !MatchedPoints(input, e, first, second))
            continue;
        EdgeMeasure m;
        m.edge = k;
        m.error = MedianDistance(placement.toPanorama[e.firstImage], placement.toPanorama[e.secondImage],
                                 first, second, distances);
        m.limit = Limit(input, *edges[k]);
        out.push_back(m);
    }
    return out;
}

bool AllAgree(const std::vector<EdgeMeasure>& measures) {
    return std::all_of(measures.begin(), measures.end(), [](const EdgeMeasure& m) { return m.Agrees(); });
}

std::vector<char> AcrossRingCut(const Input& input, const Placement& placement,
                                const std::vector<EdgeMeasure>& measures, int duplicate, int farEnd) {
    std::vector<char> across(measures.size(), 0);
    if (!input.matches)
        return across;
    const double halfStrip = 0.5 * StripLength(input, placement);
    const bool closed = duplicate != farEnd && IsPlaced(placement, duplicate) && IsPlaced(placement, farEnd);
    const Matrix turn = closed ? Multiply(placement.toPanorama[std::size_t(duplicate)],
                                          Inverse(placement.toPanorama[std::size_t(farEnd)]))
                               : Identity();
    std::vector<Point> first, second;
    std::vector<double> distances;
    for (std::size_t k = 0; k < measures.size(); ++k) {
        const EdgeMeasure& m = measures[k];
        if (m.Agrees() || m.edge >= input.matches->Edges().size())
            continue;
        if (!closed) {
            // Without the far end's copy: a matched pair's photos overlap, so
            // a pair the strip puts more than half its length off joins the
            // strip's two ends. A closed ring tells it exactly below, and a
            // photo put half a turn wrong is no such pair.
            across[k] = std::isfinite(m.error) && m.error > halfStrip;
            continue;
        }
        const CEdge& e = *input.matches->Edges()[m.edge];
        if (!MatchedPoints(input, e, first, second))
            continue;
        const Matrix& ga = placement.toPanorama[std::size_t(e.firstImage)];
        const Matrix& gb = placement.toPanorama[std::size_t(e.secondImage)];
        // Either photo may lie at the far end's side of the cut.
        across[k] = MedianDistance(Multiply(turn, ga), gb, first, second, distances) <= m.limit ||
                    MedianDistance(ga, Multiply(turn, gb), first, second, distances) <= m.limit;
    }
    return across;
}

std::vector<int> Misplaced(const Input& input, const std::vector<EdgeMeasure>& measures,
                           const std::vector<char>& skip, int reference) {
    std::vector<int> out;
    if (!input.matches)
        return out;
    const std::size_t photos = input.sizes.size();
    std::vector<int> agree(photos, 0), disagree(photos, 0);
    for (std::size_t k = 0; k < measures.size(); ++k) {
        if (k < skip.size() && skip[k])
            continue;
        const EdgeMeasure& m = measures[k];
        if (m.edge >= input.matches->Edges().size())
            continue;
        const CEdge& e = *input.matches->Edges()[m.edge];
        for (const int photo : {e.firstImage, e.secondImage})
            if (photo >= 0 && photo < static_cast<int>(photos))
                ++(m.Agrees() ? agree : disagree)[std::size_t(photo)];
    }
    for (std::size_t i = 0; i < photos; ++i)
        if (static_cast<int>(i) != reference && disagree[i] > 0 && agree[i] <= 1)
            out.push_back(static_cast<int>(i));
    return out;
}

bool Solve(const Input& input, int reference, Placement& placement, std::vector<char>& kept,
           const std::vector<char>& without, const std::vector<char>& setAside) {
    if (!input.matches)
        return false;
    const CGraph& graph = *input.matches;
    const std::size_t photos = input.sizes.size();
    if (reference < 0 || reference >= static_cast<int>(photos) || input.keypoints.size() != photos)
        return false;

    // Every pair with matched points to read is a candidate; its sums of
    // points serve the translations' solve.
    const auto& edges = graph.Edges();
    std::vector<EdgeData> data(edges.size());
    std::vector<char> use(edges.size(), 0);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const CEdge* e = edges[k];
        if (e->firstImage < 0 || e->secondImage < 0 || e->firstImage >= int(photos) ||
            e->secondImage >= int(photos) || e->firstImage == e->secondImage)
            continue;
        if (std::size_t(e->firstImage) < without.size() && without[std::size_t(e->firstImage)])
            continue;
        if (std::size_t(e->secondImage) < without.size() && without[std::size_t(e->secondImage)])
            continue;
        if (k < setAside.size() && setAside[k])
            continue;
        use[k] = data[k].Read(input, *e) ? 1 : 0;
    }

    std::vector<double> distances;
    std::vector<double> trust(edges.size(), 1.0), robust(edges.size(), 1.0);
    // A solution that places a photo by a minority of its pairs (see
    // MinorityPairs) is made again from the start without that minority:
    // what those pairs dragged along does not lead the next one.
    const std::vector<char> candidate = use;
    std::vector<char> aside(edges.size(), 0);
    // Each round drops one pair; the rounds end long before the pairs do.
    // (A new start sets aside pairs in use, never the same twice.)
    for (std::size_t drops = 0; drops <= edges.size();) {
        const std::vector<char> group = GroupOf(graph, reference, use, photos);
        // A robust solve: each pair's weight scaled down by how far it
        // disagrees with the last solution (1 / (1 + r^2), r its distance
        // over its limit), so a wrong pair does not drag the others off
        // with it and stands out as the one that disagrees. Each round
        // starts from the pairs' own weights, so what a pair weighed before
        // it was dropped does not lead the next round.
        std::fill(robust.begin(), robust.end(), 1.0);
        for (std::size_t k = 0; k < edges.size(); ++k)
            trust[k] = data[k].weight;
        Placement solved;
        std::size_t worst = edges.size();
        for (int pass = 0; pass < kRobustPasses; ++pass) {
            if (!SolvePlacement(graph, data, trust, use, group, reference, input.motionModel, solved))
                return false;
            worst = edges.size();
            double worstRatio = 1.0, change = 0.0;
            for (std::size_t k = 0; k < edges.size(); ++k) {
                if (!use[k] || !group[edges[k]->firstImage])
                    continue;
                const double median = MedianDistance(solved.toPanorama[edges[k]->firstImage],
                                                     solved.toPanorama[edges[k]->secondImage], data[k].first,
                                                     data[k].second, distances, data[k].measuredIn);
                const double ratio = median / data[k].limit;
                // The pair that disagrees most (the first of equals).
                if (!(ratio <= worstRatio)) {
                    worstRatio = ratio;
                    worst = k;
                }
                const double t = 1.0 / (1.0 + ratio * ratio);
                change = std::max(change, std::abs(t - robust[k]));
                robust[k] = t;
                trust[k] = data[k].weight * t;
            }
            if (change < kSettled)
                break;
        }
        if (worst == edges.size()) {
            const std::vector<std::size_t> minority =
                MinorityPairs(graph, data, candidate, use, group, reference, solved);
            if (!minority.empty()) {
                for (std::size_t k = 0; k < edges.size(); ++k)
                    use[k] = candidate[k] && !aside[k];
                for (const std::size_t k : minority)
                    use[k] = 0, aside[k] = 1;
                drops = 0;
                continue;
            }
            kept.assign(edges.size(), 0);
            for (std::size_t k = 0; k < edges.size(); ++k)
                kept[k] = use[k] && group[edges[k]->firstImage] ? 1 : 0;
            placement = std::move(solved);
            return true;
        }
        use[worst] = 0;
        ++drops;
    }
    return false;
}

namespace {

// Photo `photo`'s placement that pair `e` implies, its other photo held
// where `placement` has it.
Matrix ImpliedBy(const CEdge& e, int photo, const Placement& placement) {
    Matrix t;
    std::copy(e.transform, e.transform + 9, t.begin());
    if (e.firstImage == photo)  // the pair maps this photo's pixels into the other's
        return Multiply(placement.toPanorama[std::size_t(e.secondImage)], t);
    return Multiply(placement.toPanorama[std::size_t(e.firstImage)], Inverse(t));
}

// Which of a contested photo's two places a pair of it agrees with: the one
// the solve gave it, the other one its dropped pairs agree on, or neither
// (or both) alone.
enum class Side : char { Neither, Given, Other };

// How far apart two placements of a photo put its centre, in its pixels.
double Shift(const Input& input, int photo, const Matrix& a, const Matrix& b) {
    const OrvexBase::Size& s = input.sizes[std::size_t(photo)];
    const Point c{0.5 * s.cx, 0.5 * s.cy};
    const Point pa = Map(a, c), pb = Map(b, c);
    const double scale = ScaleOf({a[0], a[1], a[3], a[4]});
    return std::hypot(pa.x - pb.x, pa.y - pb.y) / scale;
}

}  // namespace

namespace {

// A contested photo's other place, the one its dropped pairs agree on.
struct OtherPlace {
    int photo;
    Matrix place;
    std::vector<int> seenBy;  // the photos whose pairs agree on it
};

// Which of a contested photo's two places its pair with another photo
// agrees with.
Side SideOf(const Input& input, const Placement& placement, const OtherPlace& o, const CEdge& e) {
    std::vector<Point> first, second;
    std::vector<double> distances;
    if (!MatchedPoints(input, e, first, second))
        return Side::Neither;
    const Matrix& a = placement.toPanorama[std::size_t(e.firstImage)];
    const Matrix& b = placement.toPanorama[std::size_t(e.secondImage)];
    const bool atPlace = MedianDistance(a, b, first, second, distances) <= Limit(input, e);
    const bool atOther =
        MedianDistance(e.firstImage == o.photo ? o.place : a, e.secondImage == o.photo ? o.place : b, first,
                       second, distances) <= Limit(input, e);
    return atPlace == atOther ? Side::Neither : atPlace ? Side::Given : Side::Other;
}

// Contested's answer in two lists: the photos placed in two ways
// themselves (with their other places) and those left out with them (both
// in photo order).
void ContestedAndCarried(const Input& input, int reference, const Placement& placement,
                         const std::vector<char>& kept, std::vector<int>& out, std::vector<OtherPlace>& other,
                         std::vector<int>& carried) {
    out.clear();
    other.clear();
    carried.clear();
    if (!input.matches)
        return;
    const CGraph& graph = *input.matches;
    const auto& edges = graph.Edges();
    const std::size_t photos = input.sizes.size();
    if (kept.size() != edges.size() || input.keypoints.size() != photos)
        return;

    // The dropped pairs between placed photos, per photo.
    std::vector<std::vector<std::size_t>> dropped(photos);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const CEdge* e = edges[k];
        if (kept[k] || e->firstImage == e->secondImage || !IsPlaced(placement, e->firstImage) ||
            !IsPlaced(placement, e->secondImage) || e->firstImage >= int(photos) ||
            e->secondImage >= int(photos))
            continue;
        dropped[std::size_t(e->firstImage)].push_back(k);
        dropped[std::size_t(e->secondImage)].push_back(k);
    }

    // A photo whose dropped pairs, two or more to different photos, agree
    // with each other on a place of their own has a second self-consistent
    // group of pairs: the pairs that placed it and these see two different
    // scenes (the far scene and something close by that moved against it
    // between shots from different places).
    std::vector<Point> first, second;
    std::vector<double> distances;
    Placement trial = placement;
    for (std::size_t p = 0; p < photos; ++p) {
        if (static_cast<int>(p) == reference || dropped[p].size() < 2)
            continue;
        const int photo = static_cast<int>(p);
        bool secondGroup = false;
        std::vector<int> seenBy;
        for (std::size_t a : dropped[p]) {
            const CEdge& ea = *edges[a];
            const int qa = ea.firstImage == photo ? ea.secondImage : ea.firstImage;
            trial.toPanorama[p] = ImpliedBy(ea, photo, placement);
            // Only another place over the same scene: a place a whole turn
            // away (a 360-degree sweep's far end) is no second view of it.
            if (!(Shift(input, photo, placement.toPanorama[p], trial.toPanorama[p]) <=
                  Diagonal(input, photo)))
                continue;
            for (std::size_t b : dropped[p]) {
                const CEdge& eb = *edges[b];
                const int qb = eb.firstImage == photo ? eb.secondImage : eb.firstImage;
                if (b == a || qb == qa || !MatchedPoints(input, eb, first, second))
                    continue;
                if (MedianDistance(trial.toPanorama[std::size_t(eb.firstImage)],
                                   trial.toPanorama[std::size_t(eb.secondImage)], first, second,
                                   distances) <= Limit(input, eb)) {
                    if (!secondGroup)
                        seenBy.push_back(qa);
                    secondGroup = true;
                    seenBy.push_back(qb);
                }
            }
            if (secondGroup)
                break;
        }
        if (secondGroup) {
            out.push_back(photo);
            other.push_back({photo, trial.toPanorama[p], seenBy});
        }
        trial.toPanorama[p] = placement.toPanorama[p];
    }

    // A photo tied to a contested photo from one spot shares its doubt:
    // photos taken from one spot (a zoomed series) match each other on the
    // near and the far things alike, so where the rest of the arrangement
    // holds some of them by a near thing only, they hang on the same
    // choice, and whichever place of the contested photo is wrong, the
    // photo that follows it is drawn over the far scene. The photo follows
    // it when their pair agrees with one of its two places and not with the
    // other, kept or dropped, is the contested photo's strongest and beats
    // its pairs' median (inlier counts), and one of these holds: it
    // - stands out several times over that median and over the photo's
    //   strongest kept pair to a photo outside the contested photo's pairs
    //   (a wide photo beside a contested one shares about as many matches
    //   with it as with its other neighbours), or
    // - agrees with the other place only (the solve broke the contested
    //   photo's strongest pair to place the two) while every photo that
    //   holds this one by a kept pair and has a pair with the contested one
    //   saw that other place too, two at least: the photo then rests on the
    //   very matches that the solve found weaker for the contested photo,
    //   as a zoomed photo does that only the near leaves tie to the wide
    //   photos, the far scene hidden from them by haze; or
    // - agrees with the place given, which its pairs show to lie on a near
    //   thing (they fit more loosely than the other place's), while every
    //   photo that holds this one by a kept pair and has a pair with the
    //   contested one saw that place too, two at least, and nothing else
    //   holds it as strongly: the photo then hangs on the near thing alone.
    //   A place given on pairs that fit as closely as the others' proves
    //   nothing either way, and the photos that agree with it stay.
    std::vector<char> doubted(photos, 0);
    for (const int photo : out)
        doubted[std::size_t(photo)] = 1;
    for (const OtherPlace& o : other) {
        const int c = o.photo;
        // A second place that only other contested photos see is no
        // firmer than theirs, and carries nothing over.
        if (std::any_of(o.seenBy.begin(), o.seenBy.end(),
                        [&](int q) { return q >= 0 && q < int(photos) && doubted[std::size_t(q)]; }))
            continue;
        // The contested photo's pairs with placed photos.
        std::vector<char> partner(photos, 0);
        partner[std::size_t(c)] = 1;
        std::vector<std::size_t> pairs;
        std::vector<std::int32_t> counts;
        // Per partner, which of the contested photo's places its pair
        // agrees with.
        std::vector<Side> side(photos, Side::Neither);
        std::vector<double> givenFit, otherFit;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const CEdge* e = edges[k];
            if ((e->firstImage != c && e->secondImage != c) || e->firstImage == e->secondImage)
                continue;
            const int q = e->firstImage == c ? e->secondImage : e->firstImage;
            if (q < 0 || q >= int(photos) || !IsPlaced(placement, q))
                continue;
            partner[std::size_t(q)] = 1;
            pairs.push_back(k);
            counts.push_back(e->inlierCount);
            side[std::size_t(q)] = SideOf(input, placement, o, *e);
            if (side[std::size_t(q)] != Side::Neither && std::isfinite(e->residual))
                (side[std::size_t(q)] == Side::Given ? givenFit : otherFit)
                    .push_back(std::max(e->residual, kResidualFloor));
        }
        if (counts.empty())
            continue;
        const double usual = Median(counts);
        // The place the solve gave the contested photo lies on a near thing
        // when the pairs that agree with it fit clearly more loosely than
        // those of its other place.
        const bool givenNear =
            !givenFit.empty() && !otherFit.empty() && Median(givenFit) > kLooserFit * Median(otherFit);
        for (std::size_t k : pairs) {
            const CEdge& tie = *edges[k];
            const int p = tie.firstImage == c ? tie.secondImage : tie.firstImage;
            if (p == reference || doubted[std::size_t(p)])
                continue;
            const Side tieSide = side[std::size_t(p)];
            if (tie.inlierCount < counts.back() || tieSide == Side::Neither || !(tie.inlierCount > usual))
                continue;
            double held = usual;
            int sameSide = 0;
            bool otherSide = false;
            for (std::size_t m = 0; m < edges.size(); ++m) {
                const CEdge* e = edges[m];
                if (!kept[m] || (e->firstImage != p && e->secondImage != p))
                    continue;
                const int q = e->firstImage == p ? e->secondImage : e->firstImage;
                if (q == c || q < 0 || q >= int(photos))
                    continue;
                if (!partner[std::size_t(q)])
                    held = std::max(held, static_cast<double>(e->inlierCount));
                else if (side[std::size_t(q)] == tieSide)
                    ++sameSide;
                else if (side[std::size_t(q)] != Side::Neither)
                    otherSide = true;
            }
            const bool unanimous = !otherSide && sameSide >= 2;
            if (tie.inlierCount > kCarriedTie * held || (tieSide == Side::Other && unanimous) ||
                (tieSide == Side::Given && givenNear && unanimous && tie.inlierCount > held)) {
                doubted[std::size_t(p)] = 1;
                carried.push_back(p);
            }
        }
    }
    std::sort(carried.begin(), carried.end());
}

}  // namespace

std::vector<int> Contested(const Input& input, int reference, const Placement& placement,
                           const std::vector<char>& kept) {
    std::vector<int> out, carried;
    std::vector<OtherPlace> other;
    ContestedAndCarried(input, reference, placement, kept, out, other, carried);
    out.insert(out.end(), carried.begin(), carried.end());
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The photos that hold a contested photo's given place against its other
// one by a near thing: each has kept pairs both with photos that saw the
// other place (one at least) and with photos that saw the given one (two
// at least), and those with the given side fit clearly more loosely. A
// closer view from another spot, tied to one group of photos by the far
// scene and to the next by the near leaves, lets the solve move that group
// until both agree; the group's far scene then lands beside the rest's.
std::vector<int> Bridges(const Input& input, const Placement& placement, const std::vector<char>& kept,
                         const OtherPlace& o, const std::vector<char>& out) {
    const auto& edges = input.matches->Edges();
    const std::size_t photos = input.sizes.size();
    const int c = o.photo;
    std::vector<Side> side(photos, Side::Neither);
    for (const CEdge* e : edges) {
        if ((e->firstImage != c && e->secondImage != c) || e->firstImage == e->secondImage)
            continue;
        const int q = e->firstImage == c ? e->secondImage : e->firstImage;
        if (q >= 0 && q < int(photos) && IsPlaced(placement, q))
            side[std::size_t(q)] = SideOf(input, placement, o, *e);
    }
    std::vector<std::vector<double>> givenFit(photos), otherFit(photos);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const CEdge* e = edges[k];
        if (!kept[k] || !std::isfinite(e->residual) || e->firstImage == c || e->secondImage == c)
            continue;
        // Residuals compare only between pairs measured in like pixels.
        const double scale = ScaleOf({e->transform[0], e->transform[1], e->transform[3], e->transform[4]});
        if (!(scale * kUnlikeDetail > 1.0 && scale < kUnlikeDetail))
            continue;
        for (const auto& [b, q] :
             {std::pair{e->firstImage, e->secondImage}, std::pair{e->secondImage, e->firstImage}}) {
            if (b < 0 || b >= int(photos) || q < 0 || q >= int(photos) || out[std::size_t(b)] ||
                side[std::size_t(b)] != Side::Neither || side[std::size_t(q)] == Side::Neither)
                continue;
            (side[std::size_t(q)] == Side::Given ? givenFit : otherFit)[std::size_t(b)].push_back(
                std::max(e->residual, kResidualFloor));
        }
    }
    std::vector<int> bridges;
    for (std::size_t b = 0; b < photos; ++b)
        if (givenFit[b].size() >= 2 && !otherFit[b].empty() &&
            Median(givenFit[b]) > kLooserFit * Median(otherFit[b]))
            bridges.push_back(int(b));
    return bridges;
}

}  // namespace

namespace {

// Grid points a photo is sampled at, across and down, to tell whether other
// photos cover it; and the share of them no other photo covers for the photo
// to be the only cover of a part of the picture.
constexpr int kCoverGrid = 12;
constexpr double kOnlyCover = 0.02;
// How many times the agreement limit a photo's two places lie apart at most
// to count as one place strained: the solve holding its pairs a little too
// far apart for one of them (a wide photo's lens warp left in, a pair matched
// at a scale a little off), not two scenes.
constexpr double kNearPlaces = 2.0;

// Whether the photo, at its placement, is the only cover of a part of the
// picture the photos not `out` make.
bool OnlyCover(const Input& input, const Placement& placement, int photo, const std::vector<char>& out) {
    const std::size_t photos = input.sizes.size();
    const OrvexBase::Size& s = input.sizes[std::size_t(photo)];
    std::vector<Matrix> inverse(photos);
    for (std::size_t q = 0; q < photos; ++q)
        if (int(q) != photo && !out[q] && IsPlaced(placement, int(q)))
            inverse[q] = Inverse(placement.toPanorama[q]);
    int alone = 0;
    for (int j = 0; j < kCoverGrid; ++j)
        for (int i = 0; i < kCoverGrid; ++i) {
            const Point p = Map(placement.toPanorama[std::size_t(photo)],
                                {(i + 0.5) * s.cx / kCoverGrid, (j + 0.5) * s.cy / kCoverGrid});
            bool covered = false;
            for (std::size_t q = 0; q < photos && !covered; ++q) {
                if (int(q) == photo || out[q] || !IsPlaced(placement, int(q)))
                    continue;
                const Point in = Map(inverse[q], p);
                covered = in.x >= 0 && in.y >= 0 && in.x < input.sizes[q].cx && in.y < input.sizes[q].cy;
            }
            alone += covered ? 0 : 1;
        }
    return alone >= kOnlyCover * kCoverGrid * kCoverGrid;
}

}  // namespace

std::vector<int> KeepOnlyCovers(const Input& input, int reference, Placement& placement,
                                std::vector<char>& kept, const std::vector<int>& leftOut,
                                const std::vector<int>& placedTwoWays) {
    if (!input.matches || leftOut.empty())
        return leftOut;
    const auto& edges = input.matches->Edges();
    const std::size_t photos = input.sizes.size();
    std::vector<char> out(photos, 0), tried(photos, 0);
    for (const int q : leftOut)
        out[std::size_t(q)] = 1;
    std::vector<char> setAside(edges.size(), 0);
    bool changed = false;
    // Each photo that goes back in changes what the others' pairs show:
    // the rest are looked at again.
    const auto accept = [&](int photo, std::vector<char>& aside, Placement& trial,
                            std::vector<char>& trialKept) {
        out[std::size_t(photo)] = 0;
        std::fill(tried.begin(), tried.end(), 0);
        setAside = std::move(aside);
        placement = std::move(trial);
        kept = std::move(trialKept);
        changed = true;
    };
    // Whether a solve with the photo places nothing in two ways but the
    // photos still out (`now`, what it contests); a pair it drops alone
    // places nothing two ways.
    const auto holds = [&](const std::vector<char>& without, const std::vector<int>& now) {
        return std::none_of(now.begin(), now.end(), [&](int q) { return !without[std::size_t(q)]; });
    };
    // Only photos placed in two ways themselves: one left out with another
    // (a closer view that follows it) stays out with it. The placement may
    // already be a solve without them, which no longer tells them apart.
    std::vector<char> twoWays(photos, 0);
    for (const int q : placedTwoWays)
        if (q >= 0 && q < int(photos))
            twoWays[std::size_t(q)] = 1;
    for (bool again = true; again;) {
        again = false;
        for (std::size_t p = 0; p < photos && !again; ++p) {
            const int photo = int(p);
            if (!out[p] || !twoWays[p] || tried[p])
                continue;
            tried[p] = 1;
            std::vector<char> without = out;
            without[p] = 0;
            Placement base;
            std::vector<char> baseKept;
            if (!Solve(input, reference, base, baseKept, without, setAside) || !IsPlaced(base, photo))
                continue;
            std::vector<int> contested, carried;
            std::vector<OtherPlace> other;
            ContestedAndCarried(input, reference, base, baseKept, contested, other, carried);
            std::vector<int> now = contested;
            now.insert(now.end(), carried.begin(), carried.end());
            std::vector<char> aside = setAside;
            if (holds(without, now)) {
                accept(photo, aside, base, baseKept);
                again = true;
                break;
            }
            const auto o = std::find_if(other.begin(), other.end(),
                                        [&](const OtherPlace& x) { return x.photo == photo; });
            if (o == other.end())
                continue;
            const double apart = Shift(input, photo, base.toPanorama[p], o->place);
            if (!(apart <= kNearPlaces * kAgreement * Diagonal(input, photo)) &&
                !OnlyCover(input, base, photo, out))
                continue;
            // The two places' pairs, and how closely each fits its matches.
            std::vector<std::size_t> given, second;
            std::vector<double> givenFit, secondFit;
            for (std::size_t k = 0; k < edges.size(); ++k) {
                const CEdge& e = *edges[k];
                if ((e.firstImage != photo && e.secondImage != photo) || e.firstImage == e.secondImage)
                    continue;
                const int q = e.firstImage == photo ? e.secondImage : e.firstImage;
                if (q < 0 || q >= int(photos) || without[std::size_t(q)] || !IsPlaced(base, q))
                    continue;
                const Side side = SideOf(input, base, *o, e);
                if (side == Side::Neither)
                    continue;
                (side == Side::Given ? given : second).push_back(k);
                (side == Side::Given ? givenFit : secondFit)
                    .push_back(std::isfinite(e.residual) ? std::max(e.residual, kResidualFloor)
                                                         : kResidualFloor);
            }
            if (given.empty() || second.empty())
                continue;
            // The place whose pairs fit more closely holds the far scene (a
            // near thing, leaves at several depths, fits loosely); the other
            // place's pairs are set aside and the rest solved again.
            for (const std::size_t k : Median(givenFit) > Median(secondFit) ? given : second)
                aside[k] = 1;
            Placement trial;
            std::vector<char> trialKept;
            if (!Solve(input, reference, trial, trialKept, without, aside) || !IsPlaced(trial, photo))
                continue;
            now = Contested(input, reference, trial, trialKept);
            if (!holds(without, now))
                continue;
            accept(photo, aside, trial, trialKept);
            again = true;
        }
    }
    // What is still out and alone covers a part of the picture goes back in
    // at the place the solve gives it with the others that hold it, however
    // far apart its two places lie: a part of the picture cut away (a bay of
    // empty canvas open to its edge) is a fault, a seam off by that much is
    // a blemish, and a photo that only repeats what others show (a zoomed
    // view of a near tree) is never the only cover.
    for (bool again = true; again;) {
        again = false;
        for (std::size_t p = 0; p < photos && !again; ++p) {
            if (!out[p] || !twoWays[p])
                continue;
            std::vector<char> without = out;
            without[p] = 0;
            Placement trial;
            std::vector<char> trialKept;
            // A photo still out has no place of its own in the placement:
            // what it alone covers is told at the place the solve gives it.
            if (!Solve(input, reference, trial, trialKept, without, setAside) || !IsPlaced(trial, int(p)) ||
                !OnlyCover(input, trial, int(p), out))
                continue;
            out[p] = 0;
            placement = std::move(trial);
            kept = std::move(trialKept);
            changed = again = true;
        }
    }
    if (!changed)
        return leftOut;
    std::vector<int> left;
    for (std::size_t q = 0; q < photos; ++q)
        if (out[q])
            left.push_back(int(q));
    return left;
}

std::vector<int> LeaveOutContested(const Input& input, int reference, Placement& placement,
                                   std::vector<char>& kept, std::vector<int>* placedTwoWays) {
    std::vector<int> contested, carried;
    std::vector<OtherPlace> other;
    ContestedAndCarried(input, reference, placement, kept, contested, other, carried);
    std::vector<int> out = contested;
    out.insert(out.end(), carried.begin(), carried.end());
    std::sort(out.begin(), out.end());
    if (placedTwoWays)
        *placedTwoWays = contested;
    if (contested.empty())
        return out;
    // A photo contested only under the strain of others: held firmly (its
    // strongest kept pair carries several times the inliers of any pair of
    // it the solve broke), and solved without the other left-out photos and
    // the photos that hold its given place by a near thing only (Bridges),
    // its pairs agree on one place again. It keeps its place, and those
    // bridges go instead. A zoomed photo's pairs are all weak, and a photo
    // that shows a near thing from its own spot would draw it where the
    // others show something else.
    const std::size_t photos = input.sizes.size();
    const auto& edges = input.matches->Edges();
    std::vector<char> isOut(photos, 0), without(photos, 0), rescued(photos, 0), blamed(photos, 0);
    for (const int q : out)
        isOut[std::size_t(q)] = 1;
    bool any = false;
    std::vector<int> again, againCarried;
    std::vector<OtherPlace> againOther;
    for (const OtherPlace& o : other) {
        const int photo = o.photo;
        std::int32_t keptMost = 0, brokenMost = 0;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const CEdge* e = edges[k];
            if (e->firstImage != photo && e->secondImage != photo)
                continue;
            const int q = e->firstImage == photo ? e->secondImage : e->firstImage;
            if (q == photo || !IsPlaced(placement, q))
                continue;
            std::int32_t& most = kept[k] ? keptMost : brokenMost;
            most = std::max(most, e->inlierCount);
        }
        if (!(keptMost > kCarriedTie * brokenMost))
            continue;
        const std::vector<int> bridges = Bridges(input, placement, kept, o, isOut);
        // Alone, the strain comes from nothing else left out.
        if (contested.size() < 2 && bridges.empty())
            continue;
        without = isOut;
        without[std::size_t(photo)] = 0;
        for (const int b : bridges)
            without[std::size_t(b)] = 1;
        Placement trial;
        std::vector<char> trialKept;
        if (!Solve(input, reference, trial, trialKept, without) || !IsPlaced(trial, photo))
            continue;
        ContestedAndCarried(input, reference, trial, trialKept, again, againOther, againCarried);
        if (std::find(again.begin(), again.end(), photo) == again.end() &&
            std::find(againCarried.begin(), againCarried.end(), photo) == againCarried.end()) {
            rescued[std::size_t(photo)] = 1;
            any = true;
            for (const int b : bridges)
                blamed[std::size_t(b)] = 1;
        }
    }
    if (!any)
        return out;
    // The rest solved without the photos that stay out; what that solve
    // contests goes too.
    std::vector<int> left;
    for (std::size_t q = 0; q < photos; ++q) {
        without[q] = (isOut[q] && !rescued[q]) || blamed[q];
        if (without[q])
            left.push_back(int(q));
    }
    Placement next;
    std::vector<char> nextKept;
    if (!Solve(input, reference, next, nextKept, without))
        return out;
    std::vector<int> nextContested, nextCarried;
    std::vector<OtherPlace> nextOther;
    ContestedAndCarried(input, reference, next, nextKept, nextContested, nextOther, nextCarried);
    // The photos placed in two ways themselves: those of the first solve
    // that stay out, and those the new solve places two ways.
    std::vector<int> twoWays;
    for (const int q : contested)
        if (without[std::size_t(q)])
            twoWays.push_back(q);
    for (const std::vector<int>* list : {&nextContested, &nextCarried})
        for (const int q : *list) {
            // A photo kept that is placed in two ways again was not contested
            // under the others' strain alone.
            if (rescued[std::size_t(q)])
                return out;
            left.push_back(q);
        }
    twoWays.insert(twoWays.end(), nextContested.begin(), nextContested.end());
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    std::sort(twoWays.begin(), twoWays.end());
    twoWays.erase(std::unique(twoWays.begin(), twoWays.end()), twoWays.end());
    placement = std::move(next);
    kept = std::move(nextKept);
    if (placedTwoWays)
        *placedTwoWays = std::move(twoWays);
    return left;
}

}  // namespace arrangement_check
