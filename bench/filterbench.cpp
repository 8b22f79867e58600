// Times RepositoryFilter::apply over a generated list: the first call with a list (which prepares its
// search index) and repeated calls with the same list (which reuse it), for one- and three-word searches.
#include "benchscenarios.h"
#include "model/repository.h"
#include "model/repositoryfilter.h"
#include "model/repositorysearchindex.h"

#include <QElapsedTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace arklet::bench {

namespace {

const QStringList vocabulary = [] {
    // SkipEmptyParts keeps a doubled space from adding an empty word.
    QStringList words
        = u"data sync tool server client cache parser graph render engine stream queue "
          "backup archive mirror bundle config plugin shell script kernel driver network "
          "socket crypto hash image audio video codec compiler linker runtime monitor metrics "
          "logger tracer schema query index search vector matrix tensor model train deploy "
          "docker cluster gateway proxy router storage bucket object block file folder "
          "editor theme widget layout canvas chart table form button dialog window "
          "fast small simple modern secure async reactive typed portable native remote local"_s.split(
              u' ', Qt::SkipEmptyParts);
    return words;
}();

QList<Repository> generatedRepositories(int count, quint64 seed)
{
    // Seeded, so one seed always gives the same list; seeds 1 and 2 give the two lists used below.
    std::mt19937_64 random(seed);
    // The remainder picks an index below the vocabulary's size.
    const auto word = [&] { return vocabulary.at(qsizetype(random() % quint64(vocabulary.size()))); };
    QList<RepositoryOwner> owners;
    for (int i = 0; i < 40; ++i) {
        // Forty owners; i = 0, 4, 8 and so on are users, the rest organizations; the first arg
        // fills %1 and %2, then i fills %3, as in "cache-proxy7".
        owners.append(
            RepositoryOwner(u"%1-%2%3"_s.arg(word(), word()).arg(i),
                            i % 4 == 0 ? RepositoryOwner::Kind::user : RepositoryOwner::Kind::organization));
    }
    QList<Repository> repositories;
    repositories.reserve(count);
    for (int i = 0; i < count; ++i) {
        const RepositoryOwner &owner = owners.at(qsizetype(random() % quint64(owners.size())));
        // The trailing index keeps every name in a list distinct.
        const QString name = u"%1-%2-%3"_s.arg(word(), word()).arg(i);
        std::optional<QString> summary;
        // Four in five repositories get a summary of 6 to 15 words, capitalised and ending in a
        // full stop.
        if (random() % 5 != 0) {
            QStringList words;
            const int length = 6 + int(random() % 10);
            for (int w = 0; w < length; ++w)
                words.append(word());
            words.first()[0] = words.first().at(0).toUpper();
            summary = words.join(u' ') + u'.';
        }
        const QString fullName = owner.login + u'/' + name;
        // Ids are seed times 1,000,000 plus i, so seed 2, i 5 gives 2000005, and the two lists
        // share no id while count stays below 1,000,000.
        repositories.append(Repository(qint64(seed) * 1000000 + i, name, fullName, owner, random() % 3 == 0,
                                       random() % 10 == 0,
                                       QUrl(u"https://github.com/"_s + fullName + u".git"_s), summary));
    }
    return repositories;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Sorted copy; an even count averages the middle two, so {1, 2, 3, 4} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Timing
{
    double medianMs = 0;
    double maxMs = 0;
    qsizetype shown = 0;
};

// Alternating between two lists of the same size makes every call a first call with its list.
Timing timeFirstCalls(const RepositoryFilter &filter, const QList<Repository> &a, const QList<Repository> &b,
                      int rounds)
{
    std::vector<double> samples;
    qsizetype shown = 0;
    for (int i = 0; i < rounds; ++i) {
        // Even rounds use a and odd rounds b.
        const QList<Repository> &list = i % 2 ? b : a;
        QElapsedTimer clock;
        clock.start();
        shown = filter.apply(list).size();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // shown is the result size of the last call.
    return {median(samples), *std::max_element(samples.begin(), samples.end()), shown};
}

Timing timeRepeatedCalls(const RepositoryFilter &filter, const QList<Repository> &list, int rounds)
{
    // Kept out of the samples so every timed call reuses the prepared list.
    filter.apply(list); // prepares the list once
    std::vector<double> samples;
    qsizetype shown = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        shown = filter.apply(list).size();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return {median(samples), *std::max_element(samples.begin(), samples.end()), shown};
}

} // namespace

int runFilterBenchmark(const Options &options)
{
    // Defaults are 10000 and 41; a value that is not a number reads as 0.
    const int count = options.value(u"count"_s, u"10000"_s).toInt();
    const int rounds = options.value(u"rounds"_s, u"41"_s).toInt();
    const QList<Repository> first = generatedRepositories(count, 1);
    const QList<Repository> second = generatedRepositories(count, 2);

    // The label becomes part of each key, as in filter_one_first_ms.
    const QList<std::pair<QString, QString>> searches{{u"one"_s, u"data"_s},
                                                      {u"three"_s, u"Sync data tool"_s}};
    for (const auto &[label, text] : searches) {
        RepositoryFilter filter;
        filter.searchText = text;
        const Timing fresh = timeFirstCalls(filter, first, second, rounds);
        // Repeated calls run five times the rounds, 205 by default.
        const Timing repeated = timeRepeatedCalls(filter, first, rounds * 5);
        std::printf("filter_%s_first_ms=%.2f\nfilter_%s_first_max_ms=%.2f\n", qPrintable(label),
                    fresh.medianMs, qPrintable(label), fresh.maxMs);
        std::printf("filter_%s_repeat_ms=%.3f\nfilter_%s_repeat_max_ms=%.3f\nfilter_%s_shown=%lld\n",
                    qPrintable(label), repeated.medianMs, qPrintable(label), repeated.maxMs,
                    qPrintable(label), static_cast<long long>(repeated.shown));
    }
    // What a first call spends on preparing the list: sorting and folding its texts.
    std::vector<double> indexSamples;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        // Built straight from the list, alternating lists as the first-call timing does, to
        // separate preparation from filtering.
        const RepositorySearchIndex index(i % 2 ? second : first);
        indexSamples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("filter_index_ms=%.2f\nfilter_count=%d\n", median(indexSamples), count);
    return 0;
}

} // namespace arklet::bench
