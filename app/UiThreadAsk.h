#pragma once
// A question a worker asks the user-interface thread, answered there while
// the worker waits. Once the windows go (abandoned), nothing more is asked:
// the question gets fallback, whichever thread asks it.

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// call's answer from receiver's thread. The call is dropped with receiver;
// abandoned must live as long as receiver does.
template <class R>
R AskOnThreadOf(QObject* receiver, const std::atomic<bool>& abandoned, std::function<R()> call, R fallback) {
    if (QThread::currentThread() == receiver->thread())
        return abandoned ? fallback : call();
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        R value{};
    };
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        receiver,
        [&abandoned, answer, call = std::move(call)] {
            if (abandoned)
                return;
            R value = call();
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(value);
            answer->done = true;
            answer->given.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->mutex);
    // The windows may go meanwhile (the program quits): the worker then
    // stops waiting and the question counts as unasked.
    while (!answer->done) {
        if (abandoned)
            return fallback;
        answer->given.wait_for(lock, std::chrono::milliseconds(20));
    }
    return answer->value;
}
