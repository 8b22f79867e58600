/*
 * Locates the application's folder and reads its Info.json once, at construction. identifier()
 * then falls back to a fixed default when that dictionary is missing or names no usable
 * identifier.
 */
#include "appbundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace arklet {

AppBundle::AppBundle(QString folder)
    : m_folder(QDir::cleanPath(std::move(folder)))
{
    QFile file(QDir(m_folder).filePath(u"Info.json"_s));
    // An unopenable file, or JSON whose top level is not an object, leaves m_info empty without
    // throwing, and identifier() then gives the default.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto document = QJsonDocument::fromJson(file.readAll());
    if (document.isObject())
        m_info = document.object();
}

AppBundle AppBundle::main()
{
    // For example, an executable folder of /opt/A/bin gives /opt/A/bin/.., which the constructor's
    // cleanPath reduces to /opt/A.
    return AppBundle(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(u".."_s));
}

QString AppBundle::defaultIdentifier()
{
    return u"org.arklet.Arklet"_s;
}

QString AppBundle::helpersFolder() const
{
    return QDir(m_folder).filePath(u"Helpers"_s);
}

QString AppBundle::identifier() const
{
    if (m_info) {
        const auto value = m_info->value(u"BundleIdentifier"_s);
        // Surrounding whitespace is dropped, so "  x " gives "x", and an all-space value gives the
        // default.
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString().trimmed();
    }
    return defaultIdentifier();
}

} // namespace arklet
