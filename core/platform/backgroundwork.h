#pragma once

#include <QCoroTask>
#include <functional>

namespace arklet {

/// Runs `work` on a thread of Qt's global pool and resumes the caller on its own thread once it has
/// ended, so that long file work (removing a work folder of hundreds of MB) never stalls the event
/// loop. `work` must not throw and must not touch objects of the caller's thread.
QCoro::Task<> runInBackground(std::function<void()> work);

} // namespace arklet
