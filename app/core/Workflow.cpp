/*
 * Carries the task order and the document's run state for the frame. The constructor turns
 * CDocumentJobs signals into busyChanged and buildFinished, and a close asked for during runs
 * waits for the idle signal. SwitchTask, working through ITaskWindows, may add the browser
 * selection and stitch before the export page, then enters the task, lays out the windows and
 * tells the document.
 */
#include "Workflow.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <utility>

#include "AppSettings.h"
#include "COvHorizelDoc.h"
#include "DocumentJobs.h"
#include "Profile.h"

CWorkflow::CWorkflow(QObject* parent) : QObject(parent) {
    // Direct: the state is the workflow's own; observers get it queued.
    connect(&m_jobs, &CDocumentJobs::jobStarted, this, &CWorkflow::OnJobStarted);
    connect(&m_jobs, &CDocumentJobs::jobFinished, this, &CWorkflow::OnJobFinished);
    // Does nothing unless a close is waiting; otherwise it clears the request and emits closeReady
    // once.
    connect(&m_jobs, &CDocumentJobs::idle, this, [this] {
        if (!m_closeAsked)
            return;
        m_closeAsked = false;
        emit closeReady();
    });
}

// closeReady comes at once when nothing runs or waits; otherwise it comes on the next idle signal.
void CWorkflow::AskToClose() {
    if (m_jobs.IsIdle()) {
        m_closeAsked = false;
        emit closeReady();
        return;
    }
    m_closeAsked = true;
}

// True only while a close is waiting and a run is under way: loading, building and rendering may
// be cancelled for it, while saving and uploading are left to finish.
bool CWorkflow::CancelsRunForClose() const {
    if (!m_closeAsked || !m_jobs.IsRunning())
        return false;
    switch (m_jobs.RunningKind()) {
        case JobKind::Load:
        case JobKind::Build:
        case JobKind::Render:
            return true;
        case JobKind::Save:
        case JobKind::Upload:
            return false;
    }
    return false;
}

// Uses the stored folder while it still exists, then Pictures, then Documents, and finally the
// home folder.
std::string CWorkflow::StartFolder() {
    const std::string stored =
        AppProfile::GetProfileString(ProfileKeys::kFoldersDefault.section, ProfileKeys::kFoldersDefault.key);
    if (!stored.empty() && QFileInfo::exists(QString::fromStdString(stored)))
        return stored;
    for (auto location : {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && QFileInfo::exists(path))
            return path.toStdString();
    }
    return QDir::homePath().toStdString();
}

// An empty folder never overwrites the stored one.
void CWorkflow::RememberFolder(const std::string& folder) {
    if (!folder.empty())
        AppProfile::WriteProfileString(ProfileKeys::kFoldersDefault.section, ProfileKeys::kFoldersDefault.key,
                                       folder);
}

// Example: one photo and a request for Export: the selection is added first, and if that brings
// the count to two or more, the stitching page is passed on the way.
bool CWorkflow::AddsSelectedFirst(Task requested, const ProjectState& now) {
    return requested != Task::AddImages && requested != Task::None && now.photoCount < 2;
}

bool CWorkflow::PassesStitchAfterAdding(Task requested, const ProjectState& now) {
    return requested == Task::Export && now.photoCount >= 2;
}

bool CWorkflow::StitchesFirst(Task requested, const ProjectState& now) {
    // Export stitches first when there is no full-size render to make and none current, or when
    // the build is outdated.
    return requested == Task::Export && now.photoCount >= 2 &&
           ((!now.canRenderFullResult && !now.fullResultCurrent) || now.buildOutdated);
}

void CWorkflow::SetDocument(COvHorizelDoc* document) {
    if (m_document)
        m_document->SetWorkflow(nullptr);
    m_document = document;
    if (m_document)
        m_document->SetWorkflow(this);
}

void CWorkflow::SwapProject(CWorkflow& other) {
    m_photos.Swap(other.m_photos);
    std::swap(m_buildOptions, other.m_buildOptions);
}

// Returns false and emits nothing for None or for the current task.
bool CWorkflow::EnterTask(Task task) {
    if (task == Task::None || task == m_task)
        return false;
    const Task previous = m_task;
    m_task = task;
    if (LeavesAddImages(previous, task) && m_document)
        m_document->ResetEngines();
    emit taskChanged(task, previous);
    return true;
}

void CWorkflow::SwitchTask(Task task, ITaskWindows& windows) {
    if (task == Task::None)
        return;
    bool passedStitch = false;
    // SwitchProject is read again after each step, because adding photos changes photoCount.
    if (AddsSelectedFirst(task, windows.SwitchProject())) {
        windows.AddBrowserSelection();
        if (PassesStitchAfterAdding(task, windows.SwitchProject())) {
            // The nested call does not recurse further: Stitch passes none of the three tests.
            SwitchTask(Task::Stitch, windows);
            passedStitch = true;
        }
    }
    // The page starts with the profile's options; once the user has changed
    // them, the stitch is the one the stitching page shows.
    if (StitchesFirst(task, windows.SwitchProject())) {
        // passedStitch keeps the stitching page from being entered twice.
        if (!passedStitch)
            SwitchTask(Task::Stitch, windows);
        windows.StitchWithPageOptions();
    }

    EnterTask(task);
    windows.ShowTaskWindows(task);
    if (task == Task::AddImages) {
        // The browser keeps its folder between tasks.
        if (windows.BrowserFolder().empty())
            windows.OpenBrowserFolder(StartFolder());
    } else {
        // Any task other than adding images stores the browser's folder, unless it is empty.
        RememberFolder(windows.BrowserFolder());
    }
    windows.ArrangeTaskWindows(task);
    if (m_document)
        m_document->SetCurrentTask(task);
    windows.RefreshTaskPage(task);
}

void CWorkflow::SetStitchMode(StitchMode mode) {
    // Setting the same mode again emits nothing.
    if (mode == m_stitchMode)
        return;
    m_stitchMode = mode;
    emit stitchModeChanged(mode);
}

BusyState CWorkflow::Busy() const {
    if (!m_jobs.IsRunning())
        return BusyState::Idle;
    switch (m_jobs.RunningKind()) {
        case JobKind::Load:
            return BusyState::Loading;
        case JobKind::Build:
            return BusyState::Building;
        case JobKind::Render:
            return BusyState::Rendering;
        case JobKind::Save:
            return BusyState::Saving;
        case JobKind::Upload:
            return BusyState::Uploading;
    }
    return BusyState::Idle;
}

void CWorkflow::OnJobStarted(JobKind) {
    emit busyChanged(Busy());
}

void CWorkflow::OnJobFinished(JobKind kind) {
    emit busyChanged(Busy());
    if (kind != JobKind::Build)
        return;
    // Status is taken only for builds; without a document it counts as failed.
    m_buildStatus = m_document ? m_document->LastRunStatus() : BuildStatus::Failed;
    emit buildFinished(m_buildStatus);
}
