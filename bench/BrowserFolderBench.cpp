// The photo browser on generated folders, timed as a user meets it:
//  1. listing a folder of 10,000 files (the read, sorted, handed to the builder);
//  2. a folder of 200 camera JPEGs of 12 MP with EXIF previews: the first
//     screen (the first 40 items in order) with thumbnails, from the open;
//  3. every thumbnail of that folder refined from the whole picture;
//  4. the peak memory (resident) while 2 and 3 run;
//  5. the 10,000-file folder shown while 300 files are copied in, 150
//     renamed and 150 removed: the longest pause of the user-interface
//     thread's event handling, and how long after the last change the
//     browser shows the final folder ("--sync" reads on that thread instead,
//     as the program did before listings went off it).
// "--memory [count]" instead: the resident memory of a folder of count
// (10,000 unless given) small JPEGs listed and thumbnailed with an empty
// thumbnail cache, the peak while leaving it for a folder of 20 (its archive
// written) and the window thread's longest pause meanwhile, and after, each
// above the memory at the start.
// Folders are made in the per-user cache folder and removed at the end
// (OVH_BENCH_KEEP keeps them). Prints one line per figure.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>
#include <cstring>

#include "BrowserHost.h"
#include "CFolderMonitor.h"
#include "CThumbsBrowser.h"
#include "CameraPicture.h"
#include "CommandIds.h"
#include "ExifFixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path BenchFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path base =
        cache && cache[0] == '/' ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
    return base / "ovhorizel-bench" / "browser";
}

void MakeOld(const std::string& path) {
    // A file changed in the last seconds counts as being written.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool HasThumbnail(const std::string& path, bool refined) {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    ThumbItemPtr item;
    return g_ThumbCache.Lookup(path, item) && item && item->HasThumbnail() && (!refined || item->m_final);
}

void ListingBench(const fs::path& root) {
    const fs::path folder = root / "listing";
    fs::create_directories(folder);
    for (int i = 0; i < 10000; ++i) {
        const std::string path = (folder / ("IMG_" + std::to_string(10000 + i) + ".JPG")).string();
        if (!fs::exists(path))
            std::ofstream(path, std::ios::binary) << std::string(64, 'x');
    }
    // A stopped builder takes no work: only the read is timed.
    CThumbsBuilderThreads idle;
    idle.Stop();
    CThumbsBrowser browser(idle);
    const auto start = Clock::now();
    browser.OpenFolder("0," + folder.string());
    const double seconds = Seconds(start);
    std::printf("listing %d files: %.3f s (of which 0.100 s is the settle pause before every read)\n",
                browser.ItemCount(), seconds);
}

void PhotoBench(const fs::path& root) {
    const fs::path folder = root / "photos";
    fs::create_directories(folder);
    Fixture::CameraOptions options;
    options.makerNoteJpeg = false;  // the preview sits in the second directory
    const Fixture::Bytes photo = Fixture::JpegWithApp1(
        Fixture::ExifPayload(Fixture::CameraExifBlock(options)), BenchPictures::CameraPicture(7));
    for (int i = 0; i < 200; ++i) {
        const std::string path = (folder / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string();
        if (!fs::exists(path))
            Fixture::WriteFile(path, photo);
        MakeOld(path);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        g_ThumbCache.RemoveAll();
    }
    CThumbsBuilderThreads builder;
    CThumbsBrowser browser(builder);
    ResetPeak();
    const auto start = Clock::now();
    browser.OpenFolder("0," + folder.string());
    const std::vector<std::string> paths = browser.Paths();
    const size_t screen = std::min<size_t>(kManyFiles, paths.size());
    double firstScreen = -1;
    for (;;) {
        size_t shown = 0;
        while (shown < screen && HasThumbnail(paths[shown], false))
            ++shown;
        if (shown == screen) {
            firstScreen = Seconds(start);
            break;
        }
        if (Seconds(start) > 120)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    builder.WaitIdle(600000);
    size_t refined = 0;
    for (const auto& path : paths)
        refined += HasThumbnail(path, true);
    const double all = Seconds(start);
    std::printf("first screen (%zu of %zu camera JPEGs, 12 MP, EXIF previews): %.3f s from the open\n",
                screen, paths.size(), firstScreen);
    std::printf("all %zu thumbnails refined: %.3f s from the open\n", refined, all);
    std::printf("peak resident memory while building: %.1f MB\n", PeakKilobytes() / 1024.0);
}

// A small photo (640 x 480, some noise so its thumbnail is no flat block).
std::string SmallJpeg(int seed) {
    QImage image(640, 480, QImage::Format_RGB888);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(32u));
            row[3 * x] = uchar((x * 255 / 640 + noise + seed * 29) & 0xFF);
            row[3 * x + 1] = uchar((y * 255 / 480 + noise) & 0xFF);
            row[3 * x + 2] = uchar(((x / 40 + y / 40) % 2 ? 190 : 70) + noise);
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return buffer.data().toStdString();
}

// Whether the archives of folders left are on disk (written on the
// cache's own thread).
bool ArchivesWritten() {
    return g_ThumbCache.WaitForWrites(0);
}

void MemoryBench(const fs::path& root, int count) {
    const fs::path big = root / ("memory-" + std::to_string(count)), small = root / "memory-20";
    fs::create_directories(big);
    fs::create_directories(small);
    // Real photos (the program's samples) when found, as a user's folder
    // holds; else made ones, whose noise makes larger thumbnails.
    std::vector<std::string> photos;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(OVH_SAMPLES_DIR, ec))
        if (entry.path().extension() == ".jpg") {
            std::ifstream in(entry.path(), std::ios::binary);
            photos.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    std::sort(photos.begin(), photos.end());
    std::printf("photos: %s\n",
                photos.empty() ? "made, 640 x 480 with noise" : "the program's samples, cycled");
    for (int seed = 0; photos.empty() && seed < 16; ++seed)
        photos.push_back(SmallJpeg(seed));
    auto fill = [&](const fs::path& folder, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string path = (folder / ("IMG_" + std::to_string(10000 + i) + ".JPG")).string();
            if (!fs::exists(path))
                std::ofstream(path, std::ios::binary) << photos[static_cast<size_t>(i) % photos.size()];
            MakeOld(path);
        }
    };
    fill(big, count);
    fill(small, 20);
    // An empty thumbnail cache of the bench's own.
    fs::remove_all(root / "thumbnail-cache");
    CMapStringToObPlus::SetCacheRoot((root / "thumbnail-cache").string());
    // The start: what making the files took is handed back first.
    ::malloc_trim(0);
    const long start = ResidentKilobytes();
    auto mb = [&](long kb) { return (kb - start) / 1024.0; };
    std::printf("memory at the start: %.1f MB resident\n", start / 1024.0);
    {
        CThumbsBuilderThreads builder;
        CThumbsBrowser browser(builder);
        const auto opened = Clock::now();
        browser.OpenFolder("0," + big.string());
        builder.WaitIdle(3600000);
        size_t decoded = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            decoded = g_ThumbCache.DecodedCount();  // before the look-ups below, which are uses
        }
        size_t built = 0, blocks = 0, items = 0;
        {
            // Counted without look-ups, which are uses and would move the
            // blocks kept in memory.
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            for (const std::string& path : browser.Paths())
                built += g_ThumbCache.HasThumbnailOf(path);
            blocks = g_ThumbCache.BlocksInMemory();
            items = g_ThumbCache.GetCount();
        }
        const long shown = ResidentKilobytes();
        std::printf("%d files listed and %zu thumbnailed in %.1f s\n", count, built, Seconds(opened));
        std::printf("  shown: %.1f MB above the start (peak while building %.1f MB)\n", mb(shown),
                    mb(PeakKilobytes()));
        std::printf("  %zu items in memory, %zu with their JPEG block, %zu with pixels too\n", items, blocks,
                    decoded);
        ResetPeak();
        // Left as the program leaves a folder: the monitor's read, listed
        // off the window's thread and taken on it. A timer firing every
        // millisecond looks a thumbnail up under the cache's lock, as a
        // paint does, and measures how long the window's thread stood still.
        const std::string shownPath = (small / "IMG_10000.JPG").string();
        int takes = 0;
        browser.onItemsChanged = [&](bool) { ++takes; };
        QElapsedTimer tick;
        long long longest = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longest = std::max(longest, tick.restart());
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            ThumbItemPtr item;
            g_ThumbCache.Lookup(shownPath, item);
        });
        const auto leaving = Clock::now();
        tick.start();
        timer.start();
        browser.SetCurrentFolder(small.string());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { browser.RequestReadFolder(); }, Qt::QueuedConnection);
        while ((takes == 0 || !ArchivesWritten()) && Seconds(leaving) < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        timer.stop();
        browser.onItemsChanged = nullptr;
        const double left = Seconds(leaving);
        const long leavingPeak = PeakKilobytes();
        builder.WaitIdle(600000);
        std::printf(
            "  while leaving it for a folder of %d (in %.2f s, its archive written): peak %.1f MB above "
            "the start\n",
            browser.ItemCount(), left, mb(leavingPeak));
        std::printf(
            "  pause while leaving the folder: %lld ms (the window thread's longest, painting's lock "
            "included)\n",
            longest);
        std::printf("  after leaving it: %.1f MB above the start (%zu items in memory)\n",
                    mb(ResidentKilobytes()), g_ThumbCache.GetCount());
        uint64_t onDisk = 0;
        for (const auto& entry : fs::directory_iterator(root / "thumbnail-cache" / "OVIMGBRWSHRZN21", ec))
            if (entry.is_regular_file())
                onDisk += entry.file_size();
        std::printf("  thumbnail cache on disk: %.1f MB\n", onDisk / 1048576.0);
    }
    std::printf("after the browser closed: %.1f MB above the start\n", mb(ResidentKilobytes()));
    CMapStringToObPlus::SetCacheRoot({});
}

// The main window's part: the monitor's posted re-reads reach the browser on
// the event loop's thread.
class BenchHost : public IBrowserHost {
public:
    CThumbsBrowser* browser = nullptr;
    bool sync = false;
    void PostMainWindowCommand(int command) override {
        if (command != CmdId::BeginReadFolder && command != CmdId::ReadAgain)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                if (!browser)
                    return;
                if (sync)
                    browser->ReadFolder();
                else
                    browser->RequestReadFolder();
            },
            Qt::QueuedConnection);
    }
};

void ChangingFolderBench(const fs::path& root, bool sync) {
    const fs::path folder = root / "changing";
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto name = [&](const char* prefix, int i) {
        return (folder / (prefix + std::to_string(10000 + i) + ".JPG")).string();
    };
    for (int i = 0; i < 10000; ++i)
        std::ofstream(name("IMG_", i), std::ios::binary) << std::string(64, 'x');
    CThumbsBuilderThreads idle;
    idle.Stop();
    BenchHost host;
    host.sync = sync;
    SetBrowserHost(&host);
    {
        CThumbsBrowser browser(idle);
        host.browser = &browser;
        browser.OpenFolder("0," + folder.string());
        browser.StartFolderMonitor();
        browser.FolderMonitor()->WatchFolder(folder.string(), &browser, 0);
        Clock::time_point lastTake;
        int takes = 0;
        browser.onItemsChanged = [&](bool) {
            lastTake = Clock::now();
            ++takes;
        };
        // The watch's first notice and its read settle.
        auto run = [](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        run(1500);
        takes = 0;
        // The event loop's longest gap, from a timer that fires every millisecond.
        QElapsedTimer tick;
        long long longest = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] { longest = std::max(longest, tick.restart()); });
        Clock::time_point lastChange;
        std::thread changer([&] {
            for (int i = 0; i < 300; ++i)
                std::ofstream(name("NEW_", i), std::ios::binary) << std::string(64, 'x');
            for (int i = 0; i < 150; ++i)
                fs::rename(name("IMG_", i), name("REN_", i));
            for (int i = 150; i < 300; ++i)
                fs::remove(name("IMG_", i));
            lastChange = Clock::now();
        });
        const auto start = Clock::now();
        tick.start();
        timer.start();
        run(4000);
        timer.stop();
        changer.join();
        std::vector<std::string> expected;
        for (const auto& entry : fs::directory_iterator(folder))
            expected.push_back(entry.path().string());
        std::vector<std::string> shown = browser.Paths();
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        const double changes = std::chrono::duration<double>(lastChange - start).count();
        std::printf(
            "changing folder (%s): 300 added, 150 renamed, 150 removed in %.3f s among 10,000 shown\n",
            sync ? "read on the event loop's thread" : "listed off it", changes);
        std::printf("  longest pause of the event loop: %lld ms\n", longest);
        std::printf("  final folder shown %s, %.3f s after the last change; %d re-read(s)\n",
                    shown == expected ? "yes" : "NO",
                    std::chrono::duration<double>(lastTake - lastChange).count(), takes);
        browser.onItemsChanged = nullptr;
        host.browser = nullptr;
    }
    SetBrowserHost(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path root = BenchFolder();
    fs::create_directories(root);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
        if (count < 1) {
            std::fprintf(stderr, "--memory takes a count of photos above 0\n");
            return 2;
        }
        MemoryBench(root, count);
    } else {
        const bool sync = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
        const bool changingOnly = argc > 1 && (sync || std::strcmp(argv[1], "--changing") == 0);
        if (!changingOnly) {
            ListingBench(root);
            PhotoBench(root);
        }
        ChangingFolderBench(root, sync);
    }
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f (a shared machine: figures vary with it)\n", load[0],
                    load[1], load[2]);
    if (!std::getenv("OVH_BENCH_KEEP"))
        fs::remove_all(root);
    return 0;
}
