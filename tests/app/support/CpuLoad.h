#pragma once

// Loads the machine for window tests that measure how the window answers under CPU load: one spinning
// thread per core for as long as a CpuLoad lives.

#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// One spinning thread per core for as long as it lives.
class CpuLoad
{
public:
    CpuLoad()
    {
        const int n = std::max(1, QThread::idealThreadCount());
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                volatile double x = 1.0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        x = x * 1.0000001 + 0.5;
            });
    }
    ~CpuLoad()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
};
