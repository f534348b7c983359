// The transports of the simulator.
#include <stdexcept>

#include "Transport.h"

namespace rqsim {

std::unique_ptr<Transport> MakeUdpTransport(Simulator&, const std::string&, std::uint16_t, std::uint16_t&) {
    throw std::runtime_error("UDP transport not built yet");
}

std::unique_ptr<Transport> MakeSerialTransport(Simulator&, const SerialPortOptions&, const std::filesystem::path&) {
    throw std::runtime_error("serial transport not built yet");
}

std::unique_ptr<Transport> MakeCardTransport(Simulator&, const std::filesystem::path&) {
    throw std::runtime_error("card transport not built yet");
}

}  // namespace rqsim
