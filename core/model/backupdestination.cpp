/*
 * Turns a typed folder into a normalised cloud folder path, builds each repository's bundle path
 * inside that folder, and codes the destination as JSON. normalizedFolderPath is the only place
 * that rejects input, throwing BackupDestinationError with the text exactly as typed. fromJson
 * takes the stored folder path as it is and does not normalise it again.
 */
#include "backupdestination.h"

#include "model/repositoryref.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Spaces and tabs, but not line breaks.
bool isBlank(QChar c)
{
    // Separator_Space covers ordinary and no-break spaces; line breaks belong to other categories,
    // so they are kept and end up inside the name.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

BackupDestinationError::BackupDestinationError(QString input)
    : m_input(std::move(input))
{ }

BackupDestinationError BackupDestinationError::invalidFolder(QString input)
{
    return BackupDestinationError(std::move(input));
}

QString BackupDestinationError::description() const
{
    return QCoreApplication::translate(
               "arklet::BackupDestinationError",
               "Folder “%1” is not a valid path. Use names separated by “/”, without “.” or “..”.")
        .arg(m_input);
}

QString BackupDestination::normalizedFolderPath(const QString &input)
{
    // Example: " a/ b //c/ " is trimmed and split into "a", " b ", "c", with empty pieces skipped,
    // and the result is "/a/b/c". Input that is empty or made only of slashes gives "/".
    const auto pieces = input.trimmed().split(u'/', Qt::SkipEmptyParts);
    QStringList names;
    names.reserve(pieces.size());
    for (const auto &piece : pieces) {
        const auto name = trimmedBlanks(piece);
        // A piece made only of blanks, as in "a/ /b", becomes empty here and is refused rather
        // than dropped. A backslash anywhere in a name is refused as well.
        if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'\\'))
            throw BackupDestinationError::invalidFolder(input);
        names.append(name);
    }
    return u'/' + names.join(u'/');
}

QString BackupDestination::remotePath(const RepositoryRef &repository) const
{
    // The root adds no prefix, so "/" gives "/owner/name.bundle" and never "//owner/name.bundle".
    const auto base = folderPath == u"/"_s ? QString() : folderPath;
    return base + u'/' + repository.ownerLogin + u'/' + repository.name + u".bundle"_s;
}

QJsonObject BackupDestination::toJson(DateCoding) const
{
    return QJsonObject{{u"provider"_s, cloudProviderRawValue(provider)}, {u"folderPath"_s, folderPath}};
}

BackupDestination BackupDestination::fromJson(const JsonField &field)
{
    const auto providerField = field.member(u"provider"_s);
    const auto raw = providerField.string();
    const auto provider = cloudProviderFromRawValue(raw);
    // The provider is stored by its raw name; a name cloudProviderFromRawValue does not know is
    // reported as corrupted data, with the field's path and the raw text.
    if (!provider)
        providerField.fail(DecodingError::Kind::dataCorrupted,
                           u"“%1” names an unknown cloud provider “%2”."_s.arg(providerField.path(), raw));
    BackupDestination destination;
    destination.provider = *provider;
    // The folder path is taken as stored, without normalisation.
    destination.folderPath = field.member(u"folderPath"_s).string();
    return destination;
}

size_t qHash(const BackupDestination &destination, size_t seed) noexcept
{
    // Hashes both fields that the defaulted operator== compares, so equal destinations hash alike.
    return qHashMulti(seed, destination.provider, destination.folderPath);
}

} // namespace arklet
