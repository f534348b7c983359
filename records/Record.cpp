// The commissioning record and its JSON form.
#include "Record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include <nlohmann/json.hpp>

#include "Text.h"

namespace rqrecords {

const char* const RecordSchemaName = "rq604-commissioning-record";

namespace {

using TJson = nlohmann::ordered_json;

// ---- Writing ----------------------------------------------------------------

TJson PointJson(const TCheckPoint& p) {
    return TJson{{"percent", p.Percent},        {"target_ma", p.TargetMa}, {"value", p.ValueText},
                 {"value_bytes", p.Value},      {"ideal_ma", p.IdealMa},   {"measured", p.Measured},
                 {"measured_ma", p.MeasuredMa}, {"error_ma", p.ErrorMa},   {"error_percent_span", p.ErrorPercentSpan},
                 {"within", p.Within}};
}

TJson PointsJson(const std::vector<TCheckPoint>& points) {
    TJson list = TJson::array();
    for (const TCheckPoint& p : points) list.push_back(PointJson(p));
    return list;
}

TJson BlockJson(const TCalibBlockState& b) {
    return TJson{{"known", b.Known}, {"bytes", b.Bytes}, {"offset_codes", b.Offset}, {"gain", b.Gain}};
}

TJson AdjustmentJson(const TAdjustment& a) {
    return TJson{{"ran", a.Ran},           {"reading1_ma", a.Reading1Ma},   {"reading2_ma", a.Reading2Ma},
                 {"computed", a.Computed}, {"offset_codes", a.OffsetCodes}, {"scaled_gain", a.ScaledGain},
                 {"written", a.Written},   {"restored", a.Restored},        {"error", a.Error}};
}

TJson HeadJson(const TRecord& r) {
    const TModuleInfo& m = r.Module;
    return TJson{{"schema", RecordSchemaName},
                 {"schema_version", RecordSchemaVersion},
                 {"id", r.Id},
                 {"utc", r.Utc},
                 {"local", r.Local},
                 {"tool", {{"name", r.ToolName}, {"version", r.ToolVersion}}},
                 {"kind", r.Run.Commission ? "commission" : "check"},
                 {"technician", r.Technician},
                 {"tag", r.Tag},
                 {"module",
                  {{"interface", m.Interface},
                   {"interface_type", m.InterfaceType},
                   {"address", m.Address},
                   {"speed_bd", m.SpeedBd},
                   {"identification", m.Identification},
                   {"name", m.Name},
                   {"version", m.Version}}}};
}

TJson RunJson(const TCommissionResult& run, const TRecord& r) {
    const TMeterIdentity& id = run.Meter;
    TJson doc;
    doc["output"] = {{"number", run.Output},
                     {"name", OutputName(run.Output)},
                     {"range_format", run.RangeFormat},
                     {"range_text", RangeText(run.RangeFormat)},
                     {"low_ma", run.LowMa},
                     {"span_ma", run.SpanMa}};
    doc["meter"] = {{"kind", MeterKindName(run.MeterKind)},
                    {"endpoint", run.MeterEndpoint},
                    {"make", id.Make},
                    {"model", id.Model},
                    {"serial", id.Serial},
                    {"firmware", id.Firmware},
                    {"description", r.MeterDescription.empty() ? id.Description : r.MeterDescription},
                    {"due", r.MeterDue}};
    doc["tolerance"] = {{"unit", run.ToleranceUnit == TToleranceUnit::Ma ? "ma" : "percent_of_span"},
                        {"value", run.Tolerance},
                        {"ma", run.ToleranceMa},
                        {"rule", CheckRuleText}};
    doc["settle_ms"] = run.SettleMs;
    doc["adjust_rule"] = AdjustRuleName(run.Adjust);
    doc["as_found"] = PointsJson(run.AsFound);
    doc["as_left"] = PointsJson(run.AsLeft);
    doc["adjustment"] = AdjustmentJson(run.Adjustment);
    doc["calibration_before"] = BlockJson(run.BlockBefore);
    doc["calibration_after"] = BlockJson(run.BlockAfter);
    doc["left"] = {{"driven", run.LeftDriven},
                   {"power_on_value", run.LeftAtPowerOn},
                   {"ma", run.LeftMa},
                   {"value", run.LeftValueText}};
    doc["complete"] = run.Complete();
    doc["end"] = RunEndName(run.End);
    doc["error"] = run.Error;
    doc["verdict"] = VerdictName(run);
    return doc;
}

// ---- Reading ----------------------------------------------------------------

template <typename T>
void Get(const TJson& j, const char* key, T& value) {
    value = j.at(key).get<T>();
}

TCheckPoint PointFrom(const TJson& j) {
    TCheckPoint p;
    Get(j, "percent", p.Percent);
    Get(j, "target_ma", p.TargetMa);
    Get(j, "value", p.ValueText);
    Get(j, "value_bytes", p.Value);
    Get(j, "ideal_ma", p.IdealMa);
    Get(j, "measured", p.Measured);
    Get(j, "measured_ma", p.MeasuredMa);
    Get(j, "error_ma", p.ErrorMa);
    Get(j, "error_percent_span", p.ErrorPercentSpan);
    Get(j, "within", p.Within);
    return p;
}

std::vector<TCheckPoint> PointsFrom(const TJson& j) {
    std::vector<TCheckPoint> points;
    for (const TJson& p : j) points.push_back(PointFrom(p));
    return points;
}

TCalibBlockState BlockFrom(const TJson& j) {
    TCalibBlockState b;
    Get(j, "known", b.Known);
    Get(j, "bytes", b.Bytes);
    Get(j, "offset_codes", b.Offset);
    Get(j, "gain", b.Gain);
    return b;
}

TAdjustment AdjustmentFrom(const TJson& j) {
    TAdjustment a;
    Get(j, "ran", a.Ran);
    Get(j, "reading1_ma", a.Reading1Ma);
    Get(j, "reading2_ma", a.Reading2Ma);
    Get(j, "computed", a.Computed);
    Get(j, "offset_codes", a.OffsetCodes);
    Get(j, "scaled_gain", a.ScaledGain);
    Get(j, "written", a.Written);
    Get(j, "restored", a.Restored);
    Get(j, "error", a.Error);
    return a;
}

template <typename T, std::size_t N>
T Named(const std::string& name, const std::pair<const char*, T> (&names)[N]) {
    for (const auto& [text, value] : names)
        if (name == text) return value;
    throw std::invalid_argument("unknown name \"" + name + "\"");
}

void HeadFrom(const TJson& j, TRecord& r) {
    Get(j, "id", r.Id);
    Get(j, "utc", r.Utc);
    Get(j, "local", r.Local);
    Get(j.at("tool"), "name", r.ToolName);
    Get(j.at("tool"), "version", r.ToolVersion);
    r.Run.Commission = j.at("kind").get<std::string>() == "commission";
    Get(j, "technician", r.Technician);
    Get(j, "tag", r.Tag);
    const TJson& m = j.at("module");
    Get(m, "interface", r.Module.Interface);
    Get(m, "interface_type", r.Module.InterfaceType);
    Get(m, "address", r.Module.Address);
    Get(m, "speed_bd", r.Module.SpeedBd);
    Get(m, "identification", r.Module.Identification);
    Get(m, "name", r.Module.Name);
    Get(m, "version", r.Module.Version);
}

void RunFrom(const TJson& j, TRecord& r) {
    TCommissionResult& run = r.Run;
    Get(j.at("output"), "number", run.Output);
    Get(j.at("output"), "range_format", run.RangeFormat);
    Get(j.at("output"), "low_ma", run.LowMa);
    Get(j.at("output"), "span_ma", run.SpanMa);
    const TJson& meter = j.at("meter");
    run.MeterKind = Named<TMeterKind>(meter.at("kind").get<std::string>(),
                                      {{"typed", mkTyped}, {"scpi-tcp", mkScpiTcp}, {"scpi-serial", mkScpiSerial}});
    Get(meter, "endpoint", run.MeterEndpoint);
    Get(meter, "make", run.Meter.Make);
    Get(meter, "model", run.Meter.Model);
    Get(meter, "serial", run.Meter.Serial);
    Get(meter, "firmware", run.Meter.Firmware);
    Get(meter, "description", r.MeterDescription);
    run.Meter.Description = r.MeterDescription;
    Get(meter, "due", r.MeterDue);
    const TJson& tol = j.at("tolerance");
    run.ToleranceUnit =
        Named<TToleranceUnit>(tol.at("unit").get<std::string>(),
                              {{"ma", TToleranceUnit::Ma}, {"percent_of_span", TToleranceUnit::PercentOfSpan}});
    Get(tol, "value", run.Tolerance);
    Get(tol, "ma", run.ToleranceMa);
    Get(j, "settle_ms", run.SettleMs);
    run.Adjust = Named<TAdjustRule>(
        j.at("adjust_rule").get<std::string>(),
        {{"auto", TAdjustRule::Auto}, {"always", TAdjustRule::Always}, {"never", TAdjustRule::Never}});
    run.AsFound = PointsFrom(j.at("as_found"));
    run.AsLeft = PointsFrom(j.at("as_left"));
    run.Adjustment = AdjustmentFrom(j.at("adjustment"));
    run.BlockBefore = BlockFrom(j.at("calibration_before"));
    run.BlockAfter = BlockFrom(j.at("calibration_after"));
    const TJson& left = j.at("left");
    Get(left, "driven", run.LeftDriven);
    Get(left, "power_on_value", run.LeftAtPowerOn);
    Get(left, "ma", run.LeftMa);
    Get(left, "value", run.LeftValueText);
    run.End = Named<TRunEnd>(j.at("end").get<std::string>(), {{"complete", TRunEnd::Complete},
                                                              {"cancelled", TRunEnd::Cancelled},
                                                              {"meter-failed", TRunEnd::MeterFailed},
                                                              {"module-failed", TRunEnd::ModuleFailed},
                                                              {"refused", TRunEnd::Refused}});
    Get(j, "error", run.Error);
    run.Pass = j.at("verdict").get<std::string>() == "pass";
}

std::string TimeText(const std::tm& t, const char* format) {
    char buf[64];
    std::strftime(buf, sizeof buf, format, &t);
    return buf;
}

// The local time with its offset from UTC, "2026-12-17T01:12:03+01:00". The
// offset comes from the two broken-down times (strftime's %z is no number
// on every system).
std::string LocalTimeText(const std::tm& local, const std::tm& utc) {
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    const int minutes = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return TimeText(local, "%Y-%m-%dT%H:%M:%S") + zone;
}

}  // namespace

const char* VerdictName(const TCommissionResult& Run) {
    if (!Run.Complete()) return "incomplete";
    return Run.Pass ? "pass" : "fail";
}

TModuleInfo ModuleInfo(const std::string& Interface, int InterfaceType, int Address, std::uint32_t SpeedBd,
                       const std::string& Identification) {
    TModuleInfo m;
    m.InterfaceType = InterfaceType;
    m.Interface = Interface;
    m.Address = Address;
    m.SpeedBd = SpeedBd;
    m.Identification = Identification;
    const auto v = Identification.find(" v.");
    m.Name = rqcore::Trim(Identification.substr(0, v));
    if (v != std::string::npos) m.Version = rqcore::Trim(Identification.substr(v + 3));
    return m;
}

TRecord NewRecord(const std::string& ToolName, const TModuleInfo& Module, const TCommissionResult& Run) {
    TRecord r;
    r.ToolName = ToolName;
    r.ToolVersion = RQ_VERSION;
    r.Module = Module;
    r.Run = Run;
    const std::time_t now = std::time(nullptr);
    std::tm utc{}, local{};
    // Copied at once: the library's broken-down time is shared.
    utc = *std::gmtime(&now);
    local = *std::localtime(&now);
    r.Utc = TimeText(utc, "%Y-%m-%dT%H:%M:%SZ");
    r.Local = LocalTimeText(local, utc);
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    r.Id = TimeText(utc, "%Y%m%dT%H%M%SZ") + "-A" + std::to_string(Module.Address) + "-AOUT" +
           std::to_string(Run.Output) + "-" + suffix;
    return r;
}

std::string RecordToJson(const TRecord& Record) {
    TJson doc = HeadJson(Record);
    const TJson run = RunJson(Record.Run, Record);
    for (const auto& [key, value] : run.items()) doc[key] = value;
    return doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

bool RecordFromJson(const std::string& Text, TRecord& Record, std::string& Error) {
    try {
        const TJson doc = TJson::parse(Text);
        if (!doc.is_object() || doc.value("schema", std::string()) != RecordSchemaName) {
            Error = "not a commissioning record";
            return false;
        }
        const int version = doc.at("schema_version").get<int>();
        if (version < 1 || version > RecordSchemaVersion) {
            Error = "record schema version " + std::to_string(version) + " is not known to this program (it reads " +
                    std::to_string(RecordSchemaVersion) + ")";
            return false;
        }
        TRecord r;
        HeadFrom(doc, r);
        RunFrom(doc, r);
        Record = std::move(r);
        return true;
    } catch (const std::exception& e) {
        Error = std::string("the record cannot be read: ") + e.what();
        return false;
    }
}

}  // namespace rqrecords
