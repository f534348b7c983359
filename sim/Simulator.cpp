// The simulator: transports around a bus, the state file and the meter.
#include "Simulator.h"

#include <sstream>
#include <stdexcept>

#include "SimTransport.h"
#include "StateFile.h"

namespace rqsim {

// Runs the simulator's life cycle and carries requests from the transport threads to the bus.
// Start() restores the modules' memory, powers them on, wires the meter and only then opens
// endpoints and starts threads, since those threads call back into Serve() and Meter(). Stop()
// goes the other way: threads end before the last save. The bus, the meter and the port numbers
// outlive a stop, so that the next Start() can take them up again.
TSimulator::TSimulator(TSimulatorOptions options) : SimOptions(std::move(options)) {}

// Defined where TTransport is a complete type, which destroying the vector of unique_ptr needs.
TSimulator::~TSimulator() { Stop(); }

std::filesystem::path TSimulator::ComPath(int com) const { return SimOptions.Dir / ("COM" + std::to_string(com)); }

std::filesystem::path TSimulator::CardPath(const std::string& name) const {
    return (SimOptions.CardDir.empty() ? SimOptions.Dir : SimOptions.CardDir) / (name + ".sock");
}

std::vector<std::string> TSimulator::Endpoints() const {
    std::vector<std::string> out;
    for (const auto& t : Transports) out.push_back(t->Describe());
    return out;
}

void TSimulator::Start() {
    if (IsRunning) return;
    // Must come before the load, which skips lines for modules the bus does not have.
    if (ModuleBus.Size() == 0) ModuleBus.Add();
    if (!SimOptions.StateFile.empty()) LoadStateFile(SimOptions.StateFile, ModuleBus);
    // Power-on follows the load so that the modules start from the restored memory, and precedes
    // WireMeter(), which looks its module up by the active address.
    for (std::size_t i = 0; i < ModuleBus.Size(); ++i) {
        ModuleBus.At(i).PowerOn();
        if (!SimOptions.StateFile.empty()) ModuleBus.At(i).SetChangeHandler([this] { SaveState(); });
    }
    WireMeter();
    MakeFolders();
    try {
        // Every endpoint is open before the first thread starts, so a failed opening is met while
        // nothing is being served.
        OpenTransports();
        for (auto& t : Transports) t->Start();
    } catch (...) {
        // Also right for transports not started yet: Stop() then has no thread to join and just
        // closes the endpoint.
        for (auto& t : Transports) t->Stop();
        Transports.clear();
        throw;
    }
    IsRunning = true;
}

void TSimulator::WireMeter() {
    // On a restart the existing meter is kept, even if no module has WireAddress any more.
    if (!SimOptions.Meter || BenchMeter) return;
    // Wired to the module that has the address now; it stays on that module
    // when its address changes.
    TModule* wired = ModuleBus.Find(SimOptions.Meter->WireAddress);
    if (!wired)
        throw std::runtime_error("meter wired to no module: none at address " +
                                 std::to_string(SimOptions.Meter->WireAddress));
    BenchMeter = std::make_unique<TSimMeter>(*wired, SimOptions.Meter->WireOutput, *SimOptions.Meter);
}

void TSimulator::MakeFolders() const {
    const bool meterOnPty = SimOptions.Meter && SimOptions.Meter->Endpoint == TMeterOptions::TEndpoint::Serial;
    const bool cards = !SimOptions.Cards.empty();
    // Dir is made only when a link or socket will go there: UDP alone, or with a TCP meter,
    // creates no folder.
    if (!SimOptions.Serial.empty() || meterOnPty || (cards && SimOptions.CardDir.empty()))
        std::filesystem::create_directories(SimOptions.Dir);
    if (cards && !SimOptions.CardDir.empty()) std::filesystem::create_directories(SimOptions.CardDir);
}

void TSimulator::OpenTransports() {
    if (SimOptions.Udp) {
        // A restart keeps the port the first start got, when it is still free.
        const std::uint16_t port = SimOptions.UdpPort != 0 ? SimOptions.UdpPort : BoundUdpPort;
        try {
            Transports.push_back(MakeUdpTransport(*this, SimOptions.UdpHost, port, BoundUdpPort));
        } catch (const std::runtime_error&) {
            // Only a remembered port may be given up. With UdpPort 0 and 40123 from the last
            // start, a failure tries 0 again; a port set in the options, or a first try with 0,
            // fails for good.
            if (port == SimOptions.UdpPort) throw;
            Transports.push_back(MakeUdpTransport(*this, SimOptions.UdpHost, 0, BoundUdpPort));
        }
    }
    for (const auto& s : SimOptions.Serial) Transports.push_back(MakeSerialTransport(*this, s, ComPath(s.Com)));
    for (const auto& c : SimOptions.Cards) Transports.push_back(MakeCardTransport(*this, CardPath(c)));
    if (SimOptions.Meter) {
        // As the UDP port: a restart keeps the port the first start got.
        std::uint16_t port = SimOptions.Meter->Port != 0 ? SimOptions.Meter->Port : MeterPort;
        Transports.push_back(MakeMeterTransport(*this, *SimOptions.Meter, ComPath(SimOptions.Meter->Com), port));
        MeterPort = port;
    }
}

void TSimulator::Stop() {
    for (auto& t : Transports) t->Stop();
    Transports.clear();
    // After a failed Start() or a second Stop() IsRunning is false and the file is left alone.
    if (IsRunning) SaveState();
    IsRunning = false;
}

void TSimulator::SaveState() {
    if (SimOptions.StateFile.empty()) return;
    // Change handlers and Stop() may save from different threads, and all write the same temporary
    // file.
    std::lock_guard lock(StateMutex);
    SaveStateFile(SimOptions.StateFile, ModuleBus);
}

std::optional<TBus::TReply> TSimulator::Serve(const TRequest& request) {
    ++RequestCount;
    // A lost request never reaches the bus; a dropped one, below, has been carried out and only
    // its reply is missing. Both are counted.
    if (Faults().TakeLost(request)) return std::nullopt;
    auto reply = ModuleBus.Transact(request);
    if (!reply) return std::nullopt;
    if (Faults().TakeDrop(request)) return std::nullopt;
    return reply;
}

std::string TSimulator::Control(const std::string& command) {
    std::istringstream words(command);
    std::string verb, target, extra;
    words >> verb >> target >> extra;
    if ((verb != "power-cycle" && verb != "power-off") || target.empty() || !extra.empty())
        return "unknown command \"" + command + "\": expected power-cycle ADDRESS|all or power-off ADDRESS";
    const bool all = target == "all";
    unsigned address = 0;
    if (!all) {
        std::size_t used = 0;
        try {
            address = static_cast<unsigned>(std::stoul(target, &used));
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole word must be a number: "12x" parses as 12 but uses 2 of 3 characters. After an
        // exception used is 0, which a non-empty target never matches.
        if (used != target.size() || address > 255) return "bus address 0..255 expected: \"" + target + "\"";
    } else if (verb == "power-off") {
        return "power-off takes one bus address";
    }
    int done = 0;
    // No stop at the first match, as several modules may share an address.
    for (std::size_t i = 0; i < ModuleBus.Size(); ++i) {
        TModule& m = ModuleBus.At(i);
        if (!all && m.Address() != address) continue;
        if (verb == "power-cycle")
            m.PowerOn();
        else
            m.PowerOff();
        ++done;
    }
    return done > 0 ? std::string() : "no module at bus address " + target;
}

}  // namespace rqsim
