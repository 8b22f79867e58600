// Writes a git fast-import stream of a repository with mostly incompressible content: one random binary
// file per commit plus a small text file that changes every time (so some objects delta well), several
// branches forked from main at different points, annotated tags along main, and optionally many more
// branches without commits of their own (--ref-branches), spread along main.
#include "benchscenarios.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace arklet::bench {

namespace {

// Writes fast-import commands as raw bytes to a FILE with a 1 MiB full buffer. setvbuf only takes
// effect before the first output on the stream, so the writer must exist before anything is
// written.
class StreamWriter
{
public:
    explicit StreamWriter(std::FILE *out)
        : m_out(out)
    {
        std::setvbuf(m_out, nullptr, _IOFBF, 1 << 20);
    }

    void text(const std::string &line) { std::fwrite(line.data(), 1, line.size(), m_out); }
    // Writes a data command: the exact byte count, the payload, then an optional newline that
    // fast-import accepts.
    void data(const std::string &payload)
    {
        text("data " + std::to_string(payload.size()) + "\n");
        text(payload);
        text("\n");
    }
    // Emits `size` bytes as 64 KiB blocks (8192 words of 8 bytes), refilling each block from the
    // generator. The last block is cut short, so 100000 bytes go out as 65536 and then 34464,
    // matching the declared length.
    void randomBlob(int mark, qint64 size, std::mt19937_64 &random)
    {
        text("blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(size) + "\n");
        std::vector<std::uint64_t> block(8192);
        while (size > 0) {
            for (auto &word : block)
                word = random();
            const auto count = std::min<qint64>(size, qint64(block.size() * sizeof(std::uint64_t)));
            std::fwrite(block.data(), 1, size_t(count), m_out);
            size -= count;
        }
        text("\n");
    }

private:
    std::FILE *m_out;
};

} // namespace

int writeRepositoryStream(const Options &options)
{
    // Converts MiB to bytes: the default 200 becomes 209715200.
    const qint64 totalBytes = options.value(QStringLiteral("size-mb"), QStringLiteral("200")).toLongLong()
        << 20;
    const int commits = options.value(QStringLiteral("commits"), QStringLiteral("400")).toInt();
    const int branches = options.value(QStringLiteral("branches"), QStringLiteral("6")).toInt();
    const int tags = options.value(QStringLiteral("tags"), QStringLiteral("12")).toInt();
    const int refBranches = options.value(QStringLiteral("ref-branches"), QStringLiteral("0")).toInt();
    if (totalBytes <= 0 || commits < 2 || branches < 0 || tags < 0 || refBranches < 0) {
        std::fprintf(stderr, "make-repo: sizes must be positive\n");
        return 2;
    }

    // The fixed seed makes the same options produce the same stream every time.
    std::mt19937_64 random(20240613);
    StreamWriter out(stdout);
    const qint64 averageBlob = totalBytes / commits;
    // Blob sizes fall within ±50% of the average. For example, 200 MiB over 400 commits averages
    // 524288 bytes, so each blob is between 262144 and 786432 bytes.
    std::uniform_int_distribution<qint64> blobSize(averageBlob / 2, averageBlob * 3 / 2);
    // Three quarters of the commits on main, the rest shared among the branches.
    const int sideCommits = branches > 0 ? commits / 4 : 0;
    const int mainCommits = commits - sideCommits;

    out.text("feature done\n");
    int nextMark = 1;
    std::vector<int> mainMarks;
    std::vector<std::string> notes;
    // The timestamp grows by 60 seconds for each commit and tag, so the history is ordered and
    // reproducible.
    qint64 time = 1700000000;
    int fileNumber = 0;

    // Uses two marks, one for the blob and one for the commit, and returns the commit's mark. A
    // parentMark of 0 writes no from line, so the commit continues its branch's current tip, and
    // the first commit of main has no parent.
    const auto commit = [&](const std::string &branch, int parentMark) {
        const int blob = nextMark++;
        out.randomBlob(blob, blobSize(random), random);
        const int mark = nextMark++;
        ++fileNumber;
        notes.push_back("Change " + std::to_string(fileNumber) + " on " + branch
                        + ": adds a data file and records it in this list of notes.");
        // Keeps only the newest 200 lines, so NOTES.txt stops growing, and each version differs
        // from the previous one by a line.
        if (notes.size() > 200)
            notes.erase(notes.begin());
        std::string noteText;
        for (const auto &line : notes)
            noteText += line + "\n";
        const std::string who
            = "Bench Author <bench@example.invalid> " + std::to_string(time += 60) + " +0000\n";
        out.text("commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\nauthor " + who
                 + "committer " + who);
        out.data("Add data file " + std::to_string(fileNumber) + " on " + branch);
        if (parentMark > 0)
            out.text("from :" + std::to_string(parentMark) + "\n");
        out.text("M 100644 :" + std::to_string(blob) + " data/file-" + std::to_string(fileNumber) + ".bin\n");
        out.text("M 100644 inline NOTES.txt\n");
        out.data(noteText);
        out.text("\n");
        return mark;
    };

    for (int i = 0; i < mainCommits; ++i)
        mainMarks.push_back(commit("main", 0));
    for (int b = 0; b < branches; ++b) {
        // Spreads any remainder over the first branches. For example, 100 side commits over 6
        // branches give 17 to each of the first 4 branches and 16 to the last 2.
        const int share = sideCommits / branches + (b < sideCommits % branches ? 1 : 0);
        // With 300 main commits and 6 branches, the forks fall at main indexes 42, 85, 128, 170,
        // 213 and 256. Only a branch's first commit names this parent.
        const int forkAt = mainMarks[size_t((b + 1) * (mainCommits - 1) / (branches + 1))];
        const std::string name = "feature/topic-" + std::to_string(b + 1);
        for (int i = 0; i < share; ++i)
            commit(name, i == 0 ? forkAt : 0);
    }
    for (int t = 0; t < tags; ++t) {
        // With 300 main commits and 12 tags, the tags land at indexes 24, 49 and so on up to 299,
        // which is the last main commit.
        const int at = mainMarks[size_t((t + 1) * (mainCommits - 1) / tags)];
        const std::string name = "v1." + std::to_string(t);
        out.text("tag " + name + "\nfrom :" + std::to_string(at)
                 + "\ntagger Bench Author <bench@example.invalid> " + std::to_string(time += 60)
                 + " +0000\n");
        out.data("Release " + name);
    }
    for (int b = 0; b < refBranches; ++b) {
        // The branches cycle over the main commits, so having more of them than main commits
        // reuses the same tips.
        const int at = mainMarks[size_t(b % mainCommits)];
        out.text("reset refs/heads/many/branch-" + std::to_string(b + 1) + "\nfrom :" + std::to_string(at)
                 + "\n\n");
    }
    // Ends the stream as the "feature done" line at the top requires, so fast-import rejects a
    // stream that was cut short.
    out.text("done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace arklet::bench
