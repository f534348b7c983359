// The two-point calibration of a current output, with the write back of the
// as-found block when the new one cannot be written.
#include "CalibrationProcedure.h"

#include <cmath>
#include <cstdio>

#include "ConfigMemory.h"
#include "Dxxx380.h"

namespace rqtasks {

// Calibrates a current output: drives it at two converter codes, has the caller read the current
// at each, computes the constants and writes them as one block. RunCalibration is the path through
// the code: ReadCalibBlock supplies the as-found block unless the hooks bring it,
// CalibCorrectionLarge can hold the write back, and WriteBlock writes and, on failure, rolls back.
// One TCalibOutcome gathers the state on the way, so an early exit still hands over the readings
// and constants reached so far.
int ReadCalibBlock(const TChannel& Channel, std::uint8_t Output, TCalibBlockState& Block) {
    for (std::size_t k = 0; k < Block.Bytes.size(); ++k)
        if (const int code = ReadConfigByte(Channel, CalibPage(Output),
                                            static_cast<std::uint8_t>(CalibBase(Output) + k), Block.Bytes[k]))
            return code;
    // Set only once the last byte has arrived: a read that fails midway leaves Known untouched,
    // with the bytes before it already replaced.
    Block.Known = true;
    Block.Offset = CalibOffset(Block.Bytes);
    Block.Gain = CalibGain(Block.Bytes);
    return 0;
}

namespace {

void Report(const TCalibHooks& hooks, TCalibStep step, int index = 0, std::uint16_t code = 0) {
    if (hooks.Progress) hooks.Progress(TCalibEvent{step, index, code});
}

TCalibOutcome End(TCalibOutcome o, TCalibEnd end, int code = 0) {
    o.End = end;
    o.Code = code;
    return o;
}

// The block written; when that fails, the as-found block written back.
void WriteBlock(const TChannel& channel, std::uint8_t output, const TCalibHooks& hooks, TCalibOutcome& o) {
    Report(hooks, TCalibStep::WriteBlock);
    // The as-found block was just read: the writer asks nothing again.
    TCalibHeld held;
    for (std::size_t k = 0; k < held.size(); ++k) held[k] = o.Before.Bytes[k];
    // A block is one value: once begun, it is written whole (or put back).
    o.WriteCode = WriteCalibBlock(channel, output, o.Constants.Block, o.WriteReport, nullptr, held);
    o.WriteError = o.WriteReport.Error;
    o.BytesWritten = o.WriteReport.Written;
    if (o.WriteCode == 0) {
        o.End = TCalibEnd::Written;
        // Offset and gain are decoded from the block's bytes, so they are the values as stored,
        // not the computed ones held in Constants.
        o.After =
            TCalibBlockState{true, o.Constants.Block, CalibOffset(o.Constants.Block), CalibGain(o.Constants.Block)};
        return;
    }
    Report(hooks, TCalibStep::Restore);
    // Back from what the failed write left, the bytes it touched written
    // again whatever they read now.
    o.RestoreCode = WriteRollback(channel, o.WriteReport, o.RestoreReport);
    o.RestoreError = o.RestoreReport.Error;
    o.End = o.RestoreCode == 0 ? TCalibEnd::Restored : TCalibEnd::NotRestored;
    // When the write back fails too, After is a default state, because neither block can be
    // claimed to be in the module.
    o.After = o.RestoreCode == 0 ? o.Before : TCalibBlockState{};
}

}  // namespace

bool CalibCorrectionLarge(const TCalibResult& Constants, std::string& Why) {
    const double offsetLimit = CalibLargeOffsetPercent / 100.0 * CalibFullScaleCode;
    // A ScaledGain of 11200 over 10000 is 1.12, which is 0.12 from 1 and so beyond the 0.1
    // allowed.
    const double gain = Constants.ScaledGain / CalibGainFactor;
    char text[200];
    // The offset is tested first, so when both are beyond their limits the text names the offset
    // alone; a value exactly at a limit passes.
    if (std::fabs(Constants.OffsetCodes) > offsetLimit) {
        std::snprintf(text, sizeof text, "offset %.0f codes is beyond +-%.0f codes (%g %% of full scale)",
                      Constants.OffsetCodes, offsetLimit, CalibLargeOffsetPercent);
    } else if (std::fabs(gain - 1.0) > CalibLargeGainDeviation) {
        std::snprintf(text, sizeof text, "gain %.4f is outside 1 +- %g", gain, CalibLargeGainDeviation);
    } else {
        Why.clear();
        return false;
    }
    Why = text;
    return true;
}

std::string BlockWriteFailureText(const TCalibOutcome& Outcome) {
    if (Outcome.End == TCalibEnd::Restored)
        return Outcome.WriteError + "; the as-found calibration block was written back and verified";
    return Outcome.WriteError + "; writing the as-found calibration block back failed too (" + Outcome.RestoreError +
           "): the module's calibration block is not known";
}

TCalibOutcome RunCalibration(const TChannel& Channel, std::uint8_t Output, const TCalibHooks& Hooks) {
    TCalibOutcome o;
    if (Hooks.Before) {
        // The caller's block stands in for the read: the writer's held bytes and a restored After
        // come from it, so it must match what the module holds now.
        o.Before = *Hooks.Before;
    } else {
        Report(Hooks, TCalibStep::ReadBlock);
        if (const int code = ReadCalibBlock(Channel, Output, o.Before)) return End(o, TCalibEnd::LinkFailed, code);
    }
    o.After = o.Before;
    double* readings[] = {&o.Reading1Ma, &o.Reading2Ma};
    const std::uint16_t codes[] = {DefaultCalibCode1, DefaultCalibCode2};
    for (int k = 0; k < 2; ++k) {
        if (Cancelled(Hooks.Cancel)) return End(o, TCalibEnd::Cancelled);
        Report(Hooks, TCalibStep::Drive, k, codes[k]);
        if (const int code = DriveCalibCode(Channel, Output, codes[k])) return End(o, TCalibEnd::LinkFailed, code);
        o.Driven = true;
        if (Hooks.Settle) Hooks.Settle();
        Report(Hooks, TCalibStep::Read, k, codes[k]);
        if (!Hooks.Read || !Hooks.Read(k, codes[k], *readings[k])) return End(o, TCalibEnd::ReadingFailed);
    }
    o.Constants = ComputeCalibration(o.Reading1Ma, o.Reading2Ma);
    if (!o.Constants.ok()) return End(o, TCalibEnd::Refused);
    o.Large = CalibCorrectionLarge(o.Constants, o.LargeText);
    if (o.Large) {
        o.LargeAccepted = Hooks.AcceptLarge && Hooks.AcceptLarge(o.Constants, o.LargeText);
        if (!o.LargeAccepted) return End(o, TCalibEnd::LargeRefused);
    }
    // The last point where a cancel takes effect; WriteBlock does not look at the flag.
    if (Cancelled(Hooks.Cancel)) return End(o, TCalibEnd::Cancelled);
    if (Hooks.BeforeWrite) Hooks.BeforeWrite(o.Constants);
    WriteBlock(Channel, Output, Hooks, o);
    // A failed offset drive changes Code alone: End stays Written, since the block is in the
    // module.
    if (o.Ok() && Hooks.DriveOffsetAfter)
        if (const int code = DriveCalibCode(Channel, Output, o.Constants.DriveCode)) o.Code = code;
    return o;
}

}  // namespace rqtasks
