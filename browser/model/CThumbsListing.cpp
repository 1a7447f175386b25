/*
 * Lists the image files of a folder, or of a library's several folders, as items, sorts them by
 * one of eight modes, and keeps the sorted items with a path-to-position index for the panes. List
 * reads the disk without touching the object and returns a Listing, which Replace then installs.
 * SetSortMode, Rename and Reorder change the installed items in place, and each rebuilds m_paths
 * and m_positions through SetPaths under m_lock. The folder text has its own lock, m_folderLock,
 * apart from m_lock.
 */
#include "CThumbsListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "BrowserHost.h"
#include "CFile.h"
#include "FileCopy.h"
#include "PathParts.h"
#include "PhotoDateAndDescription.h"

namespace {

// Regular files smaller than this many bytes are left out of a listing.
constexpr int kMinFileBytes = 16;

// Three-way comparison giving -1, 0 or 1, the form Compare returns.
template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Gathers the items of every source folder before the single sort, so a library's folders are
// merged into one order; total sums the sizes of the items kept.
CThumbsListing::Listing CThumbsListing::List(const std::vector<std::string>& sources, int mode,
                                             bool descending, bool library, const ThumbLookup& lookup) {
    Listing listing;
    listing.mode = mode;
    listing.sources = sources;
    for (std::string source : sources) {
        // A trailing slash is dropped except on the root, so the prefix below ends in exactly one
        // separator.
        if (source.size() > 1 && source.back() == '/')
            source.pop_back();
        DIR* dir = ::opendir(source.c_str());
        if (!dir)
            continue;  // an unreadable folder lists nothing
        const int dfd = ::dirfd(dir);
        const std::string prefix = source == "/" ? "/" : source + "/";
        while (const dirent* entry = ::readdir(dir)) {
            // Entries whose type readdir does not report (DT_UNKNOWN) pass here and are judged by
            // fstatat below.
            if (entry->d_type == DT_DIR)
                continue;
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || IsCopyTemporary(name))
                continue;
            const std::string path = prefix + name;
            if (!BrowserHost().IsReadableImageFile(path))
                continue;
            struct stat st;
            // With flags 0, fstatat follows links: a link to an image is listed with its target's
            // size, while a link to a folder is skipped.
            if (::fstatat(dfd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode) ||
                st.st_size < kMinFileBytes)
                continue;
            CItem item;
            item.path = path;
            item.size = static_cast<double>(st.st_size);
            // Brings the folder's stored thumbnails into the cache.
            ThumbItemPtr cached;
            if (lookup)
                lookup(path, cached);
            listing.total += item.size;
            listing.items.push_back(std::move(item));
        }
        ::closedir(dir);
    }
    // library is passed as Sort's listing argument, so a plain folder listing in mode 3 comes back
    // in directory order, unsorted.
    Sort(listing.items, mode, descending, library, lookup);
    return listing;
}

// Reads times and size only once: infoRead is set even when GetStatus fails, so a failed read is
// not retried and the item keeps its earlier values.
void CThumbsListing::ReadItemInfo(CItem& item) {
    if (item.infoRead)
        return;
    CFileStatus status;
    if (CFile::GetStatus(item.path, status)) {
        item.created = status.m_ctime;
        item.written = status.m_mtime;
        item.accessed = status.m_atime;
        item.size = static_cast<double>(status.m_size);
    }
    item.infoRead = 1;
}

// Returns negative, zero or positive; descending negates the whole result, tie-breaks included.
// Modes 1, 2 and 6 need ReadItemInfo to have run, and mode 3 needs reserved filled by Sort.
int CThumbsListing::Compare(int mode, const CItem& a, const CItem& b, bool descending,
                            const ThumbLookup& lookup) {
    auto byPath = [&] { return CompareNamesNaturally(a.path, b.path); };
    auto byName = [&] { return CompareNamesNaturally(FileNameOf(a.path), FileNameOf(b.path)); };
    int result = 0;
    switch (mode) {
        case 0:
            result = byName();
            break;
        case 1:
        case 2:
        case 6:
            // Ties on created time, written time or size fall back to the full path, so equal
            // values from two library folders are still ordered by folder.
            result = mode == 1   ? Order(a.created, b.created)
                     : mode == 2 ? Order(a.written, b.written)
                                 : Order(a.size, b.size);
            if (result == 0)
                result = byPath();
            break;
        case 3: {
            // reserved holds the picture's date, read for all items before sorting
            result = Order(a.reserved, b.reserved);
            if (result == 0)
                result = byName();
            break;
        }
        case 4:
            // Extensions compare case-insensitively, so .JPG equals .jpg and the path then
            // decides.
            result = CompareNoCase(ExtensionOf(a.path), ExtensionOf(b.path));
            if (result == 0)
                result = byPath();
            break;
        case 5: {
            // Width fills the high 16 bits and height the low 16, so width decides first:
            // 4000x3000 gives 4000<<16 | 3000. An item with no cached thumbnail gets 0 and sorts
            // first ascending. Equal keys have no tie-break, so the stable sort keeps their
            // earlier order.
            auto key = [&lookup](const CItem& item) -> uint32_t {
                ThumbItemPtr cached;
                if (!lookup || !lookup(item.path, cached) || !cached)
                    return 0;
                return (static_cast<uint32_t>(cached->m_sourceWidth & 0xFFFF) << 16) |
                       static_cast<uint32_t>(cached->m_sourceHeight & 0xFFFF);
            };
            result = Order(key(a), key(b));
            break;
        }
        case 7: {
            const std::string ta = TitleOf(a.path), tb = TitleOf(b.path);
            // The first four characters of each title are skipped; a title of four or fewer
            // characters compares as empty.
            result = CompareNoCase(ta.size() > 4 ? ta.substr(4) : std::string(),
                                   tb.size() > 4 ? tb.substr(4) : std::string());
            if (result == 0)
                result = byPath();
            break;
        }
        // An unknown mode makes all items equal, leaving their order as it was.
        default:
            break;
    }
    return descending ? -result : result;
}

void CThumbsListing::Sort(std::vector<CItem>& items, int mode, bool descending, bool listing,
                          const ThumbLookup& lookup) {
    // Mode 3 outside a listing neither sorts nor reads any dates.
    if (mode == 3 && !listing)
        return;
    // Times and sizes are read only for the modes that compare them.
    if (mode == 1 || mode == 2 || mode == 6)
        for (CItem& item : items)
            ReadItemInfo(item);
    if (mode == 3) {
        for (CItem& item : items) {
            // when starts at 0 for each item, so no date carries over from the item before.
            std::time_t when = 0;
            GetExifDateTime(item.path, when);
            item.reserved = static_cast<int>(when);
        }
    }
    std::stable_sort(items.begin(), items.end(), [&](const CItem& a, const CItem& b) {
        return Compare(mode, a, b, descending, lookup) < 0;
    });
    // reserved is cleared so that no item keeps a date once this sort is done.
    if (mode == 3)
        for (CItem& item : items)
            item.reserved = 0;
}

void CThumbsListing::SetSortMode(int mode, const ThumbLookup& lookup) {
    // Out-of-range modes are clamped to 0..7; m_descending is read before m_lock is taken.
    m_sortMode = std::clamp(mode, 0, 7);
    const bool descending = m_descending;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sortMode == 3) {
        // The picture date is asked for outside a listing: the names decide.
        std::stable_sort(m_items.begin(), m_items.end(), [&](const CItem& a, const CItem& b) {
            return Compare(0, a, b, descending, lookup) < 0;
        });
    } else {
        Sort(m_items, m_sortMode, descending, true, lookup);
    }
    // The index is rebuilt while m_lock is still held.
    SetPaths();
}

std::string CThumbsListing::Folder() const {
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_folder;
}

void CThumbsListing::SetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_folderLock);
    m_folder = folder;
}

void CThumbsListing::SetFolderLocation(const std::string& folder) {
    m_location = Location::Folder;
    m_libraryFolders.clear();
    SetFolder(folder);
}

void CThumbsListing::SetLibraryLocation(const std::string& text, std::vector<std::string> folders) {
    m_location = Location::Library;
    m_libraryFolders = std::move(folders);
    SetFolder(text);
}

// An empty folder text gives no sources. In a library the folder text is only the text
// SetLibraryLocation was given, and the library's folders are listed instead.
std::vector<std::string> CThumbsListing::Sources() const {
    const std::string folder = Folder();
    if (folder.empty())
        return {};
    return m_location == Location::Library ? m_libraryFolders : std::vector<std::string>{folder};
}

// Callers hold m_lock. If a path is listed twice, emplace keeps its first position.
void CThumbsListing::SetPaths() {
    m_positions.clear();
    m_paths.clear();
    m_paths.reserve(m_items.size());
    for (const CItem& item : m_items)
        m_paths.push_back(item.path);
    m_positions.reserve(m_paths.size());
    for (size_t i = 0; i < m_paths.size(); ++i)
        m_positions.emplace(m_paths[i], static_cast<int>(i));
}

// -1 when the path is not in the current listing.
int CThumbsListing::IndexOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_positions.find(path);
    return it == m_positions.end() ? -1 : it->second;
}

// Keeps only the listed paths, pairs each with its position and sorts by position, so the result
// follows display order; a path given twice appears twice.
std::vector<std::pair<int, std::string>> CThumbsListing::Listed(const std::vector<std::string>& paths) const {
    std::vector<std::pair<int, std::string>> listed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string& path : paths) {
            const auto it = m_positions.find(path);
            if (it != m_positions.end())
                listed.emplace_back(it->second, path);
        }
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

// Returns the installed paths in order. m_manyFiles and m_total are set after m_lock is released;
// listing.total is still valid because only items and sources were moved out.
std::vector<std::string> CThumbsListing::Replace(Listing listing) {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items = std::move(listing.items);
        m_listedSources = std::move(listing.sources);
        SetPaths();
        paths = m_paths;
    }
    m_manyFiles = paths.size() > static_cast<size_t>(kManyFiles);
    m_total = listing.total;
    return paths;
}

std::vector<std::string> CThumbsListing::ListedSources() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listedSources;
}

std::vector<CItem> CThumbsListing::Items() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
}

std::vector<std::string> CThumbsListing::Paths() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths;
}

int CThumbsListing::Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_items.size());
}

// An index out of range gives an empty string.
std::string CThumbsListing::PathAt(int index) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_paths.size() ? m_paths[index] : std::string();
}

// Every item with oldPath takes newPath, and the index is rebuilt only if one did.
void CThumbsListing::Rename(const std::string& oldPath, const std::string& newPath) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool renamed = false;
    for (CItem& item : m_items)
        if (item.path == oldPath) {
            item.path = newPath;
            renamed = true;
        }
    if (renamed)
        SetPaths();
}

// Moves the dropped items to just before position before, in the order they were dropped; dropped
// paths that are not listed are ignored.
void CThumbsListing::Reorder(const std::vector<std::string>& dropped, int before) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::set<std::string> moving(dropped.begin(), dropped.end());
    // The item the files go before, skipping the dropped ones themselves.
    std::string anchor;
    // A negative before counts as 0. Example: items A B C D, A dropped with before 3: the anchor
    // is D, kept is B C D, and the result is B C A D.
    for (size_t i = std::max(0, before); i < m_items.size(); ++i)
        if (!moving.count(m_items[i].path)) {
            anchor = m_items[i].path;
            break;
        }
    std::vector<CItem> moved, kept;
    for (const std::string& path : dropped)
        for (const CItem& item : m_items)
            if (item.path == path) {
                moved.push_back(item);
                break;
            }
    for (const CItem& item : m_items)
        if (!moving.count(item.path))
            kept.push_back(item);
    // With no anchor (before at or past the end, or only dropped items after it), the moved items
    // go last.
    auto at = anchor.empty() ? kept.end() : std::find_if(kept.begin(), kept.end(), [&](const CItem& item) {
        return item.path == anchor;
    });
    kept.insert(at, moved.begin(), moved.end());
    m_items = std::move(kept);
    SetPaths();
}
