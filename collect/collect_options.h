#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/row_writer.h"
#include "support/status.h"

namespace qm {

// A random pause before each fetch of a connection slot, in milliseconds (both 0: none).
struct DelayRange {
    int minMs = 0;
    int maxMs = 0;
    bool operator==(const DelayRange&) const = default;
};

// What a run does when the search service answers with a verification or refusal page.
enum class BlockAction {
    Wait,  // poll until the check is passed in the browser
    Stop,  // end the run (exit status 5), keeping a state to resume from
};

// How a collection run fetches and what it prints. The walk itself (which pages are fetched,
// in which order rows are found) never depends on these. The command line fills it from the
// settings file and its flags; the window from its settings.
inline constexpr int kDefaultFetchTimeoutSeconds = 60;
inline constexpr int kMaxFetchTimeoutSeconds = 3600;

struct CollectOptions {
    int parallel = 1;  // pages of a layer fetched at once
    DelayRange delay;
    BlockAction onBlock = BlockAction::Wait;
    // After a block page is passed: fetch more gently for the rest of the run (half the
    // parallel fetches, at least twice the pause), or go on as before.
    bool slowAfterBlock = true;
    std::string proxy;         // for the search fetches; empty: direct
    std::string browserProxy;  // for a browser the program starts; empty: none
    std::string include;       // regular expressions over the word; empty: no filter
    std::string exclude;
    int minLength = 0;  // characters; 0: no limit
    int maxLength = 0;
    bool withParent = false;  // a fifth column: the word whose page first gave this one
    RowFormat format = RowFormat::Tsv;
    // How long one fetch of a search page may take.
    int fetchTimeoutSeconds = kDefaultFetchTimeoutSeconds;
    // The pauses before the second and later tries of a page that failed; a page that fails
    // after the last one is a failed page. Not a setting: tests shorten it.
    std::vector<std::chrono::milliseconds> retryPauses = {std::chrono::seconds(1),
                                                          std::chrono::seconds(4)};
    // The 10 ms after each listed row that lets the window's list move visibly; the command
    // line has no window and skips it.
    bool pauseAfterRow = true;
};

inline constexpr int kMaxParallel = 16;
inline constexpr int kMaxDelayMs = 600'000;

// The keys of the settings file and the long options of `quillmoor collect`, in one order.
inline constexpr std::string_view kCollectOptionKeys[] = {
    "parallel", "delay",      "on-block",   "after-block", "proxy",  "browser-proxy", "include",
    "exclude",  "min-length", "max-length", "with-parent", "format", "fetch-timeout"};

// Sets the option `key` from its text; InvalidInput with the reason when the key is unknown or
// the value is not usable. "with-parent" takes true/false, yes/no, on/off or 1/0.
[[nodiscard]] Status setCollectOption(CollectOptions& options, std::string_view key,
                                      std::string_view value);

// Checks what single values cannot (the length bounds against each other, the browser proxy's
// login); InvalidInput with the reason.
[[nodiscard]] Status checkCollectOptions(const CollectOptions& options);

// Each option as key and text, in the order of kCollectOptionKeys; `setCollectOption` reads
// every text back to the same value.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> collectOptionTexts(
    const CollectOptions& options);

// ~/.config/quillmoor/settings.ini ($XDG_CONFIG_HOME when set).
[[nodiscard]] std::string collectSettingsPath();

// The [collect] section of the INI file at `path` (collect/settings_file.h has its line rules)
// read over `base`: every good value applied, every bad line kept with its number and reason,
// so a form can show the good values and the bad lines, and never write over what it did not
// show. A missing file is no error. `status` names the first bad line with its own reason
// ("settings.ini line 3: parallel: ...", "settings.ini line 2: not an INI line"), or a file
// that cannot be read; InvalidInput. Other sections are left to their readers.
struct CollectSettingsRead {
    struct BadLine {
        int line = 0;         // from 1
        std::string key{};    // empty for a line that is no setting
        std::string value{};  // as the file has it
        std::string reason{};
    };
    CollectOptions options{};
    std::vector<BadLine> badLines{};
    Status status{};
};
[[nodiscard]] CollectSettingsRead readCollectSettings(const std::string& path,
                                                      CollectOptions base = {});

// Applies the [collect] section of the INI file at `path` to `options` when the file has no bad
// line (readCollectSettings); with one, applies nothing and returns its status. A run refuses
// to start on it.
[[nodiscard]] Status loadCollectSettings(const std::string& path, CollectOptions& options);

}  // namespace qm
