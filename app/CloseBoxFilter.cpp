/*
 * Takes the window manager's close request for one window while another window is modal, and hands
 * it to a callback before Qt can drop it. The constructor looks up the two X11 atoms on the
 * application's XCB connection and installs the filter only when both are known. nativeEventFilter
 * then matches a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, and its true result
 * consumes the message. Built without XCB, or run without an X11 connection, the filter is never
 * installed and returns false.
 */
#include "CloseBoxFilter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef OVH_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

#ifdef OVH_HAVE_XCB
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const std::uint32_t atom = reply->atom;
    // XCB replies are allocated with malloc, so free releases them.
    std::free(reply);
    return atom;
}
#endif

}  // namespace

CCloseBoxFilter::CCloseBoxFilter(QWidget* window, std::function<bool()> takes)
    : m_window(window), m_takes(std::move(takes)) {
#ifdef OVH_HAVE_XCB
    // nativeInterface gives null when the application is not running on X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    m_protocols = InternAtom(connection, "WM_PROTOCOLS");
    m_deleteWindow = InternAtom(connection, "WM_DELETE_WINDOW");
    if (m_protocols && m_deleteWindow)
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

CCloseBoxFilter::~CCloseBoxFilter() {
    // The application object may already be gone when this filter is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CCloseBoxFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef OVH_HAVE_XCB
    if (eventType != "xcb_generic_event_t" || !message || !m_window)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks events delivered with SendEvent, which is how window managers send
    // WM_DELETE_WINDOW, so it is masked off before comparing.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow)
        return false;
    // Only a request Qt would drop: for this window, while a modal one blocks it.
    QWindow* handle = m_window->windowHandle();
    if (!handle || client->window != handle->winId() || !QGuiApplication::modalWindow() ||
        QGuiApplication::modalWindow() == handle)
        return false;
    // With no callback, or when the callback declines, Qt's own handling goes ahead.
    return m_takes && m_takes();
#else
    (void)eventType;
    (void)message;
    return false;
#endif
}
