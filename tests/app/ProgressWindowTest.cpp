/*
 * Checks the callbacks a panorama engine calls during a run. A run opens with Begin or BeginEx,
 * reports stages and progress, and closes with End. The callbacks drive a modal progress window
 * with cancel, prompts, repaints, view updates and a quit request that waits for the run to end.
 * Most calls are made from worker threads: RunOffThread runs a body on a std::thread while the
 * event loop keeps serving the window. Later queues work for the event loop that a modal prompt
 * runs. Frame gives each test a shown main window owning the callbacks under test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "CDlgPrompts.h"
#include "DocTestSupport.h"
#include "EventLoopWait.h"
#include "FrameEngineCallbacks.h"
#include "Screenshot.h"
#include "Workflow.h"

using namespace TestDoubles;

namespace {

// Runs fn once the event loop is back (inside the next exec).
void Later(std::function<void()> fn) {
    // With a 0 ms timer and qApp as context, fn runs on the next pass of whatever event loop is
    // running, for example inside the exec of a prompt opened by the following call.
    QTimer::singleShot(0, qApp, std::move(fn));
}

// fn on a worker thread, as the document's runs call the callbacks; the
// event loop runs meanwhile and once more after it, for its last queued calls.
void RunOffThread(const std::function<void()>& fn) {
    // qWait keeps the UI thread handling events while the worker runs, so anything the worker
    // hands to the UI thread is served. The final delivery catches what was posted just before
    // done was set.
    std::atomic<bool> done = false;
    std::thread worker([&] {
        fn();
        done = true;
    });
    while (!done)
        QTest::qWait(1);
    worker.join();
    TestSupport::DeliverQueuedEvents();
}

// Returns null when no modal window is open or it has no button with that object name, so callers
// can poll it.
QPushButton* ModalButton(const char* id) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal->findChild<QPushButton*>(id) : nullptr;
}

// The window is declared before the callbacks, so it exists when they are built from its pointer,
// and it is shown so the progress window can be centred on it.
struct Frame {
    Frame() {
        window.resize(900, 700);
        window.show();
    }
    QMainWindow window;
    CFrameEngineCallbacks callbacks{&window};
};

}  // namespace

// The stage number picks the text, and a file name is added only for stage 12. "100%" comes out
// unchanged. Stage numbers outside 11 to 15 give an empty text.
TEST(FrameEngineCallbacks, StageTexts) {
    struct Case {
        int stage;
        std::wstring name;
        std::string text;
    };
    const Case cases[] = {
        {11, L"", "Analyzing..."},
        {12, L"", "Analyzing..."},
        {12, L"boat1.jpg", "Analyzing: boat1.jpg..."},
        {12, L"100%.jpg", "Analyzing: 100%.jpg..."},
        {13, L"", "Matching..."},
        {14, L"x", "Stitching..."},
        {15, L"", "Rendering..."},
        {99, L"", ""},
        {10, L"name", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFrameEngineCallbacks::StageText(c.stage, c.name), c.text) << c.stage;
}

TEST(FrameEngineCallbacks, AnEngineRunShowsStagesAndCancelEndsIt) {
    Frame frame;
    CFrameEngineCallbacks& cb = frame.callbacks;
    CDlgProgressIndicator* window = cb.ProgressWindow();
    std::vector<std::string> texts;
    std::atomic<bool> cancelSeen = false;
    // Written on the worker and read here, hence atomics. They keep the stage and step of the last
    // progress report.
    std::atomic<int> cancelStage = 0, cancelStep = 0;
    int clickStep = -1;
    bool modalSeen = false;

    // A recording engine on a worker: the stages of a build, cancelled by the
    // user during the second. Each stage waits until the window shows it.
    std::atomic<int> shownStages = 0;
    // The worker's step when the click returned: the bar lags behind it.
    std::atomic<int> workerStep = 0;
    int stepAtClick = -1;
    std::atomic<bool> clicked = false;
    const std::pair<int, std::wstring> stages[] = {{11, L""}, {12, L"boat1.jpg"}, {13, L""}, {14, L""}};
    QTimer watcher;
    watcher.setInterval(1);
    // Runs on the UI thread every millisecond. It records each new text once and clicks Cancel
    // only once, while stage 12's bar reads from 20 up to 39.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!window->isVisible())
            return;
        // Sticky, so one sighting of application modality is enough.
        modalSeen = modalSeen || window->windowModality() == Qt::ApplicationModal;
        const std::string text = window->TextControl()->text().toStdString();
        if (!text.empty() && (texts.empty() || texts.back() != text)) {
            texts.push_back(text);
            shownStages = static_cast<int>(texts.size());
        }
        if (text == "Analyzing: boat1.jpg..." && clickStep < 0 && window->Bar()->value() >= 20 &&
            window->Bar()->value() < 40) {
            clickStep = window->Bar()->value();
            SaveScreenshot(window, "progress-window-mid-build");
            QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
            // Read right after the click has returned, to measure how far the worker got before it
            // noticed.
            stepAtClick = workerStep.load();
            clicked = true;
        }
    });
    watcher.start();
    RunOffThread([&] {
        cb.Begin();
        int stageIndex = 0;
        for (const auto& [stage, name] : stages) {
            cb.SetStage(stage, name);
            ++stageIndex;
            // The worker waits until the watcher has recorded this stage's text, so no stage can
            // go by unseen.
            while (shownStages < stageIndex)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int step = 1; step <= 50 && !cancelSeen; ++step) {
                workerStep = step;
                // SetProgress returns whether the user cancelled, and that ends the step loop.
                cancelSeen = cb.SetProgress(50, step);
                cancelStage = stage;
                cancelStep = step;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // A loaded machine may paint the bar late: the second stage
                // waits for the click before it leaves the clicked range.
                for (int waited = 0; stage == 12 && step == 39 && !clicked && waited < 10000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // After a cancel the later stages are never started, which is why only two texts are
            // expected.
            if (cancelSeen)
                break;
        }
    });
    watcher.stop();
    EXPECT_TRUE(cancelSeen);
    EXPECT_TRUE(modalSeen);
    EXPECT_TRUE(window->CancelButton()->isVisible());
    EXPECT_EQ(window->windowTitle(), "ORVEX Horizel 2") << "as the main window";
    const QPoint frameCentre = frame.window.mapToGlobal(frame.window.rect().center());
    // The progress window is centred on the main window, within 2 pixels.
    EXPECT_LE((window->geometry().center() - frameCentre).manhattanLength(), 2);
    // A report soon after the click answered: the worker reads the flag itself.
    EXPECT_EQ(cancelStage, 12);
    EXPECT_GE(cancelStep, clickStep);
    // The worker noticed the cancel on its next report after the click at the latest.
    EXPECT_LE(cancelStep - stepAtClick, 1);
    EXPECT_TRUE(window->isVisible());  // until the engine ends the run
    EXPECT_EQ(texts, (std::vector<std::string>{"Analyzing...", "Analyzing: boat1.jpg..."}));
    // End is called from a worker as well. It hides the window and clears the cancel.
    RunOffThread([&] { cb.End(); });
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->IsCancelled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(FrameEngineCallbacks, EscapeCancelsAndBeginExHidesCancel) {
    Frame frame;
    CFrameEngineCallbacks& cb = frame.callbacks;
    CDlgProgressIndicator* window = cb.ProgressWindow();
    // BeginEx opens a run whose window has no Cancel button.
    RunOffThread([&] { cb.BeginEx(); });
    EXPECT_FALSE(window->CancelButton()->isVisible());
    RunOffThread([&] { cb.End(); });
    // isVisibleTo, because the window itself is hidden after End. The button is set to show again
    // for the next run.
    EXPECT_TRUE(window->CancelButton()->isVisibleTo(window));

    RunOffThread([&] { cb.Begin(); });
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(window->CancelButton()->isEnabled());
    // Escape on the window cancels as the button would.
    QTest::keyClick(window, Qt::Key_Escape);
    // Taken, as the greyed button shows, until the run ends.
    EXPECT_FALSE(window->CancelButton()->isEnabled());
    SaveScreenshot(window, "progress-window-cancel-taken");
    bool cancelled = false;
    // The worker learns of the cancel from its next progress report, but the window stays up until
    // End.
    RunOffThread([&] { cancelled = cb.SetProgress(10, 1); });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(window->isVisible());
    // Totals beyond 16 bits keep their range.
    RunOffThread([&] { cb.SetProgress(70000, 65536); });
    EXPECT_EQ(window->Bar()->maximum(), 70000);
    EXPECT_EQ(window->Bar()->value(), 65536);
    RunOffThread([&] { cb.End(); });
    RunOffThread([&] { cb.Begin(); });
    // Begin clears the cancel of the previous run.
    EXPECT_TRUE(window->CancelButton()->isEnabled()) << "the next run can be cancelled";
    RunOffThread([&] { cb.End(); });
}

TEST(FrameEngineCallbacks, APromptOpenedDuringABuildTakesInput) {
    Frame frame;
    CFrameEngineCallbacks& cb = frame.callbacks;
    // Called on the UI thread here, so each prompt below runs its own modal loop, which picks up
    // the work queued by Later.
    cb.Begin();
    cb.SetProgress(10, 3);
    QString text;
    Later([&text] {
        auto* label = QApplication::activeModalWidget()->findChild<QLabel*>("1004");
        text = label->text();
        SaveScreenshot(QApplication::activeModalWidget(), "prompt-accept-panorama");
        // Button "7" makes AskAcceptPanorama return false.
        QTest::mouseClick(ModalButton("7"), Qt::LeftButton);
    });
    EXPECT_FALSE(cb.AskAcceptPanorama(2, 5));  // "&Switch to manual mode"
    EXPECT_EQ(
        text.toStdString(),
        "2 photos from 5 could not be automatically matched.\nClick Switch to Manual Mode to reassemble "
        "panorama manually\nor click Ignore to accept partially assembled panorama.");
    Later([] {
        SaveScreenshot(QApplication::activeModalWidget(), "prompt-warning-cyclorama");
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    });
    EXPECT_TRUE(cb.WarnCyclorama());  // Escape accepts
    // One photo is told of in the singular.
    Later([&text] {
        text = QApplication::activeModalWidget()->findChild<QLabel*>("1004")->text();
        SaveScreenshot(QApplication::activeModalWidget(), "prompt-accept-panorama-one");
        // Button "6" makes it return true.
        QTest::mouseClick(ModalButton("6"), Qt::LeftButton);
    });
    EXPECT_TRUE(cb.AskAcceptPanorama(1, 3));
    EXPECT_EQ(text.toStdString(),
              "1 photo from 3 could not be automatically matched.\nClick Switch to Manual Mode to reassemble "
              "panorama manually\nor click Ignore to accept partially assembled panorama.");
    // Answering the prompts did not cancel the run.
    EXPECT_FALSE(cb.SetProgress(10, 4));
    cb.End();
}

TEST(FrameEngineCallbacks, QuittingDuringARunWaitsForItsEnd) {
    Frame frame;
    CFrameEngineCallbacks& cb = frame.callbacks;
    int quits = 0;
    // Counts the quits the window carries out once it has held one back.
    cb.ProgressWindow()->onDeferredQuit = [&quits] { ++quits; };
    RunOffThread([&] { cb.Begin(); });
    QEvent quit(QEvent::Quit);  // what QCoreApplication::quit sends
    // sendEvent delivers the quit at once, during the run, and the progress window holds it back.
    QCoreApplication::sendEvent(qApp, &quit);
    bool cancelled = true;
    RunOffThread([&] { cancelled = cb.SetProgress(10, 1); });
    EXPECT_FALSE(cancelled);  // the run goes on
    // The window keeps the quit request, and the main window stays open.
    EXPECT_TRUE(cb.ProgressWindow()->IsQuitDeferred());
    EXPECT_TRUE(frame.window.isVisible());
    RunOffThread([&] { cb.SetProgress(10, 2); });
    EXPECT_EQ(quits, 0);
    RunOffThread([&] { cb.End(); });
    // The held-back quit is carried out after End, through the event loop, so the test waits up to
    // 60 s for it.
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return quits == 1; }, 60000));
    EXPECT_EQ(quits, 1);
    // A run without a quit request leaves the application alone.
    RunOffThread([&] {
        cb.Begin();
        cb.End();
    });
    TestSupport::DeliverQueuedEvents();
    EXPECT_EQ(quits, 1);
}

TEST(FrameEngineCallbacks, AWorkerWaitsForThePromptsAnswerAndNeverTouchesAWindow) {
    struct Marker : IPhotoMarker {
        void MarkPhotos(const std::vector<std::string>&, bool) override {
            // Checked on every call: marking must happen on the UI thread even though the worker
            // asked for it.
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
            ++calls;
        }
        bool onUiThread = true;
        int calls = 0;
    } marker;
    Frame frame;
    CFrameEngineCallbacks& cb = frame.callbacks;
    cb.SetPhotoMarker(&marker);
    bool viewOnUiThread = false;
    cb.onToggleView = [&](bool) { viewOnUiThread = QThread::currentThread() == qApp->thread(); };
    bool answer = true;
    QTimer answerer;
    answerer.setInterval(2);
    // Clicks button "7" of any modal prompt every 2 ms, answering the worker's question.
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (QPushButton* button = ModalButton("7"))
            QTest::mouseClick(button, Qt::LeftButton);
    });
    answerer.start();
    RunOffThread([&] {
        cb.MarkFiles({L"/p/a.jpg"}, true);
        cb.ToggleView(true);
        cb.RepaintNow();
        // Blocks the worker until the prompt opened on the UI thread has been answered.
        answer = cb.AskAcceptPanorama(1, 3);
    });
    EXPECT_FALSE(answer) << "the worker took the prompt's answer";
    EXPECT_EQ(marker.calls, 1);
    EXPECT_TRUE(marker.onUiThread);
    EXPECT_TRUE(viewOnUiThread);

    // Once the windows go, a question gets the closed prompt's answer at once.
    answerer.stop();
    // After Abandon, each question is answered at once without a window: the cyclorama warning
    // gives false and progress reports give true.
    cb.Abandon();
    bool cyclorama = true, cancelled = false;
    // Joined without running the event loop, so these calls must return without any help from the
    // UI thread.
    std::thread worker([&] {
        cyclorama = cb.WarnCyclorama();
        cancelled = cb.SetProgress(10, 1);
    });
    worker.join();
    EXPECT_FALSE(cyclorama);
    EXPECT_TRUE(cancelled);
    TestSupport::DeliverQueuedEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "no prompt opens for a worker that stopped asking";

    // Nor for one asked on the window's thread: the windows are going.
    int opened = 0;
    QTimer closer;
    closer.setInterval(2);
    // Counts and closes any modal window that opens; none should open.
    QObject::connect(&closer, &QTimer::timeout, [&opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++opened;
            modal->close();
        }
    });
    closer.start();
    EXPECT_FALSE(cb.WarnCyclorama());
    EXPECT_EQ(opened, 0);
}

TEST(FrameEngineCallbacks, AWorkersRepaintRequestsCollapseIntoOnePaint) {
    // The matching asks once per pair and fit: hundreds of paints queued one
    // by one held the window long after the work.
    Frame frame;
    // The window's first paints are over before the counting starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
    TestSupport::DeliverQueuedEvents();
    struct PaintCounter : QObject {
        int paints = 0;
        // Counts every Paint event the window receives and lets it through.
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    frame.window.installEventFilter(&counter);
    // All 300 requests are made before any queued event is delivered, so they must collapse into
    // at most two paints.
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i)
            frame.callbacks.RepaintNow();
    });
    worker.join();
    TestSupport::DeliverQueuedEvents();
    frame.window.removeEventFilter(&counter);
    EXPECT_GE(counter.paints, 1) << "the window was asked to paint";
    EXPECT_LE(counter.paints, 2);
}

TEST(FrameEngineCallbacks, PostedViewUpdatesCollapseIntoOneWithTheFirstValues) {
    DocEnvironment env;
    Frame frame;
    DocRig rig;
    frame.callbacks.SetDocument(rig.doc.get());
    // Ten posts from another thread collapse into one TakeRenderResult, which carries the first
    // values posted, 3 and 0.
    std::thread renderThread([&] {
        for (int i = 0; i < 10; ++i)
            frame.callbacks.PostUpdateView(3 + i, 0);
    });
    renderThread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.tiled->log.Count("TakeRenderResult"), 1);
    EXPECT_EQ(rig.tiled->log.Count("TakeRenderResult 3 0"), 1);

    // (1, 1): the crop rectangle changed; it goes to the view.
    QSignalSpy shown(&rig.doc->Workflow(), &CWorkflow::resultChanged);
    // A post with (1, 1) makes the workflow emit resultChanged once.
    frame.callbacks.PostUpdateView(1, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
}

TEST(FrameEngineCallbacks, MarkingGoesToTheStripAndMatchingToTheDocument) {
    struct Marker : IPhotoMarker {
        void MarkPhotos(const std::vector<std::string>& paths, bool mark) override {
            calls.push_back((mark ? "mark " : "unmark ") + std::to_string(paths.size()) + " " +
                            paths.front());
        }
        std::vector<std::string> calls;
    } marker;
    DocEnvironment env;
    Frame frame;
    DocRig rig;
    frame.callbacks.SetPhotoMarker(&marker);
    frame.callbacks.SetDocument(rig.doc.get());
    // AddFile marks the one file, and MarkFiles passes both paths on with the mark cleared. The
    // recorder keeps the count and the first path.
    frame.callbacks.AddFile(L"/p/a.jpg", true);
    frame.callbacks.MarkFiles({L"/p/a.jpg", L"/p/b.jpg"}, false);
    EXPECT_EQ(marker.calls, (std::vector<std::string>{"mark 1 /p/a.jpg", "unmark 2 /p/a.jpg"}));
    // With no elements this returns 1. Only one matching dialog is counted over both calls.
    EXPECT_EQ(frame.callbacks.MatchManually(nullptr, nullptr, nullptr), 1);
    // The elements are released once the dialog is done with them.
    auto* first = CreatePanoElement(0);
    auto* second = CreatePanoElement(0);
    // The matching dialog's stand-in cancels.
    EXPECT_EQ(frame.callbacks.MatchManually(first, second, nullptr), 1);
    EXPECT_EQ(rig.host.matchingDialogs, 1);
    first->Release();
    second->Release();
}
