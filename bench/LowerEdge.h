#pragma once
// The lower edge of a stitched picture, measured per column: the lowest row
// a photo covers (empty canvas is white), and how far the edge rises above
// the picture's lower side and above its neighbours.
//
// A picture's lower edge is ragged by the photos' own borders, each photo
// placed a little higher or lower than the next; a photo missing there, or
// placed out of its row, cuts a deep bay of empty canvas into it instead.
// Such a bay is open to the picture's edge: no covered pixel closes it
// below, so a measure of empty canvas inside the covered outline never sees
// it. Two figures, both in rows:
//
// - gap: per column, the empty rows between the lowest covered row and the
//   picture's lower side. The deepest is what a clean rectangular crop must
//   give up at the bottom; it also sees a step at either end of the picture
//   (an end raised out of its row).
// - notch: per column, how far the edge rises above the level both sides
//   reach, the lower of the lowest covered rows found left and right of it
//   (the fill of the profile from below): a bay with deeper edge on either
//   side, of any width. A gradual slope or a step at an end reads 0 here.
//
// Each column's lowest row is first taken as the lowest of the columns
// within a 25th of the picture's height beside it: the picture's side
// columns, where a JPEG's edge blocks or a photo's slanted or curved side
// border cover only part of the column, are the side's outline, not the
// lower edge. A slit narrower than that (an 8 % of the height) is left to a
// measure of the empty canvas inside the outline. Runs
// of columns count where their depth exceeds a hundredth of the picture's
// height (JPEG ringing and a blend's soft edge stay below it). Columns no
// photo covers count as gap of the whole height.
//
// Figures compare between results of one photo set at several sizes once
// divided by the picture's height.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace LowerEdge {

// Levels at or above this in all three channels are empty canvas: the
// engine's canvas is 255, and a JPEG's blocks along the picture's edge
// bring it a few levels lower.
constexpr std::uint8_t kEmptyFloor = 250;

// The lowest covered row of each column, top row 0; -1 where none is.
struct Profile {
    int width = 0, height = 0;
    std::vector<int> lowest;

    Profile() = default;
    Profile(int w, int h) : width(w), height(h), lowest(std::size_t(std::max(0, w)), -1) {}

    // One row of the picture (y counted from the top), 3 or 4 bytes a pixel.
    void AddRow(int y, const std::uint8_t* row, int bytesPerPixel) {
        for (int x = 0; x < width; ++x, row += bytesPerPixel)
            if (row[0] < kEmptyFloor || row[1] < kEmptyFloor || row[2] < kEmptyFloor)
                lowest[std::size_t(x)] = std::max(lowest[std::size_t(x)], y);
    }
};

// From a whole picture's rows; bottomUp: the first row in memory is the
// picture's last, as the engine's buffers run.
inline Profile FromRows(const std::uint8_t* bits, int width, int height, std::ptrdiff_t stride,
                        int bytesPerPixel, bool bottomUp) {
    Profile p(width, height);
    for (int y = 0; y < height; ++y)
        p.AddRow(y, bits + std::ptrdiff_t(bottomUp ? height - 1 - y : y) * stride, bytesPerPixel);
    return p;
}

// A run of columns [first, last] and the most rows it reaches.
struct Run {
    int first = -1, last = -1;
    int depth = 0;
    int Width() const { return first < 0 ? 0 : last - first + 1; }
};

struct Measure {
    int width = 0, height = 0;
    int uncovered = 0;  // columns no photo covers
    Run deepestGap, widestGap, deepestNotch, widestNotch;

    double Share(int rows) const { return height > 0 ? double(rows) / height : 0.0; }
    double GapShare() const { return Share(deepestGap.depth); }
    double NotchShare() const { return Share(deepestNotch.depth); }
};

namespace detail {

// The deepest and the widest run of columns whose depth exceeds `floor`.
inline void Runs(const std::vector<int>& depth, int floor, Run& deepest, Run& widest) {
    deepest = widest = Run{};
    Run run;
    const auto close = [&] {
        if (run.first < 0)
            return;
        if (run.depth > deepest.depth)
            deepest = run;
        if (run.Width() > widest.Width())
            widest = run;
        run = Run{};
    };
    for (int x = 0; x < int(depth.size()); ++x) {
        if (depth[std::size_t(x)] <= floor) {
            close();
            continue;
        }
        if (run.first < 0)
            run.first = x;
        run.last = x;
        run.depth = std::max(run.depth, depth[std::size_t(x)]);
    }
    close();
}

}  // namespace detail

inline Measure Measured(const Profile& p) {
    Measure m;
    m.width = p.width;
    m.height = p.height;
    const std::size_t w = p.lowest.size();
    const int reach = std::max(2, p.height / 25);
    std::vector<int> lowest(w, -1);
    for (std::size_t x = 0; x < w; ++x)
        for (std::size_t k = x > std::size_t(reach) ? x - reach : 0; k < std::min(w, x + reach + 1); ++k)
            lowest[x] = std::max(lowest[x], p.lowest[k]);
    std::vector<int> gap(w), notch(w, 0);
    // Lowest covered rows reached left of and right of each column.
    std::vector<int> left(w, -1), right(w, -1);
    for (std::size_t x = 0; x < w; ++x) {
        gap[x] = p.height - 1 - lowest[x];
        m.uncovered += p.lowest[x] < 0;
        left[x] = x ? std::max(left[x - 1], lowest[x - 1]) : -1;
    }
    for (std::size_t x = w; x-- > 0;)
        right[x] = x + 1 < w ? std::max(right[x + 1], lowest[x + 1]) : -1;
    for (std::size_t x = 0; x < w; ++x)
        notch[x] = std::max(0, std::min(left[x], right[x]) - lowest[x]);
    const int floor = p.height / 100;
    detail::Runs(gap, floor, m.deepestGap, m.widestGap);
    detail::Runs(notch, floor, m.deepestNotch, m.widestNotch);
    return m;
}

// One line: lower_edge: size WxH gap D (S%) at X-X notch D (S%) at X-X
// widest gap W cols notch W cols uncovered N
inline std::string Line(const Measure& m) {
    char text[320];
    const auto pct = [&](int rows) { return 100.0 * m.Share(rows); };
    std::snprintf(text, sizeof text,
                  "lower_edge: size %dx%d gap %d (%.1f%%) at %d-%d notch %d (%.1f%%) at %d-%d widest gap %d "
                  "notch %d uncovered %d",
                  m.width, m.height, m.deepestGap.depth, pct(m.deepestGap.depth), m.deepestGap.first,
                  m.deepestGap.last, m.deepestNotch.depth, pct(m.deepestNotch.depth), m.deepestNotch.first,
                  m.deepestNotch.last, m.widestGap.Width(), m.widestNotch.Width(), m.uncovered);
    return text;
}

}  // namespace LowerEdge
