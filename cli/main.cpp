// rq604ctl: the command-line tool (see docs/cli.md).
#include <iostream>
#include <vector>

#include "Cli.h"
#include "Console.h"
#include "Language.h"

int main(int argc, char** argv) {
    rqcore::InitLanguage();  // the run's one language, before any text
    const rqconsole::TConsole console = rqconsole::OpenConsole(argc, argv);
    std::vector<const char*> args;
    for (const auto& a : console.Args) args.push_back(a.c_str());
    return rqcli::RunCli(static_cast<int>(args.size()), args.data(), std::cin, std::cout, std::cerr,
                         console.ErrIsTerminal);
}
