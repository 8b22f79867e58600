#pragma once

#include "git/processresult.h"
#include "platform/error.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace arklet {

/// Environment variables for a child, by name.
using EnvironmentMap = QMap<QString, QString>;

/// A child that could not be started; the description is the platform's own.
class ProcessStartError : public Error
{
public:
    explicit ProcessStartError(QString platformDescription)
        : m_description(std::move(platformDescription))
    { }
    QString description() const override { return m_description; }

private:
    QString m_description;
};

/// Runs one child process to its end.
class ProcessRunner
{
public:
    ProcessRunner() = delete;

    /// Runs `executable` with exactly `environment` (nothing inherited) and standard input from the null
    /// device, collecting both outputs. A non-zero status is returned, not thrown; only a failure to start
    /// throws ProcessStartError. There is no time-out and no cancellation.
    static QCoro::Task<ProcessResult> run(QString executable, QStringList arguments,
                                          EnvironmentMap environment);
};

} // namespace arklet
