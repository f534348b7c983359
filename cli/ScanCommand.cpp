// rq604ctl scan: every address at every speed asked, over one channel per
// speed (ops/BusScan), the modules that answered listed as they are found.
#include "ScanCommand.h"

#include <ostream>

#include "BusScan.h"
#include "Channel.h"
#include "Cli.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "Json.h"
#include "ModuleRun.h"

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
        const std::string text = f.Code == 0 ? std::string() : OperationText(type_, f.Code);
        if (!json_)
            out_ << "module " << int(f.Address) << " at " << baud << " Bd: "
                 << (f.Code == 0
                         ? ident
                         : "answered, identification failed: " + text + " (code " + std::to_string(f.Code) + ")")
                 << "\n"
                 << std::flush;
        TJson module{{"address", f.Address}, {"speed", baud}, {"ok", f.Code == 0}};
        if (f.Code == 0)
            module["identification"] = ident;
        else
            module["error"] = ErrorJson(f.Code, "link", text);
        modules_.push_back(std::move(module));
    }

    // One speed done: its time-out, and the failure that stopped it (code
    // not 0: the port, the converter or the card).
    void Speed(std::uint32_t baud, std::uint32_t timeoutMs, int code, const std::string& error) {
        TJson speed{{"speed", baud}, {"timeout_ms", timeoutMs}};
        if (code != 0) {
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
    std::string timeouts_;
};

}  // namespace

int RunScan(TData& data, const TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
            std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    TScanListing listing(data.InterfaceType, json, out, err);
    const std::vector<std::uint32_t> speeds =
        plan.Speeds.empty() ? std::vector<std::uint32_t>{data.BaudRate} : plan.Speeds;
    const std::uint8_t type = data.InterfaceType;
    const std::uint32_t udpTimeout = data.UdpTimeout;
    for (std::uint32_t baud : speeds) {
        const std::uint32_t timeout = ScanTimeoutMs(type, baud, udpTimeout);
        std::string error;
        const int code = ScanSpeed(
            data, input, baud, timeout, plan.Addresses,
            [&](std::uint8_t address) {
                progress.Show(" scanning " + std::to_string(baud) + " Bd: address " + std::to_string(address) + ", " +
                              std::to_string(listing.Found()) + " found");
            },
            [&](const TScanFound& f) {
                progress.Clear();
                listing.Module(baud, f);
            },
            error);
        progress.Clear();
        listing.Speed(baud, timeout, code, error);
    }
    CloseAll(&data);
    const bool ok = listing.Found() > 0 && !listing.Failed();
    listing.Finish(plan.Addresses.size(), ok);
    return ok ? ExitOk : ExitFailure;
}

}  // namespace rqcli
