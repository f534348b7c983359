// The calibration computation on any pair of readings (as numbers or as typed
// texts) and any pair of converter codes: either a refusal with its texts, or
// constants that fit their stored forms and a block that holds exactly them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "Calibration.h"
#include "FuzzCheck.h"

namespace {

void CheckResult(const TCalibResult& r) {
    if (!r.ok()) {
        FUZZ_CHECK(!r.Reason.empty());
        FUZZ_CHECK(!r.Detail.empty());
        FUZZ_CHECK(r.Reason == (r.Verdict == TCalibVerdict::EntryError ? TextCalibEntryError : TextCalibCannot));
        return;
    }
    FUZZ_CHECK(std::isfinite(r.OffsetCodes) && std::isfinite(r.ScaledGain));
    FUZZ_CHECK(std::fabs(r.OffsetCodes) <= CalibOffsetLimit);
    // Offset in sign and magnitude, the rounded offset in codes.
    const int magnitude = r.StoredOffset & 0x7FFF;
    const int offset = (r.StoredOffset & 0x8000) ? -magnitude : magnitude;
    FUZZ_CHECK(magnitude <= 32767);
    FUZZ_CHECK(std::fabs(offset - r.OffsetCodes) <= 0.5);
    FUZZ_CHECK(r.StoredGain >= 1);
    FUZZ_CHECK(std::fabs(r.StoredGain - r.ScaledGain) <= 0.5);
    const std::array<std::uint8_t, 8> block = {static_cast<std::uint8_t>(r.StoredOffset & 0xFF),
                                               static_cast<std::uint8_t>(r.StoredOffset >> 8),
                                               static_cast<std::uint8_t>(r.StoredGain & 0xFF),
                                               static_cast<std::uint8_t>(r.StoredGain >> 8),
                                               CalibGainFactor & 0xFF,
                                               CalibGainFactor >> 8,
                                               0,
                                               0};
    FUZZ_CHECK(r.Block == block);
    FUZZ_CHECK(r.DriveCode == (offset > 0 ? offset : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1) {
        // Two typed readings, separated by the first line feed; codes default.
        const std::string all(reinterpret_cast<const char*>(data), size);
        const auto nl = all.find('\n');
        const std::string m1 = all.substr(0, nl);
        const std::string m2 = nl == std::string::npos ? std::string() : all.substr(nl + 1);
        CheckResult(ComputeCalibration(m1, m2));
        double v = -7;
        if (ParseReading(m1, v)) {
            FUZZ_CHECK(std::isfinite(v) && v >= 0 && !std::signbit(v));
            FUZZ_CHECK(m1.find('\0') == std::string::npos);
        } else {
            FUZZ_CHECK(v == -7);
        }
        return 0;
    }
    // Two doubles and two codes, raw.
    if (size < 2 * sizeof(double) + 4) return 0;
    double m1 = 0, m2 = 0;
    std::memcpy(&m1, data, sizeof m1);
    std::memcpy(&m2, data + sizeof m1, sizeof m2);
    const std::uint16_t code1 = static_cast<std::uint16_t>(data[16] | data[17] << 8);
    const std::uint16_t code2 = static_cast<std::uint16_t>(data[18] | data[19] << 8);
    CheckResult((mode & 2) ? ComputeCalibration(m1, m2, code1, code2) : ComputeCalibration(m1, m2));
    return 0;
}
