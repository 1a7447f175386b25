// The application's browser commands and services, the About box, help, and
// the main frame's notices: a camera card mounted under a watched folder
// opens in the browser.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QWhatsThis>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AspectData.h"
#include "BrowserGlobals.h"
#include "BrowserLocations.h"
#include "CAboutDlg.h"
#include "CEditVideoStoryboard.h"
#include "CImgThumbsBrowser.h"
#include "CMountWatcher.h"
#include "CShellTree.h"
#include "CommandIds.h"
#include "DeviceChangeEvent.h"
#include "DialogText.h"
#include "FileCopy.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "PopupCloser.h"
#include "ProductVersion.h"
#include "Profile.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "StaleTemporaries.h"
#include "TestData.h"
#include "ThumbRequests.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace fs = std::filesystem;

namespace {

// A folder tree as far as device notices go.
class NoticeCounter : public QWidget {
public:
    // Counts device-change events; every other event goes on to QWidget::event.
    int notices = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != CDeviceChangeEvent::EventType())
            return QWidget::event(e);
        ++notices;
        return true;
    }
};

// Starts the application with its profile in a temporary folder, keeps every text shown to the
// user in messages, and makes a browser on its own builder threads. The destructor goes in
// reverse: it clears the global before the browser is destroyed and drops the browser before its
// builder is stopped, and the application exits last.
struct Started {
    QTemporaryDir dir;
    COvHorizelApp app;
    QStringList messages;
    CThumbsBuilderThreads builder;
    std::unique_ptr<CImgThumbsBrowser> browser;
    Started() {
        // Set before InitInstance, so the start finds its settings file inside the temporary
        // folder.
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        // Every message text is kept, so tests can check what the user would be told.
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", {});
        browser = std::make_unique<CImgThumbsBrowser>(builder);
        // The global points at this browser only while the fixture lives.
        g_pThumbsBrowser = browser.get();
    }
    ~Started() {
        g_pThumbsBrowser = nullptr;
        browser.reset();
        builder.Stop();
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
    std::string Folder(const std::string& name) {
        const std::string path = dir.path().toStdString() + "/" + name;
        fs::create_directories(path);
        return path;
    }
    // Writes 64 bytes rather than a picture: the tests that use it only count, sort and select
    // files by name.
    static void Write(const std::string& path) { std::ofstream(path) << std::string(64, 'x'); }
    CCmdUI Update(int id) { return frame().Router().Update(id); }
};

}  // namespace

// What writers killed half-way left in the program's own folders (a
// settings or printers save, a thumbnail archive, the module's palette
// cache, a panorama written for upload, a paste's partial copy) goes when
// the program starts; a running writer's stays.
TEST(AppStart, KilledWritersLeaveNothingInTheProgramsFolders) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // Sets a variable for the test's length and restores it afterwards; had tells the destructor
    // whether to put back the old value or to unset the variable.
    struct Env {
        std::string name, old;
        bool had;
        Env(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
            old = had ? std::getenv(n) : "";
            ::setenv(n, value.c_str(), 1);
        }
        ~Env() { had ? (void)::setenv(name.c_str(), old.c_str(), 1) : (void)::unsetenv(name.c_str()); }
    } cache("XDG_CACHE_HOME", base + "/cache"), data("XDG_DATA_HOME", base + "/data");
    // Swapped so that the settings folder is base/config, and restored before the checks.
    const std::string oldProfile = AppProfile::GetPath();
    AppProfile::SetPath(base + "/config/OvHorizel.ini");

    // The id of a process that has exited, so files carrying it count as a killed writer's.
    const long deadPid = TestData::ExitedProcessId();
    const std::string dead = std::to_string(deadPid), self = std::to_string(::getpid());
    // The folders the start sweeps; the checks below confirm that each folder used here is among
    // them.
    const std::vector<std::string> folders = COvHorizelApp::ProgramFolders();
    auto holds = [&](const std::string& folder) {
        return std::find(folders.begin(), folders.end(), folder) != folders.end();
    };
    char exportName[40];
    // "~qx", the id in eight hex digits, 7 in eight more, then ".tmp": 23 characters, the form
    // from which ExportTemporaryOwner reads deadPid back.
    std::snprintf(exportName, sizeof exportName, "~qx%08X%08X.tmp", static_cast<unsigned>(deadPid), 7u);
    const std::string uploads = GetNetPrintLogsFolder();
    std::string thumbs = CMapStringToObPlus::CacheFolder();
    // Drops the last character so the path matches its entry in ProgramFolders.
    thumbs.pop_back();
    EXPECT_TRUE(holds(base + "/config")) << "the settings";
    EXPECT_TRUE(holds(uploads)) << "the pending uploads";
    EXPECT_TRUE(holds(thumbs)) << "the thumbnail cache";
    EXPECT_TRUE(holds(base + "/cache/ORVEX Horizel")) << "the module's palette cache";
    // One file of each kind in the program's folders, each carrying the dead id and a
    // six-character suffix; the uploads folder holds one in the export form.
    const std::vector<std::string> left = {
        base + "/config/.OvHorizel.ini.tmp-" + dead + "-a1B2c3",
        thumbs + "/.FLD2.tmp.tmp-" + dead + "-Zz9Yy8",
        base + "/cache/ORVEX Horizel/.QXBRWS.TMP.tmp-" + dead + "-q1w2e3",
        uploads + "/" + exportName,
    };
    // The same name under this process's id has to survive, because its writer is running.
    const std::string running = base + "/config/.OvHorizel.ini.tmp-" + self + "-a1B2c3";
    for (const std::string& path : left) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "half";
    }
    std::ofstream(running) << "being written";
    // A paste killed half-way: its partial copy, named by its note.
    fs::create_directories(base + "/photos");
    // It lies outside the program's folders, so only its note in CopyNotesFolder leads to it; the
    // note's content is this path.
    const std::string partial = base + "/photos/.ovh-copy-" + dead + "-big.jpg";
    std::ofstream(partial) << "half";
    fs::create_directories(CopyNotesFolder());
    std::ofstream(CopyNotesFolder() + "/.ovh-copy-" + dead + "-1") << partial;

    // An export killed half-way over a photo in the user's folder: its "~qx" file, named by its note.
    const std::string exported = base + "/photos/" + exportName;
    std::ofstream(exported) << "half";
    fs::create_directories(Platform::ExportNotesFolder());
    // The note "note-<dead>-1" holds the file's absolute path, and the file's own name carries the
    // same dead id, which RemoveNotedTemporaries requires before it deletes anything.
    std::ofstream(Platform::ExportNotesFolder() + "/note-" + dead + "-1") << exported;

    // One call sweeps the folders and both kinds of notes.
    COvHorizelApp::RemoveKilledWritersFiles();
    AppProfile::SetPath(oldProfile);
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_TRUE(fs::is_empty(Platform::ExportNotesFolder()));
    for (const std::string& path : left)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::is_empty(CopyNotesFolder()));
    EXPECT_TRUE(fs::exists(running));
}

// Fill puts the four parts into the first four %d. A pattern with fewer is returned unchanged, and
// a later %d or another field stays in the text as written.
TEST(ProductVersion, FillsFourPartsOrLeavesTheTemplate) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"Version %d.%d.%d.%d", "Version 2.1.0.7"},
        {"%d%d%d%d", "2107"},
        {"Version %d.%d", "Version %d.%d"},  // fewer fields: unchanged
        {"Version %s %d.%d.%d.%d %d", "Version %s 2.1.0.7 %d"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProductVersion::Fill(c.pattern, {2, 1, 0, 7}), c.expected) << c.pattern;
    EXPECT_EQ(ProductVersion::Fill("%d.%d.%d.%d", ProductVersion::kUnknown), "3.5.0.0");
}

TEST(AppCommands, AboutBoxShowsTheBuildsVersion) {
    Started s;
    CAboutDlg about(&s.frame());
    // The dialog and its version label are expected to carry these numbers as object names.
    EXPECT_EQ(about.objectName(), "100");
    const auto parts = ProductVersion::Parts();
    EXPECT_EQ(about.VersionLabel()->objectName(), "1079");
    EXPECT_EQ(about.VersionLabel()->text(),
              QStringLiteral("Version %1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]));
    EXPECT_EQ(parts[0], 2);  // the project's version
    about.show();
    SaveScreenshot(&about, "about_box");
    // The menu command opens it; OK closes it.
    TestSupport::PopupCloser closer(TestSupport::ActiveModal, [](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        ASSERT_TRUE(dialog);
        dialog->accept();
    });
    EXPECT_TRUE(s.frame().Router().Execute(CmdId::AppAbout));
    EXPECT_TRUE(closer.Shown());
}

// Sorting needs at least two items and the browser task: with none or one item the commands stay
// grey, and task 2 greys sorting, the views and Refresh.
TEST(AppCommands, SortCommandsNeedTwoItemsInTheBrowserTask) {
    Started s;
    const std::string folder = s.Folder("photos");
    s.browser->OpenFolder("0," + folder);
    for (int id : {CmdId::SortDate, CmdId::SortName, CmdId::SortFormat, CmdId::SortSize, CmdId::SortDcf})
        EXPECT_FALSE(s.Update(id).enabled) << id;
    Started::Write(folder + "/b.jpg");
    // ReadFolder re-reads the folder after each file is written, so the commands see the new
    // count.
    s.browser->ReadFolder();
    EXPECT_FALSE(s.Update(CmdId::SortName).enabled) << "one item";
    Started::Write(folder + "/a.jpg");
    s.browser->ReadFolder();
    EXPECT_TRUE(s.Update(CmdId::SortName).enabled);
    // a.jpg was written second but comes first by name, and SortName sets mode 0.
    EXPECT_TRUE(s.frame().Router().Execute(CmdId::SortName));
    EXPECT_EQ(s.browser->SortMode(), 0);
    EXPECT_EQ(fs::path(s.browser->Paths()[0]).filename(), "a.jpg");
    EXPECT_EQ(g_nItemsLockDepth, 0) << "every lock has its unlock";
    s.frame().Router().Execute(CmdId::SortDcf);
    EXPECT_EQ(s.browser->SortMode(), 7);
    s.frame().SetTask(2);
    EXPECT_FALSE(s.Update(CmdId::SortName).enabled) << "outside the browser task";
    EXPECT_FALSE(s.Update(CmdId::ViewThumbnails).enabled);
    EXPECT_FALSE(s.Update(CmdId::Refresh).enabled);
}

// The three modes come from two flags, the global list flag and the details setting; the checks
// are read in the order thumbnails, list, details.
TEST(AppCommands, ViewModesAndTheirChecks) {
    Started s;
    auto checks = [&] {
        return std::vector<int>{s.Update(CmdId::ViewThumbnails).checked, s.Update(CmdId::ViewList).checked,
                                s.Update(CmdId::ViewDetails).checked};
    };
    // Both flags are set first, because the global keeps its value from earlier tests.
    g_bThumbsListMode = 0;
    s.app.m_settings.m_bDetailsView = false;
    EXPECT_EQ(checks(), (std::vector<int>{1, 0, 0}));
    s.frame().Router().Execute(CmdId::ViewDetails);  // Details
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1}));
    s.frame().Router().Execute(CmdId::ViewList);  // then List
    EXPECT_EQ(g_bThumbsListMode, 1);
    EXPECT_FALSE(s.app.m_settings.m_bDetailsView);
    EXPECT_EQ(checks(), (std::vector<int>{0, 1, 0}));
    s.frame().Router().Execute(CmdId::ViewDetails);  // Details from the list keeps list mode
    EXPECT_EQ(g_bThumbsListMode, 1);
    EXPECT_TRUE(s.app.m_settings.m_bDetailsView);
    s.frame().Router().Execute(CmdId::ViewThumbnails);  // Thumbnails clears both
    EXPECT_EQ(g_bThumbsListMode, 0);
    EXPECT_FALSE(s.app.m_settings.m_bDetailsView);
}

// The Edit menu's first "&Info..." is the strip's: it can act only on a
// chosen photo of the strip, and is grey without one.
TEST(AppCommands, ThePhotoStripsInfoIsEnabledOnlyWithAChosenPhoto) {
    Started s;
    EXPECT_FALSE(s.Update(CmdId::PhotoInfo).enabled) << "an empty project";
    s.frame().AddFilesToProject(SamplePhotos::BoatRow(3));
    // WaitForJobs lets the adding finish before the list is counted.
    WaitForJobs(s.frame().Document());
    CEditVideoStoryboard& strip = *s.frame().PhotoStrip();
    ASSERT_EQ(s.frame().Document().GetPhotoList().GetCount(), 3u);
    CClipDescription* second = std::next(s.frame().Document().GetPhotoList().begin())->get();
    // Each case changes the strip's choice and then checks that Info's state and the strip's
    // current path agree: Info is enabled exactly when a path is chosen.
    const struct {
        const char* what;
        std::function<void()> choose;
        bool enabled;
    } cases[] = {
        {"none chosen", [&] { strip.Manager()->ResetCurrent(); }, false},
        {"the second chosen", [&] { strip.Manager()->SetAnchorAndCurrent(second, second); }, true},
        {"the choice cleared", [&] { strip.Manager()->ResetCurrent(); }, false},
    };
    for (const auto& c : cases) {
        c.choose();
        EXPECT_EQ(s.Update(CmdId::PhotoInfo).enabled, c.enabled) << c.what;
        EXPECT_EQ(strip.CurrentPath().empty(), !c.enabled) << c.what;
    }
}

// With nothing selected, and with both items after Select All, Info stays grey; it is enabled
// after SelectItem(0).
TEST(AppCommands, SelectAllInfoAndBrowserServices) {
    Started s;
    const std::string folder = s.Folder("photos");
    for (const char* name : {"a.jpg", "b.jpg"})
        Started::Write(folder + "/" + name);
    s.browser->OpenFolder("0," + folder);
    EXPECT_FALSE(s.app.HasBrowserSelection());
    EXPECT_FALSE(s.Update(CmdId::Info).enabled);
    s.frame().Router().Execute(CmdId::SelectAll);
    EXPECT_TRUE(s.app.HasBrowserSelection());
    EXPECT_FALSE(s.Update(CmdId::Info).enabled) << "two selected";
    s.browser->SelectItem(0);
    EXPECT_TRUE(s.Update(CmdId::Info).enabled);

    // Listeners: the folder trees join by themselves, once each; their
    // parents are disabled around file operations.
    EXPECT_EQ(FolderListeners(), std::vector<CShellTree*>{s.frame().FolderTree()});
    {
        // The tree is owned by parent and destroyed with it at the block's end, after which the
        // list is checked again.
        QWidget parent;
        auto* tree = new CShellTree(&parent);
        EXPECT_EQ(FolderListeners(), (std::vector<CShellTree*>{s.frame().FolderTree(), tree}));
        s.app.EnableBrowserWindows(false);
        EXPECT_FALSE(parent.isEnabled());
        EXPECT_EQ(s.app.m_bBrowserWindowsDisabled, 1);
        s.app.EnableBrowserWindows(true);
        EXPECT_TRUE(parent.isEnabled());
    }
    // A tree that goes leaves the list; the window's folder tree stays.
    EXPECT_EQ(FolderListeners(), std::vector<CShellTree*>{s.frame().FolderTree()});

    // A folder location opens in the browser; a location without a comma does nothing.
    const std::string other = s.Folder("other");
    Started::Write(other + "/c.jpg");
    s.app.OpenBrowserFolder("0," + other, false);
    EXPECT_EQ(s.browser->CurrentFolder(), other);
    EXPECT_EQ(s.browser->ItemCount(), 1);
    s.app.OpenBrowserFolder("0", false);
    EXPECT_EQ(s.browser->CurrentFolder(), other);
}

// A card that appears under the watched folder opens its camera folder in the browser and switches
// to task 1. With AUTOLAUNCH off it opens nothing, but registered notify windows still hear of it.
TEST(AppCommands, CameraCardMountedUnderAWatchedFolderOpensInTheBrowser) {
    Started s;
    const std::string media = s.Folder("media");
    CMountWatcher* watcher = s.frame().MountWatcher();
    ASSERT_TRUE(watcher);
    // The fixture's mounts: the folders under "media".
    watcher->SetSource({media}, [media] {
        std::vector<std::string> mounts;
        for (const auto& entry : fs::directory_iterator(media))
            mounts.push_back(entry.path().string());
        return mounts;
    });
    // Task 2 is set first, so the switch to task 1 shows that the arrival was handled.
    s.frame().SetTask(2);
    // A card with a camera folder appears.
    const std::string staging = s.Folder("staging/card");
    fs::create_directories(staging + "/DCIM/100ABCDE");
    fs::create_directories(staging + "/DCIM/099ABCDE");
    Started::Write(staging + "/DCIM/100ABCDE/IMG_0001.JPG");
    // The card is built in staging and renamed in, so it appears under media whole, with its
    // folders and photo already there.
    fs::rename(staging, media + "/card");
    // The watched folder reports it (the 2-second poll would too).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.browser->CurrentFolder().empty() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The folder that opens is DCIM/100ABCDE, the one holding the photo, not 099ABCDE.
    EXPECT_EQ(s.browser->CurrentFolder(), media + "/card/DCIM/100ABCDE");
    EXPECT_EQ(s.frame().GetTask(), 1);
    EXPECT_EQ(s.browser->ItemCount(), 1);

    // With AUTOLAUNCH off a card opens nothing, but the folder tree still hears of it.
    NoticeCounter tree;
    // The window's own folder tree is the first in the list.
    EXPECT_EQ(s.frame().RegisterNotifyWindow(s.frame().FolderTree()), 0);
    EXPECT_EQ(s.frame().RegisterNotifyWindow(&tree), 1);
    EXPECT_EQ(s.frame().RegisterNotifyWindow(&tree), 1) << "once in the list";
    {
        // gone is registered and then destroyed while still in the list; the arrival below must
        // still reach tree, which counts one notice.
        NoticeCounter gone;
        EXPECT_EQ(s.frame().RegisterNotifyWindow(&gone), 2);
    }
    s.app.m_settings.m_bAutoLaunch = 0;
    const std::string second = s.Folder("second");
    fs::create_directories(second + "/DCIM/101ABCDE");
    EXPECT_FALSE(s.frame().OnDeviceArrival({second}));
    EXPECT_EQ(s.browser->CurrentFolder(), media + "/card/DCIM/100ABCDE");
    EXPECT_EQ(tree.notices, 1);
    // AUTOLAUNCH is on again, so the last check can fail only for the missing camera folder.
    s.app.m_settings.m_bAutoLaunch = 1;
    // Media without a camera folder open nothing either.
    EXPECT_FALSE(s.frame().OnDeviceArrival({s.Folder("plain")}));
}

// OnShellChange answers true, a refresh, only for folder and media events that have a path; an
// empty path or the file events 2 and 4 give false.
TEST(AppCommands, FolderNoticesRefreshTheFolderViewsOnlyForFolderEvents) {
    Started s;
    struct Case {
        int event;
        const char* path;
        bool refresh;
    };
    const Case cases[] = {
        {CMainFrame::SHCNE_MKDIR, "/a", true},        {CMainFrame::SHCNE_RMDIR, "/a", true},
        {CMainFrame::SHCNE_RENAMEFOLDER, "/a", true}, {CMainFrame::SHCNE_MEDIAINSERTED, "/m", true},
        {CMainFrame::SHCNE_DRIVEADD, "/m", true},     {CMainFrame::SHCNE_MKDIR, "", false},
        {2 /* a file made */, "/a", false},           {4 /* a file deleted */, "/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.frame().OnShellChange(c.event, c.path, {}), c.refresh) << c.event;
}

// Home Page as Help Topics: the page in a web browser, or, on a machine
// without one, a message with the address instead of nothing at all.
TEST(AppCommands, HomePageOpensTheAddressOrSaysWhereItIs) {
    Started s;
    const QString address = DialogText::Str(297);
    ASSERT_TRUE(address.startsWith("http")) << address.toStdString();
    // Under both answers the command succeeds and opens the address; only a missing browser adds a
    // message, and that message holds the address.
    for (const bool browserThere : {true, false}) {
        SCOPED_TRACE(browserThere);
        QUrl opened;
        s.frame().openPage = [&](const QUrl& url) {
            opened = url;
            return browserThere;
        };
        s.messages.clear();
        EXPECT_TRUE(s.frame().Router().Execute(CmdId::HomePage));
        EXPECT_EQ(opened.toString(), address);
        if (browserThere) {
            EXPECT_TRUE(s.messages.isEmpty()) << s.messages.join('|').toStdString();
        } else {
            ASSERT_EQ(s.messages.size(), 1);
            EXPECT_TRUE(s.messages.back().contains(address)) << s.messages.back().toStdString();
        }
    }
    // Cleared because the hook refers to the last loop pass's opened, which no longer exists.
    s.frame().openPage = nullptr;
}

// Help opens the installed page, a context id as fragment topic<id>, and a string id as a pop-up;
// without a program to show the page, or without the page, WinHelp answers false and a message
// says why.
TEST(AppCommands, HelpOpensTheInstalledPageOrSaysItIsMissing) {
    Started s;
    QUrl opened;
    s.frame().openPage = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    ASSERT_TRUE(QFile::exists(CMainFrame::HelpPagePath())) << CMainFrame::HelpPagePath().toStdString();
    EXPECT_TRUE(s.frame().Router().Execute(CmdId::HelpTopics));
    EXPECT_EQ(opened.toLocalFile(), CMainFrame::HelpPagePath());
    EXPECT_TRUE(s.frame().WinHelp(7, CMainFrame::HELP_CONTEXT));
    EXPECT_EQ(opened.fragment(), "topic7");
    EXPECT_FALSE(s.frame().WinHelp(0, 3));
    // A string as a pop-up at the cursor.
    EXPECT_TRUE(s.frame().WinHelp(297, CMainFrame::HELP_CONTEXTPOPUP));
    // The pop-up is hidden so that it does not stay over the windows that follow.
    QWhatsThis::hideText();

    // The page itself, as a browser shows it.
    QTextBrowser page;
    page.resize(820, 900);
    page.setSource(QUrl::fromLocalFile(CMainFrame::HelpPagePath()));
    EXPECT_TRUE(page.toPlainText().contains("1. Add Images"));
    EXPECT_TRUE(page.toPlainText().contains("Keys"));
    page.show();
    SaveScreenshot(&page, "help_page");

    // Without a program to show it the user is told where the page is.
    s.frame().openPage = [&](const QUrl& url) {
        opened = url;
        return false;
    };
    s.messages.clear();
    EXPECT_FALSE(s.frame().WinHelp(0, CMainFrame::HELP_FINDER));
    ASSERT_EQ(s.messages.size(), 1);
    EXPECT_TRUE(s.messages.back().contains(CMainFrame::HelpPagePath())) << s.messages.back().toStdString();

    // Without the page the user is told so.
    const std::string res = s.app.m_strResFolder;
    s.app.m_strResFolder = s.dir.path().toStdString() + "/";
    opened.clear();
    EXPECT_FALSE(s.frame().WinHelp(0, CMainFrame::HELP_FINDER));
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_FALSE(s.messages.isEmpty());
    EXPECT_TRUE(s.messages.back().contains("missing"));
    s.app.m_strResFolder = res;
}
