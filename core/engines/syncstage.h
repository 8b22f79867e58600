#pragma once

#include "model/backupoutcome.h"

#include <optional>

namespace arklet {

/// A repository's stage during a sync.
class SyncStage
{
public:
    enum class Kind { finished, waiting, cloning, bundling, uploading };

    /// The repository is done.
    static SyncStage finished(BackupOutcome outcome) { return SyncStage(Kind::finished, std::move(outcome)); }
    /// Reported for every repository before work starts.
    static SyncStage waiting() { return SyncStage(Kind::waiting); }
    static SyncStage cloning() { return SyncStage(Kind::cloning); }
    static SyncStage bundling() { return SyncStage(Kind::bundling); }
    static SyncStage uploading() { return SyncStage(Kind::uploading); }

    Kind kind() const { return m_kind; }
    /// The outcome of a finished repository; nothing for the other stages.
    const BackupOutcome *outcome() const { return m_outcome ? &*m_outcome : nullptr; }

    bool operator==(const SyncStage &) const = default;

private:
    explicit SyncStage(Kind kind, std::optional<BackupOutcome> outcome = std::nullopt)
        : m_kind(kind)
        , m_outcome(std::move(outcome))
    { }

    Kind m_kind;
    std::optional<BackupOutcome> m_outcome;
};

size_t qHash(const SyncStage &stage, size_t seed = 0) noexcept;

} // namespace arklet
