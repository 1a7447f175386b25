#pragma once
// Thumbnails for windows other than the thumbnail browser (the project's
// photo strip first): a cached thumbnail is drawn at once; otherwise a
// placeholder is drawn, the window is registered as a customer of the file,
// and one low-priority thread builds the thumbnail, stores it in the cache
// and tells every customer of that file.
//
// The memory half of the thumbnail cache lives here too: g_ThumbCache maps a
// file's full path to its item, under g_csThumbsBrowser. Its disk archives
// come with the project's archive class.

#include <QEvent>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CPaletteItem.h"
#include "QtHandOverEvent.h"
#include "WorkQueue.h"

class QObject;
class QPainter;
class QRect;

// A customer's side of a request; called on the request thread, so an
// implementation only posts to its own window (ThumbnailNotifyPoster does).
class IThumbnailNotify {
public:
    virtual ~IThumbnailNotify() = default;
    virtual void OnThumbnailReady(int result, uintptr_t cookie) = 0;
};

// The event a poster sends: the thumbnail of the customer's cookie is in the cache.
class ThumbnailReadyEvent : public Platform::QtHandOverEvent {
public:
    static QEvent::Type EventType();
    ThumbnailReadyEvent(int result, uintptr_t cookie)
        : QtHandOverEvent(EventType()), m_result(result), m_cookie(cookie) {}
    int m_result;
    uintptr_t m_cookie;
};

// A customer that posts ThumbnailReadyEvent to a window.
class ThumbnailNotifyPoster : public IThumbnailNotify {
public:
    explicit ThumbnailNotifyPoster(QObject* target) : m_target(target) {}
    void OnThumbnailReady(int result, uintptr_t cookie) override;

private:
    QObject* m_target;
};

using ThumbItemPtr = std::shared_ptr<CPaletteItemImg>;

// Items are shared: a drawing keeps its item alive while another thread
// replaces the cache entry.
//
// On disk the cache is one archive per photo folder plus an index naming
// each folder's archive, in a private folder of the user's cache location.
// A folder's archive is read once, on the first miss in that folder.
//
// Memory follows what is shown, not the folder's size: the kDecodedItems
// items used last keep their pixels (a drawing decodes the block again), the
// kBlockItems used last keep their thumbnail's JPEG block; every other item
// keeps only where its block lies on disk (its folder's archive, or a spill
// file of blocks not yet archived) and reads it back when drawn. Besides the
// folders windows show, the items of other folders stay up to
// kOtherFolderItems, from at most kOtherFolders folders; beyond either the
// folders used least recently go to their disk archives and leave memory.
// Those archives are written on a thread of the cache's own, so a window
// leaving a large folder does not wait for it: the items stay in memory,
// drawn from where their blocks lie, until the new archive is in place, and
// a folder shown again meanwhile keeps them. On disk the archives stay within
// kDiskCacheBytes: the folders used least recently go first, never a shown
// folder or the one used last. An archive appears only once the index names
// it, and leaves the index only once it is gone, so a kill at any point
// leaves no archive the index does not name. Every call runs under
// g_csThumbsBrowser, but for WaitForWrites.
class CMapStringToObPlus {
public:
    CMapStringToObPlus() = default;
    // Ends the writing thread; archives not yet written are given up.
    ~CMapStringToObPlus();
    CMapStringToObPlus(const CMapStringToObPlus&) = delete;
    CMapStringToObPlus& operator=(const CMapStringToObPlus&) = delete;

    // Every thumbnail a large screen shows at the smallest zoom, so that a
    // repaint never decodes again what it just drew: about 110 MB of
    // 220 x 165 pixels, each held twice (the 24-bit bitmap and its 32-bit
    // copy for drawing).
    static constexpr size_t kDecodedItems = 440;
    // About 45 MB of JPEG blocks of photos.
    static constexpr size_t kBlockItems = 4000;
    // Items only: their blocks are bounded as above.
    static constexpr size_t kOtherFolderItems = 1500;
    // Each folder read from its archive keeps that file open while its items
    // stay, so many small folders must not hold a descriptor each.
    static constexpr size_t kOtherFolders = 64;
    // The folder archives on disk, about 45,000 photos' thumbnails.
    static constexpr uint64_t kDiskCacheBytes = uint64_t(512) << 20;

    // A hit counts as a use: its folder and its pixels are the last to go.
    bool Lookup(const std::string& path, ThumbItemPtr& item) const;
    // The same; a miss reads the file's folder archive once. An item already
    // in memory is never replaced by an archived one. A damaged archive
    // enters nothing.
    bool LookupWithLoad(const std::string& path, ThumbItemPtr& item);
    void SetAt(const std::string& path, ThumbItemPtr item);
    bool RemoveKey(const std::string& path);
    // Empties memory; folder archives may be read again afterwards. Archives
    // being written for folders left are given up.
    void RemoveAll();
    size_t GetCount() const { return m_entries.size(); }
    std::vector<std::string> Keys() const;

    // The folders (with or without a trailing '/') one window shows now,
    // replacing what it showed before; an empty list when it shows none or
    // goes. A folder no window shows any more gives its items back, as
    // above; so do the least recently used other folders.
    void SetShownFolders(const void* window, const std::vector<std::string>& folders);
    // How many items hold their pixels as well as their block.
    size_t DecodedCount() const;
    // Whether path has an item with a thumbnail; no use is counted.
    bool HasThumbnailOf(const std::string& path) const;
    // How many items hold their JPEG block in memory.
    size_t BlocksInMemory() const;
    // The disk bound in place of kDiskCacheBytes (tests); 0 restores it.
    static void SetDiskCacheCap(uint64_t bytes);
    static uint64_t DiskCacheCap();

    // Loading (storing false) reads the index, or the single-file cache when
    // there is no cache folder; nothing readable leaves the cache empty.
    // Storing writes one archive per folder of the entries whose files
    // still exist and then the index, each through a temporary file renamed
    // into place; whatever cannot be written keeps its old file. It takes
    // over the archives of folders left that are still being written (their
    // items are in memory). Never throws.
    void SerializeCache(bool storing);
    // Waits until the archives of the folders left are written, at most
    // milliseconds; false when some are not. Called without g_csThumbsBrowser,
    // which the writing takes.
    bool WaitForWrites(int milliseconds);

    // The points of a store between which a kill leaves the disk as it is.
    enum class StoreStep {
        IndexNamesArchive,  // an index naming a new archive written
        ArchiveWritten,     // an archive's temporary written in full
        ArchiveInPlace,     // an archive renamed into place
        ArchivesRemoved,    // archives of vanished folders and beyond the bound removed
    };
    // Tests: a store stops at a step, as a kill there would, when the hook
    // answers false. An empty hook lets every store run through.
    static void SetStoreStepHook(std::function<bool(StoreStep)> hook);

    // The folder that holds the cache folder; the user's cache location
    // unless set (tests).
    static void SetCacheRoot(const std::string& root);
    static std::string CacheRoot();
    // CacheRoot() + "/OVIMGBRWSHRZN21/".
    static std::string CacheFolder();
    // The folder key of a file: its folder with a trailing '/'.
    static std::string FolderKey(const std::string& path);
    // Whether path is a file of the folder key (not of a folder within it).
    static bool InFolder(std::string_view path, std::string_view key);
    const std::map<std::string, std::string>& Index() const { return m_index; }

private:
    // A folder's items in the order they are written.
    using ItemList = std::vector<std::pair<std::string, ThumbItemPtr>>;
    // A folder left whose archive the writing thread is to write.
    struct FolderWrite {
        std::string cacheFolder;
        std::string name;  // its archive, once chosen
        // Set under g_csThumbsBrowser; read before the archive is renamed into place.
        std::atomic<bool> cancelled{false};
    };
    // The index as it is to be written now, with its place among the writes.
    struct IndexImage {
        uint64_t version = 0;
        std::string path;
        std::vector<uint8_t> bytes;
    };

    bool LoadFolderArchive(const std::string& archive);
    void ReadIndex();
    // The index file's valid entries; throws on a damaged one.
    static std::map<std::string, std::string> IndexOnDisk(const std::string& cacheFolder);
    // Several programs share the cache: entries the index on disk has and
    // this one lacks join it, when their archives are there; an archive it
    // names for a folder this one names another archive for goes.
    void TakeInIndexOnDisk();
    void StoreCache();
    // Writes one folder's items to its archive (kept in the index); false
    // when nothing could be written.
    bool StoreFolder(const std::string& key, const ItemList& items);
    // The archive a folder's items go to: the one the index names, or a new
    // number entered in the index; empty when none is free.
    std::string ArchiveNameFor(const std::string& key, const std::string& cacheFolder);
    // The archives of vanished folders and those beyond the bound removed,
    // then the index written.
    void StoreIndex();
    // Archives to go, found under g_csThumbsBrowser and removed without it:
    // a removal may wait for the disk, and drawing waits for that lock.
    struct Removals {
        struct Archive {
            std::string path;
            std::uint64_t device, inode;  // the file found, not one renamed there since
        };
        std::vector<Archive> archives;
        // What the index names, which the sweep of unnamed archives spares.
        std::set<std::string> listed;

        // The archive as it is now, if it is a file.
        void Add(const std::string& archive);
    };
    // The removals found, the index in memory following them.
    Removals PruneArchives();
    // Removes them (holding m_archiveLock, so no archive renamed into a
    // name meanwhile goes), and the archives no index names left alone for
    // an hour; without g_csThumbsBrowser, which it takes at the end to let
    // the index take in their names again.
    void Remove(const Removals& removals);
    IndexImage IndexImageNow();
    // Writes the image unless a later one was written; without or with
    // g_csThumbsBrowser.
    bool WriteIndexImage(const IndexImage& image);
    // The writing thread and its one job: the archive of a folder left.
    void RunWriter();
    void WriteFolderLeft(const std::string& key);
    // The items of a folder left leave memory once written (archived), or
    // when they cannot be, unless a window shows the folder again; items made
    // while it was written keep it whole, to go again with them.
    void LetFolderGo(const std::string& key, const ItemList& written, bool archived);
    void CancelWrites();
    // Marks a use of path: its pixels are the newest, its folder the last used.
    void Touch(const std::string& path) const;
    void Forget(const std::string& path) const;
    // Drops the pixels of the items used longest ago beyond kDecodedItems.
    void TrimDecoded() const;
    // Lets go of the blocks of the items used longest ago beyond kBlockItems.
    void TrimBlocks() const;
    // The unnamed file blocks go to when memory lets go of them; null when
    // the cache folder cannot hold one.
    std::shared_ptr<CBlockFile> Spill() const;
    // Finds the archives of the folders used least recently beyond the disk
    // bound, and drops their index entries.
    void TrimDisk(Removals& removals);
    // Sends folders no window shows to disk, least recently used first,
    // while their items are more than keep or they are more than
    // kOtherFolders; spared stays whatever its size.
    void TrimOtherFolders(size_t keep, const std::string& spared = {});
    // One folder's items to disk and out of memory; read again on a miss.
    void EvictFolder(const std::string& key);
    bool IsShown(const std::string& folderKey) const;

    std::map<std::string, ThumbItemPtr> m_entries;
    std::map<std::string, std::string> m_index;
    // Folders left whose archives are being written, and the thread that
    // writes them (started on first use).
    std::map<std::string, std::shared_ptr<FolderWrite>> m_writes;
    // Held while an archive is renamed into place, without g_csThumbsBrowser
    // for a folder left (a rename may wait for the disk's journal, and
    // drawing must not): a store that cancels that write renames its own
    // archive after it.
    std::mutex m_archiveLock;
    // Archives found to go whose removal, without g_csThumbsBrowser, is to
    // come: the index on disk still names them, and is not taken in for them.
    std::set<std::string> m_removing;
    // Entries a folder left gave up, and the spill file once none of them
    // reads from it, freed by the writing thread without the lock: closing a
    // spill file of hundreds of megabytes waits for the disk.
    std::vector<std::map<std::string, ThumbItemPtr>::node_type> m_leaving;
    std::shared_ptr<CBlockFile> m_leavingSpill;
    CWorkQueue<std::string> m_writeQueue;
    std::thread m_writer;
    // Index writes from either thread land in the order their images were made.
    uint64_t m_indexVersion = 0;
    std::mutex m_indexFileLock;
    uint64_t m_indexWritten = 0;  // under m_indexFileLock
    std::set<std::string> m_loadedFolders;
    std::map<const void*, std::set<std::string>> m_shown;
    // Uses, newest last: the decoded items and the folders.
    mutable uint64_t m_clock = 0;
    mutable std::map<std::string, uint64_t> m_decoded;    // path, last use
    mutable std::map<std::string, uint64_t> m_folderUse;  // folder key, last use
    mutable std::map<std::string, uint64_t> m_blockUse;   // path, last use
    mutable std::shared_ptr<CBlockFile> m_spill;
    mutable bool m_spillFailed = false;
    // Pixels let go of since memory was last handed back to the system.
    mutable size_t m_droppedBytes = 0;
    static constexpr size_t kTrimBytes = size_t(32) << 20;
};

extern CMapStringToObPlus g_ThumbCache;
// Guards g_ThumbCache.
extern std::recursive_mutex g_csThumbsBrowser;
// Held while one thumbnail is built, so two threads never build one file at once.
extern std::mutex g_csThumbBuild;

// Windows that keep thumbnails (browsers, the photo strip) hold the cache:
// the first holder loads the index; the last release drops the entries of
// vanished files, writes the cache to disk and empties memory.
void AcquireThumbCache();
void ReleaseThumbCache();
int ThumbCacheUsers();

bool LookupThumbCache(const std::string& path, ThumbItemPtr& item);
void StoreThumbCache(const std::string& path, ThumbItemPtr item);
ThumbItemPtr DetachThumbCache(const std::string& path);

class CTumbCustomerMap {
public:
    struct CCustomer {
        IThumbnailNotify* customer;
        uintptr_t cookie;
    };

    void AddCustomer(const std::string& path, IThumbnailNotify* customer, uintptr_t cookie);
    // Tells every customer of path, in registration order, then forgets them.
    void NotifyCustomers(int result, const std::string& path);
    void RemovePath(const std::string& path);
    // Removes the records of a customer (any cookie when matchCookie is false).
    void RemoveIf(IThumbnailNotify* customer, uintptr_t cookie, bool matchCookie);
    void RemoveAll();

    std::vector<CCustomer> CustomersOf(const std::string& path) const;
    size_t PathCount() const;

private:
    mutable std::recursive_mutex m_lock;
    std::map<std::string, std::vector<CCustomer>> m_paths;
};

class CThumbRequestQueue {
public:
    CThumbRequestQueue() = default;
    ~CThumbRequestQueue();

    // Queues a path once and wakes the thread (started on first use). A path
    // whose build failed waits until its file changes or a pause has passed.
    void Push(const std::string& path);
    bool Contains(const std::string& path) const;
    void MoveToEnd(const std::string& path);
    void Remove(const std::string& path);
    std::vector<std::string> Paths() const;

    // Ends the thread and waits for it; the program calls this at exit,
    // before the cache and the customers go.
    void Stop();
    // Lets a stopped queue take requests again; the thread starts with the
    // next one. For a process that runs more than one application object (tests).
    void Restart();
    // True while nothing is queued and no build runs (for tests).
    bool WaitIdle(int milliseconds);

    // How long a failed path rests before a new request may queue it again.
    static constexpr int kRetryPauseSeconds = 5;

private:
    void Run();
    void BuildRequestedThumbnail(const std::string& path);

    CWorkQueue<std::string> m_paths;
    // Guards the failed paths and the thread's start.
    mutable std::mutex m_lock;
    struct Failed {
        std::time_t fileTime;
        std::chrono::steady_clock::time_point when;
    };
    std::map<std::string, Failed> m_failed;
    std::thread m_thread;
};

extern CTumbCustomerMap g_TumbCustomerMap;
extern CThumbRequestQueue g_ThumbRequestQueue;

// 0 for an empty path or no customer, else 1.
int DrawThumbnailOrRequest(const std::string& path, QPainter& painter, const QRect& rect, int ignored,
                           IThumbnailNotify* customer, uintptr_t cookie);
// Draws at once, loading an uncached file without caching it; 0 for an empty path.
int DrawThumbnailNow(const std::string& path, QPainter& painter, const QRect& rect);
void CancelThumbnailRequests(IThumbnailNotify* customer);
void CancelThumbnailRequest(IThumbnailNotify* customer, uintptr_t cookie);
