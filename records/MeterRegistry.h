// The registry of reference instruments: the meters a check or a
// commissioning may be made against, each with its calibration certificate
// (docs/records.md -> Reference meters). One JSON file in the user's
// configuration folder, "reference-meters.json". An SCPI meter is found in it
// by its identity (make, model, serial as *IDN? gives them), a typed meter by
// its registry name. Plain C++.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ReferenceMeter.h"

namespace rqrecords {

struct TRegisteredMeter {
    std::string Name;                 // the registry's name for it ("DMM-1")
    std::string Make, Model, Serial;  // as *IDN? gives them
    std::string Certificate;          // the calibration certificate's number
    std::string Calibrated, Due;      // "2026-03-01", "2027-03-01"
    double UncertaintyMa = 0;         // the certificate's expanded uncertainty at the currents used, mA
};

std::filesystem::path MeterRegistryFile(const std::filesystem::path& ConfigFolder);

// Reads the registry (a missing file: empty); false with Error.
bool ReadMeterRegistry(const std::filesystem::path& File, std::vector<TRegisteredMeter>& Meters, std::string& Error);
// Writes it whole (replaced atomically); false with Error.
bool WriteMeterRegistry(const std::filesystem::path& File, const std::vector<TRegisteredMeter>& Meters,
                        std::string& Error);

// What is wrong with an entry before it is added: an empty name, dates not
// of the form YYYY-MM-DD (a real date), the due date not after the
// calibration, a negative uncertainty. Empty when it is fine.
std::string MeterEntryFault(const TRegisteredMeter& Meter);

// True when Text is a date "YYYY-MM-DD" of the calendar.
bool IsIsoDate(const std::string& Text);

enum class TReferenceState { Listed, Expired, Unlisted };
struct TReferenceCheck {
    TReferenceState State = TReferenceState::Unlisted;
    std::optional<TRegisteredMeter> Entry;  // Listed, Expired
    std::string Text;                       // why it is refused (English), empty when Listed
    TMeterIdentity Identity;                // the meter looked up by its identity (blanks around trimmed)
    std::string Name;                       // the meter looked up by its registry name
};

// The registry's entry of a meter: by its identity (make, model and serial
// equal, blanks around them ignored) or by its registry name; Expired when
// Today ("YYYY-MM-DD") is after its due date.
TReferenceCheck FindReferenceByIdentity(const std::vector<TRegisteredMeter>& Meters, const TMeterIdentity& Identity,
                                        const std::string& Today);
TReferenceCheck FindReferenceByName(const std::vector<TRegisteredMeter>& Meters, const std::string& Name,
                                    const std::string& Today);

// Today's date in UTC, "YYYY-MM-DD".
std::string TodayUtc();

}  // namespace rqrecords
