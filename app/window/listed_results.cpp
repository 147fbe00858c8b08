/*
 * Holds the store, rows file and files-failed flag of the run the list shows, and turns them into
 * clipboard text or exported files. Each export takes the table on the calling thread, then hands
 * a writer to runAside_, which picks the folder (documentsFolder() when exportFolder_ is empty)
 * and reports the written path or the failure through showBox_. The mind map is refused with an
 * error box when filesFailed_ is set.
 */
#include "app/window/listed_results.h"

#include <ctime>
#include <utility>

#include "platform/window.h"

namespace qm {

void ListedResults::list(std::shared_ptr<ResultStore> results, std::string runFile,
                         bool filesFailed) {
    results_ = std::move(results);
    runFile_ = std::move(runFile);
    filesFailed_ = filesFailed;
}

void ListedResults::filesFailed(const std::shared_ptr<ResultStore>& results) {
    // Only the listed store is marked; a failure reported for a store no longer listed changes
    // nothing.
    if (results_ == results) filesFailed_ = true;
}

ResultTable ListedResults::table() const {
    // With no run listed yet, copies and exports work on an empty table.
    if (!results_) return {};
    return {results_->snapshot(), results_->withParent()};
}

void ListedResults::copyAllRows() const {
    (void)setClipboardText(rowsAsTsv(table()));
}

void ListedResults::copyAllWords() const {
    (void)setClipboardText(wordsAsLines(table()));
}

void ListedResults::exportAside(
    std::function<StatusOr<std::string>(const std::string&)> write) const {
    // Everything is captured by value, so the task reads no member of this object once it is
    // queued.
    runAside_([showBox = showBox_, write = std::move(write), folder = exportFolder_] {
        const StatusOr<std::string> written = write(folder.empty() ? documentsFolder() : folder);
        if (!written) {
            showBox("导出失败：" + written.status().text(), {.icon = kBoxError});
            return;
        }
        showBox("已导出到：" + *written, {.icon = kBoxInformation});
    });
}

void ListedResults::exportXlsx() const {
    // The table is taken at the click, so later rows of a running store are not in the file.
    exportAside([table = table()](const std::string& folder) {
        return qm::exportXlsx(table, folder, std::time(nullptr));
    });
}

void ListedResults::exportCsv() const {
    exportAside([table = table()](const std::string& folder) {
        return qm::exportCsv(table, folder, std::time(nullptr));
    });
}

void ListedResults::exportMindMap() const {
    if (filesFailed_) {
        runAside_([showBox = showBox_] {
            showBox(
                "导出失败：这次采集的结果没有完整保存到文件，思维导图只能从完整的文件生成。"
                "列表中的结果可用“导出CSV”或“导出Excel”保存。",
                {.icon = kBoxError});
        });
        return;
    }
    // The tree replays the run's saved pages: on a thread of its own, like the other exports.
    exportAside(
        [table = table(), runFile = runFile_](const std::string& folder) -> StatusOr<std::string> {
            const StatusOr<TreeFiles> files =
                exportKeywordTree(runFile, table, folder, std::time(nullptr));
            if (!files) return files.status();
            // Each tree file's path goes on a line of its own after the "已导出到：" text.
            return "\n" + files->freeMind + "\n" + files->opml;
        });
}

}  // namespace qm
