/*
 * Decides, one call at a time, what goes wrong with the exchange at hand. Settings, countdowns and
 * the random generator sit behind one mutex, so the order of calls decides which exchange uses up
 * a countdown or a random number. Set restarts the generator from its seed, so the same calls in
 * the same order repeat the same faults.
 */
#include "Faults.h"

#include <cmath>

namespace rqsim {

TFaultSettings TFaults::Settings() const {
    std::lock_guard lock(Mutex);
    return Current;
}

void TFaults::Set(const TFaultSettings& settings) {
    std::lock_guard lock(Mutex);
    Current = settings;
    Random.seed(settings.Seed);
}

void TFaults::Reset() { Set(TFaultSettings{}); }

void TFaults::DropNext(int n) {
    std::lock_guard lock(Mutex);
    Current.DropNext = n;
}

bool TFaults::TakeLost(const TRequest& request) {
    std::lock_guard lock(Mutex);
    if (request[1] != cmdWriteConfig || Current.LoseWrites <= 0) return false;
    --Current.LoseWrites;
    return true;
}

bool TFaults::TakeDrop(const TRequest& request) {
    std::lock_guard lock(Mutex);
    // Tried before DropNext: with both at 1, a configuration write uses up this one and DropNext
    // is left for the next request.
    if (request[1] == cmdWriteConfig && Current.DropWriteAnswers > 0) {
        --Current.DropWriteAnswers;
        return true;
    }
    if (Current.DropNext > 0) {
        --Current.DropNext;
        return true;
    }
    if (Current.DropRate <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(Random) < Current.DropRate;
}

int TFaults::DelayMs() const {
    std::lock_guard lock(Mutex);
    return Current.DelayMs;
}

namespace {

// Flips one bit of each byte hit with probability rate.
bool FlipBits(std::vector<std::uint8_t>& frame, double rate, std::mt19937_64& random) {
    if (rate <= 0) return false;
    bool any = false;
    std::uniform_real_distribution<double> p(0.0, 1.0);
    std::uniform_int_distribution<int> bit(0, 7);
    for (auto& b : frame) {
        if (p(random) < rate) {
            // XOR with a single set bit changes the byte whichever bit is drawn, so a hit is a
            // real change.
            b ^= static_cast<std::uint8_t>(1u << bit(random));
            any = true;
        }
    }
    return any;
}

}  // namespace

bool TFaults::Corrupt(std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(Mutex);
    return FlipBits(frame, Current.CorruptRate, Random);
}

bool TFaults::CorruptAtSpeed(std::vector<std::uint8_t>& frame, std::uint32_t baud) {
    std::lock_guard lock(Mutex);
    // A zero NoiseFromBaud has to leave here, as it is the divisor below.
    if (Current.NoiseRate <= 0 || Current.NoiseFromBaud == 0 || baud <= Current.NoiseFromBaud) return false;
    // NoiseRate 0.01 from 9600 baud gives 0.01 x log2(4) = 0.02 at 38400.
    const double rate = Current.NoiseRate * std::log2(static_cast<double>(baud) / Current.NoiseFromBaud);
    return FlipBits(frame, rate, Random);
}

std::vector<std::uint8_t> TFaults::StuckBytes() {
    std::lock_guard lock(Mutex);
    if (Current.StuckLine == TStuckLine::Break) return {0x00};
    if (Current.StuckLine != TStuckLine::Babble) return {};
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> out(6);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(Random));
    return out;
}

void TFaults::ApplyToAnswer(const TRequest& request, TAnswer& answer) const {
    std::lock_guard lock(Mutex);
    if (Current.WrongConfig && request[1] == cmdReadConfig && request[2] == Current.WrongPage &&
        request[4] == Current.WrongAddr && answer.Status == stOk) {
        // A module sends the byte read twice; flipping both copies alike keeps them equal, so 0x10
        // with WrongXor 0x01 reads as 0x11 in both.
        answer.Data[3] ^= Current.WrongXor;
        answer.Data[4] ^= Current.WrongXor;
    }
    // Comes last, so the test above sees the module's own status.
    if (Current.StatusError != 0) answer.Status = Current.StatusError;
}

std::optional<std::uint8_t> TFaults::AnswerAddress() const {
    std::lock_guard lock(Mutex);
    return Current.AnswerAddress;
}

}  // namespace rqsim
