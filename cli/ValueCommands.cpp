// identify, output, status and status clear: the module's live values.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "BusWatch.h"
#include "Calibration.h"
#include "Channel.h"
#include "ModuleRun.h"
#include "OutputValue.h"

namespace rqcli {
namespace {

// A caption of "---" marks a bit without a name of its own; it gets its number instead, such as
// "bit7", so that the lists still tell such bits apart.
std::string BitName(int bit) {
    const std::string caption = StatusBitCaption(bit);
    return caption == "---" ? "bit" + std::to_string(bit) : caption;
}

// One reading of the register: the line shown and its JSON object, with the
// bits that changed since the reading before (last) when there was one.
struct TSample {
    std::string Line;
    TJson Json;
};

// Without last nothing counts as changed: the line then leaves "changed:" out, while the JSON
// keeps an empty array. watch affects only the line, which starts with the time when it is set.
TSample DescribeSample(std::uint32_t reg, const std::optional<std::uint32_t>& last, bool watch) {
    // Lowest byte first: 0x04030201 gives 1, 2, 3, 4.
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
        // XOR leaves the bits that differ. From 0x5 to 0x6 it gives 0x3: bit 0 went off ("-") and
        // bit 1 came on ("+"). The JSON has the bit numbers alone; whether a bit rose or fell
        // follows from its presence in "set".
        if (last && (((*last ^ reg) >> bit) & 1)) {
            changed += std::string(" ") + (on ? "+" : "-") + BitName(bit);
            changedJson.push_back(bit);
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", reg);
    TSample sample;
    sample.Line = std::string(watch ? NowText() + "  " : " ") + "status " + hex + "  set:" + (set.empty() ? " -" : set);
    if (!changed.empty()) sample.Line += "  changed:" + changed;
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

// Refusals and link failures are left to the JSON of CountersJson.
std::string CountersText(const TWatchModule& m) {
    return "answers " + std::to_string(m.Answers) + ", time-outs " + std::to_string(m.Timeouts) + ", failed checks " +
           std::to_string(m.FailedChecks);
}

// The interval of a watch, in short steps so that Ctrl-C ends it at once.
void WaitInterval(int intervalMs) {
    // An interval of 50 sleeps 20, 20 and 10 ms; min keeps the last step from passing the
    // interval. Zero or less returns at once.
    for (int waited = 0; waited < intervalMs && !Interrupted; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, intervalMs - waited)));
}

}  // namespace

void TModuleRun::Identify() {}  // the connection has identified the module

// The range set in the module has to be read first, because both the check and the encoding of the
// value depend on it. Each step that fails ends the command, so a value outside the range never
// reaches WriteOutputValue.
void TModuleRun::Output() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(Channel(), plan_.Output, setup))) return;
    TOutputValue value{};
    // Added before the check, so the report of a refused value tells the range too.
    report_.Add("range_text", RangeText(setup));
    if (!EncodeOutputValue(plan_.Value, setup, value))
        return report_.Fail(TFailure::Input, 0,
                            std::string(TextCalibEntryError) + " " + Name() + " takes " + RangeText(setup) + "; " +
                                Shown(plan_.Value) + " is outside it. Nothing was written.");
    if (LinkFailed(WriteOutputValue(Channel(), plan_.Output, value))) return;
    Say(" " + Name() + " = " + plan_.Value + "  (" + RangeText(setup) + ")");
    report_.Add("output", plan_.Output);
    report_.Add("value", plan_.Value);
    report_.Add("bytes", value);
}

void TModuleRun::WaitForNextSample() { WaitInterval(plan_.IntervalMs); }

// Once: the reading in the module's document. A watch: one line per reading
// as it comes, and with --json one JSON object per line (JSON Lines): a
// reading {"address","sample"}, a failed read {"address","time","error"};
// the closing document counts them and repeats no reading.
void TModuleRun::Status() {
    TBusWatch watch({report_.Address});
    int readings = 0, failedReads = 0;
    // Count 0 sets no limit. The wait comes before each sample but the first, so the first reading
    // is immediate and nothing is waited for after the last. Failed reads of a watch use up the
    // count as well: with Count 3 and one failure, readings ends at 2.
    for (int sample = 0; plan_.Count == 0 || sample < plan_.Count; ++sample) {
        if (sample > 0) WaitForNextSample();
        if (Interrupted) break;
        // Taken before ReadOne, so that it is the reading before this one; it is empty on the
        // first pass.
        const std::optional<std::uint32_t> last = watch.Modules()[0].Register;
        const TWatchModule& m = watch.ReadOne(Channel(), 0);
        if (LinkFailed(m.LastCode)) {
            // A watch goes on polling after a failed read, as the monitor does.
            if (!plan_.Watch) break;
            ++failedReads;
            err_ << NowText() << "  " << report_.ErrorLine() << std::endl;
            if (json_)
                out_ << JsonLine(TJson{{"address", report_.Address},
                                       {"time", NowText()},
                                       {"error", report_.JsonError()},
                                       {"counters", CountersJson(m)}})
                     << std::flush;
            continue;
        }
        ++readings;
        // Register is dereferenced on the strength of LastCode 0: a read that succeeded must have
        // filled it.
        const TSample shown = DescribeSample(*m.Register, last, plan_.Watch);
        if (!plan_.Watch) {
            Say(shown.Line);
            report_.Add("samples", TJson::array({shown.Json}));
            break;
        }
        if (json_)
            out_ << JsonLine(
                TJson{{"address", report_.Address}, {"sample", shown.Json}, {"counters", CountersJson(m)}});
        else
            out_ << shown.Line << "\n";
        out_ << std::flush;
    }
    // Reached after Ctrl-C as well, so an interrupted watch still reports its totals.
    if (plan_.Watch) {
        report_.Add("readings", readings);
        report_.Add("failed_reads", failedReads);
        report_.Add("counters", CountersJson(watch.Modules()[0]));
    }
}

// Two indices are at work: k counts the watched modules in watch, readings and failedReads, while
// watched[k] is the module's place in reports. With watched {0, 2}, k = 1 stands for reports[2].
// The interval lies between rounds, not between modules.
void WatchModules(TData& data, const TPlan& plan, std::vector<TReport>& reports,
                  const std::vector<std::size_t>& watched, bool json, std::ostream& out, std::ostream& err) {
    std::vector<std::uint8_t> addresses;
    for (std::size_t k : watched) addresses.push_back(reports[k].Address);
    TBusWatch watch(addresses);
    std::vector<int> readings(watched.size()), failedReads(watched.size());
    for (int round = 0; plan.Count == 0 || round < plan.Count; ++round) {
        if (round > 0) WaitInterval(plan.IntervalMs);
        if (Interrupted) break;
        // Ctrl-C is looked at between modules too, so the last round may be cut short and the
        // modules' totals may differ by one.
        for (std::size_t k = 0; k < watched.size() && !Interrupted; ++k) {
            const std::optional<std::uint32_t> last = watch.Modules()[k].Register;
            // Asked once: the counters show the line as it is.
            const TWatchModule& m = watch.ReadOne(ChannelOf(data), k);
            const std::string module = "module " + std::to_string(m.Address);
            if (m.LastCode != 0) {
                ++failedReads[k];
                // A report for this one failure, used to word the error line and the JSON error.
                // The module's own entry in reports is left alone, so a failed read during the
                // watch does not mark it as failed.
                TReport failed;
                failed.Address = m.Address;
                failed.Fail(TFailure::Module, m.LastCode, m.LastText);
                err << NowText() << "  " << module << ": " << failed.ErrorLine()
                    << (m.Stopped ? "  (stopped answering)" : "") << "  [" << CountersText(m) << "]" << std::endl;
                if (json)
                    out << JsonLine(TJson{{"address", m.Address},
                                          {"time", NowText()},
                                          {"error", failed.JsonError()},
                                          {"counters", CountersJson(m)}})
                        << std::flush;
                continue;
            }
            ++readings[k];
            const TSample shown = DescribeSample(*m.Register, last, true);
            if (json)
                out << JsonLine(TJson{{"address", m.Address}, {"sample", shown.Json}, {"counters", CountersJson(m)}});
            else
                out << module << "  " << shown.Line << "  [" << CountersText(m) << "]\n";
            out << std::flush;
        }
    }
    for (std::size_t k = 0; k < watched.size(); ++k) {
        TReport& report = reports[watched[k]];
        report.Add("readings", readings[k]);
        report.Add("failed_reads", failedReads[k]);
        report.Add("counters", CountersJson(watch.Modules()[k]));
    }
}

void TModuleRun::StatusClear() {
    if (LinkFailed(ClearStatusRegister(Channel()))) return;
    Say(" status register cleared");
}

}  // namespace rqcli
