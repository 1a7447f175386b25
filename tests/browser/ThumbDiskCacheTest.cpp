// The thumbnail cache on disk: layout, numbering, reading back, damaged files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QPainter>

#include "Archive.h"
#include "CFile.h"
#include "TestData.h"
#include "ThumbRequests.h"
#include "ThumbnailImageReader.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Touch(const std::string& path) {
    std::ofstream(path) << "photo";
}

// An item with pixels of its own, so nothing needs decoding.
ThumbItemPtr MakeItem(int shade) {
    auto item = std::make_shared<CPaletteItemImg>();
    item->m_thumbWidth = 220;
    item->m_thumbHeight = 146;
    auto dib = std::make_shared<CDibBuffer>();
    dib->Create(220, 146, 24, nullptr);
    std::memset(dib->Bits(), shade, static_cast<size_t>(dib->Stride()) * dib->Height());
    item->SetBitmap(dib);
    item->m_sourceWidth = 3000;
    item->m_sourceHeight = 2000;
    item->m_fileTime = 1234567;
    return item;
}

// Holds the cache's writing thread at a step the first time it reaches it,
// until opened. Going, it opens and waits for the writes, so the thread never
// outlives what the hook refers to.
class StepGate {
public:
    explicit StepGate(CMapStringToObPlus::StoreStep step) {
        CMapStringToObPlus::SetStoreStepHook([this, step](CMapStringToObPlus::StoreStep reached) {
            std::unique_lock<std::mutex> lock(m_lock);
            if (reached != step || m_held)
                return true;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return true;
        });
    }
    ~StepGate() {
        Open();
        g_ThumbCache.WaitForWrites(60000);
        CMapStringToObPlus::SetStoreStepHook({});
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false, m_open = false;
};

class ThumbDiskCache : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        CMapStringToObPlus::SetCacheRoot(root);
        Reset();
    }
    void TearDown() override {
        CMapStringToObPlus::SetStoreStepHook({});
        g_ThumbCache.WaitForWrites(60000);
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.RemoveAll();
        CMapStringToObPlus::SetCacheRoot({});
    }
    // What a new process starts from: empty memory, the index read again.
    void Reset() {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.RemoveAll();
        g_ThumbCache.SerializeCache(false);
    }
    void Store() {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.SerializeCache(true);
    }
    bool Find(const std::string& path) {
        ThumbItemPtr item;
        return LookupThumbCache(path, item);
    }
    std::string Folder(const std::string& name) {
        const std::string folder = dir / name;
        fs::create_directories(folder);
        return folder;
    }
    std::string CacheFile(const std::string& name) const { return CMapStringToObPlus::CacheFolder() + name; }
    // Folders left are written on the cache's own thread.
    void WaitForWrites() { ASSERT_TRUE(g_ThumbCache.WaitForWrites(60000)) << "archives still being written"; }
    void Show(const void* window, const std::vector<std::string>& folders) {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.SetShownFolders(window, folders);
    }
    size_t CountIn(const std::string& folder) {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        size_t n = 0;
        for (const std::string& path : g_ThumbCache.Keys())
            n += CMapStringToObPlus::FolderKey(path) == folder + "/";
        return n;
    }
    // n photos in folder, each with a thumbnail of its own item copied from model.
    void AddItems(const std::string& folder, size_t n, const CPaletteItemImg& model) {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        for (size_t i = 0; i < n; ++i) {
            const std::string path = folder + "/" + std::to_string(i) + ".jpg";
            Touch(path);
            auto item = std::make_shared<CPaletteItemImg>();
            item->CopyFrom(model);
            item->m_fileTime = 1234567;
            g_ThumbCache.SetAt(path, item);
        }
    }

    TestData::ScratchDir dir;
    std::string root = dir / "cache";
};

}  // namespace

TEST_F(ThumbDiskCache, StoreLaysOutArchivesAndTheyReadBackOncePerFolder) {
    const std::string a = Folder("a"), b = Folder("b"), c = Folder("c");
    // A number whose file exists is skipped even without an index entry.
    Store();
    Touch(CacheFile("FLD2.tmp"));
    for (const std::string& photo : {a + "/1.jpg", a + "/2.jpg", b + "/1.jpg", c + "/1.jpg"}) {
        Touch(photo);
        StoreThumbCache(photo, MakeItem(90));
    }
    fs::remove(a + "/2.jpg");  // a vanished file is not written back
    Store();

    EXPECT_TRUE(fs::exists(CacheFile("OVIMGBRWS.IND")));
    EXPECT_EQ((fs::status(CMapStringToObPlus::CacheFolder()).permissions() & fs::perms::all),
              fs::perms::owner_all);
    const std::map<std::string, std::string> expected = {
        {a + "/", CacheFile("FLD1.tmp")}, {b + "/", CacheFile("FLD3.tmp")}, {c + "/", CacheFile("FLD4.tmp")}};
    EXPECT_EQ(g_ThumbCache.Index(), expected);
    for (const auto& entry : fs::directory_iterator(CMapStringToObPlus::CacheFolder()))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << "temporary file left";

    Reset();
    EXPECT_EQ(g_ThumbCache.Index(), expected);
    EXPECT_EQ(g_ThumbCache.GetCount(), 0u);
    // A miss in an archived folder enters its items and still says not found.
    EXPECT_FALSE(Find(a + "/2.jpg"));
    EXPECT_EQ(g_ThumbCache.GetCount(), 1u);
    ThumbItemPtr item;
    ASSERT_TRUE(LookupThumbCache(a + "/1.jpg", item));
    EXPECT_EQ(item->m_fileTime, 1234567);
    EXPECT_EQ(item->m_sourceWidth, 3000);
    ASSERT_TRUE(item->Decompress());
    EXPECT_EQ(item->Bitmap()->Width(), 220);
    EXPECT_EQ(item->Bitmap()->Height(), 146);

    // A newer item in memory is never replaced by the archived one.
    StoreThumbCache(b + "/1.jpg", MakeItem(200));
    ThumbItemPtr newer;
    LookupThumbCache(b + "/1.jpg", newer);
    ASSERT_TRUE(Find(b + "/nothing.jpg") == false);
    ThumbItemPtr after;
    LookupThumbCache(b + "/1.jpg", after);
    EXPECT_EQ(after, newer);

    // A photo folder deleted between runs loses its archive and entry; one
    // not visited this run keeps its own.
    Reset();
    fs::remove_all(b);
    Touch(a + "/3.jpg");
    StoreThumbCache(a + "/3.jpg", MakeItem(10));
    Store();
    EXPECT_FALSE(fs::exists(CacheFile("FLD3.tmp")));
    EXPECT_TRUE(fs::exists(CacheFile("FLD4.tmp")));
    EXPECT_TRUE(fs::exists(CacheFile("FLD2.tmp")));
    EXPECT_EQ(g_ThumbCache.Index().count(b + "/"), 0u);
    Reset();
    EXPECT_TRUE(Find(a + "/3.jpg"));
    EXPECT_FALSE(Find(a + "/1.jpg")) << "the folder's archive is rewritten from memory";
    EXPECT_TRUE(Find(c + "/1.jpg"));
}

// Memory follows what is shown: however many thumbnails were made, only the
// items used last keep their pixels; the others keep their JPEG block and
// draw from it.
TEST_F(ThumbDiskCache, OnlyTheItemsUsedLastKeepTheirPixels) {
    const std::string a = Folder("a");
    const size_t count = CMapStringToObPlus::kDecodedItems * 2;
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    for (size_t i = 0; i < count; ++i)
        g_ThumbCache.SetAt(a + "/" + std::to_string(i) + ".jpg", MakeItem(int(i % 200)));
    // Counted without a look-up, which is a use itself.
    const size_t decoded = g_ThumbCache.DecodedCount();
    EXPECT_LE(decoded, CMapStringToObPlus::kDecodedItems + CMapStringToObPlus::kDecodedItems / 8);
    EXPECT_GE(decoded, CMapStringToObPlus::kDecodedItems) << "what was used last stays decoded";
    ThumbItemPtr last;
    ASSERT_TRUE(g_ThumbCache.Lookup(a + "/" + std::to_string(count - 1) + ".jpg", last));
    EXPECT_TRUE(last->Bitmap());
    for (const std::string& path : g_ThumbCache.Keys()) {
        ThumbItemPtr item;
        ASSERT_TRUE(g_ThumbCache.Lookup(path, item));
        EXPECT_TRUE(item->HasThumbnail()) << path;
    }
    // The first item lost its pixels long ago and draws from its block.
    ThumbItemPtr first;
    ASSERT_TRUE(g_ThumbCache.Lookup(a + "/0.jpg", first));
    EXPECT_FALSE(first->Bitmap());
    ASSERT_TRUE(first->Decompress());
    EXPECT_EQ(first->Bitmap()->Width(), 220);
    EXPECT_NEAR(first->Bitmap()->Bits()[110 * 3], 0, 4);
}

// The pixels kept stay within the bound however many thumbnails are drawn,
// the copies made for drawing counted with the bitmaps.
TEST_F(ThumbDiskCache, DrawnItemsKeepTheirPixelsWithinTheMemoryBound) {
    const std::string a = Folder("a");
    const size_t count = CMapStringToObPlus::kDecodedItems * 2;
    std::vector<ThumbItemPtr> items;
    QImage canvas(110, 80, QImage::Format_RGB32);
    QPainter painter(&canvas);
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    for (size_t i = 0; i < count; ++i) {
        const std::string path = a + "/" + std::to_string(i) + ".jpg";
        items.push_back(MakeItem(int(i % 200)));
        g_ThumbCache.SetAt(path, items.back());
        ThumbItemPtr drawn;
        ASSERT_TRUE(g_ThumbCache.Lookup(path, drawn));
        drawn->DrawPicture(painter, canvas.rect(), path, true);
    }
    size_t bytes = 0;
    for (const ThumbItemPtr& item : items)
        bytes += item->PixelBytes();
    EXPECT_GT(items.back()->PixelBytes(), size_t(220 * 146 * 3 + 220 * 146 * 4) - 1) << "both copies counted";
    const size_t bound = CMapStringToObPlus::kDecodedItems * (220 * 165 * 3 + 220 * 165 * 4);
    EXPECT_LE(bytes, bound + bound / 8) << "the bound, and an eighth more before a trim";
}

// A folder left gives its items back: they go to its archive and leave
// memory, and come back from disk when the folder is shown again. A small
// folder left stays among the few kept from other folders.
TEST_F(ThumbDiskCache, AFolderLeftGivesItsItemsBackAndReadsThemAgain) {
    const std::string big = Folder("big"), small = Folder("small"), other = Folder("other");
    const size_t many = CMapStringToObPlus::kOtherFolderItems + 100;
    ThumbItemPtr model = MakeItem(80);
    model->Compress();
    const int window = 0, strip = 0;
    Show(&window, {small});
    AddItems(small, 5, *model);
    Show(&window, {big});
    AddItems(big, many, *model);
    Show(&window, {other});
    WaitForWrites();
    EXPECT_EQ(CountIn(big), 0u) << "the folder left gave its items back";
    EXPECT_EQ(CountIn(small), 5u) << "a small folder stays within the others' share";
    EXPECT_EQ(g_ThumbCache.Index().count(big + "/"), 1u) << "written to its archive first";
    // Another window showing it keeps a folder, whatever its size.
    Show(&strip, {big});
    EXPECT_TRUE(Find(big + "/7.jpg")) << "read back from disk";
    EXPECT_EQ(CountIn(big), many);
    Show(&window, {});
    WaitForWrites();
    EXPECT_EQ(CountIn(big), many);
    Show(&strip, {});
    WaitForWrites();
    EXPECT_EQ(CountIn(big), 0u);
    ThumbItemPtr item;
    ASSERT_TRUE(LookupThumbCache(big + "/3.jpg", item));
    EXPECT_EQ(item->m_fileTime, 1234567);
    ASSERT_TRUE(item->HasBlock());
    EXPECT_EQ(item->BlockSize(), model->Jpeg()->Size());
}

// Leaving a large folder does not wait for its archive: until the archive is
// in place its items stay in memory and draw as before, and a folder shown
// again meanwhile keeps them, now reading their blocks from the new archive.
TEST_F(ThumbDiskCache, AFolderLeftIsWrittenWhileItsItemsStayReadable) {
    const std::string big = Folder("big"), other = Folder("other");
    const size_t many = CMapStringToObPlus::kOtherFolderItems + 100;
    ThumbItemPtr model = MakeItem(80);
    model->Compress();
    // The writing thread waits, its archive written but not yet in place,
    // until the test lets it go on.
    StepGate gate(CMapStringToObPlus::StoreStep::ArchiveWritten);
    auto drawnShade = [&](const std::string& path) {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        ThumbItemPtr item;
        if (!g_ThumbCache.Lookup(path, item))
            return -1;
        const auto pixels = item->Decompress();
        return pixels ? int(pixels->Bits()[300]) : -2;
    };
    const int window = 0;
    Show(&window, {big});
    AddItems(big, many, *model);
    Show(&window, {other});
    ASSERT_TRUE(gate.WaitHeld()) << "the archive is written off the caller's thread";
    EXPECT_EQ(CountIn(big), many) << "the items stay until their archive is in place";
    EXPECT_NEAR(drawnShade(big + "/1000.jpg"), 80, 4);
    EXPECT_FALSE(g_ThumbCache.WaitForWrites(0));
    // Shown again while its archive is being written.
    Show(&window, {big});
    gate.Open();
    WaitForWrites();
    EXPECT_EQ(CountIn(big), many) << "a folder shown again keeps its items";
    ASSERT_EQ(g_ThumbCache.Index().count(big + "/"), 1u);
    EXPECT_TRUE(fs::exists(g_ThumbCache.Index().at(big + "/")));
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        ThumbItemPtr item;
        ASSERT_TRUE(g_ThumbCache.Lookup(big + "/5.jpg", item));
        EXPECT_TRUE(item->BlockInFile()) << "read from the new archive";
    }
    EXPECT_NEAR(drawnShade(big + "/1200.jpg"), 80, 4);
    // Left again: gone from memory once written, and read back from disk.
    Show(&window, {other});
    WaitForWrites();
    EXPECT_EQ(CountIn(big), 0u);
    EXPECT_TRUE(Find(big + "/42.jpg"));
    EXPECT_EQ(CountIn(big), many);
}

// The last release takes over an archive still being written: its items are
// in memory and are written with the rest; nothing is lost and the
// writer's temporary does not stay.
TEST_F(ThumbDiskCache, AStoreTakesOverAnArchiveBeingWritten) {
    const std::string big = Folder("big"), other = Folder("other");
    const size_t many = CMapStringToObPlus::kOtherFolderItems + 100;
    ThumbItemPtr model = MakeItem(60);
    model->Compress();
    StepGate gate(CMapStringToObPlus::StoreStep::ArchiveWritten);
    const int window = 0;
    Show(&window, {big});
    AddItems(big, many, *model);
    Show(&window, {other});
    ASSERT_TRUE(gate.WaitHeld());
    Store();
    gate.Open();
    WaitForWrites();
    for (const auto& entry : fs::directory_iterator(CMapStringToObPlus::CacheFolder()))
        EXPECT_TRUE(entry.path().filename() == "OVIMGBRWS.IND" || entry.path().filename() == "FLD1.tmp")
            << entry.path() << " left";
    Reset();
    for (size_t i = 0; i < many; i += 97)
        EXPECT_TRUE(Find(big + "/" + std::to_string(i) + ".jpg")) << i;
}

// A kill at any point of a store leaves every archive on disk named by the
// index, so none is lost and none stays beyond the disk bound: the archive
// of a folder appears only once an index names it, and an archive leaves
// the index only once it is gone. The kill is a stop at each step, on both
// roads to the disk: a folder left and the last release's store.
TEST_F(ThumbDiskCache, AKillAtAnyStepLeavesEveryArchiveNamed) {
    using Step = CMapStringToObPlus::StoreStep;
    struct Case {
        const char* what;
        bool leave;  // else the last release's store
        std::optional<Step> stop;
    };
    const Case cases[] = {
        {"leave, index naming the archive", true, Step::IndexNamesArchive},
        {"leave, archive written", true, Step::ArchiveWritten},
        {"leave, archive in place", true, Step::ArchiveInPlace},
        {"leave, others removed", true, Step::ArchivesRemoved},
        {"leave, no kill", true, std::nullopt},
        {"store, index naming the archive", false, Step::IndexNamesArchive},
        {"store, archive written", false, Step::ArchiveWritten},
        {"store, archive in place", false, Step::ArchiveInPlace},
        {"store, others removed", false, Step::ArchivesRemoved},
        {"store, no kill", false, std::nullopt},
    };
    const size_t many = CMapStringToObPlus::kOtherFolderItems + 100;
    ThumbItemPtr model = MakeItem(100);
    model->Compress();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::remove_all(dir / "photos");
        Reset();
        const std::string a = Folder("photos/a"), b = Folder("photos/b"), n = Folder("photos/n");
        // a and b have archives, a used longest ago; there is room for two.
        AddItems(a, many, *model);
        AddItems(b, many, *model);
        Store();
        const std::string archiveA = g_ThumbCache.Index().at(a + "/");
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(archiveA, now - std::chrono::seconds(300));
        fs::last_write_time(g_ThumbCache.Index().at(b + "/"), now - std::chrono::seconds(200));
        const uint64_t cap = fs::file_size(archiveA) * 5 / 2;
        CMapStringToObPlus::SetDiskCacheCap(cap);
        Reset();
        const int window = 0;
        if (c.leave)
            Show(&window, {n});
        AddItems(n, many, *model);
        CMapStringToObPlus::SetStoreStepHook([&](Step step) { return !c.stop || step != *c.stop; });
        if (c.leave)
            Show(&window, {});
        else
            Store();
        WaitForWrites();
        CMapStringToObPlus::SetStoreStepHook({});

        // The next start.
        Reset();
        const std::string folder = CMapStringToObPlus::CacheFolder();
        std::set<std::string> named;
        for (const auto& entry : g_ThumbCache.Index())
            named.insert(entry.second);
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("FLD", 0) == 0 && name.size() > 7 && name.substr(name.size() - 4) == ".tmp") {
                EXPECT_TRUE(named.count(folder + name)) << name << " is named by no index";
            }
        }
        const bool archived =
            g_ThumbCache.Index().count(n + "/") && fs::exists(g_ThumbCache.Index().at(n + "/"));
        EXPECT_EQ(archived, !c.stop || *c.stop >= Step::ArchiveInPlace);
        EXPECT_EQ(Find(n + "/3.jpg"), archived) << "an archive on disk is found";
        // The next store keeps the bound.
        Store();
        uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("FLD", 0) == 0)
                total += entry.file_size();
        EXPECT_LE(total, cap);
        CMapStringToObPlus::SetDiskCacheCap(0);
    }
}

// Leaving a folder removes the archives past the disk bound without the
// cache's lock, which drawing waits for: a removal may wait for the disk.
// They are gone before the index on disk stops naming them.
TEST_F(ThumbDiskCache, ArchivesPastTheBoundGoWithoutTheLock) {
    using Step = CMapStringToObPlus::StoreStep;
    const size_t many = CMapStringToObPlus::kOtherFolderItems + 100;
    ThumbItemPtr model = MakeItem(100);
    model->Compress();
    const std::string a = Folder("photos/a"), b = Folder("photos/b"), n = Folder("photos/n");
    AddItems(a, many, *model);
    AddItems(b, many, *model);
    Store();
    const std::string oldest = g_ThumbCache.Index().at(a + "/");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(oldest, now - std::chrono::seconds(300));
    fs::last_write_time(g_ThumbCache.Index().at(b + "/"), now - std::chrono::seconds(200));
    CMapStringToObPlus::SetDiskCacheCap(fs::file_size(oldest) * 5 / 2);
    Reset();
    const int window = 0;
    Show(&window, {n});
    AddItems(n, many, *model);
    std::optional<bool> lockFree, gone, stillNamed;
    CMapStringToObPlus::SetStoreStepHook([&](Step step) {
        if (step == Step::ArchivesRemoved) {
            lockFree = std::async(std::launch::async, [] {
                           if (!g_csThumbsBrowser.try_lock())
                               return false;
                           g_csThumbsBrowser.unlock();
                           return true;
                       }).get();
            gone = !fs::exists(oldest);
            std::ifstream index(CMapStringToObPlus::CacheFolder() + "OVIMGBRWS.IND", std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(index)), {});
            stillNamed = bytes.find(fs::path(oldest).filename().string()) != std::string::npos;
        }
        return true;
    });
    Show(&window, {});
    WaitForWrites();
    CMapStringToObPlus::SetStoreStepHook({});
    CMapStringToObPlus::SetDiskCacheCap(0);
    ASSERT_TRUE(lockFree.has_value()) << "no archive was removed";
    EXPECT_TRUE(*lockFree);
    EXPECT_TRUE(*gone);
    EXPECT_TRUE(*stillNamed);
    EXPECT_EQ(g_ThumbCache.Index().count(a + "/"), 0u);
}

// Programs sharing one cache, each started before the others stored, each
// showing the same folder and one of its own: the last one's index names
// every archive written, one per folder, and nothing else stays on disk.
TEST_F(ThumbDiskCache, ProgramsSharingTheCacheLeaveOneNamedArchivePerFolder) {
    ThumbItemPtr model = MakeItem(90);
    model->Compress();
    const std::string shared = Folder("photos/shared");
    constexpr int kPrograms = 3;
    std::vector<std::string> own;
    for (int i = 0; i < kPrograms; ++i)
        own.push_back(Folder("photos/own" + std::to_string(i)));
    std::vector<std::unique_ptr<CMapStringToObPlus>> programs;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        for (int i = 0; i < kPrograms; ++i) {
            programs.push_back(std::make_unique<CMapStringToObPlus>());
            programs.back()->SerializeCache(false);
            for (const std::string& folder : {shared, own[i]})
                for (int n = 0; n < 20; ++n) {
                    const std::string path = folder + "/" + std::to_string(n) + ".jpg";
                    Touch(path);
                    auto item = std::make_shared<CPaletteItemImg>();
                    item->CopyFrom(*model);
                    item->m_fileTime = 1234567;
                    programs.back()->SetAt(path, item);
                }
        }
        for (auto& program : programs) {
            program->SerializeCache(true);
            program->RemoveAll();
        }
    }
    Reset();
    const std::map<std::string, std::string> index = g_ThumbCache.Index();
    EXPECT_EQ(index.size(), 1u + kPrograms);
    std::set<std::string> named;
    for (const auto& [key, archive] : index) {
        named.insert(archive);
        EXPECT_TRUE(fs::exists(archive)) << key;
    }
    for (const std::string& folder : own)
        EXPECT_TRUE(Find(folder + "/7.jpg")) << folder;
    EXPECT_TRUE(Find(shared + "/7.jpg"));
    for (const auto& entry : fs::directory_iterator(CMapStringToObPlus::CacheFolder())) {
        const std::string name = entry.path().filename().string();
        if (name != "OVIMGBRWS.IND") {
            EXPECT_TRUE(named.count(entry.path().string())) << name << " is named by no index";
        }
    }
}

// Every folder read from its archive keeps that file open while its items
// stay: visiting many small folders keeps only the last few of them, and so
// only as many archives open.
TEST_F(ThumbDiskCache, ManySmallFoldersVisitedKeepABoundedNumberOfArchivesOpen) {
    const size_t folderCount = CMapStringToObPlus::kOtherFolders + 40;
    auto photo = [&](size_t i) { return dir / ("f" + std::to_string(i) + "/1.jpg"); };
    for (size_t i = 0; i < folderCount; ++i) {
        Folder("f" + std::to_string(i));
        Touch(photo(i));
        StoreThumbCache(photo(i), MakeItem(int(i % 200)));
    }
    Store();
    Reset();
    auto openArchives = [&] {
        size_t n = 0;
        const std::string cache = CMapStringToObPlus::CacheFolder();
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            n += !ec && target.compare(0, cache.size(), cache) == 0;
        }
        return n;
    };
    // As the photo strip draws them: no window shows these folders.
    for (size_t i = 0; i < folderCount; ++i)
        ASSERT_TRUE(Find(photo(i))) << photo(i);
    WaitForWrites();
    EXPECT_EQ(g_ThumbCache.GetCount(), CMapStringToObPlus::kOtherFolders);
    EXPECT_LE(openArchives(), CMapStringToObPlus::kOtherFolders);
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    EXPECT_TRUE(g_ThumbCache.HasThumbnailOf(photo(folderCount - 1))) << "the folder used last stays";
    EXPECT_FALSE(g_ThumbCache.HasThumbnailOf(photo(0))) << "the one used longest ago went";
}

// A shown folder of any size keeps only the blocks used last in memory; the
// others lie in a spill file or the folder's archive and come back intact,
// each its own picture, when drawn or when the archive is written again.
TEST_F(ThumbDiskCache, AShownFolderKeepsABoundedNumberOfBlocksInMemory) {
    const std::string a = Folder("a"), b = Folder("b");
    const size_t count = CMapStringToObPlus::kBlockItems * 2;
    std::vector<ThumbItemPtr> models;
    for (int shade = 0; shade < 16; ++shade) {
        models.push_back(MakeItem(shade * 16));
        models.back()->Compress();
    }
    auto path = [&](size_t i) { return a + "/" + std::to_string(i) + ".jpg"; };
    auto shadeOf = [&](size_t i) { return int(i % 16) * 16; };
    // The pixels of an item, drawn from its block, as a fresh item would.
    auto decodedShade = [](const CPaletteItemImg& item) {
        auto copy = std::make_shared<CPaletteItemImg>();
        copy->CopyFrom(item);
        const auto pixels = copy->Decompress();
        return pixels ? int(pixels->Bits()[300]) : -1;
    };
    const int window = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.SetShownFolders(&window, {a});
        for (size_t i = 0; i < count; ++i) {
            Touch(path(i));
            auto item = std::make_shared<CPaletteItemImg>();
            item->CopyFrom(*models[i % 16]);
            item->m_fileTime = 1234567;
            g_ThumbCache.SetAt(path(i), item);
        }
        const size_t inMemory = g_ThumbCache.BlocksInMemory();
        EXPECT_LE(inMemory, CMapStringToObPlus::kBlockItems + CMapStringToObPlus::kBlockItems / 8);
        EXPECT_GE(inMemory, CMapStringToObPlus::kBlockItems) << "what was used last keeps its block";
        for (size_t i = 0; i < count; i += 97) {
            ThumbItemPtr item;
            ASSERT_TRUE(g_ThumbCache.Lookup(path(i), item));
            ASSERT_TRUE(item->HasThumbnail());
            EXPECT_NEAR(decodedShade(*item), shadeOf(i), 4) << path(i);
        }
    }
    // Leaving writes the archive from memory and the spill file.
    Show(&window, {b});
    WaitForWrites();
    EXPECT_EQ(g_ThumbCache.GetCount(), 0u);
    Reset();
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    ThumbItemPtr item;
    ASSERT_FALSE(g_ThumbCache.LookupWithLoad(path(count), item));
    EXPECT_EQ(g_ThumbCache.GetCount(), count);
    EXPECT_EQ(g_ThumbCache.BlocksInMemory(), 0u) << "an archive read leaves the blocks on disk";
    for (size_t i = 0; i < count; i += 89) {
        ASSERT_TRUE(g_ThumbCache.Lookup(path(i), item));
        EXPECT_EQ(item->BlockSize(), models[i % 16]->Jpeg()->Size());
        EXPECT_NEAR(decodedShade(*item), shadeOf(i), 4) << path(i);
    }
}

// The archives on disk stay within the bound: the folders used least
// recently (written or read) go first, never a shown one or the newest.
TEST_F(ThumbDiskCache, ArchivesBeyondTheDiskBoundGoLeastRecentlyUsedFirst) {
    struct Case {
        const char* what;
        bool showB;
        bool keptA, keptB;
    };
    for (const Case& c : {Case{"b used longest ago", false, true, false},
                          Case{"b shown stays, over the bound", true, true, true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        Reset();
        const std::string a = Folder("a"), b = Folder("b"), d = Folder("d");
        auto add = [&](const std::string& folder) {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            for (int i = 0; i < 20; ++i) {
                const std::string photo = folder + "/" + std::to_string(i) + ".jpg";
                Touch(photo);
                g_ThumbCache.SetAt(photo, MakeItem(i * 10));
            }
        };
        add(a);
        add(b);
        Store();
        const std::string archiveA = g_ThumbCache.Index().at(a + "/"),
                          archiveB = g_ThumbCache.Index().at(b + "/");
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(archiveA, now - std::chrono::seconds(300));
        fs::last_write_time(archiveB, now - std::chrono::seconds(200));
        Reset();
        EXPECT_FALSE(Find(a + "/99.jpg"));  // reading a's archive is a use of it
        {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            g_ThumbCache.RemoveAll();
            if (c.showB)
                g_ThumbCache.SetShownFolders(&c, {b});
        }
        add(d);
        // Room for two archives of this size.
        CMapStringToObPlus::SetDiskCacheCap(fs::file_size(archiveA) * 5 / 2);
        Store();
        CMapStringToObPlus::SetDiskCacheCap(0);
        {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            g_ThumbCache.SetShownFolders(&c, {});
        }
        EXPECT_EQ(g_ThumbCache.Index().count(d + "/"), 1u);
        EXPECT_EQ(g_ThumbCache.Index().count(a + "/"), c.keptA ? 1u : 0u);
        EXPECT_EQ(fs::exists(archiveA), c.keptA);
        EXPECT_EQ(g_ThumbCache.Index().count(b + "/"), c.keptB ? 1u : 0u);
        EXPECT_EQ(fs::exists(archiveB), c.keptB);
        Reset();
        EXPECT_EQ(g_ThumbCache.Index().count(b + "/"), c.keptB ? 1u : 0u) << "the index was written so";
    }
}

// Earlier builds named their temporaries without a writer; those an hour
// old are no write under way and go when the cache is read.
TEST_F(ThumbDiskCache, WriterlessTemporariesOfEarlierBuildsGoOnceOld) {
    Store();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        const char* name;
        bool aged;
        bool removed;
    };
    const Case cases[] = {
        {"FLD1.tmp.Ab12Cd", true, true},   {"OVIMGBRWS.IND.Xy34Zw", true, true},
        {"FLD1.tmp.Ab12Cd9", true, false}, {"FLD2.tmp.Qq77Ww", false, false},  // being written
        {"notes.txt.Ab12Cd", true, false}, {"FLD0.tmp.Ab12Cd", true, false},
    };
    for (const Case& c : cases) {
        Touch(CacheFile(c.name));
        if (c.aged)
            fs::last_write_time(CacheFile(c.name), old);
    }
    Reset();
    for (const Case& c : cases)
        EXPECT_NE(fs::exists(CacheFile(c.name)), c.removed) << c.name;
}

TEST_F(ThumbDiskCache, IndexNamingFilesOutsideTheCacheIsDropped) {
    const std::string victim = dir / "victim.txt";
    Touch(victim);
    const std::string folder = CMapStringToObPlus::CacheFolder();
    fs::create_directories(folder);
    Archive::Writer index;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"/no/such/folder/", victim},
        {"/no/such/other/", folder + "FLD1.tmp/../../victim.txt"},
        {"/no/such/third/", folder + "FLD01.tmp"},
        {"/no/such/fourth/", folder + "FLDx.tmp"},
        {"/no/such/fifth/", folder + "FLD5.tmp"},
    };
    index.WriteCount(static_cast<uint32_t>(entries.size()));
    for (const auto& [key, value] : entries) {
        index.WriteString(key);
        index.WriteString(value);
    }
    WriteBytes(folder + "OVIMGBRWS.IND", index.Bytes());
    Touch(folder + "FLD5.tmp");
    Reset();
    EXPECT_EQ(g_ThumbCache.Index().size(), 1u);
    Store();  // the one valid entry's folder is gone: only its own archive goes
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(folder + "FLD5.tmp"));
    EXPECT_TRUE(g_ThumbCache.Index().empty());

    // A garbage index gives an empty cache and deletes nothing.
    Touch(folder + "FLD1.tmp");
    WriteBytes(folder + "OVIMGBRWS.IND", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
    Reset();
    EXPECT_TRUE(g_ThumbCache.Index().empty());
    EXPECT_TRUE(fs::exists(folder + "FLD1.tmp"));
}

// A damaged index names no archive: those no instance has used for an hour
// go at the next store, so the disk bound still holds; a fresh one may be
// another instance's and stays.
TEST_F(ThumbDiskCache, ArchivesTheIndexDoesNotNameGoOnceOld) {
    const std::string folder = CMapStringToObPlus::CacheFolder();
    fs::create_directories(folder);
    WriteBytes(folder + "OVIMGBRWS.IND", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        const char* name;
        bool aged;
        bool removed;
    };
    const Case cases[] = {
        {"FLD7.tmp", true, true},   {"FLD8.tmp", true, true},
        {"FLD9.tmp", false, false},  // another instance may have written it just now
        {"notes.txt", true, false}, {"FLD07.tmp", true, false},
    };
    for (const Case& c : cases) {
        Touch(CacheFile(c.name));
        if (c.aged)
            fs::last_write_time(CacheFile(c.name), old);
    }
    Reset();
    ASSERT_TRUE(g_ThumbCache.Index().empty());
    const std::string photos = Folder("photos");
    Touch(photos + "/p.jpg");
    StoreThumbCache(photos + "/p.jpg", MakeItem(70));
    Store();
    for (const Case& c : cases)
        EXPECT_NE(fs::exists(CacheFile(c.name)), c.removed) << c.name;
    ASSERT_EQ(g_ThumbCache.Index().count(photos + "/"), 1u);
    EXPECT_TRUE(fs::exists(g_ThumbCache.Index().at(photos + "/"))) << "the archive just written stays";
}

// Once stored, an item reads its block from the very file written, even when
// another instance puts a different file under the archive's name.
TEST_F(ThumbDiskCache, StoredItemsReadTheFileWrittenNotTheName) {
    const std::string photos = Folder("photos");
    Touch(photos + "/p.jpg");
    ThumbItemPtr item = MakeItem(120);
    StoreThumbCache(photos + "/p.jpg", item);
    Store();
    const std::string archive = g_ThumbCache.Index().at(photos + "/");
    const std::string other = CacheFile("other");
    WriteBytes(other, std::vector<uint8_t>(fs::file_size(archive), 0));
    fs::rename(other, archive);
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    ASSERT_TRUE(item->BlockInFile());
    ASSERT_TRUE(item->ReleaseJpeg(nullptr));
    item->SetBitmap(nullptr);
    const auto pixels = item->Decompress();
    ASSERT_TRUE(pixels);
    EXPECT_NEAR(pixels->Bits()[300], 120, 4);
}

TEST_F(ThumbDiskCache, DamagedArchivesGiveNotFound) {
    const std::string photos = Folder("photos");
    const std::string photo = photos + "/p.jpg";
    Touch(photo);
    StoreThumbCache(photo, MakeItem(70));
    Store();
    const std::string archive = CacheFile("FLD1.tmp");
    const std::vector<uint8_t> good = ReadBytes(archive);
    ASSERT_GT(good.size(), 100u);

    // The record's fields start after count (2), key (1 + n) and the new
    // class tag (6 + 15 bytes of the class name): file time (8), width,
    // height, has-pixels, JPEG length.
    const size_t record = 2 + 1 + photo.size() + 6 + std::string("CPaletteItemImg").size();
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"JPEG length 0xFFFFFFFF", patched(record + 20, 0xFFFFFFFFu)},
        {"height 2^31", patched(record + 12, 0x80000000u)},
        {"width 2^31", patched(record + 8, 0x80000000u)},
        {"count 0xFFFFFFFF",
         [&] {
             std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
             bytes.insert(bytes.end(), good.begin() + 2, good.end());
             return bytes;
         }()},
        {"key length 2^32-2",
         [&] {
             std::vector<uint8_t> bytes = {1, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
             bytes.insert(bytes.end(), good.begin() + 3, good.end());
             return bytes;
         }()},
        {"another class",
         [&] {
             std::vector<uint8_t> bytes = good;
             bytes[record - 1] = 'X';
             return bytes;
         }()},
    };
    for (size_t length = 0; length < good.size(); ++length)
        cases.push_back({"truncated at " + std::to_string(length),
                         std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length))});
    ASSERT_EQ(good[record + 16], 1u) << "has-pixels where the cases expect it";

    for (const auto& [name, bytes] : cases) {
        WriteBytes(archive, bytes);
        Reset();
        EXPECT_FALSE(Find(photo)) << name;
        EXPECT_EQ(g_ThumbCache.GetCount(), 0u) << name;
    }
    WriteBytes(archive, good);
    Reset();
    EXPECT_TRUE(Find(photo));
}

TEST_F(ThumbDiskCache, ReadOnlyCacheFolderWritesNothingAndKeepsOldArchives) {
    const std::string photos = Folder("photos");
    Touch(photos + "/p.jpg");
    StoreThumbCache(photos + "/p.jpg", MakeItem(70));
    Store();
    const std::string folder = CMapStringToObPlus::CacheFolder();
    const std::vector<uint8_t> archive = ReadBytes(folder + "FLD1.tmp");
    const std::vector<uint8_t> index = ReadBytes(folder + "OVIMGBRWS.IND");

    const std::string other = Folder("other");
    Touch(other + "/q.jpg");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // The store runs as a user who may not write there; root writes anyway,
    // so a child process drops to an unprivileged user first.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(3);
        AcquireThumbCache();
        StoreThumbCache(photos + "/p.jpg", MakeItem(10));
        StoreThumbCache(other + "/q.jpg", MakeItem(20));
        ReleaseThumbCache();
        ::_exit(g_ThumbCache.GetCount() == 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "memory is emptied";
    EXPECT_EQ(ReadBytes(folder + "FLD1.tmp"), archive);
    EXPECT_EQ(ReadBytes(folder + "OVIMGBRWS.IND"), index);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A second process, started by the test below, finds the folder's
// thumbnails in the cache without decoding a photo.
TEST(ThumbDiskCacheChild, FindsBoatRowWithoutDecoding) {
    const char* root = std::getenv("OVH_THUMB_CACHE_CHILD_ROOT");
    if (!root)
        GTEST_SKIP() << "run by ThumbDiskCache.FreshProcessFindsBoatRow";
    static std::atomic<int> decodes{0};
    SetThumbnailImageReader([](const std::string&, QSize, CProgress*, ThumbnailPicture&) {
        ++decodes;
        return false;
    });
    CMapStringToObPlus::SetCacheRoot(root);
    AcquireThumbCache();
    const fs::path folder = fs::path(OVH_SHARED_DATA) / "photos" / "boat-row";
    for (const auto& entry : fs::directory_iterator(folder)) {
        ThumbItemPtr item;
        ASSERT_TRUE(LookupThumbCache(entry.path().string(), item)) << entry.path();
        ASSERT_TRUE(item->Decompress());
        EXPECT_EQ(item->m_final, 1);
    }
    EXPECT_EQ(decodes.load(), 0);
    SetThumbnailImageReader({});
}

TEST_F(ThumbDiskCache, FreshProcessFindsBoatRow) {
    const fs::path folder = fs::path(OVH_SHARED_DATA) / "photos" / "boat-row";
    if (!fs::exists(folder))
        GTEST_SKIP() << "no shared photos";
    AcquireThumbCache();
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto item = std::make_shared<CPaletteItemImg>();
        ASSERT_TRUE(item->Load(entry.path().string(), true, nullptr)) << entry.path();
        StoreThumbCache(entry.path().string(), item);
    }
    ReleaseThumbCache();
    ASSERT_TRUE(fs::exists(CacheFile("FLD1.tmp")));

    const std::string command = "OVH_THUMB_CACHE_CHILD_ROOT='" + root + "' QT_QPA_PLATFORM=offscreen /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=ThumbDiskCacheChild.* > '" +
                                (dir / "child.log") + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream logFile(dir / "child.log");
    const std::string log{std::istreambuf_iterator<char>(logFile), {}};
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

TEST_F(ThumbDiskCache, AThumbnailOlderThanItsFileIsDrawnAndRebuilt) {
    struct Customer : IThumbnailNotify {
        void OnThumbnailReady(int, uintptr_t) override {}
    } customer;
    const std::string photos = Folder("photos");
    const std::string stale = photos + "/stale.jpg", current = photos + "/current.jpg";
    Touch(stale);
    Touch(current);
    StoreThumbCache(stale, MakeItem(70));  // a file time of long ago
    ThumbItemPtr item = MakeItem(70);
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(current, status));
    item->m_fileTime = status.m_mtime;
    StoreThumbCache(current, item);
    QImage canvas(64, 48, QImage::Format_RGB32);
    QPainter painter(&canvas);
    DrawThumbnailOrRequest(current, painter, QRect(0, 0, 64, 48), 0, &customer, 1);
    DrawThumbnailOrRequest(stale, painter, QRect(0, 0, 64, 48), 0, &customer, 2);
    EXPECT_TRUE(g_TumbCustomerMap.CustomersOf(current).empty());
    EXPECT_EQ(g_TumbCustomerMap.CustomersOf(stale).size(), 1u);
    g_ThumbRequestQueue.WaitIdle(5000);
    CancelThumbnailRequests(&customer);
}

// The folders above the cache are the user's: a home reached through a link
// is common and must not stop the cache from working. Inside the cache
// folder, which is the program's own, a planted link is not read.
TEST_F(ThumbDiskCache, HomeReachedThroughALinkKeepsTheCacheAcrossRuns) {
    fs::create_directories(dir / "disk/user/.cache");
    ASSERT_EQ(::symlink((dir / "disk/user").c_str(), (dir / "home").c_str()), 0);
    CMapStringToObPlus::SetCacheRoot(dir / "home/.cache");
    Reset();
    const std::string photo = Folder("photos") + "/p.jpg";
    Touch(photo);
    StoreThumbCache(photo, MakeItem(40));
    Store();
    EXPECT_TRUE(fs::exists(dir / "disk/user/.cache/OVIMGBRWSHRZN21/FLD1.tmp"));
    Reset();
    EXPECT_TRUE(Find(photo)) << "a second start finds the thumbnail without decoding";

    const std::string archive = CacheFile("FLD1.tmp");
    fs::rename(archive, dir / "moved.tmp");
    ASSERT_EQ(::symlink((dir / "moved.tmp").c_str(), archive.c_str()), 0);
    Reset();
    EXPECT_FALSE(Find(photo)) << "a link planted in the cache folder is not followed";
}
