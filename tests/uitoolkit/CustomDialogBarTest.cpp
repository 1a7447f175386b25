/*
 * Tests for the task bar (its tabs, zoom control and logo), the main toolbar, the rebar
 * background, the button strip and the scrolling tool-dialog parent. Tests that build widgets
 * first create a TestSkin, so the widgets read their pictures, colours and sizes from it. Pure
 * helpers such as layout and zoom stepping are checked with fixed numbers. The widget tests click
 * buttons or emit signals and compare the command ids sent, the geometry or the painted pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include "ButtonStrip.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "ImgButton.h"
#include "MyToolBar.h"
#include "Screenshot.h"
#include "TestSkin.h"
#include "ToolDlgParent.h"
#include "UiServices.h"

TEST(CustomDialogBar, LayoutKeepsLogoAndZoomBarAtTheRight) {
    // A 1000 by 48 bar with a 190 by 26 zoom bar: the tabs fill 0 to 756, the zoom bar starts at
    // 756 and the 48-wide logo sits at 952, which is 1000 - 48.
    const auto l = CCustomDialogBar::ComputeLayout(1000, 48, 16, QSize(190, 26));
    EXPECT_EQ(l.tabs, QRect(0, 0, 756, 48));
    EXPECT_EQ(l.logo, QRect(952, 0, 48, 32));
    EXPECT_EQ(l.zoom.topLeft(), QPoint(756, 0));
    // A zero-sized bar must still give empty rectangles: zero tab width and zero logo height.
    const auto tiny = CCustomDialogBar::ComputeLayout(0, 0, 16, QSize(190, 26));
    EXPECT_EQ(tiny.tabs.width(), 0);
    EXPECT_EQ(tiny.logo.height(), 0);
}

TEST(CustomDialogBar, TabsCarryTheirCommandsAndMissingSkinShowsItsDefaults) {
    TestSkin skin;
    CCustomDialogBar bar;
    CCustomTabCtrl* tabs = bar.Tabs();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "1. Add Images");
    EXPECT_EQ(tabs->GetTabCommandId(2), CmdId::TaskExport);
    EXPECT_EQ(tabs->tabToolTip(1), "Adjust settings and stitch panorama");
    // These colours are what an empty TestSkin is expected to yield as defaults.
    EXPECT_EQ(tabs->GetColors().background, QColor(255, 0, 0));
    EXPECT_EQ(tabs->GetColors().select, QColor(0, 255, 0));
    EXPECT_EQ(tabs->GetColors().textHighlight, QColor(0, 255, 255));

    bar.SelectTab(1);
    // Indexes 3 and -1 are outside the three tabs, so the selection is expected to stay on tab 1.
    bar.SelectTab(3);
    bar.SelectTab(-1);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    // An id no tab carries leaves no tab selected, so the selection becomes -1.
    tabs->SelectTabById(12345);
    EXPECT_EQ(tabs->GetCurSel(), -1);
    EXPECT_THROW(tabs->InsertTab(-1, "x", 0), std::invalid_argument);
    EXPECT_THROW(tabs->SetTabCommandId(7, 1), std::invalid_argument);
    EXPECT_THROW(tabs->EnableTabById(999, false), std::invalid_argument);

    std::vector<int> sent;
    // Only enabled tabs send Command: tab 2 sends TaskExport, and tab 1 sends nothing once
    // TaskStitch is disabled.
    QObject::connect(&bar, &CCustomDialogBar::Command, [&](int id) { sent.push_back(id); });
    emit tabs->tabBarClicked(2);
    tabs->EnableTabById(CmdId::TaskStitch, false);
    emit tabs->tabBarClicked(1);
    EXPECT_EQ(sent, std::vector<int>{CmdId::TaskExport});
}

TEST(CustomDialogBar, ZoomStepsStopAtTheEnds) {
    // Stepping up from 95 by 10 would pass 100, so the value stays 95 instead of being clamped to
    // 100.
    EXPECT_EQ(CZoomCtrl::StepUp(95, 10, 100), 95);
    EXPECT_EQ(CZoomCtrl::StepDown(95, 10, 50), 85);
    EXPECT_EQ(CZoomCtrl::StepDown(50, 10, 50), 50);
    TestSkin skin;
    CCustomDialogBar bar;
    std::vector<std::pair<int, int>> zooms;
    bar.Zoom()->OnZoom = [&](int v, int code) { zooms.emplace_back(v, code); };
    // Starting at 95, zoom in is refused, so only the zoom-out click reports, with 95 - 10 = 85.
    bar.SetZoomRange(95, 50, 100, 10);
    bar.Zoom()->ZoomInButton()->click();
    bar.Zoom()->ZoomOutButton()->click();
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].first, 85);
    // An empty track rectangle gives a null image.
    EXPECT_TRUE(CMySliderCtrl::BuildTrackImage(0, 10, QRect(), Qt::red).isNull());
}

TEST(CustomDialogBar, LogoOpensOnlyWebAddresses) {
    QStringList opened;
    // The handler only records addresses; a file URL is refused before it reaches the handler.
    UiServices::SetUrlHandler([&](const QString& url) { opened << url; });
    EXPECT_FALSE(UiServices::OpenUrl("file:///etc/passwd"));
    EXPECT_TRUE(UiServices::OpenUrl("https://example.org/"));
    TestSkin skin;
    CCustomDialogBar bar;
    bar.Logo()->click();
    // The logo click is the second address opened, so the skin's logo address counts as a web
    // address.
    EXPECT_EQ(opened.size(), 2);
    // Clearing the handler keeps later tests from calling a lambda that captures a destroyed
    // local.
    UiServices::SetUrlHandler(nullptr);
}

TEST(CustomDialogBar, ScreenshotWithTheDefaultSkin) {
    TestSkin skin(OVH_DEFAULT_SKIN_DIR);
    skin.Set("TASK TABS", "BACKGROND COLOR", "44, 62, 92");
    skin.Set("TASK TABS", "SELECT COLOR", "214, 226, 244");
    skin.Set("TASK TABS", "TEXT NORMAL COLOR", "214, 224, 240");
    skin.Set("TASK TABS", "TEXT SELECT COLOR", "28, 44, 74");
    skin.Set("TASK TABS", "TEXT HIGHLIGHT COLOR", "255, 206, 96");
    skin.Set("TASK TOOLBAR", "STANDARD", "TaskTabs.bmp");
    skin.Set("TASK TOOLBAR", "HOT", "TaskTabsHot.bmp");
    skin.Set("TASK TOOLBAR", "DISABLE", "TaskTabsDisabled.bmp");
    skin.Set("MAIN", "LOGO_TAB", "Logo.bmp");
    skin.Set("ZOOMBAR", "Thumb", "ZoomThumb.bmp");
    CCustomDialogBar bar;
    bar.SelectTab(1);
    bar.SetZoomRange(57, 50, 100, 10);
    // The bar gets a fixed 900 width and its own hinted height, so the screenshot has a repeatable
    // size.
    bar.resize(900, bar.sizeHint().height());
    SaveScreenshot(&bar, "uitoolkit_task_bar");
    EXPECT_EQ(bar.Logo()->width(), 48);
}

TEST(MyToolBar, EmptySkinGivesThreeBareButtons) {
    TestSkin skin;
    CMainToolBar bar;
    bar.LoadButtons();
    // With no pictures the buttons fall back to 31 by 32, and the bar is 34 high.
    EXPECT_EQ(bar.ButtonSize(), QSize(31, 32));
    EXPECT_EQ(bar.height(), 34);
    for (int id : {CmdId::FileOpen, CmdId::FilePrint, CmdId::Home}) {
        ASSERT_NE(bar.ButtonAction(id), nullptr) << id;
        EXPECT_TRUE(bar.ButtonAction(id)->icon().isNull());
    }
}

TEST(MyToolBar, RebarPaintsItsTwoModes) {
    QTemporaryDir dir;
    // A 300 by 10 black strip whose last column is green shows whether the edge column is
    // stretched.
    QImage back(300, 10, QImage::Format_ARGB32);
    back.fill(0xff000000);
    for (int y = 0; y < 10; ++y)
        back.setPixel(299, y, 0xff00ff00);
    QFile file(dir.path() + "/back.bmp");
    file.open(QIODevice::WriteOnly);
    file.write(Bitmap32::Encode(back));
    file.close();
    TestSkin skin(dir.path());
    skin.Set("TASK TOOLBAR", "BACKGROUND", "back.bmp");
    CMyReBar rebar;
    rebar.LoadBackground("TASK TOOLBAR");
    // Loading twice must leave the same result as loading once.
    rebar.LoadBackground("TASK TOOLBAR");
    QImage canvas(1000, 40, QImage::Format_RGB32);
    {
        QPainter p(&canvas);
        rebar.PaintBackground(p, 1000, 40);
    }
    EXPECT_EQ(canvas.pixel(10, 5), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(700, 5), qRgb(0, 255, 0)) << "the last column repeats to the right edge";
    // Below the picture's 10 rows, the plain mode fills with grey 232.
    EXPECT_EQ(canvas.pixel(700, 30), qRgb(232, 232, 232));
    rebar.SetHighlighted(true);
    {
        QPainter p(&canvas);
        rebar.PaintBackground(p, 1000, 40);
    }
    // Highlighted mode paints red at the top and green at the bottom, whatever the background
    // picture holds.
    EXPECT_EQ(canvas.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(5, 35), qRgb(0, 255, 0));
}

TEST(ButtonStrip, SkinSetsItsPicturesAndHeight) {
    QTemporaryDir dir;
    WriteBmp(dir.path(), "add.bmp", QSize(40, 20), 0xff112233);
    WriteBmp(dir.path(), "back.bmp", QSize(8, 36), 0xffaabbcc);
    TestSkin skin(dir.path());
    skin.Set("FOLDERS DIALOG", "AddButtonImage", "add.bmp");
    {
        CButtonStrip strip;
        // Without a background picture the strip is 100 high.
        EXPECT_EQ(strip.GetStripHeight(), 100) << "no background picture";
    }
    skin.Set("FOLDERS DIALOG", "BACKGROUND FILE", "back.bmp");
    CButtonStrip strip;
    // A 36-high background gives a 40-high strip.
    EXPECT_EQ(strip.GetStripHeight(), 40);
    // With only AddButtonImage set, the disabled and pressed pictures fall back to the same file.
    EXPECT_EQ(strip.AddButton()->GetDisabledImageFile(), "add.bmp");
    EXPECT_EQ(strip.AddButton()->GetPressedImageFile(), "add.bmp");
    EXPECT_EQ(strip.AddButton()->toolTip(), "Add selected images to panorama project");
    EXPECT_EQ(strip.RemoveButton()->toolTip(), "Remove selected images from panorama project");
    std::vector<int> sent;
    QObject::connect(&strip, &CButtonStrip::Command, [&](int id) { sent.push_back(id); });
    strip.AddButton()->click();
    strip.RemoveButton()->click();
    EXPECT_EQ(sent, (std::vector<int>{CmdId::AddSelected, CmdId::RemoveSelected}));
    strip.resize(300, 40);
    strip.show();
    // The group is centred: Remove at its left end, Add at its right end.
    EXPECT_EQ(strip.RemoveButton()->x(), (300 - (2 * 40 + 24)) / 2);
    EXPECT_EQ(strip.AddButton()->geometry().right() + 1, strip.RemoveButton()->x() + 2 * 40 + 24);
    EXPECT_EQ(strip.AddButton()->height(), 40);
}

TEST(ToolDlgParent, LastPositionNeverGoesBelowZero) {
    // 500 and 200 give 301; when the second number is larger, as with 100 and 400, the result is 0
    // instead of negative.
    EXPECT_EQ(CToolDlgParent::LastPosition(500, 200), 301);
    EXPECT_EQ(CToolDlgParent::LastPosition(100, 400), 0);
    CToolDlgParent parent;
    auto* page = new QWidget;
    page->setFixedSize(200, 600);
    parent.SetDialog(page);
    parent.resize(220, 200);
    parent.show();
    // A single step is expected to move the 600-high page up by 16 pixels.
    parent.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(page->y(), -16);
}

// A page taller than its bar, its first control focused: a control that goes
// grey or away under the focus (a render greys Start) passes the focus on
// without scrolling the page away from where the user left it; Tab still
// brings the control it reaches into view.
TEST(ToolDlgParent, TheFocusLeavingAGreyedControlKeepsThePageWhereItWas) {
    enum Change { Disable, Hide, TabKey };
    const struct {
        Change change;
        bool scrolls;
    } cases[] = {{Disable, false}, {Hide, false}, {TabKey, true}};
    for (const auto& c : cases) {
        // The trace labels each failure with the case's enum value.
        SCOPED_TRACE(c.change);
        CToolDlgParent parent;
        auto* page = new QWidget;
        page->setFixedSize(200, 600);
        auto* start = new QPushButton(QStringLiteral("Start"), page);
        start->setGeometry(10, 10, 100, 30);
        auto* below = new QPushButton(QStringLiteral("Export"), page);
        below->setGeometry(10, 500, 100, 30);
        parent.SetDialog(page);
        parent.resize(220, 200);
        parent.show();
        parent.activateWindow();
        // Focus is only given inside an active window, so the checks below need the window active
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
        start->setFocus();
        ASSERT_TRUE(start->hasFocus());
        ASSERT_EQ(parent.verticalScrollBar()->value(), 0);
        if (c.change == Disable)
            start->setEnabled(false);
        else if (c.change == Hide)
            start->hide();
        else
            QTest::keyClick(start, Qt::Key_Tab);
        // In every case the focus lands on Export, which lies below the visible 200 pixels.
        EXPECT_TRUE(below->hasFocus());
        EXPECT_EQ(parent.verticalScrollBar()->value() > 0, c.scrolls) << parent.verticalScrollBar()->value();
    }
}
