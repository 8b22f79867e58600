#include "urlpath.h"

namespace arklet {

QUrl appendingPath(QUrl base, const QString &path)
{
    QString head = base.path();
    while (head.endsWith(u'/'))
        head.chop(1);
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == u'/')
        ++start;
    base.setPath(head + u'/' + path.mid(start));
    return base;
}

} // namespace arklet
