// The two-point calibration of one current output, once for rq604ctl
// calibrate and for the commissioning's adjustment: the as-found block read,
// converter code 1 driven and read, code 2 driven and read, the constants
// computed (ops/Calibration), the new block written byte by byte and
// verified (WriteCalibBlock). When the block write fails, part of the new
// block may be in the module: the as-found block is written back, verified,
// so that the module holds a block it held before.
// (The calibration dialog KalibraceVystupu keeps its own sequence.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Calibration.h"
#include "Channel.h"
#include "Commissioning.h"
#include "Task.h"

namespace rqtasks {

// A step of the procedure, for a progress display.
enum class TCalibStep {
    ReadBlock,   // reading the as-found block
    Drive,       // driving converter code Code (reading Index of 2)
    Read,        // reading the meter at Code
    WriteBlock,  // writing the new block
    Restore,     // writing the as-found block back after a failed write
};
struct TCalibEvent {
    TCalibStep Step = TCalibStep::ReadBlock;
    int Index = 0;  // Drive, Read: 0 or 1
    std::uint16_t Code = 0;
};

enum class TCalibEnd {
    Written,        // the new block is in the module, every byte verified
    Cancelled,      // cancelled before the block was written; nothing written
    LinkFailed,     // a read or a drive failed (Code); nothing written
    ReadingFailed,  // the reading callback gave none; nothing written
    Refused,        // the readings give no block (Constants.Verdict); nothing written
    LargeRefused,   // the correction is large (CalibCorrectionLarge) and was not accepted; nothing written
    Restored,       // the block write failed (WriteCode); the as-found block is back, verified
    NotRestored,    // the block write failed and so did the write back (RestoreCode)
};

struct TCalibOutcome {
    TCalibEnd End = TCalibEnd::Cancelled;
    // LinkFailed: the failed request's result code; Written: the final
    // drive's code when that failed (DriveOffsetAfter).
    int Code = 0;
    int WriteCode = 0, RestoreCode = 0;       // Restored, NotRestored
    std::string WriteError, RestoreError;     // the writer's texts of the two (for a record)
    int BytesWritten = 0;                     // of the new block, verified, before the write failed
    TWriteReport WriteReport, RestoreReport;  // byte by byte: the new block's write and the write back
    TCalibBlockState Before, After;           // After: what the module holds when known
    bool Driven = false;                      // a converter code reached the output
    double Reading1Ma = 0, Reading2Ma = 0;
    TCalibResult Constants;  // when the readings were taken
    // The correction is large (LargeText says how), and whether it was
    // accepted and so written.
    bool Large = false, LargeAccepted = false;
    std::string LargeText;
    bool Ok() const { return End == TCalibEnd::Written; }
    // Whether the output may still be driven: nothing failed on the link,
    // or the write back restored the block.
    bool ModuleUsable() const { return End != TCalibEnd::LinkFailed && End != TCalibEnd::NotRestored; }
};

struct TCalibHooks {
    // The meter's reading Index (0, 1) at converter code Code, in mA; false
    // when there is none (the caller knows why).
    std::function<bool(int Index, std::uint16_t Code, double& Ma)> Read;
    std::function<void(const TCalibEvent&)> Progress;
    // Waits after a drive before the reading; nothing: no wait.
    std::function<void()> Settle;
    const TCancelFlag* Cancel = nullptr;  // looked at before each drive and before the write
    // The as-found block when the caller read it already; else it is read first.
    const TCalibBlockState* Before = nullptr;
    // After a verified write, the output is driven with the computed offset
    // code, as the calibration dialog leaves it.
    bool DriveOffsetAfter = false;
    // Asked when the correction is large: true writes it. Without it a large
    // correction is not written.
    std::function<bool(const TCalibResult&, const std::string& Why)> AcceptLarge;
    // Called with the block about to be written, before its first byte.
    std::function<void(const TCalibResult&)> BeforeWrite;
};

// The largest correction a sound output needs. The converter's full scale is
// CalibFullScaleCode codes for CalibFullScaleMa (20 mA): 1 % of it is 655
// codes, 0.2 mA. A sound converter and output stage are off by some tenths
// of a percent of full scale in offset and about a percent in gain. An
// offset beyond 5 % of full scale (3277 codes, 1 mA: 6 % of a 4-20 mA span)
// or a gain outside 1 +- 0.1 (stored 9000 to 11000 over CalibGainFactor)
// comes from a meter on the wrong range or function, a reading typed wrong
// (a meter reading twice the current gives a gain of 0.5) or an output that
// is broken; the block's own bounds (CalibOffsetLimit, CalibGainLimit) are
// only what it can store.
constexpr double CalibLargeOffsetPercent = 5.0;
constexpr double CalibLargeGainDeviation = 0.1;
// Whether the computed constants are beyond those limits; Why says which,
// with the limit ("offset -4100 codes is beyond +-3277 codes (5 % of full
// scale)").
bool CalibCorrectionLarge(const TCalibResult& Constants, std::string& Why);

// A failed block write in the words of the record and of rq604ctl: the
// writer's text, and whether the as-found block went back.
std::string BlockWriteFailureText(const TCalibOutcome& Outcome);

TCalibOutcome RunCalibration(const TChannel& Channel, std::uint8_t Output, const TCalibHooks& Hooks);

// The output's calibration block as the module holds it (8 reads).
int ReadCalibBlock(const TChannel& Channel, std::uint8_t Output, TCalibBlockState& Block);

}  // namespace rqtasks
