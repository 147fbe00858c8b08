/*
 * Turns a run's result rows into clipboard text and export files, and picks the folder they go to.
 * The clipboard helpers guard every cell with formulaGuarded before joining it. The CSV and
 * workbook exports pass the same resultCells to a row writer. The tree export rebuilds the keyword
 * tree from the run's files and writes it only when every listed row is found in it. Each export
 * names its file from the local time of `when`, and the CSV and workbook exports refuse a name
 * already taken rather than overwrite it.
 */
#include "app/window/result_export.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "collect/keyword_tree.h"
#include "collect/row_writer.h"

extern char** environ;

namespace qm {
namespace {

// The first line `xdg-user-dir NAME` prints; empty when it cannot run.
std::string xdgUserDir(const char* name) {
    // Close-on-exec keeps both pipe ends out of the child, except through the dup2 onto its
    // standard output, which clears that flag on descriptor 1.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-user-dir";
    std::string argument = name;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = -1;
    // posix_spawnp searches PATH. When the tool is not installed, rc is nonzero, nothing is read
    // and the result is empty.
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent closed its copy of the write end first, so the read loop sees end of file once
    // the child exits instead of waiting on its own open end.
    std::string output;
    if (rc == 0) {
        char buffer[512];
        ssize_t n;
        // A read cut off by a signal (-1 with EINTR) is retried rather than ending the output
        // early.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        // Reaps the child so it leaves no zombie, again retrying on EINTR. The exit status is not
        // looked at.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    if (const std::size_t end = output.find('\n'); end != std::string::npos) output.erase(end);
    return output;
}

// `folder`/quillmoor-YYYYmmdd-HHMMSS`extension` (local time `when`).
std::string exportPath(const std::string& folder, std::time_t when, const char* extension) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char name[64];
    // The same `when` gives the same stem for every extension, so the .mm and .opml of one tree
    // export share a name.
    std::strftime(name, sizeof name, "quillmoor-%Y%m%d-%H%M%S", &local);
    return (std::filesystem::path(folder) / (std::string(name) + extension)).string();
}

// Every word under `node`, keyed by the seed's word.
void collectTreeWords(const KeywordTreeNode& node, const std::string& seed,
                      std::set<std::pair<std::string, std::string>>& words) {
    // The node itself is recorded, so each seed's own word counts as in the tree. Pairs carry the
    // seed because one word may sit under several seeds.
    words.emplace(seed, node.word);
    for (const KeywordTreeNode& child : node.children) collectTreeWords(child, seed, words);
}

// The rows whose word the tree does not hold under their seed.
std::size_t wordsMissingFromTree(const std::vector<KeywordTreeNode>& tree,
                                 const std::vector<ResultRow>& rows) {
    std::set<std::pair<std::string, std::string>> words;
    for (const KeywordTreeNode& seed : tree) collectTreeWords(seed, seed.word, words);
    // Each row counts on its own. Example: the tree holds (a,x) and (a,y), and rows (a,x), (a,z)
    // and (b,x) give 2.
    return static_cast<std::size_t>(std::ranges::count_if(rows, [&words](const ResultRow& row) {
        return !words.contains({row.seed, row.word});
    }));
}

}  // namespace

std::string wordsAsLines(const ResultTable& table) {
    std::string text;
    for (const ResultRow& row : table.rows) text += formulaGuarded(row.word) + "\n";
    return text;
}

std::string rowsAsTsv(const ResultTable& table) {
    std::string text;
    for (const ResultRow& row : table.rows) {
        // Cells are guarded one by one before tsvLine joins and escapes them, so the guard sees
        // each raw cell.
        std::vector<std::string> cells = resultCells(row, table.withParent);
        for (std::string& cell : cells) cell = formulaGuarded(cell);
        text += tsvLine(cells);
    }
    return text;
}

std::string documentsFolder() {
    namespace fs = std::filesystem;
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable != nullptr ? homeVariable : "/";
    // The error_code overloads below return false instead of throwing, so a missing or unreadable
    // folder just moves on to the next choice.
    std::error_code error;
    const std::string documents = xdgUserDir("DOCUMENTS");
    // xdg-user-dir answers the home folder for a folder that is not set up.
    if (!documents.empty() && fs::path(documents) != fs::path(home) &&
        fs::is_directory(documents, error)) {
        return documents;
    }
    if (fs::is_directory(fs::path(home) / "Documents", error)) {
        return (fs::path(home) / "Documents").string();
    }
    return home;
}

StatusOr<std::string> exportCsv(const ResultTable& table, const std::string& folder,
                                std::time_t when) {
    const std::string path = exportPath(folder, when, ".csv");
    // The "x" mode makes fopen fail when the file already exists, so two exports in the same
    // second do not overwrite each other. The unique_ptr closes the file on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbx"),
                                                         &std::fclose);
    if (!file) {
        return Status(StatusCode::TransferFailed, path + ": " + std::strerror(errno));
    }
    // The byte order mark tells spreadsheet programs the file is UTF-8.
    std::fputs("\xEF\xBB\xBF", file.get());
    auto writer = makeStreamRowWriter(RowFormat::Csv, file.get(), rowHeader(table.withParent));
    // After the first failure, ok stays false and the && skips the remaining writes and the close.
    bool ok = writer != nullptr;
    for (const ResultRow& row : table.rows) {
        ok = ok && writer->writeRow(resultCells(row, table.withParent));
    }
    ok = ok && writer->close();
    // The flush is evaluated before the &&, so it runs even after a failed write. The message
    // carries whatever errno the last failing call left.
    ok = std::fflush(file.get()) == 0 && ok;
    if (!ok) {
        return Status(StatusCode::TransferFailed, path + ": " + std::strerror(errno));
    }
    return path;
}

StatusOr<std::string> exportXlsx(const ResultTable& table, const std::string& folder,
                                 std::time_t when) {
    const std::string path = exportPath(folder, when, ".xlsx");
    // The workbook writer replaces a file: an earlier export of the same second stays.
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        return Status(StatusCode::TransferFailed, path + ": " + std::strerror(EEXIST));
    }
    auto writer = makeXlsxRowWriter(path, rowHeader(table.withParent));
    bool ok = writer != nullptr;
    for (const ResultRow& row : table.rows) {
        ok = ok && writer->writeRow(resultCells(row, table.withParent));
    }
    ok = ok && writer->close();
    if (!ok)
        return Status(StatusCode::TransferFailed, path + ": the workbook could not be written");
    return path;
}

StatusOr<TreeFiles> exportKeywordTree(const std::string& rowsPath, const ResultTable& table,
                                      const std::string& folder, std::time_t when) {
    if (rowsPath.empty()) {
        return Status(StatusCode::InvalidInput,
                      "the list's run kept no files to build the tree from");
    }
    const StatusOr<std::vector<KeywordTreeNode>> tree = keywordTreeOfRun(rowsPath);
    if (!tree) return tree.status();
    // This is checked before anything is written, so a partial tree produces no files at all.
    if (const std::size_t missing = wordsMissingFromTree(*tree, table.rows); missing > 0) {
        return Status(StatusCode::InvalidInput,
                      "the run's files are not whole: " + std::to_string(missing) +
                          " of its words are not in them, so its tree would be partial");
    }
    TreeFiles files{exportPath(folder, when, ".mm"), exportPath(folder, when, ".opml")};
    const std::string title = std::filesystem::path(rowsPath).stem().string();
    // FreeMind is written first. When the OPML write then fails, its error is returned while the
    // .mm file is already on disk.
    if (Status written = writeTextFile(files.freeMind, freeMindMap(*tree)); !written.ok()) {
        return written;
    }
    if (Status written = writeTextFile(files.opml, opmlOutline(*tree, title)); !written.ok()) {
        return written;
    }
    return files;
}

}  // namespace qm
