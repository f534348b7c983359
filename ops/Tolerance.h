// The verdict on a measured current against its set point: within the
// tolerance or outside it. Shared by every check of an output against a meter
// (verify, and the commissioning check); plain C++.
//
// The verdict follows the numbers a user sees: the set point, the reading and
// the tolerance are each rounded to whole µA (mA with three decimals, as the
// tool prints them), the error is the difference of the rounded values, and a
// point is within when |error| <= tolerance, the same on both sides.
#pragma once

#include <cstdint>
#include <string>

// The resolution of the verdict: 1 µA.
constexpr std::int64_t ToleranceStepsPerMa = 1000;
constexpr double ToleranceResolutionMa = 1.0 / ToleranceStepsPerMa;

// A current in mA as whole µA, halves away from zero (the same on both sides
// of zero).
std::int64_t MicroAmps(double Ma);

// True when Ma is a whole number of µA (a tolerance the verdict can hold as
// it is given).
bool IsWholeMicroAmps(double Ma);

struct TToleranceVerdict {
    std::int64_t SetUa = 0, ReadUa = 0, ToleranceUa = 0;
    std::int64_t ErrorUa = 0;  // ReadUa - SetUa
    bool Within = false;       // |ErrorUa| <= ToleranceUa
};

// The verdict on a reading at a set point, all in mA.
TToleranceVerdict JudgeReading(double SetMa, double ReadMa, double ToleranceMa);

// A tolerance is given in mA or in % of the output's span (16 mA for
// 4-20 mA, 20 mA for 0-20 mA); the verdict takes it in mA, whole µA.
enum class TToleranceUnit { PercentOfSpan, Ma };
double ToleranceInMa(TToleranceUnit Unit, double Tolerance, double SpanMa);

// A current in µA as mA with three decimals: "4.050", "-0.050"; with
// Signed a "+" before a value that is not negative ("+0.050", "+0.000").
std::string MilliAmpText(std::int64_t MicroAmps, bool Signed = false);
