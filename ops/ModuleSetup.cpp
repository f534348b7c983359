/*
 * Reads and writes a module's set-up byte by byte, converts it between raw bytes and the fields of
 * TModuleConfig, and judges whether those fields may be written. Each sequence stops at its first
 * failing step and clears ErrorText only when it has run through. The write sequences do not check
 * values themselves: CheckSetup or CheckSetupFields has to pass first. Validation messages are
 * Czech constants that SetupCheckText can swap for English ones.
 */
#include "ModuleSetup.h"

#include <array>
#include <cstdint>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Language.h"

namespace {

// Number of outputs whose set-up lives in page 0.
constexpr int OutputCount = 2;

void Report(const TSetupProgress& progress, int percent) {
    if (progress) progress(percent);
}

void Wait(const TSetupPause& pause) {
    if (pause) pause();
}

// One read of page 0; on failure ErrorText gets the code's text.
int Read(const TChannel& channel, std::uint8_t address, std::uint8_t& value, std::string& errorText) {
    const int code = ReadConfigByte(channel, cfgPageSetup, address, value);
    if (code != 0) errorText = OperationText(channel.InterfaceType, code);
    return code;
}

}  // namespace

int ReadAddressSpeed(const TChannel& Channel, TModuleConfig& Config, std::string& ErrorText,
                     const TSetupProgress& Progress, const TSetupPause& Pause) {
    Report(Progress, 0);
    // A scratch byte takes each answer, so a failed read does not touch Config.
    std::uint8_t value = 0;
    if (const int code = Read(Channel, cfgAdrAddress, value, ErrorText)) return code;
    Config.CfgAddress = value;
    Report(Progress, 50);
    Wait(Pause);
    if (const int code = Read(Channel, cfgAdrSpeed, value, ErrorText)) return code;
    Config.CfgSpeedCode = value;
    Report(Progress, 100);
    ErrorText.clear();
    return 0;
}

int WriteAddressSpeed(const TChannel& Channel, const TModuleConfig& Config, std::string& ErrorText,
                      const TSetupProgress& Progress, const TSetupPause& Pause) {
    Report(Progress, 0);
    const std::array<std::pair<std::uint8_t, std::uint8_t>, 2> steps{
        {{cfgAdrAddress, Config.CfgAddress}, {cfgAdrSpeed, Config.CfgSpeedCode}}};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k > 0) Wait(Pause);
        const auto [address, value] = steps[k];
        // The flag, text and Pause given here replace defaults that WriteOutputSetup keeps; a
        // change to those defaults reaches the output bytes but not these two.
        if (const int code =
                WriteConfigByte(Channel, cfgPageSetup, address, value, ErrorText, false, "Chyba zápisu dat.", Pause))
            return code;
        Report(Progress, static_cast<int>((k + 1) * 100 / steps.size()));
    }
    ErrorText.clear();
    return 0;
}

int ReadOutputSetup(const TChannel& Channel, TModuleConfig& Config, std::string& ErrorText,
                    const TSetupProgress& Progress) {
    constexpr int reads = 4 * OutputCount;
    int done = 0;
    // Counts successful reads only, across both outputs: the third read gives 3 * 100 / 8 = 37,
    // and AOUT1 starts from 50 %.
    auto step = [&](std::uint8_t address, std::uint8_t& value) {
        const int code = Read(Channel, address, value, ErrorText);
        if (code == 0) Report(Progress, ++done * 100 / reads);
        return code;
    };
    Report(Progress, 0);
    for (int n = 0; n < OutputCount; ++n) {
        // For n = 1 the base is 68. The fourth byte, base + 3, is written by WriteOutputSetup but
        // not read here, since decoding takes three.
        const std::uint8_t base = InitValueAddress(n);
        std::uint8_t low = 0, high = 0, sign = 0, rangeFormat = 0;
        if (const int code = step(base, low)) return code;
        if (const int code = step(base + 1, high)) return code;
        if (const int code = step(base + 2, sign)) return code;
        // Decoded only with all three bytes in hand; a failure midway leaves the former value
        // instead of a mix of old and new bytes.
        Config.InitValue[n] = DecodeInitValue(low, high, sign);
        if (const int code = step(RangeFormatAddress(n), rangeFormat)) return code;
        // One byte carries both fields: 17, the 4000-20000uA set-up, gives range 1 and format 1.
        DecodeRangeFormat(rangeFormat, Config.Range[n], Config.DataFormat[n]);
    }
    ErrorText.clear();
    return 0;
}

int WriteOutputSetup(const TChannel& Channel, const TModuleConfig& Config, std::string& ErrorText,
                     const TSetupProgress& Progress) {
    constexpr int writes = 5 * OutputCount;
    int done = 0;
    Report(Progress, 0);
    for (int n = 0; n < OutputCount; ++n) {
        const auto initBytes = EncodeInitValue(Config.InitValue[n]);
        // Each output is finished, range byte last, before the next one starts, so a failure on
        // AOUT1 leaves AOUT0 completely written.
        const std::array<std::pair<std::uint8_t, std::uint8_t>, 5> bytes{{
            {InitValueAddress(n), initBytes[0]},
            {static_cast<std::uint8_t>(InitValueAddress(n) + 1), initBytes[1]},
            {static_cast<std::uint8_t>(InitValueAddress(n) + 2), initBytes[2]},
            {static_cast<std::uint8_t>(InitValueAddress(n) + 3), initBytes[3]},
            {RangeFormatAddress(n), EncodeRangeFormat(Config.Range[n], Config.DataFormat[n])},
        }};
        for (const auto& [address, value] : bytes) {
            if (const int code = WriteConfigByte(Channel, cfgPageSetup, address, value, ErrorText)) return code;
            Report(Progress, ++done * 100 / writes);
        }
    }
    ErrorText.clear();
    return 0;
}

const char* const TextConfigRead = " Konfigurace přečtena.";
const char* const TextAddressRange = "Adresa modulu musí být v rozsahu 0-255.";
const char* const TextSpeedRange = "Komunikační rychlost musí být v rozsahu 600Bd-115200Bd.";
const char* const TextInitValueRange = "Inicializační hodnota musí být v rozsahu 0-20000uA.";
const char* const TextRangeMissing = "Rozsah výstupu musí být vybrán.";
const char* const TextFormatMissing = "Datový formát musí být vybrán.";
const char* const TextConfigWritten = " Konfigurace zapsána.";

// Compares addresses, not characters: the caller must pass one of the Text constants itself, as an
// equal copy is not found.
const char* SetupCheckText(const char* Text) {
    // The Czech text of the windows and the English one beside it.
    static const std::pair<const char*, const char*> english[] = {
        {TextAddressRange, "The module's address must be in the range 0-255."},
        {TextSpeedRange, "The baud rate must be in the range 600Bd-115200Bd."},
        {TextInitValueRange, "The initial value must be in the range 0-20000uA."},
        {TextRangeMissing, "The output's range must be chosen."},
        {TextFormatMissing, "The data format must be chosen."},
    };
    if (Text && rqcore::EnglishRun())
        for (const auto& [czech, en] : english)
            if (czech == Text) return en;
    // A Czech run, a null pointer and a text outside the table all come back unchanged.
    return Text;
}

const char* CheckSetupFields(const TModuleConfig& Config, const TSetupFields& Fields) {
    // Both ends are allowed: codes 2 and 8 pass, 1 and 9 are refused.
    if (Fields.Speed && (Config.CfgSpeedCode < ModuleSpeedCodeFirst || Config.CfgSpeedCode > ModuleSpeedCodeLast))
        return SetupCheckText(TextSpeedRange);
    // Separate loops order the checks by kind, not by output: a bad range on AOUT0 together with a
    // bad initial value on AOUT1 gives the initial-value message.
    for (int n = 0; n < OutputCount; ++n)
        if (Fields.Init[n] && (Config.InitValue[n] < InitValueMin || Config.InitValue[n] > InitValueMax))
            return SetupCheckText(TextInitValueRange);
    // Codes count from 0, so 0 and 1 pass and 2 or more is taken as nothing chosen.
    for (int n = 0; n < OutputCount; ++n)
        if (Fields.RangeFormat[n] && Config.Range[n] >= RangeCount) return SetupCheckText(TextRangeMissing);
    for (int n = 0; n < OutputCount; ++n)
        if (Fields.RangeFormat[n] && Config.DataFormat[n] >= DataFormatCount) return SetupCheckText(TextFormatMissing);
    return nullptr;
}

// Bus asks for the speed code alone; the address is not looked at by either check.
const char* CheckSetup(const TModuleConfig& Config, bool Bus, bool Outputs) {
    return CheckSetupFields(Config, {Bus, {Outputs, Outputs}, {Outputs, Outputs}});
}

// Percent is printed as given, without clamping; the sequences above report 0 to 100.
std::string ReadProgressText(int Percent) {
    return " Probíhá čtení konfigurace z modulu (" + std::to_string(Percent) + " %)";
}

std::string WriteProgressText(int Percent) {
    return " Probíhá zápis konfigurace do modulu (" + std::to_string(Percent) + " %)";
}
