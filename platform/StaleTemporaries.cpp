#include "StaleTemporaries.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace Platform {

bool ProcessAlive(long pid) {
    if (pid <= 0)
        return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long PidInName(const std::string& name, std::size_t at, std::size_t length) {
    if (length == 0 || length > 9 || at > name.size() || name.size() - at < length)
        return 0;
    long pid = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

void RemoveStaleTemporaries(const std::string& folder, TemporaryOwner ownerOf) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return;
    const long self = static_cast<long>(::getpid());
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const long owner = ownerOf(name);
        if (owner > 0 && owner != self && !ProcessAlive(owner))
            stale.push_back(name);
    }
    dir.reset();
    for (const std::string& name : stale) {
        std::error_code ec;
        // remove_all removes a link itself and does not follow links inside a folder.
        std::filesystem::remove_all(std::filesystem::path(folder) / name, ec);
    }
}

std::string TemporaryTemplate(const std::string& targetName) {
    return "." + targetName + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
}

long ReplacementTemporaryOwner(const std::string& name) {
    const std::size_t tmp = name.rfind(".tmp-");
    const std::size_t dash = name.rfind('-');
    if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp == 0 || dash <= tmp + 5 ||
        name.size() - dash != 7)
        return 0;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return 0;
    return PidInName(name, tmp + 5, dash - tmp - 5);
}

long ExportTemporaryOwner(const std::string& name) {
    if (name.size() != 23 || name.compare(0, 3, "~qx") != 0 || name.compare(19, 4, ".tmp") != 0)
        return 0;
    for (std::size_t i = 3; i < 19; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return 0;
    return std::strtol(name.substr(3, 8).c_str(), nullptr, 16);
}

long ProgramTemporaryOwner(const std::string& name) {
    const long owner = ReplacementTemporaryOwner(name);
    return owner != 0 ? owner : ExportTemporaryOwner(name);
}

void RemoveKilledWritersTemporaries(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (!folder.empty())
            RemoveStaleTemporaries(folder, ProgramTemporaryOwner);
}

}  // namespace Platform
