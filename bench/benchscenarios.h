#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace arklet::bench {

/// Options of one command, given as --name value pairs.
using Options = QHash<QString, QString>;

/// Each prints its results as key=value lines on stdout and gives the exit status.
int writeRepositoryStream(const Options &options);
int runFilterBenchmark(const Options &options);
QCoro::Task<int> runSync(Options options);
QCoro::Task<int> runRestore(Options options);
QCoro::Task<int> runFileRestore(Options options);
QCoro::Task<int> runUpload(Options options);
QCoro::Task<int> runDownload(Options options);

} // namespace arklet::bench
