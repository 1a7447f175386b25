#include "FreedesktopTrash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "FileCopy.h"

namespace fs = std::filesystem;

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // File systems without the flag: a hard link fails on an existing name.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno;
        if (::unlink(from.c_str()) != 0) {
            const int e = errno;
            ::unlink(to.c_str());
            return e;
        }
        return 0;
    }
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

bool DeviceOf(const std::string& path, dev_t& dev) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    dev = st.st_dev;
    return true;
}

// A private folder of ours, made when missing; refuses links and foreign
// folders. On failure errno says why.
bool PrivateFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (ec)
            errno = ec.value();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
        return false;
    }
    return true;
}

TrashMounts& Mounts() {
    static TrashMounts mounts;
    return mounts;
}

// Where a path lies: its device, and its mount where the kernel tells it (a
// bind mount is a mount of its own on the same device).
struct MountKey {
    dev_t dev = 0;
    bool hasMount = false;
    std::uint64_t mount = 0;
};

bool KeyOf(const std::string& path, MountKey& key) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0)
        return false;
    key.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    key.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
    key.mount = sx.stx_mnt_id;
    return true;
}

// Both the device and the mount: a btrfs subvolume has a device of its own
// on one mount, a bind mount a mount of its own on one device, and a rename
// crosses neither.
bool SameMount(const MountKey& a, const MountKey& b) {
    return a.dev == b.dev && (!a.hasMount || !b.hasMount || a.mount == b.mount);
}

// The top of the mount a path lies on: its last parent on the same mount.
std::string TopDirectory(const std::string& path) {
    fs::path p = fs::path(path).parent_path();
    MountKey key;
    if (!KeyOf(p.string(), key))
        return p.string();
    for (;;) {
        const fs::path up = p.parent_path();
        MountKey k;
        if (up == p || !KeyOf(up.string(), k) || !SameMount(k, key))
            return p.string();
        p = up;
    }
}

std::string MountTop(const std::string& absolute) {
    return Mounts().top ? Mounts().top(absolute) : TopDirectory(absolute);
}

int RenameIntoTrash(const std::string& from, const std::string& to) {
    return Mounts().rename ? Mounts().rename(from, to) : RenameNoReplace(from, to);
}

struct TrashPlace {
    std::string dir;       // the trash folder
    std::string infoPath;  // Path= value for the info file
};

// The trash folder and its files and info folders, made when missing.
bool Prepared(const std::string& dir) {
    return PrivateFolder(dir) && PrivateFolder(dir + "/files") && PrivateFolder(dir + "/info");
}

// The trash at the top of the file's mount: an administrator's shared
// $top/.Trash (a real folder with the sticky bit) holding ours, else our
// own $top/.Trash-$uid. Paths in its records are relative to the top.
bool VolumeTrash(const std::string& absolute, const std::string& top, TrashPlace& place) {
    const std::string prefix = top == "/" ? "/" : top + "/";
    if (absolute.size() <= prefix.size() || absolute.compare(0, prefix.size(), prefix) != 0) {
        errno = EINVAL;
        return false;
    }
    const std::string relative = absolute.substr(prefix.size());
    const std::string uid = std::to_string(::getuid());
    struct stat st;
    const std::string shared = prefix + ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        Prepared(shared + "/" + uid)) {
        place = {shared + "/" + uid, relative};
        return true;
    }
    const std::string own = prefix + ".Trash-" + uid;
    if (Prepared(own)) {
        ::chmod(own.c_str(), 0700);
        place = {own, relative};
        return true;
    }
    return false;
}

std::string PercentEncoded(const std::string& path) {
    return QByteArray::fromStdString(path).toPercentEncoding("/").toStdString();
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace

namespace {

enum class Carry { Rename, Copy };

// Puts the file at absolute into the trash place under the first free name,
// its info record written first. 0 or an errno value; on failure the file
// stays and its record goes.
int PutInTrash(const TrashPlace& place, const std::string& absolute, Carry carry,
               const CopyObserver* observer, std::string* trashedPath) {
    errno = 0;
    if (!Prepared(place.dir))
        return errno != 0 ? errno : EACCES;
    const std::string files = place.dir + "/files";
    const std::string info = place.dir + "/info";
    const std::string name = fs::path(absolute).filename().string();
    const std::string stem = fs::path(name).stem().string();
    const std::string ext = fs::path(name).extension().string();
    const std::string record =
        "[Trash Info]\nPath=" + PercentEncoded(place.infoPath) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : stem + "." + std::to_string(n) + ext;
        const std::string infoFile = info + "/" + candidate + ".trashinfo";
        // The info file claims the name first, so two movers never share a name.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        errno = 0;
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        const int writeError = errno != 0 ? errno : EIO;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int error = written ? errno : writeError;
            ::unlink(infoFile.c_str());
            return error;
        }
        const std::string target = files + "/" + candidate;
        int error = 0;
        if (carry == Carry::Rename) {
            error = RenameIntoTrash(absolute, target);
        } else if (const std::error_code ec = MoveByCopy(absolute, target, observer)) {
            error = ec.value();
            // A folder removed only in part: what left it is in the trash, and
            // its record stays with it.
            if (PathExists(target))
                return error;
        }
        if (error == 0) {
            if (trashedPath)
                *trashedPath = target;
            return 0;
        }
        ::unlink(infoFile.c_str());
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

}  // namespace

void SetTrashMounts(TrashMounts mounts) {
    Mounts() = std::move(mounts);
}

int MoveToTrash(const std::string& path, std::string* trashedPath, const CopyObserver* observer) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec).lexically_normal();
    if (ec)
        return ec.value();
    std::string absolute = abs.string();
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    if (absolute == "/")
        return EPERM;
    // The trash belongs to the mount the file really lies on: its folder is
    // resolved, so a link to another file system does not place the trash at
    // the link's target. The file itself stays as named (a link is trashed as a link).
    const fs::path named(absolute);
    const fs::path folder = fs::canonical(named.parent_path(), ec);
    if (ec)
        return ec.value();
    absolute = (folder / named.filename()).string();
    struct stat st;
    if (::lstat(absolute.c_str(), &st) != 0)
        return errno;

    const std::string dataHome = DataHome();
    dev_t homeDev;
    if (PrivateFolder(dataHome) && DeviceOf(dataHome, homeDev) && homeDev == st.st_dev) {
        const TrashPlace home{dataHome + "/Trash", absolute};
        int error = PutInTrash(home, absolute, Carry::Rename, observer, trashedPath);
        if (error != EXDEV)
            return error;
        // Another mount of the home's file system (a bind mount): no rename
        // reaches the home trash. That mount's own trash, as on any other
        // file system, else the home trash by copy and removal.
        TrashPlace volume;
        if (VolumeTrash(absolute, MountTop(absolute), volume)) {
            error = PutInTrash(volume, absolute, Carry::Rename, observer, trashedPath);
            if (error != EXDEV)
                return error;
        }
        return PutInTrash(home, absolute, Carry::Copy, observer, trashedPath);
    }
    TrashPlace volume;
    errno = 0;
    if (!VolumeTrash(absolute, MountTop(absolute), volume))
        return errno != 0 ? errno : EACCES;
    return PutInTrash(volume, absolute, Carry::Rename, observer, trashedPath);
}
