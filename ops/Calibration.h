// Two-point calibration of one current output: the constants computed from
// two meter readings, the eight-byte calibration block, the raw converter
// drive and the verified block write. Shared by the calibration dialog and
// the command-line tool; plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Channel.h"
#include "ConfigWriter.h"

// The two converter codes at which the meter is read.
constexpr std::uint16_t DefaultCalibCode1 = 4096;   // 0x1000
constexpr std::uint16_t DefaultCalibCode2 = 49152;  // 0xC000
// Full-scale converter code and full-scale current in mA.
constexpr double CalibFullScaleCode = 65535.0;
constexpr double CalibFullScaleMa = 20.0;
// The factor of the gain, stored in bytes 4 and 5 of the block.
constexpr std::uint16_t CalibGainFactor = 10000;
// Bounds of the stored constants.
constexpr double CalibOffsetLimit = 32767.0;
constexpr double CalibGainLimit = 65535.0;
// SubCode of cmdWriteOutput that drives output n with a raw converter code.
constexpr std::uint8_t CalibDriveSubCode = 0xD0;

// Texts of the procedure (UTF-8).
extern const char* const TextCalibStartPrompt;    // "Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace."
extern const char* const TextCalibReadingPrompt;  // "Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení."
extern const char* const TextCalibEntryError;     // "Chyba zadané hodnoty."
extern const char* const TextCalibCannot;         // "Modul nelze zkalibrovat. Proveď znovu kalibraci."
extern const char* const TextCalibCancelled;      // "Kalibrace modulu zrušena!"
extern const char* const TextCalibDone;           // "Výstup zkalibrován."
extern const char* const TextCalibWriteMismatch;  // "Chyba zápisu do konfigurační paměti modulu."
extern const char* const TextCalibWriting;        // " Probíhá zápis kalibračních konstant."

// A meter reading typed by the user, in mA: decimal with "." or ",", no
// embedded NUL, finite and not negative (a current output cannot source a
// negative current; a negative reading means reversed meter leads).
bool ParseReading(const std::string& text, double& value);

enum class TCalibVerdict {
    Ok,           // constants within bounds; Block and DriveCode valid
    EntryError,   // a reading is not a number, negative, or m2 <= m1
    OutOfBounds,  // offset or gain cannot be stored
};

struct TCalibResult {
    TCalibVerdict Verdict = TCalibVerdict::EntryError;
    // The memo line for a failure (TextCalibEntryError or TextCalibCannot),
    // and a sentence naming the cause, for the command-line tool.
    std::string Reason;
    std::string Detail;
    // The six intermediate results.
    double NominalSpan = 0, MeasuredSpan = 0, Ratio = 0, OffsetMa = 0, ScaledGain = 0, OffsetCodes = 0;
    // Stored forms: offset in sign and magnitude, gain x 10000.
    std::uint16_t StoredOffset = 0;
    std::uint16_t StoredGain = 0;
    std::array<std::uint8_t, 8> Block{};
    // Converter code of the final drive: the rounded offset in codes, never
    // below 0 (the converter's lowest code is the nearest it can get to a
    // negative one).
    std::uint16_t DriveCode = 0;

    bool ok() const { return Verdict == TCalibVerdict::Ok; }
};

// Offset and gain from the readings m1 (at Code1) and m2 (at Code2), in mA.
TCalibResult ComputeCalibration(double m1, double m2, std::uint16_t Code1 = DefaultCalibCode1,
                                std::uint16_t Code2 = DefaultCalibCode2);
// The same from the readings as typed (ParseReading).
TCalibResult ComputeCalibration(const std::string& m1, const std::string& m2, std::uint16_t Code1 = DefaultCalibCode1,
                                std::uint16_t Code2 = DefaultCalibCode2);

// The constants of a stored block, read back: the signed offset in codes
// (magnitude and sign bit in bytes 0 and 1) and the gain as a ratio (bytes 2
// and 3 over the factor in bytes 4 and 5, CalibGainFactor when that is 0).
int CalibOffset(const std::array<std::uint8_t, 8>& Block);
double CalibGain(const std::array<std::uint8_t, 8>& Block);

// Drives output n (0 or 1) with a raw converter code: cmdWriteOutput with
// SubCode 0xD0 + n, D1 = low byte, D2 = high byte. Returns the result code.
int DriveCalibCode(const TChannel& Channel, std::uint8_t Output, std::uint16_t Code);

// One calibration byte, written and read back. Returns 0, or the failed
// request's code with its text in ErrorText, or errReadBack with
// TextCalibWriteMismatch when the byte read back differs.
int WriteCalibByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t Data,
                   std::string& ErrorText);

// What the module is known to hold of a block's eight bytes; nothing for a
// byte that the writer has to read first.
using TCalibHeld = std::array<std::optional<std::uint8_t>, 8>;

// Output n's block through the one writer (WritePlan, ConfigWriter.h): the
// bytes not known in Held read, those that differ written in address order,
// each verified; Report says per byte what became of it and what the module
// holds. Returns Report.Code. (The calibration dialog writes its block with
// its own sequence of WriteCalibByte.)
int WriteCalibBlock(const TChannel& Channel, std::uint8_t Output, const std::array<std::uint8_t, 8>& Block,
                    TWriteReport& Report, const TCancelFlag* Cancel = nullptr, const TCalibHeld& Held = {});

// The same, giving only Report.Error in ErrorText and Report.Written, the
// bytes written, in Written.
int WriteCalibBlock(const TChannel& Channel, std::uint8_t Output, const std::array<std::uint8_t, 8>& Block,
                    std::string& ErrorText, int* Written = nullptr);
