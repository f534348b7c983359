// How long commissioning takes against what it must wait for.
//
// Both outputs of a module, each commissioned (the adjustment always runs)
// with the test points 0, 25, 50, 75, 100, 75, 50, 25, 0 % through the real
// driver library on a paced serial line at 115200 Bd (the simulator paces
// the bytes of its COM link with 11-bit characters), read by the
// simulator's SCPI bench meter over TCP on 127.0.0.1 through the program's
// own SCPI meter. The bench meter has one wire, so each output runs on a
// simulator of its own whose meter is wired to it; the two runs of
// rqtasks::RunOutput are timed and added.
//
// What the run cannot avoid, measured in the same run:
//   (a) the settle times: the settles the run asks for, times the settle time;
//   (b) the meter: every Prepare (connection, identification, set-up) and
//       every Read, each timed on its own;
//   (c) the module's transactions on the wire: the requests the channel's
//       counter saw, each its request and answer characters; on Modbus RTU
//       the slave's t3.5 before each answer and the master's t3.5 before
//       each request but the first and those after a settle (a settle is
//       longer, the line is silent already).
// Ratio: measured / (a + b + c), median of the rounds.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "CommissionRun.h"
#include "Commissioning.h"
#include "LineTiming.h"
#include "MeterEndpoint.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// A COM number no test takes (the driver tests expect COM250 to be absent).
constexpr int ComModule = 253;
constexpr std::uint32_t Baud = 115200;
const std::vector<double> Points{0, 25, 50, 75, 100, 75, 50, 25, 0};

const char* ProtocolName(std::uint8_t type) { return type == itComModbus ? "Modbus RTU f69" : "Tarnet-2"; }

// The program's meter, each Prepare and Read timed.
class TimedMeter : public TReferenceMeter {
public:
    explicit TimedMeter(std::unique_ptr<TReferenceMeter> meter) : meter_(std::move(meter)) {}
    TMeterKind Kind() const override { return meter_->Kind(); }
    std::string Endpoint() const override { return meter_->Endpoint(); }
    bool Prepare(TMeterIdentity& identity, std::string& error) override {
        const auto t0 = Clock::now();
        const bool ok = meter_->Prepare(identity, error);
        ms += MsSince(t0);
        ++calls;
        return ok;
    }
    TMeterReading Read(const std::string& prompt) override {
        const auto t0 = Clock::now();
        TMeterReading r = meter_->Read(prompt);
        ms += MsSince(t0);
        ++calls;
        return r;
    }
    double ms = 0;
    int calls = 0;

private:
    std::unique_ptr<TReferenceMeter> meter_;
};

// One round: both outputs, the figures added.
struct Round {
    double measuredMs = 0, settleMs = 0, meterMs = 0, wireMs = 0;
    int settles = 0, meterCalls = 0;
    std::uint32_t requests = 0;
    double limit() const { return settleMs + meterMs + wireMs; }
};

// One output's commissioning on a simulator of its own, added to the round.
void CommissionOutput(std::uint8_t type, int output, int settleMs, Round& round) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    o.Serial.push_back(
        {ComModule, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, true});
    rqsim::TMeterOptions m;
    m.WireOutput = output;
    o.Meter = m;
    rqsim::TSimulator sim(o);
    rqsim::TModule& module = sim.Bus().Add(1, rqproto::SpeedIndexFromBaud(Baud));
    // 4-20 mA, integer format; the simulator's converter error is off until adjusted.
    module.SetConfig(0, static_cast<std::uint8_t>(output), output == 0 ? 1 : 33);
    sim.Start();

    std::string argument, error;
    for (const std::string& endpoint : sim.Endpoints())
        if (endpoint.rfind("meter=", 0) == 0) argument = endpoint.substr(6);
    TMeterEndpoint target;
    if (!ParseMeterEndpoint(argument, target, error)) throw std::runtime_error("meter " + argument + ": " + error);
    TimedMeter meter(MakeReferenceMeter(target, "", {}));

    SerialChannel line(type, ComModule, Baud);
    TRetryPolicy counter;
    const TChannel channel = WithRetries(ChannelOf(line.data), counter);
    TCheckSettings settings;
    settings.Output = output;
    settings.PointsPercent = Points;
    settings.SettleMs = settleMs;
    settings.Adjust = TAdjustRule::Always;
    int settles = 0;
    rqtasks::TRunEvents events;
    events.Settle = [&settles](int ms) {
        ++settles;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };

    const auto t0 = Clock::now();
    const TCommissionResult r = rqtasks::RunOutput(channel, meter, settings, true, events);
    round.measuredMs += MsSince(t0);
    if (!r.Complete()) throw std::runtime_error("AOUT" + std::to_string(output) + ": " + r.Error);
    if (!r.Adjustment.Ran) throw std::runtime_error("AOUT" + std::to_string(output) + ": no adjustment");

    const auto kind = type == itComModbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    round.settles += settles;
    round.settleMs += settles * settleMs;
    round.meterCalls += meter.calls;
    round.meterMs += meter.ms;
    round.requests += counter.Requests;
    // A Modbus RTU master keeps t3.5 after the last answer before its next
    // request: not before the first, nor before one after a settle (which
    // is longer).
    const int masterSilences = type == itComModbus ? static_cast<int>(counter.Requests) - settles - 1 : 0;
    round.wireMs += (counter.Requests * rqproto::TransactionLineUs(kind, Baud, 1) +
                     static_cast<std::uint64_t>(masterSilences) * rqproto::T35Us(Baud)) /
                    1000.0;
}

struct Result {
    std::uint8_t type;
    int settleMs;
    Round first;  // counts (the same in every round)
    Stats measured, settle, meter, wire, ratio;
};
std::vector<Result> results;

void Measure(std::uint8_t type, int settleMs, int rounds) {
    std::vector<double> measured, settle, meter, wire, ratio;
    Round first;
    for (int k = 0; k < rounds; ++k) {
        Round round;
        for (int output : {0, 1}) CommissionOutput(type, output, settleMs, round);
        if (k == 0) first = round;
        measured.push_back(round.measuredMs);
        settle.push_back(round.settleMs);
        meter.push_back(round.meterMs);
        wire.push_back(round.wireMs);
        ratio.push_back(round.measuredMs / round.limit());
    }
    results.push_back({type, settleMs, first, Summarize(measured), Summarize(settle), Summarize(meter), Summarize(wire),
                       Summarize(ratio)});
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    const std::vector<std::uint8_t> types =
        quick ? std::vector<std::uint8_t>{itComTarnet} : std::vector<std::uint8_t>{itComTarnet, itComModbus};
    for (std::uint8_t type : types) {
        Measure(type, DefaultSettleMs, quick ? 1 : 3);
        Measure(type, 0, quick ? 1 : 15);
    }

    std::printf("## Commissioning: time against the settles, the meter and the wire\n\n");
    std::printf(
        "`rqtasks::RunOutput` (commission, adjustment always) of both outputs of a module, points "
        "0, 25, 50, 75, 100, 75, 50, 25, 0 %%, through the real driver on the simulator's paced COM link at %u Bd "
        "(11-bit characters), read by the simulator's SCPI bench meter over TCP on 127.0.0.1 through the "
        "program's SCPI meter. The bench meter has one wire, so each output runs on a simulator of its own with "
        "the meter wired to it; the two runs are timed and added (the simulators' start and the channel's "
        "opening not included). In the same runs: (a) the settles asked for times the settle time; (b) every "
        "meter request (Prepare: connection, identification, set-up; each Read) timed on its own; (c) the "
        "requests the channel's counter saw (`TRetryPolicy::Requests`) times one transaction on the wire "
        "(Tarnet-2 11 + 11 characters; Modbus RTU 14 + 14 characters and the slave's t3.5, and the master's t3.5 "
        "before each request but an output's first and those after a settle). Ratio measured / (a + b + c), median of "
        "the rounds (n); the other columns are medians as well.\n\n",
        Baud);
    std::printf(
        "| protocol | settle ms | settles | meter requests | transactions | (a) settle ms | (b) meter ms | (c) wire "
        "ms | a + b + c ms | measured ms | ratio median | ratio min-max | n | goal <= 1.05 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        const double sum = r.settle.median + r.meter.median + r.wire.median;
        std::printf("| %s | %d | %d | %d | %u | %s | %s | %s | %s | %s | %s | %s-%s | %zu | %s |\n",
                    ProtocolName(r.type), r.settleMs, r.first.settles, r.first.meterCalls, r.first.requests,
                    Fixed(r.settle.median, 0).c_str(), Fixed(r.meter.median).c_str(), Fixed(r.wire.median).c_str(),
                    Fixed(sum).c_str(), Fixed(r.measured.median).c_str(), Fixed(r.ratio.median, 3).c_str(),
                    Fixed(r.ratio.min, 3).c_str(), Fixed(r.ratio.max, 3).c_str(), r.ratio.n,
                    r.settleMs == 0 ? "- (overhead shown)" : Holds(r.ratio.median <= 1.05));
    }
    std::printf(
        "\nWith the default settle time the run is the settles; with settle 0 the ratio shows what the run "
        "adds of its own (its computation, the driver, the ptys and the loopback socket handing bytes on).\n\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_commission: %s\n", e.what());
    return 1;
}
