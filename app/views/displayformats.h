#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace arklet {

/// Byte counts and dates as the windows show them, in the user's locale (QLocale's default).
namespace DisplayFormats {

/// A byte count in the file-size style: decimal units ("1.5 MB").
QString byteCount(qint64 bytes, const QLocale &locale = QLocale());
/// The locale's numeric date with its short time, in local time.
QString numericDateTime(const QDateTime &dateTime, const QLocale &locale = QLocale());
/// An abbreviated date (month as a short name) with the short time, in local time.
QString abbreviatedDateTime(const QDateTime &dateTime, const QLocale &locale = QLocale());
/// An abbreviated date with hour, minute and second, in local time.
QString abbreviatedDateTimeWithSeconds(const QDateTime &dateTime, const QLocale &locale = QLocale());

/// The locale's long date format without the weekday and with the month's short name.
QString abbreviatedDateFormat(const QLocale &locale);
/// The locale's long time format (with seconds) without the time zone.
QString timeWithSecondsFormat(const QLocale &locale);

} // namespace DisplayFormats

} // namespace arklet
