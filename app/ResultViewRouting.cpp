/*
 * Each function does nothing when the view is null and returns false or empty text. ShowResult
 * sets the full-size scale before the image, so the zoom text already uses it.
 */
#include "ResultViewRouting.h"

#include "PictureView.h"

namespace ResultView {

bool RouteCommand(CPictureView* view, int id) {
    // Commands that are not zoom commands never reach the view, even when it exists.
    return view && ViewCmd::IsZoomCommand(id) && view->OnCommand(id);
}

bool RouteUpdateCommand(const CPictureView* view, int id, bool* enabled) {
    return view && view->OnUpdateCommand(id, enabled);
}

QString ZoomText(const CPictureView* view) {
    QString text;
    if (view)
        view->GetZoomText(text);
    return text;
}

void ShowResult(CPictureView* view, PanoramaLib::IPanoElement* result, bool fit, double fullSizeScale) {
    if (!view)
        return;
    view->SetFullSizeScale(fullSizeScale);
    if (!fit) {
        view->SetImage(result, true);
        view->viewport()->repaint();
        return;
    }
    view->SetImage(result, false);
    view->FitToWindow(true);
    if (!result)
        view->viewport()->repaint();
}

}  // namespace ResultView
