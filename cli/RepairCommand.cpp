// rq604ctl: a module's unfinished writes (the journal, ops/WriteJournal.h)
// named at each contact, after the identification and before the command's
// own work; a command that writes the same bytes refused until they are
// repaired (or --force); and repair, which lists them or completes or
// reverts them through the one writer (rqtasks::RepairWrite).
#include <algorithm>
#include <iostream>

#include "BusReplaceJob.h"
#include "ConfigMemory.h"
#include "Language.h"
#include "ModuleRun.h"
#include "ModuleSetup.h"
#include "Text.h"
#include "WriteReport.h"

namespace rqcli {
namespace {

// "aout0.init neither (module holds 12 00 00)".
std::string ValuesText(const rqtasks::TUnfinishedWrite& w) {
    // Builds one piece per value of the entry's plan and joins them with "; ". The state in words
    // comes from HeldValue and the bytes beside it from HeldBytes, so a reader can check one
    // against the other.
    std::string text;
    for (const TJournalValue& value : JournalValues(w.Entry.Plan)) {
        std::string held;
        for (const std::optional<std::uint8_t>& b : rqtasks::HeldBytes(w, value))
            held += (held.empty() ? "" : " ") + (b ? rqcore::HexByte(*b) : std::string("??"));
        text += (text.empty() ? "" : "; ") +
                rqcore::Fill(rqcore::Tr("%1 %2 (module holds %3)"),
                             {value.Field, ValueHeldText(rqtasks::HeldValue(w, value.Field)), held});
    }
    return text;
}

// Shared by SayUnfinished and Repair, so an unfinished write has the same keys in either document;
// Repair adds "repair", "choice" and "repaired" to the object when a choice was given.
TJson UnfinishedJson(const rqtasks::TUnfinishedWrite& w) {
    TJson values = TJson::array();
    for (const TValueState& v : w.Values) values.push_back(TJson{{"field", v.Field}, {"held", ValueHeldName(v.Held)}});
    return TJson{{"id", w.Entry.Id},
                 {"purpose", w.Entry.Purpose},
                 {"utc", w.Entry.Utc},
                 {"tool", w.Entry.Tool},
                 {"summary", JournalEntrySummary(w.Entry)},
                 {"values", std::move(values)}};
}

}  // namespace

// A command without a case gets the empty string rather than null, so the result can be used as
// text without a check.
const char* JournalPurpose(TCommand Command) {
    switch (Command) {
        case TCommand::ConfigSet: return JournalConfigSet;
        case TCommand::ConfigLoad: return JournalConfigLoad;
        case TCommand::Calibrate:
        case TCommand::Check:
        case TCommand::Commission: return JournalCalibration;
        case TCommand::BusRestore: return JournalRestore;
        case TCommand::BusTemplate: return JournalTemplate;
        case TCommand::Repair: return JournalRepair;
        default: return "";
    }
}

// The result has three forms. Names limit the check to those fields; an empty list still goes to
// HalfWritten; nullopt makes NameUnfinished return before any check. An empty list and nullopt are
// therefore not interchangeable, and a new command that writes needs its own case here.
std::optional<std::vector<std::string>> FieldsWritten(const TPlan& Plan) {
    switch (Plan.Command) {
        case TCommand::ConfigSet: {
            std::vector<std::string> fields;
            // Each key is taken by copy because it may be rewritten below; Plan.Keys stays as
            // given.
            for (std::string key : Plan.Keys) {
                // Range and format share one byte.
                if (key.size() > 6 && (key.ends_with(".range") || key.ends_with(".format")))
                    key = key.substr(0, key.find('.')) + ".range/format";
                // Setting both range and format of one output lists the shared name twice;
                // duplicates are kept.
                fields.push_back(key);
            }
            return fields;
        }
        case TCommand::Calibrate:
            return std::vector<std::string>{"aout" + std::to_string(Plan.Output) + ".calibration"};
        case TCommand::BusTemplate: return rqtasks::TemplateFields();
        case TCommand::ConfigLoad:
        case TCommand::Commission:
        case TCommand::BusRestore: return std::vector<std::string>{};
        default: return std::nullopt;
    }
}

// Reports in two forms: text on Err for each unreadable journal file and each write, and the
// "unfinished" list in Json for the writes alone.
void SayUnfinished(const rqtasks::TUnfinishedFound& Found, std::uint8_t Address, TJson& Json, std::ostream& Err) {
    const std::string module = std::to_string(Address);
    for (const TUnreadableJournal& u : Found.Unreadable)
        Err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: a journal file cannot be read: %2 (%3)"),
                            {module, u.File.string(), u.Reason})
            << "\n";
    // Unreadable files have been named by now even if no write was found. Without a write the
    // "unfinished" key stays absent, whereas Repair adds it even when its list is empty.
    if (Found.Writes.empty()) return;
    TJson list = TJson::array();
    for (const rqtasks::TUnfinishedWrite& w : Found.Writes) {
        Err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: unfinished write: %2: %3"),
                            {module, JournalEntrySummary(w.Entry), ValuesText(w)})
            << "\n";
        list.push_back(UnfinishedJson(w));
    }
    Err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: rq604ctl repair --complete finishes it, --revert puts the old "
                                   "bytes back"),
                        {module})
        << "\n";
    Json["unfinished"] = std::move(list);
}

// Names the module's unfinished writes; false (reported) when the command
// would write the bytes of a value one of them left half written (or not
// known) and --force is not given.
bool TModuleRun::NameUnfinished() {
    // Set before the search, which looks up the journal by this module.
    Target.Module = JournalModuleOf(Data);
    const rqtasks::TUnfinishedFound found = rqtasks::FindUnfinished(Channel(), Journal, Target.Module);
    // The search may have left a progress line; it is cleared before the messages go to Err.
    Progress.Clear();
    SayUnfinished(found, Data.ModuleAddress, Report.Json, Err);
    const auto fields = FieldsWritten(Plan);
    // Tested only after SayUnfinished, so --force lifts the refusal but does not hide the notice.
    if (!fields || Plan.Force) return true;
    for (const rqtasks::TUnfinishedWrite& w : found.Writes)
        if (rqtasks::HalfWritten(w, *fields)) {
            // One conflicting write is enough: its Id goes into the message and the loop ends. The
            // failure counts as input with code 0, since no module call failed.
            Report.Fail(TFailure::Input, 0,
                        rqcore::Fill(rqcore::Tr("the module has an unfinished write of the same bytes (%1); run "
                                                "rq604ctl repair, or give --force. Nothing was written."),
                                     {w.Entry.Id}));
            return false;
        }
    return true;
}

void TModuleRun::Run() {
    // Repair looks up and lists the unfinished writes itself; going through NameUnfinished as well
    // would search and report them twice.
    if (Plan.Command != TCommand::Repair && !NameUnfinished()) return;
    RunCommand();
}

// The unfinished writes listed; with a choice each one completed or
// reverted, verified, and its entry ended.
void TModuleRun::Repair() {
    // Run skips NameUnfinished for this command, so the journal module has to be set here too.
    Target.Module = JournalModuleOf(Data);
    const rqtasks::TUnfinishedFound found = rqtasks::FindUnfinished(Channel(), Journal, Target.Module);
    TJson list = TJson::array();
    for (const TUnreadableJournal& u : found.Unreadable)
        Err << "rq604ctl: "
            << rqcore::Fill(rqcore::Tr("a journal file cannot be read: %1 (%2)"), {u.File.string(), u.Reason}) << "\n";
    if (found.Writes.empty()) Say(rqcore::Tr(" no unfinished write"));
    for (const rqtasks::TUnfinishedWrite& w : found.Writes) {
        TJson item = UnfinishedJson(w);
        Say(rqcore::Fill(rqcore::Tr(" unfinished write: %1"), {JournalEntrySummary(w.Entry)}));
        Say("  " + ValuesText(w));
        // A failed read is only reported; with a choice given, the repair of this write is still
        // attempted.
        if (w.ReadCode != 0)
            Say(rqcore::Fill(rqcore::Tr("  a byte could not be read: %1"),
                             {OperationText(Data.InterfaceType, w.ReadCode)}));
        // Without a choice the loop only lists, and RepairWrite is not called.
        if (Plan.Repair) {
            const bool complete = *Plan.Repair == TRepairChoice::Complete;
            const rqtasks::TRepairResult r = rqtasks::RepairWrite(
                Channel(), Journal, w, *Plan.Repair,
                [this](const rqtasks::TRepairEvent& e) {
                    // Only the write step moves the progress line; events of other steps show
                    // nothing.
                    if (e.Step == rqtasks::TRepairStep::Write) Progress.Show(WriteProgressText(e.Percent));
                },
                nullptr);
            Progress.Clear();
            for (const std::string& line : WriteReportLines(r.Report)) Say(line);
            TJson written = TJson::object();
            AddWriteReport(written, r.Report);
            item["repair"] = std::move(written);
            item["choice"] = complete ? "complete" : "revert";
            // Depends on the end state alone. A write that was repaired but whose journal entry
            // could not be removed still counts as repaired, and the leftover entry is named on
            // Err.
            item["repaired"] = r.End == rqtasks::TRepairEnd::Repaired;
            if (r.End == rqtasks::TRepairEnd::Repaired) {
                Say(complete ? rqcore::Tr(" completed and verified: every value new")
                             : rqcore::Tr(" reverted and verified: every value old"));
                if (!r.EntryEnded)
                    Err << "rq604ctl: "
                        << rqcore::Fill(rqcore::Tr("the journal entry could not be removed: %1"), {r.EndError}) << "\n";
            } else {
                // The failure is recorded without leaving the loop, so the remaining writes still
                // get their turn. An empty error text is replaced by a general one.
                Report.Fail(TFailure::Module, r.Code,
                            r.Error.empty() ? std::string(rqcore::Tr("the repair did not verify")) : r.Error);
            }
        }
        list.push_back(std::move(item));
    }
    // The hint is given once after the whole list, and only if there is something to repair and no
    // choice was made.
    if (!found.Writes.empty() && !Plan.Repair)
        Say(rqcore::Tr(" rq604ctl repair --complete finishes each write, --revert puts the old bytes back"));
    Report.Add("unfinished", std::move(list));
}

}  // namespace rqcli
