#include "CliFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Cli.h"
#include "Dekl.h"

namespace clitest {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

ChildTool::ChildTool(const std::vector<std::string>& args, const std::string& input) {
    const auto inFile = dir_ / "stdin";
    const auto errFile = dir_ / "stderr";
    std::ofstream(inFile, std::ios::binary) << input;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const std::string exe = (rqtest::BinDir() / "rq604ctl").string();
    std::vector<std::string> argvText{exe};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open(inFile.c_str(), O_RDONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(err, 2);
        ::close(pipeFds[0]);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
}

ChildTool::~ChildTool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
}

std::string ChildTool::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            out_ += pending_.substr(0, nl + 1);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0) return {};
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[4096];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(outFd_);
            outFd_ = -1;
            return {};
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void ChildTool::Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

ToolResult ChildTool::Finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (outFd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(outFd_);
            outFd_ = -1;
        } else {
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    ToolResult r;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = out_ + pending_;
    r.err = ReadFile(dir_ / "stderr");
    return r;
}

ToolResult RunBinary(const std::vector<std::string>& args, const std::string& input) {
    ChildTool tool(args, input);
    return tool.Finish();
}

ToolResult RunInProcess(const std::vector<std::string>& args, std::istream& in, bool progress) {
    std::vector<const char*> argv{"rq604ctl"};
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ToolResult r;
    r.code = rqcli::RunCli(static_cast<int>(argv.size()), argv.data(), in, out, err, progress);
    r.out = out.str();
    r.err = err.str();
    return r;
}

ToolResult RunInProcess(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    return RunInProcess(args, in);
}

SimBus::SimBus(std::vector<std::uint8_t> addresses, Line line, int com) {
    rqsim::SimulatorOptions options;
    std::vector<std::string> conn;
    if (line == Line::Lan) {
        options.udp = true;
        options.udpHost = "127.0.0.1";
        options.udpPort = 0;
    } else {
        // The drivers open COM<n> beside the executable.
        options.dir = rqtest::BinDir();
        options.serial.push_back(
            {com, line == Line::ComModbus ? rqsim::SerialProtocol::Modbus : rqsim::SerialProtocol::Tarnet, false});
    }
    sim_ = std::make_unique<rqsim::Simulator>(options);
    for (std::uint8_t a : addresses) sim_->bus().add(a);
    sim_->start();

    // The settings file names a loopback LAN converter in any case, so that
    // nothing ever goes to the program's default address.
    TData data;
    SetDefaults(&data);
    data.InterfaceType = itLanRq3380;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = sim_->udpPort();
    data.UdpTimeout = 1000;
    data.ModuleAddress = addresses.empty() ? 1 : addresses.front();
    const auto settings = dir_ / "W_rq604.ini";
    SaveSettings(&data, settings);
    connection_ = {"--settings", settings.string()};
    if (line == Line::Lan)
        connection_.insert(connection_.end(), {"--interface", "lan", "--ip", "127.0.0.1", "--udp-port",
                                               std::to_string(sim_->udpPort()), "--udp-timeout", "1000"});
    else
        connection_.insert(connection_.end(), {"--interface", line == Line::ComModbus ? "modbus" : "com", "--com",
                                               std::to_string(com), "--speed", "9600", "--parity", "even"});
}

SimBus::~SimBus() { sim_->stop(); }

std::vector<std::string> SimBus::Args(std::vector<std::string> args) const {
    std::vector<std::string> all = connection_;
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class PromptedInput::Buf : public std::streambuf {
public:
    explicit Buf(std::function<std::string()> next) : next_(std::move(next)) {}

protected:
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

PromptedInput::PromptedInput(std::function<std::string()> next)
    : std::istream(nullptr), buf_(std::make_unique<Buf>(std::move(next))) {
    rdbuf(buf_.get());
}

PromptedInput::~PromptedInput() = default;

std::vector<std::uint8_t> ConfigImage(const rqsim::Module& module) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t a : {0, 1, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71}) bytes.push_back(module.config(0, a));
    for (int base : {0, 128})
        for (int k = 0; k < 8; ++k) bytes.push_back(module.config(30, static_cast<std::uint8_t>(base + k)));
    return bytes;
}

}  // namespace clitest
