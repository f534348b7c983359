// identify, output, status and status clear: the module's live values.
#include <cstdio>
#include <iostream>

#include "BusWatch.h"
#include "Calibration.h"
#include "Channel.h"
#include "Language.h"
#include "ModuleRun.h"
#include "OutputValue.h"
#include "WatchSampler.h"

namespace rqcli {
namespace {

// A caption of "---" marks a bit without a name of its own; it gets its number instead, such as
// "bit7", so that the lists still tell such bits apart.
std::string BitName(int bit) {
    const std::string caption = StatusBitCaption(bit);
    return caption == "---" ? "bit" + std::to_string(bit) : caption;
}

// One reading of the register: the line shown and its JSON object, with the
// bits that changed since the module's answer before (ops/BusWatch).
struct TSample {
    std::string Line;
    TJson Json;
};

TSample DescribeSample(std::uint32_t reg, std::uint32_t changedBits, bool watch) {
    const TStatusBytes bytes{static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8),
                             static_cast<std::uint8_t>(reg >> 16), static_cast<std::uint8_t>(reg >> 24)};
    std::string set, changed;
    TJson setJson = TJson::array(), changedJson = TJson::array();
    for (int bit = 0; bit < 32; ++bit) {
        const bool on = (reg >> bit) & 1;
        if (on) {
            set += " " + BitName(bit);
            setJson.push_back(bit);
        }
        if ((changedBits >> bit) & 1) {
            changed += std::string(" ") + (on ? "+" : "-") + BitName(bit);
            changedJson.push_back(bit);
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", reg);
    TSample sample;
    sample.Line = std::string(watch ? NowText() + "  " : " ") +
                  rqcore::Fill(rqcore::Tr("status %1  set:%2"), {hex, set.empty() ? " -" : set});
    if (!changed.empty()) sample.Line += rqcore::Fill(rqcore::Tr("  changed:%1"), {changed});
    sample.Json = TJson{{"time", NowText()},
                        {"status", reg},
                        {"bytes", bytes},
                        {"set", std::move(setJson)},
                        {"changed", std::move(changedJson)}};
    return sample;
}

// A watched module's counters since the watch began.
TJson CountersJson(const TWatchModule& m) {
    return TJson{{"answers", m.Answers},
                 {"timeouts", m.Timeouts},
                 {"failed_checks", m.FailedChecks},
                 {"refusals", m.Refusals},
                 {"link_failures", m.LinkFailures}};
}

std::string CountersText(const TWatchModule& m) {
    return rqcore::Fill(rqcore::Tr("answers %1, time-outs %2, failed checks %3"),
                        {std::to_string(m.Answers), std::to_string(m.Timeouts), std::to_string(m.FailedChecks)});
}

// What a watch shows: one line per reading as it comes, and with --json one
// JSON object per line (JSON Lines): a reading {"address","sample"}, a
// failed read {"address","time","error"}, each with the module's counters;
// the closing document counts them and repeats no reading. Several modules:
// each line names its module and carries its counters.
void PresentWatch(const TChannel& channel, std::uint32_t baud, const std::vector<TReport*>& reports, const TPlan& plan,
                  bool json, std::ostream& out, std::ostream& err) {
    const bool many = reports.size() > 1;
    std::vector<std::uint8_t> addresses;
    for (const TReport* r : reports) addresses.push_back(r->Address);
    std::vector<int> readings(reports.size()), failedReads(reports.size());
    struct TFailedRead {
        int Code = 0;
        std::string Error;
    };
    std::vector<TFailedRead> lastFailure(reports.size());
    const auto onRead = [&](const rqtasks::TWatchRead& read) {
        const TWatchModule& m = *read.Module;
        const std::string module = rqcore::Fill(rqcore::Tr("module %1"), {std::to_string(m.Address)});
        if (m.LastCode != 0) {
            ++failedReads[read.Index];
            TReport failed;
            failed.Address = m.Address;
            failed.Fail(TFailure::Module, m.LastCode, m.LastText);
            lastFailure[read.Index] = {m.LastCode, m.LastText};
            if (many)
                err << NowText() << "  " << module << ": " << failed.ErrorLine()
                    << (m.Stopped ? rqcore::Tr("  (stopped answering)") : "") << "  [" << CountersText(m) << "]"
                    << std::endl;
            else
                err << NowText() << "  " << failed.ErrorLine() << std::endl;
            if (json)
                out << JsonLine(TJson{{"address", m.Address},
                                      {"time", NowText()},
                                      {"error", failed.JsonError()},
                                      {"counters", CountersJson(m)}})
                    << std::flush;
            return;
        }
        ++readings[read.Index];
        const TSample shown = DescribeSample(*m.Register, m.Changed, true);
        if (json)
            out << JsonLine(TJson{{"address", m.Address}, {"sample", shown.Json}, {"counters", CountersJson(m)}});
        else if (many)
            out << module << "  " << shown.Line << "  [" << CountersText(m) << "]\n";
        else
            out << shown.Line << "\n";
        out << std::flush;
    };
    const rqtasks::TWatchPlan watchPlan{plan.IntervalMs, static_cast<std::uint64_t>(plan.Count)};
    const rqtasks::TWatchSummary summary =
        rqtasks::SampleStatus(channel, baud, addresses, watchPlan, {onRead, {}}, &Interrupted);
    for (std::size_t k = 0; k < reports.size(); ++k) {
        // The verdict is rqtasks::WatchFailed's: a module with a failed read
        // fails, named by its last failure, and so does the run's exit code.
        const TWatchModule& m = summary.Modules[k];
        if (rqtasks::WatchFailed(m))
            reports[k]->Fail(TFailure::Module, lastFailure[k].Code,
                             rqcore::Fill(rqcore::Tr("%1 (%2 of %3 reads failed)"),
                                          {m.Read ? lastFailure[k].Error : std::string(rqcore::Tr("not read")),
                                           std::to_string(rqtasks::FailedReads(m)),
                                           std::to_string(rqtasks::FailedReads(m) + m.Answers)}));
        reports[k]->Add("readings", readings[k]);
        reports[k]->Add("failed_reads", failedReads[k]);
        reports[k]->Add("counters", CountersJson(summary.Modules[k]));
        if (many) {
            // A watch of several modules runs after each was identified and
            // its requests counted: its reads are requests too, each sent
            // once, counted at the end as for one module.
            TReport& r = *reports[k];
            r.Retry.Requests += static_cast<std::uint32_t>(rqtasks::FailedReads(m) + m.Answers);
            for (const char* key : {"requests", "retries", "absent"}) r.Json.erase(key);
            r.Add("requests", r.Retry.Requests);
            r.Add("retries", r.Retry.Retries);
        }
    }
}

}  // namespace

void TModuleRun::Identify() {}  // the connection has identified the module

void TModuleRun::Output() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(Channel(), Plan.Output, setup))) return;
    TOutputValue value{};
    Report.Add("range_text", RangeText(setup));
    if (!EncodeOutputValue(Plan.Value, setup, value))
        return Report.Fail(
            TFailure::Input, 0,
            rqcore::Fill(rqcore::Tr("value %1: %2 takes %3; the value is outside it. Nothing was written."),
                         {rqcore::Shown(Plan.Value), Name(), RangeText(setup)}));
    if (LinkFailed(WriteOutputValue(Channel(), Plan.Output, value))) return;
    Say(" " + Name() + " = " + Plan.Value + "  (" + RangeText(setup) + ")");
    Report.Add("output", Plan.Output);
    Report.Add("value", Plan.Value);
    Report.Add("bytes", value);
}

// Once: the reading in the module's document. A watch of this one module:
// the status sampler with the run's retries (PresentWatch).
void TModuleRun::Status() {
    if (Plan.Watch) return PresentWatch(Channel(), Data.BaudRate, {&Report}, Plan, Json, Out, Err);
    TStatusBytes bytes{};
    if (LinkFailed(ReadStatusRegister(Channel(), bytes))) return;
    const TSample shown = DescribeSample(StatusRegisterValue(bytes), 0, false);
    Say(shown.Line);
    Report.Add("samples", TJson::array({shown.Json}));
}

void WatchModules(TData& data, const TPlan& plan, std::vector<TReport>& reports,
                  const std::vector<std::size_t>& watched, bool json, std::ostream& out, std::ostream& err) {
    std::vector<TReport*> shown;
    for (std::size_t k : watched) shown.push_back(&reports[k]);
    // Asked once: the counters show the line as it is.
    PresentWatch(ChannelOf(data), data.BaudRate, shown, plan, json, out, err);
}

void TModuleRun::StatusClear() {
    if (LinkFailed(ClearStatusRegister(Channel()))) return;
    Say(rqcore::Tr(" status register cleared"));
}

}  // namespace rqcli
