/*
 * Builds the zoom bar. Two image buttons move the slider's value by step_, and the slider is
 * painted as a supersampled wedge with the skin's thumb. Each user change reaches the owner's
 * OnZoom through Notify, with the value and a scroll code: line up for minus, line down for plus,
 * and thumb track for slider actions. The bar registers with the tab-stop navigator when built and
 * removes itself when destroyed.
 */
#include "ZoomCtrl.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include "Bitmap32.h"
#include "ImgButton.h"
#include "SkinAccess.h"
#include "TabstopNavigator.h"

namespace {
// Scroll codes handed to the zoom handler.
constexpr int kLineUp = 0;
constexpr int kLineDown = 1;
constexpr int kThumbTrack = 5;
}  // namespace

// StrongFocus lets both Tab and clicks give the slider keyboard focus.
CMySliderCtrl::CMySliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(20);
}

void CMySliderCtrl::SetBackColor(QColor colour) {
    back_ = colour;
    update();
}

void CMySliderCtrl::SetThumbImage(const QImage& thumb) {
    thumb_ = thumb;
    update();
}

QImage CMySliderCtrl::BuildTrackImage(int w, int h, QRect channel, QColor background) {
    if (w <= 0 || h <= 0)
        return {};
    // Drawing 8 times larger and averaging each 8x8 block gives 64 samples per pixel, which is why
    // the sums below are divided by 64.
    constexpr int kScale = 8;
    QImage big(w * kScale, h * kScale, QImage::Format_RGB32);
    big.fill(background);
    QPainter p(&big);
    const QRect c(channel.left() * kScale, channel.top() * kScale, channel.width() * kScale,
                  channel.height() * kScale);
    // A wedge growing from left to right: thin at the small end.
    QPolygon wedge;
    // The points are bottom-left, top-right and bottom-right, so the wedge has no height at the
    // left and the full channel height at the right.
    wedge << QPoint(c.left(), c.bottom()) << QPoint(c.right(), c.top()) << QPoint(c.right(), c.bottom());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128));
    p.drawPolygon(wedge);
    // Pens kScale wide become about one pixel after averaging: a dark upper edge, and light right
    // and bottom edges.
    p.setPen(QPen(QColor(64, 64, 64), kScale));
    p.drawLine(wedge[0], wedge[1]);
    p.setPen(QPen(QColor(230, 230, 230), kScale));
    p.drawLine(wedge[1], wedge[2]);
    p.drawLine(wedge[2], wedge[0]);
    p.end();

    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0;
            for (int yy = 0; yy < kScale; ++yy) {
                const auto* src =
                    reinterpret_cast<const QRgb*>(big.constScanLine(y * kScale + yy)) + x * kScale;
                for (int xx = 0; xx < kScale; ++xx) {
                    r += qRed(src[xx]);
                    g += qGreen(src[xx]);
                    b += qBlue(src[xx]);
                }
            }
            // A pixel whose block is half grey 128 and half background 255 gets red (32*128 +
            // 32*255) / 64 = 191.
            dst[x] = qRgb(r / 64, g / 64, b / 64);
        }
    }
    return out;
}

QRect CMySliderCtrl::Channel() const {
    // Margins are 6 pixels on each side and 4 at top and bottom; max stops a tiny widget from
    // getting negative sizes.
    return QRect(6, 4, std::max(0, width() - 12), std::max(0, height() - 8));
}

QRect CMySliderCtrl::ThumbRect() const {
    // Centred where the slider's style places its handle: a press there then
    // grabs the thumb, and a press beside it pages.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const int x =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this).center().x();
    if (!thumb_.isNull())
        return QRect(QPoint(x - thumb_.width() / 2, (height() - thumb_.height()) / 2), thumb_.size());
    // Without a skin thumb, the knob is 8 pixels wide and inset one pixel from the top and bottom.
    return QRect(x - 4, 1, 8, std::max(0, height() - 2));
}

void CMySliderCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The track is rebuilt on every paint from the current size, channel and colour.
    const QImage track = BuildTrackImage(width(), height(), Channel(), back_);
    if (track.isNull())
        return;
    p.drawImage(0, 0, track);
    const QRect thumb = ThumbRect();
    p.setRenderHint(QPainter::Antialiasing);
    if (!thumb_.isNull()) {
        p.drawImage(thumb.topLeft(), thumb_);
    } else {
        QPainterPath knob;
        knob.addRoundedRect(QRectF(thumb), 3, 3);
        p.fillPath(knob, QColor(245, 245, 245));
        p.setPen(QColor(70, 70, 70));
        p.drawPath(knob);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

CZoomCtrl::CZoomCtrl(QWidget* parent) : QWidget(parent) {
    out_ = new CZoomButton(QStringLiteral("-"), this);
    in_ = new CZoomButton(QStringLiteral("+"), this);
    slider_ = new CMySliderCtrl(this);
    out_->SetImageFiles(Skin::String("ZOOMBAR", "Out", "ZoomOut.bmp"),
                        Skin::String("ZOOMBAR", "Out", "ZoomOut.bmp"),
                        Skin::String("ZOOMBAR", "Out", "ZoomOut.bmp"), Skin::String("ZOOMBAR", "OutPressed"));
    in_->SetImageFiles(Skin::String("ZOOMBAR", "In", "ZoomIn.bmp"),
                       Skin::String("ZOOMBAR", "In", "ZoomIn.bmp"),
                       Skin::String("ZOOMBAR", "In", "ZoomIn.bmp"), Skin::String("ZOOMBAR", "InPressed"));
    out_->setObjectName(QStringLiteral("1"));
    in_->setObjectName(QStringLiteral("2"));
    slider_->setObjectName(QStringLiteral("3"));
    slider_->SetThumbImage(Bitmap32::LoadSkinPicture(Skin::ImagePath("ZOOMBAR", "Thumb")));
    for (CZoomButton* b : {out_, in_})
        b->setFixedSize(22, 22);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    layout->addWidget(out_);
    layout->addWidget(slider_, 1);
    layout->addWidget(in_);
    // With 190 pixels in all, 8 for margins, 44 for the buttons and 8 for spacing, the slider gets
    // 130.
    setFixedWidth(kWidth);

    connect(out_, &QAbstractButton::clicked, this, [this] {
        // A step that would pass the minimum leaves the value unchanged, and nothing is reported:
        // at 5 with step 10 and minimum 0, minus does nothing.
        const int pos = StepDown(GetPos(), step_, GetMin());
        if (pos == GetPos())
            return;
        SetPos(pos);
        Notify(kLineUp);
    });
    connect(in_, &QAbstractButton::clicked, this, [this] {
        const int pos = StepUp(GetPos(), step_, GetMax());
        if (pos == GetPos())
            return;
        SetPos(pos);
        Notify(kLineDown);
    });
    // A drag announces the thumb's position before the slider takes it as its
    // value: take it first, so the handler zooms to where the thumb is, and an
    // owner that sets the position back from its view keeps the drag's.
    connect(slider_, &QSlider::sliderMoved, this, [this](int position) {
        SetPos(position);
        Notify(kThumbTrack);
    });
    // Every other slider action, such as single or page steps from keys or track clicks, is also
    // reported as thumb track. SliderMove is excluded because the sliderMoved handler already
    // reports drags.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            QMetaObject::invokeMethod(this, [this] { Notify(kThumbTrack); });
    });
    CTabstopNavigator::AddWindow(this, CTabstopNavigator::ZoomBar);
}

CZoomCtrl::~CZoomCtrl() {
    CTabstopNavigator::RemoveWindow(this);
}

void CZoomCtrl::Notify(int code) {
    if (OnZoom)
        OnZoom(GetPos(), code);
}

void CZoomCtrl::SetRange(int minimum, int maximum) {
    slider_->setRange(minimum, maximum);
}
void CZoomCtrl::SetPos(int position) {
    slider_->setValue(position);
}
// Single and page steps are both set to step, so keys, track clicks and buttons all move the same
// distance.
void CZoomCtrl::SetStep(int step) {
    step_ = step;
    slider_->setSingleStep(step);
    slider_->setPageStep(step);
}
void CZoomCtrl::SetSliderBackColor(QColor colour) {
    slider_->SetBackColor(colour);
}
int CZoomCtrl::GetPos() const {
    return slider_->value();
}
int CZoomCtrl::GetMin() const {
    return slider_->minimum();
}
int CZoomCtrl::GetMax() const {
    return slider_->maximum();
}

int CZoomCtrl::StepUp(int pos, int step, int maximum) {
    // The value does not clamp: pos 95, step 10 and maximum 100 stay at 95 instead of moving to
    // 100.
    return pos + step <= maximum ? pos + step : pos;
}
int CZoomCtrl::StepDown(int pos, int step, int minimum) {
    return pos - step >= minimum ? pos - step : pos;
}
