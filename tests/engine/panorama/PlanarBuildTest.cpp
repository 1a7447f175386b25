/*
 * Tests the planar panorama engine, mostly on crops cut from one photo, saved to scratch files and
 * reloaded so the engine can unload and decode them again. Each test gets a fresh CPanorama
 * created against the fixture's counting DIB manager. Lens compensation and auto-crop are off by
 * default, so the crops map back onto their source by translation alone. Tests check rendered
 * pixels against the source by PSNR, progress stage order and totals, cancellation, result object
 * lifetimes, decode and image counts, thread-count determinism, and the build status reported for
 * unmatched or unusable photos.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "CountingDibManager.h"
#include "DibManager.h"
#include "Panorama.h"
#include "RecordingCallbacks.h"
#include "TestData.h"
#include "ThreadPool.h"

using OrvexBase::Rect;
using OrvexBase::RefPtr;
using PanoramaLib::IPanoElement;

namespace {

// Widens byte by byte with no UTF-8 decoding, which is enough for the ASCII paths used here.
std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

using FailingDibManager = TestDoubles::CountingDibManager;

// Fixture holding the engine, the photos handed to it and the scratch directory the crops are
// written to; tests fill photos, then call Build and Render.
class PlanarBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The concrete CPanorama is needed for members the tests call beyond the interface, such
        // as AnalysisTargetSize and CompositedList.
        engine = static_cast<CPanorama*>(CreateHVPanorama(&manager));
        HVPanoramaOptions o;
        // Options are read, edited and written back so every other setting keeps the engine's
        // default.
        engine->GetOptions(&o);
        o.lensCompensation = 0;  // crops of one flat picture
        o.autoCrop = 0;
        engine->SetOptions(&o);
    }
    void TearDown() override {
        // Photos go first, then the engine, and only then is the global DIB manager pointer
        // cleared, so that pointer does not outlive this test.
        ReleaseElementVector(photos);
        if (engine)
            engine->Release();
        g_pDibManager = nullptr;
    }

    // Uses EXPECT rather than ASSERT so a failed load is recorded and the element is still
    // returned; some callers check IsValid themselves.
    static RefPtr<CPanoElement> Load(const std::string& relative) {
        RefPtr<CPanoElement> e(new CPanoElement(0));
        EXPECT_TRUE(e->Load(W(TestData::Photo(relative).string()))) << relative;
        return e;
    }

    // Builds and renders the photos with the lens model off and on, counting
    // the decodes of each from unloaded photos.
    void CountDecodes(const std::string& what);

    // Crops of source at the given rectangles, each saved to a file (so the
    // engine can unload and reload it) and scaled in brightness by its gain.
    void MakeCrops(CPanoElement* source, const std::vector<Rect>& rects,
                   const std::vector<double>& gains = {}) {
        // A failing ASSERT here returns only from this helper, and the calling test carries on
        // with the photos made so far.
        for (std::size_t k = 0; k < rects.size(); ++k) {
            RefPtr<CPanoElement> crop(source->ExtractRegion(false, rects[k]));
            ASSERT_NE(crop.Get(), nullptr);
            // Rects beyond the end of gains, or an empty gains list, get gain 1.0.
            const double gain = k < gains.size() ? gains[k] : 1.0;
            // Gain 1.0 skips the pixel pass, so unscaled crops are saved exactly as extracted.
            if (gain != 1.0)
                for (int y = 0; y < crop->GetHeight(); ++y)
                    for (int i = 0; i < crop->GetWidth() * 3; ++i) {
                        std::uint8_t& b = crop->GetBits()[y * crop->GetStride() + i];
                        // Rounded and clamped at 255: byte 100 at gain 0.9 becomes 90, and byte
                        // 240 at gain 1.1 gives 264, saved as 255.
                        b = static_cast<std::uint8_t>(std::min(255.0, std::round(b * gain)));
                    }
            // The names crop0.png, crop1.png and so on are what the progress stages and the
            // vanished-photo test expect.
            const std::string path = dir / ("crop" + std::to_string(k) + ".png");
            ASSERT_TRUE(crop->Save(W(path)));
            // A new element loaded from the file, not the extracted crop, so the engine sees a
            // photo it can unload and reload.
            IPanoElement* photo = CreatePanoElement(0);
            ASSERT_TRUE(photo->Load(W(path)));
            photos.push_back(photo);
        }
    }

    FailingDibManager manager;
    CPanorama* engine = nullptr;
    std::vector<IPanoElement*> photos;
    TestData::ScratchDir dir;
};

// Compares result pixel (x, y) with source pixel (x + offsetX, y + offsetY), skipping pixels
// outside the source and pure white ones. Returns 0 when nothing was compared.
double Psnr(CPanoElement* result, CPanoElement* source, int offsetX, int offsetY) {
    double sum = 0;
    long long n = 0;
    for (int y = 0; y < result->GetHeight(); ++y)
        for (int x = 0; x < result->GetWidth(); ++x) {
            const int sx = x + offsetX, sy = y + offsetY;
            if (sx < 0 || sy < 0 || sx >= source->GetWidth() || sy >= source->GetHeight())
                continue;
            const std::uint8_t* a = result->GetBits() + y * result->GetStride() + 3 * x;
            const std::uint8_t* b = source->GetBits() + sy * source->GetStride() + 3 * sx;
            if (a[0] == 255 && a[1] == 255 && a[2] == 255)
                continue;  // uncovered (white)
            for (int c = 0; c < 3; ++c)
                sum += (a[c] - b[c]) * (a[c] - b[c]);
            n += 3;
        }
    // A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB; an exact match divides by
    // zero and yields infinity under IEEE arithmetic.
    return n ? 10 * std::log10(255.0 * 255.0 / (sum / n)) : 0;
}

}  // namespace

TEST_F(PlanarBuildTest, GroundTruthCropsWithGains) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("weir-row-distractor/weir_1.jpg");  // 1333 x 750
    ASSERT_TRUE(source->IsValid());
    // Four 500 x 700 crops with 36 to 40 percent overlap.
    const std::vector<Rect> rects = {Rect(0, 20, 500, 720), Rect(310, 30, 810, 730), Rect(620, 10, 1120, 710),
                                     Rect(833, 25, 1333, 725)};
    struct Case {
        std::vector<double> gains;
        double minPsnr;
    };
    // The photos' gains are evened out to their typical exposure, which
    // here is the source's (46.8 dB; when the balance only moved the photos
    // halfway towards each other near the overlaps, 28).
    for (const Case& c : {Case{{1.0, 1.0, 1.0, 1.0}, 30.0}, Case{{1.0, 0.9, 1.0, 1.1}, 40.0}}) {
        // MakeCrops appends, so the previous case's photos are released first.
        ReleaseElementVector(photos);
        MakeCrops(source.Get(), rects, c.gains);
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
        // Status 1 is what every successful build in these tests reports, with no unmatched
        // photos.
        EXPECT_EQ(engine->GetBuildReport()->status, 1);
        EXPECT_TRUE(engine->GetBuildReport()->unmatched.empty());
        ASSERT_TRUE(engine->Render());
        auto* result = static_cast<CPanoElement*>(engine->GetResult(true));
        ASSERT_TRUE(result->IsValid());
        // True bounds: x 0..1333, y 10..730; the analysis scale is 2.
        EXPECT_NEAR(result->GetWidth(), 1333, 2);
        EXPECT_NEAR(result->GetHeight(), 720, 2);
        // The result's corner is source pixel (0, 10), give or take one
        // analysis pixel (two full-size pixels).
        double psnr = 0;
        // Tries 25 offsets, y 8 to 12 and x -2 to 2, around the expected corner and keeps the best
        // PSNR.
        for (int oy = 8; oy <= 12; ++oy)
            for (int ox = -2; ox <= 2; ++ox)
                psnr = std::max(psnr, Psnr(result, source.Get(), ox, oy));
        std::printf("ground truth PSNR %.2f dB (gain %.1f)\n", psnr, c.gains[1]);
        EXPECT_GE(psnr, c.minPsnr);
        // Results are freed so the next case builds and renders from scratch.
        engine->FreeResults();
    }
}

TEST_F(PlanarBuildTest, ProgressStagesAndTotals) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("boat-row/boat3.jpg");
    MakeCrops(source.Get(), {Rect(0, 0, 300, 300), Rect(180, 20, 480, 320), Rect(300, 40, 600, 340)});
    TestDoubles::RecordingProgress progress;
    TestDoubles::RecordingUserInterface ui;
    engine->Init(nullptr, nullptr, &ui);
    engine->SetProgressIndicator(&progress);
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));

    // For n = 3 the build total is 18 + 33 - 2 = 49 steps.
    const int n = 3, total = 6 * n + 11 * n - 2;
    std::vector<std::string> stages;
    int lastPosition = 0;
    for (const std::string& line : progress.log.Lines()) {
        // rfind at position 0 is a prefix test; only stage, Begin and End lines are kept for the
        // order check.
        if (line.rfind("SetStage", 0) == 0 || line == "Begin" || line == "End")
            stages.push_back(line);
        int t, p;
        if (std::sscanf(line.c_str(), "SetProgress %d %d", &t, &p) == 2) {
            EXPECT_EQ(t, total);
            EXPECT_LE(p, total);
            // Build positions must never go backwards and must end exactly at the total.
            EXPECT_GE(p, lastPosition);
            lastPosition = p;
        }
    }
    EXPECT_EQ(lastPosition, total);
    const std::vector<std::string> expected = {"Begin",
                                               "SetStage 11",
                                               "SetStage 12 crop0.png",
                                               "SetStage 12 crop1.png",
                                               "SetStage 12 crop2.png",
                                               "SetStage 13",
                                               "SetStage 14",
                                               "End"};
    EXPECT_EQ(stages, expected);
    EXPECT_EQ(ui.log.Count("ToggleView 0"), 1);
    // For n = 3 this is 12 calls.
    EXPECT_EQ(ui.log.Count("AddFile"), 4 * n);  // marked and unmarked in analysis and compositing

    // Cleared so the render's lines are read on their own.
    progress.log.Clear();
    ASSERT_TRUE(engine->Render());
    // For n = 3 the render total is 18 + 6 + 4 = 28 steps.
    const int renderTotal = 6 * n + 2 * n + 4;
    lastPosition = 0;
    for (const std::string& line : progress.log.Lines()) {
        int t, p;
        if (std::sscanf(line.c_str(), "SetProgress %d %d", &t, &p) == 2) {
            EXPECT_EQ(t, renderTotal);
            EXPECT_LE(p, renderTotal);
            lastPosition = p;
        }
    }
    EXPECT_EQ(lastPosition, renderTotal);
    // Begin must come before the render's single stage, and End must close the log.
    EXPECT_EQ(progress.log.Lines().front(), "Begin");
    EXPECT_EQ(progress.log.Lines()[1], "SetStage 15");
    EXPECT_EQ(progress.log.Lines().back(), "End");
}

TEST_F(PlanarBuildTest, CancelAnywhereKeepsTheEngineUsable) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("boat-row/boat3.jpg");
    MakeCrops(source.Get(), {Rect(0, 0, 260, 240), Rect(160, 10, 420, 250), Rect(320, 20, 580, 260)});
    TestDoubles::RecordingProgress progress;
    engine->SetProgressIndicator(&progress);
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_TRUE(engine->Render());
    IPanoElement* first = engine->GetResult(true);
    // Copies stride * height bytes, padding included, as the reference for every later render.
    const std::vector<std::uint8_t> reference(first->GetBits(),
                                              first->GetBits() + first->GetStride() * first->GetHeight());
    // Later builds reuse the keypoints: count the progress calls of such a build.
    progress.progressCalls = 0;
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    const int buildCalls = progress.progressCalls;

    // Tries a cancel at every third call of a keypoint-reusing build: 0, 3, 6 and so on, below the
    // measured count.
    for (int cancelAt = 0; cancelAt < buildCalls; cancelAt += 3) {
        progress.progressCalls = 0;
        // Arms the recorder to cancel at this call count; -1, set before each build that must
        // succeed, disarms it.
        progress.cancelAfter = cancelAt;
        const bool built = engine->Build(photos, nullptr, 0, 0, 0);
        // Waits report progress to keep the window painted, so a slow run
        // reports more often: a quicker one may end before the cancel point.
        if (progress.progressCalls > cancelAt) {
            EXPECT_FALSE(built) << cancelAt;
            EXPECT_EQ(engine->GetBuildReport()->status, 2) << cancelAt;
        }
        // End is reported even when the build was cancelled.
        EXPECT_EQ(progress.log.Lines().back(), "End");
        progress.cancelAfter = -1;
        // A cancelled build must leave nothing behind: the next build and render must match the
        // reference byte for byte.
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0)) << cancelAt;
        ASSERT_TRUE(engine->Render());
        IPanoElement* again = engine->GetResult(true);
        // Sizes are compared first so the memcmp cannot read past either buffer.
        ASSERT_EQ(again->GetStride() * again->GetHeight(), static_cast<int>(reference.size()));
        EXPECT_EQ(std::memcmp(again->GetBits(), reference.data(), reference.size()), 0) << cancelAt;
    }

    // A cancelled render leaves the arrangement for the next one, and the
    // preview with its crop rectangle.
    engine->FreeResults();
    // Build again after freeing results, so the render below starts from a fresh arrangement with
    // its preview crop rectangle.
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    Rect previewCrop;
    engine->GetCropRect(&previewCrop, 0);
    progress.progressCalls = 0;
    progress.cancelAfter = 4;
    EXPECT_FALSE(engine->Render());
    // After a render cancelled at call 4 the full result stays invalid, but the preview survives
    // and the crop rectangle is unchanged.
    EXPECT_FALSE(engine->GetFullResult()->IsValid());
    EXPECT_TRUE(engine->GetResult(true)->IsValid());
    Rect cropAfter;
    engine->GetCropRect(&cropAfter, 0);
    EXPECT_EQ(cropAfter, previewCrop);
    progress.cancelAfter = -1;
    // The next uncancelled render must still give the reference bytes.
    ASSERT_TRUE(engine->Render());
    IPanoElement* after = engine->GetResult(true);
    EXPECT_EQ(std::memcmp(after->GetBits(), reference.data(), reference.size()), 0);
}

TEST_F(PlanarBuildTest, ResultsAcrossRenders) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("boat-row/boat2.jpg");
    MakeCrops(source.Get(), {Rect(0, 0, 320, 300), Rect(200, 0, 520, 300)});
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    // Before any render, GetResult(true) hands back the same preview object as GetResult(false).
    IPanoElement* preview = engine->GetResult(false);
    EXPECT_TRUE(preview->IsValid());
    EXPECT_EQ(engine->GetResult(true), preview);
    ASSERT_TRUE(engine->Render());
    // Rendering invalidates the preview's pixels but keeps the same object as the non-full result.
    EXPECT_FALSE(preview->IsValid());
    EXPECT_EQ(engine->GetResult(false), preview);
    IPanoElement* full = engine->GetResult(true);
    EXPECT_EQ(full, engine->GetFullResult());
    const std::vector<std::uint8_t> first(full->GetBits(),
                                          full->GetBits() + full->GetStride() * full->GetHeight());

    // A second render has nothing to do.
    TestDoubles::RecordingProgress progress;
    engine->SetProgressIndicator(&progress);
    // With the full result already current, Render must report no progress at all and leave the
    // bytes alone.
    ASSERT_TRUE(engine->Render());
    EXPECT_EQ(progress.progressCalls, 0);
    EXPECT_EQ(std::memcmp(full->GetBits(), first.data(), first.size()), 0);

    engine->FreeResults();
    // FreeResults clears the built state and invalidates the full result object.
    EXPECT_FALSE(engine->IsBuilt());
    EXPECT_FALSE(full->IsValid());
    engine->Reset(false, false);
    // After Reset(false, false) a rebuild and render reproduce the first render's bytes.
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_TRUE(engine->Render());
    EXPECT_EQ(std::memcmp(engine->GetResult(true)->GetBits(), first.data(), first.size()), 0);
}

// Crops that fit the analysis size, and crops of a larger photo, whose
// analysis copies are smaller than they are.
TEST_F(PlanarBuildTest, EachPhotoIsDecodedOncePerBuildAndOncePerRender) {
    OVH_REQUIRE_PHOTOS();
    const struct {
        const char* name;
        bool larger;
    } cases[] = {{"boat-row/boat2.jpg", false}, {"weir-row-distractor/weir_1.jpg", true}};
    for (const auto& c : cases) {
        ReleaseElementVector(photos);
        RefPtr<CPanoElement> source = Load(c.name);
        // Height is capped at 700.
        const int w = source->GetWidth(), h = std::min(source->GetHeight(), 700);
        // Guards the case table: the larger side of a crop, max(w / 2, h), must exceed the
        // analysis size exactly when the case says so.
        ASSERT_EQ(std::max(w / 2, h) > engine->AnalysisTargetSize(), c.larger) << c.name;
        // Three half-width crops overlapping by half; for w = 1333 they span 0..666, 333..999 and
        // 666..1333.
        MakeCrops(source.Get(), {Rect(0, 0, w / 2, h), Rect(w / 4, 0, 3 * w / 4, h), Rect(w / 2, 0, w, h)});
        CountDecodes(c.name);
    }
}

// Runs once with the lens model off and once with it on, leaving it on afterwards.
void PlanarBuildTest::CountDecodes(const std::string& what) {
    const int n = static_cast<int>(photos.size());
    // The list holds ints, each converted to uint8_t for the option field.
    for (const std::uint8_t lens : {0, 1}) {
        HVPanoramaOptions o;
        engine->GetOptions(&o);
        o.lensCompensation = lens;
        engine->SetOptions(&o);
        // Reset(true, true) drops cached analyses, so the build must decode each photo rather than
        // reuse earlier work.
        engine->Reset(true, true);
        // Unloading every photo first means each decode counted comes from the engine.
        for (IPanoElement* p : photos)
            p->Unload();
        manager.decodes = 0;
        // int(lens) prints a number; a uint8_t would stream as a character.
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0)) << what << int(lens);
        // Exactly one decode per photo for the build.
        EXPECT_EQ(manager.decodes, n) << "build, " << what << " lens " << int(lens);
        for (IPanoElement* p : photos)
            p->Unload();
        manager.decodes = 0;
        // Photos are unloaded again, so the render must decode each exactly once more.
        ASSERT_TRUE(engine->Render()) << what << int(lens);
        EXPECT_EQ(manager.decodes, n) << "render, " << what << " lens " << int(lens);
        engine->FreeResults();
    }
}

TEST_F(PlanarBuildTest, UnrelatedPhotosAndTheDistractor) {
    OVH_REQUIRE_PHOTOS();
    for (const char* name : {"boat-row/boat1.jpg", "weir-row-distractor/weir_noise.jpg"}) {
        IPanoElement* e = CreatePanoElement(0);
        ASSERT_TRUE(e->Load(W(TestData::Photo(name).string())));
        photos.push_back(e);
    }
    // Two photos with nothing in common: the build fails with status 3 and lists both indices as
    // unmatched.
    EXPECT_FALSE(engine->Build(photos, nullptr, 0, 0, 0));
    EXPECT_EQ(engine->GetBuildReport()->status, 3);
    EXPECT_EQ(engine->GetBuildReport()->unmatched, (std::vector<std::int32_t>{0, 1}));
    ReleaseElementVector(photos);

    // The noise photo sits at index 1 among three weir photos that do match.
    for (const char* name : {"weir_1.jpg", "weir_noise.jpg", "weir_2.jpg", "weir_3.jpg"}) {
        IPanoElement* e = CreatePanoElement(0);
        ASSERT_TRUE(e->Load(W(TestData::Photo(std::string("weir-row-distractor/") + name).string())));
        photos.push_back(e);
    }
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    EXPECT_EQ(engine->GetBuildReport()->status, 1);
    // The build succeeds, reports only the noise photo as unmatched and composites the other
    // three.
    EXPECT_EQ(engine->GetBuildReport()->unmatched, std::vector<std::int32_t>{1});
    for (int i : engine->CompositedList())
        EXPECT_NE(i, 1);
    EXPECT_EQ(engine->CompositedList().size(), 3u);
}

TEST_F(PlanarBuildTest, RunningOutOfImagesNeverEscapes) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("boat-row/boat4.jpg");
    MakeCrops(source.Get(), {Rect(0, 0, 260, 200), Rect(140, 5, 400, 205), Rect(280, 10, 540, 210)});
    // Counts the images a full build and render make, which sets how many budgets are tried.
    manager.made = 0;
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_TRUE(engine->Render());
    const int needed = manager.made;
    // Every budget below that count makes the manager run out somewhere; the failure must surface
    // as a status, not an exception.
    for (int budget = 0; budget < needed; ++budget) {
        // Cached analyses and results are dropped so each budget run makes its images afresh.
        engine->Reset(true, true);
        engine->FreeResults();
        manager.made = 0;
        manager.budget = budget;
        bool built = false;
        EXPECT_NO_THROW(built = engine->Build(photos, nullptr, 0, 0, 0)) << budget;
        if (built) {
            EXPECT_NO_THROW(engine->Render()) << budget;
        } else {
            // A build that failed must not report the success status.
            EXPECT_NE(engine->GetBuildReport()->status, 1) << budget;
        }
        // -1 lifts the cap before the next budget run and for the final checks.
        manager.budget = -1;
    }
    // With the cap lifted, a clean build and render must still succeed.
    engine->Reset(true, true);
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    EXPECT_TRUE(engine->Render());
}

TEST_F(PlanarBuildTest, OneThreadAndEightGiveTheSamePanorama) {
    OVH_REQUIRE_PHOTOS();
    for (const char* name : {"boat1.jpg", "boat2.jpg", "boat3.jpg"}) {
        IPanoElement* e = CreatePanoElement(0);
        ASSERT_TRUE(e->Load(W(TestData::Photo(std::string("boat-row/") + name).string())));
        photos.push_back(e);
    }
    HVPanoramaOptions o;
    engine->GetOptions(&o);
    o.lensCompensation = 1;  // the lens warp runs on the pool too
    engine->SetOptions(&o);
    std::vector<std::vector<std::uint8_t>> results;
    for (unsigned threads : {1u, 8u}) {
        // The pool and its scoped sharing live only for one iteration, so each build and render
        // runs with that thread count.
        Platform::ThreadPool pool(threads);
        Platform::ThreadPool::ScopedShared use(pool);
        engine->Reset(true, true);
        engine->FreeResults();
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
        ASSERT_TRUE(engine->Render());
        IPanoElement* r = engine->GetResult(true);
        results.emplace_back(r->GetBits(), r->GetBits() + r->GetStride() * r->GetHeight());
    }
    // Whole buffers are compared, so size and every byte must agree between 1 and 8 threads.
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(PlanarBuildTest, OddPhotosEndInAStatusNotACrash) {
    // Tiny, thin, flat and repeated photos, a null entry and an unloaded one.
    auto make = [&](int w, int h, std::uint8_t value) {
        IPanoElement* e = CreatePanoElement(0);
        // A 24-bit image of the given size, filled below with one byte value so it has no texture.
        EXPECT_TRUE(e->Create(24, w, h));
        std::memset(e->GetBits(), value, static_cast<std::size_t>(e->GetStride()) * h);
        return e;
    };
    // 1 x 1, 2 x 3, 3 x 1000, 1000 x 2 and a flat 700 x 700, then a null entry and an element with
    // nothing loaded.
    photos = {make(1, 1, 10), make(2, 3, 200), make(3, 1000, 90), make(1000, 2, 40), make(700, 700, 128)};
    photos.push_back(nullptr);
    IPanoElement* unloaded = CreatePanoElement(0);
    photos.push_back(unloaded);
    for (int lens : {0, 1}) {
        HVPanoramaOptions o;
        engine->GetOptions(&o);
        o.lensCompensation = static_cast<std::uint8_t>(lens);
        engine->SetOptions(&o);
        // With either lens setting the build must fail with a non-success status, and Render then
        // has nothing to produce.
        EXPECT_FALSE(engine->Build(photos, nullptr, 0, 0, 0));
        EXPECT_NE(engine->GetBuildReport()->status, 1);
        EXPECT_FALSE(engine->Render());
    }
    // The same element twice is analysed one photo at a time.
    ReleaseElementVector(photos);
    IPanoElement* twice = make(64, 64, 77);
    // The extra reference matches the two entries, each released once by ReleaseElementVector.
    twice->AddRef();
    photos = {twice, twice};
    EXPECT_FALSE(engine->Build(photos, nullptr, 0, 0, 0));
    // Reports status 3, the same status as for unrelated photos.
    EXPECT_EQ(engine->GetBuildReport()->status, 3);
}

TEST_F(PlanarBuildTest, TheReferenceIsThePhotoNearestTheCentre) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("weir-row-distractor/weir_1.jpg");
    // Crop centres at x 250, 560, 870, 1083 of a union 0..1333: photo 1 is central.
    MakeCrops(source.Get(), {Rect(0, 20, 500, 720), Rect(310, 30, 810, 730), Rect(620, 10, 1120, 710),
                             Rect(833, 25, 1333, 725)});
    // The second round runs on cached analyses and must pick the same reference.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
        // The first composited index is taken as the reference photo.
        EXPECT_EQ(engine->CompositedList().front(), 1) << "round " << round;
    }
}

TEST_F(PlanarBuildTest, APhotoThatVanishedFailsTheRender) {
    OVH_REQUIRE_PHOTOS();
    // Larger than the analysis size, so the render reads the photos back.
    RefPtr<CPanoElement> source = Load("weir-row-distractor/weir_1.jpg");
    const std::vector<Rect> rects = {Rect(0, 20, 500, 720), Rect(310, 30, 810, 730),
                                     Rect(620, 10, 1120, 710)};
    for (std::size_t k = 0; k < rects.size(); ++k) {
        // A failed reload leaves an element without pixels: start afresh.
        ReleaseElementVector(photos);
        MakeCrops(source.Get(), rects);
        // Each round starts from a fresh engine state so only crop k is missing at render time.
        engine->Reset(true, true);
        ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
        const std::string path = dir / ("crop" + std::to_string(k) + ".png");
        // The file for crop k disappears after the build, so the render's reload of that photo
        // fails.
        std::filesystem::rename(path, path + ".gone");
        EXPECT_FALSE(engine->Render()) << "photo " << k;
        // The file is put back so the scratch directory is whole again before the next round.
        std::filesystem::rename(path + ".gone", path);
        engine->FreeResults();
    }
}

TEST_F(PlanarBuildTest, ChangingTheAnalysisSizeDropsTheCachedAnalyses) {
    OVH_REQUIRE_PHOTOS();
    RefPtr<CPanoElement> source = Load("weir-row-distractor/weir_1.jpg");
    MakeCrops(source.Get(), {Rect(0, 20, 500, 720), Rect(310, 30, 810, 730), Rect(620, 10, 1120, 710)});
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    HVPanoramaOptions o;
    engine->GetOptions(&o);
    o.analysisSize = 0;
    // Changes only the analysis size and rebuilds without Reset.
    engine->SetOptions(&o);
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_TRUE(engine->Render());
    const int afterChange = engine->GetResult(true)->GetWidth();
    engine->Reset(true, true);
    engine->FreeResults();
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    ASSERT_TRUE(engine->Render());
    // A clean rebuild after Reset must give the same width, showing the option change discarded
    // the earlier analyses.
    EXPECT_EQ(afterChange, engine->GetResult(true)->GetWidth());
}
