/*
 * Tests the main window of the panorama program through its public controls: task switching, bar
 * visibility, status panes, the zoom slider, the kept bar layout and command routing. Most tests
 * build a Started object, which points the profile at a temporary file, captures message boxes,
 * starts the application on sample photos and waits for the document's background jobs. Each task
 * change is followed by WaitForJobs so checks see the finished state. Before geometry is read or a
 * screenshot is taken, TestSupport::DeliverQueuedEvents flushes posted events.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "BrowserGlobals.h"
#include "CImgThumbsBrowser.h"
#include "CThumbsView.h"
#include "CThumbsWnd.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "EventLoopWait.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "Profile.h"
#include "Screenshot.h"
#include "StripThumbnails.h"
#include "UiServices.h"
#include "WaitForJobs.h"
#include "ZoomCtrl.h"

namespace {

// An application object on the default skin with a fresh profile, started
// with some of the sample photos.
struct Started {
    // Declared before app, so the directory exists before the application is built and is removed
    // only after it is destroyed.
    QTemporaryDir dir;
    COvHorizelApp app;
    // Text of each message box the application raises, in order; tests count these to check
    // warnings.
    QStringList messages;
    explicit Started(int photos = 6) {
        // Set before InitInstance reads anything, so every Started begins from a fresh profile.
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        // The handler replaces dialogs and captures this, so the destructor must clear it before
        // the object goes away.
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        std::vector<std::string> files;
        // With photos = 6 this adds boat1.jpg to boat6.jpg; with photos = 1 only boat1.jpg.
        for (int i = 1; i <= photos; ++i)
            files.push_back(std::string(OVH_SAMPLES_DIR) + "/boat-row/boat" + std::to_string(i) + ".jpg");
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", files);
        // Tests start from a settled document, with any loading jobs finished.
        WaitForJobs(frame().Document());
    }
    ~Started() {
        // ExitInstance runs while dir still holds the profile file.
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
};

}  // namespace

// The title is the program's name whatever file File > Save writes.
TEST(MainFrame, TheTitleStaysTheProgramsName) {
    Started s;
    CMainFrame& f = s.frame();
    // The trailing empty path checks that the title holds after a real path is cleared.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"", "ORVEX Horizel 2"},
        {"/home/user/Pictures/Panorama1.jpg", "ORVEX Horizel 2"},
        {"/data/boat row/pano 2.tif", "ORVEX Horizel 2"},
        {"", "ORVEX Horizel 2"},
    };
    for (const auto& c : cases) {
        f.Document().SetPathName(c.path);
        EXPECT_EQ(f.windowTitle(), c.title) << c.path;
    }
}

TEST(MainFrame, EachTaskShowsItsBars) {
    Started s;
    CMainFrame& f = s.frame();
    EXPECT_EQ(f.windowTitle(), "ORVEX Horizel 2");
    EXPECT_EQ(f.minimumSize(), QSize(800, 740));
    struct Case {
        int task;
        bool strip, folders, stitch, save, browser;
        int zoomMin, zoomMax;
    };
    // Task 1 zooms thumbnails, range 50 to 100; tasks 2 and 3 zoom the picture by index, range 0
    // to 17.
    const Case cases[] = {
        {1, true, true, false, false, true, 50, 100},
        {2, true, false, true, false, false, 0, 17},
        {3, false, false, false, true, false, 0, 17},
    };
    for (const Case& c : cases) {
        f.SetTask(c.task);
        WaitForJobs(f.Document());
        EXPECT_EQ(f.PhotoStripBar()->isVisible(), c.strip) << c.task;
        EXPECT_EQ(f.FolderBar()->isVisible(), c.folders) << c.task;
        EXPECT_EQ(f.StitchBar()->isVisible(), c.stitch) << c.task;
        EXPECT_EQ(f.SaveBar()->isVisible(), c.save) << c.task;
        EXPECT_EQ(f.View()->IsBrowserShown(), c.browser) << c.task;
        EXPECT_EQ(f.TaskBar()->Zoom()->GetMin(), c.zoomMin) << c.task;
        EXPECT_EQ(f.TaskBar()->Zoom()->GetMax(), c.zoomMax) << c.task;
        // Tabs are zero based, so task 1 is tab 0.
        EXPECT_EQ(f.TaskBar()->Tabs()->GetCurSel(), c.task - 1);
    }
    f.SetTask(1);
    WaitForJobs(f.Document());
    EXPECT_EQ(f.TaskBar()->Zoom()->GetPos(), 57);
    EXPECT_EQ(f.TaskBar()->Zoom()->GetStep(), 10);
    EXPECT_EQ(f.dockWidgetArea(f.FolderBar()), Qt::LeftDockWidgetArea);
    // After the frame returns to task 1, the folder bar must be docked left without a close
    // button.
    EXPECT_FALSE(f.FolderBar()->HasCloseButton()) << "showing the current folder drops the close button";
}

TEST(MainFrame, TabsAndActionsRunTheTaskCommands) {
    Started s;
    CMainFrame& f = s.frame();
    // Index 2 is the third tab, so the click handler itself must switch to task 3.
    emit f.TaskBar()->Tabs()->tabBarClicked(2);
    WaitForJobs(f.Document());
    EXPECT_EQ(f.GetTask(), 3);
    // GetTask is checked with no wait, so the action must change the task synchronously.
    f.Action(CmdId::TaskAddImages)->trigger();
    EXPECT_EQ(f.GetTask(), 1);
    // Action enabled states refresh only in OnIdleUpdate, so it runs before each check.
    f.OnIdleUpdate();
    EXPECT_TRUE(f.Action(CmdId::AddSelected)->isEnabled());
    f.SetTask(2);
    WaitForJobs(f.Document());
    f.OnIdleUpdate();
    EXPECT_FALSE(f.Action(CmdId::AddSelected)->isEnabled());
}

TEST(MainFrame, StitchWithTooFewPhotosAsksForThemFirst) {
    // One photo is too few to stitch: entering task 2 raises exactly one message and the task
    // still changes.
    Started s(1);
    s.frame().SetTask(2);
    WaitForJobs(s.frame().Document());
    ASSERT_EQ(s.messages.size(), 1);
    EXPECT_EQ(s.messages[0], "Please select images to add to panorama project first!");
    EXPECT_EQ(s.frame().GetTask(), 2);
}

TEST(MainFrame, StatusPanesFollowTheTask) {
    Started s;
    CMainFrame& f = s.frame();
    // The browser's first listing tells its own texts when it lands.
    EXPECT_TRUE(TestSupport::WaitForEvents(
        [&] { return !f.View()->Browser() || !f.View()->Browser()->IsListingPending(); }, 60000));
    f.SetTask(2);
    WaitForJobs(f.Document());
    // The browser's texts are kept for "1. Add Images" and show nowhere else.
    f.SetStatusPanes({"t1", "t2", "t3", "t4", "t5", "t6"}, true);
    for (int pane = 1; pane <= 6; ++pane)
        EXPECT_EQ(f.PaneText(pane), "") << pane;
    f.SetTask(1);
    WaitForJobs(f.Document());
    EXPECT_EQ(f.PaneText(1), "t1");
    EXPECT_EQ(f.PaneText(5), "t5");
    const QFontMetrics fm(f.statusBar()->font());
    // Pane width is the text's advance plus 15, at least 20: a text 10 px wide gives 25, one 3 px
    // wide gives 20.
    EXPECT_EQ(f.PaneWidth(2), std::max(fm.horizontalAdvance("t2") + 15, 20));
    EXPECT_EQ(f.PaneWidth(4), 96);
    EXPECT_EQ(f.PaneWidth(5), 116);
    EXPECT_EQ(f.findChildren<QLabel*>(QRegularExpression("^pane\\d$")).size(), 7);
}

TEST(MainFrame, BarLayoutSurvivesARestartAndADamagedStateGivesTheDefault) {
    // Frames are built directly, without Started, so two frames in turn can share one profile file
    // as across a restart.
    QTemporaryDir dir;
    const std::string profile = dir.path().toStdString() + "/profile.ini";
    {
        AppProfile::SetPath(profile);
        CMainFrame f;
        f.resize(1200, 900);
        f.show();
        f.SetTask(1);
        WaitForJobs(f.Document());
        f.addDockWidget(Qt::RightDockWidgetArea, f.FolderBar());
        f.FolderBar()->Sizes().vert = {260, 500};
        // The second block relies on closing to have written the layout to the profile.
        f.close();
    }
    {
        AppProfile::SetPath(profile);
        CMainFrame f;
        f.show();
        f.SetTask(1);
        WaitForJobs(f.Document());
        EXPECT_EQ(f.dockWidgetArea(f.FolderBar()), Qt::RightDockWidgetArea);
        EXPECT_EQ(f.FolderBar()->Sizes().vert.cx, 260);
    }
    // Each malformed State value is paired with a negative width; each time the frame must fall
    // back to its default layout.
    for (const char* damaged : {"00ff00ff12", "zz", "000000ff000000000000"}) {
        AppProfile::SetPath(profile);
        AppProfile::WriteProfileString("BARS", "State", damaged);
        AppProfile::WriteProfileInt("BARS-SCBar-1001", "sizeVertCX", -5);
        CMainFrame f;
        f.show();
        f.SetTask(1);
        WaitForJobs(f.Document());
        EXPECT_EQ(f.dockWidgetArea(f.FolderBar()), Qt::LeftDockWidgetArea) << damaged;
        // A negative kept width ends at the bar's minimum width.
        EXPECT_EQ(f.FolderBar()->Sizes().vert.cx, f.FolderBar()->Sizes().minVert.cx);
        EXPECT_EQ(f.dockWidgetArea(f.PhotoStripBar()), Qt::TopDockWidgetArea);
    }
}

TEST(MainFrame, ScreenshotsOfEachTask) {
    Started s;
    // The browser shows the sample folder.
    AppProfile::WriteProfileString("FOLDERS", "DEFAULT", std::string(OVH_SAMPLES_DIR) + "/boat-row");
    CMainFrame& f = s.frame();
    // The minimum window size and a large screen size.
    for (const QSize size : {QSize(800, 740), QSize(1920, 1080)}) {
        f.showNormal();
        f.resize(size);
        for (int task = 1; task <= 3; ++task) {
            f.SetTask(task);
            WaitForJobs(f.Document());
            // Jobs finishing can post layout events; delivering them settles the window before it
            // is measured.
            TestSupport::DeliverQueuedEvents();
            if (task == 1) {
                // The pane shows the folder's photos, as a user sees them.
                CThumbsBrowser* browser = f.View()->ThumbsWnd()->View()->Browser();
                // Waits up to 30 seconds for the six sample photos to be listed.
                EXPECT_TRUE(QTest::qWaitFor([&] { return browser->ItemCount() == 6; }, 30000));
                TestSupport::DeliverQueuedEvents();
            }
            // The strip as a user sees it once its thumbnails are built.
            EXPECT_TRUE(TestSupport::WaitForEvents([&] { return StripThumbnailsBuilt(f); }, 60000));
            TestSupport::DeliverQueuedEvents();
            SaveScreenshot(
                &f, QStringLiteral("app_main_task%1_%2x%3").arg(task).arg(size.width()).arg(size.height()));
            // The width never drops below the frame's minimum of 800.
            EXPECT_GE(f.width(), 800);
            // Nothing overlaps the task bar or the status bar.
            EXPECT_GE(f.centralWidget()->geometry().top(), f.ReBar()->geometry().bottom());
            EXPECT_LE(f.centralWidget()->geometry().bottom(), f.statusBar()->geometry().top());
        }
    }
}

TEST(MainFrame, ExportStitchesFirstUnlessAResultIsPending) {
    Started s;
    CMainFrame& f = s.frame();
    COvHorizelDoc& doc = f.Document();
    // An out-of-range lens type is stored, so the stitch launched by entering task 3 shows how
    // profile options are checked.
    AppProfile::WriteProfileInt("STITCHING", "lens type", 42);
    f.SetTask(1);
    WaitForJobs(f.Document());
    // Going from task 1 to task 3 with no result pending makes export stitch first.
    f.SetTask(3);
    WaitForJobs(f.Document());
    ASSERT_NE(doc.GetDisplayResult(), nullptr) << "export stitched with the profile's options";
    HVPanoramaOptions used;
    doc.GetOptions(&used);
    EXPECT_EQ(used.lensPresetId, 7) << "an out-of-range preset never reaches the engine";
    EXPECT_EQ(doc.GetCurrentTask(), 3);
    EXPECT_EQ(f.GetTask(), 3);
    EXPECT_EQ(f.View()->PictureView()->GetImage(), doc.GetDisplayResult()) << "the view shows the result";
}

// Dragging the zoom bar's thumb zooms as its buttons do: the picture on the
// stitch and export tasks, the thumbnails on the first.
TEST(MainFrame, TheZoomBarsThumbDragsOnEveryTask) {
    Started s(3);
    CMainFrame& f = s.frame();
    f.showNormal();
    f.resize(1400, 900);
    CZoomCtrl* zoom = f.TaskBar()->Zoom();
    CMySliderCtrl* slider = zoom->Slider();
    // Task 3 runs first, so its stitched result exists before the thumb is dragged on that task.
    for (int task : {3, 2, 1}) {
        SCOPED_TRACE(task);
        f.SetTask(task);
        WaitForJobs(f.Document());
        TestSupport::DeliverQueuedEvents();
        if (task == 3) {
            ASSERT_NE(f.Document().GetDisplayResult(), nullptr);
        }
        const int before = zoom->GetPos();
        // Towards the end with more room; about four steps of the bar.
        const int direction = before - zoom->GetMin() < zoom->GetMax() - before ? 1 : -1;
        const QPoint from = slider->ThumbRect().center();
        // Pixels for one zoom step: a slider 212 px wide with step 10 over a range of 50 gives
        // (212 - 12) * 10 / 50 = 40.
        const int stepPixels = (slider->width() - 12) * zoom->GetStep() / (zoom->GetMax() - zoom->GetMin());
        QTest::mousePress(slider, Qt::LeftButton, {}, from);
        QPoint at = from;
        for (int i = 0; i < 4; ++i) {
            at += QPoint(direction * stepPixels, 0);
            QTest::mouseMove(slider, at);
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        TestSupport::DeliverQueuedEvents();
        // The drag covers four steps; three are required so integer rounding in stepPixels cannot
        // fail the check.
        EXPECT_GE((zoom->GetPos() - before) * direction, 3 * zoom->GetStep()) << "the thumb follows the drag";
        if (task == 1) {
            EXPECT_EQ(g_nThumbnailSize, zoom->GetPos()) << "the thumbnails take the dragged size";
        } else {
            EXPECT_EQ(f.View()->GetZoomIndex(), zoom->GetPos()) << "the picture takes the dragged zoom";
            SaveScreenshot(&f, QStringLiteral("app_main_task%1_zoom_dragged").arg(task));
        }
        // The thumb must contain the release point or sit within one step of it.
        EXPECT_TRUE(slider->ThumbRect().contains(at, false) ||
                    std::abs(slider->ThumbRect().center().x() - at.x()) <= stepPixels)
            << "the thumb stays under the pointer";
    }
}

TEST(MainFrame, ExportWithOnePhotoAndNoneSelectedShowsTheNote) {
    Started s(1);
    s.frame().SetTask(3);
    WaitForJobs(s.frame().Document());
    // With one photo and none selected, export shows one note and produces no result.
    EXPECT_EQ(s.messages.size(), 1);
    EXPECT_EQ(s.frame().Document().GetDisplayResult(), nullptr) << "nothing to stitch";
    EXPECT_EQ(s.frame().GetTask(), 3);
}

TEST(MainFrame, DockedBarsTakeTheirKeptSizes) {
    Started s;
    CMainFrame& f = s.frame();
    f.showNormal();
    f.resize(1200, 900);
    f.SetTask(1);
    WaitForJobs(f.Document());
    f.FolderBar()->Sizes().vert = {320, 500};
    // ApplyBarSizes pushes the kept width onto the docked bar; the check allows 8 px for frame
    // borders.
    f.ApplyBarSizes();
    TestSupport::DeliverQueuedEvents();
    EXPECT_NEAR(f.FolderBar()->width(), 320, 8);
}

TEST(MainFrame, CommandsGoViewDocumentFrameApplicationAndMenusUpdateOnOpening) {
    // Each target logs its tag when asked to run a command and answers with handles; only tag 1
    // answers updates, by disabling.
    struct Target : ICommandTarget {
        std::vector<int>* log;
        int tag;
        bool handles;
        Target(std::vector<int>* l, int t, bool h) : log(l), tag(t), handles(h) {}
        bool OnCmdMsg(int) override {
            log->push_back(tag);
            return handles;
        }
        bool OnUpdateCmdUI(CCmdUI& ui) override {
            if (tag != 1)
                return false;
            ui.Enable(false);
            return true;
        }
    };
    std::vector<int> log;
    // Only app handles commands, so view and document must pass the command on.
    Target view(&log, 0, false), document(&log, 1, false), app(&log, 3, true);
    CCommandRouter router;
    // The application is registered first, yet the log shows the order view, document,
    // application.
    router.SetTarget(CCommandRouter::Application, &app);
    router.SetTarget(CCommandRouter::View, &view);
    router.SetTarget(CCommandRouter::Document, &document);
    EXPECT_TRUE(router.Execute(99));
    EXPECT_EQ(log, (std::vector<int>{0, 1, 3}));
    // The document's update handler disables command 99 before any later target is asked.
    EXPECT_FALSE(router.Update(99).enabled);

    Started s;
    CMainFrame& f = s.frame();
    // Puts the test's document target into the frame's own router, so AppExit's update reaches it
    // first.
    f.Router().SetTarget(CCommandRouter::Document, &document);
    QMenu menu;
    menu.addAction(f.Action(CmdId::AppExit));
    // TrackMenu makes the menu update its actions when it opens; emitting aboutToShow stands in
    // for opening it.
    f.TrackMenu(&menu);
    emit menu.aboutToShow();
    EXPECT_FALSE(f.Action(CmdId::AppExit)->isEnabled()) << "the document's update handler comes first";
    // With no document target, AppExit's update falls through to targets that leave it enabled.
    f.Router().SetTarget(CCommandRouter::Document, nullptr);
    emit menu.aboutToShow();
    EXPECT_TRUE(f.Action(CmdId::AppExit)->isEnabled());
}

TEST(MainFrame, BarsSharingASideShareItsLengthWithTheFolderBarFirst) {
    Started s;
    CMainFrame& f = s.frame();
    f.showNormal();
    f.resize(1200, 900);
    f.SetTask(1);
    WaitForJobs(f.Document());
    // Both bars share the left side on task 1.
    f.StitchBar()->show();
    // Kept heights 300 and 200 should give a 100 px difference after layout, within 12 px.
    f.FolderBar()->Sizes().vert = {260, 300};
    f.StitchBar()->Sizes().vert = {260, 200};
    f.RecalcLayout();
    f.ApplyBarSizes();
    TestSupport::DeliverQueuedEvents();
    EXPECT_LT(f.FolderBar()->y(), f.StitchBar()->y()) << "the folder bar is laid out first";
    EXPECT_NEAR(f.FolderBar()->height() - f.StitchBar()->height(), 100, 12);
}
