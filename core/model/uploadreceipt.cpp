/*
 * Converts an UploadReceipt to a JSON object with three keys and reads it back, and hashes it over
 * the same three fields that the defaulted operator== compares, so equal receipts hash alike.
 */
#include "uploadreceipt.h"

using namespace Qt::StringLiterals;

namespace arklet {

QJsonObject UploadReceipt::toJson(DateCoding dates) const
{
    return QJsonObject{
        {u"remotePath"_s, remotePath},
        {u"byteCount"_s, byteCount},
        {u"savedAt"_s, encodeDate(savedAt, dates)},
    };
}

UploadReceipt UploadReceipt::fromJson(const JsonField &field)
{
    // Braced initialisation evaluates left to right, so the first missing or wrongly typed key
    // throws its DecodingError before the later keys are read.
    return UploadReceipt{
        field.member(u"remotePath"_s).string(),
        field.member(u"byteCount"_s).integer(),
        field.member(u"savedAt"_s).date(),
    };
}

size_t qHash(const UploadReceipt &receipt, size_t seed) noexcept
{
    return qHashMulti(seed, receipt.remotePath, receipt.byteCount, receipt.savedAt);
}

} // namespace arklet
