#pragma once

#include <QString>

namespace arklet {

/// The project-relative path of the file that holds the build settings GITHUB_CLIENT_ID,
/// GITHUB_APP_SLUG and DROPBOX_APP_KEY; the messages about a missing or wrong setting name it.
inline QString buildConfigurationFile()
{
    return QStringLiteral("config/services.cmake");
}

} // namespace arklet
