/*
 * Shows the thumbnail browser's current items as a details list with name, picture size, file size
 * and modified time. CFilesListModel holds one Row per file, built by the view from the browser's
 * items and stat, and sorts them on a header click. The view keeps its selection and the browser's
 * in step in both directions; m_bFilling is set while either side writes the other, so the echoed
 * change handler returns at once. A refill is put off through m_bStale while the list is hidden or
 * a name is being edited, and runs when it shows or the editor closes. The browser's two callbacks
 * are taken only when no one else holds them and are released in the destructor.
 */
#include "CFilesList.h"

#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <cstdio>
#include <map>

#include "CPopupEdit.h"
#include "CThumbsBrowser.h"
#include "PathParts.h"
#include "StringTable.h"

namespace {

// String table IDs. The column headers are four consecutive strings starting at IDS_COLUMN_NAME,
// one for each column.
enum : unsigned {
    IDS_PICTURE_SIZE = 139,
    IDS_SIZE_KB_WHOLE = 184,
    IDS_COLUMN_NAME = 189,
};
constexpr int kColumns = 4;
constexpr int kColumnWidth = 150;

std::string LowerExtension(const std::string& path) {
    std::string ext = ExtensionOf(path);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Three-way comparison, -1, 0 or 1, in the form SortRows expects.
template <class T>
int Compare(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The shell's small icon of a file, one per file type.
QIcon IconOf(const std::string& path) {
    // Keyed by lowercase extension, so the first file seen of a type supplies the icon for all of
    // them, and the cache lasts for the whole process.
    static std::map<std::string, QIcon> icons;
    const std::string ext = LowerExtension(path);
    auto it = icons.find(ext);
    if (it == icons.end()) {
        static QFileIconProvider provider;
        it = icons.emplace(ext, provider.icon(QFileInfo(QString::fromStdString(path)))).first;
    }
    return it->second;
}

}  // namespace

// ---- model ----

int CFilesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CFilesListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant CFilesListModel::data(const QModelIndex& index, int role) const {
    // Guards against a view asking for a row after the rows were replaced with fewer.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case 0:
                return row.name;
            case 1:
                return row.imageSize;
            case 2:
                return row.fileSize;
            case 3:
                // Formatted when shown: a refill of thousands of rows stays quick.
                return row.written ? QLocale::system().toString(QDateTime::fromSecsSinceEpoch(row.written),
                                                                QLocale::ShortFormat)
                                   : QString();
        }
    } else if (role == Qt::EditRole && index.column() == 0) {
        // The name is edited without folder and extension.
        return QString::fromStdString(TitleOf(row.path));
    } else if (role == Qt::DecorationRole && index.column() == 0) {
        return IconOf(row.path);
    } else if (role == Qt::ToolTipRole && index.column() == 0) {
        return QString::fromStdString(row.path);
    }
    return {};
}

QVariant CFilesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Column 2's header is string 191, i.e. IDS_COLUMN_NAME plus the section.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return QString::fromUtf8(Res::LoadStr(IDS_COLUMN_NAME + static_cast<unsigned>(section)));
    return {};
}

Qt::ItemFlags CFilesListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == 0)
        result |= Qt::ItemIsEditable;
    return result;
}

bool CFilesListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0 || !m_pBrowser ||
        index.row() >= static_cast<int>(m_rows.size()))
        return false;
    // The editor gives back only the title; the folder and extension are added back below.
    const std::string text = value.toString().toStdString();
    // A cancelled edit, or the old name unchanged, renames nothing; another
    // case is another name.
    const std::string old = m_rows[static_cast<size_t>(index.row())].path;
    if (text.empty() || text == TitleOf(old))
        return false;
    const size_t slash = old.find_last_of('/');
    const std::string name = FileNameOf(old);
    const size_t dot = name.find_last_of('.');
    // Keeps the old extension, e.g. "/pics/a.b.jpg" renamed "x" becomes "/pics/x.jpg"; a name
    // starting with its only dot, like ".cfg", keeps no extension.
    const std::string renamed = (slash == std::string::npos ? std::string() : old.substr(0, slash + 1)) +
                                text +
                                (dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot));
    // The browser gets the bare title and builds the new path itself; renamed is only the list's
    // own copy of that path.
    if (!m_pBrowser->RenameFile(old, text))
        return false;
    // The browser's change may have refilled the rows already.
    const int at = RowOf(old);
    if (at >= 0) {
        Row& row = m_rows[static_cast<size_t>(at)];
        row.path = renamed;
        row.name = QString::fromStdString(FileNameOf(renamed));
        emit dataChanged(this->index(at, 0), this->index(at, kColumns - 1));
    }
    return true;
}

QStringList CFilesListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* CFilesListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    // The view passes one index per selected cell, four per row, so each row is taken once.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && std::find(rows.begin(), rows.end(), index.row()) == rows.end())
            rows.push_back(index.row());
    // Files are listed in on-screen order, not in the order they were clicked.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> files;
    for (int row : rows)
        files.push_back(m_rows[static_cast<size_t>(row)].path);
    return CThumbsBrowser::CreateFilesData(files);
}

void CFilesListModel::SetRows(std::vector<Row> rows) {
    // A full reset: selection and current index are dropped, so callers restore the selection
    // afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CFilesListModel::RowOf(const std::string& path) const {
    // Linear search; rows are unique by path only as far as the browser's items are.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].path == path)
            return static_cast<int>(i);
    return -1;
}

void CFilesListModel::SetRow(int index, Row row) {
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return;
    m_rows[static_cast<size_t>(index)] = std::move(row);
    emit dataChanged(this->index(index, 0), this->index(index, kColumns - 1));
}

void CFilesListModel::SortRows(int mode, bool descending) {
    auto compare = [mode](const Row& a, const Row& b) -> int {
        switch (mode) {
            case 0:
                return CompareNamesNaturally(a.path, b.path);
            case 2:
                return Compare(a.written, b.written);
            case 4:
                return CompareNoCase(LowerExtension(a.path), LowerExtension(b.path));
            case 5:
                return Compare(a.imageKey, b.imageKey);
            case 6:
                return Compare(a.bytes, b.bytes);
            default:
                return 0;
        }
    };
    // An unknown mode returns before the layout signals, so the view sees no change.
    if (mode != 0 && mode != 2 && mode != 4 && mode != 5 && mode != 6)
        return;
    emit layoutAboutToBeChanged();
    // A stable sort keeps equal rows in their previous order; descending flips the test rather
    // than the result, so ties stay stable either way.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
        const int order = compare(a, b);
        return descending ? order > 0 : order < 0;
    });
    emit layoutChanged();
}

// ---- view ----

CFilesList::CFilesList(CThumbsBrowser* browser, QWidget* parent)
    : QTreeView(parent), m_pBrowser(browser), m_pModel(new CFilesListModel(browser, this)) {
    setObjectName(QStringLiteral("FilesList"));
    setModel(m_pModel);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double-click is left to the browser, which opens the file, so renaming starts only by
    // clicking a row already selected or by the edit key.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // Clicking a column with no sort mode does nothing; clicking the same column again flips the
    // direction (SortBy).
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const int mode = ColumnSortMode(column);
        if (mode >= 0)
            SortBy(mode);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
    SetupColumns();
    // The browser's selection changes reach the list, unless its frame
    // already listens and passes them on (SyncSelectionFromBrowser).
    if (m_pBrowser && !m_pBrowser->onSelectionChanged) {
        m_pBrowser->onSelectionChanged = [this] { SyncSelectionFromBrowser(); };
        m_bFollowsBrowser = true;
    }
    if (m_pBrowser && !m_pBrowser->onItemsChanged) {
        m_pBrowser->onItemsChanged = [this](bool resorted) { OnBrowserItemsChanged(resorted); };
        m_bFollowsItems = true;
    }
}

// Only callbacks this list installed are cleared, so a frame's own handlers survive it.
CFilesList::~CFilesList() {
    if (m_pBrowser && m_bFollowsBrowser)
        m_pBrowser->onSelectionChanged = nullptr;
    if (m_pBrowser && m_bFollowsItems)
        m_pBrowser->onItemsChanged = nullptr;
}

void CFilesList::OnBrowserItemsChanged(bool resorted) {
    // The browser's sort replaces the order a column click gave.
    if (resorted)
        m_nSortMode = -1;
    // A hidden list (the thumbnails show) fills when it shows; a name being
    // edited is not dropped by a refill.
    if (IsEditing() || (parentWidget() && !isVisible())) {
        // An unparented list counts as visible for this test and fills at once.
        m_bStale = true;
        return;
    }
    Fill();
}

void CFilesList::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    if (m_bStale && !IsEditing())
        Fill();
}

int CFilesList::ColumnSortMode(int column) {
    // Column to sort mode: name 0, picture size 5, file size 6, date 2.
    static const int kModes[kColumns] = {0, 5, 6, 2};
    return column >= 0 && column < kColumns ? kModes[column] : -1;
}

void CFilesList::SetupColumns() {
    for (int column = 0; column < kColumns; ++column)
        setColumnWidth(column, kColumnWidth);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header()->setStretchLastSection(false);
}

void CFilesList::Fill() {
    if (!m_pBrowser)
        return;
    m_bStale = false;
    // The model reset below clears the selection; the flag keeps that from wiping the browser's
    // choice, which is then copied back once the flag is down.
    m_bFilling = true;
    std::vector<CFilesListModel::Row> rows;
    const std::vector<CItem> items = m_pBrowser->Items();
    rows.reserve(items.size());
    for (const CItem& item : items)
        rows.push_back(BuildRow(item.path));
    m_pModel->SetRows(std::move(rows));
    if (m_nSortMode >= 0)
        m_pModel->SortRows(m_nSortMode, m_bDescending);
    m_bFilling = false;
    SyncSelectionFromBrowser();
}

CFilesListModel::Row CFilesList::BuildRow(const std::string& path) const {
    CFilesListModel::Row row;
    row.path = path;
    row.name = QString::fromStdString(FileNameOf(path));
    struct stat st;
    // A file that cannot be stat'ed keeps only its path and name; its other columns stay empty.
    if (::stat(path.c_str(), &st) != 0)
        return row;
    ThumbItemPtr cached;
    // Picture size is known only once the browser has read the file; a CThumbReadyEvent later
    // refills the list.
    if (m_pBrowser->LookupItem(path, cached) && cached && cached->m_sourceWidth > 0) {
        char text[64];
        std::snprintf(text, sizeof text, Res::LoadStr(IDS_PICTURE_SIZE), cached->m_sourceWidth,
                      cached->m_sourceHeight, cached->m_bitsPerPixel);
        row.imageSize = QString::fromUtf8(text);
        // Sorts by width, then height, e.g. 1920x1080 gives 1920*65536+1080 = 125830200; the
        // height keeps only its low 16 bits.
        row.imageKey = static_cast<uint32_t>(cached->m_sourceWidth) * 65536u +
                       static_cast<uint32_t>(cached->m_sourceHeight & 0xFFFF);
    }
    row.bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    char size[64];
    // Rounded up to whole kilobytes: 1 byte and 1024 bytes both show 1, 1025 shows 2, folders show
    // 0.
    std::snprintf(size, sizeof size, Res::LoadStr(IDS_SIZE_KB_WHOLE),
                  static_cast<unsigned>((row.bytes + 1023) / 1024));
    row.fileSize = QString::fromUtf8(size);
    row.written = st.st_mtime;
    return row;
}

void CFilesList::UpdateRow(const std::string& path) {
    if (!m_pBrowser)
        return;
    const int index = m_pModel->RowOf(path);
    if (index < 0)
        return;
    const uint32_t oldKey = m_pModel->Rows()[static_cast<size_t>(index)].imageKey;
    CFilesListModel::Row row = BuildRow(path);
    // Only the picture-size sort depends on data that can arrive later, so only a changed key
    // under mode 5 needs a resort.
    const bool resort = m_nSortMode == 5 && row.imageKey != oldKey;
    m_bFilling = true;
    m_pModel->SetRow(index, std::move(row));
    // Sorted by picture size, the row may have to move, as a refill would put it.
    if (resort)
        m_pModel->SortRows(m_nSortMode, m_bDescending);
    m_bFilling = false;
}

void CFilesList::SortBy(int mode) {
    // A new mode keeps the current direction; only clicking the same mode again reverses it.
    if (mode == m_nSortMode)
        m_bDescending = !m_bDescending;
    else
        m_nSortMode = mode;
    m_pModel->SortRows(m_nSortMode, m_bDescending);
}

void CFilesList::SyncSelectionFromBrowser() {
    // Returns while the list itself is writing the browser's selection, so the two never feed each
    // other.
    if (!m_pBrowser || m_bFilling)
        return;
    m_bFilling = true;
    std::map<std::string, bool> selected;
    for (const CItem& item : m_pBrowser->Items())
        selected[item.path] = m_pBrowser->IsSelected(item.path);
    QItemSelection selection;
    const auto& rows = m_pModel->Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (selected[rows[i].path])
            selection.select(m_pModel->index(static_cast<int>(i), 0),
                             m_pModel->index(static_cast<int>(i), kColumns - 1));
    // ClearAndSelect replaces the whole selection, so rows the browser dropped are deselected too.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_bFilling = false;
}

std::vector<std::string> CFilesList::SelectedPaths() const {
    std::vector<int> rows;
    // With whole-row selection each chosen row appears once here.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Sorting gives the paths in list order, which drag data and the browser's choice rely on.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> paths;
    for (int row : rows)
        paths.push_back(m_pModel->Rows()[static_cast<size_t>(row)].path);
    return paths;
}

void CFilesList::OnSelectionChanged() {
    if (m_bFilling || !m_pBrowser)
        return;
    const std::vector<std::string> paths = SelectedPaths();
    const std::vector<std::string> items = m_pBrowser->Paths();
    m_bFilling = true;
    // The browser's choice is rebuilt from scratch and matched by position in its Paths(); a
    // selected path the browser no longer has is skipped.
    m_pBrowser->DeselectAll();
    for (const std::string& path : paths) {
        const auto it = std::find(items.begin(), items.end(), path);
        if (it != items.end())
            m_pBrowser->SetSelected(static_cast<int>(it - items.begin()), true);
    }
    // The thumbnail view is redrawn so its highlight matches the list.
    if (IThumbsView* view = m_pBrowser->View())
        view->Invalidate();
    m_pBrowser->UpdateStatus();
    m_bFilling = false;
}

QMimeData* CFilesList::BuildDropFiles() const {
    return CThumbsBrowser::CreateFilesData(SelectedPaths());
}

bool CFilesList::event(QEvent* event) {
    if (event->type() == CThumbReadyEvent::EventType()) {
        // A thumbnail being read brings picture sizes, so the whole list is rebuilt, keeping the
        // sort and the browser's selection.
        Fill();
        return true;
    }
    return QTreeView::event(event);
}

void CFilesList::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_pBrowser)
        return;
    std::unique_ptr<QMenu> menu = m_pBrowser->CreateContextMenu(this);
    menu->exec(event->globalPos());
}

void CFilesList::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (m_pBrowser)
        m_pBrowser->OnLButtonDblClk({});
}

void CFilesList::keyPressEvent(QKeyEvent* event) {
    if (IsEditing() || !m_pBrowser) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // The files chosen, as in the thumbnails: the list's own Ctrl+C would
    // put the name's text on the clipboard, and a paste after it would take
    // whatever files were there before.
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Delete)
        m_pBrowser->DeleteFiles(false);
    else if (control && (event->key() == Qt::Key_C || event->key() == Qt::Key_X))
        m_pBrowser->CopySelection(event->key() == Qt::Key_X);
    else if (control && event->key() == Qt::Key_V)
        m_pBrowser->Paste();
    else {
        QTreeView::keyPressEvent(event);
        return;
    }
    // Accepted so the keys handled here go no further.
    event->accept();
}

void CFilesList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool toggle = event->button() == Qt::LeftButton && index.isValid() &&
                        (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == Qt::ControlModifier;
    // Remembers a Ctrl-click on a row already chosen, which the view keeps selected in case a drag
    // follows.
    m_ctrlPressed = toggle && selectionModel()->isSelected(index) ? QPersistentModelIndex(index)
                                                                  : QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
}

void CFilesList::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and cleared before anything else, so a later release never acts on an old press.
    const QPersistentModelIndex pressed = m_ctrlPressed;
    m_ctrlPressed = QPersistentModelIndex();
    // Read before the base handler, which leaves the dragging state.
    const bool dragged = state() == DraggingState;
    QTreeView::mouseReleaseEvent(event);
    // The view keeps a chosen row pressed for a drag of the choice; without
    // one, the click leaves it out.
    if (pressed.isValid() && !dragged && indexAt(event->position().toPoint()).row() == pressed.row() &&
        selectionModel()->isSelected(pressed))
        selectionModel()->select(pressed, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

bool CFilesList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A click with Ctrl or Shift changes the choice; only a plain one renames.
    if (trigger == SelectedClicked && event &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress) &&
        (static_cast<QMouseEvent*>(event)->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        return false;
    // Editing always opens on the name column, whichever cell was clicked.
    const bool started = QTreeView::edit(index.sibling(index.row(), 0), trigger, event);
    if (started)
        g_bLabelEditing = 1;
    return started;
}

void CFilesList::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    g_bLabelEditing = 0;
    QTreeView::closeEditor(editor, hint);
    // A refill put off while the name was edited runs now that the editor is gone.
    if (m_bStale)
        Fill();
}
