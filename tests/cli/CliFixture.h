// Fixtures of the rq604ctl tests: the tool run as a child process or in
// process, a simulated bus reached over UDP or a pty, and a current meter
// that reads the simulated output when the tool prompts for a reading.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace clitest {

// What the tests of the tool share: a part of the output, the output's lines,
// a whole file, and what a bench meter shows at an output now, as the
// technician types it.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::vector<std::string> Lines(const std::string& text);
std::string ReadText(const std::filesystem::path& path);
std::string MeterLine(rqsim::TModule& module, int n);

struct ToolResult {
    int code = -1;  // exit code; -1 when the process did not end normally
    std::string out, err;
};

// rq604ctl as a child process: stdin from Input, stdout through a pipe,
// stderr kept in memory. The destructor ends a process that is still running
// by its id.
class ChildTool {
public:
    ChildTool(const std::vector<std::string>& args, const std::string& input = {});

    // One line of stdout without its end, "" at the end or after the time-out.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends a signal to the process (by its id).
    void Signal(int sig);
    // Reads the rest of stdout and waits for the end (stopped after the time-out).
    ToolResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    rqtest::ChildProcess child_;
};

ToolResult RunBinary(const std::vector<std::string>& args, const std::string& input = {});

// RunCli in this process, reading its answers from In; Progress as when
// stderr is a terminal.
ToolResult RunInProcess(const std::vector<std::string>& args, std::istream& in, bool progress = false);
ToolResult RunInProcess(const std::vector<std::string>& args, const std::string& input = {});

// The language of the runs while it lives: LANGUAGE set to Language (CTest
// sets "en" for every test), put back by the destructor. RunInProcess and
// RunBinary take it from the environment, as rq604ctl does.
class LanguageScope {
public:
    explicit LanguageScope(const std::string& language);
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    std::optional<std::string> old_;
};

enum class Line { Lan, ComTarnet, ComModbus };

// One module of a simulated bus: its bus address and speed code (4 = 9600 Bd).
struct BusModule {
    std::uint8_t address = 1;
    std::uint8_t speedCode = 4;
};

// A bus of simulated modules behind one interface, started at once, and the
// options that connect rq604ctl to it (a settings file of its own, written
// with the program's settings code, and interface options; a serial line at
// 9600 Bd).
class SimBus {
public:
    // Com: COM port number for the serial lines (70..89 belong to these tests).
    explicit SimBus(std::vector<std::uint8_t> addresses = {1}, Line line = Line::Lan, int com = 0);
    // Modules at speeds of their own. Paced: the serial line is timed as a real
    // one, so that a module hears only requests at its own speed.
    SimBus(std::vector<BusModule> modules, Line line, int com, bool paced,
           std::optional<rqsim::TMeterOptions> meter = std::nullopt);
    // A LAN bus whose simulator also serves a bench meter (SimMeter.h).
    explicit SimBus(const rqsim::TMeterOptions& meter);
    ~SimBus();

    rqsim::TSimulator& sim() { return *sim_; }
    rqsim::TModule& module(std::size_t index = 0) { return sim_->Bus().At(index); }
    // The connection options and the bus's journal folder (journal()),
    // followed by Args.
    std::vector<std::string> Args(std::vector<std::string> args) const;
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path journal() const { return dir_.path() / "journal"; }
    // The bench meter as --meter reaches it ("scpi-tcp:127.0.0.1:40125"), ""
    // without one.
    std::string meterArgument() const;

private:
    rqtest::TempDir dir_{"rqcli-bus"};
    std::unique_ptr<rqsim::TSimulator> sim_;
    std::vector<std::string> connection_;
};

// An istream that answers each prompt with a line from Next, asked only when
// the tool reads, that is after it drove the output.
class PromptedInput : public std::istream {
public:
    explicit PromptedInput(std::function<std::string()> next);
    ~PromptedInput() override;

private:
    class Buf;
    std::unique_ptr<Buf> buf_;
};

// Configuration memory that a saved file carries: page 0 at 0, 1, 62..71 and
// page 30 at both calibration blocks.
std::vector<std::uint8_t> ConfigImage(const rqsim::TModule& module);

// The calibration blocks of both outputs (page 30 at 0x00..0x07 and
// 0x80..0x87), and setting them.
using CalibBlocks = std::array<std::array<std::uint8_t, 8>, 2>;
CalibBlocks Calibration(const rqsim::TModule& module);
void SetCalibration(rqsim::TModule& module, const CalibBlocks& blocks);

}  // namespace clitest
