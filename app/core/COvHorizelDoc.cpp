#include "COvHorizelDoc.h"

#include <algorithm>
#include <array>
#include <exception>
#include <list>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "AspectData.h"

#include "CropChoices.h"
#include "DocText.h"
#include "Profile.h"
#include "ProjectFiles.h"
#include "StitchingOptionFields.h"
#include "StringTable.h"
#include "TextCodec.h"
#include "Workflow.h"

namespace {

// Engine failures that escape a build: the engines catch their own, this
// catches what they cannot (memory running out).
constexpr unsigned kIdsBuildFailed = 61001;
// Files refused while the photos load: all in one message.
constexpr unsigned kIdsFilesRefused = 61011;
// Many refused files are told by reason, each with its count and a few names.
constexpr unsigned kIdsRefusedGroup = 61060;
constexpr unsigned kIdsRefusedMore = 61061;
// Photos of a build that are the same picture, told after the build.
constexpr unsigned kIdsSamePictures = 61014;
// The tiled model has no manual matching: it only tells of the photos it left out.
constexpr unsigned kIdsTiledUnmatched = 61020;
constexpr unsigned kIdsTiledUnmatchedOne = 61065;
constexpr unsigned kIdsNotAligned = 61066;
// Asked before a build replaces a full-size result that is not saved.
constexpr unsigned kIdsReplaceUnsavedResult = 61041;
// Asked before a change of the photo list or of the tiled view drops one.
constexpr unsigned kIdsListChangeDropsResult = 61044;
constexpr unsigned kIdsNewViewDropsResult = 61045;
// Photos of another size taken out before a build, each named with its size.
constexpr unsigned kIdsSizeMismatches = 61046;

std::string ElementPath(const PanoramaLib::IPanoElement* element) {
    return Platform::Utf8FromWide(element->GetFileName());
}

bool IsValidElement(const PanoramaLib::IPanoElement* element) {
    return element && element->IsValid();
}

// The document's busy cursor for one scope.
class WaitCursorScope {
public:
    explicit WaitCursorScope(COvHorizelDoc& doc) : doc_(doc) { doc_.BeginWaitCursor(); }
    ~WaitCursorScope() { doc_.EndWaitCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    COvHorizelDoc& doc_;
};

// The list under the refusal message. A few files get a line each; more are
// told by reason (in the order the reasons came), with a count and the first
// names, so that the message stays a few lines high however many there are.
std::string RefusedFilesList(const std::vector<std::pair<std::string, std::string>>& refused) {
    constexpr std::size_t kLinePerFileUpTo = 10;
    constexpr std::size_t kNamesPerReason = 5;
    std::string lines;
    if (refused.size() <= kLinePerFileUpTo) {
        for (const auto& [name, reason] : refused)
            lines += "\n" + name + ": " + reason;
        return lines;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& entry : refused) {
        const std::string& reason =
            entry.second;  // named: clang before 16 cannot capture a structured binding
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == reason; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {reason, {}});
        group->second.push_back(entry.first);
    }
    for (const auto& [reason, names] : groups) {
        // A reason is a sentence; the count follows it as its heading's end.
        const std::string heading =
            !reason.empty() && reason.back() == '.' ? reason.substr(0, reason.size() - 1) : reason;
        lines += "\n\n" + DocText::Load(kIdsRefusedGroup, {heading, std::to_string(names.size())}) + "\n";
        const std::size_t shown = names.size() <= kNamesPerReason + 1 ? names.size() : kNamesPerReason;
        for (std::size_t k = 0; k < shown; ++k)
            lines += (k ? ", " : "") + names[k];
        if (shown < names.size())
            lines += " " + DocText::Load(kIdsRefusedMore, {std::to_string(names.size() - shown)});
    }
    return lines;
}

}  // namespace

COvHorizelDoc::COvHorizelDoc() : m_ownWorkflow(std::make_unique<CWorkflow>()) {
    m_cropType = AppProfile::GetProfileInt("SAVING", "crop type", 1);
    m_manualMode = AppProfile::GetProfileInt("STITCHING", "manual mode", 0);
    m_cropList = CropChoices::Read(&m_skippedProductsText);
}

COvHorizelDoc::~COvHorizelDoc() {
    // A run's work ends before the engines and elements it works on go; a
    // borrowed workflow lives on without this document.
    Jobs().Abandon();
    if (m_workflow)
        m_workflow->ForgetDocument(this);
    if (m_attachedPlanar)
        m_attachedPlanar->Release();
    if (m_attachedTiled)
        m_attachedTiled->Release();
    for (PanoramaLib::IPanorama* engine : AllEngines())
        if (engine)
            engine->Release();
    m_planar = nullptr;
    m_tiled = nullptr;
    m_buildPlanar = nullptr;
    m_buildTiled = nullptr;
    m_elements.Clear();
    // The factories keep this document's image factory for all engine code;
    // it goes with the document, so take it back (a null factory makes no engine).
    if (m_madeEngines)
        CreateHVPanorama(nullptr);
    AppProfile::WriteProfileInt("SAVING", "crop type", m_cropType);
    AppProfile::WriteProfileInt("STITCHING", "manual mode", m_manualMode);
}

const NetPrint::CAspectData& COvHorizelDoc::GetCropChoice() const {
    return CropChoices::At(m_cropList, m_cropType);
}

void COvHorizelDoc::AttachEngines(PanoramaLib::IHVPanorama* planar, PanoramaLib::ITiledPanorama* tiled) {
    if (m_planar || m_tiled || m_attachedPlanar || m_attachedTiled)
        return;
    m_attachedPlanar = planar;
    m_attachedTiled = tiled;
}

void COvHorizelDoc::CreateEngines(PanoramaLib::IUserInterface* ui, IProgressIndicatorEx* progress) {
    m_ui = ui;
    m_progress = progress;
    if (m_planar || m_tiled)
        return;
    if (m_attachedPlanar || m_attachedTiled) {
        m_planar = std::exchange(m_attachedPlanar, nullptr);
        m_tiled = std::exchange(m_attachedTiled, nullptr);
    } else {
        m_planar = CreateHVPanorama(&m_dibManager);
        m_tiled = CreateTiledPanorama(&m_dibManager);
        m_buildPlanar = CreateHVPanorama(&m_dibManager);
        m_buildTiled = CreateTiledPanorama(&m_dibManager);
        m_madeEngines = true;
    }
    for (PanoramaLib::IPanorama* engine : AllEngines()) {
        if (!engine)
            continue;
        engine->Init(&m_threads, this, ui);
        engine->SetProgressIndicator(progress);
    }
}

void COvHorizelDoc::SetCurrentTask(int task) {
    if (const std::optional<Task> known = TaskFromNumber(task))
        SetCurrentTask(*known);
}

void COvHorizelDoc::SetCurrentTask(Task task) {
    if (task == m_currentTask)
        return;
    ShowCropFrame(m_cropType >= 1 && task == Task::Export, true);
    if (task == Task::Stitch) {
        UpdateAllViews(nullptr, DocHint::kElementsRebuilt);
        SyncPhotoElements();
        RefreshStitchPage();
    }
    m_currentTask = task;
    if (task == Task::Export && !m_skippedProductsText.empty() && m_host) {
        m_host->Inform(m_skippedProductsText);
        m_skippedProductsText.clear();
    }
    if (m_manualMode == 0 && task != Task::AddImages)
        UpdateAllViews(nullptr, DocHint::kMatchingAutomatic);
}

PanoramaLib::IPanorama* COvHorizelDoc::ActiveEngine() const {
    return m_activeTiled ? static_cast<PanoramaLib::IPanorama*>(m_tiled)
                         : static_cast<PanoramaLib::IPanorama*>(m_planar);
}

void COvHorizelDoc::SetWorkflow(CWorkflow* workflow) {
    CWorkflow& before = Workflow();
    m_workflow = workflow;
    if (CWorkflow& after = Workflow(); &after != &before)
        after.SwapProject(before);
}

CWorkflow& COvHorizelDoc::Workflow() const {
    return m_workflow ? *m_workflow : *m_ownWorkflow;
}

CDocumentJobs& COvHorizelDoc::Jobs() const {
    return Workflow().Jobs();
}

CClipDescriptionList& COvHorizelDoc::Photos() const {
    return Workflow().Photos();
}

bool COvHorizelDoc::TiledChosen() const {
    return Workflow().GetStitchMode() == StitchMode::Tiled;
}

void COvHorizelDoc::SetTiledOptions(bool tiled) {
    Workflow().SetStitchMode(tiled ? StitchMode::Tiled : StitchMode::Planar);
}

PanoramaLib::IPanorama* COvHorizelDoc::ChosenEngine() const {
    return TiledChosen() ? static_cast<PanoramaLib::IPanorama*>(m_tiled)
                         : static_cast<PanoramaLib::IPanorama*>(m_planar);
}

PanoramaLib::IPanoElement* COvHorizelDoc::GetDisplayResult() {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    // A render writes the shown engine's results: none is shown meanwhile.
    if (!engine || ShownEngineBusy())
        return nullptr;
    if (PanoramaLib::IPanoElement* full = engine->GetFullResult(); IsValidElement(full))
        return full;
    if (PanoramaLib::IPanoElement* shown = engine->GetResult(true); IsValidElement(shown))
        return shown;
    return nullptr;
}

double COvHorizelDoc::GetDisplayResultScale() {
    PanoramaLib::IPanoElement* shown = GetDisplayResult();
    if (!shown || shown == ActiveEngine()->GetFullResult())
        return 1.0;
    const double scale = ActiveEngine()->GetPreviewScale();
    return scale > 0.0 ? scale : 1.0;
}

std::string COvHorizelDoc::GetResultInfoText() {
    PanoramaLib::IPanorama* engine = ShownEngineBusy() ? nullptr : ActiveEngine();
    PanoramaLib::IPanoElement* full = engine ? engine->GetFullResult() : nullptr;
    if (!IsValidElement(full))
        return {};
    return DocText::Load(139, {std::to_string(full->GetWidth()), std::to_string(full->GetHeight()),
                               std::to_string(full->GetBpp())});
}

void COvHorizelDoc::OnRenderUpdate(int wParam, int lParam) {
    if (!m_tiled || m_stitching || Jobs().IsRunning())
        return;
    if (wParam == 1 && lParam == 1) {
        // A full-size render keeps the crop made on it.
        if (HasRenderedResult())
            return;
        m_tiled->GetCropRect(&m_cropRect, 0);
        if (m_cropView)
            m_cropView->SetCropRect(&m_cropRect);
    } else {
        m_tiled->TakeRenderResult(wParam, lParam);
    }
    Workflow().NotifyResultChanged();
}

// ---- project photos ----

int COvHorizelDoc::AddFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (ProjectFiles::IsReadableImageFile(path) && !Photos().FindByPath(path))
            Photos().AddPath(path);
    UpdateAllViews(nullptr, DocHint::kPhotosAppended);
    SetModifiedFlag(true);
    return 0;
}

CClipDescriptionList::POSITION COvHorizelDoc::InsertPhotos(const CClipDescriptionList& photos) {
    const std::size_t before = Photos().GetCount();
    Photos().AppendCopies(photos);
    return std::next(Photos().begin(), static_cast<long>(before));
}

CClipDescriptionList& COvHorizelDoc::MovePhotos(CClipDescriptionList::POSITION first,
                                                CClipDescriptionList::POSITION last,
                                                CClipDescriptionList::POSITION before) {
    Photos().MoveRange(first, last, before);
    return Photos();
}

void COvHorizelDoc::RemovePhotoAt(void* /*customer*/, CClipDescriptionList::POSITION position) {
    Photos().RemoveAt(position);
}

void COvHorizelDoc::RemovePhoto(void* customer, CClipDescription* photo) {
    RemovePhotoAt(customer, Photos().Find(photo));
}

void COvHorizelDoc::ClearPhotos() {
    if (m_currentTask != Task::AddImages)
        return;
    Photos().DeleteAll();
    UpdateAllViews(nullptr, DocHint::kPhotosAppended);
}

bool COvHorizelDoc::ListsTouchProject(const std::vector<std::string>* added,
                                      const std::vector<std::string>* removed) const {
    if (!added && !removed)
        return !Photos().IsEmpty();
    if (removed)
        for (const std::string& path : *removed)
            if (Photos().FindByPath(path))
                return true;
    if (added)
        for (const std::string& path : *added)
            if (!Photos().FindByPath(path))
                return true;
    return false;
}

bool COvHorizelDoc::ConfirmPhotoListChange(const std::vector<std::string>* added,
                                           const std::vector<std::string>* removed, bool force) {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    const bool affectsResult =
        m_staleResult == 0 && (ListsTouchProject(added, removed) || force) && engine &&
        (IsValidElement(engine->GetFullResult()) || IsValidElement(engine->GetResult(true))) &&
        !m_elements.IsEmpty();
    if (!affectsResult)
        return true;
    const int answer = AskAboutToChange();
    // Escape backs out of the change like No: the user did not agree to lose the result.
    if (answer != DocResult::kYes)
        return false;
    m_staleResult = 1;
    return true;
}

int COvHorizelDoc::AskAboutToChange() {
    // A full-size render nobody saved is not dropped unasked, whatever the
    // general question's check box says.
    if (IsModified() && HasRenderedResult())
        return ConfirmReplacingUnsavedResult(kIdsListChangeDropsResult) ? DocResult::kYes : DocResult::kNo;
    if (AppProfile::GetProfileInt("GENERAL", "DNTSHOW_ABOUTPHOTOLIST", 0) != 0)
        return DocResult::kYes;
    if (!m_host)
        return DocResult::kYes;
    return m_host->AskAboutToChange(Res::LoadStr(219));
}

void COvHorizelDoc::OnPhotoListEdited() {
    if (m_currentTask != Task::Stitch)
        return;
    ResetEngines();
    SyncPhotoElements();
    RefreshStitchPage();
}

PanoramaLib::IPanoElement* COvHorizelDoc::FindElementByPath(const std::string& path,
                                                            const ElementVector& elements, int* index) {
    return CPhotoElements::FindByPath(path, elements, index);
}

void COvHorizelDoc::SyncPhotoElements() {
    Jobs().Queue([this] { LoadElements({}); });
}

void COvHorizelDoc::LoadElements(std::function<void()> then) {
    if (Jobs().IsRunning()) {
        Jobs().Queue([this, then = std::move(then)] { LoadElements(then); });
        return;
    }
    BeginWaitCursor();

    std::vector<std::string> paths;
    Photos().CollectPaths(paths);
    // What the load works on; the document's lists are left alone meanwhile.
    const std::shared_ptr<CPhotoElements::Load> load = m_elements.PlanLoad(std::move(paths));

    auto work = [this, load] {
        CPhotoElements::Read(
            *load, m_progress,
            [this](const std::string& path, std::string* refusal, SamePictures::Fingerprint* print) {
                return LoadElement(path, refusal, print);
            },
            [this](PanoramaLib::IPanoElement* element) {
                return m_planar ? m_planar->PrepareElement(element) : nullptr;
            });
    };
    auto done = [this, load, then = std::move(then)] {
        for (const std::string& path : m_elements.TakeIn(*load))
            if (CClipDescription* photo = Photos().FindByPath(path))
                Photos().Remove(photo);
        EndWaitCursor();
        RefreshStitchPage();
        UpdateAllViews(nullptr, DocHint::kElementsRebuilt);
        ShowRefusedFiles(load->refused);
        if (then)
            then();
    };
    if (load->toLoad.empty()) {
        work();
        done();
        return;
    }
    Jobs().Run(JobKind::Load, std::move(work), std::move(done));
    // The page shows it cannot stitch while the photos load.
    if (Jobs().IsRunning())
        RefreshStitchPage();
}

void COvHorizelDoc::NoteRefusedFiles(const std::vector<std::pair<std::string, std::string>>& refused) {
    // Named by file name, as a load names those it refuses in the same box.
    for (const auto& [path, reason] : refused)
        m_refusedUntold.emplace_back(ProjectFiles::FileNameOf(path), reason);
}

void COvHorizelDoc::TellRefusedFiles() {
    // After a load under way, which tells them with its own.
    Jobs().Queue([this] { ShowRefusedFiles({}); });
}

void COvHorizelDoc::ShowRefusedFiles(const std::vector<std::pair<std::string, std::string>>& loadRefused) {
    std::vector<std::pair<std::string, std::string>> refused = std::exchange(m_refusedUntold, {});
    refused.insert(refused.end(), loadRefused.begin(), loadRefused.end());
    if (refused.empty() || !m_host)
        return;
    if (refused.size() == 1) {
        m_host->MessageBox(DocText::Load(200, {refused[0].first, refused[0].second}));
        return;
    }
    m_host->MessageBox(
        DocText::Load(kIdsFilesRefused, {std::to_string(refused.size()), RefusedFilesList(refused)}));
}

PanoramaLib::IPanoElement* COvHorizelDoc::LoadPhotoElement(const std::string& path, bool reportErrors) {
    std::string refusal;
    PanoramaLib::IPanoElement* element = LoadElement(path, &refusal, nullptr);
    if (!element && reportErrors && !refusal.empty())
        ShowFileError(path, refusal);
    return element;
}

PanoramaLib::IPanoElement* COvHorizelDoc::LoadElement(const std::string& path, std::string* refusal,
                                                      SamePictures::Fingerprint* print) {
    WaitCursorScope cursor(*this);
    return m_elements.LoadOne(path, refusal, print);
}

void COvHorizelDoc::ShowFileError(const std::string& path, const std::string& text) {
    if (m_host)
        m_host->MessageBox(DocText::Load(200, {ProjectFiles::FileNameOf(path), text}));
}

// ---- stitching ----

void COvHorizelDoc::StartStitching() {
    if (!ConfirmReplacingUnsavedResult(kIdsReplaceUnsavedResult))
        return;
    Jobs().Queue([this] {
        BeginBuild(TiledChosen(), [this](bool) {
            if (m_currentTask == Task::Export) {
                ShowCropFrame(m_cropType > 0, true);
                RefreshExportPage();
            }
        });
    });
}

bool COvHorizelDoc::StitchWithMode(bool planar) {
    if (!ConfirmReplacingUnsavedResult(kIdsReplaceUnsavedResult))
        return false;
    Jobs().Queue([this, planar] { BeginBuild(!planar, {}); });
    return true;
}

void COvHorizelDoc::BeginBuild(bool tiled, std::function<void(bool)> then) {
    UpdateAllViews(nullptr, DocHint::kStitchBegins);
    m_stitching = true;
    const BuildVariant variant = tiled               ? BuildVariant::Tiled
                                 : m_manualMode != 0 ? BuildVariant::Manual
                                                     : BuildVariant::Automatic;
    RunVariant(variant, [this, then = std::move(then)](bool built) {
        m_stitching = false;
        UpdateAllViews(nullptr, DocHint::kStitchEnded);
        m_optionsChanged = false;
        if (then)
            then(built);
    });
}

bool COvHorizelDoc::StitchNormal() {
    return QueueVariant(BuildVariant::Automatic);
}

bool COvHorizelDoc::StitchManual() {
    return QueueVariant(BuildVariant::Manual);
}

bool COvHorizelDoc::StitchTiled() {
    return QueueVariant(BuildVariant::Tiled);
}

bool COvHorizelDoc::QueueVariant(BuildVariant variant) {
    Jobs().Queue([this, variant] { RunVariant(variant, [](bool) {}); });
    return true;
}

void COvHorizelDoc::RunVariant(BuildVariant variant, std::function<void(bool)> done) {
    // The photos the build before left out are no longer told of.
    std::vector<std::string> marked;
    for (const auto& photo : Photos())
        if (photo->IsMarked())
            marked.push_back(photo->GetPath());
    if (!marked.empty())
        MarkFiles(marked, false);
    // A load the user cancelled goes on first; cancelled again, no build.
    if (m_elements.IsIncomplete()) {
        LoadElements([this, variant, done] {
            if (m_elements.IsIncomplete())
                done(false);
            else
                RunLoadedVariant(variant, done);
        });
        return;
    }
    RunLoadedVariant(variant, std::move(done));
}

void COvHorizelDoc::RunLoadedVariant(BuildVariant variant, std::function<void(bool)> done) {
    const bool tiled = variant == BuildVariant::Tiled;
    // Photos of another size are taken out: the build goes on with the rest.
    if (!CheckPhotoSizes([this, variant, done] { RunVariant(variant, done); }))
        return;
    if (Photos().GetCount() < 2)
        return done(false);
    PanoramaLib::IPanorama* engine = BuildEngine(tiled);
    if (!engine)
        return done(false);
    // The shown tiled engine's render thread reads the photos the build
    // reloads and unloads.
    if (m_tiled)
        m_tiled->StopRendering();
    // Built in place, the shown result goes now.
    if (engine == (tiled ? static_cast<PanoramaLib::IPanorama*>(m_tiled)
                         : static_cast<PanoramaLib::IPanorama*>(m_planar)))
        ShowBuiltEngine(tiled);
    HVPanoramaOptions options;
    if (const auto& next = Workflow().BuildOptions(tiled ? StitchMode::Tiled : StitchMode::Planar))
        options = *next;
    else
        engine->GetOptions(&options);
    options.autoCrop = 0;  // a build never crops
    engine->SetOptions(&options);
    // As the engine took them, for the result this build makes: an engine
    // may hold some of them for its whole model, so a later build's options
    // would show through the shown engine's.
    HVPanoramaOptions taken = options;
    engine->GetOptions(&taken);

    struct Outcome {
        bool built = false;
        bool failed = false;
        std::string failure;
    };
    auto outcome = std::make_shared<Outcome>();
    // Taken now: the user-interface thread may change them while the work runs.
    const bool manualPreference = m_manualMatchingPreference != 0;
    const int elevation = tiled ? m_elevation : 0, azimuth = tiled ? m_azimuth : 0, tilt = tiled ? m_tilt : 0;
    auto work = [this, variant, engine, outcome, manualPreference, elevation, azimuth, tilt] {
        try {
            if (variant == BuildVariant::Manual)
                outcome->built = static_cast<PanoramaLib::IHVPanorama*>(engine)->BuildWithTransforms(
                    m_elements.Elements(), &m_elements.Prepared(), manualPreference);
            else
                outcome->built =
                    engine->Build(m_elements.Elements(), &m_elements.Prepared(), elevation, azimuth, tilt);
        } catch (const std::exception& e) {
            // The engines report their own failures; this is what they could not catch.
            outcome->failed = true;
            outcome->failure = e.what();
        } catch (...) {
            outcome->failed = true;
        }
    };
    auto finish = [this, variant, engine, tiled, outcome, taken, done = std::move(done)] {
        if (outcome->failed) {
            if (m_progress)
                m_progress->End();
            if (m_host)
                m_host->MessageBox(DocText::Load(kIdsBuildFailed, {outcome->failure}));
        }
        const BuildReport* report = engine->GetBuildReport();
        m_lastRunStatus = report ? BuildStatusFromReport(report->status) : BuildStatus::Failed;
        // Only a build that made a result replaces the one shown; a cancel or
        // a failure leaves it, its crop and its export as they were.
        const bool made =
            IsValidElement(engine->GetResult(true)) &&
            (m_lastRunStatus == BuildStatus::Built || m_lastRunStatus == BuildStatus::RingOpen ||
             m_lastRunStatus == BuildStatus::RingNotCut);
        if (!made && m_lastRunStatus != BuildStatus::NoPanorama)
            m_lastRunStatus = BuildStatus::Failed;
        if (made && engine != ActiveEngine())
            ShowBuiltEngine(tiled);
        if (made)
            m_shownOptions[tiled ? 1 : 0] = taken;
        if (made || engine == ActiveEngine()) {
            engine->GetCropRect(&m_cropRect, 0);
            if (m_cropView)
                m_cropView->SetCropRect(&m_cropRect);
        }
        if (variant == BuildVariant::Manual) {
            RefreshStitchPage();
            Workflow().NotifyResultChanged();
            m_optionsChanged = false;
            return done(outcome->built);
        }
        Workflow().NotifyResultChanged();
        ReactToReport(engine, tiled);
        RefreshStitchPage();
        done(outcome->built);
    };
    Jobs().Run(JobKind::Build, std::move(work), std::move(finish));
}

const BuildReport* COvHorizelDoc::LastBuildReport() const {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    return engine ? engine->GetBuildReport() : nullptr;
}

std::array<PanoramaLib::IPanorama*, 4> COvHorizelDoc::AllEngines() const {
    return {m_planar, m_tiled, m_buildPlanar, m_buildTiled};
}

PanoramaLib::IPanorama* COvHorizelDoc::BuildEngine(bool tiled) const {
    if (tiled)
        return m_buildTiled ? static_cast<PanoramaLib::IPanorama*>(m_buildTiled) : m_tiled;
    return m_buildPlanar ? static_cast<PanoramaLib::IPanorama*>(m_buildPlanar) : m_planar;
}

void COvHorizelDoc::ShowBuiltEngine(bool tiled) {
    // The engine that showed the result before keeps only its analyses, for
    // the next build; its pictures, warped photos and matches go.
    PanoramaLib::IPanorama* previous = nullptr;
    if (tiled && m_buildTiled) {
        std::swap(m_tiled, m_buildTiled);
        previous = m_buildTiled;
    } else if (!tiled && m_buildPlanar) {
        std::swap(m_planar, m_buildPlanar);
        previous = m_buildPlanar;
    }
    if (previous) {
        previous->FreeResults();
        previous->Reset(false, false);
    }
    m_activeTiled = tiled;
    PanoramaLib::IPanorama* other = tiled ? static_cast<PanoramaLib::IPanorama*>(m_planar)
                                          : static_cast<PanoramaLib::IPanorama*>(m_tiled);
    if (other)
        other->Reset(true, true);
}

bool COvHorizelDoc::ShownEngineBusy() const {
    if (!Jobs().IsRunning())
        return false;
    if (Jobs().RunningKind() == JobKind::Render)
        return true;
    return Jobs().RunningKind() == JobKind::Build && BuildEngine(m_activeTiled) == ActiveEngine();
}

void COvHorizelDoc::ReactToReport(PanoramaLib::IPanorama* engine, bool tiled) {
    const BuildReport* report = engine ? engine->GetBuildReport() : nullptr;
    if (!report)
        return;
    switch (BuildStatusFromReport(report->status)) {
        case BuildStatus::NoPanorama:
            // Pairs that matched but found no poses are told as such: the
            // text of no overlap would send the user after the wrong cause.
            if (m_host)
                m_host->MessageBox(Res::LoadStr(report->notAligned ? kIdsNotAligned : 232));
            if (!tiled)
                SetMatchingMode(1);
            break;
        case BuildStatus::Built: {
            ShowSamePictures();
            if (report->unmatched.empty())
                break;
            const std::vector<std::string> names = m_elements.PathsAt(report->unmatched);
            if (tiled) {
                // Nothing to choose: the partial panorama is the result.
                if (!m_host)
                    break;
                // The photos left out stay marked after the message, until the next build.
                MarkFiles(names, true);
                m_host->Inform(
                    DocText::Load(names.size() == 1 ? kIdsTiledUnmatchedOne : kIdsTiledUnmatched,
                                  {std::to_string(names.size()), std::to_string(report->photoCount)}));
                break;
            }
            if (!m_ui) {
                SetMatchingMode(1);
                break;
            }
            MarkFiles(names, true);
            const bool accept = m_ui->AskAcceptPanorama(static_cast<int>(names.size()), report->photoCount);
            // Ignored, the photos left out stay marked until the next build;
            // manual matching marks the pairs it asks about itself.
            if (!accept) {
                MarkFiles(names, false);
                SetMatchingMode(1);
            }
            break;
        }
        case BuildStatus::RingOpen:
            if (tiled)
                break;
            if (!m_ui || !m_ui->WarnCyclorama())
                SetMatchingMode(1);
            break;
        default:
            break;
    }
}

void COvHorizelDoc::ShowSamePictures() {
    if (!m_host)
        return;
    const auto groups = m_elements.SamePictureGroups();
    if (groups.empty())
        return;
    std::string lines;
    for (const auto& group : groups) {
        lines += "\n";
        for (std::size_t k = 0; k < group.size(); ++k)
            lines += (k ? ", " : "") + ProjectFiles::FileNameOf(ElementPath(m_elements.Elements()[group[k]]));
    }
    m_host->Inform(DocText::Load(kIdsSamePictures, {lines}));
}

void COvHorizelDoc::MarkFiles(const std::vector<std::string>& names, bool mark) {
    if (!m_ui)
        return;
    std::list<std::wstring> wide;
    for (const std::string& name : names)
        wide.push_back(Platform::WideFromUtf8(name));
    m_ui->MarkFiles(wide, mark);
}

bool COvHorizelDoc::CheckPhotoSizes(std::function<void()> then) {
    const std::vector<std::string> mismatches = m_elements.SizeMismatches();
    if (mismatches.empty())
        return true;
    MarkFiles(mismatches, true);
    if (m_host) {
        std::string names;
        for (const std::string& path : mismatches) {
            names += "\n" + ProjectFiles::FileNameOf(path);
            int index = -1;
            if (const PanoramaLib::IPanoElement* element =
                    FindElementByPath(path, m_elements.Elements(), &index))
                names += " (" + std::to_string(element->GetWidth()) + " x " +
                         std::to_string(element->GetHeight()) + ")";
        }
        m_host->MessageBox(DocText::Load(kIdsSizeMismatches, {names}));
    }
    for (const std::string& path : mismatches)
        if (CClipDescription* photo = Photos().FindByPath(path))
            Photos().Remove(photo);
    UpdateAllViews(nullptr, DocHint::kElementsRebuilt);
    LoadElements([this, then = std::move(then)] {
        RefreshStitchPage();
        if (then)
            then();
    });
    return false;
}

bool COvHorizelDoc::MatchManually(PanoramaLib::IPanoElement* first, PanoramaLib::IPanoElement* second,
                                  PanoramaLib::IManualMatcher* matcher) {
    if (!first || !second)
        return true;
    const std::vector<std::string> names = {ElementPath(first), ElementPath(second)};
    MarkFiles(names, true);
    if (m_progress)
        m_progress->Show(true);
    const int result = m_host ? m_host->RunMatchingDialog(first, second, matcher) : DocResult::kCancel;
    if (m_progress)
        m_progress->Show(false);
    MarkFiles(names, false);
    return result != DocResult::kOk;
}

void COvHorizelDoc::ResetEngines() {
    if (m_staleResult == 0)
        return;
    WaitCursorScope cursor(*this);
    m_staleResult = 0;
    // The view turned on the photos before: the changed photos start straight on.
    m_elevation = m_azimuth = m_tilt = 0;
    if (m_planar)
        m_planar->FreeResults();
    if (m_tiled)
        m_tiled->FreeResults();
    SetModifiedFlag(false);
    if (m_currentTask == Task::Stitch)
        RefreshStitchPage();
    else if (m_currentTask == Task::Export)
        RefreshExportPage();
    Workflow().NotifyResultChanged();
}

void COvHorizelDoc::ShowCropFrame(bool on, bool redraw) {
    if (!m_cropView)
        return;
    if (!on) {
        m_cropView->EndCrop(&m_cropRect, redraw);
        return;
    }
    // A render's crop stays to be changed on the picture it shows.
    if (!CanRenderFullResult() && !HasRenderedResult())
        return;
    if (m_activeTiled && m_tiled && IsValidElement(m_tiled->GetResult(false)) && m_optionsChanged)
        m_tiled->GetCropRect(&m_cropRect, 1);
    m_cropView->BeginCrop(&m_cropRect, redraw);
}

CropAspect COvHorizelDoc::GetCropAspect() {
    const NetPrint::CAspectData& choice = GetCropChoice();
    return CropAspect{choice.w, choice.h, choice.kind};
}

// ---- IStitchingOptions ----

void COvHorizelDoc::GetOptions(HVPanoramaOptions* options) {
    if (!options)
        return;
    if (const auto& next = Workflow().BuildOptions(Workflow().GetStitchMode()))
        *options = *next;
    else if (PanoramaLib::IPanorama* engine = ChosenEngine())
        engine->GetOptions(options);
}

void COvHorizelDoc::SetOptions(const HVPanoramaOptions* options) {
    if (options)
        Workflow().SetBuildOptions(Workflow().GetStitchMode(), *options);
}

bool COvHorizelDoc::HasTiledResult() {
    // A full-size render stands in for the preview it let go.
    return !m_stitching && !Jobs().IsRunning() && TiledChosen() && m_tiled &&
           (IsValidElement(m_tiled->GetResult(false)) ||
            (m_activeTiled && IsValidElement(m_tiled->GetFullResult())));
}

bool COvHorizelDoc::IsRestitchNeeded(const HVPanoramaOptions* options) {
    if (m_stitching || Jobs().IsRunning())
        return false;
    const bool can = Photos().GetCount() >= 2 && m_staleResult == 0;
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!engine || m_activeTiled != TiledChosen())
        return can;
    // Built, the engine may have let its preview go for the full-size render.
    if (!engine->IsBuilt())
        return can;
    if (!can)
        return false;
    const HVPanoramaOptions current = ShownBuildOptions();
    const BuildReport* report = engine->GetBuildReport();
    if (m_manualMode != 0 || (report && report->withTransforms))
        return true;
    if (!options)
        return false;
    return OptionsNeedRebuild(*options, current);
}

bool COvHorizelDoc::BuildDiffersFrom(StitchMode mode, const HVPanoramaOptions& options) {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!engine || ShownEngineBusy() || !engine->IsBuilt())
        return false;
    if ((mode == StitchMode::Tiled) != m_activeTiled)
        return true;
    return OptionsNeedRebuild(options, ShownBuildOptions());
}

HVPanoramaOptions COvHorizelDoc::ShownBuildOptions() const {
    if (const auto& built = m_shownOptions[m_activeTiled ? 1 : 0])
        return *built;
    HVPanoramaOptions options;
    if (PanoramaLib::IPanorama* engine = ActiveEngine())
        engine->GetOptions(&options);
    return options;
}

bool COvHorizelDoc::ConfirmReplacingUnsavedResult(unsigned question) {
    // Out of date or not, the render is the user's work.
    if (!IsModified() || !HasRenderedResult() || !m_saveHost)
        return true;
    return m_saveHost->AskYesNo(Res::LoadStr(question));
}

bool COvHorizelDoc::HasRenderedResult() const {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    return engine && !Jobs().IsRunning() && m_staleResult == 0 && IsValidElement(engine->GetFullResult());
}

OrvexBase::Rect COvHorizelDoc::RenderedRect() const {
    PanoramaLib::IPanoElement* full = ActiveEngine() ? ActiveEngine()->GetFullResult() : nullptr;
    return IsValidElement(full) ? OrvexBase::Rect(0, 0, full->GetWidth(), full->GetHeight())
                                : OrvexBase::Rect();
}

bool COvHorizelDoc::RenderOutOfDate() const {
    // A full-size result this document did not render has no crop to compare.
    if (m_renderedCropType < 0 || !HasRenderedResult())
        return false;
    if ((m_cropType > 0) != (m_renderedCropType > 0))
        return true;
    if (m_cropType <= 0)
        return false;
    OrvexBase::Rect frame = m_cropRect;
    if (m_cropView)
        m_cropView->GetCropRect(&frame);
    return !(frame == m_renderedFrame);
}

OrvexBase::Rect COvHorizelDoc::ShownAutomaticCrop() const {
    OrvexBase::Rect rect = m_cropRect;
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!engine)
        return rect;
    if (m_renderedCropType < 0 || !HasRenderedResult()) {
        engine->GetCropRect(&rect, m_activeTiled ? 1 : 0);
        return rect;
    }
    // A render already cut to a crop is that crop; an uncut one starts from
    // the engine's crop of it (in its pixels: the engine measured it there).
    const OrvexBase::Rect whole = RenderedRect();
    if (m_renderedCropType > 0)
        return whole;
    engine->GetCropRect(&rect, 0);
    const OrvexBase::Rect inside = rect.Intersect(whole);
    return inside.IsEmpty() ? whole : inside;
}

void COvHorizelDoc::ShowRenderedCrop() {
    if (m_cropView) {
        OrvexBase::Rect hidden;
        m_cropView->EndCrop(&hidden, false);
    }
    m_cropRect = ShownAutomaticCrop();
    m_renderedFrame = m_cropRect;
    if (m_cropView && m_cropType > 0) {
        m_cropView->SetCropRect(&m_cropRect);
        // The frame as the view fitted it to the product's ratio is the one
        // a later change is told from.
        m_cropView->GetCropRect(&m_renderedFrame);
        m_cropRect = m_renderedFrame;
    }
    if (m_cropType > 0 && m_currentTask == Task::Export)
        ShowCropFrame(true, true);
    RefreshExportPage();
}

void COvHorizelDoc::OnCropFrameEdited() {
    if (m_renderedCropType >= 0 && HasRenderedResult())
        RefreshExportPage();
}

void COvHorizelDoc::OnProjectFileRenamed(const std::string& oldPath, const std::string& newPath) {
    CClipDescription* photo = Photos().FindByPath(oldPath);
    if (!photo || Photos().FindByPath(newPath))
        return;
    photo->SetPath(newPath);
    UpdateAllViews(nullptr, DocHint::kPhotosAppended);
    // The elements are read by a run under way: they follow at its end.
    Jobs().Queue([this, oldPath, newPath] {
        const std::wstring from = Platform::WideFromUtf8(oldPath), to = Platform::WideFromUtf8(newPath);
        for (const ElementVector* list : {&m_elements.Elements(), &m_elements.Prepared()})
            for (PanoramaLib::IPanoElement* element : *list)
                if (element && element->GetFileName() == from)
                    element->SetFileName(to);
    });
}

std::string COvHorizelDoc::UnreadablePhoto() const {
    std::vector<std::string> paths;
    Photos().CollectPaths(paths);
    for (const std::string& path : paths) {
        const QFileInfo file(QFile::decodeName(path.c_str()));
        if (!file.isFile() || !file.isReadable())
            return path;
    }
    return {};
}

void COvHorizelDoc::SetMatchingMode(int mode) {
    if (mode == m_manualMode)
        return;
    m_manualMode = mode;
    if (mode == 0 && m_currentTask != Task::AddImages)
        UpdateAllViews(nullptr, DocHint::kMatchingAutomatic);
    RefreshStitchPage();
}

bool COvHorizelDoc::CanStitch() {
    return Photos().GetCount() >= 2 && m_staleResult == 0 && !Jobs().IsRunning();
}

bool COvHorizelDoc::RequestTiledRender(int surfaceKind, int elevation, int azimuth, int tilt,
                                       bool onRenderThread, int keepCropRect) {
    const bool dropsRender = m_tiled && m_activeTiled && HasRenderedResult();
    if (dropsRender && !ConfirmReplacingUnsavedResult(kIdsNewViewDropsResult))
        return false;
    // The render shows the old view: the new view's preview takes its place,
    // so it goes only once that preview is on its way.
    const auto takeView = [&](bool dropRender) {
        m_surfaceKind = surfaceKind;
        m_elevation = elevation;
        m_azimuth = azimuth;
        m_tilt = tilt;
        if (!dropRender)
            return;
        m_tiled->GetFullResult()->Destroy();
        m_renderedCropType = -1;
        SetModifiedFlag(false);
        Workflow().NotifyResultChanged();
        RefreshExportPage();
    };
    if (!m_tiled || m_stitching || Jobs().IsRunning()) {
        takeView(dropsRender);
        return true;
    }
    if (!m_tiled->RequestRender(surfaceKind, elevation, azimuth, tilt, onRenderThread, keepCropRect != 0)) {
        // Refused with a render shown: the render and its view stay, and the
        // page shows that view again. Without one the view waits for the build.
        if (dropsRender)
            return false;
        takeView(false);
        return true;
    }
    takeView(dropsRender);
    m_tiled->GetCropRect(&m_cropRect, 0);
    if (m_cropView)
        m_cropView->SetCropRect(&m_cropRect);
    Workflow().NotifyResultChanged();
    RefreshStitchPage();
    return true;
}

void COvHorizelDoc::ResetTiledCropRect() {
    // A full-size render keeps the crop made on it.
    if (m_tiled && !HasRenderedResult())
        m_tiled->ResetCropRect();
}

void COvHorizelDoc::GetTiledRenderParams(int* surfaceKind, int* elevation, int* azimuth, int* tilt) {
    if (surfaceKind)
        *surfaceKind = m_surfaceKind;
    if (elevation)
        *elevation = m_elevation;
    if (azimuth)
        *azimuth = m_azimuth;
    if (tilt)
        *tilt = m_tilt;
}

// ---- IExportDialog ----

void COvHorizelDoc::ApplyExportChoice(int cropTypeIndex) {
    // A crop asked for during a run changes the next result, not this one.
    if (Jobs().IsRunning()) {
        Jobs().Queue([this, cropTypeIndex] { ApplyExportChoice(cropTypeIndex); });
        return;
    }
    m_cropType = cropTypeIndex;
    for (PanoramaLib::IPanorama* engine :
         {static_cast<PanoramaLib::IPanorama*>(m_planar), static_cast<PanoramaLib::IPanorama*>(m_tiled)}) {
        if (!engine)
            continue;
        HVPanoramaOptions options;
        engine->GetOptions(&options);
        options.autoCrop = cropTypeIndex > 0 ? 1 : 0;
        engine->SetOptions(&options);
    }
    if (cropTypeIndex > 0) {
        if (m_currentTask == Task::Export)
            ShowCropFrame(true, true);
    } else if (m_cropView) {
        m_cropView->EndCrop(&m_cropRect, true);
    }
    // Another crop on a render makes it out of date (or current again).
    if (m_renderedCropType >= 0 && HasRenderedResult())
        RefreshExportPage();
}

bool COvHorizelDoc::CanRenderFullResult() {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    if (!engine || Jobs().IsRunning() || !engine->IsBuilt() || m_staleResult != 0)
        return false;
    PanoramaLib::IPanoElement* full = engine->GetFullResult();
    return full && (!full->IsValid() || RenderOutOfDate());
}

bool COvHorizelDoc::IsFullResultCurrent() {
    PanoramaLib::IPanorama* engine = ActiveEngine();
    return engine && !Jobs().IsRunning() && m_staleResult == 0 && IsValidElement(engine->GetFullResult()) &&
           !RenderOutOfDate();
}

void COvHorizelDoc::NotifyExportListener(bool keepAspect) {
    if (m_cropView)
        m_cropView->SetKeepAspect(keepAspect);
}

void COvHorizelDoc::OnPatching() {
    if (!m_cropView)
        return;
    if (Jobs().IsRunning()) {
        Jobs().Queue([this] { OnPatching(); });
        return;
    }
    OrvexBase::Rect patch;
    m_cropView->GetPatchRect(&patch);
    if (m_activeTiled || !m_planar)
        return;
    m_planar->SetCropRect(patch);
    Workflow().NotifyResultChanged();
}

// ---- INetPrint ----

void COvHorizelDoc::SelectPrintProduct(const NetPrint::CAspectData& product) {
    if (Jobs().IsRunning()) {
        Jobs().Queue([this, product] { SelectPrintProduct(product); });
        return;
    }
    // The export page hands the chosen product over at every refresh: on a
    // render, the frame the user set on it stays until another is chosen.
    const bool same = product.kind == m_printProduct.kind && product.w == m_printProduct.w &&
                      product.h == m_printProduct.h && product.oms_id == m_printProduct.oms_id &&
                      product.name == m_printProduct.name;
    if (same && m_renderedCropType >= 0 && HasRenderedResult())
        return;
    m_printProduct = product;
    m_cropRect = ShownAutomaticCrop();
    if (m_cropView) {
        m_cropView->SetCropRect(&m_cropRect);
        m_cropView->SetKeepAspect(product.kind == 2);
    }
    Workflow().NotifyResultChanged();
}

// ---- IWaitCursor ----

// The engines ask for the cursor from their worker thread too; the host's
// windows hear of it on their own thread, in order.
void COvHorizelDoc::OnUiThread(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        call();
    else
        QMetaObject::invokeMethod(&m_uiCalls, std::move(call), Qt::QueuedConnection);
}

void COvHorizelDoc::BeginWaitCursor() {
    OnUiThread([this] {
        if (m_host)
            m_host->BeginWaitCursor();
    });
}

void COvHorizelDoc::EndWaitCursor() {
    OnUiThread([this] {
        if (m_host)
            m_host->EndWaitCursor();
    });
}

void COvHorizelDoc::RestoreWaitCursor() {
    OnUiThread([this] {
        if (m_host)
            m_host->RestoreWaitCursor();
    });
}

void COvHorizelDoc::RefreshStitchPage() {
    if (m_update)
        m_update->RefreshStitchPage();
}

void COvHorizelDoc::RefreshExportPage() {
    if (m_update)
        m_update->RefreshExportPage();
}
