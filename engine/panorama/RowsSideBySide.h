#pragma once
// Rows of a plane handed to the thread pool in chunks of about the same
// number of samples, or run in turn when there are too few to be worth it.

#include <algorithm>
#include <cstddef>

#include "ThreadPool.h"

// Rows [top, bottom) of about width samples each, side by side; each call
// writes only its own row.
template <class Body>
void ForRowsSideBySide(int top, int bottom, int width, Body body) {
    if (bottom <= top)
        return;
    constexpr std::size_t kChunkSamples = 1 << 14;
    const std::size_t perRow = static_cast<std::size_t>(std::max(width, 1));
    if (static_cast<std::size_t>(bottom - top) * perRow < 2 * kChunkSamples) {
        for (int y = top; y < bottom; ++y)
            body(y);
        return;
    }
    Platform::ParallelFor(
        static_cast<std::size_t>(top), static_cast<std::size_t>(bottom),
        [&](std::size_t b, std::size_t e) {
            for (std::size_t y = b; y < e; ++y)
                body(static_cast<int>(y));
        },
        std::max<std::size_t>(1, kChunkSamples / perRow));
}
