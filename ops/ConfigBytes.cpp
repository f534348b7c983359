/*
 * Translates between a configuration image and the addressed bytes of the module's memory.
 * ImageBytes is the one table of page, address and field; BytesToRead filters that table through
 * TConfigChange::Decides, so reading and writing follow the same layout and order. SetImageBytes
 * goes the other way and uses each byte's Kind, Output and Address to find its field, so bytes
 * handed to it must keep the tags ImageBytes gave them.
 */
#include "ConfigBytes.h"

#include <optional>

#include "Calibration.h"
#include "Dxxx380.h"
#include "OutputValue.h"

bool TConfigChange::Decides(const TConfigByte& byte) const {
    switch (byte.Kind) {
        case TByteKind::InitValue: return Init[byte.Output].has_value();
        // One byte holds both fields, so either one decides it. With only the range set, the
        // format half still has to come from the module.
        case TByteKind::RangeFormat: return Range[byte.Output] || Format[byte.Output];
        case TByteKind::Calibration: return Calib[byte.Output].has_value();
        case TByteKind::Speed: return SpeedCode.has_value();
        case TByteKind::Address: return Address.has_value();
    }
    return false;
}

std::vector<TConfigByte> ImageBytes(const TModuleImage& image) {
    std::vector<TConfigByte> bytes;
    const TModuleConfig& c = image.Config;
    for (int n = 0; n < OutputCount; ++n) {
        const std::string aout = "aout" + std::to_string(n);
        const auto init = EncodeInitValue(c.InitValue[n]);
        for (std::size_t k = 0; k < init.size(); ++k)
            bytes.push_back({cfgPageSetup, static_cast<std::uint8_t>(InitValueAddress(n) + k), init[k],
                             TByteKind::InitValue, n, aout + ".init"});
        bytes.push_back({cfgPageSetup, RangeFormatAddress(n), EncodeRangeFormat(c.Range[n], c.DataFormat[n]),
                         TByteKind::RangeFormat, n, aout + ".range/format"});
    }
    for (int n = 0; n < OutputCount; ++n)
        for (std::size_t k = 0; k < image.Calib[n].size(); ++k)
            bytes.push_back({CalibPage(n), static_cast<std::uint8_t>(CalibBase(n) + k), image.Calib[n][k],
                             TByteKind::Calibration, n, "aout" + std::to_string(n) + ".calibration"});
    // Output is -1 from here on: these bytes belong to no output, and the per-output arrays must
    // not be indexed with it.
    bytes.push_back({cfgPageSetup, cfgAdrSpeed, c.CfgSpeedCode, TByteKind::Speed, -1, "speed"});
    bytes.push_back({cfgPageSetup, cfgAdrAddress, c.CfgAddress, TByteKind::Address, -1, "address"});
    return bytes;
}

std::vector<TConfigByte> BytesToRead(const TConfigChange& change) {
    std::vector<TConfigByte> bytes;
    for (TConfigByte byte : ImageBytes(TModuleImage{})) {
        if (!change.Decides(byte)) continue;
        // The default image only supplies the layout; clearing the value keeps its defaults from
        // passing for something read from the module.
        byte.Value = 0;
        bytes.push_back(byte);
    }
    return bytes;
}

void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes) {
    TModuleConfig& c = image.Config;
    // An initial value spans three bytes that arrive one at a time, so they are collected here and
    // decoded after the loop.
    std::array<std::array<std::optional<std::uint8_t>, 3>, OutputCount> init{};
    for (const TConfigByte& b : bytes) {
        switch (b.Kind) {
            case TByteKind::RangeFormat: DecodeRangeFormat(b.Value, c.Range[b.Output], c.DataFormat[b.Output]); break;
            case TByteKind::InitValue: {
                // For output 1 the bytes start at 68, so address 69 gives k = 1, the middle byte.
                const int k = b.Address - InitValueAddress(b.Output);
                if (k < 3) init[b.Output][k] = b.Value;
                break;
            }
            // The address must lie within the output's eight-byte block, since the offset is used
            // directly as the index.
            case TByteKind::Calibration: image.Calib[b.Output][b.Address - CalibBase(b.Output)] = b.Value; break;
            case TByteKind::Speed: c.CfgSpeedCode = b.Value; break;
            case TByteKind::Address: c.CfgAddress = b.Value; break;
        }
    }
    // An incomplete set of three leaves the image's initial value as it was.
    for (int n = 0; n < OutputCount; ++n)
        if (init[n][0] && init[n][1] && init[n][2])
            c.InitValue[n] = DecodeInitValue(*init[n][0], *init[n][1], *init[n][2]);
}
