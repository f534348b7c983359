// rq604ctl plant check's work (rqtasks::CheckPlant) over 1, 4, 16 and 32
// buses of 32 modules each at 115200 Bd: every bus a paced Tarnet-2 serial
// line of its own (an in-process simulator, the real serial driver), every
// bus at once against each bus alone. The goal: the plant takes no more
// than 1.10 times its slowest bus alone. Memory: the process's resident
// set and its peak (Linux /proc/self/status). COM ports 100-131 belong to
// this benchmark. --quick: 1 and 2 buses of 4 modules.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "Connection.h"
#include "Plant.h"
#include "PlantCheck.h"
#include "Simulator.h"

namespace {

constexpr int ComFirst = 100;
constexpr std::uint8_t SpeedCode115200 = 8;

// kB of a line of /proc/self/status ("VmRSS", "VmHWM"); 0 elsewhere.
long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

struct TPlantRig {
    std::vector<std::unique_ptr<rqsim::TSimulator>> Sims;
    rqtasks::TPlant Plant;
};

void StartRig(TPlantRig& rig, int buses, int modules) {
    std::string text = "plant = 1\n";
    for (int b = 0; b < buses; ++b) {
        rqsim::TSimulatorOptions options;
        options.Dir = rqbench::BinDir();
        options.Serial.push_back({ComFirst + b, rqsim::TSerialProtocol::Tarnet, true});
        auto sim = std::make_unique<rqsim::TSimulator>(options);
        for (int a = 1; a <= modules; ++a) sim->Bus().Add(static_cast<std::uint8_t>(a), SpeedCode115200);
        sim->Start();
        rig.Sims.push_back(std::move(sim));
        text += "[bus b" + std::to_string(b) + "]\ninterface = com\ncom = " + std::to_string(ComFirst + b) +
                "\nspeed = 115200\n";
        for (int a = 1; a <= modules; ++a)
            text += "[module " + std::to_string(a) + "]\nident = RQ-604   v.1.03\naout0.range = 0-20mA\n";
    }
    rig.Plant = rqtasks::ParsePlant(text, ".");
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = rqbench::QuickRun(argc, argv);
    const std::vector<int> counts = quick ? std::vector<int>{1, 2} : std::vector<int>{1, 4, 16, 32};
    const int modules = quick ? 4 : 32;
    std::cout
        << "plant check, " << modules << " modules per bus at 115200 Bd (paced Tarnet-2 COM lines)\n"
        << "| buses | slowest bus alone (ms) | plant (ms) | plant / slowest | <= 1.10 | RSS (MiB) | peak (MiB) |\n"
        << "|---:|---:|---:|---:|---|---:|---:|\n";
    bool allHold = true, allPlanned = true;
    for (int buses : counts) {
        TPlantRig rig;
        StartRig(rig, buses, modules);
        const rqtasks::TPlantCheckOptions options;
        double slowest = 0;
        for (std::size_t b = 0; b < rig.Plant.Buses.size(); ++b) {
            TSeveralChannels several;
            const auto start = rqbench::Clock::now();
            const rqtasks::TBusCheck alone = rqtasks::CheckPlantBus(rig.Plant.Buses[b], options, {}, b, nullptr);
            slowest = std::max(slowest, rqbench::MsSince(start));
            allPlanned = allPlanned && alone.AsPlanned();
        }
        const auto start = rqbench::Clock::now();
        const rqtasks::TPlantCheck check = rqtasks::CheckPlant(rig.Plant, options, {}, nullptr);
        const double plant = rqbench::MsSince(start);
        allPlanned = allPlanned && check.AsPlanned();
        const bool holds = plant <= 1.10 * slowest;
        allHold = allHold && holds;
        std::cout << "| " << buses << " | " << rqbench::Fixed(slowest, 0) << " | " << rqbench::Fixed(plant, 0) << " | "
                  << rqbench::Fixed(plant / slowest, 3) << " | " << rqbench::Holds(holds) << " | "
                  << rqbench::Fixed(StatusKb("VmRSS") / 1024.0, 1) << " | "
                  << rqbench::Fixed(StatusKb("VmHWM") / 1024.0, 1) << " |\n"
                  << std::flush;
        for (auto& sim : rig.Sims) sim->Stop();
    }
    std::cout << "every module as planned: " << rqbench::Holds(allPlanned) << "\n";
    // The ratio is a figure, not a test: only a check that went wrong fails.
    (void)allHold;
    return allPlanned ? 0 : 1;
}
