#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "support/status.h"

namespace qm {

// Getting the result list's words out: the clipboard text and the CSV, Excel and mind-map
// files.

using Rows = std::vector<std::vector<std::string>>;

// All rows as TSV lines (number, word, seed, layer), escaped by the TSV row writer.
[[nodiscard]] std::string rowsAsTsv(const Rows& rows);

// The words alone (the second cell of each row), one a line.
[[nodiscard]] std::string wordsAsLines(const Rows& rows);

// Where exported files go: `xdg-user-dir DOCUMENTS` when it names a folder other than the home
// folder, else ~/Documents when it exists, else the home folder.
[[nodiscard]] std::string documentsFolder();

// Writes the rows to `folder`/quillmoor-YYYYmmdd-HHMMSS.csv (local time `when`): UTF-8 with a
// byte order mark, a header line, RFC 4180 fields, CRLF line ends. The path, or why the file
// could not be written (the path and the system's reason).
[[nodiscard]] StatusOr<std::string> exportCsv(const Rows& rows, const std::string& folder,
                                              std::time_t when);

// The same rows as an Excel workbook, `folder`/quillmoor-YYYYmmdd-HHMMSS.xlsx, through the
// writer of `--format xlsx`. The path, or why it could not be written.
[[nodiscard]] StatusOr<std::string> exportXlsx(const Rows& rows, const std::string& folder,
                                               std::time_t when);

// The keyword tree of the run whose rows file is `rowsPath`, as
// `folder`/quillmoor-YYYYmmdd-HHMMSS.mm (FreeMind) and .opml beside it. Both paths, or why
// they could not be written.
struct TreeFiles {
    std::string freeMind;
    std::string opml;
};
[[nodiscard]] StatusOr<TreeFiles> exportKeywordTree(const std::string& rowsPath,
                                                    const std::string& folder, std::time_t when);

}  // namespace qm
