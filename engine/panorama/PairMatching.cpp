/*
 * Turns each photo's descriptors into a kd-tree, picks the top-voted clusters, builds weighted
 * point lists for the robust fits, and judges the fits. A fit must pass IsAcceptedFit, and for the
 * planar model also IsPlanarNeighbourFit. When a fit straddles two motions, DominantHalf picks the
 * closer half of the matches for a second fit, and KeepDominantFit measures that fit against every
 * match.
 */
#include "PairMatching.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ImplausibleTransform.h"

bool IndexDescriptors(const CKeypointSet& set, IndexedPhoto& out) {
    // Any tree left from an earlier call is freed first, so an IndexedPhoto can be indexed again;
    // on failure out.tree stays null.
    DeleteKdTree(out.tree);
    out.tree = nullptr;
    try {
        out.tree = BuildKdTree(set.descriptors.data(), static_cast<std::int32_t>(set.descriptors.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!out.tree)
        return false;
    // Caps how many nodes each nearest-neighbour search visits, so the search is bounded but
    // approximate.
    out.tree->visitLimit = 200;
    return true;
}

std::vector<std::size_t> ChooseBestClusters(const std::vector<double>& votes,
                                            const std::vector<std::int32_t>& clusterImage,
                                            const std::vector<std::vector<std::int32_t>>& clusterQuery,
                                            const std::vector<std::vector<std::int32_t>>& clusterReference) {
    // best starts at 0.0, so when every vote is negative no cluster is chosen.
    double best = 0.0;
    for (double v : votes)
        if (v > best)
            best = v;
    std::vector<std::size_t> chosen;
    for (std::size_t c = 0; c < votes.size(); ++c)
        if (votes[c] == best)
            chosen.push_back(c);
    auto same = [&](std::size_t a, std::size_t b) {
        return clusterImage[a] == clusterImage[b] && clusterQuery[a] == clusterQuery[b] &&
               clusterReference[a] == clusterReference[b];
    };
    // Erasing shifts the later indices, so the scan starts over after each removal and ends after
    // a pass with no removal; the first of each set of identical clusters is kept.
    for (bool removed = true; removed && chosen.size() > 1;) {
        removed = false;
        for (std::size_t a = 0; a < chosen.size() && !removed; ++a)
            for (std::size_t b = a + 1; b < chosen.size(); ++b)
                if (same(chosen[a], chosen[b])) {
                    chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(b));
                    removed = true;
                    break;
                }
    }
    return chosen;
}

void ClusterFitInput(const CKeypointSet& query, const CKeypointSet& reference,
                     const std::vector<std::int32_t>& queryIndices,
                     const std::vector<std::int32_t>& referenceIndices, std::vector<double>& weights,
                     std::vector<FitPoint>& from, std::vector<FitPoint>& to) {
    const std::size_t n = queryIndices.size();
    weights.resize(n);
    from.resize(n);
    to.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Keypoint* ki = query.keypoints[queryIndices[k]];
        const Keypoint* kj = reference.keypoints[referenceIndices[k]];
        // Matches found at a larger scale weigh less: a keypoint at scale 2 weighs 0.25.
        weights[k] = 1.0 / (ki->scale * ki->scale);
        from[k] = {ki->x, ki->y};
        to[k] = {kj->x, kj->y};
    }
}

bool IsAcceptedFit(std::size_t inliers, std::size_t n, double residual, double tolerance,
                   const OrvexBase::Size& sizeI, const OrvexBase::Size& sizeJ, const double transform[9]) {
    // Needs more than 5.9 + 0.22 n inliers: with n = 50 that is 16.9, so at least 17; with n = 0,
    // at least 6.
    if (!(static_cast<double>(inliers) > 5.9 + 0.22 * static_cast<double>(n)))
        return false;
    if (!(residual < tolerance))
        return false;
    double inverse[9];
    // Both directions are tested: i into j by the transform, and j into i by its inverse.
    InvertMatrix3x3(inverse, transform);
    return !IsImplausibleTransform(sizeI, sizeJ, transform) && !IsImplausibleTransform(sizeJ, sizeI, inverse);
}

namespace {

// True when photo `from` (of size `fromSize`), mapped by the affine part of
// m into photo `to`'s frame, lies wholly inside `to` and covers at most half
// of it.
bool LandsAsPatchInside(const OrvexBase::Size& fromSize, const OrvexBase::Size& toSize, const double m[9]) {
    const double w = fromSize.cx, h = fromSize.cy;
    const double corners[4][2] = {{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}};
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    for (int c = 0; c < 4; ++c) {
        const double x = m[0] * corners[c][0] + m[1] * corners[c][1] + m[2];
        const double y = m[3] * corners[c][0] + m[4] * corners[c][1] + m[5];
        minX = c ? std::min(minX, x) : x;
        maxX = c ? std::max(maxX, x) : x;
        minY = c ? std::min(minY, y) : y;
        maxY = c ? std::max(maxY, y) : y;
    }
    const bool inside = minX >= 0.0 && minY >= 0.0 && maxX <= toSize.cx && maxY <= toSize.cy;
    // Only the affine part is used, and coverage is the bounding box of the four mapped corners
    // against half of the target's area.
    return inside && (maxX - minX) * (maxY - minY) <= 0.5 * toSize.cx * toSize.cy;
}

}  // namespace

bool IsPlanarNeighbourFit(double residual, double tolerance, const OrvexBase::Size& sizeI,
                          const OrvexBase::Size& sizeJ, const double transform[9]) {
    // The linear part's scale: photo j's pixels per pixel of photo i.
    const double scale = std::sqrt(std::abs(transform[0] * transform[4] - transform[1] * transform[3]));
    // Dividing turns the residual into photo i's pixels: residual 3 at scale 1.5 gives 2. A zero
    // scale gives infinity or NaN, which fails the test.
    if (!(residual / scale < tolerance))
        return false;
    double inverse[9];
    InvertMatrix3x3(inverse, transform);
    // A pair fails when either photo maps as a small patch wholly inside the other.
    return !LandsAsPatchInside(sizeI, sizeJ, transform) && !LandsAsPatchInside(sizeJ, sizeI, inverse);
}

namespace {

double Residual(const FitPoint& from, const FitPoint& to, const double m[9]) {
    return std::hypot(m[0] * from.x + m[1] * from.y + m[2] - to.x,
                      m[3] * from.x + m[4] * from.y + m[5] - to.y);
}

}  // namespace

bool DominantHalf(const std::vector<FitPoint>& from, const std::vector<FitPoint>& to,
                  const double transform[9], std::vector<int>& nearer) {
    nearer.clear();
    std::vector<double> residuals(from.size());
    for (std::size_t k = 0; k < from.size(); ++k)
        residuals[k] = Residual(from[k], to[k], transform);
    std::vector<double> sorted = residuals;
    std::sort(sorted.begin(), sorted.end());
    // Index (size - 1) / 2 is the lower median: with 6 residuals it is the third smallest. Ties at
    // the median are all kept, so nearer can hold more than half.
    if (sorted.empty() || !std::isfinite(sorted[(sorted.size() - 1) / 2]))
        return false;
    const double median = sorted[(sorted.size() - 1) / 2];
    for (std::size_t k = 0; k < residuals.size(); ++k)
        if (residuals[k] <= median)
            nearer.push_back(static_cast<int>(k));
    // At least 4 points are needed for the second fit.
    return nearer.size() > 3;
}

bool KeepDominantFit(const std::vector<FitPoint>& from, const std::vector<FitPoint>& to,
                     const std::vector<int>& nearer, std::vector<int>& inliers, std::vector<int>& outliers,
                     double& residual, const double transform[9]) {
    // The inlier indices refer to the subset, so they are mapped back through nearer. band is the
    // worst residual among the subset's inliers, and every match within it becomes an inlier.
    double band = 0.0;
    for (int k : inliers)
        band = std::max(band, Residual(from[std::size_t(nearer[std::size_t(k)])],
                                       to[std::size_t(nearer[std::size_t(k)])], transform));
    inliers.clear();
    outliers.clear();
    double sum = 0.0;
    for (std::size_t k = 0; k < from.size(); ++k) {
        const double e = Residual(from[k], to[k], transform);
        if (e <= band) {
            inliers.push_back(static_cast<int>(k));
            sum += e;
        } else {
            outliers.push_back(static_cast<int>(k));
        }
    }
    // The residual is the mean error of the new inliers, and KeepDominantFit keeps the fit only
    // with at least 4 of them.
    residual = inliers.empty() ? 0.0 : sum / static_cast<double>(inliers.size());
    return inliers.size() > 3;
}
