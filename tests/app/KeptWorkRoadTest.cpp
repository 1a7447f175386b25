// The user's work on the real main window goes on and is kept: a photo of
// another size is taken out and the build goes on with the rest; a change of
// the photo list asks before it drops an unsaved full-size render, whatever
// the general question's check box says; the tiled view stays to be turned
// after a render, asking before the render goes; and the crop of a render
// stays to be changed on the picture it shows, and Start renders it again.
// The zoom text refers to the panorama's full size before and after a render.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ButtonStrip.h"
#include "CDlgPrompts.h"
#include "CDlgSaving.h"
#include "CEditVideoStoryboard.h"
#include "CMyOpenFileDlg.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "CustomTabCtrl.h"
#include "DlgStitching.h"
#include "MainFrame.h"
#include "NewMenu.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "Profile.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "SpinArrows.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace {

// The program on a fresh profile with the given photos on its command line.
// A watcher notes every message and question and answers the questions with
// boxAnswer; the open dialog is answered with openAnswer.
struct Program {
    QTemporaryDir dir;
    COvHorizelApp app;
    QTimer watcher;
    QStringList messages;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Yes;
    QString openAnswer;
    int openDialogs = 0;

    explicit Program(const std::vector<std::string>& photos, int horzVert) {
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        AppProfile::WriteProfileInt("STITCHING", "HorzVert", horzVert);
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        watcher.setInterval(2);
        QObject::connect(&watcher, &QTimer::timeout, [this] { Watch(); });
        watcher.start();
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", photos);
        frame().showNormal();
        frame().setGeometry(0, 0, 1400, 900);
        if (!QTest::qWaitForWindowExposed(&frame()))
            ADD_FAILURE() << "the main window did not show";
        WaitForJobs(doc());
    }
    ~Program() {
        watcher.stop();
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
    COvHorizelDoc& doc() { return frame().Document(); }
    CDlgStitching& page() { return *frame().StitchBar()->StitchPage(); }
    CDlgSaving& exportPage() { return *frame().SavePage(); }
    CPictureView& view() { return *frame().View()->PictureView(); }

    void Watch() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            if (QAbstractButton* answer = box->button(boxAnswer))
                QTest::mouseClick(answer, Qt::LeftButton);
            else
                box->accept();
        } else if (auto* prompt = qobject_cast<CDlgPromptBase*>(modal)) {
            messages << prompt->Message();
            prompt->accept();
        } else if (auto* open = qobject_cast<CMyOpenFileDlg*>(modal)) {
            ++openDialogs;
            open->selectFile(openAnswer);
            open->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(openAnswer).fileName());
            QMetaObject::invokeMethod(open, "accept", Qt::QueuedConnection);
        }
    }
    void ClickTaskTab(int task) {
        CCustomTabCtrl* tabs = frame().TaskBar()->Tabs();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(task - 1).center());
        WaitForJobs(doc());
    }
    void ClickStart() {
        page().Poll();
        ASSERT_TRUE(page().StartButton()->isEnabled());
        QTest::mouseClick(page().StartButton(), Qt::LeftButton);
        WaitForJobs(doc());
    }
    // "&Start" on "3. Export".
    void ClickRender() {
        ASSERT_TRUE(exportPage().StartButton()->isEnabled());
        QTest::mouseClick(exportPage().StartButton(), Qt::LeftButton);
        WaitForJobs(doc());
    }
    // "Start Stitching", then "&Start" on "3. Export": the full-size render.
    void BuildAndRender() {
        ClickStart();
        ClickTaskTab(3);
        ClickRender();
    }
    // Back on "2. Stitch", its buttons set as the idle update sets them.
    CDlgTLStitching* ShowTiledPage() {
        ClickTaskTab(2);
        page().Poll();
        return page().TLPage();
    }
    bool MenuItemEnabled(int id) {
        MenuEx::CNewMenu* menu = frame().NewMenuBar()->Model()->FindMenuOfItem(id);
        if (!menu)
            return false;
        menu->popup(frame().mapToGlobal(QPoint(40, 40)));
        if (!QTest::qWaitForWindowExposed(menu))
            return false;
        const bool enabled = frame().Action(id)->isEnabled();
        menu->close();
        return enabled;
    }
    // Opens the item's menu and clicks the item, as the user does.
    void ClickMenuItem(int id) {
        MenuEx::CNewMenu* menu = frame().NewMenuBar()->Model()->FindMenuOfItem(id);
        ASSERT_TRUE(menu) << id;
        menu->popup(frame().mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* action = frame().Action(id);
        ASSERT_TRUE(action->isEnabled()) << id;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }
    // The crop frame's right-hand edge handle dragged by dx screen pixels.
    void DragCropRightEdge(int dx) {
        const OrvexBase::Rect crop = view().CropFrame().rect;
        QPoint handle(crop.right, (crop.top + crop.bottom) / 2);
        view().ImageToClient(&handle);
        QTest::mousePress(view().viewport(), Qt::LeftButton, {}, handle);
        QTest::mouseMove(view().viewport(), handle + QPoint(dx / 2, 0));
        QTest::mouseMove(view().viewport(), handle + QPoint(dx, 0));
        QTest::mouseRelease(view().viewport(), Qt::LeftButton, {}, handle + QPoint(dx, 0));
    }
};

std::string Text(const OrvexBase::Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

TEST(KeptWorkRoad, APhotoOfAnotherSizeIsNamedTakenOutAndTheBuildGoesOnWithTheRest) {
    QTemporaryDir folder;
    std::vector<std::string> photos = SamplePhotos::BoatRow(3);
    const QImage fourth(QString::fromStdString(SamplePhotos::Boat(4)));
    const QString odd = folder.filePath("boat4-larger.jpg");
    ASSERT_TRUE(fourth.scaled(fourth.size() * 5 / 4).save(odd, "JPG", 90));
    photos.push_back(odd.toStdString());
    for (const int horzVert : {1, 0}) {
        SCOPED_TRACE(horzVert ? "horizontal/vertical" : "tiled");
        Program p(photos, horzVert);
        ASSERT_EQ(p.doc().GetPhotoElements().size(), 4u);
        p.ClickStart();
        ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
        EXPECT_TRUE(p.messages[0].startsWith("Some images have a different size"))
            << p.messages[0].toStdString();
        EXPECT_TRUE(p.messages[0].contains("boat4-larger.jpg")) << "the message names the photo it takes out";
        EXPECT_EQ(p.doc().GetPhotoList().GetCount(), 3u);
        EXPECT_EQ(p.doc().LastRunStatus(), BuildStatus::Built) << "the build went on with the rest";
        ASSERT_NE(p.doc().GetDisplayResult(), nullptr);
        EXPECT_EQ(p.view().GetImage(), p.doc().GetDisplayResult());
        EXPECT_FALSE(p.doc().Jobs().IsRunning());
        SaveScreenshot(&p.frame(),
                       horzVert ? "kept-work-odd-size-taken-out-hv" : "kept-work-odd-size-taken-out-tl");
    }
}

TEST(KeptWorkRoad, AChangeOfThePhotoListAsksBeforeItDropsAnUnsavedRender) {
    struct Case {
        const char* how;
        std::function<void(Program&)> change;
        std::size_t countAfter;
    };
    const QString added = QString::fromStdString(SamplePhotos::Boat(4));
    const Case cases[] = {
        {"\"-\" on the strip's selected photo",
         [](Program& p) {
             CEditVideoStoryboard* strip = p.frame().PhotoStrip();
             QTest::mouseClick(strip->viewport(), Qt::LeftButton, {},
                               strip->ItemRect(1).center() - QPoint(strip->ScrollX(), 0));
             auto* minus = p.frame().View()->Strip()->findChild<QAbstractButton*>(
                 QString::number(CButtonStrip::kRemoveId));
             ASSERT_NE(minus, nullptr);
             QTest::mouseClick(minus, Qt::LeftButton);
         },
         2},
        {"\"Add Images...\" (Ctrl+O)",
         [&](Program& p) {
             p.openAnswer = added;
             p.ClickMenuItem(CmdId::FileOpen);
             EXPECT_GE(p.openDialogs, 1);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Program p(SamplePhotos::BoatRow(3), 1);
        // The general question is switched off: the render's is asked all the same.
        AppProfile::WriteProfileInt("GENERAL", "DNTSHOW_ABOUTPHOTOLIST", 1);
        p.BuildAndRender();
        ASSERT_TRUE(p.doc().IsFullResultCurrent());
        ASSERT_TRUE(p.doc().IsModified()) << "the render is not saved";
        p.ClickTaskTab(1);
        p.messages.clear();

        p.boxAnswer = QMessageBox::No;
        c.change(p);
        WaitForJobs(p.doc());
        ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
        EXPECT_TRUE(p.messages[0].contains("not saved")) << p.messages[0].toStdString();
        EXPECT_EQ(p.doc().GetPhotoList().GetCount(), 3u) << "No keeps the list";
        EXPECT_TRUE(p.doc().IsFullResultCurrent()) << "and the render";

        p.boxAnswer = QMessageBox::Yes;
        c.change(p);
        WaitForJobs(p.doc());
        EXPECT_EQ(p.messages.size(), 2) << p.messages.join('|').toStdString();
        EXPECT_EQ(p.doc().GetPhotoList().GetCount(), c.countAfter) << "Yes changes the list";
        EXPECT_FALSE(p.doc().IsFullResultCurrent());
    }
}

TEST(KeptWorkRoad, TheTiledViewStaysToBeTurnedAfterARenderAndAsksBeforeTheRenderGoes) {
    Program p(SamplePhotos::BoatRow(3), 0);
    p.BuildAndRender();
    ASSERT_TRUE(p.doc().IsFullResultCurrent());
    PanoramaLib::IPanoElement* rendered = p.doc().GetDisplayResult();
    CDlgTLStitching* tiled = p.ShowTiledPage();
    auto* elevation = tiled->findChild<QSlider*>("1060");
    ASSERT_NE(elevation, nullptr);
    for (const char* control : {"1060", "1062", "1063", "1068", "1069", "1070"})
        EXPECT_TRUE(tiled->findChild<QWidget*>(control)->isEnabled())
            << control << " stays live on the render";
    SaveScreenshot(&p.frame(), "kept-work-tiled-after-render");
    p.messages.clear();

    // A click on the slider's far end: No keeps the render and the view.
    const QPoint farEnd(elevation->width() - 4, elevation->height() / 2);
    p.boxAnswer = QMessageBox::No;
    QTest::mouseClick(elevation, Qt::LeftButton, {}, farEnd);
    WaitForJobs(p.doc());
    ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
    EXPECT_TRUE(p.messages[0].contains("not saved")) << p.messages[0].toStdString();
    EXPECT_TRUE(p.doc().IsFullResultCurrent());
    EXPECT_EQ(p.doc().GetDisplayResult(), rendered);
    EXPECT_EQ(elevation->value(), 0) << "the page shows the view kept";
    EXPECT_EQ(tiled->Elevation(), 0);

    // Yes: the render goes and the preview of the new view takes its place.
    p.boxAnswer = QMessageBox::Yes;
    QTest::mouseClick(elevation, Qt::LeftButton, {}, farEnd);
    EXPECT_EQ(p.messages.size(), 2);
    EXPECT_GT(elevation->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.doc().GetTiledEngine()->GetResult(false)->IsValid(), 60000);
    WaitForJobs(p.doc());
    int surface = 0, elevationKept = 0, azimuth = 0, tilt = 0;
    p.doc().GetTiledRenderParams(&surface, &elevationKept, &azimuth, &tilt);
    EXPECT_EQ(elevationKept, elevation->value());
    EXPECT_FALSE(p.doc().IsFullResultCurrent());
    QTRY_COMPARE_WITH_TIMEOUT(p.view().GetImage(), p.doc().GetDisplayResult(), 60000);
    EXPECT_EQ(p.doc().GetDisplayResult(), p.doc().GetTiledEngine()->GetResult(false));
    EXPECT_TRUE(p.doc().CanRenderFullResult()) << "the new view renders at full size";
    SaveScreenshot(&p.frame(), "kept-work-tiled-view-turned-after-render");
}

// The view turned on one set of photos is not the next set's: once the
// photos changed, the tiled page and the next build start straight on.
TEST(KeptWorkRoad, TheTiledViewStartsStraightOnOtherPhotos) {
    Program p(SamplePhotos::BoatRow(3), 0);
    AppProfile::WriteProfileInt("GENERAL", "DNTSHOW_ABOUTPHOTOLIST", 1);
    p.ClickStart();
    CDlgTLStitching* tiled = p.ShowTiledPage();
    auto* elevation = tiled->findChild<QSlider*>("1060");
    ASSERT_NE(elevation, nullptr);
    QTest::mouseClick(elevation, Qt::LeftButton, {}, QPoint(elevation->width() - 4, elevation->height() / 2));
    WaitForJobs(p.doc());
    ASSERT_GT(elevation->value(), 0);
    int surface = 0, turned = 0, azimuth = 0, tilt = 0;
    p.doc().GetTiledRenderParams(&surface, &turned, &azimuth, &tilt);
    ASSERT_EQ(turned, elevation->value());

    p.ClickTaskTab(1);
    p.openAnswer = QString::fromStdString(SamplePhotos::Boat(4));
    p.ClickMenuItem(CmdId::FileOpen);
    WaitForJobs(p.doc());
    ASSERT_EQ(p.doc().GetPhotoList().GetCount(), 4u);
    tiled = p.ShowTiledPage();
    int kept = -1;
    p.doc().GetTiledRenderParams(&surface, &kept, &azimuth, &tilt);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(azimuth, 0);
    EXPECT_EQ(tilt, 0);
    EXPECT_EQ(elevation->value(), 0) << "the page shows the straight view";
    EXPECT_EQ(tiled->Elevation(), 0);
}

// The small arrows beside the Elevation, Azimuth and Tilt boxes: after a
// render, a click is one step and one question; No keeps the render and the
// angle and leaves no question open. Without a render the upper arrow raises
// the angle and the lower one lowers it, one step a click, asking nothing.
TEST(KeptWorkRoad, TheAngleArrowsStepOnceAndAskOnceAfterARender) {
    struct Arrow {
        const char* spin;
        const char* edit;
        int angle;  // 0 elevation, 1 azimuth, 2 tilt
        int direction;
    };
    const Arrow arrows[] = {{"1078", "1070", 0, 1},  {"1078", "1070", 0, -1}, {"1079", "1071", 1, 1},
                            {"1079", "1071", 1, -1}, {"1080", "1072", 2, 1},  {"1080", "1072", 2, -1}};
    Program p(SamplePhotos::BoatRow(3), 0);
    p.BuildAndRender();
    ASSERT_TRUE(p.doc().IsFullResultCurrent());
    PanoramaLib::IPanoElement* rendered = p.doc().GetDisplayResult();
    CDlgTLStitching* tiled = p.ShowTiledPage();
    const auto angleOf = [&](int angle) {
        return angle == 0 ? tiled->Elevation() : angle == 1 ? tiled->Azimuth() : tiled->Tilt();
    };
    const auto keptView = [&] {
        int surface = 0, elevation = 0, azimuth = 0, tilt = 0;
        p.doc().GetTiledRenderParams(&surface, &elevation, &azimuth, &tilt);
        // The page shows the azimuth with the opposite sign.
        return std::array<int, 3>{elevation, -azimuth, tilt};
    };
    const auto openBoxes = [] {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
        return open;
    };
    // The press alone, through the window system as a real one comes, so
    // that the button reads as held: the user lets go on the question, not
    // on the arrow. A step answered No ends the press while the button is
    // still down; then it is let go elsewhere.
    const auto press = [&](CSpinArrows* spin, int direction) {
        QWindow* window = spin->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        const QPoint at =
            spin->mapTo(spin->window(), (direction > 0 ? spin->UpRect() : spin->DownRect()).center());
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        WaitForJobs(p.doc());
        QTRY_VERIFY_WITH_TIMEOUT(!spin->IsRepeating(), 10000);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1, 1));
    };

    p.boxAnswer = QMessageBox::No;
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(std::string(a.spin) + (a.direction > 0 ? " up" : " down"));
        auto* spin = tiled->findChild<CSpinArrows*>(a.spin);
        ASSERT_NE(spin, nullptr);
        ASSERT_TRUE(spin->isEnabled()) << "live on the render";
        p.messages.clear();
        press(spin, a.direction);
        ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
        EXPECT_TRUE(p.messages[0].contains("not saved")) << p.messages[0].toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(openBoxes(), 0) << "no question is left open";
        EXPECT_TRUE(p.doc().IsFullResultCurrent()) << "No keeps the render";
        EXPECT_EQ(p.doc().GetDisplayResult(), rendered);
        EXPECT_EQ(angleOf(a.angle), 0) << "and the angle";
        EXPECT_EQ(spin->value(), 0) << "the arrows show the angle kept";
        EXPECT_EQ(tiled->findChild<QLineEdit*>(a.edit)->text().toStdString(), "0");
        EXPECT_EQ(keptView(), (std::array<int, 3>{0, 0, 0}));
    }
    SaveScreenshot(&p.frame(), "kept-work-angle-arrow-no-keeps-render");

    // Yes: one step, one question, and the render goes for the new view's preview.
    auto* elevationSpin = tiled->findChild<CSpinArrows*>("1078");
    p.boxAnswer = QMessageBox::Yes;
    p.messages.clear();
    QTest::mouseClick(elevationSpin->window()->windowHandle(), Qt::LeftButton, {},
                      elevationSpin->mapTo(elevationSpin->window(), elevationSpin->UpRect().center()));
    WaitForJobs(p.doc());
    QTRY_VERIFY_WITH_TIMEOUT(!elevationSpin->IsRepeating(), 10000);
    EXPECT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
    EXPECT_EQ(openBoxes(), 0);
    EXPECT_EQ(tiled->Elevation(), 1);
    EXPECT_EQ(keptView(), (std::array<int, 3>{1, 0, 0}));
    EXPECT_FALSE(p.doc().IsFullResultCurrent());
    QTRY_VERIFY_WITH_TIMEOUT(p.doc().GetTiledEngine()->GetResult(false)->IsValid(), 60000);
    WaitForJobs(p.doc());
    QTest::mouseClick(elevationSpin, Qt::LeftButton, {}, elevationSpin->DownRect().center());
    WaitForJobs(p.doc());
    ASSERT_EQ(tiled->Elevation(), 0);

    // Without a render: each click one step in the arrow's direction, no question.
    p.messages.clear();
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(std::string(a.spin) + (a.direction > 0 ? " up" : " down"));
        auto* spin = tiled->findChild<CSpinArrows*>(a.spin);
        const std::array<int, 3> before = keptView();
        QTest::mouseClick(spin, Qt::LeftButton, {},
                          (a.direction > 0 ? spin->UpRect() : spin->DownRect()).center());
        WaitForJobs(p.doc());
        EXPECT_FALSE(spin->IsRepeating());
        EXPECT_EQ(angleOf(a.angle), before[a.angle] + a.direction);
        EXPECT_EQ(spin->value(), before[a.angle] + a.direction);
        EXPECT_EQ(tiled->findChild<QLineEdit*>(a.edit)->text().toStdString(),
                  std::to_string(before[a.angle] + a.direction));
        std::array<int, 3> after = before;
        after[a.angle] += a.direction;
        EXPECT_EQ(keptView(), after) << "the document renders the view shown";
        if (a.direction > 0)
            SaveScreenshot(&p.frame(), QStringLiteral("kept-work-angle-arrow-up-%1").arg(a.spin));
    }
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    EXPECT_EQ(openBoxes(), 0);
}

// "Start Stitching" and View > "&Stitch" read one rule: on a project whose
// every photo was refused both are off, a change neither was told of does
// not leave the button on, and a change on the hidden tab's page does not
// switch the button away from the chosen page's options.
TEST(KeptWorkRoad, StartStitchingIsOnExactlyWhenTheMenusStitchIs) {
    {
        QTemporaryDir folder;
        std::vector<std::string> refused;
        for (int k = 1; k <= 3; ++k) {
            const QString path = folder.filePath(QString("damaged%1.jpg").arg(k));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a picture");
            refused.push_back(path.toStdString());
        }
        Program p(refused, 1);
        ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
        ASSERT_EQ(p.doc().GetPhotoList().GetCount(), 0u);
        QPushButton* start = p.page().StartButton();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_FALSE(p.MenuItemEnabled(CmdId::Stitch));
        SaveScreenshot(&p.frame(), "start-stitching-off-on-an-empty-project");
        // Left on by a change nobody told the page of: the frame's enabling
        // of its commands puts it right with them.
        start->setEnabled(true);
        p.frame().OnIdleUpdate();
        EXPECT_FALSE(start->isEnabled());
    }
    Program p(SamplePhotos::BoatRow(3), 1);
    p.ClickStart();
    ASSERT_EQ(p.doc().LastRunStatus(), BuildStatus::Built);
    QPushButton* start = p.page().StartButton();
    EXPECT_FALSE(start->isEnabled()) << "nothing changed since the build";
    EXPECT_FALSE(p.MenuItemEnabled(CmdId::Stitch));
    // The tiled page's lens box, on the tab not chosen: the planar build stands.
    auto* hiddenLens = p.page().TLPage()->findChild<QCheckBox*>("1009");
    ASSERT_TRUE(hiddenLens->isEnabled());
    hiddenLens->click();
    ASSERT_TRUE(p.doc().IsRestitchNeeded(&p.page().TLPage()->Options()))
        << "the hidden page would stitch anew";
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(p.MenuItemEnabled(CmdId::Stitch));
    // The chosen page's lens box: both offer the new stitch.
    p.page().HVPage()->findChild<QCheckBox*>("1009")->click();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(p.MenuItemEnabled(CmdId::Stitch));
    SaveScreenshot(&p.frame(), "start-stitching-on-after-an-option-change");
}

TEST(KeptWorkRoad, TheCropOfARenderIsChangedOnThePictureItShowsAndStartRendersAgain) {
    for (const int horzVert : {1, 0}) {
        SCOPED_TRACE(horzVert ? "horizontal/vertical" : "tiled");
        Program p(SamplePhotos::BoatRow(3), horzVert);
        p.ClickStart();
        p.ClickTaskTab(3);
        ASSERT_EQ(p.doc().GetCropTypeIndex(), 1) << "\"Manual\"";
        p.ClickRender();
        ASSERT_TRUE(p.doc().IsFullResultCurrent());
        PanoramaLib::IPanoElement* full = p.doc().GetDisplayResult();
        ASSERT_NE(full, nullptr);
        const OrvexBase::Rect whole{0, 0, full->GetWidth(), full->GetHeight()};
        CDlgSaving& page = p.exportPage();
        EXPECT_TRUE(page.AspectCombo()->isEnabled()) << "\"Cropping:\" stays usable";
        ASSERT_TRUE(p.view().IsCropShown()) << "the crop frame on the render";
        EXPECT_EQ(Text(p.view().CropFrame().rect), Text(whole));
        EXPECT_FALSE(page.StartButton()->isEnabled()) << "nothing to render again yet";
        EXPECT_TRUE(page.ExportButton()->isEnabled());
        EXPECT_FALSE(p.MenuItemEnabled(CmdId::Render));

        // A tighter crop makes the render out of date.
        p.DragCropRightEdge(-80);
        OrvexBase::Rect chosen{};
        p.view().GetCropRect(&chosen);
        ASSERT_LT(chosen.right, whole.right);
        EXPECT_TRUE(page.StartButton()->isEnabled());
        EXPECT_FALSE(page.ExportButton()->isEnabled());
        EXPECT_TRUE(p.MenuItemEnabled(CmdId::Render));
        SaveScreenshot(&p.frame(), horzVert ? "kept-work-crop-changed-on-render-hv"
                                            : "kept-work-crop-changed-on-render-tl");
        p.ClickRender();
        ASSERT_TRUE(p.doc().IsFullResultCurrent());
        ASSERT_EQ(p.doc().GetDisplayResult(), full);
        EXPECT_EQ(full->GetWidth(), chosen.Width());
        EXPECT_EQ(full->GetHeight(), chosen.Height());
        EXPECT_EQ(p.view().GetImage(), full);
        ASSERT_TRUE(p.view().IsCropShown());
        EXPECT_EQ(Text(p.view().CropFrame().rect),
                  Text(OrvexBase::Rect{0, 0, chosen.Width(), chosen.Height()}));
        EXPECT_FALSE(page.StartButton()->isEnabled());
        EXPECT_TRUE(page.ExportButton()->isEnabled());

        // "No crop" renders the whole panorama again.
        page.AspectCombo()->setCurrentIndex(0);
        EXPECT_FALSE(page.ExportButton()->isEnabled());
        p.ClickRender();
        ASSERT_TRUE(p.doc().IsFullResultCurrent());
        EXPECT_GT(p.doc().GetDisplayResult()->GetWidth(), chosen.Width());
        EXPECT_FALSE(p.view().IsCropShown());
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    }
}

// Shown pixels per full-size pixel, whether the view shows the preview or the
// render: a fitted view reads the same before and after the render. The
// photos are enlarged so that the preview is made from reduced copies.
TEST(KeptWorkRoad, TheZoomTextOfAFittedViewRefersToTheFullSizeBeforeAndAfterARender) {
    QTemporaryDir folder;
    std::vector<std::string> photos;
    for (int i = 1; i <= 3; ++i) {
        const QImage photo(QString::fromStdString(SamplePhotos::Boat(i)));
        const QString enlarged = folder.filePath(QString("boat%1-x2.jpg").arg(i));
        ASSERT_TRUE(photo.scaled(photo.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .save(enlarged, "JPG", 90));
        photos.push_back(enlarged.toStdString());
    }
    for (const int horzVert : {1, 0}) {
        SCOPED_TRACE(horzVert ? "horizontal/vertical" : "tiled");
        Program p(photos, horzVert);
        p.ClickStart();
        p.ClickTaskTab(3);
        ASSERT_NE(p.doc().GetDisplayResult(), nullptr);
        ASSERT_FALSE(p.doc().IsFullResultCurrent());
        ASSERT_TRUE(p.view().IsFitMode());
        // The status bar's zoom pane.
        const QString beforeText = p.frame().PaneText(2);
        const int previewShown = p.view().GetImage()->GetWidth() * p.view().GetZoom() / 100;
        SaveScreenshot(&p.frame(), horzVert ? "zoom-text-preview-hv" : "zoom-text-preview-tl");

        p.ClickRender();
        PanoramaLib::IPanoElement* full = p.doc().GetDisplayResult();
        ASSERT_TRUE(p.doc().IsFullResultCurrent());
        ASSERT_EQ(p.view().GetImage(), full);
        ASSERT_TRUE(p.view().IsFitMode());
        const QString afterText = p.frame().PaneText(2);
        SaveScreenshot(&p.frame(), horzVert ? "zoom-text-render-hv" : "zoom-text-render-tl");

        ASSERT_TRUE(beforeText.endsWith(" %")) << beforeText.toStdString();
        EXPECT_EQ(beforeText.toStdString(), afterText.toStdString());
        // The preview as shown against the render's width: within a percent,
        // the preview being composited apart from the render.
        const double shownPerFull = previewShown * 100.0 / full->GetWidth();
        EXPECT_NEAR(beforeText.chopped(2).toInt(), shownPerFull, 1.0) << beforeText.toStdString();
        EXPECT_EQ(afterText.toStdString(), std::to_string(std::lround(p.view().GetZoom())) + " %");
    }
}
