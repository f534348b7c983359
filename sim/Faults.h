// What goes wrong between the modules and the drivers, changeable at run
// time: answers dropped, delayed or corrupted, configuration writes lost or
// left unanswered, a configuration byte that reads back wrong, a status in
// every answer, answers carrying another address; and what goes wrong on a
// serial line itself (SerialLine.h): the master's own bytes echoed, noise that
// grows with the line speed, a line that is never silent, an adapter's
// latency timer, another master. The transports and the bus ask it for every
// exchange; all random choices come from one seeded generator. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "Module.h"

namespace rqsim {

// Bytes on a line that should be silent: none, random bytes of a babbling
// transmitter, or the 0x00 bytes a held break reads as.
enum class TStuckLine : std::uint8_t { None, Babble, Break };

struct TFaultSettings {
    double DropRate = 0.0;                      // probability that an answer is not sent
    int DropNext = 0;                           // the next N answers are not sent
    int DropWriteAnswers = 0;                   // the next N configuration writes are done, not answered
    int LoseWrites = 0;                         // the next N configuration writes are neither done nor answered
    int DelayMs = 0;                            // every answer waits this long
    double CorruptRate = 0.0;                   // per answer byte: probability that it is flipped
    bool WrongConfig = false;                   // a configuration byte that reads back wrong:
    std::uint8_t WrongPage = 0;                 //   page,
    std::uint8_t WrongAddr = 0;                 //   address,
    std::uint8_t WrongXor = 0x01;               //   and the bits flipped in the byte read
    std::uint8_t StatusError = 0;               // non-zero: every answer carries this status
    std::optional<std::uint8_t> AnswerAddress;  // answers carry this address instead of their own
    std::uint64_t Seed = 1;
    // A serial line's faults (SerialLine.h).
    bool Echo = false;                        // the master's bytes come back to it before any answer
    double NoiseRate = 0.0;                   // per answer byte: R x log2(speed / NoiseFromBaud) that a bit flips,
    std::uint32_t NoiseFromBaud = 9600;       //   none at or below this speed
    TStuckLine StuckLine = TStuckLine::None;  // every StuckPeriodMs bytes nobody asked for
    int LatencyTimerMs = 0;                   // an answer is held this long after its last byte, then handed on whole
    int ForeignMasterMs = 0;                  // another master asks ForeignMasterAddress every this many ms
    std::uint8_t ForeignMasterAddress = 9;
};

// How often a stuck line sends its bytes.
constexpr int StuckPeriodMs = 20;

class TFaults {
public:
    TFaultSettings Settings() const;
    void Set(const TFaultSettings& settings);  // also reseeds the generator
    void Reset();                              // no faults
    void DropNext(int n);

    // Decisions for one request: true when it is lost on its way to the
    // module (loseWrites); then for its answer (each call consumes random
    // numbers).
    bool TakeLost(const TRequest& request);
    bool TakeDrop(const TRequest& request);
    int DelayMs() const;
    // Flips bytes of an encoded answer frame at the corrupt rate; true when
    // something changed.
    bool Corrupt(std::vector<std::uint8_t>& frame);
    // Applies the status error and the wrong configuration byte to a module's
    // answer.
    void ApplyToAnswer(const TRequest& request, TAnswer& answer) const;
    std::optional<std::uint8_t> AnswerAddress() const;
    // The line's noise on an answer sent at baud: bits flipped at the noise
    // rate for that speed; true when something changed.
    bool CorruptAtSpeed(std::vector<std::uint8_t>& frame, std::uint32_t baud);
    // What a stuck line sends now: a few random bytes, or one 0x00 (a break).
    std::vector<std::uint8_t> StuckBytes();

private:
    mutable std::mutex Mutex;
    TFaultSettings Current;
    std::mt19937_64 Random{1};
};

}  // namespace rqsim
