/*
 * Carries the panorama engine's callbacks, which may come from a worker thread, to the thread that
 * owns the receiver object. Calls made on that thread run at once, and calls from other threads
 * are queued to the receiver. Bursts of progress positions, frame repaints and view updates are
 * coalesced, so each burst costs one queued call. Questions to the user go through AskOnThreadOf
 * with a fixed fallback answer for when the object has been abandoned.
 */
#include "FrameEngineCallbacks.h"
#include "UiServices.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include "CDlgPrompts.h"
#include "COvHorizelDoc.h"
#include "DocText.h"
#include "StringTable.h"
#include "TextCodec.h"
#include "UiThreadAsk.h"

namespace {

// Receives the posted view updates for the callbacks object.
class UpdateEventReceiver : public QObject {
public:
    explicit UpdateEventReceiver(CFrameEngineCallbacks* owner) : owner_(owner) {}
    bool event(QEvent* event) override {
        if (event->type() == CUpdatePanoramaViewEvent::EventType()) {
            auto* update = static_cast<CUpdatePanoramaViewEvent*>(event);
            owner_->OnUpdatePanoramaView(update->wParam, update->lParam);
            return true;
        }
        return QObject::event(event);
    }

private:
    CFrameEngineCallbacks* owner_;
};

}  // namespace

QEvent::Type CUpdatePanoramaViewEvent::EventType() {
    // The static local registers the type once on first use, even when several threads ask at the
    // same time.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CFrameEngineCallbacks::CFrameEngineCallbacks(QWidget* frame)
    : m_frame(frame),
      m_progress(new CDlgProgressIndicator(frame)),
      m_receiver(std::make_unique<UpdateEventReceiver>(this)),
      m_window(m_progress) {}

CFrameEngineCallbacks::~CFrameEngineCallbacks() {
    // Abandon comes first so that worker threads still reporting stop posting and get fallbacks;
    // the queued calls, which capture this, are then dropped before the dialog is deleted.
    Abandon();
    QCoreApplication::removePostedEvents(m_receiver.get());
    delete m_progress.data();
}

void CFrameEngineCallbacks::Abandon() {
    m_abandoned = true;
}

bool CFrameEngineCallbacks::OnUiThread() const {
    return QThread::currentThread() == m_receiver->thread();
}

void CFrameEngineCallbacks::Post(std::function<void()> call) {
    // On the owning thread the call runs before Post returns; from another thread it is queued,
    // and queued calls to this one receiver run in the order they were posted.
    if (OnUiThread())
        call();
    else
        QMetaObject::invokeMethod(m_receiver.get(), std::move(call), Qt::QueuedConnection);
}

std::string CFrameEngineCallbacks::StageText(int stageId, const std::wstring& name) {
    unsigned id = 0;
    switch (stageId) {
        case PanoramaLib::StageAnalyzing:
            id = 203;
            break;
        case PanoramaLib::StageAnalyzingImage:
            // A per-image stage without a name falls back to the same text as the general stage,
            // 203.
            id = name.empty() ? 203 : 204;
            break;
        case PanoramaLib::StageMatching:
            id = 205;
            break;
        case PanoramaLib::StageStitching:
            id = 206;
            break;
        case PanoramaLib::StageRendering:
            id = 207;
            break;
        default:
            // Unknown stages give an empty string, which SetStage then shows as empty text.
            return {};
    }
    if (name.empty())
        return Res::LoadStr(id);
    return DocText::Load(id, {Platform::Utf8FromWide(name)});
}

void CFrameEngineCallbacks::Begin() {
    // The flag is reset on the caller's thread, so a cancel from the previous run doesn't carry
    // over; after that, SetProgress can only turn it true until the next Begin.
    m_cancelAsked = false;
    Post([this] {
        if (m_progress)
            m_progress->Begin(m_frame);
    });
}

void CFrameEngineCallbacks::BeginEx() {
    m_cancelAsked = false;
    Post([this] {
        if (m_progress)
            m_progress->BeginEx(m_frame);
    });
}

void CFrameEngineCallbacks::End() {
    Post([this] {
        if (m_progress)
            m_progress->End();
    });
}

void CFrameEngineCallbacks::SetStage(int stageId, const std::wstring& name) {
    SetText(StageText(stageId, name).c_str());
}

void CFrameEngineCallbacks::SetStage(int stageId) {
    SetText(StageText(stageId, {}).c_str());
}

bool CFrameEngineCallbacks::SetProgress(int total, int position) {
    if (OnUiThread()) {
        const bool cancel = (m_progress ? m_progress->SetProgress(total, position) : false) || m_cancelRuns;
        m_cancelAsked = m_cancelAsked || cancel;
        return cancel;
    }
    // An abandoned object answers true, the same answer as a cancel.
    if (m_abandoned)
        return true;
    if (onWorkerProgress)
        onWorkerProgress(total, position);
    m_total = total;
    m_position = position;
    // One queued call shows the latest position, however many came meanwhile.
    if (!m_positionPosted.exchange(true))
        QMetaObject::invokeMethod(
            m_receiver.get(), [this] { ShowPosition(); }, Qt::QueuedConnection);
    // Off the owning thread, the cancel state is read through m_window rather than by calling the
    // dialog's SetProgress.
    const bool cancel = m_window->IsCancelled() || m_cancelRuns;
    m_cancelAsked = m_cancelAsked || cancel;
    return cancel;
}

void CFrameEngineCallbacks::ShowPosition() {
    // The flag is cleared before the values are read, so a report that arrives while this runs
    // posts a fresh call instead of being lost.
    m_positionPosted = false;
    if (m_progress)
        m_progress->SetProgress(m_total, m_position);
}

void CFrameEngineCallbacks::Show(bool hide) {
    Post([this, hide] {
        if (m_progress) {
            m_progress->setVisible(!hide);
            if (!hide)
                m_progress->repaint();
        }
        RepaintNow();
    });
}

void CFrameEngineCallbacks::SetText(const char* text) {
    // The text is copied into the lambda because SetStage passes the c_str of a temporary that
    // dies once SetText returns; a null pointer becomes empty text.
    Post([this, copy = QString::fromUtf8(text ? text : "")] {
        if (m_progress)
            m_progress->SetText(copy);
    });
}

void CFrameEngineCallbacks::RepaintNow() {
    if (OnUiThread()) {
        // On the owning thread the frame paints synchronously with repaint, while the queued path
        // below only schedules a paint with update.
        if (m_frame && m_frame->isVisible())
            m_frame->repaint();
        return;
    }
    // The matching asks for this per pair and per fit, hundreds of times a
    // build. Queued one by one, those paints held the window (and Cancel)
    // long after the work was done; the window paints by itself meanwhile,
    // so one queued update stands for all that came before it ran.
    if (m_abandoned || m_repaintPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_receiver.get(),
        [this] {
            m_repaintPosted = false;
            if (m_frame && m_frame->isVisible())
                m_frame->update();
        },
        Qt::QueuedConnection);
}

void CFrameEngineCallbacks::ToggleView(bool fit) {
    Post([this, fit] {
        if (onToggleView)
            onToggleView(fit);
    });
}

int CFrameEngineCallbacks::MatchManually(PanoramaLib::IPanoElement* first, PanoramaLib::IPanoElement* second,
                                         PanoramaLib::IManualMatcher* matcher) {
    // A missing element returns 1 without asking, the same value given when the object is
    // abandoned or has no document.
    if (!first || !second)
        return 1;
    // Cancelled matching when the windows go.
    return AskOnThreadOf<int>(
        m_receiver.get(), m_abandoned,
        [this, first, second, matcher] {
            if (!m_document)
                return 1;
            return m_document->MatchManually(first, second, matcher) ? 1 : 0;
        },
        1);
}

void CFrameEngineCallbacks::AddFile(const std::wstring& fileName, bool mark) {
    MarkFiles({fileName}, mark);
}

void CFrameEngineCallbacks::PostUpdateView(PanoramaLib::WPARAM a, PanoramaLib::LPARAM b) {
    // postEvent takes ownership of the event, which OnUpdatePanoramaView handles on the receiver's
    // thread.
    QCoreApplication::postEvent(m_receiver.get(), new CUpdatePanoramaViewEvent(a, b));
}

void CFrameEngineCallbacks::OnUpdatePanoramaView(PanoramaLib::WPARAM w, PanoramaLib::LPARAM l) {
    // A burst of renders collapses into one update, with the first one's values.
    QCoreApplication::removePostedEvents(m_receiver.get(), CUpdatePanoramaViewEvent::EventType());
    if (m_document)
        m_document->OnRenderUpdate(static_cast<int>(w), static_cast<int>(l));
}

void CFrameEngineCallbacks::ShowMessage(int stringId) {
    // The bool result is discarded; the lambda's true only gives AskOnThreadOf a return type.
    AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned,
        [this, stringId] {
            UiServices::RunMessageBox(m_frame, QString::fromUtf8(Res::LoadStr(stringId)), AppCaption(),
                                      UiServices::MessageKind::Warning);
            return true;
        },
        false);
}

bool CFrameEngineCallbacks::AskAcceptPanorama(int unmatched, int total) {
    return AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned,
        [this, unmatched, total] {
            CDlgPromptAcceptPanorama prompt(m_frame, unmatched, total);
            // Only the Yes button accepts, so any other way of closing the prompt, or an abandoned
            // object, counts as a refusal.
            return prompt.exec() == CDlgPromptBase::kIdYes;
        },
        false);
}

bool CFrameEngineCallbacks::WarnCyclorama() {
    return AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned,
        [this] {
            CDlgWarningCyclorama prompt(m_frame);
            return prompt.exec() == CDlgPromptBase::kIdYes;
        },
        false);
}

bool CFrameEngineCallbacks::IsPrinterSelected() {
    return AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned, [this] { return isPrinterSelected ? isPrinterSelected() : false; },
        false);
}

void CFrameEngineCallbacks::MarkFiles(const std::list<std::wstring>& fileNames, bool mark) {
    // Paths are converted to UTF-8 on the caller's thread and moved into the queued call, which
    // skips the marking when no marker is set.
    std::vector<std::string> paths;
    for (const std::wstring& name : fileNames)
        paths.push_back(Platform::Utf8FromWide(name));
    Post([this, paths = std::move(paths), mark] {
        if (m_marker)
            m_marker->MarkPhotos(paths, mark);
    });
}
