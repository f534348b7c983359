/*
 * Holds what the module commands share: the dispatch from the plan to the command's method, the
 * typed readings, the progress line and a few text helpers. RunCommand picks the method by the
 * plan's command. Ask and Reading serve methods that need a value from the user; on failure they
 * fill Report themselves and return false, so a caller only has to stop. Progress and prompts
 * share the err stream, which is why the progress line is cleared before a question or a lasting
 * line is written.
 */
#include "ModuleRun.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "BusBackup.h"
#include "Calibration.h"
#include "Language.h"

namespace rqcli {

// Set from the signal handler: an atomic flag that needs no lock.
static_assert(rqtasks::TCancelFlag::is_always_lock_free);
rqtasks::TCancelFlag Interrupted{false};
// Only stores the flag, because a signal handler may do very little beyond lock-free atomic
// operations. Nothing here sets it back to false.
void OnInterrupt(int) { Interrupted = true; }

// One millisecond is the minimum; the system may sleep longer.
void PauseBetweenRequests() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string RetriesText(const TRetryPolicy& retry) {
    return rqcore::Fill(rqcore::Tr("%1 of %2 requests were retries (answers lost or garbled on the line)"),
                        {std::to_string(retry.Retries), std::to_string(retry.Requests)});
}

// Absent is tested first because it is a special case of a nonzero code: a timeout from an address
// that never answered. A failure with code 0 has no link result, so its text stands alone.
std::string TReport::ErrorLine() const {
    const std::string code = std::to_string(Code);
    if (Absent())
        return rqcore::Fill(
            rqcore::Tr(
                "absent: nothing answered at this address (no module there, or not at this speed): %1 (code %2)"),
            {Error, code});
    return Code != 0 ? rqcore::Fill(rqcore::Tr("%1 (code %2)"), {Error, code}) : Error;
}

std::string NowText() { return LocalTimeText(); }

// The buffer holds 47 characters and the terminator; snprintf cuts a longer result and does not
// overrun.
std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void TProgress::Show(const std::string& text) {
    if (!Enabled) return;
    // The carriage return goes back to the line's start and the escape sequence erases what is
    // left of a longer earlier text, as when "step 9" follows "step 10". The flush is needed
    // because no newline is written.
    Stream << "\r" << text << "\x1b[K" << std::flush;
    Visible = true;
}

void TProgress::Clear() {
    if (Enabled && Visible) Stream << "\r\x1b[K" << std::flush;
    Visible = false;
}

// Clears first, so that the lasting line does not start on top of the progress text. With progress
// off nothing is written.
void TProgress::Line(const std::string& text) {
    Clear();
    if (Enabled) Stream << text << "\n" << std::flush;
}

void TModuleRun::RunCommand() {
    // There is no default case, so a compiler with switch warnings on can point out a new TCommand
    // not listed here. Commands that do not belong to a module run return without touching the
    // report.
    switch (Plan.Command) {
        case TCommand::Identify: return Identify();
        case TCommand::ConfigShow: return ConfigShow();
        case TCommand::ConfigSet: return ConfigSet();
        case TCommand::ConfigSave: return ConfigSave();
        case TCommand::ConfigLoad: return ConfigLoad();
        case TCommand::BusTemplate: return Template();
        case TCommand::Output: return Output();
        case TCommand::Status: return Status();
        case TCommand::StatusClear: return StatusClear();
        case TCommand::Calibrate: return Calibrate();
        case TCommand::Verify: return Verify();
        case TCommand::Check:
        case TCommand::Commission: return Commissioning();
        case TCommand::Ports:
        case TCommand::PortsMap:
        case TCommand::PortsUnmap:
        case TCommand::Scan:
        case TCommand::Report:
        case TCommand::Records:
        case TCommand::TraceShow:
        case TCommand::RecordsVerify:
        case TCommand::RecordsSign:
        case TCommand::RecordsPunchList:
        case TCommand::RecordsHistory:
        case TCommand::RecordsDue:
        case TCommand::KeyNew:
        case TCommand::KeyList:
        case TCommand::MetersAdd:
        case TCommand::MetersList:
        case TCommand::MetersRemove: return;  // no module: RunCli runs them (scan: ScanCommand.cpp)
        case TCommand::BusBackup:
        case TCommand::BusRestore:
        case TCommand::PlantFromScan:
        case TCommand::PlantCheck:
        case TCommand::PlantApply:
        case TCommand::PlantBackup: return;  // RunCli runs them (ScanCommand.cpp, BusCommands.cpp, PlantCommands.cpp)
        case TCommand::Diagnose: return;     // RunCli runs it (DiagnoseCommand.cpp)
        case TCommand::Repair: return Repair();
    }
}

bool TModuleRun::Ask(const std::string& question, std::string& answer) {
    constexpr std::size_t longest = 64;
    Progress.Clear();
    Err << question << std::flush;
    // Fails only when nothing could be read; a last line without a newline still counts. The
    // newline on err ends the prompt's line before the failure is reported.
    if (!std::getline(In, answer)) {
        Err << "\n";
        Report.Fail(TFailure::Input, 0, rqcore::Tr("no reading given (end of input)"));
        return false;
    }
    // Input with CR LF line ends leaves the CR in the answer. It is removed before the length
    // check, so 64 characters plus a CR still pass.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.size() > longest) {
        Report.Fail(TFailure::Input, 0, ReadingRefusal(answer));
        return false;
    }
    return true;
}

// A meter reading in mA: the one given as an option, else typed at a prompt
// and read as the calibration dialog reads its edit.
bool TModuleRun::Reading(const std::optional<double>& given, const std::string& question, double& value) {
    // A value given as an option is used without a prompt, so such a run does not read the input
    // stream here.
    if (given) {
        value = *given;
        return true;
    }
    std::string text;
    if (!Ask(question, text)) return false;
    // An empty answer passes Ask and is judged here, by ParseReading. A refusal is recorded as
    // Input with code 0, which JsonError turns into kind "usage".
    if (!ParseReading(text, value)) {
        Report.Fail(TFailure::Input, 0, ReadingRefusal(text));
        return false;
    }
    return true;
}

}  // namespace rqcli
