// The simulator: transports around a bus, and the state file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimTransport.h"

namespace rqsim {

// ---- Simulator ----------------------------------------------------------------

TSimulator::TSimulator(TSimulatorOptions options) : SimOptions(std::move(options)) {}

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
    if (ModuleBus.Size() == 0) ModuleBus.Add();
    LoadState();
    for (std::size_t i = 0; i < ModuleBus.Size(); ++i) {
        ModuleBus.At(i).PowerOn();
        if (!SimOptions.StateFile.empty()) ModuleBus.At(i).SetChangeHandler([this] { SaveState(); });
    }
    const bool meterOnPty = SimOptions.Meter && SimOptions.Meter->Endpoint == TMeterOptions::TEndpoint::Serial;
    if (SimOptions.Meter && !BenchMeter) {
        // Wired to the module that has the address now; it stays on that
        // module when its address changes.
        TModule* wired = ModuleBus.Find(SimOptions.Meter->WireAddress);
        if (!wired)
            throw std::runtime_error("meter wired to no module: none at address " +
                                     std::to_string(SimOptions.Meter->WireAddress));
        BenchMeter = std::make_unique<TSimMeter>(*wired, SimOptions.Meter->WireOutput, *SimOptions.Meter);
    }
    if (!SimOptions.Serial.empty() || meterOnPty || (!SimOptions.Cards.empty() && SimOptions.CardDir.empty()))
        std::filesystem::create_directories(SimOptions.Dir);
    if (!SimOptions.Cards.empty() && !SimOptions.CardDir.empty())
        std::filesystem::create_directories(SimOptions.CardDir);
    try {
        if (SimOptions.Udp) {
            // A restart keeps the port the first start got, when it is still free.
            std::uint16_t port = SimOptions.UdpPort != 0 ? SimOptions.UdpPort : BoundUdpPort;
            try {
                Transports.push_back(MakeUdpTransport(*this, SimOptions.UdpHost, port, BoundUdpPort));
            } catch (const std::runtime_error&) {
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
        for (auto& t : Transports) t->Start();
    } catch (...) {
        for (auto& t : Transports) t->Stop();
        Transports.clear();
        throw;
    }
    IsRunning = true;
}

void TSimulator::Stop() {
    for (auto& t : Transports) t->Stop();
    Transports.clear();
    if (IsRunning) SaveState();
    IsRunning = false;
}

std::optional<TBus::TReply> TSimulator::Serve(const TRequest& request) {
    ++RequestCount;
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
        if (used != target.size() || address > 255) return "bus address 0..255 expected: \"" + target + "\"";
    } else if (verb == "power-off") {
        return "power-off takes one bus address";
    }
    int done = 0;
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

namespace {

std::string toHex(const TModule::TPage& page) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : page) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool fromHex(const std::string& s, TModule::TPage& page) {
    if (s.size() != 2 * page.size()) return false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        unsigned v = 0;
        if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1) return false;
        page[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

}  // namespace

// State file: one line per module and page, "module <index> page <n> <hex>".
void TSimulator::LoadState() {
    if (SimOptions.StateFile.empty()) return;
    std::ifstream in(SimOptions.StateFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw1, kw2, hex;
        std::size_t index = 0;
        unsigned page = 0;
        TModule::TPage content{};
        if (!(ls >> kw1 >> index >> kw2 >> page >> hex) || kw1 != "module" || kw2 != "page") continue;
        if (index >= ModuleBus.Size() || (page != TModule::PageSetup && page != TModule::PageCalib)) continue;
        if (fromHex(hex, content)) ModuleBus.At(index).SetPage(static_cast<std::uint8_t>(page), content);
    }
}

void TSimulator::SaveState() {
    if (SimOptions.StateFile.empty()) return;
    std::lock_guard lock(StateMutex);
    std::ostringstream out;
    for (std::size_t i = 0; i < ModuleBus.Size(); ++i)
        for (std::uint8_t p : {TModule::PageSetup, TModule::PageCalib})
            out << "module " << i << " page " << unsigned(p) << ' ' << toHex(ModuleBus.At(i).Page(p)) << '\n';
    auto tmp = SimOptions.StateFile;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
        f.flush();
        if (!f) return;
    }
    std::filesystem::rename(tmp, SimOptions.StateFile);
}

}  // namespace rqsim
