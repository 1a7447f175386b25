#include "AvailableMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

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

// A file's first number; nothing for "max", an unreadable file or no number.
std::optional<std::uint64_t> NumberIn(const std::string& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    if (!(in >> value))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The value of one key of a memory.stat file, 0 when it is not there.
std::uint64_t StatValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    unsigned long long value = 0;
    while (in >> name >> value)
        if (name == key)
            return static_cast<std::uint64_t>(value);
    return 0;
}

struct CgroupFolder {
    std::string path;  // this process's group, under the hierarchy's mount point
    std::string top;   // the mount point, above which the walk stops
    bool v2 = false;
};

// Where the memory controller's hierarchy holds this process's group: its
// line in /proc/self/cgroup ("0::/path" for v2, "N:...memory...:/path" for
// v1), placed under the mount of that hierarchy found in mountinfo.
std::optional<CgroupFolder> FindGroup(const std::string& root) {
    std::string v1Path, v2Path;
    bool haveV1 = false, haveV2 = false;
    std::ifstream groups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            v2Path = path;
            haveV2 = true;
        }
        std::stringstream list(controllers);
        for (std::string c; std::getline(list, c, ',');)
            if (c == "memory") {
                v1Path = path;
                haveV1 = true;
            }
    }
    std::ifstream mounts(root + "/proc/self/mountinfo");
    std::optional<CgroupFolder> v2Folder;
    for (std::string line; std::getline(mounts, line);) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::stringstream fields(line);
        std::string id, parent, device, mountRoot, mountPoint, field;
        fields >> id >> parent >> device >> mountRoot >> mountPoint;
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        const bool memoryV1 = type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
        const bool unified = type == "cgroup2";
        if (!(memoryV1 && haveV1) && !(unified && haveV2))
            continue;
        std::string path = memoryV1 ? v1Path : v2Path;
        // A container sees its own group as the mount's root.
        if (mountRoot != "/" && path.compare(0, mountRoot.size(), mountRoot) == 0)
            path.erase(0, mountRoot.size());
        CgroupFolder folder{root + mountPoint, root + mountPoint, unified};
        if (!path.empty() && path != "/")
            folder.path += path[0] == '/' ? path : "/" + path;
        if (memoryV1)
            return folder;  // v1's memory controller, where both are mounted, holds the limits
        v2Folder = folder;
    }
    return v2Folder;
}

}  // namespace

std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& root) {
    const std::optional<CgroupFolder> group = FindGroup(root == "/" ? std::string() : root);
    if (!group)
        return std::nullopt;
    // v1 calls no limit a number near 2^63; nothing a machine has comes close.
    constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;
    std::optional<std::uint64_t> least;
    std::string folder = group->path;
    for (;;) {
        const auto limit = NumberIn(folder + (group->v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (limit && *limit < kNoLimit) {
            const std::uint64_t used =
                NumberIn(folder + (group->v2 ? "/memory.current" : "/memory.usage_in_bytes")).value_or(0);
            const std::uint64_t cache =
                StatValue(folder + "/memory.stat", group->v2 ? "inactive_file" : "total_inactive_file");
            const std::uint64_t inUse = used > cache ? used - cache : 0;
            const std::uint64_t left = *limit > inUse ? *limit - inUse : 0;
            least = least ? std::min(*least, left) : left;
        }
        if (folder.size() <= group->top.size())
            break;
        folder.erase(folder.rfind('/'));
    }
    return least;
}

std::uint64_t AvailableMemory() {
    const std::uint64_t figure = g_testFigure.load();
    if (figure != 0)
        return figure;
    return std::min(SystemFigure(), CgroupMemoryLeft().value_or(std::numeric_limits<std::uint64_t>::max()));
}

void SetAvailableMemoryForTests(std::uint64_t bytes) {
    g_testFigure.store(bytes);
}

}  // namespace Platform
