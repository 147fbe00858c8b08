#include "app/cli/analyze_cli.h"

#include <cstdio>
#include <memory>

#include "analysis/intent_labels.h"
#include "analysis/run_analysis.h"
#include "analysis/run_files.h"
#include "app/cli/collect_cli.h"
#include "app/cli/table_cli.h"

namespace qm {

const char* const kAnalyzeUsage =
    "Usage: quillmoor analyze RUN.tsv [--labels FILE] [--format FORMAT] [--output FILE]\n"
    "Print the rows of a collection run (its .tsv in the data folder's runs/, with the .state\n"
    "beside it) with the parent of each word and four analysis columns:\n"
    "  出现次数  how many fetched pages list the word among their related searches\n"
    "  最佳位置  its highest place in those lists (1 is the top; empty when none lists it)\n"
    "  意图      the label of the first intent rule that matches the word\n"
    "  变体      the earlier row this word is another way of writing (width, case, spaces,\n"
    "            punctuation)\n"
    "\n"
    "      --labels FILE     intent rules, LABEL<TAB>PATTERN a line (default: labels.tsv beside\n"
    "                        settings.ini when it exists, else the built-in rules)\n"
    "      --format FORMAT   tsv (default, no header), csv, xlsx (needs -o) or json (JSON Lines:\n"
    "                        id, word, seed, layer, parent, mentions, position, label,\n"
    "                        variant_of)\n"
    "  -o, --output FILE     write to FILE instead of standard output\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 failure (the run cannot be read, the output cannot be written, or\n"
    "the run's files are incomplete: an interrupted or running run, a line cut short; the\n"
    "complete rows are still printed), 2 usage error (also a bad labels file).\n";

namespace {

int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor analyze: %s\nTry 'quillmoor analyze --help'.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "quillmoor analyze: %s\n", message.c_str());
    return kExitFailure;
}

}  // namespace

int runAnalyzeCli(const std::vector<std::string>& args) {
    StatusOr<TableArguments> parsed = parseTableArguments(args, true);
    if (!parsed) return usageError(parsed.status().text());
    const TableArguments& arguments = *parsed;
    if (arguments.help) {
        std::fputs(kAnalyzeUsage, stdout);
        return kExitCompleted;
    }
    if (arguments.runs.size() != 1) return usageError("give one run's .tsv file");
    if (Status spared = checkOutputSparesRuns(arguments); !spared.ok()) {
        return usageError(spared.text());
    }
    // The rules and the run are read in full before anything is written: a bad labels file or
    // run leaves the output as it was.
    StatusOr<IntentLabels> labels = loadIntentLabels(arguments.labelsFile);
    if (!labels) return usageError(labels.status().text());
    StatusOr<RunFiles> files = readRunFiles(arguments.runs.front());
    if (!files) return failure(files.status().text());
    if (Status parents = fillRowParents(*files); !parents.ok()) return failure(parents.text());
    const std::vector<std::string> problems = files->problems;
    const std::string outcome = files->outcome;
    const RunAnalyzer analyzer = analyzeRunFiles(std::move(*files), std::move(*labels));

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    const std::unique_ptr<RowWriter> writer = makeTableWriter(
        arguments, {analysisHeader(), analysisJsonColumns(), analysisNumberColumns()}, file);
    if (!writer) return failure("cannot write '" + arguments.outputFile + "'");
    bool written = true;
    for (std::size_t i = 0; i < analyzer.rows().size() && written; ++i) {
        written = writer->writeRow(analysisCells(analyzer.rows()[i], analyzer.analysisOf(i)));
    }
    written = writer->close() && written;
    if (file) written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        return failure("cannot write '" +
                       (arguments.outputFile.empty() ? "standard output" : arguments.outputFile) +
                       "'");
    }
    if (!problems.empty()) {
        std::fprintf(stderr, "quillmoor analyze: the run's files are incomplete:\n");
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "  %s\n", problem.c_str());
        }
        return kExitFailure;
    }
    if (outcome != "complete") {
        std::fprintf(stderr,
                     "quillmoor analyze: note: the run ended as '%s'; the figures count the pages "
                     "it fetched\n",
                     outcome.c_str());
    }
    return kExitCompleted;
}

}  // namespace qm
