/*
 * Gives JsonDecodingError one fixed translated sentence as its description, whatever its detail
 * holds.
 */
#include "jsondecoding.h"

#include <QCoreApplication>

namespace arklet {

QString JsonDecodingError::description() const
{
    return QCoreApplication::translate("arklet::JsonDecodingError",
                                       "The data couldn’t be read because it isn’t in the correct format.");
}

} // namespace arklet
