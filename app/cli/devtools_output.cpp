/*
 * Funnels every devtools command's output: a failure becomes one prefixed stderr line returning
 * kDevtoolsFailed, and a result becomes one JSON line on stdout.
 */
#include "app/cli/devtools_output.h"

#include <cstdio>

#include "browser/command_writer.h"

namespace qm {

int devtoolsFailure(const std::string& message) {
    std::fprintf(stderr, "quillmoor devtools: %s\n", message.c_str());
    return kDevtoolsFailed;
}

void printJsonLine(CommandWriter& w) {
    const std::string line = w.text();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace qm
