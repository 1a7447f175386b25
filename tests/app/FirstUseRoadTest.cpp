// What a new user meets on the real main window: every way a build ends asks
// about the photos it left out, the menu's Stitch and the export task stitch
// what the "2. Stitch" page shows, Remove All leaves no selection behind, the
// files the engine cannot take are named in one message, the loading of the
// photos can be cancelled, the installed program names its help page
// without "bin/..", and the last good result outlives what would lose it: a
// cancelled build, a stitch over an unsaved render, an option changed before
// the export, a photo renamed or gone before the render.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "CDlgPrompts.h"
#include "CDlgSaving.h"
#include "CEditVideoStoryboard.h"
#include "CImgThumbsBrowser.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "CustomTabCtrl.h"
#include "DlgStitching.h"
#include "FrameEngineCallbacks.h"
#include "MainFrame.h"
#include "NewMenu.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "PrintLayout.h"
#include "Profile.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "TestData.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace {

// The program on a fresh profile with the given photos on its command line; a
// watcher answers message boxes and prompts (noting their texts and the photos
// marked in the strip meanwhile) and can press Cancel while photos load.
struct Program {
    // Holds profile.ini, so each Program starts on a profile of its own that is removed with the
    // object.
    QTemporaryDir dir;
    COvHorizelApp app;
    // Fires every 2 ms on the GUI thread while a click or a wait spins the event loop, which lets
    // it answer boxes opened inside InitInstance or inside a blocking click.
    QTimer watcher;
    // Gathers texts from two sources: the UiServices message handler and each QMessageBox that
    // Watch finds. Tests count this list, so it covers every text the user is shown by either
    // path.
    QStringList messages;
    // Filled only from QMessageBox, so it can be shorter than messages: a text that went only
    // through the handler adds no icon.
    QList<QMessageBox::Icon> icons;
    QString boxShot;  // the name to save the message boxes' screenshot under
    QStringList prompts;
    QStringList markedDuringPrompt;  // while a prompt or message box was open
    // The object name of the button Watch clicks on a CDlgPromptBase prompt.
    QString promptAnswer = "6";
    // A one-shot request: Watch clears it the first time it sees the loading progress, whether or
    // not Cancel was visible then.
    bool cancelLoading = false;
    // Set only if the Cancel button was visible when the request was served, so a test can tell a
    // click from a missed chance.
    bool cancelWasOffered = false;
    // Cancel is pressed once while the progress window's text starts so.
    QString cancelAt;
    // Whether the progress window reported itself cancelled right after the click.
    bool cancelledAt = false;
    // The button a question box is answered with (none: accepted).
    QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton;
    // Called once while a build runs.
    std::function<void()> duringBuild;

    // The profile path and HorzVert are written before InitInstance so the start already reads
    // them, and the watcher runs before InitInstance because loading the command-line photos can
    // open boxes. The default programPath sits beside the skin directory. startBoxShot names the
    // screenshot of boxes that open during the start, before a test could set boxShot.
    explicit Program(const std::vector<std::string>& photos, int horzVert = 1,
                     const std::string& programPath = std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel",
                     const QString& startBoxShot = {})
        : boxShot(startBoxShot) {
        // Must come before any profile write, or the write would go to another file.
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        AppProfile::WriteProfileInt("STITCHING", "HorzVert", horzVert);
        // The lambda captures this; the destructor resets the handler so no text is appended to a
        // destroyed Program.
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        // Watching already while the start loads the photos.
        watcher.setInterval(2);
        QObject::connect(&watcher, &QTimer::timeout, [this] { Watch(); });
        watcher.start();
        // Blocks until the start is done; the watcher meanwhile answers whatever boxes the photo
        // load opens.
        app.InitInstance(programPath, photos);
        frame().showNormal();
        // A fixed size at the origin, so strip cells, tab rectangles and screenshots fall in the
        // same places on every run.
        frame().setGeometry(0, 0, 1400, 900);
        // Shown and laid out, however long the machine takes.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame(), 60000));
        // Queued events first, then the jobs they may have started; after this the constructor
        // returns with the load finished.
        TestSupport::DeliverQueuedEvents();
        WaitForJobs(doc());
    }
    // The watcher stops before ExitInstance so Watch never polls a frame being torn down, and the
    // handler is cleared last.
    ~Program() {
        watcher.stop();
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
    COvHorizelDoc& doc() { return frame().Document(); }
    CDlgStitching& page() { return *frame().StitchBar()->StitchPage(); }

    // One tick, in order: serve a pending Cancel on loading, run duringBuild once a build job
    // runs, press Cancel at the awaited progress text, then answer the one modal widget that is
    // open.
    void Watch() {
        // There is no main frame while InitInstance has not yet created it.
        if (!app.GetMainFrame())
            return;
        CDlgProgressIndicator* progress = frame().Callbacks().ProgressWindow();
        // Only the loading phase counts; other progress texts leave the request pending.
        if (cancelLoading && progress->isVisible() &&
            progress->TextControl()->text().startsWith("Loading images")) {
            if (progress->CancelButton()->isVisible()) {
                cancelWasOffered = true;
                SaveScreenshot(progress, "first-use-loading-with-cancel");
                QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
            }
            cancelLoading = false;
        }
        // std::exchange clears duringBuild before the call, so it runs once even if the callback
        // itself spins the event loop and this tick runs again.
        if (duringBuild && doc().Jobs().IsRunning() && doc().Jobs().RunningKind() == JobKind::Build)
            std::exchange(duringBuild, nullptr)();
        // The job must still be running, so a progress window left over from an ended job takes no
        // click.
        if (!cancelAt.isEmpty() && progress->isVisible() &&
            progress->TextControl()->text().startsWith(cancelAt) && doc().Jobs().IsRunning()) {
            QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
            // Read at once, so a test can tell that the click arrived while the work was under
            // way.
            cancelledAt = progress->IsCancelled();
            cancelAt.clear();
        }
        // Only the active modal widget is examined; a box and a prompt are never handled in the
        // same tick.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            icons << box->icon();
            // Taken while the box is still open, before the answer can change the marks.
            NoteMarked();
            if (!boxShot.isEmpty())
                SaveScreenshot(box, boxShot);
            // QMessageBox::button returns null for a button the box lacks, NoButton included, so
            // such boxes are accepted instead.
            if (QAbstractButton* answer = box->button(boxAnswer))
                QTest::mouseClick(answer, Qt::LeftButton);
            else
                box->accept();
        } else if (auto* prompt = qobject_cast<CDlgPromptBase*>(modal)) {
            prompts << prompt->Message();
            NoteMarked();
            QTest::mouseClick(prompt->findChild<QPushButton*>(promptAnswer), Qt::LeftButton);
        }
    }
    // Appends the marked photos on every box or prompt seen, so two boxes each with one marked
    // photo give two entries.
    void NoteMarked() {
        for (const auto& photo : doc().GetPhotoList())
            if (photo->IsMarked())
                markedDuringPrompt << QString::fromStdString(photo->GetFileName());
    }
    // Tasks count from 1 and tabs from 0: ClickTaskTab(3) clicks tab index 2, the export task.
    void ClickTaskTab(int task) {
        CCustomTabCtrl* tabs = frame().TaskBar()->Tabs();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(task - 1).center());
        // Waits for whatever the switch started, such as a build when the export task is entered
        // on photos not yet stitched.
        TestSupport::DeliverQueuedEvents();
        WaitForJobs(doc());
    }
    // Poll brings the page's enabled state up to date with the options first. A failed ASSERT
    // returns only from this helper, so the test goes on and reports its own checks.
    void ClickStart() {
        page().Poll();
        ASSERT_TRUE(page().StartButton()->isEnabled());
        QTest::mouseClick(page().StartButton(), Qt::LeftButton);
        TestSupport::DeliverQueuedEvents();
        WaitForJobs(doc());
    }
    // "&Start" on "3. Export": the full-size render.
    void ClickRender() {
        // UpdateControls refreshes the export page so the enabled check reflects the current
        // result.
        CDlgSaving* exportPage = frame().SavePage();
        exportPage->UpdateControls();
        ASSERT_TRUE(exportPage->StartButton()->isEnabled());
        QTest::mouseClick(exportPage->StartButton(), Qt::LeftButton);
        TestSupport::DeliverQueuedEvents();
        WaitForJobs(doc());
    }
    // The menu item is enabled as the menu shows it.
    bool MenuItemEnabled(int id) {
        MenuEx::CNewMenu* menu = frame().NewMenuBar()->Model()->FindMenuOfItem(id);
        if (!menu)
            return false;
        // The action's state is read while its menu is on screen, the moment at which the menu
        // shows it to the user.
        menu->popup(frame().mapToGlobal(QPoint(40, 40)));
        if (!QTest::qWaitForWindowExposed(menu))
            return false;
        const bool enabled = frame().Action(id)->isEnabled();
        menu->close();
        return enabled;
    }
    // Opens the item's menu and clicks the item, as the user does.
    void ClickMenuItem(int id) {
        // Fails the helper unless the item sits in the shown menu and is enabled there, then
        // clicks the centre of its rectangle. The click goes through the menu itself, not through
        // QAction::trigger.
        MenuEx::CNewMenu* menu = frame().NewMenuBar()->Model()->FindMenuOfItem(id);
        ASSERT_TRUE(menu) << id;
        menu->popup(frame().mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* action = frame().Action(id);
        ASSERT_TRUE(menu->actions().contains(action)) << id;
        ASSERT_TRUE(action->isEnabled()) << id;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        TestSupport::DeliverQueuedEvents();
        WaitForJobs(doc());
    }
    void ClickStripCell(int index, Qt::KeyboardModifiers keys = {}) {
        CEditVideoStoryboard* strip = frame().PhotoStrip();
        // ItemRect is in content coordinates and the click goes to the viewport, so the horizontal
        // scroll is taken off: a cell centred at x 500 with ScrollX 300 is clicked at x 200.
        const QPoint at = strip->ItemRect(index).center() - QPoint(strip->ScrollX(), 0);
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, keys, at);
    }
};

// Half-size copies of the weir row with its distractor brought to the same
// size, in the order weir 1, weir 2, distractor, weir 3.
std::vector<std::string> WeirWithDistractor(const QTemporaryDir& dir) {
    std::vector<std::string> paths;
    for (const char* name : {"weir_1.jpg", "weir_2.jpg", "weir_noise.jpg", "weir_3.jpg"}) {
        const QString from =
            QString::fromStdString(TestData::Photo(std::string("weir-row-distractor/") + name));
        const QString to = dir.filePath(name);
        // QImage::scaled ignores the aspect ratio by default, so every copy comes out exactly 666
        // by 375, saved as JPEG at quality 95.
        QImage(from).scaled(666, 375).save(to, "JPG", 95);
        paths.push_back(to.toStdString());
    }
    return paths;
}

// A display that takes a while for each paint of the window, as a busy X
// server does.
struct SlowPaint : QObject {
    // Only paints of this widget are slowed; children that paint themselves pass unfiltered.
    QWidget* window;
    explicit SlowPaint(QWidget* w) : window(w) { window->installEventFilter(this); }
    ~SlowPaint() override { window->removeEventFilter(this); }
    // Sleeps 20 ms in the GUI thread per paint of the window and returns false, so the paint still
    // happens.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window && event->type() == QEvent::Paint)
            QThread::msleep(20);
        return false;
    }
};

}  // namespace

// Six fresh programs: both models, each with the three triggers. The build ends in the same
// question or message whichever way it was started.
TEST(FirstUseRoad, EveryWayABuildEndsAsksAboutThePhotosLeftUnmatched) {
    OVH_REQUIRE_PHOTOS();
    enum Trigger { Button, Menu, ExportTab };
    for (int horzVert : {1, 0}) {
        for (Trigger trigger : {Button, Menu, ExportTab}) {
            SCOPED_TRACE(testing::Message()
                         << "model " << (horzVert ? "planar" : "tiled") << ", trigger " << trigger);
            QTemporaryDir photos;
            // No options are clicked: with four photos on the command line the program opens on
            // task 2 and the trigger starts the first build.
            Program p(WeirWithDistractor(photos), horzVert);
            ASSERT_EQ(p.frame().GetTask(), 2);
            // Only one of the six combinations saves a screenshot of the box.
            if (horzVert == 0 && trigger == Button)
                p.boxShot = "first-use-tiled-unmatched-message";
            if (trigger == Button)
                p.ClickStart();
            else if (trigger == Menu)
                p.ClickMenuItem(CmdId::Stitch);
            else
                p.ClickTaskTab(3);
            if (horzVert == 1) {
                // Exactly one prompt in the planar model: a second question from the same build
                // would show here.
                ASSERT_EQ(p.prompts.size(), 1) << p.messages.join('|').toStdString();
                EXPECT_TRUE(p.prompts[0].startsWith("1 photo from 4 could not be automatically matched"))
                    << p.prompts[0].toStdString();
            } else {
                // The tiled model has no manual matching: it tells, it offers no switch.
                EXPECT_TRUE(p.prompts.isEmpty()) << p.prompts.join('|').toStdString();
                EXPECT_TRUE(
                    p.messages.contains("1 photo from 4 could not be automatically matched.\n"
                                        "The panorama is assembled from the others."))
                    << p.messages.join('|').toStdString();
            }
            // Equal to a one-element list, so the distractor alone was marked and only one box or
            // prompt was seen while it was.
            EXPECT_EQ(p.markedDuringPrompt, QStringList{"weir_noise.jpg"});
            EXPECT_NE(p.doc().GetDisplayResult(), nullptr) << "Ignore keeps the partial panorama";
            if (horzVert == 0 && trigger == Button)
                SaveScreenshot(&p.frame(), "first-use-tiled-after-unmatched-prompt");
        }
    }
}

TEST(FirstUseRoad, TheMenusStitchAndTheExportTaskStitchWhatThePageShows) {
    using SamplePhotos::BoatRow;
    // The last run left the tiled tab chosen; this one switches to
    // "Horizontal/Vertical" with skew.
    Program p(BoatRow(3), 0);
    // Index 1 is the tab the profile's HorzVert of 0 selects.
    ASSERT_EQ(p.page().Tabs()->currentIndex(), 1);
    QTabBar* tabs = p.page().Tabs()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    // The radio named 1008 on the Horizontal/Vertical page; the checks below expect motionModel 0
    // after it.
    QTest::mouseClick(p.page().HVPage()->findChild<QRadioButton*>("1008"), Qt::LeftButton);
    HVPanoramaOptions used;

    // Entering the export task on unstitched photos stitches first, with the model and options the
    // page shows at that moment.
    p.ClickTaskTab(3);
    EXPECT_TRUE(p.doc().GetPlanarEngine()->IsBuilt()) << "the export task stitched with the page's model";
    // The tiled engine stays unbuilt, so the build went to the planar engine alone.
    EXPECT_FALSE(p.doc().GetTiledEngine()->IsBuilt());
    p.doc().GetPlanarEngine()->GetOptions(&used);
    EXPECT_EQ(used.motionModel, 0) << "and with its options";

    p.ClickTaskTab(2);
    // Another radio on the same page; the menu's Stitch must then build with motionModel 1.
    QTest::mouseClick(p.page().HVPage()->findChild<QRadioButton*>("1007"), Qt::LeftButton);
    p.ClickMenuItem(CmdId::Stitch);
    EXPECT_FALSE(p.doc().GetTiledOptions());
    EXPECT_TRUE(p.doc().GetPlanarEngine()->IsBuilt());
    EXPECT_FALSE(p.doc().GetTiledEngine()->IsBuilt());
    p.doc().GetPlanarEngine()->GetOptions(&used);
    EXPECT_EQ(used.motionModel, 1) << "the menu's Stitch takes the page's options";
    // The three boat photos all match, so neither stitch asks anything.
    EXPECT_TRUE(p.prompts.isEmpty()) << p.prompts.join('|').toStdString();
}

// The matching radio the user clicks is the one shown, and the document
// builds by it, also where the click changes the document's matching mode.
TEST(FirstUseRoad, TheMatchingModeClickedIsTheOneShownAndUsed) {
    Program p(SamplePhotos::BoatRow(3), 1);
    ASSERT_EQ(p.frame().GetTask(), 2);
    CDlgHVStitching* hv = p.page().HVPage();
    struct Step {
        int click;  // the radio's id
        int mode, matchAll;
    };
    // Each row gives a radio to click, then the matching mode and the MatchAllManually value
    // expected after it. The sequence passes through all six ordered moves between the three
    // radios, 1011 to 1013, 1013 to 1011 and so on, so every change of the document's mode is
    // clicked once.
    const Step steps[] = {{1011, 0, 0}, {1013, 1, 1}, {1011, 0, 0}, {1012, 1, 0},
                          {1013, 1, 1}, {1012, 1, 0}, {1011, 0, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click);
        QTest::mouseClick(hv->findChild<QRadioButton*>(QString::number(step.click)), Qt::LeftButton);
        TestSupport::DeliverQueuedEvents();
        // Exactly one of the three radios is checked after each click, the one just clicked.
        for (int id : {1011, 1012, 1013})
            EXPECT_EQ(hv->findChild<QRadioButton*>(QString::number(id))->isChecked(), id == step.click) << id;
        EXPECT_EQ(p.doc().GetMatchingMode(), step.mode);
        EXPECT_EQ(CDlgHVStitching::MatchAllManually(), step.matchAll);
        if (step.click == 1013)
            SaveScreenshot(&p.page(), "first-use-match-all-manually-chosen");
    }
}

TEST(FirstUseRoad, RemoveAllLeavesNoSelectionForTheNextPhotos) {
    using SamplePhotos::BoatRow;
    Program p(BoatRow(4));
    p.ClickTaskTab(1);
    p.ClickStripCell(0);
    // Shift-click on the fourth cell selects the range from the first, so all four are selected.
    p.ClickStripCell(3, Qt::ShiftModifier);
    CSelectionManager* selection = p.frame().PhotoStrip()->Manager();
    int selected = 0;
    for (const auto& photo : p.doc().GetPhotoList())
        selected += selection->IsSelected(photo.get()) ? 1 : 0;
    ASSERT_EQ(selected, 4);

    p.ClickMenuItem(CmdId::RemoveAll);
    ASSERT_EQ(p.doc().GetPhotoList().GetCount(), 0u);
    // Six photos, more than were removed, so any stale selection entry could fall on one of the
    // new ones.
    p.frame().AddFilesToProject(BoatRow(6));
    ASSERT_EQ(p.doc().GetPhotoList().GetCount(), 6u);
    for (const auto& photo : p.doc().GetPhotoList())
        EXPECT_FALSE(selection->IsSelected(photo.get())) << photo->GetFileName();
    SaveScreenshot(p.frame().PhotoStrip(), "first-use-strip-after-remove-all-and-add");

    // Nothing chosen, so Remove Image removes nothing.
    p.ClickMenuItem(CmdId::RemoveSelected);
    EXPECT_EQ(p.doc().GetPhotoList().GetCount(), 6u);
    // One text for the whole run; the steps before raise none.
    EXPECT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
}

TEST(FirstUseRoad, FilesTheEngineCannotTakeAreNamedInOneMessageWithWhy) {
    using SamplePhotos::Boat;
    QTemporaryDir files;
    // The QFile closes when the lambda returns, so the bytes are on disk before the Program reads
    // them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName().toStdString();
    };
    QFile boat(QString::fromStdString(Boat(4)));
    ASSERT_TRUE(boat.open(QIODevice::ReadOnly));
    // The whole JPEG; the first 600 bytes of it make cut.jpg a truncated photo.
    const QByteArray whole = boat.readAll();
    QImage grey(QString::fromStdString(Boat(5)));
    // Converted to 8-bit grey, so scan.png is a valid picture that the engine turns down for its
    // depth.
    grey = grey.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_TRUE(grey.save(files.filePath("scan.png"), "PNG"));
    // Four files the engine refuses between three good photos: one box must name all four, and
    // only the three boats stay in the project.
    std::vector<std::string> photos = {Boat(1),
                                       write("cut.jpg", whole.left(600)),
                                       Boat(2),
                                       write("empty.jpg", {}),
                                       write("notes.jpg", "shopping list\n"),
                                       files.filePath("scan.png").toStdString(),
                                       Boat(3)};

    Program p(photos);
    ASSERT_EQ(p.messages.size(), 1) << p.messages.join("\n---\n").toStdString();
    const QString text = p.messages[0];
    EXPECT_TRUE(text.startsWith("4 files cannot be stitched")) << text.toStdString();
    for (const char* line : {"cut.jpg: The file is damaged or is not a picture.",
                             "empty.jpg: The file is damaged or is not a picture.",
                             "notes.jpg: The file is damaged or is not a picture.",
                             "scan.png: It has 8 bits per pixel: only 24-bit colour photos can be stitched."})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    EXPECT_EQ(p.doc().GetPhotoList().GetCount(), 3u);
    // The refused files do not block a stitch of the rest.
    p.ClickStart();
    EXPECT_NE(p.doc().GetDisplayResult(), nullptr) << "the rest is stitched";
    SaveScreenshot(&p.frame(), "first-use-after-refused-files-stitch");
}

// Names on the command line that are no photo are told in the same box as
// the files the load refuses, each with why, instead of vanishing.
TEST(FirstUseRoad, NamesOnTheCommandLineThatAreNoPhotosAreToldWithWhy) {
    using SamplePhotos::Boat;
    QTemporaryDir files;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName().toStdString();
    };
    // Neither file exists, and missing3.png sits in a folder that does not exist either.
    const std::string missing = files.filePath("missing1.jpg").toStdString();
    const std::string nowhere = files.filePath("nowhere/missing3.png").toStdString();
    const std::string notes = write("notes.txt", "shopping list\n");
    // 600 bytes of 'x' under a .jpg name, which the load reports as a damaged file.
    const std::string cut = write("cut.jpg", QByteArray(600, 'x'));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t photos;
        int task;
        std::string head;
        std::vector<std::string> lines;
    };
    // Each case gives the command line, the photo count and task expected after the load, the head
    // of the one message, and lines it must contain. A single refused name gets its own head of
    // name and reason with no count, as in the third case.
    const Case cases[] = {
        {"two photos and three refused names",
         {Boat(1), Boat(2), missing, nowhere, notes},
         2,
         2,
         "3 files cannot be stitched",
         {"missing1.jpg: File not found.", "missing3.png: File not found.",
          "notes.txt: The file is not a picture."}},
        {"only missing names",
         {missing, nowhere},
         0,
         1,
         "2 files cannot be stitched",
         {"missing1.jpg: File not found."}},
        {"one missing name", {Boat(1), missing}, 1, 1, "missing1.jpg\nFile not found.", {}},
        {"with a damaged photo, in one box",
         {Boat(1), missing, Boat(2), cut},
         2,
         2,
         "2 files cannot be stitched",
         {"missing1.jpg: File not found.", "cut.jpg: The file is damaged or is not a picture."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A unique_ptr so each program is destroyed before the next case starts. &c - cases is the
        // case index 0 to 3, which names each screenshot.
        auto p = std::make_unique<Program>(c.args, 1, std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel",
                                           QString("first-use-command-line-refused-%1").arg(&c - cases));
        // The message can come after the constructor returns, so the test waits for it, up to 30
        // s.
        ASSERT_TRUE(TestSupport::WaitForEvents([&] { return !p->messages.isEmpty(); }, 30000));
        ASSERT_EQ(p->messages.size(), 1) << p->messages.join("\n---\n").toStdString();
        const QString text = p->messages[0];
        EXPECT_TRUE(text.startsWith(QString::fromStdString(c.head))) << text.toStdString();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(text.contains(QString::fromStdString(line))) << line << "\n" << text.toStdString();
        EXPECT_EQ(p->doc().GetPhotoList().GetCount(), c.photos);
        // With fewer than two photos the program stays on task 1, as the table expects.
        EXPECT_EQ(p->doc().CurrentTask(), static_cast<Task>(c.task));
    }
}

TEST(FirstUseRoad, PhotosThatAreTheSamePictureAreNamedAfterTheBuild) {
    using SamplePhotos::Boat;
    QTemporaryDir copies;
    const auto copy = [&](int i, const char* name) {
        const QString to = copies.filePath(name);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(Boat(i)), to));
        return to.toStdString();
    };
    const std::string again1 = copy(1, "again1.jpg");
    const std::string again2 = copy(2, "again2.jpg");
    // The same pixels saved anew are still the same picture.
    const QString resaved = copies.filePath("resaved1.png");
    // Same pixels in another format and under another name; the four-tuple case expects it grouped
    // with boat1.jpg.
    ASSERT_TRUE(QImage(QString::fromStdString(Boat(1))).save(resaved, "PNG"));
    struct Case {
        const char* name;
        int horzVert;
        std::vector<std::string> photos;
        QString told;  // empty: nothing to tell
    };
    // The told text is one line per group of the same picture, each line joined by ", ", after the
    // header. In the third case boat1.jpg, again1.jpg and resaved1.png form one group and
    // boat2.jpg with again2.jpg another.
    const Case cases[] = {
        {"two copies, planar", 1, {Boat(1), again1}, "\nboat1.jpg, again1.jpg"},
        {"two copies, tiled", 0, {Boat(1), again1}, "\nboat1.jpg, again1.jpg"},
        {"two pairs among a row",
         1,
         {Boat(1), Boat(2), again1, Boat(3), again2, resaved.toStdString()},
         "\nboat1.jpg, again1.jpg, resaved1.png\nboat2.jpg, again2.jpg"},
        {"a row of different photos", 1, {Boat(1), Boat(2), Boat(3)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.photos, c.horzVert);
        // Nothing is told at the load: identical pictures are reported only after the build.
        ASSERT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
        // Set after construction, so only the box the build opens is saved.
        p.boxShot = "first-use-same-pictures-message";
        p.ClickStart();
        ASSERT_NE(p.doc().GetDisplayResult(), nullptr);
        if (c.told.isEmpty()) {
            EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
            continue;
        }
        ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
        EXPECT_EQ(p.messages[0].toStdString(),
                  ("These photos are the same picture, so the panorama shows it only once:" + c.told)
                      .toStdString());
        EXPECT_EQ(p.icons[0], QMessageBox::Information) << "nothing went wrong";
    }
}

TEST(FirstUseRoad, TheExportTaskNamesThePrintProductsItCouldNotRead) {
    QTemporaryDir data;
    // Saved so the environment can be set back after the block below.
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    // Points XDG_DATA_HOME at the temporary folder, so the aspect.xml written below is the one the
    // program reads.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    ASSERT_TRUE(QDir(data.path()).mkpath("ORVEXQXLOGS"));
    const std::string file = data.filePath("ORVEXQXLOGS/aspect.xml").toStdString();
    // Card lacks oms_id and Strip has a width of 0, so both are named in the message; the other
    // two must still be read.
    const std::string text =
        "<PRODUCTS>\n"
        "<PRODUCT w=\"30\" h=\"10\" oms_id=\"5\" name=\"Poster 30 x 10\"/>\n"
        "<PRODUCT w=\"20\" h=\"10\" name=\"Card\"/>\n"
        "<PRODUCT w=\"60\" h=\"20\" oms_id=\"7\" name=\"Canvas & frame\"/>\n"
        "<PRODUCT w=\"0\" h=\"20\" oms_id=\"8\" name=\"Strip\"/>\n"
        "</PRODUCTS>\n";
    std::ofstream(file) << text;
    // The byte offset of the element naming the product: find lands inside it and rfind goes back
    // to its "<PRODUCT ". For "Card" that is 69, the 11 bytes of "<PRODUCTS>\n" plus the 58 of the
    // Poster line.
    const auto at = [&](const char* name) {
        return std::to_string(text.rfind("<PRODUCT ", text.find(name)));
    };
    {
        // Inside a block so the program ends before XDG_DATA_HOME is restored.
        Program p({});
        p.boxShot = "first-use-skipped-products-message";
        p.ClickTaskTab(3);
        ASSERT_EQ(p.frame().GetTask(), 3);
        // Two texts: the first, about having no images, comes through the handler; the second is
        // the box about aspect.xml.
        ASSERT_EQ(p.messages.size(), 2) << p.messages.join("\n---\n").toStdString();
        EXPECT_EQ(p.messages[0], "Please select images to add to panorama project first!");
        EXPECT_EQ(p.messages[1].toStdString(),
                  "These print products of aspect.xml could not be read and are not offered:\n" + file +
                      ": PRODUCT at byte " + at("Card") + ": w, h or oms_id missing\n" + file +
                      ": PRODUCT at byte " + at("Strip") + ": no area");
        // Only the box adds an icon, so one icon for two texts.
        ASSERT_EQ(p.icons.size(), 1) << "the first is no box of the program's own";
        EXPECT_EQ(p.icons[0], QMessageBox::Information);
        // The two products the file spells out are offered, the one with a bare '&' too.
        QComboBox* products = p.frame().SavePage()->AspectCombo();
        // Four entries; the one at index 3 comes from the file's element with a bare '&'.
        ASSERT_EQ(products->count(), 4);
        EXPECT_TRUE(products->itemText(3).startsWith("Canvas & frame"))
            << products->itemText(3).toStdString();
        SaveScreenshot(&p.frame(), "first-use-export-after-skipped-products");

        // Told once.
        p.ClickTaskTab(2);
        p.ClickTaskTab(3);
        EXPECT_EQ(p.messages.filter("aspect.xml").size(), 1) << p.messages.join("\n---\n").toStdString();
    }
    // An empty saved value means the variable is unset again, not set to an empty string.
    if (dataBefore.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataBefore);
}

TEST(FirstUseRoad, LoadingThePhotosCanBeCancelledAndTheStitchLoadsTheRest) {
    const std::vector<std::string> photos = SamplePhotos::BoatRow(6);
    // Started without photos; the load runs only when task 2 is entered below.
    Program p({});
    p.frame().AddFilesToProject(photos);
    // The load is held after its first photo until the click is in: the
    // check never depends on the load being slower than the watcher.
    CDlgProgressIndicator* progress = p.frame().Callbacks().ProgressWindow();
    // The hook runs on each worker progress report and returns at once except at position 2, where
    // it spins until the window is cancelled or 60 s have passed.
    p.frame().Callbacks().onWorkerProgress = [progress](int, int position) {
        QElapsedTimer bound;
        bound.start();
        while (position == 2 && !progress->IsCancelled() && bound.elapsed() < 60000)
            QThread::msleep(1);
    };
    // The watcher serves this once the progress window shows "Loading images".
    p.cancelLoading = true;
    p.ClickTaskTab(2);
    // Cleared after the click returns, so the stitch below is never held.
    p.frame().Callbacks().onWorkerProgress = nullptr;
    ASSERT_TRUE(p.cancelWasOffered) << "the progress window offers Cancel while photos load";
    EXPECT_FALSE(p.frame().Callbacks().ProgressWindow()->isVisible());
    // Cancel stops the loading of the photos' data but leaves the photo list whole.
    EXPECT_EQ(p.doc().GetPhotoList().GetCount(), 6u) << "a cancelled load removes no photo";
    EXPECT_LT(p.doc().GetPhotoElements().size(), 6u) << "the load stopped";
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();

    // Start loads the photos the cancel left out before it stitches.
    p.ClickStart();
    EXPECT_EQ(p.doc().GetPhotoElements().size(), 6u);
    EXPECT_NE(p.doc().GetDisplayResult(), nullptr);
}

TEST(FirstUseRoad, CancelWhileARebuildRunsEndsTheBuildAndKeepsTheLastResult) {
    // A rebuild with other options cancelled while it analyses (the lens
    // compensation drops every analysis) or matches (the analyses are reused
    // and the matching asks the window to repaint many times; on a slow
    // display each paint costs a while, and the window must still take the
    // click). The panorama shown before, its crop and its export stay.
    OVH_REQUIRE_PHOTOS();
    // Twelve photos, a longer build that leaves time for both cancels below.
    std::vector<std::string> ring;
    for (int i = 1; i <= 12; ++i)
        ring.push_back(
            TestData::Photo(QString::asprintf("apartment-ring/small-%02d.jpg", i).toStdString()).string());
    Program p(ring, 1);
    p.ClickStart();
    ASSERT_EQ(p.doc().LastRunStatus(), BuildStatus::Built);
    PanoramaLib::IPanoElement* shown = p.doc().GetDisplayResult();
    ASSERT_NE(shown, nullptr);
    // Saved to check that the cancelled rebuilds leave the shown result's size and crop as they
    // were.
    const int width = shown->GetWidth(), height = shown->GetHeight();
    const OrvexBase::Rect crop = p.doc().GetResultCropRect();

    // Declared after p, so it is destroyed first and removes its filter while the frame still
    // exists.
    SlowPaint slow(&p.frame());
    struct Case {
        const char* control;
        const char* cancelAt;
    };
    // Both cases run on the same program in turn: the second rebuild starts with the first case's
    // click still in effect.
    for (const Case& c : {Case{"1009", "Analyzing"}, Case{"1007", "Matching"}}) {
        SCOPED_TRACE(c.cancelAt);
        // Clicking changes an option, which enables Start again for a rebuild.
        QTest::mouseClick(p.page().HVPage()->findChild<QAbstractButton*>(c.control), Qt::LeftButton);
        // The watcher presses Cancel once the progress text starts with this word and a job runs.
        p.cancelAt = c.cancelAt;
        p.ClickStart();
        EXPECT_TRUE(p.cancelledAt) << "Cancel was pressed while the progress window said " << c.cancelAt;
        // A cancelled build reports the Failed status.
        EXPECT_EQ(p.doc().LastRunStatus(), BuildStatus::Failed) << "the build ended cancelled";
        // The same object, not a copy of it, is still the display result.
        ASSERT_EQ(p.doc().GetDisplayResult(), shown) << "the panorama shown before stays";
        EXPECT_TRUE(shown->IsValid());
        EXPECT_EQ(shown->GetWidth(), width);
        EXPECT_EQ(shown->GetHeight(), height);
        EXPECT_EQ(p.frame().View()->PictureView()->GetImage(), shown) << "and the view shows it";
        EXPECT_EQ(p.doc().GetResultCropRect(), crop);
        EXPECT_TRUE(p.doc().CanRenderFullResult()) << "it can still be rendered for the export";
        // Refreshed before reading, so the check sees the state after the cancel.
        p.frame().SavePage()->UpdateControls();
        EXPECT_TRUE(p.frame().SavePage()->StartButton()->isEnabled()) << "and the export page offers it";
        EXPECT_FALSE(p.frame().Callbacks().ProgressWindow()->isVisible());
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    }
    SaveScreenshot(&p.frame(), "first-use-rebuild-cancelled-keeps-the-result");
}

TEST(FirstUseRoad, AFullSizeRenderLeavesStitchingOffAndAStitchOverItAsksFirst) {
    using SamplePhotos::BoatRow;
    Program p(BoatRow(3), 1);
    // Stitch, then render at full size on the export task.
    p.ClickStart();
    p.ClickTaskTab(3);
    p.ClickRender();
    ASSERT_TRUE(p.doc().IsFullResultCurrent());
    PanoramaLib::IPanoElement* rendered = p.doc().GetDisplayResult();

    p.ClickTaskTab(2);
    // Start stays disabled after the render while no option has changed.
    EXPECT_FALSE(p.page().StartButton()->isEnabled()) << "nothing changed since the build";
    EXPECT_FALSE(p.MenuItemEnabled(CmdId::Stitch));
    SaveScreenshot(&p.frame(), "first-use-stitch-task-after-render");

    // Another motion model: a stitch would replace the unsaved render.
    QTest::mouseClick(p.page().HVPage()->findChild<QRadioButton*>("1007"), Qt::LeftButton);
    // Poll makes the page see the changed radio.
    p.page().Poll();
    ASSERT_TRUE(p.page().StartButton()->isEnabled());
    EXPECT_TRUE(p.MenuItemEnabled(CmdId::Stitch));
    // The watcher answers the question about the unsaved render with No.
    p.boxAnswer = QMessageBox::No;
    p.boxShot = "first-use-stitch-over-unsaved-render";
    p.ClickStart();
    // Exactly one box, the question; No starts no stitch that could raise another.
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_TRUE(p.messages[0].contains("not saved")) << p.messages[0].toStdString();
    EXPECT_TRUE(p.doc().IsFullResultCurrent()) << "No keeps the render";
    EXPECT_EQ(p.doc().GetDisplayResult(), rendered);

    // The same question from the menu, this time answered with Yes.
    p.boxAnswer = QMessageBox::Yes;
    p.ClickMenuItem(CmdId::Stitch);
    EXPECT_EQ(p.messages.size(), 2) << "the menu's Stitch asks too";
    // Yes replaces the render with a new stitch, which can be rendered again.
    EXPECT_FALSE(p.doc().IsFullResultCurrent()) << "Yes stitches anew";
    EXPECT_TRUE(p.doc().CanRenderFullResult());
}

TEST(FirstUseRoad, TheExportTaskRebuildsWhenAnOptionChangedSinceTheBuild) {
    using SamplePhotos::BoatRow;
    // Both models, each in a fresh program on the same three photos.
    for (int horzVert : {0, 1}) {
        SCOPED_TRACE(horzVert);
        Program p(BoatRow(3), horzVert);
        p.ClickStart();
        // The cast gives both branches of the conditional one type.
        QWidget* options = horzVert ? static_cast<QWidget*>(p.page().HVPage()) : p.page().TLPage();
        auto* lens = options->findChild<QAbstractButton*>("1009");
        ASSERT_NE(lens, nullptr);
        QTest::mouseClick(lens, Qt::LeftButton);
        // Read after the click, so the check holds whatever state the box started in.
        const bool wanted = lens->isChecked();
        p.ClickTaskTab(3);
        HVPanoramaOptions used;
        // The engine matching the model on the page, read through the common interface.
        PanoramaLib::IPanorama* engine = horzVert
                                             ? static_cast<PanoramaLib::IPanorama*>(p.doc().GetPlanarEngine())
                                             : p.doc().GetTiledEngine();
        engine->GetOptions(&used);
        EXPECT_EQ(used.lensCompensation != 0, wanted)
            << "the result to render is built with the page's options";
        EXPECT_TRUE(p.doc().CanRenderFullResult());
    }
}

TEST(FirstUseRoad, ThePageCountAndTheViewReadTheShownResultWhileABuildRuns) {
    using SamplePhotos::BoatRow;
    // A printer page of 800 by 1100 pixels at 100 dpi with no margin, and a print width five times
    // its height.
    PrinterCaps caps;
    caps.horzRes = caps.physWidth = 800;
    caps.vertRes = caps.physHeight = 1100;
    caps.dpiX = caps.dpiY = 100;
    PrintLayout layout;
    layout.scaleMode = 1;
    layout.width = 20000;
    layout.height = 4000;
    layout.keepProportions = 0;
    // The duringBuild callback runs while the export task's first build is under way.
    Program p(BoatRow(3), 1);
    // The export task on photos not yet stitched builds first; the page asks
    // for its count meanwhile.
    int pagesDuringFirstBuild = -1;
    // Runs once from the watcher, while the build job is running.
    p.duringBuild = [&] { pagesDuringFirstBuild = p.doc().GetPrintPageCount(caps, &layout); };
    p.ClickTaskTab(3);
    // One page before anything is rendered.
    EXPECT_EQ(pagesDuringFirstBuild, 1) << "nothing rendered yet";
    p.ClickRender();
    // The count for the rendered result, to compare with the count taken during the rebuild.
    const int pages = p.doc().GetPrintPageCount(caps, &layout);
    PanoramaLib::IPanoElement* rendered = p.doc().GetDisplayResult();
    ASSERT_NE(rendered, nullptr);

    p.ClickTaskTab(2);
    QTest::mouseClick(p.page().HVPage()->findChild<QRadioButton*>("1007"), Qt::LeftButton);
    // The rebuild is over an unsaved render, so the question it asks is answered with Yes.
    p.boxAnswer = QMessageBox::Yes;
    int pagesDuringRebuild = -1;
    PanoramaLib::IPanoElement* shownDuringRebuild = nullptr;
    // Records the page count and the shown result while the rebuild runs, before it ends.
    p.duringBuild = [&] {
        pagesDuringRebuild = p.doc().GetPrintPageCount(caps, &layout);
        shownDuringRebuild = p.doc().GetDisplayResult();
    };
    p.ClickStart();
    EXPECT_EQ(pagesDuringRebuild, pages) << "counted on the render shown, which the build leaves alone";
    EXPECT_EQ(shownDuringRebuild, rendered);
}

TEST(FirstUseRoad, ARenameInTheBrowserIsFollowedAndARenderThatCannotReadAPhotoNamesIt) {
    QTemporaryDir folder;
    std::vector<std::string> photos;
    for (const std::string& path : SamplePhotos::BoatRow(4)) {
        // Copies in a temporary folder, so the rename and the removal below leave the shared
        // sample photos untouched.
        const QString to = folder.filePath(QFileInfo(QString::fromStdString(path)).fileName());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path), to));
        photos.push_back(to.toStdString());
    }
    Program p(photos, 1);
    p.ClickStart();
    ASSERT_TRUE(p.doc().CanRenderFullResult());
    p.ClickTaskTab(1);
    CImgThumbsBrowser* browser = p.frame().View()->Browser();
    ASSERT_NE(browser, nullptr);
    // The browser shows the folder of the copies, where the rename happens.
    browser->OpenFolder("0," + folder.path().toStdString());
    TestSupport::DeliverQueuedEvents();
    // Renames the second photo; the .jpg extension stays, as the next line expects.
    ASSERT_TRUE(browser->RenameFile(photos[1], "renamed"));
    const std::string renamed = folder.filePath("renamed.jpg").toStdString();
    EXPECT_NE(p.doc().GetPhotoList().FindByPath(renamed), nullptr) << "the strip follows the rename";
    EXPECT_EQ(p.doc().GetPhotoList().FindByPath(photos[1]), nullptr);
    // The third photo is gone from disk before the render.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(photos[2])));

    p.ClickTaskTab(3);
    SaveScreenshot(&p.frame(), "first-use-export-after-rename");
    int renders = 0;
    // Counts render jobs that start during the click, connected only around it.
    const QMetaObject::Connection counting =
        QObject::connect(&p.doc().Jobs(), &CDocumentJobs::jobStarted,
                         [&](JobKind kind) { renders += kind == JobKind::Render ? 1 : 0; });
    p.ClickRender();
    QObject::disconnect(counting);
    // The missing file is found before any render job starts.
    EXPECT_EQ(renders, 0) << "the render stops before its work begins";
    ASSERT_EQ(p.messages.size(), 1) << p.messages.join('|').toStdString();
    // The message names the full path of the missing photo.
    EXPECT_TRUE(p.messages[0].contains(QString::fromStdString(photos[2]))) << p.messages[0].toStdString();
    EXPECT_FALSE(p.doc().IsFullResultCurrent());

    // Back in the project, the renamed photo renders.
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(SamplePhotos::BoatRow(4)[2]), QString::fromStdString(photos[2])));
    p.messages.clear();
    // The render reads renamed.jpg and ends with a current full-size result.
    p.ClickRender();
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    EXPECT_TRUE(p.doc().IsFullResultCurrent());
}

TEST(FirstUseRoad, TheInstalledProgramNamesItsHelpPageWithoutBinDotDot) {
    // An installed layout: the program in bin, its resources under share/ovhorizel/Res, and no
    // Help folder.
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath("bin");
    QDir(prefix.path()).mkpath("share/ovhorizel/Res");
    Program p({}, 1, prefix.filePath("bin/ovhorizel").toStdString());
    p.ClickMenuItem(CmdId::HelpTopics);
    ASSERT_EQ(p.messages.size(), 1);
    // Built from the prefix alone, so an equal message holds no "bin/.." part.
    const QString expected = prefix.filePath("share/ovhorizel/Res/Help/OvHorizel.html");
    EXPECT_EQ(p.messages[0].toStdString(),
              QStringLiteral("The help page %1 is missing.").arg(expected).toStdString());
}
