// A bench meter on a serial port: the shared serial port (SerialPort.h) with
// the meter's texts, the same on every system.
#include "Language.h"
#include "MeterPort.h"
#include "Platform.h"
#include "SerialPort.h"
#include "SystemError.h"

namespace rqmeter {

namespace {

class TSerialMeterPort final : public TMeterPort {
public:
    // Takes over a port that is already open; OpenSerialPort below hands it in by move, and it is
    // released together with this object.
    explicit TSerialMeterPort(rqio::TSerialPort&& port) : Port(std::move(port)) {}

    std::string Write(std::string_view bytes, TClock::time_point deadline) override {
        // The port works on unsigned bytes, so the text's memory is passed as a pointer and a
        // length.
        const auto result = Port.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, deadline);
        switch (result.Status) {
            case rqio::TIoStatus::Ok: return {};
            case rqio::TIoStatus::Timeout: return rqio::TimeoutText;
            case rqio::TIoStatus::Closed: return rqio::BrokenText;
            // Leaves the switch so that the text is built below from the system's error number; an
            // empty text is kept for success.
            case rqio::TIoStatus::Failed: break;
        }
        return rqio::SystemErrorText(result.Error);
    }

    TReadResult Read(std::string& into, TClock::time_point deadline, std::string& reason) override {
        // One call delivers at most 512 bytes. A longer answer takes further calls, each appending
        // to what into already holds.
        std::uint8_t buf[512];
        const auto result = Port.Read(buf, deadline);
        switch (result.Status) {
            case rqio::TIoStatus::Ok:
                into.append(reinterpret_cast<const char*>(buf), result.Count);
                return TReadResult::Data;
            case rqio::TIoStatus::Timeout: return TReadResult::Timeout;
            case rqio::TIoStatus::Closed: return TReadResult::Closed;  // the device went away
            case rqio::TIoStatus::Failed: break;
        }
        // Timeout and Closed return above without touching reason, so it carries news just for
        // Failed.
        reason = SystemReason(result.Error);
        return TReadResult::Failed;
    }

private:
    rqio::TSerialPort Port;
};

}  // namespace

const char* NotConnectedText() { return rqcore::EnglishRun() ? "not connected" : "spojení nenavázáno"; }
const char* NotConnectedInTimeText() {
    return rqcore::EnglishRun() ? "not connected before the time ran out" : "spojení nenavázáno do vypršení času";
}
std::string SystemReason(int error) {
    return rqcore::EnglishRun() ? rqio::SystemErrorTextEnglish(error) : rqio::SystemErrorText(error);
}

std::unique_ptr<TMeterPort> OpenSerialPort(const TMeterEndpoint& target, std::string& reason) {
    // Checked before the device is touched, so an unsupported speed is refused with its own text
    // and nothing is opened.
    if (!rqio::IsSerialSpeed(target.Baud)) {
        reason =
            rqcore::Fill(rqcore::EnglishRun() ? "the speed %1 Bd is not supported" : "rychlost %1 Bd není podporována",
                         {std::to_string(target.Baud)});
        return nullptr;
    }
    // A parity that is neither Even nor Odd is passed on as None.
    const rqio::TLineSettings line{target.Baud,
                                   target.Parity == TMeterParity::Even  ? rqio::TParity::Even
                                   : target.Parity == TMeterParity::Odd ? rqio::TParity::Odd
                                                                        : rqio::TParity::None,
                                   1};
    const std::filesystem::path device = MeterDevicePath(target);
    rqio::TSerialPort port;
    // Open gives 0 or a system error number; the device's path goes in front of the error's text
    // to show which port failed.
    if (const int error = port.Open(device, line, false); error != 0) {
        reason = rqplatform::PathText(device) + ": " + rqio::SystemErrorText(error);
        return nullptr;
    }
    // The open port moves into the returned object, which the caller owns.
    return std::make_unique<TSerialMeterPort>(std::move(port));
}

}  // namespace rqmeter
