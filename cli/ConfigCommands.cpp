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

// The bytes a command writes, with what the module held.
TJson ChangesJson(const std::vector<TConfigDiff>& diffs) {
    TJson changes = TJson::array();
    for (const TConfigDiff& d : diffs)
        changes.push_back(TJson{{"field", d.Byte.Field},
                                {"page", d.Byte.Page},
                                {"address", d.Byte.Address},
                                {"old", d.Old},
                                {"new", d.Byte.Value}});
    return changes;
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
    image.Config = Data.ModuleConfig;
    const int code = ReadModuleImage(
        Channel(), image, error, [this](int percent) { Progress.Show(ReadProgressText(percent)); },
        PauseBetweenRequests);
    if (code == 0) Progress.Clear();
    return code;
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
    Report.Add("config", ImageJson(image));
}

// Reads only the bytes of the keys set, writes only those that differ, each
// read back.
void TModuleRun::ConfigSet() {
    TModuleImage image;
    std::vector<TConfigDiff> diffs;
    if (!ReadDifferences(diffs, image)) return;
    Report.Add("changes", ChangesJson(diffs));
    int written = 0;
    if (!WriteBytes(diffs, written)) return;
    Say(" written and verified:");
    ShowImage(image, Plan.Keys);
    if (Plan.Change.TouchesBus()) {
        Say(NextPowerOnText(Plan.Change.Address.has_value(), Plan.Change.SpeedCode.has_value(), Data));
        Report.Add("next_power_on", true);
    }
}

void TModuleRun::ConfigSave() {
    TModuleImage image;
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return;
    const std::string text = FormatConfigFile(
        image, "RQ-604 configuration, saved by rq604ctl on " + NowText() + "\n" + TextConfigOrigin +
                   std::to_string(Data.ModuleAddress) + ", " + ShownText(Data.ModuleIdent) +
                   "\nThe calibration blocks were measured on this module and belong to it:"
                   "\nconfig load skips the calibration blocks unless --calibration is given (one module only)."
                   "\nOnto another module it keeps that module's bus address and speed unless --bus is given."
                   "\nLoad it with: rq604ctl config load FILE [--dry-run] [--calibration]");
    // Replaced whole, so that a failed save leaves an earlier file whole.
    const TReplaceResult saved = ReplaceFileAtomically(Plan.File, text);
    if (saved.Step == TReplaceStep::Write)
        return Report.Fail(TFailure::Module, 0, "cannot write " + rqplatform::PathText(Plan.File));
    if (!saved.Ok())
        return Report.Fail(
            TFailure::Module, 0,
            "cannot write " + rqplatform::PathText(Plan.File) + ": " + std::generic_category().message(saved.Error));
    ShowImage(image);
    Say(" saved to " + rqplatform::PathText(Plan.File));
    Report.Add("file", rqplatform::PathText(Plan.File));
    Report.Add("config", ImageJson(image));
}

// What the module holds of every byte the change decides, each byte read
// once (ReadDifferences, ModuleImage.h); the fields written checked as the
// dialogs check them before they write; the decided bytes that differ go
// into diffs, and the fields read with the change applied into image. False
// (reported) when a read fails or the check refuses.
bool TModuleRun::ReadDifferences(std::vector<TConfigDiff>& diffs, TModuleImage& image) {
    std::vector<TConfigByte> held;
    const char* refused = nullptr;
    std::string error;
    if (LinkFailed(::ReadDifferences(Channel(), Data.ModuleConfig, Plan.Change, diffs, held, refused, error,
                                     [this](int percent) { Progress.Show(ReadProgressText(percent)); }),
                   error))
        return false;
    Progress.Clear();
    if (refused) {
        Report.Fail(TFailure::Input, 0, std::string(refused) + " Nothing was written.");
        return false;
    }
    image.Config = Data.ModuleConfig;
    SetImageBytes(image, held);
    Plan.Change.ApplyTo(image);
    return true;
}

void TModuleRun::ReportDifferences(const std::vector<TConfigDiff>& diffs) {
    // The file's settings kept out (calibration blocks; the bus settings of
    // another module or of a bus), each with its reason.
    TJson kept = TJson::array();
    for (const TKeptField& k : Plan.Kept) kept.push_back(TJson{{"field", k.Field}, {"reason", k.Reason}});
    Report.Add("kept", std::move(kept));
    for (const TConfigDiff& d : diffs) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-24s page %2u address %3u: %02X -> %02X", d.Byte.Field.c_str(),
                      d.Byte.Page, d.Byte.Address, d.Old, d.Byte.Value);
        Say(line);
    }
    for (const TKeptField& k : Plan.Kept) {
        char line[48];
        std::snprintf(line, sizeof line, "  %-24s kept: ", k.Field.c_str());
        Say(line + k.Reason);
    }
    Report.Add("changes", ChangesJson(diffs));
    Report.Add("dry_run", Plan.DryRun);
}

// Each differing byte written and read back, as the dialog that owns it does;
// "written" in the report. False (reported) at the first byte that fails.
bool TModuleRun::WriteBytes(const std::vector<TConfigDiff>& diffs, int& written) {
    std::string error;
    written = 0;
    const int code = ::WriteDifferences(Channel(), diffs, written, error,
                                        [this](int percent) { Progress.Show(WriteProgressText(percent)); });
    if (code != 0) {
        Report.Add("written", written);
        Report.Fail(TFailure::Module, code, error);
        return false;
    }
    Progress.Clear();
    Report.Add("written", written);
    return true;
}

void TModuleRun::WriteDifferences(const std::vector<TConfigDiff>& diffs) {
    int written = 0;
    if (!WriteBytes(diffs, written)) return;
    Say(diffs.empty() ? std::string(NoDifferences) : " " + std::to_string(written) + " byte(s) written and verified");
    const auto wrote = [&](TByteKind kind) {
        return std::any_of(diffs.begin(), diffs.end(), [&](const TConfigDiff& d) { return d.Byte.Kind == kind; });
    };
    if (wrote(TByteKind::Address) || wrote(TByteKind::Speed)) {
        Say(NextPowerOnText(wrote(TByteKind::Address), wrote(TByteKind::Speed), Data));
        Report.Add("next_power_on", true);
    }
}

void TModuleRun::ConfigLoad() {
    TModuleImage image;
    std::vector<TConfigDiff> diffs;
    if (!ReadDifferences(diffs, image)) return;
    ReportDifferences(diffs);
    if (Plan.DryRun) {
        Say(diffs.empty() ? std::string(NoDifferences)
                          : " " + std::to_string(diffs.size()) + " byte(s) differ; dry run, nothing written");
        Report.Add("written", 0);
        return;
    }
    WriteDifferences(diffs);
}

}  // namespace rqcli
