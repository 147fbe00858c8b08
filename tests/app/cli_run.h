#pragma once

// Runs the built program as a process, standard output captured.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/child_process.h"

namespace qm::test {

struct CliRun {
    int status = -1;
    std::string out;
};

// The words of `args` as a shell would split them, for the few forms the tests write: blanks
// separate, '...' and "..." quote (their marks removed, '' an empty word).
inline std::vector<std::string> splitWords(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : args) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(std::exchange(word, std::string()));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

inline CliRun quillmoor(const std::string& args) {
    std::vector<std::string> argv{std::string(QM_BINARY_DIR) + "/app/quillmoor"};
    for (std::string& word : splitWords(args)) argv.push_back(std::move(word));
    ChildProcess program(argv, {.capture = Capture::Output});
    CliRun run;
    run.out = program.readAll(std::chrono::minutes(2));
    run.status = program.wait(std::chrono::seconds(30));
    return run;
}

}  // namespace qm::test
