// rq604-sim: the module simulator as a process. Serves one or more RQ-604
// modules over UDP on loopback, ptys linked as COM<n> and emulated card
// sockets (named pipes on Windows), and a bench meter wired to one output;
// prints "READY ..." when listening; stops on SIGINT/SIGTERM (Ctrl+C on
// Windows, StopRequest.h) and removes what it created. The options: SimCommandLine.h, or rq604-sim --help.
#include <iostream>
#include <string>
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
bool UseUserFolders(rqsim::SimulatorOptions& opt) {
    const auto where = TUserFileContext::Current();
    opt.dir = UserFileFolder(TUserFile::ComLink, {}, where);
    opt.cardDir = UserFileFolder(TUserFile::CardSocket, {}, where);
    const bool links =
        !opt.serial.empty() || (opt.meter && opt.meter->endpoint == rqsim::MeterOptions::Endpoint::Serial);
    if ((links && opt.dir.empty()) || (!opt.cards.empty() && opt.cardDir.empty())) return false;
    if (links) MakeUserFileFolder(TUserFile::ComLink, where);
    if (!opt.cards.empty()) MakeUserFileFolder(TUserFile::CardSocket, where);
    return true;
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

    rqsim::Simulator sim(line.Simulator);
    for (const std::uint8_t address : line.Addresses) {
        auto& m = sim.bus().add(address, line.SpeedCode);
        if (!line.Name.empty()) m.setName(line.Name);
        if (!line.Version.empty()) m.setVersion(line.Version);
        if (line.ConverterError)
            for (int n = 0; n < rqsim::Module::Outputs; ++n)
                m.setConverterError(n, line.ConverterError->first, line.ConverterError->second);
    }
    sim.faults().set(line.Faults);
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::cerr << "rq604-sim: " << e.what() << '\n';
        return 1;
    }
    std::cout << "READY";
    for (const auto& e : sim.endpoints()) std::cout << ' ' << e;
    std::cout << std::endl;

    rqsim::WaitForStopRequest();
    sim.stop();
    return 0;
}
