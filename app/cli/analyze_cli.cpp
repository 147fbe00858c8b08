/*
 * Runs the `analyze` command. It parses the table arguments, then reads the intent rules and the
 * run in full and builds a RunAnalyzer over its rows. What it writes depends on the arguments: a
 * mind map of the run's word tree, a mind map of its topic groups, or a table of the analysis
 * columns plus the group name. Problems in the run's files are reported only after the output is
 * written, so the complete rows still come out, but the exit status is then a failure.
 */
#include "app/cli/analyze_cli.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "analysis/intent_labels.h"
#include "analysis/run_analysis.h"
#include "analysis/run_files.h"
#include "analysis/run_groups.h"
#include "app/cli/collect_cli.h"
#include "app/cli/table_cli.h"

namespace qm {

const char* const kAnalyzeUsage =
    "Usage: quillmoor analyze RUN.tsv [--labels FILE] [--group-resolution R] [--format FORMAT]\n"
    "                         [--tree words|groups] [--output FILE]\n"
    "Print the rows of a collection run (its .tsv in the data folder's runs/, with the .state\n"
    "beside it) with the parent of each word and five analysis columns:\n"
    "  出现次数  how many fetched pages list the word among their related searches\n"
    "  最佳位置  its highest place in those lists (1 is the top; empty when none lists it)\n"
    "  意图      the label of the first intent rule that matches the word\n"
    "  变体      the earlier row this word is another way of writing (width, case, spaces,\n"
    "            punctuation)\n"
    "  分组      the word's topic group, named by its word with the most mentions\n"
    "\n"
    "      --labels FILE     intent rules, LABEL<TAB>PATTERN a line (default: labels.tsv beside\n"
    "                        settings.ini when it exists, else the built-in rules)\n"
    "      --group-resolution R  finer (larger) or coarser (smaller) topic groups, 0.05 to 20\n"
    "                        (default 1)\n"
    "      --format FORMAT   tsv (default, no header), csv, xlsx (needs -o; a second sheet 分组\n"
    "                        lists each group's size, mentions and words), json (JSON Lines:\n"
    "                        id, word, seed, layer, parent, mentions, position, label,\n"
    "                        variant_of, group), or a mind map: mm (FreeMind) or opml\n"
    "      --tree TREE       the mind map's tree: words (default; each word under the word whose\n"
    "                        page first gave it) or groups (the run, its groups, their words);\n"
    "                        without --format it is written as mm\n"
    "  -o, --output FILE     write to FILE instead of standard output\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 failure (the run cannot be read, the output cannot be written, or\n"
    "the run's files are incomplete: an interrupted or running run, a line cut short; the\n"
    "complete rows are still printed), 2 usage error (also a bad labels file).\n";

namespace {

// Prints the message with a pointer to --help and gives the usage exit status.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor analyze: %s\nTry 'quillmoor analyze --help'.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "quillmoor analyze: %s\n", message.c_str());
    return kExitFailure;
}

// The mind map of `tree` in the arguments' format, to --output or standard output.
Status writeMindMap(const TableArguments& arguments, const std::vector<KeywordTreeNode>& tree) {
    // Only mind map formats reach this function, so anything but Mm is OPML, titled with the run
    // file's stem: runs/shoes.tsv gives "shoes".
    const std::string text =
        arguments.format == RowFormat::Mm
            ? freeMindMap(tree)
            : opmlOutline(tree, std::filesystem::path(arguments.runs.front()).stem().string());
    if (!arguments.outputFile.empty()) return writeTextFile(arguments.outputFile, text);
    // The flush is checked too, so output lost when stdout is flushed is reported as a failure.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return Status(StatusCode::NotSent, "cannot write standard output");
    }
    return {};
}

// The rows with their analysis and group as a table; false when it could not all be written.
bool writeTable(const TableArguments& arguments, const RunAnalyzer& analyzer,
                const TopicGroups& groups) {
    // The 分组 column is appended last, matching the cell appended to each row below.
    std::vector<std::string> header = analysisHeader();
    header.emplace_back("分组");
    std::vector<JsonColumn> json = analysisJsonColumns();
    json.push_back({"group", JsonCell::Text});
    std::vector<XlsxSheet> moreSheets;
    // Only the xlsx output carries the extra group summary sheet.
    if (arguments.format == RowFormat::Xlsx) {
        moreSheets.push_back({"分组", groupSummaryHeader(), groupSummaryRows(analyzer, groups),
                              groupSummaryNumberColumns()});
    }
    // Starts empty with fclose as its deleter; whatever file makeTableWriter leaves in it is
    // closed below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    const std::unique_ptr<RowWriter> writer = makeTableWriter(
        arguments, {header, json, analysisNumberColumns(), std::move(moreSheets)}, file);
    if (!writer) return false;
    bool written = true;
    // Writing stops at the first row that fails.
    for (std::size_t i = 0; i < analyzer.rows().size() && written; ++i) {
        std::vector<std::string> cells = analysisCells(analyzer.rows()[i], analyzer.analysisOf(i));
        // `groupOf` is indexed by the row's position, so the groups must cover the analyzer's rows
        // in the same order.
        cells.push_back(groups.names[groups.groupOf[i]]);
        written = writer->writeRow(cells);
    }
    // The writer is closed even after a failed row, and the earlier failure is kept.
    written = writer->close() && written;
    // The file is released and closed here so that a failing fclose counts against the result; the
    // deleter alone would drop it.
    if (file) written = std::fclose(file.release()) == 0 && written;
    return written;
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
    // Exactly one run is accepted; none or several is a usage error.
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
    // Copied out before the files are moved into the analyzer, which leaves `files` unusable.
    const std::vector<std::string> problems = files->problems;
    const std::string outcome = files->outcome;
    const RunAnalyzer analyzer = analyzeRunFiles(std::move(*files), std::move(*labels));
    const std::string output =
        arguments.outputFile.empty() ? "standard output" : arguments.outputFile;

    // The word tree is read again from the run's path and needs no grouping, so a grouping failure
    // cannot affect this output.
    if (isMindMapFormat(arguments.format) && arguments.tree == AnalysisTree::Words) {
        const StatusOr<std::vector<KeywordTreeNode>> tree =
            keywordTreeOfRun(arguments.runs.front());
        if (!tree) return failure(tree.status().text());
        if (Status written = writeMindMap(arguments, *tree); !written.ok()) {
            return failure(written.text());
        }
    } else {
        // Both the group mind map and the table need the groups; a failure here ends the run
        // before anything is written.
        const StatusOr<TopicGroups> groups = groupRun(analyzer, arguments.groupResolution);
        if (!groups) return failure("cannot group the words: " + groups.status().text());
        if (isMindMapFormat(arguments.format)) {
            const std::string runName =
                std::filesystem::path(arguments.runs.front()).stem().string();
            if (Status written = writeMindMap(arguments, groupTree(analyzer, *groups, runName));
                !written.ok()) {
                return failure(written.text());
            }
        } else if (!writeTable(arguments, analyzer, *groups)) {
            return failure("cannot write '" + output + "'");
        }
    }
    // Checked after writing, so the complete rows are already out when this returns the failure
    // status.
    if (!problems.empty()) {
        std::fprintf(stderr, "quillmoor analyze: the run's files are incomplete:\n");
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "  %s\n", problem.c_str());
        }
        return kExitFailure;
    }
    // An unfinished outcome is only a note; with no file problems the exit status is still
    // success.
    if (outcome != "complete") {
        std::fprintf(stderr,
                     "quillmoor analyze: note: the run ended as '%s'; the figures count the pages "
                     "it fetched\n",
                     outcome.c_str());
    }
    return kExitCompleted;
}

}  // namespace qm
