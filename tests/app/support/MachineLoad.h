#pragma once
// How busy the machine is, for window tests whose bounds on the window's answers grow on a loaded
// machine (they check order and that the window answers, not its speed).
#include <QFile>
#include <QThread>

#include <algorithm>

// The last minute's load average over the processors this process may run on (0 where the kernel
// does not say).
inline double loadAveragePerProcessor()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return 0.0;
    const double load = file.readAll().split(' ').value(0).toDouble();
    return load / std::max(1, QThread::idealThreadCount());
}

// A bound of `ms` on a quiet machine, grown by the load per processor (never below `ms`).
inline qint64 boundForLoad(qint64 ms)
{
    return qint64(double(ms) * std::max(1.0, loadAveragePerProcessor()));
}
