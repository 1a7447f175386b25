// The picture views as widgets: the result drawn from the engine's buffer,
// zooming, scrolling, the crop frame, tiled navigation and the context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cstring>
#include <memory>
#include <vector>

#include "CommandIds.h"
#include "DibImage.h"
#include "EngineServices.h"
#include "PanoramaLib.h"
#include "PictureView.h"
#include "RecordingCallbacks.h"
#include "ResultViewRouting.h"
#include "Screenshot.h"
#include "TestData.h"

using OrvexBase::Rect;
using OrvexBase::RefPtr;
using PanoramaLib::IPanoElement;

namespace {

// Elements take their images from the engine-wide factory, which an engine
// factory call sets.
void EnsureImageFactory() {
    // Static, so the manager outlives every element made through it. The flag's initializer runs
    // only once per process: it creates one engine just to install the factory and releases it at
    // once.
    static CDibManager manager;
    static const bool set = [] {
        CreateHVPanorama(&manager)->Release();
        return true;
    }();
    (void)set;
}

// For a positive size, creates an image of the given bit depth and fills every byte, row padding
// included, with value. A zero size returns an element that holds no image, for the empty-picture
// cases.
RefPtr<IPanoElement> MakeElement(int width, int height, int bpp = 24, std::uint8_t value = 100) {
    EnsureImageFactory();
    RefPtr<IPanoElement> e(CreatePanoElement(0));
    if (width > 0 && height > 0) {
        EXPECT_TRUE(e->Create(bpp, width, height));
        // stride × height covers each row's padding as well, so a Grab never reads uninitialised
        // bytes.
        std::memset(e->GetBits(), value, std::size_t(e->GetStride()) * height);
    }
    return e;
}

// One render request, with its fields in the order RequestTiledRender receives them.
struct Render {
    int surface, elevation, azimuth, tilt;
};

// Stands in for the document behind the view: it reports the task, the crop aspect and whether the
// result is tiled, and records each tiled render request.
class FakeDocument : public IPictureViewDocument {
public:
    bool HasTiledResult() override { return tiled; }
    void GetTiledRenderParams(int* s, int* e, int* a, int* t) override {
        *s = surface;
        *e = elevation;
        *a = azimuth;
        *t = tilt;
    }
    // Stores the request as the current parameters, so a later GetTiledRenderParams returns the
    // last request. The two unnamed arguments are ignored, and the request always succeeds.
    bool RequestTiledRender(int s, int e, int a, int t, bool, int) override {
        surface = s;
        elevation = e;
        azimuth = a;
        tilt = t;
        renders.push_back({s, e, a, t});
        return true;
    }
    int GetCurrentTask() override { return task; }
    CropAspect GetCropAspect() override { return aspect; }

    bool tiled = false;
    int task = 3;
    CropAspect aspect;
    int surface = 1, elevation = 0, azimuth = 0, tilt = 0;
    std::vector<Render> renders;
};

void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::KeyboardModifiers mods = {}) {
    // A move carries no button of its own but holds the left button down, so it reads as a drag; a
    // release holds no buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// Sends one press, a single move straight to the target and a release, so the view sees one jump
// rather than a path.
void DragOn(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    Mouse(w, QEvent::MouseButtonPress, from, mods);
    Mouse(w, QEvent::MouseMove, to, mods);
    Mouse(w, QEvent::MouseButtonRelease, to, mods);
}

// A shown view whose client area is exactly width x height.
std::unique_ptr<CPictureView> ShownView(IPictureViewDocument* doc, int width, int height) {
    auto view = std::make_unique<CPictureView>(doc);
    // Without a frame, the viewport is the full width × height. Processing events lets the show
    // and resize settle before the tests read any sizes.
    view->setFrameShape(QFrame::NoFrame);
    view->resize(width, height);
    view->show();
    QApplication::processEvents();
    return view;
}

// RGB32 pixels carry full alpha, so they compare equal to qRgb values.
QImage Grab(CPictureView& view) {
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

const int kZoomCommands[] = {CmdId::ZoomIn,        CmdId::ZoomOut,       CmdId::ZoomActual,
                             CmdId::ZoomFitWindow, CmdId::ZoomFitHeight, CmdId::ZoomFitWidth};

}  // namespace

// Element rows are stored bottom-up: bits[0] is the bottom row. Wrap keeps that order in place,
// and only DrawFlipped turns it the right way up.
TEST(DibImage, WrapsTheBufferAndDrawsItUpright) {
    RefPtr<IPanoElement> e = MakeElement(7, 5, 24, 0);
    std::uint8_t* bits = e->GetBits();
    const int stride = e->GetStride();
    bits[0] = 10, bits[1] = 20, bits[2] = 30;  // bottom row, first pixel (B, G, R)
    bits[4 * stride + 0] = 200;                // top row, first pixel: blue
    const QImage image = DibImage::Wrap(e.Get());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.constBits(), bits);  // no copy of the pixels
    EXPECT_EQ(image.bytesPerLine(), stride);
    // Bytes B, G, R read as red 30, green 20, blue 10.
    EXPECT_EQ(image.pixel(0, 0), qRgb(30, 20, 10));

    QImage target(7, 5, QImage::Format_RGB32);
    QPainter painter(&target);
    DibImage::DrawFlipped(painter, QRect(0, 0, 7, 5), image, QRect(0, 0, 7, 5));
    painter.end();
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 200));  // the top row at the top
    EXPECT_EQ(target.pixel(0, 4), qRgb(30, 20, 10));

    RefPtr<IPanoElement> grey = MakeElement(3, 2, 8, 77);
    const QImage g = DibImage::Wrap(grey.Get());
    EXPECT_EQ(g.constBits(), grey->GetBits());
    EXPECT_EQ(g.format(), QImage::Format_Grayscale8);
    // An element without an image and a null pointer both give a null image.
    EXPECT_TRUE(DibImage::Wrap(MakeElement(0, 0).Get()).isNull());
    EXPECT_TRUE(DibImage::Wrap(static_cast<IPanoElement*>(nullptr)).isNull());
}

TEST(PictureView, ZoomCommandsNeedAPicture) {
    auto view = ShownView(nullptr, 300, 200);
    for (int id : kZoomCommands) {
        bool enabled = true;
        // Without a picture, each zoom command is handled (true) but disabled, and routing it
        // still reports true.
        EXPECT_TRUE(view->OnUpdateCommand(id, &enabled));
        EXPECT_FALSE(enabled) << id;
        EXPECT_TRUE(ResultView::RouteCommand(view.get(), id));  // harmless
    }
    bool untouched = true;
    // With a null view nothing is routed, and the enabled flag keeps its old value.
    EXPECT_FALSE(ResultView::RouteUpdateCommand(nullptr, CmdId::ZoomIn, &untouched));
    EXPECT_TRUE(untouched);
    EXPECT_FALSE(ResultView::RouteCommand(nullptr, CmdId::ZoomIn));
    EXPECT_FALSE(ResultView::RouteCommand(view.get(), 1234));
    EXPECT_EQ(ResultView::ZoomText(view.get()), "");

    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    for (int id : kZoomCommands) {
        bool enabled = false;
        EXPECT_TRUE(ResultView::RouteUpdateCommand(view.get(), id, &enabled));
        EXPECT_TRUE(enabled) << id;
    }
    // A hidden view disables zooming even while it holds a picture.
    view->hide();
    bool enabled = true;
    view->OnUpdateCommand(CmdId::ZoomIn, &enabled);
    EXPECT_FALSE(enabled);
}

TEST(PictureView, FitsThenStepsThroughTheLevels) {
    auto view = ShownView(nullptr, 200, 200);
    int changed = 0;
    QObject::connect(view.get(), &CPictViewer::ZoomDisplayChanged, [&] { ++changed; });
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    // 400 × 300 in a 200 × 200 client: min(200/400, 200/300) = 0.5, which gives 50 %.
    EXPECT_DOUBLE_EQ(view->GetZoom(), 50.0);
    EXPECT_TRUE(view->IsFitMode());
    EXPECT_FALSE(view->IsScrollable());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(ResultView::ZoomText(view.get()), "50 %");
    EXPECT_GE(changed, 1);

    // The last step repeats 400 because that is the top level, whose index is 17.
    const double up[] = {67, 100, 150, 200, 300, 400, 400};
    for (double z : up) {
        ResultView::RouteCommand(view.get(), CmdId::ZoomIn);
        EXPECT_DOUBLE_EQ(view->GetZoom(), z);
    }
    EXPECT_EQ(view->GetZoomIndex(), 17);
    EXPECT_TRUE(view->IsScrollable());
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    // Twenty steps out reach the bottom level, 1 %, and stay there. The index 99 that follows is
    // clamped to the top level.
    for (int i = 0; i < 20; ++i)
        view->OnZoomOut();
    EXPECT_DOUBLE_EQ(view->GetZoom(), 1.0);
    view->SetZoomIndex(99);
    EXPECT_DOUBLE_EQ(view->GetZoom(), 400.0);

    // Fitting the height or the width leaves fit mode and makes that side of the scroll range
    // equal to the client's.
    view->OnFitHeight();
    EXPECT_FALSE(view->IsFitMode());
    EXPECT_EQ(view->GetTotalSize().cy, view->ClientSize().height());
    view->OnFitWidth();
    EXPECT_EQ(view->GetTotalSize().cx, view->ClientSize().width());
    view->OnFitWindow();
    EXPECT_TRUE(view->IsFitMode());
    // Fit mode refits on resize: 100/400 gives 25 %.
    view->resize(100, 100);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(view->GetZoom(), 25.0);  // fit mode follows the window
}

TEST(PictureView, SmallPictureIsCentredWithoutBars) {
    auto view = ShownView(nullptr, 300, 200);
    RefPtr<IPanoElement> e = MakeElement(50, 40);
    view->SetImage(e.Get(), true);
    view->OnActualSize();
    EXPECT_DOUBLE_EQ(view->GetZoom(), 100.0);
    // A picture smaller than the client gets a negative scroll position. The offsets 124 and 79
    // match (300 − 50 − 1) / 2 and (200 − 40 − 1) / 2.
    EXPECT_EQ(view->GetScrollPosition(), QPoint(-124, -79));
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());
    // With rows counting up, image point (0, 40) is the picture's top-left corner, so it maps to
    // the offsets above.
    QPoint topLeft(0, 40);
    view->ImageToClient(&topLeft);
    EXPECT_EQ(topLeft, QPoint(124, 79));
    const QImage shot = Grab(*view);
    EXPECT_EQ(shot.pixel(10, 10), qRgb(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(shot.pixel(150, 100), qRgb(100, 100, 100));
}

TEST(PictureView, ThumbReachesPositionsBeyond32767) {
    auto view = ShownView(nullptr, 400, 300);
    RefPtr<IPanoElement> e = MakeElement(10000, 40);
    view->SetImage(e.Get(), false);
    // Index 17 is 400 %: 10000 × 4 gives a range of 40000, past what a 16-bit scroll position
    // holds.
    view->SetZoomIndex(17);
    ASSERT_EQ(view->GetTotalSize().cx, 40000);
    QScrollBar* bar = view->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 32767);
    bar->setSliderPosition(35000);  // a thumb drag
    EXPECT_EQ(view->GetScrollPosition().x(), 35000);
    QPoint p(0, 0);
    view->ClientToImage(&p);
    // At 400 %, client x 0 scrolled to 35000 is image x 35000 / 4 = 8750.
    EXPECT_EQ(p.x(), 8750);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // The furthest scroll leaves one client width of the picture in view.
    EXPECT_EQ(view->GetScrollPosition().x(), 40000 - view->ClientSize().width());
}

TEST(PictureView, TheZoomTextIsTheRoundedPercentOfTheFullSize) {
    auto view = ShownView(nullptr, 300, 200);
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    const struct {
        double zoom, fullSizeScale;
        const char* text;
    } cases[] = {{5.94, 1, "6 %"}, {10.995, 1, "11 %"}, {50, 1, "50 %"}, {50, 4, "13 %"}, {33, 2, "17 %"}};
    for (const auto& c : cases) {
        view->SetFullSizeScale(c.fullSizeScale);
        view->SetZoom(c.zoom, 300, 200, true);
        QString text;
        view->GetZoomText(text);
        EXPECT_EQ(text, c.text) << c.zoom << " / " << c.fullSizeScale;
    }
}

// Actual(1:1) shows the result at its full size's scale, one full-size
// pixel per screen pixel, as the zoom text reads it, also when the picture
// shown is a preview of another size; a camera-size panorama's preview is
// reduced by more than the top zoom level enlarges, and 1:1 goes past it.
TEST(PictureView, ActualSizeReadsOneToOneOfTheFullSize) {
    auto view = ShownView(nullptr, 300, 200);
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    const struct {
        double fullSizeScale, zoom;
        const char* text;
    } cases[] = {{1, 100, "100 %"}, {0.9, 90, "100 %"}, {2.5, 250, "100 %"},
                 {5, 500, "100 %"}, {8, 800, "100 %"},  {0.001, 1, "1000 %"} /* the least zoom */};
    for (const auto& c : cases) {
        ResultView::ShowResult(view.get(), e.Get(), true, c.fullSizeScale);
        view->OnActualSize();
        EXPECT_DOUBLE_EQ(view->GetZoom(), c.zoom) << c.fullSizeScale;
        EXPECT_EQ(ResultView::ZoomText(view.get()), c.text) << c.fullSizeScale;
        // The scroll range is the full size's.
        EXPECT_EQ(view->GetTotalSize().cx, int(400 * c.zoom / 100)) << c.fullSizeScale;
    }

    // Over a preview an eighth of the full size, each preview pixel covers
    // 8 x 8 screen pixels; the zoom steps go on from the top level.
    RefPtr<IPanoElement> stripes = MakeElement(40, 30);
    std::uint8_t* bits = stripes->GetBits();
    const int stride = stripes->GetStride();
    // Columns alternate between grey 20 and grey 230 one pixel apart. The 3 × x offset steps over
    // the B, G, R bytes of each 24-bit pixel.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            std::fill_n(bits + y * stride + 3 * x, 3, std::uint8_t(x % 2 ? 230 : 20));
    // A scale of 8 puts the zoom at 800 %, so the edges between columns should be exactly 8 screen
    // pixels apart.
    ResultView::ShowResult(view.get(), stripes.Get(), true, 8.0);
    view->OnActualSize();
    QApplication::processEvents();
    EXPECT_EQ(ResultView::ZoomText(view.get()), "100 %");
    const QImage shot = Grab(*view);
    SaveScreenshot(view.get(), "picture-view-actual-over-preview");
    std::vector<int> edges;
    for (int x = 1; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, 100)) != qGray(shot.pixel(x - 1, 100)))
            edges.push_back(x);
    ASSERT_GE(edges.size(), 3u);
    for (std::size_t i = 1; i < edges.size(); ++i)
        EXPECT_EQ(edges[i] - edges[i - 1], 8) << edges[i];
    // 800 is past the top level of 400, and one step out lands on 300, the level below it.
    view->OnZoomOut();
    EXPECT_DOUBLE_EQ(view->GetZoom(), 300.0);
}

TEST(PictureView, DegenerateSizesAreHarmless) {
    auto view = ShownView(nullptr, 300, 200);
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    // A zero-size client clamps the zoom to the least level, and grabbing must still work.
    view->resize(0, 0);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(view->GetZoom(), 1.0);
    Grab(*view);

    view->resize(300, 200);
    RefPtr<IPanoElement> empty = MakeElement(0, 0);
    ResultView::ShowResult(view.get(), empty.Get(), true);
    bool enabled = true;
    // An element without an image disables zooming, and GetZoomText leaves the caller's string as
    // it found it.
    view->OnUpdateCommand(CmdId::ZoomIn, &enabled);
    EXPECT_FALSE(enabled);
    view->OnZoomIn();
    Grab(*view);
    QString text = "kept";
    view->GetZoomText(text);
    EXPECT_EQ(text, "kept");

    // Crop calls without a picture keep the rectangle and show nothing.
    ResultView::ShowResult(view.get(), nullptr, true);
    const Rect r{1, 2, 30, 40};
    // Without a picture, BeginCrop stores the rectangle but shows no frame, and EndCrop hands the
    // same rectangle back. The mouse events after that must start nothing.
    view->BeginCrop(&r, true);
    EXPECT_FALSE(view->IsCropShown());
    Rect out;
    view->EndCrop(&out, true);
    EXPECT_EQ(out, r);
    Mouse(view->viewport(), QEvent::MouseButtonPress, {10, 10});
    Mouse(view->viewport(), QEvent::MouseMove, {20, 10});
    Mouse(view->viewport(), QEvent::MouseButtonRelease, {20, 10});
}

TEST(PictureView, SetCropRectFollowsTheProduct) {
    FakeDocument doc;
    auto view = ShownView(&doc, 300, 200);
    const Rect square{100, 50, 400, 350};
    const struct {
        CropAspect aspect;
        Rect crop;
        bool edges;
    } cases[] = {
        {{3, 2, 2}, {100, 100, 400, 300}, false},
        {{3, 2, 1}, {100, 50, 400, 350}, true},
        {{0, 0, 2}, {100, 50, 400, 350}, true},  // a product of size 0
    };
    for (const auto& c : cases) {
        doc.aspect = c.aspect;
        view->SetCropRect(&square);
        Rect out;
        view->GetCropRect(&out);
        EXPECT_EQ(out, c.crop);
        // Only the case whose ratio is applied expects this flag clear.
        EXPECT_EQ((view->CropFrame().allowed & 0x10) != 0, c.edges);
        EXPECT_EQ(view->CropFrame().rect, c.crop);
        // Setting the rectangle alone does not show the frame; BeginCrop does.
        EXPECT_FALSE(view->IsCropShown());
    }
    doc.aspect = {3, 2, 0};
    const Rect other{0, 0, 10, 10};
    view->SetCropRect(&other);
    Rect out;
    view->GetCropRect(&out);
    // The rectangle kept is the one stored by the last case.
    EXPECT_EQ(out, (Rect{100, 50, 400, 350}));  // no crop changes nothing
}

// A 400 x 300 picture of grey 100 at 1:1 (not fitted: a fitted picture leaves
// room for the frame's handles) under a free crop frame over its middle.
struct CroppedPicture {
    // With a 400 × 300 client at 1:1, client and image pixels match one for one, apart from the
    // flipped rows. doc is declared before view, so it is built first and destroyed after the view
    // that points to it.
    CroppedPicture() : view(ShownView(&doc, 400, 300)), picture(MakeElement(400, 300, 24, 100)) {
        doc.aspect = {0, 0, 1};
        ResultView::ShowResult(view.get(), picture.Get(), true);
        view->OnActualSize();
        view->BeginCrop(&crop, true);
    }
    FakeDocument doc;
    std::unique_ptr<CPictureView> view;
    RefPtr<IPanoElement> picture;
    const Rect crop{100, 100, 300, 200};  // image pixels, y up: client rows 100 to 200
};

TEST(PictureView, CropShadingAndOutline) {
    CroppedPicture cropped;
    CPictureView* view = cropped.view.get();
    const Rect& crop = cropped.crop;
    ASSERT_DOUBLE_EQ(view->GetZoom(), 100.0);
    ASSERT_TRUE(view->IsCropShown());
    const QImage shot = Grab(*view);
    // The shading moves each channel 100/255 of the way to white: 100 + 155 × 100 / 255 = 160,
    // within 2.
    const int lightened = 100 + (255 - 100) * 100 / 255;
    EXPECT_NEAR(qRed(shot.pixel(20, 20)), lightened, 2);
    EXPECT_NEAR(qRed(shot.pixel(350, 150)), lightened, 2);
    EXPECT_EQ(shot.pixel(200, 150), qRgb(100, 100, 100));
    // Client row 200 is image row 100, the crop's lower edge, because rows count up. Client column
    // 100 is its left edge.
    EXPECT_EQ(shot.pixel(150, 200), qRgb(255, 187, 0));  // the outline's lower side
    EXPECT_EQ(shot.pixel(100, 170), qRgb(255, 187, 0));

    Rect out;
    view->EndCrop(&out, true);
    EXPECT_EQ(out, crop);
    EXPECT_FALSE(view->IsCropShown());
    // Once the frame is hidden, EndCrop returns the rectangle it stored.
    view->EndCrop(&out, true);  // hidden: the stored rectangle again
    EXPECT_EQ(out, crop);
    EXPECT_EQ(Grab(*view).pixel(20, 20), qRgb(100, 100, 100));
}

TEST(PictureView, CropFrameMovesInsideAndResizesToThePicture) {
    FakeDocument doc;
    doc.aspect = {0, 0, 1};
    auto view = ShownView(&doc, 400, 300);
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    view->OnActualSize();  // 1:1, as above
    const Rect crop{100, 100, 300, 200};
    view->SetCropRect(&crop);
    view->BeginCrop(&crop, true);
    QWidget* vp = view->viewport();

    // Moving the frame 400 to the right would put it at 500–700, so it is pushed back to 200–400
    // and keeps its width of 200.
    DragOn(vp, {200, 150}, {600, 150});  // moved right past the edge: pushed back, size kept
    Rect out;
    view->GetCropRect(&out);
    EXPECT_EQ(out, (Rect{200, 100, 400, 200}));
    // After the first move, x 200 is on the frame's left edge, so this drag resizes the frame
    // instead of moving it.
    DragOn(vp, {200, 150}, {-100, 150});  // the left edge past the picture's edge: clipped
    view->GetCropRect(&out);
    EXPECT_EQ(out, (Rect{0, 100, 400, 200}));
    DragOn(vp, {200, 199}, {200, 500});  // the lower edge (local top) down: clipped at row 0
    view->GetCropRect(&out);
    EXPECT_EQ(out, (Rect{0, 0, 400, 200}));
    // Releasing the button ends tracking.
    EXPECT_FALSE(view->IsTracking());

    // A product's ratio survives a corner drag, with image rows pointing up.
    doc.aspect = {3, 2, 2};
    view->EndCrop(&out, false);
    const Rect whole{0, 0, 400, 300};
    view->SetCropRect(&whole);
    view->SetKeepAspect(true);
    view->GetCropRect(&out);
    // 3:2 over 400 × 300 gives a height of 400 × 2 / 3 = 266, centred at (300 − 266) / 2 = 17, so
    // rows 17 to 283.
    ASSERT_EQ(out, (Rect{0, 17, 400, 283}));
    view->BeginCrop(&out, true);
    // Image top 283 is client row 300 − 283 = 17. Dragging to client x 300 sets the exclusive
    // right edge to 301, and the opposite corner stays where it was.
    DragOn(vp, {399, 17}, {300, 17});  // the upper-right corner to the left
    view->GetCropRect(&out);
    EXPECT_EQ(out, (Rect{0, 17, 301, 217}));  // height = 301 * 2 / 3
}

TEST(PictureView, TiledNavigationAndPanning) {
    FakeDocument doc;
    // Navigation needs a tiled result and task 2.
    doc.tiled = true;
    doc.task = 2;
    auto view = ShownView(&doc, 800, 400);
    RefPtr<IPanoElement> e = MakeElement(800, 400);
    ResultView::ShowResult(view.get(), e.Get(), true);
    ASSERT_DOUBLE_EQ(view->GetZoom(), 100.0);
    QWidget* vp = view->viewport();

    Mouse(vp, QEvent::MouseButtonPress, {650, 200});
    EXPECT_TRUE(view->IsNavigating());
    // A drag of one image width to the left asks for azimuth 45, with the surface and elevation
    // unchanged.
    Mouse(vp, QEvent::MouseMove, {-150, 200});  // the whole image width
    ASSERT_EQ(doc.renders.size(), 1u);
    EXPECT_EQ(doc.renders[0].azimuth, 45);
    EXPECT_EQ(doc.renders[0].elevation, 0);
    EXPECT_EQ(doc.renders[0].surface, 1);
    // FakeDocument now holds 45, so a move that works out to the same parameters sends no new
    // request.
    Mouse(vp, QEvent::MouseMove, {-900, 200});  // still 45: nothing new to render
    Mouse(vp, QEvent::MouseButtonRelease, {-900, 200});
    EXPECT_EQ(doc.renders.size(), 1u);
    EXPECT_FALSE(view->IsNavigating());

    Mouse(vp, QEvent::MouseButtonPress, {20, 200});  // the border: tilt
    EXPECT_TRUE(view->IsTilting());
    Mouse(vp, QEvent::MouseButtonRelease, {20, 200});

    // With Shift the same press pans a picture larger than the window.
    view->SetZoomIndex(17);
    const QPoint before = view->GetScrollPosition();
    Mouse(vp, QEvent::MouseButtonPress, {400, 200}, Qt::ShiftModifier);
    EXPECT_TRUE(view->IsPanning());
    EXPECT_FALSE(view->IsNavigating());
    Mouse(vp, QEvent::MouseMove, {300, 150}, Qt::ShiftModifier);
    // The pointer moved by (−100, −50), and the scroll position moves by (+100, +50).
    EXPECT_EQ(view->GetScrollPosition(), before + QPoint(100, 50));
    Mouse(vp, QEvent::MouseButtonRelease, {300, 150}, Qt::ShiftModifier);
    EXPECT_EQ(doc.renders.size(), 1u);

    // Outside task 2, a plain press pans and does not navigate.
    doc.task = 3;  // no navigation outside the stitch task
    Mouse(vp, QEvent::MouseButtonPress, {400, 200});
    EXPECT_TRUE(view->IsPanning());
    Mouse(vp, QEvent::MouseButtonRelease, {400, 200});
}

TEST(PictureView, ContextMenuOffersTheZoomCommands) {
    auto view = ShownView(nullptr, 300, 200);
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
    EXPECT_EQ(menu->title(), "Picture View");
    const char* texts[] = {"Zoom &In",    "Zoom &Out",  "&Fit Window",
                           "Fit &Height", "Fit &Width", "&Actual(1:1)"};
    const char* ids[] = {"32814", "32815", "32817", "32842", "32843", "32816"};
    ASSERT_EQ(menu->actions().size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(menu->actions()[i]->text(), texts[i]);
        EXPECT_EQ(menu->actions()[i]->objectName(), ids[i]);
        EXPECT_FALSE(menu->actions()[i]->isEnabled());
    }
    RefPtr<IPanoElement> e = MakeElement(400, 300);
    ResultView::ShowResult(view.get(), e.Get(), true);
    // The menu is built anew because it takes its actions' states when it is created.
    menu.reset(view->CreateContextMenu(nullptr));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    const double before = view->GetZoom();
    menu->findChild<QAction*>("32814")->trigger();
    EXPECT_GT(view->GetZoom(), before);
}

// A real stitch shown straight from the engine's buffer, with screenshots.
TEST(PictureView, ShowsARealStitchWithoutCopyingIt) {
    OVH_REQUIRE_PHOTOS();
    EnsureImageFactory();
    // This manager becomes the engines' image factory until the end of the test.
    CDibManager manager;
    PanoramaLib::IHVPanorama* engine = CreateHVPanorama(&manager);
    CFreeThreading threads;
    TestDoubles::RecordingUserInterface ui;
    TestDoubles::RecordingWaitCursor cursor;
    engine->Init(&threads, &cursor, &ui);
    std::vector<IPanoElement*> photos;
    for (const char* name : {"boat-row/boat2.jpg", "boat-row/boat3.jpg", "boat-row/boat4.jpg"}) {
        IPanoElement* photo = CreatePanoElement(0);
        const std::string path = TestData::Photo(name).string();
        ASSERT_TRUE(photo->Load(std::wstring(path.begin(), path.end()))) << name;
        photos.push_back(photo);
    }
    ASSERT_TRUE(engine->Build(photos, nullptr, 0, 0, 0));
    IPanoElement* result = engine->GetResult(true);
    ASSERT_TRUE(result && result->IsValid());

    FakeDocument doc;
    auto view = ShownView(&doc, 800, 500);
    ResultView::ShowResult(view.get(), result, true);
    // The view shows the engine's own element, and Wrap points at the engine's own pixels.
    EXPECT_EQ(view->GetImage(), result);
    EXPECT_EQ(DibImage::Wrap(view->GetImage()).constBits(), result->GetBits());
    SaveScreenshot(view.get(), "picture-view-fitted");

    view->SetZoomIndex(17);
    EXPECT_EQ(ResultView::ZoomText(view.get()), "400 %");
    SaveScreenshot(view.get(), "picture-view-400");

    view->OnFitWindow();
    const int w = result->GetWidth(), h = result->GetHeight();
    // A free crop from 10 % to 70 % of the width and from 20 % to 90 % of the height.
    const Rect manual{w / 10, h / 5, w * 7 / 10, h * 9 / 10};
    doc.aspect = {0, 0, 1};
    view->SetCropRect(&manual);
    view->BeginCrop(&manual, true);
    SaveScreenshot(view.get(), "picture-view-manual-crop");
    Rect out;
    view->EndCrop(&out, true);

    doc.aspect = {6, 4, 2};
    view->SetKeepAspect(true);
    const Rect whole{0, 0, w, h};
    view->SetCropRect(&whole);
    view->GetCropRect(&out);
    view->BeginCrop(&out, true);
    // 6:4 keeps a width-to-height ratio of 1.5.
    EXPECT_NEAR(double(out.Width()) / out.Height(), 1.5, 0.01);
    SaveScreenshot(view.get(), "picture-view-product-crop");

    // The view still points at the result the engine owns, so the view goes first, then the
    // photos, then the engine.
    view.reset();
    ReleaseElementVector(photos);
    engine->Release();
    // The engines' image factory is this test's manager: take it back before it goes.
    CreateHVPanorama(nullptr);
}

TEST(PictureView, AHeldCopyPaintsOnAfterTheOwnerFreesThePictureAndKeepsTheCropFrame) {
    CroppedPicture cropped;
    CPictureView* view = cropped.view.get();
    // After this call the view shows its own copy, not the caller's element, so destroying the
    // original below does not affect the painting.
    view->HoldCopyOfImage();
    EXPECT_NE(view->GetImage(), cropped.picture.Get());
    cropped.picture->Destroy();  // the render thread frees the preview
    ASSERT_TRUE(view->IsCropShown());
    const QImage shot = Grab(*view);
    EXPECT_EQ(shot.pixel(200, 150), qRgb(100, 100, 100)) << "the copy's pixels";
    EXPECT_EQ(shot.pixel(150, 200), qRgb(255, 187, 0)) << "the frame on it";
    // Showing a null picture drops the held copy.
    ResultView::ShowResult(view, nullptr, true);
    EXPECT_EQ(view->GetImage(), nullptr);
}
