// rq604ctl: the command-line tool (see docs/cli.md).
#include <unistd.h>

#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
    return rqcli::RunCli(argc, argv, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
