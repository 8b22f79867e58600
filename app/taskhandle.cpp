/*
 * markFinished emits finished at most once; cancel only requests a stop that the task must check.
 */
#include "taskhandle.h"

namespace arklet {

TaskHandle::TaskHandle(QObject *parent)
    : QObject(parent)
{ }

void TaskHandle::cancel()
{
    m_stop.request_stop();
}

void TaskHandle::markFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished();
}

} // namespace arklet
