#include "SerialTransport.h"

#include "DriverCodes.h"
#include "LineTiming.h"

namespace rqdrv {

namespace {

std::int32_t Code(const rqio::TIoResult& result) {
    switch (result.Status) {
        case rqio::TIoStatus::Ok: return errOk;
        case rqio::TIoStatus::Timeout: return errTimeout;
        default: return errIo;  // a hang-up, an unplugged adapter, a failed port
    }
}

class TSerialTransport final : public TTransport {
public:
    explicit TSerialTransport(rqio::TSerialPort&& port) : Port(std::move(port)) {}

    bool MessageOriented() const override { return false; }

    std::int32_t Configure(std::uint32_t baud, std::uint32_t parity) override {
        if (!rqio::IsSerialSpeed(baud) || parity > 2) return errParam;
        // A new time-out alone leaves the line as it is. (A pty keeps no
        // parity, and the C library reports a setting that changes nothing on
        // the line as refused.)
        if (Configured && baud == Baud && parity == Parity) return errOk;
        if (Port.Set(SerialLine(baud, parity)) != 0) return errIo;
        Baud = baud;
        Parity = parity;
        Configured = true;
        return errOk;
    }

    std::int32_t DiscardInput(bool& discarded) override {
        discarded = Port.DiscardInput();
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        return Code(Port.Write(frame, deadline));
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        const auto result = Port.Read(buffer, deadline);
        got = result.Count;
        return Code(result);
    }

private:
    rqio::TSerialPort Port;
    std::uint32_t Baud = rqproto::DefaultBaud, Parity = 0;
    bool Configured = false;  // the line set by Configure: speed and parity hold
};

}  // namespace

rqio::TLineSettings SerialLine(std::uint32_t baud, std::uint32_t parity) {
    return {baud,
            parity == 1   ? rqio::TParity::Even
            : parity == 2 ? rqio::TParity::Odd
                          : rqio::TParity::None,
            static_cast<std::uint8_t>(parity == 0 ? 2 : 1)};
}

std::unique_ptr<TTransport> NewSerialTransport(rqio::TSerialPort&& port) {
    return std::make_unique<TSerialTransport>(std::move(port));
}

}  // namespace rqdrv
