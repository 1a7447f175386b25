// The tiled engine: options, the build (analysis of every photo, match graph,
// global alignment, first preview render), and the small operations.

#include "TiledPanorama.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <semaphore>
#include <utility>

#include "AnalysisCopy.h"
#include "AnalysisStage.h"
#include "ArrangementCheck.h"
#include "DibManager.h"
#include "Features.h"
#include "LensModel.h"
#include "MatchGraphBuilder.h"
#include "ScopeExit.h"

using OrvexBase::Rect;
using PanoramaLib::IPanoElement;

PanoramaLib::ITiledPanorama* CreateTiledPanorama(PanoramaLib::IDibManager* manager) {
    return CreatePanoramaModel<Tiled_Panorama::CPanorama>(manager);
}

namespace Tiled_Panorama {

namespace {

CPanoElement* AsElement(IPanoElement* e) {
    return dynamic_cast<CPanoElement*>(e);
}

// Progress steps a photo gives the fit when the build aligns, beyond the
// analysis, matching and render steps: on a few hundred photos the fit runs
// for minutes, as long as a good part of the matching (4 steps a photo).
constexpr int kFitStepsPerPhoto = 4;

}  // namespace

CPanorama::CPanorama() {
    thread_.previewScale = 20.0;
}

CPanorama::~CPanorama() {
    // The render thread reads the photos and publishes results: stop it first.
    thread_.Stop();
    align_.poses.clear();
    Reset(true, true);
    photos_.clear();
}

void CPanorama::Init(PanoramaLib::IFreeThreading* threads, PanoramaLib::IWaitCursor* cursor,
                     PanoramaLib::IUserInterface* ui) {
    CPanoramaModel::Init(threads, cursor, ui);
    thread_.Start(threads, ui);
}

void CPanorama::Reset(bool dropKeypoints, bool dropGraph) {
    thread_.CancelResult();
    built_ = false;
    if (dropGraph)
        matchGraph_.Clear();
    if (dropKeypoints) {
        keypointSets_.clear();
    }
}

void CPanorama::FreeResults() {
    thread_.CancelResult();
    CPanoramaModel::FreeResults();
}

void CPanorama::TakeOptions(const HVPanoramaOptions& options) {
    cropToRect_ = options.autoCrop;
    lensCompensation_ = options.lensCompensation;
    optimiseAtEnd_ = options.optimiseAtEnd;
    g_nLensModel.store(options.lensModel);
    surfaceKind_ = options.surfaceKind;
}

void CPanorama::GiveOptions(HVPanoramaOptions& options) const {
    options.autoCrop = cropToRect_;
    options.lensCompensation = lensCompensation_;
    options.optimiseAtEnd = optimiseAtEnd_;
    options.lensModel = g_nLensModel.load();
    options.surfaceKind = surfaceKind_;
}

Rect* CPanorama::GetCropRect(Rect* out, int recompute) {
    if (recompute && previewResult_ && previewResult_->IsValid())
        previewResult_->ComputeCropRect(&cropRect_);
    if (out)
        *out = cropRect_;
    return out;
}

IPanoElement* CPanorama::PrepareElement(IPanoElement* photo) {
    return MakeAnalysisCopy(photo, targetSize_, sizeMode_ == 1);
}

void CPanorama::SetCropRect(const Rect& r) {
    cropRect_ = r;
    cropToRect_ = 1;
}

bool CPanorama::PhotoListChanged(const std::vector<IPanoElement*>& photos) const {
    if (photos.size() != photos_.size())
        return true;
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (!photos[i] || !photos_[i] || photos[i]->GetFileName() != photos_[i]->GetFileName())
            return true;
    return false;
}

bool CPanorama::Build(const std::vector<IPanoElement*>& photos, const std::vector<IPanoElement*>* proxies,
                      int elevation, int azimuth, int tilt) {
    return RunBuildSkeleton(ProgressIsOwn(), [&] {
        // The render thread reads the photos that this build reloads and
        // unloads: let it put its job away first.
        thread_.CancelAndWaitIdle();
        DestroyResults();
        if (ui_)
            ui_->ToggleView(false);

        matchesComplete_ = false;
        const bool changed = PhotoListChanged(photos);
        // The lens model is taken once, here: the alignment fits with it and
        // the renders of its poses use it, whatever SetOptions says meanwhile.
        const std::int32_t lensModel = g_nLensModel.load();
        // A failed build leaves stale poses or none: align again then too.
        const bool realign = changed || report_.status != 1 || lensCompensation_ != lastLensCompensation_ ||
                             optimiseAtEnd_ != lastOptimiseAtEnd_ || lensModel != lastLensModel_;
        lastLensCompensation_ = lensCompensation_;
        lastOptimiseAtEnd_ = optimiseAtEnd_;
        lastLensModel_ = lensModel;

        const int n = static_cast<int>(photos.size());
        report_.photoCount = n;
        report_.unmatched.clear();
        report_.notAligned = false;
        cancel_ = false;
        position_ = 0;
        fitProgress_.Start(realign ? kFitStepsPerPhoto * n : 0);
        total_ = 12 * n - 2 + fitProgress_.share;

        KeypointSetList oldSets;
        ElementList oldPhotos;
        oldSets.swap(keypointSets_);
        oldPhotos.swap(photos_);
        scales_.clear();
        proxies_.clear();
        ownCopies_.clear();
        auto dropOld = [&] {
            oldSets.clear();
            oldPhotos.clear();
        };
        ScopeExit dropOnExit(dropOld);
        Reset(true, changed);
        if (proxies)
            proxies_ = *proxies;

        AnalyzePhotos(photos, oldPhotos, oldSets);
        dropOld();
        // Without the caller's smaller copies the previews read the analysis
        // copies, as they read the caller's: a photo larger than the
        // analysis size is then decoded once per build, not again for the
        // build's preview and each later one.
        if (!proxies)
            for (const auto& copy : ownCopies_)
                proxies_.push_back(copy.Get());

        if (!MatchAndStitch(realign, lensModel, elevation, azimuth, tilt))
            throw panorama_error();
        report_.status = 1;
        ListUnplaced();
    });
}

void CPanorama::ListUnplaced() {
    // The alignment places the photos joined to the reference by matches; the
    // rest are left out of the result, and the document asks the user about them.
    const std::vector<std::int32_t>& placed = align_.placementOrder;
    report_.unmatched.clear();
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(photos_.size()); ++i)
        if (std::find(placed.begin(), placed.end(), i) == placed.end())
            report_.unmatched.push_back(i);
}

void CPanorama::AnalyzePhotos(const std::vector<IPanoElement*>& photos, const ElementList& oldPhotos,
                              KeypointSetList& oldSets) {
    std::vector<CPanoElement*> oldView;
    for (const auto& p : oldPhotos)
        oldView.push_back(p.Get());
    KeypointSetList cached(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (photos[i])
            cached[i] = CAnalysisStage::TakeCachedKeypoints(photos[i]->GetFileName(), oldView, oldSets);
    // A photo stays decoded after its analysis only for the renders of this
    // build: when the analysis does not finish, every photo goes (the
    // workers have stopped once Run has returned or thrown).
    bool analysed = false;
    ScopeExit unloadOnFailure([&] {
        if (analysed)
            return;
        for (IPanoElement* photo : photos)
            if (photo)
                photo->Unload();
    });
    CAnalysisStage::Run(
        photos, std::move(cached), targetSize_,
        [&](std::size_t i, bool detect, const std::atomic<bool>& abort, std::counting_semaphore<>& slots,
            PreparedAnalysis& out) { PrepareAnalysis(photos[i], detect, abort, slots, out); },
        [&](std::size_t i, PreparedAnalysis* ready, std::unique_ptr<CKeypointSet> set) {
            AnalyzePhoto(photos[i], std::move(set), ready);
        },
        *this);
    analysed = true;
}

void CPanorama::PrepareAnalysis(IPanoElement* photoIn, bool detect, const std::atomic<bool>& abort,
                                std::counting_semaphore<>& fullSizeSlots, PreparedAnalysis& out) {
    CPanoElement* photo = AsElement(photoIn);
    if (!photo)
        throw panorama_error();
    OrvexBase::RefPtr<CPanoElement> copy;
    {
        // Full-size pictures are the large part: only a few in memory at once.
        fullSizeSlots.acquire();
        ScopeExit release([&] { fullSizeSlots.release(); });
        if (abort.load())
            throw panorama_abort();
        copy = DecodeAndCopy(photo);
    }
    if (detect) {
        auto set = std::make_unique<CKeypointSet>();
        DetectFeatures(copy.Get(), set->keypoints, set->descriptors, 10.0, 0.02,
                       [&abort] { return abort.load(std::memory_order_relaxed); });
        set->BuildIndex(copy->GetSize());
        ToFullSizePixels(*set, photo->scale, photo->GetSize());
        out.set = std::move(set);
    }
    out.copy = std::move(copy);
}

OrvexBase::RefPtr<CPanoElement> CPanorama::DecodeAndCopy(CPanoElement* photo) {
    photo->Reload();
    OrvexBase::RefPtr<CPanoElement> copy = CAnalysisStage::MakeCopy(photo, *this);
    // A photo that fits the analysis size is its own copy: it stays decoded,
    // and the previews and the full-size render read these very pixels
    // instead of decoding the file again. A larger one goes: the previews
    // read its smaller copy and the full-size render decodes it again.
    if (copy.Get() != photo)
        photo->Unload();
    return copy;
}

void CPanorama::ToFullSizePixels(CKeypointSet& set, double scale, const OrvexBase::Size& fullSize) {
    // Every length the matcher reads moves together: the positions, the
    // detector's scales (the Hough vote's second point and the fit weights)
    // and the picture's size (the vote's shift cells). A part left in
    // analysis pixels makes the vote's shifts grow with the photo's size
    // while its cells do not, and neighbours fall off the grid.
    for (Keypoint* k : set.keypoints) {
        k->x *= scale;
        k->y *= scale;
        k->scale *= scale;
    }
    std::fill(set.imageSizes.begin(), set.imageSizes.end(), fullSize);
}

void CPanorama::AnalyzePhoto(IPanoElement* photoIn, std::unique_ptr<CKeypointSet> cached,
                             PreparedAnalysis* ready) {
    const bool wasCached = cached != nullptr;
    std::unique_ptr<CKeypointSet> set(std::move(cached));
    CPanoElement* photo = AsElement(photoIn);
    if (!photo)
        throw panorama_error();
    built_ = false;
    CAnalysisStage::ThrowIfFailed(ready);
    set = CAnalysisStage::TakeSet(std::move(set), ready);
    OrvexBase::RefPtr<CPanoElement> copy = ready ? std::move(ready->copy) : DecodeAndCopy(photo);

    const std::wstring name = photo->GetFileName();
    if (ui_)
        ui_->AddFile(name, true);
    ScopeExit unmark([&] {
        if (ui_)
            ui_->AddFile(name, false);
    });
    if (progress_)
        progress_->SetStage(PanoramaLib::StageAnalyzingImage, photo->GetFileTitle());
    if (ReportProgress(1))
        throw panorama_abort();

    // The photo and its keypoint set join their lists together, so that the
    // two stay parallel whatever happens next.
    photo->AddRef();
    photos_.emplace_back(photo);
    scales_.push_back(photo->scale);
    CKeypointSet* raw = set.get();
    keypointSets_.push_back(std::move(set));
    // A copy apart from the photo stays for the previews.
    CPanoElement* analysed = copy.Get();
    ownCopies_.push_back(analysed != photo ? std::move(copy) : OrvexBase::RefPtr<CPanoElement>());
    photo->x = photo->y = 0;
    if (ReportProgress(1))
        throw panorama_abort();

    if (wasCached || ready) {
        CAnalysisStage::ReportDetectionSteps(wasCached, *this);
    } else {
        DetectFeatures(analysed, raw->keypoints, raw->descriptors, 10.0, 0.02, [this] { return Advance(1); });
        raw->BuildIndex(analysed->GetSize());
        if (cancel_)
            raw->Clear();
        else
            ToFullSizePixels(*raw, photo->scale, photo->GetSize());
    }
    copy.Reset();
    if (ui_)
        ui_->RepaintNow();
}

bool CPanorama::BuildMatchGraph(match_graph::CGraph* graph) {
    if (!graph)
        return false;
    // Affine fits in full-size photo pixels, within six analysis pixels;
    // the alignment weighs its residuals by the scores the edges keep.
    const std::size_t n = std::min(photos_.size(), keypointSets_.size());
    MatchSettings settings;
    settings.ratio = distanceRatio_;
    settings.fit = MatchSettings::FitModel::Affine;
    settings.keepScoresAndOutliers = true;
    settings.requireKeypoints = true;
    std::vector<const CKeypointSet*> sets = CAnalysisStage::View(keypointSets_, n);
    std::vector<OrvexBase::Size> sizes;
    for (std::size_t k = 0; k < n; ++k) {
        sizes.push_back(photos_[k] ? photos_[k]->GetSize() : OrvexBase::Size());
        settings.tolerance.push_back(6.0 * (k < scales_.size() ? scales_[k] : 1.0));
    }
    return CMatchGraphBuilder(std::move(settings), std::move(sets), std::move(sizes)).BuildAll(graph, *this);
}

std::int32_t CPanorama::FindReferenceImage() const {
    if (matchGraph_.Edges().empty())
        return -1;
    std::int64_t best = 0;
    std::int32_t reference = -1;
    for (const match_graph::CNode* node : matchGraph_.Nodes()) {
        std::int64_t sum = 0;
        for (const match_graph::CEdge* e : node->edges)
            sum += e->inlierCount;
        if (sum > best) {
            best = sum;
            reference = node->imageIndex;
        }
    }
    return reference;
}

std::vector<char> CPanorama::ContestedPhotos() const {
    const std::size_t n = std::min(photos_.size(), keypointSets_.size());
    std::vector<char> out(photos_.size(), 0);
    if (reference_ < 0 || static_cast<std::size_t>(reference_) >= n)
        return out;
    // The pairs checked as a planar arrangement of scale and shift only,
    // as the planar model's default places them: pair by pair a sweep's
    // photos lie near enough to one plane for the check to tell which
    // pairs agree.
    arrangement_check::Input input;
    input.matches = &matchGraph_;
    input.keypoints = CAnalysisStage::View(keypointSets_, n);
    for (std::size_t k = 0; k < n; ++k)
        input.sizes.push_back(photos_[k] ? photos_[k]->GetSize() : OrvexBase::Size());
    input.motionModel = 2;
    arrangement_check::Placement placement;
    std::vector<char> kept;
    if (!arrangement_check::Solve(input, reference_, placement, kept))
        return out;
    for (const int photo : arrangement_check::LeaveOutContested(input, reference_, placement, kept))
        out[std::size_t(photo)] = 1;
    return out;
}

// The check of ContestedPhotos reads the pairs as a flat arrangement, which
// a sweep along one row is, pair by pair. Photos in several rows about the
// camera, or all round it, lie on no plane: the flat solve has to drop sound
// pairs there, and those then place nearly every photo a second way. A photo
// is placed two ways only where this model cannot meet all its pairs either:
// fitted with every photo, one of its pairs ends several times further apart
// than the matches of that pair fit one transform of their own. The flagged
// photos without such a pair stay. (Sound pairs of a clean sphere end as
// close as their own fits; the bay sweep's photos placed two ways end 30 to
// 80 times further apart.)
bool CPanorama::KeepPhotosThisModelPlacesOneWay(std::vector<char>& out) {
    constexpr double kStrained = 4.0;
    // Matched keypoints are placed to about a pixel; a closer own fit is
    // chance.
    constexpr double kOwnFitFloor = 1.0;
    align_.edges.clear();
    for (const AlignmentEdge& e : alignEdges_)
        align_.edges.push_back(&e);
    if (!align_.AlignImages() || align_.fitImplausible)
        return false;
    const auto& graphEdges = matchGraph_.Edges();
    std::vector<char> strained(out.size(), 0);
    for (const auto& [edge, rms] : align_.EdgeRmsDistances()) {
        const std::size_t k = std::size_t(edge - alignEdges_.data());
        if (k >= graphEdges.size() || k >= alignEdges_.size())
            continue;
        const double own = std::isfinite(graphEdges[k]->residual) ? graphEdges[k]->residual : 0.0;
        if (!(rms > kStrained * std::max(own, kOwnFitFloor)))
            continue;
        for (const std::int32_t photo : {edge->firstImage, edge->secondImage})
            if (photo >= 0 && std::size_t(photo) < strained.size())
                strained[std::size_t(photo)] = 1;
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = out[i] && strained[i];
    return std::find(out.begin(), out.end(), 1) == out.end();
}

bool CPanorama::AlignImages(std::int32_t lensModel) {
    align_.photoSizes.clear();
    for (const auto& p : photos_)
        align_.photoSizes.push_back(p ? p->GetSize() : OrvexBase::Size());
    align_.keypoints = PointsFromKeypointSets(keypointSets_);
    alignEdges_ = EdgesFromGraph(matchGraph_);
    // A photo whose pairs place it in two ways (the far scene and close
    // leaves that moved against it between shots from different places) is
    // left out: aligned to both, it would show the far scene twice.
    std::vector<char> out = ContestedPhotos();
    const auto keepEdges = [&] {
        align_.edges.clear();
        for (const AlignmentEdge& e : alignEdges_) {
            const auto leftOut = [&](std::int32_t i) {
                return i >= 0 && std::size_t(i) < out.size() && out[i];
            };
            if (!leftOut(e.firstImage) && !leftOut(e.secondImage))
                align_.edges.push_back(&e);
        }
    };
    align_.referenceImage = reference_;
    align_.lensModel = lensModel;
    align_.optimizeAtEnd = optimiseAtEnd_ != 0;
    align_.distanceRatio = distanceRatio_;
    // The fit runs in the pixels of the finest analysis copy.
    align_.pixelsPerFitUnit =
        scales_.empty() ? 1.0 : std::max(1.0, *std::min_element(scales_.begin(), scales_.end()));
    // Where the flagged photos all stay, the fit that showed it is the
    // build's.
    bool aligned = false;
    if (std::find(out.begin(), out.end(), 1) != out.end() && KeepPhotosThisModelPlacesOneWay(out)) {
        aligned = true;
    } else {
        keepEdges();
        aligned = align_.AlignImages();
    }

    // A photo whose pairs nearly all end far apart at the fitted poses, while
    // the fit as a whole is close, is placed where no match supports it (a
    // zoomed photo the check above passes): its pairs pull its neighbours and
    // the far scene shows twice. It is left out like a contested photo, the
    // worst first, and the rest fitted again; a refit that loses other
    // photos or no longer fits is undone. Such a photo's median pair ends
    // some 6 % of its width and 12 times the fit's distance apart; in sound
    // sets the worst photo's stays within 2 % and 5.3 times.
    constexpr double kMisfitOfWidth = 0.03;
    constexpr double kMisfitOfFit = 8.0;
    constexpr int kMostMisfitPhotos = 3;
    for (int left = 0; aligned && !align_.fitImplausible && left < kMostMisfitPhotos; ++left) {
        double median = 0.0;
        const std::int32_t photo = align_.WorstPlacedPhoto(median, 2);
        if (photo < 0 || !(median > kMisfitOfWidth * align_.photoSizes[std::size_t(photo)].cx) ||
            !(median > kMisfitOfFit * align_.lastRmsDistance))
            break;
        const CPoseAlignment before = align_;
        out[std::size_t(photo)] = 1;
        keepEdges();
        aligned = align_.AlignImages();
        if (!aligned || align_.fitImplausible ||
            align_.placementOrder.size() + 1 != before.placementOrder.size()) {
            out[std::size_t(photo)] = 0;
            align_ = before;
            aligned = true;
            break;
        }
    }
    return aligned;
}

bool CPanorama::MatchAndStitch(bool realign, std::int32_t lensModel, std::int32_t elevation,
                               std::int32_t azimuth, std::int32_t tilt) {
    DestroyResults();
    if (progress_)
        progress_->SetStage(PanoramaLib::StageMatching);
    if (matchGraph_.Edges().empty() && !BuildMatchGraph(&matchGraph_))
        return false;
    if (matchGraph_.Edges().empty())
        throw panorama_cannot_build();
    matchesComplete_ = true;
    if (progress_)
        progress_->SetStage(PanoramaLib::StageStitching);

    align_.lensMode = lensCompensation_ ? 1 : 0;
    align_.sharedLens.hasOwnLens = align_.lensMode == 1 ? 1 : 0;
    // The fit runs long on many photos: it answers Cancel and moves the
    // progress on as it goes.
    align_.context = this;
    align_.progress = &fitProgress_;
    reference_ = FindReferenceImage();
    // Poses whose matches end far apart are no panorama: not a success.
    if (realign && AlignImages(lensModel) && align_.fitImplausible) {
        report_.notAligned = true;
        throw panorama_cannot_build();
    }
    if (fitProgress_.share > 0 && ReportProgress(fitProgress_.TakeRest()))
        throw panorama_abort();

    CCylindricalSurface& surface = OwnSurface(surfaceKind_);
    SetUpSurface(surface, elevation, azimuth, tilt, 0);
    const int n = static_cast<int>(photos_.size());
    surface.Render(20.0, progress_, waitCursor_, total_ - n, total_);
    // A cancelled render still hands out what it composed so far; the build
    // is cancelled all the same.
    if (surface.IsCancelled()) {
        surface.ReleaseResult();
        cancel_ = true;
        throw panorama_abort();
    }
    if (!TakeSurfaceResult(surface, previewResult_))
        return false;
    resultRect_ = previewResult_->GetRect();
    built_ = true;
    previewResult_->ComputeCropRect(&cropRect_);
    previewResult_->ApplyMask();
    return true;
}

CCylindricalSurface& CPanorama::OwnSurface(SurfaceKind kind) {
    if (kind == 0)
        return cylinder_;
    return sphere_;
}

std::vector<IPanoElement*> CPanorama::PhotoPointers() const {
    std::vector<IPanoElement*> pointers;
    for (const auto& p : photos_)
        pointers.push_back(p.Get());
    return pointers;
}

void CPanorama::SetUpSurface(CCylindricalSurface& surface, std::int32_t elevation, std::int32_t azimuth,
                             std::int32_t tilt, std::int32_t interpolation) {
    surface.ClearImages();
    surface.SetImages(align_.placementOrder, align_.sharedLens, align_.poses, PhotoPointers(), proxies_);
    surface.SetLensModel(align_.lensModel);
    surface.SelectReference(0);
    surface.AddAngleOffsets(elevation, azimuth, tilt);
    surface.SetInterpolation(interpolation);
}

double CPanorama::ScaleOf(IPanoElement* rendered) {
    auto* own = dynamic_cast<CPanoElement*>(rendered);
    return own ? own->scale : 1.0;
}

double CPanorama::GetPreviewScale() {
    return previewResult_ && previewResult_->IsValid() ? previewResult_->scale : 1.0;
}

bool CPanorama::TakeSurfaceResult(CCylindricalSurface& surface, CPanoElement* into) {
    IPanoElement* rendered = surface.GetResult();
    surface.ReleaseResult();
    if (!rendered)
        return false;
    // The document keeps pointers to the result elements without a
    // reference: the element stays, its picture is replaced. The picture
    // and mask are moved, not copied: a copy sat beside the render's own
    // planes at the render's peak.
    into->Destroy();
    into->scale = ScaleOf(rendered);
    const bool ok = into->TakeFrom(rendered);
    rendered->Release();
    if (!ok)
        into->Destroy();
    return ok;
}

}  // namespace Tiled_Panorama
