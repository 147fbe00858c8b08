/*
 * Reads and writes the window's remembered state as two-cell TSV lines. Loading reads line by line
 * and fills the three known keys. Saving writes all three to a ".new" file beside the target and
 * renames it over the target, so a write that fails returns before the rename and leaves the old
 * file as it was.
 */
#include "app/window/window_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "collect/row_writer.h"
#include "support/program_paths.h"

namespace qm {

std::string windowStatePath() {
    return dataFolder() + "/window.state";
}

std::optional<WindowState> loadWindowState(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    WindowState state;
    std::string line;
    while (std::getline(in, line)) {
        const auto cells = parseTsvLine(line);
        // Lines that do not parse, or do not have exactly two cells, are skipped. A key seen twice
        // keeps its last value.
        if (!cells || cells->size() != 2) continue;
        const std::string& key = (*cells)[0];
        const std::string& value = (*cells)[1];
        if (key == "browser") state.browserPath = value;
        if (key == "layers") state.layers = value;
        if (key == "seeds") state.seedText = value;
    }
    // A readable file with no known key still gives a state, with every field empty.
    return state;
}

Status saveWindowState(const std::string& path, const WindowState& state) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << tsvLine({"browser", state.browserPath}) << tsvLine({"layers", state.layers})
            << tsvLine({"seeds", state.seedText});
        out.flush();
        if (!out) {
            return Status(StatusCode::TransferFailed,
                          "cannot write " + temporary + ": " + std::strerror(errno));
        }
    }
    // On failure the ".new" file stays behind and the old state file is unchanged.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        return Status(StatusCode::TransferFailed,
                      "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace qm
