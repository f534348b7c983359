// config show, set, save and load: the module's whole configuration read
// through the dialogs' sequences and written back byte by byte, verified.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Channel.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "LineTiming.h"
#include "ModuleRun.h"
#include "ModuleSetup.h"
#include "Platform.h"

namespace rqcli {
namespace {

// What the load and its dry run say when the module holds the file already.
constexpr const char* NoDifferences = " no differences; nothing written";

TJson ImageJson(const TModuleImage& image) {
    const TModuleConfig& c = image.Config;
    TJson outputs = TJson::array();
    for (int n = 0; n < 2; ++n)
        outputs.push_back(TJson{{"output", n},
                                {"range", c.Range[n]},
                                {"range_text", RangeName(c.Range[n])},
                                {"format", c.DataFormat[n]},
                                {"format_text", FormatName(c.DataFormat[n])},
                                {"init", c.InitValue[n]},
                                {"calibration", image.Calib[n]},
                                {"offset", CalibOffset(image.Calib[n])},
                                {"gain", JsonNumber(CalibGain(image.Calib[n]))}});
    return TJson{{"address", c.CfgAddress},
                 {"speed_code", c.CfgSpeedCode},
                 {"speed", c.CfgSpeedCode < rqproto::SpeedCount ? TJson(rqproto::BaudFromSpeedIndex(c.CfgSpeedCode))
                                                                : TJson(nullptr)},
                 {"outputs", std::move(outputs)}};
}

std::string LineKey(const TConfigLine& line) {
    if (line.Section == "module") return line.Key;
    std::string section = line.Section;
    for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return section + "." + line.Key;
}

}  // namespace

// The module's whole configuration (ReadModuleImage).
int TModuleRun::ReadImage(TModuleImage& image, std::string& error) {
    image.Config = data_.ModuleConfig;
    const int code = ReadModuleImage(
        ChannelOf(data_), image, error, [this](int percent) { progress_.Show(ReadProgressText(percent)); },
        PauseBetweenRequests);
    if (code == 0) progress_.Clear();
    return code;
}

// The module's configuration with the plan's settings applied, checked as
// the dialogs check it before they write; false (reported) when it cannot be.
bool TModuleRun::ReadChanged(TModuleImage& image) {
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return false;
    plan_.Change.ApplyTo(image);
    const char* refused = CheckSetup(image.Config, plan_.Change.TouchesBus(), plan_.Change.TouchesOutputs());
    if (!refused) return true;
    report_.Fail(TFailure::Input, 0, std::string(refused) + " Nothing was written.");
    return false;
}

void TModuleRun::ShowImage(const TModuleImage& image, const std::vector<std::string>& only) {
    for (const TConfigLine& line : ConfigLines(image)) {
        const std::string key = LineKey(line);
        if (!only.empty() && std::find(only.begin(), only.end(), key) == only.end()) continue;
        std::string text = "  " + key;
        text.resize(22, ' ');
        text += line.Value;
        if (!line.Remark.empty()) {
            if (text.size() < 48) text.resize(48, ' ');
            text += "  ; " + line.Remark;
        }
        Say(text);
    }
}

namespace {

// A new bus address or speed is the module's from its next power-on; until
// then it answers at the address and speed it has.
std::string NextPowerOnText(bool address, bool speed, const TData& data) {
    const std::string what = address && speed ? "bus address and speed" : address ? "bus address" : "speed";
    return " the module takes the new " + what + " at its next power-on; until then it answers at address " +
           std::to_string(data.ModuleAddress) + ", " + std::to_string(data.BaudRate) + " Bd";
}

}  // namespace

void TModuleRun::ConfigShow() {
    TModuleImage image;
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return;
    ShowImage(image);
    report_.Add("config", ImageJson(image));
}

void TModuleRun::ConfigSet() {
    TModuleImage image;
    std::string error;
    if (!ReadChanged(image)) return;

    const TSetupProgress show = [this](int percent) { progress_.Show(WriteProgressText(percent)); };
    if (plan_.Change.TouchesOutputs() &&
        LinkFailed(WriteOutputSetup(ChannelOf(data_), image.Config, error, show), error))
        return;
    for (int n = 0; n < 2; ++n) {
        if (!plan_.Change.Calib[n]) continue;
        if (LinkFailed(WriteCalibBlock(ChannelOf(data_), static_cast<std::uint8_t>(n), image.Calib[n], error), error))
            return;
    }
    // The bus settings last: the module answers at its old address until it
    // is powered on again, so nothing after them depends on it.
    if (plan_.Change.TouchesBus() &&
        LinkFailed(WriteAddressSpeed(ChannelOf(data_), image.Config, error, show, PauseBetweenRequests), error))
        return;
    progress_.Clear();
    Say(" written and verified:");
    ShowImage(image, plan_.Keys);
    report_.Add("config", ImageJson(image));
    if (plan_.Change.TouchesBus()) {
        Say(NextPowerOnText(plan_.Change.Address.has_value(), plan_.Change.SpeedCode.has_value(), data_));
        report_.Add("next_power_on", true);
    }
}

void TModuleRun::ConfigSave() {
    TModuleImage image;
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return;
    const std::string text = FormatConfigFile(
        image, "RQ-604 configuration, saved by rq604ctl on " + NowText() + "\n" + TextConfigOrigin +
                   std::to_string(data_.ModuleAddress) + ", " + ShownText(data_.ModuleIdent) +
                   "\nThe calibration blocks were measured on this module and belong to it:"
                   "\nconfig load skips the calibration blocks unless --calibration is given (one module only)."
                   "\nOnto another module it keeps that module's bus address and speed unless --bus is given."
                   "\nLoad it with: rq604ctl config load FILE [--dry-run] [--calibration]");
    // Replaced whole, so that a failed save leaves an earlier file whole.
    const TReplaceResult saved = ReplaceFileAtomically(plan_.File, text);
    if (saved.Step == TReplaceStep::Write)
        return report_.Fail(TFailure::Module, 0, "cannot write " + rqplatform::PathText(plan_.File));
    if (!saved.Ok())
        return report_.Fail(
            TFailure::Module, 0,
            "cannot write " + rqplatform::PathText(plan_.File) + ": " + std::generic_category().message(saved.Error));
    ShowImage(image);
    Say(" saved to " + rqplatform::PathText(plan_.File));
    report_.Add("file", rqplatform::PathText(plan_.File));
    report_.Add("config", ImageJson(image));
}

// What the module holds of every byte the file decides and of what the
// dialogs' check of the result looks at, each byte read once; the module's
// configuration with the file applied, checked as the dialogs check it before
// they write; the decided bytes that differ go into diffs. False (reported)
// when a read fails or the check refuses.
bool TModuleRun::ReadDifferences(std::vector<TConfigDiff>& diffs) {
    std::vector<TConfigByte> held;
    const char* refused = nullptr;
    std::string error;
    if (LinkFailed(::ReadDifferences(ChannelOf(data_), data_.ModuleConfig, plan_.Change, diffs, held, refused, error,
                                     [this](int percent) { progress_.Show(ReadProgressText(percent)); }),
                   error))
        return false;
    progress_.Clear();
    if (!refused) return true;
    report_.Fail(TFailure::Input, 0, std::string(refused) + " Nothing was written.");
    return false;
}

void TModuleRun::ReportDifferences(const std::vector<TConfigDiff>& diffs) {
    // The file's settings kept out (calibration blocks; the bus settings of
    // another module or of a bus), each with its reason.
    TJson kept = TJson::array();
    for (const TKeptField& k : plan_.Kept) kept.push_back(TJson{{"field", k.Field}, {"reason", k.Reason}});
    report_.Add("kept", std::move(kept));
    TJson changes = TJson::array();
    for (const TConfigDiff& d : diffs) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-24s page %2u address %3u: %02X -> %02X", d.Byte.Field.c_str(),
                      d.Byte.Page, d.Byte.Address, d.Old, d.Byte.Value);
        Say(line);
        changes.push_back(TJson{{"field", d.Byte.Field},
                                {"page", d.Byte.Page},
                                {"address", d.Byte.Address},
                                {"old", d.Old},
                                {"new", d.Byte.Value}});
    }
    for (const TKeptField& k : plan_.Kept) {
        char line[48];
        std::snprintf(line, sizeof line, "  %-24s kept: ", k.Field.c_str());
        Say(line + k.Reason);
    }
    report_.Add("changes", std::move(changes));
    report_.Add("dry_run", plan_.DryRun);
}

// Each differing byte written and read back, as the dialog that owns it does.
void TModuleRun::WriteDifferences(const std::vector<TConfigDiff>& diffs) {
    std::string error;
    int written = 0;
    const int code = ::WriteDifferences(ChannelOf(data_), diffs, written, error,
                                        [this](int percent) { progress_.Show(WriteProgressText(percent)); });
    if (code != 0) {
        report_.Add("written", written);
        return report_.Fail(TFailure::Module, code, error);
    }
    progress_.Clear();
    report_.Add("written", written);
    Say(diffs.empty() ? std::string(NoDifferences) : " " + std::to_string(written) + " byte(s) written and verified");
    const auto wrote = [&](TByteKind kind) {
        return std::any_of(diffs.begin(), diffs.end(), [&](const TConfigDiff& d) { return d.Byte.Kind == kind; });
    };
    if (wrote(TByteKind::Address) || wrote(TByteKind::Speed)) {
        Say(NextPowerOnText(wrote(TByteKind::Address), wrote(TByteKind::Speed), data_));
        report_.Add("next_power_on", true);
    }
}

void TModuleRun::ConfigLoad() {
    std::vector<TConfigDiff> diffs;
    if (!ReadDifferences(diffs)) return;
    ReportDifferences(diffs);
    if (plan_.DryRun) {
        Say(diffs.empty() ? std::string(NoDifferences)
                          : " " + std::to_string(diffs.size()) + " byte(s) differ; dry run, nothing written");
        report_.Add("written", 0);
        return;
    }
    WriteDifferences(diffs);
}

}  // namespace rqcli
