// The console on POSIX systems: arguments and output are UTF-8 already.
#include "Console.h"

#include <unistd.h>

namespace rqconsole {

TConsole OpenConsole(int argc, char** argv) {
    TConsole console;
    console.Args.assign(argv, argv + argc);
    console.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return console;
}

}  // namespace rqconsole
