#pragma once

// What `quillmoor analyze` and `quillmoor compare` share: their arguments (run files, format,
// output) and the writer of their table.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "collect/row_writer.h"
#include "support/status.h"

namespace qm {

struct TableArguments {
    std::vector<std::string> runs;  // the operands: runs' .tsv files
    std::string labelsFile;         // analyze's --labels
    RowFormat format = RowFormat::Tsv;
    std::string outputFile;  // empty: standard output
    bool help = false;
};

// Parses the arguments after the command; `withLabels` accepts --labels. InvalidInput with the
// reason for an unknown option, a missing value, a format other than tsv, csv, xlsx or json, or
// xlsx without --output. The number of runs is the caller's to check.
[[nodiscard]] StatusOr<TableArguments> parseTableArguments(const std::vector<std::string>& args,
                                                           bool withLabels);

// InvalidInput when --output names one of the runs' own files (its .tsv or .state), which the
// table would replace.
[[nodiscard]] Status checkOutputSparesRuns(const TableArguments& arguments);

// The columns of a table in each format.
struct TableColumns {
    std::vector<std::string> header;  // CSV and XLSX
    std::vector<JsonColumn> json;
    std::vector<std::size_t> numberColumns;  // XLSX
};

// The table's writer on --output (made now) or standard output; null when the file cannot be
// made. `file` keeps a stream file open while the writer uses it.
[[nodiscard]] std::unique_ptr<RowWriter> makeTableWriter(
    const TableArguments& arguments, const TableColumns& columns,
    std::unique_ptr<std::FILE, int (*)(std::FILE*)>& file);

}  // namespace qm
