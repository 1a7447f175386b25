/*
 * Builds the folder tree's entries from the file system: special places at the root, mounted
 * volumes under Computer, the network root's mount folders under Network, and plain subfolders
 * below any folder. Folders are read with opendir and readdir, skipping names that begin with a
 * dot; links and entries of unknown type are resolved with stat. Two process-wide settings, the
 * removable mount lister and the network root, live in function-local statics and are read afresh
 * on every call, so setting one changes later listings. Subfolders and network places are sorted
 * with NameLess, volumes by path.
 */
#include "ShellNamespace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "RemovableMedia.h"

namespace fs = std::filesystem;

namespace {

// Empty until SetRemovableMountLister is called; while empty, RemovableMounts uses
// ListRemovableMounts.
ShellNamespace::MountLister& Lister() {
    static ShellNamespace::MountLister lister;
    return lister;
}

// Empty means NetworkRoot falls back to the user's gvfs folder.
std::string& NetworkRootOverride() {
    static std::string root;
    return root;
}

// Converts to the local 8-bit file name encoding so the path can go to POSIX calls.
std::string Local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// stat follows links, so a link to a folder counts as a folder; a missing path gives false.
bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives "".
std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder may be renamed or deleted when the folder holding it is writable
// and it is no mount point of its own.
bool IsChangeable(const std::string& path) {
    // Equal st_dev means the folder is no mount point; renaming or deleting it needs write and
    // search permission on its parent.
    struct stat st, parent;
    const std::string up = Parent(path);
    if (up.empty() || path == "/" || ::stat(path.c_str(), &st) != 0 || ::stat(up.c_str(), &parent) != 0)
        return false;
    return st.st_dev == parent.st_dev && ::access(up.c_str(), W_OK | X_OK) == 0;
}

// The volumes worth showing under Computer: real mounted file systems, not
// the system's own pseudo ones.
bool IsUserVolume(const QStorageInfo& volume) {
    if (!volume.isValid() || !volume.isReady())
        return false;
    const QString root = volume.rootPath();
    if (root == "/")
        return false;
    // Rejects these system trees by exact name or prefix with a slash, so "/var2" passes; mounts
    // under /run/media/ are accepted here without the file system type check.
    for (const char* system :
         {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var", "/etc", "/tmp", "/usr"})
        if (root == system || root.startsWith(QString::fromLatin1(system) + '/'))
            return root.startsWith("/run/media/");
    const QByteArray type = volume.fileSystemType();
    return type != "tmpfs" && type != "overlay" && type != "squashfs" && type != "devtmpfs";
}

}  // namespace

namespace ShellNamespace {

void SetRemovableMountLister(MountLister lister) {
    Lister() = std::move(lister);
}

std::vector<std::string> RemovableMounts() {
    return Lister() ? Lister()() : ListRemovableMounts();
}

std::string DesktopPath() {
    const std::string path = Local(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    // Empty when there is no such folder or it is the home folder itself, so it never repeats
    // Home.
    return IsFolder(path) && path != HomePath() ? path : std::string();
}

std::string HomePath() {
    return Local(QDir::homePath());
}

std::string PicturesPath() {
    const std::string path = Local(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    return IsFolder(path) && path != HomePath() ? path : std::string();
}

// An empty path gives "/".
std::string WithSlash(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + '/';
}

bool IsAtOrBelow(const std::string& target, const std::string& path) {
    if (path.empty() || target.empty())
        return false;
    const std::string t = WithSlash(target), p = WithSlash(path);
    // Both sides end in a slash, so "/a/bc" is not taken as lying below "/a/b".
    return t.compare(0, p.size(), p) == 0;
}

bool NameLess(const std::string& a, const std::string& b) {
    // Letters without case, runs of digits by their value ("img9" before
    // "img10"); equal names fall back to their bytes.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        // Leading zeros are skipped and the longer significant run is the larger number: "9"
        // against "10" has lengths 1 and 2, so "img9" comes first.
        if (std::isdigit(ca) && std::isdigit(cb)) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] == '0')
                ++ei;
            while (ej < b.size() && b[ej] == '0')
                ++ej;
            size_t di = ei, dj = ej;
            while (di < a.size() && std::isdigit(static_cast<unsigned char>(a[di])))
                ++di;
            while (dj < b.size() && std::isdigit(static_cast<unsigned char>(b[dj])))
                ++dj;
            if (di - ei != dj - ej)
                return di - ei < dj - ej;
            // Runs of equal length compare digit by digit; "a007" and "a7" tie here and move on.
            const int order = a.compare(ei, di - ei, b, ej, dj - ej);
            if (order != 0)
                return order < 0;
            i = di;
            j = dj;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb)
            return la < lb;
        ++i;
        ++j;
    }
    // A name that is a prefix of the other comes first: "img" before "img1".
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Names equal under these rules, such as "A" and "a", or "a007" and "a7", are ordered by bytes
    // so the order stays strict.
    return a < b;
}

bool IsSymlinkLoop(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec))
        return false;
    // A link that cannot be resolved, or whose parent cannot, counts as no loop.
    const fs::path target = fs::canonical(path, ec);
    if (ec)
        return false;
    const fs::path parent = fs::canonical(Parent(path), ec);
    if (ec)
        return false;
    // Loops when the link's own parent lies at or below the link's target, that is, the link leads
    // to its parent or an ancestor.
    return IsAtOrBelow(parent.string(), target.string());
}

bool HasSubFolders(const std::string& path) {
    if (::access(path.c_str(), R_OK | X_OK) != 0)
        return false;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool found = false;
    // A folder with a great many files and no folder among the first ones
    // is taken as having some: the expander then shows, and opening it
    // finds out; this keeps a large listing from reading every entry.
    int budget = 4096;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // The budget counts visible entries only; the 4096th is taken as a folder without being
        // checked.
        if (--budget == 0) {
            found = true;
            break;
        }
        // Some file systems leave d_type unknown, and a link may point to a folder, so those cases
        // need a stat.
        if (entry->d_type == DT_DIR || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                                        IsFolder(WithSlash(path) + entry->d_name))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::vector<ShellFolderEntry> SubFolders(const std::string& path) {
    std::vector<ShellFolderEntry> out;
    // A link back up the tree is never entered.
    if (path.empty() || ::access(path.c_str(), R_OK | X_OK) != 0 || IsSymlinkLoop(path))
        return out;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return out;
    const std::string base = WithSlash(path);
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden folders stay hidden, as the desktop's file manager has it.
        if (entry->d_name[0] == '.')
            continue;
        const std::string child = base + entry->d_name;
        if (entry->d_type != DT_DIR &&
            !((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && IsFolder(child)))
            continue;
        ShellFolderEntry e;
        e.kind = ShellFolderEntry::Kind::Folder;
        e.name = entry->d_name;
        e.path = child;
        // A looping link gets no expander; every other child is opened once to learn whether it
        // has subfolders of its own.
        e.hasChildren = entry->d_type == DT_LNK && IsSymlinkLoop(child) ? false : HasSubFolders(child);
        // Renaming and deleting follow one rule.
        e.canRename = e.canDelete = IsChangeable(child);
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ShellFolderEntry& a, const ShellFolderEntry& b) { return NameLess(a.name, b.name); });
    return out;
}

bool FolderEntry(const std::string& path, ShellFolderEntry& entry) {
    if (!IsFolder(path))
        return false;
    // Cleared so no field of an earlier entry survives.
    entry = ShellFolderEntry();
    entry.kind = ShellFolderEntry::Kind::Folder;
    entry.name = Leaf(path);
    entry.path = path;
    entry.hasChildren = !IsSymlinkLoop(path) && HasSubFolders(path);
    entry.canRename = entry.canDelete = IsChangeable(path);
    return true;
}

std::vector<ShellFolderEntry> RootChildren() {
    std::vector<ShellFolderEntry> out;
    // Special places keep canRename and canDelete false.
    auto special = [&out](const std::string& name, const std::string& path, CIconExtractor::Place place) {
        ShellFolderEntry e;
        e.kind = ShellFolderEntry::Kind::Special;
        e.name = name;
        e.path = path;
        e.place = place;
        e.hasChildren = HasSubFolders(path);
        out.push_back(std::move(e));
    };
    const std::string home = HomePath();
    special("Home", home, CIconExtractor::Place::Home);
    // Pictures appears only when it is a folder of its own, named by its last path part.
    if (const std::string pictures = PicturesPath(); !pictures.empty())
        special(Local(QFileInfo(QFile::decodeName(pictures.c_str())).fileName()), pictures,
                CIconExtractor::Place::Pictures);
    ShellFolderEntry computer;
    computer.kind = ShellFolderEntry::Kind::Computer;
    computer.name = "Computer";
    computer.place = CIconExtractor::Place::Computer;
    // Always expandable, since Computer always holds the file system root.
    computer.hasChildren = true;
    out.push_back(computer);
    // Shown with no place mounted too, as the desktop's file manager does.
    ShellFolderEntry network;
    network.kind = ShellFolderEntry::Kind::Network;
    network.name = "Network";
    network.place = CIconExtractor::Place::Network;
    // The expander shows only when some network place is mounted now.
    network.hasChildren = HasSubFolders(NetworkRoot());
    out.push_back(network);
    // Removable mounts follow in the order the lister gives them.
    for (const std::string& mount : RemovableMounts()) {
        ShellFolderEntry e;
        e.kind = ShellFolderEntry::Kind::Removable;
        e.name = Leaf(mount);
        e.path = mount;
        e.place = CIconExtractor::Place::Removable;
        e.hasChildren = HasSubFolders(mount);
        out.push_back(std::move(e));
    }
    // The Desktop's subfolders come last, sorted among themselves only.
    if (const std::string desktop = DesktopPath(); !desktop.empty())
        for (ShellFolderEntry& e : SubFolders(desktop))
            out.push_back(std::move(e));
    return out;
}

std::vector<ShellFolderEntry> ComputerChildren() {
    std::vector<ShellFolderEntry> out;
    ShellFolderEntry root;
    root.kind = ShellFolderEntry::Kind::Volume;
    root.name = "File System";
    root.path = "/";
    root.place = CIconExtractor::Place::Drive;
    root.hasChildren = true;
    out.push_back(root);
    const std::vector<std::string> removable = RemovableMounts();
    std::vector<ShellFolderEntry> volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!IsUserVolume(volume))
            continue;
        ShellFolderEntry e;
        e.path = Local(volume.rootPath());
        // A volume that is also in the removable list gets the removable kind and icon.
        const bool isRemovable = std::find(removable.begin(), removable.end(), e.path) != removable.end();
        e.kind = isRemovable ? ShellFolderEntry::Kind::Removable : ShellFolderEntry::Kind::Volume;
        e.name = volume.displayName().isEmpty() ? Leaf(e.path) : Local(volume.displayName());
        e.place = isRemovable ? CIconExtractor::Place::Removable : CIconExtractor::Place::Drive;
        e.hasChildren = HasSubFolders(e.path);
        volumes.push_back(std::move(e));
    }
    // Sorting by path brings the same root reported twice together so unique can drop the repeat.
    std::sort(volumes.begin(), volumes.end(),
              [](const ShellFolderEntry& a, const ShellFolderEntry& b) { return a.path < b.path; });
    volumes.erase(
        std::unique(volumes.begin(), volumes.end(),
                    [](const ShellFolderEntry& a, const ShellFolderEntry& b) { return a.path == b.path; }),
        volumes.end());
    for (ShellFolderEntry& e : volumes)
        out.push_back(std::move(e));
    return out;
}

void SetNetworkRoot(std::string root) {
    NetworkRootOverride() = std::move(root);
}

std::string NetworkRoot() {
    if (!NetworkRootOverride().empty())
        return NetworkRootOverride();
    return "/run/user/" + std::to_string(::getuid()) + "/gvfs";
}

std::string NetworkPlaceName(const std::string& folderName) {
    // Scans the comma-separated key=value pairs after the first colon. For
    // "smb-share:server=nas,share=photos", "share" fails at "server=", moves to the comma, and
    // matches "share=photos" up to the end, giving "photos".
    auto field = [&](const char* key) {
        const std::string wanted = std::string(key) + "=";
        size_t at = folderName.find(':');
        while (at != std::string::npos) {
            ++at;
            if (folderName.compare(at, wanted.size(), wanted) == 0) {
                const size_t end = folderName.find(',', at);
                return folderName.substr(at + wanted.size(), end == std::string::npos
                                                                 ? std::string::npos
                                                                 : end - at - wanted.size());
            }
            at = folderName.find(',', at);
        }
        return std::string();
    };
    // A host field wins over a server field.
    const std::string server = field("host").empty() ? field("server") : field("host");
    const std::string share = field("share");
    if (!server.empty() && !share.empty())
        return share + " on " + server;
    // With a server but no share the server name alone is shown; with neither the folder name
    // stays as it is.
    return server.empty() ? folderName : server;
}

std::vector<ShellFolderEntry> NetworkChildren() {
    std::vector<ShellFolderEntry> out;
    const std::string root = NetworkRoot();
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return out;
    // Only the names of the mount folder are read: looking into a place
    // would wait on its server, so each shows an expander until opened.
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' ||
            (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK))
            continue;
        ShellFolderEntry e;
        e.kind = ShellFolderEntry::Kind::Volume;
        e.place = CIconExtractor::Place::Network;
        e.name = NetworkPlaceName(entry->d_name);
        // The path keeps the raw folder name; only the shown name is rewritten.
        e.path = WithSlash(root) + entry->d_name;
        e.hasChildren = true;
        // A place is unmounted, not renamed or deleted, from here.
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ShellFolderEntry& a, const ShellFolderEntry& b) { return NameLess(a.name, b.name); });
    return out;
}

std::string RemovableMountOf(const std::string& path) {
    std::string best;
    // The longest mount holding path wins: for "/media/usb/a" with mounts "/media" and
    // "/media/usb", "/media/usb".
    for (const std::string& mount : RemovableMounts())
        if (IsAtOrBelow(path, mount) && mount.size() > best.size())
            best = mount;
    return best;
}

}  // namespace ShellNamespace
