#pragma once

// What `quillmoor analyze` and `quillmoor compare` share: their arguments (run files, format,
// output) and the writer of their table.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/topic_groups.h"
#include "collect/row_writer.h"
#include "support/status.h"

namespace qm {

// Which tree analyze's mind map shows: each word under the word whose page first gave it, or
// the run's topic groups with their words.
enum class AnalysisTree { Words, Groups };

struct TableArguments {
    std::vector<std::string> runs;  // the operands: runs' .tsv files
    std::string labelsFile;         // analyze's --labels
    RowFormat format = RowFormat::Tsv;
    // analyze's --group-resolution and --tree (the mind map of --format mm or opml).
    double groupResolution = kDefaultGroupResolution;
    AnalysisTree tree = AnalysisTree::Words;
    std::string outputFile;  // empty: standard output
    bool help = false;
};

// Parses the arguments after the command; `forAnalyze` accepts --labels, --group-resolution,
// --tree and the mind-map formats mm and opml (--tree alone means mm). InvalidInput with the
// reason for an unknown option, a missing or bad value, a format other than tsv, csv, xlsx or
// json (or analyze's mm and opml), xlsx without --output, or --tree with a table format. The
// number of runs is the caller's to check.
[[nodiscard]] StatusOr<TableArguments> parseTableArguments(const std::vector<std::string>& args,
                                                           bool forAnalyze);

// Whether the format is a mind map (mm, opml) rather than a table.
[[nodiscard]] bool isMindMapFormat(RowFormat format);

// InvalidInput when --output names one of the runs' own files (its .tsv or .state), which the
// table would replace.
[[nodiscard]] Status checkOutputSparesRuns(const TableArguments& arguments);

// The columns of a table in each format.
struct TableColumns {
    std::vector<std::string> header;  // CSV and XLSX
    std::vector<JsonColumn> json;
    std::vector<std::size_t> numberColumns;  // XLSX
    std::vector<XlsxSheet> moreSheets{};     // XLSX: sheets after the rows' sheet
};

// The table's writer on --output (made now) or standard output; null when the file cannot be
// made. `file` keeps a stream file open while the writer uses it.
[[nodiscard]] std::unique_ptr<RowWriter> makeTableWriter(
    const TableArguments& arguments, const TableColumns& columns,
    std::unique_ptr<std::FILE, int (*)(std::FILE*)>& file);

}  // namespace qm
