/*
 * A scroll view shows one IPanoElement at the zoom m_zoom (100.0 at start) and keeps its layout in
 * step. SetImage takes a reference to the element and lays it out, either fitted (FitToSize) or at
 * the current zoom. SetZoom keeps the image point at the client centre in the centre. Fit mode
 * stays on until an explicit SetZoom turns it off, and resizeEvent refits while it is on. Every
 * client/image conversion builds its ZoomGeometry mapping from the live scroll position, zoom and
 * image height. paintEvent fills the background around the picture, draws the visible part of the
 * pixel buffer flipped, then calls the DrawOverlay hook.
 */
#include "PictViewer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include "CommandIds.h"
#include "DibImage.h"
#include "ZoomGeometry.h"

using OrvexBase::Rect;

bool ViewCmd::IsZoomCommand(int id) {
    using namespace CmdId;
    // Exactly these six ids count as zoom commands; OnUpdateCommand answers only for them.
    return id == ZoomIn || id == ZoomOut || id == ZoomActual || id == ZoomFitWindow || id == ZoomFitHeight ||
           id == ZoomFitWidth;
}

CPictViewer::CPictViewer(QWidget* parent) : COrvexScrollView(parent) {
    viewport()->setAutoFillBackground(false);
    // A 1×1 extent scrolled to the origin gives the empty view nothing to scroll.
    SetScrollSizes({1, 1}, true);
    ScrollToDevicePosition(0, 0, true);
}

CPictViewer::~CPictViewer() = default;

bool CPictViewer::HasValidImage() const {
    // An element with zero width or height counts as no image for painting, the zoom text and the
    // command enabling.
    return m_image && m_image->IsValid() && m_image->GetWidth() > 0 && m_image->GetHeight() > 0;
}

void CPictViewer::RecomputeScrollable() {
    const QSize client = ClientSize();
    const OrvexBase::Size total = GetTotalSize();
    // Scrollable when the content exceeds the client in either direction: a client of 800×600 with
    // content of 1000×500 gives true through the width alone.
    m_scrollable = client.width() < total.cx || client.height() < total.cy;
}

void CPictViewer::SetImage(PanoramaLib::IPanoElement* image, bool redraw) {
    // Setting the same element again only repaints: zoom, scroll position and fit mode stay, and
    // no ZoomDisplayChanged is emitted.
    if (image == m_image.Get()) {
        viewport()->update();
        return;
    }
    if (image)
        image->AddRef();
    m_image.Reset(image);
    // An element without pixels is laid out like no image at all.
    const bool sized = image && image->GetWidth() > 0 && image->GetHeight() > 0;
    // A fitted layout fits to ClientSize here, not to contentsRect as FitToWindow does.
    if (sized && m_fit) {
        const QSize client = ClientSize();
        FitToSize(client.width(), client.height(), redraw);
    } else {
        const OrvexBase::Size content =
            sized ? ZoomGeometry::ContentSize(image->GetWidth(), image->GetHeight(), m_zoom)
                  : OrvexBase::Size{1, 1};
        SetScrollSizes(content, true);
        ScrollToDevicePosition(0, 0, true);
        if (redraw)
            viewport()->update();
    }
    RecomputeScrollable();
    emit ZoomDisplayChanged();
}

void CPictViewer::HoldCopyOfImage() {
    // Without a valid image there is nothing to copy and nothing changes. The copy takes the
    // original's place without new scroll sizes, so the layout stays as it was.
    if (!HasValidImage())
        return;
    if (PanoramaLib::IPanoElement* copy = m_image->Clone())
        m_image.Reset(copy);
    else
        SetImage(nullptr, true);  // no room for a copy: nothing is safe to paint
}

void CPictViewer::SetZoom(double zoom, int clientWidth, int clientHeight, bool redraw) {
    // Any explicit zoom leaves fit mode; FitToSize switches it back on after calling here.
    m_fit = false;
    if (!m_image) {
        // Without an image the zoom is only stored; the next SetImage lays out at it.
        m_zoom = zoom;
        m_scrollable = false;
        emit ZoomDisplayChanged();
        return;
    }
    Rect view{0, 0, clientWidth, clientHeight};
    // The client rectangle is turned into image coordinates at the old zoom and scroll, so centre
    // is the image point now in the middle of the view.
    ClientToImage(&view);
    QPoint centre((view.left + view.right) / 2, (view.top + view.bottom) / 2);
    m_zoom = zoom;
    const int width = m_image->GetWidth(), height = m_image->GetHeight();
    if (width > 0 && height > 0) {
        const OrvexBase::Size content = ZoomGeometry::ContentSize(width, height, m_zoom);
        SetScrollSizes(content, false);
        // The scroll goes back to the origin first because the conversions read the live scroll
        // position; ImageToClient then gives the point's place in the whole new content.
        ScrollToDevicePosition(0, 0, false);
        ImageToClient(&centre);
        // The scroll offset that puts that point at the client centre: a point landing at 1200,900
        // in the content of an 800×600 client needs a scroll of 800,600, which CentreOrClamp then
        // adjusts against the content size.
        const QPoint target = centre - QPoint(clientWidth / 2, clientHeight / 2);
        ScrollToDevicePosition(ZoomGeometry::CentreOrClamp(target.x(), content.cx, clientWidth),
                               ZoomGeometry::CentreOrClamp(target.y(), content.cy, clientHeight), false);
    }
    if (redraw)
        viewport()->update();
    RecomputeScrollable();
    emit ZoomDisplayChanged();
}

// The whole area inside the frame: a fitted picture needs no scroll bars,
// so bars shown for the old zoom do not shrink the fit.
void CPictViewer::FitToWindow(bool redraw) {
    FitToSize(contentsRect().width(), contentsRect().height(), redraw);
}

void CPictViewer::FitToSize(int width, int height, bool redraw) {
    // Without an image only the mode is set, so the next SetImage fits the new picture.
    if (m_image)
        SetZoom(ZoomGeometry::FitZoom(width, height, m_image->GetWidth(), m_image->GetHeight(), FitMargin()),
                width, height, redraw);
    // Set after SetZoom, which has just cleared it.
    m_fit = true;
}

void CPictViewer::SetFullSizeScale(double scale) {
    // Zero or negative scales fall back to 1.0, so the zoom text and ActualZoom always get a
    // positive base.
    m_fullSizeScale = scale > 0.0 ? scale : 1.0;
}

void CPictViewer::GetZoomText(QString& text) const {
    // Without a valid image the caller's text stays as it was.
    if (HasValidImage())
        text = QString::number(ZoomGeometry::ZoomPercent(m_zoom, m_fullSizeScale)) + " %";
}

int CPictViewer::GetZoomIndex() const {
    // Zooms off the level list, such as a fitted zoom, report the nearest level's index.
    return ZoomGeometry::NearestZoomIndex(m_zoom);
}

void CPictViewer::SetZoomIndex(int index) {
    // Out-of-range indexes are clamped: −3 becomes 0 and 20 becomes 17.
    index = std::clamp(index, 0, GetZoomLevelCount() - 1);
    const QSize client = ClientSize();
    SetZoom(ZoomGeometry::kViewLevels[index], client.width(), client.height(), true);
}

bool CPictViewer::OnCommand(int id) {
    switch (id) {
        case CmdId::ZoomIn:
            OnZoomIn();
            return true;
        case CmdId::ZoomOut:
            OnZoomOut();
            return true;
        case CmdId::ZoomActual:
            OnActualSize();
            return true;
        case CmdId::ZoomFitWindow:
            OnFitWindow();
            return true;
        case CmdId::ZoomFitHeight:
            OnFitHeight();
            return true;
        case CmdId::ZoomFitWidth:
            OnFitWidth();
            return true;
        default:
            return false;
    }
}

bool CPictViewer::OnUpdateCommand(int id, bool* enabled) const {
    // False for any other id, so the caller can route it elsewhere; a zoom command is enabled only
    // with a valid image in a visible view.
    if (!ViewCmd::IsZoomCommand(id))
        return false;
    *enabled = HasValidImage() && isVisible();
    return true;
}

void CPictViewer::OnZoomIn() {
    if (!isVisible())
        return;
    const QSize client = ClientSize();
    // true steps to the next level up from the current zoom; OnZoomOut passes false to step down.
    SetZoom(ZoomGeometry::NextZoomLevel(ZoomGeometry::kViewLevels, m_zoom, true), client.width(),
            client.height(), true);
}

void CPictViewer::OnZoomOut() {
    if (!isVisible())
        return;
    const QSize client = ClientSize();
    SetZoom(ZoomGeometry::NextZoomLevel(ZoomGeometry::kViewLevels, m_zoom, false), client.width(),
            client.height(), true);
}

void CPictViewer::OnActualSize() {
    if (!isVisible())
        return;
    // 1:1 of the result at full size, which the zoom text reads as 100 %: a
    // preview built smaller (or larger) is shown enlarged (or reduced) by as
    // much.
    const QSize client = ClientSize();
    SetZoom(ZoomGeometry::ActualZoom(m_fullSizeScale), client.width(), client.height(), true);
}

void CPictViewer::OnFitWindow() {
    if (isVisible())
        FitToWindow(true);
}

// Twice: the first zoom may add or remove a scroll bar and so change the
// extent the second one fits.
void CPictViewer::FitExtent(bool height) {
    if (!isVisible() || !m_image)
        return;
    // ClientSize is read afresh on each pass. Only the second pass repaints, once its zoom is
    // final.
    for (bool redraw : {false, true}) {
        const QSize client = ClientSize();
        const double zoom = height ? ZoomGeometry::FitExtentZoom(client.height(), m_image->GetHeight())
                                   : ZoomGeometry::FitExtentZoom(client.width(), m_image->GetWidth());
        SetZoom(zoom, client.width(), client.height(), redraw);
    }
}

void CPictViewer::OnFitHeight() {
    FitExtent(true);
}

void CPictViewer::OnFitWidth() {
    FitExtent(false);
}

namespace {

ZoomGeometry::Mapping MappingOf(const CPictViewer& view, const PanoramaLib::IPanoElement* image,
                                double zoom) {
    // The mapping copies the scroll position at call time, so a conversion's result depends on
    // when it is called.
    ZoomGeometry::Mapping m;
    m.scroll = view.GetScrollPosition();
    m.zoom = zoom;
    m.imageHeight = image->GetHeight();
    return m;
}

}  // namespace

void CPictViewer::ClientToImage(Rect* r) {
    // Without an image the rectangle comes back unchanged; the three overloads below behave the
    // same way.
    if (m_image)
        *r = ZoomGeometry::RectClientToImage(MappingOf(*this, m_image.Get(), m_zoom), *r);
}

void CPictViewer::ClientToImage(QPoint* p) {
    if (m_image)
        *p = ZoomGeometry::ViewClientToImage(MappingOf(*this, m_image.Get(), m_zoom), *p);
}

void CPictViewer::ImageToClient(Rect* r) {
    if (m_image)
        *r = ZoomGeometry::RectImageToClient(MappingOf(*this, m_image.Get(), m_zoom), *r);
}

void CPictViewer::ImageToClient(QPoint* p) {
    if (m_image)
        *p = ZoomGeometry::ViewImageToClient(MappingOf(*this, m_image.Get(), m_zoom), *p);
}

// The base view draws nothing over the picture.
void CPictViewer::DrawOverlay(QPainter&, const QRect&, const QRect&) {}

void CPictViewer::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect paintRect = event->rect();
    const QImage image = HasValidImage() ? DibImage::Wrap(m_image.Get()) : QImage();
    // The background covers the painted area minus the picture's client rectangle, so no picture
    // pixel is filled before it is drawn.
    QRegion background(paintRect);
    QRect imageClient;
    if (!image.isNull()) {
        Rect r{0, 0, image.width(), image.height()};
        ImageToClient(&r);
        imageClient = QRect(r.left, r.top, r.Width(), r.Height());
        background -= imageClient;
    }
    for (const QRect& r : background)
        painter.fillRect(r, m_background);
    if (image.isNull())
        return;

    // Only the part of the picture inside the painted rectangle is drawn; with none the overlay
    // still gets its call.
    QRect area = paintRect & imageClient;
    if (area.isEmpty()) {
        DrawOverlay(painter, QRect(), paintRect);
        return;
    }
    Rect source{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    ClientToImage(&source);
    // Above 100 a client edge can cut through a magnified pixel. The source grows by one pixel on
    // each side, clamped to the image, and the area is then mapped back from it.
    const int grow = m_zoom > 100.0 ? 1 : 0;
    source =
        Rect{std::max(source.left - grow, 0), std::max(source.top - grow, 0),
             std::min(source.right + grow, image.width()), std::min(source.bottom + grow, image.height())};
    // Clamping to the image can leave an empty source, for instance at the picture's outer edge;
    // then only the overlay is drawn.
    if (source.IsEmpty()) {
        DrawOverlay(painter, QRect(), paintRect);
        return;
    }
    if (grow) {
        // Whole source pixels: the area grows to the pixels it shows.
        Rect mapped = source;
        ImageToClient(&mapped);
        area = QRect(mapped.left, mapped.top, mapped.Width(), mapped.Height());
    }
    DibImage::DrawFlipped(painter, area, image,
                          QRect(source.left, source.top, source.Width(), source.Height()));
    DrawOverlay(painter, area, paintRect);
}

void CPictViewer::resizeEvent(QResizeEvent* event) {
    COrvexScrollView::resizeEvent(event);
    // Outside fit mode a resize keeps the zoom and only changes what is visible.
    if (m_fit)
        FitToSize(contentsRect().width(), contentsRect().height(), false);
}
