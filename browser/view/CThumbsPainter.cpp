/*
 * Paints the thumbnail pane for the browser. DrawPane asks the layout for the visible index range
 * and draws the details header in details view. With many files it hands visible paths missing
 * from the thumbnail cache to the builder. It then draws each visible item through the browser and
 * draws the rubber band last, so the band lies over the cells. DrawItem paints one cell from the
 * shared cache entry under g_csThumbsBrowser, or from a fresh placeholder when nothing is cached.
 * Header and band save and restore the painter, so their pen, brush and font do not carry into
 * later drawing.
 */
#include "CThumbsPainter.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

#include "BrowserHost.h"
#include "CThumbsBrowser.h"
#include "GuiFont.h"
#include "StringTable.h"

namespace {

enum : unsigned {
    IDS_HEADER_PICTURE = 0xFB11,
};

}  // namespace

void CThumbsPainter::DrawPane(QPainter& painter, QSize client, QPoint scroll) {
    int first, last;
    // VisibleRange fills first and last as an inclusive range; both loops below run from first
    // through last.
    m_browser.Layout().VisibleRange(client, scroll, first, last);
    if (m_browser.IsDetailsView())
        DrawDetailsHeader(painter, client.width());
    // Only a browser with many files tells the builder which visible items still lack a thumbnail.
    if (m_browser.ManyFiles()) {
        std::vector<std::string> missing;
        std::vector<std::string> paths;
        // Paths are copied out before the lock is taken, so the lock covers only the cache
        // look-ups.
        for (int i = first; i <= last; ++i)
            paths.push_back(m_browser.Listing().PathAt(i));
        {
            std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
            for (const std::string& path : paths) {
                ThumbItemPtr item;
                // Empty paths are skipped. Inserting at the front reverses screen order: with
                // items 3, 4 and 5 uncached, the builder gets 5, 4, 3.
                if (!path.empty() && !g_ThumbCache.Lookup(path, item))
                    missing.insert(missing.begin(), path);
            }
        }
        if (!missing.empty())
            m_builder.Prioritize(missing);
    }
    for (int i = first; i <= last; ++i)
        m_browser.DrawItem(painter, i, client.width(), scroll);
    // The band is drawn after every item so the cells never cover it.
    DrawBand(painter);
}

void CThumbsPainter::DrawItem(QPainter& painter, int index, int clientWidth, QPoint scroll) {
    const std::string path = m_browser.Listing().PathAt(index);
    if (path.empty())
        return;
    const QRect cell = m_browser.GetItemRect(index, clientWidth).translated(-scroll);
    // An empty clip bounding rectangle means no clip, and the cell is drawn. Otherwise a cell that
    // misses the clip, even when grown by one pixel, is skipped.
    if (!painter.clipBoundingRect().isEmpty() &&
        !cell.adjusted(-1, -1, 1, 1).intersects(painter.clipBoundingRect().toAlignedRect()))
        return;
    const bool cut = m_browser.IsCut(path);
    const bool selected = m_browser.IsSelected(path);
    // The row width is read again for every cell, because the details row width follows the view's
    // width.
    m_frames.rowWidth = m_browser.GetListRowWidth();
    {
        // Held across look-up and drawing: a builder thread may replace the entry.
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        ThumbItemPtr cached;
        if (g_ThumbCache.Lookup(path, cached) && cached) {
            cached->Draw(painter, cell.topLeft(), path, selected, cut, m_frames);
            return;
        }
    }
    // With no cached entry, a new item from the browser draws the cell with the same selected and
    // cut flags; it is not put into the cache here.
    std::shared_ptr<CPaletteItem> placeholder = m_browser.NewItem();
    placeholder->Draw(painter, cell.topLeft(), path, selected, cut, m_frames);
}

void CThumbsPainter::DrawDetailsHeader(QPainter& painter, int clientWidth) {
    const int zoom = g_nThumbnailSize;
    const BrowserColours colours = BrowserHost().Colours();
    const QRect band(0, 0, clientWidth, kListTopMargin);
    painter.save();
    painter.fillRect(band, colours.detailsTab);
    painter.setPen(colours.detailsSeparator);
    painter.drawRect(band.adjusted(0, 0, -1, -1));
    // bounds holds the right edge of each of the five header columns: four separators from
    // ListColumn at the thumbnail size, then a last edge. For example, a fourth edge at 400 and a
    // row width of 500 give a last edge of 620.
    int bounds[5];
    for (int i = 0; i < 4; ++i) {
        bounds[i] = CPaletteItem::ListColumn(i, zoom);
        painter.drawLine(bounds[i], band.top(), bounds[i], band.bottom());
    }
    bounds[4] = std::max(bounds[3] + 220, m_browser.GetListRowWidth());
    QFont font(GetDefaultGuiFontName());
    font.setPointSize(8);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int left = 0;
    for (int i = 0; i < 5; ++i) {
        const QRect column(left, band.top(), bounds[i] - left, band.height());
        // The five titles are consecutive string ids from IDS_HEADER_PICTURE. Each title is
        // centred between the previous edge (0 for the first) and its own edge.
        painter.drawText(column, Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromUtf8(Res::LoadStr(IDS_HEADER_PICTURE + i)));
        left = bounds[i];
    }
    painter.restore();
}

void CThumbsPainter::DrawBand(QPainter& painter) const {
    const QRect band = m_browser.BandRect();
    // A null rectangle means no band is being dragged, so nothing is drawn.
    if (band.isNull())
        return;
    painter.save();
    painter.setPen(QPen(QColor(255, 0, 0), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(band);
    painter.restore();
}
