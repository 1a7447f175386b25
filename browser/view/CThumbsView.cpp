/*
 * Hosts the thumbnail pane as a Qt scroll area whose viewport is painted and driven by the
 * CThumbsBrowser it was given. The scroll bars span the browser's content size less the viewport,
 * and their values form the scroll position that the browser subtracts to turn content coordinates
 * into viewport ones. Mouse, key and drag events go to the browser in viewport coordinates; a drop
 * reuses the action chosen at the last drag-over. Thumbnail-ready events gather on-screen cells
 * into one region, which a single-shot timer repaints. A repeating timer drives the browser's
 * timer step while the view is visible.
 */
#include "CThumbsView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "BrowserHost.h"
#include "TabstopNavigator.h"

CThumbsView::CThumbsView(CThumbsBrowser* browser, QWidget* parent)
    : QAbstractScrollArea(parent), m_pBrowser(browser) {
    // Without a frame, the viewport's origin is the pane's corner, and client coordinates match
    // the browser's layout.
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // paintEvent fills the whole dirty area itself, so Qt is told not to erase the viewport first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setSingleStep(24);
    // The browser sends its repaints, scrolls and size queries back through this view.
    if (m_pBrowser)
        m_pBrowser->SetView(this);
    m_timer.setInterval(kTimerMs);
    // Caption scrolling of the selected items.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_pBrowser && isVisible())
            m_pBrowser->OnTimer(kTimerId);
    });
    m_timer.start();
    m_arrivalTimer.setSingleShot(true);
    m_arrivalTimer.setInterval(kArrivalRepaintMs);
    // Repaints the collected cells in one update, then empties the region for the next batch.
    connect(&m_arrivalTimer, &QTimer::timeout, this, [this] {
        viewport()->update(m_arrived);
        m_arrived = QRegion();
    });
    // Registers the pane with the tab-stop navigator; the destructor removes it again.
    CTabstopNavigator::AddWindow(this, CTabstopNavigator::ThumbnailView);
}

CThumbsView::~CThumbsView() {
    m_timer.stop();
    CTabstopNavigator::RemoveWindow(this);
    // The browser's view is cleared only if it still points here, so a view installed later is not
    // unset.
    if (m_pBrowser && m_pBrowser->View() == this)
        m_pBrowser->SetView(nullptr);
}

void CThumbsView::OnInitialUpdate() {
    if (!m_pBrowser)
        return;
    m_pBrowser->SetView(this);
    m_pBrowser->Refresh();
    UpdateScrollSizes();
}

QSize CThumbsView::ClientSize() const {
    return viewport()->size();
}

QPoint CThumbsView::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CThumbsView::UpdateScrollSizes() {
    const QSize client = viewport()->size();
    // Each range runs to the content extent less one page and never goes below 0. For example,
    // content 1000 high in a 300-high viewport scrolls from 0 to 700; smaller content gives 0 to
    // 0.
    m_scrollSizes = m_pBrowser ? m_pBrowser->ContentSize(client.width()) : QSize();
    verticalScrollBar()->setRange(0, std::max(0, m_scrollSizes.height() - client.height()));
    // The page step stays at least 1 even for a zero-sized viewport.
    verticalScrollBar()->setPageStep(std::max(1, client.height()));
    horizontalScrollBar()->setRange(0, std::max(0, m_scrollSizes.width() - client.width()));
    horizontalScrollBar()->setPageStep(std::max(1, client.width()));
    viewport()->update();
}

void CThumbsView::Invalidate() {
    viewport()->update();
}

void CThumbsView::InvalidateRect(const QRect& rect) {
    viewport()->update(rect);
}

void CThumbsView::ScrollTo(QPoint pos) {
    horizontalScrollBar()->setValue(pos.x());
    verticalScrollBar()->setValue(pos.y());
}

void CThumbsView::InvalidateItem(int index) {
    if (index < 0 || !m_pBrowser)
        return;
    // The item rectangle is in content coordinates; subtracting the scroll position moves it into
    // the viewport, and it is grown by 3 pixels.
    const QRect item = m_pBrowser->GetItemRect(index, viewport()->width()).translated(-ScrollPosition());
    viewport()->update(item.adjusted(-3, -3, 3, 3));
}

bool CThumbsView::event(QEvent* e) {
    if (e->type() == CThumbReadyEvent::EventType()) {
        const auto* ready = static_cast<CThumbReadyEvent*>(e);
        ready->Received();
        // Only a cell on screen is repainted, together with the others that
        // arrive meanwhile: a folder of thousands sends one event a thumbnail.
        const int index = m_pBrowser ? m_pBrowser->Listing().IndexOf(ready->m_path) : -1;
        // An empty path stands for a whole pass, so the entire viewport is repainted at once.
        if (ready->m_path.empty()) {
            viewport()->update();  // a whole pass ended
        } else if (index >= 0) {
            const QRect cell = m_pBrowser->GetItemRect(index, viewport()->width())
                                   .translated(-ScrollPosition())
                                   .adjusted(-3, -3, 3, 3);
            // Cells off screen are not queued; they are painted when scrolled into view.
            if (cell.intersects(viewport()->rect())) {
                m_arrived += cell;
                // Only the first arrival starts the timer, and later arrivals join its region.
                // This gives at most one repaint each kArrivalRepaintMs.
                if (!m_arrivalTimer.isActive())
                    m_arrivalTimer.start();
            }
        }
        // The signal goes out for every ready event, including empty paths and cells off screen.
        emit ItemsChanged(ready->m_path);
        return true;
    }
    return QAbstractScrollArea::event(e);
}

void CThumbsView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // The fill reaches 2 pixels past the dirty rectangle on each side before the browser draws.
    painter.fillRect(event->rect().adjusted(-2, -2, 2, 2), BrowserHost().Colours().background);
    if (m_pBrowser)
        m_pBrowser->DrawPane(painter, viewport()->size(), ScrollPosition());
}

void CThumbsView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const QSize client = viewport()->size();
    // A collapsed viewport changes neither the row width nor the scroll sizes.
    if (client.width() <= 0 || client.height() <= 0)
        return;
    if (m_pBrowser && m_pBrowser->IsDetailsView())
        m_pBrowser->SetListRowWidth(client.width());
    UpdateScrollSizes();
}

void CThumbsView::scrollContentsBy(int, int) {
    // Scrolling repaints the whole viewport instead of moving pixels, because every cell is
    // painted from the scroll position at paint time.
    viewport()->update();
}

void CThumbsView::mousePressEvent(QMouseEvent* event) {
    // Any press takes focus, so the following keys reach keyPressEvent.
    setFocus();
    if (!m_pBrowser)
        return;
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // The point is kept for LastRightClick before the browser shows its menu.
        m_lastRightClick = point;
        m_pBrowser->OnRButtonDown(point, event->globalPosition().toPoint());
    } else if (event->button() == Qt::LeftButton) {
        m_pBrowser->OnLButtonDown(point, event->modifiers());
    }
}

void CThumbsView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pBrowser && event->button() == Qt::LeftButton)
        m_pBrowser->OnLButtonUp(event->position().toPoint(), event->modifiers());
}

void CThumbsView::mouseMoveEvent(QMouseEvent* event) {
    if (m_pBrowser)
        m_pBrowser->OnMouseMove(event->position().toPoint(), event->buttons(), event->modifiers());
}

void CThumbsView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_pBrowser || event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    // A double click on empty space does nothing; only a hit on an item reaches the browser.
    if (!m_pBrowser->GetPathAt(point, viewport()->width(), ScrollPosition()).empty())
        m_pBrowser->OnLButtonDblClk(point);
}

void CThumbsView::keyPressEvent(QKeyEvent* event) {
    // Keys the browser does not handle go to the scroll area, which can scroll with them.
    if (m_pBrowser && m_pBrowser->OnKeyDown(event->key(), event->modifiers()))
        return;
    QAbstractScrollArea::keyPressEvent(event);
}

void CThumbsView::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_pBrowser)
        return QAbstractScrollArea::dragEnterEvent(event);
    const Qt::DropAction action = m_pBrowser->DragEnter(event->mimeData());
    // The answer is kept so dropEvent can use the same action.
    m_dragAction = action;
    if (action == Qt::IgnoreAction)
        return event->ignore();
    event->setDropAction(action);
    event->accept();
}

void CThumbsView::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_pBrowser)
        return QAbstractScrollArea::dragMoveEvent(event);
    const Qt::DropAction action =
        m_pBrowser->DragOver(event->mimeData(), event->position().toPoint(), event->modifiers());
    m_dragAction = action;
    if (action == Qt::IgnoreAction)
        return event->ignore();
    event->setDropAction(action);
    event->accept();
}

void CThumbsView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dragAction = Qt::IgnoreAction;
    if (m_pBrowser)
        m_pBrowser->DragLeave();
    QAbstractScrollArea::dragLeaveEvent(event);
}

void CThumbsView::dropEvent(QDropEvent* event) {
    if (!m_pBrowser)
        return QAbstractScrollArea::dropEvent(event);
    // The browser's answer to the last drag-over (same file system moves),
    // not the platform's default for the keys.
    const Qt::DropAction action = m_dragAction;
    // Cleared at once, so a later drop with no drag-over in between is refused.
    m_dragAction = Qt::IgnoreAction;
    if (action == Qt::IgnoreAction ||
        !m_pBrowser->Drop(event->mimeData(), action, event->position().toPoint())) {
        // The source learns that nothing was copied or moved.
        event->setDropAction(Qt::IgnoreAction);
        return event->ignore();
    }
    event->setDropAction(action);
    event->accept();
}
