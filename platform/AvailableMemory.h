#pragma once
// How much memory a large piece of work may still take: a picture of
// 26000 x 26000 pixels wants 2 GB, which a machine with little free memory
// can only give by ending this program or another one.

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// Bytes that can be had without swapping out other programs: the least of
// what the system says (MemAvailable in /proc/meminfo) and what this
// process's control group leaves (CgroupMemoryLeft), or the figure a test has
// set; the largest value when none is known.
std::uint64_t AvailableMemory();

// What the memory limits of this process's control group and of the groups
// around it leave, each less what its members use (its page cache that can
// be dropped not counted): past it the kernel ends the program, however much
// the machine has free. Reads cgroup v2 (memory.max) or v1
// (memory.limit_in_bytes) through /proc/self/cgroup and /proc/self/mountinfo,
// all taken under `root` ("/" for this system's own); nothing when no limit
// is set or none can be read.
std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& root = "/");

// Makes AvailableMemory give `bytes`, so a test can show a refusal without
// taking gigabytes; 0 gives back the system's figure.
void SetAvailableMemoryForTests(std::uint64_t bytes);

}  // namespace Platform
