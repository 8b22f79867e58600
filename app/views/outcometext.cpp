/*
 * Builds the one-line text and colour shown for a backup outcome by switching on its kind. A saved
 * outcome joins its receipt's remote path, abbreviated date and byte count with middle dots; a
 * skipped or failed outcome puts a translated prefix before the outcome's own text.
 */
#include "outcometext.h"

#include "displayformats.h"
#include "model/backupoutcome.h"

#include <QCoreApplication>

namespace arklet {

OutcomeText OutcomeText::of(const BackupOutcome &outcome)
{
    switch (outcome.kind()) {
    case BackupOutcome::Kind::saved: {
        const UploadReceipt &receipt = *outcome.receipt();
        const QString separator = QStringLiteral(" · ");
        return {QCoreApplication::translate("OutcomeText", "Saved to ") + receipt.remotePath + separator
                    + DisplayFormats::abbreviatedDateTime(receipt.savedAt) + separator
                    + DisplayFormats::byteCount(receipt.byteCount),
                TextStyle::green};
    }
    case BackupOutcome::Kind::skipped:
        return {QCoreApplication::translate("OutcomeText", "Skipped: ") + outcome.text(),
                TextStyle::secondary};
    case BackupOutcome::Kind::failed:
        return {QCoreApplication::translate("OutcomeText", "Failed: ") + outcome.text(), TextStyle::red};
    }
    // Reached only for a kind outside the three cases, and yields empty text in the primary style.
    return {};
}

} // namespace arklet
