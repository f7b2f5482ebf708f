#pragma once

// Pings a window on an X display the way window managers detect a hung program (_NET_WM_PING, which
// the program's GUI thread answers) every 200 ms, and records how long the answers take; a ping still
// unanswered counts with its waiting time. Header-only: a test that includes it links xcb.

#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>

class WindowPing
{
public:
    bool start(const QByteArray& display, quint32 window)
    {
        m_connection = xcb_connect(display.constData(), nullptr);
        if (!m_connection || xcb_connection_has_error(m_connection)) return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = window;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        // The answer goes to the root window, for clients selecting structure events there.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection) xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    ~WindowPing() { stop(); }
    // Forgets what was measured so far (the pings go on).
    void reset()
    {
        m_worst = 0;
        m_answered = 0;
    }
    qint64 worstMs() const { return m_worst.load(); }
    int answered() const { return m_answered.load(); }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    }
    void run()
    {
        quint32 serial = 0;
        while (!m_stop) {
            ++serial;
            xcb_client_message_event_t ping{};
            ping.response_type = XCB_CLIENT_MESSAGE;
            ping.format = 32;
            ping.window = m_window;
            ping.type = m_protocols;
            ping.data.data32[0] = m_ping;
            ping.data.data32[1] = serial;
            ping.data.data32[2] = m_window;
            xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
            xcb_flush(m_connection);
            QElapsedTimer clock;
            clock.start();
            bool answered = false;
            while (!m_stop && !answered) {
                while (xcb_generic_event_t* e = xcb_poll_for_event(m_connection)) {
                    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                        if (m->type == m_protocols && m->data.data32[0] == m_ping && m->data.data32[1] == serial)
                            answered = true;
                    }
                    free(e);
                }
                const qint64 waited = clock.elapsed();
                if (waited > m_worst) m_worst = waited;
                if (!answered) QThread::msleep(5);
            }
            if (answered) ++m_answered;
            for (int i = 0; i < 40 && !m_stop; ++i)
                QThread::msleep(5);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_protocols = 0;
    xcb_atom_t m_ping = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_worst{0};
    std::atomic<int> m_answered{0};
};
