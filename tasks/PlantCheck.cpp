/*
 * Compares what the modules of a plant hold with what the plan wants. CheckPlant gives each bus a
 * thread, on which CheckPlantBus asks the planned modules one after another and then, if asked to,
 * scans for modules the plan does not name. CheckModule collects raw findings, and State derives
 * the verdict from them on demand, so the counts and AsPlanned cannot drift from the findings.
 * EachBusAtOnce is also what the plant's apply and backup run on.
 */
#include "PlantCheck.h"

#include <chrono>
#include <map>
#include <thread>

#include "BusChannel.h"
#include "BusScanJob.h"
#include "Connection.h"
#include "ModuleImage.h"
#include "RecordStore.h"
#include "Task.h"
#include "Text.h"
#include "WriteJournal.h"

namespace rqtasks {

namespace {

using TClock = std::chrono::steady_clock;

// A code outside the named ranges is shown as its number, which keeps the name lookup within its
// bounds. FormatText does the same for data formats.
std::string RangeText(std::uint8_t code) { return code < RangeCount ? RangeName(code) : std::to_string(code); }
std::string FormatText(std::uint8_t code) { return code < DataFormatCount ? FormatName(code) : std::to_string(code); }

// Days since 1970 of a "YYYY-MM-DD..." text; nothing when it is none.
std::optional<int> DayOf(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    // Only the first ten characters matter, so a full time stamp works as well as a bare date:
    // "2027-01-04" gives 20822.
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // The scan accepts any digits; a date such as 2027-02-30 is turned away here.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The last record of each output of the module (same interface, address and
// identification), oldest output first.
std::vector<TOutputRecord> LastRecords(const TPlantBus& bus, const TPlantModule& planned, const TModuleCheck& module,
                                       const TPlantCheckOptions& options) {
    // Keyed by output number, so the result comes out in ascending order of outputs with one
    // record each.
    std::map<int, TOutputRecord> last;
    for (const rqrecords::TStoredRecord& stored : rqrecords::ListRecords(options.RecordsFolder, module.Address)) {
        const rqrecords::TRecord& r = stored.Record;
        if (r.Module.InterfaceType != bus.Record.InterfaceType) continue;
        if (rqcore::Trim(r.Module.Identification) != module.Ident) continue;
        TOutputRecord& out = last[r.Run.Output];
        // The times are compared as text, which orders them rightly as long as they are written
        // year first in one format. An entry just created has an empty Utc and takes the first
        // record.
        if (!out.Utc.empty() && out.Utc > r.Utc) continue;
        out = {r.Run.Output, r.Utc, rqrecords::VerdictName(r.Run), false};
    }
    std::vector<TOutputRecord> records;
    for (auto& [output, record] : last) {
        const auto today = DayOf(options.Today), made = DayOf(record.Utc);
        // Overdue only when the age exceeds the interval: a record of 2026-01-04 judged on
        // 2027-01-04 is 365 days old, which passes with 365 days and fails with 364. Without an
        // interval or a readable date on either side it stays false.
        if (planned.CalibrationDays && today && made) record.Overdue = *today - *made > *planned.CalibrationDays;
        records.push_back(record);
    }
    return records;
}

// A module that does not answer returns at once, without records or journal, since both are
// matched by the identification read here. A failed read of the set-up does not end the check:
// SetupCode and Error keep it, and Held stays empty.
TModuleCheck CheckModule(TBusChannel& channel, const TPlantBus& bus, const TPlantModule& planned,
                         const TPlantCheckOptions& options, const TCancelFlag* cancel) {
    TModuleCheck module;
    module.Address = planned.Address;
    module.Tag = planned.Tag;
    module.PlannedIdent = planned.Ident;
    std::string ident;
    module.Code = ReadIdentification(channel.To(planned.Address), ident);
    if (module.Code != 0) {
        module.Error = OperationText(bus.Record.InterfaceType, module.Code);
        return module;
    }
    module.Ident = rqcore::Trim(ShownText(ident));
    // Both sides are trimmed, so padding blanks make no difference; an empty planned
    // identification accepts any module.
    module.IdentAsPlanned = planned.Ident.empty() || rqcore::Trim(planned.Ident) == module.Ident;
    TModuleImage image;
    image.Config = DefaultModuleConfig();
    std::string error;
    module.SetupCode = ReadModuleImage(channel.To(planned.Address), image, error, {}, {}, cancel);
    if (module.SetupCode != 0) {
        module.Error = error.empty() ? OperationText(bus.Record.InterfaceType, module.SetupCode) : error;
    } else {
        module.Differences = SetupDifferences(planned.Setup, image);
        module.Held = image;
    }
    if (!options.RecordsFolder.empty()) module.Records = LastRecords(bus, planned, module, options);
    if (!options.JournalFolder.empty()) {
        TData here = bus.Record;
        here.ModuleAddress = planned.Address;
        // The journal is asked with the identification as read, not the trimmed text kept for
        // display.
        here.ModuleIdent = ident;
        module.UnfinishedWrites = TWriteJournal(options.JournalFolder).Unfinished(JournalModuleOf(here)).Entries.size();
    }
    return module;
}

// The modules a full scan finds that the plan does not name.
void ScanForUnexpected(const TPlantBus& bus, const TPlantCheckOptions& options, TBusCheck& check,
                       const TPlantModuleDone& done, std::size_t index, const TCancelFlag* cancel) {
    TScanPlan plan;
    // Only the bus's own speed is scanned, so a module set to another speed is not found here.
    plan.Speeds = {bus.Record.BaudRate};
    plan.Addresses = options.ScanAddresses;
    if (plan.Addresses.empty())
        for (int a = 1; a <= 255; ++a) plan.Addresses.push_back(static_cast<std::uint8_t>(a));
    TData record = bus.Record;
    const TScanSummary summary = ScanBus(record, bus.Input(), plan, {}, cancel);
    check.Cancelled = check.Cancelled || summary.Cancelled;
    for (const TBusFound& found : summary.Found) {
        // The address alone decides: a planned address is skipped whatever answers there, as
        // CheckModule has already judged its identification.
        if (bus.Module(found.Found.Address)) continue;
        TModuleCheck module;
        module.Address = found.Found.Address;
        module.Planned = false;
        module.Ident = rqcore::Trim(ShownText(found.Found.Ident));
        check.Modules.push_back(module);
        if (done) done(index, module);
    }
}

}  // namespace

const char* ModuleStateName(TModuleState State) {
    switch (State) {
        case TModuleState::AsPlanned: return "as-planned";
        case TModuleState::Different: return "different";
        case TModuleState::Absent: return "absent";
        case TModuleState::Unexpected: break;
    }
    return "unexpected";
}

// The order of the tests matters. An unexpected module has Code 0 and would otherwise count as
// present, and the findings of a module that did not answer are mere defaults. Records do not
// count, so an overdue calibration leaves the state unchanged.
TModuleState TModuleCheck::State() const {
    if (!Planned) return TModuleState::Unexpected;
    if (!Present()) return TModuleState::Absent;
    if (!IdentAsPlanned || SetupCode != 0 || !Differences.empty() || UnfinishedWrites != 0)
        return TModuleState::Different;
    return TModuleState::AsPlanned;
}

std::size_t TBusCheck::Count(TModuleState State) const {
    std::size_t n = 0;
    for (const TModuleCheck& m : Modules) n += m.State() == State ? 1 : 0;
    return n;
}

bool TBusCheck::AsPlanned() const {
    // Unexpected modules are in Modules too, so 5 modules as planned and 1 unexpected give 5
    // against 6 and fail the bus. A bus with no modules at all passes.
    return Code == 0 && !Cancelled && Count(TModuleState::AsPlanned) == Modules.size();
}

bool TPlantCheck::AsPlanned() const {
    for (const TBusCheck& bus : Buses)
        if (!bus.AsPlanned()) return false;
    return true;
}

// Only fields the plan sets are compared; an unset one never counts as a difference, whatever the
// module holds. The order is fixed: address, speed, then range, format and init of each output.
std::vector<TSetupDifference> SetupDifferences(const TConfigChange& Change, const TModuleImage& Image) {
    const TModuleConfig& c = Image.Config;
    std::vector<TSetupDifference> differences;
    auto differ = [&](const std::string& field, bool same, const std::string& planned, const std::string& held) {
        if (!same) differences.push_back({field, planned, held});
    };
    if (Change.Address)
        differ("address", *Change.Address == c.CfgAddress, std::to_string(*Change.Address),
               std::to_string(c.CfgAddress));
    if (Change.SpeedCode)
        differ("speed", *Change.SpeedCode == c.CfgSpeedCode, SpeedText(*Change.SpeedCode), SpeedText(c.CfgSpeedCode));
    for (int n = 0; n < OutputCount; ++n) {
        const std::string out = "aout" + std::to_string(n) + ".";
        if (Change.Range[n])
            differ(out + "range", *Change.Range[n] == c.Range[n], RangeText(*Change.Range[n]), RangeText(c.Range[n]));
        if (Change.Format[n])
            differ(out + "format", *Change.Format[n] == c.DataFormat[n], FormatText(*Change.Format[n]),
                   FormatText(c.DataFormat[n]));
        if (Change.Init[n])
            differ(out + "init", *Change.Init[n] == c.InitValue[n], std::to_string(*Change.Init[n]),
                   std::to_string(c.InitValue[n]));
    }
    return differences;
}

TBusCheck CheckPlantBus(const TPlantBus& Bus, const TPlantCheckOptions& Options, const TPlantModuleDone& Done,
                        std::size_t Index, const TCancelFlag* Cancel) {
    const auto start = TClock::now();
    TBusCheck check;
    check.Name = Bus.Name;
    {
        TBusChannel channel(Bus.Record, Bus.Input(), Options.Retries);
        check.Code = channel.At(Bus.Record.BaudRate, check.Error);
        for (const TPlantModule& planned : Bus.Modules) {
            if (check.Code != 0) break;
            if (Cancelled(Cancel)) {
                check.Cancelled = true;
                break;
            }
            check.Modules.push_back(CheckModule(channel, Bus, planned, Options, Cancel));
            // Called on the bus's thread while other buses may be calling it too, so the callback
            // has to guard what it shares. The reference holds only for the call, as the next
            // push_back may move the elements.
            if (Done) Done(Index, check.Modules.back());
        }
    }
    // The scan opens a channel of its own, once the bus's is closed.
    if (check.Code == 0 && Options.Scan && !check.Cancelled)
        ScanForUnexpected(Bus, Options, check, Done, Index, Cancel);
    check.Ms = MsSince(start);
    return check;
}

// Work is captured by reference, which holds because all threads are joined before the return; the
// index is copied, as the loop changes it. An exception leaving Work would end the program, so
// failures have to come back through the results.
void EachBusAtOnce(std::size_t Count, const std::function<void(std::size_t)>& Work) {
    std::vector<std::thread> threads;
    threads.reserve(Count);
    for (std::size_t i = 0; i < Count; ++i)
        threads.emplace_back([&Work, i] {
            // Made on the worker thread before Work opens its channel, and kept until Work is
            // done.
            TSeveralChannels several;
            Work(i);
        });
    for (std::thread& t : threads) t.join();
}

TPlantCheck CheckPlant(const TPlant& Plant, const TPlantCheckOptions& Options, const TPlantModuleDone& Done,
                       const TCancelFlag* Cancel) {
    const auto start = TClock::now();
    TPlantCheck check;
    // One slot per bus, made before the threads start, keeps the results in the plan's order
    // whichever bus finishes first.
    check.Buses.resize(Plant.Buses.size());
    EachBusAtOnce(Plant.Buses.size(),
                  [&](std::size_t i) { check.Buses[i] = CheckPlantBus(Plant.Buses[i], Options, Done, i, Cancel); });
    check.Ms = MsSince(start);
    return check;
}

}  // namespace rqtasks
