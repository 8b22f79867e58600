/*
 * Builds locale-aware display strings for byte counts and dates by reshaping the locale's own long
 * date and time formats. tokenize splits a format into quoted literals, runs of one letter and
 * single separators. withoutFields drops chosen fields together with their adjoining separators.
 * The public functions join the tokens back and format the time, converted to local time, with the
 * result.
 */
#include "displayformats.h"

#include <QStringList>
#include <functional>

namespace arklet::DisplayFormats {

namespace {

// A date-time format cut into pieces: quoted literals whole, runs of one letter, single other characters.
QStringList tokenize(const QString &format)
{
    QStringList tokens;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        // end ends up one past the token. A literal ends after its closing quote, or at the end of
        // the string when it is unclosed.
        qsizetype end = i + 1;
        if (c == u'\'') {
            while (end < format.size()) {
                if (format.at(end) == u'\'') {
                    // '' inside a literal is an escaped quote.
                    if (end + 1 < format.size() && format.at(end + 1) == u'\'') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        } else if (c.isLetter()) {
            while (end < format.size() && format.at(end) == c)
                ++end;
        }
        // For example, "d 'de' MMMM" gives the tokens d, space, 'de', space, MMMM.
        tokens.append(format.mid(i, end - i));
        i = end;
    }
    return tokens;
}

bool isField(const QString &token)
{
    return !token.isEmpty() && token.at(0).isLetter();
}

bool isLiteral(const QString &token)
{
    return !token.isEmpty() && token.at(0) == u'\'';
}

// Drops the fields `drop` picks together with the separators that joined them to their neighbours.
QString withoutFields(const QString &format, const std::function<bool(const QString &)> &drop)
{
    QStringList tokens = tokenize(format);
    for (qsizetype i = 0; i < tokens.size();) {
        if (!isField(tokens.at(i)) || !drop(tokens.at(i))) {
            ++i;
            continue;
        }
        tokens.removeAt(i);
        // The separators after it, or, when it was last, those before it.
        qsizetype after = i;
        // Only separators are skipped; a literal or another field stops the run, so quoted text is
        // kept.
        while (after < tokens.size() && !isField(tokens.at(after)) && !isLiteral(tokens.at(after)))
            ++after;
        // For example, dropping dddd from "dddd, MMMM d, yyyy" removes the ", " after it, giving
        // "MMMM d, yyyy". Dropping the last field tt from "h:mm:ss tt" removes the space before
        // it, giving "h:mm:ss".
        if (after < tokens.size()) {
            tokens.remove(i, after - i);
        } else {
            qsizetype before = i;
            while (before > 0 && !isField(tokens.at(before - 1)) && !isLiteral(tokens.at(before - 1)))
                --before;
            tokens.remove(before, tokens.size() - before);
            i = before;
        }
    }
    return tokens.join(QString()).trimmed();
}

QDateTime local(const QDateTime &dateTime)
{
    return dateTime.toLocalTime();
}

} // namespace

QString byteCount(qint64 bytes, const QLocale &locale)
{
    // One decimal place in SI units, powers of 1000.
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString abbreviatedDateFormat(const QLocale &locale)
{
    // Runs of three or more d are weekday names and are dropped; d and dd, the day number, stay.
    const QString withoutWeekday
        = withoutFields(locale.dateFormat(QLocale::LongFormat),
                        [](const QString &field) { return field.at(0) == u'd' && field.size() >= 3; });
    QStringList tokens = tokenize(withoutWeekday);
    for (QString &token : tokens) {
        // Full month names become abbreviated ones, so "dddd, MMMM d, yyyy" ends as "MMM d, yyyy";
        // other month widths are left as they are.
        if (token == u"MMMM")
            token = QStringLiteral("MMM");
    }
    return tokens.join(QString());
}

QString timeWithSecondsFormat(const QLocale &locale)
{
    // Drops the time zone fields (t), then removes any "()" text left in the format.
    QString format = withoutFields(locale.timeFormat(QLocale::LongFormat),
                                   [](const QString &field) { return field.at(0) == u't'; });
    format.remove(QStringLiteral("()"));
    return format.trimmed();
}

QString numericDateTime(const QDateTime &dateTime, const QLocale &locale)
{
    return locale.toString(local(dateTime), QLocale::ShortFormat);
}

QString abbreviatedDateTime(const QDateTime &dateTime, const QLocale &locale)
{
    // Pairs the abbreviated date with the locale's short time format, which the function below
    // replaces with the seconds-bearing one.
    return locale.toString(local(dateTime),
                           abbreviatedDateFormat(locale) + u' ' + locale.timeFormat(QLocale::ShortFormat));
}

QString abbreviatedDateTimeWithSeconds(const QDateTime &dateTime, const QLocale &locale)
{
    return locale.toString(local(dateTime),
                           abbreviatedDateFormat(locale) + u' ' + timeWithSecondsFormat(locale));
}

} // namespace arklet::DisplayFormats
