// The simulator: transports around a bus, and the state file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimTransport.h"

namespace rqsim {

// ---- Simulator ----------------------------------------------------------------

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {}

// After an explicit stop() this finds no transports and running_ false, so the state file is not
// written a second time.
Simulator::~Simulator() { stop(); }

std::filesystem::path Simulator::comPath(int com) const { return options_.dir / ("COM" + std::to_string(com)); }

// With cardDir empty, dir "." and name "KX-3380" the result is "./KX-3380.sock".
std::filesystem::path Simulator::cardPath(const std::string& name) const {
    return (options_.cardDir.empty() ? options_.dir : options_.cardDir) / (name + ".sock");
}

// Empty unless started, because stop() and a failed start() both clear transports_.
std::vector<std::string> Simulator::endpoints() const {
    std::vector<std::string> out;
    for (const auto& t : transports_) out.push_back(t->Describe());
    return out;
}

void Simulator::start() {
    if (running_) return;
    if (bus_.size() == 0) bus_.add();
    // The order matters: pages are loaded first, then powerOn() takes address and speed from them,
    // and only then can the meter's module be looked up by its active address.
    loadState();
    for (std::size_t i = 0; i < bus_.size(); ++i) {
        bus_.at(i).powerOn();
        if (!options_.stateFile.empty()) bus_.at(i).setChangeHandler([this] { saveState(); });
    }
    const bool meterOnPty = options_.meter && options_.meter->endpoint == MeterOptions::Endpoint::Serial;
    if (options_.meter && !meter_) {
        // Wired to the module that has the address now; it stays on that
        // module when its address changes.
        Module* wired = bus_.find(options_.meter->wireAddress);
        // Thrown before the first transport is opened, so there is nothing to undo here.
        if (!wired)
            throw std::runtime_error("meter wired to no module: none at address " +
                                     std::to_string(options_.meter->wireAddress));
        meter_ = std::make_unique<SimMeter>(*wired, options_.meter->wireOutput, *options_.meter);
    }
    // dir is needed for COM links, for a meter on a pty, and for card sockets when they have no
    // folder of their own.
    if (!options_.serial.empty() || meterOnPty || (!options_.cards.empty() && options_.cardDir.empty()))
        std::filesystem::create_directories(options_.dir);
    if (!options_.cards.empty() && !options_.cardDir.empty()) std::filesystem::create_directories(options_.cardDir);
    try {
        if (options_.udp) {
            // A restart keeps the port the first start got, when it is still free.
            std::uint16_t port = options_.udpPort != 0 ? options_.udpPort : udpPort_;
            try {
                transports_.push_back(MakeUdpTransport(*this, options_.udpHost, port, udpPort_));
            } catch (const std::runtime_error&) {
                // Equal ports mean that the options fixed the port, or that 0 was already tried,
                // so another attempt has no point. They differ only when port is the one kept from
                // an earlier start; then the system picks a new one.
                if (port == options_.udpPort) throw;
                transports_.push_back(MakeUdpTransport(*this, options_.udpHost, 0, udpPort_));
            }
        }
        for (const auto& s : options_.serial) transports_.push_back(MakeSerialTransport(*this, s, comPath(s.com)));
        for (const auto& c : options_.cards) transports_.push_back(MakeCardTransport(*this, cardPath(c)));
        if (options_.meter) {
            // As the UDP port: a restart keeps the port the first start got.
            std::uint16_t port = options_.meter->port != 0 ? options_.meter->port : meterPort_;
            transports_.push_back(MakeMeterTransport(*this, *options_.meter, comPath(options_.meter->com), port));
            meterPort_ = port;
        }
        // Threads start only after every transport has been made, so no request is served by a
        // start that fails while opening.
        for (auto& t : transports_) t->Start();
    } catch (...) {
        for (auto& t : transports_) t->Stop();
        transports_.clear();
        throw;
    }
    running_ = true;
}

void Simulator::stop() {
    for (auto& t : transports_) t->Stop();
    transports_.clear();
    // Saved after the transports are stopped. A start() that failed leaves running_ false, so
    // stop() does not write the file then.
    if (running_) saveState();
    running_ = false;
}

std::optional<Bus::Reply> Simulator::serve(const Request& request) {
    // Counted before the bus is asked, so requests that get no answer count too.
    ++requests_;
    auto reply = bus_.transact(request);
    if (!reply) return std::nullopt;
    // The drop comes after the exchange: a write whose answer is dropped has still reached the
    // module, as when an answer is lost on a line.
    if (faults().takeDrop()) return std::nullopt;
    return reply;
}

namespace {

// High digit first: byte 0xA5 becomes "a5", and a page of 256 bytes gives 512 characters.
std::string toHex(const Module::Page& page) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : page) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// On false the page may be partly overwritten; loadState() passes in a local copy and discards it.
bool fromHex(const std::string& s, Module::Page& page) {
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
void Simulator::loadState() {
    if (options_.stateFile.empty()) return;
    std::ifstream in(options_.stateFile);
    std::string line;
    // A missing file gives no lines and leaves the modules as they are. Malformed lines, unknown
    // modules and other pages are skipped one by one; of two valid lines for the same page the
    // later wins.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw1, kw2, hex;
        std::size_t index = 0;
        unsigned page = 0;
        Module::Page content{};
        if (!(ls >> kw1 >> index >> kw2 >> page >> hex) || kw1 != "module" || kw2 != "page") continue;
        if (index >= bus_.size() || (page != Module::PageSetup && page != Module::PageCalib)) continue;
        if (fromHex(hex, content)) bus_.at(index).setPage(static_cast<std::uint8_t>(page), content);
    }
}

void Simulator::saveState() {
    if (options_.stateFile.empty()) return;
    // Change handlers can run on several transport threads at once; the lock keeps them from
    // writing the same temporary file together.
    std::lock_guard lock(stateMutex_);
    std::ostringstream out;
    for (std::size_t i = 0; i < bus_.size(); ++i)
        for (std::uint8_t p : {Module::PageSetup, Module::PageCalib})
            out << "module " << i << " page " << unsigned(p) << ' ' << toHex(bus_.at(i).page(p)) << '\n';
    auto tmp = options_.stateFile;
    tmp += ".tmp";
    {
        // The inner block closes the file before the rename. If writing fails, the return leaves
        // the previous state file in place.
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
        f.flush();
        if (!f) return;
    }
    std::filesystem::rename(tmp, options_.stateFile);
}

}  // namespace rqsim
