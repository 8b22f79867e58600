#pragma once

#include <QString>

namespace arklet {

/// Checks that the pack data of a git bundle file is whole: a complete header ending in a blank line,
/// pack data that starts with "PACK", and a trailing checksum (SHA-1, or SHA-256 for bundles that say
/// so) that matches everything before it. Returns why it is not whole, or an empty text when it is.
/// Reads the whole file; run it off the main thread.
QString bundlePackProblem(const QString &bundlePath);

} // namespace arklet
