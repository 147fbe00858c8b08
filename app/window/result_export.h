#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "collect/result_store.h"
#include "support/status.h"

namespace qm {

// Getting a run's results out of its store: the clipboard text and the CSV, Excel and
// mind-map files. Text bound for a spreadsheet has formula-like words guarded as the CSV
// writer guards them.

using Rows = std::vector<std::vector<std::string>>;

// A run's rows as one reader takes them: copied at once, with the table's columns.
struct ResultTable {
    std::vector<ResultRow> rows;
    bool withParent = false;
};

// All rows as TSV lines (number, word, seed, layer and the parent with its column), escaped by
// the TSV row writer.
[[nodiscard]] std::string rowsAsTsv(const ResultTable& table);

// The words alone, one a line.
[[nodiscard]] std::string wordsAsLines(const ResultTable& table);

// Where exported files go: `xdg-user-dir DOCUMENTS` when it names a folder other than the home
// folder, else ~/Documents when it exists, else the home folder.
[[nodiscard]] std::string documentsFolder();

// Writes the rows to `folder`/quillmoor-YYYYmmdd-HHMMSS.csv (local time `when`): UTF-8 with a
// byte order mark, a header line naming the table's columns, RFC 4180 fields, CRLF line ends.
// The path, or why the file could not be written (the path and the system's reason).
[[nodiscard]] StatusOr<std::string> exportCsv(const ResultTable& table, const std::string& folder,
                                              std::time_t when);

// The same rows as an Excel workbook, `folder`/quillmoor-YYYYmmdd-HHMMSS.xlsx, through the
// writer of `--format xlsx`. The path, or why it could not be written.
[[nodiscard]] StatusOr<std::string> exportXlsx(const ResultTable& table, const std::string& folder,
                                               std::time_t when);

// The keyword tree of the run whose rows file is `rowsPath`, as
// `folder`/quillmoor-YYYYmmdd-HHMMSS.mm (FreeMind) and .opml beside it. The tree comes from
// the run's files (its saved pages give each word's parent); every word of `table`, the run's
// results, must be in it, else the files are not whole and nothing is written
// (InvalidInput, saying how many words they miss). Both paths, or why they could not be
// written.
struct TreeFiles {
    std::string freeMind;
    std::string opml;
};
[[nodiscard]] StatusOr<TreeFiles> exportKeywordTree(const std::string& rowsPath,
                                                    const ResultTable& table,
                                                    const std::string& folder, std::time_t when);

}  // namespace qm
