/*
 * Tests the backup model with Qt Test: reading and writing jobs, run histories and outcomes as
 * JSON, the folder-path rule, remote path building, merging saved copies, download checks and job
 * equality. Fixtures are read from job.json and runs.json in ARKLET_TEST_DATA_DIR. withChange
 * edits one member of a parsed fixture, so each data-driven row tests one decoding rule. A row
 * expects an equal job, a readable but different job, or a DecodingError with a given kind and
 * coding path. Each `_data` slot fills rows that the slot of the same name reads back with QFETCH.
 * The builder helpers turn every timestamp into UTC, so comparisons do not depend on the machine's
 * zone.
 */
#include "model/backupjob.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;

// QTest::addColumn and QFETCH can only carry types registered with the meta-type system, so every
// custom column type needs this declaration.
Q_DECLARE_METATYPE(arklet::DecodingError::Kind)
Q_DECLARE_METATYPE(arklet::BackupRun)
Q_DECLARE_METATYPE(arklet::BackupOutcome)
Q_DECLARE_METATYPE(arklet::UploadReceipt)

namespace {

// Parses an ISO date with optional milliseconds and converts it to UTC, so "…T04:04:05+01:00" and
// "…T03:04:05Z" give equal values that both report Qt::UTC. The assertion only guards debug
// builds.
QDateTime utc(const QString &iso)
{
    const auto date = QDateTime::fromString(iso, Qt::ISODateWithMs);
    Q_ASSERT(date.isValid());
    return date.toUTC();
}

// qFatal aborts the whole test binary rather than failing one row, because every fixture-based
// test needs these files.
QByteArray readData(const QString &name)
{
    QFile file(QStringLiteral(ARKLET_TEST_DATA_DIR) + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data");
    return file.readAll();
}

// Builds a reference whose full name is "owner/name" and whose clone URL is a GitHub HTTPS URL.
// For example, ("Octo", "tools") gives "Octo/tools" and ".../Octo/tools.git". Repositories are
// public unless isPrivate is passed.
RepositoryRef repository(qint64 id, const QString &owner, const QString &name, bool isPrivate = false)
{
    return RepositoryRef{
        id,       owner + u'/' + name, owner, name, QUrl(u"https://github.com/%1/%2.git"_s.arg(owner, name)),
        isPrivate};
}

UploadReceipt receipt(const QString &path, const QString &savedAt, qint64 bytes = 100)
{
    return UploadReceipt{path, bytes, utc(savedAt)};
}

// The full name is "r" plus the id (for example, 7 gives "r7"), and the result has no bundle byte
// count. Only the id and the outcome matter to the tests that use it.
RepositoryBackupResult savedResult(qint64 id, const UploadReceipt &copy)
{
    return RepositoryBackupResult{id, u"r%1"_s.arg(id), BackupOutcome::saved(copy), std::nullopt};
}

RepositoryBackupResult failedResult(qint64 id, const QString &message = u"It failed."_s)
{
    return RepositoryBackupResult{id, u"r%1"_s.arg(id), BackupOutcome::failed(message), std::nullopt};
}

// Start and finish are fixed five minutes apart, so two runs built here compare equal exactly when
// their results do.
BackupRun runOf(const QList<RepositoryBackupResult> &results)
{
    return BackupRun{utc(u"2026-03-01T10:00:00Z"_s), utc(u"2026-03-01T10:05:00Z"_s), results};
}

// Every job built here has the same id, name "Work", creation date and Dropbox provider. Only the
// folder, repositories, last run and stored copies vary, so any difference between two such jobs
// comes from those arguments.
BackupJob jobAt(const QString &folder, const QList<RepositoryRef> &repositories,
                const std::optional<BackupRun> &lastRun = std::nullopt, const SavedCopies &copies = {})
{
    return BackupJob(QUuid::fromString(u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"_s), u"Work"_s, repositories,
                     BackupDestination{CloudProvider::dropbox, folder}, utc(u"2026-01-02T03:04:05Z"_s),
                     lastRun, copies);
}

// The job that data/job.json holds.
BackupJob fileJob()
{
    // The path starts with "/backups" in lower case even though the destination is "/Backups".
    // Receipts keep the path as uploaded.
    const auto toolsCopy = receipt(u"/backups/Octo/tools.bundle"_s, u"2026-01-03T10:00:30Z"_s, 12345);
    const auto bigCopy = receipt(u"/Backups/Octo/big.bundle"_s, u"2025-12-30T08:15:00Z"_s, 4096);
    // Result 103 carries a byte count past the range a double holds exactly, and result 102 shows
    // a skipped outcome with its reason.
    const BackupRun run{
        utc(u"2026-01-03T10:00:00Z"_s),
        utc(u"2026-01-03T10:00:42Z"_s),
        {
            {101, u"Octo/tools"_s, BackupOutcome::saved(toolsCopy), std::nullopt},
            {102, u"Octo/empty"_s, BackupOutcome::skipped(u"The repository is empty."_s), std::nullopt},
            {103, u"Octo/big"_s, BackupOutcome::failed(u"Dropbox: The upload failed."_s), 9007199254740993LL},
        },
    };
    // The tools copy is left out on purpose: the initializer merges it from the last run.
    return BackupJob(QUuid::fromString(u"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"_s), u"Work “daily”"_s,
                     {repository(101, u"Octo"_s, u"tools"_s), repository(102, u"Octo"_s, u"empty"_s, true),
                      repository(103, u"Octo"_s, u"big"_s, true)},
                     BackupDestination{CloudProvider::dropbox, u"/Backups"_s}, utc(u"2026-01-02T03:04:05Z"_s),
                     run, {{u"/backups/octo/big.bundle"_s, bigCopy}});
}

// Replaces (or, with an undefined value, removes) the value at a ':'-separated path of keys and indexes.
QJsonValue withChange(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    // Each call takes the first key and recurses on the rest, then writes the returned copy back
    // into its parent, because QJsonValue holds values, not references. For "repositories:1:id",
    // the object member "repositories" is read, then array index 1, then its member "id". Array
    // keys go through toInt.
    const auto key = path.takeFirst();
    if (root.isArray()) {
        auto array = root.toArray();
        const auto index = key.toInt();
        // Removal happens only at the last key and only for an undefined value. Any other value,
        // including null, is stored as given.
        if (path.isEmpty() && value.isUndefined())
            array.removeAt(index);
        else
            array[index] = path.isEmpty() ? value : withChange(array.at(index), path, value);
        return array;
    }
    // A non-array root is handled as an object. A member that does not exist along the path reads
    // as undefined and becomes an empty object, so new nested members can be created.
    auto object = root.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(key);
    else
        object[key] = path.isEmpty() ? value : withChange(object.value(key), path, value);
    return object;
}

// same means the document decodes equal to fileJob(). reads means it decodes but must differ from
// fileJob(). fails means decoding must throw.
enum class Expect { same, reads, fails };

// An undefined value tells withChange to delete the member instead of setting it.
const QJsonValue removed(QJsonValue::Undefined);

} // namespace

// Declared at global scope, outside the anonymous namespace, because the macro specialises a
// template in the global namespace.
Q_DECLARE_METATYPE(Expect)

class ModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Reads job.json and checks the result against fileJob(), then writes the job back and expects
    // exactly the parsed document.
    void jobFileReadsAndWritesBack()
    {
        const auto document = parseJson(readData(u"job.json"_s));
        const auto job = decodeJson<BackupJob>(document, DateCoding::iso8601);
        const auto expected = fileJob();
        // The parts are compared first so that a failure names the differing part before the
        // whole-job equality check at the end.
        QCOMPARE(job.lastRun(), expected.lastRun());
        QCOMPARE(job.lastSavedCopies(), expected.lastSavedCopies());
        QCOMPARE(job.repositories(), expected.repositories());
        QVERIFY(job == expected);
        // Equal jobs must hash equally, or jobs used as hash keys would be lost.
        QCOMPARE(qHash(job), qHash(expected));
        QCOMPARE(job.createdAt().timeSpec(), Qt::UTC);
        // A 64-bit count beyond a double's exact range survives both ways.
        QCOMPARE(job.lastRun()->results.at(2).bundleByteCount, 9007199254740993LL);

        // For the written JSON to match job.json member for member, the fixture must already be in
        // the encoder's own form.
        const auto written = job.toJson(DateCoding::iso8601);
        QCOMPARE(QJsonValue(written), document);
        // fileJob() builds the id from lower-case text, yet the written id is upper case, so the
        // encoder sets the case of the UUID text.
        QCOMPARE(written.value(u"id"_s).toString(), u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"_s);
    }

    // Reads runs.json, a list of runs whose dates are stored as numbers, and checks that
    // milliseconds survive both reading and writing.
    void runHistoryFileReadsAndWritesBack()
    {
        const auto document = parseJson(readData(u"runs.json"_s));
        const auto runs = decodeJsonList<BackupRun>(document, DateCoding::secondsSince2001);
        const QList<BackupRun> expected{
            BackupRun{
                utc(u"2026-01-01T22:40:00.250Z"_s),
                utc(u"2026-01-01T22:40:42.125Z"_s),
                {savedResult(101,
                             receipt(u"/backups/Octo/tools.bundle"_s, u"2026-01-01T22:40:30.500Z"_s, 12345)),
                 RepositoryBackupResult{103, u"Octo/big"_s,
                                        BackupOutcome::failed(u"Dropbox: The upload failed."_s), 4096}}},
            BackupRun{utc(u"2000-12-31T23:59:58.250Z"_s), utc(u"2000-12-31T23:59:59.500Z"_s), {}},
        };
        // The parts are compared field by field before the whole-run comparisons, so a failure
        // shows which part is off.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).results.at(0).fullName, u"Octo/tools"_s);
        QCOMPARE(runs.at(0).results.at(0).repositoryID, 101);
        QCOMPARE(runs.at(0).startedAt, expected.at(0).startedAt);
        QCOMPARE(runs.at(1).startedAt, expected.at(1).startedAt);
        QCOMPARE(runs.at(0).results.at(0).outcome.receipt()->savedAt, utc(u"2026-01-01T22:40:30.500Z"_s));
        QCOMPARE(runs.at(0).results.at(1), expected.at(0).results.at(1));
        QCOMPARE(runs.at(1), expected.at(1));

        // Encoding the decoded list must give the fixture back unchanged, fractions included.
        QCOMPARE(QJsonValue(encodeJsonList(runs, DateCoding::secondsSince2001)), document);
        // The same run in the other date form loses only its fractions.
        const auto iso = runs.at(0).toJson(DateCoding::iso8601);
        // Written as ISO text, 22:40:00.250 becomes 22:40:00, because the ISO form carries no
        // milliseconds.
        QCOMPARE(iso.value(u"startedAt"_s).toString(), u"2026-01-01T22:40:00Z"_s);
        QCOMPARE(decodeJson<BackupRun>(iso, DateCoding::iso8601).startedAt, utc(u"2026-01-01T22:40:00Z"_s));
    }

    // Every row changes one place in job.json. kind and errorPath are only checked for failing
    // rows, so reads() fills them with placeholders. Paths for withChange use ':' between steps,
    // while the expected coding path uses '.' for members and "[n]" for indexes.
    void jobReadingRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<DecodingError::Kind>("kind");
        QTest::addColumn<QString>("errorPath");
        using K = DecodingError::Kind;
        const auto fails = [](const char *name, const QString &path, const QJsonValue &value, K kind,
                              const QString &errorPath) {
            QTest::newRow(name) << path << value << Expect::fails << kind << errorPath;
        };
        const auto reads = [](const char *name, const QString &path, const QJsonValue &value, Expect expect) {
            QTest::newRow(name) << path << value << expect << K::dataCorrupted << QString();
        };
        // The row is named after the coding path, such as "missing destination.provider", and
        // always expects keyNotFound after the member is deleted.
        const auto missing = [&](const QString &path, const QString &errorPath) {
            QTest::addRow("missing %s", qPrintable(errorPath))
                << path << removed << Expect::fails << K::keyNotFound << errorPath;
        };

        // These top-level members are required. Deleting any one of them must fail at that key.
        for (const auto &key : {u"id"_s, u"name"_s, u"repositories"_s, u"destination"_s, u"createdAt"_s})
            missing(key, key);
        for (const auto &key : {u"provider"_s, u"folderPath"_s})
            missing(u"destination:"_s + key, u"destination."_s + key);
        // Index 1 is the second repository, so the error path must carry the index:
        // "repositories[1].id".
        for (const auto &key :
             {u"id"_s, u"fullName"_s, u"ownerLogin"_s, u"name"_s, u"cloneURL"_s, u"isPrivate"_s})
            missing(u"repositories:1:"_s + key, u"repositories[1]."_s + key);
        // The map key is the lower-case remote path. It contains '/' but no ':', so
        // path.split(':') keeps it as one step.
        for (const auto &key : {u"remotePath"_s, u"byteCount"_s, u"savedAt"_s})
            missing(u"lastSavedCopies:/backups/octo/big.bundle:"_s + key,
                    u"lastSavedCopies./backups/octo/big.bundle."_s + key);
        for (const auto &key : {u"startedAt"_s, u"finishedAt"_s, u"results"_s})
            missing(u"lastRun:"_s + key, u"lastRun."_s + key);
        // Index 2 is the failed result that also has a bundleByteCount, which stays optional (see
        // the reads rows below).
        for (const auto &key : {u"repositoryID"_s, u"fullName"_s, u"outcome"_s})
            missing(u"lastRun:results:2:"_s + key, u"lastRun.results[2]."_s + key);
        // A saved outcome wraps its receipt in a member named "_0". Both the wrapper and a member
        // inside it are required.
        missing(u"lastRun:results:0:outcome:saved:_0"_s, u"lastRun.results[0].outcome.saved._0"_s);
        missing(u"lastRun:results:0:outcome:saved:_0:savedAt"_s,
                u"lastRun.results[0].outcome.saved._0.savedAt"_s);
        missing(u"lastRun:results:1:outcome:skipped:reason"_s,
                u"lastRun.results[1].outcome.skipped.reason"_s);
        missing(u"lastRun:results:2:outcome:failed:message"_s,
                u"lastRun.results[2].outcome.failed.message"_s);

        // A null value is reported as valueNotFound, unlike a deleted member, which is
        // keyNotFound. This holds even for members that are required.
        fails("null name", u"name"_s, QJsonValue::Null, K::valueNotFound, u"name"_s);
        fails("null createdAt", u"createdAt"_s, QJsonValue::Null, K::valueNotFound, u"createdAt"_s);
        fails("null repositories", u"repositories"_s, QJsonValue::Null, K::valueNotFound, u"repositories"_s);
        fails("null destination", u"destination"_s, QJsonValue::Null, K::valueNotFound, u"destination"_s);
        fails("null isPrivate", u"repositories:0:isPrivate"_s, QJsonValue::Null, K::valueNotFound,
              u"repositories[0].isPrivate"_s);
        fails("null results", u"lastRun:results"_s, QJsonValue::Null, K::valueNotFound, u"lastRun.results"_s);

        // Both null and missing count as absent for these optional members. The job still reads,
        // but it differs from fileJob(), so these rows use reads, not same.
        reads("missing lastRun", u"lastRun"_s, removed, Expect::reads);
        reads("null lastRun", u"lastRun"_s, QJsonValue::Null, Expect::reads);
        reads("missing lastSavedCopies", u"lastSavedCopies"_s, removed, Expect::reads);
        reads("null lastSavedCopies", u"lastSavedCopies"_s, QJsonValue::Null, Expect::reads);
        reads("missing bundleByteCount", u"lastRun:results:2:bundleByteCount"_s, removed, Expect::reads);
        reads("null bundleByteCount", u"lastRun:results:2:bundleByteCount"_s, QJsonValue::Null,
              Expect::reads);

        // Unknown members are ignored at every level, so the decoded job must still equal
        // fileJob().
        reads("unknown member", u"comment"_s, u"x"_s, Expect::same);
        reads("unknown destination member", u"destination:color"_s, 3, Expect::same);
        reads("unknown repository member", u"repositories:0:stars"_s, QJsonObject(), Expect::same);
        reads("unknown receipt member", u"lastSavedCopies:/backups/octo/big.bundle:etag"_s, u"x"_s,
              Expect::same);
        reads("unknown run member", u"lastRun:trigger"_s, u"manual"_s, Expect::same);
        reads("unknown payload member", u"lastRun:results:2:outcome:failed:code"_s, 7, Expect::same);
        // An unknown member next to the single known case leaves the outcome readable, matching
        // the "failed and unknown" row of outcomeMemberRule.
        reads("unknown member beside the case", u"lastRun:results:2:outcome:pending"_s, QJsonObject(),
              Expect::same);
        reads("unknown member beside _0", u"lastRun:results:0:outcome:saved:_1"_s, true, Expect::same);

        // A value of the wrong JSON type is typeMismatch, reported at the exact member.
        fails("number id", u"id"_s, 5, K::typeMismatch, u"id"_s);
        fails("number name", u"name"_s, 5, K::typeMismatch, u"name"_s);
        fails("object repositories", u"repositories"_s, QJsonObject(), K::typeMismatch, u"repositories"_s);
        fails("text repository", u"repositories:0"_s, u"Octo/tools"_s, K::typeMismatch, u"repositories[0]"_s);
        fails("text repository id", u"repositories:0:id"_s, u"101"_s, K::typeMismatch,
              u"repositories[0].id"_s);
        fails("text isPrivate", u"repositories:0:isPrivate"_s, u"false"_s, K::typeMismatch,
              u"repositories[0].isPrivate"_s);
        // Booleans must be JSON true or false. Neither 0 nor the text "false" is accepted.
        fails("number isPrivate", u"repositories:0:isPrivate"_s, 0, K::typeMismatch,
              u"repositories[0].isPrivate"_s);
        fails("array destination", u"destination"_s, QJsonArray(), K::typeMismatch, u"destination"_s);
        fails("number folderPath", u"destination:folderPath"_s, 1, K::typeMismatch,
              u"destination.folderPath"_s);
        // With DateCoding::iso8601 a date must be text, so a number is a type error here, though
        // runs.json stores numbers under the other coding.
        fails("number date in ISO form", u"createdAt"_s, 789000000, K::typeMismatch, u"createdAt"_s);
        fails("array lastSavedCopies", u"lastSavedCopies"_s, QJsonArray(), K::typeMismatch,
              u"lastSavedCopies"_s);
        fails("text byteCount", u"lastSavedCopies:/backups/octo/big.bundle:byteCount"_s, u"4096"_s,
              K::typeMismatch, u"lastSavedCopies./backups/octo/big.bundle.byteCount"_s);
        fails("text lastRun", u"lastRun"_s, u"yesterday"_s, K::typeMismatch, u"lastRun"_s);
        fails("text outcome", u"lastRun:results:0:outcome"_s, u"saved"_s, K::typeMismatch,
              u"lastRun.results[0].outcome"_s);
        fails("text payload", u"lastRun:results:1:outcome:skipped"_s, u"empty"_s, K::typeMismatch,
              u"lastRun.results[1].outcome.skipped"_s);
        fails("text bundleByteCount", u"lastRun:results:2:bundleByteCount"_s, u"1"_s, K::typeMismatch,
              u"lastRun.results[2].bundleByteCount"_s);
        // A number of the right JSON type that is not an exact 64-bit integer is dataCorrupted,
        // not typeMismatch. Both 1.5 and 1e20 fall in this case.
        fails("fractional id", u"repositories:0:id"_s, 1.5, K::dataCorrupted, u"repositories[0].id"_s);
        fails("id beyond 64 bits", u"repositories:0:id"_s, 1e20, K::dataCorrupted, u"repositories[0].id"_s);

        // Provider raw values must match exactly, including letter case, as cloudProvider() also
        // shows.
        fails("unknown provider", u"destination:provider"_s, u"box"_s, K::dataCorrupted,
              u"destination.provider"_s);
        fails("capitalised provider", u"destination:provider"_s, u"Dropbox"_s, K::dataCorrupted,
              u"destination.provider"_s);

        // A lower-case UUID decodes to the same id, while short, braced or non-hex forms are
        // dataCorrupted.
        reads("lower-case UUID", u"id"_s, u"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"_s, Expect::same);
        fails("short UUID", u"id"_s, u"6F1C2A9E"_s, K::dataCorrupted, u"id"_s);
        fails("UUID in braces", u"id"_s, u"{6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}"_s, K::dataCorrupted,
              u"id"_s);
        fails("UUID with a non-hex digit", u"id"_s, u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4G"_s,
              K::dataCorrupted, u"id"_s);
        // A clone URL must be non-empty, absolute and valid. Relative text or a URL containing a
        // space is rejected.
        fails("empty URL", u"repositories:0:cloneURL"_s, u""_s, K::dataCorrupted,
              u"repositories[0].cloneURL"_s);
        fails("relative URL", u"repositories:0:cloneURL"_s, u"github.com/Octo/tools.git"_s, K::dataCorrupted,
              u"repositories[0].cloneURL"_s);
        fails("URL with a space", u"repositories:0:cloneURL"_s, u"https://git hub.com/x.git"_s,
              K::dataCorrupted, u"repositories[0].cloneURL"_s);
        // 04:04:05+01:00 is the instant 03:04:05Z, the stored createdAt, so the job is still
        // equal.
        reads("date with an offset", u"createdAt"_s, u"2026-01-02T04:04:05+01:00"_s, Expect::same);
        // An ISO date must be a full date and time with a 'T' separator and a zone, and it must
        // name a real day.
        fails("date only", u"createdAt"_s, u"2026-01-02"_s, K::dataCorrupted, u"createdAt"_s);
        fails("date with a space", u"createdAt"_s, u"2026-01-02 03:04:05Z"_s, K::dataCorrupted,
              u"createdAt"_s);
        fails("date without zone", u"createdAt"_s, u"2026-01-02T03:04:05"_s, K::dataCorrupted,
              u"createdAt"_s);
        fails("impossible date", u"createdAt"_s, u"2026-02-30T03:04:05Z"_s, K::dataCorrupted, u"createdAt"_s);
        // In ISO form fractions of a second are rejected, even though the seconds coding keeps
        // them.
        fails("date with fractions", u"lastRun:startedAt"_s, u"2026-01-03T10:00:00.5Z"_s, K::dataCorrupted,
              u"lastRun.startedAt"_s);
        fails("bad receipt date", u"lastRun:results:0:outcome:saved:_0:savedAt"_s, u"yesterday"_s,
              K::dataCorrupted, u"lastRun.results[0].outcome.saved._0.savedAt"_s);
    }

    // Applies the row's change to job.json, decodes, and checks either equality with fileJob() or
    // the thrown error's kind and coding path.
    void jobReadingRules()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(Expect, expect);
        QFETCH(DecodingError::Kind, kind);
        QFETCH(QString, errorPath);

        const auto document = withChange(parseJson(readData(u"job.json"_s)), path.split(u':'), value);
        try {
            const auto job = decodeJson<BackupJob>(document, DateCoding::iso8601);
            // QVERIFY2 and QCOMPARE return from the slot when they fail rather than throwing, so
            // the catch block below only sees DecodingError.
            QVERIFY2(expect != Expect::fails, "read a document that should fail");
            // For reads rows this requires the job to differ from fileJob(), so a change that the
            // decoder silently ignores would fail such a row.
            QCOMPARE(job == fileJob(), expect == Expect::same);
        } catch (const DecodingError &error) {
            // If a row throws unexpectedly, the decoder's description becomes the failure message.
            QVERIFY2(expect == Expect::fails, qPrintable(error.description()));
            QCOMPARE(error.kind(), kind);
            QCOMPARE(error.codingPath(), errorPath);
            QVERIFY(!error.description().isEmpty());
        }
    }

    // Runs each check twice: once with the member deleted and once with it set to null.
    void optionalMembersReadAsAbsent()
    {
        const auto base = parseJson(readData(u"job.json"_s));
        for (const auto &value : {removed, QJsonValue(QJsonValue::Null)}) {
            const auto withoutRun
                = decodeJson<BackupJob>(withChange(base, {u"lastRun"_s}, value), DateCoding::iso8601);
            // Dropping the run leaves the stored copies exactly as in the file.
            QVERIFY(!withoutRun.lastRun());
            QCOMPARE(withoutRun.lastSavedCopies(), fileJob().lastSavedCopies());

            // Without stored copies, the last run's saved receipt is merged in on reading.
            const auto withoutCopies
                = decodeJson<BackupJob>(withChange(base, {u"lastSavedCopies"_s}, value), DateCoding::iso8601);
            // Without stored copies, only the tools receipt from the last run is merged in, keyed
            // by its lower-case path. The other two results were not saved.
            QCOMPARE(withoutCopies.lastSavedCopies().keys(), QStringList{u"/backups/octo/tools.bundle"_s});
            QCOMPARE(withoutCopies.lastSavedCopies().first(),
                     *fileJob().lastRun()->results.at(0).outcome.receipt());

            // With both members gone, nothing can be merged, so the copy map is empty.
            const auto bare = decodeJson<BackupJob>(
                withChange(withChange(base, {u"lastSavedCopies"_s}, value), {u"lastRun"_s}, value),
                DateCoding::iso8601);
            QVERIFY(!bare.lastRun());
            QVERIFY(bare.lastSavedCopies().isEmpty());
            // An empty map is still written; an absent run is not.
            const auto written = bare.toJson(DateCoding::iso8601);
            // The encoder always writes lastSavedCopies, even when it is empty, but leaves lastRun
            // out when there is no run.
            QCOMPARE(written.value(u"lastSavedCopies"_s), QJsonValue(QJsonObject()));
            QVERIFY(!written.contains(u"lastRun"_s));

            const auto result = decodeJson<BackupJob>(
                withChange(base, {u"lastRun"_s, u"results"_s, u"2"_s, u"bundleByteCount"_s}, value),
                DateCoding::iso8601);
            // A missing or null bundleByteCount reads as nullopt, and writing that result leaves
            // the member out again.
            QCOMPARE(result.lastRun()->results.at(2).bundleByteCount, std::nullopt);
            QVERIFY(
                !result.lastRun()->results.at(2).toJson(DateCoding::iso8601).contains(u"bundleByteCount"_s));
        }
    }

    // An outcome object must hold exactly one known case member. Unknown members are ignored, and
    // a null case still counts. The error column holds the expected description, and none is only
    // a placeholder outcome for failing rows.
    void outcomeMemberRule_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: reads as `outcome`
        QTest::addColumn<BackupOutcome>("outcome");
        const auto keys = u"Invalid number of keys found, expected one."_s;
        const auto none = BackupOutcome::failed({});
        QTest::newRow("failed") << QByteArray(R"({"failed":{"message":"Boom."}})") << QString()
                                << BackupOutcome::failed(u"Boom."_s);
        QTest::newRow("skipped") << QByteArray(R"({"skipped":{"reason":"Empty."}})") << QString()
                                 << BackupOutcome::skipped(u"Empty."_s);
        QTest::newRow("saved") << QByteArray(
            R"({"saved":{"_0":{"remotePath":"/a/b.bundle","byteCount":3,"savedAt":"2026-01-02T03:04:05Z"}}})")
                               << QString()
                               << BackupOutcome::saved(
                                      receipt(u"/a/b.bundle"_s, u"2026-01-02T03:04:05Z"_s, 3));
        // "cancelled" is not a known case, so one known case remains and the outcome reads.
        QTest::newRow("failed and unknown") << QByteArray(R"({"failed":{"message":"Boom."},"cancelled":{}})")
                                            << QString() << BackupOutcome::failed(u"Boom."_s);
        QTest::newRow("empty object") << QByteArray("{}") << keys << none;
        QTest::newRow("only unknown") << QByteArray(R"({"cancelled":{"message":"x"}})") << keys << none;
        // The key-count error comes before the empty "_0" payload is ever read, so the row expects
        // the count message, not a missing-key error.
        QTest::newRow("saved and failed")
            << QByteArray(R"({"saved":{"_0":{}},"failed":{"message":"Boom."}})") << keys << none;
        QTest::newRow("skipped and failed")
            << QByteArray(R"({"skipped":{"reason":"x"},"failed":{"message":"y"}})") << keys << none;
        // A null case member still counts as present, giving two known cases.
        QTest::newRow("null case counts")
            << QByteArray(R"({"skipped":null,"failed":{"message":"y"}})") << keys << none;
    }

    // Rows with an empty error must decode and survive a write and read. All other rows must throw
    // typeMismatch with the exact description.
    void outcomeMemberRule()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(BackupOutcome, outcome);
        const auto value = parseJson(json);
        try {
            const auto read = decodeJson<BackupOutcome>(value, DateCoding::iso8601);
            // Inside try, a row that should fail but decodes is caught by this check, which
            // returns from the slot.
            QVERIFY2(error.isEmpty(), "read an outcome that should fail");
            QCOMPARE(read, outcome);
            // Written back, only the case member remains.
            QCOMPARE(read.toJson(DateCoding::iso8601).keys().size(), 1);
            QCOMPARE(decodeJson<BackupOutcome>(read.toJson(DateCoding::iso8601), DateCoding::iso8601),
                     outcome);
        } catch (const DecodingError &e) {
            QCOMPARE(e.description(), error);
            QCOMPARE(e.kind(), DecodingError::Kind::typeMismatch);
        }
    }

    void runDatesAsSeconds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<DecodingError::Kind>("kind");
        QTest::addColumn<QString>("errorPath");
        QTest::newRow("text date") << u"0:startedAt"_s << QJsonValue(u"2026-01-02T03:04:05Z"_s)
                                   << DecodingError::Kind::typeMismatch << u"[0].startedAt"_s;
        QTest::newRow("null date") << u"1:finishedAt"_s << QJsonValue(QJsonValue::Null)
                                   << DecodingError::Kind::valueNotFound << u"[1].finishedAt"_s;
        QTest::newRow("date out of range") << u"0:finishedAt"_s << QJsonValue(1e300)
                                           << DecodingError::Kind::dataCorrupted << u"[0].finishedAt"_s;
        QTest::newRow("text receipt date")
            << u"0:results:0:outcome:saved:_0:savedAt"_s << QJsonValue(u"789000030.5"_s)
            << DecodingError::Kind::typeMismatch << u"[0].results[0].outcome.saved._0.savedAt"_s;
        QTest::newRow("object in the list")
            << u"1"_s << QJsonValue(u"run"_s) << DecodingError::Kind::typeMismatch << u"[1]"_s;
    }

    void runDatesAsSeconds()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(DecodingError::Kind, kind);
        QFETCH(QString, errorPath);
        const auto document = withChange(parseJson(readData(u"runs.json"_s)), path.split(u':'), value);
        try {
            decodeJsonList<BackupRun>(document, DateCoding::secondsSince2001);
            QFAIL("read a document that should fail");
        } catch (const DecodingError &error) {
            QCOMPARE(error.kind(), kind);
            QCOMPARE(error.codingPath(), errorPath);
        }
    }

    // Text that is not valid JSON (empty, cut short, or with a trailing comma) must give
    // dataCorrupted. Valid JSON of the wrong kind at the root gives typeMismatch.
    void malformedDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<DecodingError::Kind>("kind");
        QTest::newRow("empty") << QByteArray() << DecodingError::Kind::dataCorrupted;
        // The first 200 bytes of job.json cannot close the outer object, provided the fixture is
        // longer than that.
        QTest::newRow("truncated") << readData(u"job.json"_s).left(200) << DecodingError::Kind::dataCorrupted;
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << DecodingError::Kind::dataCorrupted;
        QTest::newRow("array for a job") << QByteArray("[]") << DecodingError::Kind::typeMismatch;
    }

    void malformedDocuments()
    {
        QFETCH(QByteArray, json);
        QFETCH(DecodingError::Kind, kind);
        try {
            decodeJson<BackupJob>(parseJson(json), DateCoding::iso8601);
            QFAIL("read a document that should fail");
        } catch (const DecodingError &error) {
            QCOMPARE(error.kind(), kind);
            QVERIFY(!error.description().isEmpty());
        }
    }

    // Pieces between '/' are trimmed of whitespace (including tabs, line breaks and no-break
    // spaces), empty pieces from repeated or trailing slashes are dropped, and the result starts
    // with '/'. Blank input becomes "/". A piece that becomes empty only after trimming, a "." or
    // ".." piece, or any backslash makes the rule throw. An empty expected folder marks a row that
    // must throw.
    void folderRule_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("folder"); // empty: the rule fails
        QTest::newRow("empty") << u""_s << u"/"_s;
        QTest::newRow("spaces") << u"   "_s << u"/"_s;
        QTest::newRow("slash") << u"/"_s << u"/"_s;
        QTest::newRow("slashes") << u"///"_s << u"/"_s;
        QTest::newRow("name") << u"Backups"_s << u"/Backups"_s;
        // "/Backups/ Work /" splits into "", "Backups", " Work ", "". Trimming and dropping the
        // empty pieces leaves "/Backups/Work".
        QTest::newRow("spaced piece") << u"/Backups/ Work /"_s << u"/Backups/Work"_s;
        QTest::newRow("repeated slashes") << u"a//b/"_s << u"/a/b"_s;
        QTest::newRow("line breaks around") << u"\n /Backups\t\r\n"_s << u"/Backups"_s;
        QTest::newRow("tabs in a piece") << u"a/\tb\t/c"_s << u"/a/b/c"_s;
        QTest::newRow("no-break space") << u"a/\u00A0b"_s << u"/a/b"_s;
        QTest::newRow("inner spaces and case") << u"My Backups/Ärger 2024"_s << u"/My Backups/Ärger 2024"_s;
        // Only pieces that are exactly "." or ".." are rejected. "..." and names that contain dots
        // are kept.
        QTest::newRow("three dots") << u"..."_s << u"/..."_s;
        QTest::newRow("dot in a name") << u".config/a.b"_s << u"/.config/a.b"_s;
        QTest::newRow("dot") << u"a/./b"_s << QString();
        QTest::newRow("dot dot") << u"a/../b"_s << QString();
        QTest::newRow("only dot dot") << u" .. "_s << QString();
        QTest::newRow("spaced dot") << u"a/ . /b"_s << QString();
        // Unlike "a//b", this piece holds only whitespace and is rejected rather than dropped.
        QTest::newRow("blank piece") << u"a/ /b"_s << QString();
        QTest::newRow("tab piece") << u"a/\t/b"_s << QString();
        QTest::newRow("backslash") << u"a/b\\c"_s << QString();
        QTest::newRow("backslash alone") << u"\\"_s << QString();
    }

    // The normalised folder must match the row. If it throws, the row must expect failure, and the
    // error must equal invalidFolder built from the untrimmed input.
    void folderRule()
    {
        QFETCH(QString, input);
        QFETCH(QString, folder);
        try {
            QCOMPARE(BackupDestination::normalizedFolderPath(input), folder);
            // This catches rows that expect failure but returned a folder.
            QVERIFY(!folder.isEmpty());
        } catch (const BackupDestinationError &error) {
            QVERIFY2(folder.isEmpty(), qPrintable(error.description()));
            QCOMPARE(error, BackupDestinationError::invalidFolder(input));
            QCOMPARE(error.input(), input);
        }
    }

    // The error quotes the input exactly as typed, spaces included, and its equality depends on
    // that text. An error built from the trimmed input is not equal.
    void folderErrorQuotesInputAsTyped()
    {
        const auto input = u" Backups/../x "_s;
        // The call is made twice because the first check only confirms the exception type. The try
        // block then inspects the error itself.
        QVERIFY_THROWS_EXCEPTION(BackupDestinationError, BackupDestination::normalizedFolderPath(input));
        try {
            BackupDestination::normalizedFolderPath(input);
        } catch (const BackupDestinationError &error) {
            QCOMPARE(
                error.description(),
                u"Folder “ Backups/../x ” is not a valid path. Use names separated by “/”, without “.” or “..”."_s);
            QVERIFY(!(error == BackupDestinationError::invalidFolder(input.trimmed())));
            // describeError must give the same text as the error's own description.
            QCOMPARE(describeError(error), error.description());
        }
    }

    // The remote path is the folder, then owner and name, then ".bundle". The root folder "/" adds
    // no second slash, so "/" with octo/tools gives "/octo/tools.bundle". Letter case and spaces
    // are kept.
    void remotePath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("app folder") << u"/"_s << u"octo"_s << u"tools"_s << u"/octo/tools.bundle"_s;
        QTest::newRow("folder") << u"/Backups"_s << u"octo"_s << u"tools"_s
                                << u"/Backups/octo/tools.bundle"_s;
        QTest::newRow("case and spaces kept") << u"/My Backups/Work"_s << u"Octo"_s << u"Tools.JS"_s
                                              << u"/My Backups/Work/Octo/Tools.JS.bundle"_s;
    }

    void remotePath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, owner);
        QFETCH(QString, name);
        QFETCH(QString, path);
        const BackupDestination destination{CloudProvider::dropbox, folder};
        QCOMPARE(destination.remotePath(repository(1, owner, name)), path);
    }

    // Dropbox is the only provider. Its raw value is lower case, and lookup by raw value is
    // case-sensitive.
    void cloudProvider()
    {
        QCOMPARE(allCloudProviders(), QList<CloudProvider>{CloudProvider::dropbox});
        QCOMPARE(cloudProviderRawValue(CloudProvider::dropbox), u"dropbox"_s);
        QCOMPARE(cloudProviderDisplayName(CloudProvider::dropbox), u"Dropbox"_s);
        QCOMPARE(cloudProviderFromRawValue(u"dropbox"_s), CloudProvider::dropbox);
        QCOMPARE(cloudProviderFromRawValue(u"DROPBOX"_s), std::nullopt);
    }

    // The merge keys copies by lower-case remote path. A saved receipt replaces a stored one only
    // if its savedAt is strictly later, and then the new receipt's path case is kept. Paths not
    // seen before are added, skipped and failed results are ignored, and the newest receipt wins
    // whatever the order of the runs. Expected receipts are listed in key order, so
    // ".../other.bundle" comes before ".../tools.bundle".
    void savedCopiesMerge_data()
    {
        QTest::addColumn<QList<UploadReceipt>>("stored");
        QTest::addColumn<QList<BackupRun>>("runs");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QList<UploadReceipt>>("expected"); // in key order
        const auto stored = receipt(u"/Backups/Octo/tools.bundle"_s, u"2026-01-01T10:00:00Z"_s, 100);
        // Same instant but a different byte count. Equal time keeps the stored receipt, so the
        // count is not taken.
        const auto sameTime = receipt(u"/Backups/Octo/tools.bundle"_s, u"2026-01-01T10:00:00Z"_s, 999);
        // One millisecond later and in different letter case. It maps to the same key and replaces
        // the stored receipt.
        const auto later = receipt(u"/backups/octo/TOOLS.bundle"_s, u"2026-01-01T10:00:00.001Z"_s, 200);
        const auto earlier = receipt(u"/Backups/Octo/tools.bundle"_s, u"2025-12-31T10:00:00Z"_s, 50);
        const auto other = receipt(u"/Backups/Octo/other.bundle"_s, u"2025-01-01T00:00:00Z"_s);
        const auto skipped
            = RepositoryBackupResult{3, u"x"_s, BackupOutcome::skipped(u"Empty."_s), std::nullopt};

        QTest::newRow("no runs") << QList{stored} << QList<BackupRun>{} << false << QList{stored};
        QTest::newRow("equal time keeps stored")
            << QList{stored} << QList{runOf({savedResult(1, sameTime)})} << false << QList{stored};
        QTest::newRow("later replaces across letter case")
            << QList{stored} << QList{runOf({savedResult(1, later)})} << true << QList{later};
        QTest::newRow("earlier is ignored")
            << QList{stored} << QList{runOf({savedResult(1, earlier)})} << false << QList{stored};
        QTest::newRow("new path is added")
            << QList{stored} << QList{runOf({savedResult(2, other)})} << true << QList{other, stored};
        QTest::newRow("skipped and failed are ignored")
            << QList{stored} << QList{runOf({failedResult(1), skipped})} << false << QList{stored};
        QTest::newRow("runs in order, newest wins")
            << QList<UploadReceipt>{}
            << QList{runOf({savedResult(1, later)}), runOf({savedResult(1, earlier)})} << true
            << QList{later};
        QTest::newRow("into an empty map")
            << QList<UploadReceipt>{} << QList{runOf({savedResult(1, earlier)})} << true << QList{earlier};
    }

    // Seeds the job's copies with lower-case keys, as the model stores them, merges the row's
    // runs, and checks the result.
    void savedCopiesMerge()
    {
        QFETCH(QList<UploadReceipt>, stored);
        QFETCH(QList<BackupRun>, runs);
        QFETCH(bool, changed);
        QFETCH(QList<UploadReceipt>, expected);
        SavedCopies copies;
        for (const auto &copy : stored)
            copies.insert(copy.remotePath.toLower(), copy);
        auto job = jobAt(u"/Backups"_s, {}, std::nullopt, copies);
        const auto before = job;
        // recordSavedCopies reports whether the map changed, and job equality must change in step
        // with it.
        QCOMPARE(job.recordSavedCopies(runs), changed);
        QCOMPARE(job.lastSavedCopies().values(), expected);
        // Every key must be the lower-case form of its receipt's path after the merge.
        for (auto it = job.lastSavedCopies().cbegin(); it != job.lastSavedCopies().cend(); ++it)
            QCOMPARE(it.key(), it->remotePath.toLower());
        QCOMPARE(job == before, !changed);
        // A second merge of the same runs changes nothing.
        QVERIFY(!job.recordSavedCopies(runs));
    }

    // Under a Turkish default locale, locale-aware lowering maps 'I' to a dotless i. The key
    // "/octo/ideas.bundle" therefore shows that the merge lowers text without the locale. Both
    // receipts collapse to one key, and the later one wins.
    void mergeKeyIgnoresLocale()
    {
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        auto job = jobAt(u"/"_s, {});
        const auto upper = receipt(u"/OCTO/IDEAS.bundle"_s, u"2026-01-01T10:00:00Z"_s);
        const auto lower = receipt(u"/octo/ideas.bundle"_s, u"2026-01-02T10:00:00Z"_s);
        job.recordSavedCopies({runOf({savedResult(1, upper), savedResult(1, lower)})});
        // The locale is restored before the checks, because a failing QCOMPARE returns early and
        // would otherwise leave Turkish as the default for later tests.
        QLocale::setDefault(previous);
        QCOMPARE(job.lastSavedCopies().keys(), QStringList{u"/octo/ideas.bundle"_s});
        QCOMPARE(job.lastSavedCopies().first(), lower);
    }

    // Setting a run merges its saved receipts only when they are newer. Clearing the run leaves
    // the copies alone.
    void settingLastRunMerges()
    {
        const auto stored = receipt(u"/Backups/octo/tools.bundle"_s, u"2026-02-01T00:00:00Z"_s);
        const auto older = receipt(u"/Backups/octo/tools.bundle"_s, u"2026-01-01T00:00:00Z"_s);
        const auto newer = receipt(u"/BACKUPS/octo/tools.bundle"_s, u"2026-03-01T00:00:00Z"_s);
        const SavedCopies copies{{stored.remotePath.toLower(), stored}};
        auto job = jobAt(u"/Backups"_s, {repository(1, u"octo"_s, u"tools"_s)}, std::nullopt, copies);
        QCOMPARE(job.lastSavedCopies(), copies);

        // The initializer merges only what is newer than the given map.
        QCOMPARE(jobAt(u"/Backups"_s, {}, runOf({savedResult(1, older)}), copies).lastSavedCopies(), copies);

        // The older receipt does not replace the stored one, so the map is unchanged while the run
        // is still set.
        job.setLastRun(runOf({savedResult(1, older)}));
        QCOMPARE(job.lastSavedCopies(), copies);
        QVERIFY(job.lastRun());
        job.setLastRun(std::nullopt);
        QCOMPARE(job.lastSavedCopies(), copies);
        QVERIFY(!job.lastRun());

        auto edited = job;
        edited.setLastRun(runOf({savedResult(1, newer)}));
        // "/BACKUPS/octo/tools.bundle" lower-cases to the stored key, and the March receipt is
        // later than the February one, so it replaces it.
        QCOMPARE(edited.lastSavedCopies().value(u"/backups/octo/tools.bundle"_s), newer);
        // Clearing the run keeps the copy, and the job still differs from before.
        edited.setLastRun(std::nullopt);
        QCOMPARE(edited.lastSavedCopies().value(u"/backups/octo/tools.bundle"_s), newer);
        // Both jobs now have no run, but their copies differ, so they must not compare equal.
        QVERIFY(!(edited == job));
    }

    // The last run is returned only when the folder matches the destination exactly. Letter case
    // and a trailing slash both count, and a job without a run gives nullopt.
    void lastRunIfFolder()
    {
        const auto run = runOf({});
        const auto job = jobAt(u"/Backups"_s, {}, run);
        QCOMPARE(job.lastRunIfFolder(u"/Backups"_s), run);
        QCOMPARE(job.lastRunIfFolder(u"/backups"_s), std::nullopt);
        QCOMPARE(job.lastRunIfFolder(u"/Backups/"_s), std::nullopt);
        QCOMPARE(jobAt(u"/Backups"_s, {}).lastRunIfFolder(u"/Backups"_s), std::nullopt);
    }

    // Rows pair a destination folder with a repository id from the table in canDownload(). The
    // expected values show that a result saved in the last run allows download even after the
    // folder moves, and a failed or skipped result needs a stored copy under the current folder. A
    // repository missing from the last run can always be tried.
    void canDownload_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("repositoryID");
        QTest::addColumn<bool>("canDownload");
        QTest::newRow("saved in the last run") << u"/Backups"_s << qint64(1) << true;
        QTest::newRow("failed, no copy") << u"/Backups"_s << qint64(2) << false;
        QTest::newRow("skipped, no copy") << u"/Backups"_s << qint64(3) << false;
        QTest::newRow("failed, copy in other case") << u"/Backups"_s << qint64(4) << true;
        QTest::newRow("added after the last run") << u"/Backups"_s << qint64(5) << true;
        QTest::newRow("failed, copy under an earlier folder") << u"/Moved"_s << qint64(4) << false;
        QTest::newRow("saved, folder moved since") << u"/Moved"_s << qint64(1) << true;
    }

    // The ids run from 1 to 5 in list order, so id minus 1 is the list index.
    void canDownload()
    {
        QFETCH(QString, folder);
        QFETCH(qint64, repositoryID);
        QFETCH(bool, canDownload);
        const QList<RepositoryRef> repositories{
            repository(1, u"octo"_s, u"saved"_s), repository(2, u"octo"_s, u"failed"_s),
            repository(3, u"octo"_s, u"skipped"_s), repository(4, u"Octo"_s, u"Old"_s),
            repository(5, u"octo"_s, u"new"_s)};
        // "/backups/octo/old.bundle" is the lower-case form of repository 4's path under /Backups
        // ("/Backups/Octo/Old.bundle"), so the copy counts for it there but not under /Moved.
        const auto copy = receipt(u"/backups/octo/old.bundle"_s, u"2026-01-01T00:00:00Z"_s);
        const auto run
            = runOf({savedResult(1, receipt(u"/Backups/octo/saved.bundle"_s, u"2026-03-01T10:01:00Z"_s)),
                     failedResult(2),
                     {3, u"octo/skipped"_s, BackupOutcome::skipped(u"Empty."_s), std::nullopt},
                     failedResult(4)});
        auto job = jobAt(u"/Backups"_s, repositories, run, {{copy.remotePath, copy}});
        // The destination is changed after construction, so the last run's receipts stay as they
        // were while the folder may differ.
        job.setDestination({CloudProvider::dropbox, folder});
        QCOMPARE(job.canDownload(repositories.at(repositoryID - 1)), canDownload);
        // Before the first sync everything can be tried.
        QVERIFY(jobAt(folder, repositories).canDownload(repositories.at(repositoryID - 1)));
    }

    // result() returns the first result with a matching id and nullopt when none matches.
    // failedRun() gives one failed result per repository, in the job's order, each with the given
    // message.
    void runResultAndFailedRun()
    {
        const auto first = failedResult(7, u"first"_s);
        const auto run = runOf({failedResult(6), first, failedResult(7, u"second"_s)});
        QCOMPARE(run.result(7), first);
        QCOMPARE(run.result(8), std::nullopt);

        const auto started = utc(u"2026-03-01T10:00:00.123Z"_s);
        const auto finished = utc(u"2026-03-01T10:00:01Z"_s);
        const auto empty = BackupRun::failedRun(jobAt(u"/"_s, {}), started, finished, u"Git is missing."_s);
        // A job without repositories yields a run with no results, and the start time keeps its
        // milliseconds.
        QCOMPARE(empty, (BackupRun{started, finished, {}}));

        const auto job = jobAt(u"/"_s, {repository(9, u"b"_s, u"z"_s), repository(3, u"a"_s, u"y"_s)});
        const auto failed = BackupRun::failedRun(job, started, finished, u"Sign in to Dropbox to sync."_s);
        const QList<RepositoryBackupResult> expected{
            {9, u"b/z"_s, BackupOutcome::failed(u"Sign in to Dropbox to sync."_s), std::nullopt},
            {3, u"a/y"_s, BackupOutcome::failed(u"Sign in to Dropbox to sync."_s), std::nullopt}};
        QCOMPARE(failed.results, expected);
        QCOMPARE(failed.startedAt, started);
        QCOMPARE(failed.finishedAt, finished);
    }

    // A change to the name, destination, repositories, last run or copies must each break equality
    // and, for these cases, change the hash.
    void equalityCoversEveryField()
    {
        const auto base = fileJob();
        QCOMPARE(qHash(base), qHash(fileJob()));
        auto renamed = base;
        renamed.setName(u"Other"_s);
        auto moved = base;
        moved.setDestination({CloudProvider::dropbox, u"/Other"_s});
        auto fewer = base;
        fewer.setRepositories(base.repositories().mid(1));
        auto noRun = base;
        noRun.setLastRun(std::nullopt);
        auto moreCopies = base;
        // The merge adds a new "/x.bundle" key, so the job changes even though its run is
        // untouched.
        QVERIFY(moreCopies.recordSavedCopies(
            {runOf({savedResult(1, receipt(u"/x.bundle"_s, u"2026-01-01T00:00:00Z"_s))})}));
        for (const auto &changed : {renamed, moved, fewer, noRun, moreCopies}) {
            QVERIFY(!(changed == base));
            QVERIFY(qHash(changed) != qHash(base));
        }

        // Same instant in another zone compares equal; a millisecond apart does not.
        const auto receiptA = receipt(u"/a"_s, u"2026-01-01T00:00:00Z"_s);
        auto receiptB = receiptA;
        // The same instant shown at a one-hour offset compares equal, so equality compares
        // instants rather than zones. One millisecond later does not compare equal.
        receiptB.savedAt = receiptA.savedAt.toOffsetFromUtc(3600);
        QCOMPARE(receiptA, receiptB);
        receiptB.savedAt = receiptA.savedAt.addMSecs(1);
        QVERIFY(!(receiptA == receiptB));
        // Outcomes of different cases with the same text must differ both in equality and in hash.
        QVERIFY(!(BackupOutcome::skipped(u"x"_s) == BackupOutcome::failed(u"x"_s)));
        QVERIFY(qHash(BackupOutcome::skipped(u"x"_s)) != qHash(BackupOutcome::failed(u"x"_s)));
    }
};

// Runs the tests with a core application and no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(ModelTest)
#include "modeltest.moc"
