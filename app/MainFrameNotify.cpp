// The main frame's notifications from the system and its help: media
// mounted and unmounted (a camera card opens in the browser), folder changes
// that the folder views follow, and the help page.

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWhatsThis>

#include "BrowserUtils.h"
#include "CImgThumbsBrowser.h"
#include "CMountWatcher.h"
#include "CShellChangeWatcher.h"
#include "CShellTree.h"
#include "DeviceChangeEvent.h"
#include "DialogText.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "Profile.h"
#include "UiServices.h"

namespace {

// The folder-view events of the shell's change notices.
constexpr int kFolderEvents[] = {CMainFrame::SHCNE_MKDIR,         CMainFrame::SHCNE_RMDIR,
                                 CMainFrame::SHCNE_MEDIAINSERTED, CMainFrame::SHCNE_MEDIAREMOVED,
                                 CMainFrame::SHCNE_DRIVEREMOVED,  CMainFrame::SHCNE_DRIVEADD,
                                 CMainFrame::SHCNE_RENAMEFOLDER};

}  // namespace

// Creates the mount watcher only once, because a second call returns early and so never binds the
// callbacks twice. An arrival goes through OnDeviceArrival, which notifies the windows and the
// folder listeners and may open a camera. A removal only reaches the folder listeners, as one
// SHCNE_MEDIAREMOVED per mount with an empty second path.
void CMainFrame::StartMountWatcher() {
    if (mountWatcher_)
        return;
    mountWatcher_ = new CMountWatcher(this);
    mountWatcher_->onArrival = [this](const std::vector<std::string>& mounts) { OnDeviceArrival(mounts); };
    mountWatcher_->onRemoval = [this](const std::vector<std::string>& mounts) {
        for (const std::string& mount : mounts)
            OnShellChange(SHCNE_MEDIAREMOVED, mount, {});
    };
}

// Creates the shell watcher only once. Each change it reports goes to OnShellChange, and the
// watched folders are then synced again.
void CMainFrame::StartShellWatcher() {
    if (shellWatcher_)
        return;
    shellWatcher_ = new CShellChangeWatcher(this);
    shellWatcher_->onChange = [this](int event, const std::string& path) {
        OnShellChange(event, path, {});
        // After the tree's refresh: a folder made or gone changes what is expanded.
        QTimer::singleShot(0, this, [this] { SyncShellWatch(); });
    };
    // The zero-delay single shot runs the sync from the event loop, after the current expand or
    // collapse signal has returned. ShownFolders then reads the tree in its new state.
    auto sync = [this] { QTimer::singleShot(0, this, [this] { SyncShellWatch(); }); };
    connect(folderTree_, &QTreeWidget::itemExpanded, this, sync);
    connect(folderTree_, &QTreeWidget::itemCollapsed, this, sync);
    // The first sync watches what the tree and browser show at start-up.
    SyncShellWatch();
}

// Does nothing before StartShellWatcher. Otherwise it passes SetFolders the whole list each time:
// every folder the tree shows, plus the browser's current folder when the browser shows a folder
// rather than another kind of location.
void CMainFrame::SyncShellWatch() {
    if (!shellWatcher_)
        return;
    std::vector<std::string> folders = folderTree_->ShownFolders();
    if (CImgThumbsBrowser* browser = g_pThumbsBrowser;
        browser && browser->LocationKind() == CThumbsBrowser::Location::Folder)
        folders.push_back(browser->CurrentFolder());
    shellWatcher_->SetFolders(folders);
}

// Returns the window's index in notifyWindows_ and appends the window only when it is absent, so
// registering it twice gives the same index. Example: with windows at 0 and 1, a new window gets 2
// and a repeat of the first gets 0.
int CMainFrame::RegisterNotifyWindow(QWidget* window) {
    for (size_t i = 0; i < notifyWindows_.size(); ++i)
        if (notifyWindows_[i] == window)
            return static_cast<int>(i);
    notifyWindows_.emplace_back(window);
    return static_cast<int>(notifyWindows_.size()) - 1;
}

bool CMainFrame::OnDeviceArrival(const std::vector<std::string>& mounts) {
    // The folder tree hears of every arrival; a window gone since is skipped.
    const std::vector<QPointer<QWidget>> windows = notifyWindows_;
    for (const QPointer<QWidget>& window : windows) {
        if (!window)
            continue;
        CDeviceChangeEvent notice(mounts);
        QCoreApplication::sendEvent(window, &notice);
    }
    for (const std::string& mount : mounts)
        OnShellChange(SHCNE_MEDIAINSERTED, mount, {});
    COvHorizelApp* app = COvHorizelApp::Instance();
    // With an application instance, its loaded setting decides; without one, the profile key is
    // read directly. Zero stops here with false, after windows and listeners have already been
    // told.
    const int autoLaunch = app ? app->m_settings.m_bAutoLaunch : ProfileKeys::Read(ProfileKeys::kAutoLaunch);
    if (autoLaunch == 0)
        return false;
    std::string camera;
    // Only a mount in which ScanMountsForDcim finds a camera folder, returned in camera, leads to
    // the browser opening.
    if (!ScanMountsForDcim(mounts, camera))
        return false;
    // The camera's folder opens in the browser.
    SetTask(Task::AddImages);
    const std::string location = "0," + camera;
    // The application opens the folder only when this frame is its main frame; otherwise the
    // global browser, if any, is told directly.
    if (app && app->GetMainFrame() == this)
        app->OpenBrowserFolder(location, true);
    else if (g_pThumbsBrowser)
        g_pThumbsBrowser->OpenFolder(location);
    // repaint paints at once rather than queueing an update.
    repaint();
    return true;
}

// Counts only events listed in kFolderEvents that carry at least one non-empty path, and then
// tells all the application's folder listeners. Example: SHCNE_MKDIR with path1 "/a" returns true,
// even without an application instance; an unlisted event or two empty paths return false.
bool CMainFrame::OnShellChange(int event, const std::string& path1, const std::string& path2) {
    const bool folderEvent =
        std::find(std::begin(kFolderEvents), std::end(kFolderEvents), event) != std::end(kFolderEvents);
    if (!folderEvent || (path1.empty() && path2.empty()))
        return false;
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        app->NotifyFolderListeners();
    return true;
}

// Without an application instance the result is the relative "Help/OvHorizel.html". SetFolders
// ends m_strResFolder with "Res/", so plain concatenation gives a valid path.
QString CMainFrame::HelpPagePath() {
    QString res;
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        res = QString::fromStdString(app->m_strResFolder);
    return res + QStringLiteral("Help/OvHorizel.html");
}

// The address is dialog text 297, parsed strictly, and only http or https is accepted. The
// openPage hook is used when set, desktop services otherwise. Any failure, including an invalid
// address, shows the address to the user and returns false.
bool CMainFrame::OpenHomePage() {
    const QString address = DialogText::Str(297);
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == "http" || scheme == "https") &&
        (openPage ? openPage(url) : QDesktopServices::openUrl(url)))
        return true;
    // Without a web browser nothing would appear at all.
    UiServices::ShowMessage(
        this, QStringLiteral("No program could show the home page. Open %1 in a web browser.").arg(address));
    return false;
}

// HELP_CONTEXT and HELP_FINDER open the local help page, and HELP_CONTEXT adds a fragment (data 42
// gives "#topic42"). HELP_CONTEXTPOPUP shows dialog text number data at the cursor; any other
// command returns false.
bool CMainFrame::WinHelp(unsigned data, int command) {
    const QString page = HelpPagePath();
    switch (command) {
        case HELP_CONTEXT:
        case HELP_FINDER: {
            // Existence is checked first, so a missing page is reported by its path instead of
            // being handed to a browser.
            if (!QFileInfo::exists(page)) {
                UiServices::ShowMessage(this, QStringLiteral("The help page %1 is missing.").arg(page));
                return false;
            }
            QUrl url = QUrl::fromLocalFile(page);
            if (command == HELP_CONTEXT)
                url.setFragment(QStringLiteral("topic%1").arg(data));
            if (openPage ? openPage(url) : QDesktopServices::openUrl(url))
                return true;
            // Without a web browser for local pages nothing would appear at all.
            UiServices::ShowMessage(
                this,
                QStringLiteral("No program could show the help page. Open %1 in a web browser.").arg(page));
            return false;
        }
        case HELP_CONTEXTPOPUP:
            QWhatsThis::showText(QCursor::pos(), DialogText::Str(data), this);
            return true;
        default:
            return false;
    }
}
