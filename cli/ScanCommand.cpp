// rq604ctl scan: every address at every speed asked, over one channel per
// speed (ops/BusScan), the modules that answered listed as they are found.
#include "ScanCommand.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "BusScan.h"
#include "BusScanJob.h"
#include "Channel.h"
#include "Cli.h"
#include "Connection.h"
#include "Csv.h"
#include "Dxxx380.h"
#include "Json.h"
#include "Language.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "Ports.h"

namespace rqcli {
namespace {

// What the scan found and how each speed went: the lines as they come, or
// the JSON document at the end.
class TScanListing {
public:
    TScanListing(std::uint8_t interfaceType, bool json, std::ostream& out, std::ostream& err)
        : Type(interfaceType), Json(json), Out(out), Err(err) {}

    std::size_t Found() const { return FoundCount; }
    bool Failed() const { return AnyFailed; }

    // A module that answered at baud: its identification, or the refusal
    // of the rest of it.
    void Module(std::uint32_t baud, const TScanFound& f) {
        ++FoundCount;
        if (f.Code == 0) ++IdentifiedCount;
        const std::string ident = ShownText(f.Ident);
        const std::string text = f.Code == 0 ? std::string() : WithPortNamed(OperationText(Type, f.Code));
        if (!Json)
            Out << rqcore::Fill(rqcore::Tr("module %1 at %2 Bd: %3"),
                                {std::to_string(f.Address), std::to_string(baud),
                                 f.Code == 0 ? ident
                                             : rqcore::Fill(rqcore::Tr("answered, identification failed: %1 (code %2)"),
                                                            {text, std::to_string(f.Code)})})
                << "\n"
                << std::flush;
        if (!Json && f.Flag != TScanFlag::None)
            Out << "  ! " << ScanFlagName(f.Flag) << ": " << ScanFlagHint(f.Flag) << " ("
                << rqcore::Fill(rqcore::Tr("%1 of %2 identification requests got a fitting answer"),
                                {std::to_string(f.Answered), std::to_string(f.Asked)})
                << ")\n"
                << std::flush;
        TJson module{{"address", f.Address}, {"speed", baud}, {"ok", f.Code == 0}};
        if (f.Code == 0)
            module["identification"] = ident;
        else
            module["error"] = ErrorJson(f.Code, "link", text);
        if (f.Flag != TScanFlag::None) {
            module["flag"] = ScanFlagName(f.Flag);
            module["hint"] = ScanFlagHintIn(f.Flag, false);
            module["answered"] = f.Answered;
            module["asked"] = f.Asked;
        }
        ModulesJson.push_back(std::move(module));
        Rows.push_back(f);
    }

    // The table as CSV (core/Csv.h: RFC 4180, "," and CR LF), one line per
    // module found.
    std::string Csv() const {
        const std::string protocol = IsModbusType(Type) ? "Modbus RTU" : "Tarnet-2";
        std::string csv = rqcore::CsvLine(
            {"address", "speed", "protocol", "identification", "code", "flag", "hint", "answered", "asked"});
        for (const TScanFound& f : Rows)
            csv += rqcore::CsvLine({std::to_string(f.Address), std::to_string(f.Baud), protocol,
                                    f.Code == 0 ? ShownText(f.Ident) : std::string(), std::to_string(f.Code),
                                    ScanFlagName(f.Flag), ScanFlagHintIn(f.Flag, false), std::to_string(f.Answered),
                                    std::to_string(f.Asked)});
        return csv;
    }

    // One speed done: its time-out, and the failure that stopped it (code
    // not 0: the port, the converter or the card).
    void Speed(std::uint32_t baud, std::uint32_t timeoutMs, int code, const std::string& failure) {
        TJson speed{{"speed", baud}, {"timeout_ms", timeoutMs}};
        if (code != 0) {
            const std::string error = WithPortNamed(failure);
            AnyFailed = true;
            if (!Json)
                Err << "rq604ctl: "
                    << rqcore::Fill(rqcore::Tr("%1 Bd: %2 (code %3)"),
                                    {std::to_string(baud), error, std::to_string(code)})
                    << "\n";
            speed["error"] = ErrorJson(code, "link", error);
        }
        SpeedsJson.push_back(std::move(speed));
        TimeoutsText +=
            std::string(TimeoutsText.empty() ? "" : ", ") +
            rqcore::Fill(rqcore::Tr("%1 Bd (time-out %2 ms)"), {std::to_string(baud), std::to_string(timeoutMs)});
    }

    // The summary line, or the whole document.
    // CsvFile: the table's file when it was written, else empty.
    void Finish(std::size_t addresses, bool ok, const std::string& csvFile) {
        if (Json) {
            TJson doc{{"ok", ok},
                      {"modules", ModulesJson},
                      {"scan", TJson{{"addresses", addresses}, {"speeds", SpeedsJson}}}};
            if (!csvFile.empty()) doc["csv"] = csvFile;
            Out << JsonLine(doc);
        } else {
            Out << SummaryText(addresses) << "\n";
            if (!csvFile.empty()) Out << rqcore::Fill(rqcore::Tr("table CSV %1"), {csvFile}) << "\n";
        }
        Out << std::flush;
    }

private:
    // What answered: the modules identified, and apart from them the
    // addresses where something answered that gave no identification (two
    // modules at one address, a garbled line).
    std::string SummaryText(std::size_t addresses) const {
        const std::string asked = std::to_string(addresses), speeds = TimeoutsText;
        const std::string identified = std::to_string(IdentifiedCount);
        if (FoundCount == 0)
            return rqcore::Fill(rqcore::Tr("no module answered; %1 address(es) at %2"), {asked, speeds});
        if (FoundCount == IdentifiedCount)
            return rqcore::Fill(rqcore::Tr("%1 module(s) identified; %2 address(es) at %3"),
                                {identified, asked, speeds});
        return rqcore::Fill(rqcore::Tr("%1 module(s) identified and %2 address(es) where something answered without "
                                       "an identification; %3 address(es) at %4"),
                            {identified, std::to_string(FoundCount - IdentifiedCount), asked, speeds});
    }

    std::uint8_t Type;
    bool Json;
    std::ostream& Out;
    std::ostream& Err;
    std::size_t FoundCount = 0, IdentifiedCount = 0;
    bool AnyFailed = false;
    TJson ModulesJson = TJson::array(), SpeedsJson = TJson::array();
    std::vector<TScanFound> Rows;
    std::string TimeoutsText;
};

// What a scan costs is the time-outs of its empty addresses: the estimate
// before it starts and the progress while it runs, both on err. On a
// terminal the progress line is rewritten at every address; otherwise a line
// is written when a speed starts and then at intervals, so that a log shows
// that a scan of minutes is under way.
class TScanProgress {
public:
    static constexpr std::chrono::seconds LineInterval{10};

    TScanProgress(std::ostream& err, bool terminal) : Err(err), Terminal(terminal), Line(err, terminal) {}

    // Before the first request: how long the scan takes when no module
    // answers, the longest it can take.
    void Estimate(const rqtasks::TScanPlan& plan, std::uint64_t longestMs) {
        Err << rqcore::Fill(rqcore::Tr("scan: %1 address(es) at %2 speed(s), up to %3 (each address without a module "
                                       "waits its time-out)"),
                            {std::to_string(plan.Addresses.size()), std::to_string(plan.Speeds.size()),
                             ScanDurationText(longestMs)})
            << "\n"
            << std::flush;
    }

    // Before an address.
    void Address(const rqtasks::TScanAt& at, std::size_t found) {
        const std::string text = rqcore::Fill(
            rqcore::Tr(" scanning %1 Bd: address %2, %3 found, up to %4 left"),
            {std::to_string(at.Baud), std::to_string(at.Address), std::to_string(found), ScanDurationText(at.LeftMs)});
        if (Terminal) return Line.Show(text);
        const auto now = std::chrono::steady_clock::now();
        if (at.DoneHere != 0 && now < NextLine) return;
        NextLine = now + LineInterval;
        Err << text << "\n" << std::flush;
    }
    void Clear() { Line.Clear(); }

private:
    std::ostream& Err;
    bool Terminal;
    TProgress Line;
    std::chrono::steady_clock::time_point NextLine{};
};

}  // namespace

int RunScan(TData& data, const TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
            std::ostream& err, bool progressOn) {
    TScanListing listing(data.InterfaceType, json, out, err);
    rqtasks::TScanPlan scan;
    scan.Speeds = plan.Speeds.empty() ? std::vector<std::uint32_t>{data.BaudRate} : plan.Speeds;
    scan.Addresses = plan.Addresses;
    TScanProgress progress(err, progressOn);
    progress.Estimate(scan, rqtasks::ScanLongestMs(data, scan));
    rqtasks::TScanEvents events;
    events.OnAddress = [&](const rqtasks::TScanAt& at) { progress.Address(at, listing.Found()); };
    events.OnFound = [&](const rqtasks::TBusFound& f) {
        progress.Clear();
        listing.Module(f.Found.Baud, f.Found);
    };
    events.OnSpeed = [&](const rqtasks::TScanSpeedEnd& end) {
        progress.Clear();
        listing.Speed(end.Baud, end.TimeoutMs, end.Code, end.Error);
    };
    rqtasks::ScanBus(data, input, scan, events, nullptr);
    CloseAll(&data);
    bool ok = listing.Found() > 0 && !listing.Failed();
    std::string csvFile;
    if (!plan.Csv.empty()) {
        const TReplaceResult saved = ReplaceFileAtomically(plan.Csv, listing.Csv());
        if (saved.Ok()) csvFile = rqplatform::PathText(plan.Csv);
        if (!saved.Ok()) {
            ok = false;
            const std::string file = rqplatform::PathText(plan.Csv);
            err << "rq604ctl: "
                << (saved.Error == 0
                        ? rqcore::Fill(rqcore::Tr("cannot write %1"), {file})
                        : rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {file, FileErrorText(saved.Error)}))
                << "\n";
        }
    }
    listing.Finish(plan.Addresses.size(), ok, csvFile);
    return ok ? ExitOk : ExitFailure;
}

}  // namespace rqcli
