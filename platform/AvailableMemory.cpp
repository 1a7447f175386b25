#include "AvailableMemory.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Platform {

namespace {

std::atomic<std::uint64_t> g_testFigure{0};

std::uint64_t SystemFigure() {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            available = static_cast<std::uint64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(file);
    return available;
}

}  // namespace

std::uint64_t AvailableMemory() {
    const std::uint64_t figure = g_testFigure.load();
    return figure != 0 ? figure : SystemFigure();
}

void SetAvailableMemoryForTests(std::uint64_t bytes) {
    g_testFigure.store(bytes);
}

}  // namespace Platform
