#pragma once
// The empty canvas of a stitched picture: the pure white joined to the
// picture's border through pure white. A burnt cloud inside the sky is no
// canvas; a sky burnt to pure white where it meets the canvas is taken for
// canvas too.

#include <cstddef>
#include <utility>
#include <vector>

namespace EmptyCanvas {

// Per pixel (row-major, w x h) 1 where the canvas is; pureWhite(x, y) tells
// whether a pixel is pure white.
template <class PureWhite>
std::vector<char> Find(int w, int h, PureWhite pureWhite) {
    std::vector<char> canvas(std::size_t(w) * std::size_t(h), 0);
    std::vector<std::pair<int, int>> stack;
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || canvas[std::size_t(y) * w + x] || !pureWhite(x, y))
            return;
        canvas[std::size_t(y) * w + x] = 1;
        stack.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        push(x - 1, y);
        push(x + 1, y);
        push(x, y - 1);
        push(x, y + 1);
    }
    return canvas;
}

}  // namespace EmptyCanvas
