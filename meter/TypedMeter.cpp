/*
 * Takes readings from the Ask callback instead of an instrument: Prepare contacts nothing and only
 * passes on the description, while a missing callback or an empty answer makes Read fail with
 * MeterCancelledText.
 */
#include "ReferenceMeter.h"

#include <utility>

const char* const MeterCancelledText = "Měření přerušeno";

TTypedMeter::TTypedMeter(std::string description, TAsk ask)
    : Description(std::move(description)), Ask(std::move(ask)) {}

bool TTypedMeter::Prepare(TMeterIdentity& identity, std::string& error) {
    identity = TMeterIdentity{};
    identity.Description = Description;
    error.clear();
    return true;
}

TMeterReading TTypedMeter::Read(const std::string& prompt) {
    TMeterReading reading;
    std::optional<double> ma = Ask ? Ask(prompt) : std::nullopt;
    if (!ma) {
        reading.Error = MeterCancelledText;
        return reading;
    }
    reading.Ok = true;
    reading.Ma = *ma;
    return reading;
}
