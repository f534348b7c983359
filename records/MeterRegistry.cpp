// The registry of reference instruments.
#include "MeterRegistry.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "JsonText.h"
#include "Language.h"
#include "Platform.h"
#include "Text.h"

namespace rqrecords {

namespace {

using TJson = nlohmann::ordered_json;
// Keeps the list of reference meters in a JSON file and judges a given meter against it for a
// given day. ReadMeterRegistry fills the list that both Find functions search, and they pass a
// match to Judge, which compares its due date with today. Dates stay text throughout: comparing
// them as strings gives calendar order only in the form YYYY-MM-DD, which MeterEntryFault demands
// of an entry through IsIsoDate.
constexpr const char* RegistrySchema = "rq604-reference-meters";

TReferenceCheck Judge(const TRegisteredMeter& m, const std::string& today) {
    TReferenceCheck c;
    c.Entry = m;
    // The due day itself still counts: with Due 2027-03-01 the meter is listed on that day and
    // expired from 2027-03-02.
    if (today > m.Due) {
        c.State = TReferenceState::Expired;
        c.Text = "the reference meter " + m.Name + " was due for calibration on " + m.Due + " (certificate " +
                 m.Certificate + ")";
    } else {
        c.State = TReferenceState::Listed;
    }
    return c;
}

}  // namespace

std::filesystem::path MeterRegistryFile(const std::filesystem::path& ConfigFolder) {
    return ConfigFolder / "reference-meters.json";
}

bool IsIsoDate(const std::string& Text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The %c matches only if a character is left after the day, which makes the count 4, so a
    // count of 3 means that the text ended with the day.
    if (Text.size() != 10 || std::sscanf(Text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    if (Text[4] != '-' || Text[7] != '-' || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month was checked above, so the index stays within the table. 2024-02-29 and 2000-02-29
    // pass, 1900-02-29 does not.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string MeterEntryFault(const TRegisteredMeter& Meter) {
    if (rqcore::Trim(Meter.Name).empty()) return rqcore::Tr("the meter's registry name is empty");
    if (!IsIsoDate(Meter.Calibrated)) return rqcore::Tr("the calibration date is not a date YYYY-MM-DD");
    if (!IsIsoDate(Meter.Due)) return rqcore::Tr("the due date is not a date YYYY-MM-DD");
    // Comparing as text is sound here because both dates have just passed IsIsoDate. Equal dates
    // are refused too.
    if (!(Meter.Calibrated < Meter.Due)) return rqcore::Tr("the due date is not after the calibration date");
    // Written as a negated comparison so that a NaN is refused as well; zero passes.
    if (!(Meter.UncertaintyMa >= 0)) return rqcore::Tr("the uncertainty is negative");
    return {};
}

bool ReadMeterRegistry(const std::filesystem::path& File, std::vector<TRegisteredMeter>& Meters, std::string& Error) {
    // Cleared first, so a missing file yields an empty registry and success.
    Meters.clear();
    std::string text;
    int err = 0;
    switch (ReadRegularFile(File, text, err)) {
        case TReadResult::Missing: return true;
        case TReadResult::Failed:
            Error = rqcore::Fill(rqcore::Tr("cannot read %1"), {rqplatform::PathText(File)});
            return false;
        case TReadResult::Ok: break;
    }
    try {
        const TJson doc = TJson::parse(text);
        // Thrown so that a foreign document ends in the same handler as a syntax error or an
        // absent member. After false, Meters may hold the entries read before the fault.
        if (doc.value("schema", std::string()) != RegistrySchema) throw std::invalid_argument("another schema");
        for (const TJson& j : doc.at("meters"))
            Meters.push_back({j.at("name").get<std::string>(), j.at("make").get<std::string>(),
                              j.at("model").get<std::string>(), j.at("serial").get<std::string>(),
                              j.at("certificate").get<std::string>(), j.at("calibrated").get<std::string>(),
                              j.at("due").get<std::string>(), j.at("uncertainty_ma").get<double>()});
        return true;
    } catch (const std::exception& e) {
        Error = rqcore::Fill(rqcore::Tr("%1 is not a registry of reference meters: %2"),
                             {rqplatform::PathText(File), JsonErrorText(e, text)});
        return false;
    }
}

bool WriteMeterRegistry(const std::filesystem::path& File, const std::vector<TRegisteredMeter>& Meters,
                        std::string& Error) {
    TJson list = TJson::array();
    // These keys must match the ones ReadMeterRegistry asks for with at(), which throws when one
    // is absent.
    for (const TRegisteredMeter& m : Meters)
        list.push_back(TJson{{"name", m.Name},
                             {"make", m.Make},
                             {"model", m.Model},
                             {"serial", m.Serial},
                             {"certificate", m.Certificate},
                             {"calibrated", m.Calibrated},
                             {"due", m.Due},
                             {"uncertainty_ma", m.UncertaintyMa}});
    const std::string text = TJson{{"schema", RegistrySchema}, {"schema_version", 1}, {"meters", list}}.dump(2) + "\n";
    const TReplaceResult r = ReplaceFileAtomically(File, text);
    if (r.Ok()) return true;
    Error = rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {rqplatform::PathText(File), FileErrorReason(r.Error)});
    return false;
}

TReferenceCheck FindReferenceByIdentity(const std::vector<TRegisteredMeter>& Meters, const TMeterIdentity& Identity,
                                        const std::string& Today) {
    using rqcore::Trim;
    TReferenceCheck c;
    // The first match wins. Firmware is not compared, so a meter with updated firmware still finds
    // its entry.
    for (const TRegisteredMeter& m : Meters)
        if (Trim(m.Make) == Trim(Identity.Make) && Trim(m.Model) == Trim(Identity.Model) &&
            Trim(m.Serial) == Trim(Identity.Serial)) {
            c = Judge(m, Today);
            break;
        }
    // Set after the search because Judge's result replaces the whole of c.
    c.Identity = {Trim(Identity.Make), Trim(Identity.Model), Trim(Identity.Serial), Trim(Identity.Firmware), {}};
    // An expired meter also returns here, with the text Judge gave it; without an entry the state
    // stays Unlisted.
    if (c.Entry) return c;
    c.Text = "the reference meter " + Trim(Identity.Make) + " " + Trim(Identity.Model) + " serial " +
             Trim(Identity.Serial) + " is not in the registry of reference meters";
    return c;
}

TReferenceCheck FindReferenceByName(const std::vector<TRegisteredMeter>& Meters, const std::string& Name,
                                    const std::string& Today) {
    TReferenceCheck c;
    // The name must match exactly; blanks are not trimmed as they are for an identity.
    for (const TRegisteredMeter& m : Meters)
        if (m.Name == Name) {
            c = Judge(m, Today);
            break;
        }
    c.Name = Name;
    if (c.Entry) return c;
    c.Text = "the reference meter \"" + Name + "\" is not in the registry of reference meters";
    return c;
}

std::string TodayUtc() {
    const std::time_t now = std::time(nullptr);
    // Copied at once, since gmtime returns a pointer to storage that later calls may overwrite.
    const std::tm utc = *std::gmtime(&now);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
    return buf;
}

}  // namespace rqrecords
