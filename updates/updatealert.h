#pragma once

#include <QString>
#include <QUrl>

namespace arklet {

struct AppcastItem;

/// What the user is told about one update check, and the buttons offered.
struct UpdateAlert
{
    enum class Kind { newerVersion, upToDate, failed, noFeed };

    Kind kind = Kind::upToDate;
    QString title;
    QString text;
    /// The page the action button opens; empty when there is no action.
    QUrl releasePage;
    /// The action button's label ("Open Release Page"); empty when there is none.
    QString actionTitle;
    /// The button that closes the alert.
    QString dismissTitle;

    static UpdateAlert newerVersion(const AppcastItem &latest, const QString &currentVersion);
    static UpdateAlert upToDate(const QString &currentVersion);
    static UpdateAlert failed(const QString &reason);
    static UpdateAlert noFeed();

    friend bool operator==(const UpdateAlert &, const UpdateAlert &) = default;
};

} // namespace arklet
