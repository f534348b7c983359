#include "SimFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Dxxx380.h"

namespace rqtest {

// ---- TempDir --------------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path BinDir() { return ExeDirectory(); }

// ---- SimProcess -----------------------------------------------------------------

SimProcess::SimProcess(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                       const std::filesystem::path& exe) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string errTmpl = (std::filesystem::temp_directory_path() / "rqsim-stderr-XXXXXX").string();
    const int errFd = ::mkstemp(errTmpl.data());
    if (errFd < 0) throw std::runtime_error("mkstemp failed");
    errFile_ = errTmpl;

    std::vector<std::string> argvText{exe.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(errFd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(errFd);
    outFd_ = out[0];

    // Wait for the READY line.
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
        if (n <= 0) break;  // the process ended before it was ready
        buffer.append(chunk, static_cast<std::size_t>(n));
        const auto eol = buffer.find('\n');
        if (eol == std::string::npos) continue;
        const std::string line = buffer.substr(0, eol);
        if (line.rfind("READY", 0) == 0) {
            ready_ = true;
            readyLine_ = line;
            std::istringstream items(line.substr(5));
            std::string item;
            while (items >> item) {
                const auto eq = item.find('=');
                if (eq != std::string::npos) endpoints_[item.substr(0, eq)] = item.substr(eq + 1);
            }
        }
        break;
    }
}

SimProcess::~SimProcess() {
    stop();
    if (outFd_ >= 0) ::close(outFd_);
    std::error_code ec;
    std::filesystem::remove(errFile_, ec);
}

std::string SimProcess::endpoint(const std::string& key) const {
    auto it = endpoints_.find(key);
    return it == endpoints_.end() ? "" : it->second;
}

std::uint16_t SimProcess::udpPort() const {
    const std::string p = endpoint("udp");
    return p.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(p));
}

std::string SimProcess::stderrText() const {
    std::ifstream in(errFile_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int SimProcess::stop(int sig) {
    if (ended_ || pid_ <= 0) return waitStatus_;
    ::kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t r = ::waitpid(pid_, &waitStatus_, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &waitStatus_, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_ = true;
    return waitStatus_;
}

// ---- LanModule ------------------------------------------------------------------

namespace {

rqsim::SimulatorOptions lanOptions() {
    rqsim::SimulatorOptions o;
    o.udp = true;
    o.udpHost = "127.0.0.1";
    o.udpPort = 0;
    return o;
}

}  // namespace

LanModule::LanModule(TData& d, std::uint32_t udpTimeoutMs, std::uint8_t address) : data(d), sim(lanOptions()) {
    sim.bus().add(address);
    sim.start();
    data.InterfaceType = itLanRq3380;
    data.ModuleAddress = address;
    if (data.BaudRate == 0) data.BaudRate = 9600;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = sim.udpPort();
    data.UdpTimeout = udpTimeoutMs;
    data.IpVersion = 4;
    data.DriverConfig = {};
    data.DriverConfig[0] = reinterpret_cast<std::uintptr_t>(data.IpAddress.c_str());
    data.DriverConfig[1] = data.UdpPort;
    data.DriverConfig[2] = data.UdpTimeout;
    data.DriverConfig[3] = 4;
    std::int32_t handle = 0;
    openResult = LinkOpen(itLanRq3380, handle, data.DriverConfig);
    if (openResult == 0) {
        configResult = LinkSetConfig(itLanRq3380, handle, data.BaudRate, data.UdpTimeout, 2, 0);
        data.LinkHandle = handle;
        data.Connected = configResult == 0;
    }
}

LanModule::~LanModule() {
    if (openResult == 0) {
        std::int32_t handle = data.LinkHandle;
        LinkClose(itLanRq3380, handle);
    } else {
        LinkReleaseLibrary();
    }
    data.Connected = false;
    data.LinkHandle = 0;
    data.DriverConfig[0] = 0;  // the text it pointed to may go
    sim.stop();
}

}  // namespace rqtest
