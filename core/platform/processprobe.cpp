#include "processprobe.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace arklet {

bool processMayBeRunning(long long pid)
{
    // 0 and negative ids address process groups: no answer about one process, so assume it runs.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

} // namespace arklet
