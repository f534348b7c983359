#include "Tolerance.h"

#include <cmath>
#include <cstdlib>

std::int64_t MicroAmps(double Ma) { return std::llround(Ma * ToleranceStepsPerMa); }

bool IsWholeMicroAmps(double Ma) {
    // The value as typed ("0.02") is the nearest double, a few units of the
    // last place away from a whole number of µA: that much is not a fraction.
    const double steps = Ma * ToleranceStepsPerMa;
    return std::fabs(steps - std::round(steps)) <= 1e-6;
}

TToleranceVerdict JudgeReading(double SetMa, double ReadMa, double ToleranceMa) {
    TToleranceVerdict v;
    v.SetUa = MicroAmps(SetMa);
    v.ReadUa = MicroAmps(ReadMa);
    v.ToleranceUa = MicroAmps(ToleranceMa);
    v.ErrorUa = v.ReadUa - v.SetUa;
    v.Within = std::llabs(v.ErrorUa) <= v.ToleranceUa;
    return v;
}

double ToleranceInMa(TToleranceUnit Unit, double Tolerance, double SpanMa) {
    const double ma = Unit == TToleranceUnit::Ma ? Tolerance : Tolerance / 100.0 * SpanMa;
    return static_cast<double>(MicroAmps(ma)) / ToleranceStepsPerMa;
}

std::string MilliAmpText(std::int64_t MicroAmps, bool Signed) {
    static_assert(ToleranceStepsPerMa == 1000, "three decimals");
    const std::int64_t magnitude = MicroAmps < 0 ? -MicroAmps : MicroAmps;
    std::string fraction = std::to_string(magnitude % ToleranceStepsPerMa);
    fraction.insert(0, 3 - fraction.size(), '0');
    const char* sign = MicroAmps < 0 ? "-" : Signed ? "+" : "";
    return sign + std::to_string(magnitude / ToleranceStepsPerMa) + "." + fraction;
}
