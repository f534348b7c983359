/*
 * Reads the status register of a list of modules in turn and keeps a running state for each. Round
 * calls ReadOne per module; ReadOne turns the result code into an outcome through WatchOutcomeOf,
 * then updates counters, changed bits and the answering and stopped marks in Watched. That state
 * carries over between rounds, so each read is judged against the one before.
 */
#include "BusWatch.h"

#include "BusBackup.h"
#include "Dxxx380.h"

namespace {

// Codes 20..99 come from the module: its status byte or a Modbus exception.
constexpr int FirstModuleCode = 20, LastModuleCode = 99;

}  // namespace

TWatchOutcome WatchOutcomeOf(int Code) {
    if (Code == 0) return TWatchOutcome::Answer;
    if (Code == errTimeout) return TWatchOutcome::Timeout;
    if (Code == errChecksum || Code == errBadAnswer) return TWatchOutcome::FailedCheck;
    if (Code >= FirstModuleCode && Code <= LastModuleCode) return TWatchOutcome::Refused;
    // Whatever no test above claimed lands here, including codes this file doesn't know.
    return TWatchOutcome::LinkFailed;
}

std::uint32_t StatusRegisterValue(const TStatusBytes& Bytes) {
    // Byte 3 is widened before its shift, since as an int its top bit would reach the sign bit; 01
    // 00 00 80 gives 0x80000001.
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<std::uint32_t>(Bytes[3]) << 24;
}

TBusWatch::TBusWatch(const std::vector<std::uint8_t>& Addresses) {
    for (std::uint8_t address : Addresses) Watched.emplace_back().Address = address;
}

const TWatchModule& TBusWatch::ReadOne(const TChannel& Channel, std::size_t Index) {
    TWatchModule& m = Watched.at(Index);
    TChannel channel = Channel;
    channel.ModuleAddress = m.Address;
    TStatusBytes bytes{};
    const int code = ReadStatusRegister(channel, bytes);
    // Taken before Answering is overwritten below; Stopped needs the previous read's state.
    const bool answeredBefore = m.Answering;
    m.Read = true;
    m.LastCode = code;
    m.Last = WatchOutcomeOf(code);
    m.LastText = code == 0 ? std::string() : OperationText(Channel.InterfaceType, code);
    m.LastTime = LocalTimeText();
    switch (m.Last) {
        case TWatchOutcome::Answer: {
            ++m.Answers;
            const std::uint32_t value = StatusRegisterValue(bytes);
            // Register survives reads without an answer, so the comparison spans a gap: 0x05, a
            // time-out, then 0x04 gives Changed 0x01.
            m.Changed = m.Register ? *m.Register ^ value : 0;
            m.Register = value;
            break;
        }
        case TWatchOutcome::Refused: ++m.Refusals; break;
        case TWatchOutcome::Timeout: ++m.Timeouts; break;
        case TWatchOutcome::FailedCheck: ++m.FailedChecks; break;
        case TWatchOutcome::LinkFailed: ++m.LinkFailures; break;
    }
    if (m.Last != TWatchOutcome::Answer) m.Changed = 0;
    m.Answering = m.Last == TWatchOutcome::Answer || m.Last == TWatchOutcome::Refused;
    // Stays set through further silent reads and clears at the next answer or refusal; a module
    // that has never answered doesn't count as stopped.
    m.Stopped = !m.Answering && (answeredBefore || m.Stopped);
    return m;
}

std::size_t TBusWatch::Round(const TChannel& Channel, const std::function<void(const TWatchModule&)>& OnModule,
                             const TCancelFlag* Cancel) {
    std::size_t read = 0;
    for (std::size_t k = 0; k < Watched.size(); ++k) {
        if (Cancel && Cancel->load()) break;
        const TWatchModule& m = ReadOne(Channel, k);
        ++read;
        if (OnModule) OnModule(m);
    }
    // A round cut short by a cancel isn't counted; one over an empty list is.
    if (read == Watched.size()) ++RoundsDone;
    return read;
}
