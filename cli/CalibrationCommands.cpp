// calibrate and verify: the two-point calibration of an output against a
// meter, and the check of set points afterwards.
#include <cmath>
#include <cstdio>

#include "Calibration.h"
#include "Channel.h"
#include "ModuleRun.h"
#include "OutputValue.h"

namespace rqcli {

void TModuleRun::Calibrate() {
    const auto output = static_cast<std::uint8_t>(plan_.Output);
    const std::string who = "module " + std::to_string(report_.Address) + ", " + Name();
    // A procedure that stops after the output was driven says so, as the
    // dialog's memo does.
    auto cancelled = [&] { Say(std::string(" ") + TextCalibCancelled); };
    progress_.Line(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode1));
    if (LinkFailed(DriveCalibCode(ChannelOf(data_), output, DefaultCalibCode1))) return;
    double m1 = 0, m2 = 0;
    if (!Reading(plan_.Reading1, who + ": meter reading at code 4096 [mA]: ", m1)) return cancelled();
    progress_.Line(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode2));
    if (LinkFailed(DriveCalibCode(ChannelOf(data_), output, DefaultCalibCode2))) return cancelled();
    if (!Reading(plan_.Reading2, who + ": meter reading at code 49152 [mA]: ", m2)) return cancelled();

    const TCalibResult r = ComputeCalibration(m1, m2);
    report_.Add("readings", TJson{JsonNumber(m1), JsonNumber(m2)});
    if (!r.ok()) {
        report_.Fail(r.Verdict == TCalibVerdict::EntryError ? TFailure::Input : TFailure::Module, 0,
                     r.Reason + " " + r.Detail);
        return cancelled();
    }
    progress_.Show(TextCalibWriting);
    std::string error;
    if (LinkFailed(WriteCalibBlock(ChannelOf(data_), output, r.Block, error), error)) return cancelled();
    progress_.Clear();
    if (LinkFailed(DriveCalibCode(ChannelOf(data_), output, r.DriveCode))) return cancelled();
    std::string block;
    for (std::uint8_t b : r.Block) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        block += std::string(block.empty() ? "" : " ") + hex;
    }
    Say(" offset " + Fixed(r.OffsetCodes, 2) + " codes, gain " + Fixed(r.ScaledGain / CalibGainFactor, 5) + "; block " +
        block + " written and verified");
    Say(std::string(" ") + TextCalibDone);
    report_.Add("offset_codes", JsonNumber(r.OffsetCodes));
    report_.Add("scaled_gain", JsonNumber(r.ScaledGain));
    report_.Add("block", r.Block);
}

void TModuleRun::Verify() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(ChannelOf(data_), plan_.Output, setup))) return;
    report_.Add("range_text", RangeText(setup));
    TJson points = TJson::array();
    int outside = 0;
    for (std::size_t k = 0; k < plan_.Points.size(); ++k) {
        const double target = plan_.Points[k];
        TOutputValue value{};
        const std::string text = ValueTextForCurrent(setup, target);
        if (text.empty() || !EncodeOutputValue(text, setup, value))
            return report_.Fail(
                TFailure::Input, 0,
                "set point " + Fixed(target) + " mA is outside " + Name() + "'s range " + RangeText(setup));
        if (LinkFailed(WriteOutputValue(ChannelOf(data_), plan_.Output, value))) return;
        double reading = 0;
        const std::optional<double> given =
            plan_.Readings.empty() ? std::nullopt : std::optional<double>(plan_.Readings[k]);
        if (!Reading(given,
                     "module " + std::to_string(report_.Address) + ", " + Name() + " driven to " + Fixed(target) +
                         " mA: meter reading [mA]: ",
                     reading))
            return;
        const double error = reading - target;
        const bool within = std::fabs(error) <= plan_.Tolerance;
        if (!within) ++outside;
        Say(" " + Name() + "  set " + Fixed(target) + " mA  read " + Fixed(reading) + " mA  error " +
            (error >= 0 ? "+" : "") + Fixed(error) + " mA  " + (within ? "ok" : "OUT OF TOLERANCE"));
        points.push_back(TJson{{"set", JsonNumber(target)},
                               {"read", JsonNumber(reading)},
                               {"error", JsonNumber(error)},
                               {"within", within}});
    }
    report_.Add("tolerance", JsonNumber(plan_.Tolerance));
    report_.Add("points", std::move(points));
    if (outside > 0)
        report_.Fail(TFailure::Module, 0,
                     std::to_string(outside) + " of " + std::to_string(plan_.Points.size()) +
                         " point(s) outside the tolerance of " + Fixed(plan_.Tolerance) + " mA");
}

}  // namespace rqcli
