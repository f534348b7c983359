// Watching a bus: the status registers of several modules read in turn over
// one channel, round after round, each module with its counters (answers,
// time-outs, failed checks) and the bits that changed since its last
// answer. A module that stops answering shows so at its first read without
// an answer, within one round. Shared by rq604ctl status --watch and the bus
// window; plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "ModuleImage.h"
#include "OutputValue.h"

// What one read of a module's register ended with.
enum class TWatchOutcome {
    Answer,       // the register read (Code 0)
    Refused,      // the module answered with a refusal (its status, codes 20..99)
    Timeout,      // no answer within the time-out (errTimeout)
    FailedCheck,  // only a garbled answer or another module's (errChecksum, errBadAnswer)
    LinkFailed,   // the port, the converter or the card failed (any other code)
};

// The outcome a result code means.
TWatchOutcome WatchOutcomeOf(int Code);

// One module of the watch and its state after its last read.
struct TWatchModule {
    std::uint8_t Address = 0;
    // The register of the last answer, and the bits that changed between
    // the answer before and that one (0 for the first answer).
    std::optional<std::uint32_t> Register;
    std::uint32_t Changed = 0;
    // The last read: its outcome, code and text, and the time (LocalTimeText).
    TWatchOutcome Last = TWatchOutcome::Answer;
    int LastCode = 0;
    std::string LastText, LastTime;
    bool Read = false;  // read at least once
    // Answering: the last read got an answer (Answer or Refused). Stopped:
    // it had answered before and the last read got none.
    bool Answering = false, Stopped = false;
    // Counters since the watch began.
    std::uint64_t Answers = 0, Timeouts = 0, FailedChecks = 0, Refusals = 0, LinkFailures = 0;
};

// The register's four bytes as one number, bit 0 first.
std::uint32_t StatusRegisterValue(const TStatusBytes& Bytes);

class TBusWatch {
public:
    explicit TBusWatch(const std::vector<std::uint8_t>& Addresses);

    // One round: each module's register read in turn over Channel (its
    // address replaced by the module's). OnModule, when set, runs after each
    // read with the module's new state. A cancel stops the round between two
    // reads. Returns the number of modules read.
    std::size_t Round(const TChannel& Channel, const std::function<void(const TWatchModule&)>& OnModule = {},
                      const TCancelFlag* Cancel = nullptr);
    // One module's read, as a round does it.
    const TWatchModule& ReadOne(const TChannel& Channel, std::size_t Index);

    const std::vector<TWatchModule>& Modules() const { return Watched; }
    std::uint64_t Rounds() const { return RoundsDone; }

private:
    std::vector<TWatchModule> Watched;
    std::uint64_t RoundsDone = 0;
};
