// Two-point calibration of a current output: constants, block and drive.
#include "Calibration.h"

#include <charconv>
#include <cmath>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Numbers.h"

// These constants get external linkage only through the extern declarations in the header; without
// that include, const would make them local to this file.
const char* const TextCalibStartPrompt = "Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace.";
const char* const TextCalibReadingPrompt = "Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení.";
const char* const TextCalibEntryError = "Chyba zadané hodnoty.";
const char* const TextCalibCannot = "Modul nelze zkalibrovat. Proveď znovu kalibraci.";
const char* const TextCalibCancelled = "Kalibrace modulu zrušena!";
const char* const TextCalibDone = "Výstup zkalibrován.";
const char* const TextCalibWriteMismatch = "Chyba zápisu do konfigurační paměti modulu.";
const char* const TextCalibWriting = " Probíhá zápis kalibračních konstant.";

// Leaves value untouched when it returns false. A typed "-0" passes the sign test, because
// negative zero isn't below 0, and is turned into plain 0 at the end.
bool ParseReading(const std::string& text, double& value) {
    if (text.find('\0') != std::string::npos) return false;
    double v = 0;
    if (!ParseDecimal(text, v)) return false;
    if (!std::isfinite(v) || v < 0) return false;
    value = v == 0 ? 0.0 : v;  // no negative zero
    return true;
}

namespace {

std::string Num(double v) {
    char buf[64];
    // to_chars ignores the locale, so the point stays a point; at most 8 significant digits,
    // 40000.123456 giving "40000.123".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 8);
    return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

// Takes the result by value and returns it with the intermediate values computed so far, so a
// refusal still shows the numbers that led to it.
TCalibResult Fail(TCalibResult r, TCalibVerdict verdict, std::string detail) {
    r.Verdict = verdict;
    r.Reason = verdict == TCalibVerdict::EntryError ? TextCalibEntryError : TextCalibCannot;
    r.Detail = std::move(detail);
    return r;
}

}  // namespace

// Finds the line through both readings that maps them onto the nominal currents of their codes.
// With the default codes, 1.20 and 15.20 mA give a nominal span of 13.7502 over a measured 14,
// ratio 0.98216, scaled gain 9821.58 and offset 234.06 codes. Stored are 234 (0x00EA) and 9822
// (0x265E), so the block is EA 00 5E 26 10 27 00 00.
TCalibResult ComputeCalibration(double m1, double m2, std::uint16_t Code1, std::uint16_t Code2) {
    TCalibResult r;
    if (!std::isfinite(m1) || !std::isfinite(m2) || m1 < 0 || m2 < 0)
        return Fail(r, TCalibVerdict::EntryError, "Naměřená hodnota musí být nezáporné konečné číslo.");
    // Equal readings would make the measured span 0, the divisor of the ratio.
    if (!(m2 > m1)) return Fail(r, TCalibVerdict::EntryError, "Druhá naměřená hodnota musí být větší než první.");

    r.NominalSpan = (static_cast<double>(Code2) - static_cast<double>(Code1)) / CalibFullScaleCode * CalibFullScaleMa;
    r.MeasuredSpan = m2 - m1;
    r.Ratio = r.NominalSpan / r.MeasuredSpan;
    // The nominal current at Code1 less the scaled first reading: in the example 1.2500 - 1.1786 =
    // 0.0714 mA.
    r.OffsetMa = static_cast<double>(Code1) / CalibFullScaleCode * CalibFullScaleMa - r.Ratio * m1;
    r.ScaledGain = r.Ratio * CalibGainFactor;
    r.OffsetCodes = r.OffsetMa / CalibFullScaleMa * CalibFullScaleCode;

    // A span that overflows or vanishes leaves infinities or NaN behind;
    // those compare false with every bound, so they are refused first.
    if (!std::isfinite(r.OffsetCodes) || !std::isfinite(r.ScaledGain))
        return Fail(r, TCalibVerdict::OutOfBounds, "Rozdíl naměřených hodnot nelze zpracovat.");
    // Keeps the magnitude within 15 bits, since bit 15 of the stored offset is the sign.
    if (r.OffsetCodes < -CalibOffsetLimit || r.OffsetCodes > CalibOffsetLimit)
        return Fail(r, TCalibVerdict::OutOfBounds,
                    "Posun " + Num(r.OffsetCodes) + " kódů je mimo rozsah -32767 až 32767.");
    const double gain = RoundHalfEven(r.ScaledGain);
    // A gain that rounds to 0 would hold the output at its offset whatever
    // value it is given.
    if (r.ScaledGain < 0 || r.ScaledGain > CalibGainLimit || gain < 1.0)
        return Fail(r, TCalibVerdict::OutOfBounds, "Zesílení " + Num(r.ScaledGain) + " je mimo rozsah 1 až 65535.");

    const double signedOffset = RoundHalfEven(r.OffsetCodes);
    const auto magnitude = static_cast<std::uint16_t>(std::fabs(signedOffset));
    // On purpose the sign comes from the offset as computed, not from its
    // rounded value: an offset between -0.5 and 0 codes is stored as 0x8000,
    // a negative zero. The module reads sign and magnitude apart, so it still
    // means no offset, and the block stays byte for byte what this program
    // has always written for such readings (a saved configuration compares
    // equal).
    r.StoredOffset = static_cast<std::uint16_t>(magnitude + (r.OffsetCodes < 0 ? 0x8000 : 0));
    r.StoredGain = static_cast<std::uint16_t>(gain);
    // Low byte first in each pair: offset, gain, factor, then two zero bytes. CalibOffset and
    // CalibGain read the same layout, so a change here has to be made there too.
    r.Block = {static_cast<std::uint8_t>(r.StoredOffset & 0xFF),
               static_cast<std::uint8_t>(r.StoredOffset >> 8),
               static_cast<std::uint8_t>(r.StoredGain & 0xFF),
               static_cast<std::uint8_t>(r.StoredGain >> 8),
               static_cast<std::uint8_t>(CalibGainFactor & 0xFF),
               static_cast<std::uint8_t>(CalibGainFactor >> 8),
               0,
               0};
    r.DriveCode = signedOffset > 0 ? static_cast<std::uint16_t>(signedOffset) : 0;
    r.Verdict = TCalibVerdict::Ok;
    return r;
}

// Stops at the first reading that doesn't parse, with all the intermediate values still 0. Range
// and order of the two are left to the numeric overload.
TCalibResult ComputeCalibration(const std::string& m1, const std::string& m2, std::uint16_t Code1,
                                std::uint16_t Code2) {
    double v1 = 0, v2 = 0;
    if (!ParseReading(m1, v1))
        return Fail(TCalibResult{}, TCalibVerdict::EntryError, "První naměřená hodnota není platné číslo.");
    if (!ParseReading(m2, v2))
        return Fail(TCalibResult{}, TCalibVerdict::EntryError, "Druhá naměřená hodnota není platné číslo.");
    return ComputeCalibration(v1, v2, Code1, Code2);
}

int CalibOffset(const std::array<std::uint8_t, 8>& Block) {
    const int raw = Block[0] | Block[1] << 8;
    // Sign and magnitude, not two's complement: 0x80EA gives -234, and 0x8000 gives 0.
    return raw & 0x8000 ? -(raw & 0x7FFF) : raw;
}

double CalibGain(const std::array<std::uint8_t, 8>& Block) {
    const int factor = Block[4] | Block[5] << 8;
    // 5E 26 10 27 reads as 9822 / 10000 = 0.9822. A stored factor of 0 would otherwise be a
    // division by zero.
    return (Block[2] | Block[3] << 8) / static_cast<double>(factor == 0 ? CalibGainFactor : factor);
}

// Output isn't range-checked here; it is simply added to the SubCode. If the channel has a retry
// policy, ModuleRequest may send this drive again after a lost answer, each time with the same
// code. The answer bytes land in the local array and are dropped.
int DriveCalibCode(const TChannel& Channel, std::uint8_t Output, std::uint16_t Code) {
    TRequestBytes bytes{0, static_cast<std::uint8_t>(Code & 0xFF), static_cast<std::uint8_t>(Code >> 8), 0, 0};
    return ModuleRequest(Channel, cmdWriteOutput, static_cast<std::uint8_t>(CalibDriveSubCode + Output), bytes);
}

int WriteCalibByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t Data,
                   std::string& ErrorText) {
    return WriteConfigByte(Channel, Page, ConfigAddress, Data, ErrorText, /*EchoInRead=*/false, TextCalibWriteMismatch);
}

int WriteCalibBlock(const TChannel& Channel, std::uint8_t Output, const std::array<std::uint8_t, 8>& Block,
                    TWriteReport& Report, const TCancelFlag* Cancel, const TCalibHeld& Held) {
    TWritePlan plan;
    // One plan entry per byte at consecutive addresses from the output's base, so offset comes
    // first and the zero bytes last. All eight share one name, such as "aout0.calibration", and
    // differ only in address. An empty Held[k] makes the writer read that byte first.
    for (std::size_t k = 0; k < Block.size(); ++k)
        plan.push_back({{CalibPage(Output), static_cast<std::uint8_t>(CalibBase(Output) + k), Block[k],
                         TByteKind::Calibration, Output, "aout" + std::to_string(Output) + ".calibration"},
                        Held[k],
                        false});
    return WritePlan(Channel, plan, Report, {}, Cancel);
}

int WriteCalibBlock(const TChannel& Channel, std::uint8_t Output, const std::array<std::uint8_t, 8>& Block,
                    std::string& ErrorText, int* Written) {
    TWriteReport report;
    // The report argument selects the overload above. With no Held given, all eight bytes count as
    // unknown, and there is no way to cancel.
    const int code = WriteCalibBlock(Channel, Output, Block, report);
    // Replaces the caller's text on success as well as on failure; Written may be null.
    ErrorText = report.Error;
    if (Written) *Written = report.Written;
    return code;
}
