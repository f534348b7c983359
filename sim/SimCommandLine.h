// The command line of rq604-sim: what it serves, its modules and its faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Faults.h"
#include "SimulatorOptions.h"

namespace rqsim {

struct TSimCommandLine {
    TSimulatorOptions Simulator;
    bool DirGiven = false;  // --dir: else the folders where the program and the drivers look
    TFaultSettings Faults;
    std::vector<std::uint8_t> Addresses;  // of the modules, in --modules order
    std::uint8_t SpeedCode = 4;
    std::string Name;     // --module-name, 8 characters; empty: the module's default
    std::string Version;  // --module-version, 4 characters; empty: the module's default
    std::optional<std::pair<double, double>> ConverterError;  // offset in mA, gain error
    // --answer-share A=SHARE: the modules at address A answer that share of requests.
    std::vector<std::pair<std::uint8_t, double>> AnswerShares;
    // --control FILE: commands appended to it are carried out (TSimulator::Control).
    std::filesystem::path Control;
};

// Reads the arguments (UTF-8, the program's name first) into Line. Returns
// the exit code when the program ends here: 0 after --help or --version (on out), 2 after
// a usage error (on err); nothing when it goes on.
std::optional<int> ParseSimCommandLine(const std::vector<std::string>& args, TSimCommandLine& Line, std::ostream& out,
                                       std::ostream& err);

}  // namespace rqsim
