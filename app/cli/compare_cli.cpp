/*
 * Runs `quillmoor compare`. It parses the shared table arguments, reads two runs' files, and
 * writes one row per compared word through the table writer that the format and output select.
 * Argument problems return status 2 before any run is read. An unreadable run or a failed write
 * returns 1. The rows are written even when a run's files are incomplete; the problems are listed
 * on stderr only afterwards, and they turn the status into 1.
 */
#include "app/cli/compare_cli.h"

#include <cstdio>
#include <memory>

#include "analysis/run_comparison.h"
#include "analysis/run_files.h"
#include "app/cli/collect_cli.h"
#include "app/cli/table_cli.h"

namespace qm {

const char* const kCompareUsage =
    "Usage: quillmoor compare OLD.tsv NEW.tsv [--format FORMAT] [--output FILE]\n"
    "What changed between two collection runs (their .tsv files in the data folder's runs/):\n"
    "every word with its status and its layer in each run:\n"
    "  新增  only in NEW      消失  only in OLD      保留  in both\n"
    "NEW's words come first in its order (新增 and 保留), then those only OLD lists, in its "
    "order.\n"
    "\n"
    "      --format FORMAT   tsv (default, no header), csv, xlsx (needs -o) or json (JSON Lines:\n"
    "                        word, status added|removed|kept, old_layer, new_layer)\n"
    "  -o, --output FILE     write to FILE instead of standard output\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 failure (a run cannot be read, the output cannot be written, or a\n"
    "run's files are incomplete: an interrupted or running run, a line cut short; the words of\n"
    "the complete rows are still compared), 2 usage error.\n";

namespace {

int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor compare: %s\nTry 'quillmoor compare --help'.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "quillmoor compare: %s\n", message.c_str());
    return kExitFailure;
}

}  // namespace

int runCompareCli(const std::vector<std::string>& args) {
    StatusOr<TableArguments> parsed = parseTableArguments(args, false);
    if (!parsed) return usageError(parsed.status().text());
    const TableArguments& arguments = *parsed;
    if (arguments.help) {
        std::fputs(kCompareUsage, stdout);
        return kExitCompleted;
    }
    if (arguments.runs.size() != 2) return usageError("give two runs' .tsv files: OLD and NEW");
    // checkOutputSparesRuns' verdict is a usage error (status 2), given before either run is read
    // or any output is opened.
    if (Status spared = checkOutputSparesRuns(arguments); !spared.ok()) {
        return usageError(spared.text());
    }
    StatusOr<RunFiles> older = readRunFiles(arguments.runs[0]);
    if (!older) return failure(older.status().text());
    StatusOr<RunFiles> newer = readRunFiles(arguments.runs[1]);
    if (!newer) return failure(newer.status().text());

    // Stays null unless makeTableWriter opens a file for the output. The deleter closes it on
    // early returns, while the normal path closes it by hand below so fclose's result can be
    // checked.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    const std::unique_ptr<RowWriter> writer = makeTableWriter(
        arguments, {comparisonHeader(), comparisonJsonColumns(), comparisonNumberColumns()}, file);
    if (!writer) return failure("cannot write '" + arguments.outputFile + "'");
    const bool json = arguments.format == RowFormat::Json;
    bool written = true;
    // The first row that fails to write stops the loop, but close below still runs.
    for (const ComparedWord& word : compareRuns(older->rows, newer->rows)) {
        if (!(written = writer->writeRow(comparisonCells(word, json)))) break;
    }
    // close is called first and always, even after a failed row; the && keeps a failure from
    // either step.
    written = writer->close() && written;
    // release hands the FILE over so the deleter does not close it again. fclose's result counts
    // because buffered data may only fail to land when the file is closed.
    if (file) written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        return failure("cannot write '" +
                       (arguments.outputFile.empty() ? "standard output" : arguments.outputFile) +
                       "'");
    }
    // Incomplete runs are reported after the output is complete, so the rows of complete lines
    // still reach the reader while the exit status becomes 1.
    bool complete = true;
    for (const RunFiles* run : {&*older, &*newer}) {
        if (run->complete()) continue;
        complete = false;
        std::fprintf(stderr, "quillmoor compare: the files of %s are incomplete:\n",
                     run->rowsPath.c_str());
        for (const std::string& problem : run->problems) {
            std::fprintf(stderr, "  %s\n", problem.c_str());
        }
    }
    return complete ? kExitCompleted : kExitFailure;
}

}  // namespace qm
