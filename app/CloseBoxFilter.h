#pragma once
// The window manager's close box of a window that a modal window blocks.
// Qt drops the window manager's request to close such a window, so while a
// run's progress window holds the program modal the main window's close box
// did nothing. Under X11 this takes the request before Qt drops it and asks
// the window whether it takes it; elsewhere (no X11 connection) it does
// nothing and Qt's handling stands.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

class CCloseBoxFilter : public QAbstractNativeEventFilter {
public:
    // takes: called on the user-interface thread with a request for window
    // that a modal window blocks; true when the window carries it out (it
    // is then not passed on).
    CCloseBoxFilter(QWidget* window, std::function<bool()> takes);
    ~CCloseBoxFilter() override;
    CCloseBoxFilter(const CCloseBoxFilter&) = delete;
    CCloseBoxFilter& operator=(const CCloseBoxFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    std::function<bool()> m_takes;
    std::uint32_t m_protocols = 0;
    std::uint32_t m_deleteWindow = 0;
};
