// identify, output, status and status clear: the module's live values.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "Calibration.h"
#include "Channel.h"
#include "ModuleRun.h"
#include "OutputValue.h"

namespace rqcli {
namespace {

std::uint32_t Register(const TStatusBytes& b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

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

TSample DescribeSample(const TStatusBytes& bytes, const std::optional<std::uint32_t>& last, bool watch) {
    const std::uint32_t reg = Register(bytes);
    std::string set, changed;
    TJson setJson = TJson::array(), changedJson = TJson::array();
    for (int bit = 0; bit < 32; ++bit) {
        const bool on = (reg >> bit) & 1;
        if (on) {
            set += " " + BitName(bit);
            setJson.push_back(bit);
        }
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

}  // namespace

void TModuleRun::Identify() {}  // the connection has identified the module

void TModuleRun::Output() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(Channel(), plan_.Output, setup))) return;
    TOutputValue value{};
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

// The interval of a watch, in short steps so that Ctrl-C ends it at once.
void TModuleRun::WaitForNextSample() {
    for (int waited = 0; waited < plan_.IntervalMs && !Interrupted; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, plan_.IntervalMs - waited)));
}

// Once: the reading in the module's document. A watch: one line per reading
// as it comes, and with --json one JSON object per line (JSON Lines): a
// reading {"address","sample"}, a failed read {"address","time","error"};
// the closing document counts them and repeats no reading.
void TModuleRun::Status() {
    std::optional<std::uint32_t> last;
    int readings = 0, failedReads = 0;
    for (int sample = 0; plan_.Count == 0 || sample < plan_.Count; ++sample) {
        if (sample > 0) WaitForNextSample();
        if (Interrupted) break;
        TStatusBytes bytes{};
        if (LinkFailed(ReadStatusRegister(Channel(), bytes))) {
            // A watch goes on polling after a failed read, as the monitor does.
            if (!plan_.Watch) break;
            ++failedReads;
            err_ << NowText() << "  " << report_.ErrorLine() << std::endl;
            if (json_)
                out_ << JsonLine(
                            TJson{{"address", report_.Address}, {"time", NowText()}, {"error", report_.JsonError()}})
                     << std::flush;
            continue;
        }
        ++readings;
        const TSample shown = DescribeSample(bytes, last, plan_.Watch);
        last = Register(bytes);
        if (!plan_.Watch) {
            Say(shown.Line);
            report_.Add("samples", TJson::array({shown.Json}));
            break;
        }
        if (json_)
            out_ << JsonLine(TJson{{"address", report_.Address}, {"sample", shown.Json}});
        else
            out_ << shown.Line << "\n";
        out_ << std::flush;
    }
    if (plan_.Watch) {
        report_.Add("readings", readings);
        report_.Add("failed_reads", failedReads);
    }
}

void TModuleRun::StatusClear() {
    if (LinkFailed(ClearStatusRegister(Channel()))) return;
    Say(" status register cleared");
}

}  // namespace rqcli
