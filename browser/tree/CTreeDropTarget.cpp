/*
 * Handles files dragged onto the folder tree. While a drag moves, the node under the pointer's
 * icon or label is tinted, its previous background kept so it can be put back, and the drop action
 * is chosen: Ctrl copies, Shift moves, and otherwise files on the same device as the target folder
 * move and others copy. A drop clears the tint, runs a shell copy or move into the node's folder
 * and has the tree re-read that node. Every entry point needs m_pTree set.
 */
#include "CTreeDropTarget.h"

#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

#include "BrowserHost.h"
#include "CShellTree.h"
#include "FileOperations.h"
#include "QtFileUrls.h"

namespace {

// The device of the path's nearest existing folder; false when none exists.
bool DeviceOf(std::string path, dev_t& device) {
    // Climbs towards the root until stat succeeds, e.g. "/media/card/new/a.jpg" with only
    // "/media/card" present yields that folder's device.
    struct stat st;
    while (!path.empty()) {
        if (::stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        // "/x" steps to "/", and "/" itself steps to an empty string, which ends the loop; a
        // relative path without a slash stops at the return above.
        path = slash == 0 ? (path == "/" ? std::string() : std::string("/")) : path.substr(0, slash);
    }
    return false;
}

}  // namespace

bool CTreeDropTarget::IsSameDrive(const std::string& a, const std::string& b) {
    if (a.empty() && b.empty())
        return true;
    dev_t da = 0, db = 0;
    const bool ha = DeviceOf(a, da), hb = DeviceOf(b, db);
    // Two paths that both resolve compare devices; two that both fail count as the same drive; one
    // that resolves and one that fails never do.
    return ha == hb && (!ha || da == db);
}

std::vector<std::string> CTreeDropTarget::DroppedFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls())
        return files;
    // URLs with no local path, such as web links, give empty strings and are left out.
    for (const QUrl& url : data->urls())
        if (std::string path = Platform::LocalPathOfUrl(url); !path.empty())
            files.push_back(std::move(path));
    return files;
}

void CTreeDropTarget::RestoreHighlight() {
    // The node may have been removed by a refresh since it was tinted, so its saved background is
    // written back only while the tree still holds it.
    if (m_hHighlighted && m_pTree && m_pTree->IsItem(m_hHighlighted))
        m_hHighlighted->setData(0, Qt::BackgroundRole, m_nSavedState);
    m_hHighlighted = nullptr;
    m_nSavedState = QVariant();
}

void CTreeDropTarget::Highlight(QTreeWidgetItem* item) {
    m_hHighlighted = item;
    m_nSavedState = item->data(0, Qt::BackgroundRole);
    item->setData(0, Qt::BackgroundRole, m_pTree->palette().brush(QPalette::Highlight).color().lighter(160));
}

Qt::DropAction CTreeDropTarget::OnDragOver(QWidget* window, const QMimeData* data, Qt::KeyboardModifiers keys,
                                           QPoint point) {
    if (!m_pTree || (window != m_pTree && window != m_pTree->viewport()))
        return Qt::IgnoreAction;
    QTreeWidgetItem* item = m_pTree->itemAt(point);
    // The earlier tint is cleared first, so at most one node is tinted at a time.
    RestoreHighlight();
    if (!item || !m_pTree->IsOnLabel(item, point)) {
        return Qt::IgnoreAction;
    }
    Highlight(item);
    const std::string folder = CShellTree::GetItemPath(item);
    if (folder.empty())
        return Qt::IgnoreAction;
    const std::vector<std::string> files = DroppedFiles(data);
    if (files.empty())
        return Qt::IgnoreAction;
    if (keys & Qt::ControlModifier)
        return Qt::CopyAction;
    if (keys & Qt::ShiftModifier)
        return Qt::MoveAction;
    // Only the first file decides between move and copy for the whole set.
    return IsSameDrive(files.front(), folder) ? Qt::MoveAction : Qt::CopyAction;
}

bool CTreeDropTarget::OnDrop(QWidget* /*window*/, const QMimeData* data, Qt::DropAction effect,
                             QPoint point) {
    if (!m_pTree)
        return false;
    QTreeWidgetItem* item = m_pTree->itemAt(point);
    RestoreHighlight();
    if (!item || !m_pTree->IsOnLabel(item, point))
        return false;
    const std::string folder = CShellTree::GetItemPath(item);
    const std::vector<std::string> files = DroppedFiles(data);
    if (folder.empty())
        return false;
    // The URLs go to ReportRefusedUrls before the empty check, so a drop made only of non-local
    // links still reaches it.
    if (data)
        ReportRefusedUrls(data->urls());
    if (files.empty())
        return false;
    // Moving a folder into itself or below it would lose it.
    for (const std::string& file : files)
        if (effect == Qt::MoveAction && (folder == file || folder.rfind(file + '/', 0) == 0))
            return false;
    const bool ok =
        ShellFileOperation(effect == Qt::MoveAction ? FO_MOVE : FO_COPY, files, folder, false, true);
    // The node is re-read whatever the operation returned, so partly copied files still show.
    m_pTree->OnFilesDropped(item);
    return ok;
}

void CTreeDropTarget::OnDragLeave(QWidget* /*window*/) {
    RestoreHighlight();
}
