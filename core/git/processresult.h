#pragma once

#include <QByteArray>
#include <QString>

namespace arklet {

/// The outcome of one finished child process.
struct ProcessResult
{
    /// The termination status as the platform reports it: the exit code, or the signal for a crash.
    qint32 status = 0;
    QByteArray stdoutData;
    QByteArray stderrData;

    /// Standard output as UTF-8; invalid sequences become U+FFFD.
    QString stdoutText() const { return QString::fromUtf8(stdoutData); }
    /// Standard error as UTF-8; invalid sequences become U+FFFD.
    QString stderrText() const { return QString::fromUtf8(stderrData); }

    friend bool operator==(const ProcessResult &, const ProcessResult &) = default;
};

} // namespace arklet
