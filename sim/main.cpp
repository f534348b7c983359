// rq604-sim: the module simulator as a process. Serves one or more RQ-604
// modules over UDP on loopback, ptys linked as COM<n> and emulated card
// sockets (named pipes on Windows), and a bench meter wired to one output;
// prints "READY ..." when listening; stops on SIGINT/SIGTERM (Ctrl+C on
// Windows, StopRequest.h) and removes what it created. The options:
// SimCommandLine.h, or rq604-sim --help.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "SimCommandLine.h"
#include "Simulator.h"
#include "StopRequest.h"
#include "UserFiles.h"

namespace {

// Without --dir, the folders where the program and the drivers look for COM
// links and card sockets (UserFiles.h); the user's folders are made private
// to the user. False when there is none (no home folder).
bool UseUserFolders(rqsim::TSimulatorOptions& opt) {
    const auto where = TUserFileContext::Current();
    opt.Dir = UserFileFolder(TUserFile::ComLink, {}, where);
    opt.CardDir = UserFileFolder(TUserFile::CardSocket, {}, where);
    const bool links =
        !opt.Serial.empty() || (opt.Meter && opt.Meter->Endpoint == rqsim::TMeterOptions::TEndpoint::Serial);
    if ((links && opt.Dir.empty()) || (!opt.Cards.empty() && opt.CardDir.empty())) return false;
    if (links) MakeUserFileFolder(TUserFile::ComLink, where);
    if (!opt.Cards.empty()) MakeUserFileFolder(TUserFile::CardSocket, where);
    return true;
}

// Carries out the commands appended to the control file (one a line) until
// Stop is set; a command's error goes to stderr. The file is read again from
// where the last complete line ended, every 20 ms.
void FollowControlFile(rqsim::TSimulator& sim, const std::filesystem::path& file, const std::atomic<bool>& stop) {
    std::streamoff done = 0;
    while (!stop) {
        std::ifstream in(file, std::ios::binary);
        if (in && in.seekg(done)) {
            std::string line;
            while (std::getline(in, line) && !in.eof()) {
                done += static_cast<std::streamoff>(line.size() + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                const std::string error = sim.Control(line);
                std::cerr << "rq604-sim: " << (error.empty() ? line : error) << std::endl;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 on every system (on Windows from the wide command line).
    const rqconsole::TConsole console = rqconsole::OpenConsole(argc, argv);
    rqsim::TSimCommandLine line;
    if (const auto code = rqsim::ParseSimCommandLine(console.Args, line, std::cout, std::cerr)) return *code;
    if (!line.DirGiven && !UseUserFolders(line.Simulator)) {
        std::cerr << "rq604-sim: no folder for COM links and card sockets (no home folder): give --dir\n"
                     "(see rq604-sim --help)\n";
        return 2;
    }

    // Before the transports' threads start, which inherit it.
    rqsim::CatchStopRequests();

    rqsim::TSimulator sim(line.Simulator);
    for (const std::uint8_t address : line.Addresses) {
        auto& m = sim.Bus().Add(address, line.SpeedCode);
        if (!line.Name.empty()) m.SetName(line.Name);
        if (!line.Version.empty()) m.SetVersion(line.Version);
        if (line.ConverterError)
            for (int n = 0; n < rqsim::TModule::Outputs; ++n)
                m.SetConverterError(n, line.ConverterError->first, line.ConverterError->second);
    }
    for (const auto& [address, share] : line.AnswerShares)
        for (std::size_t i = 0; i < sim.Bus().Size(); ++i)
            if (sim.Bus().At(i).Address() == address) sim.Bus().At(i).SetAnswerShare(share);
    sim.Faults().Set(line.Faults);
    try {
        sim.Start();
    } catch (const std::exception& e) {
        std::cerr << "rq604-sim: " << e.what() << '\n';
        return 1;
    }
    std::cout << "READY";
    for (const auto& e : sim.Endpoints()) std::cout << ' ' << e;
    std::cout << std::endl;

    std::atomic<bool> stopControl{false};
    std::thread control;
    if (!line.Control.empty())
        control = std::thread(FollowControlFile, std::ref(sim), line.Control, std::cref(stopControl));
    rqsim::WaitForStopRequest();
    stopControl = true;
    if (control.joinable()) control.join();
    sim.Stop();
    return 0;
}
