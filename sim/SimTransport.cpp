// The transports' part that is the same on every system: the answer to a
// Tarnet-2 frame and the opening of each endpoint.
#include "SimTransport.h"

namespace rqsim {

// Takes a request frame through decoding, TSimulator::Serve(), the delay, encoding and the byte
// faults to an answer frame, and opens endpoints for TSimulator. A frame that does not decode, a
// request without a reply and a delay cut short by a stop all give an empty vector, meaning
// nothing to send. Serve() runs before the delay, so a module may have carried out a request whose
// answer never leaves. The Make functions return opened transports whose threads do not run yet;
// TTransport::Start() is a separate step.
std::vector<std::uint8_t> AnswerT2Frame(TSimulator& sim, std::span<const std::uint8_t> frame,
                                        const std::function<bool(int)>& pause) {
    auto request = rqproto::DecodeTarnetRequest(frame);
    if (!request) return {};
    auto reply = sim.Serve(rqproto::TarnetRequestBytes(*request));
    if (!reply) return {};
    if (int ms = sim.Faults().DelayMs(); ms > 0 && !pause(ms)) return {};
    rqproto::TTarnetAnswer a{reply->Address, reply->Command, reply->Answer.Status, reply->Answer.Data};
    const auto encoded = rqproto::EncodeTarnetAnswer(a);
    std::vector<std::uint8_t> out(encoded.begin(), encoded.end());
    // With two or more modules answering at once the frame is garbled first, so Corrupt() works on
    // what the collision left.
    if (reply->Senders > 1) GarbleCollision(out);
    sim.Faults().Corrupt(out);
    return out;
}

std::vector<std::uint8_t> TTransport::AnswerFrame(std::span<const std::uint8_t> frame) {
    return AnswerT2Frame(Sim, frame, [this](int ms) { return Pause(ms); });
}

std::unique_ptr<TTransport> MakeUdpTransport(TSimulator& sim, const std::string& host, std::uint16_t port,
                                             std::uint16_t& boundPort) {
    auto t = NewUdpTransport(sim, host, port);
    t->Open();
    // Reached only when Open() did not throw: after a failure the caller's port keeps its old
    // value.
    boundPort = t->BoundPort();
    return t;
}

std::unique_ptr<TTransport> MakeSerialTransport(TSimulator& sim, const TSerialPortOptions& options,
                                                const std::filesystem::path& link) {
    auto t = NewSerialTransport(sim, options, link);
    t->Open();
    return t;
}

std::unique_ptr<TTransport> MakeCardTransport(TSimulator& sim, const std::filesystem::path& socketPath) {
    auto t = NewCardTransport(sim, socketPath);
    t->Open();
    return t;
}

std::unique_ptr<TTransport> MakeMeterTransport(TSimulator& sim, const TMeterOptions& options,
                                               const std::filesystem::path& link, std::uint16_t& port) {
    auto t = options.Endpoint == TMeterOptions::TEndpoint::Tcp ? NewMeterTcpTransport(sim, options.Host, port)
                                                               : NewMeterSerialTransport(sim, link);
    t->Open();
    // A pty has no port, so BoundPort() gives 0 there.
    port = t->BoundPort();
    return t;
}

std::string MeterTcpEndpoint(const std::string& host, std::uint16_t port) {
    return "meter=scpi-tcp:" + host + ":" + std::to_string(port);
}

std::string MeterSerialEndpoint(const std::filesystem::path& link) { return "meter=scpi-serial:" + link.string(); }

}  // namespace rqsim
