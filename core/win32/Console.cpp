// The console on Windows: the arguments from the wide command line as UTF-8,
// and the console's output code page UTF-8, so that the Czech texts show.
#include "Console.h"

#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace rqconsole {

namespace {

std::string Utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

}  // namespace

TConsole OpenConsole(int argc, char** argv) {
    TConsole console;
    int n = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i) console.Args.push_back(Utf8(wide[i]));
        ::LocalFree(wide);
    } else {
        console.Args.assign(argv, argv + argc);
    }
    ::SetConsoleOutputCP(CP_UTF8);
    console.ErrIsTerminal = ::_isatty(::_fileno(stderr)) != 0;
    return console;
}

}  // namespace rqconsole
