// The module's set-up in configuration page 0, read and written as whole
// sequences: the bus address and speed code (addresses 63, 62), and the
// range, data format and initial value of both outputs (addresses 0, 1 and
// 64..71). The dialogs and the command-line tool run the same sequences.
//
// Every function talks to the module over Channel (ChannelOf the record) and
// does not check beforehand that the record has a channel open; over handle 0
// the first request fails with errNotOpen. Result: 0 on success, otherwise the code of the step that failed with its
// text (no leading blank) in ErrorText: the module link's text for a failed
// transaction, or "Chyba zápisu dat." with errReadBack (9) when a byte read back
// differs from the byte written. Whatever was read or written before the
// failing step stays so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Channel.h"
#include "Dekl.h"

// Called with 0 before the first request and then after every step that
// succeeded, with the share of the sequence done in percent.
using TSetupProgress = std::function<void(int Percent)>;
// Called between two requests of the address-and-speed sequences.
using TSetupPause = std::function<void()>;

// Reads CfgAddress, then CfgSpeedCode (progress 50, 100); each field changes
// only when its own read succeeded.
int ReadAddressSpeed(const TChannel& Channel, TModuleConfig& Config, std::string& ErrorText,
                     const TSetupProgress& Progress = {}, const TSetupPause& Pause = {});
// Writes CfgAddress, verifies it, then CfgSpeedCode, verifies it (progress
// 50, 100). The read-backs carry 0 in D3 and D4. A wrong address stops the
// sequence before the speed is written.
int WriteAddressSpeed(const TChannel& Channel, const TModuleConfig& Config, std::string& ErrorText,
                      const TSetupProgress& Progress = {}, const TSetupPause& Pause = {});

// Reads, for AOUT0 then AOUT1, the initial value (64 + 4n, 65 + 4n, 66 + 4n)
// and the range-and-format byte (n): eight reads, progress k * 100 / 8.
// InitValue[n] changes after its third byte, Range[n] and DataFormat[n] after
// their byte. (ReadRangeFormat, OutputValue.h, reads one output's
// range-and-format byte alone.)
int ReadOutputSetup(const TChannel& Channel, TModuleConfig& Config, std::string& ErrorText,
                    const TSetupProgress& Progress = {});
// Writes, for AOUT0 then AOUT1, the four initial-value bytes (64 + 4n ..
// 67 + 4n) and the range-and-format byte (n), each verified by a read-back
// that echoes the byte: ten writes, progress k * 10.
int WriteOutputSetup(const TChannel& Channel, const TModuleConfig& Config, std::string& ErrorText,
                     const TSetupProgress& Progress = {});

// Texts of a running sequence (UTF-8, with the leading blank of a status
// line): " Probíhá čtení konfigurace z modulu (50 %)" and so on.
std::string ReadProgressText(int Percent);
std::string WriteProgressText(int Percent);
extern const char* const TextConfigRead;     // " Konfigurace přečtena."
extern const char* const TextConfigWritten;  // " Konfigurace zapsána."

// Validation messages of the set-up entries (UTF-8, without the leading blank).
extern const char* const TextAddressRange;    // "Adresa modulu musí být v rozsahu 0-255."
extern const char* const TextSpeedRange;      // "Komunikační rychlost musí být v rozsahu 600Bd-115200Bd."
extern const char* const TextInitValueRange;  // "Inicializační hodnota musí být v rozsahu 0-20000uA."
extern const char* const TextRangeMissing;    // "Rozsah výstupu musí být vybrán."
extern const char* const TextFormatMissing;   // "Datový formát musí být vybrán."

// One of the messages above in the run's language (core/Language.h): the
// Czech text itself, or in an English run of the command line its English
// text. The windows, which never choose a language, keep the Czech one.
const char* SetupCheckText(const char* Text);

// Values the user may type: the module's bus address and an initial value in µA
// (read with ParseIntegerInRange).
constexpr std::int64_t AddressMin = 0, AddressMax = 255;
constexpr std::int64_t InitValueMin = 0, InitValueMax = 20000;

// The module speeds a set-up may hold: codes 2 (2400 Bd) to 8 (115200 Bd),
// those the address dialog lists (speed codes as rqproto::BaudFromSpeedIndex,
// LineTiming.h). 600 and 1200 Bd are speeds of the line, never written.
constexpr std::uint8_t ModuleSpeedCodeFirst = 2, ModuleSpeedCodeLast = 8;
// Codes of an output's range (0-20mA, 4-20mA) and data format (Bin, Integer,
// Real, Procenta).
constexpr std::uint8_t RangeCount = 2, DataFormatCount = 4;

// The check of a set-up before it is written, the same for the dialogs and
// the command-line tool. With Bus: the speed code (ModuleSpeedCodeFirst ..
// ModuleSpeedCodeLast). With Outputs: both outputs' initial values, then both
// ranges, then both data formats. Null when it passes, else the first
// validation message (TextSpeedRange, TextInitValueRange, TextRangeMissing,
// TextFormatMissing, through SetupCheckText).
const char* CheckSetup(const TModuleConfig& Config, bool Bus, bool Outputs);

// The same check of part of a set-up, for a writer that writes single bytes
// of it (rq604ctl config set and config load): the speed code when Speed, the
// initial value of each output n with Init[n], the range and the data format
// of each output with RangeFormat[n] (they share one byte, so a byte written
// carries both). In the same order as CheckSetup; CheckSetup is this check of
// every field its flags cover.
struct TSetupFields {
    bool Speed = false;
    std::array<bool, 2> Init{}, RangeFormat{};
};
const char* CheckSetupFields(const TModuleConfig& Config, const TSetupFields& Fields);
