// The commissioning record and its JSON form.
#include "Record.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "JsonText.h"
#include "Language.h"
#include "LoopCheck.h"
#include "RecordCheck.h"
#include "Text.h"

namespace rqrecords {

// Makes a record from a run and converts it to JSON text and back. NewRecord stamps the time and
// the id, and RecordToJson joins the members of HeadJson and RunJson in one object. RecordFromJson
// settles the schema and its version first, then fills a record through TNode, whose errors carry
// the member's path. Verdicts and names stated in the text go to a TStoredVerdict, which
// CheckRecord gets with the record before the caller's one is replaced. The minor version decides
// which members are demanded, so the writer, the readers and that number must change together.
const char* const RecordSchemaName = "rq604-commissioning-record";

namespace {

using TJson = nlohmann::ordered_json;

// ---- Writing ----------------------------------------------------------------

TJson PointJson(const TCheckPoint& p) {
    // Error and verdict are written as the point holds them, not computed again. The loop member
    // is always present, null when no reading was given, because PointFrom demands it from minor
    // version 2 on.
    return TJson{{"percent", p.Percent},
                 {"target_ma", p.TargetMa},
                 {"value", p.ValueText},
                 {"value_bytes", p.Value},
                 {"ideal_ma", p.IdealMa},
                 {"measured", p.Measured},
                 {"measured_ma", p.MeasuredMa},
                 {"error_ma", p.ErrorMa},
                 {"error_percent_span", p.ErrorPercentSpan},
                 {"within", p.Within},
                 {"reach", PointReachName(p.Reach)},
                 {"loop", p.Loop.Given ? TJson{{"reading_percent_span", p.Loop.ReadingPercent},
                                               {"error_percent_span", p.Loop.ErrorPercent},
                                               {"within", p.Loop.Within}}
                                       : TJson()}};
}

TJson PointsJson(const std::vector<TCheckPoint>& points) {
    // Made an array explicitly, so a run without points gives [] and not null, which TNode::Size
    // would refuse.
    TJson list = TJson::array();
    for (const TCheckPoint& p : points) list.push_back(PointJson(p));
    return list;
}

TJson BlockJson(const TCalibBlockState& b) {
    // One form serves the blocks before and after the run and the adjustment's new block;
    // BlockFrom reads all three.
    return TJson{{"known", b.Known}, {"bytes", b.Bytes}, {"offset_codes", b.Offset}, {"gain", b.Gain}};
}

TJson AdjustmentJson(const TAdjustment& a) {
    // AdjustmentFrom asks for new_block, large_correction and large_accepted only from minor
    // version 1 on; the other members are required in every version.
    return TJson{{"ran", a.Ran},
                 {"reading1_ma", a.Reading1Ma},
                 {"reading2_ma", a.Reading2Ma},
                 {"computed", a.Computed},
                 {"offset_codes", a.OffsetCodes},
                 {"scaled_gain", a.ScaledGain},
                 {"new_block", BlockJson(a.NewBlock)},
                 {"large_correction", a.LargeCorrection},
                 {"large_accepted", a.LargeAccepted},
                 {"written", a.Written},
                 {"restored", a.Restored},
                 {"error", a.Error}};
}

TJson HeadJson(const TRecord& r) {
    const TModuleInfo& m = r.Module;
    // The three schema members are read by RecordFromJson itself, the rest by HeadFrom. The words
    // for kind must stay those in HeadFrom's table, or the record can no longer be read.
    return TJson{{"schema", RecordSchemaName},
                 {"schema_version", RecordSchemaVersion},
                 {"schema_minor", RecordSchemaMinor},
                 {"id", r.Id},
                 {"utc", r.Utc},
                 {"local", r.Local},
                 {"tool", {{"name", r.ToolName}, {"version", r.ToolVersion}}},
                 {"kind", r.Run.Commission ? "commission" : "check"},
                 {"technician", r.Technician},
                 {"tag", r.Tag},
                 {"module",
                  {{"interface", m.Interface},
                   {"port", m.Port},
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
    // The name and the range text follow from the number and the format. They are written for a
    // human reader, and on reading they go to TStoredVerdict instead of the run.
    doc["output"] = {{"number", run.Output},
                     {"name", OutputName(run.Output)},
                     {"range_format", run.RangeFormat},
                     {"range_text", RangeText(run.RangeFormat)},
                     {"low_ma", run.LowMa},
                     {"span_ma", run.SpanMa}};
    // The record's own description takes precedence over the one the meter gave. Only one text is
    // stored, so MeterFrom puts it back in both places.
    doc["meter"] = {{"kind", MeterKindName(run.MeterKind)},
                    {"endpoint", run.MeterEndpoint},
                    {"make", id.Make},
                    {"model", id.Model},
                    {"serial", id.Serial},
                    {"firmware", id.Firmware},
                    {"description", r.MeterDescription.empty() ? id.Description : r.MeterDescription},
                    {"due", r.MeterDue}};
    const TRecordReference& ref = r.Reference;
    // Null is set first so that the member exists even when no reference was judged; ReferenceFrom
    // takes null as not known, but a missing member is an error from minor version 2 on.
    doc["reference"] = nullptr;
    if (ref.Known)
        doc["reference"] = {{"listed", ref.Listed},
                            {"expired", ref.Expired},
                            {"accepted_unlisted", ref.AcceptedUnlisted},
                            {"reason", ref.Reason},
                            {"name", ref.Name},
                            {"certificate", ref.Certificate},
                            {"calibrated", ref.Calibrated},
                            {"due", ref.Due},
                            {"uncertainty_ma", ref.UncertaintyMa ? TJson(*ref.UncertaintyMa) : TJson()},
                            {"checked_on", ref.CheckedOn}};
    // The limit in mA is written as the run holds it, not derived here from value and unit.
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
    // A null holding_ma means that the run has no such value, which keeps it apart from a real 0
    // mA.
    doc["left"] = {{"driven", run.LeftDriven}, {"power_on_value", run.LeftAtPowerOn},
                   {"ma", run.LeftMa},         {"value", run.LeftValueText},
                   {"error", run.LeftError},   {"holding_ma", run.HoldingMa ? TJson(*run.HoldingMa) : TJson()}};
    doc["stage"] = RecordStageName(run.Stage);
    // Complete, verdict and the loop verdict are derived from the run at the moment of writing, so
    // the run must be in its final state for this stage before it is converted.
    doc["complete"] = run.Complete();
    doc["end"] = RunEndName(run.End);
    doc["error"] = run.Error;
    doc["verdict"] = VerdictName(run);
    // The loop verdict comes from the final points' stored flags. Without a loop tolerance the
    // tolerance is null and the verdict "none".
    doc["loop_check"] = {
        {"tolerance_percent_span", run.LoopTolerancePercent ? TJson(*run.LoopTolerancePercent) : TJson()},
        {"verdict", LoopVerdictName(LoopVerdict(run))}};
    return doc;
}

// ---- Reading ----------------------------------------------------------------

// A member of the document with its path for the error ("module.address",
// "as_found[2].measured_ma").
struct TNode {
    // Only a reference: the parsed document must outlive every node made from it. In
    // RecordFromJson it does, as a local declared before the root node.
    const TJson& J;
    std::string Path;

    // A key is appended to the path with a dot, so "address" under "module" becomes
    // "module.address"; at the root the path is the key alone. If this node is no object the error
    // names the node itself, if the key is absent it names the missing member.
    TNode At(const char* key) const {
        const std::string path = Path.empty() ? key : Path + "." + key;
        if (!J.is_object()) throw TMemberError(Path, rqcore::Tr("member %1 is not an object"));
        const auto it = J.find(key);
        if (it == J.end()) throw TMemberError(path, rqcore::Tr("member %1 is missing"));
        return TNode{*it, path};
    }
    // True also for a member that is null. It serves members that may be absent in any version,
    // where At would throw.
    bool Has(const char* key) const { return J.is_object() && J.contains(key); }
    std::size_t Size() const {
        if (!J.is_array()) throw TMemberError(Path, rqcore::Tr("member %1 is not an array"));
        return J.size();
    }
    // The index must be below Size(): at() would throw the library's own exception, which
    // RecordFromJson does not catch. Index 2 of "as_found" gets the path "as_found[2]".
    TNode operator[](std::size_t k) const { return TNode{J.at(k), Path + "[" + std::to_string(k) + "]"}; }

    void Read(bool& v) const {
        // Each Read tests the type before get, because get would report a wrong type with the
        // library's exception, without the path and past RecordFromJson's handler.
        if (!J.is_boolean()) throw TMemberError(Path, rqcore::Tr("member %1 is not true or false"));
        v = J.get<bool>();
    }
    void Read(std::string& v) const {
        if (!J.is_string()) throw TMemberError(Path, rqcore::Tr("member %1 is not a text"));
        v = J.get<std::string>();
    }
    void Read(double& v) const {
        // A whole number is accepted too, so 4 reads as well as 4.0.
        if (!J.is_number()) throw TMemberError(Path, rqcore::Tr("member %1 is not a number"));
        v = J.get<double>();
    }
    // Serves the integer types of all widths. A bool is integral as well, but its own overload
    // above is preferred, being no template.
    template <typename T>
    requires std::is_integral_v<T>
    void Read(T& v) const {
        if (!J.is_number_integer()) throw TMemberError(Path, rqcore::Tr("member %1 is not a whole number"));
        const auto n = J.get<long long>();
        // A value above LLONG_MAX does not fit n, so it is caught on the unsigned reading before n
        // is used.
        if (J.is_number_unsigned() && J.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
            throw TMemberError(Path, rqcore::Tr("member %1 is out of range"));
        // The upper limit is compared unsigned, since the largest 64-bit unsigned value would turn
        // negative as a long long; n > 0 keeps negative numbers out of that comparison. For a
        // uint8_t, 255 passes while 256 and -1 are refused.
        if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
            (n > 0 &&
             static_cast<unsigned long long>(n) > static_cast<unsigned long long>(std::numeric_limits<T>::max())))
            throw TMemberError(Path, rqcore::Tr("member %1: %2 is out of range"), std::to_string(n));
        v = static_cast<T>(n);
    }
    template <std::size_t N>
    void Read(std::array<std::uint8_t, N>& v) const {
        // The count must match exactly; neither a short nor a long list is padded or cut. Each
        // element then passes the range check for a byte, with its index in the path.
        if (Size() != N) throw TMemberError(Path, rqcore::Tr("member %1 does not hold %2 bytes"), std::to_string(N));
        for (std::size_t k = 0; k < N; ++k) (*this)[k].Read(v[k]);
    }
    template <typename T>
    void Get(const char* key, T& v) const {
        // The type of v picks the Read overload, so a field of a new type needs an overload of its
        // own.
        At(key).Read(v);
    }
    std::string Text(const char* key) const {
        std::string v;
        Get(key, v);
        return v;
    }
};

// Turns a stored word into its value by an exact, case-sensitive match. An unknown word is an
// error and not a default, so each table passed in must hold every word the writing side can
// produce; a new enum value needs its entry in both places.
template <typename T, std::size_t N>
T Named(const TNode& node, const std::pair<const char*, T> (&names)[N]) {
    std::string name;
    node.Read(name);
    for (const auto& [text, value] : names)
        if (name == text) return value;
    throw TMemberError(node.Path, rqcore::Tr("member %1: \"%2\" is not one of its names"), name);
}

TCheckPoint PointFrom(const TNode& j, int minor) {
    TCheckPoint p;
    j.Get("percent", p.Percent);
    j.Get("target_ma", p.TargetMa);
    j.Get("value", p.ValueText);
    j.Get("value_bytes", p.Value);
    j.Get("ideal_ma", p.IdealMa);
    j.Get("measured", p.Measured);
    j.Get("measured_ma", p.MeasuredMa);
    j.Get("error_ma", p.ErrorMa);
    j.Get("error_percent_span", p.ErrorPercentSpan);
    j.Get("within", p.Within);
    // A record of minor version 0 has no reach, and the point keeps its default.
    if (minor >= 1)
        p.Reach = Named<TPointReach>(j.At("reach"), {{"reachable", TPointReach::Reachable},
                                                     {"below-lowest-code", TPointReach::BelowLowestCode},
                                                     {"above-highest-code", TPointReach::AboveHighestCode}});
    if (minor >= 2) {
        // From minor version 2 on the member must exist, and null stands for no reading. Given has
        // no member of its own: it follows from the object being there.
        const TNode loop = j.At("loop");
        if (!loop.J.is_null()) {
            p.Loop.Given = true;
            loop.Get("reading_percent_span", p.Loop.ReadingPercent);
            loop.Get("error_percent_span", p.Loop.ErrorPercent);
            loop.Get("within", p.Loop.Within);
        }
    }
    return p;
}

std::vector<TCheckPoint> PointsFrom(const TNode& j, int minor) {
    std::vector<TCheckPoint> points;
    // Size throws on anything but an array, even before the first point. The order of the list is
    // kept, which matters to ApplyLoopReadings because it matches readings to points by position.
    for (std::size_t k = 0; k < j.Size(); ++k) points.push_back(PointFrom(j[k], minor));
    return points;
}

TCalibBlockState BlockFrom(const TNode& j) {
    TCalibBlockState b;
    j.Get("known", b.Known);
    j.Get("bytes", b.Bytes);
    j.Get("offset_codes", b.Offset);
    j.Get("gain", b.Gain);
    return b;
}

TAdjustment AdjustmentFrom(const TNode& j, int minor) {
    TAdjustment a;
    j.Get("ran", a.Ran);
    j.Get("reading1_ma", a.Reading1Ma);
    j.Get("reading2_ma", a.Reading2Ma);
    j.Get("computed", a.Computed);
    j.Get("offset_codes", a.OffsetCodes);
    j.Get("scaled_gain", a.ScaledGain);
    j.Get("written", a.Written);
    j.Get("restored", a.Restored);
    j.Get("error", a.Error);
    // Older records lack these members; their fields keep the defaults of TAdjustment.
    if (minor >= 1) {
        a.NewBlock = BlockFrom(j.At("new_block"));
        j.Get("large_correction", a.LargeCorrection);
        j.Get("large_accepted", a.LargeAccepted);
    }
    return a;
}

void HeadFrom(const TNode& j, TRecord& r) {
    j.Get("id", r.Id);
    j.Get("utc", r.Utc);
    j.Get("local", r.Local);
    j.At("tool").Get("name", r.ToolName);
    j.At("tool").Get("version", r.ToolVersion);
    // The run kind is a word in the text but a bool in the run, so the table maps "check" to false
    // and "commission" to true.
    r.Run.Commission = Named<bool>(j.At("kind"), {{"check", false}, {"commission", true}});
    j.Get("technician", r.Technician);
    j.Get("tag", r.Tag);
    const TNode m = j.At("module");
    m.Get("interface", r.Module.Interface);
    // Optional whatever the minor version; when absent, Port keeps its default.
    if (m.Has("port")) m.Get("port", r.Module.Port);
    m.Get("interface_type", r.Module.InterfaceType);
    m.Get("address", r.Module.Address);
    m.Get("speed_bd", r.Module.SpeedBd);
    m.Get("identification", r.Module.Identification);
    m.Get("name", r.Module.Name);
    m.Get("version", r.Module.Version);
}

void MeterFrom(const TNode& meter, TRecord& r) {
    TCommissionResult& run = r.Run;
    run.MeterKind = Named<TMeterKind>(meter.At("kind"),
                                      {{"typed", mkTyped}, {"scpi-tcp", mkScpiTcp}, {"scpi-serial", mkScpiSerial}});
    meter.Get("endpoint", run.MeterEndpoint);
    meter.Get("make", run.Meter.Make);
    meter.Get("model", run.Meter.Model);
    meter.Get("serial", run.Meter.Serial);
    meter.Get("firmware", run.Meter.Firmware);
    meter.Get("description", r.MeterDescription);
    // The same text fills the meter's own description, since the text holds just one for both.
    run.Meter.Description = r.MeterDescription;
    meter.Get("due", r.MeterDue);
}

void ReferenceFrom(const TNode& j, TRecordReference& ref) {
    if (j.J.is_null()) return;  // not judged: the meter could not be prepared
    ref.Known = true;
    j.Get("listed", ref.Listed);
    j.Get("expired", ref.Expired);
    j.Get("accepted_unlisted", ref.AcceptedUnlisted);
    j.Get("reason", ref.Reason);
    j.Get("name", ref.Name);
    j.Get("certificate", ref.Certificate);
    j.Get("calibrated", ref.Calibrated);
    j.Get("due", ref.Due);
    const TNode uncertainty = j.At("uncertainty_ma");
    // emplace creates the number inside the optional and hands Read a reference to it. If Read
    // throws, the half-filled record is dropped by RecordFromJson, so the placeholder value is not
    // seen.
    if (!uncertainty.J.is_null()) uncertainty.Read(ref.UncertaintyMa.emplace());
    j.Get("checked_on", ref.CheckedOn);
}

void LoopCheckFrom(const TNode& j, TCommissionResult& run, TStoredVerdict& stored) {
    // Null means that no loop check was asked for, and the run is left without a tolerance;
    // LoopVerdict then gives None.
    const TNode tolerance = j.At("tolerance_percent_span");
    if (!tolerance.J.is_null()) tolerance.Read(run.LoopTolerancePercent.emplace());
    j.Get("verdict", stored.LoopVerdict);
}

void LeftFrom(const TNode& left, TCommissionResult& run, int minor) {
    left.Get("driven", run.LeftDriven);
    left.Get("power_on_value", run.LeftAtPowerOn);
    left.Get("ma", run.LeftMa);
    left.Get("value", run.LeftValueText);
    // Records of minor version 0 end here, leaving the error text and the holding value at their
    // defaults.
    if (minor < 1) return;
    left.Get("error", run.LeftError);
    const TNode holding = left.At("holding_ma");
    if (!holding.J.is_null()) holding.Read(run.HoldingMa.emplace());
}

void RunFrom(const TNode& j, TRecord& r, int minor, TStoredVerdict& stored) {
    TCommissionResult& run = r.Run;
    const TNode out = j.At("output");
    out.Get("number", run.Output);
    out.Get("range_format", run.RangeFormat);
    out.Get("low_ma", run.LowMa);
    out.Get("span_ma", run.SpanMa);
    // Kept apart from the run because OutputName and RangeText can derive both from the number and
    // the format.
    out.Get("name", stored.OutputName);
    out.Get("range_text", stored.RangeText);
    MeterFrom(j.At("meter"), r);
    if (minor >= 2) ReferenceFrom(j.At("reference"), r.Reference);
    const TNode tol = j.At("tolerance");
    run.ToleranceUnit = Named<TToleranceUnit>(
        tol.At("unit"), {{"ma", TToleranceUnit::Ma}, {"percent_of_span", TToleranceUnit::PercentOfSpan}});
    tol.Get("value", run.Tolerance);
    tol.Get("ma", run.ToleranceMa);
    j.Get("settle_ms", run.SettleMs);
    run.Adjust = Named<TAdjustRule>(
        j.At("adjust_rule"),
        {{"auto", TAdjustRule::Auto}, {"always", TAdjustRule::Always}, {"never", TAdjustRule::Never}});
    run.AsFound = PointsFrom(j.At("as_found"), minor);
    run.AsLeft = PointsFrom(j.At("as_left"), minor);
    run.Adjustment = AdjustmentFrom(j.At("adjustment"), minor);
    run.BlockBefore = BlockFrom(j.At("calibration_before"));
    run.BlockAfter = BlockFrom(j.At("calibration_after"));
    LeftFrom(j.At("left"), run, minor);
    run.End = Named<TRunEnd>(j.At("end"), {{"complete", TRunEnd::Complete},
                                           {"cancelled", TRunEnd::Cancelled},
                                           {"meter-failed", TRunEnd::MeterFailed},
                                           {"module-failed", TRunEnd::ModuleFailed},
                                           {"refused", TRunEnd::Refused},
                                           {"unfinished", TRunEnd::Unfinished}});
    // Minor version 0 knew no stages, so such a record is taken as done.
    run.Stage = minor < 1 ? TRecordStage::Done
                          : Named<TRecordStage>(j.At("stage"), {{"started", TRecordStage::Started},
                                                                {"as-found", TRecordStage::AsFound},
                                                                {"writing-block", TRecordStage::WritingBlock},
                                                                {"adjusted", TRecordStage::Adjusted},
                                                                {"done", TRecordStage::Done}});
    j.Get("error", run.Error);
    j.Get("complete", stored.Complete);
    j.Get("verdict", stored.Verdict);
    // Must follow the reading of the verdict. Both "fail" and "incomplete" give false; VerdictName
    // tells them apart by testing completeness first.
    run.Pass = stored.Verdict == "pass";
    if (minor >= 2) LoopCheckFrom(j.At("loop_check"), run, stored);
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
    // Within one year the difference of the days of the year is -1, 0 or 1, as local time and UTC
    // are less than two dates apart.
    int days = local.tm_yday - utc.tm_yday;
    // Across New Year the day of the year jumps back to 0, so the year decides. Local 2027-01-01
    // 00:30 against UTC 2026-12-31 23:30 gives days = 1 and 1440 - 1380 + 0 = 60 minutes,
    // "+01:00".
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    const int minutes = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    char zone[16];
    // The sign is printed once and the parts from the absolute value, as division would leave both
    // parts negative: -210 minutes gives "-03:30".
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return TimeText(local, "%Y-%m-%dT%H:%M:%S") + zone;
}

}  // namespace

const char* VerdictName(const TCommissionResult& Run) {
    // Completeness comes first, so a run that stopped early is never reported as a pass or a fail,
    // whatever Pass holds.
    if (!Run.Complete()) return "incomplete";
    return Run.Pass ? "pass" : "fail";
}

TModuleInfo ModuleInfo(const std::string& Interface, int InterfaceType, int Address, std::uint32_t SpeedBd,
                       const std::string& Identification, const std::string& Port) {
    TModuleInfo m;
    m.Port = Port;
    m.InterfaceType = InterfaceType;
    m.Interface = Interface;
    m.Address = Address;
    m.SpeedBd = SpeedBd;
    m.Identification = Identification;
    // Splits the text at the first " v.": "RQ-604 v.1.03" gives the name "RQ-604" and the version
    // "1.03", the 3 skipping the separator. Without it, substr(0, npos) takes the whole text as
    // the name and the version stays empty.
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
    // Taken once, so that the UTC time, the local time and the id all describe the same second.
    const std::time_t now = std::time(nullptr);
    std::tm utc{}, local{};
    // Copied at once: the library's broken-down time is shared.
    utc = *std::gmtime(&now);
    local = *std::localtime(&now);
    r.Utc = TimeText(utc, "%Y-%m-%dT%H:%M:%SZ");
    r.Local = LocalTimeText(local, utc);
    std::random_device random;
    char suffix[16];
    // The random part tells apart records of one output made within the same second. Eight hex
    // digits and the terminator fit the buffer.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    // For address 1 and output 0 this gives "20261217T001203Z-A1-AOUT0-" and the suffix. Starting
    // with the UTC time, ids sort by time as plain text.
    r.Id = TimeText(utc, "%Y%m%dT%H%M%SZ") + "-A" + std::to_string(Module.Address) + "-AOUT" +
           std::to_string(Run.Output) + "-" + suffix;
    return r;
}

std::string RecordToJson(const TRecord& Record) {
    TJson doc = HeadJson(Record);
    const TJson run = RunJson(Record.Run, Record);
    // Puts the run's members after the head's at the top level. An equal key would overwrite the
    // head's member, so the two functions must not share a key.
    for (const auto& [key, value] : run.items()) doc[key] = value;
    // The replace handler turns bytes that are not valid UTF-8 into the replacement character; the
    // default handler would throw and no text would result.
    return doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

bool RecordFromJson(const std::string& Text, TRecord& Record, std::string& Error, std::string* Disagreement) {
    // With exceptions off, a syntax error gives a discarded value, which the next test turns into
    // a message saying where the text fails.
    const TJson doc = TJson::parse(Text, nullptr, false);
    if (doc.is_discarded()) {
        Error = rqcore::Fill(rqcore::Tr("not a record: it is not JSON (cut short or damaged), it fails at %1"),
                             {JsonFailurePlace(Text)});
        return false;
    }
    // The order of the tests matters: contains must come before [], because reading an absent key
    // of a const document with [] is undefined.
    if (!doc.is_object() || !doc.contains("schema") || doc["schema"] != RecordSchemaName) {
        Error = "not a commissioning record";
        return false;
    }
    try {
        // The empty path makes top-level members appear in errors without a leading dot.
        const TNode root{doc, ""};
        int version = 0, minor = 0;
        root.Get("schema_version", version);
        // Decided before any other member is read, since another version may lay them out
        // differently.
        if (version < 1 || version > RecordSchemaVersion) {
            Error = "record schema version " + std::to_string(version) + " is not known to this program (it reads " +
                    std::to_string(RecordSchemaVersion) + ")";
            return false;
        }
        // An absent minor version counts as 0. A higher one than this program writes is not
        // refused here: the readers ask for the members they know and ignore the rest.
        if (root.Has("schema_minor")) root.Get("schema_minor", minor);
        // Filled as a local, so the caller's Record stays unchanged when reading fails at any
        // point.
        TRecord r;
        TStoredVerdict stored;
        HeadFrom(root, r);
        RunFrom(root, r, minor, stored);
        // Without a Disagreement pointer, a failed check refuses the record. With one, the reason
        // goes there, Error is cleared and the record is still delivered with true, so such a
        // caller must look at Disagreement too. It is written only when the check fails and should
        // be empty before the call.
        if (!CheckRecord(r, stored, Error)) {
            if (!Disagreement) return false;
            *Disagreement = Error;
            Error.clear();
        }
        Record = std::move(r);
        return true;
    } catch (const TMemberError& e) {
        // The exception's text already names the member by its path, so it is only placed in the
        // sentence.
        Error = rqcore::Fill(rqcore::Tr("the record cannot be read: %1"), {e.what()});
        return false;
    }
}

}  // namespace rqrecords
