/*
 * Runs the command line tool for tests, as a child process or inside the test's own process,
 * against a simulated bus. SimBus starts the simulator, writes a settings file that leads to it
 * and keeps the matching connection options; Args puts those before a test's own arguments, and
 * the result goes to ChildTool, RunBinary or RunInProcess. The remaining helpers feed prompted
 * input, read or set the simulated module's configuration, and split or load text for comparison.
 */
#include "CliFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "Dekl.h"
#include "Language.h"

namespace clitest {

namespace {

rqtest::ChildOptions ToolOptions(const std::vector<std::string>& args, const std::string& input) {
    rqtest::ChildOptions o;
    o.argv = {(rqtest::BinDir() / "rq604ctl").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.in = rqtest::Stdin::Text;
    o.input = input;
    // Standard output is a pipe so that ReadLine can take lines from it while the tool is still
    // running.
    o.out = rqtest::Output::Pipe;
    o.err = rqtest::Output::Memory;
    return o;
}

}  // namespace

ChildTool::ChildTool(const std::vector<std::string>& args, const std::string& input)
    : child_(ToolOptions(args, input)) {}

std::string ChildTool::ReadLine(std::chrono::milliseconds timeout) { return child_.readLine(timeout).value_or(""); }

void ChildTool::Signal(int sig) { child_.signal(sig); }

ToolResult ChildTool::Finish(std::chrono::milliseconds timeout) {
    const rqtest::ChildResult c = child_.finish(timeout);
    ToolResult r;
    r.code = c.code;
    r.out = c.out;
    r.err = c.err;
    return r;
}

ToolResult RunBinary(const std::vector<std::string>& args, const std::string& input) {
    ChildTool tool(args, input);
    return tool.Finish();
}

ToolResult RunInProcess(const std::vector<std::string>& args, std::istream& in, bool progress) {
    // The array holds pointers into the strings of args, so args must stay alive and unchanged
    // until RunCli returns.
    std::vector<const char*> argv{"rq604ctl"};
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ToolResult r;
    // The run's language from this process's environment, as rq604ctl's
    // main chooses it (LANGUAGE=en for the tests, set by CTest; a test may
    // set another before its run).
    rqcore::InitLanguage();
    r.code = rqcli::RunCli(static_cast<int>(argv.size()), argv.data(), in, out, err, progress);
    r.out = out.str();
    r.err = err.str();
    return r;
}

LanguageScope::LanguageScope(const std::string& language) {
    // An unset variable leaves old_ empty, which the destructor answers with unsetenv instead of
    // setting an empty string. The old value must be taken before setenv replaces it.
    if (const char* old = std::getenv("LANGUAGE")) old_ = old;
    ::setenv("LANGUAGE", language.c_str(), 1);
}

LanguageScope::~LanguageScope() {
    if (old_)
        ::setenv("LANGUAGE", old_->c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
}

ToolResult RunInProcess(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    return RunInProcess(args, in);
}

namespace {

std::vector<BusModule> AtNineThousandSixHundred(const std::vector<std::uint8_t>& addresses) {
    std::vector<BusModule> modules;
    for (std::uint8_t a : addresses) modules.push_back({a, 4});
    return modules;
}

}  // namespace

SimBus::SimBus(std::vector<std::uint8_t> addresses, Line line, int com)
    : SimBus(AtNineThousandSixHundred(addresses), line, com, false) {}

SimBus::SimBus(const rqsim::TMeterOptions& meter) : SimBus({BusModule{}}, Line::Lan, 0, false, meter) {}

std::string SimBus::meterArgument() const {
    // Comparing with rfind at position 0 tests the start of the string only, and 6 is the length
    // of "meter=": "meter=abc" gives "abc". Without such an endpoint the result is empty.
    for (const std::string& endpoint : sim_->Endpoints())
        if (endpoint.rfind("meter=", 0) == 0) return endpoint.substr(6);
    return {};
}

SimBus::SimBus(std::vector<BusModule> modules, Line line, int com, bool paced,
               std::optional<rqsim::TMeterOptions> meter) {
    rqsim::TSimulatorOptions options;
    options.Meter = std::move(meter);
    std::vector<std::string> conn;
    if (line == Line::Lan) {
        options.Udp = true;
        options.UdpHost = "127.0.0.1";
        // Port 0 lets the system pick a free port, so that test runs side by side do not collide;
        // the real one is asked from UdpPort below.
        options.UdpPort = 0;
    } else {
        // The drivers open COM<n> beside the executable.
        options.Dir = rqtest::BinDir();
        options.Serial.push_back(
            {com, line == Line::ComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, paced});
    }
    sim_ = std::make_unique<rqsim::TSimulator>(options);
    for (const BusModule& m : modules) sim_->Bus().Add(m.address, m.speedCode);
    sim_->Start();

    // The settings file names a loopback LAN converter in any case, so that
    // nothing ever goes to the program's default address.
    TData data;
    SetDefaults(&data);
    data.InterfaceType = itLanRq3380;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = sim_->UdpPort();
    data.UdpTimeout = 1000;
    // An empty bus is allowed; front() on an empty vector would be undefined, so address 1 stands
    // in.
    data.ModuleAddress = modules.empty() ? 1 : modules.front().address;
    const auto settings = dir_ / "W_rq604.ini";
    SaveSettings(&data, settings);
    connection_ = {"--settings", settings.string()};
    if (line == Line::Lan)
        connection_.insert(connection_.end(), {"--interface", "lan", "--ip", "127.0.0.1", "--udp-port",
                                               std::to_string(sim_->UdpPort()), "--udp-timeout", "1000"});
    else
        connection_.insert(connection_.end(), {"--interface", line == Line::ComModbus ? "modbus" : "com", "--com",
                                               std::to_string(com), "--speed", "9600"});
    if (line == Line::ComModbus) connection_.insert(connection_.end(), {"--parity", "even"});
}

SimBus::~SimBus() { sim_->Stop(); }

std::vector<std::string> SimBus::Args(std::vector<std::string> args) const {
    // The connection options and the journal come first, the test's own arguments last.
    std::vector<std::string> all = connection_;
    // A journal of the bus's own, so that tests do not see each other's.
    all.insert(all.end(), {"--journal", (dir_.path() / "journal").string()});
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class PromptedInput::Buf : public std::streambuf {
public:
    explicit Buf(std::function<std::string()> next) : next_(std::move(next)) {}

protected:
    // Called when the current text is used up, so next_ runs only once the reader needs more and
    // can build its answer from what was printed before. An empty string from it means end of
    // input. The text is kept in line_ because the get area points into it and must outlast this
    // call.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        line_ = next_();
        if (line_.empty()) return traits_type::eof();
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::function<std::string()> next_;
    std::string line_;
};

// The stream base is built before buf_ exists, hence the null buffer at first. That leaves the
// stream in a bad state, which rdbuf clears when it sets the real buffer.
PromptedInput::PromptedInput(std::function<std::string()> next)
    : std::istream(nullptr), buf_(std::make_unique<Buf>(std::move(next))) {
    rdbuf(buf_.get());
}

// Defined here, where Buf is a complete type, as the unique_ptr needs that to delete it.
PromptedInput::~PromptedInput() = default;

// Gives 28 bytes in a fixed order: 12 from page 0, then two runs of 8 from page 30. The byte at
// page 30, address 128 is thus at index 20. Two images can be compared whole to show whether a run
// changed these bytes.
std::vector<std::uint8_t> ConfigImage(const rqsim::TModule& module) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t a : {0, 1, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71}) bytes.push_back(module.Config(0, a));
    for (int base : {0, 128})
        for (int k = 0; k < 8; ++k) bytes.push_back(module.Config(30, static_cast<std::uint8_t>(base + k)));
    return bytes;
}

CalibBlocks Calibration(const rqsim::TModule& module) {
    CalibBlocks blocks{};
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 8; ++k) blocks[n][k] = module.Config(30, static_cast<std::uint8_t>(128 * n + k));
    return blocks;
}

void SetCalibration(rqsim::TModule& module, const CalibBlocks& blocks) {
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 8; ++k) module.SetConfig(30, static_cast<std::uint8_t>(128 * n + k), blocks[n][k]);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but empty lines inside the text are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadText(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string MeterLine(rqsim::TModule& module, int n) {
    char buf[32];
    // Four decimals and a newline: a current of 12 gives "12.0000\n".
    std::snprintf(buf, sizeof buf, "%.4f\n", module.OutputCurrentMa(n));
    return buf;
}

}  // namespace clitest
