// The memory a control group leaves, read from fixture trees laid out as
// /proc and /sys show them under cgroup v2, v1 and inside a container.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "AvailableMemory.h"
#include "TestData.h"

namespace {

// One mebibyte, the unit of the fixture sizes.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A single cgroup2 mount at /sys/fs/cgroup, as a host with only the unified hierarchy lists it.
const char kV2Mounts[] = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The memory controller has its own v1 mount, and a cgroup2 mount sits beside it that the v1 case
// must not use.
const char kV1Mounts[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "41 32 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

}  // namespace

// Expected values are the limit less usage, where usage leaves out inactive file pages: v2 gives
// 800 - (300 - 100) = 600 MiB and v1 gives 1024 - (124 - 100) = 1000 MiB. Along the group's path
// the smallest remainder wins, 500 - 400 = 100 MiB against 700. Use past the limit gives 0, not a
// wrapped value.
TEST(AvailableMemory, TheControlGroupsLimitLessItsUseIsRead) {
    const std::string mb = std::to_string(kMiB);
    const struct {
        const char* name;
        const char* groups;  // /proc/self/cgroup
        const char* mounts;  // /proc/self/mountinfo
        std::map<std::string, std::string> files;
        // Empty when no limit applies, whether written as "max" or as the very large v1 value, or
        // when no memory controller is mounted.
        std::optional<std::uint64_t> left;
    } cases[] = {
        {"v2 limit",
         "0::/user.slice/app\n",
         kV2Mounts,
         {{"sys/fs/cgroup/user.slice/app/memory.max", std::to_string(800 * kMiB)},
          {"sys/fs/cgroup/user.slice/app/memory.current", std::to_string(300 * kMiB)},
          {"sys/fs/cgroup/user.slice/app/memory.stat",
           "anon 1000\ninactive_file " + std::to_string(100 * kMiB) + "\nactive_file 5\n"}},
         600 * kMiB},
        {"v2 no limit",
         "0::/user.slice/app\n",
         kV2Mounts,
         {{"sys/fs/cgroup/user.slice/app/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/app/memory.current", "1000\n"}},
         std::nullopt},
        {"v2 a lower limit on the enclosing group",
         "0::/user.slice/app\n",
         kV2Mounts,
         {{"sys/fs/cgroup/user.slice/app/memory.max", std::to_string(800 * kMiB)},
          {"sys/fs/cgroup/user.slice/app/memory.current", std::to_string(100 * kMiB)},
          {"sys/fs/cgroup/user.slice/memory.max", std::to_string(500 * kMiB)},
          {"sys/fs/cgroup/user.slice/memory.current", std::to_string(400 * kMiB)}},
         100 * kMiB},
        {"v2 use past the limit",
         "0::/app\n",
         kV2Mounts,
         {{"sys/fs/cgroup/app/memory.max", mb},
          {"sys/fs/cgroup/app/memory.current", std::to_string(2 * kMiB)}},
         0},
        {"v2 in a container, whose group is the mount's root",
         "0::/docker/abc\n",
         "30 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/memory.max", std::to_string(256 * kMiB)},
          {"sys/fs/cgroup/memory.current", std::to_string(56 * kMiB)}},
         200 * kMiB},
        {"v1 limit, v2 mounted beside it",
         "4:memory:/process_api/job\n1:cpu:/\n0::/\n",
         kV1Mounts,
         {{"sys/fs/cgroup/memory/process_api/job/memory.limit_in_bytes", std::to_string(1024 * kMiB)},
          {"sys/fs/cgroup/memory/process_api/job/memory.usage_in_bytes", std::to_string(124 * kMiB)},
          {"sys/fs/cgroup/memory/process_api/job/memory.stat",
           "cache 5\ntotal_inactive_file " + std::to_string(100 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         1000 * kMiB},
        {"v1 no limit",
         "4:memory:/process_api/job\n0::/\n",
         kV1Mounts,
         {{"sys/fs/cgroup/memory/process_api/job/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/process_api/job/memory.usage_in_bytes", "1000\n"}},
         std::nullopt},
        {"no memory controller mounted", "0::/app\n", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh scratch tree, so files from one case cannot reach the next.
        TestData::ScratchDir root;
        std::filesystem::create_directories(root.path() / "proc/self");
        std::ofstream(root / "proc/self/cgroup") << c.groups;
        std::ofstream(root / "proc/self/mountinfo") << c.mounts;
        for (const auto& [path, text] : c.files) {
            // Creates the parent directories first, since the stream cannot open a file in a
            // directory that does not exist.
            std::filesystem::create_directories((root.path() / path).parent_path());
            std::ofstream(root / path) << text;
        }
        // Given the scratch root, the function reads its proc and sys files under it instead of
        // from the live system.
        EXPECT_EQ(Platform::CgroupMemoryLeft(root.path().string()), c.left);
    }
}
