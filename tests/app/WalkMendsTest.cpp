// What a user meets on the real main window beside the main road: the exit
// question over an unsaved full-size render offers Save (its crop frame
// changed since or not), a photo the browser
// moves to the trash is marked in the strip at once, the strip selects and
// removes on "2. Stitch" as on "1. Add Images", the stitch task's status bar
// shows nothing of the browser's, and every question is titled as the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "BrowserHost.h"
#include "BrowserLocations.h"
#include "CDlgPrompts.h"
#include "CDlgSaving.h"
#include "CEditVideoStoryboard.h"
#include "CImgThumbsBrowser.h"
#include "CMySaveFileDlg.h"
#include "CustomDialogBar.h"
#include "DlgStitching.h"
#include "EventLoopWait.h"
#include "FrameEngineCallbacks.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "Profile.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace {

// The program on a fresh profile with the given photos; a watcher hands every
// modal window to onModal (or accepts it).
struct Walk {
    // Holds the profile file and any files a test writes; both go when the Walk is destroyed.
    QTemporaryDir dir;
    COvHorizelApp app;
    // Polls every 2 ms for a visible modal window, so a test never blocks on a dialog it has no
    // handle to.
    QTimer watcher;
    // Texts passed to the message handler, so a test can check that no message appeared.
    QStringList messages;
    // When set, it receives every visible modal. When empty, QDialog modals are accepted and any
    // other modal is left alone.
    std::function<void(QWidget*)> onModal;

    explicit Walk(const std::vector<std::string>& photos) {
        // The profile path and its one setting are written before InitInstance, so the program
        // starts from this fresh profile.
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        AppProfile::WriteProfileInt("STITCHING", "HorzVert", 1);
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", photos);
        frame().showNormal();
        frame().setGeometry(0, 0, 1400, 900);
        // Waits up to 60 s for the window to be exposed, then for any run the loaded photos
        // started.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame(), 60000));
        WaitForJobs(doc());
        watcher.setInterval(2);
        QObject::connect(&watcher, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            if (onModal)
                onModal(modal);
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->accept();
        });
        watcher.start();
    }
    // The watcher is stopped before ExitInstance so it acts on no dialog during shutdown. The
    // message handler is removed last.
    ~Walk() {
        watcher.stop();
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
    COvHorizelDoc& doc() { return frame().Document(); }
    CEditVideoStoryboard& strip() { return *frame().PhotoStrip(); }

    // Waits for any run that the task switch starts.
    void SetTask(int task) {
        frame().SetTask(task);
        WaitForJobs(doc());
    }
    void PressStart() {
        CDlgStitching& page = *frame().StitchBar()->StitchPage();
        // Poll refreshes the page's controls before the button's state is checked. An ASSERT
        // inside this helper ends only the helper, not the test.
        page.Poll();
        ASSERT_TRUE(page.StartButton()->isEnabled());
        QTest::mouseClick(page.StartButton(), Qt::LeftButton);
        WaitForJobs(doc());
    }
    // "&Start" on "3. Export": the full-size render.
    void PressRender() {
        SetTask(3);
        CDlgSaving* page = frame().SavePage();
        page->UpdateControls();
        ASSERT_TRUE(page->StartButton()->isEnabled());
        QTest::mouseClick(page->StartButton(), Qt::LeftButton);
        WaitForJobs(doc());
    }
    // The crop frame's right-hand edge handle dragged by dx screen pixels.
    void DragCropRightEdge(int dx) {
        CPictureView& view = *frame().View()->PictureView();
        const OrvexBase::Rect crop = view.CropFrame().rect;
        QPoint handle(crop.right, (crop.top + crop.bottom) / 2);
        view.ImageToClient(&handle);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, handle);
        QTest::mouseMove(view.viewport(), handle + QPoint(dx / 2, 0));
        QTest::mouseMove(view.viewport(), handle + QPoint(dx, 0));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, handle + QPoint(dx, 0));
    }
    void ClickStripCell(int index) {
        // ItemRect is in content coordinates. Subtracting the horizontal scroll gives the point
        // inside the viewport.
        const QPoint at = strip().ItemRect(index).center() - QPoint(strip().ScrollX(), 0);
        QTest::mouseClick(strip().viewport(), Qt::LeftButton, {}, at);
    }
    // One character per photo in list order, '1' for selected. For example "010" means only the
    // second of three is selected. Marked and Missing below follow the same pattern.
    std::string Selected() {
        std::string s;
        for (const auto& photo : doc().GetPhotoList())
            s += strip().Manager()->IsSelected(photo.get()) ? '1' : '0';
        return s;
    }
    std::string Marked() {
        std::string s;
        for (const auto& photo : doc().GetPhotoList())
            s += photo->IsMarked() ? '1' : '0';
        return s;
    }
    std::string Missing() {
        std::string s;
        for (const auto& photo : doc().GetPhotoList())
            s += photo->IsMissing() ? '1' : '0';
        return s;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& photo : doc().GetPhotoList())
            names.push_back(photo->GetFileName());
        return names;
    }
    QStringList Panes() {
        // The text of the status bar's seven panes, in pane order.
        QStringList panes;
        for (int i = 0; i < 7; ++i)
            panes << frame().PaneText(i);
        return panes;
    }
};

// Copies of the first `count` boat photos in dir.
std::vector<std::string> BoatCopies(const QTemporaryDir& dir, int count) {
    // Returns the copies' paths in BoatRow order, each under its original file name in dir.
    std::vector<std::string> copies;
    for (const std::string& path : SamplePhotos::BoatRow(count)) {
        const QString to =
            dir.filePath(QString::fromStdString(std::filesystem::path(path).filename().string()));
        QFile::copy(QString::fromStdString(path), to);
        copies.push_back(to.toStdString());
    }
    return copies;
}

}  // namespace

TEST(WalkMends, TheExitQuestionOverAnUnsavedRenderOffersSave) {
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool closes;
        bool written;
        bool cropChanged;
    };
    // The window closes for real here; the test goes on.
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    // Closing the main window must not end the application here, because the loop goes on with new
    // windows. The setting is restored at the end of the test.
    QApplication::setQuitOnLastWindowClosed(false);
    for (const Case& c : {Case{"Save", QMessageBox::Save, true, true, false},
                          Case{"Discard", QMessageBox::Discard, true, false, false},
                          Case{"Cancel", QMessageBox::Cancel, false, false, false},
                          Case{"Save after the crop frame changed", QMessageBox::Save, true, true, true}}) {
        SCOPED_TRACE(c.what);
        // A fresh program for each case, started with three photos, stitched and then rendered at
        // full size.
        Walk w(SamplePhotos::BoatRow(3));
        w.PressStart();
        w.PressRender();
        ASSERT_TRUE(w.doc().IsFullResultCurrent());
        // A current, modified full-size result is the unsaved render the exit question is about.
        ASSERT_TRUE(w.doc().IsModified());
        PanoramaLib::IPanoElement* full = w.doc().GetDisplayResult();
        ASSERT_NE(full, nullptr);
        // The rendered size is kept to compare with the file the Save case writes.
        const QSize rendered(full->GetWidth(), full->GetHeight());
        if (c.cropChanged) {
            // The render is out of date now, and still the user's work.
            ASSERT_TRUE(w.frame().View()->PictureView()->IsCropShown());
            // Dragging the right edge 80 pixels to the left changes the crop, so the render is no
            // longer current but is still offered for saving.
            w.DragCropRightEdge(-80);
            ASSERT_FALSE(w.doc().IsFullResultCurrent());
        }
        const QString target = w.dir.filePath("pano.jpg");
        QString question, title;
        QMessageBox::StandardButtons buttons;
        // The message box is read and then answered with the case's button, or rejected if it has
        // none. The save dialog gets the target both as its selection and in its file-name field,
        // and its accept is queued so it runs from the event loop after this timer slot returns.
        w.onModal = [&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                question = box->text();
                title = box->windowTitle();
                buttons = box->standardButtons();
                if (c.answer == QMessageBox::Save)
                    SaveScreenshot(box, "walk_exit_question_unsaved_render");
                if (QAbstractButton* button = box->button(c.answer))
                    QTest::mouseClick(button, Qt::LeftButton);
                else
                    box->reject();
            } else if (auto* save = qobject_cast<CMySaveFileDlg*>(modal)) {
                save->selectFile(target);
                save->findChild<QLineEdit*>("fileNameEdit")->setText(target);
                QMetaObject::invokeMethod(save, "accept", Qt::QueuedConnection);
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->accept();
            }
        };
        // The close brings the exit question. WaitForJobs then lets any save it started finish.
        w.frame().close();
        WaitForJobs(w.doc());
        EXPECT_EQ(
            question.toStdString(),
            "The panorama rendered at full size is not saved. Exiting discards it.\nSave it before exiting?");
        EXPECT_EQ(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        EXPECT_EQ(title, CMainFrame::ApplicationName());
        if (c.closes)
            EXPECT_TRUE(TestSupport::WaitForEvents([&] { return !w.frame().isVisible(); }, 60000));
        else
            EXPECT_TRUE(w.frame().isVisible());
        EXPECT_EQ(QFile::exists(target), c.written);
        if (c.written) {
            EXPECT_EQ(QImage(target).size(), rendered) << "the render is written as rendered";
        }
        // Saving clears the modified state, so the document stays modified exactly when nothing
        // was written.
        EXPECT_EQ(w.doc().IsModified(), !c.written);
        EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('|').toStdString();
    }
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

TEST(WalkMends, APhotoTheBrowserMovesToTheTrashIsMarkedInTheStripAtOnce) {
    QTemporaryDir folder;
    // Copies are used so the deletion below touches none of the sample photos.
    const std::vector<std::string> photos = BoatCopies(folder, 3);
    Walk w(photos);
    w.SetTask(1);
    CImgThumbsBrowser& browser = *w.frame().View()->Browser();
    OpenBrowserFolder("0," + folder.path().toStdString(), nullptr);
    // Waits up to 60 s for the browser to list the folder's three copies.
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return browser.ItemCount() == 3; }, 60000));
    const std::vector<std::string> listed = browser.Paths();
    // The second photo's index is looked up in the browser's own order, which may differ from the
    // project's.
    const auto second = std::find(listed.begin(), listed.end(), photos[1]);
    ASSERT_NE(second, listed.end());
    browser.DeselectAll();
    browser.SelectItem(static_cast<int>(second - listed.begin()));
    // What Delete in the thumbnails does: to the trash (a scratch one in tests).
    browser.DeleteFiles(false);
    ASSERT_FALSE(std::filesystem::exists(photos[1]));
    EXPECT_EQ(w.Missing(), "010") << "the photo gone shows missing, the others do not";
    EXPECT_EQ(w.Marked(), "000") << "missing is not the red of an unmatched photo";
    EXPECT_EQ(w.doc().GetPhotoList().GetCount(), 3u) << "the project keeps it until the user removes it";
    SaveScreenshot(&w.frame(), "walk_trashed_photo_marked_in_strip");
    // Put back (as a restore from the trash does): the mark goes by itself.
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(SamplePhotos::Boat(2)), QString::fromStdString(photos[1])));
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return w.Missing() == "000"; }, 30000))
        << "the file back, the photo reads as before";
}

// Another program's trash, move or rename of a project photo shows in the
// strip as the browser's own do: gone photos marked missing, a renamed one
// followed under its new name; a file put back loses the mark.
TEST(WalkMends, APhotoAnotherProgramTrashesMovesOrRenamesShowsSoInTheStrip) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const std::vector<std::string> photos = BoatCopies(folder, 4);
    Walk w(photos);
    w.SetTask(2);
    // Trash/files and away lie under a second temporary dir and receive the trashed and the moved
    // photo. The renamed one stays in the project folder under a new name.
    const fs::path trash = fs::path(elsewhere.path().toStdString()) / "Trash/files";
    fs::create_directories(trash);
    const fs::path away = fs::path(elsewhere.path().toStdString()) / "away";
    fs::create_directories(away);
    const fs::path renamed = fs::path(folder.path().toStdString()) / "harbour.jpg";
    struct Case {
        const char* what;
        fs::path from, to;
        const char* missing;
        const char* thirdName;
    };
    // The cases run in order and build on each other. Trashing the first photo gives "1000" and
    // moving the second gives "1100". The rename keeps the third present under harbour.jpg, and
    // putting the first back gives "0100".
    const Case cases[] = {
        {"trashed", photos[0], trash / "boat1.jpg", "1000", "boat3.jpg"},
        {"moved", photos[1], away / "boat2.jpg", "1100", "boat3.jpg"},
        {"renamed", photos[2], renamed, "1100", "harbour.jpg"},
        {"put back from the trash", trash / "boat1.jpg", photos[0], "0100", "harbour.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The move is made straight on the file system, outside the browser.
        fs::rename(c.from, c.to);
        // Polls until both the missing pattern and the third photo's name match the case.
        EXPECT_TRUE(TestSupport::WaitForEvents(
            [&] { return w.Missing() == c.missing && w.Names()[2] == c.thirdName; }, 30000))
            << w.Missing() << " " << w.Names()[2];
    }
    EXPECT_EQ(w.doc().GetPhotoList().GetCount(), 4u) << "the project keeps them until the user removes them";
    EXPECT_EQ(std::next(w.doc().GetPhotoList().begin(), 2)->get()->GetPath(), renamed.string());
    EXPECT_EQ(w.Marked(), "0000") << "missing is not the red of an unmatched photo";
    SaveScreenshot(&w.frame(), "walk_photos_changed_by_another_program");
}

// A project folder that another program renames is followed as a renamed
// photo is: its photos keep their places under the folder's new name, none
// shows missing, and the new folder is watched in turn.
TEST(WalkMends, APhotoFolderAnotherProgramRenamesIsFollowed) {
    namespace fs = std::filesystem;
    QTemporaryDir root;
    // The photos sit in their own subfolder so the whole folder can be renamed.
    const fs::path trip = fs::path(root.path().toStdString()) / "trip";
    fs::create_directories(trip);
    // The destination for the photo moved out of the renamed folder at the end.
    QTemporaryDir unused;
    std::vector<std::string> photos;
    for (const std::string& path : SamplePhotos::BoatRow(3)) {
        const fs::path to = trip / fs::path(path).filename();
        fs::copy_file(path, to);
        photos.push_back(to.string());
    }
    Walk w(photos);
    w.SetTask(2);
    // The new folder name contains a space.
    const fs::path renamed = fs::path(root.path().toStdString()) / "trip 2";
    fs::rename(trip, renamed);
    // Reads the path of the photo at list index i.
    auto pathOf = [&](std::size_t i) { return std::next(w.doc().GetPhotoList().begin(), i)->get()->GetPath(); };
    // Waits until no photo shows missing and the first one's path lies under the new folder name.
    EXPECT_TRUE(TestSupport::WaitForEvents(
        [&] { return w.Missing() == "000" && pathOf(0) == (renamed / "boat1.jpg").string(); }, 30000))
        << w.Missing() << " " << pathOf(0);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pathOf(i), (renamed / fs::path(photos[i]).filename()).string());
    EXPECT_EQ(w.Names(), (std::vector<std::string>{"boat1.jpg", "boat2.jpg", "boat3.jpg"}));
    SaveScreenshot(&w.frame(), "walk_photo_folder_renamed_by_another_program");

    // The new folder is watched: a photo trashed from it shows missing.
    fs::rename(renamed / "boat2.jpg", fs::path(unused.path().toStdString()) / "boat2.jpg");
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return w.Missing() == "010"; }, 30000)) << w.Missing();
}

TEST(WalkMends, TheStripSelectsAndRemovesOnStitchAsOnAddImages) {
    // The same steps run on task 1 and on task 2, each with a fresh program.
    for (int task : {1, 2}) {
        SCOPED_TRACE(task);
        Walk w(SamplePhotos::BoatRow(3));
        w.SetTask(task);
        w.ClickStripCell(1);
        EXPECT_EQ(w.Selected(), "010") << "a click selects";
        // Delete goes to the strip itself, which removes the selected photo; the wait covers any
        // run the removal starts.
        QTest::keyClick(&w.strip(), Qt::Key_Delete);
        WaitForJobs(w.doc());
        EXPECT_EQ(w.Names(), (std::vector<std::string>{"boat1.jpg", "boat3.jpg"})) << "Delete removes";
        if (task == 2) {
            SaveScreenshot(&w.frame(), "walk_stitch_strip_after_delete");
            // On the stitch task a build with the two photos left must still give a result.
            w.PressStart();
            ASSERT_NE(w.doc().GetDisplayResult(), nullptr) << "the stitch takes the photos left";
        }
    }
}

TEST(WalkMends, TheStitchTasksStatusBarShowsNothingOfTheBrowsers) {
    Walk w(SamplePhotos::BoatRow(3));
    w.SetTask(1);
    CImgThumbsBrowser& browser = *w.frame().View()->Browser();
    OpenBrowserFolder("0," + std::string(OVH_SAMPLES_DIR) + "/boat-row", nullptr);
    // Waits for the sample folder to be listed, with at least six items.
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return browser.ItemCount() >= 6; }, 60000));
    // Fills the status panes with the browser's text as they stand while browsing.
    browser.UpdateStatus();
    const QStringList browsing = w.Panes();
    w.SetTask(2);
    const QStringList stitching = w.Panes();
    // The browser's news arriving while "2. Stitch" shows (a folder read
    // late, a file changed) leaves the panes alone.
    browser.UpdateStatus();
    TestSupport::DeliverQueuedEvents();
    EXPECT_EQ(w.Panes(), stitching) << "browsing: " << browsing.join('|').toStdString();
    // Each non-empty pane text from browsing must appear in no pane on the stitch task.
    for (int i = 0; i < 7; ++i) {
        if (!browsing[i].isEmpty()) {
            EXPECT_FALSE(w.Panes().contains(browsing[i])) << browsing[i].toStdString();
        }
    }
    w.PressStart();
    browser.UpdateStatus();
    TestSupport::DeliverQueuedEvents();
    // After a build, pane 2 shows the result's zoom, which ends in '%'.
    EXPECT_TRUE(w.frame().PaneText(2).endsWith('%')) << "the zoom of the result";
    SaveScreenshot(&w.frame(), "walk_stitch_status_bar");
}

TEST(WalkMends, EveryQuestionAndMessageIsTitledAsTheMainWindow) {
    Walk w(SamplePhotos::BoatRow(2));
    const QString window = w.frame().windowTitle();
    ASSERT_FALSE(window.isEmpty());
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    // Each opener brings up a modal. The watcher's timer fires while it shows, and onModal records
    // the title and rejects the dialog.
    const Case cases[] = {
        {"the browser's question", [] { BrowserHost().AskYesNo("Delete?"); }},
        {"a message of the document",
         [&] { w.doc().LoadPhotoElement(w.dir.filePath("none.jpg").toStdString(), true); }},
        {"a message without a caption",
         [&] { UiServices::RunMessageBox(&w.frame(), "x", {}, UiServices::MessageKind::Warning); }},
        {"the photo list's change prompt", [&] { CDlgAboutToChangeMessage(&w.frame()).exec(); }},
    };
    for (const Case& c : cases) {
        QString title;
        w.onModal = [&](QWidget* modal) {
            title = modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        };
        c.open();
        EXPECT_EQ(title, window) << c.what;
    }
    EXPECT_EQ(w.frame().Callbacks().ProgressWindow()->windowTitle(), window) << "the progress window";
}

// A render from "3. Export" in a window too short for the whole page leaves
// the page where it was: "Cropping:" and "&Start" stay in sight.
TEST(WalkMends, ARenderKeepsTheExportPageWhereItWas) {
    Walk w(SamplePhotos::BoatRow(3));
    // Only 560 pixels high, so the export page is taller than its scroll area.
    w.frame().setGeometry(0, 0, 1400, 560);
    w.PressStart();
    w.SetTask(3);
    CDlgSaving* page = w.frame().SavePage();
    QScrollArea* pane = nullptr;
    // Walks up the page's parents to the first scroll area that holds it.
    for (QWidget* up = page->parentWidget(); up && !pane; up = up->parentWidget())
        pane = qobject_cast<QScrollArea*>(up);
    ASSERT_TRUE(pane);
    // Waits up to 10 s for the scroll bar to have a range, which proves the page does not fit.
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return pane->verticalScrollBar()->maximum() > 0; }, 10000))
        << "the page is taller than its bar";
    pane->verticalScrollBar()->setValue(0);
    w.PressRender();
    ASSERT_TRUE(w.doc().IsFullResultCurrent());
    // Lets any scroll posted at the render's end happen before the position is checked.
    TestSupport::DeliverQueuedEvents();
    EXPECT_EQ(pane->verticalScrollBar()->value(), 0);
    // The Start button's rectangle in viewport coordinates. It must lie wholly inside the
    // viewport, meaning in sight.
    const QRect start(page->StartButton()->mapTo(pane->viewport(), QPoint(0, 0)),
                      page->StartButton()->size());
    EXPECT_TRUE(pane->viewport()->rect().contains(start));
    SaveScreenshot(&w.frame(), "walk_export_page_after_render");
}

// The close box during a build: the build is cancelled, and then the close
// asks what it asks at any time (the exit question over an unsaved render),
// which decides whether the window closes. The result shown stays meanwhile.
TEST(WalkMends, ClosingTheWindowDuringABuildCancelsItAndThenAsksAsAnyClose) {
    struct Case {
        const char* what;
        bool rendered;
        QMessageBox::StandardButton answer;
        bool closes;
    };
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // Without a render the close asks nothing and the window closes. With an unsaved render,
    // Cancel keeps the window open and Discard closes it.
    for (const Case& c : {Case{"nothing rendered", false, QMessageBox::NoButton, true},
                          Case{"an unsaved render, Cancel", true, QMessageBox::Cancel, false},
                          Case{"an unsaved render, Discard", true, QMessageBox::Discard, true}}) {
        SCOPED_TRACE(c.what);
        Walk w(SamplePhotos::BoatRow(3));
        if (c.rendered) {
            w.PressStart();
            w.PressRender();
            ASSERT_TRUE(w.doc().IsModified());
        }
        PanoramaLib::IPanoElement* shown = w.doc().GetDisplayResult();
        QStringList questions;
        bool buildingWhenAsked = false;
        // A box with a Discard button is the exit question: it is recorded, whether a build was
        // running is noted, and the case's button is clicked. A box with Yes is answered Yes, and
        // other boxes or dialogs are accepted.
        w.onModal = [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->accept();
                return;
            }
            if (box->standardButtons() & QMessageBox::Discard) {
                questions << box->text();
                buildingWhenAsked = buildingWhenAsked || w.frame().Workflow().IsBuilding();
                SaveScreenshot(box, "walk_close_during_build_question");
                box->button(c.answer)->click();
            } else if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();  // the new build replaces the unsaved render
            } else {
                box->accept();
            }
        };
        // The build is held at its first report until the close has come.
        std::atomic<bool> held{false}, release{false};
        w.frame().Callbacks().onWorkerProgress = [&](int, int) {
            held = true;
            while (!release)
                std::this_thread::yield();
        };
        // Started straight on the document so the test goes on while the build is held at its
        // first progress report.
        w.doc().StartStitching();
        ASSERT_TRUE(TestSupport::WaitForEvents([&] { return held.load(); }, 60000));
        ASSERT_TRUE(w.frame().Workflow().IsBuilding());
        // The close comes while the build is held: the window stays visible until the build has
        // ended.
        w.frame().close();
        EXPECT_TRUE(w.frame().isVisible()) << "the window waits for the build's end";
        TestSupport::DeliverQueuedEvents();
        SaveScreenshot(&w.frame(), "walk_close_during_build");
        // Lets the build go on; it then ends as cancelled and the close goes ahead.
        release = true;
        WaitForJobs(w.doc());
        // A close with no question is waited on until the window hides. A Cancel case is waited on
        // until the question has been asked.
        if (c.closes)
            EXPECT_TRUE(TestSupport::WaitForEvents([&] { return !w.frame().isVisible(); }, 60000));
        else
            EXPECT_TRUE(TestSupport::WaitForEvents([&] { return !questions.isEmpty(); }, 60000));
        // Cleared while held and release are still alive, so no later progress report reaches
        // them.
        w.frame().Callbacks().onWorkerProgress = nullptr;
        EXPECT_EQ(w.doc().LastRunStatus(), BuildStatus::Failed) << "cancelled";
        // The cancelled build leaves the result shown before it started in place.
        EXPECT_EQ(w.doc().GetDisplayResult(), shown);
        EXPECT_EQ(questions.size(), c.rendered ? 1 : 0);
        // The exit question is asked only after the build has ended, never while it runs.
        EXPECT_FALSE(buildingWhenAsked);
        EXPECT_EQ(w.frame().isVisible(), !c.closes);
        if (c.rendered) {
            EXPECT_TRUE(w.doc().IsFullResultCurrent()) << "the render is kept";
        }
        EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('|').toStdString();
    }
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}
