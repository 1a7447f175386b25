/*
 * Builds and drives the manual matching dialog: two photo panes with markers, a preview pane, zoom
 * buttons with scale labels, motion-model radios, and Reset, Apply and Abort. MatchPair creates
 * the dialog, gives it the photos through SetElements and the matcher through SetMatcher, then
 * runs it. On the first show, OnInitDialog lays out the panes, loads images and markers, and asks
 * for the first preview. Marker moves, model changes and Reset all go through RequestPreview,
 * which sends the matcher's transform to the worker. The worker's posted kPreviewReadyEvent comes
 * back through event() to ShowPreviewResult. Apply and Abort stop the worker before closing the
 * dialog.
 */
#include "DlgMatching.h"

#include "SkinAccess.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "ConverterInterface.h"
#include "Formgate.h"
#include "PictPreview.h"
#include "StringTable.h"
#include "TextCodec.h"

using OrvexBase::RefPtr;
using PanoramaLib::IPanoElement;

namespace {

// Control ids of the dialog.
enum : int {
    // The ids become object names through Named. The pane ids are consecutive, so IDC_PANE1 + i
    // names pane i.
    IDC_RESET = 1046,
    IDC_PANE1 = 1047,
    IDC_PANE2 = 1048,
    IDC_PANE3 = 1049,
    IDC_PHOTOS_IN = 1050,
    IDC_PHOTOS_OUT = 1051,
    IDC_SCALE_ONLY = 1052,
    IDC_ROTATE_SCALE = 1053,
    IDC_AFFINE = 1054,
    IDC_PREVIEW_IN = 1055,
    IDC_PREVIEW_OUT = 1056,
    IDC_IMAGE_SCALE = 1057,
    IDC_PREVIEW_SCALE = 1058,
};

QString Text(unsigned id) {
    return QString::fromUtf8(Res::LoadStr(id));
}

// "Scale: %i %%" with the zoom rounded; the table's text is filled by hand so
// that no text is ever used as a format.
QString ScaleText(unsigned id, double zoom) {
    QString text = Text(id);
    // int(zoom + 0.5) rounds half up for the non-negative zooms passed here: 37.6 gives "38".
    text.replace(QLatin1String("%i"), QString::number(int(zoom + 0.5)));
    text.replace(QLatin1String("%%"), QLatin1String("%"));
    return text;
}

// The element's width over the width of the picture in its file; 1 when
// the file does not tell (an element made in memory).
double ElementToFileScale(IPanoElement* element) {
    const std::string path = Platform::Utf8FromWide(element->GetFileName());
    CONVIMAGEINFO info{};
    // Only a result of exactly 1 with a non-zero width counts. Example: element width 1000 and
    // file width 4000 give 0.25.
    if (path.empty() || element->GetWidth() <= 0 || ImExp_GetFileInfo(&info, path.c_str(), 0) != 1 ||
        info.width == 0)
        return 1.0;
    return double(element->GetWidth()) / info.width;
}

template <class W>
W* Named(W* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The display image of a photo: a masked photo is shown with white outside
// its mask, on a copy; otherwise the photo itself.
RefPtr<IPanoElement> DisplayImage(IPanoElement* element) {
    // If Clone gives nothing, the unmasked photo is shown instead.
    if (element->GetMask()) {
        if (IPanoElement* copy = element->Clone()) {
            copy->ApplyMask();
            return RefPtr<IPanoElement>(copy);
        }
    }
    element->AddRef();
    return RefPtr<IPanoElement>(element);
}

}  // namespace

CDlgMatching::CDlgMatching(QWidget* parent) : CDlgMatching(parent, SkinMarkers()) {}

CDlgMatching::CDlgMatching(QWidget* parent, const MarkerSkin& markers, MatchPreviewWorker::RenderFn render)
    : QDialog(parent), m_worker(std::move(render)) {
    // The caption the preview pane shows when a result is null.
    m_noMatchText = Text(259);
    Build();
    // Only the two photo panes get markers; the preview pane has none.
    for (int i = 0; i < 2; ++i)
        m_panes[i]->InitMarkers(markers.files[0], markers.files[1], markers.files[2], markers.hotPoints[0],
                                markers.hotPoints[1], markers.hotPoints[2]);
}

CDlgMatching::~CDlgMatching() {
    // Once the worker is stopped, nothing more is posted to this dialog.
    StopWorker();
    // The panes lose the focus while the base class deletes them; their
    // signals must not reach this half-destroyed dialog.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void CDlgMatching::Build() {
    setWindowTitle(QStringLiteral("Tune Matching"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(960, 700);

    for (int i = 0; i < 3; ++i) {
        m_panes[i] = Named(new CPictPreview(this), IDC_PANE1 + i);
        m_panes[i]->setMinimumSize(160, 120);
        // The panes take the focus (and show the focus frame) when clicked or tabbed to.
        m_panes[i]->setFocusPolicy(Qt::StrongFocus);
        connect(m_panes[i], &CPictPreview::FocusChanged, this, &CDlgMatching::OnPaneFocus);
        connect(m_panes[i], &CPictPreview::ZoomStepped, this, &CDlgMatching::OnPaneZoomed);
        connect(m_panes[i], &CPictPreview::MarkerMoved, this, &CDlgMatching::OnMarkerMoved);
    }
    const auto button = [&](const QString& text, int id) {
        auto* b = Named(new QPushButton(text, this), id);
        // Without autoDefault, Enter goes to Apply, the default button, and not to whichever
        // button has the focus.
        b->setAutoDefault(false);
        return b;
    };
    const auto zoomButton = [&](const QString& text, int id) {
        auto* b = button(text, id);
        // The zoom buttons are almost square: as wide as they are tall, plus 4 pixels.
        b->setFixedWidth(b->sizeHint().height() + 4);
        return b;
    };
    m_photosIn = zoomButton(QStringLiteral("+"), IDC_PHOTOS_IN);
    m_photosOut = zoomButton(QStringLiteral("-"), IDC_PHOTOS_OUT);
    m_previewIn = zoomButton(QStringLiteral("+"), IDC_PREVIEW_IN);
    m_previewOut = zoomButton(QStringLiteral("-"), IDC_PREVIEW_OUT);
    m_imageScale = Named(new QLabel(QStringLiteral("Static"), this), IDC_IMAGE_SCALE);
    m_previewScale = Named(new QLabel(QStringLiteral("Static"), this), IDC_PREVIEW_SCALE);
    m_reset = button(QStringLiteral("&Reset"), IDC_RESET);
    // Apply and Abort carry the dialog's result values as object names.
    m_apply = button(QStringLiteral("&Apply"), kIdOk);
    m_apply->setDefault(true);
    m_abort = button(QStringLiteral("A&bort"), kIdCancel);
    m_scaleOnly = Named(new QRadioButton(QStringLiteral("&Scale only"), this), IDC_SCALE_ONLY);
    m_rotateScale = Named(new QRadioButton(QStringLiteral("&Rotate and scale only"), this), IDC_ROTATE_SCALE);
    m_affine = Named(new QRadioButton(QStringLiteral("R&otate, scale, and skew"), this), IDC_AFFINE);

    connect(m_photosIn, &QPushButton::clicked, this, [this] { OnZoomPhotos(true); });
    connect(m_photosOut, &QPushButton::clicked, this, [this] { OnZoomPhotos(false); });
    connect(m_previewIn, &QPushButton::clicked, this, [this] { OnZoomPreview(true); });
    connect(m_previewOut, &QPushButton::clicked, this, [this] { OnZoomPreview(false); });
    connect(m_reset, &QPushButton::clicked, this, &CDlgMatching::Reset);
    connect(m_apply, &QPushButton::clicked, this, &CDlgMatching::OnOK);
    connect(m_abort, &QPushButton::clicked, this, &CDlgMatching::OnCancel);
    // The model numbers are 0 for rotate, scale and skew, 1 for rotate and scale, and 2 for scale
    // only, as SetMotionModelRadios reads them.
    connect(m_affine, &QRadioButton::clicked, this, [this] { OnMotionModel(0); });
    connect(m_scaleOnly, &QRadioButton::clicked, this, [this] { OnMotionModel(2); });
    connect(m_rotateScale, &QRadioButton::clicked, this, [this] { OnMotionModel(1); });

    // The photos side by side above, the preview below with the model and
    // the buttons beside it.
    auto* photoZoom = new QHBoxLayout;
    photoZoom->addWidget(m_photosIn);
    photoZoom->addWidget(m_photosOut);
    photoZoom->addWidget(m_imageScale);
    photoZoom->addStretch();
    auto* previewZoom = new QHBoxLayout;
    previewZoom->addWidget(m_previewIn);
    previewZoom->addWidget(m_previewOut);
    previewZoom->addWidget(m_previewScale);
    previewZoom->addStretch();

    auto* group = new QGroupBox(QStringLiteral("Matching"), this);
    auto* radios = new QVBoxLayout(group);
    radios->addWidget(m_scaleOnly);
    radios->addWidget(m_rotateScale);
    radios->addWidget(m_affine);
    auto* side = new QVBoxLayout;
    side->addWidget(group);
    side->addWidget(m_reset);
    side->addStretch();
    side->addWidget(m_apply);
    side->addWidget(m_abort);

    // Rows 0 and 1 hold the photos and their zoom row, rows 2 and 3 the preview and its zoom row.
    // Column 2 holds the side controls across all four rows. The row stretch of 5 to 4 gives the
    // photos more height.
    auto* grid = new QGridLayout(this);
    grid->setSpacing(8);
    grid->addWidget(m_panes[0], 0, 0);
    grid->addWidget(m_panes[1], 0, 1);
    grid->addLayout(photoZoom, 1, 0, 1, 2);
    grid->addWidget(m_panes[2], 2, 0, 1, 2);
    grid->addLayout(previewZoom, 3, 0, 1, 2);
    grid->addLayout(side, 0, 2, 4, 1);
    grid->setRowStretch(0, 5);
    grid->setRowStretch(2, 4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

void CDlgMatching::SetElements(IPanoElement* first, IPanoElement* second) {
    // If either photo is null, nothing is kept.
    if (!first || !second)
        return;
    // Pixels dropped to save memory come back here, on this thread, before
    // the worker and the painting read them.
    first->Reload();
    second->Reload();
    // A reference is added before each RefPtr takes the pointer, as DisplayImage does for an
    // unmasked photo.
    first->AddRef();
    m_element1.Reset(first);
    second->AddRef();
    m_element2.Reset(second);
    // Only the first photo's scale is used, for both scale labels.
    m_photoScale = ElementToFileScale(first);
    m_display1 = DisplayImage(first);
    m_display2 = DisplayImage(second);
    // The worker is stopped before this dialog goes, so it may post to it.
    m_worker.SetElements(first, second,
                         [this] { QCoreApplication::postEvent(this, new QEvent(kPreviewReadyEvent)); });
}

void CDlgMatching::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // This runs once, on the first show, when the layout can give the panes their real sizes.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
}

void CDlgMatching::OnInitDialog() {
    // The panes' sizes decide their zooms: lay them out first.
    if (layout())
        layout()->activate();
    m_panes[0]->SetImage(m_display1.Get(), true);
    m_panes[1]->SetImage(m_display2.Get(), true);
    m_panes[0]->ActualSize();
    m_panes[1]->ActualSize();
    m_panes[2]->SetMaxZoom(100.0);
    m_panes[2]->FitToWindow(true);
    // The preview pane's image is replaced with each result.
    m_panes[2]->SetCacheEnabled(false);
    if (m_matcher) {
        m_panes[0]->LoadMarkers(m_matcher, 0);
        m_panes[1]->LoadMarkers(m_matcher, 1);
        ZoomToMarkers();
        // When the matcher's option flag is set, the model cannot be changed here.
        const bool locked = m_matcher->GetOptionFlag();
        for (QRadioButton* r : {m_scaleOnly, m_rotateScale, m_affine})
            r->setEnabled(!locked);
    }
    UpdateZoomButtons();
    if (m_matcher)
        SetMotionModelRadios(m_matcher->GetMotionModel());
    RequestPreview();
    UpdateImageScaleText();
}

void CDlgMatching::ZoomToMarkers() {
    // The pane whose zoom is lower is asked again, and that value is applied to both panes.
    // Example: 50 and 80 give 50 for both.
    const double z1 = m_panes[0]->ZoomToMarkers();
    const double z2 = m_panes[1]->ZoomToMarkers();
    const double z = (z1 < z2 ? m_panes[0] : m_panes[1])->ZoomToMarkers();
    m_panes[0]->SetZoomLevel(z, true);
    m_panes[1]->SetZoomLevel(z, true);
}

void CDlgMatching::Reset() {
    if (!m_matcher)
        return;
    m_matcher->Reset();
    // Apply is enabled here, but RequestPreview disables it again if the reset transform is
    // invalid.
    m_apply->setEnabled(true);
    m_panes[0]->LoadMarkers(m_matcher, 0);
    m_panes[1]->LoadMarkers(m_matcher, 1);
    ZoomToMarkers();
    SetMotionModelRadios(m_matcher->GetMotionModel());
    RequestPreview();
}

void CDlgMatching::SetMotionModelRadios(int model) {
    m_scaleOnly->setChecked(model == 2);
    m_rotateScale->setChecked(model == 1);
    m_affine->setChecked(model == 0);
    // Two marker pairs decide the two narrower models.
    m_panes[0]->ShowMarker(2, model == 0);
    m_panes[1]->ShowMarker(2, model == 0);
}

void CDlgMatching::OnMotionModel(int model) {
    if (!m_matcher)
        return;
    m_matcher->SetMotionModel(model);
    SetMotionModelRadios(model);
    RequestPreview();
}

void CDlgMatching::RequestPreview() {
    if (!m_matcher)
        return;
    // The wait cursor covers only taking the transform and handing it over, not the render on the
    // worker.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The previous result is released, so ShownResult is null until the next one arrives.
    m_shown.Reset();
    double transform[9];
    m_matcher->GetTransform(transform);
    const bool invalid = m_matcher->IsTransformInvalid();
    // "&Apply" follows every change of the transform, the model's included.
    m_apply->setEnabled(!invalid);
    if (invalid) {
        m_worker.Invalidate();
        // With no transform to render, the pane is updated at once instead of waiting for a post.
        ShowPreviewResult();
    } else {
        m_worker.Request(transform);
    }
    QApplication::restoreOverrideCursor();
}

void CDlgMatching::ShowPreviewResult() {
    // A result that arrives after the dialog was closed is not shown.
    if (!m_worker.IsRunning())
        return;
    // One result is shown once, however often it was announced.
    QCoreApplication::removePostedEvents(this, kPreviewReadyEvent);
    m_shown = m_worker.TakeResult();
    CPictPreview* pane = m_panes[2];
    pane->SetImage(m_shown.Get(), false);
    // A null result leaves the pane empty, with the no-match caption.
    pane->SetCaption(m_shown ? QString() : m_noMatchText);
    pane->FitToWindow(true);
    pane->update();
    UpdatePreviewScaleText();
    UpdateZoomButtons();
}

bool CDlgMatching::event(QEvent* event) {
    if (event->type() == kPreviewReadyEvent) {
        ShowPreviewResult();
        return true;
    }
    return QDialog::event(event);
}

void CDlgMatching::StopWorker() {
    m_worker.Stop();
}

void CDlgMatching::OnOK() {
    StopWorker();
    // done ends exec, so DoModal returns kIdOk.
    done(kIdOk);
}

void CDlgMatching::OnCancel() {
    StopWorker();
    done(kIdCancel);
}

void CDlgMatching::OnMarkerMoved() {
    RequestPreview();
}

void CDlgMatching::OnZoomPhotos(bool up) {
    // Both photo panes step together so they keep the same zoom.
    m_panes[0]->ZoomStep(nullptr, up);
    m_panes[1]->ZoomStep(nullptr, up);
    UpdateZoomButtons();
    UpdateImageScaleText();
}

void CDlgMatching::OnZoomPreview(bool up) {
    m_panes[2]->ZoomStep(nullptr, up);
    UpdateZoomButtons();
    UpdatePreviewScaleText();
}

// A pane zoomed on its own makes the other photo pane follow by one step; a zoom of the preview
// pane only updates its label.
void CDlgMatching::OnPaneZoomed(bool up, CPictPreview* pane) {
    if (pane == m_panes[0])
        m_panes[1]->ZoomStep(nullptr, up);
    else if (pane == m_panes[1])
        m_panes[0]->ZoomStep(nullptr, up);
    else if (pane == m_panes[2])
        UpdatePreviewScaleText();
    UpdateZoomButtons();
    UpdateImageScaleText();
}

void CDlgMatching::UpdateZoomButtons() {
    // Each photo button is enabled only when both photo panes can take the step.
    m_photosIn->setEnabled(m_panes[0]->CanZoom(true) && m_panes[1]->CanZoom(true));
    m_photosOut->setEnabled(m_panes[0]->CanZoom(false) && m_panes[1]->CanZoom(false));
    m_previewIn->setEnabled(m_panes[2]->CanZoom(true));
    m_previewOut->setEnabled(m_panes[2]->CanZoom(false));
}

void CDlgMatching::UpdateImageScaleText() {
    if (m_panes[0]->GetImage() || m_panes[1]->GetImage())
        m_imageScale->setText(ScaleText(257, m_panes[0]->GetZoom() * m_photoScale));
    else
        m_imageScale->clear();
}

void CDlgMatching::UpdatePreviewScaleText() {
    if (m_panes[2]->GetImage())
        m_previewScale->setText(ScaleText(258, m_panes[2]->GetZoom() * m_photoScale));
    else
        m_previewScale->clear();
}

QRect CDlgMatching::FocusFrame() const {
    // The frame lies 3 pixels outside the focused pane; with no pane focused, the rectangle is
    // null and nothing is repainted or drawn.
    return m_focused ? m_focused->geometry().adjusted(-3, -3, 3, 3) : QRect();
}

void CDlgMatching::OnPaneFocus(bool gained, CPictPreview* pane) {
    // The old frame's edges are repainted without it, the new one's with it.
    if (!FocusFrame().isNull())
        update(QRegion(FocusFrame()) - QRegion(FocusFrame().adjusted(1, 1, -1, -1)));
    m_focused = gained ? pane : nullptr;
    if (!FocusFrame().isNull())
        update(QRegion(FocusFrame()) - QRegion(FocusFrame().adjusted(1, 1, -1, -1)));
}

void CDlgMatching::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // A sunken edge around each pane.
    painter.setPen(palette().color(QPalette::Mid));
    for (const CPictPreview* pane : m_panes)
        painter.drawRect(pane->geometry().adjusted(-1, -1, 0, 0));
    if (m_focused) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = FocusFrame();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

MarkerSkin CDlgMatching::SkinMarkers() {
    return ReadMarkerSkin(
        [](std::string_view key) { return Skin::String("MARKERS", std::string(key).c_str()).toStdString(); },
        Skin::ResFolder().toStdString());
}

int CDlgMatching::MatchPair(QWidget* parent, IPanoElement* first, IPanoElement* second,
                            PanoramaLib::IManualMatcher* matcher, const MarkerSkin& markers) {
    // With a photo or the matcher missing, no dialog is shown.
    if (!first || !second || !matcher)
        return kIdCancel;
    CDlgMatching dialog(parent, markers);
    dialog.SetElements(first, second);
    dialog.SetMatcher(matcher);
    // Any result other than kIdOk is reported as kIdCancel.
    return dialog.DoModal() == kIdOk ? kIdOk : kIdCancel;
}
