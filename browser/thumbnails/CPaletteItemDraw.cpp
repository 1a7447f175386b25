// Layout and drawing of browser items: grid cells with a rounded frame, the
// thumbnail and the name; list rows with columns; and pictures drawn into
// any rectangle for other windows.

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "BrowserHost.h"
#include "BrowserSettings.h"
#include "CExifTagFormat.h"
#include "CFile.h"
#include "CPaletteItem.h"
#include "CommandIds.h"
#include "GuiFont.h"
#include "StringTable.h"

namespace {

// Height of the name line under a grid cell's picture, and of the name in a list row.
constexpr int kCaptionHeight = 20;
// Left edges of the list columns at zoom 66; ListColumn moves them for other zooms.
constexpr int kListColumns[6] = {160, 330, 476, 572, 700, 828};  // at zoom 66

QFont CaptionFont() {
    QFont font(GetDefaultGuiFontName());
    font.setPointSize(8);
    return font;
}

// The whole string when there is no slash.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of the file name, without the dot. Example: "a.tar.gz" gives "gz".
std::string ExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A dimmed copy: grey of 0.3 x (r + g + b), half the opacity.
QImage Dimmed(const QImage& source) {
    // Conversion to ARGB32 makes every scan line an array of QRgb. Example: (200, 100, 50) with
    // alpha 255 becomes grey 105 with alpha 127.
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int grey = std::min(255, int(0.3 * (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]))));
            row[x] = qRgba(grey, grey, grey, qAlpha(row[x]) / 2);
        }
    }
    return out;
}

// The largest rectangle of shape w:h inside rect, centred; a non-positive side returns rect
// unchanged. Example: rect 200 x 100 with 400 x 400 gives 100 x 100 at an x offset of 50.
QRect Fitted(const QRect& rect, int w, int h) {
    if (w <= 0 || h <= 0)
        return rect;
    int64_t tw, th;
    if (int64_t(rect.height()) * w <= int64_t(rect.width()) * h) {
        th = rect.height();
        tw = int64_t(rect.height()) * w / h;
    } else {
        tw = rect.width();
        th = int64_t(rect.width()) * h / w;
    }
    return QRect(rect.x() + (rect.width() - int(tw)) / 2, rect.y() + (rect.height() - int(th)) / 2, int(tw),
                 int(th));
}

}  // namespace

// One global zoom, in percent, shared by all items.
int CPaletteItem::GetZoom() const {
    return g_nThumbnailSize;
}

bool CPaletteItem::IsDetailsView() const {
    return g_bThumbsListMode != 0;
}

// The box is scaled by zoom and rounded, plus 6 pixels of margin on each side, plus the name line
// unless it is turned off. Example: box 220 x 165 at zoom 50 gives 122 x 115, and 232 x 197 at
// zoom 100.
QSize CPaletteItem::GetSize(int rowWidth) const {
    const double f = GetZoom() / 100.0;
    const int w = int(m_boxWidth * f + 0.5) + 12;
    const int h = int(m_boxHeight * f + 0.5);
    if (IsDetailsView())
        return {rowWidth, h + 12};
    return {w, h + 12 + (m_noCaption ? 0 : kCaptionHeight)};
}

// Uses a fixed 220 x 165 box rather than any item's box; 32 is the 12 of margins plus the name
// line. Example: zoom 66 gives 157 x 141.
QSize CPaletteItem::GetCellSize(int zoom, bool details, int rowWidth) {
    const int h = int(zoom * 165 / 100.0 + 0.5) + (details ? 12 : 32);
    const int w = details ? rowWidth : int(zoom * 220 / 100.0 + 0.5) + 12;
    return {w, h};
}

// Only the first column scales with zoom; the others shift by the same amount. Example: zoom 132
// gives a first column of 320 and column 1 at 490. Indexes are clamped to 0..5.
int CPaletteItem::ListColumn(int index, int zoom) {
    const int p0 = 160 * zoom / 66;
    return kListColumns[std::clamp(index, 0, 5)] + p0 - 160;
}

// In the list, the picture area runs from x 0 to the first column over the full row. In the grid
// it is the cell inset by 6, above the name line.
QRect CPaletteItem::GetThumbRect() const {
    const QSize size = GetSize();
    QRect area(0, 0, size.width(), size.height());
    if (IsDetailsView()) {
        area.setRight(ListColumn(0, GetZoom()) - 1);
        return area;
    }
    area.adjust(6, 6, -6, -6);
    if (!m_noCaption)
        area.setBottom(area.bottom() - kCaptionHeight);
    return area;
}

// The thumbnail scaled by zoom and centred in the picture area.
QRect CPaletteItem::GetDrawRect() const {
    const QRect area = GetThumbRect();
    const double f = GetZoom() / 100.0;
    const int w = int(m_thumbWidth * f + 0.5);
    const int h = int(m_thumbHeight * f + 0.5);
    return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

QRegion CPaletteItem::GetRegion() const {
    return IsDetailsView() ? QRegion() : QRegion(GetThumbRect());
}

// The picture's rectangle is left out, so the fill does not paint under it. Without a picture, or
// with the name line off, the whole area is filled.
QRegion CPaletteItemImg::GetRegion() const {
    if (IsDetailsView())
        return QRegion();
    if (HasThumbnail() && !m_noCaption)
        return QRegion(GetThumbRect()).subtracted(QRegion(GetDrawRect()));
    return QRegion(GetThumbRect());
}

// The clip test uses the cell in the caller's coordinates, before the translation. The order
// matters: the frame is drawn after the picture but clipped away from the inner area, and the name
// is drawn last, on top.
void CPaletteItem::Draw(QPainter& painter, const QPoint& origin, const std::string& path, bool selected,
                        bool dimmed, CFrameCache& frames) {
    const QRect cell(origin, GetSize(frames.rowWidth));
    const BrowserColours colours = BrowserHost().Colours();
    if (painter.hasClipping() && !painter.clipBoundingRect().intersects(cell))
        return;
    painter.save();
    // Every draw method below works in cell coordinates starting at (0, 0).
    painter.translate(origin);
    const QRect local(QPoint(0, 0), cell.size());
    const QRegion region = GetRegion();
    for (const QRect& part : region)
        painter.fillRect(part, dimmed ? colours.inFrameCut : colours.inFrame);
    DrawThumbnail(painter, local, path, dimmed);
    DrawInfo(painter, local);
    DrawDetails(painter, local, path, selected);
    if (!IsDetailsView())
        DrawBackground(painter, local, selected, frames);
    DrawCaption(painter, local, path, selected);
    painter.restore();
}

// Both frame images are painted only when the cell size changes or one is missing, then copied for
// every cell. A 12-pixel stroke with round joins at inset 8 covers insets 2 to 14, which gives the
// rounded corners.
void CPaletteItem::DrawBackground(QPainter& painter, const QRect& cell, bool selected, CFrameCache& frames) {
    const QSize size = cell.size();
    QRect inner = cell.adjusted(6, 6, -6, -6);
    if (!m_noCaption)
        inner.setBottom(inner.bottom() - kCaptionHeight);
    if (frames.cell != size || frames.normal.isNull() || frames.selected.isNull()) {
        frames.cell = size;
        const BrowserColours colours = BrowserHost().Colours();
        for (int which = 0; which < 2; ++which) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(colours.background);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // The frame is kept out of the inner area, which shows the view's background through
            // it.
            p.setClipRegion(QRegion(image.rect()).subtracted(QRegion(inner)));
            const QColor colour = which ? colours.selectedBorder : colours.border;
            p.fillRect(QRect(13, 13, size.width() - 26, size.height() - 26), colour);
            QPen pen(colour, 12);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(8, 8, size.width() - 16, size.height() - 16));
            p.end();
            (which ? frames.selected : frames.normal) = image;
        }
    }
    painter.save();
    // IntersectClip keeps the caller's clip as well.
    painter.setClipRegion(QRegion(cell).subtracted(QRegion(inner)), Qt::IntersectClip);
    painter.drawImage(cell.topLeft(), selected ? frames.selected : frames.normal);
    painter.restore();
}

// Saves the name rectangle and the text width for ScrollCaption. A name that fits is centred and
// stops any scrolling. A longer one is cut with an ellipsis, or, when selected, drawn from the
// scroll offset inside a clip, with the rectangle widened so the text is not cut short.
void CPaletteItem::DrawCaption(QPainter& painter, const QRect& cell, const std::string& path, bool selected) {
    if (m_noCaption)
        return;
    const QString name = QString::fromStdString(FileNameOf(path));
    const QFont font = CaptionFont();
    const QFontMetrics metrics(font);
    QRect rect;
    if (IsDetailsView()) {
        const int p0 = ListColumn(0, GetZoom()), p1 = ListColumn(1, GetZoom());
        rect = QRect(p0, cell.top() + (cell.height() - kCaptionHeight) / 2, p1 - p0, kCaptionHeight);
    } else {
        rect = QRect(cell.left() + 10, cell.bottom() + 1 - kCaptionHeight, cell.width() - 20,
                     metrics.height() + 1);
    }
    m_captionRect = rect;
    m_captionTextWidth = metrics.horizontalAdvance(name);
    painter.save();
    painter.setFont(font);
    const BrowserColours colours = BrowserHost().Colours();
    painter.setPen(selected ? colours.selectedText : colours.text);
    const int vertical = IsDetailsView() ? Qt::AlignVCenter : Qt::AlignTop;
    if (rect.width() <= 0 || m_captionTextWidth < rect.width() - 3) {
        m_captionScrolling = 0;
        m_captionScroll = 0;
        painter.drawText(rect, Qt::AlignHCenter | vertical | Qt::TextSingleLine, name);
    } else {
        m_captionScrolling = 1;
        if (!selected) {
            painter.drawText(rect, Qt::AlignHCenter | vertical | Qt::TextSingleLine,
                             metrics.elidedText(name, Qt::ElideRight, rect.width()));
        } else {
            painter.setClipRect(rect, Qt::IntersectClip);
            painter.drawText(rect.translated(-m_captionScroll, 0).adjusted(0, 0, m_captionTextWidth + 100, 0),
                             Qt::AlignLeft | vertical | Qt::TextSingleLine, name);
        }
    }
    painter.restore();
}

// Moves 5 pixels per call; past the text's end the offset restarts at minus the rectangle width,
// so the name comes in from the right. Example: rectangle 120 and text 200 go 0, 5, … 200, 205,
// then -120.
QRect CPaletteItem::ScrollCaption() {
    if (!m_captionScrolling) {
        m_captionScroll = 0;
        return {};
    }
    m_captionScroll += 5;
    if (m_captionScroll > m_captionTextWidth)
        m_captionScroll = -m_captionRect.width();
    return m_captionRect;
}

// A 32 x 32 icon centred on rect. The half-pixel points put the one-pixel lines on whole pixels.
void CPaletteItemImg::DrawPlaceholder(QPainter& painter, const QRect& rect, const std::string& path) {
    const QPoint corner = rect.center() - QPoint(16, 16);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A page with a folded corner.
    QPainterPath page;
    page.moveTo(corner + QPointF(5.5, 1.5));
    page.lineTo(corner + QPointF(21.5, 1.5));
    page.lineTo(corner + QPointF(27.5, 7.5));
    page.lineTo(corner + QPointF(27.5, 30.5));
    page.lineTo(corner + QPointF(5.5, 30.5));
    page.closeSubpath();
    painter.setPen(QPen(QColor(110, 120, 140), 1));
    painter.setBrush(QColor(250, 250, 252));
    painter.drawPath(page);
    painter.fillRect(QRect(corner + QPoint(2, 10), QSize(24, 9)), QColor(70, 110, 190));
    // The extension in white on the band.
    QFont small(QStringLiteral("Small fonts"));
    small.setPixelSize(8);
    painter.setFont(small);
    painter.setPen(Qt::white);
    painter.drawText(QRect(corner + QPoint(2, 10), QSize(23, 8)), Qt::AlignCenter,
                     QString::fromStdString(ExtensionOf(path)).toUpper());
    painter.restore();
}

// Decompress keeps its bitmap, so only the first draw decodes. At zoom 19 or below, or for "wav",
// nothing is drawn in place of a missing picture. A dimmed picture is a new copy on every draw.
void CPaletteItemImg::DrawThumbnail(QPainter& painter, const QRect&, const std::string& path, bool dimmed) {
    std::shared_ptr<CDibBuffer> pixels;
    try {
        pixels = Decompress();
    } catch (const std::exception&) {
        // A damaged block draws as a placeholder.
    }
    if (!pixels) {
        QString ext = QString::fromStdString(ExtensionOf(path));
        if (GetZoom() > 19 && ext.compare(QStringLiteral("wav"), Qt::CaseInsensitive) != 0)
            DrawPlaceholder(painter, GetThumbRect(), path);
        return;
    }
    const QImage image = ImageOf(pixels);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(GetDrawRect(), dimmed ? Dimmed(image) : image);
    painter.restore();
}

// Draws only in the list view. A file that can no longer be found asks the main window to read the
// folder again and draws no texts. The size is shown in kilobytes rounded up (1025 bytes gives 2),
// and the dimensions only when the source width is known.
void CPaletteItemImg::DrawDetails(QPainter& painter, const QRect& cell, const std::string& path,
                                  bool selected) {
    if (!IsDetailsView())
        return;
    const int zoom = GetZoom();
    const int p[4] = {ListColumn(0, zoom), ListColumn(1, zoom), ListColumn(2, zoom), ListColumn(3, zoom)};
    painter.save();
    painter.setPen(BrowserHost().Colours().detailsSeparator);
    painter.drawLine(0, cell.bottom(), cell.width(), cell.bottom());
    for (int x : p)
        painter.drawLine(x, cell.top(), x, cell.bottom());
    CFileStatus status;
    if (!CFile::GetStatus(path, status)) {
        painter.restore();
        BrowserHost().PostMainWindowCommand(CmdId::ReadAgain);  // "Refresh": the file went behind our back
        return;
    }
    painter.setFont(CaptionFont());
    painter.setPen(selected ? QColor(255, 0, 0) : QColor(0, 0, 0));
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    if (m_sourceWidth > 0) {
        painter.drawText(QRect(p[1], cell.top(), p[2] - p[1], cell.height()), flags | Qt::AlignHCenter,
                         QString::asprintf(Res::LoadStr(139), m_sourceWidth, m_sourceHeight, m_bitsPerPixel));
    }
    painter.drawText(QRect(p[2], cell.top(), p[3] - p[2], cell.height()), flags | Qt::AlignHCenter,
                     QString::asprintf(Res::LoadStr(184), unsigned((status.m_size + 1023) / 1024)));
    painter.drawText(
        QRect(p[3] + 3, cell.top(), 220, cell.height()), flags | Qt::AlignLeft,
        QString::fromStdString(LocaleDateTimeText(QDateTime::fromSecsSinceEpoch(status.m_mtime))));
    painter.restore();
}

// The picture keeps its shape, fitted and centred in rect; without pixels the placeholder is drawn
// instead.
void CPaletteItemImg::DrawPicture(QPainter& painter, const QRect& rect, const std::string& path, bool) {
    std::shared_ptr<CDibBuffer> pixels;
    try {
        pixels = Decompress();
    } catch (const std::exception&) {
    }
    if (!pixels) {
        DrawPlaceholder(painter, rect, path);
        return;
    }
    const QImage image = ImageOf(pixels);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(Fitted(rect, image.width(), image.height()), image);
    painter.restore();
}

// A portrait picture is first turned a quarter. With fill, the source is the centred part of the
// rect's shape. Example: 400 x 300 into 200 x 200 takes (50, 0, 300, 300).
void CPaletteItemImg::DrawPictureLandscape(QPainter& painter, const QRect& rect, const std::string& path,
                                           bool fill) {
    std::shared_ptr<CDibBuffer> pixels;
    try {
        pixels = Decompress();
    } catch (const std::exception&) {
    }
    if (!pixels) {
        DrawPlaceholder(painter, rect, path);
        return;
    }
    QImage image = ImageOf(pixels);
    if (image.height() > image.width()) {
        // A quarter turn clockwise: the stored buffer's pixel (row x, column k)
        // goes to (row H - 1 - k, column x), rows counted from the bottom.
        image = image.transformed(QTransform().rotate(90));
    }
    QRect source = image.rect();
    QRect target = Fitted(rect, image.width(), image.height());
    if (fill) {
        target = rect;
        source = Fitted(image.rect(), rect.width(), rect.height());
    }
    painter.drawImage(target, image, source);
}
