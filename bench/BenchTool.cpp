/*
 * Runs the command-line tool inside the benchmark's own process: a private folder holds a settings
 * file of defaults, SerialArgs builds a command line that names this file, and RunTool passes the
 * line to RunCli with string streams in place of the console.
 */
#include "BenchTool.h"

#include <stdlib.h>

#include <sstream>
#include <stdexcept>

#include "Cli.h"
#include "Dekl.h"
#include "Simulator.h"

namespace rqbench {

RunFolder::RunFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    // mkdtemp writes the chosen name into pattern itself, so pattern is the real path only after
    // this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    dir = pattern;
    settings = dir / "W_rq604.ini";
    TData defaults;
    SetDefaults(&defaults);
    SaveSettings(&defaults, settings);
}

RunFolder::~RunFolder() {
    // With ec a failed removal is ignored; an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

ToolRun RunTool(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"rq604ctl"};
    // The pointers borrow the strings of args, which outlive the call.
    for (const auto& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = rqcli::RunCli(static_cast<int>(argv.size()), argv.data(), in, out, err, false);
    return {rc, out.str(), err.str()};
}

std::vector<std::string> SerialArgs(const std::filesystem::path& settings, std::uint8_t type, int com,
                                    std::uint32_t baud, std::vector<std::string> command) {
    std::vector<std::string> args{"--settings", settings.string(),   "-i",      type == itComModbus ? "modbus" : "com",
                                  "--com",      std::to_string(com), "--speed", std::to_string(baud)};
    // The parity is Modbus RTU's alone.
    if (type == itComModbus) args.insert(args.end(), {"--parity", "none"});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

const char* const LoadTemplate =
    "[AOUT0]\nrange = 4-20mA\nformat = Real\ninit = 4000\n[AOUT1]\nrange = 4-20mA\nformat = Real\ninit = 4000\n";

void LoadTemplateReset(rqsim::TModule& module) {
    // Zeroes the template's ten bytes, so each run has the same six to write.
    for (std::uint8_t a : {0, 1, 64, 65, 66, 67, 68, 69, 70, 71}) module.SetConfig(0, a, 0);
}

}  // namespace rqbench
