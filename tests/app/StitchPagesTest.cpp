// The stitch page and its option pages against a recording document.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "DlgStitching.h"
#include "Profile.h"
#include "Screenshot.h"

namespace {

// One tiled render request as RequestTiledRender received it; the unnamed bool argument is
// dropped, and keep is the last int argument.
struct Render {
    int surface, elevation, azimuth, tilt, keep;
};

// Records each call the page makes and answers from its public fields, which a test sets before
// acting and reads afterwards. GetOptions and SetOptions copy the whole engine struct, so any
// field the page does not touch keeps the value the test put there.
class RecordingDoc : public IDialogCallback::IStitchingOptions {
public:
    void GetOptions(HVPanoramaOptions* o) override { *o = engine; }
    void SetOptions(const HVPanoramaOptions* o) override { engine = *o; }
    void StartStitching() override { ++starts; }
    bool HasTiledResult() override { return tiledResult; }
    // A null pointer is recorded as default-constructed options; the answer is whatever restitch
    // holds.
    bool IsRestitchNeeded(const HVPanoramaOptions* o) override {
        lastAsked = o ? *o : HVPanoramaOptions{};
        return restitch;
    }
    int GetMatchingMode() override { return matchingMode; }
    void SetMatchingMode(int mode) override { matchingMode = mode; }
    bool CanStitch() override { return canStitch; }
    // Each request is appended to renders and also becomes kept, the only state
    // GetTiledRenderParams reads back.
    bool RequestTiledRender(int s, int e, int a, int t, bool, int keep) override {
        renders.push_back({s, e, a, t, keep});
        kept = {s, e, a, t, keep};
        return true;
    }
    void ResetTiledCropRect() override { ++cropResets; }
    void SetTiledMode(bool t) override { tiledMode = t; }
    void SetTiledOptions(bool t) override { tiledOptions = t; }
    bool GetTiledOptions() override { return tiledOptions; }
    // Returns the angles of the last render request, so a page refresh shows what was last
    // rendered; keep is not returned.
    void GetTiledRenderParams(int* s, int* e, int* a, int* t) override {
        *s = kept.surface;
        *e = kept.elevation;
        *a = kept.azimuth;
        *t = kept.tilt;
    }
    void MarkOptionsChanged() override { ++optionsChanged; }

    HVPanoramaOptions engine, lastAsked;
    int starts = 0, matchingMode = 0, cropResets = 0, optionsChanged = 0;
    // restitch and canStitch start true, so the start button can be enabled without further setup.
    bool tiledResult = false, restitch = true, canStitch = true, tiledMode = false, tiledOptions = false;
    std::vector<Render> renders;
    Render kept{0, 0, 0, 0, 0};
};

// HorzVert is written to a profile in a fresh temporary directory before the page is constructed,
// and the document is set before the first UpdateControls.
struct PageRig {
    QTemporaryDir dir;
    RecordingDoc doc;
    std::unique_ptr<CDlgStitching> page;
    explicit PageRig(int horzVert = 1) {
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        AppProfile::WriteProfileInt("STITCHING", "HorzVert", horzVert);
        page = std::make_unique<CDlgStitching>();
        page->SetDocument(&doc);
        page->UpdateControls();
        page->show();
    }
    // Finds a widget on the page's HV tab by its object name, the decimal id; yields null when no
    // widget of that type has that name.
    template <class W>
    W* Hv(int id) {
        return page->HVPage()->findChild<W*>(QString::number(id));
    }
    template <class W>
    W* Tl(int id) {
        return page->TLPage()->findChild<W*>(QString::number(id));
    }
};

}  // namespace

// HorzVert 0 opens tab 1 and turns the document's tiled options on; choosing tab 0 gives Mode 1,
// turns them off, and destroying the page stores 1.
TEST(StitchPages, TheKeptModeOpensItsTabAndTheTabChoosesTheEngine) {
    PageRig rig(0);
    EXPECT_EQ(rig.page->Tabs()->currentIndex(), 1);
    EXPECT_TRUE(rig.doc.tiledOptions);
    SaveScreenshot(rig.page.get(), "stitch_page_tiled");
    rig.page->Tabs()->setCurrentIndex(0);
    EXPECT_EQ(rig.page->Mode(), 1);
    EXPECT_FALSE(rig.doc.tiledOptions);
    EXPECT_EQ(rig.doc.starts, 0) << "a tab change starts nothing";
    SaveScreenshot(rig.page.get(), "stitch_page_hv");
    rig.page.reset();
    EXPECT_EQ(AppProfile::GetProfileInt("STITCHING", "HorzVert", -1), 1);
}

// The model is the workflow's: the page hands its kept model over, shows
// the workflow's changes, and takes the model back for the profile.
TEST(StitchPages, TheModelLivesInTheWorkflowThePageIsGiven) {
    // The workflow is detached inside its scope, before it is destroyed. Its three quick mode
    // changes are delivered by processEvents, and the tabs end on the last one. The page keeps
    // Tiled after detaching and stores HorzVert 0.
    PageRig rig(0);
    {
        CWorkflow workflow;
        rig.page->SetWorkflow(&workflow);
        EXPECT_EQ(workflow.GetStitchMode(), StitchMode::Tiled);
        rig.page->Tabs()->setCurrentIndex(0);
        EXPECT_EQ(workflow.GetStitchMode(), StitchMode::Planar);
        workflow.SetStitchMode(StitchMode::Tiled);
        workflow.SetStitchMode(StitchMode::Planar);
        workflow.SetStitchMode(StitchMode::Tiled);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.page->Tabs()->currentIndex(), 1) << "the tabs show the last model";
        EXPECT_EQ(workflow.GetStitchMode(), StitchMode::Tiled);
        rig.page->SetWorkflow(nullptr);
    }
    EXPECT_EQ(rig.page->StitchingMode(), StitchMode::Tiled);
    rig.page.reset();
    EXPECT_EQ(AppProfile::GetProfileInt("STITCHING", "HorzVert", -1), 0);
}

// autoCrop and analysisSize are set on the engine beforehand and must come back unchanged, which
// shows that Start writes only the page's own fields. Radio 1008 yields motionModel 0; check box
// 1009 turns lens compensation on with preset 7.
TEST(StitchPages, StartCopiesOnlyThePagesFieldsAndThePollFollowsTheDocument) {
    PageRig rig;
    rig.doc.engine.autoCrop = 1;
    rig.doc.engine.analysisSize = 1;
    QTest::mouseClick(rig.Hv<QRadioButton>(1008), Qt::LeftButton);
    QTest::mouseClick(rig.Hv<QCheckBox>(1009), Qt::LeftButton);
    rig.page->Poll();
    ASSERT_TRUE(rig.page->StartButton()->isEnabled());
    QTest::mouseClick(rig.page->StartButton(), Qt::LeftButton);
    EXPECT_EQ(rig.doc.starts, 1);
    EXPECT_EQ(rig.doc.engine.motionModel, 0);
    EXPECT_TRUE(rig.doc.engine.lensCompensation);
    EXPECT_EQ(rig.doc.engine.lensPresetId, 7);
    EXPECT_EQ(rig.doc.engine.autoCrop, 1) << "other fields stay as the engine had them";
    EXPECT_EQ(rig.doc.engine.analysisSize, 1);
    rig.doc.restitch = false;
    rig.page->Poll();
    EXPECT_FALSE(rig.page->StartButton()->isEnabled());
}

// Checking 1031 forces radio 1006 and disables 1007, so the options carry model 2. The profile
// still gets the user's choice, 1, from the earlier click on 1007.
TEST(StitchPages, ThreeSixtyForcesScaleOnlyAndGivesTheUsersModelBack) {
    PageRig rig;
    QTest::mouseClick(rig.Hv<QRadioButton>(1007), Qt::LeftButton);
    QTest::mouseClick(rig.Hv<QCheckBox>(1031), Qt::LeftButton);
    EXPECT_TRUE(rig.Hv<QRadioButton>(1006)->isChecked());
    EXPECT_FALSE(rig.Hv<QRadioButton>(1007)->isEnabled());
    EXPECT_EQ(rig.page->HVPage()->Options().motionModel, 2);
    rig.page.reset();
    EXPECT_EQ(AppProfile::GetProfileInt("STITCHING", "motion model", -1), 1) << "the user's model is stored";
    EXPECT_EQ(AppProfile::GetProfileInt("STITCHING", "cyclorama", -1), 1);
}

// canStitch is read again only when UpdateControls runs.
TEST(StitchPages, WithoutEnoughPhotosEveryOptionIsDisabled) {
    PageRig rig;
    rig.doc.canStitch = false;
    rig.page->UpdateControls();
    for (int id : {1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1031})
        EXPECT_FALSE(rig.page->HVPage()->findChild<QWidget*>(QString::number(id))->isEnabled()) << id;
    EXPECT_FALSE(rig.page->Tabs()->isEnabled());
}

// Elevation texts: 46 and -46 are out of range, and "-" and "" are incomplete, so none of them
// renders. The first 45 renders and moves slider 1060. The same text set a second time renders
// nothing.
TEST(StitchPages, AnglesRenderWithinRangeAndTheAzimuthIsKeptNegated) {
    PageRig rig(0);
    rig.page->Poll();
    EXPECT_FALSE(rig.Tl<QSlider>(1060)->isEnabled()) << "no tiled result yet";
    rig.doc.tiledResult = true;
    rig.page->Poll();
    ASSERT_TRUE(rig.Tl<QSlider>(1060)->isEnabled());

    struct Case {
        const char* text;
        bool renders;
    } cases[] = {{"46", false}, {"-46", false}, {"-", false}, {"", false}, {"45", true}, {"45", false}};
    QLineEdit* elevation = rig.Tl<QLineEdit>(1070);
    for (const Case& c : cases) {
        const size_t before = rig.doc.renders.size();
        elevation->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(rig.doc.renders.size() > before, c.renders) << c.text;
    }
    EXPECT_EQ(rig.Tl<QSlider>(1060)->value(), 45);
    EXPECT_EQ(rig.doc.renders.back().keep, 1);

    // The azimuth is sent negated, so 10 is rendered as -10. UpdateControls reads -10 back through
    // GetTiledRenderParams and shows 10.
    rig.Tl<QLineEdit>(1071)->setText("10");
    EXPECT_EQ(rig.doc.renders.back().azimuth, -10);
    rig.page->UpdateControls();
    EXPECT_EQ(rig.Tl<QLineEdit>(1071)->text(), "10") << "read back from the document, negated again";

    // A drag renders at every position and resets the crop once, at its end.
    QSlider* tilt = rig.Tl<QSlider>(1063);
    // While the slider is held down, each of the three values renders. The crop is reset only when
    // the slider is released, and the edit field 1072 shows the last value.
    const int resets = rig.doc.cropResets;
    const size_t renders = rig.doc.renders.size();
    tilt->setSliderDown(true);
    for (int v : {1, 2, 3})
        tilt->setValue(v);
    EXPECT_EQ(rig.doc.renders.size(), renders + 3);
    EXPECT_EQ(rig.doc.cropResets, resets);
    tilt->setSliderDown(false);
    EXPECT_EQ(rig.doc.cropResets, resets + 1);
    EXPECT_EQ(rig.Tl<QLineEdit>(1072)->text(), "3");

    // A surface change renders without keeping the crop rectangle.
    QTest::mouseClick(rig.Tl<QRadioButton>(1069), Qt::LeftButton);
    EXPECT_EQ(rig.doc.renders.back().surface, 1);
    EXPECT_EQ(rig.doc.renders.back().keep, 0);
}

// Checking lens box 1009 enables 1065. Unchecking it disables 1065 but leaves its check, and the
// options still report lens model 1.
TEST(StitchPages, TheHighOrderBoxFollowsTheLensBoxButKeepsItsCheck) {
    PageRig rig(0);
    QCheckBox* lens = rig.Tl<QCheckBox>(1009);
    QCheckBox* high = rig.Tl<QCheckBox>(1065);
    QTest::mouseClick(lens, Qt::LeftButton);
    ASSERT_TRUE(high->isEnabled());
    QTest::mouseClick(high, Qt::LeftButton);
    QTest::mouseClick(lens, Qt::LeftButton);
    EXPECT_FALSE(high->isEnabled());
    EXPECT_TRUE(high->isChecked());
    EXPECT_EQ(rig.page->TLPage()->Options().lensModel, 1);
}
