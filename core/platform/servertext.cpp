#include "servertext.h"

namespace arklet {

QString shortenedServerText(const QString &text)
{
    if (text.size() <= serverTextLimit)
        return text;
    qsizetype end = serverTextLimit;
    // Never split a character made of two UTF-16 units.
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

} // namespace arklet
