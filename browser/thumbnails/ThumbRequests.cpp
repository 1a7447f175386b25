#include "ThumbRequests.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <string_view>

#include "CFile.h"

// One translation unit holds the cache, the customers and the queue, so
// they are built in this order and destroyed the other way round: the
// queue's thread has ended before the map and the cache go.
std::recursive_mutex g_csThumbsBrowser;
std::mutex g_csThumbBuild;
CMapStringToObPlus g_ThumbCache;
CTumbCustomerMap g_TumbCustomerMap;
CThumbRequestQueue g_ThumbRequestQueue;

QEvent::Type ThumbnailReadyEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void ThumbnailNotifyPoster::OnThumbnailReady(int result, uintptr_t cookie) {
    Platform::QtHandOverEvent::Post(m_target, new ThumbnailReadyEvent(result, cookie));
}

bool CMapStringToObPlus::Lookup(const std::string& path, ThumbItemPtr& item) const {
    const auto it = m_entries.find(path);
    if (it == m_entries.end())
        return false;
    item = it->second;
    Touch(path);
    return true;
}

void CMapStringToObPlus::SetAt(const std::string& path, ThumbItemPtr item) {
    m_entries[path] = std::move(item);
    Touch(path);
}

bool CMapStringToObPlus::RemoveKey(const std::string& path) {
    Forget(path);
    return m_entries.erase(path) > 0;
}

void CMapStringToObPlus::RemoveAll() {
    CancelWrites();
    m_entries.clear();
    m_leaving.clear();
    m_loadedFolders.clear();
    m_decoded.clear();
    m_folderUse.clear();
    m_blockUse.clear();
    // Gone with the last item that refers to it.
    m_spill.reset();
    m_spillFailed = false;
}

std::vector<std::string> CMapStringToObPlus::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        keys.push_back(entry.first);
    return keys;
}

void CMapStringToObPlus::Touch(const std::string& path) const {
    const uint64_t now = ++m_clock;
    m_decoded[path] = now;
    m_folderUse[FolderKey(path)] = now;
    m_blockUse[path] = now;
    // Trimmed in batches: finding the oldest takes a pass over them all.
    if (m_decoded.size() > kDecodedItems + kDecodedItems / 8)
        TrimDecoded();
    if (m_blockUse.size() > kBlockItems + kBlockItems / 8)
        TrimBlocks();
}

void CMapStringToObPlus::Forget(const std::string& path) const {
    m_decoded.erase(path);
    m_blockUse.erase(path);
}

void CMapStringToObPlus::TrimBlocks() const {
    std::vector<std::pair<uint64_t, std::string>> uses;
    uses.reserve(m_blockUse.size());
    for (const auto& [path, when] : m_blockUse)
        uses.emplace_back(when, path);
    const size_t drop = uses.size() - std::min(uses.size(), kBlockItems);
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop), uses.end());
    const std::shared_ptr<CBlockFile> spill = Spill();
    for (size_t i = 0; i < drop; ++i) {
        const std::string& path = uses[i].second;
        const auto it = m_entries.find(path);
        if (it != m_entries.end() && it->second && it->second->Jpeg()) {
            const size_t size = it->second->Jpeg()->Size();
            if (it->second->ReleaseJpeg(spill))
                m_droppedBytes += size;
        }
        m_blockUse.erase(path);
    }
    if (m_droppedBytes >= kTrimBytes) {
        m_droppedBytes = 0;
        ::malloc_trim(0);
    }
}

bool CMapStringToObPlus::HasThumbnailOf(const std::string& path) const {
    const auto it = m_entries.find(path);
    return it != m_entries.end() && it->second && it->second->HasThumbnail();
}

size_t CMapStringToObPlus::BlocksInMemory() const {
    size_t n = 0;
    for (const auto& entry : m_entries)
        n += entry.second && entry.second->Jpeg() != nullptr;
    return n;
}

void CMapStringToObPlus::TrimDecoded() const {
    std::vector<std::pair<uint64_t, std::string>> uses;
    uses.reserve(m_decoded.size());
    for (const auto& [path, when] : m_decoded)
        uses.emplace_back(when, path);
    const size_t drop = uses.size() - std::min(uses.size(), kDecodedItems);
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop), uses.end());
    for (size_t i = 0; i < drop; ++i) {
        const std::string& path = uses[i].second;
        m_decoded.erase(path);
        const auto it = m_entries.find(path);
        if (it == m_entries.end() || !it->second)
            continue;
        CPaletteItemImg& item = *it->second;
        try {
            item.Compress();
        } catch (...) {
            continue;  // no block could be made: the pixels stay
        }
        // The block stands for the pixels; a drawing decodes it again.
        if (item.HasBlock() && item.Bitmap()) {
            m_droppedBytes += item.PixelBytes();
            item.SetBitmap(nullptr);
            // A block made just now for an item used too long ago to keep one.
            if (item.Jpeg() && !m_blockUse.count(path))
                item.ReleaseJpeg(Spill());
        }
    }
    // Pixels freed by the thousand leave holes between the blocks that stay
    // (and the builders' pictures, freed on their threads): handed back to
    // the system now and then, memory follows what is held.
    if (m_droppedBytes >= kTrimBytes) {
        m_droppedBytes = 0;
        ::malloc_trim(0);
    }
}

size_t CMapStringToObPlus::DecodedCount() const {
    size_t n = 0;
    for (const auto& entry : m_entries)
        n += entry.second && entry.second->Bitmap() != nullptr;
    return n;
}

bool CMapStringToObPlus::IsShown(const std::string& folderKey) const {
    for (const auto& [window, folders] : m_shown)
        if (folders.count(folderKey))
            return true;
    return false;
}

void CMapStringToObPlus::SetShownFolders(const void* window, const std::vector<std::string>& folders) {
    std::set<std::string> keys;
    for (const std::string& folder : folders)
        if (!folder.empty())
            keys.insert(folder.back() == '/' ? folder : folder + '/');
    const std::set<std::string> before = m_shown.count(window) ? m_shown[window] : std::set<std::string>();
    if (keys.empty())
        m_shown.erase(window);
    else
        m_shown[window] = keys;
    // A folder left gives its items back once its archive is written,
    // unless another window shows it or it is small enough to stay among
    // the others.
    for (const std::string& key : before)
        if (!IsShown(key))
            m_folderUse[key] = 0;  // the first to go
    TrimOtherFolders(kOtherFolderItems);
    // A spill file no item reads from any more gives its disk space back.
    if (m_spill && m_spill.use_count() == 1)
        m_spill.reset();
}

void CMapStringToObPlus::TrimOtherFolders(size_t keep, const std::string& spared) {
    std::map<std::string, size_t> others;  // folder key, items
    size_t total = 0;
    // Runs on the window's thread over every item: a folder's items mostly
    // follow one another, so each folder is looked up once per run of them.
    std::string_view lastKey;
    size_t* counted = nullptr;
    for (const auto& entry : m_entries) {
        const std::string_view path = entry.first;
        const std::string_view key = path.substr(0, path.rfind('/') + 1);
        if (key != lastKey || lastKey.empty()) {
            lastKey = key;
            const std::string folder(key);
            // A folder whose archive is being written leaves once it is in place.
            counted = !IsShown(folder) && !m_writes.count(folder) ? &others[folder] : nullptr;
        }
        if (counted) {
            ++*counted;
            ++total;
        }
    }
    size_t folders = others.size();
    auto within = [&] { return total <= keep && folders <= kOtherFolders; };
    if (within())
        return;
    std::vector<std::pair<uint64_t, std::string>> order;
    for (const auto& [key, n] : others) {
        const auto use = m_folderUse.find(key);
        order.emplace_back(use == m_folderUse.end() ? 0 : use->second, key);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [when, key] : order) {
        if (within())
            break;
        if (key == spared)
            continue;
        total -= others[key];
        --folders;
        EvictFolder(key);
    }
}

bool LookupThumbCache(const std::string& path, ThumbItemPtr& item) {
    item.reset();
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    return g_ThumbCache.LookupWithLoad(path, item);
}

void StoreThumbCache(const std::string& path, ThumbItemPtr item) {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    g_ThumbCache.SetAt(path, std::move(item));
}

ThumbItemPtr DetachThumbCache(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    ThumbItemPtr item;
    if (!g_ThumbCache.Lookup(path, item))
        return nullptr;
    g_ThumbCache.RemoveKey(path);
    return item;
}

void CTumbCustomerMap::AddCustomer(const std::string& path, IThumbnailNotify* customer, uintptr_t cookie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto& records = m_paths[path];
    for (const CCustomer& c : records)
        if (c.customer == customer && c.cookie == cookie)
            return;
    records.push_back({customer, cookie});
}

void CTumbCustomerMap::NotifyCustomers(int result, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto it = m_paths.find(path);
    if (it != m_paths.end()) {
        // A copy: a customer's call may not change the list being walked.
        const std::vector<CCustomer> records = it->second;
        for (const CCustomer& c : records)
            c.customer->OnThumbnailReady(result, c.cookie);
    }
    RemovePath(path);
}

void CTumbCustomerMap::RemovePath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_paths.erase(path);
}

void CTumbCustomerMap::RemoveIf(IThumbnailNotify* customer, uintptr_t cookie, bool matchCookie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        auto& records = it->second;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const CCustomer& c) {
                                         return c.customer == customer &&
                                                (!matchCookie || c.cookie == cookie);
                                     }),
                      records.end());
        it = records.empty() ? m_paths.erase(it) : std::next(it);
    }
}

void CTumbCustomerMap::RemoveAll() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_paths.clear();
}

std::vector<CTumbCustomerMap::CCustomer> CTumbCustomerMap::CustomersOf(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto it = m_paths.find(path);
    return it == m_paths.end() ? std::vector<CCustomer>{} : it->second;
}

size_t CTumbCustomerMap::PathCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_paths.size();
}

CThumbRequestQueue::~CThumbRequestQueue() {
    Stop();
}

void CThumbRequestQueue::Push(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_paths.Closed() || m_paths.Contains(path))
        return;
    const auto failed = m_failed.find(path);
    if (failed != m_failed.end()) {
        // A file that would not load is tried again only once it changed or
        // after a pause, so a failing file never keeps the thread busy.
        CFileStatus status;
        const bool changed = !CFile::GetStatus(path, status) || status.m_mtime != failed->second.fileTime;
        const bool rested = std::chrono::steady_clock::now() - failed->second.when >=
                            std::chrono::seconds(kRetryPauseSeconds);
        if (!changed && !rested)
            return;
        m_failed.erase(failed);
    }
    if (!m_thread.joinable()) {
        // Building a thumbnail uses Qt's image code and its thread pool, which
        // go with the application object: the thread must end before it does,
        // not in a static destructor after it.
        static const bool stopsWithTheApplication = [] {
            qAddPostRoutine([] { g_ThumbRequestQueue.Stop(); });
            return true;
        }();
        (void)stopsWithTheApplication;
        m_thread = std::thread([this] { Run(); });
    }
    m_paths.PushUnique(path);
}

bool CThumbRequestQueue::Contains(const std::string& path) const {
    return m_paths.Contains(path);
}

void CThumbRequestQueue::MoveToEnd(const std::string& path) {
    m_paths.MoveToEnd(path);
}

void CThumbRequestQueue::Remove(const std::string& path) {
    m_paths.Remove(path);
}

std::vector<std::string> CThumbRequestQueue::Paths() const {
    return m_paths.Items();
}

void CThumbRequestQueue::Stop() {
    // Closing ends the thread after the build it is in.
    m_paths.Close();
    std::thread thread;
    {
        // Joined outside the lock: a failed build takes it on the way out.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_thread.get_id() == std::this_thread::get_id())
            return;
        thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
}

void CThumbRequestQueue::Restart() {
    Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_paths.Reopen();
}

bool CThumbRequestQueue::WaitIdle(int milliseconds) {
    return m_paths.WaitIdleUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

void CThumbRequestQueue::Run() {
    // The lowest priority we may take: the request thread only fills in pictures.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    while (const std::optional<uint64_t> generation = m_paths.WaitBatch()) {
        // Every outcome of a build takes its path off the queue.
        while (const std::optional<std::string> path = m_paths.FrontFor(*generation))
            BuildRequestedThumbnail(*path);
        m_paths.EndBatch();
    }
}

void CThumbRequestQueue::BuildRequestedThumbnail(const std::string& path) {
    bool built = false;
    bool gone = false;
    CFileStatus status;
    {
        std::lock_guard<std::mutex> build(g_csThumbBuild);
        ThumbItemPtr cached;
        bool current = false;
        const bool exists = CFile::GetStatus(path, status);
        {
            // Drawing changes a cached item (it decodes its pixels) under this lock.
            std::lock_guard<std::recursive_mutex> cache(g_csThumbsBrowser);
            LookupThumbCache(path, cached);
            current = cached && cached->m_fileTime == status.m_mtime && cached->HasThumbnail();
        }
        if (!exists) {
            gone = true;
        } else if (current) {
            built = true;
        } else {
            if (cached)
                DetachThumbCache(path);
            auto item = std::make_shared<CPaletteItemImg>();
            try {
                built = item->Load(path, false, nullptr) != 0;
            } catch (...) {
                // A file that makes a reader throw counts as one that failed to load.
                built = false;
            }
            if (built) {
                item->m_fileTime = status.m_mtime;
                StoreThumbCache(path, item);
            }
        }
    }
    if (gone) {
        Remove(path);
        return;
    }
    if (built) {
        Remove(path);
        g_TumbCustomerMap.NotifyCustomers(0, path);
        return;
    }
    // Its customers stay registered; the path rests until its file changes
    // or a later request comes after the pause.
    std::lock_guard<std::mutex> lock(m_lock);
    m_paths.Remove(path);
    m_failed[path] = {status.m_mtime, std::chrono::steady_clock::now()};
}

int DrawThumbnailOrRequest(const std::string& path, QPainter& painter, const QRect& rect, int,
                           IThumbnailNotify* customer, uintptr_t cookie) {
    if (path.empty() || !customer)
        return 0;
    bool drawn = false;
    {
        // Held across look-up and drawing: another thread may replace the entry.
        std::lock_guard<std::recursive_mutex> cache(g_csThumbsBrowser);
        ThumbItemPtr item;
        if (LookupThumbCache(path, item)) {
            item->DrawPicture(painter, rect, path, true);
            drawn = true;
            // A thumbnail kept from an earlier run may be older than its
            // file: it is shown until the new one is built.
            CFileStatus status;
            if (!CFile::GetStatus(path, status) || status.m_mtime == item->m_fileTime)
                return 1;
        }
    }
    if (!drawn) {
        CPaletteItemImg placeholder;
        placeholder.DrawPicture(painter, rect, path, true);
    }
    g_TumbCustomerMap.AddCustomer(path, customer, cookie);
    g_ThumbRequestQueue.Push(path);
    return 1;
}

int DrawThumbnailNow(const std::string& path, QPainter& painter, const QRect& rect) {
    if (path.empty())
        return 0;
    {
        std::lock_guard<std::recursive_mutex> cache(g_csThumbsBrowser);
        ThumbItemPtr item;
        if (LookupThumbCache(path, item)) {
            item->DrawPicture(painter, rect, path, true);
            return 1;
        }
    }
    CPaletteItemImg temporary;
    try {
        temporary.Load(path, false, nullptr);
    } catch (...) {
        // Drawn as a placeholder.
    }
    temporary.DrawPicture(painter, rect, path, true);
    return 1;
}

void CancelThumbnailRequests(IThumbnailNotify* customer) {
    g_TumbCustomerMap.RemoveIf(customer, 0, false);
}

void CancelThumbnailRequest(IThumbnailNotify* customer, uintptr_t cookie) {
    g_TumbCustomerMap.RemoveIf(customer, cookie, true);
}
