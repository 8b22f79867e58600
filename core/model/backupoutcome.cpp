/*
 * Builds, reads and serializes the three-way result of one repository's sync, held in a variant
 * whose alternative index is the Kind. The factories wrap a receipt, a reason or a message, and
 * text() and receipt() read back whichever case is held. The JSON form is one object with a single
 * case key whose value is an object holding that case's payload. fromJson counts the case keys
 * before decoding anything.
 */
#include "backupoutcome.h"

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
const auto savedKey = u"saved"_s;
const auto skippedKey = u"skipped"_s;
const auto failedKey = u"failed"_s;
// The payload keys of each case.
const auto receiptKey = u"_0"_s;
const auto reasonKey = u"reason"_s;
const auto messageKey = u"message"_s;
} // namespace

BackupOutcome::BackupOutcome(Value value)
    : m_value(std::move(value))
{ }

BackupOutcome BackupOutcome::saved(UploadReceipt receipt)
{
    return BackupOutcome(std::move(receipt));
}

BackupOutcome BackupOutcome::skipped(QString reason)
{
    return BackupOutcome(Skipped{std::move(reason)});
}

BackupOutcome BackupOutcome::failed(QString message)
{
    return BackupOutcome(Failed{std::move(message)});
}

QString BackupOutcome::text() const
{
    if (const auto *skipped = std::get_if<Skipped>(&m_value))
        return skipped->reason;
    if (const auto *failed = std::get_if<Failed>(&m_value))
        return failed->message;
    return {};
}

QJsonObject BackupOutcome::toJson(DateCoding dates) const
{
    switch (kind()) {
    case Kind::saved:
        // receipt() is non-null here because the kind is saved, which means the variant holds an
        // UploadReceipt.
        return {{savedKey, QJsonObject{{receiptKey, receipt()->toJson(dates)}}}};
    case Kind::skipped:
        return {{skippedKey, QJsonObject{{reasonKey, text()}}}};
    case Kind::failed:
        return {{failedKey, QJsonObject{{messageKey, text()}}}};
    }
    Q_UNREACHABLE();
}

BackupOutcome BackupOutcome::fromJson(const JsonField &field)
{
    const auto members = field.object();
    // Counting the case keys turns both an object with none of them and one with two of them (say
    // "saved" and "failed") into the type-mismatch error; keys that name no case are not counted.
    const int cases = int(members.contains(savedKey)) + int(members.contains(skippedKey))
        + int(members.contains(failedKey));
    if (cases != 1)
        field.fail(DecodingError::Kind::typeMismatch, u"Invalid number of keys found, expected one."_s);
    if (members.contains(savedKey))
        return saved(UploadReceipt::fromJson(field.member(savedKey).member(receiptKey)));
    if (members.contains(skippedKey))
        return skipped(field.member(skippedKey).member(reasonKey).string());
    return failed(field.member(failedKey).member(messageKey).string());
}

size_t qHash(const BackupOutcome &outcome, size_t seed) noexcept
{
    // Mixing in the variant index makes a skipped and a failed outcome with the same text hash
    // apart; text() is empty for a saved outcome, so its receipt is hashed separately below.
    seed = qHashMulti(seed, outcome.m_value.index(), outcome.text());
    if (const auto *receipt = outcome.receipt())
        seed = qHash(*receipt, seed);
    return seed;
}

} // namespace arklet
