#pragma once

#include <QString>
#include <QUuid>

namespace arklet {

/// A UUID as the files and folder names write it: upper-case 8-4-4-4-12 without braces.
QString uuidText(const QUuid &uuid);

} // namespace arklet
