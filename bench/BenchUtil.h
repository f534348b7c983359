// What the benchmarks share: statistics of timings, the bin folder, opening a
// serial channel through the real driver, and libmodbus as the peer (a server
// thread and a client loop reading one holding register).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Channel.h"
#include "Dekl.h"

namespace rqbench {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start);

// Median, 99th percentile, least and greatest of a sample (copied, sorted).
struct Stats {
    double median = 0, p99 = 0, min = 0, max = 0;
    std::size_t n = 0;
};
Stats Summarize(std::vector<double> values);

// "1.23" with the given number of decimals.
std::string Fixed(double value, int decimals = 2);
// "yes" / "NO".
const char* Holds(bool ok);

// The folder of the running executable (drivers, COM links).
std::filesystem::path BinDir();
bool QuickRun(int argc, char** argv);
// The value of "--part NAME" (a benchmark's one part, run alone while working
// on it); "" when not given.
std::string PartOption(int argc, char** argv);

// Wire time of characters on a line with 11-bit characters.
double CharMs(std::uint32_t baud);

// Opens and configures the channel of the record's InterfaceType and
// DriverConfig (the channel time-out of the speed) and marks the record connected; throws
// std::runtime_error with the driver's text. CloseChannel (Channel.h) ends it.
void OpenChannel(TData& data, std::uint32_t baud, std::uint32_t parity);
// The record for the LAN converter at 127.0.0.1 and port, opened.
void OpenLan(TData& data, std::uint16_t port);

// A serial channel through the real driver of interface type 0 (Tarnet-2) or
// 5 (Modbus RTU): COM port, speed, parity none (two stop bits), 500 ms.
// Throws std::runtime_error with the driver's text when it cannot be opened.
struct SerialChannel {
    SerialChannel(std::uint8_t type, int com, std::uint32_t baud);
    ~SerialChannel();
    SerialChannel(const SerialChannel&) = delete;
    SerialChannel& operator=(const SerialChannel&) = delete;
    TData data;
};

// The three identification transactions, as the connection opens; throws on
// a failed one.
void Identify(const TData& data);

// libmodbus RTU server (slave 1, ten holding registers) on a device path, in
// its own thread, answering until destroyed.
class ModbusServer {
public:
    ModbusServer(const std::filesystem::path& device, std::uint32_t baud);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// libmodbus RTU client (slave 1) on a device path; Read() reads holding
// register 0 and throws on failure.
class ModbusClient {
public:
    ModbusClient(const std::filesystem::path& device, std::uint32_t baud);
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;
    void Read();

private:
    void* ctx_ = nullptr;
};

// Frame sizes of the peer's transaction: read one holding register.
constexpr int PeerRequestBytes = 8, PeerAnswerBytes = 7;

}  // namespace rqbench
