// The module's whole configuration as one image (the set-up of page 0 and
// both calibration blocks), a change of some of its fields as settings
// ("aout0.range=4-20mA") give it, and what such a change taken from
// elsewhere (a file, a template, a backup) may carry onto a module; plain
// C++.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConfigVocabulary.h"
#include "Dekl.h"
#include "ModuleSetup.h"

// The module's whole configuration: page 0 set-up and both calibration blocks.
struct TModuleImage {
    TModuleConfig Config;
    std::array<std::array<std::uint8_t, 8>, 2> Calib{};
};

struct TConfigByte;

// Settings taken from "KEY=VALUE" arguments or a configuration file; a field
// that is not set keeps what the module holds.
struct TConfigChange {
    std::optional<std::uint8_t> Address, SpeedCode;
    std::array<std::optional<std::uint8_t>, 2> Range, Format;
    std::array<std::optional<std::int32_t>, 2> Init;
    std::array<std::optional<std::array<std::uint8_t, 8>>, 2> Calib;

    bool TouchesBus() const { return Address || SpeedCode; }
    bool TouchesOutputs() const;
    bool TouchesCalibration() const { return Calib[0] || Calib[1]; }
    void ApplyTo(TModuleImage& image) const;
    // True when the byte belongs to a field that is set (ConfigBytes.cpp).
    bool Decides(const TConfigByte& byte) const;
    // The fields of the set-up whose bytes the change writes, for the check
    // before they are written (CheckSetupFields): the speed, each output's
    // initial value, each output's range and format when either is set.
    TSetupFields Checked() const;
};

// Every field of an image as a change: what a template or a restore writes.
TConfigChange ChangeOf(const TModuleImage& image);

// One setting: keys "address", "speed", "aout<n>.range", "aout<n>.format",
// "aout<n>.init", "aout<n>.calibration" (eight bytes in hexadecimal).
void ApplySetting(TConfigChange& change, const std::string& key, const std::string& value);
// "KEY=VALUE".
void ApplyAssignment(TConfigChange& change, const std::string& assignment);

// ---- What a change taken from elsewhere carries onto a module ---------------

// A calibration block is measured on one module's converter and corrects
// that converter alone; a bus address or speed belongs to one module on its
// bus. A file, a template or a backup carries them onto a module only when
// asked, and these say why they stay.
const char* CalibrationKeptText();  // "calibration belongs to the module it was measured on", run's language
const char* BusKeptText();          // "each module keeps its own on a bus of several", run's language

// Which bus settings a change carries: none, the speed alone, or the speed
// and the bus address.
enum class TBusCarry { Keep, Speed, All };

struct TCarry {
    bool Calibration = false;  // the calibration blocks (onto the module they were measured on)
    TBusCarry Bus = TBusCarry::Keep;
    std::string BusReason;  // why the bus settings stay; empty: BusKeptText()
};

// A field of a change that stays as the module has it, and why.
struct TKeptField {
    std::string Field, Reason;
};

struct TCarried {
    TConfigChange Change;          // what is carried onto the module
    std::vector<TKeptField> Kept;  // the fields set that stay, in the order of writing
};

// The one decision of what a configuration file (rq604ctl config load), a
// template (one module's set-up onto others) and a backup restored onto a
// replacement carry onto a module: Change without the calibration blocks
// unless Carry.Calibration, and without the bus settings Carry.Bus leaves
// out; each field it sets and leaves out is in Kept with its reason
// (calibration blocks, speed, address).
TCarried CarriedChange(const TConfigChange& Change, const TCarry& Carry);
