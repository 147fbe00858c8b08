// The program's command line. Without a subcommand the window program starts (added with the
// application shell); `quillmoor devtools ...` talks to the browser's debugging endpoint.

#include <cstdio>
#include <cstring>

#include "app/devtools_cli.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "devtools") == 0) {
        return qm::runDevtoolsCli(argc - 2, argv + 2);
    }
    std::fputs("usage: quillmoor devtools COMMAND [--port N]   (see quillmoor devtools --help)\n",
               stderr);
    return 2;
}
