#pragma once

namespace arklet {

/// Whether a process with this id may still be running: false only when the system answers
/// that no such process exists, so a process we may not signal still counts as running.
bool processMayBeRunning(long long pid);

} // namespace arklet
