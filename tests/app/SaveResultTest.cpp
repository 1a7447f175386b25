/*
 * Checks how the document renders, crops, saves, asks on exit and uploads the full-size panorama.
 * SaveRig wires the document to fakes: a planar engine that paints a gradient of a chosen size and
 * records crop requests, a crop view holding one rectangle, a save host scripted with a name and a
 * yes/no answer, and a progress sink that can cancel after a step count. The rig adds two photos,
 * stitches, and gives the engine a 1000×500 preview with crop (10,10,990,490), matching the view's
 * rectangle. Writes may be queued as jobs, so WaitForJobs drains them before checks. Message boxes
 * are closed by a polling timer, and uploads go to a loopback HTTP server.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "AspectData.h"
#include "CropGeometry.h"
#include "DocTestSupport.h"
#include "FakeUploadHost.h"
#include "LoopbackHttpServer.h"
#include "TestData.h"
#include "WaitForJobs.h"
#include "Workflow.h"

namespace {

using OrvexBase::Rect;
using namespace TestDoubles;

// Renders a full result of a set size and records the crops asked of it.
class RenderingPlanar : public FakePlanarEngine {
public:
    // Spins while hold is set, so a threaded render can be kept running on the worker. The old
    // picture is destroyed before the result is decided, so a failed render leaves none.
    bool Render() override {
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        renderCropFlags.push_back(options.autoCrop);
        full->Destroy();
        // A failed render leaves no picture behind.
        if (!renderResult)
            return false;
        // Every pixel byte is (x + 3*y) & 0xff: byte 5 of row 2 is 11. Rows start at y*stride, so
        // padding bytes are left as Create made them.
        full->Create(24, fullWidth, fullHeight);
        if (full->GetBits())
            for (int y = 0; y < fullHeight; ++y)
                for (int x = 0; x < fullWidth * 3; ++x)
                    full->GetBits()[static_cast<std::size_t>(y) * full->GetStride() + x] =
                        static_cast<std::uint8_t>((x + 3 * y) & 0xff);
        return true;
    }
    // Only records the rectangle and reports success; the picture itself is not changed.
    bool CropResult(const Rect* r) override {
        crops.push_back(*r);
        return true;
    }
    // 4000×2000 is four times the rig's 1000×500 preview, which is why drawn crops below scale by
    // 4.
    int fullWidth = 4000;
    int fullHeight = 2000;
    bool renderResult = true;
    // Holds a render on the worker thread until the test lets it go.
    std::atomic<bool> hold{false};
    std::vector<int> renderCropFlags;
    std::vector<Rect> crops;
};

class FakeCropView : public ICropRect {
public:
    void BeginCrop(const Rect*, bool) override {}
    // ended counts calls, showing whether a render finished its crop step, and the current
    // rectangle is handed back.
    void EndCrop(Rect* out, bool) override {
        ++ended;
        *out = rect;
    }
    void SetCropRect(const Rect* r) override { rect = *r; }
    void GetCropRect(Rect* out) override { *out = rect; }
    void SetKeepAspect(bool) override {}
    void GetPatchRect(Rect* out) override { *out = rect; }
    Rect rect;
    int ended = 0;
};

class FakeSaveHost : public IResultSaveHost {
public:
    // An empty answer acts as Cancel. The name offered is kept before it is replaced, so checks
    // can see what the prompt started from.
    bool PromptSaveFileName(std::string& name) override {
        ++prompts;
        offered = name;
        if (answer.empty())
            return false;
        name = answer;
        return true;
    }
    // Records each question and gives the same scripted answer to all of them.
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    void* OwnerWindow() override { return owner; }
    std::string ApplicationTitle() override { return "OvHorizel"; }
    int prompts = 0;
    // The name the last prompt started from.
    std::string offered;
    std::string answer;
    std::vector<std::string> questions;
    bool yes = false;
    void* owner = nullptr;
};

// Never cancels, unlike the recording indicator.
class QuietProgress : public RecordingProgressEx {
public:
    // Returns true (cancel) only when cancelAt is 0 or more and the count passes it: with 20, the
    // 21st call cancels. With -1 the && stops before counting, so steps stays 0.
    bool SetProgress(int, int) override { return cancelAt >= 0 && ++steps > cancelAt; }
    int cancelAt = -1;
    int steps = 0;
};

struct SaveRig {
    // Engines are attached before CreateEngines, and the task is set before stitching. The preview
    // is replaced only after StartStitching, so it is the known picture the crop cases scale from.
    SaveRig() {
        doc = std::make_unique<COvHorizelDoc>();
        planar = new RenderingPlanar;
        tiled = new FakeTiledEngine;
        doc->AttachEngines(planar, tiled);
        doc->SetHost(&host);
        doc->SetSaveHost(&saveHost);
        doc->SetCropView(&cropView);
        doc->CreateEngines(&ui, &progress);
        doc->AddFiles({env.Photo("a.jpg"), env.Photo("b.jpg")});
        doc->SetCurrentTask(2);
        doc->StartStitching();
        planar->result->Destroy();
        planar->result->Create(24, 1000, 500);
        planar->cropRect = Rect(10, 10, 990, 490);
        // The view holds the engine's own rectangle, which the cases treat as a crop the user has
        // not drawn.
        cropView.rect = planar->cropRect;
    }
    // Members are destroyed in reverse order, so doc goes before the hosts, views and progress
    // whose addresses it holds, and env, declared first, goes last.
    DocEnvironment env;
    RecordingHost host;
    RecordingUserInterface ui;
    QuietProgress progress;
    FakeSaveHost saveHost;
    FakeCropView cropView;
    std::unique_ptr<COvHorizelDoc> doc;
    RenderingPlanar* planar;
    FakeTiledEngine* tiled;
};

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted so the comparison does not depend on the order the folder is listed in.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Closes the message boxes the module opens and keeps their texts.
class MessageCatcher {
public:
    // Every 20 ms, while an event loop runs, the active modal widget is checked. Only message
    // boxes are closed, with Ok, and their text kept.
    MessageCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(20);
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

}  // namespace

TEST(ResultRendering, CropChoiceDecidesWhoCropsAndHow) {
    struct Case {
        const char* name;
        int cropType;
        Rect userRect;  // empty: the engine's own rectangle
        int expectedCropFlag;
        std::vector<Rect> expectedCrops;
    };
    // Flag 1 only for a manual crop left untouched, where the engine crops by itself. A drawn
    // (100,50,900,450) on the 1000-wide preview scales by 4 to (400,200,3600,1800). (-10,…,1200)
    // would give -40 and 4800, which are clamped to 0 and 4000.
    const Case cases[] = {
        {"no crop", 0, Rect(100, 50, 900, 450), 0, {}},
        {"manual, untouched", 1, Rect(), 1, {}},
        {"manual, drawn", 1, Rect(100, 50, 900, 450), 0, {Rect(400, 200, 3600, 1800)}},
        {"manual, beyond the result", 1, Rect(-10, 50, 1200, 450), 0, {Rect(0, 200, 4000, 1800)}},
    };
    for (const Case& c : cases) {
        SaveRig rig;
        rig.doc->ApplyExportChoice(c.cropType);
        if (!c.userRect.IsEmpty())
            rig.cropView.rect = c.userRect;
        ASSERT_TRUE(rig.doc->CanRenderFullResult()) << c.name;
        // The flag and count are cleared so that the render's own effects are the ones seen.
        rig.doc->SetModifiedFlag(false);
        rig.cropView.ended = 0;
        rig.doc->Render();
        EXPECT_EQ(rig.planar->renderCropFlags, std::vector<int>{c.expectedCropFlag}) << c.name;
        EXPECT_EQ(rig.planar->crops, c.expectedCrops) << c.name;
        EXPECT_TRUE(rig.doc->IsFullResultCurrent()) << c.name;
        EXPECT_TRUE(rig.doc->IsModified()) << c.name;
        EXPECT_EQ(rig.cropView.ended, 1) << c.name;
    }
    // 64-bit scaling: no overflow on a wide panorama; no preview, no scaling.
    Rect scaled;
    // 120000×20000 = 2.4e9 passes the 32-bit signed limit, so scaling by 4 must be done in 64 bits
    // to reach (0,0,120000,80000).
    ASSERT_TRUE(
        CropGeometry::ScaleCropRect(Rect(0, 0, 30000, 20000), 30000, Rect(0, 0, 120000, 80000), &scaled));
    EXPECT_EQ(scaled, Rect(0, 0, 120000, 80000));
    // A preview width of 0 leaves no scale, so it fails rather than divide.
    EXPECT_FALSE(CropGeometry::ScaleCropRect(Rect(0, 0, 10, 10), 0, Rect(0, 0, 100, 100), &scaled));
}

TEST(ResultRendering, PageDirectionAndFailedRender) {
    SaveRig rig;
    rig.planar->fullWidth = rig.planar->fullHeight = 300;
    rig.doc->Render();
    EXPECT_EQ(rig.doc->GetPageDirection(), 0);  // square is not wider
    // So it prints as stacked pages: the second page starts lower down the picture.
    PrintLayout layout;
    layout.pages = 2;
    const PrinterCaps caps{1000, 800, 1000, 800, 100, 100, 24, 1};
    PanoramaLib::IPanoElement* picture = nullptr;
    // Page 2 of 2 draws from the full result; the source starts at left 0 and lower than the top,
    // so the pages stack down the picture.
    const PrintMath::PrintPagePlan second = rig.doc->PrintPage(caps, 2, 2, &layout, &picture);
    ASSERT_TRUE(second.draw);
    EXPECT_EQ(picture, rig.planar->GetFullResult());
    EXPECT_EQ(second.source.left, 0);
    EXPECT_GT(second.source.top, 0);
    EXPECT_EQ(rig.doc->IsResultWide(), 0);
    // A failed render keeps the flag clear and ends no crop, but still emits resultChanged at
    // least once. The spy is made before Render so it catches it.
    SaveRig failing;
    failing.planar->renderResult = false;
    failing.doc->SetModifiedFlag(false);
    failing.cropView.ended = 0;
    QSignalSpy shown(&failing.doc->Workflow(), &CWorkflow::resultChanged);
    failing.doc->Render();
    EXPECT_FALSE(failing.doc->IsModified());
    EXPECT_EQ(failing.cropView.ended, 0);
    EXPECT_GE(shown.count(), 1);
}

// A render that cannot make its new picture (nowhere to keep the one shown
// meanwhile, no memory for the picture) keeps the one rendered before: it is
// never left with none.
TEST(ResultRendering, ARenderThatCannotMakeItsPictureKeepsTheOneShown) {
    struct Case {
        const char* name;
        bool immovable;  // the picture shown cannot be moved aside
        bool failCreate;
        int cropType;   // the choice after the first render, which crops
        Rect frame;     // the crop drawn on the render (empty: untouched)
        Rect expected;  // the picture afterwards; empty: the one rendered
        bool toldMemory;
    };
    const Case cases[] = {
        {"nowhere to keep the picture shown", true, false, 0, Rect(), Rect(), true},
        {"no picture to put the copy back into", false, true, 0, Rect(), Rect(), false},
        {"no picture for a tighter crop", false, true, 1, Rect(100, 50, 900, 450), Rect(0, 0, 800, 400),
         false},
    };
    for (const Case& c : cases) {
        SaveRig rig;
        // FaultyElement for the pictures that can be moved; a ForeignElement stands for one that
        // cannot be moved aside.
        auto* faulty = c.immovable ? nullptr : new FaultyElement;
        PanoramaLib::IPanoElement* picture = faulty;
        if (!faulty)
            picture = new ForeignElement;
        // The engine's own picture is released and the case's element takes its place, so the
        // second render works on it.
        rig.planar->full->Release();
        rig.planar->full = picture;
        rig.planar->fullWidth = 1000;
        rig.planar->fullHeight = 500;
        // A first render that succeeds, with a manual crop; its rectangle, stride and bytes are
        // kept to compare after the failing one.
        rig.doc->ApplyExportChoice(1);
        rig.doc->Render();
        ASSERT_TRUE(picture->IsValid()) << c.name;
        const std::vector<std::uint8_t> rendered(
            picture->GetBits(), picture->GetBits() + picture->GetStride() * picture->GetHeight());
        const Rect whole = picture->GetRect();
        const int stride = picture->GetStride();
        const std::size_t told = rig.host.messages.size();

        if (faulty)
            faulty->failCreate = c.failCreate;
        // From here every render fails, so the picture afterwards can only come from what the
        // document kept.
        rig.planar->renderResult = false;
        rig.doc->ApplyExportChoice(c.cropType);
        if (!c.frame.IsEmpty())
            rig.cropView.rect = c.frame;
        rig.doc->Render();

        ASSERT_TRUE(picture->IsValid()) << c.name;
        EXPECT_TRUE(rig.doc->IsModified()) << c.name;
        // Untouched expected: same rectangle and bytes, and exactly one new host message, which
        // mentions memory only in the immovable case.
        if (c.expected.IsEmpty()) {
            ASSERT_EQ(picture->GetRect(), whole) << c.name;
            EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), picture->GetBits())) << c.name;
            ASSERT_EQ(rig.host.messages.size(), told + 1) << c.name;
            EXPECT_EQ(rig.host.messages.back().find("not enough memory") != std::string::npos, c.toldMemory)
                << c.name << ": " << rig.host.messages.back();
        } else {
            // Full and preview are both 1000×500, so the crop (100,50,900,450) is applied
            // unscaled. It gives 800×400, whose first byte is old row 50, byte 3*100.
            EXPECT_EQ(picture->GetRect(), c.expected) << c.name;
            EXPECT_EQ(picture->GetBits()[0], rendered[50 * stride + 3 * 100]) << c.name;
            EXPECT_EQ(rig.host.messages.size(), told) << c.name;
        }
    }
}

// Turning the view of a tiled render the user agreed to drop: the render
// goes only once the engine took the new view's preview; refused, the
// render, its flag and the view stay.
TEST(ResultRendering, ATurnedViewDropsTheRenderOnlyOnceItsPreviewComes) {
    // Run once with the engine taking the new view's preview and once with it refusing; the user
    // agrees both times.
    for (const bool accepted : {true, false}) {
        SaveRig rig;
        rig.doc->SetTiledMode(true);
        rig.tiled->MakeResult(true);
        rig.doc->SetModifiedFlag(true);
        rig.tiled->renderAccepted = accepted;
        rig.saveHost.yes = true;
        int before[4] = {};
        rig.doc->GetTiledRenderParams(&before[0], &before[1], &before[2], &before[3]);

        // The question is asked once either way. Only when the engine accepts is the tiled result
        // dropped, the flag cleared and the new parameters kept.
        EXPECT_EQ(rig.doc->RequestTiledRender(1, 10, -20, 5, true, 0), accepted) << accepted;
        EXPECT_EQ(rig.saveHost.questions.size(), 1u) << accepted;

        int after[4] = {};
        rig.doc->GetTiledRenderParams(&after[0], &after[1], &after[2], &after[3]);
        EXPECT_EQ(rig.tiled->full->IsValid(), !accepted) << accepted;
        EXPECT_EQ(rig.doc->IsModified(), !accepted) << accepted;
        const std::vector<int> turned{1, 10, -20, 5};
        EXPECT_EQ(std::vector<int>(after, after + 4),
                  accepted ? turned : std::vector<int>(before, before + 4))
            << accepted;
    }
}

TEST(ResultSaving, EnablingExportAskingAndSavingAgain) {
    SaveRig rig;
    rig.planar->fullWidth = 64;
    rig.planar->fullHeight = 32;
    // Before any render both Save and Export are disabled.
    EXPECT_FALSE(rig.doc->OnUpdateFileSave());
    EXPECT_FALSE(rig.doc->OnUpdateFileExport());
    rig.doc->Render();
    EXPECT_TRUE(rig.doc->OnUpdateFileSave());
    EXPECT_TRUE(rig.doc->OnUpdateFileExport());

    // Cancelling the name writes nothing.
    rig.doc->OnFileExport();
    // The empty answer cancels: one prompt, and the flag stays set.
    EXPECT_EQ(rig.saveHost.prompts, 1);
    EXPECT_TRUE(rig.doc->IsModified());

    const std::string path = rig.env.scratch / "a.jpg";
    rig.saveHost.answer = path;
    rig.doc->OnFileExport();
    EXPECT_EQ(rig.saveHost.prompts, 2);
    EXPECT_EQ(rig.doc->GetPathName(), path);
    EXPECT_FALSE(rig.doc->IsModified());
    // Right after a save, Save is off until something changes again, while Export stays on.
    EXPECT_FALSE(rig.doc->OnUpdateFileSave());
    EXPECT_TRUE(rig.doc->OnUpdateFileExport());
    EXPECT_EQ(rig.progress.log.Count("SetText Writing file..."), 1);

    // Save writes the same file again without asking.
    std::filesystem::remove(path);
    // The file is removed and the flag set, so only a write by OnFileSave can bring the file back;
    // the prompt count stays at 2.
    rig.doc->SetModifiedFlag(true);
    rig.doc->OnFileSave();
    EXPECT_EQ(rig.saveHost.prompts, 2);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Save, and Save in the exit question, write over the file saved before only
// while the project holds the photos whose panorama that file shows; once
// other photos joined or left they ask for a name as Save As does, starting
// from none, and the file saved before stays as it was.
TEST(ResultSaving, SaveAsksForANameOnceThePhotosAreOthers) {
    struct Case {
        const char* what;
        std::function<void(SaveRig&)> change;
        bool asks;
    };
    const auto photos = [](SaveRig& rig) -> CClipDescriptionList& { return rig.doc->GetPhotoList(); };
    // Reordering, renaming and clearing then re-adding the same photos count as the same set.
    // Adding, removing or replacing photos makes them others.
    const Case cases[] = {
        {"nothing changed", [](SaveRig&) {}, false},
        {"the same photos in another order",
         [&](SaveRig& rig) {
             auto second = std::next(photos(rig).begin());
             rig.doc->MovePhotos(second, second, photos(rig).begin());
         },
         false},
        {"a photo renamed in the browser",
         [](SaveRig& rig) {
             const std::string from = rig.env.Photo("b.jpg"), to = rig.env.scratch / "b-renamed.jpg";
             std::filesystem::rename(from, to);
             rig.doc->OnProjectFileRenamed(from, to);
         },
         false},
        {"all removed and the same added again",
         [](SaveRig& rig) {
             rig.doc->SetCurrentTask(1);
             rig.doc->ClearPhotos();
             rig.doc->AddFiles({rig.env.Photo("b.jpg"), rig.env.Photo("a.jpg")});
         },
         false},
        {"a photo added", [](SaveRig& rig) { rig.doc->AddFiles({rig.env.Photo("c.jpg")}); }, true},
        {"a photo removed", [&](SaveRig& rig) { rig.doc->RemovePhoto(nullptr, photos(rig).begin()->get()); },
         true},
        {"all removed and others added",
         [](SaveRig& rig) {
             rig.doc->SetCurrentTask(1);
             rig.doc->ClearPhotos();
             rig.doc->AddFiles({rig.env.Photo("weir1.jpg"), rig.env.Photo("weir2.jpg")});
         },
         true},
    };
    for (const Case& c : cases) {
        for (const bool exitQuestion : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (exitQuestion ? ", the exit question" : ", Save"));
            SaveRig rig;
            rig.planar->fullWidth = 64;
            rig.planar->fullHeight = 32;
            rig.doc->Render();
            // Exporting to earlier.bmp first gives the document a path and a file to compare
            // against.
            const std::string earlier = rig.env.scratch / "earlier.bmp";
            rig.saveHost.answer = earlier;
            rig.doc->OnFileExport();
            ASSERT_EQ(rig.doc->GetPathName(), earlier);
            const std::string savedBefore = ReadAll(earlier);
            ASSERT_FALSE(savedBefore.empty());

            c.change(rig);
            // Unsaved work of the photos as they are now; no name is given when asked.
            rig.planar->fullWidth = 48;
            rig.doc->Render();
            rig.doc->SetModifiedFlag(true);
            // With the answer cleared, any prompt cancels; yes sends the exit question on to
            // saving.
            rig.saveHost.answer.clear();
            rig.saveHost.yes = true;
            if (exitQuestion)
                rig.doc->SaveModified();
            else
                rig.doc->OnFileSave();
            WaitForJobs(*rig.doc);
            // A second prompt means the save asked for a name instead of writing over the file
            // saved before.
            EXPECT_EQ(rig.saveHost.prompts, c.asks ? 2 : 1);
            if (c.asks) {
                EXPECT_EQ(rig.saveHost.offered, "") << "the name of another panorama is not offered";
                EXPECT_TRUE(ReadAll(earlier) == savedBefore) << "the file saved before is kept";
                EXPECT_TRUE(rig.doc->IsModified());
            } else {
                EXPECT_TRUE(ReadAll(earlier) != savedBefore) << "written over with the new render";
                EXPECT_FALSE(rig.doc->IsModified());
            }

            // Save As starts from the name of the file saved before only for the same photos.
            rig.doc->OnFileExport();
            EXPECT_EQ(rig.saveHost.offered, c.asks ? "" : earlier);
        }
    }
}

TEST(ResultSaving, AWriteAskedForDuringARenderWritesTheResultThatRenderMakes) {
    SaveRig rig;
    rig.planar->fullWidth = 64;
    rig.planar->fullHeight = 32;
    rig.doc->Render();
    // Jobs now run threaded, and hold keeps the second render (48 wide) on the worker, so the
    // write must wait behind it.
    rig.doc->Jobs().SetThreaded(true);
    rig.planar->fullWidth = 48;
    rig.planar->hold = true;
    rig.doc->Render();
    ASSERT_TRUE(rig.doc->Jobs().IsRunning());
    const std::string path = rig.env.scratch / "during.png";
    // 1 means the write was queued; the written file is then 48×32, the render it waited for, not
    // the 64×32 one before.
    EXPECT_EQ(rig.doc->WriteResultFile(path.c_str()), 1) << "queued behind the render";
    rig.planar->hold = false;
    ASSERT_TRUE(WaitForJobs(*rig.doc));
    const QImage written(QString::fromStdString(path));
    EXPECT_EQ(written.size(), QSize(48, 32));

    // A render that leaves no result: the write waiting behind it says so
    // and keeps the file written before.
    rig.doc->SetModifiedFlag(true);
    const std::size_t told = rig.host.messages.size();
    // A width of 0 leaves no result, so the queued write fails; rfind at 0 checks the message's
    // prefix.
    rig.planar->fullWidth = 0;
    rig.planar->hold = true;
    rig.doc->Render();
    EXPECT_EQ(rig.doc->WriteResultFile(path.c_str()), 1);
    rig.planar->hold = false;
    ASSERT_TRUE(WaitForJobs(*rig.doc));
    ASSERT_EQ(rig.host.messages.size(), told + 1);
    EXPECT_EQ(rig.host.messages.back().rfind("The panorama was not saved to " + path + ":", 0), 0u);
    // The file written before keeps its 48×32 size, and the result stays unsaved.
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(48, 32));
    EXPECT_TRUE(rig.doc->IsModified());
}

TEST(ResultSaving, QuitPromptOnlyWithAnUnsavedResult) {
    SaveRig rig;
    rig.doc->SetModifiedFlag(false);
    // Nothing unsaved: true without a question. Unsaved: the answer No gives false and Yes gives
    // true.
    EXPECT_TRUE(rig.doc->SaveModified());
    EXPECT_TRUE(rig.saveHost.questions.empty());
    rig.doc->SetModifiedFlag(true);
    EXPECT_FALSE(rig.doc->SaveModified());
    rig.saveHost.yes = true;
    EXPECT_TRUE(rig.doc->SaveModified());
    EXPECT_EQ(rig.saveHost.questions.back(), "Do you really want to exit OvHorizel?");
}

// Over an unsaved render, up to date or with its crop frame changed since,
// Yes to "Save it before exiting?" writes the render as rendered and No drops it.
TEST(ResultSaving, TheExitQuestionOverARenderSavesOnYesAndDropsOnNo) {
    struct Case {
        const char* name;
        bool yes;
        bool cropChanged;
    };
    for (const Case& c : {Case{"Yes", true, false}, Case{"No", false, false},
                          Case{"Yes, crop changed", true, true}, Case{"No, crop changed", false, true}}) {
        SCOPED_TRACE(c.name);
        SaveRig rig;
        rig.planar->fullWidth = 64;
        rig.planar->fullHeight = 32;
        // The manual crop choice makes a later change of the view's rectangle leave the render out
        // of date.
        rig.doc->ApplyExportChoice(1);
        rig.doc->Render();
        ASSERT_TRUE(rig.doc->IsFullResultCurrent());
        if (c.cropChanged) {
            rig.cropView.rect = Rect(4, 2, 40, 30);
            ASSERT_FALSE(rig.doc->IsFullResultCurrent());
        }
        const std::size_t told = rig.host.messages.size();
        const std::string path = rig.env.scratch / "exit.png";
        rig.saveHost.answer = path;
        rig.saveHost.yes = c.yes;
        int saved = 0;
        // true means exit without saving, so it is !yes. On Yes the callback runs once the write
        // is done, and the file is the 64×32 render even if the crop changed.
        EXPECT_EQ(rig.doc->SaveModified([&saved] { ++saved; }), !c.yes) << "a save closes once written";
        ASSERT_TRUE(WaitForJobs(*rig.doc));
        ASSERT_EQ(rig.saveHost.questions.size(), 1u);
        EXPECT_EQ(
            rig.saveHost.questions[0],
            "The panorama rendered at full size is not saved. Exiting discards it.\nSave it before exiting?");
        EXPECT_EQ(saved, c.yes ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(path), c.yes);
        if (c.yes) {
            EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(64, 32));
        }
        EXPECT_EQ(rig.doc->IsModified(), !c.yes);
        // Neither answer adds a host message.
        EXPECT_EQ(rig.host.messages.size(), told);
    }
}

// Cancel, a read-only folder and a full disk leave the existing target as
// it was and no temporary file; the module's message shows except on Cancel.
TEST(ResultSaving, FailedWritesKeepTheTargetTheFlagAndThePath) {
    enum class Failure { Cancel, ReadOnly, DiskFull };
    for (Failure failure : {Failure::Cancel, Failure::ReadOnly, Failure::DiskFull}) {
        SCOPED_TRACE(static_cast<int>(failure));
        SaveRig rig;
        rig.planar->fullWidth = 400;
        rig.planar->fullHeight = 300;
        rig.doc->Render();
        const std::string folder = rig.env.scratch / "target";
        std::filesystem::create_directory(folder);
        bool mounted = false;
        if (failure != Failure::Cancel) {
            // As root, a 64k tmpfs covers the read-only (remounted) and full-disk cases; a 400×300
            // 24-bit picture is 360000 bytes, past 64k. Without root, read-only uses chmod 0555
            // and the full disk is skipped.
            if (geteuid() == 0) {
                mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
                if (!mounted)
                    GTEST_SKIP() << "no tmpfs can be mounted here";
            } else if (failure == Failure::DiskFull) {
                GTEST_SKIP() << "a full disk needs a small tmpfs (root)";
            }
        }
        const std::string target = folder + "/pano.bmp";
        const std::string original = "the picture saved before";
        std::ofstream(target, std::ios::binary) << original;
        if (failure == Failure::ReadOnly) {
            if (mounted)
                ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
            else
                chmod(folder.c_str(), 0555);
        }
        if (failure == Failure::Cancel)
            rig.progress.cancelAt = 20;
        QWidget owner;
        rig.saveHost.owner = &owner;
        rig.saveHost.answer = target;
        // An earlier path is set so its survival after the failure can be checked.
        rig.doc->SetPathName("/earlier/pano.jpg");
        MessageCatcher catcher;
        EXPECT_FALSE(rig.doc->DoSave(nullptr, true));
        EXPECT_EQ(ReadAll(target), original);
        // Only pano.bmp is left: no temporary file stays beside the target.
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"pano.bmp"});
        EXPECT_TRUE(rig.doc->IsModified());
        EXPECT_EQ(rig.doc->GetPathName(), "/earlier/pano.jpg");
        // The module's own box, once it has a window host; never on Cancel.
        if (failure == Failure::Cancel)
            EXPECT_TRUE(catcher.texts.empty());
        else
            EXPECT_LE(catcher.texts.size(), 1u);
        // The mount or mode is undone so the scratch folder can be removed.
        if (mounted)
            umount(folder.c_str());
        else
            chmod(folder.c_str(), 0755);
    }
}

TEST(ResultSending, SendToWebUploadsTheResultAndKeepsItPendingWhenRefused) {
    SaveRig rig;
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    setenv("no_proxy", "127.0.0.1", 1);
    unsetenv("OVHORIZEL_ONLINE_SERVER");
    Loopback::Server server;
    // The global login URL is saved here and restored at the end, since the document reads it for
    // the session request.
    const std::string savedUrl = g_strNetPrintLoginUrl;
    g_strNetPrintLoginUrl = server.Origin() + "/session";
    // The session reply carries the session id, an upload URL pointing back at this server, and
    // the token later added to the click URL.
    server.On("/session", Loopback::Response::Text("error=0sessionid=S1uploadurl=" + server.Origin() +
                                                   "/upload" + "token=T"));
    server.On("/upload", Loopback::Response::Text("error=1"));
    const std::string pending = GetNetPrintLogsFolder() + "/Panorama1.jpg";

    rig.doc->Render();
    TestDoubles::FakeHost refusing;
    rig.doc->SetUploadHost(&refusing);
    ASSERT_TRUE(rig.doc->IsFullResultCurrent());
    rig.doc->SendToWeb();
    // Refused: the panorama waits for the next start; the result stays unsaved.
    EXPECT_TRUE(std::filesystem::exists(pending));
    EXPECT_TRUE(rig.doc->IsModified());
    EXPECT_EQ(refusing.messages,
              std::vector<std::string>{"The print service refused Panorama1.jpg:\nerror 1\n\n"
                                       "1 panorama(s) stay pending and are offered again at "
                                       "the next start."});
    ASSERT_EQ(server.Count("/upload"), 1);
    // The multipart body must name the file with the pjpeg type, and its data must start with the
    // JPEG start bytes.
    const std::string body = server.Requests().back().body;
    EXPECT_NE(body.find("filename=\"Panorama1.jpg\"\r\nContent-Type: image/pjpeg"), std::string::npos);
    EXPECT_NE(body.find("\r\n\r\n\xff\xd8\xff"), std::string::npos);  // a JPEG file

    server.On("/upload", Loopback::Response::Text("error=0clickurl=http://print.example/order"));
    TestDoubles::FakeHost accepting;
    rig.doc->SetUploadHost(&accepting);
    rig.doc->SendToWeb();
    // The next free name is used, and each accepted file leaves the folder.
    EXPECT_NE(server.Requests().back().body.find("filename=\"Panorama2.jpg\""), std::string::npos);
    // Panorama1 stays pending, while the accepted Panorama2 is removed from the folder.
    EXPECT_TRUE(std::filesystem::exists(pending));
    EXPECT_FALSE(std::filesystem::exists(GetNetPrintLogsFolder() + "/Panorama2.jpg"));
    EXPECT_EQ(accepting.urls, (std::vector<std::string>{"http://print.example/order&token=T"}));
    // Each upload is one exchange the host runs (the program's host, off its window's thread).
    EXPECT_EQ(refusing.exchanges, 1);
    EXPECT_EQ(accepting.exchanges, 1);

    // While another exchange runs the host refuses this one: the panorama
    // is written to wait for the next start, and the user is told.
    TestDoubles::FakeHost busy;
    // The busy host refuses the exchange, so no request reaches the server; the new file waits as
    // Panorama2, and the count of 2 takes in Panorama1 as well.
    busy.refuseExchanges = true;
    rig.doc->SetUploadHost(&busy);
    const int requests = static_cast<int>(server.Requests().size());
    rig.doc->SendToWeb();
    EXPECT_EQ(busy.exchanges, 1);
    EXPECT_TRUE(std::filesystem::exists(GetNetPrintLogsFolder() + "/Panorama2.jpg"));
    EXPECT_EQ(busy.messages, std::vector<std::string>{"2 panorama(s) stay pending and are offered again at "
                                                      "the next start."});
    EXPECT_EQ(static_cast<int>(server.Requests().size()), requests);
    rig.doc->SetUploadHost(nullptr);
    g_strNetPrintLoginUrl = savedUrl;
}
