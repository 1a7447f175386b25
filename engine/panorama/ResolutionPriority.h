#pragma once
// Resolution priority of the planar compositing. The seams look only at
// pixel differences, so where a photo drawn much enlarged overlaps a sharp
// one a few pixels off, a seam may hand the sharp photo's detail to the
// blurred one. The map remembers, per cell of the pass's result, how finely
// the photo that drew the cell samples the scene; a new photo gives way
// where a much finer photo drew and takes over where a much coarser one did.
// Photos of like density are left to their seams.

#include <cstdint>
#include <vector>

#include "PanoElement.h"

class CResolutionMap {
public:
    // Result pixels per cell, across and down.
    static constexpr int kCell = 4;
    // Linear density ratio beyond which one photo is much finer than another.
    // Lower, photos of near sizes (the bay sweep's 1.6) gave way to each
    // other, and a near branch that a later photo's seam had covered stayed.
    static constexpr double kMuchFiner = 1.75;

    // Photo pixels per result pixel, by area, of a transform from result to
    // photo pixels (row-major 3x3, affine rows used), times scale squared.
    static double Density(const double transform[9], double scale = 1.0);
    // One byte for a density: 0 never (it means nothing drawn), finer higher.
    static std::uint8_t Code(double density);

    // An empty map aligned with result's cells; false without memory.
    bool Reset(const CPanoElement* result);
    // After warped was laid over the result: every cell where its mask, the
    // mask it was composited with, is at least half (on the cell's mean)
    // now holds code.
    void Record(const CPanoElement* warped, std::uint8_t code);
    // Between a photo's seam cut and its feathering: where the result is
    // fully covered and a much finer photo drew, the photo's mask goes to 0;
    // where the result covers and a much coarser photo drew, the mask goes
    // back to the photo's coverage (its saved mask). The photo thus gives up
    // only pixels the result already has. It takes over only where it and
    // the result show the same thing (their mean grey levels near each other
    // over a few cells around): where the seam kept a near object seen from
    // another place, or one that moved, out of the result, it stays out.
    // windowScale: the pass's pixels per preview pixel, so that the
    // comparison covers the same part of the scene at the preview and at
    // full size.
    void Apply(CPanoElement* warped, std::uint8_t code, CPanoElement* result, double windowScale = 1.0) const;

private:
    std::vector<std::uint8_t> cells_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    int columns_ = 0;
};
