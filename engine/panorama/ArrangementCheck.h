#pragma once
// The check of a planar arrangement against the matches it was made from,
// and the joint solve that mends an arrangement that fails it; a part of the
// arrangement stage (CArrangement).
//
// The star arrangement places every photo by chaining pair transforms
// along the best-matched path from the reference. Each pair transform is a
// little off (a scale-only or similarity fit of photos that a camera turned
// between, through a lens warp that is only a preset), and along a long
// sweep the errors add up; one pair whose matches lie on something close by
// (a tree crown, a lamp post: things that shift against the distance when
// the photographer steps aside) carries a wrong transform and places every
// photo beyond it wrongly. Nothing in the star itself shows either: each
// photo agrees with the one pair it was placed by. The other pairs show it.
//
// The check maps every accepted pair's matched points through both photos'
// placements and measures how far apart they land, in photo pixels. An
// arrangement passes when the median distance of every pair stays within
// kAgreement of the photos' diagonal. One that fails is solved anew, all
// photos at once, by least squares over every pair's matched points, in the
// build's motion model, each pair weighed by how closely its matches fit its
// transform (a pair on a near thing fits loosely: see EdgeData in the source
// file); the pair that disagrees most with that solution (a pair of a
// zoomed and a wide photo measured in the wide photo's pixels, as closely as
// that photo can place anything) is dropped and the rest solved again, until
// every pair kept agrees. A solution that places a photo more than a fifth
// off the scale most of its pairs give it (a tight pair on a near thing
// outweighing loosely fitting pairs of the far scene) is made again without
// the pairs that hold it there. A photo left without a kept pair to the
// reference's group is not placed: the build lists it as unmatched.
//
// Everything runs on the caller's thread in a fixed order, so the answer
// does not depend on the number of threads.

#include <array>
#include <cstddef>
#include <vector>

#include "KeypointSet.h"
#include "MatchGraph.h"
#include "OrvexBase.h"

namespace arrangement_check {

using Matrix = std::array<double, 9>;

// A pair agrees with an arrangement when the median distance between its
// matched points, mapped into either photo, stays within this share of the
// photos' mean diagonal.
constexpr double kAgreement = 0.05;

// What the check reads: the accepted pairs, each photo's keypoints (in the
// pixels the pairs were matched in) and size, and the motion model of the
// fits (0 affine, 1 rotation and scale, 2 scale only).
struct Input {
    const match_graph::CGraph* matches = nullptr;
    std::vector<const CKeypointSet*> keypoints;
    std::vector<OrvexBase::Size> sizes;
    int motionModel = 2;
};

// Each photo's map from its pixels to the panorama's (any common frame);
// photos not placed are flagged 0.
struct Placement {
    std::vector<Matrix> toPanorama;
    std::vector<char> placed;
};

// One accepted pair measured at a placement.
struct EdgeMeasure {
    std::size_t edge = 0;  // index in Input::matches->Edges()
    double error = 0.0;    // median distance of its matched points, photo pixels
    double limit = 0.0;    // the most it may be, photo pixels
    bool Agrees() const { return error <= limit; }
};

// The placement a star (the arrangement's group graph) gives: the reference at
// the identity, every other photo at the inverse of its star edge.
Placement FromStar(const match_graph::CGraph& star, std::size_t photoCount);

// Every pair whose photos are both placed and whose matched points can be
// read, in the graph's edge order.
std::vector<EdgeMeasure> Measure(const Input& input, const Placement& placement);

// True when every measured pair agrees.
bool AllAgree(const std::vector<EdgeMeasure>& measures);

// On a 360-degree ring's strip, whose far end is repeated before its start
// (`duplicate`, a copy of `farEnd`): per measure, whether its pair joins
// photos across the strip's cut. Such a pair disagrees by a whole turn where
// its photos lie, and agrees once one of them is carried by that turn (the
// map from the far end's place onto its copy's). A pair that disagrees by
// more than half the strip's length is across the cut too, whether or not
// the copy is placed: a matched pair's photos overlap, and a strip puts them
// that far off only at its two ends (so a ring whose copy matched nothing,
// its strip cut where a pair could not be matched, still knows the pairs
// across its ends).
std::vector<char> AcrossRingCut(const Input& input, const Placement& placement,
                                const std::vector<EdgeMeasure>& measures, int duplicate, int farEnd);

// The photos, the reference aside, that disagree with every measured pair
// of theirs but the one that placed them (a star's photo agrees with the
// pair it was placed by, whatever else it disagrees with), and with one at
// least; measures flagged in `skip` (one flag per measure) left out. In
// photo order.
std::vector<int> Misplaced(const Input& input, const std::vector<EdgeMeasure>& measures,
                           const std::vector<char>& skip, int reference);

// The joint solve. Starts from every pair between photos of the reference's
// group and drops disagreeing pairs as described above. `kept` holds per
// edge of the graph whether the solution keeps it; `placement` places the
// reference at the identity and every photo still joined to it by kept
// pairs. False (outputs untouched) when the least-squares system cannot be
// solved, as when the matched points of a photo do not fix its placement.
// Pairs of the photos flagged in `without` are not used, nor the pairs
// flagged in `setAside` (one flag per edge of the graph).
bool Solve(const Input& input, int reference, Placement& placement, std::vector<char>& kept,
           const std::vector<char>& without = {}, const std::vector<char>& setAside = {});

// The photos whose place the pairs disagree on, the reference aside, in
// photo order: a photo whose pairs the solve dropped (at `placement`,
// keeping `kept`) agree among themselves on another place, two or more of
// them to different photos, has two self-consistent groups of pairs, as
// when close leaves moved against the distance between shots from
// different places: placed by either group, the scene the other group
// matched is drawn twice. The pairs alone cannot tell which group saw the
// far scene; a build leaves such photos out. With them go the photos that
// follow one of them (a closer view from the same spot): those whose pair
// with it agrees with one of its two places and not the other, is its
// strongest and carries more inliers than its pairs' median; and either
// several times more than that and than any kept pair that holds the photo
// otherwise, or every photo holding this one that has a pair with the
// contested photo saw the same place as their pair, and that place is the
// one the contested photo was not given, or the one given when its pairs
// fit clearly more loosely than the other place's (a near thing's, leaves
// at several depths) and no other pair holds the photo as strongly.
std::vector<int> Contested(const Input& input, int reference, const Placement& placement,
                           const std::vector<char>& kept);

// The photos to leave out for Contested's reasons, less those contested
// only under the strain of others: a closer view from another spot, held to
// one group of photos by the far scene and to the next by near leaves, lets
// the solve move that group until both agree, and a firmly held photo of
// the group whose pairs across the strain break looks placed in two ways.
// Each photo placed in two ways itself (not one left out with another),
// held firmly (its strongest kept pair several times any pair of it the
// solve broke), is solved again without the other left-out photos and the
// photos that hold its given place by pairs fitting clearly more loosely
// than their pairs with its other place's photos; where its pairs then
// agree on one place it keeps it, and those photos go instead. The rest is
// solved again without the photos that stay out, `placement` and `kept`
// become that solve's, and what it contests goes too; where it contests a
// photo so kept, the answer is Contested's and nothing changes.
// `placedTwoWays`, when given, receives the photos of the answer placed in
// two ways themselves (not those left out with them), in photo order.
std::vector<int> LeaveOutContested(const Input& input, int reference, Placement& placement,
                                   std::vector<char>& kept, std::vector<int>* placedTwoWays = nullptr);

// Of the photos `leftOut` (LeaveOutContested's answer at `placement` and
// `kept`), those placed in two ways themselves (`placedTwoWays`, not those
// left out with them) go back in where that places nothing in two ways: a
// photo whose two places lie within twice the agreement limit of each other
// is one place strained (a run of closer views whose pairs with each other
// the solve could not all keep beside their pairs with wide photos whose
// lens warp is left in), not two scenes. Each is solved again with the
// others still out: as it is, or with the pairs of its place that fit more
// loosely (a near thing's) set aside. What then still out is the only cover
// of a part of the picture, however far apart its two places, goes back in
// at the place that solve gives it: leaving it out cuts a bay of empty
// canvas into the picture. `placement` and `kept` become the last accepted
// solve's. Returns the photos still left out, in photo order.
std::vector<int> KeepOnlyCovers(const Input& input, int reference, Placement& placement,
                                std::vector<char>& kept, const std::vector<int>& leftOut,
                                const std::vector<int>& placedTwoWays);

}  // namespace arrangement_check
