// The console as rq604ctl and rq604-sim use it, one file per system (core/posix/Console.cpp,
// core/win32/Console.cpp): the arguments in UTF-8, output read as UTF-8, and
// whether the error output is a terminal (progress lines go there).
#pragma once

#include <string>
#include <vector>

namespace rqconsole {

struct TConsole {
    std::vector<std::string> Args;  // UTF-8, the program's name first
    bool ErrIsTerminal = false;
};

// Prepares the console and takes the arguments. On Windows the arguments
// come from the wide command line and the console's output code page
// becomes UTF-8.
TConsole OpenConsole(int argc, char** argv);

}  // namespace rqconsole
