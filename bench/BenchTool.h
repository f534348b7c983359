// What the benchmarks of rq604ctl share: a folder of the run's own with a
// settings file of the program's defaults, the tool run in this process, and
// the options that name a serial line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rqsim {
class TModule;
}

namespace rqbench {

// A new folder /tmp/<prefix>.XXXXXX with W_rq604.ini of the program's
// defaults; removed with its content at the end.
struct RunFolder {
    explicit RunFolder(const std::string& prefix);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    std::filesystem::path dir, settings;
};

// rq604ctl ARGS in this process: exit code, stdout and stderr.
struct ToolRun {
    int code;
    std::string out, err;
};
ToolRun RunTool(const std::vector<std::string>& args);

// The options of the serial line COM at a speed (Modbus RTU without parity),
// the settings file's defaults otherwise, then the command.
std::vector<std::string> SerialArgs(const std::filesystem::path& settings, std::uint8_t type, int com,
                                    std::uint32_t baud, std::vector<std::string> command);

// The template of the config load benchmarks: both outputs' range, format and
// initial value (ten bytes of page 0). LoadTemplateReset gives a module
// another set-up, on which six of the bytes differ.
extern const char* const LoadTemplate;
constexpr int LoadDecidedBytes = 10, LoadDifferingBytes = 6;
// Per module: the identification (3), one read of every decided byte, a
// write and a read-back of every differing byte.
constexpr int LoadTransactionsPerModule = 3 + LoadDecidedBytes + 2 * LoadDifferingBytes;
void LoadTemplateReset(rqsim::TModule& module);

}  // namespace rqbench
