#pragma once

#include "platform/error.h"

#include <QHashFunctions>

namespace arklet {

/// A failure of the uploader itself (transport and file errors pass through unchanged).
class UploadError : public Error
{
public:
    enum class Kind { fileChangedDuringUpload };

    static UploadError fileChangedDuringUpload() { return UploadError(Kind::fileChangedDuringUpload); }

    Kind kind() const { return m_kind; }
    QString description() const override;

    friend bool operator==(const UploadError &a, const UploadError &b) { return a.m_kind == b.m_kind; }

private:
    explicit UploadError(Kind kind)
        : m_kind(kind)
    { }
    Kind m_kind;
};

inline size_t qHash(const UploadError &error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error.kind()), seed);
}

} // namespace arklet
