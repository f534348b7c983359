#include "Cli.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Connection.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "Json.h"
#include "ModuleSetup.h"
#include "OutputValue.h"
#include "Ports.h"
#include "Values.h"

namespace rqcli {
namespace {

namespace fs = std::filesystem;

// ---- What the command line asks for ---------------------------------------

struct TOptions {
    // Connection.
    std::string Settings, Interface, Com, Port, IsaBase, Ip, UdpPort, UdpTimeout, Euart, Addresses, Speed, Parity;
    bool Json = false;
    // ports map N DEVICE, ports unmap N.
    std::string PortNumber, PortDevice;
    // Commands.
    std::string Output, Value, File, Bus, Interval = "500", Count = "0", Reading1, Reading2, Points = "4,12,20",
                                          Readings, Tolerance = "0.05";
    std::vector<std::string> Assignments;
    bool DryRun = false, Watch = false;
};

enum class TCommand {
    Identify,
    ConfigShow,
    ConfigSet,
    ConfigSave,
    ConfigLoad,
    Output,
    Status,
    StatusClear,
    Calibrate,
    Verify,
    Ports,
    PortsMap,
    PortsUnmap
};

// Which bus settings a loaded file may write.
enum class TBusMode { Keep, Speed, All };

// Everything checked before the first module is contacted.
struct TPlan {
    TCommand Command = TCommand::Identify;
    std::vector<std::uint8_t> Addresses;
    int Output = 0;
    std::string Value;
    TConfigChange Change;
    std::vector<std::string> Keys;  // keys of config set, in order
    fs::path File;
    bool DryRun = false, Watch = false;
    int IntervalMs = 500, Count = 0;
    std::optional<double> Reading1, Reading2;
    std::vector<double> Points, Readings;
    double Tolerance = 0.05;
};

// ---- Output ---------------------------------------------------------------

std::string JsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

template <typename Seq>
std::string JsonArray(const Seq& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + std::to_string(item);
    return out + "]";
}

std::string Fixed(double v, int decimals = 3) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Progress of a multi-step operation, rewritten in place on a terminal.
class TProgress {
public:
    TProgress(std::ostream& err, bool on) : err_(err), on_(on) {}
    void Show(const std::string& text) {
        if (!on_) return;
        err_ << "\r" << text << "\x1b[K" << std::flush;
        shown_ = true;
    }
    void Clear() {
        if (on_ && shown_) err_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool on_;
    bool shown_ = false;
};

enum class TFailure { None, Input, Module };

// The outcome of one module.
struct TReport {
    std::uint8_t Address = 0;
    TFailure Failure = TFailure::None;
    int Code = 0;
    std::string Error;
    std::string Json;  // members of the module's JSON object, each preceded by ","

    void Fail(TFailure failure, int code, const std::string& text) {
        Failure = failure;
        Code = code;
        Error = text;
    }
    void Add(const std::string& key, const std::string& jsonValue) { Json += "," + JsonString(key) + ":" + jsonValue; }
    std::string ErrorLine() const {
        return Error + (Code != 0 ? " (code " + std::to_string(Code) + ")" : std::string());
    }
    // The failure in --json: a result code of the link as "link" with its
    // code; a refused entry as "usage" with -1, and any other failure without
    // a result code as "module" with -2 (no result code is negative).
    std::string JsonError() const {
        const bool usage = Failure == TFailure::Input;
        const int code = usage ? UsageErrorCode : Code != 0 ? Code : ModuleErrorCode;
        const char* kind = usage ? "usage" : Code != 0 ? "link" : "module";
        return "{\"code\":" + std::to_string(code) + ",\"kind\":\"" + kind + "\",\"text\":" + JsonString(Error) + "}";
    }
};

// ---- Per module -----------------------------------------------------------

class TModuleRun {
public:
    TModuleRun(TData& data, const TPlan& plan, TReport& report, std::istream& in, std::ostream& out, std::ostream& err,
               TProgress& progress, bool json)
        : data_(data), plan_(plan), report_(report), in_(in), out_(out), err_(err), progress_(progress), json_(json) {}

    void Run();

private:
    void Say(const std::string& line) {
        if (!json_) out_ << line << "\n";
    }
    bool LinkFailed(int code, const std::string& text = {}) {
        if (code == 0) return false;
        report_.Fail(TFailure::Module, code, text.empty() ? LinkText(data_.InterfaceType, code) : text);
        return true;
    }
    std::string Name() const { return "AOUT" + std::to_string(plan_.Output); }
    bool Ask(const std::string& question, std::string& answer);
    bool Reading(const std::optional<double>& given, const std::string& question, double& value);

    int ReadImage(TModuleImage& image, std::string& error);
    bool ReadChanged(TModuleImage& image);
    void ShowImage(const TModuleImage& image, const std::vector<std::string>& only = {});
    void Identify();
    void ConfigShow();
    void ConfigSet();
    void ConfigSave();
    void ConfigLoad();
    void Output();
    void Status();
    void StatusClear();
    void Calibrate();
    void Verify();

    TData& data_;
    const TPlan& plan_;
    TReport& report_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    TProgress& progress_;
    bool json_;
};

volatile std::sig_atomic_t Interrupted = 0;
void OnInterrupt(int) { Interrupted = 1; }

void PauseBetweenRequests() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void TModuleRun::Run() {
    switch (plan_.Command) {
        case TCommand::Identify: return Identify();
        case TCommand::ConfigShow: return ConfigShow();
        case TCommand::ConfigSet: return ConfigSet();
        case TCommand::ConfigSave: return ConfigSave();
        case TCommand::ConfigLoad: return ConfigLoad();
        case TCommand::Output: return Output();
        case TCommand::Status: return Status();
        case TCommand::StatusClear: return StatusClear();
        case TCommand::Calibrate: return Calibrate();
        case TCommand::Verify: return Verify();
        case TCommand::Ports:
        case TCommand::PortsMap:
        case TCommand::PortsUnmap: return;  // no module: RunCli runs them
    }
}

bool TModuleRun::Ask(const std::string& question, std::string& answer) {
    constexpr std::size_t longest = 64;
    progress_.Clear();
    err_ << question << std::flush;
    if (!std::getline(in_, answer)) {
        err_ << "\n";
        report_.Fail(TFailure::Input, 0, "no reading given (end of input)");
        return false;
    }
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.size() > longest) {
        report_.Fail(TFailure::Input, 0, std::string(TextCalibEntryError) + " (" + Shown(answer) + ")");
        return false;
    }
    return true;
}

// A meter reading in mA: the one given as an option, else typed at a prompt
// and read as the calibration dialog reads its edit.
bool TModuleRun::Reading(const std::optional<double>& given, const std::string& question, double& value) {
    if (given) {
        value = *given;
        return true;
    }
    std::string text;
    if (!Ask(question, text)) return false;
    if (!ParseReading(text, value)) {
        report_.Fail(TFailure::Input, 0, std::string(TextCalibEntryError) + " (" + Shown(text) + ")");
        return false;
    }
    return true;
}

// The module's whole configuration through the dialogs' read sequences and
// the two calibration blocks.
int TModuleRun::ReadImage(TModuleImage& image, std::string& error) {
    const TSetupProgress show = [this](int percent) { progress_.Show(ReadProgressText(percent)); };
    image.Config = data_.ModuleConfig;
    if (const int code = ReadAddressSpeed(data_, image.Config, error, show, PauseBetweenRequests)) return code;
    if (const int code = ReadOutputSetup(data_, image.Config, error, show)) return code;
    for (int n = 0; n < 2; ++n)
        for (std::size_t k = 0; k < image.Calib[n].size(); ++k)
            if (const int code =
                    ReadConfigByte(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, CalibPage(n),
                                   static_cast<std::uint8_t>(CalibBase(n) + k), image.Calib[n][k])) {
                error = LinkText(data_.InterfaceType, code);
                return code;
            }
    progress_.Clear();
    return 0;
}

// The module's configuration with the plan's settings applied, checked as
// the dialogs check it before they write; false (reported) when it cannot be.
bool TModuleRun::ReadChanged(TModuleImage& image) {
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return false;
    plan_.Change.ApplyTo(image);
    const std::string refused = CheckSetup(image.Config, plan_.Change.TouchesBus(), plan_.Change.TouchesOutputs());
    if (refused.empty()) return true;
    report_.Fail(TFailure::Input, 0, refused + " Nothing was written.");
    return false;
}

std::string ImageJson(const TModuleImage& image) {
    const TModuleConfig& c = image.Config;
    std::string out =
        "{\"address\":" + std::to_string(c.CfgAddress) + ",\"speed_code\":" + std::to_string(c.CfgSpeedCode) +
        ",\"speed\":" + (c.CfgSpeedCode <= 8 ? SpeedText(c.CfgSpeedCode) : std::string("null")) + ",\"outputs\":[";
    for (int n = 0; n < 2; ++n) {
        out += std::string(n ? "," : "") + "{\"output\":" + std::to_string(n) +
               ",\"range\":" + std::to_string(c.Range[n]) + ",\"range_text\":" + JsonString(RangeName(c.Range[n])) +
               ",\"format\":" + std::to_string(c.DataFormat[n]) +
               ",\"format_text\":" + JsonString(FormatName(c.DataFormat[n])) +
               ",\"init\":" + std::to_string(c.InitValue[n]) + ",\"calibration\":" + JsonArray(image.Calib[n]) +
               ",\"offset\":" + std::to_string(CalibOffset(image.Calib[n])) +
               ",\"gain\":" + JsonNumber(CalibGain(image.Calib[n])) + "}";
    }
    return out + "]}";
}

std::string LineKey(const TConfigLine& line) {
    if (line.Section == "module") return line.Key;
    std::string section = line.Section;
    for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return section + "." + line.Key;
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

void TModuleRun::Identify() {}  // the connection has identified the module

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
    if (plan_.Change.TouchesOutputs() && LinkFailed(WriteOutputSetup(data_, image.Config, error, show), error)) return;
    for (int n = 0; n < 2; ++n) {
        if (!plan_.Change.Calib[n]) continue;
        int written = 0;
        if (!WriteCalibBlock(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, static_cast<std::uint8_t>(n),
                             image.Calib[n], error, &written))
            return report_.Fail(TFailure::Module, errReadBack, error);
    }
    // The bus settings last: the module answers at its old address until it
    // is powered on again, so nothing after them depends on it.
    if (plan_.Change.TouchesBus() &&
        LinkFailed(WriteAddressSpeed(data_, image.Config, error, show, PauseBetweenRequests), error))
        return;
    progress_.Clear();
    Say(" written and verified:");
    ShowImage(image, plan_.Keys);
    report_.Add("config", ImageJson(image));
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return buf;
}

void TModuleRun::ConfigSave() {
    TModuleImage image;
    std::string error;
    if (LinkFailed(ReadImage(image, error), error)) return;
    const std::string text = FormatConfigFile(
        image, "RQ-604 configuration, saved by rq604ctl on " + NowText() + "\nfrom the module at bus address " +
                   std::to_string(data_.ModuleAddress) + ", " + ShownText(data_.ModuleIdent) +
                   "\nLoad it with: rq604ctl config load FILE [--dry-run]");
    // Replaced whole, so that a failed save leaves an earlier file whole.
    const TReplaceResult saved = ReplaceFileAtomically(plan_.File, text);
    if (saved.Step == TReplaceStep::Write)
        return report_.Fail(TFailure::Module, 0, "cannot write " + plan_.File.string());
    if (!saved.Ok())
        return report_.Fail(
            TFailure::Module, 0,
            "cannot write " + plan_.File.string() + ": " + std::generic_category().message(saved.Error));
    ShowImage(image);
    Say(" saved to " + plan_.File.string());
    report_.Add("file", JsonString(plan_.File.string()));
    report_.Add("config", ImageJson(image));
}

void TModuleRun::ConfigLoad() {
    TModuleImage image;
    std::string error;
    if (!ReadChanged(image)) return;

    // What the module holds now, byte by byte, for every byte the file decides.
    struct TDiff {
        TConfigByte Byte;
        std::uint8_t Old;
    };
    std::vector<TDiff> diffs;
    for (const TConfigByte& byte : ImageBytes(image)) {
        if (!plan_.Change.Decides(byte)) continue;
        std::uint8_t old = 0;
        if (LinkFailed(ReadConfigByte(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, byte.Page,
                                      byte.Address, old)))
            return;
        if (old != byte.Value) diffs.push_back({byte, old});
    }

    std::string changes = "[";
    int written = 0;
    for (const TDiff& d : diffs) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-24s page %2u address %3u: %02X -> %02X", d.Byte.Field.c_str(),
                      d.Byte.Page, d.Byte.Address, d.Old, d.Byte.Value);
        Say(line);
        changes += std::string(changes.size() > 1 ? "," : "") + "{\"field\":" + JsonString(d.Byte.Field) +
                   ",\"page\":" + std::to_string(d.Byte.Page) + ",\"address\":" + std::to_string(d.Byte.Address) +
                   ",\"old\":" + std::to_string(d.Old) + ",\"new\":" + std::to_string(d.Byte.Value) + "}";
    }
    report_.Add("changes", changes + "]");
    report_.Add("dry_run", plan_.DryRun ? "true" : "false");
    if (plan_.DryRun) {
        Say(" " + std::to_string(diffs.size()) + " byte(s) differ; dry run, nothing written");
        report_.Add("written", "0");
        return;
    }
    for (const TDiff& d : diffs) {
        const TConfigByte& b = d.Byte;
        int code = 0;
        if (b.Kind == TByteKind::Calibration)
            code = WriteCalibByte(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, b.Page, b.Address,
                                  b.Value, error)
                       ? 0
                       : errReadBack;
        else  // the address dialog's read-back carries no echo, the output dialog's does
            code = WriteConfigByte(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, b.Page, b.Address,
                                   b.Value, error, b.Kind != TByteKind::Speed && b.Kind != TByteKind::Address);
        if (code != 0) {
            report_.Add("written", std::to_string(written));
            return report_.Fail(TFailure::Module, code,
                                error + " (" + b.Field + ", page " + std::to_string(b.Page) + " address " +
                                    std::to_string(b.Address) + ")");
        }
        progress_.Show(WriteProgressText(++written * 100 / static_cast<int>(diffs.size())));
    }
    progress_.Clear();
    report_.Add("written", std::to_string(written));
    Say(diffs.empty() ? std::string(" no differences; nothing written")
                      : " " + std::to_string(written) + " byte(s) written and verified");
}

void TModuleRun::Output() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadOutputSetup(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, plan_.Output, setup)))
        return;
    TOutputValue value{};
    report_.Add("range_text", JsonString(RangeText(setup)));
    if (!EncodeOutputValue(plan_.Value, setup, value))
        return report_.Fail(TFailure::Input, 0,
                            std::string(TextCalibEntryError) + " " + Name() + " takes " + RangeText(setup) + "; " +
                                Shown(plan_.Value) + " is outside it. Nothing was written.");
    if (LinkFailed(WriteOutputValue(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, plan_.Output, value)))
        return;
    Say(" " + Name() + " = " + plan_.Value + "  (" + RangeText(setup) + ")");
    report_.Add("output", std::to_string(plan_.Output));
    report_.Add("value", JsonString(plan_.Value));
    report_.Add("bytes", JsonArray(value));
}

std::uint32_t Register(const TStatusBytes& b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string BitName(int bit) {
    const std::string caption = StatusBitCaption(bit);
    return caption == "---" ? "bit" + std::to_string(bit) : caption;
}

void TModuleRun::Status() {
    std::optional<std::uint32_t> last;
    std::string samples = "[";
    for (int sample = 0; plan_.Count == 0 || sample < plan_.Count; ++sample) {
        if (sample > 0) {
            for (int waited = 0; waited < plan_.IntervalMs && !Interrupted; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, plan_.IntervalMs - waited)));
        }
        if (Interrupted) break;
        TStatusBytes bytes{};
        if (LinkFailed(ReadStatusRegister(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, bytes))) {
            // A watch goes on polling after a failed read, as the monitor does.
            if (!plan_.Watch) break;
            err_ << NowText() << "  " << report_.ErrorLine() << std::endl;
            continue;
        }
        const std::uint32_t reg = Register(bytes);
        std::string set, changed, setJson = "[", changedJson = "[";
        for (int bit = 0; bit < 32; ++bit) {
            const bool on = (reg >> bit) & 1;
            if (on) {
                set += " " + BitName(bit);
                setJson += std::string(setJson.size() > 1 ? "," : "") + std::to_string(bit);
            }
            if (last && (((*last ^ reg) >> bit) & 1)) {
                changed += std::string(" ") + (on ? "+" : "-") + BitName(bit);
                changedJson += std::string(changedJson.size() > 1 ? "," : "") + std::to_string(bit);
            }
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", reg);
        std::string line =
            std::string(plan_.Watch ? NowText() + "  " : " ") + "status " + hex + "  set:" + (set.empty() ? " -" : set);
        if (!changed.empty()) line += "  changed:" + changed;
        const std::string json = "{\"time\":" + JsonString(NowText()) + ",\"status\":" + std::to_string(reg) +
                                 ",\"bytes\":" + JsonArray(bytes) + ",\"set\":" + setJson + "]" +
                                 ",\"changed\":" + changedJson + "]}";
        if (json_ && plan_.Watch)
            out_ << "{\"address\":" << int(report_.Address) << ",\"sample\":" << json << "}" << std::endl;
        else
            Say(line);
        if (plan_.Watch) out_ << std::flush;
        // A watch keeps only its last reading for the closing document.
        if (plan_.Watch) samples = "[";
        samples += (samples.size() > 1 ? "," : "") + json;
        last = reg;
        if (!plan_.Watch) break;
    }
    report_.Add("samples", samples + "]");
}

void TModuleRun::StatusClear() {
    if (LinkFailed(ClearStatusRegister(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress))) return;
    Say(" status register cleared");
}

void TModuleRun::Calibrate() {
    const auto output = static_cast<std::uint8_t>(plan_.Output);
    const std::string who = "module " + std::to_string(report_.Address) + ", " + Name();
    // A procedure that stops after the output was driven says so, as the
    // dialog's memo does.
    auto cancelled = [&] { Say(std::string(" ") + TextCalibCancelled); };
    Say(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode1));
    if (LinkFailed(
            DriveCalibCode(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, output, DefaultCalibCode1)))
        return;
    double m1 = 0, m2 = 0;
    if (!Reading(plan_.Reading1, who + ": meter reading at code 4096 [mA]: ", m1)) return cancelled();
    Say(" " + Name() + ": driving converter code " + std::to_string(DefaultCalibCode2));
    if (LinkFailed(
            DriveCalibCode(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, output, DefaultCalibCode2)))
        return cancelled();
    if (!Reading(plan_.Reading2, who + ": meter reading at code 49152 [mA]: ", m2)) return cancelled();

    const TCalibResult r = ComputeCalibration(m1, m2);
    report_.Add("readings", "[" + JsonNumber(m1) + "," + JsonNumber(m2) + "]");
    if (!r.ok()) {
        report_.Fail(r.Verdict == TCalibVerdict::EntryError ? TFailure::Input : TFailure::Module, 0,
                     r.Reason + " " + r.Detail);
        return cancelled();
    }
    progress_.Show(TextCalibWriting);
    std::string error;
    if (!WriteCalibBlock(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, output, r.Block, error)) {
        report_.Fail(TFailure::Module, errReadBack, error);
        return cancelled();
    }
    progress_.Clear();
    if (LinkFailed(DriveCalibCode(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, output, r.DriveCode)))
        return cancelled();
    std::string block;
    for (std::uint8_t b : r.Block) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        block += std::string(block.empty() ? "" : " ") + hex;
    }
    Say(" offset " + Fixed(r.OffsetCodes, 2) + " codes, gain " + Fixed(r.ScaledGain / CalibGainFactor, 5) + "; block " +
        block + " written and verified");
    Say(std::string(" ") + TextCalibDone);
    report_.Add("offset_codes", JsonNumber(r.OffsetCodes));
    report_.Add("scaled_gain", JsonNumber(r.ScaledGain));
    report_.Add("block", JsonArray(r.Block));
}

void TModuleRun::Verify() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadOutputSetup(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, plan_.Output, setup)))
        return;
    report_.Add("range_text", JsonString(RangeText(setup)));
    std::string points = "[";
    int outside = 0;
    for (std::size_t k = 0; k < plan_.Points.size(); ++k) {
        const double target = plan_.Points[k];
        TOutputValue value{};
        const std::string text = ValueTextForCurrent(setup, target);
        if (text.empty() || !EncodeOutputValue(text, setup, value))
            return report_.Fail(
                TFailure::Input, 0,
                "set point " + Fixed(target) + " mA is outside " + Name() + "'s range " + RangeText(setup));
        if (LinkFailed(
                WriteOutputValue(data_.InterfaceType, data_.LinkHandle, data_.ModuleAddress, plan_.Output, value)))
            return;
        double reading = 0;
        const std::optional<double> given =
            plan_.Readings.empty() ? std::nullopt : std::optional<double>(plan_.Readings[k]);
        if (!Reading(given,
                     "module " + std::to_string(report_.Address) + ", " + Name() + " driven to " + Fixed(target) +
                         " mA: meter reading [mA]: ",
                     reading))
            return;
        const double error = reading - target;
        const bool within = std::fabs(error) <= plan_.Tolerance;
        if (!within) ++outside;
        Say(" " + Name() + "  set " + Fixed(target) + " mA  read " + Fixed(reading) + " mA  error " +
            (error >= 0 ? "+" : "") + Fixed(error) + " mA  " + (within ? "ok" : "OUT OF TOLERANCE"));
        points += std::string(points.size() > 1 ? "," : "") + "{\"set\":" + JsonNumber(target) +
                  ",\"read\":" + JsonNumber(reading) + ",\"error\":" + JsonNumber(error) +
                  ",\"within\":" + (within ? "true" : "false") + "}";
    }
    report_.Add("tolerance", JsonNumber(plan_.Tolerance));
    report_.Add("points", points + "]");
    if (outside > 0)
        report_.Fail(TFailure::Module, 0,
                     std::to_string(outside) + " of " + std::to_string(plan_.Points.size()) +
                         " point(s) outside the tolerance of " + Fixed(plan_.Tolerance) + " mA");
}

// ---- The command line -----------------------------------------------------

[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

std::string ReadSmallFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) Refuse(path.string() + ": no such file");
    if (fs::file_size(path, ec) > MaxConfigFileSize) Refuse(path.string() + ": larger than 64 KiB");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) Refuse(path.string() + ": cannot be read");
    return text.str();
}

fs::path FileOption(const std::string& text) {
    if (text.empty() || text.size() > 4096) Refuse("file name " + Shown(text) + ": empty or too long");
    return text;
}

// Interface kind: a name or the interface type 0..6.
std::uint8_t InterfaceFromText(const std::string& text) {
    static const char* const names[] = {"com", "isa", "pci", "usb", "lan", "modbus", "euart"};
    for (std::uint8_t t = 0; t < std::size(names); ++t)
        if (text == names[t] || text == std::to_string(t)) return t;
    Refuse("--interface " + Shown(text) + ": expected com, isa, pci, usb, lan, modbus, euart or 0..6");
}

// The option that gives a settings key's value instead of the file.
const char* OptionOfKey(const std::string& key, const TOptions& o) {
    const std::pair<const char*, const std::string*> options[] = {
        {"Rozhraní", &o.Interface},     {"Adresa", &o.Addresses}, {"Rychlost", &o.Speed}, {"Parita", &o.Parity},
        {"Bázová adresa", &o.IsaBase},  {"Číslo portu", &o.Com},  {"IP adresa", &o.Ip},   {"UDP port", &o.UdpPort},
        {"UDP timeout", &o.UdpTimeout}, {"Řadič EUART", &o.Euart}};
    for (const auto& [name, option] : options)
        if (key == name && !option->empty()) return name;
    if (key == "Číslo portu" && !o.Port.empty()) return "Číslo portu";
    return nullptr;
}

// The record as the settings file and the options leave it, and the
// connection dialog's entries made from it. Values of the file that cannot
// be read are reported on err, unless an option gives them.
TConnectionInput ConnectionFromOptions(TData& data, const TOptions& o, std::vector<std::uint8_t>& addresses,
                                       std::optional<TPortLink>& portLink, std::ostream& err) {
    SetDefaults(&data);
    // An address that the settings file does not name is never used: the
    // program's default may be a live device on the user's network.
    const std::string defaultIp = data.IpAddress;
    data.IpAddress.clear();
    std::vector<TSettingsIssue> issues;
    const fs::path file = o.Settings.empty() ? SettingsPath() : FileOption(o.Settings);
    if (!o.Settings.empty()) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) Refuse("--settings " + file.string() + ": no such file");
        if (!LoadSettings(&data, file, &issues)) Refuse("--settings " + file.string() + ": no connection in it");
    } else {
        LoadSettings(&data, file, &issues);  // a missing file leaves the defaults
    }
    for (const TSettingsIssue& issue : issues)
        if (!OptionOfKey(issue.Key, o))
            err << "rq604ctl: " << file.string() << ": [" << issue.Section << "] " << issue.Key << "="
                << Shown(issue.Value) << " cannot be read; using " << issue.Used << "\n";
    const bool ipNamed = !data.IpAddress.empty();
    if (!ipNamed) data.IpAddress = defaultIp;
    if (!o.Interface.empty()) data.InterfaceType = InterfaceFromText(o.Interface);
    if (!o.Com.empty()) data.ComPort = static_cast<std::uint8_t>(ParseIntegerOption(o.Com, 1, 255, "--com"));
    if (!o.Port.empty()) {
        if (!o.Com.empty()) Refuse("--port and --com name the same thing; give one of them");
        if (data.InterfaceType != itComTarnet && data.InterfaceType != itComModbus)
            Refuse("--port " + Shown(o.Port) + ": only the com and modbus interfaces take a device");
        portLink.emplace(o.Port);
        data.ComPort = portLink->Number();
    }
    if (!o.IsaBase.empty()) {
        std::int64_t base = 0;
        if (!ParseIntegerInRange(o.IsaBase, 0, 0xFFF, base, TIntegerForm::Hex))
            Refuse("--isa-base " + Shown(o.IsaBase) + ": expected a hexadecimal base 000..FFF, e.g. 300 or 2A0h");
        data.IsaBaseAddress = static_cast<std::uint16_t>(base);
    }
    if (!o.Ip.empty()) {
        if (o.Ip.size() > 253 ||
            o.Ip.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.:-") !=
                std::string::npos)
            Refuse("--ip " + Shown(o.Ip) + ": expected an IP address or host name");
        data.IpAddress = o.Ip;
    }
    if (data.InterfaceType == itLanRq3380 && o.Ip.empty() && !ipNamed)
        Refuse("no IP address: give --ip or a settings file that names one");
    if (!o.UdpPort.empty())
        data.UdpPort = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpPort, 0, 65535, "--udp-port"));
    if (!o.UdpTimeout.empty())
        data.UdpTimeout = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpTimeout, 0, 65535, "--udp-timeout"));
    if (!o.Euart.empty()) data.EuartChannel = static_cast<std::int32_t>(ParseIntegerOption(o.Euart, 0, 3, "--euart"));
    if (!o.Speed.empty()) data.BaudRate = BaudFromSpeedIndex(SpeedCodeFromText(o.Speed));
    if (!o.Parity.empty()) {
        static const char* const parities[][2] = {{"even", "sudá"}, {"odd", "lichá"}, {"none", "žádná"}};
        int index = -1;
        for (int p = 0; p < 3; ++p)
            if (o.Parity == parities[p][0] || o.Parity == parities[p][1]) index = p;
        if (index < 0) Refuse("--parity " + Shown(o.Parity) + ": expected even, odd or none");
        data.Parity = static_cast<std::uint8_t>(index);
    }
    addresses = o.Addresses.empty() ? std::vector<std::uint8_t>{data.ModuleAddress} : ParseAddressList(o.Addresses);

    TConnectionInput input;
    const std::uint8_t type = data.InterfaceType;
    input.InterfaceIndex = type <= itPciKx3384E ? type : -1;
    input.SpeedIndex = SpeedIndexFromBaud(data.BaudRate);
    input.ParityIndex = data.Parity <= 2 ? data.Parity : -1;
    input.EuartIndex = data.EuartChannel >= 0 && data.EuartChannel <= 3 ? data.EuartChannel : -1;
    switch (type) {
        case itComTarnet:
        case itComModbus: input.Param1Text = std::to_string(data.ComPort); break;
        case itIsaKx380: input.Param1Text = IsaBaseText(data.IsaBaseAddress); break;
        case itLanRq3380: input.Param1Text = data.IpAddress; break;
        default: break;
    }
    input.UdpPortText = std::to_string(data.UdpPort);
    input.UdpTimeoutText = std::to_string(data.UdpTimeout);
    return input;
}

TPlan MakePlan(TCommand command, const TOptions& o, std::vector<std::uint8_t> addresses) {
    TPlan plan;
    plan.Command = command;
    plan.Addresses = std::move(addresses);
    const bool many = plan.Addresses.size() > 1;
    switch (command) {
        case TCommand::ConfigSet:
            for (const std::string& a : o.Assignments) {
                ApplyAssignment(plan.Change, a);
                std::string key = a.substr(0, a.find('='));
                key.erase(0, key.find_first_not_of(" \t"));
                key.erase(key.find_last_not_of(" \t") + 1);
                for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                plan.Keys.push_back(key);
            }
            if (many && plan.Change.Address) Refuse("address=... with several modules would give them one address");
            break;
        case TCommand::ConfigSave:
            plan.File = FileOption(o.File);
            if (many) Refuse("config save reads one module; give one --address");
            break;
        case TCommand::ConfigLoad: {
            plan.File = FileOption(o.File);
            TBusMode mode = many ? TBusMode::Keep : TBusMode::All;
            if (o.Bus == "keep")
                mode = TBusMode::Keep;
            else if (o.Bus == "speed")
                mode = TBusMode::Speed;
            else if (o.Bus == "all")
                mode = TBusMode::All;
            else if (!o.Bus.empty())
                Refuse("--bus " + Shown(o.Bus) + ": expected keep, speed or all");
            if (many && mode == TBusMode::All) Refuse("--bus all with several modules would give them one address");
            try {
                plan.Change = ParseConfigFile(ReadSmallFile(plan.File));
            } catch (const TUsageError& e) {
                if (std::string(e.what()).rfind(plan.File.string(), 0) == 0) throw;
                Refuse(plan.File.string() + ": " + e.what());
            }
            if (mode != TBusMode::All) plan.Change.Address.reset();
            if (mode == TBusMode::Keep) plan.Change.SpeedCode.reset();
            plan.DryRun = o.DryRun;
            break;
        }
        case TCommand::Output:
            plan.Output = ParseOutput(o.Output);
            ParsePlainDecimal(o.Value, "value");
            plan.Value = o.Value;
            break;
        case TCommand::Status:
            plan.IntervalMs = static_cast<int>(ParseIntegerOption(o.Interval, 100, 3600000, "--interval"));
            plan.Count = static_cast<int>(ParseIntegerOption(o.Count, 0, 1000000, "--count"));
            if (!o.Watch) plan.Count = 1;
            plan.Watch = o.Watch;
            if (o.Watch && many) Refuse("status --watch follows one module; give one --address");
            break;
        case TCommand::Calibrate:
            plan.Output = ParseOutput(o.Output);
            if (!o.Reading1.empty()) plan.Reading1 = ParsePlainDecimal(o.Reading1, "--reading1");
            if (!o.Reading2.empty()) plan.Reading2 = ParsePlainDecimal(o.Reading2, "--reading2");
            // A meter reading belongs to one output of one module.
            if (many && (plan.Reading1 || plan.Reading2))
                Refuse("--reading1 and --reading2 belong to one module; leave them out to be asked for each");
            if (plan.Reading1 && plan.Reading2 && !(*plan.Reading2 > *plan.Reading1))
                Refuse(std::string(TextCalibEntryError) + " --reading2 must be greater than --reading1");
            break;
        case TCommand::Verify:
            plan.Output = ParseOutput(o.Output);
            plan.Points = ParseNumberList(o.Points, "--points");
            if (!o.Readings.empty()) plan.Readings = ParseNumberList(o.Readings, "--readings");
            if (many && !plan.Readings.empty())
                Refuse("--readings belong to one module; leave them out to be asked for each");
            if (!plan.Readings.empty() && plan.Readings.size() != plan.Points.size())
                Refuse("--readings: one reading per set point (" + std::to_string(plan.Points.size()) + ")");
            plan.Tolerance = ParsePlainDecimal(o.Tolerance, "--tolerance");
            break;
        default: break;
    }
    return plan;
}

// The --json document of a command line that was refused.
void UsageJson(std::ostream& out, const std::string& text) {
    out << "{\"ok\":false,\"error\":{\"code\":" << UsageErrorCode << ",\"kind\":\"usage\",\"text\":" << JsonString(text)
        << "}}\n"
        << std::flush;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err, bool progressOn) {
    TOptions o;
    CLI::App app{
        "rq604ctl: commissioning and service of RQ-604 modules (see docs/cli.md).\n"
        "The connection is the one in the program's settings file W_rq604.ini (beside the executable when\n"
        "the driver libraries are there, else in $XDG_CONFIG_HOME/rq604, by default ~/.config/rq604)\n"
        "unless options override it.",
        "rq604ctl"};
    app.fallthrough();
    app.require_subcommand(1);
    auto conn = "Connection";
    app.add_option("--settings", o.Settings,
                   "settings file to take the connection from (default: the program's W_rq604.ini)")
        ->group(conn);
    app.add_option("-i,--interface", o.Interface, "interface: com, isa, pci, usb, lan, modbus, euart (or 0..6)")
        ->group(conn);
    app.add_option("--com", o.Com, "COM port number 1..255 (com, modbus)")->group(conn);
    app.add_option("--port", o.Port,
                   "serial device instead of --com, e.g. /dev/serial/by-id/usb-... or ttyUSB0 (com, modbus)")
        ->group(conn);
    app.add_option("--isa-base", o.IsaBase, "ISA card base address in hexadecimal, e.g. 300 (isa)")->group(conn);
    app.add_option("--ip", o.Ip, "IP address of the LAN converter (lan)")->group(conn);
    app.add_option("--udp-port", o.UdpPort, "UDP port 0..65535 (lan)")->group(conn);
    app.add_option("--udp-timeout", o.UdpTimeout, "UDP time-out in ms, at least 1000 is used (lan)")->group(conn);
    app.add_option("--euart", o.Euart, "EUART controller 0..3 (euart)")->group(conn);
    app.add_option("-a,--address", o.Addresses, "module bus address, or a list: 1-20, 1,3,5-7")->group(conn);
    app.add_option("--speed", o.Speed, "line speed in Bd: 600 ... 115200")->group(conn);
    app.add_option("--parity", o.Parity, "parity: even, odd or none (modbus)")->group(conn);
    app.add_flag("--json", o.Json, "machine-readable output on stdout");

    // The command is the innermost subcommand given ("status clear" over "status").
    std::vector<std::pair<CLI::App*, TCommand>> commands;
    auto on = [&](CLI::App* sub, TCommand c) { commands.emplace_back(sub, c); };

    on(app.add_subcommand("identify", "open the connection and show the module's identification"), TCommand::Identify);

    CLI::App* config = app.add_subcommand("config", "the module's configuration");
    config->require_subcommand(1);
    on(config->add_subcommand("show", "read and show address, speed, both outputs and their calibration blocks"),
       TCommand::ConfigShow);
    CLI::App* set = config->add_subcommand("set", "write settings, every byte verified");
    set->add_option("settings", o.Assignments,
                    "KEY=VALUE: address=0..255, speed=600..115200, aout0.range=0-20mA|4-20mA, "
                    "aout0.format=Bin|Integer|Real|Procenta, aout0.init=0..20000 (uA), "
                    "aout0.calibration=eight bytes in hexadecimal (\"95 00 35 27 10 27 00 00\"), "
                    "the same for aout1: aout1.range, aout1.format, aout1.init, aout1.calibration")
        ->required();
    on(set, TCommand::ConfigSet);
    CLI::App* save = config->add_subcommand("save", "save the whole configuration to a text file");
    save->add_option("file", o.File, "file to write")->required();
    on(save, TCommand::ConfigSave);
    CLI::App* load = config->add_subcommand("load", "write a saved configuration: only the bytes that differ");
    load->add_option("file", o.File, "file to read")->required();
    load->add_flag("--dry-run", o.DryRun, "show the differences, write nothing");
    load->add_option("--bus", o.Bus,
                     "bus settings from the file: keep, speed or all (default all for one module, keep for "
                     "several)");
    on(load, TCommand::ConfigLoad);

    CLI::App* output = app.add_subcommand("output", "drive an output with a value in its configured data format");
    output->add_option("output", o.Output, "0, 1, AOUT0 or AOUT1")->required();
    output->add_option("value", o.Value, "value in the output's format, e.g. 12.5 for Real")->required();
    on(output, TCommand::Output);

    CLI::App* status = app.add_subcommand("status", "read the status register (or: status clear)");
    status->add_flag("--watch", o.Watch, "keep reading until Ctrl-C, changed bits marked");
    status->add_option("--interval", o.Interval, "interval of --watch in ms (default 500)");
    status->add_option("--count", o.Count, "stop --watch after this many readings (0 = never)");
    on(status, TCommand::Status);
    on(status->add_subcommand("clear", "clear the status register"), TCommand::StatusClear);

    CLI::App* calibrate = app.add_subcommand("calibrate", "two-point calibration of an output against a meter");
    calibrate->add_option("output", o.Output, "0, 1, AOUT0 or AOUT1")->required();
    calibrate->add_option("--reading1", o.Reading1, "meter reading in mA at code 4096 (else prompted)");
    calibrate->add_option("--reading2", o.Reading2, "meter reading in mA at code 49152 (else prompted)");
    on(calibrate, TCommand::Calibrate);

    CLI::App* verify = app.add_subcommand("verify", "drive set points and compare the meter readings");
    verify->add_option("output", o.Output, "0, 1, AOUT0 or AOUT1")->required();
    verify->add_option("--points", o.Points, "set points in mA (default 4,12,20)");
    verify->add_option("--readings", o.Readings, "meter readings in mA, one per set point (else prompted)");
    verify->add_option("--tolerance", o.Tolerance, "largest error allowed in mA (default 0.05)");
    on(verify, TCommand::Verify);

    CLI::App* ports = app.add_subcommand(
        "ports", "list the serial devices and the COM number each is reached by (or: ports map, ports unmap)");
    on(ports, TCommand::Ports);
    CLI::App* map = ports->add_subcommand(
        "map", "make COM<N> in the user's folder ($XDG_CONFIG_HOME/rq604/) lead to DEVICE (its by-id name)");
    map->add_option("number", o.PortNumber, "COM port number 1..255")->required();
    map->add_option("device", o.PortDevice, "serial device, e.g. ttyUSB0 or /dev/serial/by-id/usb-...")->required();
    on(map, TCommand::PortsMap);
    CLI::App* unmap = ports->add_subcommand("unmap", "remove the COM<N> link from the user's folder");
    unmap->add_option("number", o.PortNumber, "COM port number 1..255")->required();
    on(unmap, TCommand::PortsUnmap);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // The parser's message may repeat what was typed: no control
        // characters reach the terminal, and no more than a few lines.
        std::string message = e.what();
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        if (message.size() > 300) message = message.substr(0, 300) + "...";
        err << "rq604ctl: " << message << "\nRun with --help for more information.\n";
        if (std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc) UsageJson(out, message);
        return ExitUsage;
    }
    TCommand command = TCommand::Identify;
    for (const auto& [sub, c] : commands)
        if (sub->parsed()) command = c;

    // The serial devices: nothing is sent anywhere.
    try {
        switch (command) {
            case TCommand::Ports: return ListPorts(out, o.Json);
            case TCommand::PortsMap: return MapPort(o.PortNumber, o.PortDevice, out, err, o.Json);
            case TCommand::PortsUnmap: return UnmapPort(o.PortNumber, out, o.Json);
            default: break;
        }
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\nNothing was changed. Run with --help for more information.\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    TData data;
    TConnectionInput input;
    TPlan plan;
    std::optional<TPortLink> portLink;  // lives until the last module is done
    try {
        std::vector<std::uint8_t> addresses;
        input = ConnectionFromOptions(data, o, addresses, portLink, err);
        plan = MakePlan(command, o, std::move(addresses));
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\nNothing was sent. Run with --help for more information.\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    void (*previous)(int) = SIG_DFL;
    Interrupted = 0;
    if (plan.Watch) previous = std::signal(SIGINT, OnInterrupt);

    TProgress progress(err, progressOn);
    std::vector<TReport> reports;
    const bool many = plan.Addresses.size() > 1;
    for (std::uint8_t address : plan.Addresses) {
        TReport& report = reports.emplace_back();
        report.Address = address;
        input.AddressText = std::to_string(address);
        const TConnectionResult connection =
            InitConnection(&data, input, [&](const std::string& text, bool) { progress.Show(text); });
        progress.Clear();
        if (connection.Outcome != TConnectionOutcome::Success) {
            report.Fail(connection.Outcome == TConnectionOutcome::InvalidParameter ? TFailure::Input : TFailure::Module,
                        connection.Code, connection.StatusText);
        } else {
            const std::string ident = ShownText(data.ModuleIdent);
            report.Add("identification", JsonString(ident));
            if (!o.Json) out << "module " << int(address) << ": " << ident << "\n";
            TModuleRun(data, plan, report, in, out, err, progress, o.Json).Run();
            progress.Clear();
        }
        if (report.Failure != TFailure::None && !o.Json)
            err << "rq604ctl: module " << int(address) << ": " << report.ErrorLine() << "\n";
        if (Interrupted) break;
    }
    if (data.Connected && data.LinkHandle != 0) {
        std::int32_t handle = data.LinkHandle;
        LinkClose(data.InterfaceType, handle);
        data.LinkHandle = handle;
        data.Connected = false;
    }
    LinkReleaseLibrary();
    if (plan.Watch) std::signal(SIGINT, previous);

    bool anyModule = false, anyInput = false;
    for (const TReport& r : reports) {
        anyModule |= r.Failure == TFailure::Module;
        anyInput |= r.Failure == TFailure::Input;
    }
    if (o.Json) {
        std::string doc = "{\"ok\":" + std::string(anyModule || anyInput ? "false" : "true") + ",\"modules\":[";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const TReport& r = reports[i];
            doc += std::string(i ? "," : "") + "{\"address\":" + std::to_string(r.Address) +
                   ",\"ok\":" + (r.Failure == TFailure::None ? "true" : "false");
            if (r.Failure != TFailure::None) doc += ",\"error\":" + r.JsonError();
            doc += r.Json + "}";
        }
        out << doc << "]}\n";
    } else if (many) {
        for (const TReport& r : reports)
            out << "module " << int(r.Address) << ": "
                << (r.Failure == TFailure::None ? std::string("PASS") : "FAIL  " + r.ErrorLine()) << "\n";
    }
    out << std::flush;
    return anyModule ? ExitFailure : anyInput ? ExitUsage : ExitOk;
}

}  // namespace rqcli
