// The disk half of the thumbnail cache: per-folder archives and their index.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "Archive.h"
#include "FileReading.h"
#include "StaleTemporaries.h"
#include "ThumbRequests.h"

namespace {

constexpr const char* kCacheFolderName = "OVIMGBRWSHRZN21";
constexpr const char* kIndexName = "OVIMGBRWS.IND";
constexpr const char* kSingleFileName = "OVIMGBRWS_CMPRS_2.TMP";
constexpr const char* kItemClass = "CPaletteItemImg";
// A stored item takes at least its key's length byte, its tag and a record
// far longer than this, so a count beyond the data is refused up front.
constexpr size_t kMinBytesPerItem = 64;
// No cache file of ours comes near this; a larger one is not read at all.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t(1) << 30;
// Archive numbers never come near this; a folder that seems to hold them
// all cannot be listed and is not written to.
constexpr int kMaxArchiveNumber = 100000;

// Read by the cache's writing thread, which the cache (another file's
// static) joins when it is destroyed at exit: never destroyed themselves.
std::mutex g_rootLock;
std::string& g_cacheRoot = *new std::string;
int g_cacheUsers = 0;
std::atomic<uint64_t> g_diskCap{0};
// Written out in pieces of this size: an archive is never whole in memory.
constexpr size_t kWriteChunk = size_t(1) << 20;

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder, or a link to one: the folders above ours are the user's, and a
// home reached through a link is common.
bool IsDirectoryOrLinkToOne(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything but a plain "no such file" counts as taken.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The whole of a regular file of ours (a link planted in our folder is refused), or false.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    return Platform::ReadWholeFile(path, kMaxArchiveBytes, bytes, Platform::FinalLink::Refuse) == 0;
}

// Writes a temporary file beside path through write and renames it into
// place, so a failure half-way leaves the old file as it was. The
// temporary's name carries this process's id, so one left by a kill is
// swept at the next start; rename replaces a link planted at path, never
// follows it. With kept, the written file stays open and *kept owns its
// descriptor: the file under path may be another instance's by the time it
// could be opened again.
bool WriteReplacingWith(const std::string& path, const std::function<bool(int fd)>& write,
                        int* kept = nullptr) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp = folder + Platform::TemporaryTemplate(path.substr(folder.size()));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    try {
        ok = write(fd);
    } catch (...) {
        ok = false;
    }
    ok = ::fsync(fd) == 0 && ok;
    if (!kept)
        ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    if (kept) {
        if (ok)
            *kept = fd;
        else
            ::close(fd);
    }
    return ok;
}

// A temporary beside path, named as WriteReplacingWith names them; its
// descriptor open for writing.
struct Temporary {
    std::string path;
    int fd = -1;
};

bool MakeTemporaryBeside(const std::string& path, Temporary& temp) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    temp.path = folder + Platform::TemporaryTemplate(path.substr(folder.size()));
    temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
    return temp.fd >= 0;
}

void DropTemporary(Temporary& temp) {
    if (temp.fd >= 0) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
    }
    temp.fd = -1;
}

bool WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteReplacingWith(path,
                              [&](int fd) { return Platform::WriteAll(fd, bytes.data(), bytes.size()); });
}

// Makes the cache folder (and the folders above it) private to the user.
bool MakePrivateFolder(const std::string& folder) {
    std::string partial;
    size_t from = 0;
    while (from <= folder.size()) {
        size_t slash = folder.find('/', from);
        if (slash == std::string::npos)
            slash = folder.size();
        partial = folder.substr(0, slash);
        from = slash + 1;
        // Only the cache folder itself, which is ours, must not be a link.
        const bool last = slash == folder.size() || slash + 1 == folder.size();
        const auto usable = last ? IsDirectory : IsDirectoryOrLinkToOne;
        if (partial.empty() || usable(partial))
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && !usable(partial))
            return false;
    }
    return IsDirectory(folder);
}

// An archive name the index may hold: exactly <cache folder>FLD<n>.tmp
// with n a positive decimal. Anything else could make a store overwrite or
// delete a file of the user's.
bool IsOwnArchiveName(const std::string& name, const std::string& folder) {
    const std::string prefix = folder + "FLD";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits[0] == '0')
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A file of the cache folder no instance wrote or read within this long is
// no write under way, nor an archive another instance is using now.
bool LeftAlone(const std::filesystem::path& path) {
    std::error_code timeError;
    const auto written = std::filesystem::last_write_time(path, timeError);
    return !timeError && std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(1);
}

// Temporaries of earlier builds, whose names carry no writer
// ("FLD1.tmp.Ab12Cd", "OVIMGBRWS.IND.Ab12Cd"): gone once an hour old, as
// no write takes that long. Today's carry their writer's id and are swept
// at start-up.
void RemoveUnownedTemporaries(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 8 || name[name.size() - 7] != '.')
            continue;
        const std::string base = name.substr(0, name.size() - 7);
        bool random = true;
        for (size_t i = name.size() - 6; i < name.size(); ++i)
            random = random && std::isalnum(static_cast<unsigned char>(name[i]));
        if (!random || (base != kIndexName && !IsOwnArchiveName(folder + base, folder)))
            continue;
        std::error_code removeError;
        if (LeftAlone(it->path()))
            std::filesystem::remove(it->path(), removeError);
    }
}

using ItemMap = std::map<std::string, ThumbItemPtr>;
// A folder's items in the order they are written.
using ItemList = std::vector<std::pair<std::string, ThumbItemPtr>>;

std::mutex g_stepHookLock;
std::function<bool(CMapStringToObPlus::StoreStep)>& g_stepHook =
    *new std::function<bool(CMapStringToObPlus::StoreStep)>;

// Thrown where the test hook stops a store: nothing after that point runs.
struct StoreStopped {};

void ReachStep(CMapStringToObPlus::StoreStep step) {
    std::function<bool(CMapStringToObPlus::StoreStep)> hook;
    {
        std::lock_guard<std::mutex> lock(g_stepHookLock);
        hook = g_stepHook;
    }
    if (hook && !hook(step))
        throw StoreStopped{};
}

// A reader of an archive file mapped into memory: the items' blocks stay in
// the file (read back when drawn), and the pages read are let go of as the
// reading passes them, so a large archive never sits in memory whole.
class FileArchiveReader : public Archive::Reader {
public:
    FileArchiveReader(const uint8_t* data, size_t size, std::shared_ptr<const CBlockFile> file)
        : Reader(data, size), m_data(data), m_size(size), m_file(std::move(file)) {}
    std::shared_ptr<const CBlockFile> BlockFile() const { return m_file; }
    uint64_t Offset() const { return m_size - Remaining(); }
    // Drops the mapped pages behind the reading position.
    void Release() {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t upto = static_cast<size_t>(Offset()) / page * page;
        if (upto > m_released) {
            ::madvise(const_cast<uint8_t*>(m_data) + m_released, upto - m_released, MADV_DONTNEED);
            m_released = upto;
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_released = 0;
    std::shared_ptr<const CBlockFile> m_file;
};

// The items of one archive; throws on anything damaged.
template <class Reader>
ItemMap ReadItemsFrom(Reader& reader) {
    ItemMap items;
    const uint32_t count = reader.ReadCount(kMinBytesPerItem);
    for (uint32_t i = 0; i < count; ++i) {
        std::string key = reader.ReadString();
        if (!reader.ReadObjectTag(kItemClass))
            throw Archive::ArchiveBad("null item");
        auto item = std::make_shared<CPaletteItemImg>();
        item->LoadRecord(reader);
        // Read back from the disk cache: a current final thumbnail needs no
        // decode of its file to stand (the builder compares the file time).
        item->m_stored[0] = std::max(item->m_stored[0], 0);
        items[std::move(key)] = std::move(item);
        if constexpr (requires { reader.Release(); }) {
            if (i % 256 == 255)
                reader.Release();
        }
    }
    return items;
}

ItemMap ReadItems(const std::vector<uint8_t>& bytes) {
    Archive::Reader reader(bytes);
    return ReadItemsFrom(reader);
}

// The items of an archive file of ours (a link planted in our folder is
// refused), their blocks left in it; marks the archive as used now. Throws
// on anything damaged; false when it cannot be read.
bool ReadArchiveFile(const std::string& path, ItemMap& items) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxArchiveBytes) {
        ::close(fd);
        return false;
    }
    // The file's owner keeps it open: a block stays readable after the
    // archive is replaced or removed.
    auto file = std::make_shared<const CBlockFile>(fd, static_cast<uint64_t>(st.st_size));
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return false;
    ::madvise(map, size, MADV_SEQUENTIAL);
    struct Unmap {
        void* map;
        size_t size;
        ~Unmap() { ::munmap(map, size); }
    } unmap{map, size};
    FileArchiveReader reader(static_cast<const uint8_t*>(map), size, file);
    items = ReadItemsFrom(reader);
    // The last use of a folder's archive, for the disk bound.
    ::futimens(fd, nullptr);
    return true;
}

// Where each written block went in the archive.
struct PlacedBlock {
    CPaletteItemImg* item;
    uint64_t offset;
    uint32_t size;
};

// How long one piece of an archive keeps the cache's lock at most: drawing
// waits for it.
constexpr auto kPieceTime = std::chrono::milliseconds(4);

// Streams the items into fd a piece at a time, noting where each block lies.
// Items in memory change under g_csThumbsBrowser (their pixels compressed,
// their blocks let go of), so each piece is made under it, and written to
// the file without it: drawing never waits for the disk. Stops, false, when
// cancelled says so.
bool WriteItems(int fd, const ItemList& items, std::vector<PlacedBlock>& placed,
                const std::function<bool()>& cancelled) {
    Archive::Writer writer;
    uint64_t written = 0;
    auto flush = [&]() {
        const std::vector<uint8_t> bytes = writer.TakeBytes();
        written += bytes.size();
        return Platform::WriteAll(fd, bytes.data(), bytes.size());
    };
    writer.WriteCount(static_cast<uint32_t>(items.size()));
    auto next = items.begin();
    while (next != items.end()) {
        {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            if (cancelled && cancelled())
                return false;
            const auto until = std::chrono::steady_clock::now() + kPieceTime;
            do {
                const auto& [key, item] = *next++;
                writer.WriteString(key);
                writer.WriteObjectTag(kItemClass, 1);
                const size_t record = writer.Bytes().size();
                if (const uint32_t size = item->StoreRecord(writer))
                    placed.push_back({item.get(), written + record + CPaletteItemImg::kBlockInRecord, size});
            } while (next != items.end() && writer.Bytes().size() < kWriteChunk &&
                     std::chrono::steady_clock::now() < until);
        }
        if (!flush())
            return false;
    }
    return flush();
}

// The folder's items written to a temporary beside name, in full and on
// disk; the temporary stays open in *temp. False, nothing left, on failure.
bool WriteArchiveTemporary(const std::string& name, const ItemList& items, std::vector<PlacedBlock>& placed,
                           Temporary& temp, const std::function<bool()>& cancelled = {}) {
    if (!MakeTemporaryBeside(name, temp))
        return false;
    bool ok = false;
    try {
        ok = WriteItems(temp.fd, items, placed, cancelled);
    } catch (const StoreStopped&) {
        throw;
    } catch (...) {
        ok = false;
    }
    if (!ok || ::fsync(temp.fd) != 0) {
        DropTemporary(temp);
        return false;
    }
    return true;
}

// The files of items still there.
ItemList Existing(const ItemList& items) {
    ItemList kept;
    kept.reserve(items.size());
    for (const auto& entry : items) {
        struct stat st;
        if (entry.second && ::stat(entry.first.c_str(), &st) == 0)
            kept.push_back(entry);
    }
    return kept;
}

}  // namespace

CMapStringToObPlus::~CMapStringToObPlus() {
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        CancelWrites();
    }
    m_writeQueue.Close();
    if (m_writer.joinable())
        m_writer.join();
}

void CMapStringToObPlus::SetStoreStepHook(std::function<bool(StoreStep)> hook) {
    std::lock_guard<std::mutex> lock(g_stepHookLock);
    g_stepHook = std::move(hook);
}

void CMapStringToObPlus::SetDiskCacheCap(uint64_t bytes) {
    g_diskCap = bytes;
}

uint64_t CMapStringToObPlus::DiskCacheCap() {
    const uint64_t cap = g_diskCap;
    return cap ? cap : kDiskCacheBytes;
}

std::shared_ptr<CBlockFile> CMapStringToObPlus::Spill() const {
    if (m_spill || m_spillFailed)
        return m_spill;
    // Unnamed, in the private cache folder: it goes with the last item that
    // refers to it, or with the process.
    const std::string folder = CacheFolder();
    int fd = -1;
    if (MakePrivateFolder(folder)) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string temp = folder + "spill.XXXXXX";
            fd = ::mkostemp(temp.data(), O_CLOEXEC);
            if (fd >= 0)
                ::unlink(temp.c_str());
        }
    }
    if (fd < 0) {
        m_spillFailed = true;  // blocks stay in memory
        return nullptr;
    }
    m_spill = std::make_shared<CBlockFile>(fd);
    return m_spill;
}

void CMapStringToObPlus::SetCacheRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_rootLock);
    g_cacheRoot = root;
}

std::string CMapStringToObPlus::CacheRoot() {
    std::lock_guard<std::mutex> lock(g_rootLock);
    if (g_cacheRoot.empty())
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
    return g_cacheRoot;
}

std::string CMapStringToObPlus::CacheFolder() {
    std::string root = CacheRoot();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + "/" + kCacheFolderName + "/";
}

std::string CMapStringToObPlus::FolderKey(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CMapStringToObPlus::InFolder(std::string_view path, std::string_view key) {
    return path.size() > key.size() && path.compare(0, key.size(), key) == 0 &&
           path.find('/', key.size()) == std::string_view::npos;
}

bool CMapStringToObPlus::LookupWithLoad(const std::string& path, ThumbItemPtr& item) {
    if (Lookup(path, item))
        return true;
    const std::string key = FolderKey(path);
    const auto archive = m_index.find(key);
    if (archive == m_index.end() || !m_loadedFolders.insert(key).second)
        return false;
    if (!LoadFolderArchive(archive->second))
        return false;
    // A folder no window shows (a photo of the project's strip) joins the
    // others, which make room for it within their share.
    if (!IsShown(key))
        TrimOtherFolders(kOtherFolderItems, key);
    return Lookup(path, item);
}

bool CMapStringToObPlus::LoadFolderArchive(const std::string& archive) {
    ItemMap items;
    try {
        if (!ReadArchiveFile(archive, items))
            return false;
    } catch (...) {
        // Damaged or unreadable: nothing enters, the thumbnails are built anew.
        return false;
    }
    for (auto& [key, item] : items)
        m_entries.emplace(key, std::move(item));  // a newer item in memory stays
    return true;
}

void CMapStringToObPlus::SerializeCache(bool storing) {
    try {
        if (storing)
            StoreCache();
        else
            ReadIndex();
    } catch (...) {
        // A cache is a convenience: whatever fails here is rebuilt later.
    }
}

void CMapStringToObPlus::ReadIndex() {
    m_index.clear();
    m_loadedFolders.clear();
    const std::string folder = CacheFolder();
    if (!IsDirectory(folder)) {
        // No cache folder: an older single-file cache, read whole.
        std::vector<uint8_t> bytes;
        if (ReadWholeFile(CacheRoot() + "/" + kSingleFileName, bytes)) {
            ItemMap items = ReadItems(bytes);
            for (auto& [key, item] : items)
                m_entries.emplace(key, std::move(item));
        }
        return;
    }
    RemoveUnownedTemporaries(folder);
    m_index = IndexOnDisk(folder);
}

void CMapStringToObPlus::TakeInIndexOnDisk() {
    const std::string folder = CacheFolder();
    std::map<std::string, std::string> onDisk;
    try {
        onDisk = IndexOnDisk(folder);
    } catch (...) {
        return;  // a damaged index names nothing to take in
    }
    std::set<std::string> ours;
    for (const auto& entry : m_index)
        ours.insert(entry.second);
    for (const auto& [key, archive] : onDisk) {
        if (ours.count(archive) || m_removing.count(archive))
            continue;  // one of ours, under this folder or (a race of names) another, or going
        struct stat st;
        if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto known = m_index.find(key);
        if (known == m_index.end()) {
            // Written by another program since this one read the index.
            m_index[key] = archive;
        } else {
            // Another program's archive of a folder this one writes too: only
            // the one named goes on, so the other would count against the
            // disk bound, named by no index, until the sweep of old files.
            ::unlink(archive.c_str());
        }
    }
}

std::map<std::string, std::string> CMapStringToObPlus::IndexOnDisk(const std::string& folder) {
    std::map<std::string, std::string> index;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(folder + kIndexName, bytes))
        return index;
    Archive::Reader reader(bytes);
    const uint32_t count = reader.ReadCount(2);
    for (uint32_t i = 0; i < count; ++i) {
        std::string key = reader.ReadString();
        std::string value = reader.ReadString();
        if (key.size() > 1 && key.front() == '/' && key.back() == '/' && IsOwnArchiveName(value, folder))
            index[std::move(key)] = std::move(value);
    }
    return index;
}

void CMapStringToObPlus::StoreCache() {
    // The items of folders left whose archives are still being written are
    // in memory: they are written here, with the rest.
    CancelWrites();
    const std::string folder = CacheFolder();
    // A folder we may not write to keeps what it has.
    if (!MakePrivateFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return;

    std::map<std::string, ItemList> byFolder;
    for (const auto& [path, item] : m_entries) {
        struct stat st;
        if (item && ::stat(path.c_str(), &st) == 0)
            byFolder[FolderKey(path)].emplace_back(path, item);
    }
    // Every archive is named by the index on disk before it appears there.
    if (!byFolder.empty()) {
        for (const auto& entry : byFolder)
            ArchiveNameFor(entry.first, folder);
        if (!WriteIndexImage(IndexImageNow()))
            return;
        ReachStep(StoreStep::IndexNamesArchive);
    }
    for (const auto& [key, items] : byFolder)
        StoreFolder(key, items);
    StoreIndex();
}

std::string CMapStringToObPlus::ArchiveNameFor(const std::string& key, const std::string& folder) {
    const auto known = m_index.find(key);
    if (known != m_index.end())
        return known->second;
    std::set<std::string> taken;
    for (const auto& entry : m_index)
        taken.insert(entry.second);
    for (const auto& [written, job] : m_writes)
        taken.insert(job->name);
    for (int n = 1; n <= kMaxArchiveNumber; ++n) {
        const std::string candidate = folder + "FLD" + std::to_string(n) + ".tmp";
        if (!taken.count(candidate) && !Exists(candidate)) {
            m_index[key] = candidate;
            return candidate;
        }
    }
    return {};
}

bool CMapStringToObPlus::StoreFolder(const std::string& key, const ItemList& items) {
    const std::string folder = CacheFolder();
    if (!MakePrivateFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    const std::string name = ArchiveNameFor(key, folder);
    if (name.empty())
        return false;
    // An item that will not encode, or a full disk: the folder keeps its old archive.
    std::vector<PlacedBlock> placed;
    Temporary temp;
    if (!WriteArchiveTemporary(name, items, placed, temp))
        return false;
    try {
        ReachStep(StoreStep::ArchiveWritten);
    } catch (const StoreStopped&) {
        ::close(temp.fd);  // as a kill leaves it: the temporary stays
        throw;
    }
    bool renamed;
    {
        std::lock_guard<std::mutex> placing(m_archiveLock);
        renamed = ::rename(temp.path.c_str(), name.c_str()) == 0;
    }
    if (!renamed) {
        DropTemporary(temp);
        return false;
    }
    // The blocks are read back from the new archive from now on, and the
    // spill file or the old archive they lay in can go.
    auto file = std::make_shared<const CBlockFile>(temp.fd);
    for (const PlacedBlock& block : placed)
        block.item->SetBlockPlace(file, block.offset, block.size);
    ReachStep(StoreStep::ArchiveInPlace);
    return true;
}

void CMapStringToObPlus::StoreIndex() {
    const std::string folder = CacheFolder();
    if (!MakePrivateFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return;
    Remove(PruneArchives());
    // Removed first, then dropped from the index on disk: a kill between
    // leaves the index naming a file that is gone, which reads as no archive.
    ReachStep(StoreStep::ArchivesRemoved);
    WriteIndexImage(IndexImageNow());
}

void CMapStringToObPlus::Removals::Add(const std::string& archive) {
    struct stat st;
    if (::lstat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        archives.push_back(
            {archive, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

CMapStringToObPlus::Removals CMapStringToObPlus::PruneArchives() {
    // What other programs sharing the cache wrote counts against the bound too.
    TakeInIndexOnDisk();
    Removals removals;
    std::map<std::string, std::string> kept;
    for (const auto& [key, archive] : m_index) {
        // Never strip a root: "/" names the root folder itself.
        const std::string photoFolder = key.size() > 1 ? key.substr(0, key.size() - 1) : key;
        struct stat st;
        if (::stat(photoFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            kept[key] = archive;
        else
            removals.Add(archive);
    }
    m_index = std::move(kept);
    TrimDisk(removals);
    for (const auto& entry : m_index)
        removals.listed.insert(entry.second);
    for (const Removals::Archive& archive : removals.archives)
        m_removing.insert(archive.path);
    return removals;
}

void CMapStringToObPlus::Remove(const Removals& removals) {
    {
        std::lock_guard<std::mutex> placing(m_archiveLock);
        for (const Removals::Archive& archive : removals.archives) {
            // Items in memory that read their blocks from it keep it open.
            struct stat st;
            if (::lstat(archive.path.c_str(), &st) == 0 &&
                static_cast<std::uint64_t>(st.st_dev) == archive.device &&
                static_cast<std::uint64_t>(st.st_ino) == archive.inode)
                ::unlink(archive.path.c_str());
        }
    }
    // Archives the index does not name (it was lost or damaged) would never
    // be counted against the bound: those left alone for an hour go, so one
    // written since the index was read is spared.
    const std::string folder = CacheFolder();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = folder + it->path().filename().string();
        std::error_code typeError, removeError;
        if (IsOwnArchiveName(name, folder) && !removals.listed.count(name) &&
            it->symlink_status(typeError).type() == std::filesystem::file_type::regular &&
            LeftAlone(it->path()))
            std::filesystem::remove(it->path(), removeError);
    }
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    for (const Removals::Archive& archive : removals.archives)
        m_removing.erase(archive.path);
}

CMapStringToObPlus::IndexImage CMapStringToObPlus::IndexImageNow() {
    // The index on disk may name archives other programs sharing the cache
    // wrote since this one read it: the new one names them too.
    TakeInIndexOnDisk();
    Archive::Writer writer;
    writer.WriteCount(static_cast<uint32_t>(m_index.size()));
    for (const auto& [key, archive] : m_index) {
        writer.WriteString(key);
        writer.WriteString(archive);
    }
    IndexImage image;
    image.version = ++m_indexVersion;
    image.path = CacheFolder() + kIndexName;
    image.bytes = writer.TakeBytes();
    return image;
}

bool CMapStringToObPlus::WriteIndexImage(const IndexImage& image) {
    std::lock_guard<std::mutex> lock(m_indexFileLock);
    // An image made later is on disk already and names what this one did.
    if (image.version <= m_indexWritten)
        return true;
    if (!WriteReplacing(image.path, image.bytes))
        return false;
    m_indexWritten = image.version;
    return true;
}

void CMapStringToObPlus::TrimDisk(Removals& removals) {
    struct Archived {
        std::string key;
        std::string archive;
        uint64_t size;
        struct timespec used;
    };
    std::vector<Archived> archives;
    for (const auto& [key, archive] : m_index) {
        struct stat st;
        if (::lstat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            archives.push_back({key, archive, static_cast<uint64_t>(st.st_size), st.st_mtim});
    }
    // Newest use first: an archive's time is its last write or read.
    std::sort(archives.begin(), archives.end(), [](const Archived& a, const Archived& b) {
        if (a.used.tv_sec != b.used.tv_sec)
            return a.used.tv_sec > b.used.tv_sec;
        return a.used.tv_nsec > b.used.tv_nsec;
    });
    const uint64_t cap = DiskCacheCap();
    uint64_t total = 0;
    for (size_t i = 0; i < archives.size(); ++i) {
        const Archived& a = archives[i];
        total += a.size;
        if (i == 0 || total <= cap || IsShown(a.key))
            continue;
        total -= a.size;
        removals.Add(a.archive);
        m_index.erase(a.key);
        m_loadedFolders.erase(a.key);
    }
}

void CMapStringToObPlus::EvictFolder(const std::string& key) {
    if (m_writes.count(key))
        return;  // on its way already
    auto job = std::make_shared<FolderWrite>();
    job->cacheFolder = CacheFolder();
    m_writes[key] = job;
    if (!m_writer.joinable())
        m_writer = std::thread([this] { RunWriter(); });
    m_writeQueue.PushUnique(key);
}

void CMapStringToObPlus::RunWriter() {
    while (const auto batch = m_writeQueue.WaitBatch()) {
        while (const auto key = m_writeQueue.PopFor(*batch))
            WriteFolderLeft(*key);
        m_writeQueue.EndBatch();
    }
}

bool CMapStringToObPlus::WaitForWrites(int milliseconds) {
    return m_writeQueue.WaitIdleUntil(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(milliseconds));
}

void CMapStringToObPlus::CancelWrites() {
    for (auto& [key, job] : m_writes)
        job->cancelled = true;
    m_writes.clear();
}

void CMapStringToObPlus::WriteFolderLeft(const std::string& key) {
    std::shared_ptr<FolderWrite> job;
    ItemList items;
    std::string name;
    IndexImage naming;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        const auto pending = m_writes.find(key);
        if (pending == m_writes.end())
            return;  // taken over by a store, or memory emptied
        job = pending->second;
        for (auto it = m_entries.lower_bound(key);
             it != m_entries.end() && it->first.compare(0, key.size(), key) == 0; ++it)
            if (InFolder(it->first, key))
                items.emplace_back(it->first, it->second);
        const bool named = m_index.count(key) != 0;
        if (MakePrivateFolder(job->cacheFolder) && ::access(job->cacheFolder.c_str(), W_OK | X_OK) == 0)
            name = ArchiveNameFor(key, job->cacheFolder);
        if (name.empty()) {
            // Nowhere to write: a cache is a convenience, the thumbnails are built again.
            m_writes.erase(key);
            LetFolderGo(key, items, false);
            m_leaving.clear();
            m_leavingSpill.reset();
            return;
        }
        job->name = name;
        if (!named)
            naming = IndexImageNow();
    }
    Temporary temp;
    std::vector<PlacedBlock> placed;
    IndexImage after;
    Removals removals;
    std::vector<std::map<std::string, ThumbItemPtr>::node_type> leaving;
    std::shared_ptr<CBlockFile> spill;
    try {
        // The index names the archive before it appears.
        bool written = !naming.version || WriteIndexImage(naming);
        if (naming.version && written)
            ReachStep(StoreStep::IndexNamesArchive);
        const ItemList existing = Existing(items);
        written = written && !existing.empty() && WriteArchiveTemporary(name, existing, placed, temp, [&job] {
                      return job->cancelled.load();
                  });
        if (written)
            ReachStep(StoreStep::ArchiveWritten);
        // Renamed without the cache's lock: the index names the archive
        // already, and a rename may wait for the disk.
        bool renamed = false;
        if (written) {
            std::lock_guard<std::mutex> placing(m_archiveLock);
            if (!job->cancelled)
                renamed = ::rename(temp.path.c_str(), name.c_str()) == 0;
        }
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        if (job->cancelled) {
            // A store took the folder over; its archive replaces this one.
            if (renamed) {
                ::close(temp.fd);
                temp.fd = -1;
            } else {
                DropTemporary(temp);
            }
            return;
        }
        m_writes.erase(key);
        written = renamed;
        if (!written) {
            DropTemporary(temp);
            LetFolderGo(key, items, false);
            leaving.swap(m_leaving);
            spill.swap(m_leavingSpill);
            return;
        }
        m_index[key] = name;
        auto file = std::make_shared<const CBlockFile>(temp.fd);
        temp.fd = -1;
        for (const PlacedBlock& block : placed)
            block.item->SetBlockPlace(file, block.offset, block.size);
        ReachStep(StoreStep::ArchiveInPlace);
        LetFolderGo(key, items, true);
        removals = PruneArchives();
        after = IndexImageNow();
        leaving.swap(m_leaving);
        spill.swap(m_leavingSpill);
    } catch (const StoreStopped&) {
        // As a kill there would leave it: nothing more is done.
        if (temp.fd >= 0)
            ::close(temp.fd);
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        if (m_writes.count(key) && m_writes[key] == job)
            m_writes.erase(key);
        return;
    } catch (...) {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        DropTemporary(temp);
        if (m_writes.count(key) && m_writes[key] == job) {
            // As a write that failed: the items go, built again when shown,
            // rather than being queued to fail again at every trim.
            m_writes.erase(key);
            LetFolderGo(key, items, false);
            m_leaving.clear();
            m_leavingSpill.reset();
        }
        return;
    }
    // Without the lock: drawing never waits for the disk. Removed first, then
    // dropped from the index on disk: a kill between leaves the index naming
    // a file that is gone, which reads as no archive.
    Remove(removals);
    try {
        ReachStep(StoreStep::ArchivesRemoved);
    } catch (const StoreStopped&) {
        return;  // as a kill there would leave it
    }
    WriteIndexImage(after);
    // The items let go of leave with the list (here, not under the lock), and
    // blocks freed by the thousand go back to the system, not only to the heap.
    leaving.clear();
    items.clear();
    spill.reset();
    ::malloc_trim(0);
}

void CMapStringToObPlus::LetFolderGo(const std::string& key, const ItemList& written, bool archived) {
    if (IsShown(key)) {
        // Shown again while written: the items stay, now read from the new
        // archive, which holds no other.
        if (archived)
            m_loadedFolders.insert(key);
        return;
    }
    // Both in path order: one walk finds what is not as written.
    bool newer = false;
    auto was = written.begin();
    for (auto it = m_entries.lower_bound(key);
         !newer && it != m_entries.end() && it->first.compare(0, key.size(), key) == 0; ++it) {
        if (!InFolder(it->first, key))
            continue;
        while (was != written.end() && was->first < it->first)
            ++was;
        newer = was == written.end() || was->first != it->first || was->second != it->second;
    }
    if (archived && newer) {
        // Thumbnails made while the archive was written are in memory only:
        // the folder stays whole, to go again with them.
        m_loadedFolders.insert(key);
        TrimOtherFolders(kOtherFolderItems);
        return;
    }
    // The few items with pixels or blocks in memory are walked, not the folder.
    for (auto* uses : {&m_decoded, &m_blockUse})
        for (auto it = uses->lower_bound(key);
             it != uses->end() && it->first.compare(0, key.size(), key) == 0;)
            it = InFolder(it->first, key) ? uses->erase(it) : std::next(it);
    // Taken out whole and freed by the caller without the lock.
    for (auto it = m_entries.lower_bound(key);
         it != m_entries.end() && it->first.compare(0, key.size(), key) == 0;) {
        const auto next = std::next(it);
        if (InFolder(it->first, key))
            m_leaving.push_back(m_entries.extract(it));
        it = next;
    }
    m_loadedFolders.erase(key);
    m_folderUse.erase(key);
    // A spill file no item reads from any more gives its disk space back.
    if (m_spill && m_spill.use_count() == 1)
        m_leavingSpill = std::move(m_spill);
}

void AcquireThumbCache() {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    if (g_cacheUsers++ == 0)
        g_ThumbCache.SerializeCache(false);
}

void ReleaseThumbCache() {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    if (g_cacheUsers == 0 || --g_cacheUsers > 0)
        return;
    for (const std::string& path : g_ThumbCache.Keys()) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            g_ThumbCache.RemoveKey(path);
    }
    g_ThumbCache.SerializeCache(true);
    g_ThumbCache.RemoveAll();
}

int ThumbCacheUsers() {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    return g_cacheUsers;
}
