// Records made up for the records library's tests: a commissioning of an
// output of a 4-20 mA module with the given errors at the points.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Record.h"

namespace rqrecords {

inline TCheckPoint Point(double percent, double errorMa, double toleranceMa, bool measured = true) {
    TCheckPoint p;
    p.Percent = percent;
    p.TargetMa = 4 + 16 * percent / 100;
    p.IdealMa = p.TargetMa;
    p.ValueText = std::to_string(p.TargetMa);
    p.Measured = measured;
    p.MeasuredMa = p.IdealMa + errorMa;
    p.ErrorMa = errorMa;
    p.ErrorPercentSpan = errorMa / 16 * 100;
    p.Within = std::abs(errorMa) <= toleranceMa;
    return p;
}

// A commissioning of AOUT<output> on a 4-20 mA output: as found with the
// given errors, and (when given) adjusted to the as-left errors.
inline TRecord MakeRecord(int output, const std::string& utc, std::vector<double> found, std::vector<double> left = {},
                          int address = 1) {
    TCommissionResult run;
    run.Commission = true;
    run.Output = output;
    run.RangeFormat = 1;
    run.LowMa = 4;
    run.SpanMa = 16;
    run.ToleranceMa = 0.016;
    run.Tolerance = 0.1;
    run.SettleMs = 300;
    run.MeterKind = mkScpiTcp;
    run.MeterEndpoint = "127.0.0.1:5025";
    run.Meter = TMeterIdentity{"Sim", "M1", "42", "1.0", ""};
    const double pct[] = {0, 25, 50, 75, 100, 75, 50, 25, 0};
    for (std::size_t k = 0; k < found.size(); ++k) run.AsFound.push_back(Point(pct[k], found[k], run.ToleranceMa));
    for (std::size_t k = 0; k < left.size(); ++k) run.AsLeft.push_back(Point(pct[k], left[k], run.ToleranceMa));
    run.Adjustment.Ran = !left.empty();
    run.Adjustment.Written = !left.empty();
    run.BlockBefore = TCalibBlockState{true, {0, 0, 0x10, 0x27, 0x10, 0x27, 0, 0}, 0, 1.0};
    run.BlockAfter = run.BlockBefore;
    run.LeftDriven = true;
    run.LeftMa = 4;
    run.Pass = true;
    for (const TCheckPoint& p : run.FinalPoints()) run.Pass = run.Pass && p.Within;
    TRecord r = NewRecord("rq604ctl", ModuleInfo("lan", 4, address, 9600, "RQ-604   v.1.03"), run);
    r.Utc = utc;
    r.Id = utc + "-" + std::to_string(address) + "-" + std::to_string(output);
    r.Technician = "Jan Novák";
    r.Tag = "FT-101 <smyčka & \"test\">";
    return r;
}

}  // namespace rqrecords
