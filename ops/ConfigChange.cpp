/*
 * Builds, applies and narrows a configuration change, in which an empty optional means "leave this
 * field alone". Text enters through ApplyAssignment, which splits and trims KEY=VALUE, and goes on
 * to ApplySetting, which picks the field and parses the value; bad input ends in a TValueError.
 * ApplyTo lays the set fields over an image, and ChangeOf makes a change out of a whole image.
 * CarriedChange then takes out what must not go to another module and lists each field it dropped
 * with the reason.
 */
#include "ConfigChange.h"

#include <algorithm>
#include <cctype>

#include "Language.h"
#include "Numbers.h"
#include "Text.h"

namespace {

// "aout0." or "aout1." at the start of a key: the output number, else -1.
int OutputOfKey(const std::string& key, std::string& rest) {
    for (int n = 0; n < OutputCount; ++n) {
        const std::string prefix = "aout" + std::to_string(n) + ".";
        // Searching backwards from position 0 tests the start of the key only. "aout1.range" gives
        // 1 with rest "range"; without a match rest stays untouched. The prefix is lower case, so
        // the caller lowers the key first.
        if (key.rfind(prefix, 0) == 0) {
            rest = key.substr(prefix.size());
            return n;
        }
    }
    return -1;
}

[[noreturn]] void RefuseCalibBlock(const std::string& text) {
    throw TValueError(rqcore::Fill(rqcore::Tr("calibration %1: expected eight bytes in hexadecimal, e.g. "
                                              "\"00 00 10 27 10 27 00 00\""),
                                   {rqcore::Shown(text)}));
}

std::array<std::uint8_t, 8> ParseCalibBlock(const std::string& text) {
    std::array<std::uint8_t, 8> block{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        // The last token has no separator after it; min turns npos into the end of the text.
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        const std::string token = text.substr(pos, end - pos);
        // The count is tested before the store below, so a ninth token is refused and never
        // written past the block. One or two hex digits are required, so "0" passes and "0x10"
        // does not, and stoul can neither throw nor exceed 255. The cast is needed because
        // isxdigit is undefined for negative char values.
        if (count == block.size() || token.size() > 2 || !std::all_of(token.begin(), token.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            RefuseCalibBlock(text);
        block[count++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
        pos = end;
    }
    // Too few bytes are refused too, an empty text included.
    if (count != block.size()) RefuseCalibBlock(text);
    return block;
}

}  // namespace

bool TConfigChange::TouchesOutputs() const {
    // A calibration block, the speed and the address do not count here.
    for (int n = 0; n < OutputCount; ++n)
        if (Range[n] || Format[n] || Init[n]) return true;
    return false;
}

// Fields the change leaves empty keep the image's values, so a partial change gives a true picture
// only over an image that already holds the module's own.
void TConfigChange::ApplyTo(TModuleImage& image) const {
    if (Address) image.Config.CfgAddress = *Address;
    if (SpeedCode) image.Config.CfgSpeedCode = *SpeedCode;
    for (int n = 0; n < OutputCount; ++n) {
        if (Range[n]) image.Config.Range[n] = *Range[n];
        if (Format[n]) image.Config.DataFormat[n] = *Format[n];
        if (Init[n]) image.Config.InitValue[n] = *Init[n];
        if (Calib[n]) image.Calib[n] = *Calib[n];
    }
}

TSetupFields TConfigChange::Checked() const {
    TSetupFields fields;
    fields.Speed = SpeedCode.has_value();
    for (int n = 0; n < OutputCount; ++n) {
        fields.Init[n] = Init[n].has_value();
        // Range and format share one byte, hence one flag for both.
        fields.RangeFormat[n] = Range[n] || Format[n];
    }
    return fields;
}

// Address, speed and all four fields of each output come out set, even where they equal what a
// module already has. CarriedChange can take the address, speed and calibration out again.
TConfigChange ChangeOf(const TModuleImage& image) {
    TConfigChange change;
    change.Address = image.Config.CfgAddress;
    change.SpeedCode = image.Config.CfgSpeedCode;
    for (int n = 0; n < OutputCount; ++n) {
        change.Range[n] = image.Config.Range[n];
        change.Format[n] = image.Config.DataFormat[n];
        change.Init[n] = image.Config.InitValue[n];
        change.Calib[n] = image.Calib[n];
    }
    return change;
}

// Each value is parsed before it is assigned, so a refused setting leaves the change as it was. A
// key given twice keeps the later value.
void ApplySetting(TConfigChange& change, const std::string& rawKey, const std::string& value) {
    const std::string key = rqcore::Lower(rawKey);
    std::string field;
    const int n = OutputOfKey(key, field);
    std::int64_t number = 0;
    if (key == "address") {
        // The range is checked on the 64-bit number, before the cast below could cut a large value
        // down to a valid-looking one.
        if (!ParseIntegerInRange(value, AddressMin, AddressMax, number))
            throw TValueError(std::string(SetupCheckText(TextAddressRange)) + " (" + rqcore::Shown(value) + ")");
        change.Address = static_cast<std::uint8_t>(number);
    } else if (key == "speed") {
        change.SpeedCode = ModuleSpeedCodeFromText(value);
    } else if (n >= 0 && field == "range") {
        change.Range[n] = ParseRange(value);
    } else if (n >= 0 && field == "format") {
        change.Format[n] = ParseFormat(value);
    } else if (n >= 0 && field == "init") {
        if (!ParseIntegerInRange(value, InitValueMin, InitValueMax, number))
            throw TValueError(std::string(SetupCheckText(TextInitValueRange)) + " (" + rqcore::Shown(value) + ")");
        change.Init[n] = static_cast<std::int32_t>(number);
    } else if (n >= 0 && field == "calibration") {
        change.Calib[n] = ParseCalibBlock(value);
    } else {
        // An unknown field of a known output, such as "aout0.foo", ends here too. The key is shown
        // as typed, not in lower case.
        throw TValueError(
            rqcore::Fill(rqcore::Tr("unknown setting %1: expected address, speed, aout0.range, aout0.format, "
                                    "aout0.init, aout0.calibration (or the same for aout1)"),
                         {rqcore::Shown(rawKey)}));
    }
}

void ApplyAssignment(TConfigChange& change, const std::string& assignment) {
    // The first '=' splits, so a value may contain more of them. "aout0.range = 4-20mA" gives
    // "aout0.range" and "4-20mA" after trimming; an empty key is left for ApplySetting to refuse.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || assignment.size() > 256)
        throw TValueError(rqcore::Fill(rqcore::Tr("setting %1: expected KEY=VALUE, e.g. aout0.range=4-20mA"),
                                       {rqcore::Shown(assignment)}));
    ApplySetting(change, rqcore::Trim(assignment.substr(0, eq)), rqcore::Trim(assignment.substr(eq + 1)));
}

const char* CalibrationKeptText() { return rqcore::Tr("calibration belongs to the module it was measured on"); }
const char* BusKeptText() { return rqcore::Tr("each module keeps its own on a bus of several"); }

TCarried CarriedChange(const TConfigChange& Change, const TCarry& Carry) {
    // Works on a copy: the caller's change stays whole, and c refers to the copy that is returned.
    TCarried carried{Change, {}};
    TConfigChange& c = carried.Change;
    const std::string busReason = Carry.BusReason.empty() ? std::string(BusKeptText()) : Carry.BusReason;
    if (!Carry.Calibration)
        for (int n = 0; n < OutputCount; ++n)
            if (c.Calib[n]) {
                // Only a block that was set is reported, so Kept names what was really dropped.
                carried.Kept.push_back({"aout" + std::to_string(n) + ".calibration", CalibrationKeptText()});
                c.Calib[n].reset();
            }
    // In the order of writing: the speed, then the address.
    if (Carry.Bus == TBusCarry::Keep && c.SpeedCode) {
        carried.Kept.push_back({"speed", busReason});
        c.SpeedCode.reset();
    }
    // Keep drops speed and address, All drops neither, and any other choice drops the address
    // alone. A change with both set lists "speed" before "address" under Keep.
    if (Carry.Bus != TBusCarry::All && c.Address) {
        carried.Kept.push_back({"address", busReason});
        c.Address.reset();
    }
    return carried;
}
