#pragma once
// How much memory a large piece of work may still take: a picture of
// 26000 x 26000 pixels wants 2 GB, which a machine with little free memory
// can only give by ending this program or another one.

#include <cstdint>

namespace Platform {

// Bytes the system says can be had without swapping out other programs
// (MemAvailable in /proc/meminfo), or the figure a test has set; the largest
// value when neither is known.
std::uint64_t AvailableMemory();

// Makes AvailableMemory give `bytes`, so a test can show a refusal without
// taking gigabytes; 0 gives back the system's figure.
void SetAvailableMemoryForTests(std::uint64_t bytes);

}  // namespace Platform
