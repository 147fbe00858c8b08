#pragma once

// A run's files read for analysis: its rows (.tsv) and its saved pages (.state), without
// changing them, so that a run still writing them can be read too.

#include <cstddef>
#include <string>
#include <vector>

#include "collect/run_journal.h"
#include "support/status.h"

namespace qm {

// One row of a run's rows file, with its parent: the word whose page first gave it while its
// seed was walked (the seed for layer 1; empty for a seed listed as its own row).
struct RunRow {
    std::size_t number = 0;  // the row's ID
    std::string word;
    std::string seed;
    int layer = 0;
    std::string parent;
};

struct RunFiles {
    std::string rowsPath;
    std::string statePath;
    RunSettings settings;
    // The state's last outcome ("complete", "stopped", "blocked", "failed-pages N"), or
    // "interrupted" when the run has none yet.
    std::string outcome;
    std::vector<RunRow> rows;  // parents empty until `fillRowParents`
    // Each fetched word's first saved page, in the state's order: the lists the run extracted.
    std::vector<SavedPage> pages;
    // Why the files do not hold a whole run (interrupted or still running, a line cut short or
    // damaged), one sentence each; empty when they do.
    std::vector<std::string> problems;

    [[nodiscard]] bool complete() const { return problems.empty(); }
};

// The rows file at `rowsPath` (a run's .tsv) and the state beside it. The lines before the
// first cut or damaged one are read and the rest is named in `problems`. InvalidInput when the
// files cannot be read or are not a run's.
[[nodiscard]] StatusOr<RunFiles> readRunFiles(const std::string& rowsPath);

// Fills every row's parent by replaying the run's walk from its saved pages (as the keyword
// tree and `--with-parent` learn them). InvalidInput when the state's options cannot be read.
[[nodiscard]] Status fillRowParents(RunFiles& files);

}  // namespace qm
