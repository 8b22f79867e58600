/*
 * Formats a UUID in the upper-case, brace-free form used in file names.
 */
#include "uuidtext.h"

namespace arklet {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace arklet
