/*
 * Loads the full picture the browser asks for on its own low-priority loader thread and keeps
 * cached thumbnail items in step with renamed files. RequestPicture in the base class sets the
 * wanted path under g_csPictureLoad and calls CancelImageRead. That raises the cancel flag and
 * replaces the queued request, so LoaderProc wakes for a new batch. LoadRequestedPicture decodes
 * the file with the installed reader or with Qt, applies the rotate/flip code, keeps the result
 * only if it is still the one requested, and Announce then posts ID_FILEREADED once per path. The
 * destructor unhooks the builder, monitor and listing threads before it closes the queue and joins
 * the loader.
 */
#include "CImgThumbsBrowser.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QImageReader>
#include <QTransform>

#include <cerrno>

#include "BrowserHost.h"
#include "QtFileReading.h"
#include "QtPhotoOrientation.h"

// Cleared at the start of each load and raised by CancelImageRead and the destructor; Announce
// posts nothing while it is raised.
std::atomic<int> g_bCancelImageRead{0};
CImgThumbsBrowser* g_pThumbsBrowser = nullptr;

namespace {

// The loader yields to everything else the program does.
constexpr int kLoaderNice = 10;

// Guards g_reader; an empty g_reader means PlainPictureReader is used.
std::mutex g_readerLock;
PictureReader g_reader;

// Returns null when the file cannot be opened within Platform::kMaxPhotoBytes, the toolkit may not
// read it, or decoding fails or gives an empty image.
std::shared_ptr<QImage> PlainPictureReader(const std::string& path) {
    QFile file;
    if (!Platform::OpenForReading(file, path, Platform::kMaxPhotoBytes) || !Platform::ToolkitMayRead(file))
        return nullptr;
    QImageReader reader(&file, Platform::ImageFormatHint(path));
    // Qt's own orientation handling is off because ShownImage applies the file's orientation
    // below, so it is not applied twice.
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return nullptr;
    auto image = std::make_shared<QImage>();
    if (!reader.read(image.get()) || image->isNull())
        return nullptr;
    *image = Platform::ShownImage(*image, Platform::OrientationOfFile(path));
    return image->isNull() ? nullptr : image;
}

// The reader is copied under the lock and called outside it, so a slow decode never blocks
// SetPictureReader, and a reader swapped in mid-read only affects later reads.
std::shared_ptr<QImage> ReadPicture(const std::string& path) {
    PictureReader reader;
    {
        std::lock_guard<std::mutex> lock(g_readerLock);
        reader = g_reader;
    }
    return reader ? reader(path) : PlainPictureReader(path);
}

}  // namespace

void SetPictureReader(PictureReader reader) {
    std::lock_guard<std::mutex> lock(g_readerLock);
    g_reader = std::move(reader);
}

// Codes 1 to 7 are used; 0, negatives and values above 7 return the image unchanged. Codes 4 to 7
// first mirror left to right, then every code turns by code % 4 quarter turns. For example, 6
// mirrors and then turns 180 degrees, and 4 only mirrors.
QImage RotateFlip(const QImage& image, int code) {
    if (code <= 0 || code > 7)
        return image;
    QImage result = code >= 4 ? image.mirrored(true, false) : image;
    const int quarters = code % 4;
    if (quarters)
        result = result.transformed(QTransform().rotate(90.0 * quarters));
    return result;
}

CImgThumbsBrowser::CImgThumbsBrowser(CThumbsBuilderThreads& builder) : CThumbsBrowser(builder) {
    m_loader = std::thread([this] { LoaderProc(); });
}

CImgThumbsBrowser::~CImgThumbsBrowser() {
    // No builder or monitor thread may call into a browser half destroyed.
    m_builder.RemoveClient(this);
    StopFolderMonitor();
    StopListing();
    // Raised before the queue closes, so a batch still running stays quiet instead of posting to a
    // window of a browser being destroyed.
    g_bCancelImageRead = 1;
    m_pictureRequests.Close();
    // Joined: the thread works on this browser's fields.
    if (m_loader.joinable())
        m_loader.join();
}

void CImgThumbsBrowser::CancelImageRead() {
    g_bCancelImageRead = 1;
    m_pictureRequests.Replace({});
}

std::shared_ptr<CPaletteItem> CImgThumbsBrowser::NewItem() {
    return std::make_shared<CPaletteItemImg>();
}

void CImgThumbsBrowser::ClearCurrentFile() {
    m_currentFile.clear();
}

void CImgThumbsBrowser::SetRotateFlip(int code) {
    std::lock_guard<std::mutex> lock(g_csPictureLoad);
    m_rotateFlip = code;
}

std::string CImgThumbsBrowser::GetFirstSelectedFile() const {
    std::vector<std::string> files;
    GetSelectedFiles(files);
    return files.empty() ? std::string() : files.front();
}

bool CImgThumbsBrowser::HasSelection() const {
    std::vector<std::string> files;
    GetSelectedFiles(files);
    return !files.empty();
}

// The renamed file gets a copy of the old cached item, stamped with the new file's modification
// time, so its thumbnail is not rebuilt. The old key goes only when the old path no longer exists.
// Nothing happens when the old path has no item or the new path cannot be read.
void CImgThumbsBrowser::OnFileRenamed(const std::string& oldPath, const std::string& newPath) {
    ThumbItemPtr old;
    if (!LookupItem(oldPath, old) || !old)
        return;
    CFileStatus status;
    if (!CFile::GetStatus(newPath, status))
        return;
    auto renamed = std::make_shared<CPaletteItemImg>();
    CFileStatus oldStatus;
    const bool oldGone = !CFile::GetStatus(oldPath, oldStatus);
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    renamed->CopyFrom(*old);
    renamed->m_final = old->m_final;
    renamed->m_fileTime = status.m_mtime;
    // Replacing an entry releases the item it held.
    g_ThumbCache.SetAt(newPath, renamed);
    if (oldGone)
        g_ThumbCache.RemoveKey(oldPath);
}

void CImgThumbsBrowser::LoaderProc() {
    {
        // Niceness rises by kLoaderNice, capped at 19. errno is checked because -1 is a valid
        // getpriority result.
        const id_t tid = static_cast<id_t>(::gettid());
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, tid);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, tid, std::min(19, now + kLoaderNice));
    }
    // WaitBatch gives no value once the queue is closed in the destructor, which ends the thread.
    while (const std::optional<uint64_t> generation = m_pictureRequests.WaitBatch()) {
        LoadRequestedPicture(*generation);
        m_pictureRequests.EndBatch();
    }
}

void CImgThumbsBrowser::LoadRequestedPicture(uint64_t generation) {
    // A cancel that comes during the decode raises the flag again and keeps this batch from
    // announcing.
    g_bCancelImageRead = 0;
    std::string requested, loaded;
    int rotate;
    {
        std::lock_guard<std::mutex> lock(g_csPictureLoad);
        requested = m_requestedPicture;
        loaded = m_loadedPicture;
        rotate = m_rotateFlip;
    }
    if (requested.empty()) {
        std::lock_guard<std::mutex> lock(g_csPictureLoad);
        m_loadedPicture.clear();
        return;
    }
    if (requested == loaded) {
        // Loaded by a batch whose request was replaced while it read the
        // fields: that batch stayed quiet, so this one announces it.
        Announce(generation, requested);
        return;
    }
    std::shared_ptr<QImage> picture;
    try {
        ++m_decodes;
        picture = ReadPicture(requested);
    } catch (...) {
        // A reader that throws loaded nothing; the thread stays.
        picture.reset();
    }
    if (!picture || picture->isNull())
        return;
    if (rotate)
        *picture = RotateFlip(*picture, rotate);
    {
        std::lock_guard<std::mutex> lock(g_csPictureLoad);
        // The request changed during the decode: the picture is dropped, and the newer batch loads
        // its own.
        if (m_requestedPicture != requested)
            return;
        m_picture = picture;
        m_loadedPicture = requested;
        CFile::GetStatus(requested, m_pictureStatus);
    }
    // Cleared so that a path loaded again, after RequestPicture dropped it, is announced again.
    m_announcedPicture.clear();
    Announce(generation, requested);
}

// Posts only when the path differs from the last one announced, the generation is still the
// current request's and no cancel is raised.
void CImgThumbsBrowser::Announce(uint64_t generation, const std::string& path) {
    // The flag is raised before a newer request replaces the generation.
    if (path == m_announcedPicture || !m_pictureRequests.IsCurrent(generation) || g_bCancelImageRead != 0)
        return;
    m_announcedPicture = path;
    BrowserHost().PostMainWindowCommand(ID_FILEREADED);
}
