#include "resources.h"

#include <QFile>

// Q_INIT_RESOURCE names a global function, so it is called outside the project namespace.
static void initViewResources()
{
    Q_INIT_RESOURCE(arkletartwork);
    Q_INIT_RESOURCE(arkletsymbols);
}

namespace arklet {

void ensureViewResources()
{
    static const bool done = [] {
        initViewResources();
        return true;
    }();
    Q_UNUSED(done);
}

namespace Artwork {

QString path(const QString &name)
{
    return QStringLiteral(":/arklet/artwork/%1.svg").arg(name);
}

bool exists(const QString &name)
{
    ensureViewResources();
    return QFile::exists(path(name));
}

QIcon appIcon()
{
    ensureViewResources();
    return QIcon(QStringLiteral(":/arklet/icons/arklet.svg"));
}

} // namespace Artwork

} // namespace arklet
