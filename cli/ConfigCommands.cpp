// config show, set, save and load: the module's whole configuration read
// through the dialogs' sequences and written back byte by byte, verified.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "AddressGuard.h"
#include "AtomicFile.h"
#include "Calibration.h"
#include "Channel.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "Language.h"
#include "LineTiming.h"
#include "ModuleReplace.h"
#include "ModuleRun.h"
#include "ModuleSetup.h"
#include "Platform.h"
#include "WriteReport.h"

namespace rqcli {
namespace {

// What the load and its dry run say when the module holds the file already.
std::string NoDifferences() { return rqcore::Tr(" no differences; nothing written"); }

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
    const std::string now = std::to_string(data.ModuleAddress), baud = std::to_string(data.BaudRate);
    if (address && speed)
        return rqcore::Fill(rqcore::Tr(" the module takes the new bus address and speed at its next power-on; until "
                                       "then it answers at address %1, %2 Bd"),
                            {now, baud});
    if (address)
        return rqcore::Fill(rqcore::Tr(" the module takes the new bus address at its next power-on; until then it "
                                       "answers at address %1, %2 Bd"),
                            {now, baud});
    return rqcore::Fill(rqcore::Tr(" the module takes the new speed at its next power-on; until then it answers at "
                                   "address %1, %2 Bd"),
                        {now, baud});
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
// read back; every byte of the plan listed with what became of it.
void TModuleRun::ConfigSet() {
    TModuleImage image;
    TWritePlan plan;
    if (!ReadDifferences(plan, image) || !AddressFree()) return;
    TWriteReport written;
    if (!WriteBytes(plan, written)) return;
    Say(rqcore::Tr(" written and verified:"));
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
        return Report.Fail(TFailure::Module, 0,
                           rqcore::Fill(rqcore::Tr("cannot write %1"), {rqplatform::PathText(Plan.File)}));
    if (!saved.Ok())
        return Report.Fail(TFailure::Module, 0,
                           rqcore::Fill(rqcore::Tr("cannot write %1: %2"),
                                        {rqplatform::PathText(Plan.File), FileErrorText(saved.Error)}));
    ShowImage(image);
    Say(rqcore::Fill(rqcore::Tr(" saved to %1"), {rqplatform::PathText(Plan.File)}));
    Report.Add("file", rqplatform::PathText(Plan.File));
    Report.Add("config", ImageJson(image));
}

// What the module holds of every byte the change decides, each byte read
// once (ReadDifferences, ModuleImage.h); the fields written checked as the
// dialogs check them before they write; the plan of the decided bytes with
// what the module holds, and the fields read with the change applied into
// image. False (reported) when a read fails or the check refuses.
bool TModuleRun::ReadDifferences(TWritePlan& plan, TModuleImage& image) {
    std::vector<TConfigByte> held;
    const char* refused = nullptr;
    std::string error;
    if (LinkFailed(::ReadDifferences(Channel(), Data.ModuleConfig, Plan.Change, plan, held, refused, error,
                                     [this](int percent) { Progress.Show(ReadProgressText(percent)); }),
                   error))
        return false;
    Progress.Clear();
    if (refused) {
        Report.Fail(TFailure::Input, 0, rqcore::Fill(rqcore::Tr("%1 Nothing was written."), {refused}));
        return false;
    }
    image.Config = Data.ModuleConfig;
    SetImageBytes(image, held);
    Plan.Change.ApplyTo(image);
    return true;
}

bool TModuleRun::AddressFree() {
    if (!Plan.Change.TouchesBus()) return true;
    const rqtasks::TBusAddress here{Data.ModuleAddress, Data.BaudRate};
    const rqtasks::TAddressCheck check =
        rqtasks::CheckAddressFree(Data, here, rqtasks::NewBusAddress(here, Plan.Change.Address, Plan.Change.SpeedCode));
    if (LinkFailed(check.Code, check.Error)) return false;
    if (!check.Occupant) return true;
    const rqtasks::TOccupant& o = *check.Occupant;
    Report.Add("occupied", TJson{{"address", o.Where.Address}, {"speed", o.Where.Baud}, {"identification", o.Ident}});
    if (Plan.Force) {
        Say(rqcore::Fill(rqcore::Tr(" --force: address %1 at %2 Bd is taken (%3); written all the same"),
                         {std::to_string(o.Where.Address), std::to_string(o.Where.Baud), o.Ident}));
        return true;
    }
    Report.Fail(TFailure::Input, 0, rqtasks::OccupiedText(o, "--force"));
    return false;
}

// The file's settings kept out (calibration blocks; the bus settings of
// another module or of a bus), each with its reason.
void TModuleRun::ReportKept() {
    TJson kept = TJson::array();
    for (const TKeptField& k : Plan.Kept) kept.push_back(TJson{{"field", k.Field}, {"reason", k.Reason}});
    Report.Add("kept", std::move(kept));
    for (const TKeptField& k : Plan.Kept) {
        char line[48];
        std::snprintf(line, sizeof line, "  %-24s ", k.Field.c_str());
        Say(line + rqcore::Fill(rqcore::Tr("kept: %1"), {k.Reason}));
    }
    // A hand-written file: what it does not name stays as the module has it.
    if (!Plan.Left.empty()) {
        Say(rqcore::Fill(rqcore::Tr(" not in the file, left as the module has it: %1"), {JoinedKeys(Plan.Left)}));
        Report.Add("left", Plan.Left);
    }
}

// The plan through the one writer (WriteDifferences): each differing byte
// written and read back as the dialog that owns it does. Every byte of the
// plan is listed with its state and what the module holds now, in the text
// and in the report ("bytes", "written"), also when the write fails. False
// (reported) at the first byte that fails.
bool TModuleRun::WriteBytes(const TWritePlan& plan, TWriteReport& written) {
    const int code = ::WriteDifferences(Channel(), plan, written,
                                        [this](int percent) { Progress.Show(WriteProgressText(percent)); });
    Progress.Clear();
    // A calibration block the failure left half written is put back as found.
    TWriteReport rollback;
    const int rollbackCode = code != 0 ? WriteRollback(Channel(), written, rollback, /*BlocksOnly=*/true) : 0;
    for (const std::string& line : WriteReportLines(written)) Say(line);
    AddWriteReport(Report.Json, written);
    if (!rollback.Bytes.empty()) {
        Say(rollbackCode == 0 ? rqcore::Tr(" the calibration block was written back as found and verified:")
                              : rqcore::Tr(" writing the calibration block back as found failed too:"));
        for (const std::string& line : WriteReportLines(rollback)) Say(line);
        TJson back = TJson::object();
        AddWriteReport(back, rollback);
        back["ok"] = rollbackCode == 0;
        Report.Add("rollback", std::move(back));
    }
    if (code != 0) {
        Report.Fail(TFailure::Module, code, written.Error);
        return false;
    }
    return true;
}

void TModuleRun::ConfigLoad() {
    TModuleImage image;
    TWritePlan plan;
    if (!ReadDifferences(plan, image)) return;
    ReportKept();
    Report.Add("dry_run", Plan.DryRun);
    if (Plan.DryRun) {
        // Nothing written: each byte that differs is listed as not written.
        const TWriteReport unwritten = UnwrittenReport(plan);
        for (const std::string& line : WriteReportLines(unwritten)) Say(line);
        AddWriteReport(Report.Json, unwritten);
        const std::size_t differ = unwritten.Count(TByteState::NotReached);
        Say(differ == 0
                ? NoDifferences()
                : rqcore::Fill(rqcore::Tr(" %1 byte(s) differ; dry run, nothing written"), {std::to_string(differ)}));
        return;
    }
    TWriteReport written;
    if (!AddressFree() || !WriteBytes(plan, written)) return;
    Say(written.Written == 0
            ? NoDifferences()
            : rqcore::Fill(rqcore::Tr(" %1 byte(s) written and verified"), {std::to_string(written.Written)}));
    const bool address = written.Wrote(TByteKind::Address), speed = written.Wrote(TByteKind::Speed);
    if (address || speed) {
        Say(NextPowerOnText(address, speed, Data));
        Report.Add("next_power_on", true);
    }
}

// bus template: the source's set-up read whole (its calibration blocks,
// bus address and speed kept out, TemplateChange), then written onto this
// module through the one writer (ApplyTemplate), only the bytes that differ,
// each verified; every byte listed with what the module holds now.
void TModuleRun::Template() {
    TModuleImage source;
    source.Config = Data.ModuleConfig;
    TChannel from = Channel();
    from.ModuleAddress = Plan.TemplateSource;
    from.Journal = nullptr;
    std::string error;
    const int code = ReadModuleImage(
        from, source, error, [this](int percent) { Progress.Show(ReadProgressText(percent)); }, PauseBetweenRequests);
    Progress.Clear();
    Report.Add("from", Plan.TemplateSource);
    if (code != 0) {
        Report.Fail(TFailure::Module, code,
                    rqcore::Fill(rqcore::Tr("the template's module %1 cannot be read: %2; nothing was written"),
                                 {std::to_string(Plan.TemplateSource), error}));
        return;
    }
    std::vector<std::string> kept;
    const TConfigChange change = TemplateChange(source, kept);
    std::vector<TTemplateRow> rows;
    ApplyTemplate(Channel(), Data.ModuleConfig, change, kept, {Data.ModuleAddress}, rows,
                  [this](std::size_t, std::size_t, int percent) { Progress.Show(WriteProgressText(percent)); });
    Progress.Clear();
    const TTemplateRow& row = rows.front();
    Report.Add("kept", row.Kept);
    if (row.Refused) {
        Report.Fail(TFailure::Input, 0, rqcore::Fill(rqcore::Tr("%1 Nothing was written."), {row.Refused}));
        return;
    }
    if (row.Bytes.empty() && row.Code != 0) {
        Report.Fail(TFailure::Module, row.Code, row.Error);
        return;
    }
    for (const std::string& line : WriteReportLines(row)) Say(line);
    AddWriteReport(Report.Json, row);
    if (row.Code != 0) return Report.Fail(TFailure::Module, row.Code, row.Error);
    Say(rqcore::Fill(rqcore::Tr(" the set-up of module %1 written and verified: %2 byte(s) written, %3 held already; "
                                "kept as the module's own: %4"),
                     {std::to_string(Plan.TemplateSource), std::to_string(row.Count(TByteState::Written)),
                      std::to_string(row.Count(TByteState::Same)), JoinedKeys(row.Kept)}));
}

}  // namespace rqcli
