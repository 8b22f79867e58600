#pragma once

#include <QObject>
#include <stop_token>

namespace arklet {

/// A running task that whoever holds the handle may cancel. Two handles are the same task only when they
/// are the same object. The task checks stopToken() where it may stop, and calls markFinished() at its end.
class TaskHandle : public QObject
{
    Q_OBJECT
public:
    explicit TaskHandle(QObject *parent = nullptr);

    /// Asks the task to stop; it ends at its next check without showing anything.
    void cancel();
    bool isCancelled() const { return m_stop.stop_requested(); }
    std::stop_token stopToken() const { return m_stop.get_token(); }

    bool isFinished() const { return m_finished; }
    /// Called by the task when it has ended, whether it finished, failed or was cancelled.
    void markFinished();

Q_SIGNALS:
    /// The task has ended.
    void finished();

private:
    std::stop_source m_stop;
    bool m_finished = false;
};

} // namespace arklet
