// The document's rendering of the full-size result for the chosen crop, and
// its saving through the image import/export library.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "AppSettings.h"
#include "COvHorizelDoc.h"
#include "CropGeometry.h"
#include "DocText.h"
#include "ImageFileBridge.h"
#include "OnlineText.h"
#include "ProjectFiles.h"
#include "ResultFileWrite.h"
#include "StringTable.h"
#include "Workflow.h"

namespace {

constexpr unsigned kIdsWritingFile = 220;
constexpr unsigned kIdsReallyExit = 305;
constexpr unsigned kIdsExitUnsavedRender = 61051;
// A write whose result a run before it took away.
constexpr unsigned kIdsResultGoneBeforeWrite = 61016;
// A project photo the render cannot read, and a render that failed.
constexpr unsigned kIdsPhotoUnreadable = 61042;
constexpr unsigned kIdsRenderFailed = 61043;
constexpr unsigned kIdsRenderNoMemory = 61047;

bool IsValid(const PanoramaLib::IPanoElement* element) {
    return element && element->IsValid();
}

// The picture's own rectangle: crop rectangles are in its pixels.
OrvexBase::Rect ElementRect(const PanoramaLib::IPanoElement* element) {
    return OrvexBase::Rect(0, 0, element->GetWidth(), element->GetHeight());
}

// Copies the rows of area (inside from) into to, which has its size.
void CopyArea(const PanoramaLib::IPanoElement& from, const OrvexBase::Rect& area,
              PanoramaLib::IPanoElement& to) {
    const std::size_t bytesPerPixel = static_cast<std::size_t>(from.GetBpp() / 8);
    for (int row = 0; row < area.Height(); ++row)
        std::memcpy(to.GetBits() + static_cast<std::ptrdiff_t>(row) * to.GetStride(),
                    from.GetBits() + static_cast<std::ptrdiff_t>(area.top + row) * from.GetStride() +
                        bytesPerPixel * static_cast<std::size_t>(area.left),
                    bytesPerPixel * static_cast<std::size_t>(area.Width()));
}

// Cuts a rendered picture to area (inside it). The element stays the one
// the engine and the windows hold; false leaves it as it was.
bool CutPicture(PanoramaLib::IPanoElement& picture, const OrvexBase::Rect& area) {
    if (area.IsEmpty() || !(area.Intersect(ElementRect(&picture)) == area))
        return false;
    PanoramaLib::IPanoElement* cut = CreatePanoElement(0);
    if (!cut)
        return false;
    // The cut picture is made whole before it takes the old one's place.
    bool ok = cut->Create(picture.GetBpp(), area.Width(), area.Height());
    if (ok) {
        CopyArea(picture, area, *cut);
        ok = picture.TakeFrom(cut);
    }
    cut->Release();
    return ok;
}

}  // namespace

void COvHorizelDoc::Render() {
    Jobs().Queue([this] { BeginRender(); });
}

void COvHorizelDoc::BeginRender() {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!engine)
        return;
    // A tighter crop on a render is cut from the picture it shows; no crop
    // after a cropped render renders the whole panorama again.
    const bool again = RenderOutOfDate();
    if (again && m_cropType > 0) {
        BeginCut();
        return;
    }
    // The render reads every photo at full size: one that is gone or cannot
    // be read is named now rather than after the rest has been worked on.
    if (const std::string unreadable = UnreadablePhoto(); !unreadable.empty()) {
        if (m_host)
            m_host->MessageBox(DocText::Load(kIdsPhotoUnreadable, {unreadable}));
        return;
    }
    if (m_cropView)
        m_cropView->GetCropRect(&m_cropRect);
    const bool crop = m_cropType > 0;
    OrvexBase::Rect automatic;
    engine->GetCropRect(&automatic, 0);
    bool ownRect = crop && !(m_cropRect == automatic);
    int previewWidth = 0;
    if (ownRect) {
        PanoramaLib::IPanoElement* shown = engine->GetResult(true);
        previewWidth = IsValid(shown) ? ElementRect(shown).Width() : 0;
        // Without a shown preview there is nothing to scale from: the engine's
        // own rectangle stands.
        if (previewWidth <= 0 && !m_activeTiled)
            ownRect = false;
    }
    // The run's crop is taken now: what the user picks meanwhile waits for its end.
    const OrvexBase::Rect useRect = ownRect ? m_cropRect : automatic;
    const OrvexBase::Rect userRect = m_cropRect;
    const bool tiled = m_activeTiled;

    HVPanoramaOptions options;
    engine->GetOptions(&options);
    if (!tiled) {
        options.autoCrop = (crop && !ownRect) ? 1 : 0;
        m_planar->SetOptions(&options);
    } else {
        options.autoCrop = crop ? 1 : 0;
        m_tiled->SetOptions(&options);
        if (crop)
            m_tiled->SetCropRect(useRect);
    }
    auto rendered = std::make_shared<bool>(false);
    // The render shown before, kept until the new one has made it.
    auto kept = std::make_shared<PanoramaLib::IPanoElement*>(nullptr);
    auto noMemory = std::make_shared<bool>(false);
    auto work = [this, engine, again, kept, noMemory, tiled, rendered, elevation = m_elevation,
                 azimuth = m_azimuth, tilt = m_tilt] {
        // A Cancel left from an earlier run must not pass this render's failure off as one.
        if (m_progress)
            m_progress->ResetCancel();
        if (again) {
            // The render shown is moved aside, not copied: a copy would sit
            // beside the new render at its peak. Without a place to keep
            // it, a failed render would lose it: it is not started.
            *kept = CreatePanoElement(0);
            if (!*kept || !(*kept)->TakeFrom(engine->GetFullResult())) {
                if (*kept)
                    (*kept)->Release();
                *kept = nullptr;
                *noMemory = true;
                return;
            }
        }
        *rendered = tiled ? m_tiled->RenderForPrint(elevation, azimuth, tilt) : m_planar->Render();
        if (!*rendered && *kept)
            engine->GetFullResult()->TakeFrom(*kept);
        if (*kept)
            (*kept)->Release();
    };
    auto done = [this, engine, tiled, ownRect, previewWidth, userRect, rendered, noMemory] {
        if (*rendered) {
            if (!tiled && ownRect) {
                BeginWaitCursor();
                PanoramaLib::IPanoElement* full = m_planar->GetFullResult();
                OrvexBase::Rect scaled;
                if (IsValid(full) &&
                    CropGeometry::ScaleCropRect(userRect, previewWidth, ElementRect(full), &scaled))
                    m_planar->CropResult(&scaled);
                EndWaitCursor();
            }
            if (PanoramaLib::IPanoElement* full = engine->GetFullResult(); IsValid(full))
                m_pageDirection = full->GetHeight() < full->GetWidth() ? 1 : 0;
            SetModifiedFlag(true);
            m_renderedCropType = m_cropType;
            // The view shows the render first: its crop frame goes on it.
            Workflow().NotifyResultChanged();
            ShowRenderedCrop();
            return;
        }
        RefreshExportPage();
        if (*noMemory && m_host)
            m_host->MessageBox(Res::LoadStr(kIdsRenderNoMemory));
        else if (!(m_progress && m_progress->CancelAsked()) && m_host)
            m_host->MessageBox(Res::LoadStr(kIdsRenderFailed));
        // Cancelled or failed, the preview stays with the crop chosen for it:
        // the page's refresh took the engine's rectangle instead.
        if (!*rendered) {
            m_cropRect = userRect;
            if (m_cropView)
                m_cropView->SetCropRect(&m_cropRect);
        }
        Workflow().NotifyResultChanged();
    };
    Jobs().Run(JobKind::Render, std::move(work), std::move(done));
}

void COvHorizelDoc::BeginCut() {
    OrvexBase::Rect area = m_cropRect;
    if (m_cropView)
        m_cropView->GetCropRect(&area);
    area = area.Intersect(RenderedRect());
    PanoramaLib::IPanoElement* full = ActiveEngine()->GetFullResult();
    auto cut = std::make_shared<bool>(false);
    // Runs as a render: the view holds a copy of the picture meanwhile.
    auto work = [full, area, cut] { *cut = CutPicture(*full, area); };
    auto done = [this, full, cut] {
        if (!*cut) {
            if (m_host)
                m_host->MessageBox(Res::LoadStr(kIdsRenderFailed));
            RefreshExportPage();
            Workflow().NotifyResultChanged();
            return;
        }
        m_pageDirection = full->GetHeight() < full->GetWidth() ? 1 : 0;
        SetModifiedFlag(true);
        m_renderedCropType = m_cropType;
        Workflow().NotifyResultChanged();
        ShowRenderedCrop();
    };
    Jobs().Run(JobKind::Render, std::move(work), std::move(done));
}

PrintMath::PrintPagePlan COvHorizelDoc::PrintPage(const PrinterCaps& caps, int page, int lastPage,
                                                  const PrintLayout* layout,
                                                  PanoramaLib::IPanoElement** picture) {
    *picture = nullptr;
    if (!IsFullResultCurrent())
        return {};
    PanoramaLib::IPanoElement* full = ActiveEngine()->GetFullResult();
    *picture = full;
    return PrintMath::PlanPage(caps, *layout, full->GetWidth(), full->GetHeight(), m_pageDirection != 0, page,
                               lastPage);
}

int COvHorizelDoc::GetPrintPageCount(const PrinterCaps& caps, PrintLayout* layout) {
    // A render writes the shown result meanwhile (and there is no full-size
    // one to count before it ends); a build writes only its own engine's.
    PanoramaLib::IPanorama* engine = ShownEngineBusy() ? nullptr : ActiveEngine();
    PanoramaLib::IPanoElement* full = engine ? engine->GetFullResult() : nullptr;
    if (!IsValid(full))
        return 1;
    return PrintMath::GetPrintPageCount(caps, layout, full->GetWidth(), full->GetHeight(),
                                        m_pageDirection != 0);
}

bool COvHorizelDoc::OnUpdateFileSave() {
    return IsFullResultCurrent() && IsModified();
}

bool COvHorizelDoc::OnUpdateFileExport() {
    return IsFullResultCurrent();
}

bool COvHorizelDoc::OnUpdateFilePrint() {
    return IsFullResultCurrent() && m_ui && m_ui->IsPrinterSelected();
}

void COvHorizelDoc::OnFileSave() {
    DoSave(SavePathName().c_str(), true);
}

namespace {

std::vector<std::string> SortedPaths(const CClipDescriptionList& photos) {
    std::vector<std::string> paths;
    photos.CollectPaths(paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

void COvHorizelDoc::SetPathName(const std::string& path) {
    m_pathName = path;
    m_pathMembership = Photos().Membership();
    m_pathPhotos = SortedPaths(Photos());
}

std::string COvHorizelDoc::SavePathName() const {
    // The same photos: none joined or left since (renamed or moved, they are
    // the same), or the same files again in another order.
    if (m_pathName.empty() || Photos().Membership() == m_pathMembership ||
        SortedPaths(Photos()) == m_pathPhotos)
        return m_pathName;
    return {};
}

void COvHorizelDoc::OnFileExport() {
    DoSave(nullptr, true);
}

bool COvHorizelDoc::DoSave(const char* path, bool) {
    std::string name = path ? path : "";
    if (name.empty()) {
        // The name the photos' panorama was saved under; none for other photos.
        name = SavePathName();
        if (!m_saveHost || !m_saveHost->PromptSaveFileName(name) || name.empty())
            return false;
    }
    auto written = std::make_shared<int>(-1);
    WriteResultFile(name.c_str(), [this, name, written](int result) {
        *written = result;
        if (result == 1)
            SetPathName(name);
    });
    // A write on the worker thread has not ended yet: it was started.
    return *written == -1 || *written == 1;
}

int COvHorizelDoc::WriteResultFile(const char* path, std::function<void(int result)> done) {
    auto written = std::make_shared<int>(-1);
    const bool started = WritePanoramaFile(path, ProfileKeys::Read(ProfileKeys::kSaveShowOptions) != 0,
                                           [this, written, done = std::move(done)](int result) {
                                               *written = result;
                                               if (result == 1)
                                                   SetModifiedFlag(false);
                                               if (done)
                                                   done(result);
                                           });
    if (!started)
        return 0;
    return *written == -1 ? 1 : *written;
}

void COvHorizelDoc::SendToWeb() {
    if (!m_uploadHost || !IsFullResultCurrent())
        return;
    std::vector<std::string> pending;
    const std::string path = ListPendingUploads(pending);
    if (path.empty())
        return;
    const int stayPending = static_cast<int>(pending.size()) + 1;
    WritePanoramaFile(path.c_str(), false, [this, path, stayPending](int result) {
        // The exchange runs off this thread; refused while another one
        // runs, the panorama stays pending for the next start, and says so.
        if (result != 1 || !m_uploadHost)
            return;
        if (!m_uploadHost->RunExchange(
                [path](NetPrint::IUploadHost& host) { NetPrint::UploadToPrintService({path}, host); }))
            m_uploadHost->ShowMessage(OnlineText::Format(OnlineText::kStayPending, {stayPending}),
                                      NetPrint::IUploadHost::MessageKind::Warning);
    });
}

bool COvHorizelDoc::WritePanoramaFile(const char* path, bool showOptions,
                                      std::function<void(int result)> done) {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!path || !engine || !IsValid(engine->GetFullResult()))
        return false;
    Jobs().Queue([this, path = std::string(path), showOptions, done = std::move(done)]() mutable {
        BeginWrite(path, showOptions, std::move(done));
    });
    return true;
}

void COvHorizelDoc::BeginWrite(const std::string& path, bool showOptions,
                               std::function<void(int result)> done) {
    // The result is taken when the write's turn comes: a run before it may
    // have replaced it.
    PanoramaLib::IPanorama* engine = ActiveEngine();
    PanoramaLib::IPanoElement* full = engine ? engine->GetFullResult() : nullptr;
    if (!IsValid(full)) {
        if (m_host)
            m_host->MessageBox(DocText::Load(kIdsResultGoneBeforeWrite, {path}));
        if (done)
            done(0);
        return;
    }
    auto write = std::make_shared<CResultFileWrite>(*full, m_progress, kIdsWritingFile, path,
                                                    m_saveHost ? m_saveHost->OwnerWindow() : nullptr);
    if (showOptions) {
        write->AskFormatOptions();
        // A run started while the format's dialog was open goes first; the
        // write then takes the result as that run leaves it.
        if (Jobs().IsRunning()) {
            Jobs().Queue(
                [this, path, done = std::move(done)]() mutable { BeginWrite(path, false, std::move(done)); });
            return;
        }
    }
    // The result's lines stay as they are meanwhile: whatever else is asked
    // of the engines waits for the write's end.
    auto result = std::make_shared<int>(0);
    Jobs().Run(
        JobKind::Save, [write, result] { *result = write->Write(); },
        [result, done = std::move(done)] {
            if (done)
                done(*result);
        });
}

bool COvHorizelDoc::SaveModified(std::function<void()> saved) {
    if (!IsModified())
        return true;
    if (!m_saveHost)
        return true;
    // Out of date or not, the render is the user's work: it is saved as rendered.
    if (HasRenderedResult()) {
        const int answer = m_saveHost->AskSaveDiscardCancel(Res::LoadStr(kIdsExitUnsavedRender));
        if (answer == DocResult::kNo)
            return true;
        if (answer != DocResult::kYes)
            return false;
        // Save as the Save command does: to the file saved before, else to a name asked for.
        std::string name = SavePathName();
        if (name.empty() && (!m_saveHost->PromptSaveFileName(name) || name.empty()))
            return false;
        WriteResultFile(name.c_str(), [this, name, saved = std::move(saved)](int result) {
            if (result != 1)
                return;
            SetPathName(name);
            if (saved)
                saved();
        });
        return false;
    }
    // The title is filled in, never used as a format.
    std::string text = Res::LoadStr(kIdsReallyExit);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, m_saveHost->ApplicationTitle());
    return m_saveHost->AskYesNo(text);
}

void COvHorizelDoc::OnProjectFilesDeleted(const std::vector<std::string>& paths) {
    // A photo the render could not read is marked now, not named only when
    // the render comes to it.
    auto deleted = [&paths](const std::string& path) {
        return std::any_of(paths.begin(), paths.end(), [&path](std::string gone) {
            while (gone.size() > 1 && gone.back() == '/')
                gone.pop_back();
            return path == gone || (path.size() > gone.size() && path.compare(0, gone.size(), gone) == 0 &&
                                    path[gone.size()] == '/');
        });
    };
    bool marked = false;
    for (const auto& photo : Photos()) {
        std::error_code error;
        if (photo->IsMissing() || !deleted(photo->GetPath()) ||
            std::filesystem::exists(std::filesystem::path(photo->GetPath()), error) || error)
            continue;
        photo->SetMissing(true);
        marked = true;
    }
    if (marked)
        UpdateAllViews(nullptr, DocHint::kPhotosAppended);
}

bool COvHorizelDoc::RecheckMissingPhotos() {
    bool back = false;
    for (const auto& photo : Photos()) {
        std::error_code error;
        if (photo->IsMissing() &&
            std::filesystem::is_regular_file(std::filesystem::path(photo->GetPath()), error)) {
            photo->SetMissing(false);
            back = true;
        }
    }
    if (back)
        UpdateAllViews(nullptr, DocHint::kPhotosAppended);
    return back;
}

namespace {

// A file's identity on its file system, which a rename keeps; none (0, 0)
// when it cannot be read.
std::pair<std::uint64_t, std::uint64_t> FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {0, 0};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The file of identity `identity`, once at `path`, after another program
// renamed its folder or a folder above it: the same file under each
// sibling of the first folder on its path that is gone, in the nearest one
// still there. Empty when none is. The folders found renamed are kept in
// `renamed` (old path to new), where the photos after it look first.
std::string FindInRenamedFolder(const std::filesystem::path& path,
                                const std::pair<std::uint64_t, std::uint64_t>& identity,
                                std::map<std::filesystem::path, std::filesystem::path>& renamed) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path gone = path.parent_path();
    if (gone.empty() || fs::exists(gone, error) || error)
        return {};
    while (gone.has_parent_path() && gone.parent_path() != gone && !fs::exists(gone.parent_path(), error) &&
           !error)
        gone = gone.parent_path();
    const fs::path parent = gone.parent_path();
    if (parent.empty() || parent == gone || error)
        return {};
    const fs::path below = path.lexically_relative(gone);
    const auto known = renamed.find(gone);
    if (known != renamed.end() && FileIdentity((known->second / below).string()) == identity)
        return (known->second / below).string();
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_directory(typeError) || typeError)
            continue;
        const fs::path candidate = it->path() / below;
        if (FileIdentity(candidate.string()) == identity) {
            renamed[gone] = it->path();
            return candidate.string();
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> COvHorizelDoc::WatchPhotoFiles() {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> identities;
    std::vector<std::string> folders;
    for (const auto& photo : Photos()) {
        const std::string path = photo->GetPath();
        if (!photo->IsMissing()) {
            const auto identity = FileIdentity(path);
            if (identity.second)
                identities[path] = identity;
        }
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code error;
        while (!folder.empty() && !std::filesystem::is_directory(folder, error) &&
               folder != folder.root_path())
            folder = folder.parent_path();
        // The folder above it too: a renamed folder shows there, not in itself.
        for (const std::filesystem::path& watched : {folder, folder.parent_path()})
            if (!watched.empty() &&
                std::find(folders.begin(), folders.end(), watched.string()) == folders.end())
                folders.push_back(watched.string());
    }
    // A photo whose file went before it was noted keeps the note it had.
    for (auto& [path, identity] : identities)
        m_photoFiles[path] = identity;
    for (auto it = m_photoFiles.begin(); it != m_photoFiles.end();)
        it = Photos().FindByPath(it->first) ? std::next(it) : m_photoFiles.erase(it);
    return folders;
}

bool COvHorizelDoc::FollowPhotoFiles() {
    std::vector<std::pair<std::string, std::string>> renamed;
    std::map<std::filesystem::path, std::filesystem::path> renamedFolders;
    bool marked = false;
    for (const auto& photo : Photos()) {
        const std::string path = photo->GetPath();
        std::error_code error;
        if (photo->IsMissing() || std::filesystem::exists(std::filesystem::path(path), error) || error)
            continue;
        // Renamed within its folder: the same file under another name that
        // is no other photo of the project; or its folder renamed.
        std::string now;
        const auto noted = m_photoFiles.find(path);
        if (noted != m_photoFiles.end()) {
            now = FindInRenamedFolder(path, noted->second, renamedFolders);
            if (!now.empty() && Photos().FindByPath(now))
                now.clear();
        }
        if (noted != m_photoFiles.end() && now.empty()) {
            const std::filesystem::path folder = std::filesystem::path(path).parent_path();
            for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                const std::string candidate = it->path().string();
                if (FileIdentity(candidate) == noted->second && !Photos().FindByPath(candidate)) {
                    now = candidate;
                    break;
                }
            }
        }
        if (!now.empty() && ProjectFiles::IsReadableImageFile(now)) {
            renamed.emplace_back(path, now);
        } else {
            photo->SetMissing(true);
            marked = true;
        }
    }
    for (const auto& [from, to] : renamed) {
        m_photoFiles[to] = m_photoFiles[from];
        OnProjectFileRenamed(from, to);
    }
    const bool back = RecheckMissingPhotos();
    if (marked && !back)
        UpdateAllViews(nullptr, DocHint::kPhotosAppended);
    return marked || back || !renamed.empty();
}
