/*
 * Two benchmark probes. StallProbe measures event-loop stalls by timing the gaps between ticks of
 * a 2 ms precise timer on a monotonic clock: start() clears its state and begins timing, and
 * stop() takes one last reading. MemoryProbe reads VmRSS and VmHWM from /proc/self/status and
 * restarts the kernel's high-water mark in start(), so the peak covers only the span being
 * measured.
 */
#include "probes.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>

namespace arklet::bench {

StallProbe::StallProbe()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    // Using the timer as the context ties the connection's lifetime to the timer's.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
}

void StallProbe::start()
{
    m_clock.start();
    m_lastNs = 0;
    m_longestGapNs = 0;
    m_longestGapStartNs = 0;
    m_ticks = 0;
    m_timer.start();
}

void StallProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Gaps are measured from the previous tick, and the first one from start(). For ticks at 2 ms
    // and 17 ms, the gap is 15 ms and it starts at 2 ms.
    if (now - m_lastNs > m_longestGapNs) {
        m_longestGapNs = now - m_lastNs;
        m_longestGapStartNs = m_lastNs;
    }
    m_lastNs = now;
    ++m_ticks;
}

void StallProbe::stop()
{
    // A stall at the very end shows only here, when no tick followed it.
    tick();
    m_timer.stop();
}

double StallProbe::longestStallMs() const
{
    // A 15 ms gap minus the 2 ms interval gives a 13 ms stall, and any gap up to the interval
    // counts as 0.
    return std::max<double>(0.0, double(m_longestGapNs) / 1e6 - intervalMs);
}

qint64 MemoryProbe::statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void MemoryProbe::start()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // "5" restarts VmHWM at the current resident size (Linux 4.0 and later).
    m_reset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    m_baselineKiB = statusKiB("VmRSS");
}

qint64 MemoryProbe::peakKiB() const
{
    return statusKiB("VmHWM");
}

qint64 MemoryProbe::peakGrowthKiB() const
{
    return peakKiB() - m_baselineKiB;
}

} // namespace arklet::bench
