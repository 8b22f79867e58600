#pragma once

#include <QtGlobal>
#include <optional>

namespace arklet {

/// The stage that a restore reports.
struct RestoreStage
{
    enum class Kind { Downloading, CheckingGit, Verifying, Cloning };

    Kind kind = Kind::CheckingGit;
    /// Only for Downloading: the bytes received so far and the total when known.
    qint64 bytesReceived = 0;
    std::optional<qint64> totalBytes;

    static RestoreStage downloading(qint64 bytesReceived, std::optional<qint64> totalBytes)
    {
        return {Kind::Downloading, bytesReceived, totalBytes};
    }
    static RestoreStage checkingGit() { return {Kind::CheckingGit, 0, std::nullopt}; }
    static RestoreStage verifying() { return {Kind::Verifying, 0, std::nullopt}; }
    static RestoreStage cloning() { return {Kind::Cloning, 0, std::nullopt}; }

    bool operator==(const RestoreStage &) const = default;
};

} // namespace arklet
