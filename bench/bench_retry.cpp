// What rq604ctl asks a module, and how it fares on a noisy line.
//
// 1. Requests per command: config set of one key, of one output's whole
//    set-up and of a value the module holds already, counted at the
//    simulator, against the minimum: the identification (3), one read per
//    byte of the keys and a write and a read-back per byte that differs.
// 2. Wire time of config set aout0.init=X at 9600 Bd over the relay's paced
//    line, both protocols, against the wire time of that minimal sequence.
// 3. A soak: rq604-sim (its own process, a state file) on a serial line
//    that drops 1 % of the answers and flips a bit in 0.2 % of the answer
//    bytes; config set aout0.init of random values, the module's memory read
//    from the state file after each run. With the default retries and with
//    --retries 0: successes, and successes whose memory does not hold the
//    value (false successes).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTool.h"
#include "BenchUtil.h"
#include "ChildProcess.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "Options.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// COM links: the driver's end and the simulator's end of the paced line, the
// soak's line.
constexpr int ComWire = 216, ComWireSim = 217, ComSoak = 218;
// Enters both the minimum in the requests table and the transaction count behind the wire-time
// limit, so a change here moves both goals.
constexpr int IdentRequests = 3;

std::filesystem::path Com(int n) { return BinDir() / ("COM" + std::to_string(n)); }

const char* ProtocolName(std::uint8_t type) { return type == itComModbus ? "Modbus RTU f69" : "Tarnet-2"; }

// Writes straight into the simulated module's memory, not through the tool, so that each measured
// run starts from zeros and the number of bytes that differ is known beforehand.
void ClearSetup(rqsim::TModule& m) {
    for (std::uint8_t a : {0, 1, 64, 65, 66, 67, 68, 69, 70, 71}) m.SetConfig(0, a, 0);
}

// ---- 1. Requests per command --------------------------------------------------------

struct Count {
    const char* what;
    std::vector<std::string> keys;
    // Expected figures, entered by hand: each byte of the keys costs one read, each differing byte
    // a write and a read-back. Only requests is measured.
    int keyBytes, differing;
    std::size_t requests;
};
std::vector<Count> counts;

// Runs the tool against a simulator in this process and takes the difference of the simulator's
// request counter around each run. Retries would therefore show up as requests above the minimum.
void MeasureRequests() {
    rqsim::TSimulatorOptions o;
    o.Udp = true;
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, 4);
    sim.Start();
    RunFolder f("rq604-bench-retry");
    const std::vector<std::string> lan{"--settings", f.settings.string(), "-i",         "lan",
                                       "--ip",       "127.0.0.1",         "--udp-port", std::to_string(sim.UdpPort())};
    // The four bytes of aout0.init and one more for range and format together make the 5 of the
    // second case. The minimums that follow are 3 + 4 + 2 * 2 = 11, 3 + 5 + 2 * 3 = 14 and 3 + 4 +
    // 0 = 7.
    Count cases[] = {
        {"one key: aout0.init=1234 (2 bytes differ)", {"aout0.init=1234"}, 4, 2, 0},
        {"one output's set-up: aout0.range=4-20mA aout0.format=Real aout0.init=4000 (3 bytes differ)",
         {"aout0.range=4-20mA", "aout0.format=Real", "aout0.init=4000"},
         5,
         3,
         0},
        {"an unchanged value: aout0.init=0", {"aout0.init=0"}, 4, 0, 0},
    };
    for (Count& c : cases) {
        // Needed before each case: the one before leaves its values in the module, and
        // aout0.init=0 is an unchanged value only on cleared memory.
        ClearSetup(sim.Bus().At(0));
        std::vector<std::string> args = lan;
        args.insert(args.end(), {"config", "set"});
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        const std::size_t before = sim.Requests();
        const ToolRun r = RunTool(args);
        // The count of a failed run says nothing about the minimum, so the benchmark stops here.
        if (r.code != 0) throw std::runtime_error("config set: " + r.err);
        c.requests = sim.Requests() - before;
        counts.push_back(c);
    }
}

// ---- 2. Wire time at 9600 Bd -----------------------------------------------------------

struct Wire {
    std::uint8_t type;
    int transactions;
    double limitMs;
    Stats ms;
};
std::vector<Wire> wires;

// Times whole tool runs over the paced line and stores their statistics next to the calculated
// limit for main to print.
void MeasureWire(std::uint8_t type, std::uint32_t baud, int rounds) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    // The last field is false, so the simulator does not pace its answers; the relay alone sets
    // the speed, and the wire time is not counted twice.
    o.Serial.push_back(
        {ComWireSim, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, rqproto::SpeedIndexFromBaud(baud));
    sim.Start();
    // Built after Start, since it joins the tool's end to the path of the simulator's serial end.
    LineRelay relay(RelayEnd{Com(ComWire), true}, RelayEnd{sim.ComPath(ComWireSim), false}, baud);
    RunFolder f("rq604-bench-retry");
    // aout0.init=1234 onto 0: the identification, four reads, two bytes
    // written and read back; on Modbus RTU the master's t3.5 before each.
    const int transactions = IdentRequests + 4 + 2 * 2;
    const auto kind = type == itComModbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    // Microseconds to milliseconds. For Tarnet-2 the frames alone are 22 characters of 11 bits,
    // 25.2 ms at 9600 Bd, so 11 transactions need about 277 ms.
    const double limit = transactions * rqproto::TransactionLineUs(kind, baud, 1) / 1000.0;
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        // Outside the timed span, and needed in each round: with 1234 still in memory the tool
        // would have nothing to write, and the round would be measured against a limit with four
        // transactions too many.
        ClearSetup(sim.Bus().At(0));
        const auto t0 = Clock::now();
        const ToolRun run = RunTool(SerialArgs(f.settings, type, ComWire, baud, {"config", "set", "aout0.init=1234"}));
        ms.push_back(MsSince(t0));
        if (run.code != 0) throw std::runtime_error("config set: " + run.err);
    }
    wires.push_back({type, transactions, limit, Summarize(ms)});
}

// ---- 3. The soak --------------------------------------------------------------------------

struct Soak {
    // Stays the first member and without a default, because MeasureSoak sets it through the braces
    // and leaves the counters at 0.
    int retries;
    // Each run is either a success or a failure; falseSuccesses counts a part of the successes,
    // not a third outcome.
    int runs = 0, successes = 0, falseSuccesses = 0, failures = 0;
    unsigned long requests = 0, retried = 0;
    double seconds = 0;
};
std::vector<Soak> soaks;

// The initial value of AOUT0 that the state file holds for the first module.
std::int32_t StateInit(const std::filesystem::path& state) {
    // Looks for the line with module index 0 and the set-up page; lines that do not parse into two
    // word and number pairs and a hex string are passed over. The result -1 stands for no such
    // line or a byte 67 other than 0. As the soak writes only values from 0 up, -1 matches none of
    // them and counts as a mismatch.
    std::ifstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw1, kw2, hex;
        unsigned index = 0, page = 0;
        if (!(ls >> kw1 >> index >> kw2 >> page >> hex) || index != 0 || page != cfgPageSetup) continue;
        // Two hex digits per byte, so byte 64 starts at digit 128, and the string must hold at
        // least 136 digits for byte 67. A shorter one raises an exception that ends the benchmark.
        const auto byte = [&](int a) {
            return static_cast<std::uint8_t>(std::stoul(hex.substr(2 * a, 2), nullptr, 16));
        };
        if (byte(67) != 0) return -1;
        return DecodeInitValue(byte(64), byte(65), byte(66));
    }
    return -1;
}

// Takes the number after the first occurrence of the quoted key, without parsing the structure; a
// missing key gives 0. The 3 skips two quotes and the colon: for requests the number is looked for
// 11 characters after the match, and stoul passes over blanks before it.
unsigned long JsonNumber(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoul(json.substr(at + key.size() + 3));
}

// The two vectors run in parallel: runs[k] is the number of runs with retries[k], so runs must be
// at least as long as retries. One simulator process serves all settings.
void MeasureSoak(const std::vector<int>& retries, const std::vector<int>& runs) {
    RunFolder f("rq604-bench-retry");
    const auto state = f.dir / "state.txt";
    const std::uint32_t baud = 115200;
    rqtest::ChildOptions o;
    o.argv = {(BinDir() / "rq604-sim").string(),
              "--com",
              std::to_string(ComSoak),
              "--speed",
              std::to_string(baud),
              "--state",
              state.string(),
              "--drop-rate",
              "0.01",
              "--corrupt-rate",
              "0.002"};
    o.in = rqtest::Stdin::Null;
    // Standard output is piped so that the READY line can be awaited; standard error is kept for
    // the message when the start fails.
    o.out = rqtest::Output::Pipe;
    o.err = rqtest::Output::Memory;
    rqtest::ChildProcess sim(o);
    // The first tool run must not come before the simulator is ready. No line within 10 seconds,
    // or a different one, ends the benchmark.
    const auto ready = sim.readLine(std::chrono::seconds(10));
    if (!ready || ready->rfind("READY", 0) != 0) throw std::runtime_error("rq604-sim did not start: " + sim.err());
    // The fixed seed repeats the same values from one benchmark run to the next. The generator is
    // not reset between settings, so the second setting continues the sequence instead of
    // repeating the first one's values.
    std::mt19937 rng(604);
    std::uniform_int_distribution<std::int32_t> value(0, InitValueMax);
    for (std::size_t k = 0; k < retries.size(); ++k) {
        Soak s{retries[k]};
        const auto t0 = Clock::now();
        for (int i = 0; i < runs[k]; ++i) {
            const std::int32_t v = value(rng);
            const ToolRun r = RunTool(SerialArgs(f.settings, itComTarnet, ComSoak, baud,
                                                 {"--json", "--retries", std::to_string(s.retries), "config", "set",
                                                  "aout0.init=" + std::to_string(v)}));
            ++s.runs;
            s.requests += JsonNumber(r.out, "requests");
            s.retried += JsonNumber(r.out, "retries");
            // Unlike in the other two parts, a failing run does not stop the benchmark; how often
            // it happens is what the soak measures.
            if (r.code == 0) {
                ++s.successes;
                // Compares the memory with the value asked for, independently of what the tool
                // reported. The file is read only after the tool has returned.
                if (StateInit(state) != v) ++s.falseSuccesses;
            } else {
                ++s.failures;
            }
        }
        s.seconds = MsSince(t0) / 1000.0;
        soaks.push_back(s);
    }
    sim.stop();
}

}  // namespace

// All measurements come before the first line of the report, so an exception in one of them leaves
// no half-finished table on standard output.
int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    const std::string part = PartOption(argc, argv);
    // Without a part all three run. A part left out still prints its heading and an empty table,
    // since the vectors stay empty.
    if (part.empty() || part == "requests") MeasureRequests();
    if (part.empty() || part == "wire")
        for (std::uint8_t type : {itComTarnet, itComModbus}) MeasureWire(type, 9600, quick ? 1 : 9);
    // The first count belongs to the default retries, the second to none: 1000 and 300 runs, or 5
    // each in a quick run.
    if (part.empty() || part == "soak")
        MeasureSoak({DefaultRetries, 0}, quick ? std::vector<int>{5, 5} : std::vector<int>{1000, 300});

    std::printf("## Noisy and slow lines: what config set asks, and its retries\n\n");
    std::printf("### Requests per command\n\n");
    std::printf(
        "`rq604ctl config set` (in process) over the LAN converter to the simulator on 127.0.0.1, the module's "
        "set-up all 0 before each; requests counted at the simulator. Minimum: the identification (%d), one read "
        "per byte of the keys, a write and a read-back per byte that differs.\n\n",
        IdentRequests);
    std::printf("| config set of | bytes of the keys | bytes that differ | minimum | requests | goal: = minimum |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Count& c : counts) {
        // The goal is equality: more requests than this mean needless traffic or retries, and
        // fewer mean a read or a check left out.
        const std::size_t minimum = IdentRequests + c.keyBytes + 2 * c.differing;
        std::printf("| %s | %d | %d | %zu | %zu | %s |\n", c.what, c.keyBytes, c.differing, minimum, c.requests,
                    Holds(c.requests == minimum));
    }

    std::printf("\n### Wire time of config set aout0.init=1234, 9600 Bd\n\n");
    std::printf(
        "Through the relay of `bench_relay` (11-bit characters) to the simulator, unpaced behind it; the whole "
        "run of the tool in process, the channel's opening and closing included. Limit: the minimal sequence's "
        "transactions on the wire (on Modbus RTU with the master's t3.5 before each request). Median of the "
        "runs.\n\n");
    std::printf("| protocol | transactions | limit ms | median ms | min-max ms | ratio | n | goal <= 1.05 |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Wire& w : wires) {
        // The limit holds wire time only, so the 5 % must also cover opening and closing the
        // channel: for a limit of 277 ms the median may reach about 291 ms.
        const double ratio = w.ms.median / w.limitMs;
        std::printf("| %s | %d | %s | %s | %s-%s | %s | %zu | %s |\n", ProtocolName(w.type), w.transactions,
                    Fixed(w.limitMs).c_str(), Fixed(w.ms.median).c_str(), Fixed(w.ms.min).c_str(),
                    Fixed(w.ms.max).c_str(), Fixed(ratio, 3).c_str(), w.ms.n, Holds(ratio <= 1.05));
    }

    std::printf("\n### Soak on a noisy line\n\n");
    std::printf(
        "`rq604-sim --com %d --speed 115200 --state FILE --drop-rate 0.01 --corrupt-rate 0.002` (its own "
        "process; Tarnet-2 on a pty, unpaced, channel time-out 500 ms) and `rq604ctl --json --retries N config "
        "set aout0.init=V` (in process) with random V in 0..%d; after each run the module's bytes 64..67 read "
        "from the state file. A false success is a run that ended with exit code 0 while the memory does not "
        "hold V.\n\n",
        ComSoak, static_cast<int>(InitValueMax));
    std::printf(
        "| --retries | runs | successes | success rate | false successes | requests | retries | s | goal: >= "
        "99 %% and no false success |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Soak& s : soaks) {
        // The check for 0 runs avoids a division by zero. 990 successes in 1000 runs give 99.0 and
        // just meet the rate.
        const double rate = s.runs ? 100.0 * s.successes / s.runs : 0;
        const bool goal = rate >= 99.0 && s.falseSuccesses == 0;
        // With 0 retries, lost or damaged answers are expected to fail runs, so the success rate
        // is not judged there; a false success counts against either setting.
        std::printf(
            "| %d | %d | %d | %s %% | %d | %lu | %lu | %s | %s |\n", s.retries, s.runs, s.successes,
            Fixed(rate, 1).c_str(), s.falseSuccesses, s.requests, s.retried, Fixed(s.seconds, 0).c_str(),
            s.retries == 0 ? (s.falseSuccesses == 0 ? "- (no false success)" : "NO: false success") : Holds(goal));
    }
    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_retry: %s\n", e.what());
    return 1;
}
