#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <filesystem>
#include <vector>

#include "FileReading.h"
#include "FreedesktopTrash.h"
#include "PathParts.h"
#include "StaleTemporaries.h"

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

// One regular file's bytes into a new file with the source's permissions.
// Each failure keeps the errno of the call that failed, so a full disk says
// so (the standard library's copy calls a short write an input/output error).
std::error_code CopyFileBytes(const std::string& from, const std::string& to, mode_t mode,
                              const CopyObserver* observer) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return LastError();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (out < 0) {
        const std::error_code ec = LastError();
        ::close(in);
        return ec;
    }
    std::error_code ec;
    struct stat source;
    const uint64_t size = ::fstat(in, &source) == 0 ? static_cast<uint64_t>(source.st_size) : 0;
    uint64_t done = 0;
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        // A large file is asked between its blocks too, so Cancel stops it
        // within one block rather than at its end; a file whose last block is
        // written is finished.
        if (done > 0 && done < size && observer && observer->cancelled && observer->cancelled()) {
            ec = std::make_error_code(std::errc::operation_canceled);
            break;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !Platform::WriteAll(out, buffer.data(), static_cast<size_t>(n)))) {
            ec = LastError();
            break;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
        if (observer && observer->written)
            observer->written(static_cast<uint64_t>(n));
    }
    if (!ec && ::fchmod(out, mode & 07777) != 0)
        ec = LastError();
    if (::close(out) != 0 && !ec && errno != EINTR)
        ec = LastError();
    ::close(in);
    return ec;
}

// A file, a link (as a link) or a folder with everything in it, to a new name.
std::error_code CopyTree(const std::string& from, const std::string& to, const CopyObserver* observer) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return LastError();
    if (S_ISREG(st.st_mode))
        return CopyFileBytes(from, to, st.st_mode, observer);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path link = fs::read_symlink(from, ec);
        if (ec)
            return ec;
        return ::symlink(link.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
    }
    if (!S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::not_supported);
    // Writable while it fills; the source's permissions at the end.
    if (::mkdir(to.c_str(), 0700) != 0)
        return LastError();
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (observer && observer->cancelled && observer->cancelled())
            return std::make_error_code(std::errc::operation_canceled);
        const std::string name = it->path().filename().string();
        if (const std::error_code inner = CopyTree(JoinedPath(from, name), JoinedPath(to, name), observer))
            return inner;
    }
    if (ec)
        return ec;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 ? std::error_code() : LastError();
}

// After a move's source could be removed only in part: every file still at
// its source loses its copy, so each file ends in one place, never in two.
void DropCopiesOfWhatStayed(const std::string& from, const std::string& to) {
    struct stat src, dst;
    if (::lstat(from.c_str(), &src) != 0 || ::lstat(to.c_str(), &dst) != 0)
        return;  // moved: the copy is the only one
    if (S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
        // Our own copy of a read-only folder is read-only too: writable
        // while it empties, as it was if something moved into it stays.
        ::chmod(to.c_str(), (dst.st_mode & 07777) | S_IRWXU);
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        for (const std::string& name : names)
            DropCopiesOfWhatStayed(JoinedPath(from, name), JoinedPath(to, name));
        if (::rmdir(to.c_str()) != 0)
            ::chmod(to.c_str(), dst.st_mode & 07777);
        return;
    }
    ::unlink(to.c_str());
}

// Whether the entry at path could be removed from its folder: the folder is
// writable (a read-only mount answers EROFS); 0 or the errno.
int RemovableFromFolder(const std::string& path) {
    std::string folder = FolderOf(path);
    if (folder.empty())
        folder = ".";
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

constexpr char kCopyPrefix[] = ".ovh-copy-";

// Removes a copy temporary of our own whole. Its folders took the source's
// permissions as each was done, so a read-only one is made writable before
// it is emptied; links are never followed.
void RemoveOwnCopy(const std::string& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        ::chmod(path.c_str(), S_IRWXU);
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (it->symlink_status(ec).type() == fs::file_type::directory)
                ::chmod(it->path().c_str(), S_IRWXU);
    }
    fs::remove_all(path, ec);
}

// The writer of a copy's temporary name ".ovh-copy-<pid>-<name>".
long CopyOwner(const std::string& name) {
    const size_t prefix = sizeof kCopyPrefix - 1;
    if (name.compare(0, prefix, kCopyPrefix) != 0)
        return 0;
    const size_t dash = name.find('-', prefix);
    return dash == std::string::npos ? 0 : Platform::PidInName(name, prefix, dash - prefix);
}

// The note naming one copy's temporary while it runs; removed with it.
class CopyNote {
public:
    explicit CopyNote(const std::string& temporary) {
        const std::string folder = CopyNotesFolder();
        if (folder.empty())
            return;
        std::error_code ec;
        fs::create_directories(folder, ec);
        static std::atomic<unsigned> counter{0};
        m_path =
            JoinedPath(folder, kCopyPrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 || !Platform::WriteAll(fd, temporary.data(), temporary.size()))
            m_path.clear();
        if (fd >= 0)
            ::close(fd);
    }
    ~CopyNote() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    CopyNote(const CopyNote&) = delete;
    CopyNote& operator=(const CopyNote&) = delete;

private:
    std::string m_path;
};

}  // namespace

std::string CopyNotesFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? std::string() : QFile::encodeName(cache).toStdString() + "/copies";
}

void RemoveKilledCopies() {
    const std::string folder = CopyNotesFolder();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string note = it->path().string();
        const long owner = CopyOwner(it->path().filename().string());
        if (owner == 0 || owner == static_cast<long>(::getpid()) || Platform::ProcessAlive(owner))
            continue;
        std::vector<uint8_t> bytes;
        if (Platform::ReadWholeFile(note, 4096, bytes, Platform::FinalLink::Refuse) == 0) {
            // Only the copy temporary of that same writer, never another file.
            const std::string temporary(bytes.begin(), bytes.end());
            if (!temporary.empty() && temporary[0] == '/' && CopyOwner(FileNameOf(temporary)) == owner)
                RemoveOwnCopy(temporary);
        }
        ::unlink(note.c_str());
    }
}

std::error_code CopyNoReplace(const std::string& from, const std::string& to, const CopyObserver* observer) {
    std::error_code ec;
    if (PathExists(to))
        return std::make_error_code(std::errc::file_exists);
    const std::string folder = FolderOf(to);
    Platform::RemoveStaleTemporaries(folder, CopyOwner);
    const std::string temp =
        JoinedPath(folder, kCopyPrefix + std::to_string(::getpid()) + "-" + FileNameOf(to));
    RemoveOwnCopy(temp);
    std::string absolute = temp;
    if (absolute.empty() || absolute[0] != '/')
        absolute = (fs::current_path(ec) / temp).string();
    const CopyNote note(absolute);
    ec = CopyTree(from, temp, observer);
    if (!ec) {
        const int error = RenameNoReplace(temp, to);
        if (error != 0)
            ec = std::error_code(error, std::generic_category());
    }
    if (ec)
        RemoveOwnCopy(temp);
    return ec;
}

std::error_code MoveNoReplace(const std::string& from, const std::string& to, const CopyObserver* observer) {
    const int error = RenameNoReplace(from, to);
    if (error == 0)
        return {};
    if (error != EXDEV)
        return std::error_code(error, std::generic_category());
    return MoveByCopy(from, to, observer);
}

std::error_code MoveByCopy(const std::string& from, const std::string& to, const CopyObserver* observer) {
    // Copy, and remove the source only once the copy stands. A source that
    // cannot be removed is not copied at all, and one that can be removed
    // only in part takes back the copies of what stayed.
    if (const int denied = RemovableFromFolder(from); denied != 0 && PathExists(from))
        return std::error_code(denied, std::generic_category());
    std::error_code ec = CopyNoReplace(from, to, observer);
    if (ec)
        return ec;
    fs::remove_all(from, ec);
    if (ec)
        DropCopiesOfWhatStayed(from, to);
    return ec;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool IsCopyTemporary(const std::string& name) {
    return CopyOwner(name) != 0;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
    struct stat top;
    // A link to a folder is copied as a link, so only a folder itself counts.
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return false;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && st.st_dev == top.st_dev && st.st_ino == top.st_ino)
            return true;
        const fs::path up = p.parent_path();
        if (up == p)
            return false;
        p = up;
    }
}

uint64_t TreeSize(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        total += TreeSize(it->path().string());
    return total;
}

std::string CollisionName(const std::string& folder, const std::string& fileName) {
    if (!PathExists(JoinedPath(folder, fileName)))
        return fileName;
    const fs::path name(fileName);
    const std::string stem = name.stem().string();
    const std::string ext = name.extension().string();
    for (int n = 2;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!PathExists(JoinedPath(folder, candidate)))
            return candidate;
    }
}
