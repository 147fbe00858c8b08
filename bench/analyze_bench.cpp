// The analysis of a large run: a run of about 100,000 rows is made by the real collector (a
// synthetic search service in the process, the real run files), then analysed, in the
// process step by step and as `quillmoor analyze` as a whole.
//
//   analyze_bench [--seeds N] [--words N] [--repeat N] [--keep FOLDER]
//
// --keep makes the run in FOLDER and leaves it there, for a profiler.
// Prints one JSON object per figure; the target is under 1 s for the whole command.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/run_analysis.h"
#include "analysis/run_files.h"
#include "bench/sample_figures.h"
#include "collect/keyword_collector.h"
#include "collect/run_journal.h"
#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace {

using qm::bench::Clock;
using qm::bench::ms;

// Shared words every page lists a few of, so that the mentions are more than 1.
constexpr int kCommonWords = 200;
constexpr int kCommonPerPage = 4;

// A search service made up in the process: each page lists `words` words of its own, then a
// few common ones picked by the word.
class SyntheticBackend final : public qm::CollectorBackend {
  public:
    explicit SyntheticBackend(int words) : words_(words) {}
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    qm::RelatedPage fetchRelated(const std::string& word, const std::string& /*cookies*/,
                                 qm::RegexObject& /*regex*/) override {
        static const char* const kTails[] = {"价格", "怎么样", "哪个好", "教程", "官网",
                                             "",     "推荐",   "坏了",   "参数", "图片"};
        qm::RelatedPage page;
        const std::size_t hash = std::hash<std::string>{}(word);
        for (int i = 0; i < words_; ++i) {
            page.words.push_back(word + std::to_string(i) + kTails[(hash + i) % std::size(kTails)]);
        }
        for (int i = 0; i < kCommonPerPage; ++i) {
            page.words.push_back("热词 " + std::to_string((hash + i * 37) % kCommonWords));
        }
        return page;
    }

  private:
    int words_;
};

class QuietView final : public qm::RunEvents {
  public:
    void rowListed(const std::vector<std::string>& /*cells*/) override { ++rows; }
    std::size_t rows = 0;
};

// CPU time of this process (all its threads): on a loaded machine the wall time mostly waits
// for a core, so both are printed.
double cpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void printFigure(const char* name, double milliseconds, double cpuMilliseconds, std::size_t rows) {
    std::printf("{\"figure\":\"%s\",\"ms\":%.1f,\"cpu_ms\":%.1f,\"rows\":%zu}\n", name,
                milliseconds, cpuMilliseconds, rows);
}

}  // namespace

int main(int argc, char** argv) {
    int seeds = 19;  // about 100,000 rows
    int words = 16;
    int repeat = 3;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--seeds") seeds = value;
        if (name == "--words") words = value;
        if (name == "--repeat") repeat = value;
        if (name == "--keep") keep = argv[i + 1];
    }
    qm::test::TempDir folder;
    std::string seedText;
    for (int i = 0; i < seeds; ++i)
        seedText += (i > 0 ? "\r\n" : "") + ("种子" + std::to_string(i));

    // The run, written by the collector's own journal.
    SyntheticBackend backend(words);
    QuietView view;
    qm::CollectOptions options;
    options.pauseAfterRow = false;
    auto journal =
        qm::RunJournal::forNewRun(keep.empty() ? folder.path() : keep,
                                  {seedText, "3", "bench", qm::journaledOptions(options)});
    qm::KeywordCollector collector(view, backend, qm::runPlanOf(seedText, "3"), options,
                                   journal.get());
    // Runs `step` and prints its wall and CPU time.
    const auto measure = [](const char* name, std::size_t rows, const auto& step) {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        const bool done = step();
        printFigure(name, ms(Clock::now() - start), cpuMs() - cpuStart, rows);
        return done;
    };
    measure("make the run", 0, [&] { return collector.run() == qm::RunOutcome::Completed; });
    const std::string rowsPath = journal->rowsPath();
    journal.reset();

    for (int round = 0; round < repeat; ++round) {
        qm::StatusOr<qm::RunFiles> files = qm::Status();
        std::optional<qm::RunAnalyzer> analyzer;
        const bool analysed =
            measure("read the files", 0,
                    [&] {
                        files = qm::readRunFiles(rowsPath);
                        return files && files->complete();
                    }) &&
            measure("parents (walk replayed)", files->rows.size(),
                    [&] { return qm::fillRowParents(*files).ok(); }) &&
            measure("signals, labels, variants", files->rows.size(),
                    [&] {
                        analyzer.emplace(
                            qm::analyzeRunFiles(std::move(*files), qm::IntentLabels::defaults()));
                        return true;
                    }) &&
            measure("cells of every row", analyzer->rows().size(), [&] {
                for (std::size_t i = 0; i < analyzer->rows().size(); ++i) {
                    (void)qm::analysisCells(analyzer->rows()[i], analyzer->analysisOf(i));
                }
                return true;
            });
        if (!analysed) {
            std::fprintf(stderr, "analyze_bench: the run cannot be analysed\n");
            return 1;
        }
        // The parts of the analysis on their own.
        measure("labels alone", analyzer->rows().size(), [&] {
            qm::IntentLabels labels = qm::IntentLabels::defaults();
            for (const qm::RunRow& row : analyzer->rows()) (void)labels.labelOf(row.word);
            return true;
        });
        measure("variant keys alone", analyzer->rows().size(), [&] {
            qm::VariantIndex variants;
            for (const qm::RunRow& row : analyzer->rows()) (void)variants.add(row.word);
            return true;
        });
        // The command as a user runs it; its CPU time is that of the reaped child.
        rusage before{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const auto start = Clock::now();
        qm::test::ChildProcess program({std::string(QM_BINARY_DIR) + "/app/quillmoor", "analyze",
                                        rowsPath, "-o", "/dev/null"});
        const int status = program.wait(std::chrono::seconds(120));
        const double wallMs = ms(Clock::now() - start);
        rusage after{};
        ::getrusage(RUSAGE_CHILDREN, &after);
        const auto toMs = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        const double childCpuMs = toMs(after.ru_utime) + toMs(after.ru_stime) -
                                  toMs(before.ru_utime) - toMs(before.ru_stime);
        printFigure("quillmoor analyze (whole command)", wallMs, childCpuMs,
                    analyzer->rows().size());
        if (status != 0) {
            std::fprintf(stderr, "analyze_bench: quillmoor analyze exited with %d\n", status);
            return 1;
        }
    }
    return 0;
}
