/*
 * Implements the panorama engine interfaces for the document's tests. FakeEngineBase holds
 * everything the two engines share: the call log, a preview and a full-size result element it
 * owns, the scripted report, the options and the crop rectangle. Both Build entry points end in
 * FinishBuild, which runs the optional onBuild hook, fills the report and gives the engine a 40 by
 * 20, 24-bit preview. A test drives the document, then reads log and report, and can point
 * released at a flag to learn when the engine was let go. The two element classes make picture
 * creation fail on request, or give a picture element of a class the engine's own elements do not
 * share.
 */
#pragma once
// Recording panorama engines for the document's tests: each call is logged,
// the build's outcome (result size, report) is scripted, and a build can walk
// the progress stages like the real engines do.

#include <functional>
#include <string>

#include "PanoElement.h"
#include "PanoramaLib.h"
#include "RecordingCallbacks.h"

namespace TestDoubles {

template <class Interface>
class FakeEngineBase : public Interface {
public:
    // Both elements exist, empty, for the engine's whole life. GetResult and GetFullResult hand
    // out these same pointers without adding a reference, so they stay owned here and are released
    // only in the destructor.
    FakeEngineBase() {
        result = CreatePanoElement(0);
        full = CreatePanoElement(0);
    }
    ~FakeEngineBase() override {
        result->Release();
        full->Release();
    }

    // Only the user-interface pointer is kept. The threading and wait-cursor arguments are
    // ignored.
    void Init(PanoramaLib::IFreeThreading*, PanoramaLib::IWaitCursor*,
              PanoramaLib::IUserInterface* u) override {
        ui = u;
        log.Add("Init");
    }
    // The flag is written before delete so a test can still learn of the release after its engine
    // pointer is gone. The bool it points at must outlive the engine.
    void Release() override {
        if (released)
            *released = true;
        delete this;
    }
    void SetProgressIndicator(PanoramaLib::IProgressIndicator* p) override { progress = p; }
    bool IsBuilt() override { return built; }
    bool Build(const std::vector<PanoramaLib::IPanoElement*>& photos,
               const std::vector<PanoramaLib::IPanoElement*>*, int elevation, int azimuth,
               int tilt) override {
        log.Add("Build " + std::to_string(photos.size()) + " " + std::to_string(elevation) + " " +
                std::to_string(azimuth) + " " + std::to_string(tilt));
        // Build always reports withTransforms as 0. BuildWithTransforms below logs its own
        // argument but always passes true to FinishBuild.
        return FinishBuild(photos.size(), false);
    }
    PanoramaLib::IPanoElement* GetResult(bool) override { return result; }
    PanoramaLib::IPanoElement* GetFullResult() override { return full; }
    double GetPreviewScale() override { return 1.0; }
    BuildReport* GetBuildReport() override { return &report; }
    void Reset(bool, bool) override { log.Add("Reset"); }
    // Destroy, not Release: the two elements stay owned and only their pictures are freed. built
    // is cleared, so IsBuilt answers false until the next successful MakeResult.
    void FreeResults() override {
        log.Add("FreeResults");
        result->Destroy();
        full->Destroy();
        built = false;
    }
    // The options are copied by value, so later changes to the caller's struct do not reach the
    // engine. o must not be null.
    void SetOptions(const HVPanoramaOptions* o) override { options = *o; }
    void GetOptions(HVPanoramaOptions* o) override { *o = options; }
    // The index argument is ignored: every query gets the current cropRect, written into the
    // caller's out and returned.
    OrvexBase::Rect* GetCropRect(OrvexBase::Rect* out, int) override {
        *out = cropRect;
        return out;
    }
    PanoramaLib::IPanoElement* PrepareElement(PanoramaLib::IPanoElement* photo) override {
        log.Add("PrepareElement");
        // The clone is a new element for the caller to release. The photo passed in is left as it
        // was.
        return photo->Clone();
    }

    // Gives a valid preview result; optionally a rendered full-size one.
    void MakeResult(bool fullToo) {
        // Example: MakeResult(true) leaves both elements valid at 40 by 20 and 24 bpp.
        // MakeResult(false) creates full and then frees its picture, so it exists but is not
        // valid. This matches a built engine that has not rendered its full size yet.
        result->Create(24, 40, 20);
        full->Create(24, 40, 20);
        if (!fullToo)
            full->Destroy();
        built = true;
    }

    bool FinishBuild(std::size_t photoCount, bool withTransforms) {
        // A failing hook sets status 2 and returns before any result is made. scriptedReport is
        // then not copied, and the previous pictures stay as they were.
        if (onBuild && !onBuild()) {
            report.status = 2;
            return false;
        }
        // photoCount and withTransforms are written after the copy, so whatever the test scripted
        // for those two fields is replaced by the real call's values.
        report = scriptedReport;
        report.photoCount = static_cast<int>(photoCount);
        report.withTransforms = withTransforms ? 1 : 0;
        MakeResult(false);
        // A preview is made for every scripted status, but only 1 or 4 count as success. For
        // example, scripted status 3 gives a valid preview and built set to true, yet Build
        // returns false.
        return report.status == 1 || report.status == 4;
    }

    CallLog log;
    PanoramaLib::IUserInterface* ui = nullptr;
    PanoramaLib::IProgressIndicator* progress = nullptr;
    PanoramaLib::IPanoElement* result;
    PanoramaLib::IPanoElement* full;
    BuildReport report;
    // Status 1 by default, so a fake whose script is never touched builds successfully.
    BuildReport scriptedReport = [] {
        BuildReport r;
        r.status = 1;
        return r;
    }();
    HVPanoramaOptions options;
    // Returned by GetCropRect until a SetCropRect call replaces it.
    OrvexBase::Rect cropRect{1, 2, 30, 18};
    bool built = false;
    bool* released = nullptr;
    // Runs inside Build (e.g. walking the progress stages); false fails it.
    std::function<bool()> onBuild;
};

class FakePlanarEngine : public FakeEngineBase<PanoramaLib::IHVPanorama> {
public:
    bool BuildWithTransforms(const std::vector<PanoramaLib::IPanoElement*>& photos,
                             const std::vector<PanoramaLib::IPanoElement*>*, bool withTransforms) override {
        log.Add(std::string("BuildWithTransforms ") + (withTransforms ? "1" : "0"));
        return FinishBuild(photos.size(), true);
    }
    // Render and CropResult always succeed and log nothing, so a planar test checks their effect
    // on the document, not a log line.
    bool Render() override { return true; }
    bool CropResult(const OrvexBase::Rect*) override { return true; }
    void SetCropRect(OrvexBase::Rect& r) override { cropRect = r; }
};

class FakeTiledEngine : public FakeEngineBase<PanoramaLib::ITiledPanorama> {
public:
    bool RequestRender(SurfaceKind kind, std::int32_t elevation, std::int32_t azimuth, std::int32_t tilt,
                       bool, bool) override {
        log.Add("RequestRender " + std::to_string(kind) + " " + std::to_string(elevation) + " " +
                std::to_string(azimuth) + " " + std::to_string(tilt));
        // The call is logged even when refused, so a test sees the request whatever renderAccepted
        // is.
        return renderAccepted;
    }
    void ResetCropRect() override { log.Add("ResetCropRect"); }
    bool RenderForPrint(std::int32_t, std::int32_t, std::int32_t) override { return true; }
    // Only logged: no picture moves into result or full.
    void TakeRenderResult(std::int32_t a, std::int32_t b) override {
        log.Add("TakeRenderResult " + std::to_string(a) + " " + std::to_string(b));
    }
    void SetCropRect(const OrvexBase::Rect& r) override { cropRect = r; }
    void StopRendering() override {}
    // False: the engine refuses a preview render, as one not built does.
    bool renderAccepted = true;
};

// A picture element whose new pictures fail on demand, as they do when
// memory runs out; otherwise a real element, whose picture the engine's
// elements can take.
class FaultyElement : public CPanoElement {
public:
    // With failCreate set the base is never called, so the element keeps whatever picture it had
    // before.
    bool Create(int bpp, int width, int height) override {
        return !failCreate && CPanoElement::Create(bpp, width, height);
    }
    bool failCreate = false;
};

// A picture element of another kind than the engine's, everything else a
// real element's: the engine's elements cannot take its picture, as when
// there is nowhere to move it.
class ForeignElement : public PanoramaLib::IPanoElement {
public:
    // The wrapped element is a real one from the library factory. count starts at 1 for the
    // creator's reference.
    ForeignElement() : inner(CreatePanoElement(0)) {}
    ~ForeignElement() override { inner->Release(); }
    void AddRef() override { ++count; }
    // The last Release deletes this object, and the destructor then releases the wrapped element.
    void Release() override {
        if (--count == 0)
            delete this;
    }
    bool Save(const std::wstring& path) override { return inner->Save(path); }
    bool Load(const std::wstring& path) override { return inner->Load(path); }
    bool SetFromPlane(const std::uint8_t* plane, int width, int height, int planeStride) override {
        return inner->SetFromPlane(plane, width, height, planeStride);
    }
    bool SetFromPlanes(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                       int width, int height, int planeStride) override {
        return inner->SetFromPlanes(red, green, blue, width, height, planeStride);
    }
    bool Create(int bpp, int width, int height) override { return inner->Create(bpp, width, height); }
    void Destroy() override { inner->Destroy(); }
    void Unload() override { inner->Unload(); }
    void Reload() override { inner->Reload(); }
    bool CopyTo(PanoramaLib::IPanoElement* target) override { return inner->CopyTo(target); }
    // The clone is the wrapped element's clone, a real element and not a ForeignElement.
    PanoramaLib::IPanoElement* Clone() override { return inner->Clone(); }
    bool TakeFrom(PanoramaLib::IPanoElement* source) override { return inner->TakeFrom(source); }
    std::uint8_t* GetMask() override { return inner->GetMask(); }
    int GetMaskStride() const override { return inner->GetMaskStride(); }
    void ApplyMask() override { inner->ApplyMask(); }
    PanoramaLib::IDib* GetImage() const override { return inner->GetImage(); }
    OrvexBase::Size GetSize() const override { return inner->GetSize(); }
    OrvexBase::Rect GetRect() const override { return inner->GetRect(); }
    int GetWidth() const override { return inner->GetWidth(); }
    int GetHeight() const override { return inner->GetHeight(); }
    int GetBpp() const override { return inner->GetBpp(); }
    int GetStride() const override { return inner->GetStride(); }
    std::uint8_t* GetBits() const override { return inner->GetBits(); }
    bool IsValid() const override { return inner->IsValid(); }
    std::wstring GetFileTitle() const override { return inner->GetFileTitle(); }
    std::wstring GetFileName() const override { return inner->GetFileName(); }
    void SetFileName(const std::wstring& path) override { inner->SetFileName(path); }
    std::wstring GetErrorText() const override { return inner->GetErrorText(); }

private:
    PanoramaLib::IPanoElement* inner;
    int count = 1;
};

}  // namespace TestDoubles
