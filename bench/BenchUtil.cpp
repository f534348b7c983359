/*
 * Gives the benchmarks their statistics, command-line switches, channels through the real drivers
 * and a libmodbus peer. A record needs its interface type and driver configuration before
 * OpenChannel, which stores the link handle in it; Identify then talks through that record.
 * ModbusServer and ModbusClient both get their context from NewRtu, so the two ends agree on frame
 * format and slave number. A channel or device that cannot be opened is reported as
 * std::runtime_error.
 */
#include "BenchUtil.h"

#include <modbus/modbus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Dxxx380.h"
#include "LineTiming.h"

namespace rqbench {

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Stats Summarize(std::vector<double> v) {
    Stats s;
    // An empty sample yields zeros with n = 0; front() and back() below need at least one value.
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.min = v.front();
    s.max = v.back();
    // An even count takes the mean of the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    // Nearest rank, counted from zero: 150 values give ceil(148.5) - 1 = 148, the second greatest;
    // 15 values give ceil(14.85) - 1 = 14, the greatest itself.
    const std::size_t k = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size()))) - 1;
    s.p99 = v[std::min(k, v.size() - 1)];
    return s;
}

std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

const char* Holds(bool ok) { return ok ? "yes" : "NO"; }

std::filesystem::path BinDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

bool QuickRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) return true;
    return false;
}

std::string PartOption(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--part") == 0) return argv[i + 1];
    return {};
}

// 1000.0 keeps the division in floating point: 11 bits at 9600 Bd take about 1.146 ms.
double CharMs(std::uint32_t baud) { return rqproto::MbBitsPerChar * 1000.0 / baud; }

void OpenChannel(TData& data, std::uint32_t baud, std::uint32_t parity) {
    const std::uint8_t type = data.InterfaceType;
    std::int32_t handle = 0;
    int rc = LinkOpen(type, handle, data.DriverConfig);
    if (rc == 0) {
        rc = LinkSetConfig(type, handle, baud, rqproto::ChannelTimeoutMs(rqproto::SpeedIndexFromBaud(baud)), 2, parity);
        // The handle is not in the record yet, so CloseChannel could not end this link later; it
        // has to be closed here.
        if (rc != 0) LinkClose(type, handle);
    }
    if (rc != 0) throw std::runtime_error(LinkText(type, rc));
    data.LinkHandle = handle;
    data.Connected = true;
    data.BaudRate = baud;
    data.ModuleAddress = 1;
}

void OpenLan(TData& data, std::uint16_t port) {
    data.InterfaceType = itLanRq3380;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = port;
    data.UdpTimeout = rqproto::LanMinTimeoutMs;
    data.IpVersion = 4;
    // The driver reads the text during Init; the record keeps it alive.
    data.DriverConfig = PackDriverConfig(itLanRq3380, {.IpText = data.IpAddress.c_str(),
                                                       .UdpPort = port,
                                                       .UdpTimeout = data.UdpTimeout,
                                                       .IpVersion = static_cast<std::uint32_t>(data.IpVersion)});
    OpenChannel(data, 9600, 1);
}

SerialChannel::SerialChannel(std::uint8_t type, int com, std::uint32_t baud) {
    data.InterfaceType = type;
    data.ComPort = static_cast<std::uint8_t>(com);
    data.DriverConfig = PackDriverConfig(type, {.ComPort = static_cast<std::uint32_t>(com)});
    // When this throws, the destructor does not run; OpenChannel has by then closed a link it
    // could not configure.
    OpenChannel(data, baud, 0);
}

SerialChannel::~SerialChannel() { CloseChannel(data); }

void Identify(const TData& data) {
    // D0 carried from one part to the next, as the connection does.
    TRequestBytes bytes;
    for (std::uint8_t part = 0; part < 3; ++part) {
        bytes.D1 = bytes.D2 = bytes.D3 = bytes.D4 = 0;
        if (const int rc = ModuleRequest(ChannelOf(data), cmdIdentify, part, bytes); rc != 0)
            throw std::runtime_error("identification: " + LinkText(data.InterfaceType, rc));
    }
}

namespace {

modbus_t* NewRtu(const std::filesystem::path& device, std::uint32_t baud) {
    // One start bit, eight data bits and two stop bits make the 11-bit character that CharMs
    // counts.
    modbus_t* ctx = modbus_new_rtu(device.c_str(), static_cast<int>(baud), 'N', 8, 2);
    if (!ctx) throw std::runtime_error("modbus_new_rtu: " + std::string(modbus_strerror(errno)));
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
        // Fetched before modbus_free, which may change errno.
        const std::string text = modbus_strerror(errno);
        modbus_free(ctx);
        throw std::runtime_error("modbus_connect " + device.string() + ": " + text);
    }
    return ctx;
}

}  // namespace

ModbusServer::ModbusServer(const std::filesystem::path& device, std::uint32_t baud) {
    // Connected in the caller's thread, so that a failure reaches the caller; an exception leaving
    // the new thread would end the process.
    modbus_t* ctx = NewRtu(device, baud);
    thread_ = std::thread([this, ctx] {
        modbus_mapping_t* map = modbus_mapping_new(0, 0, 10, 0);
        // Look at the stop flag now and then.
        modbus_set_indication_timeout(ctx, 0, 100000);
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            // Returns -1 when 100 ms pass without a request, which brings the loop back to stop_;
            // only a received request is answered.
            const int n = modbus_receive(ctx, query);
            if (n > 0) modbus_reply(ctx, query, n, map);
        }
        modbus_mapping_free(map);
        modbus_close(ctx);
        modbus_free(ctx);
    });
}

ModbusServer::~ModbusServer() {
    // Must precede join(), which on a quiet line waits up to about 100 ms for the loop to see the
    // flag.
    stop_ = true;
    thread_.join();
}

ModbusClient::ModbusClient(const std::filesystem::path& device, std::uint32_t baud) : ctx_(NewRtu(device, baud)) {}

ModbusClient::~ModbusClient() {
    auto* ctx = static_cast<modbus_t*>(ctx_);
    modbus_close(ctx);
    modbus_free(ctx);
}

void ModbusClient::Read() {
    std::uint16_t reg = 0;
    if (modbus_read_registers(static_cast<modbus_t*>(ctx_), 0, 1, &reg) != 1)
        throw std::runtime_error("modbus_read_registers: " + std::string(modbus_strerror(errno)));
}

}  // namespace rqbench
