/*
 * Shows a lazily filled tree of shell folders under one Desktop node and keeps it in step with the
 * file browser, the disk and removable media. Nodes carry their path as raw bytes, their kind and
 * their rename/delete rights in item data roles; FillChildren builds a node's children on first
 * expansion, and ReRead later reconciles them against a fresh listing while keeping surviving
 * nodes and their expansion. Selecting a node opens its folder in the browser unless
 * m_bSelectGuard is non-zero, which every programmatic change holds through GuardScope. A timer,
 * device-change events and RequestRefresh lead to Refresh, which re-reads the tree and selects the
 * same path again only if it still exists. Rename, delete, paste and drops go through file
 * operations or m_dropTarget, with m_bBusy set so Refresh does nothing while they run.
 */
#include "CShellTree.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <unordered_map>

#include "BrowserHost.h"
#include "BrowserLocations.h"
#include "CImgThumbsBrowser.h"
#include "CPopupEdit.h"
#include "DeviceChangeEvent.h"
#include "FileOperations.h"
#include "FreedesktopTrash.h"
#include "StringTable.h"
#include "TabstopNavigator.h"

namespace {

// Resource string ids for the two context-menu entries, passed to Res::LoadStr.
enum : unsigned { IDS_RENAME = 0xFB30, IDS_DELETE = 0xFB31 };

// The nodes' own roles beyond CShellTree's.
constexpr int kPlaceRole = Qt::UserRole + 10;
constexpr int kMountRole = Qt::UserRole + 11;

QEvent::Type LibrariesEventType() {
    // Registered once on first use; every later call returns the same event type, so posting and
    // matching in event() agree.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Copies the bytes as they are, with no text decoding, so a path that is not valid UTF-8 survives
// storage in item data.
QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The reverse of Bytes: the item data's raw bytes become a std::string unchanged.
std::string StdString(const QVariant& v) {
    const QByteArray b = v.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Computer and Network get fixed keys, so each matches its node whatever path it carries; every
// other entry is keyed by its path.
std::string KeyOf(ShellFolderEntry::Kind kind, const std::string& path) {
    if (kind == ShellFolderEntry::Kind::Computer)
        return "::computer";
    return kind == ShellFolderEntry::Kind::Network ? std::string("::network") : path;
}

// The folder names in the network places' folder: a place mounted or
// unmounted changes them.
std::vector<std::string> NetworkPlaces() {
    std::vector<std::string> places;
    for (const ShellFolderEntry& e : ShellNamespace::NetworkChildren())
        places.push_back(e.path);
    return places;
}

// Reads the node's kind from Qt::UserRole + 1 and builds the same key KeyOf gives its entry, so
// ReRead can match nodes to listing entries.
std::string ItemKey(const QTreeWidgetItem* item) {
    return KeyOf(static_cast<ShellFolderEntry::Kind>(item->data(0, Qt::UserRole + 1).toInt()),
                 CShellTree::GetItemPath(item));
}

bool Exists(const std::string& path) {
    struct stat st;
    // stat follows symlinks, so a dangling link counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

// Examples: "/home/u" gives "/home", "/x" gives "/", and a path with no slash gives an empty
// string.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Holds the selection guard for a scope.
struct GuardScope {
    // A counter rather than a flag, so nested scopes compose: the guard clears only when the
    // outermost scope ends. With on false the scope changes nothing.
    explicit GuardScope(int& guard, bool on = true) : m_guard(guard), m_on(on) {
        if (m_on)
            ++m_guard;
    }
    ~GuardScope() {
        if (m_on)
            --m_guard;
    }
    int& m_guard;
    bool m_on;
};

}  // namespace

// Label editing: the new text goes to RenameItem instead of the model, and
// the browser-wide editing flag is held while the editor is open.
class CShellTreeEditDelegate : public QStyledItemDelegate {
public:
    // The delegate is owned by the tree through its QObject parent.
    explicit CShellTreeEditDelegate(CShellTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Set while any editor is open; IsLabelEditing reports it across the browser.
        g_bLabelEditing = 1;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        g_bLabelEditing = 0;
        QStyledItemDelegate::destroyEditor(editor, index);
    }
    // The model argument is never written, so the item keeps its old text until a rename succeeds
    // and ReRead rebuilds the node.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        // A non-line-edit editor or an index without an item ends editing with nothing renamed.
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        if (!line || !item)
            return;
        const QString text = line->text();
        // The model keeps the old name; a successful rename rebuilds the node.
        QMetaObject::invokeMethod(
            m_tree,
            [tree = m_tree, path = CShellTree::GetItemPath(item), text] {
                // The node is found again by path because, by the time the queued call runs, the
                // edited item may have been deleted by a refresh.
                if (QTreeWidgetItem* node = tree->FindLoaded(path))
                    tree->RenameItem(node, text);
            },
            Qt::QueuedConnection);
    }

private:
    CShellTree* m_tree;
};

// Sets up a single-column, headerless view where only F2-style edit keys start renaming and only
// drops are accepted, then starts the periodic mount and selection check.
CShellTree::CShellTree(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("32786"));
    setColumnCount(1);
    header()->hide();
    // Long names widen the tree and bring a horizontal scroll bar, as in a
    // file manager, instead of being cut.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setFrameShape(QFrame::NoFrame);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setItemDelegate(new CShellTreeEditDelegate(this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setIconSize(QSize(16, 16));
    setAnimated(false);
    // The drop target maps viewport points to this tree's nodes.
    m_dropTarget.SetTree(this);
    m_pLibraries = GetWin7Library();
    // A null library object leaves the tree without library notifications.
    if (m_pLibraries)
        m_pLibraries->AddListener(this);
    // Children are listed only when a node is first expanded; FillChildren returns at once on
    // later expansions.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillChildren(item); });
    connect(this, &QTreeWidget::currentItemChanged, this, &CShellTree::OnSelectionChanged);
    AddFolderListener(this);
    m_timer.setInterval(kCheckIntervalMs);
    // The check is skipped while the tree is hidden, so a hidden pane does no polling or
    // refreshes.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        CheckMounts();
        CheckSelection();
    });
    m_timer.start();
    CTabstopNavigator::AddWindow(this, CTabstopNavigator::FolderTree);
}

CShellTree::~CShellTree() {
    m_timer.stop();
    CTabstopNavigator::RemoveWindow(this);
    RemoveFolderListener(this);
    // The listener is removed only if the library object is still the one registered in the
    // constructor.
    if (m_pLibraries && GetWin7Library() == m_pLibraries)
        m_pLibraries->RemoveListener(this);
    // The nodes go while this tree still exists: the view's own teardown
    // would otherwise report selection changes to a half-destroyed tree.
    disconnect(this, nullptr, this, nullptr);
    // Held with no matching release: the tree is going away, so any selection change from clear()
    // must not open a folder.
    m_bSelectGuard = 1;
    clear();
}

// True while any shell tree label editor is open, since the flag is global.
bool CShellTree::IsLabelEditing() {
    return g_bLabelEditing != 0;
}

std::string CShellTree::GetItemPath(const QTreeWidgetItem* item) {
    // Nodes with no path data give an empty string, which callers treat as having no folder.
    return item ? StdString(item->data(0, kPathRole)) : std::string();
}

bool CShellTree::CanRename(const QTreeWidgetItem* item) {
    return item && item->data(0, kRenameRole).toBool();
}

// The node's text is decoded from the file system's byte encoding; the path is kept as raw bytes.
// Only renameable entries are editable, so edit triggers do nothing on the rest, while every node
// accepts drops.
QTreeWidgetItem* CShellTree::MakeItem(const ShellFolderEntry& entry) const {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QFile::decodeName(entry.name.c_str()));
    item->setData(0, kPathRole, Bytes(entry.path));
    item->setData(0, kKindRole, static_cast<int>(entry.kind));
    item->setData(0, kRenameRole, entry.canRename);
    item->setData(0, kDeleteRole, entry.canDelete);
    item->setData(0, kPlaceRole, static_cast<int>(entry.place));
    item->setIcon(0, CSystemImageList::Instance().Icon(CIconExtractor::PlaceIcon(entry.place, false)));
    item->setChildIndicatorPolicy(entry.hasChildren ? QTreeWidgetItem::ShowIndicator
                                                    : QTreeWidgetItem::DontShowIndicator);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (entry.canRename)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

// Swaps between the open and closed icon of the node's stored place; a null item is ignored.
void CShellTree::SetOpenIcon(QTreeWidgetItem* item, bool open) {
    if (!item)
        return;
    const auto place = static_cast<CIconExtractor::Place>(item->data(0, kPlaceRole).toInt());
    item->setIcon(0, CSystemImageList::Instance().Icon(CIconExtractor::PlaceIcon(place, open)));
}

// The saved mounts and network places are recorded before building, so the next timer check sees
// no change and does not refresh straight away.
void CShellTree::FillRoot() {
    // clear() and the first expansion change the current item; the guard keeps that from opening
    // folders in the browser.
    GuardScope guard(m_bSelectGuard);
    m_mounts = ShellNamespace::RemovableMounts();
    m_networkPlaces = NetworkPlaces();
    clear();
    ShellFolderEntry desktop;
    desktop.kind = ShellFolderEntry::Kind::Special;
    desktop.name = "Desktop";
    desktop.path = ShellNamespace::DesktopPath();
    desktop.place = CIconExtractor::Place::Desktop;
    desktop.hasChildren = true;
    QTreeWidgetItem* root = MakeItem(desktop);
    addTopLevelItem(root);
    // The Desktop node is filled and opened at once so the top level is visible without a click.
    ExpandNode(root);
}

// Chooses the listing by node: the root gets the shell's top-level entries, Computer and Network
// their own lists, and any other node the sub-folders of its path.
std::vector<ShellFolderEntry> CShellTree::ChildrenOf(QTreeWidgetItem* item) const {
    if (item == Root()) {
        std::vector<ShellFolderEntry> children = ShellNamespace::RootChildren();
        // With the network hidden, its entry is dropped here, so both first fills and re-reads
        // leave it out.
        if (m_bHideNetwork)
            children.erase(std::remove_if(children.begin(), children.end(),
                                          [](const ShellFolderEntry& e) {
                                              return e.kind == ShellFolderEntry::Kind::Network;
                                          }),
                           children.end());
        return children;
    }
    switch (static_cast<ShellFolderEntry::Kind>(item->data(0, kKindRole).toInt())) {
        case ShellFolderEntry::Kind::Computer:
            return ShellNamespace::ComputerChildren();
        case ShellFolderEntry::Kind::Network:
            return ShellNamespace::NetworkChildren();
        default:
            return ShellNamespace::SubFolders(GetItemPath(item));
    }
}

void CShellTree::SetHideNetwork(bool hide) {
    // No change means no refresh.
    if (m_bHideNetwork == hide)
        return;
    m_bHideNetwork = hide;
    Refresh();
}

// Runs once per node: the filled flag is set before listing, so an empty listing is not retried on
// the next expansion; ReRead is what updates a filled node.
void CShellTree::FillChildren(QTreeWidgetItem* item) {
    if (!item || item->data(0, kFilledRole).toBool())
        return;
    item->setData(0, kFilledRole, true);
    const std::vector<ShellFolderEntry> entries = ChildrenOf(item);
    // Children inherit the parent's mount point so CheckSelection and Refresh can tell when their
    // medium is gone; a removable entry starts its own mount with its path.
    const std::string mount = StdString(item->data(0, kMountRole));
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(entries.size()));
    std::unordered_map<std::string, bool> seen;
    for (const ShellFolderEntry& entry : entries) {
        // One node per name and per place.
        if (!seen.emplace("n:" + entry.name, true).second && entry.kind == ShellFolderEntry::Kind::Folder)
            continue;
        if (!seen.emplace(KeyOf(entry.kind, entry.path), true).second)
            continue;
        QTreeWidgetItem* child = MakeItem(entry);
        child->setData(0, kMountRole,
                       Bytes(entry.kind == ShellFolderEntry::Kind::Removable ? entry.path : mount));
        children << child;
    }
    // An empty listing removes the expand arrow instead of leaving a node that opens to nothing.
    if (children.isEmpty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    else
        item->addChildren(children);
}

void CShellTree::ExpandNode(QTreeWidgetItem* item) {
    if (!item)
        return;
    // Fills first, because expanding a node with no children would show nothing.
    FillChildren(item);
    if (item->childCount() > 0)
        item->setExpanded(true);
}

// Compares pointers across the whole tree, including collapsed branches, so a pointer kept across
// deletions can be tested before use. Linear in the number of loaded nodes.
bool CShellTree::IsItem(const QTreeWidgetItem* item) const {
    for (QTreeWidgetItemIterator it(const_cast<CShellTree*>(this)); *it; ++it)
        if (*it == item)
            return true;
    return false;
}

// Searches only nodes already created, in display order, and returns the first match. An empty
// path returns null so nodes without a folder never match.
QTreeWidgetItem* CShellTree::FindLoaded(const std::string& path) const {
    if (path.empty())
        return nullptr;
    for (QTreeWidgetItemIterator it(const_cast<CShellTree*>(this)); *it; ++it)
        if (GetItemPath(*it) == path)
            return *it;
    return nullptr;
}

// Looks only at the root's direct children; returns null if no root or no such node.
QTreeWidgetItem* CShellTree::RootChildOfKind(ShellFolderEntry::Kind kind) const {
    QTreeWidgetItem* root = Root();
    if (!root)
        return nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (static_cast<ShellFolderEntry::Kind>(root->child(i)->data(0, kKindRole).toInt()) == kind)
            return root->child(i);
    return nullptr;
}

QTreeWidgetItem* CShellTree::ComputerNode() const {
    return RootChildOfKind(ShellFolderEntry::Kind::Computer);
}

QTreeWidgetItem* CShellTree::NetworkNode() const {
    return RootChildOfKind(ShellFolderEntry::Kind::Network);
}

bool CShellTree::IsOnLabel(QTreeWidgetItem* item, QPoint point) const {
    const QRect row = visualItemRect(item);
    if (!row.contains(point))
        return false;
    // Example: a row starting at x 40 with a 16-pixel icon and a 60-pixel label gives a right edge
    // of 40 + 16 + 12 + 60 = 128; clicks beyond it are on empty row space.
    const int labelRight =
        row.left() + iconSize().width() + 12 + fontMetrics().horizontalAdvance(item->text(0));
    return point.x() <= labelRight;
}

bool CShellTree::GetSelectedPath(std::string& path, bool& isVirtual) const {
    QTreeWidgetItem* item = currentItem();
    // Always false here; the flag is filled only for the interface's sake.
    isVirtual = false;
    if (!item)
        return false;
    path = GetItemPath(item);
    // No library nodes exist here, so a node without a folder has nothing.
    return !path.empty();
}

// Every successful walk ends here, which is how SelectPath and its callers learn a node was found
// through m_bFound.
void CShellTree::SelectNode(QTreeWidgetItem* item) {
    setCurrentItem(item);
    if (item)
        scrollToItem(item, QAbstractItemView::PositionAtTop);
    m_bFound = true;
}

// Fills node, then descends into the child that holds target, recursing until a child's path
// equals target. If no child holds it, the walk stops without setting m_bFound.
void CShellTree::Walk(QTreeWidgetItem* node, const std::string& target) {
    FillChildren(node);
    QTreeWidgetItem* below = nullptr;
    size_t belowLength = 0;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const std::string path = GetItemPath(child);
        if (path.empty())
            continue;
        if (path == target) {
            SelectNode(child);
            return;
        }
        // The deepest place holding the target leads on (Pictures before Home).
        if (ShellNamespace::IsAtOrBelow(target, path) && path.size() >= belowLength &&
            !(ShellNamespace::IsSymlinkLoop(path))) {
            below = child;
            belowLength = path.size();
        }
    }
    // A hidden folder on the way is shown when the browser is inside it.
    const std::string nodePath = GetItemPath(node);
    // Example: node "/home/u", target "/home/u/.cache/x": base "/home/u/" has 8 characters, the
    // next slash is at 14, so next is "/home/u/.cache"; it starts with '.' at index 8, so a node
    // is made for it. Without a further slash, next is the whole target.
    if (!below && !nodePath.empty() && target != nodePath && ShellNamespace::IsAtOrBelow(target, nodePath)) {
        const std::string base = ShellNamespace::WithSlash(nodePath);
        const size_t end = target.find('/', base.size());
        const std::string next = target.substr(0, end);
        ShellFolderEntry entry;
        if (next.size() > base.size() && target[base.size()] == '.' &&
            ShellNamespace::FolderEntry(next, entry)) {
            below = MakeItem(entry);
            // The inserted hidden node inherits the parent's mount point like any filled child.
            below->setData(0, kMountRole, node->data(0, kMountRole));
            node->addChild(below);
        }
    }
    if (below) {
        ExpandNode(below);
        Walk(below, target);
    }
}

void CShellTree::SelectPath(const std::string& pathIn, const void* caller) {
    // When the tree itself asks, the guard keeps the selection from reopening the browser's
    // folder; any other caller lets the new selection open it unless a guard is already held.
    GuardScope guard(m_bSelectGuard, caller == this);
    m_bFound = false;
    std::string path = pathIn;
    // Trailing slashes are trimmed but "/" stays: "/a/b/" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || !Root())
        return;
    std::string selected;
    bool isVirtual = false;
    // Already on that folder: nothing to do, and m_bFound stays false.
    if (GetSelectedPath(selected, isVirtual) && selected == path)
        return;
    if (path == GetItemPath(Root())) {
        SelectNode(Root());
        return;
    }
    ExpandNode(Root());
    // A network place is walked from Network, before Computer's file system
    // root would find it as a plain folder.
    QTreeWidgetItem* network = NetworkNode();
    if (network && ShellNamespace::IsAtOrBelow(path, ShellNamespace::NetworkRoot())) {
        ExpandNode(network);
        Walk(network, path);
    }
    // Root children are tried next, then Computer, so a path reachable from several places is
    // found from the first one that holds it.
    if (!m_bFound)
        Walk(Root(), path);
    if (!m_bFound) {
        if (QTreeWidgetItem* computer = ComputerNode()) {
            ExpandNode(computer);
            Walk(computer, path);
        }
    }
    viewport()->update();
}

bool CShellTree::SelectParentFolder() {
    // With a current node, its parent node is selected without a guard, so the browser opens the
    // parent; the top node has no parent and gives false.
    if (QTreeWidgetItem* item = currentItem()) {
        if (!item->parent())
            return false;
        SelectNode(item->parent());
        return true;
    }
    if (!g_pThumbsBrowser)
        return false;
    // Without a selection, the parent is worked out from the browser's folder: "/a/b/" becomes
    // "/a/b", whose parent is "/a".
    std::string folder = g_pThumbsBrowser->CurrentFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    // A folder directly below the root has no parent to show.
    if (slash == std::string::npos || slash == 0)
        return false;
    SelectPath(folder.substr(0, slash));
    // True only if the walk found a node for the parent.
    return m_bFound;
}

void CShellTree::SelectCurrentFolder() {
    // Passes this, so reselecting does not reopen the folder the browser already shows.
    if (g_pThumbsBrowser)
        SelectPath(g_pThumbsBrowser->CurrentFolder(), this);
}

void CShellTree::OnSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // previous may already have been deleted; its icon is changed only if it is still in the tree.
    if (previous && IsItem(previous))
        SetOpenIcon(previous, false);
    SetOpenIcon(current, true);
    // Icons always follow the selection; opening a folder happens only for unguarded changes to a
    // node with a path.
    if (m_bSelectGuard || !current)
        return;
    const std::string path = GetItemPath(current);
    if (!path.empty())
        OpenBrowserFolder(BrowserLocation::Make(BrowserLocation::kFolder, path), this);
}

// Reconciles a filled node's children with a fresh listing: stale, duplicate and renamed nodes are
// deleted, survivors keep their subtrees, new entries get nodes, the order follows the listing,
// and the same is done to every child. Unfilled nodes are left for FillChildren.
void CShellTree::ReRead(QTreeWidgetItem* item) {
    if (!item || !item->data(0, kFilledRole).toBool())
        return;
    GuardScope guard(m_bSelectGuard);
    std::vector<ShellFolderEntry> entries = ChildrenOf(item);
    // Hidden folders shown because the browser went into them stay while they exist.
    for (int i = 0; i < item->childCount(); ++i) {
        const std::string path = GetItemPath(item->child(i));
        ShellFolderEntry hidden;
        if (item->child(i)->text(0).startsWith('.') && ShellNamespace::FolderEntry(path, hidden))
            entries.push_back(std::move(hidden));
    }
    // emplace keeps the first entry for a key, so a duplicate in the listing does not replace it.
    std::unordered_map<std::string, const ShellFolderEntry*> wanted;
    for (const ShellFolderEntry& entry : entries)
        wanted.emplace(KeyOf(entry.kind, entry.path), &entry);
    std::unordered_map<std::string, QTreeWidgetItem*> present;
    // Walks backwards so takeChild does not shift the children still to be visited; a second node
    // with the same key is deleted, keeping the later one.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item->child(i);
        const std::string key = ItemKey(child);
        const auto it = wanted.find(key);
        if (it == wanted.end() || present.count(key) ||
            child->text(0) != QFile::decodeName(it->second->name.c_str())) {
            delete item->takeChild(i);
            continue;
        }
        present.emplace(key, child);
        const ShellFolderEntry& entry = *it->second;
        // The arrow is hidden when an entry has no children, except on a filled node that still
        // holds children, which keeps its current policy.
        if (!entry.hasChildren && child->data(0, kFilledRole).toBool() && child->childCount() == 0) {
            child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        } else if (!entry.hasChildren && !child->data(0, kFilledRole).toBool()) {
            child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        } else if (entry.hasChildren) {
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
    }
    // The wanted order, with the nodes that stay (and their subtrees) kept.
    std::vector<std::pair<QTreeWidgetItem*, bool>> order;
    const std::string mount = StdString(item->data(0, kMountRole));
    for (const ShellFolderEntry& entry : entries) {
        const std::string key = KeyOf(entry.kind, entry.path);
        const auto it = present.find(key);
        if (it != present.end()) {
            order.emplace_back(it->second, it->second->isExpanded());
            // Erasing the match means a repeated entry with this key cannot take the same node
            // twice.
            present.erase(it);
        } else if (!present.count(key) && std::none_of(order.begin(), order.end(), [&](const auto& o) {
                       return ItemKey(o.first) == key;
                   })) {
            QTreeWidgetItem* child = MakeItem(entry);
            child->setData(0, kMountRole,
                           Bytes(entry.kind == ShellFolderEntry::Kind::Removable ? entry.path : mount));
            order.emplace_back(child, false);
        }
    }
    // Children are taken out and put back only when the list or order changed, since that loses
    // the view's expansion state.
    bool sameOrder = static_cast<int>(order.size()) == item->childCount();
    for (int i = 0; sameOrder && i < item->childCount(); ++i)
        sameOrder = item->child(i) == order[static_cast<size_t>(i)].first;
    if (!sameOrder) {
        // The view forgets what was expanded below the nodes that move: a
        // folder opened deeper down stays open.
        std::vector<QTreeWidgetItem*> deeper;
        // Collects every expanded descendant of the surviving nodes before takeChildren, so they
        // can be reopened afterwards.
        for (const auto& o : order) {
            std::vector<QTreeWidgetItem*> stack{o.first};
            while (!stack.empty()) {
                QTreeWidgetItem* node = stack.back();
                stack.pop_back();
                for (int i = 0; i < node->childCount(); ++i) {
                    if (node->child(i)->isExpanded())
                        deeper.push_back(node->child(i));
                    stack.push_back(node->child(i));
                }
            }
        }
        const QList<QTreeWidgetItem*> old = item->takeChildren();
        QList<QTreeWidgetItem*> children;
        for (const auto& o : order)
            children << o.first;
        // Anything taken out and not in the new order is deleted; the pruning loop has normally
        // removed these already.
        for (QTreeWidgetItem* child : old)
            if (!children.contains(child))
                delete child;
        item->addChildren(children);
        for (const auto& o : order)
            if (o.second)
                o.first->setExpanded(true);
        for (QTreeWidgetItem* node : deeper)
            node->setExpanded(true);
    }
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    // Recurses into every child; children never filled return at once.
    for (int i = 0; i < item->childCount(); ++i)
        ReRead(item->child(i));
}

// Skipped while a rename or delete is running and before the tree has a root. Re-reads the whole
// tree under the guard, then tries to reselect the same folder.
void CShellTree::Refresh() {
    if (m_bBusy || !Root())
        return;
    // Counts refreshes that got past the early return.
    ++m_nRefreshes;
    // The mounts shown from now on: the timer's check compares with them, so
    // a change this refresh already shows does not refresh the tree again.
    m_mounts = ShellNamespace::RemovableMounts();
    m_networkPlaces = NetworkPlaces();
    QTreeWidgetItem* current = currentItem();
    const std::string selected = GetItemPath(current);
    // A folder on a medium that went is not looked for again, even when its
    // mount point stays behind.
    bool keep = !selected.empty();
    if (keep) {
        const std::string mount = StdString(current->data(0, kMountRole));
        if (!mount.empty())
            keep = std::find(m_mounts.begin(), m_mounts.end(), mount) != m_mounts.end();
    }
    GuardScope guard(m_bSelectGuard);
    ReRead(Root());
    if (selected.empty()) {
        // A virtual place (or nothing) was selected: it stays if it is still there.
        setCurrentItem(current && IsItem(current) ? current : nullptr);
        return;
    }
    m_bFound = false;
    if (keep) {
        // The selected node may have stayed through the re-read.
        m_bFound = currentItem() && GetItemPath(currentItem()) == selected && Exists(selected);
        if (!m_bFound && Exists(selected))
            SelectPath(selected, this);
    }
    // The folder is gone, its medium is gone, or no walk reached it: the tree is left with no
    // selection.
    if (!m_bFound) {
        setCurrentItem(nullptr);
        clearSelection();
    }
}

// Lists the paths of every node with a folder that is visible or reachable as expanded, in display
// order: children are pushed in reverse so they pop first-to-last, and collapsed nodes' children
// are never visited.
std::vector<std::string> CShellTree::ShownFolders() const {
    std::vector<std::string> folders;
    const std::string network = ShellNamespace::NetworkRoot();
    std::vector<const QTreeWidgetItem*> stack;
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        const QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        const std::string path = GetItemPath(item);
        // A folder of a network place is watched only once opened: a watch there asks its server.
        const bool remote = !path.empty() && ShellNamespace::IsAtOrBelow(path, network);
        if (!path.empty() && (!remote || item->isExpanded()))
            folders.push_back(path);
        if (!item->isExpanded())
            continue;
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    return folders;
}

// Requests before the next event-loop turn collapse into one Refresh.
void CShellTree::RequestRefresh() {
    if (m_bRefreshPending)
        return;
    m_bRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_bRefreshPending = false;
        Refresh();
    });
}

void CShellTree::CheckMounts() {
    // Network places are compared only while the network node is shown.
    if (ShellNamespace::RemovableMounts() != m_mounts ||
        (!m_bHideNetwork && NetworkPlaces() != m_networkPlaces))
        Refresh();
}

// Detects a selected folder that vanished, either deleted or on a removable medium no longer
// mounted, and clears the selection instead of reselecting it.
void CShellTree::CheckSelection() {
    QTreeWidgetItem* item = currentItem();
    const std::string path = GetItemPath(item);
    if (path.empty())
        return;
    const std::string mount = StdString(item->data(0, kMountRole));
    bool gone = !Exists(path);
    if (!gone && !mount.empty()) {
        const std::vector<std::string> mounts = ShellNamespace::RemovableMounts();
        gone = std::find(mounts.begin(), mounts.end(), mount) == mounts.end();
    }
    if (!gone)
        return;
    Refresh();
    {
        // Selection is cleared under the guard so no folder is opened in the browser.
        GuardScope guard(m_bSelectGuard);
        setCurrentItem(nullptr);
        clearSelection();
    }
    // The pane showing the vanished folder empties instead of keeping stale files.
    if (g_pThumbsBrowser && ShellNamespace::IsAtOrBelow(g_pThumbsBrowser->CurrentFolder(), path))
        g_pThumbsBrowser->ReadFolder();
}

// Stores the selected path as hex with two trailing NUL bytes; for "/a" the bytes 2f 61 00 00 are
// written as "2f610000".
void CShellTree::SaveSelection() {
    std::string path;
    bool isVirtual = false;
    if (!GetSelectedPath(path, isVirtual))
        return;
    QByteArray bytes = Bytes(path);
    bytes.append(2, '\0');
    BrowserHost().WriteProfileString("SHELLTREE", "PIDL", bytes.toHex().toStdString());
}

bool CShellTree::RestoreSelection() {
    const std::string hex = BrowserHost().GetProfileString("SHELLTREE", "PIDL", std::string());
    QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
    // Trailing NULs are stripped, so values saved by SaveSelection read back as the bare path.
    while (!bytes.isEmpty() && bytes.back() == '\0')
        bytes.chop(1);
    if (bytes.isEmpty())
        return false;
    const std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
    m_bFound = false;
    // A saved folder that no longer exists is not walked for.
    if (!Exists(path))
        return false;
    SelectPath(path);
    return m_bFound;
}

// Renames the node's folder on disk and rebuilds its parent's children so the new name appears and
// is selected. Returns false for empty, invalid or unchanged names and for a failed operation.
bool CShellTree::RenameItem(QTreeWidgetItem* item, const QString& text) {
    if (text.isEmpty() || !item || !CanRename(item))
        return false;
    const std::string path = GetItemPath(item);
    const std::string name = QFile::encodeName(text).toStdString();
    if (path.empty())
        return false;
    // ".", ".." and names with '/' would not stay in the same parent, so they are refused with an
    // invalid-argument message.
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        BrowserHost().ReportFileOperationError(path,
                                               std::make_error_code(std::errc::invalid_argument).message());
        return false;
    }
    const std::string parentPath = ParentOf(path);
    // Example: "/home/u/old" renamed to "new" gives "/home/u/new"; "/old" gives "/new" since the
    // parent "/" adds no extra slash.
    const std::string newPath = (parentPath == "/" ? std::string() : parentPath) + "/" + name;
    if (newPath == path)
        return false;
    // Refresh does nothing while m_bBusy is set, so folder changes from the operation cannot
    // rebuild the tree under it.
    m_bBusy = true;
    if (g_pThumbsBrowser)
        g_pThumbsBrowser->CancelWork();
    // Never onto a name already taken: that changes nothing, and the user
    // is told why a rename failed.
    const bool renamed = RunFileOperation(FO_RENAME, {path}, newPath, FOF_ALLOWUNDO);
    m_bBusy = false;
    if (!renamed)
        return false;
    QTreeWidgetItem* parent = item->parent();
    {
        GuardScope guard(m_bSelectGuard);
        // Deleting the current node changes the selection; the guard keeps that from opening a
        // folder.
        delete item;
    }
    // A node without a parent is top-level, so the whole tree is refreshed instead.
    if (!parent) {
        Refresh();
        return true;
    }
    ReRead(parent);
    ExpandNode(parent);
    for (int i = 0; i < parent->childCount(); ++i)
        if (GetItemPath(parent->child(i)) == newPath) {
            // Selected without a guard, so the browser moves to the renamed folder.
            SelectNode(parent->child(i));
            break;
        }
    return true;
}

bool CShellTree::DeleteSelected() {
    return DeleteItem(currentItem());
}

// Deletes the node's folder on disk and then selects the next sibling, or the parent if it was the
// last child. Returns false if deletion is not allowed, failed, or the folder still exists
// afterwards.
bool CShellTree::DeleteItem(QTreeWidgetItem* item) {
    if (!item || !item->data(0, kDeleteRole).toBool())
        return false;
    const std::string path = GetItemPath(item);
    if (path.empty())
        return false;
    // The process must not stand in the folder it deletes.
    std::error_code ec;
    // If the working directory cannot be read, no change is made.
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (!ec && ShellNamespace::IsAtOrBelow(cwd, path)) {
        const QByteArray own = QFile::encodeName(QCoreApplication::applicationDirPath());
        // Falls back to "/" when the application's own folder cannot be entered.
        if (::chdir(own.constData()) != 0)
            (void)::chdir("/");
    }
    m_bBusy = true;
    if (g_pThumbsBrowser)
        g_pThumbsBrowser->CancelWork();
    const bool ok = ShellFileOperation(FO_DELETE, {path}, std::string(), false, true) && !Exists(path);
    m_bBusy = false;
    if (!ok)
        return false;
    QTreeWidgetItem* parent = item->parent();
    QTreeWidgetItem* next = nullptr;
    if (parent) {
        const int index = parent->indexOfChild(item);
        // Example: deleting the second of three children selects the third; deleting the third
        // selects the parent.
        next = index + 1 < parent->childCount() ? parent->child(index + 1) : parent;
    }
    // The next node's path is taken now because the re-read below may delete or rebuild that node.
    const std::string nextPath = GetItemPath(next);
    {
        GuardScope guard(m_bSelectGuard);
        if (currentItem() == item)
            setCurrentItem(nullptr);
        delete item;
        if (parent) {
            ReRead(parent);
            if (parent->childCount() == 0) {
                parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
                parent->setExpanded(false);
            }
        }
    }
    // Reselecting by path works even if the node was rebuilt; a node without a path is used only
    // if it is still in the tree.
    if (!nextPath.empty())
        SelectPath(nextPath);
    else if (next && IsItem(next))
        SelectNode(next);
    return true;
}

// Shows Rename and Delete for a node with a path, each enabled by the node's rights. Returns 1
// when an action was started or done, else 0.
int CShellTree::OnItemContextMenu(QWidget* parent, QTreeWidgetItem* item, QPoint screenPoint) {
    if (!item || GetItemPath(item).empty())
        return 0;
    QMenu menu(parent);
    QAction* rename = menu.addAction(QString::fromUtf8(Res::LoadStr(IDS_RENAME)));
    rename->setEnabled(CanRename(item));
    QAction* remove = menu.addAction(QString::fromUtf8(Res::LoadStr(IDS_DELETE)));
    remove->setEnabled(item->data(0, kDeleteRole).toBool());
    // exec runs a nested event loop: the tree can be destroyed and nodes rebuilt by the timer
    // meanwhile, so the tree is checked and the node found again by path.
    QPointer<CShellTree> self(this);
    const std::string path = GetItemPath(item);
    QAction* chosen = menu.exec(screenPoint);
    if (!self || !chosen)
        return 0;
    QTreeWidgetItem* node = FindLoaded(path);
    if (!node)
        return 0;
    if (chosen == rename) {
        // Opens the label editor; the rename itself happens through the delegate.
        editItem(node, 0);
        return 1;
    }
    if (chosen == remove)
        return DeleteItem(node) ? 1 : 0;
    return 0;
}

void CShellTree::OnFilesDropped(QTreeWidgetItem* item) {
    // The item pointer may be stale after a drop, so it is re-read only if still in the tree.
    if (IsItem(item))
        ReRead(item);
}

void CShellTree::OnLibrariesChanged() {
    // On the library watcher's thread: only post.
    QCoreApplication::postEvent(this, new QEvent(LibrariesEventType()));
}

bool CShellTree::event(QEvent* e) {
    if (e->type() == LibrariesEventType()) {
        // Nothing to update without libraries; the tree stays as it is.
        return true;
    }
    // Requests are coalesced, so a burst of device events refreshes once.
    if (e->type() == CDeviceChangeEvent::EventType()) {
        // Media arrived: their folders join the tree.
        RequestRefresh();
        return true;
    }
    return QTreeWidget::event(e);
}

void CShellTree::keyPressEvent(QKeyEvent* event) {
    // Delete and Paste act on the tree only when no label editor is open; while editing, they go
    // to the editor.
    if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState) {
        DeleteSelected();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste) && state() != QAbstractItemView::EditingState) {
        PasteIntoSelected();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// Pastes the clipboard into the current folder through the drop target, so it follows the same
// rules as a drop on that node.
bool CShellTree::PasteIntoSelected() {
    QTreeWidgetItem* item = currentItem();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!item || !data)
        return false;
    // As the files dropped on the folder: nothing is overwritten; cut files
    // move, copied ones are copied.
    scrollToItem(item);
    const bool cut = CThumbsBrowser::IsCutData(data);
    const QRect rect = visualItemRect(item);
    // The drop point lies inside the item's row, so the drop target resolves it to this node.
    const bool ok = m_dropTarget.OnDrop(viewport(), data, cut ? Qt::MoveAction : Qt::CopyAction,
                                        QPoint(rect.left() + 24, rect.center().y()));
    // Cut files are pasted once.
    if (ok && cut)
        QGuiApplication::clipboard()->clear();
    return ok;
}

void CShellTree::contextMenuEvent(QContextMenuEvent* event) {
    // itemAt works in viewport coordinates, so the widget position is mapped first.
    const QPoint point = viewport()->mapFrom(this, event->pos());
    QTreeWidgetItem* item = itemAt(point);
    // A click beyond the label text or on a node without a folder shows no menu; the event is
    // still accepted.
    if (item && IsOnLabel(item, point) && !GetItemPath(item).empty())
        OnItemContextMenu(this, item, event->globalPos());
    event->accept();
}

void CShellTree::dragEnterEvent(QDragEnterEvent* event) {
    // Only URL data can be dropped; anything else is refused on entry.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->accept();
}

void CShellTree::dragMoveEvent(QDragMoveEvent* event) {
    // The drop target picks the action from the node under the cursor and the modifier keys;
    // ignore means that node cannot take the drop.
    const Qt::DropAction action = m_dropTarget.OnDragOver(viewport(), event->mimeData(), event->modifiers(),
                                                          event->position().toPoint());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void CShellTree::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropTarget.OnDragLeave(viewport());
    event->accept();
}

void CShellTree::dropEvent(QDropEvent* event) {
    // The action is worked out again at the drop point, since the last drag-move may have been at
    // another node.
    const Qt::DropAction action = m_dropTarget.OnDragOver(viewport(), event->mimeData(), event->modifiers(),
                                                          event->position().toPoint());
    if (action == Qt::IgnoreAction) {
        m_dropTarget.OnDragLeave(viewport());
        event->ignore();
        return;
    }
    const bool ok = m_dropTarget.OnDrop(viewport(), event->mimeData(), action, event->position().toPoint());
    // A drop that did nothing is reported to its source as ignored, not as done.
    event->setDropAction(ok ? action : Qt::IgnoreAction);
    if (ok)
        event->accept();
    else
        event->ignore();
}
