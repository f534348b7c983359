#include "SimFixture.h"

#include <stdlib.h>

#include <sstream>
#include <stdexcept>

#include "Dxxx380.h"

namespace rqtest {

std::filesystem::path BinDir() { return ExeDirectory(); }

// ---- SimProcess -----------------------------------------------------------------

std::filesystem::path SimExecutable() {
#ifdef _WIN32
    return BinDir() / "rq604-sim.exe";
#else
    return BinDir() / "rq604-sim";
#endif
}

SimProcess::SimProcess(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                       const std::filesystem::path& exe)
    : child_([&] {
          ChildOptions o;
          o.argv = {exe.string()};
          o.argv.insert(o.argv.end(), args.begin(), args.end());
          o.out = Output::Pipe;
          o.err = Output::Memory;
          return o;
      }()) {
    // The first line is READY, or the process did not get ready.
    const auto line = child_.readLine(timeout);
    // No line in time, or another first line, leaves ready_ false and the endpoints empty.
    if (!line || line->rfind("READY", 0) != 0) return;
    ready_ = true;
    readyLine_ = *line;
    // Skips the five letters of READY; "udp=40123" is split at its first "=", and items without
    // one are passed over.
    std::istringstream items(line->substr(5));
    std::string item;
    while (items >> item) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) endpoints_[item.substr(0, eq)] = item.substr(eq + 1);
    }
}

std::string SimProcess::endpoint(const std::string& key) const {
    auto it = endpoints_.find(key);
    return it == endpoints_.end() ? "" : it->second;
}

std::uint16_t SimProcess::udpPort() const {
    const std::string p = endpoint("udp");
    return p.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(p));
}

// ---- LanModule ------------------------------------------------------------------

namespace {

rqsim::TSimulatorOptions lanOptions(std::optional<rqsim::TMeterOptions> meter) {
    rqsim::TSimulatorOptions o;
    o.Udp = true;
    o.UdpHost = "127.0.0.1";
    o.UdpPort = 0;
    o.Meter = std::move(meter);
    return o;
}

}  // namespace

LanModule::LanModule(TData& d, std::uint32_t udpTimeoutMs, std::uint8_t address,
                     std::optional<rqsim::TMeterOptions> meter)
    : data(d), sim(lanOptions(std::move(meter))) {
    sim.Bus().Add(address);
    sim.Start();
    data.InterfaceType = itLanRq3380;
    data.ModuleAddress = address;
    if (data.BaudRate == 0) data.BaudRate = 9600;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = sim.UdpPort();
    data.UdpTimeout = udpTimeoutMs;
    data.IpVersion = 4;
    data.DriverConfig = PackDriverConfig(
        itLanRq3380,
        {.IpText = data.IpAddress.c_str(), .UdpPort = data.UdpPort, .UdpTimeout = data.UdpTimeout, .IpVersion = 4});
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
    data.DriverConfig[DriverWordIpText] = 0;  // the text it pointed to may go
    sim.Stop();
}

}  // namespace rqtest
