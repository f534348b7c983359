// What the simulator serves and how: its transports, the state file and the
// bench meter (TSimulator, Simulator.h; the options of rq604-sim,
// SimCommandLine.h, fill them in).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SimMeter.h"

namespace rqsim {

enum class TSerialProtocol { Tarnet, Modbus };

// The parity of a line's characters; Any: whatever the other end sets.
enum class TLineParity { Any, Even, Odd, None };

struct TSerialPortOptions {
    int Com = 1;  // linked as <dir>/COM<com>
    TSerialProtocol Protocol = TSerialProtocol::Tarnet;
    // Pace bytes at the addressed module's speed with 11-bit characters (8 data
    // bits, parity or a second stop bit), so that line timing is real: a
    // request counts as received when its last character would have arrived,
    // a Modbus RTU slave answers after 3.5 characters of silence and drops a
    // frame with a gap of more than 1.5 characters inside (RtuSlaveReceiver.h),
    // and the answer leaves one character time per byte. A request sent at another
    // line speed than the module's (as the other end set it on the pty) is
    // noise to the module and gets no answer.
    bool Pace = false;
    // The modules' parity (Modbus RTU: even, odd, or none with two stop
    // bits). On a paced line a request sent with another parity (as the other
    // end set it on the pty) is noise to the modules and gets no answer.
    TLineParity Parity = TLineParity::Any;
};

struct TSimulatorOptions {
    // Folder for COM links, and for card sockets when cardDir is empty
    // (created when missing).
    std::filesystem::path Dir = ".";
    std::filesystem::path CardDir;
    // UDP on a loopback address; port 0 = ephemeral (see TSimulator::UdpPort()).
    bool Udp = false;
    std::string UdpHost = "127.0.0.1";
    std::uint16_t UdpPort = 0;
    std::vector<TSerialPortOptions> Serial;
    // Emulated cards, by socket name without ".sock": "KX-380-300", "KX-3380",
    // "VX-3380", "KX-3384E-0" .. "KX-3384E-3" (see CardSocketName()).
    std::vector<std::string> Cards;
    // Keeps the configuration memory of every module across runs: loaded at
    // TSimulator::Start() (then each module powers on from it), saved atomically after
    // every change and at Stop(). Empty = no state file.
    std::filesystem::path StateFile;
    // A bench meter wired to one output of one module (SimMeter.h).
    std::optional<TMeterOptions> Meter;
};

}  // namespace rqsim
