/*
 * The view stacks two pages in one QStackedLayout, the browser's frame (CThumbsWnd) and the
 * picture view, and switches between them. The constructor makes the program's thumbnail browser
 * model, publishes it in g_pThumbsBrowser and starts its folder monitor before either page exists.
 * DestroyBrowser can run early or from the destructor; afterwards Strip, ShowBrowser and
 * IsBrowserShown act as if there were no browser page. Print commands go to the attached
 * CViewPrinting, and every other command goes through ResultView routing with the picture view.
 */
#include "OvHorizelView.h"

#include "CommandIds.h"
#include "ViewPrinting.h"

#include "CImgThumbsBrowser.h"
#include "CThumbsWnd.h"
#include "PictureView.h"
#include "ResultViewRouting.h"
#include "SkinAccess.h"
#include "TabstopNavigator.h"

COvHorizelView::COvHorizelView(IPictureViewDocument* document, QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // The program's one browser exists before its frame, which shows it.
    browser_ = std::make_unique<CImgThumbsBrowser>();
    // The global is set before the frame below is built; DestroyBrowser clears it only while it
    // still points at this browser.
    g_pThumbsBrowser = browser_.get();
    browser_->StartFolderMonitor();
    thumbsWnd_ = new CThumbsWnd(this);
    picture_ = new CPictureView(document, this);
    stack_->addWidget(thumbsWnd_);
    stack_->addWidget(picture_);
    CTabstopNavigator::AddWindow(picture_, CTabstopNavigator::PictureView);
}

COvHorizelView::~COvHorizelView() {
    DestroyBrowser();
}

void COvHorizelView::DestroyBrowser() {
    // A second call finds browser_ empty and does nothing, so an early call followed by the
    // destructor's call is harmless.
    if (!browser_)
        return;
    browser_->StopFolderMonitor();
    // The monitor stops first, then the frame is deleted, and only then the model it shows.
    delete thumbsWnd_;
    thumbsWnd_ = nullptr;
    if (g_pThumbsBrowser == browser_.get())
        g_pThumbsBrowser = nullptr;
    browser_.reset();
}

CButtonStrip* COvHorizelView::Strip() const {
    // Null once DestroyBrowser has deleted the frame.
    return thumbsWnd_ ? thumbsWnd_->Strip() : nullptr;
}

void COvHorizelView::ShowBrowser() {
    if (thumbsWnd_)
        stack_->setCurrentWidget(thumbsWnd_);
}
void COvHorizelView::ShowPictureView() {
    stack_->setCurrentWidget(picture_);
}
bool COvHorizelView::IsBrowserShown() const {
    // False after DestroyBrowser, even though the stack still shows some page.
    return thumbsWnd_ && stack_->currentWidget() == thumbsWnd_;
}

QString COvHorizelView::GetZoomText() const {
    return ResultView::ZoomText(picture_);
}

int COvHorizelView::GetZoomIndex() const {
    // Without a picture this returns 0, the lowest zoom bar index, whatever zoom the viewer keeps.
    return picture_->GetImage() ? picture_->GetZoomIndex() : 0;
}

void COvHorizelView::ShowResult(PanoramaLib::IPanoElement* result, bool fit, double fullSizeScale) {
    ResultView::ShowResult(picture_, result, fit, fullSizeScale);
}

bool COvHorizelView::OnCmdMsg(int id) {
    switch (id) {
        case CmdId::FilePrint:
        case CmdId::FilePrintDirect:
            // The print commands are claimed (true) even with no printing attached, so they never
            // fall through to the picture view. FilePrint passes true and FilePrintDirect passes
            // false.
            if (printing_)
                printing_->OnFilePrint(id == CmdId::FilePrint, window());
            return true;
        case CmdId::FilePrintPreview:
            if (printing_)
                printing_->OnFilePrintPreview(window());
            return true;
        default:
            break;
    }
    return ResultView::RouteCommand(picture_, id);
}

bool COvHorizelView::OnUpdateCmdUI(CCmdUI& ui) {
    // The routing starts from the caller's current state. When it does not know the id, ui is left
    // untouched and false lets other targets answer.
    bool enabled = ui.enabled;
    if (!ResultView::RouteUpdateCommand(picture_, ui.id, &enabled))
        return false;
    ui.Enable(enabled);
    return true;
}
