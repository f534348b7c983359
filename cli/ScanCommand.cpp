// rq604ctl scan: every address at every speed asked, over one channel per
// speed (ops/BusScan), the modules that answered listed as they are found.
#include "ScanCommand.h"

#include <chrono>
#include <ostream>
#include <string>
#include <system_error>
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
        : type_(interfaceType), json_(json), out_(out), err_(err) {}

    std::size_t Found() const { return found_; }
    bool Failed() const { return failed_; }

    // A module that answered at baud: its identification, or the refusal
    // of the rest of it.
    void Module(std::uint32_t baud, const TScanFound& f) {
        ++found_;
        const std::string ident = ShownText(f.Ident);
        const std::string text = f.Code == 0 ? std::string() : WithPortNamed(OperationText(type_, f.Code));
        if (!json_)
            out_ << "module " << int(f.Address) << " at " << baud << " Bd: "
                 << (f.Code == 0
                         ? ident
                         : "answered, identification failed: " + text + " (code " + std::to_string(f.Code) + ")")
                 << "\n"
                 << std::flush;
        if (!json_ && f.Flag != TScanFlag::None)
            out_ << "  ! " << ScanFlagName(f.Flag) << ": " << ScanFlagHint(f.Flag) << " (answered " << f.Answered
                 << " of " << f.Asked << " requests)\n"
                 << std::flush;
        TJson module{{"address", f.Address}, {"speed", baud}, {"ok", f.Code == 0}};
        if (f.Code == 0)
            module["identification"] = ident;
        else
            module["error"] = ErrorJson(f.Code, "link", text);
        if (f.Flag != TScanFlag::None) {
            module["flag"] = ScanFlagName(f.Flag);
            module["hint"] = ScanFlagHint(f.Flag);
            module["answered"] = f.Answered;
            module["asked"] = f.Asked;
        }
        modules_.push_back(std::move(module));
        rows_.push_back(f);
    }

    // The table as CSV (core/Csv.h: RFC 4180, "," and CR LF), one line per
    // module found.
    std::string Csv() const {
        const std::string protocol = IsModbusType(type_) ? "Modbus RTU" : "Tarnet-2";
        std::string csv = rqcore::CsvLine(
            {"address", "speed", "protocol", "identification", "code", "flag", "hint", "answered", "asked"});
        for (const TScanFound& f : rows_)
            csv += rqcore::CsvLine({std::to_string(f.Address), std::to_string(f.Baud), protocol,
                                    f.Code == 0 ? ShownText(f.Ident) : std::string(), std::to_string(f.Code),
                                    ScanFlagName(f.Flag), ScanFlagHint(f.Flag), std::to_string(f.Answered),
                                    std::to_string(f.Asked)});
        return csv;
    }

    // One speed done: its time-out, and the failure that stopped it (code
    // not 0: the port, the converter or the card).
    void Speed(std::uint32_t baud, std::uint32_t timeoutMs, int code, const std::string& failure) {
        TJson speed{{"speed", baud}, {"timeout_ms", timeoutMs}};
        if (code != 0) {
            const std::string error = WithPortNamed(failure);
            failed_ = true;
            if (!json_) err_ << "rq604ctl: " << baud << " Bd: " << error << " (code " << code << ")\n";
            speed["error"] = ErrorJson(code, "link", error);
        }
        speeds_.push_back(std::move(speed));
        timeouts_ += std::string(timeouts_.empty() ? "" : ", ") + std::to_string(baud) + " Bd (time-out " +
                     std::to_string(timeoutMs) + " ms)";
    }

    // The summary line, or the whole document.
    void Finish(std::size_t addresses, bool ok) {
        if (json_)
            out_ << JsonLine(TJson{
                {"ok", ok}, {"modules", modules_}, {"scan", TJson{{"addresses", addresses}, {"speeds", speeds_}}}});
        else
            out_ << (found_ == 0 ? std::string("no module answered") : std::to_string(found_) + " module(s) answered")
                 << "; " << addresses << " address(es) at " << timeouts_ << "\n";
        out_ << std::flush;
    }

private:
    std::uint8_t type_;
    bool json_;
    std::ostream& out_;
    std::ostream& err_;
    std::size_t found_ = 0;
    bool failed_ = false;
    TJson modules_ = TJson::array(), speeds_ = TJson::array();
    std::vector<TScanFound> rows_;
    std::string timeouts_;
};

// A span of time as a person reads it, rounded up to whole seconds:
// "45 s", "7 min 31 s", "2 h 5 min".
// What a scan costs is the time-outs of its empty addresses: the estimate
// before it starts and the progress while it runs, both on err. On a
// terminal the progress line is rewritten at every address; otherwise a line
// is written when a speed starts and then at intervals, so that a log shows
// that a scan of minutes is under way.
class TScanProgress {
public:
    static constexpr std::chrono::seconds LineInterval{10};

    TScanProgress(std::ostream& err, bool terminal, std::size_t addresses, std::vector<std::uint32_t> timeoutsMs)
        : err_(err),
          terminal_(terminal),
          progress_(err, terminal),
          addresses_(addresses),
          timeouts_(std::move(timeoutsMs)) {}

    // Before the first request: how long the scan takes when no module
    // answers, the longest it can take.
    void Estimate() {
        err_ << "scan: " << addresses_ << " address(es) at " << timeouts_.size() << " speed(s), up to "
             << ScanDurationText(LeftMs(0, 0)) << " (each address without a module waits its time-out)\n"
             << std::flush;
    }

    // Before the address at position `done` of the speed at position `speed`.
    void Address(std::size_t speed, std::uint32_t baud, std::size_t done, std::uint8_t address, std::size_t found) {
        const std::string text = " scanning " + std::to_string(baud) + " Bd: address " + std::to_string(address) +
                                 ", " + std::to_string(found) + " found, up to " +
                                 ScanDurationText(LeftMs(speed, done)) + " left";
        if (terminal_) return progress_.Show(text);
        const auto now = std::chrono::steady_clock::now();
        if (done != 0 && now < nextLine_) return;
        nextLine_ = now + LineInterval;
        err_ << text << "\n" << std::flush;
    }
    void Clear() { progress_.Clear(); }

private:
    std::uint64_t LeftMs(std::size_t speed, std::size_t done) const {
        return ScanLeftMs(timeouts_, addresses_, speed, done);
    }

    std::ostream& err_;
    bool terminal_;
    TProgress progress_;
    std::size_t addresses_;
    std::vector<std::uint32_t> timeouts_;
    std::chrono::steady_clock::time_point nextLine_{};
};

}  // namespace

int RunScan(TData& data, const TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
            std::ostream& err, bool progressOn) {
    TScanListing listing(data.InterfaceType, json, out, err);
    rqtasks::TScanPlan scan;
    scan.Speeds = plan.Speeds.empty() ? std::vector<std::uint32_t>{data.BaudRate} : plan.Speeds;
    scan.Addresses = plan.Addresses;
    TScanProgress progress(err, progressOn, plan.Addresses.size(), rqtasks::ScanTimeouts(data, scan.Speeds));
    progress.Estimate();
    rqtasks::TScanEvents events;
    events.OnAddress = [&](const rqtasks::TScanAt& at) {
        progress.Address(at.Speed, at.Baud, at.DoneHere, at.Address, listing.Found());
    };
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
    if (!plan.Csv.empty()) {
        const TReplaceResult saved = ReplaceFileAtomically(plan.Csv, listing.Csv());
        if (!saved.Ok()) {
            ok = false;
            err << "rq604ctl: cannot write " << rqplatform::PathText(plan.Csv)
                << (saved.Error != 0 ? ": " + std::generic_category().message(saved.Error) : std::string()) << "\n";
        }
    }
    listing.Finish(plan.Addresses.size(), ok);
    return ok ? ExitOk : ExitFailure;
}

}  // namespace rqcli
