/*
 * Drives the document's stitch path through fake planar and tiled engines and records what reaches
 * the views, the user-interface prompts, the host's messages and the crop view. Each test builds a
 * rig with photos from a DocEnvironment and scripts the fake engine's report or its onBuild hook.
 * It then calls StartStitching and counts lines in the call logs. The helpers in the anonymous
 * namespace list the project's paths in order and supply a crop view that logs every call.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "DocTestSupport.h"
#include "StringTable.h"
#include "WaitForJobs.h"
#include "Workflow.h"

using namespace TestDoubles;

namespace {

// Gathers the photo list's paths in list order, so a test can compare which photos are left after
// some are removed.
std::vector<std::string> ProjectPaths(COvHorizelDoc& doc) {
    std::vector<std::string> paths;
    doc.GetPhotoList().CollectPaths(paths);
    return paths;
}

// A crop view that keeps the last rectangle it was given by SetCropRect or BeginCrop and hands it
// back from GetCropRect and EndCrop. Each call adds a text line to log so tests can count calls by
// their text.
struct RecordingCropView : ICropRect {
    void SetCropRect(const OrvexBase::Rect* r) override {
        stored = *r;
        // The line carries all four edges, so a test can look for one exact rectangle, such as
        // "SetCropRect 1 2 30 18".
        log.Add("SetCropRect " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                std::to_string(r->right) + " " + std::to_string(r->bottom));
    }
    void GetCropRect(OrvexBase::Rect* out) override { *out = stored; }
    void BeginCrop(const OrvexBase::Rect* r, bool) override {
        stored = *r;
        log.Add("BeginCrop");
    }
    void EndCrop(OrvexBase::Rect* out, bool) override {
        *out = stored;
        log.Add("EndCrop");
    }
    void SetKeepAspect(bool keep) override { log.Add(keep ? "SetKeepAspect 1" : "SetKeepAspect 0"); }
    // A fixed patch rectangle, so the effect of OnPatching can be checked on the engine's crop
    // rect as (5, 6, 7, 8).
    void GetPatchRect(OrvexBase::Rect* r) override { *r = OrvexBase::Rect(5, 6, 7, 8); }
    OrvexBase::Rect stored;
    CallLog log;
};

// A document on the stitch task with n loaded photos of one size.
struct StitchRig : DocRig {
    // The crop view is attached before the photos load, and the task switches to stitching only
    // after AddFiles. The three logs are then cleared, so a test sees only what its own calls
    // cause.
    StitchRig(DocEnvironment& env, int n) {
        doc->SetCropView(&cropView);
        for (int i = 0; i < n; ++i)
            paths.push_back(env.Photo("p" + std::to_string(i) + ".jpg"));
        doc->AddFiles(paths);
        doc->SetCurrentTask(2);
        viewLog.Clear();
        ui.log.Clear();
        progress.log.Clear();
    }
    // Gives the scripted report of whichever fake engine is passed in.
    BuildReport& Report(FakeEngineBase<PanoramaLib::IHVPanorama>& e) { return e.scriptedReport; }
    RecordingCropView cropView;
    std::vector<std::string> paths;
};

}  // namespace

// A mix of landscape and portrait photos of one size passes the size check. A project of two sizes
// loses the photos of one size and still builds from the rest.
TEST(Stitching, PhotoSizesTurnedPhotosPassOthersAreRemoved) {
    DocEnvironment env;
    {
        DocRig rig;
        rig.doc->AddFiles(
            {env.Photo("a.jpg", 64, 48), env.Photo("b.jpg", 48, 64), env.Photo("c.jpg", 64, 48)});
        rig.doc->SetCurrentTask(2);
        EXPECT_TRUE(rig.doc->CheckPhotoSizes());
    }
    // Two photos at 80 x 60 and two at 100 x 76. The expectations below keep a and c and name b
    // and d as removed.
    DocRig rig;
    const std::string a = env.Photo("a8.jpg", 80, 60), b = env.Photo("b10.jpg", 100, 76);
    const std::string c = env.Photo("c8.jpg", 80, 60), d = env.Photo("d10.jpg", 100, 76);
    rig.doc->AddFiles({a, b, c, d});
    rig.doc->SetCurrentTask(2);
    rig.viewLog.Clear();
    rig.doc->StartStitching();
    // The message names the photos it takes out; the build goes on with the rest.
    ASSERT_FALSE(rig.host.messages.empty());
    EXPECT_EQ(rig.host.messages[0],
              "Some images have a different size and cannot be stitched\nMismatching images will be removed:"
              "\nb10.jpg (100 x 76)\nd10.jpg (100 x 76)");
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{a, c}));
    EXPECT_EQ(rig.doc->GetPhotoElements().size(), 2u);
    // The planar build is given only the two photos left. In the UI log the first number of
    // MarkFiles counts the photos and the second sets (1) or clears (0) their mark.
    EXPECT_EQ(rig.planar->log.Count("Build 2 0 0 0"), 1);
    EXPECT_EQ(rig.ui.log.Count("MarkFiles 2 1"), 1);
    EXPECT_EQ(rig.viewLog.Lines(), (std::vector<std::string>{"view 6", "view 5", "view 5", "view 7"}));
}

TEST(Stitching, ABuildResetsTheOtherEngineNeverCropsAndShowsTheResult) {
    DocEnvironment env;
    StitchRig rig(env, 3);
    // autoCrop is switched on first so the test can see the build switch it off.
    rig.planar->options.autoCrop = 1;
    // Counts resultChanged emissions. Exactly one means the build's result is shown once.
    QSignalSpy shown(&rig.doc->Workflow(), &CWorkflow::resultChanged);
    rig.doc->StartStitching();
    EXPECT_EQ(rig.planar->log.Count("Build 3 0 0 0"), 1);
    EXPECT_EQ(rig.tiled->log.Count("Reset"), 1);
    EXPECT_EQ(rig.planar->options.autoCrop, 0);
    // The crop view receives the result's crop rectangle once, with these exact edges.
    EXPECT_EQ(rig.cropView.log.Count("SetCropRect 1 2 30 18"), 1);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(rig.viewLog.Lines(), (std::vector<std::string>{"view 6", "view 7"}));
    EXPECT_NE(rig.doc->GetDisplayResult(), nullptr);

    // Unchanged options need no new stitch; another mode or model does.
    HVPanoramaOptions options = rig.planar->options;
    EXPECT_FALSE(rig.doc->IsRestitchNeeded(&options));
    options.motionModel = 1;
    EXPECT_TRUE(rig.doc->IsRestitchNeeded(&options));
    // Options are reset to the engine's own, so only the tiled switch differs in the next check.
    options = rig.planar->options;
    rig.doc->SetTiledOptions(true);
    EXPECT_TRUE(rig.doc->IsRestitchNeeded(&options));
    // Switched back so the rig is on the planar engine again.
    rig.doc->SetTiledOptions(false);

    // One photo: no engine call at all.
    DocRig one;
    one.doc->AddFiles({env.Photo("only.jpg")});
    one.doc->SetCurrentTask(2);
    one.doc->StartStitching();
    EXPECT_EQ(one.planar->log.Count("Build"), 0);
    EXPECT_EQ(one.tiled->log.Count("Reset"), 0);
}

// Table of scripted reports. Each row sets the engine, the report status, the indices of unmatched
// photos and the user's answer to any question. It then checks the prompts, the host messages and
// the matching mode that follow.
TEST(Stitching, TheReportsOutcomes) {
    struct Case {
        bool tiled;
        int status;
        std::vector<std::int32_t> unmatched;
        bool answer;
        std::vector<std::string> expectedUi;  // the prompts and marks, in order
        // The matching mode after the report: 1 is the manual mode used by
        // ManualModeBuildsWithTheMarkersAndAsksNothing, 0 is automatic.
        int expectedMode;
        bool toldNoPanorama = false;
        std::string told{};  // what the host was told besides, if anything
        // Fed to the report's notAligned flag, which changes which message the host gets.
        bool notAligned = false;
    };
    // The tiled model has no manual matching to offer: it tells, and asks nothing.
    const std::string tiledUnmatched =
        "2 photos from 5 could not be automatically matched.\nThe panorama is assembled from the others.";
    const std::string tiledUnmatchedOne =
        "1 photo from 5 could not be automatically matched.\nThe panorama is assembled from the others.";
    const std::string notAligned = "The photos overlap, but they could not be aligned into one panorama.";
    // Rows with unmatched indices {1, 3} mark two photos ("MarkFiles 2 1"). A declined prompt on
    // the planar engine clears the marks and ends in mode 1.
    const Case cases[] = {
        {false, 3, {}, true, {}, 1, true},
        {true, 3, {}, true, {}, 0, true},
        // Pairs matched but no fit placed them: told so, not that nothing overlaps.
        {true, 3, {}, true, {}, 0, false, notAligned, true},
        {false, 1, {1, 3}, false, {"MarkFiles 2 1", "AskAcceptPanorama 2 5", "MarkFiles 2 0"}, 1},
        // Ignored or told, the photos left out stay marked until the next build.
        {false, 1, {1, 3}, true, {"MarkFiles 2 1", "AskAcceptPanorama 2 5"}, 0},
        {true, 1, {1, 3}, false, {"MarkFiles 2 1"}, 0, false, tiledUnmatched},
        {true, 1, {2}, false, {"MarkFiles 1 1"}, 0, false, tiledUnmatchedOne},
        // Indices outside the photo list are skipped.
        {false, 1, {-1, 2, 9}, true, {"MarkFiles 1 1", "AskAcceptPanorama 1 5"}, 0},
        {false, 1, {}, true, {}, 0},
        {false, 4, {}, false, {"WarnCyclorama"}, 1},
        {false, 4, {}, true, {"WarnCyclorama"}, 0},
        {true, 4, {}, false, {}, 0},
        {false, 5, {}, false, {}, 0},
    };
    // A fresh environment and rig for each row, so logs and the matching mode never carry over
    // between rows.
    for (const Case& c : cases) {
        DocEnvironment env;
        StitchRig rig(env, 5);
        // Binds the report of the engine the row picks. The tiled fake is reached through its
        // FakeEngineBase base, so both branches yield the same report type.
        auto& engine =
            c.tiled ? static_cast<FakeEngineBase<PanoramaLib::ITiledPanorama>&>(*rig.tiled).scriptedReport
                    : rig.planar->scriptedReport;
        engine.status = c.status;
        engine.unmatched = c.unmatched;
        engine.notAligned = c.notAligned;
        // One answer serves both questions, because no row expects both the panorama prompt and
        // the cyclorama warning.
        rig.ui.acceptPanorama = c.answer;
        rig.ui.acceptCyclorama = c.answer;
        rig.doc->SetTiledOptions(c.tiled);
        rig.doc->StartStitching();
        std::vector<std::string> prompts;
        // ToggleView and RepaintNow lines are dropped so only prompts and marks are compared.
        // rfind(x, 0) == 0 is a prefix test.
        for (const std::string& line : rig.ui.log.Lines())
            if (line.rfind("ToggleView", 0) != 0 && line.rfind("RepaintNow", 0) != 0)
                prompts.push_back(line);
        EXPECT_EQ(prompts, c.expectedUi) << c.tiled << " " << c.status;
        // Counts the string-table message 232 among the host's messages. It must appear exactly
        // once when the row sets toldNoPanorama, and otherwise never.
        EXPECT_EQ(std::count(rig.host.messages.begin(), rig.host.messages.end(), Res::LoadStr(232)),
                  c.toldNoPanorama ? 1 : 0)
            << c.tiled << " " << c.status;
        if (!c.told.empty()) {
            EXPECT_EQ(std::count(rig.host.messages.begin(), rig.host.messages.end(), c.told), 1) << c.tiled;
        }
        // The row's values are streamed on failure to tell apart the rows that share a loop.
        EXPECT_EQ(rig.doc->GetMatchingMode(), c.expectedMode) << c.tiled << " " << c.status;
    }
}

TEST(Stitching, ManualModeBuildsWithTheMarkersAndAsksNothing) {
    DocEnvironment env;
    StitchRig rig(env, 3);
    // With the preference and the mode both set to 1, the build goes through BuildWithTransforms.
    // Status 3, which brings a message on the automatic planar path in the table above, brings
    // none here.
    rig.doc->SetManualMatchingPreference(1);
    rig.doc->SetMatchingMode(1);
    rig.planar->scriptedReport.status = 3;
    rig.doc->StartStitching();
    EXPECT_EQ(rig.planar->log.Count("BuildWithTransforms 1"), 1);
    EXPECT_TRUE(rig.host.messages.empty());
    // A result of the manual build always asks for a new stitch.
    HVPanoramaOptions options = rig.planar->options;
    EXPECT_TRUE(rig.doc->IsRestitchNeeded(&options));
    // Back to automatic matching off the add-images task: views hear of it.
    rig.viewLog.Clear();
    // Leaving manual mode while not on the add-images task is reported to the views as a single
    // line.
    rig.doc->SetMatchingMode(0);
    EXPECT_EQ(rig.viewLog.Lines(), std::vector<std::string>{"view 4"});
}

TEST(Stitching, AnExceptionThatEscapesTheEngineIsReportedAndTheProjectKept) {
    DocEnvironment env;
    StitchRig rig(env, 3);
    // The hook throws from inside the engine's build instead of returning, so the document's own
    // handling of an escaping exception is what gets tested.
    rig.planar->onBuild = []() -> bool { throw std::bad_alloc(); };
    rig.doc->StartStitching();
    ASSERT_EQ(rig.host.messages.size(), 1u);
    // A prefix check: the message starts with this text and may go on with the exception's
    // details.
    EXPECT_EQ(rig.host.messages[0].rfind("The panorama could not be built:", 0), 0u);
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 3u);
    // The progress window is ended once even on the exception path, and the document no longer
    // counts as stitching, so a new build can start.
    EXPECT_EQ(rig.progress.log.Count("End"), 1);
    EXPECT_EQ(rig.viewLog.Lines(), (std::vector<std::string>{"view 6", "view 7"}));
    EXPECT_FALSE(rig.doc->IsStitching());
    // The next build works.
    rig.planar->onBuild = nullptr;
    rig.doc->StartStitching();
    EXPECT_NE(rig.doc->GetDisplayResult(), nullptr);
}

TEST(Stitching, DuringABuildPollsAndRenderUpdatesLeaveTheEngineAlone) {
    DocEnvironment env;
    StitchRig rig(env, 3);
    rig.doc->SetTiledOptions(true);
    bool restitchDuringBuild = true, tiledResultDuringBuild = true;
    // The hook runs inside the tiled build, so its readings show what a poll or a render update
    // sees while a build is under way.
    rig.tiled->onBuild = [&] {
        HVPanoramaOptions options;
        restitchDuringBuild = rig.doc->IsRestitchNeeded(&options);
        tiledResultDuringBuild = rig.doc->HasTiledResult();
        // A render update during the build must not take the engine's render result; the count of
        // TakeRenderResult below stays 0.
        rig.doc->OnRenderUpdate(0, 1);
        return true;
    };
    rig.doc->StartStitching();
    EXPECT_FALSE(restitchDuringBuild);
    EXPECT_FALSE(tiledResultDuringBuild);
    EXPECT_EQ(rig.tiled->log.Count("TakeRenderResult"), 0);
    EXPECT_TRUE(rig.doc->HasTiledResult());
    EXPECT_EQ(rig.tiled->log.Count("Build 3 0 0 0"), 1);

    // The tiled angles go to the next build and to the render thread.
    rig.doc->RequestTiledRender(1, 10, -20, 5, true, 0);
    EXPECT_EQ(rig.tiled->log.Count("RequestRender 1 10 -20 5"), 1);
    int kind, elevation, azimuth, tilt;
    rig.doc->GetTiledRenderParams(&kind, &elevation, &azimuth, &tilt);
    EXPECT_EQ(std::vector<int>({kind, elevation, azimuth, tilt}), std::vector<int>({1, 10, -20, 5}));
    rig.doc->StartStitching();
    // The last three numbers of a Build line are the angles: the first build logged 0 0 0, and
    // this one carries 10 -20 5.
    EXPECT_EQ(rig.tiled->log.Count("Build 3 10 -20 5"), 1);
}

TEST(Stitching, MatchManuallyHidesTheProgressAndTheStandInCancels) {
    DocEnvironment env;
    StitchRig rig(env, 2);
    auto* first = rig.doc->GetPhotoElements()[0];
    auto* second = rig.doc->GetPhotoElements()[1];
    // Between them the two calls open the host's matching dialog once. They hide and then show the
    // progress window, and mark and then unmark both photos.
    EXPECT_TRUE(rig.doc->MatchManually(first, nullptr, nullptr));
    EXPECT_TRUE(rig.doc->MatchManually(first, second, nullptr));
    EXPECT_EQ(rig.host.matchingDialogs, 1);
    EXPECT_EQ(rig.progress.log.Count("Show hide"), 1);
    EXPECT_EQ(rig.progress.log.Count("Show show"), 1);
    EXPECT_EQ(rig.ui.log.Count("MarkFiles 2 1"), 1);
    EXPECT_EQ(rig.ui.log.Count("MarkFiles 2 0"), 1);
}

TEST(Stitching, ExportChoiceAndPrintProduct) {
    DocEnvironment env;
    StitchRig rig(env, 2);
    rig.doc->StartStitching();
    rig.cropView.log.Clear();
    // Choice 2 switches autoCrop on in both engines. The crop session itself waits until the
    // document is on task 3.
    rig.doc->ApplyExportChoice(2);
    EXPECT_EQ(rig.planar->options.autoCrop, 1);
    EXPECT_EQ(rig.tiled->options.autoCrop, 1);
    EXPECT_EQ(rig.cropView.log.Count("BeginCrop"), 0);  // not on the export task yet
    rig.doc->SetCurrentTask(3);
    EXPECT_EQ(rig.cropView.log.Count("BeginCrop"), 1);
    // Choice 0 ends the running crop session and switches planar autoCrop off again.
    rig.doc->ApplyExportChoice(0);
    EXPECT_EQ(rig.cropView.log.Count("EndCrop"), 1);
    EXPECT_EQ(rig.planar->options.autoCrop, 0);

    // A 3:2 print product: selecting it makes the crop view keep the aspect and stores the product
    // as the print settings.
    NetPrint::CAspectData product;
    product.w = 3;
    product.h = 2;
    product.kind = 2;
    rig.doc->SelectPrintProduct(product);
    EXPECT_EQ(rig.cropView.log.Count("SetKeepAspect 1"), 1);
    EXPECT_EQ(rig.doc->GetNetPrintSettings()->w, 3);
    // OnPatching copies the crop view's patch rectangle into the planar engine's crop rect.
    rig.doc->OnPatching();
    EXPECT_EQ(rig.planar->cropRect, OrvexBase::Rect(5, 6, 7, 8));
}

TEST(Stitching, OptionsSetWhileABuildRunsAreTheNextBuildsAndNeverReachTheRunningOne) {
    DocEnvironment env;
    StitchRig rig(env, 3);
    // With threaded jobs StartStitching returns while the build runs on another thread, which lets
    // SetOptions run in the middle of a build.
    rig.doc->Jobs().SetThreaded(true);
    // Keeps the first build inside onBuild until the test clears it; atomic because the build
    // thread polls it.
    std::atomic<bool> hold{true};
    std::vector<int> seen;  // the model the engine holds at each build's end
    rig.planar->onBuild = [&] {
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Records the model the engine holds as each build ends. A 0 for the first build shows
        // that the mid-build SetOptions did not reach it.
        seen.push_back(rig.planar->options.motionModel);
        return true;
    };
    HVPanoramaOptions options;
    rig.doc->GetOptions(&options);
    options.motionModel = 0;
    rig.doc->SetOptions(&options);
    rig.doc->StartStitching();
    ASSERT_TRUE(rig.doc->Jobs().IsRunning());
    options.motionModel = 2;
    rig.doc->SetOptions(&options);
    HVPanoramaOptions shown;
    // GetOptions returns the options waiting for the next build, not the ones the running build
    // holds.
    rig.doc->GetOptions(&shown);
    EXPECT_EQ(shown.motionModel, 2) << "the page reads back what it set";
    hold = false;
    // Releases the first build and waits for it, then runs a second build that must take model 2.
    ASSERT_TRUE(WaitForJobs(*rig.doc));
    rig.doc->StartStitching();
    ASSERT_TRUE(WaitForJobs(*rig.doc));
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}
