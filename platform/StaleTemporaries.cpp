/*
 * Deletes files that writers killed mid-write left behind. Each kind of temporary name carries its
 * writer's process id, a TemporaryOwner parser reads that id, and ProcessAlive says whether the
 * writer still runs; this process's own id is always skipped. RemoveStaleTemporaries sweeps a
 * folder by entry name. Temporaries elsewhere are found through notes, which TemporaryNote writes
 * and removes and RemoveNotedTemporaries reads at the next start.
 */
#include "StaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "FileReading.h"

namespace Platform {

bool ProcessAlive(long pid) {
    // Zero or below would make kill address a process group rather than one process. Signal 0 only
    // checks, and any error but ESRCH counts as running, so a file is kept when in doubt.
    if (pid <= 0)
        return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long PidInName(const std::string& name, std::size_t at, std::size_t length) {
    // At most nine digits, so the id fits even a 32-bit long. Example: PidInName("x4321-", 1, 4)
    // gives 4321; a range running past the end or holding a non-digit gives 0.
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

// Names are gathered first and the listing is closed before anything is removed, so no deletion
// changes a directory that readdir is still walking.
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
        // Errors are swallowed: an entry that cannot be removed stays, and the rest are still
        // tried.
        std::error_code ec;
        // remove_all removes a link itself and does not follow links inside a folder.
        std::filesystem::remove_all(std::filesystem::path(folder) / name, ec);
    }
}

std::string TemporaryTemplate(const std::string& targetName) {
    return "." + targetName + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
}

// Example: ".a.jpg.tmp-4321-Ab12Cd" gives 4321. The last ".tmp-" is taken, so a target name that
// itself holds ".tmp-" still parses. The last dash needs at least one digit before it and exactly
// six letters or digits after it (size - dash == 7).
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
    // 3 for "~qx", 16 hex digits and 4 for ".tmp" make 23. Only the first eight hex digits are the
    // id, read in base 16: "~qx000010E1..." gives 0x10E1, which is 4321.
    if (name.size() != 23 || name.compare(0, 3, "~qx") != 0 || name.compare(19, 4, ".tmp") != 0)
        return 0;
    for (std::size_t i = 3; i < 19; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return 0;
    return std::strtol(name.substr(3, 8).c_str(), nullptr, 16);
}

long ProgramTemporaryOwner(const std::string& name) {
    // The replacement form is tried first; a name of neither form gives 0 and is left alone.
    const long owner = ReplacementTemporaryOwner(name);
    return owner != 0 ? owner : ExportTemporaryOwner(name);
}

namespace {

constexpr char kNotePrefix[] = "note-";

// The writer of a note's name "note-<pid>-<number>".
long NoteOwner(const std::string& name) {
    // sizeof counts the terminating NUL, so prefix is 5; "note-4321-7" finds its dash at 9 and
    // gives PidInName(name, 5, 4), 4321.
    const std::size_t prefix = sizeof kNotePrefix - 1;
    if (name.compare(0, prefix, kNotePrefix) != 0)
        return 0;
    const std::size_t dash = name.find('-', prefix);
    return dash == std::string::npos ? 0 : PidInName(name, prefix, dash - prefix);
}

}  // namespace

// The path is stored absolute because a later start, from any working directory, reads it and
// accepts only content that starts with '/'. On any failure path_ stays empty, so no note is left
// and the destructor does nothing.
TemporaryNote::TemporaryNote(const std::string& notesFolder, const std::string& temporary) {
    if (notesFolder.empty() || temporary.empty())
        return;
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(temporary, ec).string();
    if (ec)
        return;
    std::filesystem::create_directories(notesFolder, ec);
    // Keeps several notes of one process apart, even when they are written from different threads.
    static std::atomic<unsigned> counter{0};
    path_ = notesFolder + "/" + kNotePrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || !WriteAll(fd, absolute.data(), absolute.size())) {
        if (fd >= 0)
            ::unlink(path_.c_str());
        path_.clear();
    }
    if (fd >= 0)
        ::close(fd);
}

TemporaryNote::~TemporaryNote() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

std::string ExportNotesFolder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/ORVEX Horizel/exports";
    if (const char* home = std::getenv("HOME"); home && home[0])
        return std::string(home) + "/.cache/ORVEX Horizel/exports";
    return {};
}

void RemoveNotedTemporaries(const std::string& notesFolder, TemporaryOwner ownerOf) {
    if (notesFolder.empty())
        return;
    const long self = static_cast<long>(::getpid());
    std::error_code ec;
    std::vector<std::filesystem::path> notes;
    for (std::filesystem::directory_iterator it(notesFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const long owner = NoteOwner(it->path().filename().string());
        if (owner > 0 && owner != self && !ProcessAlive(owner))
            notes.push_back(it->path());
    }
    for (const std::filesystem::path& note : notes) {
        const long owner = NoteOwner(note.filename().string());
        std::string temporary;
        // A note is acted on only when it reads back as an absolute path; the note itself is
        // unlinked either way.
        if (ReadWholeFile(note.string(), 4096, temporary, FinalLink::Refuse) == 0 && !temporary.empty() &&
            temporary[0] == '/') {
            const std::string name = std::filesystem::path(temporary).filename().string();
            // Only that writer's own temporary, and only a file (a link itself, never its target).
            std::error_code statError;
            const auto type = std::filesystem::symlink_status(temporary, statError).type();
            // The temporary's own name must carry the note writer's id, so a note naming any other
            // file deletes nothing but itself.
            if (ownerOf(name) == owner &&
                (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink))
                ::unlink(temporary.c_str());
        }
        ::unlink(note.c_str());
    }
}

// Empty entries are skipped, because RemoveStaleTemporaries would read an empty name as the
// current directory.
void RemoveKilledWritersTemporaries(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (!folder.empty())
            RemoveStaleTemporaries(folder, ProgramTemporaryOwner);
}

}  // namespace Platform
