#pragma once
// The document's runs work off the user-interface thread once a window shows
// it: a test that starts one lets the event loop run until every run, and
// what waited for it, has ended.

#include <QElapsedTimer>
#include <QTest>

#include "COvHorizelDoc.h"
#include "EventLoopWait.h"

// timeoutMs only bounds a run that never ends; the check is the idle state.
inline bool WaitForJobs(COvHorizelDoc& doc, int timeoutMs = 300000) {
    // A run a click asked for may start on a queued call.
    TestSupport::DeliverQueuedEvents();
    QElapsedTimer clock;
    clock.start();
    while (!doc.Jobs().IsIdle() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    // What the last run's end told the windows arrives on queued connections.
    TestSupport::DeliverQueuedEvents();
    return doc.Jobs().IsIdle();
}
