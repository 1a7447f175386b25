// Compares the placements two stitch_bench --placements runs printed (see
// PlacementCompare.h) and prints one line:
//   placements: compared N scale K worst_shift S (photo P) worst_scale R (photo Q) moved LIST only_first LIST
//   only_second LIST
// Exit status: 0 no photo moved, 1 a photo moved, 2 malformed command line,
// 3 an output cannot be read or holds fewer than two placements in common.

#include <cstdio>
#include <string>
#include <vector>

#include "PlacementCompare.h"

namespace {

std::string List(const std::vector<int>& photos) {
    std::string s;
    for (int p : photos)
        s += (s.empty() ? "" : ",") + std::to_string(p);
    return s.empty() ? "-" : s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(
            "usage: placement_compare FIRST SECOND\n"
            "  FIRST, SECOND: stitch_bench --placements outputs of one set (the first\n"
            "  at the photos' own size, the second enlarged)\n"
            "Exit status: 0 no photo moved, 1 a photo moved, 2 malformed command line,\n"
            "3 an output cannot be read or has fewer than two placements in common.\n",
            stderr);
        return 2;
    }
    std::vector<PlacementCompare::Placed> lists[2];
    for (int i = 0; i < 2; ++i) {
        std::FILE* f = std::fopen(argv[1 + i], "r");
        if (!f) {
            std::fprintf(stderr, "placement_compare: cannot read %s\n", argv[1 + i]);
            return 3;
        }
        lists[i] = PlacementCompare::Parse(f);
        std::fclose(f);
    }
    const PlacementCompare::Result r = PlacementCompare::Compare(lists[0], lists[1]);
    if (r.compared < 2) {
        std::fprintf(stderr, "placement_compare: fewer than two photos placed by both\n");
        return 3;
    }
    std::vector<int> moved;
    for (const auto& m : r.moved)
        moved.push_back(m.photo);
    std::printf(
        "placements: compared %zu scale %.3f worst_shift %.3f (photo %d) worst_scale %.3f (photo %d) "
        "moved %s only_first %s only_second %s\n",
        r.compared, r.fitScale, r.worstShift.shift, r.worstShift.photo, r.worstScale.scale,
        r.worstScale.photo, List(moved).c_str(), List(r.onlyFirst).c_str(), List(r.onlySecond).c_str());
    return r.moved.empty() ? 0 : 1;
}
