/*
 * Draws the project's photos as a horizontal strip of cells and lets the user select, reorder, add
 * and remove them. A CSelectionManager keeps the selection and calls back into the strip for the
 * item list, cell rectangles, removals and drags, with positions in content coordinates: viewport
 * coordinates plus the scroll bar's value. Render draws into an offscreen buffer, and paintEvent
 * only copies that buffer. The document reports changes through OnUpdate hints, and thumbnails
 * arrive as posted events. Drops come in through CClipDropTarget as file lists or serialised
 * clips; a drop from the strip's own drag is only noted, and MoveSelectedTo carries it out after
 * the drag loop ends.
 */
#include "CEditVideoStoryboard.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "Bitmap32.h"
#include "BrowserHost.h"
#include "COvHorizelDoc.h"
#include "CommandIds.h"
#include "DialogText.h"
#include "MainMenu.h"
#include "QtFileReading.h"
#include "SkinAccess.h"
#include "StringTable.h"
#include "TabstopNavigator.h"

namespace {

using DialogText::Str;

// Turns the stored name into a QString with QFile::decodeName, which reverses the local 8-bit file
// name encoding.
QString FileName(const CClipDescription& photo) {
    return QFile::decodeName(photo.GetFileName().c_str());
}

// Frames for a skin without the strip's pictures, so cells stay visible.
QImage PlainFrame(QSize size, QColor edge, QColor band) {
    // Draws a white cell with a rounded 2-pixel edge and a band inset 7 pixels at the sides and 16
    // at top and bottom. These are the insets DrawPhoto uses for the thumbnail, so thumbnails land
    // on the band.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 255));
    QPainter painter(&image);
    painter.setPen(QPen(edge, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), 6, 6);
    painter.fillRect(QRect(7, 16, size.width() - 14, size.height() - 32), band);
    return image;
}

// String ids read through Str for the context menu entries and for a missing photo's tip and
// label.
constexpr unsigned kStrAddImage = 15001;
constexpr unsigned kStrRemoveImage = 15002;
constexpr unsigned kStrRemoveAll = 15003;
constexpr unsigned kStrInfo = 15004;
constexpr unsigned kStrMissingTip = 15005;
constexpr unsigned kStrMissing = 15006;

}  // namespace

// The static local runs its initialiser once, so every drop target may call this while the factory
// for kClassName is registered a single time.
void CClipDataSource::Register() {
    static const bool done = [] {
        CSerialDataSource::RegisterClass(kClassName, [] { return std::make_unique<CClipDataSource>(); });
        return true;
    }();
    (void)done;
}

// Registers the clip class before offering its format, then accepts dropped file lists and
// serialised clips on the strip.
CClipDropTarget::CClipDropTarget(CEditVideoStoryboard* strip) : m_strip(strip) {
    CClipDataSource::Register();
    AddFormat(FileListFormat(), false);
    AddFormat(SerialClipFormat(), true);
    SetWindow(strip);
}

// File lists always copy and show marker kind 1. Serialised clips show kind 2 and move unless Ctrl
// is held. Render draws only kind 2, as a dashed cell centred on the pointer, and data in neither
// format is refused.
Qt::DropAction CClipDropTarget::OnDragOver(QWidget*, const QMimeData* data, Qt::KeyboardModifiers keys,
                                           const QPoint& point) {
    QString format;
    if (!FindAvailableFormat(data, format))
        return Qt::IgnoreAction;
    if (format == FileListFormat()) {
        m_strip->SetDropMarker(true, point.x(), point.y(), 1);
        return Qt::CopyAction;
    }
    m_strip->SetDropMarker(true, point.x(), point.y(), 2);
    return keys.testFlag(Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

// Returns whether the drop was taken; on every path after the format check the marker is cleared.
bool CClipDropTarget::OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, const QPoint& point) {
    QString format;
    if (!FindAvailableFormat(data, format))
        return false;
    std::vector<std::string> files;
    if (format == FileListFormat()) {
        ReportRefusedUrls(data->urls());
        if (!GetDroppedFiles(data, files)) {
            // Nothing came: the source is told the drop was not taken.
            m_strip->SetDropMarker(false, 0, 0, 0);
            return false;
        }
        // Files go through DropFiles, which may defer them and checks them against the project.
        m_strip->DropFiles(files, point.x(), point.y(), true);
    } else if (format == SerialClipFormat()) {
        // The clip object is owned here and freed on return, so whatever must outlive the drop is
        // copied, as NoteDrop does.
        std::unique_ptr<CSerialDataSource> object = ReadSerialObject(data, format);
        auto* clips = dynamic_cast<CClipDataSource*>(object.get());
        if (m_strip->IsDragging()) {
            // The strip's own drag: carried out, prompt and all, once the
            // drag has ended; until then the drag loop holds the pointer and
            // a prompt would not get its clicks.
            if (clips)
                m_strip->NoteDrop(clips->Photos(), point);
        } else if (m_strip->IsReorderingDrop(point) &&
                   !m_strip->Document()->ConfirmPhotoListChange(nullptr, nullptr, true)) {
            // Outside the strip's own drag IsReorderingDrop always answers true, so every clip
            // drop from another window asks first. A refusal reports the drop as not taken.
            m_strip->SetDropMarker(false, 0, 0, 0);
            return false;
        } else if (clips) {
            m_strip->InsertPhotos(clips->Photos(), point.x(), point.y(), false, false);
        }
    }
    m_strip->SetDropMarker(false, 0, 0, 0);
    return true;
}

void CClipDropTarget::OnDragLeave() {
    m_strip->SetDropMarker(false, 0, 0, 0);
}

// LoadSkin must run before RecalcItemRects and UpdateScrollSizes, because cell rectangles and the
// scroll range come from the cell and transition sizes it may set. The strip also registers with
// the document as a view, so OnUpdate receives its changes.
CEditVideoStoryboard::CEditVideoStoryboard(COvHorizelDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_document(document),
      m_manager(std::make_unique<CSelectionManager>(this)),
      m_dropTarget(this) {
    setObjectName(QStringLiteral("PhotoStrip"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // paintEvent covers the whole viewport, from the buffer or with white, so Qt need not clear it
    // first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_captionFont = QFont(QStringLiteral("Verdana"));
    m_captionFont.setPointSize(7);
    m_selectedFont = m_captionFont;
    LoadSkin();
    AcquireThumbCache();
    if (m_document)
        m_document->AddView(this);
    // Another program's change to a photo's folder: the document follows it
    // and tells its views, this strip among them.
    connect(&m_folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (m_document)
            m_document->FollowPhotoFiles();
        // After the document follows the change, the watched folders are synced with the ones it
        // now reports.
        WatchPhotoFolders();
    });
    WatchPhotoFolders();
    CTabstopNavigator::AddWindow(this, CTabstopNavigator::PhotoStrip);
    RecalcItemRects(m_manager.get());
    m_manager->ResetCurrent();
    UpdateScrollSizes();
}

// Undoes the constructor's registrations and cancels the thumbnail requests made for this strip
// before the buffer and thumbnail cache go.
CEditVideoStoryboard::~CEditVideoStoryboard() {
    if (m_document)
        m_document->RemoveView(this);
    CTabstopNavigator::RemoveWindow(this);
    CancelThumbnailRequests(this);
    m_offscreen.Release();
    ReleaseThumbCache();
}

// Brings the watcher in line with the document's folders by changing only the difference. Example:
// watching A and B while the document wants B and C removes A and adds C. Without a document every
// watched folder is removed.
void CEditVideoStoryboard::WatchPhotoFolders() {
    QStringList wanted;
    if (m_document)
        for (const std::string& folder : m_document->WatchPhotoFiles())
            wanted << QFile::decodeName(folder.c_str());
    const QStringList watched = m_folderWatch.directories();
    QStringList gone;
    for (const QString& folder : watched)
        if (!wanted.contains(folder))
            gone << folder;
    if (!gone.isEmpty())
        m_folderWatch.removePaths(gone);
    QStringList added;
    for (const QString& folder : wanted)
        if (!watched.contains(folder))
            added << folder;
    if (!added.isEmpty())
        m_folderWatch.addPaths(added);
}

// Index 0 is the transition picture, 1 the empty cell, 2 the highlighted cell and 3 the plain
// cell. The skin is used only when all three cell pictures load; the cell size then comes from the
// empty cell, and the transition size from its picture when present. Otherwise plain frames are
// drawn at the current cell size.
void CEditVideoStoryboard::LoadSkin() {
    const char* keys[4] = {"bmpTrans", "bmpClip", "bmpClipActive", "bmpClipInactive"};
    for (int i = 0; i < 4; ++i) {
        const QString path = Skin::ImagePath("STORYBOARD", keys[i]);
        m_bitmaps[i] = path.isEmpty()
                           ? QImage()
                           : Platform::ReadQImage(Skin::FilePath(path), Bitmap32::kMaxPictureFileBytes);
    }
    if (!m_bitmaps[1].isNull() && !m_bitmaps[2].isNull() && !m_bitmaps[3].isNull()) {
        m_cell = m_bitmaps[1].size();
        if (!m_bitmaps[0].isNull())
            m_trans = m_bitmaps[0].size();
        return;
    }
    m_bitmaps[1] = PlainFrame(m_cell, QColor(200, 200, 200), QColor(246, 246, 246));
    m_bitmaps[2] = PlainFrame(m_cell, QColor(220, 40, 40), QColor(255, 255, 255));
    m_bitmaps[3] = PlainFrame(m_cell, QColor(150, 150, 150), QColor(255, 255, 255));
}

// A cell's x is index times Step(), plus the transition width and an 18-pixel gap; every cell sits
// 10 pixels down. These are content coordinates, so scrolling leaves them unchanged.
QRect CEditVideoStoryboard::ItemRect(int index) const {
    return QRect(index * Step() + m_trans.width() + 18, 10, m_cell.width(), m_cell.height());
}

int CEditVideoStoryboard::ScrollX() const {
    return horizontalScrollBar()->value();
}

// Needs a document; besides the two tasks, any non-zero matching mode also allows editing.
bool CEditVideoStoryboard::IsEditingAllowed() const {
    // "2. Stitch" shows the strip too: it selects and removes as on "1. Add Images".
    return m_document && (m_document->CurrentTask() == Task::AddImages ||
                          m_document->CurrentTask() == Task::Stitch || m_document->GetMatchingMode() != 0);
}

// Lists the document's photos in order as selection items; another manager, or no document, gets
// an empty list.
std::vector<SelItem> CEditVideoStoryboard::GetItems(CSelectionManager* manager) {
    std::vector<SelItem> items;
    if (manager != m_manager.get() || !m_document)
        return items;
    for (const auto& photo : m_document->GetPhotoList())
        items.push_back(photo.get());
    return items;
}

// The manager first drops items no longer listed, then each photo gets the rectangle of its list
// position.
void CEditVideoStoryboard::RecalcItemRects(CSelectionManager* manager) {
    if (!m_document)
        return;
    manager->ForgetMissingItems();
    int i = 0;
    for (const auto& photo : m_document->GetPhotoList())
        manager->SetItemRect(photo.get(), ItemRect(i++));
}

// Other views are told with hint 2; changes from another manager are ignored.
void CEditVideoStoryboard::OnSelectionChanged(CSelectionManager* manager) {
    if (manager == m_manager.get() && m_document)
        m_document->UpdateAllViews(this, 2);
}

void CEditVideoStoryboard::Redraw() {
    Render();
    viewport()->update();
}

// Only x scrolls; the vertical bar is always off.
void CEditVideoStoryboard::ScrollTo(int x, int) {
    horizontalScrollBar()->setValue(x);
}

void CEditVideoStoryboard::SetCapture(bool capture) {
    if (capture)
        viewport()->grabMouse();
    else
        viewport()->releaseMouse();
}

// The visible part in content coordinates, with the scroll value as its left edge.
QRect CEditVideoStoryboard::GetVisibleRect() {
    return QRect(QPoint(ScrollX(), 0), viewport()->size());
}

// Cancels the photo's pending thumbnail, then removes the photo at its list position through the
// document.
bool CEditVideoStoryboard::RemoveItem(CSelectionManager* manager, SelItem item) {
    if (manager != m_manager.get() || !m_document)
        return false;
    auto* photo = static_cast<CClipDescription*>(item);
    CancelThumbnailRequest(this, static_cast<uintptr_t>(photo->GetId()));
    m_document->RemovePhotoAt(this, m_document->GetPhotoList().Find(photo));
    return true;
}

// Runs a drag of the selected photos from content point x, y. Copies of the selection, in list
// order, are the drag data, while dragged keeps the originals for removal. exec blocks until the
// drop. A noted drop on the strip itself is then inserted first and, for a move, the originals are
// removed, so a move within the strip ends as a reorder.
void CEditVideoStoryboard::MoveSelectedTo(CSelectionManager* manager, int x, int y) {
    if (!m_document)
        return;
    m_document->UpdateAllViews(this, 1);
    m_dragSource.Clear();
    std::vector<CClipDescription*> dragged;
    for (const auto& photo : m_document->GetPhotoList()) {
        if (manager->IsSelected(photo.get())) {
            m_dragSource.AddCopy(*photo);
            dragged.push_back(photo.get());
        }
    }
    // With nothing selected no drag starts, and only the relayout below runs.
    if (m_dragSource.HasPhotos()) {
        m_dragStart = QPoint(x, y);
        auto* drag = new QDrag(this);
        drag->setMimeData(m_dragSource.Offer());
        // The picture shows only the first dragged photo, with the hot spot at its centre.
        const QImage picture = DragPicture(dragged.front());
        if (!picture.isNull()) {
            drag->setPixmap(QPixmap::fromImage(picture));
            drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
        }
        // The drag takes the mouse: the press ends here, as a lost capture,
        // and the strip's own grab goes, or the next click after the drop
        // would still come here.
        m_manager->EndTracking(true);
        SetCapture(false);
        // While m_dragging is set, drops on the strip are only noted, and IsReorderingDrop
        // compares them with the drag's start.
        m_dragging = true;
        m_pendingDrop.reset();
        const Qt::DropAction result =
            execDrag ? execDrag(drag) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        m_dragging = false;
        drag->deleteLater();
        SetDropMarker(false, 0, 0, 0);
        // A drop here was only noted: its prompt runs now that the drag
        // loop, which holds the pointer, has ended.
        bool carryOut = true;
        if (std::unique_ptr<PendingDrop> drop = std::move(m_pendingDrop)) {
            // Copies go in before the originals go, so the photo under the drop point is still
            // listed when InsertPhotos looks for it. A drop on its own place needs no prompt, and
            // declining the prompt cancels both the insert and the removal.
            carryOut = !drop->reorders || m_document->ConfirmPhotoListChange(nullptr, nullptr, true);
            if (carryOut)
                InsertPhotos(drop->photos, drop->point.x(), drop->point.y(), false, false);
        } else if (result == Qt::MoveAction) {
            // A move into another window changes this project too: ask as a
            // removal here would.
            carryOut = m_document->ConfirmPhotoListChange(nullptr, nullptr, true);
        }
        // Originals are removed only for a move that went ahead; a copy made with Ctrl leaves
        // them, so the list then holds both.
        if (result == Qt::MoveAction && carryOut) {
            for (CClipDescription* photo : dragged) {
                CancelThumbnailRequest(this, static_cast<uintptr_t>(photo->GetId()));
                m_document->RemovePhoto(this, photo);
            }
            m_document->UpdateAllViews(this, 2);
            m_document->OnPhotoListEdited();
        }
        m_dragSource.Clear();
    }
    // Runs whether or not a drag started, since the list may have changed above.
    RecalcItemRects(manager);
    Redraw();
}

QImage CEditVideoStoryboard::DragPicture(CClipDescription* photo) {
    // The photo's cell as the strip shows it, caption included, at half size.
    const QRect cell = m_manager->GetItemRect(photo);
    if (cell.isEmpty())
        return {};
    // The image is as wide as the cell and tall enough for the cell at y 10 plus the caption band,
    // which ends at the cell height plus 36; translating by the cell's x puts the cell at the left
    // edge. Example: a 100 by 80 cell gives a 100 by 116 image, scaled to 50 by 58.
    QImage image(cell.width(), m_cell.height() + 36, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-cell.x(), 0);
    DrawPhoto(painter, *photo);
    painter.end();
    return image.scaled(image.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The dropped clip object dies with OnDrop, so its photos are copied. Whether the drop reorders is
// judged now, while both the drag's start and the pointer are known.
void CEditVideoStoryboard::NoteDrop(CClipDescriptionList& photos, const QPoint& point) {
    m_pendingDrop = std::make_unique<PendingDrop>();
    m_pendingDrop->photos.AppendCopies(photos);
    m_pendingDrop->point = point;
    m_pendingDrop->reorders = IsReorderingDrop(point);
}

// Updates the scroll range first, then scrolls the least needed to show the cell with m_marginX
// beside it; a cell that already fits does not scroll. Example: view 0 to 499, cell 480 to 579 and
// margin 10 scroll to 579 + 1 + 10 - 500 = 90.
void CEditVideoStoryboard::ShowPhoto(CClipDescription* photo) {
    UpdateScrollSizes();
    const QRect rect = m_manager->GetItemRect(photo);
    if (rect.isEmpty())
        return;
    const QRect visible = GetVisibleRect();
    if (rect.right() + m_marginX >= visible.right())
        ScrollTo(rect.right() + 1 + m_marginX - visible.width(), 0);
    else if (rect.left() < visible.left())
        ScrollTo(rect.left() - m_marginX, 0);
}

// The anchor photo's path, or an empty string when there is no anchor.
std::string CEditVideoStoryboard::CurrentPath() const {
    auto* photo = static_cast<CClipDescription*>(m_manager->GetAnchorItem());
    return photo ? photo->GetPath() : std::string();
}

// The prompt comes first, and declining leaves every photo. The selected items are gathered into
// their own vector before the manager removes them.
void CEditVideoStoryboard::RemoveSelectedPhotos() {
    if (!m_document || !m_document->ConfirmPhotoListChange(nullptr, nullptr, true))
        return;
    std::vector<SelItem> selected;
    for (SelItem item : GetItems(m_manager.get()))
        if (m_manager->IsSelected(item))
            selected.push_back(item);
    m_manager->RemoveItems(selected);
}

// Stores the marker and redraws at once, so every drag move repaints the strip.
void CEditVideoStoryboard::SetDropMarker(bool shown, int x, int y, int kind) {
    m_markerShown = shown;
    m_markerPoint = QPoint(x, y);
    m_markerKind = kind;
    Redraw();
}

// Answers whether a drop at this viewport point changes the order. Outside the own drag, or with
// no photo at the drag's start, it answers true so the caller asks. Dropping on the dragged photo,
// or on the one right after it, leaves it where it is and gives false. Example: in A B C with B
// dragged, a drop on B or C gives false and a drop on A gives true.
bool CEditVideoStoryboard::IsReorderingDrop(const QPoint& point) {
    if (!m_dragging || !m_document)
        return true;
    SelItem target = m_manager->InsertionItemFromPoint(point.x() + ScrollX(), point.y());
    SelItem dragged = m_manager->InsertionItemFromPoint(m_dragStart.x(), m_dragStart.y());
    if (!dragged)
        return true;
    if (target == dragged)
        return false;
    const std::vector<SelItem> items = GetItems(m_manager.get());
    const auto it = std::find(items.begin(), items.end(), dragged);
    return !(it != items.end() && std::next(it) != items.end() && *std::next(it) == target);
}

// Inserts photos at a viewport point. Photos from files first pass the document's prompt with
// their paths, and files already in the project are dropped; if none remain, nothing happens. The
// new photos run from first to the list's end and are then moved in front of the photo at the
// point; with no photo there they stay at the end. The new run becomes the selection, from its
// first photo as anchor to its last as current.
void CEditVideoStoryboard::InsertPhotos(CClipDescriptionList& photos, int x, int y, bool relayout,
                                        bool fromFiles) {
    if (!m_document)
        return;
    CClipDescriptionList& project = m_document->GetPhotoList();
    if (fromFiles) {
        std::vector<std::string> paths;
        photos.CollectPaths(paths);
        if (!m_document->ConfirmPhotoListChange(&paths, nullptr, false))
            return;
        // next is taken before RemoveAt, so the loop never steps from an entry that has been
        // removed.
        for (auto it = photos.begin(); it != photos.end();) {
            auto next = std::next(it);
            if (project.FindByPath((*it)->GetPath()))
                photos.RemoveAt(it);
            it = next;
        }
    }
    if (photos.IsEmpty())
        return;
    // Found before the copies join the list: their cells are not laid out yet.
    SelItem before = m_manager->InsertionItemFromPoint(x + ScrollX(), y);
    const auto first = m_document->InsertPhotos(photos);
    CClipDescription* firstNew = first->get();
    CClipDescription* lastNew = std::prev(project.end())->get();
    m_document->UpdateAllViews(this, 2);
    if (before)
        m_document->MovePhotos(first, std::prev(project.end()),
                               project.Find(static_cast<CClipDescription*>(before)));
    if (relayout)
        RecalcItemRects(m_manager.get());
    SelItem previous = m_manager->GetCurrentItem();
    m_manager->SetAnchorAndCurrent(firstNew, lastNew);
    ShowPhoto(lastNew);
    CSelectionChange change(previous, lastNew, m_manager.get());
    // Hint 3 carries the previous and new current items to the other views.
    m_document->UpdateAllViews(this, 3, &change);
    WatchPhotoFolders();
    if (relayout)
        Redraw();
}

// dropEvent sets m_dropDuringDrag only for a drop from another widget of this program. The flag is
// cleared before deferring, so the queued call, which holds copies of the arguments, inserts the
// files on the next event loop pass.
void CEditVideoStoryboard::DropFiles(const std::vector<std::string>& names, int x, int y, bool relayout) {
    if (m_dropDuringDrag) {
        // Another window of the program still runs its drag loop, which
        // holds the pointer: the files go in, prompt and all, right after.
        m_dropDuringDrag = false;
        QTimer::singleShot(0, this, [this, names, x, y, relayout] { DropFiles(names, x, y, relayout); });
        return;
    }
    CClipDescriptionList photos;
    photos.AddFiles(names, nullptr);
    InsertPhotos(photos, x, y, relayout, true);
}

// With mark set, each photo's mark becomes whether its path is listed, clearing the rest, and the
// span of marked cells is found; without it only listed photos are unmarked. The view then scrolls
// to the span, and its right end wins when the span is wider than the view. Example: view 0 to 500
// and marked cells from 600 to 820 give x = 820 - 500 = 320.
void CEditVideoStoryboard::MarkPhotos(const std::vector<std::string>& paths, bool mark) {
    if (!m_document)
        return;
    auto listed = [&](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    int left = -1, right = -1, i = 0;
    for (const auto& photo : m_document->GetPhotoList()) {
        if (mark) {
            photo->SetMarked(listed(photo->GetPath()));
            if (photo->IsMarked()) {
                const QRect r = ItemRect(i);
                if (left < 0)
                    left = r.x();
                right = r.x() + r.width();
            }
        } else if (listed(photo->GetPath())) {
            photo->SetMarked(false);
        }
        ++i;
    }
    UpdateScrollSizes();
    if (mark && left >= 0) {
        const QRect visible = GetVisibleRect();
        int x = visible.x();
        if (left < visible.x())
            x = left;
        if (right > visible.x() + visible.width())
            x = right - visible.width();
        ScrollTo(x, 0);
    }
    RecalcItemRects(m_manager.get());
    Redraw();
}

// Hands the result over as an event, which event() handles; the cookie is the photo's id, as
// DrawPhoto passes it.
void CEditVideoStoryboard::OnThumbnailReady(int result, uintptr_t cookie) {
    Platform::QtHandOverEvent::Post(this, new ThumbnailReadyEvent(result, cookie));
}

CClipDescription* CEditVideoStoryboard::FindPhoto(int id) const {
    if (!m_document)
        return nullptr;
    for (const auto& photo : m_document->GetPhotoList())
        if (photo->GetId() == id)
            return photo.get();
    return nullptr;
}

// Hint 0 relays out and brings photos appended since the last Render into view; hint 4 makes the
// given photo current if it is still listed. Hint 5 relays out and clears the current item, and
// hints 6 and 7 save and restore the scroll position. Other hints are ignored.
void CEditVideoStoryboard::OnUpdate(IDocView*, int hint, void* hintObject) {
    switch (hint) {
        case 0: {
            WatchPhotoFolders();
            RecalcItemRects(m_manager.get());
            // Photos appended at the end come into view.
            const size_t count = m_document ? m_document->GetPhotoList().GetCount() : 0;
            if (count > m_shownCount && count > 0)
                ShowPhoto(std::prev(m_document->GetPhotoList().end())->get());
            Redraw();
            break;
        }
        case 4: {
            auto* photo = static_cast<CClipDescription*>(hintObject);
            const std::vector<SelItem> items = GetItems(m_manager.get());
            if (photo && std::find(items.begin(), items.end(), photo) != items.end())
                m_manager->SetAnchorAndCurrent(photo, photo);
            else
                m_manager->ResetCurrent();
            Redraw();
            break;
        }
        case 5:
            WatchPhotoFolders();
            RecalcItemRects(m_manager.get());
            m_manager->ResetCurrent();
            Redraw();
            break;
        case 6:
            m_savedScroll = ScrollX();
            break;
        case 7:
            ScrollTo(m_savedScroll, 0);
            Redraw();
            break;
        default:
            break;
    }
}

// The drawn width is one Step() past the last cell. When that falls short of the view, it is
// widened to the view plus a remainder so empty frames fill it. Example with step 120 and view
// 500: an end of 300 gives 500 - (200 % 120) + 120 = 540. With no photos the width is 500 / 120 *
// 120 + 120 = 600.
QSize CEditVideoStoryboard::ContentSize() const {
    const int client = viewport()->width();
    const int step = Step();
    const size_t count = m_document ? m_document->GetPhotoList().GetCount() : 0;
    if (count == 0)
        return QSize(client / step * step + step, std::max(m_cell.height(), m_trans.height()));
    const QRect last = ItemRect(static_cast<int>(count) - 1);
    int width = last.x() + last.width() + step;
    if (width < client)
        width = client - ((client - width) % step) + step;
    return QSize(width, std::max(last.y() + last.height(), m_trans.height()));
}

// The scrollable width: the last cell's right edge plus m_marginX, or 0 without photos.
int CEditVideoStoryboard::ScrollExtent() const {
    const size_t count = m_document ? m_document->GetPhotoList().GetCount() : 0;
    if (count == 0)
        return 0;
    return ItemRect(static_cast<int>(count) - 1).right() + 1 + m_marginX;
}

void CEditVideoStoryboard::UpdateScrollSizes() {
    // The empty frames after the photos are drawn across the view but are
    // not scrolled to: the bar appears only when the photos do not fit.
    QScrollBar* bar = horizontalScrollBar();
    // Example: view 500, extent 910 and content 1030 give a range of 0 to 410.
    bar->setRange(0, std::max(0, std::min(ContentSize().width(), ScrollExtent()) - viewport()->width()));
    // Both a trough click and an arrow move by one cell step.
    bar->setPageStep(Step());
    bar->setSingleStep(Step());
}

void CEditVideoStoryboard::Render() {
    const QSize size = viewport()->size();
    // Sizes of 10000 or more, and an empty viewport, are not drawn; the old buffer stays.
    if (size.width() >= 10000 || size.height() >= 10000 || size.isEmpty())
        return;
    // The buffer is recreated when the viewport's size in device pixels changes, as happens when
    // the pixel ratio changes.
    if (m_offscreen.IsNull() || m_offscreen.Size() != size * viewport()->devicePixelRatioF())
        m_offscreen.Create(viewport(), size.width(), size.height());
    const int scroll = ScrollX();
    m_offscreen.SetWindowOrigin(scroll, 0);
    QPainter painter(&m_offscreen.Image());
    CDrawContext context(&painter);
    // Everything below is drawn in content coordinates, and the translation by the scroll value
    // places it in the viewport.
    painter.translate(-scroll, 0);
    painter.fillRect(QRect(0, 0, scroll + size.width(), size.height()), context.m_window);
    const QSize content = ContentSize();
    painter.fillRect(QRect(0, m_cell.height() + 20, content.width(), 16), QColor(229, 229, 229));

    int x = 0, y = 10;
    int index = 0;
    // Kept for OnUpdate's hint 0, which shows the last photo only when the list has grown since
    // this draw.
    m_shownCount = m_document ? m_document->GetPhotoList().GetCount() : 0;
    if (m_document) {
        for (const auto& photo : m_document->GetPhotoList()) {
            DrawPhoto(painter, *photo);
            ++index;
        }
    }
    if (index > 0) {
        const QRect last = ItemRect(index - 1);
        x = last.x() + last.width();
        y = last.y();
    }
    // Empty frames follow the photos up to the view's right edge, and at least one is drawn even
    // when it lies beyond that edge.
    const int visibleRight = size.width() + scroll;
    bool firstFrame = true;
    while (firstFrame || x < visibleRight) {
        x += m_trans.width() + 18;
        if (!firstFrame && x >= visibleRight)
            break;
        painter.drawImage(QPoint(x, y), m_bitmaps[1]);
        x += m_cell.width();
        firstFrame = false;
    }
    // Transition pictures are drawn at every step from x 9, centred on the cell height, over
    // photos and empty frames alike.
    if (!m_bitmaps[0].isNull())
        for (int k = 0; k * Step() < visibleRight; ++k)
            painter.drawImage(QPoint(9 + k * Step(), 10 + (m_cell.height() - m_trans.height()) / 2),
                              m_bitmaps[0]);

    QPen focus(Qt::black, 1, Qt::DashLine);
    if (m_markerShown && m_markerKind == 2) {
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(m_markerPoint.x() + scroll - m_cell.width() / 2, 10, m_cell.width() - 1,
                               m_cell.height() - 1));
    }
    QRect band;
    // The manager's rubber band, while tracking, is clipped to the visible part.
    if (m_manager->GetTrackingRect(band)) {
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(band.intersected(GetVisibleRect()));
    }
    painter.end();
    // The scroll range follows the list after each draw.
    UpdateScrollSizes();
}

// A highlighted cell, selected or marked, gets the highlighted frame and a red caption. The
// thumbnail is drawn into the band inside the frame, or requested with the photo's id as cookie.
void CEditVideoStoryboard::DrawPhoto(QPainter& painter, CClipDescription& photo) {
    const QRect rect = m_manager->GetItemRect(&photo);
    if (rect.isEmpty())
        return;
    const bool highlighted = m_manager->IsSelected(&photo) || photo.IsMarked();
    painter.drawImage(rect.topLeft(), m_bitmaps[highlighted ? 2 : 3]);
    const QRect thumb = rect.adjusted(7, 16, -7, -16);
    painter.fillRect(thumb, Qt::white);
    DrawThumbnailOrRequest(photo.GetPath(), painter, thumb, 0, this, static_cast<uintptr_t>(photo.GetId()));
    const QRect caption(rect.x(), m_cell.height() + 20, rect.width(), 16);
    QFont font = highlighted ? m_selectedFont : m_captionFont;
    QColor ink = highlighted ? QColor(255, 0, 0) : QColor(0, 0, 0);
    if (photo.IsMissing()) {
        // Not the red of a chosen or unmatched photo: greyed, crossed out
        // and labelled, so that it reads as gone.
        painter.fillRect(thumb, QColor(255, 255, 255, 190));
        const QRect band(thumb.left(), thumb.center().y() - 9, thumb.width(), 18);
        painter.fillRect(band, QColor(236, 236, 236));
        painter.setPen(QColor(80, 80, 80));
        painter.setFont(m_captionFont);
        painter.drawText(band, Qt::AlignCenter | Qt::TextSingleLine, Str(kStrMissing));
        font.setStrikeOut(true);
        // A selected missing photo keeps its red caption, still struck out.
        if (!m_manager->IsSelected(&photo))
            ink = QColor(128, 128, 128);
    }
    painter.setFont(font);
    painter.setPen(ink);
    // Long names are cut with an ellipsis to the cell's width.
    const QString text =
        QFontMetrics(painter.font()).elidedText(FileName(photo), Qt::ElideRight, caption.width());
    painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// Render runs here only when no buffer exists; if it still makes none, for a zero or huge
// viewport, the area is filled white.
void CEditVideoStoryboard::paintEvent(QPaintEvent*) {
    if (m_offscreen.IsNull())
        Render();
    QPainter painter(viewport());
    if (m_offscreen.IsNull()) {
        painter.fillRect(viewport()->rect(), Qt::white);
        return;
    }
    m_offscreen.CopyTo(painter, 0, 0);
}

void CEditVideoStoryboard::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QSize size = viewport()->size();
    if (size.width() < 10000 && size.height() < 10000) {
        UpdateScrollSizes();
        // Recreates the buffer at the new size, at least 1 by 1, and draws at once.
        m_offscreen.Create(viewport(), std::max(1, size.width()), std::max(1, size.height()));
        Render();
    }
}

// The deltas are not used; the buffer is drawn again at the new scroll value instead of shifting
// pixels.
void CEditVideoStoryboard::scrollContentsBy(int, int) {
    Redraw();
}

// Hit-tests a viewport point by adding the scroll value, and returns null where no cell is.
CClipDescription* CEditVideoStoryboard::PhotoFromPoint(const QPoint& client) {
    return static_cast<CClipDescription*>(m_manager->ItemFromPoint(client.x() + ScrollX(), client.y()));
}

// Hit-tests in content coordinates. In the Add Images task, a right click makes the photo under
// the pointer current, or clears the current photo, so the context menu that follows sees it.
void CEditVideoStoryboard::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton && IsEditingAllowed()) {
        const int x = p.x() + ScrollX();
        SelItem item = m_manager->ItemFromPoint(x, p.y());
        if (item && e->modifiers().testFlag(Qt::ControlModifier)) {
            // Ctrl toggles one photo; one left selected can still be dragged.
            m_manager->ToggleItem(item);
            if (m_manager->IsSelected(item))
                m_manager->OnLButtonDown(x, p.y(), false);
        } else {
            // Shift grows the range from the anchor; without one it is a plain click.
            const bool extend =
                item && e->modifiers().testFlag(Qt::ShiftModifier) && m_manager->GetAnchorItem();
            m_manager->OnLButtonDown(x, p.y(), extend);
        }
    } else if (e->button() == Qt::RightButton && m_document && m_document->CurrentTask() == Task::AddImages) {
        if (CClipDescription* photo = PhotoFromPoint(p))
            m_manager->SetAnchorAndCurrent(photo, photo);
        else
            m_manager->ResetCurrent();
        Redraw();
    }
    QAbstractScrollArea::mousePressEvent(e);
}

// Only drags with the left button reach the manager, in content coordinates.
void CEditVideoStoryboard::mouseMoveEvent(QMouseEvent* e) {
    if (IsEditingAllowed() && e->buttons().testFlag(Qt::LeftButton)) {
        const QPoint p = e->position().toPoint();
        m_manager->OnMouseMove(p.x() + ScrollX(), p.y());
    }
    QAbstractScrollArea::mouseMoveEvent(e);
}

// A release that ends a double click does not end tracking, and the flag is cleared for the next
// release.
void CEditVideoStoryboard::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && IsEditingAllowed()) {
        if (m_doubleClick)
            m_doubleClick = false;
        else
            m_manager->EndTracking(false);
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void CEditVideoStoryboard::mouseDoubleClickEvent(QMouseEvent* e) {
    if (IsEditingAllowed())
        m_doubleClick = true;
    QAbstractScrollArea::mouseDoubleClickEvent(e);
}

// Delete asks first when there is a current photo, and declining swallows the key. After a Delete
// the document is told the list was edited, whether or not the manager handled the key. Keys the
// manager does not handle go to the scroll area.
void CEditVideoStoryboard::keyPressEvent(QKeyEvent* e) {
    if (!IsEditingAllowed()) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    const bool isDelete = e->key() == Qt::Key_Delete;
    if (isDelete && m_manager->HasCurrent() && !m_document->ConfirmPhotoListChange(nullptr, nullptr, true))
        return;
    if (!m_manager->OnKeyDown(e->key(), e->modifiers().testFlag(Qt::ShiftModifier)))
        QAbstractScrollArea::keyPressEvent(e);
    if (isDelete)
        m_document->OnPhotoListEdited();
}

// Shown only in the Add Images task. Remove and Info need a photo under the pointer, and Remove
// All a non-empty list. An entry with a zero text id is a separator. The chosen action's data,
// read as an int, goes to onCommand.
void CEditVideoStoryboard::contextMenuEvent(QContextMenuEvent* e) {
    if (!m_document || m_document->CurrentTask() != Task::AddImages)
        return;
    MenuEx::CNewMenu menu(nullptr, this);
    // The event position is in the scroll area's coordinates, so it is mapped to the viewport
    // before hit-testing.
    const bool onPhoto = PhotoFromPoint(viewport()->mapFrom(this, e->pos())) != nullptr;
    struct Entry {
        unsigned text;
        int command;
        bool enabled;
    };
    const Entry entries[] = {{kStrAddImage, CmdId::FileOpen, true},
                             {kStrRemoveImage, CmdId::RemoveSelected, onPhoto},
                             {kStrRemoveAll, CmdId::RemoveAll, !m_document->GetPhotoList().IsEmpty()},
                             {0, 0, false},
                             {kStrInfo, CmdId::PhotoInfo, onPhoto}};
    for (const Entry& entry : entries) {
        if (entry.text == 0) {
            menu.addSeparator();
            continue;
        }
        menu.AppendCommand(uint32_t(entry.command), Str(entry.text))->setEnabled(entry.enabled);
    }
    MainMenu::AttachToolBarIcons(menu);
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen && onCommand)
        onCommand(chosen->data().toInt());
}

// Shared by enter and move events: the target's action is accepted, or the event is ignored when
// no format fits.
void CEditVideoStoryboard::DragOver(QDropEvent* e) {
    const Qt::DropAction action =
        m_dropTarget.OnDragOver(this, e->mimeData(), e->modifiers(), e->position().toPoint());
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

void CEditVideoStoryboard::dragEnterEvent(QDragEnterEvent* e) {
    DragOver(e);
}

void CEditVideoStoryboard::dragMoveEvent(QDragMoveEvent* e) {
    DragOver(e);
}

void CEditVideoStoryboard::dragLeaveEvent(QDragLeaveEvent*) {
    m_dropTarget.OnDragLeave();
}

void CEditVideoStoryboard::dropEvent(QDropEvent* e) {
    const Qt::DropAction action =
        m_dropTarget.OnDragOver(this, e->mimeData(), e->modifiers(), e->position().toPoint());
    // e->source() is set only for drags started in this program, so the flag marks drops from its
    // other widgets while their drag loop runs. It is cleared right after, so later DropFiles
    // calls insert at once.
    m_dropDuringDrag = e->source() != nullptr && !m_dragging;
    const bool taken = m_dropTarget.OnDrop(this, e->mimeData(), action, e->position().toPoint());
    m_dropDuringDrag = false;
    if (taken) {
        e->setDropAction(action);
        e->accept();
    } else {
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
    }
}

// Takes the posted thumbnail result, calls Received on it and redraws only when a photo with the
// cookie's id is still listed.
bool CEditVideoStoryboard::event(QEvent* e) {
    if (e->type() == ThumbnailReadyEvent::EventType()) {
        const auto* ready = static_cast<ThumbnailReadyEvent*>(e);
        ready->Received();
        // A photo removed meanwhile is simply not found.
        if (FindPhoto(static_cast<int>(ready->m_cookie)))
            Redraw();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

// A present photo's tip is its file name; a missing one gets string kStrMissingTip with %1
// replaced by that name.
QString CEditVideoStoryboard::PhotoTip(const CClipDescription& photo) {
    if (!photo.IsMissing())
        return FileName(photo);
    // Filled in by hand: a file name is never used as a format.
    QString tip = Str(kStrMissingTip);
    tip.replace(QLatin1String("%1"), FileName(photo));
    return tip;
}

// The help event's position is in viewport coordinates, and outside any photo the tip is hidden.
// Returning true keeps the base class from handling the tip event too.
bool CEditVideoStoryboard::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (CClipDescription* photo = PhotoFromPoint(help->pos()))
            QToolTip::showText(help->globalPos(), PhotoTip(*photo), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// The tray creates the strip as its child and shows it as its content.
CPictureTray::CPictureTray(const QString& title, int id, COvHorizelDoc* document, QWidget* parent)
    : CSizingControlBarCF(title, id, parent), m_strip(new CEditVideoStoryboard(document, this)) {
    setWidget(m_strip);
}
