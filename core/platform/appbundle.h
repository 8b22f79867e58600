#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace arklet {

/// The application's folder: <bundle>/bin/arklet, <bundle>/Info.json and an optional <bundle>/Helpers/.
class AppBundle
{
public:
    /// Reads "Info.json" in the folder; a missing or unreadable one leaves no information dictionary.
    explicit AppBundle(QString folder);

    /// The bundle of the running executable: the parent of the executable's folder.
    static AppBundle main();

    /// Identifier used when the information dictionary names none.
    static QString defaultIdentifier();

    QString folder() const { return m_folder; }
    QString helpersFolder() const;
    /// "BundleIdentifier" of the information dictionary when it is a non-empty text, else the default.
    QString identifier() const;
    const std::optional<QJsonObject> &infoDictionary() const { return m_info; }

private:
    QString m_folder;
    std::optional<QJsonObject> m_info;
};

} // namespace arklet
