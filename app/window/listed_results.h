#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/window/result_export.h"
#include "collect/result_store.h"
#include "support/status.h"
#include "ui/message_box.h"

namespace qm {

// The results the window's list shows, and their ways out: the clipboard copies and the CSV,
// Excel and mind-map exports, each reading the listed run's store. UI thread; the exports'
// file work (the documents folder's lookup included) runs on a thread of its own, which then
// says where the file went or why it did not.
class ListedResults {
  public:
    // `runAside` runs a function on a thread of its own; `showBox` shows a message box over
    // the window on the calling thread.
    using RunAside = std::function<void(std::function<void()>)>;
    using ShowBox = std::function<void(const std::string&, MessageBoxOptions)>;
    ListedResults(RunAside runAside, ShowBox showBox)
        : runAside_(std::move(runAside)), showBox_(std::move(showBox)) {}

    // Where the exports go (the documents folder when empty).
    void setExportFolder(std::string folder) { exportFolder_ = std::move(folder); }
    // Listed now: `results` of the run whose rows file is `runFile` (empty: none), which
    // failed to write its files already when `filesFailed`.
    void list(std::shared_ptr<ResultStore> results, std::string runFile, bool filesFailed);
    // The run of `results` could not write its files: when listed, they have no whole tree.
    void filesFailed(const std::shared_ptr<ResultStore>& results);
    [[nodiscard]] ResultTable table() const;

    void copyAllRows() const;
    void copyAllWords() const;
    void exportCsv() const;
    void exportXlsx() const;
    void exportMindMap() const;

  private:
    void exportAside(std::function<StatusOr<std::string>(const std::string& folder)> write) const;

    RunAside runAside_;
    ShowBox showBox_;
    std::string exportFolder_;
    std::shared_ptr<ResultStore> results_;
    std::string runFile_;
    bool filesFailed_ = false;
};

}  // namespace qm
