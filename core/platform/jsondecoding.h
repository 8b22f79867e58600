#pragma once

#include "platform/error.h"

namespace arklet {

/// An answer that does not have the expected shape, where only a fixed generic sentence may be shown
/// (the device flow). The located DecodingError of the JSON reader is translated into it at that boundary.
class JsonDecodingError : public Error
{
public:
    explicit JsonDecodingError(QString detail)
        : m_detail(std::move(detail))
    { }

    /// What was wrong, for developers; never shown as the sentence.
    QString detail() const { return m_detail; }
    QString description() const override;

private:
    QString m_detail;
};

} // namespace arklet
