#pragma once

#include "styles.h"

#include <QString>

namespace arklet {

class BackupOutcome;

/// The line a user reads for one repository's outcome, and its colour; shared by the repository rows and
/// the run history.
struct OutcomeText
{
    QString text;
    TextStyle style = TextStyle::primary;

    /// "Saved to <path> · <date> · <size>" in green, "Skipped: <reason>" secondary, "Failed: <message>" red.
    static OutcomeText of(const BackupOutcome &outcome);
};

} // namespace arklet
