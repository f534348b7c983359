// The transports' part that is the same on every system: the answer to a
// Tarnet-2 frame and the opening of each endpoint.
#include "SimTransport.h"

namespace rqsim {

std::vector<std::uint8_t> AnswerT2Frame(Simulator& sim, std::span<const std::uint8_t> frame,
                                        const std::function<bool(int)>& pause) {
    // A frame that does not decode gets no answer and never reaches the simulator.
    auto request = rqproto::DecodeTarnetRequest(frame);
    if (!request) return {};
    auto reply = sim.serve(rqproto::TarnetRequestBytes(*request));
    if (!reply) return {};
    // The request has been served by now; a stop during the pause drops only its answer.
    if (int ms = sim.faults().delayMs(); ms > 0 && !pause(ms)) return {};
    rqproto::TTarnetAnswer a{reply->address, reply->command, reply->answer.status, reply->answer.data};
    const auto encoded = rqproto::EncodeTarnetAnswer(a);
    std::vector<std::uint8_t> out(encoded.begin(), encoded.end());
    // Works on the encoded bytes as the last step, so nothing encodes the frame again and hides
    // the damage.
    sim.faults().corrupt(out);
    return out;
}

std::vector<std::uint8_t> TTransport::AnswerFrame(std::span<const std::uint8_t> frame) {
    // Pause ends early on Stop, so a long delay fault does not hold up the joining of the thread.
    return AnswerT2Frame(sim_, frame, [this](int ms) { return Pause(ms); });
}

// The transport comes back opened but not serving; the caller still has to call Start. If Open
// throws, it is destroyed and boundPort keeps its value.
std::unique_ptr<TTransport> MakeUdpTransport(Simulator& sim, const std::string& host, std::uint16_t port,
                                             std::uint16_t& boundPort) {
    auto t = NewUdpTransport(sim, host, port);
    t->Open();
    // Read after Open, because with port 0 the number is not known earlier.
    boundPort = t->BoundPort();
    return t;
}

std::unique_ptr<TTransport> MakeSerialTransport(Simulator& sim, const SerialPortOptions& options,
                                                const std::filesystem::path& link) {
    auto t = NewSerialTransport(sim, options, link);
    t->Open();
    return t;
}

std::unique_ptr<TTransport> MakeCardTransport(Simulator& sim, const std::filesystem::path& socketPath) {
    auto t = NewCardTransport(sim, socketPath);
    t->Open();
    return t;
}

std::unique_ptr<TTransport> MakeMeterTransport(Simulator& sim, const MeterOptions& options,
                                               const std::filesystem::path& link, std::uint16_t& port) {
    // The port asked for is taken from port; options.port is not read here, so the caller has to
    // copy it over first. A serial meter ignores the value passed in.
    auto t = options.endpoint == MeterOptions::Endpoint::Tcp ? NewMeterTcpTransport(sim, options.host, port)
                                                             : NewMeterSerialTransport(sim, link);
    t->Open();
    port = t->BoundPort();
    return t;
}

std::string MeterTcpEndpoint(const std::string& host, std::uint16_t port) {
    return "meter=scpi-tcp:" + host + ":" + std::to_string(port);
}

std::string MeterSerialEndpoint(const std::filesystem::path& link) { return "meter=scpi-serial:" + link.string(); }

}  // namespace rqsim
