/*
 * Answers the photo browser's host interface on behalf of one main window, which it holds through
 * a QPointer so that every call reaching the frame first checks that it still exists. The
 * constructor installs the object with SetBrowserHost and the destructor clears it, so it is the
 * host only while it lives. Selection, colours and list mode are asked of the application
 * singleton first, with fallbacks when there is none. Profile calls pass straight to AppProfile. A
 * file operation drives the frame's progress window in three steps: Begin, then one Progressed
 * call per report, then End. Commands and status texts from other threads are queued to the
 * application's thread.
 */
#include "AppBrowserHost.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QStringList>
#include <QThread>

#include <algorithm>

#include "CDlgProgressIndicator.h"
#include "CImgThumbsBrowser.h"
#include "COvHorizelDoc.h"
#include "FileOperationJob.h"
#include "FrameEngineCallbacks.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "Profile.h"
#include "ReadableExtensions.h"

CAppBrowserHost::CAppBrowserHost(CMainFrame* frame) : m_frame(frame) {
    SetBrowserHost(this);
}

CAppBrowserHost::~CAppBrowserHost() {
    SetBrowserHost(nullptr);
}

bool CAppBrowserHost::HasBrowserSelection() {
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        return app->HasBrowserSelection();
    // With no application object, the global thumbnails browser answers instead; with neither,
    // nothing is selected.
    return g_pThumbsBrowser && g_pThumbsBrowser->HasSelection();
}

BrowserColours CAppBrowserHost::Colours() {
    if (COvHorizelApp* app = COvHorizelApp::Instance())
        return app->BrowserDrawingColours();
    // With no application object, default-constructed colours are returned.
    return {};
}

bool CAppBrowserHost::IsFilesListMode() {
    COvHorizelApp* app = COvHorizelApp::Instance();
    // False when there is no application object.
    return app && app->m_settings.m_bDetailsView;
}

bool CAppBrowserHost::IsReadableImageFile(const std::string& path) {
    return ::IsReadableImageFile(path);
}

void CAppBrowserHost::EnableBrowserWindows(bool enable) {
    // The application's folder listeners; a window without one (tests) does it itself.
    if (COvHorizelApp* app = COvHorizelApp::Instance(); app && app->GetMainFrame() == m_frame)
        app->EnableBrowserWindows(enable);
    else if (m_frame)
        m_frame->EnableBrowserWindows(enable);
}

void CAppBrowserHost::SelectParentFolder() {
    if (m_frame)
        m_frame->FolderBar()->EnsureSelection();
}

void CAppBrowserHost::PostMainWindowCommand(int command) {
    // From any thread: the command runs later on the window's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [frame = m_frame, command] {
            if (frame)
                frame->OnBrowserCommand(command);
        },
        Qt::QueuedConnection);
}

// The flag is not used.
void CAppBrowserHost::SetStatusPanes(const std::vector<std::string>& texts, int /*flag*/) {
    QStringList list;
    for (const std::string& text : texts)
        list << QString::fromStdString(text);
    // The browser's texts are kept, to show again whenever task 1 returns.
    auto show = [frame = m_frame, list] {
        if (frame)
            frame->SetStatusPanes(list, true);
    };
    // On the application's thread the panes change before this returns; from any other thread the
    // same lambda is queued, carrying its own copy of the list.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        show();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::QueuedConnection);
}

int CAppBrowserHost::GetProfileInt(const char* section, const char* key, int fallback) {
    return AppProfile::GetProfileInt(section, key, fallback);
}

void CAppBrowserHost::WriteProfileInt(const char* section, const char* key, int value) {
    AppProfile::WriteProfileInt(section, key, value);
}

void CAppBrowserHost::WriteProfileString(const char* section, const char* key, const std::string& value) {
    AppProfile::WriteProfileString(section, key, value);
}

std::string CAppBrowserHost::GetProfileString(const char* section, const char* key,
                                              const std::string& fallback) {
    return AppProfile::GetProfileString(section, key, fallback);
}

QWidget* CAppBrowserHost::MainWindow() {
    return m_frame;
}

void CAppBrowserHost::OnLocationOpened(const std::string& location, const void* sender) {
    if (m_frame)
        m_frame->OnBrowserLocationOpened(location, sender);
}

void CAppBrowserHost::OnFileRenamed(const std::string& oldPath, const std::string& newPath) {
    if (m_frame)
        m_frame->Document().OnProjectFileRenamed(oldPath, newPath);
}

void CAppBrowserHost::OnFilesDeleted(const std::vector<std::string>& paths) {
    // The photo strip watches the folders for the files coming back.
    if (m_frame)
        m_frame->Document().OnProjectFilesDeleted(paths);
}

// The operation kind is not used; the window is centred over the frame.
void CAppBrowserHost::BeginFileOperation(unsigned /*operation*/) {
    if (m_frame)
        if (CDlgProgressIndicator* window = m_frame->Callbacks().ProgressWindow())
            window->Begin(m_frame);
}

bool CAppBrowserHost::FileOperationProgressed(const FileOperationProgress& progress) {
    CDlgProgressIndicator* window = m_frame ? m_frame->Callbacks().ProgressWindow() : nullptr;
    // Without a frame or progress window, the operation is never reported as cancelled.
    if (!window)
        return false;
    // The bar in thousandths: of the bytes when the operation copies, else of the files.
    const double done = progress.bytesTotal   ? double(progress.bytesDone) / double(progress.bytesTotal)
                        : progress.filesTotal ? double(progress.filesDone) / double(progress.filesTotal)
                                              : 0.0;
    // Example: no byte total and 3 of 4 files done gives 0.75, so the bar shows 750 of 1000.
    // std::min keeps an overshoot at 1000, and zero totals show 0.
    window->Bar()->setRange(0, 1000);
    window->Bar()->setValue(int(std::min(1.0, done) * 1000));
    // Only the part after the last '/' is shown, so "a/b/c.jpg" shows "c.jpg"; a path with no
    // slash is shown whole.
    const size_t slash = progress.current.find_last_of('/');
    window->SetText(QString::fromStdString(slash == std::string::npos ? progress.current
                                                                      : progress.current.substr(slash + 1)));
    // True tells the caller that the user asked to cancel.
    return window->IsCancelled();
}

void CAppBrowserHost::EndFileOperation() {
    if (m_frame)
        if (CDlgProgressIndicator* window = m_frame->Callbacks().ProgressWindow())
            window->End();
}
