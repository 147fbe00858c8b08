#pragma once

#include <string>
#include <utility>
#include <vector>

#include "browser/devtools_endpoint.h"
#include "collect/collect_options.h"
#include "support/status.h"

namespace qm {

// `quillmoor collect`: the collection run driven from the command line.
struct CollectArguments {
    std::string layers;  // empty: not given (1, or the resumed run's)
    int port = kDefaultDevToolsPort;
    std::string launchPath;  // empty: use whatever browser answers on the port
    bool headless = false;
    bool verbose = false;
    std::string searchBase;  // empty: the default search service
    bool demo = false;
    std::string seedsFile;
    std::string outputFile;
    std::vector<std::string> seeds;
    std::string resume;  // the .tsv of a run to go on with
    // The options of CollectOptions as given (key, value), in order; they go over the settings
    // file's.
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;
};

// Exit statuses of `quillmoor collect`.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoBrowser = 3;
inline constexpr int kExitNoKeywords = 4;
inline constexpr int kExitBlocked = 5;
inline constexpr int kExitFailedPages = 6;  // completed, but some pages failed after retries
// Pages in a row without the related-searches heading: the search page changed or needs a login.
inline constexpr int kExitPageFormat = 7;
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitFailure = 1;

// Parses the arguments after "collect"; InvalidInput with the reason when they are not usable.
[[nodiscard]] StatusOr<CollectArguments> parseCollectArguments(
    const std::vector<std::string>& args);

extern const char* const kCollectUsage;

int runCollectCli(const std::vector<std::string>& args);

}  // namespace qm
