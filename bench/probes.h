#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace arklet::bench {

/// Finds the longest time the event loop of this thread went without serving a timer: a precise timer
/// ticks every few milliseconds and the largest lateness of a tick is the longest stall.
class StallProbe
{
public:
    static constexpr int intervalMs = 2;

    StallProbe();
    void start();
    void stop();
    /// Milliseconds the worst tick came later than scheduled.
    double longestStallMs() const;
    /// Nanoseconds from start() to the middle of the longest stall.
    qint64 longestStallMiddleNs() const { return m_longestGapStartNs + m_longestGapNs / 2; }
    int ticks() const { return m_ticks; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestGapNs = 0;
    qint64 m_longestGapStartNs = 0;
    int m_ticks = 0;
};

/// Resident memory of this process, from /proc/self/status.
class MemoryProbe
{
public:
    /// Takes the current resident size as the baseline and restarts the kernel's peak counter there.
    void start();
    /// The peak resident size since start() minus the baseline, in KiB.
    qint64 peakGrowthKiB() const;
    qint64 baselineKiB() const { return m_baselineKiB; }
    qint64 peakKiB() const;
    /// False when the peak counter could not be restarted, so the peak may predate start().
    bool peakWasReset() const { return m_reset; }

    static qint64 statusKiB(const char *field);

private:
    qint64 m_baselineKiB = 0;
    bool m_reset = false;
};

} // namespace arklet::bench
