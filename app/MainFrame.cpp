/*
 * Builds the program's main window and ties the document to it: a task bar in a rebar, a
 * seven-pane status bar, four docked bars (folder tree, stitch page, save page, photo strip)
 * around the central view, and the engine callbacks, upload host and command objects that serve
 * the document. Every command goes through router_.Execute, whether it comes from an action, the
 * task bar, the strip or a page. The same router decides what is enabled, both on a 200 ms idle
 * timer and just before a menu opens. A task change attaches the document's windows once and then
 * hands the frame to the workflow's SwitchTask; ShowTaskWindows, ArrangeTaskWindows and
 * RefreshTaskPage are the per-task steps the frame offers it. Teardown follows a fixed order: runs
 * are abandoned, then the windows holding the document are detached, then the document goes, and
 * the callbacks it reported to still exist at that point.
 */
#include "MainFrame.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "AppBrowserHost.h"
#include "AppSettings.h"
#include "BaseDialog.h"
#include "BrowserGlobals.h"
#include "BrowserLocations.h"
#include "CDlgSaving.h"
#include "CEditVideoStoryboard.h"
#include "CImgThumbsBrowser.h"
#include "CJFIFDlg.h"
#include "CShellTree.h"
#include "CThumbsView.h"
#include "CThumbsWnd.h"
#include "CUpdateDlg.h"
#include "CloseBoxFilter.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "DialogText.h"
#include "DlgStitching.h"
#include "DocumentCommands.h"
#include "DocumentDialogs.h"
#include "FrameEngineCallbacks.h"
#include "NetPrintUploadHost.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "Profile.h"
#include "ProjectCommands.h"
#include "SkinAccess.h"
#include "StringTable.h"
#include "TabstopNavigator.h"
#include "UiServices.h"
#include "ViewPrinting.h"

namespace {

using DialogText::Str;

// Minimum widths by pane index. Pane 0 is added with stretch 1, so its 120 is only a floor; the
// rest sit on the right as permanent panes.
constexpr int kStatusWidths[CMainFrame::kStatusPanes] = {120, 100, 200, 100, 120, 120, 120};
// Key, under the bars section, of the hex text of QMainWindow::saveState.
constexpr const char* kBarsKey = "State";
constexpr int kStripHeight = 196;  // a cell, its caption band and the scroll bar

// The binary layout state becomes hex so it can be stored as a profile string; LoadBarState turns
// it back with fromHex.
QString HexOf(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace

// A bar that shows exactly one page inside a CToolDlgParent. It is only movable and has no close
// button or caption, so its visibility is left to ShowBars.
CDocDialogBar::CDocDialogBar(const QString& title, int id, QWidget* parent)
    : CSizingControlBarCF(title, id, parent) {
    parent_ = new CToolDlgParent(this);
    setWidget(parent_);
    ShowCloseButton(false);
    ShowCaption(false);
    setFeatures(QDockWidget::DockWidgetMovable);
}

// The width is fitted at once, and again at every later resize of the page.
void CDocDialogBar::SetPage(QWidget* page) {
    parent_->SetDialog(page);
    FitPageWidth();
    // A page that grows (a longer list entry, a button shown) widens the bar.
    if (page)
        page->installEventFilter(this);
}

// The same width goes into the horizontal, vertical and floating minimum sizes and the widget's
// own minimum, so no docking state can squeeze the page. For example, a page 250 wide gives a
// minimum of 258.
void CDocDialogBar::FitPageWidth() {
    const int width = GetPageWidth();
    SetMinSizes(QSize(width, 30), QSize(width, 30), QSize(width, 30));
    setMinimumWidth(width);
}

// Only a Resize of the current page refits; every event is still passed to the base so its own
// filtering goes on.
bool CDocDialogBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Page() && event->type() == QEvent::Resize)
        FitPageWidth();
    return CSizingControlBarCF::eventFilter(watched, event);
}

int CDocDialogBar::GetPageWidth() const {
    // Adds an 8-pixel margin to the page; without a page the width is 8.
    return (Page() ? Page()->width() : 0) + 8;
}

// Only the width follows the page; the height stays whatever the base proposes.
QSize CDocDialogBar::sizeHint() const {
    return QSize(GetPageWidth(), CSizingControlBarCF::sizeHint().height());
}

// The page is built here and shown through SetPage. Its height plus 20 becomes the bar's length in
// all three states, so the bar opens tall enough for the whole page (a 400-high page gives 420).
CStitchDialogBar::CStitchDialogBar(const QString& title, QWidget* parent)
    : CDocDialogBar(title, kId, parent), page_(new CDlgStitching) {
    SetPage(page_);
    setWindowTitle(page_->Title());
    const int height = page_->height() + 20;
    Sizes().horz.cy = Sizes().vert.cy = Sizes().floating.cy = height;
}

// Passes the document's stitching options on to the page; AttachDocumentWindows calls it once.
void CStitchDialogBar::SetDocument(IDialogCallback::IStitchingOptions* document) {
    page_->SetDocument(document);
}

// The upload host reports through the callbacks, and both command objects work on the document, so
// those objects must already exist when these are built.
CMainFrame::CMainFrame(QWidget* parent)
    : MenuEx::CNewFrameWnd(parent),
      dialogs_(std::make_unique<CDocumentDialogs>(this)),
      callbacks_(std::make_unique<CFrameEngineCallbacks>(this)),
      uploadHost_(std::make_unique<CNetPrintUploadHost>(this, callbacks_.get())),
      doc_(std::make_unique<COvHorizelDoc>()),
      commands_(std::make_unique<CProjectCommands>(this, *doc_)),
      docCommands_(std::make_unique<CDocumentCommands>(this, *doc_)) {
    setWindowTitle(ApplicationName());
    FitMinimumToScreen();
    setAcceptDrops(true);
    // An exchange with the print service is one of the document's runs:
    // nothing else runs meanwhile and shares the progress window.
    uploadHost_->SetRunner([this](std::function<void()> work, std::function<void()> done) {
        return workflow_.Jobs().Run(JobKind::Upload, std::move(work), std::move(done));
    });
    // OnCreate builds every window, and the close box filter is set up after it.
    OnCreate();
    // Returns false when no job runs, which leaves the close box to act as usual. During a run it
    // queues a close(), whose closeEvent waits for the run, and returns true.
    closeBox_ = std::make_unique<CCloseBoxFilter>(this, [this] {
        if (workflow_.Jobs().IsIdle())
            return false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return true;
    });
}

QString CMainFrame::ApplicationName() {
    // The name is the first line of string 128; a text without a newline is returned whole.
    return Str(128).section('\n', 0, 0);
}

// May be called again or with null. The previous printing object is released and the view detached
// first; null leaves printing off and the save page without printers.
void CMainFrame::SetPrintServices(PrintSetup::CPrinterServices* services, CQtPrinterBackend* backend) {
    printServices_ = services;
    printing_.reset();
    view_->SetPrinting(nullptr);
    savePage_->SetPrintInterface(services);
    savePage_->SetPrinterLister(services ? &services->Printing() : nullptr);
    if (!services)
        return;
    services->SetDocument(doc_.get());
    // These hooks capture this frame; the destructor empties them again.
    services->onPageRangeReset = [this] { savePage_->RefreshPageRange(); };
    services->onPrinterSetupChanged = [this] { RefreshExportPage(); };
    // On pushes an override cursor and off pops it. Qt keeps a stack of these, so the calls must
    // come in pairs.
    services->waitCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // The printing object is made only after the services are fully wired, and only then reaches
    // the view.
    printing_ = std::make_unique<CViewPrinting>(doc_.get(), services, backend);
    view_->SetPrinting(printing_.get());
}

CMainFrame::~CMainFrame() {
    // A run still under way gets no more answers and ends at its next
    // report, an exchange with the print service at once; their work is gone
    // before anything it might reach is torn down.
    callbacks_->Abandon();
    uploadHost_->Abandon();
    workflow_.Jobs().Abandon();
    // Stopped before the command objects and bars are torn down below, which its OnIdleUpdate
    // reads.
    idleTimer_.stop();
    // The tree keeps its folder for the next start; the browser ends while
    // this window still serves it.
    folderTree_->SaveSelection();
    view_->DestroyBrowser();
    browserHost_.reset();
    // The services' hooks and document pointer all point into this frame, so they are cleared
    // before the document and pages go.
    if (printServices_) {
        printServices_->SetDocument(nullptr);
        printServices_->onPageRangeReset = nullptr;
        printServices_->onPrinterSetupChanged = nullptr;
        printServices_->waitCursor = nullptr;
    }
    view_->SetPrinting(nullptr);
    // Update-check events must no longer be sent to this frame.
    GetUpdateCheck().SetReceiver(nullptr);
    doc_->SetUploadHost(nullptr);
    // The windows that hold the document go first, then the document with
    // its engines, while the callbacks they report to still exist.
    view_->PictureView()->SetImage(nullptr, false);
    doc_->SetCropView(nullptr);
    doc_->SetUpdateCallback(nullptr);
    // The marker and the commands lose their pointers to the strip before it is deleted on the
    // next line.
    callbacks_->SetPhotoMarker(nullptr);
    commands_->SetStrip(nullptr);
    delete strip_;
    strip_ = nullptr;
    commands_.reset();
    router_.SetTarget(CCommandRouter::Document, nullptr);
    doc_->SetSaveHost(nullptr);
    savePage_->SetExportInterface(nullptr);
    savePage_->SetProductInterface(nullptr);
    docCommands_.reset();
    // A check still running is waited for here. Its queued EndUpdateCheck is dropped by Qt once
    // this frame is gone.
    if (updateWaiter_.joinable())
        updateWaiter_.join();
    doc_.reset();
    // The document no longer exists, so the callbacks' pointer to it is cleared.
    callbacks_->SetDocument(nullptr);
    // The page outlives the workflow and keeps the model for the profile.
    stitchBar_->StitchPage()->SetWorkflow(nullptr);
}

void CMainFrame::FitMinimumToScreen() {
    // 800 x 740 unless the screen's work area is smaller (a laptop screen
    // at 150 %): the whole window, title bar included, stays on the screen.
    QSize minimum(kMinWidth, kMinHeight);
    // Example: a work area 680 high with a framed title bar of 32 gives a minimum of 800 x 648.
    if (const QScreen* screen = this->screen()) {
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        // Until the window manager has framed the window, a title bar of
        // at least the style's height is reckoned with.
        if (frame.isNull()) {
            frame = QMargins(0, std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), 32), 0, 0);
        }
        // Side borders are left out: a maximised window loses them.
        minimum = minimum.boundedTo(
            screen->availableGeometry().size().shrunkBy(QMargins(0, frame.top(), 0, frame.bottom())));
    }
    // Repeated move and show events with an unchanged result do not reset the minimum.
    if (minimum == minimumSize())
        return;
    setMinimumSize(minimum);
    // Maximised while the old minimum held it larger than the work area:
    // maximised again, now that it fits.
    if (isMaximized() && screen() && !screen()->availableGeometry().contains(frameGeometry()))
        QTimer::singleShot(0, this, [this] {
            if (isMaximized()) {
                showNormal();
                showMaximized();
            }
        });
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The native window exists only after the first show. The flag keeps later shows from
    // connecting screenChanged again.
    if (windowHandle() && !screenWatched_) {
        screenWatched_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { FitMinimumToScreen(); });
    }
    FitMinimumToScreen();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager's frame is known once the window has been placed.
    FitMinimumToScreen();
}

// The order matters: the actions exist before the menu bar and tool bar look them up, and
// CreateBars makes the strip and pages that ConnectDocument wires.
void CMainFrame::OnCreate() {
    setDockOptions(QMainWindow::AnimatedDocks);
    setDockNestingEnabled(false);
    CreateActions();
    CreateMenuBar();

    reBar_ = new CMyReBar(this);
    // saveState and restoreState identify tool bars by objectName, so each one gets a fixed name.
    reBar_->setObjectName(QString::number(0xE804));
    taskBar_ = new CCustomDialogBar(reBar_);
    // The task bar's height is fixed at its size hint; only its width stretches.
    taskBar_->setMinimumHeight(taskBar_->sizeHint().height());
    taskBar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    reBar_->addWidget(taskBar_);
    addToolBar(Qt::TopToolBarArea, reBar_);
    connect(taskBar_, &CCustomDialogBar::Command, this, [this](int id) { router_.Execute(id); });
    // Task-bar zoom changes go to OnZoom, which reads the value according to the current task.
    taskBar_->Zoom()->OnZoom = [this](int value, int code) { OnZoom(value, code); };

    mainToolBar_ = new CMainToolBar(this);
    mainToolBar_->setObjectName(QString::number(0xE807));
    // Each of these ids is created in CreateActions, so Action finds it.
    for (int id : {CmdId::FileOpen, CmdId::FilePrint, CmdId::Home})
        mainToolBar_->addAction(Action(id));
    addToolBar(Qt::TopToolBarArea, mainToolBar_);
    // The tool bar is built and placed but starts hidden.
    mainToolBar_->hide();

    CreateStatusBar();
    browserHost_ = std::make_unique<CAppBrowserHost>(this);
    view_ = new COvHorizelView(doc_.get(), this);
    setCentralWidget(view_);
    // Strip commands and picture zoom changes reach the router and the status bar.
    connect(view_->Strip(), &CButtonStrip::Command, this, [this](int id) { router_.Execute(id); });
    connect(view_->PictureView(), &CPictViewer::ZoomDisplayChanged, this, &CMainFrame::OnZoomDisplayChanged);
    CreateBars();
    ConnectDocument();

    // The Document target is set in ConnectDocument.
    router_.SetTarget(CCommandRouter::View, view_);
    router_.SetTarget(CCommandRouter::Frame, this);
    // Must follow CreateBars: restoreState can only place dock widgets that already exist.
    LoadBarState();
    // The bars exist: from now on they keep the sizes they negotiate.
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        app->m_bBarsSettled = true;

    StartMountWatcher();
    StartShellWatcher();
    // Toolbars and tabs are enabled when the program is idle.
    idleTimer_.setInterval(200);
    // OnIdleUpdate refreshes the actions' enabled state from the router.
    connect(&idleTimer_, &QTimer::timeout, this, &CMainFrame::OnIdleUpdate);
    idleTimer_.start();
}

// Each action's objectName is its command id written in decimal. TrackMenu reads it back with
// toInt to ask the router for the action's state.
void CMainFrame::CreateActions() {
    struct Entry {
        int id;
        const char* text;
    };
    static const Entry kEntries[] = {
        {CmdId::TaskAddImages, "1. Add Images"},
        {CmdId::TaskStitch, "2. Stitch"},
        {CmdId::TaskExport, "3. Export"},
        {CmdId::AddSelected, "Add selected images"},
        {CmdId::RemoveSelected, "Remove selected images"},
        {CmdId::FileOpen, "&Add Images..."},
        {CmdId::RemoveAll, "Remove All &Images"},
        {CmdId::Stitch, "&Stitch"},
        {CmdId::Render, "&Render"},
        {CmdId::PhotoInfo, "&Info..."},
        {CmdId::ZoomIn, "Zoom &In"},
        {CmdId::ZoomOut, "Zoom &Out"},
        {CmdId::ZoomActual, "&Actual(1:1)"},
        {CmdId::ZoomFitWindow, "&Fit Window"},
        {CmdId::ZoomFitHeight, "Fit &Height"},
        {CmdId::ZoomFitWidth, "Fit &Width"},
        {CmdId::FileSave, "Save"},
        {CmdId::FileSaveAs, "Export..."},
        {CmdId::FilePrintSetup, "P&rint Setup..."},
        {CmdId::FilePrint, "&Print"},
        {CmdId::FilePrintPreview, "Print Pre&view"},
        {CmdId::AppOptions, "&Options..."},
        {CmdId::Home, "Home"},
        {CmdId::HomePage, "Home &Page"},
        {CmdId::CheckForUpdates, "Check for &Updates..."},
        {CmdId::AppExit, "E&xit"},
        {CmdId::AppAbout, "&About..."},
        {CmdId::HelpTopics, "&Help Topics"},
        {CmdId::SelectAll, "Select A&ll"},
        {CmdId::Info, "&Info..."},
        {CmdId::Refresh, "&Refresh"},
        {CmdId::SortDate, "Sort by &Date"},
        {CmdId::SortName, "Sort by &Name"},
        {CmdId::SortFormat, "Sort by &File Format"},
        {CmdId::SortSize, "Sort by File &Size"},
        {CmdId::SortDcf, "Sort by DCF File N&umber"},
        {CmdId::ViewThumbnails, "&Thumbnails"},
        {CmdId::ViewList, "&List"},
        {CmdId::ViewDetails, "&Details"},
    };
    for (const Entry& e : kEntries) {
        auto* action = new QAction(QString::fromUtf8(e.text), this);
        action->setObjectName(QString::number(e.id));
        const int id = e.id;
        // Every action only forwards its id to the router, which chooses the target that handles
        // it.
        connect(action, &QAction::triggered, this, [this, id] { router_.Execute(id); });
        actions_[e.id] = action;
        addAction(action);
    }
}

// Returns nullptr for an id that has no action.
QAction* CMainFrame::Action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QString::number(0xE801));
    bar->setSizeGripEnabled(true);
    // Pane 0 is frameless and stretches on the left; panes 1 to 6 are added as permanent panes in
    // index order, so they line up on the right.
    for (int i = 0; i < kStatusPanes; ++i) {
        panes_[i] = new QLabel(bar);
        panes_[i]->setObjectName(QStringLiteral("pane%1").arg(i));
        panes_[i]->setMinimumWidth(kStatusWidths[i]);
        panes_[i]->setFrameShape(i == 0 ? QFrame::NoFrame : QFrame::StyledPanel);
        panes_[i]->setFrameShadow(QFrame::Sunken);
        panes_[i]->setIndent(3);
        if (i == 0)
            bar->addWidget(panes_[i], 1);
        else
            bar->addPermanentWidget(panes_[i]);
    }
}

void CMainFrame::CreateBars() {
    // The folder bar's width: 138 dialog units.
    CCheckDlg check(this);
    // The width in pixels follows the dialog font that CCheckDlg maps with, so the bar scales with
    // the font.
    const int folderWidth = check.MapDialogRect(QRect(0, 0, 138, 200)).width();

    folderBar_ = new CBrowserTreeBar(Str(193), this);
    // The tree joins the Tab ring and the folder listeners itself.
    folderTree_ = new CShellTree;
    folderBar_->SetTree(folderTree_, folderTree_);
    folderTree_->FillRoot();
    folderTree_->RestoreSelection();
    // Media arriving reach the tree.
    RegisterNotifyWindow(folderTree_);
    // Both docked orientations open 480 long, with a floor of 180 in every state.
    folderBar_->Sizes().horz = folderBar_->Sizes().vert = {folderWidth, 480};
    folderBar_->SetMinSizes(QSize(folderWidth, 180), QSize(folderWidth, 180), QSize(folderWidth, 180));
    folderBar_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    folderBar_->setMinimumWidth(folderWidth);
    // Hidden until ShowTaskWindows shows it for "1. Add Images".
    folderBar_->hide();

    stitchBar_ = new CStitchDialogBar(Str(130), this);
    stitchBar_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    saveBar_ = new CSaveDialogBar(Str(130), this);
    savePage_ = new CDlgSaving;
    saveBar_->SetPage(savePage_);
    saveBar_->setWindowTitle(savePage_->Title());
    saveBar_->Sizes().horz.cy = saveBar_->Sizes().vert.cy = saveBar_->Sizes().floating.cy =
        savePage_->height() + 20;
    saveBar_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Both task pages join the Tab ring as task pages.
    for (CDocDialogBar* bar :
         {static_cast<CDocDialogBar*>(stitchBar_), static_cast<CDocDialogBar*>(saveBar_)})
        CTabstopNavigator::AddWindow(bar->Page(), CTabstopNavigator::TaskPage, true);

    // The photo strip in its tray; it joins the Tab ring itself.
    auto* tray = new CPictureTray(Str(129), kPhotoStripId, doc_.get(), this);
    stripBar_ = tray;
    strip_ = tray->Strip();
    // Strip commands go through the same router as every other command.
    strip_->onCommand = [this](int id) { router_.Execute(id); };
    stripBar_->ShowCloseButton(false);
    stripBar_->ShowCaption(false);
    stripBar_->setFeatures(QDockWidget::DockWidgetMovable);
    // Docked horizontally, the strip first spans the frame's current width; its minimum is a
    // kStripHeight square in every state.
    stripBar_->Sizes().horz = {width(), kStripHeight};
    stripBar_->SetMinSizes(QSize(kStripHeight, kStripHeight), QSize(kStripHeight, kStripHeight),
                           QSize(kStripHeight, kStripHeight));
    stripBar_->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    stripBar_->setMinimumHeight(kStripHeight);

    // The default layout: the strip on top, then the folder, stitch and save bars on the left in
    // that order. LoadBarState may replace it.
    addDockWidget(Qt::TopDockWidgetArea, stripBar_);
    addDockWidget(Qt::LeftDockWidgetArea, folderBar_);
    addDockWidget(Qt::LeftDockWidgetArea, stitchBar_);
    addDockWidget(Qt::LeftDockWidgetArea, saveBar_);
    stitchBar_->hide();
    saveBar_->hide();

    // Each bar reads its saved sizes through this reader, whose (section, key, default) form is
    // what LoadState expects.
    auto read = [](const std::string& s, const char* k, int d) { return AppProfile::GetProfileInt(s, k, d); };
    for (CSizingControlBar* bar :
         {static_cast<CSizingControlBar*>(folderBar_), stripBar_, static_cast<CSizingControlBar*>(stitchBar_),
          static_cast<CSizingControlBar*>(saveBar_)})
        bar->LoadState(ProfileKeys::kBarsSection, read);
}

// Stores the dock layout and then each bar's own sizes. closeEvent calls it only once the close
// has been accepted.
void CMainFrame::SaveBarState() const {
    AppProfile::WriteProfileString(ProfileKeys::kBarsSection, kBarsKey, HexOf(saveState()).toStdString());
    auto write = [](const std::string& s, const char* k, int v) { AppProfile::WriteProfileInt(s, k, v); };
    for (const CSizingControlBar* bar :
         {static_cast<const CSizingControlBar*>(folderBar_), static_cast<const CSizingControlBar*>(stripBar_),
          static_cast<const CSizingControlBar*>(stitchBar_), static_cast<const CSizingControlBar*>(saveBar_)})
        bar->SaveState(ProfileKeys::kBarsSection, write);
}

// With no stored state it returns false and leaves the default layout from CreateBars. fromHex
// skips characters that are not hex digits.
bool CMainFrame::LoadBarState() {
    const std::string hex = AppProfile::GetProfileString(ProfileKeys::kBarsSection, kBarsKey);
    if (hex.empty())
        return false;
    const QByteArray state = QByteArray::fromHex(QByteArray::fromStdString(hex));
    if (state.isEmpty() || !restoreState(state)) {
        // A damaged state may have moved some bars already: back to the default.
        addDockWidget(Qt::TopDockWidgetArea, stripBar_);
        addDockWidget(Qt::LeftDockWidgetArea, folderBar_);
        addDockWidget(Qt::LeftDockWidgetArea, stitchBar_);
        addDockWidget(Qt::LeftDockWidgetArea, saveBar_);
        return false;
    }
    // The restored layout has placed the folder bar, so ShowTaskWindows must not dock it again; on
    // every false path it stays unset.
    folderBarDocked_ = true;
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // During a run the window closes once it has ended: a build, a render or
    // a load is cancelled, a write is let finish.
    if (!workflow_.Jobs().IsIdle()) {
        event->ignore();
        workflow_.AskToClose();
        // With the cancel set, each later progress report answers Cancel. The workflow's
        // closeReady then calls close() again once the run has ended.
        callbacks_->CancelRuns(workflow_.CancelsRunForClose());
        return;
    }
    // An unsaved result is asked about first; No keeps the program open,
    // and a Save closes it once the file is written.
    if (!doc_->SaveModified([window = QPointer<CMainFrame>(this)] {
            if (window)
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        })) {
        event->ignore();
        return;
    }
    // Saved only when the window really closes, never when a close is refused.
    SaveBarState();
    QMainWindow::closeEvent(event);
}

void CMainFrame::ShowBars(bool strip, bool folders, bool stitch, bool save) {
    stripBar_->setVisible(strip);
    folderBar_->setVisible(folders);
    stitchBar_->setVisible(stitch);
    saveBar_->setVisible(save);
}

// Called on every resize and by ArrangeTaskWindows.
void CMainFrame::RecalcLayout() {
    // A minimised window has nothing to lay out.
    if (isMinimized())
        return;
    // The folder bar comes first on the left, above a task bar sharing the
    // side with it.
    for (CDocDialogBar* bar :
         {static_cast<CDocDialogBar*>(stitchBar_), static_cast<CDocDialogBar*>(saveBar_)}) {
        // A split is only possible when both bars are shown and docked.
        if (!bar->isVisible() || !folderBar_->isVisible() || bar->isFloating() || folderBar_->isFloating())
            continue;
        if (dockWidgetArea(bar) != dockWidgetArea(folderBar_))
            continue;
        // Puts the task bar below the folder bar. As ShowTaskWindows sets the bars, the two are
        // only visible together if a bar was shown by other means.
        splitDockWidget(folderBar_, bar, Qt::Vertical);
    }
}

void CMainFrame::ConnectDocument() {
    // The document reaches dialogs, saving and uploads through these objects, and the router sends
    // document commands to docCommands_.
    doc_->SetHost(dialogs_.get());
    doc_->SetSaveHost(docCommands_.get());
    doc_->SetUploadHost(uploadHost_.get());
    router_.SetTarget(CCommandRouter::Document, docCommands_.get());
    savePage_->SetExportInterface(doc_.get());
    savePage_->SetProductInterface(doc_.get());
    callbacks_->SetDocument(doc_.get());
    // Photo marks from the engines reach the strip through the callbacks.
    callbacks_->SetPhotoMarker(strip_);
    workflow_.SetDocument(doc_.get());
    // The document's runs work off this thread. A build works on an engine
    // of its own: the view keeps painting the result shown until the build
    // has made another one.
    workflow_.Jobs().SetThreaded(true);
    // The page's model (the profile's) becomes the workflow's.
    stitchBar_->StitchPage()->SetWorkflow(&workflow_);
    // Direct too: the planar render frees the preview when it is done, and
    // the view paints meanwhile (the crop frame on it, a repaint).
    connect(
        &workflow_, &CWorkflow::busyChanged, this,
        [this](BusyState state) {
            if (state == BusyState::Rendering)
                view_->PictureView()->HoldCopyOfImage();
            // Set before the run's work starts, so that its first report cancels.
            callbacks_->CancelRuns(workflow_.CancelsRunForClose());
        },
        Qt::DirectConnection);
    // Queued: the close may start a write, which is not to begin inside the
    // end of the run before it.
    connect(
        &workflow_, &CWorkflow::closeReady, this, [this] { close(); }, Qt::QueuedConnection);
    // Direct: the document's next step (the crop frame) needs the view to
    // hold the new result.
    connect(
        &workflow_, &CWorkflow::resultChanged, this,
        [this] { view_->ShowResult(doc_->GetDisplayResult(), true, doc_->GetDisplayResultScale()); },
        Qt::DirectConnection);
    // The status bar's result description follows the build once it has ended.
    connect(
        &workflow_, &CWorkflow::buildFinished, this, [this](BuildStatus) { OnZoomDisplayChanged(); },
        Qt::QueuedConnection);
    // True only when print services are set and name a printer.
    callbacks_->isPrinterSelected = [this] {
        return printServices_ && !printServices_->GetPrinterName().empty();
    };
    savePage_->onCommand = [this](int id) { router_.Execute(id); };
    commands_->SetStrip(strip_);
    // The page's manual-matching choice is passed straight to the document.
    stitchBar_->StitchPage()->HVPage()->onManualMatchingPreference = [this](int value) {
        doc_->SetManualMatchingPreference(value);
    };
    commands_->showMessage = [this](const std::string& text) {
        UiServices::ShowMessage(this, QString::fromStdString(text), ApplicationName());
    };
}

void CMainFrame::SetTask(int task) {
    // Numbers with no known task are ignored.
    if (const std::optional<Task> known = TaskFromNumber(task))
        SetTask(*known);
}

void CMainFrame::SetTask(Task task) {
    if (task == Task::None)
        return;
    // Engines are attached before the switch, so the task finds them in place; the wait cursor is
    // pushed and popped around both steps.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    AttachDocumentWindows();
    workflow_.SwitchTask(task, *this);
    QApplication::restoreOverrideCursor();
}

void CMainFrame::AttachDocumentWindows() {
    // The document reports to this frame's windows from its first task on.
    if (documentAttached_)
        return;
    // The callbacks object serves both as the progress indicator and as the user interface.
    doc_->CreateEngines(callbacks_.get(), callbacks_.get());
    doc_->SetUpdateCallback(this);
    doc_->SetCropView(view_->PictureView());
    stitchBar_->SetDocument(doc_.get());
    documentAttached_ = true;
}

CWorkflow::ProjectState CMainFrame::SwitchProject() const {
    CDlgStitching* page = stitchBar_->StitchPage();
    // Reports the photo count, whether a full result can be rendered, whether it is current, and
    // whether the stitch page's mode and options differ from the last build.
    return {static_cast<int>(doc_->GetPhotoList().GetCount()), doc_->CanRenderFullResult(),
            doc_->IsFullResultCurrent(),
            doc_->BuildDiffersFrom(page->StitchingMode(), page->ActiveOptions())};
}

void CMainFrame::AddBrowserSelection() {
    router_.Execute(CmdId::AddSelected);
}

void CMainFrame::StitchWithPageOptions() {
    stitchBar_->StitchPage()->StartFromCommand();
}

void CMainFrame::ShowTaskWindows(Task task) {
    if (task != Task::AddImages) {
        // The strip and stitch bar show only for Stitch, the save bar only for Export, and the
        // folder bar for neither. The zoom slider counts zoom steps 0 to 17.
        ShowBars(task == Task::Stitch, false, task == Task::Stitch, task == Task::Export);
        SetStatusPanes({QString(), view_->GetZoomText(), QString(), QString(), QString(),
                        QString::fromStdString(doc_->GetResultInfoText())},
                       false);
        taskBar_->SetZoomRange(view_->GetZoomIndex(), 0, 17, 1);
        view_->ShowPictureView();
        // A result dropped while the photos changed leaves the view too.
        if (view_->PictureView()->GetImage() != doc_->GetDisplayResult())
            view_->ShowResult(doc_->GetDisplayResult(), true, doc_->GetDisplayResultScale());
        return;
    }
    // For "1. Add Images" the strip and folder bar show, and the slider becomes the thumbnail size
    // from 50 to 100 in steps of 10.
    ShowBars(true, true, false, false);
    SetStatusPanes(browseTexts_, false);
    taskBar_->SetZoomRange(g_nThumbnailSize, 50, 100, 10);
    taskBar_->SetZoomPos(g_nThumbnailSize);
    // Docked on the left here only if no restored layout placed it.
    if (!folderBarDocked_) {
        addDockWidget(Qt::LeftDockWidgetArea, folderBar_);
        folderBarDocked_ = true;
    }
    view_->ShowBrowser();
}

std::string CMainFrame::BrowserFolder() const {
    // Empty when no browser exists.
    return g_pThumbsBrowser ? g_pThumbsBrowser->CurrentFolder() : std::string();
}

void CMainFrame::OpenBrowserFolder(const std::string& folder) {
    if (g_pThumbsBrowser)
        ::OpenBrowserFolder(BrowserLocation::Make(BrowserLocation::kFolder, folder), this);
}

void CMainFrame::ArrangeTaskWindows(Task task) {
    if (task == Task::AddImages)
        folderBar_->ShowCurrentFolder();
    RecalcLayout();
    ApplyBarSizes();
    // Indexed by TaskNumber minus one, in the order Add Images, Stitch, Export; the tab follows
    // the task even when the switch came from elsewhere.
    static const int kTabIds[] = {CmdId::TaskAddImages, CmdId::TaskStitch, CmdId::TaskExport};
    taskBar_->Tabs()->SelectTabById(kTabIds[TaskNumber(task) - 1]);
}

void CMainFrame::RefreshTaskPage(Task task) {
    if (task == Task::Stitch)
        RefreshStitchPage();
    else if (task == Task::Export)
        RefreshExportPage();
}

void CMainFrame::SetStatusPanes(const QStringList& textsIn, bool remember) {
    // The list is padded to six entries, and entry i goes to pane i + 1; pane 0 is never set here
    // and entries past six are dropped.
    QStringList texts = textsIn;
    while (texts.size() < 6)
        texts << QString();
    // Browser texts are kept so that "1. Add Images" can show them again on its next switch.
    if (remember) {
        browseTexts_ = texts;
        // The browser's news (a folder read late, a file changed) is about
        // "1. Add Images": the other tasks' panes keep their own texts.
        if (workflow_.CurrentTask() != Task::AddImages)
            return;
    }
    // Outside "1. Add Images" only the zoom (entry 1) and the result info (entry 5) stay.
    if (workflow_.CurrentTask() != Task::AddImages)
        texts[0] = texts[2] = texts[3] = texts[4] = QString();
    const QFontMetrics fm(panes_[0]->font());
    static const int kPad[] = {0, 15, 5, 5, 5, 0};
    static const int kMin[] = {0, 20, 20, 96, 116, 0};
    for (int i = 0; i < 6; ++i) {
        QLabel* pane = panes_[i + 1];
        // Panes for entries 1 to 4 are sized to their text plus padding, at least a floor. For
        // entry 3, a text 80 wide gives max(85, 96) = 96, and one 120 wide gives 125.
        if (i >= 1 && i <= 4)
            pane->setMinimumWidth(std::max(fm.horizontalAdvance(texts[i]) + kPad[i], kMin[i]));
        pane->setText(texts[i]);
    }
}

QString CMainFrame::PaneText(int pane) const {
    // Out-of-range panes give an empty text, and PaneWidth gives 0.
    return pane >= 0 && pane < kStatusPanes ? panes_[pane]->text() : QString();
}

int CMainFrame::PaneWidth(int pane) const {
    return pane >= 0 && pane < kStatusPanes ? panes_[pane]->minimumWidth() : 0;
}

void CMainFrame::AddFilesToProject(const std::vector<std::string>& files) {
    commands_->AddFilesToProject(files);
}

void CMainFrame::AddSelectedPhotos() {
    CImgThumbsBrowser* browser = view_->Browser();
    if (!browser)
        return;
    // An empty selection is still handed on to the command.
    std::vector<std::string> files;
    browser->GetSelectedFiles(files);
    // Called back by the command: it clears the selection and refreshes the status and the
    // thumbnails.
    commands_->OnAddSelectedImages(files, [this, browser] {
        browser->DeselectAll();
        browser->UpdateStatus();
        if (view_->ThumbsWnd())
            view_->ThumbsWnd()->update();
        if (IThumbsView* pane = browser->View())
            pane->Invalidate();
    });
}

void CMainFrame::OnBrowserCommand(int command) {
    switch (command) {
        case CmdId::BeginReadFolder:
        case CmdId::ReadAgain:
            // Posted by the folder monitor and after file operations: listed
            // off this thread, and a burst of them merged into one read.
            if (CImgThumbsBrowser* browser = view_->Browser())
                browser->RequestReadFolder();
            return;
        case CImgThumbsBrowser::ID_FILEREADED:
            // The picture is kept by the browser; task 1 shows no preview of it.
            return;
        default:
            // Every other browser command goes to the router.
            router_.Execute(command);
    }
}

void CMainFrame::OnBrowserLocationOpened(const std::string& location, const void* sender) {
    // Only folder locations select a tree item; the visited list takes each kind of location.
    if (BrowserLocation::Kind(location) == BrowserLocation::kFolder)
        folderBar_->SelectPath(static_cast<const QObject*>(sender), BrowserLocation::Text(location));
    if (CThumbsWnd* frame = view_->ThumbsWnd())
        frame->AddVisitedFolder(location, sender);
    SyncShellWatch();
}

void CMainFrame::RefreshFolderTree() {
    if (folderBar_)
        folderBar_->RefreshTree();
}

void CMainFrame::EnableBrowserWindows(bool enable) {
    // The flag is mirrored into the application as 1 for disabled and 0 for enabled.
    folderTree_->setEnabled(enable);
    if (CThumbsWnd* frame = view_->ThumbsWnd())
        frame->setEnabled(enable);
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        app->m_bBrowserWindowsDisabled = enable ? 0 : 1;
}

void CMainFrame::RefreshStitchPage() {
    // Refreshed only when the page is a CBaseDialog.
    if (auto* page = qobject_cast<CBaseDialog*>(stitchBar_->Page()))
        page->UpdateDialog();
}

void CMainFrame::RefreshExportPage() {
    if (auto* page = qobject_cast<CBaseDialog*>(saveBar_->Page()))
        page->UpdateDialog();
}

void CMainFrame::OnZoomDisplayChanged() {
    // In "1. Add Images" the panes belong to the browser, so the zoom view leaves them alone.
    if (workflow_.CurrentTask() == Task::AddImages)
        return;
    SetStatusPanes({QString(), view_->GetZoomText(), QString(), QString(), QString(),
                    QString::fromStdString(doc_->GetResultInfoText())},
                   false);
    taskBar_->SetZoomRange(view_->GetZoomIndex(), 0, 17, 1);
}

void CMainFrame::FocusBar(QWidget* bar) {
    // A hidden bar is not given the focus.
    if (bar && bar->isVisible())
        bar->setFocus();
}

void CMainFrame::ShowImageInfo() {
    // Nothing happens without a chosen photo in the strip.
    if (const std::string path = strip_->CurrentPath(); !path.empty())
        ShowImageInfoDialog(path);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Enter, move and drop each check the data, so data the commands do not take never gets a drop
    // cursor or a drop.
    if (CProjectCommands::AcceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (CProjectCommands::AcceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (!CProjectCommands::AcceptsDrop(event->mimeData()))
        return;
    event->acceptProposedAction();
    commands_->OnDropFiles(event->mimeData());
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    RecalcLayout();
}

void CMainFrame::ApplyBarSizes() {
    // A zero-height central widget would give NegotiateSpace no length to share.
    if (isMinimized() || centralWidget()->height() <= 0)
        return;
    // Each side's bars form one row along it; the row model shares its length.
    for (Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea}) {
        QList<QDockWidget*> column;
        std::vector<RowBar> row;
        QList<int> widths;
        for (CSizingControlBar* bar :
             {static_cast<CSizingControlBar*>(folderBar_), static_cast<CSizingControlBar*>(stitchBar_),
              static_cast<CSizingControlBar*>(saveBar_)}) {
            // Bars are taken in the fixed order folder, stitch, save, and only the shown, docked
            // bars on this side.
            if (!bar->isVisible() || bar->isFloating() || dockWidgetArea(bar) != area)
                continue;
            const SizingBarSizes& sizes = bar->Sizes();
            column << bar;
            widths << sizes.vert.cx;
            row.push_back(RowBar{sizes.vert.cy, sizes.minVert.cy, false, true, sizes.vert.cx});
        }
        if (column.isEmpty())
            continue;
        // Every bar on the side gets its vertical width first; the lengths are negotiated only
        // when two or more share the column.
        resizeDocks(column, widths, Qt::Horizontal);
        if (column.size() < 2)
            continue;
        // The model shares the central widget's height among the bars, and its results become the
        // dock lengths.
        SizingRow::NegotiateSpace(row, centralWidget()->height(), 0);
        QList<int> lengths;
        for (const RowBar& b : row)
            lengths << b.length;
        resizeDocks(column, lengths, Qt::Vertical);
    }
    if (stripBar_->isVisible() && !stripBar_->isFloating())
        resizeDocks({stripBar_}, {stripBar_->Sizes().horz.cy}, Qt::Vertical);
}

void CMainFrame::OnZoom(int value, int /*code*/) {
    // In "1. Add Images" the value is the thumbnail size (50 to 100); otherwise it is a zoom step
    // (0 to 17), as ShowTaskWindows set the slider.
    if (workflow_.CurrentTask() == Task::AddImages) {
        g_nThumbnailSize = value;
        // The thumbnails take their new size at once.
        if (CThumbsWnd* frame = view_->ThumbsWnd(); frame && frame->View())
            frame->View()->UpdateScrollSizes();
    } else
        view_->PictureView()->SetZoomIndex(value);
}

bool CMainFrame::OnCmdMsg(int id) {
    // Returns true when the frame handled the id; false leaves it to the router's other targets.
    switch (id) {
        case CmdId::TaskAddImages:
            SetTask(Task::AddImages);
            FocusBar(folderBar_);
            return true;
        case CmdId::TaskStitch:
            SetTask(Task::Stitch);
            FocusBar(stitchBar_->Page());
            return true;
        case CmdId::TaskExport:
            SetTask(Task::Export);
            FocusBar(saveBar_->Page());
            return true;
        case CmdId::AddSelected:
            AddSelectedPhotos();
            return true;
        case CmdId::FileOpen:
            commands_->OnFileOpen();
            return true;
        case CmdId::RemoveSelected:
            commands_->OnRemoveImage();
            return true;
        case CmdId::RemoveAll:
            commands_->OnRemoveAllImages();
            return true;
        case CmdId::Stitch:
            // The tab and task change first, and the repaint shows the page before the build
            // starts.
            taskBar_->Tabs()->SelectTabById(CmdId::TaskStitch);
            SetTask(Task::Stitch);
            FocusBar(stitchBar_->Page());
            repaint();
            stitchBar_->StitchPage()->StartFromCommand();
            return true;
        case CmdId::Render:
            // The same as Stitch, but for Export and the document's render.
            taskBar_->Tabs()->SelectTabById(CmdId::TaskExport);
            SetTask(Task::Export);
            FocusBar(saveBar_->Page());
            repaint();
            doc_->Render();
            return true;
        case CmdId::PhotoInfo:
            ShowImageInfo();
            return true;
        case CmdId::Home:
        case CmdId::HomePage:
            OpenHomePage();
            return true;
        case CmdId::CheckForUpdates:
            OnCheckForUpdates();
            return true;
        case CmdId::HelpTopics:
            WinHelp(0, HELP_FINDER);
            return true;
        case CmdId::AppExit:
            close();
            return true;
        default:
            return false;
    }
}

void CMainFrame::OfferPendingUploads() {
    // After a load of the command line's photos; the exchange is a run of
    // its own, and what is asked for meanwhile waits for its end.
    doc_->Jobs().Queue([this] {
        uploadHost_->RunExchange([](NetPrint::IUploadHost& host) { NetPrint::UploadPendingPanoramas(host); });
    });
}

void CMainFrame::OnCheckForUpdates() {
    // A joinable thread means a check is under way or its end not yet handled, so only one runs at
    // a time.
    if (updateWaiter_.joinable())
        return;
    callbacks_->Begin();
    callbacks_->SetText("Check for Updates");
    CFrameEngineCallbacks* callbacks = callbacks_.get();
    updateWaiter_ = std::thread([this, callbacks] {
        bool cancelled = false;
        // The check polls the progress window; SetProgress answers with the Cancel flag, which is
        // kept so the end can tell a cancel from a failure.
        const bool found = GetUpdateCheck().Start(true, [callbacks, &cancelled] {
            cancelled = callbacks->SetProgress(0, 0);
            return cancelled;
        });
        // The thread's result comes back to the UI thread, where EndUpdateCheck joins it.
        QMetaObject::invokeMethod(
            this, [this, found, cancelled] { EndUpdateCheck(found, cancelled); }, Qt::QueuedConnection);
    });
}

void CMainFrame::EndUpdateCheck(bool found, bool cancelled) {
    if (updateWaiter_.joinable())
        updateWaiter_.join();
    callbacks_->End();
    // A found update or a cancel shows no message here.
    if (found || cancelled)
        return;
    // "No updates" only from a server that answered.
    const std::string failure = GetUpdateCheck().GetResult().failure;
    if (failure.empty())
        UiServices::ShowMessage(this, Str(341), {}, UiServices::MessageKind::Information);
    else
        UiServices::ShowMessage(this, QString::fromStdString(failure));
}

void CMainFrame::OnAutoUpdate() {
    // Non-modal, and deleted when closed.
    auto* dialog = new CUpdateDlg(GetUpdateCheck().GetResult(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

bool CMainFrame::event(QEvent* event) {
    // An update check found something and asks for the update dialog.
    if (event->type() == CUpdateCheckEvent::EventType()) {
        OnAutoUpdate();
        return true;
    }
    return QMainWindow::event(event);
}

bool CMainFrame::OnUpdateCmdUI(CCmdUI& ui) {
    switch (ui.id) {
        case CmdId::TaskAddImages:
        case CmdId::TaskStitch:
        case CmdId::TaskExport:
            // Each task tab is checked only while its task is current.
            ui.SetCheck((ui.id == CmdId::TaskAddImages && workflow_.CurrentTask() == Task::AddImages) ||
                        (ui.id == CmdId::TaskStitch && workflow_.CurrentTask() == Task::Stitch) ||
                        (ui.id == CmdId::TaskExport && workflow_.CurrentTask() == Task::Export));
            return true;
        case CmdId::AddSelected:
            ui.Enable(workflow_.CurrentTask() == Task::AddImages);
            return true;
        case CmdId::FileOpen:
            ui.Enable(commands_->CanFileOpen());
            return true;
        case CmdId::RemoveAll:
            ui.Enable(commands_->CanRemoveAllImages());
            return true;
        case CmdId::Stitch:
            ui.Enable(stitchBar_->StitchPage()->IsStitchEnabled() != 0);
            return true;
        case CmdId::Render:
            // Render also needs a stitch or export task, as well as a full result that can be
            // rendered.
            ui.Enable(workflow_.CurrentTask() != Task::AddImages && doc_->CanRenderFullResult());
            return true;
        case CmdId::PhotoInfo:
            // It shows the strip's chosen photo: without one it could do nothing.
            ui.Enable(strip_ && !strip_->CurrentPath().empty());
            return true;
        default:
            return false;
    }
}

// Before the menu opens, each action whose objectName is a number takes its enabled and checked
// state from the router; others keep theirs.
void CMainFrame::TrackMenu(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* action : menu->actions()) {
            bool ok = false;
            const int id = action->objectName().toInt(&ok);
            if (!ok)
                continue;
            const CCmdUI ui = router_.Update(id);
            action->setEnabled(ui.enabled);
            if (action->isCheckable())
                action->setChecked(ui.checked != 0);
        }
    });
}

void CMainFrame::OnIdleUpdate() {
    // Every 200 ms only the enabled state is refreshed; checks are set by TrackMenu.
    for (auto& [id, action] : actions_) {
        const CCmdUI ui = router_.Update(id);
        action->setEnabled(ui.enabled);
    }
    // "Start Stitching" reads the rule of the "&Stitch" command at the same
    // moments, so that no change the page was not told of leaves them apart.
    stitchBar_->StitchPage()->Poll();
}
