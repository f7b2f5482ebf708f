#pragma once

// How long the GUI thread keeps a request waiting: a thread of the test posts one to the GUI thread
// every 50 ms and records the longest wait for its answer. The window's stalls as its user feels them,
// measured from outside the GUI thread.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Posts a request to the GUI thread every 50 ms and records how long each one waits for its answer.
class GuiWatchdog
{
public:
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~GuiWatchdog() { stop(); }
    qint64 worstMs() const { return m_worst.load(); }
    int answered() const { return m_answered.load(); }
    // Forgets what was measured so far.
    void reset()
    {
        m_worst = 0;
        m_answered = 0;
        m_quickInARow = 0;
    }
    // Answers in a row that took under 100 ms: the window is idle.
    int quickInARow() const { return m_quickInARow.load(); }

private:
    void run()
    {
        int serial = 0;
        while (!m_stop) {
            const int asked = ++serial;
            QElapsedTimer clock;
            clock.start();
            QMetaObject::invokeMethod(
                &m_context, [this, asked] { m_answeredSerial = asked; }, Qt::QueuedConnection);
            while (!m_stop && m_answeredSerial.load() < asked) {
                if (clock.elapsed() > m_worst) m_worst = clock.elapsed();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (m_answeredSerial.load() >= asked) {
                ++m_answered;
                if (clock.elapsed() > m_worst) m_worst = clock.elapsed();
                m_quickInARow = clock.elapsed() < 100 ? m_quickInARow + 1 : 0;
            }
            for (int i = 0; i < 25 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answeredSerial{0};
    std::atomic<qint64> m_worst{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_quickInARow{0};
    // The requests' receiver, on the GUI thread: a request still queued when the watchdog goes goes
    // with it (destroyed first, before the counters the request writes).
    QObject m_context;
};

} // namespace
