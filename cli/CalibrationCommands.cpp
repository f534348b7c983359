// calibrate and verify: the two-point calibration of an output against a
// meter, and the check of set points afterwards.
#include <cmath>
#include <cstdio>
#include <vector>

#include "Calibration.h"
#include "Channel.h"
#include "ModuleRun.h"
#include "OutputValue.h"
#include "Tolerance.h"

namespace rqcli {

void TModuleRun::Calibrate() {
    const auto output = static_cast<std::uint8_t>(Plan.Output);
    const std::string who = "module " + std::to_string(Report.Address) + ", " + Name();
    // A procedure that stops after the output was driven says so, as the
    // dialog's memo does.
    auto cancelled = [&] { Say(std::string(" ") + TextCalibCancelled); };
    Progress.Line(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode1));
    if (LinkFailed(DriveCalibCode(Channel(), output, DefaultCalibCode1))) return;
    double m1 = 0, m2 = 0;
    if (!Reading(Plan.Reading1, who + ": meter reading at code 4096 [mA]: ", m1)) return cancelled();
    Progress.Line(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode2));
    if (LinkFailed(DriveCalibCode(Channel(), output, DefaultCalibCode2))) return cancelled();
    if (!Reading(Plan.Reading2, who + ": meter reading at code 49152 [mA]: ", m2)) return cancelled();

    const TCalibResult r = ComputeCalibration(m1, m2);
    Report.Add("readings", TJson{JsonNumber(m1), JsonNumber(m2)});
    if (!r.ok()) {
        Report.Fail(r.Verdict == TCalibVerdict::EntryError ? TFailure::Input : TFailure::Module, 0,
                    r.Reason + " " + r.Detail);
        return cancelled();
    }
    Progress.Show(TextCalibWriting);
    std::string error;
    if (LinkFailed(WriteCalibBlock(Channel(), output, r.Block, error), error)) return cancelled();
    Progress.Clear();
    if (LinkFailed(DriveCalibCode(Channel(), output, r.DriveCode))) return cancelled();
    std::string block;
    for (std::uint8_t b : r.Block) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        block += std::string(block.empty() ? "" : " ") + hex;
    }
    Say(" offset " + Fixed(r.OffsetCodes, 2) + " codes, gain " + Fixed(r.ScaledGain / CalibGainFactor, 5) + "; block " +
        block + " written and verified");
    Say(std::string(" ") + TextCalibDone);
    Report.Add("offset_codes", JsonNumber(r.OffsetCodes));
    Report.Add("scaled_gain", JsonNumber(r.ScaledGain));
    Report.Add("block", r.Block);
}

void TModuleRun::Verify() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(Channel(), Plan.Output, setup))) return;
    Report.Add("range_text", RangeText(setup));
    // Every set point is encoded before the first is driven: a point the
    // range cannot take stops the verification with nothing driven.
    std::vector<TOutputValue> values(Plan.Points.size());
    for (std::size_t k = 0; k < Plan.Points.size(); ++k) {
        const std::string text = ValueTextForCurrent(setup, Plan.Points[k]);
        if (text.empty() || !EncodeOutputValue(text, setup, values[k]))
            return Report.Fail(TFailure::Input, 0,
                               "set point " + Fixed(Plan.Points[k]) + " mA is outside " + Name() + "'s range " +
                                   RangeText(setup) + "; nothing was driven");
    }
    const std::string tolerance = MilliAmpText(MicroAmps(Plan.Tolerance));
    Report.Add("tolerance", JsonNumber(Plan.Tolerance));
    Report.Add("resolution", JsonNumber(ToleranceResolutionMa));
    // The points measured so far stay in the report when a later one fails.
    TJson points = TJson::array();
    int outside = 0;
    auto measured = [&] { Report.Add("points", points); };
    for (std::size_t k = 0; k < Plan.Points.size(); ++k) {
        const double target = Plan.Points[k];
        if (LinkFailed(WriteOutputValue(Channel(), Plan.Output, values[k]))) return measured();
        double reading = 0;
        const std::optional<double> given =
            Plan.Readings.empty() ? std::nullopt : std::optional<double>(Plan.Readings[k]);
        if (!Reading(given,
                     "module " + std::to_string(Report.Address) + ", " + Name() + " driven to " + Fixed(target) +
                         " mA: meter reading [mA]: ",
                     reading))
            return measured();
        const TToleranceVerdict v = JudgeReading(target, reading, Plan.Tolerance);
        if (!v.Within) ++outside;
        Say(" " + Name() + "  set " + MilliAmpText(v.SetUa) + " mA  read " + MilliAmpText(v.ReadUa) + " mA  error " +
            MilliAmpText(v.ErrorUa, true) + " mA  " + (v.Within ? "ok" : "OUT OF TOLERANCE"));
        points.push_back(TJson{{"set", JsonNumber(target)},
                               {"read", JsonNumber(reading)},
                               {"error", JsonNumber(static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa)},
                               {"within", v.Within}});
    }
    measured();
    Say(" tolerance ±" + tolerance + " mA, decided on whole µA");
    if (outside > 0)
        Report.Fail(TFailure::Module, 0,
                    std::to_string(outside) + " of " + std::to_string(Plan.Points.size()) +
                        " point(s) outside the tolerance of " + tolerance + " mA");
}

}  // namespace rqcli
