#pragma once

#include "model/uploadreceipt.h"
#include "platform/jsoncoding.h"

#include <QString>
#include <variant>

namespace arklet {

/// How one repository ended in a sync: saved with a receipt, skipped for a reason, or failed with a message.
class BackupOutcome
{
public:
    enum class Kind { saved, skipped, failed };

    static BackupOutcome saved(UploadReceipt receipt);
    /// Not uploaded for a reason that is no failure (an empty repository).
    static BackupOutcome skipped(QString reason);
    /// `message` is the user-facing failure text.
    static BackupOutcome failed(QString message);

    Kind kind() const { return Kind(m_value.index()); }
    bool isSaved() const { return kind() == Kind::saved; }
    /// The receipt of a saved outcome; nothing for the other cases.
    const UploadReceipt *receipt() const { return std::get_if<UploadReceipt>(&m_value); }
    /// The reason of a skipped outcome, the message of a failed one, else empty.
    QString text() const;

    QJsonObject toJson(DateCoding dates) const;
    static BackupOutcome fromJson(const JsonField &field);

    bool operator==(const BackupOutcome &) const = default;

private:
    struct Skipped
    {
        QString reason;
        bool operator==(const Skipped &) const = default;
    };
    struct Failed
    {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    // Alternatives in the order of Kind.
    using Value = std::variant<UploadReceipt, Skipped, Failed>;

    explicit BackupOutcome(Value value);

    Value m_value;

    friend size_t qHash(const BackupOutcome &outcome, size_t seed) noexcept;
};

size_t qHash(const BackupOutcome &outcome, size_t seed = 0) noexcept;

} // namespace arklet
