#pragma once
// A posted event that carries data from a worker thread to a window's thread,
// header-only like the other Qt helpers here. Qt hands a posted event over
// under its own lock; in a Qt built without ThreadSanitizer that lock is
// invisible to it, so the event's data would look raced. Posting through Post
// and calling Received before reading tells the sanitizer what the lock
// orders: all the poster wrote before Post is seen from Received on.

#include <QCoreApplication>
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#define OVH_MARK_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVH_MARK_HAND_OVER 1
#endif
#endif

#ifdef OVH_MARK_HAND_OVER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Platform {

class QtHandOverEvent : public QEvent {
public:
    using QEvent::QEvent;
    // Qt deletes an event it never delivered too, on the receiver's thread.
    ~QtHandOverEvent() override { Received(); }

    // Posts the event to the receiver; Qt owns it from then on.
    static void Post(QObject* receiver, QtHandOverEvent* event) {
#ifdef OVH_MARK_HAND_OVER
        __tsan_release(event);
#endif
        QCoreApplication::postEvent(receiver, event);
    }

    // The receiver calls this before it reads the event's data.
    void Received() const {
#ifdef OVH_MARK_HAND_OVER
        __tsan_acquire(const_cast<QtHandOverEvent*>(this));
#endif
    }
};

}  // namespace Platform
