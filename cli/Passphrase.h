// A key's passphrase, asked on the terminal without echo (posix/ or win32/
// Passphrase.cpp) or read from a file; never taken from the command line,
// never shown, logged or stored.
#pragma once

#include <string>

namespace rqcli {

// Writes Prompt to the terminal and reads one line from it with the echo off
// (and back on afterwards). False when the process has no terminal.
bool AskPassphrase(const std::string& Prompt, std::string& Passphrase);

}  // namespace rqcli
