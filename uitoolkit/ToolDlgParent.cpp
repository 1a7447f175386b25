/*
 * Hosts a task page in a vertically scrolling area painted in the skin's dialog colour. Also
 * implements the Folders bar, which passes its requests to the folder tree's operations interface
 * and does nothing while no operations are set.
 */
#include "ToolDlgParent.h"

#include <QScrollBar>

#include "SkinAccess.h"

CToolDlgParent::CToolDlgParent(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(kLineStep);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Skin::DialogBackground());
    setPalette(pal);
    setBackgroundRole(QPalette::Window);
}

void CToolDlgParent::SetDialog(QWidget* page) {
    setWidget(page);
    if (page)
        page->show();
}

bool CToolDlgParent::focusNextPrevChild(bool next) {
    // The window's focus: the application's is none while the window is not active.
    QWidget* focus = window()->focusWidget();
    // A focus widget that can still be used takes the normal path, which scrolls the next control
    // into view. Otherwise the scroll position is saved and restored around the move.
    if (!focus || (focus->isEnabled() && focus->isVisible()))
        return QScrollArea::focusNextPrevChild(next);
    const int at = verticalScrollBar()->value();
    const bool moved = QScrollArea::focusNextPrevChild(next);
    verticalScrollBar()->setValue(at);
    return moved;
}

int CToolDlgParent::LastPosition(int max, int page) {
    // For example, max 100 and page 30 give 71; a page longer than the range gives 0.
    return std::max(0, max - page + 1);
}

CBrowserTreeBar::CBrowserTreeBar(const QString& title, QWidget* parent)
    : CSizingControlBarCF(title, kId, parent) {}

void CBrowserTreeBar::SetTree(QWidget* tree, IFolderTree* operations) {
    tree_ = tree;
    operations_ = operations;
    if (tree)
        tree->setObjectName(QString::number(kTreeId));
    setWidget(tree);
}

std::string CBrowserTreeBar::GetSelectedPath() const {
    std::string path;
    return operations_ && operations_->GetSelectedFolder(path) ? path : std::string();
}

void CBrowserTreeBar::EnsureSelection() {
    if (operations_)
        operations_->SelectParentFolder();
}

void CBrowserTreeBar::ShowCurrentFolder() {
    if (operations_)
        operations_->SelectCurrentFolder();
    if (tree_)
        tree_->show();
    ShowCloseButton(false);
}

void CBrowserTreeBar::RefreshTree() {
    if (!tree_ || !operations_ || !tree_->isVisible())
        return;
    // Updates are suspended during the refresh, so the tree repaints once at the end.
    tree_->setUpdatesEnabled(false);
    operations_->Refresh();
    tree_->setUpdatesEnabled(true);
}

void CBrowserTreeBar::SelectPath(const QObject* sender, const std::string& path) {
    // Requests that come from the tree are ignored, so a folder the tree has just selected is not
    // selected again.
    if (operations_ && sender != tree_)
        operations_->SelectFolder(path);
}
