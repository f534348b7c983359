// The writers on a bad line and under kill -9, against the simulator's
// memory as the truth.
//
// 1. Soak: per writer (config set, config load --calibration, bus template,
//    bus restore --calibration, calibrate, commission with the simulator's
//    bench meter), runs over a serial line (the template and the
//    commission: the LAN converter) that loses 10 % of the answers, with
//    --retries 0: successes, failures whose report (byte
//    by byte and value by value, the block's write back where there was
//    one) matches the module's memory, failures whose report does not, and
//    false successes (ok, but the module does not hold every new byte).
// 2. Kill: per writer, rq604ctl (its own process) killed with SIGKILL at a
//    random moment of the command on a slow line (every answer 8 ms late);
//    then the next contact (identify) must name the unfinished write
//    exactly when the journal holds one, and repair (--revert and
//    --complete in turn) must leave every value of it whole, old or new; a
//    commission killed after its first point (the meter asked for a second
//    reading) must have left its record with that point measured.
//
// bench_journal [--quick] [--part soak|kill] [--writer set|load|template|restore|calibrate|commission]
//               [--runs N] [--loss-from-write]
// --loss-from-write: the soak's line loses answers only from each run's
// first configuration write on (the writers with many reads before it).
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTool.h"
#include "BenchUtil.h"
#include "Channel.h"
#include "ChildProcess.h"
#include "Dekl.h"
#include "Simulator.h"

using namespace rqbench;
using nlohmann::json;

namespace {

struct Bus {
    // Serial (Tarnet-2 at 9600 Bd on COM<com>) or LAN, whose lost answer
    // costs UdpTimeoutMs.
    Bus(const std::string& name, bool serial, int com, int udpTimeoutMs = 1000) : folder("bench-journal-" + name) {
        rqsim::TSimulatorOptions o;
        if (serial) {
            o.Dir = BinDir();
            o.Serial.push_back({com, rqsim::TSerialProtocol::Tarnet, false});
        } else {
            o.Udp = true;
            o.UdpHost = "127.0.0.1";
            o.UdpPort = 0;
        }
        o.Meter = rqsim::TMeterOptions{};  // wired to AOUT0 of the module at 1
        sim = std::make_unique<rqsim::TSimulator>(o);
        sim->Bus().Add(1, 4);
        sim->Bus().Add(2, 4);
        sim->Start();
        if (serial)
            connection = {"--settings", folder.settings.string(), "-i",      "com",
                          "--com",      std::to_string(com),      "--speed", "9600"};
        else
            connection = {"--settings",
                          folder.settings.string(),
                          "-i",
                          "lan",
                          "--ip",
                          "127.0.0.1",
                          "--udp-port",
                          std::to_string(sim->UdpPort()),
                          "--udp-timeout",
                          std::to_string(udpTimeoutMs)};
        connection.insert(connection.end(), {"--journal", (folder.dir / "journal").string()});
    }
    ~Bus() { sim->Stop(); }
    std::vector<std::string> Args(std::vector<std::string> args) const {
        std::vector<std::string> all = connection;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    rqsim::TModule& Module(std::size_t k = 0) { return sim->Bus().At(k); }

    RunFolder folder;
    std::unique_ptr<rqsim::TSimulator> sim;
    std::vector<std::string> connection;
};

void Scramble(rqsim::TModule& m, int seed) {
    for (int n = 0; n < 2; ++n) {
        const int value = 1000 + 4000 * n + 111 * seed;
        const auto at = static_cast<std::uint8_t>(64 + 4 * n);
        m.SetConfig(0, at, static_cast<std::uint8_t>(value & 0xFF));
        m.SetConfig(0, static_cast<std::uint8_t>(at + 1), static_cast<std::uint8_t>(value >> 8));
        m.SetConfig(0, static_cast<std::uint8_t>(at + 2), 0);
        m.SetConfig(0, static_cast<std::uint8_t>(at + 3), 0);
    }
    for (int k = 0; k < 8; ++k) {
        m.SetConfig(30, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(seed + 0x40 + k));
        m.SetConfig(30, static_cast<std::uint8_t>(128 + k), static_cast<std::uint8_t>(seed + 0x60 + k));
    }
    m.SetConfig(0, 0, seed % 2 ? 0x21 : 0x01);
    m.SetConfig(0, 1, seed % 2 ? 0x30 : 0x00);
}

enum class Writer { Set, Load, Template, Restore, Calibrate, Commission };
// Each writer with the serial link of its soak (several benches may run at
// once: numbers no test or other benchmark takes), or 0: its soak runs on
// the LAN converter (a COM number is 1..255, and none of them was left free).
struct WriterName {
    const char* Name;
    Writer Kind;
    int Com;
};
const WriterName WriterNames[] = {
    {"set", Writer::Set, 230},         {"load", Writer::Load, 231},           {"template", Writer::Template, 0},
    {"restore", Writer::Restore, 232}, {"calibrate", Writer::Calibrate, 233}, {"commission", Writer::Commission, 0}};
// A lost answer on the LAN soak's line costs this long.
constexpr int SoakUdpTimeoutMs = 200;

// The module at 1 before each run: its memory other than the writer's
// plan (Scramble), or for a commission its converter off by a run's own
// amount and the block it had at the start.
struct Before {
    std::array<std::uint8_t, 8> Block{};
    void Take(const rqsim::TModule& m) {
        for (std::uint8_t k = 0; k < 8; ++k) Block[k] = m.Config(30, k);
    }
    void Set(rqsim::TModule& m, Writer w, int seed) const {
        if (w != Writer::Commission) return Scramble(m, seed);
        for (std::uint8_t k = 0; k < 8; ++k) m.SetConfig(30, k, Block[k]);
        m.SetConverterError(0, -0.1 - 0.01 * seed, 0.015);
    }
};

// The bench meter as --meter reaches it: "scpi-tcp:127.0.0.1:PORT".
std::string MeterArgument(const rqsim::TSimulator& sim) {
    for (const std::string& endpoint : sim.Endpoints())
        if (endpoint.rfind("meter=", 0) == 0) return endpoint.substr(6);
    return {};
}

// The files the writer needs (made once, fault-free) and its command line.
std::vector<std::string> Command(Bus& bus, Writer w) {
    const std::string file = (bus.folder.dir / "saved.ini").string(), backup = (bus.folder.dir / "bus.rqb").string();
    switch (w) {
        case Writer::Set: return {"config", "set", "aout0.init=1234", "aout0.calibration=95 00 35 27 10 27 00 00"};
        case Writer::Load:
            Scramble(bus.Module(), 1);
            RunTool(bus.Args({"config", "save", file}));
            return {"config", "load", file, "--calibration"};
        case Writer::Restore:
            bus.Module(1).SetAddress(2);  // on the bus again for its backup
            Scramble(bus.Module(1), 1);
            RunTool(bus.Args({"-a", "2", "bus", "backup", backup}));
            bus.Module(1).SetAddress(200);  // the failed module is off the bus
            return {"bus", "restore", backup, "--from", "2", "--to", "1", "--calibration"};
        case Writer::Template:
            Scramble(bus.Module(1), 1);  // the template's module, at 2
            return {"bus", "template", "--from", "2"};
        case Writer::Calibrate: return {"calibrate", "0", "--reading1", "1.27", "--reading2", "15.03"};
        case Writer::Commission:
            return {"commission",
                    "0",
                    "--accept-unlisted-reference",
                    "--meter",
                    MeterArgument(*bus.sim),
                    "--settle",
                    "0",
                    "--adjust",
                    "always",
                    "--records-folder",
                    (bus.folder.dir / "records").string()};
    }
    return {};
}

// The write report of a module's JSON: its own (a commission: its output's
// block write); null when nothing was written.
const json* WriteOf(const json& module) {
    if (module.contains("writes")) return &module["writes"][0];
    return module.contains("bytes") ? &module : nullptr;
}

// Does the report say what the module holds, byte by byte and value by value?
bool ReportIsModule(const json& report, const rqsim::TModule& m) {
    std::map<std::string, std::pair<bool, bool>> truth;
    std::map<std::string, bool> known;
    for (const json& b : report["bytes"]) {
        if (b["state"] == "kept") continue;
        const auto held = m.Config(b["page"].get<std::uint8_t>(), b["address"].get<std::uint8_t>());
        if (!b["now"].is_null() && b["now"] != held) return false;
        auto [it, added] = truth.try_emplace(b["field"].get<std::string>(), true, true);
        it->second.first = it->second.first && held == b["new"];
        it->second.second = it->second.second && !b["old"].is_null() && held == b["old"];
        auto [k, fresh] = known.try_emplace(b["field"].get<std::string>(), true);
        k->second = k->second && !b["now"].is_null();
    }
    for (const json& v : report["values"]) {
        const auto [allNew, allOld] = truth.at(v["field"]);
        if (!known[v["field"]] && v["held"] == "unknown") continue;
        if (v["held"] != (allNew ? "new" : allOld ? "old" : "neither")) return false;
    }
    return true;
}

bool AllNew(const json& report) {
    for (const json& v : report["values"])
        if (v["held"] != "new") return false;
    return true;
}

struct SoakRow {
    int runs = 0, successes = 0, matching = 0, mismatching = 0, falseSuccesses = 0, beforeWrite = 0;
};

// FromWrite: the line loses its answers only from the run's first
// configuration write on, so that a writer with many reads before it
// (template, commission) reaches its write.
SoakRow Soak(Writer w, int com, int runs, bool fromWrite) {
    Bus bus("soak", com != 0, com, SoakUdpTimeoutMs);
    std::vector<std::string> args = bus.Args(Command(bus, w));
    args.insert(args.begin(), {"--json", "--retries", "0", "--force"});
    Before before;
    before.Take(bus.Module());
    SoakRow row;
    for (int k = 0; k < runs; ++k) {
        before.Set(bus.Module(), w, 9 + k % 7);
        rqsim::TFaultSettings loss;
        loss.DropRate = 0.10;
        loss.Seed = static_cast<std::uint64_t>(k + 1);
        if (fromWrite)
            SetRequestTrace([&bus, loss, first = true](const TRequestTrace& t) mutable {
                if (t.Command == rqsim::cmdWriteConfig && first) bus.sim->Faults().Set(loss);
                first = first && t.Command != rqsim::cmdWriteConfig;
            });
        else
            bus.sim->Faults().Set(loss);
        const ToolRun r = RunTool(args);
        ClearRequestTrace();
        bus.sim->Faults().Reset();
        ++row.runs;
        json doc;
        try {
            doc = json::parse(r.out);
        } catch (...) {
            ++row.mismatching;
            continue;
        }
        const json* written = WriteOf(doc.contains("modules") ? doc["modules"][0] : doc);
        const bool ok = doc.value("ok", false);
        if (!written) {
            ok ? ++row.falseSuccesses : ++row.beforeWrite;
            continue;
        }
        const json& report = *written;
        const json& last = report.contains("rollback") ? report["rollback"] : report;
        const bool matches = ReportIsModule(last, bus.Module());
        if (ok) {
            ++row.successes;
            if (!matches || !AllNew(report)) ++row.falseSuccesses;
        } else {
            matches ? ++row.matching : ++row.mismatching;
        }
    }
    return row;
}

struct KillRow {
    int runs = 0, interrupted = 0, named = 0, wrongNotice = 0, repairedWhole = 0;
    int afterFirstPoint = 0, recorded = 0;  // commission: killed after its first point, its record there
};

std::vector<json> Entries(const std::filesystem::path& folder) {
    std::vector<json> entries;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".json") {
            std::ifstream in(e.path());
            entries.push_back(json::parse(in));
        }
    return entries;
}

bool Whole(const std::vector<json>& entries, const rqsim::TModule& m, bool wantNew) {
    for (const json& entry : entries) {
        std::map<std::string, std::pair<bool, bool>> values;
        for (const json& b : entry["plan"]) {
            const auto held = m.Config(b["page"].get<std::uint8_t>(), b["address"].get<std::uint8_t>());
            auto [it, added] = values.try_emplace(b["field"].get<std::string>(), true, true);
            it->second.first = it->second.first && held == b["new"];
            it->second.second = it->second.second && held == b["old"];
        }
        for (const auto& [field, v] : values)
            if (!(wantNew ? v.first : v.second)) return false;
    }
    return true;
}

KillRow Kill(Writer w, int runs) {
    KillRow row;
    std::mt19937 random(11);
    long wholeMs = 0;
    for (int k = -1; k < runs; ++k) {
        Bus bus("kill", false, 0);
        const std::vector<std::string> args = bus.Args(Command(bus, w));
        Before before;
        before.Take(bus.Module());
        before.Set(bus.Module(), w, 9 + (k + 7) % 7);
        rqsim::TFaultSettings slow;
        slow.DelayMs = 8;
        bus.sim->Faults().Set(slow);
        rqtest::ChildOptions o;
        o.argv = {(BinDir() / "rq604ctl").string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.in = rqtest::Stdin::Null;
        o.out = rqtest::Output::Null;
        o.err = rqtest::Output::Null;
        const auto start = std::chrono::steady_clock::now();
        rqtest::ChildProcess tool(o);
        if (k < 0) {  // the whole command once, unkilled, for its duration
            tool.finish(std::chrono::seconds(60));
            wholeMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            continue;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<long>(wholeMs / 10, wholeMs)(random)));
        const bool pointDone = bus.sim->Meter()->Readings() >= 2;
        tool.signal(SIGKILL);
        tool.finish(std::chrono::seconds(10));
        bus.sim->Faults().Reset();
        ++row.runs;
        if (w == Writer::Commission && pointDone) {
            ++row.afterFirstPoint;
            const std::vector<json> records = Entries(bus.folder.dir / "records");
            if (records.size() == 1 && records[0]["as_found"][0]["measured"] == true) ++row.recorded;
        }
        const std::vector<json> entries = Entries(bus.folder.dir / "journal");
        const ToolRun r = RunTool(bus.Args({"identify"}));
        const bool notice = r.err.find("unfinished write") != std::string::npos;
        if (notice != !entries.empty()) ++row.wrongNotice;
        if (entries.empty()) continue;
        ++row.interrupted;
        if (notice) ++row.named;
        const bool complete = k % 2 == 1;
        const ToolRun repair = RunTool(bus.Args({"repair", complete ? "--complete" : "--revert"}));
        if (repair.code == 0 && Whole(entries, bus.Module(), complete) && Entries(bus.folder.dir / "journal").empty())
            ++row.repairedWhole;
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, fromWrite = false;
    std::string part, only;
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        if (!std::strcmp(argv[i], "--part") && i + 1 < argc) part = argv[++i];
        if (!std::strcmp(argv[i], "--writer") && i + 1 < argc) only = argv[++i];
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--loss-from-write")) fromWrite = true;
    }
    if (part.empty() || part == "soak") {
        std::printf(
            "| writer | runs | successes | failed before a write | failures whose report matches the module "
            "| failures whose report does not | false successes |\n|---|---|---|---|---|---|---|\n");
        for (const auto& [name, w, com] : WriterNames) {
            if (!only.empty() && only != name) continue;
            const SoakRow s = Soak(w, com, runs ? runs : quick ? 3 : 200, fromWrite);
            std::printf("| %s | %d | %d | %d | %d | %d | %d |\n", name, s.runs, s.successes, s.beforeWrite, s.matching,
                        s.mismatching, s.falseSuccesses);
            std::fflush(stdout);
        }
    }
    if (part.empty() || part == "kill") {
        std::printf(
            "\n| writer | kills | a write left unfinished | named at the next contact | notice wrong | "
            "repaired whole | killed after the first point | its record there |\n|---|---|---|---|---|---|---|---|\n");
        for (const auto& [name, w, com] : WriterNames) {
            if (!only.empty() && only != name) continue;
            const KillRow k = Kill(w, runs ? runs : quick ? 2 : 50);
            const std::string points = w == Writer::Commission ? std::to_string(k.afterFirstPoint) : "-";
            const std::string records = w == Writer::Commission ? std::to_string(k.recorded) : "-";
            std::printf("| %s | %d | %d | %d | %d | %d | %s | %s |\n", name, k.runs, k.interrupted, k.named,
                        k.wrongNotice, k.repairedWhole, points.c_str(), records.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
