/*
 * Runs the commands that add photos to the project and remove them from it. The file dialog, a
 * selection made elsewhere and dropped files all add through the document's AddFiles, but only
 * after the document's ConfirmPhotoListChange agrees. Removing one photo goes through the photo
 * strip m_strip, and removing all goes through the document's ClearPhotos. Message reports an
 * empty selection or a missing current photo. Opening files and removing all photos are allowed
 * only while the document's current task is adding images.
 */
#include "ProjectCommands.h"
#include "UiServices.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "CDlgPrompts.h"
#include "CEditVideoStoryboard.h"
#include "COvHorizelDoc.h"
#include "QtFileUrls.h"
#include "StringTable.h"

CProjectCommands::CProjectCommands(QWidget* frame, COvHorizelDoc& document)
    : m_frame(frame), m_document(document) {}

// Loads the string resource. A set showMessage callback takes the text instead, so the warning box
// over the frame appears only when no callback is set.
void CProjectCommands::Message(unsigned id) {
    const std::string text = Res::LoadStr(id);
    if (showMessage) {
        showMessage(text);
        return;
    }
    UiServices::RunMessageBox(m_frame, QString::fromStdString(text), AppCaption(),
                              UiServices::MessageKind::Warning);
}

bool CProjectCommands::AddFilesToProject(const std::vector<std::string>& paths) {
    // The paths are passed as the photos about to be added. If the document declines, nothing is
    // added and false is returned.
    if (!m_document.ConfirmPhotoListChange(&paths, nullptr, false))
        return false;
    m_document.AddFiles(paths);
    return true;
}

bool CProjectCommands::CanFileOpen() const {
    return m_document.CurrentTask() == Task::AddImages;
}

void CProjectCommands::OnFileOpen() {
    CMyOpenFileDlg dialog(m_frame, openFormats);
    // When the onOpenDialog hook is set, it can adjust the dialog before it is shown.
    if (onOpenDialog)
        onOpenDialog(dialog);
    // Only a result of 1 counts as accepted; any other result leaves the project unchanged.
    if (dialog.DoModal() != 1)
        return;
    const std::vector<std::string> paths = dialog.GetSelectedPaths();
    if (!paths.empty())
        AddFilesToProject(paths);
}

void CProjectCommands::OnAddSelectedImages(const std::vector<std::string>& selected,
                                           const std::function<void()>& deselectAll) {
    if (selected.empty()) {
        // With nothing selected, the user gets a message and the document is never asked.
        Message(338);
        return;
    }
    if (!m_document.ConfirmPhotoListChange(&selected, nullptr, false))
        return;
    // The selection is cleared only after the document agreed, so a refused change keeps it.
    if (deselectAll)
        deselectAll();
    m_document.AddFiles(selected);
}

void CProjectCommands::OnRemoveImage() {
    // Removing needs a strip with a current photo; otherwise the user is told and nothing changes.
    if (!m_strip || m_strip->CurrentPath().empty()) {
        Message(337);
        return;
    }
    m_strip->RemoveSelectedPhotos();
    // The strip removes the photos itself, and the document is told afterwards.
    m_document.OnPhotoListEdited();
}

bool CProjectCommands::CanRemoveAllImages() const {
    return m_document.CurrentTask() == Task::AddImages;
}

void CProjectCommands::OnRemoveAllImages() {
    // The menu-state test is repeated here, so a call outside the add-images task does nothing.
    if (!CanRemoveAllImages())
        return;
    // No paths are passed, because the change being confirmed is a clearing.
    if (m_document.ConfirmPhotoListChange(nullptr, nullptr, false))
        m_document.ClearPhotos();
}

bool CProjectCommands::AcceptsDrop(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    // One URL with a local path is enough to accept the drop. Whether that path is a regular file
    // is checked only later, in DroppedFiles.
    for (const QUrl& url : data->urls())
        if (!Platform::LocalPathOfUrl(url).empty())
            return true;
    return false;
}

std::vector<std::string> CProjectCommands::DroppedFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        const std::string path = Platform::LocalPathOfUrl(url);
        if (path.empty())
            continue;
        // The error_code overload makes a path that cannot be examined be skipped instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            files.push_back(path);
    }
    return files;
}

void CProjectCommands::OnDropFiles(const QMimeData* data) {
    // Each file is added on its own, so the document is asked once per file and a refused file
    // does not stop the rest.
    for (const std::string& path : DroppedFiles(data))
        AddFilesToProject({path});
}
