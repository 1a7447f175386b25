/*
 * Runs the application's start and end around a single main frame that it owns. InitInstance
 * installs the module image readers and serves register and unregister command lines alone.
 * Otherwise it clears files left by killed runs, finds the resource folder, loads skin, settings
 * and printers, builds the frame and adds files named on the command line. ExitInstance removes
 * the readers and saves settings. In between it handles application commands routed from the
 * frame, passing the rest to the browser commands, and supplies browser colours and immediate
 * repaints. Instance gives access to the live object.
 */
#include "OvHorizelApp.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "AspectData.h"
#include "BrowserGlobals.h"
#include "BrowserSettings.h"
#include "CAboutDlg.h"
#include "CDlgOptions.h"
#include "CImgThumbsBrowser.h"
#include "CShellTree.h"
#include "CThumbsWnd.h"
#include "CWin7Library.h"
#include "CommandIds.h"
#include "FileCopy.h"
#include "MainFrame.h"
#include "ModuleThumbnailReader.h"
#include "OvHorizelView.h"
#include "PluginDescriptor.h"
#include "PrintServiceUpload.h"
#include "Profile.h"
#include "QtPrinterBackend.h"
#include "ReadableExtensions.h"
#include "StaleTemporaries.h"
#include "StringTable.h"
#include "ThumbRequests.h"

namespace {

COvHorizelApp* g_app = nullptr;

QRgb ToRgb(SkinRgb c) {
    return qRgb(c.r, c.g, c.b);
}

// Start-up steps that have no meaning on this platform (common controls, COM
// and OLE initialisation, the instance mutex a second instance ignores
// anyway, the shell's file-type registration, the recent-file list of a
// program without project files).
void PlatformStartupSteps() {}

}  // namespace

// The static_cast holds because m_printers was just given a CQtPrinterBackend. g_app is set here,
// so Instance works from construction on.
COvHorizelApp::COvHorizelApp() : m_printers(std::make_shared<CQtPrinterBackend>()) {
    m_qtBackend = static_cast<CQtPrinterBackend*>(m_printers.Backend());
    g_app = this;
    // The printer settings live in a per-user folder, never the shared /tmp.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + "/.cache";
    // Example: with cache "/h/.cache/app" the printer file is "/h/.cache/app/HRZLRPRINTERS.DAT";
    // an empty cache location falls back to the home folder's ".cache".
    m_printers.m_strPrintersFile = (cache + "/HRZLRPRINTERS.DAT").toStdString();
}

// The frame is detached from routing and print services before it is destroyed. The skin reader
// and g_app are cleared only when they still point at this object.
COvHorizelApp::~COvHorizelApp() {
    if (m_pMainWnd) {
        m_pMainWnd->Router().SetTarget(CCommandRouter::Application, nullptr);
        m_pMainWnd->SetPrintServices(nullptr, nullptr);
    }
    m_pMainWnd.reset();
    if (Skin::Reader() == &m_skin)
        Skin::SetReader(nullptr);
    if (g_app == this)
        g_app = nullptr;
}

COvHorizelApp* COvHorizelApp::Instance() {
    return g_app;
}

// Example: a program in "/opt/x/bin" is given "/opt/x/bin/Res/". The installed candidate
// normalises to "/opt/x/share/ovhorizel/Res/".
void COvHorizelApp::SetFolders(const std::string& programPath) {
    std::string folder = std::filesystem::path(programPath).parent_path().string();
    AddTrailingBackslash(folder);
    m_strProgramFolder = folder;
    m_strResFolder = folder + "Res/";
    // Installed, the program lies in bin/ and its Res folder in share/ovhorizel/.
    // Shown to the user (the help page's path), so without the "bin/..".
    const std::string installed =
        (std::filesystem::path(folder) / "../share/ovhorizel/Res/").lexically_normal().string();
    std::error_code ec;
    // The installed folder replaces the one beside the program only when that one is missing and
    // the installed one exists. ec keeps filesystem errors from throwing.
    if (!std::filesystem::is_directory(m_strResFolder, ec) && std::filesystem::is_directory(installed, ec))
        m_strResFolder = installed;
    m_skin.SetResFolder(m_strResFolder);
    m_strSkinFile = m_skin.SkinFilePath();
}

void COvHorizelApp::RegisterPlugin(bool reg, const std::string& folder, const std::string& programPath) {
    PluginDescriptor::RegisterPlugin(reg, folder, programPath, PluginDescriptor::GetFileVersionMS());
}

// Returns false for register and unregister runs, so no window appears. m_bRegisterOnly then makes
// ExitInstance skip all saving.
bool COvHorizelApp::InitInstance(const std::string& programPath, const std::vector<std::string>& args) {
    PlatformStartupSteps();

    // Readable extensions from the import/export module.
    m_strReadableExtensions = ReadableExtensions::FromModule();
    ReadableExtensions::SetProgramList(m_strReadableExtensions);
    // Thumbnails of what only the module's converters read come through it.
    SetThumbnailImageReader(&ReadThumbnailThroughModule);
    // The browser's full-size picture likewise.
    SetPictureReader(
        [](const std::string& path) { return ReadPictureThroughModule(path, &g_bCancelImageRead); });

    m_cmdInfo.ParseCommandLine(args);
    if (m_cmdInfo.m_nShellCommand == CQXCommandLineInfo::AppRegister ||
        m_cmdInfo.m_nShellCommand == CQXCommandLineInfo::AppUnregister) {
        RegisterPlugin(m_cmdInfo.m_nShellCommand == CQXCommandLineInfo::AppRegister,
                       PluginDescriptor::DefaultFolder(), programPath);
        m_bRegisterOnly = true;
        return false;
    }

    // Start-up goes on without it: the tree then shows no libraries.
    CreateWin7Library();
    m_dwUIThreadId = std::this_thread::get_id();

    RemoveKilledWritersFiles();
    // Read before the reset to 0 below, so it reflects how the previous run ended.
    m_bNotFirstLaunch = ProfileKeys::Read(ProfileKeys::kNotFirstLaunch) != 0;
    SetFolders(programPath);
    // Installed only after SetFolders has given the skin its resource folder.
    Skin::SetReader(&m_skin);

    m_settings.LoadSettings();
    // The printer layout takes units and markers from the loaded settings before the printer
    // settings are loaded.
    m_printers.Layout().inchUnits = m_settings.m_print.inchUnits;
    m_printers.Layout().markers = m_settings.m_print.printMarkers;
    m_printers.LoadPrinterSettings();
    m_browserColors = BrowserColors::Load(m_skin.File());
    PublishBrowserValues();

    m_nInterfaceRes = ProfileKeys::Read(ProfileKeys::kInterfaceDll);
    // The interface texts by number; without the pack the built-in ones serve.
    m_bInterfaceResLoaded =
        Res::LoadPack(m_strResFolder + "InterfaceRes" + std::to_string(m_nInterfaceRes) + ".pack");

    // Document, frame and view.
    m_pMainWnd = std::make_unique<CMainFrame>();
    // Matching, print services and command routing are set up before any file is added or the
    // window is shown.
    m_pMainWnd->SetManualMatching(m_settings.m_nManualMatching);
    m_pMainWnd->SetPrintServices(&m_printers, m_qtBackend);
    m_pMainWnd->Router().SetTarget(CCommandRouter::Application, this);
    m_browserCommands.SetFrame(m_pMainWnd.get());
    // A view command shows the browser in its mode. (The folder tree joined
    // the folder-change listeners when it was made.)
    m_browserCommands.onActivateBrowserView = [this] {
        if (CThumbsWnd* frame = m_pMainWnd ? m_pMainWnd->View()->ThumbsWnd() : nullptr)
            frame->ActivateView();
    };

    const auto& files = m_cmdInfo.m_files;
    m_pMainWnd->Document().NoteRefusedFiles(m_cmdInfo.m_refused);
    if (!files.empty()) {
        m_pMainWnd->AddFilesToProject(files);
        // One file gives task 1; two or more give task 2.
        m_pMainWnd->SetTask(files.size() >= 2 ? 2 : 1);
    } else {
        m_pMainWnd->SetTask(Task::AddImages);
    }
    m_pMainWnd->showMaximized();
    // Names given that are no photos are told over the window.
    m_pMainWnd->Document().TellRefusedFiles();

    // Until the next normal exit, the next start counts as a first launch.
    ProfileKeys::Write(ProfileKeys::kNotFirstLaunch, 0);

    // The update check and the pending-upload offer start only after the window is shown.
    m_updateCheck.Start(m_pMainWnd.get());
    m_pMainWnd->OfferPendingUploads();
    return true;
}

// Trailing slashes are trimmed, but a lone "/" is kept; empty entries and duplicates are dropped
// and order is kept. Example: "/a/b//" is added as "/a/b", and a second "/a/b/" is skipped.
std::vector<std::string> COvHorizelApp::ProgramFolders() {
    std::vector<std::string> folders;
    auto add = [&folders](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    add(QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).toStdString());
    add(CMapStringToObPlus::CacheRoot());
    add(CMapStringToObPlus::CacheFolder());
    // XDG_CACHE_HOME counts only when absolute; otherwise HOME is used when set and non-empty, and
    // with neither nothing is added.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        add(std::string(xdg) + "/ORVEX Horizel");
    else if (const char* home = std::getenv("HOME"); home && home[0])
        add(std::string(home) + "/.cache/ORVEX Horizel");
    add(std::filesystem::path(AppProfile::GetPath()).parent_path().string());
    add(GetNetPrintLogsFolder());
    return folders;
}

void COvHorizelApp::RemoveKilledWritersFiles() {
    Platform::RemoveKilledWritersTemporaries(ProgramFolders());
    Platform::RemoveNotedTemporaries(Platform::ExportNotesFolder(), Platform::ExportTemporaryOwner);
    RemoveKilledCopies();
}

int COvHorizelApp::ExitInstance() {
    // The readers are removed even for register-only runs, because InitInstance installed them
    // before reading the command line.
    SetThumbnailImageReader({});
    SetPictureReader({});
    if (m_bRegisterOnly)
        return 0;
    StopThumbsBuilder();
    m_updateCheck.Stop();
    // The browser's globals are copied back, the reverse of PublishBrowserValues, so changes made
    // while running are saved.
    m_settings.thumbnailSize = g_nThumbnailSize;
    m_settings.thumbsListMode = g_bThumbsListMode;
    m_settings.SaveSettings();
    m_printers.SavePrinterSettings();
    // The pack is unloaded only when it was loaded, and the flag is cleared either way.
    if (m_bInterfaceResLoaded)
        Res::UnloadPack();
    m_bInterfaceResLoaded = false;
    if (g_pThumbsBrowser)
        g_pThumbsBrowser->ReleaseThumbCache();
    DestroyWin7Library();
    return 0;
}

void COvHorizelApp::PublishBrowserValues() {
    g_nThumbnailSize = m_settings.thumbnailSize;
    g_bThumbsListMode = m_settings.thumbsListMode;
}

// qRgb makes every colour fully opaque.
BrowserColours COvHorizelApp::BrowserDrawingColours() const {
    const BrowserColors& c = m_browserColors;
    BrowserColours colours;
    colours.text = QColor::fromRgb(ToRgb(c.text));
    colours.selectedText = QColor::fromRgb(ToRgb(c.selectedText));
    colours.background = QColor::fromRgb(ToRgb(c.background));
    colours.inFrame = QColor::fromRgb(ToRgb(c.inFrame));
    colours.inFrameCut = QColor::fromRgb(ToRgb(c.inFrameCut));
    colours.border = QColor::fromRgb(ToRgb(c.border));
    colours.selectedBorder = QColor::fromRgb(ToRgb(c.selectedBorder));
    colours.detailsSeparator = QColor::fromRgb(ToRgb(c.detailsSeparator));
    colours.detailsTab = QColor::fromRgb(ToRgb(c.detailsTab));
    return colours;
}

// Handles About, Print Setup and Options here; every other id goes to the browser commands, whose
// answer is returned.
bool COvHorizelApp::OnCmdMsg(int id) {
    switch (id) {
        case CmdId::AppAbout:
            OnAppAbout();
            return true;
        case CmdId::FilePrintSetup:
            m_printers.OnFilePrintSetup();
            return true;
        case CmdId::AppOptions:
            OnAppOptions();
            return true;
        default:
            return m_browserCommands.OnCmdMsg(id);
    }
}

bool COvHorizelApp::OnUpdateCmdUI(CCmdUI& ui) {
    if (ui.id != CmdId::FilePrintSetup)
        return m_browserCommands.OnUpdateCmdUI(ui);
    // Print Setup is enabled only while a printer name is known.
    ui.Enable(!m_printers.GetPrinterName().empty());
    return true;
}

// Any result other than 1 returns 0 with nothing changed. The settings then take units and markers
// back from the layout after ApplyPrintOptions, so they hold what the layout now has. The
// save-options flag goes to the profile at once; the rest is saved by ExitInstance.
int COvHorizelApp::OnAppOptions() {
    CDlgOptions dialog(m_pMainWnd.get());
    dialog.m_bShowSavingOptions = m_settings.m_bShowSaveOptions;
    dialog.m_bInchUnits = m_printers.Layout().inchUnits;
    dialog.m_bPrintMarkers = m_printers.Layout().markers;
    if (dialog.DoModal() != 1)
        return 0;
    m_printers.ApplyPrintOptions(dialog.m_bInchUnits, dialog.m_bPrintMarkers);
    m_settings.m_print.inchUnits = m_printers.Layout().inchUnits;
    m_settings.m_print.printMarkers = m_printers.Layout().markers;
    m_settings.m_bShowSaveOptions = dialog.m_bShowSavingOptions;
    ProfileKeys::Write(ProfileKeys::kSaveShowOptions, m_settings.m_bShowSaveOptions);
    if (m_pMainWnd) {
        m_pMainWnd->RefreshExportPage();
        m_pMainWnd->SetManualMatching(m_settings.m_nManualMatching);
    }
    return 1;
}

void COvHorizelApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainWnd.get());
    dialog.exec();
}

void COvHorizelApp::EnableBrowserWindows(bool enable) {
    m_folderListeners.EnableWindows(enable);
    m_bBrowserWindowsDisabled = !enable;
}

namespace {

// Repaints depth first, each parent before its children, descending only into visible child
// widgets that are not separate windows.
void RepaintWindowTree(QWidget* window) {
    window->repaint();
    for (QObject* child : window->children())
        if (auto* widget = qobject_cast<QWidget*>(child);
            widget && widget->isVisible() && !widget->isWindow())
            RepaintWindowTree(widget);
}

}  // namespace

// Does nothing while there is no main window.
void COvHorizelApp::RepaintNow() {
    if (m_pMainWnd)
        RepaintWindowTree(m_pMainWnd.get());
}
